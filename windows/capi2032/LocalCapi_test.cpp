// The local back end over the device.
#include <cstring>
#include <memory>

#include "platform/nt/IoUser.h"
#include "platform/win32/WaitObjects.h"
#include "windows/capi2032/testing/CapiLibTesting.h"
#include "windows/capitrace/Capi.h"
#include "windows/include/ZelvCapiIoctl.h"

namespace capi2032 {
namespace {

using namespace capi;
using testing::CapiLibTest;
using testing::FakeCapiDeliver;

// Calls go through the exported CAPI functions down to a fake device; fake() shows what reached it
// and sets the failures it is to produce.
class LocalCapi : public CapiLibTest {
 protected:
  LocalCapi() {
    InstallDevice();
    module_ = Load();
  }
  // Always registers two connections, so the default window of 7 allows 14 held blocks and a
  // window of 1 allows two.
  DWORD Register(DWORD maxBDataBlocks = 7, DWORD messageBufferSize = 3072) {
    DWORD applId = 0;
    EXPECT_EQ(CAPI_REGISTER(messageBufferSize, 2, maxBDataBlocks, 2048, &applId), 0u);
    return applId;
  }
  bool Deliver(DWORD applId, std::vector<std::uint8_t> m) {
    return FakeCapiDeliver(machine(), static_cast<std::uint16_t>(applId), std::move(m));
  }
  static const std::uint8_t* Get(DWORD applId, DWORD expected = 0) {
    // Starts from a non-null value, so a failing call that does not clear the pointer is caught by
    // the nullptr check below.
    void* m = reinterpret_cast<void*>(1);
    EXPECT_EQ(CAPI_GET_MESSAGE(applId, &m), expected);
    if (expected) {
      EXPECT_EQ(m, nullptr);
    }
    return static_cast<const std::uint8_t*>(m);
  }
  // An application's DATA_B3_REQ in the 64-bit form.
  static std::vector<std::uint8_t> DataReq(DWORD applId, const std::vector<std::uint8_t>& data, std::uint16_t length) {
    // The message carries only the address of data, so the vector must outlive the PUT. The length
    // is passed separately so that a test can claim a size of its own.
    std::vector<std::uint8_t> m(kDataB3Length64);
    DataB3Fields f;
    f.ncci = 0x10101;
    f.dataLength = length;
    f.dataHandle = 3;
    f.data64 = reinterpret_cast<std::uintptr_t>(data.data());
    f.has64 = true;
    WriteDataB3(m.data(), m.size(), static_cast<std::uint16_t>(applId), kReq, 1, f);
    return m;
  }

  HMODULE module_ = nullptr;
};

TEST_F(LocalCapi, RegisterAndReleaseWithTheirLimits) {
  // 132096 is 0x20400; cutting it to 16 bits would leave 1024, while the bound gives 0xFFFF.
  DWORD first = Register(7, 132096);
  EXPECT_EQ(first, 1u);  // the device's ApplID
  ASSERT_EQ(fake().registrations.size(), 1u);
  EXPECT_EQ(fake().registrations[0].messageBufferSize, 0xFFFF);  // bounded, not cut to 132096 & 0xFFFF
  EXPECT_EQ(fake().registrations[0].maxBDataBlocks, 7);
  // With the first registration these 127 make 128, which fills the session table; the next one
  // must be refused.
  for (int i = 1; i < 128; ++i) Register();
  DWORD applId = 0;
  EXPECT_EQ(CAPI_REGISTER(1024, 1, 7, 2048, &applId), kInfoTooManyApplications);
  EXPECT_EQ(CAPI_RELEASE(first), 0u);
  EXPECT_EQ(CAPI_RELEASE(first), kInfoIllegalApplId);
  EXPECT_EQ(CAPI_RELEASE(4711), kInfoIllegalApplId);
  // PUT, GET and the wait each look the ApplID up on their own, so each is tried with the released
  // one.
  std::vector<std::uint8_t> listen = Message(kListenReq, 1, 1, 0);
  EXPECT_EQ(CAPI_PUT_MESSAGE(first, listen.data()), kInfoIllegalApplId);
  Get(first, kInfoIllegalApplId);
  EXPECT_EQ(CAPI_WAIT_FOR_SIGNAL(first), kInfoIllegalApplId);
  EXPECT_EQ(Register(), first);  // the slot and its ApplID are free again
  // Only the one valid release reached the device; the repeated and the unknown one were refused
  // before any request went out.
  EXPECT_EQ(fake().releases, 1);
}

TEST_F(LocalCapi, GetMessagePendsUntilAMessageArrives) {
  DWORD applId = Register();
  // The read posted by the registration is still pending, which GET reports as an empty queue
  // instead of waiting.
  Get(applId, kInfoQueueEmpty);
  std::vector<DWORD> woke;
  t.world.StartThread("receiver", [&] { woke.push_back(CAPI_WAIT_FOR_SIGNAL(applId)); });
  // The receiver runs up to its wait here. The empty list then shows that it is blocked and did
  // not return early.
  t.world.RunUntilIdle();
  EXPECT_TRUE(woke.empty());
  ASSERT_TRUE(Deliver(applId, Message(kConnectConf, 42, 0x101, 0)));
  t.world.RunUntilIdle();
  EXPECT_EQ(woke, std::vector<DWORD>{0});
  // The wait only reports the message; GET still has to fetch it, and the one after that finds the
  // queue empty.
  const std::uint8_t* m = Get(applId);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetU16(m + kOffsetApplId), applId);
  EXPECT_EQ(GetU16(m + kOffsetMessageNumber), 42);
  EXPECT_EQ(CommandWord(m[kOffsetCommand], m[kOffsetSubcommand]), kConnectConf);
  Get(applId, kInfoQueueEmpty);

