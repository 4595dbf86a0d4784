// The message trace: zelvwan's copies of traced messages reach the one
// program that switched the trace on.
#include <gtest/gtest.h>

#include "platform/nt/Kernel.h"
#include "windows/capitrace/Capi.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/include/PrivateOid.h"
#include "windows/include/ZelvCapiIoctl.h"
#include "windows/zelvcapi/CapiDriver.h"
#include "windows/zelvcapi/testing/CapiBench.h"

namespace {

using namespace zelvcapi::testing;

std::uint32_t Status(NTSTATUS s) { return static_cast<std::uint32_t>(s); }

Bytes TraceCmd(std::uint16_t controller, std::uint32_t flags) {
  zelv::TraceCmdRecord r;
  r.controller = controller;
  r.flags = flags;
  Bytes b(zelv::TraceCmdRecord::kSize);
  r.Encode(b);
  return b;
}

class TraceTest : public ::testing::Test {
 protected:
  TraceTest() : bench_(world_, "pc"), tracer_(bench_, true, "tracer"), other_(bench_, true, "other") {
    bench_.Boot();
    tracer_.Open();
    other_.Open();
  }
  NTSTATUS Conf(App& app, std::uint16_t controller, std::uint32_t flags) {
    return app.Control(zelv::IOCTL_PRIVAT_TRACECONF, TraceCmd(controller, flags), nullptr, 0);
  }
  std::shared_ptr<App::Pending> Data(App& app, std::uint32_t room = 512) {
    return app.StartControl(zelv::IOCTL_PRIVAT_TRACEDATA, {}, room);
  }
  // zelvwan's copy of a message of a traced controller.
  void Copy(const Bytes& message) {
    Bytes buffer(4);
    capi::PutU32(buffer.data(), zelv::kMessageKindCapi);
    buffer.insert(buffer.end(), message.begin(), message.end());
    bench_.IndicateStatus(0, zelv::STATUS_PRIVATE_TRACE_COPY, buffer);
  }
  emu::World world_;
  Bench bench_;
  App tracer_;
  App other_;
};

TEST_F(TraceTest, CopiesGoToTheOwnerInOrderQueuedOrIntoItsWaitingRequest) {
  Copy(ListenReq(1, 2));  // before the trace is on: dropped
  ASSERT_EQ(Conf(tracer_, 1, 1), STATUS_SUCCESS);
  ASSERT_EQ(bench_.Adapter().traceCommands.size(), 1u);
  EXPECT_EQ(capi::GetU32(bench_.Adapter().traceCommands[0].data() + 4), 1u);
  Copy(ListenReq(1, 2, 1));
  Copy(Simple(capi::kInfo, capi::kConf, 1, 7));
  auto first = Data(tracer_);
  ASSERT_TRUE(first->status);
  EXPECT_EQ(first->information, ListenReq(1, 2, 1).size());
  EXPECT_EQ(first->out, ListenReq(1, 2, 1));
  auto second = Data(tracer_);
  ASSERT_TRUE(second->status);
  EXPECT_EQ(Number(second->out), 7);
  // Nothing queued: the request waits for the next copy.
  auto waiting = Data(tracer_);
  EXPECT_FALSE(waiting->status);
  EXPECT_EQ(Status(Data(tracer_)->status.value_or(0)), 0xC0000001u);  // one waiting request at a time
  Copy(Simple(capi::kConnect, capi::kConf, 1, 9));
  ASSERT_TRUE(waiting->status);
  EXPECT_EQ(Number(waiting->out), 9);
  // Switching off ends a waiting request without data and drops the queue.
  Copy(Simple(capi::kConnect, capi::kConf, 1, 10));
  auto last = Data(tracer_);  // takes the queued one
  auto parked = Data(tracer_);
  ASSERT_EQ(Conf(tracer_, 1, 0), STATUS_SUCCESS);
  ASSERT_TRUE(parked->status);
  EXPECT_EQ(*parked->status, STATUS_SUCCESS);
  EXPECT_EQ(parked->information, 0u);
  EXPECT_EQ(Status(Data(tracer_)->status.value_or(0)), 0xC0000001u);  // trace off
}

TEST_F(TraceTest, OneProgramAtATimeHoldsTheTrace) {
  ASSERT_EQ(Conf(tracer_, 1, 1), STATUS_SUCCESS);
  EXPECT_EQ(Status(Conf(other_, 2, 1)), 0xC0000010u);
  EXPECT_EQ(Status(Data(other_)->status.value_or(0)), 0xC0000010u);  // nor may it take the copies
  Copy(ListenReq(1, 2));
  auto parked = Data(tracer_);
  ASSERT_TRUE(parked->status);
  parked = Data(tracer_);
  EXPECT_FALSE(parked->status);
  // The owner's handle goes: its waiting request fails, the trace is free.
  tracer_.Close();
  bench_.Run();
  ASSERT_TRUE(parked->status);
  EXPECT_EQ(Status(*parked->status), 0xC0000001u);
  ASSERT_EQ(Conf(other_, 2, 1), STATUS_SUCCESS);
  Copy(ListenReq(2, 2));
  auto taken = Data(other_);
  ASSERT_TRUE(taken->status);
  EXPECT_EQ(Address(taken->out), 2u);
  // A program that switched its trace off leaves it to the next.
  ASSERT_EQ(Conf(other_, 2, 0), STATUS_SUCCESS);
  App third(bench_, true, "third");
  third.Open();
  EXPECT_EQ(Conf(third, 1, 1), STATUS_SUCCESS);
  EXPECT_EQ(emu::nt::LiveIrps(bench_.Machine()), 0u);
}

TEST_F(TraceTest, BadRequestsGetTheirStatusAndChangeNothing) {
  // Off without on: the trace stays off (no count below zero, no owner).
  ASSERT_EQ(Conf(tracer_, 1, 0), STATUS_SUCCESS);
  EXPECT_EQ(Status(Data(tracer_)->status.value_or(0)), 0xC0000001u);
  EXPECT_EQ(Conf(other_, 1, 1), STATUS_SUCCESS);  // nobody owns it
  EXPECT_EQ(Status(Data(other_, 511)->status.value_or(0)), 0xC0000023u);
  for (std::uint16_t controller : {0, 16, 3})
    EXPECT_EQ(Status(Conf(other_, controller, 1)), 0xC000000Du) << controller;
  EXPECT_EQ(Status(other_.Control(zelv::IOCTL_PRIVAT_TRACECONF, Bytes(11), nullptr, 0)), 0xC000000Du);
}

TEST_F(TraceTest, AProgramThatStopsReadingLosesTheOldestCopiesOnly) {
  ASSERT_EQ(Conf(tracer_, 1, 1), STATUS_SUCCESS);
  constexpr int kCopies = zelvcapi::kMaxTraceRecords + 50;
  for (int i = 0; i < kCopies; ++i) Copy(Simple(capi::kInfo, capi::kConf, 1, static_cast<std::uint16_t>(i)));
  int taken = 0;
  std::uint16_t first = 0;
  for (;;) {
    auto d = Data(tracer_);
    if (!d->status) break;
    if (taken++ == 0) first = Number(d->out);
  }
  EXPECT_EQ(taken, static_cast<int>(zelvcapi::kMaxTraceRecords));
  EXPECT_EQ(first, 50);
  tracer_.File()->CancelRequests();
  bench_.Run();
}

}  // namespace
