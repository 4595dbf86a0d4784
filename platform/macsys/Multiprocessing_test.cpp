/*
 * Checks the tasks, semaphores and critical regions, and also the dotted-address parser of Open
 * Transport. Each threading test creates its objects, starts a task that reports through a struct
 * on the test's stack, and then advances the world's clock with RunFor so that the task can run.
 * What the task wrote is read only after such a run.
 */
#include <gtest/gtest.h>

#include "platform/cf/testdata/MacTestMachine.h"
#include "platform/macsys/Multiprocessing.h"

namespace {

// Shared between the test and its task; it must outlive the task, which keeps a pointer to it.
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
  // After the time-out the task parks here, which is why the test still finds it running at three
  // seconds.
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
  // The second signal adds nothing to a full semaphore. The task takes the single count, so the
  // immediate wait on go near the end of the test times out.
  MPSignalSemaphore(w.go);  // the maximum is 1
  EXPECT_EQ(MPWaitOnSemaphore(w.done, 100), noErr);  // the controller runs the world while it waits
  mac.World().RunFor(emu::kSecond);
  EXPECT_FALSE(MPTaskIsRunning(task));
  EXPECT_EQ(MPWaitOnSemaphore(w.go, kDurationImmediate), kMPTimeoutErr);
  EXPECT_EQ(MPDeleteSemaphore(w.go), noErr);
  EXPECT_EQ(MPSignalSemaphore(w.go), kMPInvalidIDErr);
  // An initial count of 2 above a maximum of 1 is refused.
  EXPECT_EQ(MPCreateSemaphore(1, 2, &w.go), paramErr);
}

}  // namespace

#include "platform/macsys/OpenTransport.h"

namespace {

TEST(OpenTransport, DottedAddressTexts) {
  struct Case {
    const char* text;
    OSStatus result;
    InetHost host;
  } cases[] = {{"192.168.5.20", noErr, 0xC0A80514}, {"0.0.0.0", noErr, 0},          {"256.1.1.1", kOTBadAddressErr, 0},
               {"1.2.3", kOTBadAddressErr, 0},        {"1.2.3.4x", kOTBadAddressErr, 0}, {"", kOTBadAddressErr, 0},
               {"1..2.3", kOTBadAddressErr, 0},       {"0001.2.3.4", kOTBadAddressErr, 0}};
  for (const Case& c : cases) {
    // Only compared on success, since a rejected text promises no value.
    InetHost h = 0;
    EXPECT_EQ(OTInetStringToHost(c.text, &h), c.result) << c.text;
    if (c.result == noErr) {
      EXPECT_EQ(h, c.host) << c.text;
    }
  }
}

}  // namespace

namespace {

struct TRegionWork {
  MPCriticalRegionID region = 0;
  bool inside = false;
  OSStatus timedOut = noErr;
};

OSStatus RegionTask(void* p) {
  auto* w = static_cast<TRegionWork*>(p);
  // The test holds the region for the whole 100 ms, so this attempt times out before the endless
  // one starts.
  w->timedOut = MPEnterCriticalRegion(w->region, 100);
  MPEnterCriticalRegion(w->region, kDurationForever);
  w->inside = true;
  MPExitCriticalRegion(w->region);
  return noErr;
}

TEST(Multiprocessing, ACriticalRegionHoldsOtherTasksOffAndTheHolderMayReenter) {
  cftest::MacTestMachine mac;
  TRegionWork w;
  ASSERT_EQ(MPCreateCriticalRegion(&w.region), noErr);
  ASSERT_EQ(MPEnterCriticalRegion(w.region, kDurationForever), noErr);
  ASSERT_EQ(MPEnterCriticalRegion(w.region, kDurationImmediate), noErr);  // again, by its holder
  MPTaskID task = 0;
  ASSERT_EQ(MPCreateTask(&RegionTask, &w, 0, 0, nullptr, nullptr, 0, &task), noErr);
  mac.World().RunFor(emu::kSecond);
  EXPECT_EQ(w.timedOut, kMPTimeoutErr);
  EXPECT_FALSE(w.inside);
  // Two enters need two exits: the first leaves a count of one and the task stays out.
  MPExitCriticalRegion(w.region);
  mac.World().RunFor(emu::kSecond);
  EXPECT_FALSE(w.inside);  // held once more
  MPExitCriticalRegion(w.region);
  mac.World().RunFor(emu::kSecond);
  EXPECT_TRUE(w.inside);
  // The task has left the region by now and the test gave up both of its holds, so a further exit
  // is an error.
  EXPECT_EQ(MPExitCriticalRegion(w.region), paramErr);  // not held
  EXPECT_EQ(MPDeleteCriticalRegion(w.region), noErr);
}

}  // namespace
