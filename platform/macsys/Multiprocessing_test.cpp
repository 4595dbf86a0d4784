#include <gtest/gtest.h>

#include "platform/cf/testdata/MacTestMachine.h"
#include "platform/macsys/Multiprocessing.h"

namespace {

struct TWork {
  MPSemaphoreID go = 0, done = 0;
  emu::Ticks startedAt = 0, waitedUntil = 0;
  OSStatus timedWait = noErr;
};

OSStatus Task(void* p) {
  auto* w = static_cast<TWork*>(p);
  w->startedAt = emu::World::Current()->Now();
  w->timedWait = MPWaitOnSemaphore(w->go, 2000);  // nobody signals: a 2-second pause
  w->waitedUntil = emu::World::Current()->Now();
  MPWaitOnSemaphore(w->go, kDurationForever);
  MPSignalSemaphore(w->done);
  return noErr;
}

TEST(Multiprocessing, TasksWaitOnSemaphoresInVirtualTime) {
  cftest::MacTestMachine mac;
  TWork w;
  ASSERT_EQ(MPCreateSemaphore(1, 0, &w.go), noErr);
  ASSERT_EQ(MPCreateSemaphore(1, 0, &w.done), noErr);
  MPTaskID task = 0;
  ASSERT_EQ(MPCreateTask(&Task, &w, 0, 0, nullptr, nullptr, 0, &task), noErr);
  mac.World().RunFor(3 * emu::kSecond);
  EXPECT_EQ(w.timedWait, kMPTimeoutErr);
  EXPECT_EQ(w.waitedUntil - w.startedAt, 2 * emu::kSecond);
  EXPECT_TRUE(MPTaskIsRunning(task));
  EXPECT_EQ(MPWaitOnSemaphore(w.done, kDurationImmediate), kMPTimeoutErr);
  MPSignalSemaphore(w.go);
  MPSignalSemaphore(w.go);  // the maximum is 1
  EXPECT_EQ(MPWaitOnSemaphore(w.done, 100), noErr);  // the controller runs the world while it waits
  mac.World().RunFor(emu::kSecond);
  EXPECT_FALSE(MPTaskIsRunning(task));
  EXPECT_EQ(MPWaitOnSemaphore(w.go, kDurationImmediate), kMPTimeoutErr);
  EXPECT_EQ(MPDeleteSemaphore(w.go), noErr);
  EXPECT_EQ(MPSignalSemaphore(w.go), kMPInvalidIDErr);
  EXPECT_EQ(MPCreateSemaphore(1, 2, &w.go), paramErr);
}

}  // namespace