  // A release from another thread ends a wait.
  t.world.StartThread("receiver", [&] { woke.push_back(CAPI_WAIT_FOR_SIGNAL(applId)); });
  t.world.RunUntilIdle();
  // The receiver is blocked on the session being released. The release event ends its wait, with
  // the empty-queue code in place of 0.
  EXPECT_EQ(CAPI_RELEASE(applId), 0u);
  t.world.RunUntilIdle();
  EXPECT_EQ(woke, (std::vector<DWORD>{0, kInfoQueueEmpty}));
}

TEST_F(LocalCapi, DataB3TravelsIn64BitFormHereAndWithItsDataOnTheDevice) {
  DWORD applId = Register();
  std::vector<std::uint8_t> data(300);
  // A pattern that changes with the position, so shifted data would not compare equal.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 3);
  std::vector<std::uint8_t> req = DataReq(applId, data, 300);
  EXPECT_EQ(CAPI_PUT_MESSAGE(applId, req.data()), 0u);
  ASSERT_EQ(fake().written.size(), 1u);
  const auto& w = fake().written[0];
  // The head shrinks from 30 to 22 octets and the 300 data bytes follow directly, 322 in all.
  ASSERT_EQ(w.size(), 22u + 300u);
  EXPECT_EQ(GetU16(w.data()), 22);                   // the 22-octet form
  EXPECT_EQ(GetU32(w.data() + kOffsetData), 0u);      // no address crosses the device
  EXPECT_TRUE(std::equal(data.begin(), data.end(), w.begin() + 22));

  // Held DATA_B3_IND data stays valid until its DATA_B3_RESP, however many
  // other messages are read meanwhile.
  std::vector<std::vector<std::uint8_t>> blocks;
  // Each block has its own length (100 to 104) and fill byte (0x40 to 0x44), so an overwritten or
  // mixed-up block shows. The messages in between make the buffers change hands.
  for (int i = 0; i < 5; ++i) {
    blocks.emplace_back(100 + i, static_cast<std::uint8_t>(0x40 + i));
    ASSERT_TRUE(Deliver(applId, DataInd(0x10101, static_cast<std::uint16_t>(i + 1), blocks.back())));
    ASSERT_TRUE(Deliver(applId, Message(kInfoInd, 9, 0x101, 0)));
  }
  std::vector<const std::uint8_t*> inds;
  // Eleven messages: one confirmation, five data blocks and five others. The five held blocks stay
  // below the limit of 14.
  for (int i = 0; i < 11; ++i) {  // the DATA_B3_CONF of the request first
    const std::uint8_t* m = Get(applId);
    ASSERT_NE(m, nullptr);
    if (CommandWord(m[kOffsetCommand], m[kOffsetSubcommand]) == kDataB3Ind) inds.push_back(m);
  }
  ASSERT_EQ(inds.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    const std::uint8_t* m = inds[static_cast<std::size_t>(i)];
    EXPECT_EQ(GetU16(m), kDataB3Length64);
    EXPECT_EQ(GetU32(m + kOffsetData), 0u);
    auto* p = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(GetU64(m + kOffsetData64)));
    // The data lies right behind the 30-octet head, where the read put it.
    EXPECT_EQ(p, m + kDataB3Length64);
    EXPECT_EQ(GetU16(m + kOffsetDataLength), 100 + i);
    EXPECT_TRUE(std::equal(blocks[static_cast<std::size_t>(i)].begin(), blocks[static_cast<std::size_t>(i)].end(), p))
        << "block " << i;
  }
  // Answered blocks make room: a long exchange needs no more buffers.
  for (int round = 0; round < 50; ++round) {
    // The five blocks above are still held. Without the answers, these rounds would pass the limit
    // of 14 and old blocks would be reused.
    ASSERT_TRUE(Deliver(applId, DataInd(0x10101, 77, {1, 2, 3})));
    const std::uint8_t* m = Get(applId);
    ASSERT_NE(m, nullptr);
    std::vector<std::uint8_t> resp(kDataB3RespLength);
    // NCCI and handle must both match the block from this round, or the PUT would free nothing.
    WriteDataB3Resp(resp.data(), resp.size(), static_cast<std::uint16_t>(applId), 1, 0x10101, 77);
    EXPECT_EQ(CAPI_PUT_MESSAGE(applId, resp.data()), 0u);
  }
}

