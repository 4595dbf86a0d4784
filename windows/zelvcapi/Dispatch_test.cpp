// Start-up, the device's applications and control codes.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/nt/EventLog.h"
#include "platform/nt/IoUser.h"
#include "platform/nt/Kernel.h"
#include "windows/capitrace/Capi.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/include/PrivateOid.h"
#include "windows/include/ZelvCapiIoctl.h"
#include "windows/zelvcapi/CapiDriver.h"
#include "windows/zelvcapi/Module.h"
#include "windows/zelvcapi/testing/CapiBench.h"

namespace {

using namespace zelvcapi::testing;

// Gives IOCTL_CAPI_GET_PROFILE its input, the controller number in four octets. A shorter input
// such as Bytes(2) is refused with 0xC000000D.
Bytes U32Bytes(std::uint32_t v) {
  Bytes b(4);
  capi::PutU32(b.data(), v);
  return b;
}

// Builds the input record of the trace control codes. The driver number picks the target: 3 is
// answered from this driver's own ring, 1 goes on to the adapter. The value depends on the code: a
// ring size for DBGBUF, a mask for DBGMODE, the most octets wanted for DBGREAD.
Bytes TraceCtl(std::uint16_t driver, std::uint16_t port, std::uint32_t value) {
  zelv::TraceCtlRecord r{driver, port, value};
  Bytes b(zelv::TraceCtlRecord::kSize);
  r.Encode(b);
  return b;
}

// Gives each test a world of its own with one booted machine. The order of the members matters:
// bench_ is built on world_, so world_ has to be constructed first and destroyed last.
class DeviceTest : public ::testing::Test {
 protected:
  DeviceTest() : bench_(world_, "pc") { bench_.Boot(); }
  emu::World world_;
  Bench bench_;
};

TEST(ZelvCapiStartUp, BindsRegistersAndListensOnEveryController) {
  emu::World world;
  // Both start orders must end in the same state. The world outlives each bench, so the two
  // machines get names of their own.
  for (bool driverFirst : {false, true}) {
    Bench bench(world, driverFirst ? "late" : "early");
    bench.Boot(driverFirst);
    ASSERT_TRUE(bench.DriverLoaded());
    FakeAdapter& a = bench.Adapter();
    // front() is checked, and not mere presence, because the negotiation has to come before every
    // other request to the adapter.
    EXPECT_EQ(a.oids.front(), zelvcapi::OID_PRIVATE_NEGOTIATE);
    EXPECT_EQ(a.listens, (std::vector<std::uint16_t>{1, 2}));
    EXPECT_EQ(a.Sent(capi::kFacilityReq).size(), 2u);  // the supplementary-service listen of each controller
    EXPECT_EQ(emu::nt::EventLogOf(bench.Machine()).Count(zelvcapi::EVT_DRIVER_STARTED), 1u);
  }
}

TEST(ZelvCapiStartUp, WithoutTheMakersCapi20EntryTheDriverDoesNotStart) {
  emu::World world;
  Bench bench(world, "pc", {FakeAdapter{}}, false);
  {
    emu::ContextScope scope(&bench.Machine());
    // A CAPI20 entry does exist under index 1, but its values are another maker's. The driver must
    // therefore judge an entry by its contents and not by the key being there.
    auto key = bench.Machine().Registry().Create("HKEY_LOCAL_MACHINE\\SOFTWARE\\CAPI20\\1");
    key->SetString("Manufacturer", "Another Maker");
    key->SetString("DeviceName", "OTHER1");
  }
  bench.Boot();
  EXPECT_FALSE(bench.DriverLoaded());
  EXPECT_EQ(emu::nt::EventLogOf(bench.Machine()).Count(zelvcapi::EVT_NO_CAPI20_ENTRY), 1u);
  EXPECT_TRUE(bench.Adapter().oids.empty());  // nothing bound
}

TEST_F(DeviceTest, SlotsRunOutAtOneHundredTwentyEightAndApplIdsAreReused) {
  std::vector<std::unique_ptr<App>> apps;
  // Open takes the slot, not Register: 128 handles that never register already use up all the
  // slots, and the 129th Open fails.
  for (int i = 0; i < 128; ++i) {
    apps.push_back(std::make_unique<App>(bench_));
    ASSERT_EQ(apps.back()->Open(), STATUS_SUCCESS) << i;
  }
  App extra(bench_);
  // NTSTATUS is signed; the cast makes it comparable with the unsigned literal.
  EXPECT_EQ(static_cast<std::uint32_t>(extra.Open()), 0xC00000CEu);
  apps[0]->Close();
  App again(bench_);
  ASSERT_EQ(again.Open(), STATUS_SUCCESS);
  // The 127 handles still open have not registered and so hold no ApplID. The reopened slot
  // therefore gets 1.
  ASSERT_EQ(again.Register(), STATUS_SUCCESS);
  EXPECT_EQ(again.ApplId(), 1);  // the smallest free one
}

// Walks one handle through its states: open, registered, released, registered again. A call made
// in the wrong state gives STATUS_ILLEGAL_FUNCTION and leaves the state as it was, which the next
// call in the row shows.
TEST_F(DeviceTest, RegisterAndReleaseFollowTheApplicationsLife) {
  App app(bench_);
  ASSERT_EQ(app.Open(), STATUS_SUCCESS);
  EXPECT_EQ(app.Put(ListenReq(1, 2)), STATUS_ILLEGAL_FUNCTION);  // not registered yet
  EXPECT_EQ(app.Release(), STATUS_ILLEGAL_FUNCTION);
  ASSERT_EQ(app.Register(), STATUS_SUCCESS);
  EXPECT_EQ(app.Register(), STATUS_ILLEGAL_FUNCTION);  // twice on one handle
  EXPECT_EQ(app.Release(), STATUS_SUCCESS);
  EXPECT_EQ(app.Release(), STATUS_ILLEGAL_FUNCTION);
  ASSERT_EQ(app.Register(), STATUS_SUCCESS);  // the same handle may register again
}

TEST_F(DeviceTest, APendingReadCompletesWithTheNextMessageOrWhenCancelled) {
  App app(bench_);
  app.Open();
  app.Register();
  // The bench application has a read posted once it is registered and posts another after a
  // message has come. Tests that need messages to queue must first stop this.
  EXPECT_TRUE(app.ReadPending());
  ASSERT_EQ(app.Put(ListenReq(1, 2)), STATUS_SUCCESS);  // answered by the driver at once
  auto conf = app.Next(capi::kListenConf);
  ASSERT_TRUE(conf);
  // Fields by octet: 2 is the ApplID, 6 the message number, 8 the address, 12 the Info value. The
  // number has to be the one the request went out with, whatever number the driver used for
  // itself.
  EXPECT_EQ(U16(*conf, 12), 0);
  EXPECT_EQ(Number(*conf), 1);
  EXPECT_EQ(U16(*conf, 2), app.ApplId());
  ASSERT_TRUE(app.ReadPending());  // the next one
  // Reading is stopped before the cancel; otherwise the application could follow the cancelled
  // read with a new one, and ReadPending would stay true.
  app.StopReading();
  app.File()->CancelRequests();
  bench_.Run();
  EXPECT_FALSE(app.ReadPending());
  EXPECT_EQ(app.LastReadStatus(), STATUS_CANCELLED);
}

TEST_F(DeviceTest, AReadPendingWhenItsProcessEndsIsCancelledAndTheSlotFreed) {
  auto app = std::make_unique<App>(bench_);
  app->Open();
  app->Register();
  app->Put(ListenReq(1, 0x2));
  ASSERT_TRUE(app->ReadPending());
  emu::Process& process = app->Process();
  bench_.Machine().EndProcess(process);
  bench_.Run();
  // A pending IRP must not outlive the process that issued it, so ending the process has to
  // complete the read as well as close the handle.
  EXPECT_EQ(emu::nt::LiveIrps(bench_.Machine()), 0u);
  emu::ContextScope scope(&bench_.Machine());
  EXPECT_EQ(zelvcapi::Ext()->OpenApplications, 0);
  // The released application is offered no calls.
  bench_.Indicate(0, ConnectInd(0x101, 1, "1234"));
  ASSERT_EQ(bench_.Adapter().Sent(capi::kConnectResp).size(), 1u);
  EXPECT_EQ(U16(bench_.Adapter().Sent(capi::kConnectResp)[0], 12), capi::kRejectIgnore);
}

TEST_F(DeviceTest, QueuedMessagesGoToLaterReadsInOrder) {
  App app(bench_);
  app.Open();
  app.Register();
  app.StopReading();
  app.File()->CancelRequests();
  bench_.Run();
  // No read is posted here, so the confirmations have to queue. The requests name controllers 1, 2
  // and 3, and the address in each confirmation tells which request it answers. Controller 3 does
  // not exist on the card, yet its request is confirmed too.
  for (int i = 0; i < 3; ++i) app.Put(ListenReq(1 + i, 2));
  for (int i = 0; i < 3; ++i) {
    app.PostRead();
    bench_.Run();
  }
  ASSERT_EQ(app.Received().size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Address(app.Received()[i]), 1u + i);
}

TEST_F(DeviceTest, AReadTooShortForTheMessageFailsAndTheMessageWaits) {
  App app(bench_);
  app.Open();
  app.Register();
  app.StopReading();
  app.File()->CancelRequests();
  bench_.Run();
  app.Put(ListenReq(1, 2));
  // Eight octets hold the message header alone, while a LISTEN_CONF takes 14: the header, four
  // octets of address and two of Info. The failed read must leave the message at the head of the
  // queue for the next one.
  app.PostRead(8);
  bench_.Run();
  EXPECT_EQ(app.LastReadStatus(), STATUS_BUFFER_TOO_SMALL);
  app.PostRead();
  bench_.Run();
  ASSERT_EQ(app.Count(capi::kListenConf), 1u);
}

TEST_F(DeviceTest, ControlCodesRefuseOutputBuffersTooSmallForTheirRecords) {
  App app(bench_);
  app.Open();
  // The length rows go one octet below the need: 63 of 64 for the manufacturer and the profile, 7
  // of 8 for the version. No output buffer at all has a status of its own, 0xC00000E8. Input that
  // is too short and a control code the driver does not know both give 0xC000000D.
  struct Case {
    std::uint32_t code;
    Bytes in;
    std::uint32_t out;
    std::uint32_t status;
  } cases[] = {
      {zelv::IOCTL_CAPI_GET_MANUFACTURER, {}, 0, 0xC00000E8},
      {zelv::IOCTL_CAPI_GET_MANUFACTURER, {}, 63, 0xC0000023},
      {zelv::IOCTL_CAPI_GET_VERSION, {}, 7, 0xC0000023},
      {zelv::IOCTL_CAPI_GET_PROFILE, U32Bytes(1), 63, 0xC0000023},
      {zelv::IOCTL_CAPI_GET_PROFILE, Bytes(2), 64, 0xC000000D},  // the controller needs 4 octets
      {zelv::IOCTL_CAPI_GET_PROFILE, U32Bytes(3), 64, zelv::CapiInfoStatus(0x2002)},  // no such controller
      {zelv::IOCTL_CAPI_REGISTER, Bytes(4), 2, 0xC000000D},
      {0x80012FF0, {}, 0, 0xC000000D},
  };
  for (const auto& c : cases) {
    Bytes out;
    EXPECT_EQ(static_cast<std::uint32_t>(app.Control(c.code, c.in, &out, c.out)), c.status) << std::hex << c.code;
  }
}

TEST_F(DeviceTest, VersionManufacturerAndProfilesComeFromTheDriverAndTheController) {
  App app(bench_);
  app.Open();
  Bytes out;
  std::uint32_t info = 0;
  ASSERT_EQ(app.Control(zelv::IOCTL_CAPI_GET_VERSION, {}, &out, 8, &info), STATUS_SUCCESS);
  zelv::CapiVersionRecord v;
  v.Decode(out);
  EXPECT_EQ(v.capiMajor, 2);
  EXPECT_EQ(v.manufacturerMinor, 391);
  ASSERT_EQ(app.Control(zelv::IOCTL_CAPI_GET_MANUFACTURER, {}, &out, 64, &info), STATUS_SUCCESS);
  // The string is built up to the first zero octet, so the name must be terminated inside the 64
  // octets.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data())), "ZELVANOUR AG");
  ASSERT_EQ(app.Control(zelv::IOCTL_CAPI_GET_PROFILE, U32Bytes(0), &out, 64, &info), STATUS_SUCCESS);
  EXPECT_EQ(info, 64u);
  EXPECT_EQ(U16(out, 0), 2);  // controllers
  // Octets 44 and 50 repeat the version record: 2 and 391 are the values of capiMajor and
  // manufacturerMinor above.
  EXPECT_EQ(U16(out, 44), 2);
  EXPECT_EQ(U16(out, 50), 391);
  EXPECT_EQ(out[60] & 1, 1);
  // 0x82 & 0x7F is 2; the fake adapter puts the controller it was asked for at octet 60, so the
  // masking shows in the answer.
  ASSERT_EQ(app.Control(zelv::IOCTL_CAPI_GET_PROFILE, U32Bytes(0x82), &out, 64, &info), STATUS_SUCCESS);
  EXPECT_EQ(capi::GetU32(out.data() + 60), 2u);  // controller 2 (bit 7 dropped) was asked
}

// zelvwan answers the queries late: within the wait the answer is the
// application's; beyond it the query fails, and the late answer gives its
// request block back.
TEST(ZelvCapiQueries, ALateAnswerIsWaitedForUpToItsTimeOut) {
  struct Case {
    std::uint32_t code;
    emu::Ticks delay;
    NTSTATUS status;
  };
  // The time-out lies between the 19 s that still succeed and the 25 s that fail, for both kinds
  // of query.
  const Case cases[] = {
      {zelv::IOCTL_CAPI_GET_PROFILE, 5 * emu::kSecond, STATUS_SUCCESS},
      {zelv::IOCTL_CAPI_GET_MANUFACTURER, 19 * emu::kSecond, STATUS_SUCCESS},
      {zelv::IOCTL_CAPI_GET_PROFILE, 25 * emu::kSecond, STATUS_UNSUCCESSFUL},
      {zelv::IOCTL_CAPI_GET_MANUFACTURER, 60 * emu::kSecond, STATUS_UNSUCCESSFUL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.delay / emu::kSecond) + " s");
    // Each case has a world of its own, so an answer that comes late in one case cannot arrive
    // during the next.
    emu::World world;
    FakeAdapter late;
    late.queryDelay = c.delay;
    Bench bench(world, "pc", {late});
    bench.Boot();
    App app(bench);
    app.Open();
    Bytes out;
    emu::Ticks before = world.Now();
    Bytes in = c.code == zelv::IOCTL_CAPI_GET_PROFILE ? U32Bytes(1) : Bytes{};
    EXPECT_EQ(app.Control(c.code, in, &out, 64), c.status);
    if (c.status == STATUS_SUCCESS) {
      // The world's clock has moved by exactly the delay: the request completes when the answer
      // comes, not when the time-out ends.
      EXPECT_EQ(world.Now() - before, c.delay);
      EXPECT_EQ(out.size(), 64u);
      // A profile starts with the number of controllers, 2; the manufacturer's answer starts with
      // the first letter of the name.
      EXPECT_EQ(c.code == zelv::IOCTL_CAPI_GET_PROFILE ? U16(out, 0) : out[0],
                c.code == zelv::IOCTL_CAPI_GET_PROFILE ? 2 : 'Z');
      continue;
    }
    EXPECT_TRUE(out.empty());
    {  // the application's control request ran the world on to the late answer
      emu::ContextScope scope(&bench.Machine());
      zelvcapi::AppSlot* slot = zelvcapi::FindSlot(app.File()->FileObject());
      ASSERT_NE(slot, nullptr);
      for (USHORT flag : slot->BusyFlags) EXPECT_EQ(flag, zelvcapi::BLOCK_FREE);
    }
    // A prompt query on the same handle must work again, which shows that the one that timed out
    // left nothing behind to block it.
    bench.Adapter().queryDelay = 0;
    EXPECT_EQ(app.Control(c.code, in, &out, 64), STATUS_SUCCESS);
  }
}