TEST_F(LocalCapi, DataHeldBeyondTheRegisteredWindowIsReused) {
  // The library is loaded again after the trace value is set, so that the warning about reused
  // blocks appears in the debugger output.
  SetTraceValue(0x1);
  FreeLibrary(module_);
  module_ = Load();
  DWORD applId = Register(1);  // one block per connection, two connections: two held blocks
  for (std::uint16_t i = 1; i <= 3; ++i)
    ASSERT_TRUE(Deliver(applId, DataInd(0x10101, i, std::vector<std::uint8_t>(8, static_cast<std::uint8_t>(i)))));
  // This block is not looked at again: once the second one is fetched, two are held, and the next
  // read goes into the buffer of the first.
  const std::uint8_t* first = Get(applId);
  const std::uint8_t* second = Get(applId);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(second[kDataB3Length64], 2);
  const std::uint8_t* third = Get(applId);  // the application answered none of them
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third[kDataB3Length64], 3);
  // Fetching the third block gave the second one's buffer to the next read, but no further message
  // has arrived to overwrite its bytes.
  EXPECT_EQ(second[kDataB3Length64], 2);
  bool warned = false;
  for (const auto& line : Debugger()) warned |= line.find("DATA_B3_IND blocks held") != std::string::npos;
  EXPECT_TRUE(warned);
}