// A kernel client of the device: its file object from the I/O manager and
// internal requests with the two-pointer record.
class KernelClient {
 public:
  // The driver fills iosb and record when the request completes, which may be long after Call has
  // returned. The caller must therefore keep the Request alive while its status is STATUS_PENDING.
  struct Request {
    KEVENT event;
    IO_STATUS_BLOCK iosb{};
    // A GET receives the message pointer in record[0] and the data pointer in record[1]. REGISTER
    // uses the first octets for the ApplID instead.
    void* record[2] = {};
    NTSTATUS status = 0;
  };
  // On success IoGetDeviceObjectPointer gives a reference to the file object, which Close has to
  // return; the device object needs no release of its own.
  explicit KernelClient(Bench& bench) : machine_(bench.Machine()) {
    emu::ContextScope scope(&machine_);
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Device\\CAPI201");
    opened_ = IoGetDeviceObjectPointer(&name, 0, &file_, &device_);
  }
  ~KernelClient() { Close(); }
  NTSTATUS Opened() const { return opened_; }
  // Dropping the reference leads to the cleanup of the file object, which cancels a GET still
  // pending. file_ is cleared so that the destructor may call this again after an explicit Close.
  void Close() {
    emu::ContextScope scope(&machine_);
    if (file_) ObDereferenceObject(file_);
    file_ = nullptr;
  }
  std::unique_ptr<Request> Call(ULONG code, const void* in, ULONG inLength, bool internal = true) {
    emu::ContextScope scope(&machine_);
    auto r = std::make_unique<Request>();
    KeInitializeEvent(&r->event, NotificationEvent, FALSE);
    // REGISTER returns just the ApplID; the other codes are given room for the two pointers.
    ULONG outLength = code == zelv::IOCTL_CAPI_REGISTER ? zelv::kApplIdSize : sizeof r->record;
    PIRP irp = IoBuildDeviceIoControlRequest(code, device_, const_cast<void*>(in), inLength, r->record, outLength,
                                             internal, &r->event, &r->iosb);
    // IoBuildDeviceIoControlRequest does not set the file object. The driver finds a client's slot
    // by it, so it has to be filled in before the call.
    IoGetNextIrpStackLocation(irp)->FileObject = file_;
    r->status = IoCallDriver(device_, irp);
    // Runs the world until nothing is left to do, so iosb is filled on return unless the driver
    // still holds the request.
    machine_.GetWorld().RunUntilIdle();
    return r;
  }
  std::unique_ptr<Request> Put(const Bytes& message, const Bytes* data = nullptr) {
    const void* record[2] = {message.data(), data ? data->data() : nullptr};
    return Call(zelv::IOCTL_CAPI_PUT_MESSAGE, record, sizeof record);
  }
  std::unique_ptr<Request> Get() { return Call(zelv::IOCTL_CAPI_GET_MESSAGE, nullptr, 0); }

 private:
  emu::Machine& machine_;
  PFILE_OBJECT file_ = nullptr;
  PDEVICE_OBJECT device_ = nullptr;
  NTSTATUS opened_;
};

// Copies the message out by its own length field in the first two octets. A GET that has not
// completed still has a null pointer and gives an empty result.
Bytes RecordMessage(const KernelClient::Request& r) {
  auto* m = static_cast<const std::uint8_t*>(r.record[0]);
  return m ? Bytes(m, m + capi::GetU16(m)) : Bytes{};
}

// A kernel client's GET pends until a message comes; its PUT goes on while
// zelvwan completes the message later; a GET pending at cleanup is cancelled.
TEST(ZelvCapiKernelClients, GetPendsForTheNextMessageAndPutsGoOnWhileZelvwanCompletesLate) {
  emu::World world;
  FakeAdapter slow;
  slow.pendCapiMessages = true;
  Bench bench(world, "pc", {slow});
  bench.Boot();
  KernelClient client(bench);
  ASSERT_EQ(client.Opened(), STATUS_SUCCESS);
  zelv::CapiRegisterParams params{2048, 2, 7, 2048};
  std::uint8_t in[zelv::CapiRegisterParams::kSize];
  params.Encode(in);
  // Registration goes as an ordinary device control, unlike GET and PUT, which this client sends
  // as internal ones.
  auto reg = client.Call(zelv::IOCTL_CAPI_REGISTER, in, sizeof in, false);
  ASSERT_EQ(reg->status, STATUS_SUCCESS);
  std::uint16_t applId = capi::GetU16(reinterpret_cast<const std::uint8_t*>(reg->record));

  auto get = client.Get();
  EXPECT_EQ(get->status, STATUS_PENDING);
  Bytes listen = ListenReq(1, 0x1FFF03FF);
  // ListenReq knows nothing of this client, so the ApplID at octet 2 is written in afterwards.
  capi::PutU16(listen.data() + 2, applId);
  EXPECT_EQ(client.Put(listen)->status, STATUS_SUCCESS);
  // The PUT has completed the earlier GET through its status block; get->status still holds what
  // IoCallDriver returned then.
  EXPECT_EQ(get->iosb.Status, STATUS_SUCCESS);
  EXPECT_EQ(Command(RecordMessage(*get)), capi::kListenConf);
  EXPECT_EQ(get->record[1], nullptr);

  Bytes connect = ConnectReq(1, 1, "5551");
  capi::PutU16(connect.data() + 2, applId);
  EXPECT_EQ(client.Put(connect)->status, STATUS_SUCCESS);
  ASSERT_EQ(bench.Adapter().Sent(capi::kConnectReq).size(), 1u);
  // The confirmation is made from the request as the adapter received it, since that carries the
  // driver's own message number, by which the owner is found again.
  bench.Indicate(0, ConfirmationOf(bench.Adapter().Sent(capi::kConnectReq)[0], 0, 0x101));
  auto conf = client.Get();
  EXPECT_EQ(conf->status, STATUS_SUCCESS);
  EXPECT_EQ(Command(RecordMessage(*conf)), capi::kConnectConf);

  auto waiting = client.Get();
  EXPECT_EQ(waiting->status, STATUS_PENDING);
  client.Close();
  world.RunUntilIdle();
  EXPECT_EQ(waiting->iosb.Status, STATUS_CANCELLED);
}