TEST_F(LocalCapi, MessagesTheDeviceCannotCarryAreRefused) {
  DWORD applId = Register();
  // Really 4,001 bytes long, so the oversized case has data to match its claim and is refused for
  // its size alone.
  std::vector<std::uint8_t> data(4001, 0x55);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> message;
    DWORD expected;
  };
  // Starts as a valid 64-bit request and is cut back to 22 octets with a matching length field, so
  // only the form is wrong.
  std::vector<std::uint8_t> shortForm = DataReq(applId, data, 10);
  shortForm.resize(22);
  PutU16(shortForm.data(), 22);
  std::vector<std::uint8_t> noPointer = DataReq(applId, data, 10);
  PutU64(noPointer.data() + kOffsetData64, 0);
  std::vector<std::uint8_t> huge(4100, 0);
  PutU16(huge.data(), 4100);
  // Any command other than DATA_B3_REQ will do: it takes the branch that tests the whole message
  // against the device's limit.
  huge[kOffsetCommand] = kFacility;
  huge[kOffsetSubcommand] = kReq;
  std::vector<std::uint8_t> tooShort = Message(kListenReq, 1, 1, 0);
  PutU16(tooShort.data(), 11);
  const Case cases[] = {
      {"length below 12", tooShort, kInfoIllegalCommand},
      {"32-bit DATA_B3_REQ", shortForm, kInfoIllegalCommand},
      {"no data pointer", noPointer, kInfoIllegalCommand},
      {"4,001 data bytes", DataReq(applId, data, 4001), kInfoIllegalCommand},
      {"longer than the device carries", huge, kInfoIllegalCommand},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CAPI_PUT_MESSAGE(applId, const_cast<std::uint8_t*>(c.message.data())), c.expected) << c.what;
  // Every refusal happened in the library, before a write was issued.
  EXPECT_TRUE(fake().written.empty());
  EXPECT_EQ(CAPI_PUT_MESSAGE(applId, nullptr), kInfoIllegalCommand);

  // The device's refusals: a CAPI info value comes back as it is, anything
  // else as an operating-system error.
  std::vector<std::uint8_t> ok = DataReq(applId, data, 10);
  fake().failNextWrite = static_cast<NTSTATUS>(zelv::CapiInfoStatus(kInfoIllegalIdentifier));
  EXPECT_EQ(CAPI_PUT_MESSAGE(applId, ok.data()), kInfoIllegalIdentifier);
  fake().failNextWrite = STATUS_INSUFFICIENT_RESOURCES;
  EXPECT_EQ(CAPI_PUT_MESSAGE(applId, ok.data()), kInfoRegisterOsResource);
  // The same message goes through after two refused writes, so a failed write leaves the session
  // usable.
  EXPECT_EQ(CAPI_PUT_MESSAGE(applId, ok.data()), 0u);
  // The ApplID the device sees is the application's own, whatever the message says.
  PutU16(ok.data() + kOffsetApplId, 99);
  EXPECT_EQ(CAPI_PUT_MESSAGE(applId, ok.data()), 0u);
  EXPECT_EQ(GetU16(fake().written.back().data() + kOffsetApplId), applId);
}

TEST_F(LocalCapi, AFailedOrShortReadIsNoMessage) {
  DWORD applId = Register();
  struct Case {
    const char* what;
    NTSTATUS fail;
    std::size_t cut;
  };
  // The cancelled read fails before it takes a message, so the message arrives with the next read.
  // The cut read has taken its message, which is lost.
  for (const Case& c : {Case{"cancelled", STATUS_CANCELLED, 0}, Case{"cut", STATUS_SUCCESS, 10}}) {
    fake().failNextRead = c.fail;
    fake().cutNextRead = c.cut;
    ASSERT_TRUE(Deliver(applId, Message(kConnectConf, 1, 0x101, 0)));
    Get(applId, kInfoRegisterOsResource);
    if (c.fail != STATUS_SUCCESS) Get(applId);  // the message itself comes with the next read
    Get(applId, kInfoQueueEmpty);
    // A second message gets through in both cases, which shows that GET posted a new read after
    // the bad one.
    ASSERT_TRUE(Deliver(applId, Message(kConnectConf, 2, 0x101, 0)));
    EXPECT_NE(Get(applId), nullptr) << c.what;
  }
}

TEST_F(LocalCapi, InformationFunctionsAskTheDevice) {
  char text[64];
  // Success is a byte count here; 0 further down means that the device gave no text and the
  // library's own was used.
  EXPECT_EQ(CAPI_GET_MANUFACTURER(text), 64u);  // the bytes the device returned
  EXPECT_STREQ(text, "ZELVANOUR AG (fake)");
  fake().emptyManufacturer = true;
  EXPECT_EQ(CAPI_GET_MANUFACTURER(text), 0u);
  EXPECT_STREQ(text, "ZELVANOUR AG");
  std::uint8_t profile[64] = {};
  EXPECT_EQ(CAPI_GET_PROFILE(profile, 1), 0u);
  EXPECT_EQ(GetU16(profile + 2), 2);
  // The device's refusal of the controller comes back as a CAPI info value, not as the general
  // operating-system error.
  EXPECT_EQ(CAPI_GET_PROFILE(profile, 5), kInfoIllegalIdentifier);
  EXPECT_EQ(CAPI_GET_PROFILE(nullptr, 1), kInfoBlockSizeTooSmall);
  EXPECT_EQ(CAPI_INSTALLED(), 0u);
  // Nothing is registered in this test, so each handle belongs to a single call and the two counts
  // must agree.
  EXPECT_EQ(fake().creates, fake().closes);  // every one-shot handle was closed
}