TEST_F(DeviceTest, TraceConfigurationAndCardRequestsAreForAdministratorsOnly) {
  App user(bench_);
  App admin(bench_, true, "admin");
  user.Open();
  admin.Open();
  for (std::uint32_t code : {zelv::IOCTL_DBGMODE, zelv::IOCTL_DBGBUF, zelv::IOCTL_DBGREAD, zelv::IOCTL_PRIVATE_CONFIG,
                             zelv::IOCTL_PRIVAT_TRACECONF, zelv::IOCTL_PRIVAT_TRACEDATA,
                             zelv::IOCTL_PRIVATE_VENDORSPEC_OP}) {
    Bytes out;
    // The same record goes to each code, even to those whose input has another form. The answer is
    // still STATUS_ACCESS_DENIED, so the caller's rights are checked before the input.
    EXPECT_EQ(user.Control(code, TraceCtl(3, 1, 0x1000), &out, 512), STATUS_ACCESS_DENIED) << std::hex << code;
  }
  // This also shows that the user's refused DBGBUF request created no ring: with one in place,
  // this request would fail.
  EXPECT_EQ(admin.Control(zelv::IOCTL_DBGBUF, TraceCtl(3, 0, 4096), nullptr, 0), STATUS_SUCCESS);
  // Every user may still use CAPI.
  EXPECT_EQ(user.Register(), STATUS_SUCCESS);
}

TEST_F(DeviceTest, TheTraceProgramSetsReadsAndFreesTheDriversRing) {
  App admin(bench_, true, "ztrace");
  admin.Open();
  EXPECT_EQ(admin.Control(zelv::IOCTL_DBGBUF, TraceCtl(3, 0, 4096), nullptr, 0), STATUS_SUCCESS);
  // While a ring exists it cannot be given a new size; it has to be freed with size 0 first.
  EXPECT_EQ(admin.Control(zelv::IOCTL_DBGBUF, TraceCtl(3, 0, 4096), nullptr, 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(admin.Control(zelv::IOCTL_DBGBUF, TraceCtl(3, 0, 0x7FFFFFFF), nullptr, 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(admin.Control(zelv::IOCTL_DBGMODE, TraceCtl(3, 9, 0x9), nullptr, 0), STATUS_INVALID_PARAMETER);  // no controller 9
  EXPECT_EQ(admin.Control(zelv::IOCTL_DBGMODE, TraceCtl(3, 1, 0x9), nullptr, 0), STATUS_SUCCESS);
  App app(bench_);
  app.Open();
  app.Register();
  // 17 lies above the highest controller number, 16, so the driver refuses the listen itself and
  // writes the line read below.
  app.Put(ListenReq(17, 2));  // answered with an error line
  auto refused = app.Next(capi::kListenConf);
  ASSERT_TRUE(refused);
  EXPECT_EQ(U16(*refused, 12), capi::kInfoIllegalIdentifier);
  Bytes text;
  std::uint32_t info = 0;
  ASSERT_EQ(admin.Control(zelv::IOCTL_DBGREAD, TraceCtl(3, 0, 4096), &text, 4096, &info), STATUS_SUCCESS);
  std::string log(text.begin(), text.end());
  EXPECT_NE(log.find("CAPIDRV (1) "), std::string::npos);
  EXPECT_NE(log.find("Listen Request catched."), std::string::npos);
  EXPECT_EQ(info, log.size());
  // A read that cannot hold the text fails; the text stays.
  app.Put(ListenReq(1, 2));
  EXPECT_EQ(admin.Control(zelv::IOCTL_DBGREAD, TraceCtl(3, 0, 16), &text, 16), STATUS_BUFFER_TOO_SMALL);
  // A read size above the output room is bounded by the room.
  EXPECT_EQ(admin.Control(zelv::IOCTL_DBGREAD, TraceCtl(3, 0, 1 << 20), &text, 4096), STATUS_SUCCESS);
  EXPECT_EQ(admin.Control(zelv::IOCTL_DBGBUF, TraceCtl(3, 0, 0), nullptr, 0), STATUS_SUCCESS);
  // There is no ring left to free.
  EXPECT_EQ(admin.Control(zelv::IOCTL_DBGBUF, TraceCtl(3, 0, 0), nullptr, 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(admin.Control(zelv::IOCTL_DBGMODE, TraceCtl(7, 1, 0), nullptr, 0), STATUS_INVALID_PARAMETER);
}

TEST_F(DeviceTest, AWrappedRingIsReadFromItsOldestCompleteLine) {
  App admin(bench_, true, "ztrace");
  admin.Open();
  // The lines written for five listens do not fit into 300 octets, so the ring wraps and its
  // oldest line is partly overwritten. The read has to skip that remainder and begin with a line's
  // prefix.
  admin.Control(zelv::IOCTL_DBGBUF, TraceCtl(3, 0, 300), nullptr, 0);
  admin.Control(zelv::IOCTL_DBGMODE, TraceCtl(3, 1, 0x9), nullptr, 0);
  App app(bench_);
  app.Open();
  app.Register();
  for (int i = 0; i < 5; ++i) app.Put(ListenReq(1, 2));
  Bytes text;
  ASSERT_EQ(admin.Control(zelv::IOCTL_DBGREAD, TraceCtl(3, 0, 300), &text, 300), STATUS_SUCCESS);
  std::string log(text.begin(), text.end());
  ASSERT_GE(log.size(), 9u);
  EXPECT_EQ(log.substr(0, 9), "CAPIDRV (");
}

TEST_F(DeviceTest, DebugRequestsForZelvwanAndTheFirmwareGoThroughTheBinding) {
  App admin(bench_, true, "ztrace");
  admin.Open();
  bench_.Adapter().debugText = "NDIS (0/-) 00000010: hello\r\n";
  EXPECT_EQ(admin.Control(zelv::IOCTL_DBGMODE, TraceCtl(1, 2, 0xE1C1CF), nullptr, 0), STATUS_SUCCESS);
  EXPECT_EQ(admin.Control(zelv::IOCTL_DBGMODE, TraceCtl(255, 0, 1), nullptr, 0), STATUS_INVALID_PARAMETER);
  Bytes text;
  std::uint32_t info = 0;
  // The text read is exactly the first 10 characters of debugText, although the output buffer has
  // room for 4096.
  ASSERT_EQ(admin.Control(zelv::IOCTL_DBGREAD, TraceCtl(1, 0, 10), &text, 4096, &info), STATUS_SUCCESS);
  EXPECT_EQ(std::string(text.begin(), text.end()), "NDIS (0/-)");  // bounded by the read size
  auto& commands = bench_.Adapter().debugCommands;
  // Two commands for three requests: the one for driver 255 was refused before it reached the
  // adapter.
  ASSERT_EQ(commands.size(), 2u);
  zelv::DebugCmdRecord mode, read;
  mode.Decode(commands[0]);
  read.Decode(commands[1]);
  EXPECT_EQ(mode.target, 1);
  EXPECT_EQ(mode.controller, 2);
  EXPECT_EQ(mode.value, 0xE1C1CFu);
  EXPECT_EQ(read.operation, zelv::kDebugOpRead);
  EXPECT_EQ(bench_.Machine().Handles().Size(), 0u);  // the output handle is gone again
}

}  // namespace