// A device error of the local back end is the operating-system error
// 0x1008: a refused write, a read that cannot be posted again, a handle that
// cannot be opened.
TEST_F(LocalCapi, DeviceErrorsAreOperatingSystemErrors) {
  DWORD applId = Register();
  std::vector<std::uint8_t> listen = Message(kListenReq, 1, 1, 0);
  PutU16(listen.data() + kOffsetApplId, static_cast<std::uint16_t>(applId));
  fake().failNextWrite = STATUS_INSUFFICIENT_RESOURCES;
  EXPECT_EQ(CAPI_PUT_MESSAGE(applId, listen.data()), kInfoRegisterOsResource);

  ASSERT_TRUE(Deliver(applId, Message(kConnectConf, 1, 0x101, 0)));
  // The GET takes a complete message, but the read that should follow is refused. The call then
  // fails and the message is lost.
  fake().refuseNextRead = STATUS_INSUFFICIENT_RESOURCES;
  Get(applId, kInfoRegisterOsResource);  // the message is not returned without its next read
  // No read is outstanding at this point. This GET posts one again and still answers with an empty
  // queue.
  EXPECT_EQ(Get(applId, kInfoQueueEmpty), nullptr);
  ASSERT_TRUE(Deliver(applId, Message(kConnectConf, 2, 0x101, 0)));
  EXPECT_NE(Get(applId), nullptr);  // a later GET posts the read again

  // GET_PROFILE opens a handle of its own, so a refused open fails that call alone and the next
  // one succeeds.
  fake().failNextCreate = STATUS_INSUFFICIENT_RESOURCES;
  std::uint8_t profile[64];
  EXPECT_EQ(CAPI_GET_PROFILE(profile, 1), kInfoRegisterOsResource);
  EXPECT_EQ(CAPI_GET_PROFILE(profile, 1), 0u);
}

// A write that the device completes later holds CAPI_PUT_MESSAGE until it
// is done, and its result is the PUT's.
TEST_F(LocalCapi, APutWaitsForItsPendingWrite) {
  DWORD applId = Register();
  std::vector<std::uint8_t> listen = Message(kListenReq, 1, 1, 0);
  // The write now ends as pending and completes 30 ms later on the simulated clock, which lets the
  // test compare exact times.
  fake().writeDelay = 30 * emu::kMillisecond;
  emu::Ticks before = t.world.Now();
  EXPECT_EQ(CAPI_PUT_MESSAGE(applId, listen.data()), 0u);
  EXPECT_EQ(t.world.Now() - before, 30 * emu::kMillisecond);
  ASSERT_EQ(fake().writeStatus.size(), 1u);
  // The failure also arrives late, because the delay still applies: PUT must take the result from
  // the finished write, and the total reaches 60 ms.
  fake().failNextWrite = static_cast<NTSTATUS>(STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(CAPI_PUT_MESSAGE(applId, listen.data()), kInfoRegisterOsResource);
  EXPECT_EQ(t.world.Now() - before, 60 * emu::kMillisecond);
}

TEST_F(LocalCapi, AProcessThatEndsWithAReadPostedLeavesNothingBehind) {
  // The application neither releases nor reads, so both sessions are still open when the process
  // ends.
  emu::Process& app = InProcess("app.exe", [&] {
    Load();
    Register();
    Register();
  });
  // One posted read for each of the two registrations.
  EXPECT_EQ(emu::nt::OutstandingUserRequests(machine(), app), 2u);
  t.machine.EndProcess(app);
  EXPECT_EQ(emu::nt::OutstandingUserRequests(machine(), app), 0u);
  // The detach at process end sends a release for each open session before it closes the handle.
  EXPECT_EQ(fake().releases, 2);  // released by the library's detach
  EXPECT_EQ(emu::nt::LiveIrps(machine()), 0u);
  EXPECT_EQ(fake().creates, fake().closes);
}

}  // namespace
}  // namespace capi2032
