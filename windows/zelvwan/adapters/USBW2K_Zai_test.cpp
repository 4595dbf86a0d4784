// The USB adapter layer against the emulated Vintorra USB adapter on the
// machine's USB bus.
#include "windows/zelvwan/adapters/USBW2K_Zai.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "platform/ndis/NdisDevice.h"
#include "platform/ndis/NdisLoader.h"
#include "platform/nt/EventLog.h"
#include "platform/nt/Kernel.h"
#include "platform/usb/UsbPort.h"
#include "sim/usbadapter/VinUsbAdapter.h"
#include "windows/include/ZelvShared.h"
#include "windows/zelvwan/adapters/PciResources.h"
#include "windows/zelvwan/core/Miniport.h"
#include "windows/zelvwan/testing/AdapterRegistry.h"
#include "windows/zelvwan/testing/TestMachine.h"

namespace zelvwan {
namespace {

using emu::kMillisecond;
using emu::kSecond;
using Bytes = std::vector<std::uint8_t>;
namespace su = sim::usbadapter;

// What reaches the core: the messages and card-ready events the layer
// queued, read off IntrMsgQueue in place of the pump.
struct Upward {
  // Raw CAPI messages in arrival order, each cut to its own length, with the data block appended
  // for a data indication.
  std::vector<Bytes> messages;
  // A count rather than a flag, so that a second start of the same card can be told from the
  // first.
  int cardReady = 0;
};
// The record belongs to the current machine, so a ContextScope must be active. Tests outside one
// go through UsbRig::Seen.
Upward& Up() { return emu::ThisMachine().Local<Upward>(); }

// Takes the pump's place on the timer: it drains the queue, copies what the tests compare and
// returns each buffer. For a card-ready event it also sets CardReady and ResetState, since the
// core code that would do so does not run here.
VOID RecordingPump(PVOID, PVOID context, PVOID, PVOID) {
  auto* adapter = static_cast<MiniportAdapter*>(context);
  while (PLIST_ENTRY e = NdisInterlockedRemoveHeadList(&adapter->IntrMsgQueue, &adapter->IntrMsgQueueLock)) {
    auto* b = CONTAINING_RECORD(e, IntrQueueBuffer, Link);
    if (b->Kind == kMsgKindCardReady) {
      ++Up().cardReady;
      adapter->CardReady = TRUE;
      adapter->ResetState = kResetRunning;
    } else {
      // A CAPI message starts with its total length, low byte first. In a DATA_B3_IND (86 82) that
      // length leaves out the data, whose size is the word at offset 16: a 22-byte message with
      // 100 data bytes is recorded as 122 bytes. The check for 18 keeps that word inside the
      // message.
      ULONG n = b->Message[0] | b->Message[1] << 8;
      if (b->Message[4] == 0x86 && b->Message[5] == 0x82 && n >= 18) n += b->Message[16] | b->Message[17] << 8;
      Up().messages.emplace_back(b->Message, b->Message + n);
    }
    ZaiReturnFreeBuffer(adapter, b);
  }
}

// The checked at() makes a message that is too short fail the test with an exception instead of
// reading past its end.
USHORT W16(const Bytes& b, std::size_t at) { return static_cast<USHORT>(b.at(at) | b.at(at + 1) << 8); }
ULONG W32(const Bytes& b, std::size_t at) { return W16(b, at) | static_cast<ULONG>(W16(b, at + 2)) << 16; }

// Builds a little-endian CAPI message: a 12-byte header, then the parameters. The length goes in
// last, when the size is known. Just the low byte of the application number is stored, so appl
// must stay below 256.
Bytes CapiMessage(USHORT appl, UCHAR command, UCHAR sub, USHORT number, ULONG ident, const Bytes& rest = {}) {
  Bytes m(12, 0);
  m[2] = static_cast<UCHAR>(appl);
  m[4] = command;
  m[5] = sub;
  m[6] = static_cast<UCHAR>(number);
  m[7] = static_cast<UCHAR>(number >> 8);
  for (int i = 0; i < 4; ++i) m[8 + i] = static_cast<UCHAR>(ident >> (8 * i));
  m.insert(m.end(), rest.begin(), rest.end());
  m[0] = static_cast<UCHAR>(m.size());
  m[1] = static_cast<UCHAR>(m.size() >> 8);
  return m;
}

// What a test can vary before the machine boots. The defaults give a one-controller USB adapter
// with a valid firmware file.
struct RigOptions {
  std::uint32_t cardType = 1;
  std::uint32_t controllers = 1;
  bool writeFirmware = true;
  std::uint32_t cardTrace = 0;
  // With its header this image makes a file of 9032 bytes, which the download splits into 4000,
  // 4000 and 1032.
  Bytes firmware = su::MakeFirmwareImage("2.04", 9000);
  su::AdapterConfig device;
};

// A booted machine with one emulated adapter on its USB bus. The member order matters: the
// exchange and the machine live in the world, and the assert handler writes into the list declared
// before it, so it is gone before that list is destroyed.
struct UsbRig {
  emu::World world;
  sim::isdn::Exchange exchange{world};
  emu::Machine& m;
  std::vector<sim::isdn::LineId> lines;
  std::unique_ptr<su::VinUsbAdapter> device;
  emu::usb::Port* port = nullptr;
  std::vector<std::string> asserts;
  emu::nt::ScopedAssertHandler handler{[this](const std::string& w) { asserts.push_back(w); }};

  // Prepares everything the driver looks for at start: registry, firmware file, lines and the
  // plugged device. Booting is left to the test, so that it can also watch a start that fails.
  explicit UsbRig(RigOptions o = {}) : m(testing::AddZelvwanMachine(world, emu::OsKind::kWin2000, "usb")) {
    testing::AdapterSettings s;
    s.cardFamily = 7;
    s.cardType = o.cardType;
    s.controllers = o.controllers;
    // Two WAN endpoints per controller, matching the two B channels of a basic-rate line.
    s.wanEndPoints = 2 * o.controllers;
    s.logMask = 0x20B;
    s.intrBufferCnt = 32;
    auto keys = testing::WriteAdapterRegistry(m, 0, s);
    if (o.cardTrace) keys.main->SetDword("CardTrace", o.cardTrace);
    std::filesystem::create_directories(m.DriversDir());
    if (o.writeFirmware) {
      std::ofstream f(m.DriversDir() / "VinUSBFW.bin", std::ios::binary);
      f.write(reinterpret_cast<const char*>(o.firmware.data()), static_cast<std::streamsize>(o.firmware.size()));
    }
    // Controller 0 gets a line with number 100, controller 1 one with number 101, and so on.
    for (std::uint32_t c = 0; c < o.controllers; ++c)
      lines.push_back(exchange.AddLine({"l" + std::to_string(c), sim::isdn::LineKind::kBasicRate,
                                        sim::isdn::Access::kPointToMultipoint, sim::isdn::DChannelProtocol::kDss1,
                                        {std::to_string(100 + c)}}));
    emu::ContextScope scope(&m);
    // CardType 3 is the router, so the emulated device must change its behaviour together with the
    // registry value.
    o.device.router = o.cardType == 3;
    o.device.card.manufacturerId = zelv::kCapiManufacturerId;
    device = std::make_unique<su::VinUsbAdapter>(exchange, lines, o.device);
    port = &emu::usb::PlugDevice(m, *device);
    // Ties the adapter's registry instance to the plugged device. It has to happen before Boot,
    // when the miniport looks for its physical device.
    emu::ndis::SetAdapterPhysicalDevice(m, "zelvwan", "0000", emu::usb::PhysicalDeviceOf(*port));
  }
  // Shuts the machine down while device, port and exchange still exist, since members are
  // destroyed after this body has run.
  ~UsbRig() { m.Shutdown(); }

  emu::ndis::Miniport* Miniport() { return emu::ndis::FindMiniportDriver(m, "zelvwan")->miniports.at(0).get(); }
  MiniportAdapter* Adapter() { return static_cast<MiniportAdapter*>(Miniport()->adapterContext); }
  UsbContext* Context() { return UsbContextOf(Adapter()); }
  // False when the miniport refused to initialize. In that case there is no adapter context to
  // rely on, and the pump is left alone.
  bool Boot() {
    m.Boot();
    if (!Miniport()->initialized) return false;
    Adapter()->PumpTimer.MiniportTimerFunction = RecordingPump;
    return true;
  }
  bool BootReady() { return Boot() && RunUntilReady(); }
  // Waits for one card-ready event more than were counted on entry, which makes it usable after a
  // restart too. If the event has already been recorded, the call waits for another one and runs
  // into the timeout.
  bool RunUntilReady(emu::Ticks t = 10 * kSecond) {
    emu::ContextScope scope(&m);
    int before = Up().cardReady;
    return world.RunUntil([&] { return Up().cardReady > before; }, t);
  }
  Upward& Seen() {
    emu::ContextScope scope(&m);
    return Up();
  }
  std::string Log() { return testing::ReadDebugLog(m); }
  // Pool blocks of the driver's tag still held, the debug ring aside.
  std::size_t HeldBlocks() {
    emu::ContextScope scope(&m);
    return emu::nt::KernelOf(m).OutstandingBlocks(kZelvPoolTag) - (Globals().DebugBuffer.Buffer ? 1 : 0);
  }
  std::size_t Events(ULONG code) { return emu::nt::EventLogOf(m).Count(code); }
  std::string EventText(ULONG code) {
    auto e = emu::nt::EventLogOf(m).WithCode(code);
    return e.empty() ? "<none>" : e.back()->String(0);
  }
  // Runs a call in the machine at DISPATCH_LEVEL, as the core's handlers do.
  template <class F>
  auto AtDispatch(F f) {
    // The layer's entry points look up the current machine and IRQL, so both scopes must enclose
    // the call.
    emu::ContextScope scope(&m);
    emu::nt::IrqlScope irql(DISPATCH_LEVEL);
    return f();
  }
  // Runs a call at PASSIVE_LEVEL on a worker thread and the world until it is done.
  void AtPassive(std::function<void()> f) {
    // Code at PASSIVE_LEVEL may wait for USB requests to complete. It therefore gets its own
    // thread while this one keeps the world moving; called directly, it would wait for time that
    // does not advance. The limit is 60 simulated seconds.
    emu::ContextScope scope(&m);
    bool done = false;
    world.StartThread("test worker", [&] {
      emu::nt::IrqlScope irql(PASSIVE_LEVEL);
      f();
      done = true;
    });
    world.RunUntil([&] { return done; }, 60 * kSecond);
  }
  // A message from the card as a TL_MESSAGE_CONF frame.
  void FromCard(const Bytes& message) {
    device->SendRawFrame(su::EncodeFrame(su::kRouteCapi, su::TL_MESSAGE_CONF, 0, message));
    // Gives the announcement, the bulk read and the pump timer time to run, so the message is in
    // Seen() on return.
    world.RunFor(20 * kMillisecond);
  }
  // Puts the message behind the four-byte prefix 00 01 00 00 that USB_Write is given in these
  // tests. It does not advance time, so successive calls pile up behind the first frame.
  Bytes Write(const Bytes& message) {
    Bytes b(4 + message.size());
    b[0] = 0x00;
    b[1] = 0x01;
    std::copy(message.begin(), message.end(), b.begin() + 4);
    AtDispatch([&] { return USB_Write(Adapter(), b.data(), static_cast<ULONG>(b.size())); });
    return b;
  }
};

bool Has(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

TEST(UsbLayer, StartsTheAdapterDownloadsTheFirmwareAndReportsTheCardReady) {
  UsbRig rig;
  ASSERT_TRUE(rig.BootReady());
  std::string log = rig.Log();
  EXPECT_TRUE(Has(log, "USB: Self test completed MsgLen=9")) << log;
  EXPECT_TRUE(Has(log, "USB: ROM Image Version:    1.2.3"));
  EXPECT_TRUE(Has(log, "USB: Download FW: 4000 Bytes @ $00000000"));
  // $1F40 is 8000, the sum of the two full blocks before it; 9032 - 8000 leaves 1032 bytes.
  EXPECT_TRUE(Has(log, "USB: Download FW: 1032 Bytes @ $00001F40"));
  EXPECT_TRUE(Has(log, "USB: Setting DevID 1001"));
  EXPECT_TRUE(Has(log, "USB: start firmware"));
  EXPECT_TRUE(Has(log, "USB: INIT_LIFE_IND (ref: $0) --> Device ready (MsgLen=0)"));
  EXPECT_TRUE(Has(log, "USB: Capi Profile for Controller #1:"));
  EXPECT_TRUE(Has(log, "USB: Manufacturer:  >Zelvanour< (len=18)"));
  EXPECT_EQ(rig.device->DeviceId(), 1001u);
  EXPECT_EQ(rig.device->State(), su::AdapterState::kRunning);
  EXPECT_EQ(rig.device->ProtocolErrors(), 0u);
  EXPECT_EQ(rig.device->SelectedConfiguration(), 1u);
  using T = std::vector<std::uint16_t>;
  // Three of the four INIT_LOAD_DATA_REQ frames are the firmware blocks and one sets the device
  // id. The firmware is started after them, and the profile is requested once it runs.
  EXPECT_EQ(rig.device->ReceivedTypes(),
            (T{su::INIT_LOAD_DATA_REQ, su::INIT_LOAD_DATA_REQ, su::INIT_LOAD_DATA_REQ, su::INIT_LOAD_DATA_REQ,
               su::INIT_START_REQ, su::TL_PROFILE_REQ}));
  EXPECT_EQ(rig.EventText(EVT_CARD_FOUND), "Vintorra USB");
  EXPECT_STREQ(rig.Adapter()->CardName, "Vintorra USB");
  // The work item closed the firmware file after INIT_LIFE_IND.
  EXPECT_EQ(rig.Context()->FirmwareFile, nullptr);
  EXPECT_EQ(emu::ndis::ControlOf(rig.m).openFiles, 0u);
  EXPECT_TRUE(rig.asserts.empty());
}

// Probes the block limit from both sides: a file of exactly 4000 bytes must go out as one block,
// and one byte more needs a second block of 1 byte at $FA0 (4000).
TEST(UsbLayer, FirmwareBlocksAreAtMost4000Bytes) {
  struct Case {
    std::size_t fileSize;
    std::vector<std::string> blocks;
  } cases[] = {
      {4000, {"USB: Download FW: 4000 Bytes @ $00000000"}},
      {4001, {"USB: Download FW: 4000 Bytes @ $00000000", "USB: Download FW: 1 Bytes @ $00000FA0"}},
  };
  for (const auto& c : cases) {
    RigOptions o;
    // fileSize means the whole file, so the header is taken off to get the body size the image
    // maker expects.
    o.firmware = su::MakeFirmwareImage("2.04", c.fileSize - su::kFirmwareHeaderSize);
    UsbRig rig(o);
    ASSERT_TRUE(rig.BootReady()) << c.fileSize;
    std::string log = rig.Log();
    std::size_t count = 0;
    // Counting the log lines catches a surplus block, such as an empty one after an exact fit,
    // which looking for the expected texts alone would miss.
    for (std::size_t at = 0; (at = log.find("USB: Download FW:", at)) != std::string::npos; ++at) ++count;
    EXPECT_EQ(count, c.blocks.size()) << c.fileSize;
    for (const auto& b : c.blocks) EXPECT_TRUE(Has(log, b)) << b;
  }
}

TEST(UsbLayer, AMissingFirmwareFileFailsTheStartWithItsEvent) {
  RigOptions o;
  o.writeFirmware = false;
  UsbRig rig(o);
  EXPECT_FALSE(rig.Boot());
  EXPECT_EQ(rig.EventText(EVT_FIRMWARE_NOT_LOADED), "VinUSBFW.bin");
  EXPECT_TRUE(Has(rig.Log(), "USB: Cannot open Firmware file: VinUSBFW.bin Status $C001001B"));
  EXPECT_EQ(emu::ndis::ControlOf(rig.m).openFiles, 0u);
  // A start that fails half way must give back what it had already allocated.
  EXPECT_EQ(rig.HeldBlocks(), 0u);
}

// An unusable file does not fail the driver's own start, as the file can be opened. The error
// shows up later, when the adapter reports diagnostics "41 " after the download, so Boot succeeds
// and the card-ready event stays out.
TEST(UsbLayer, AShortOrEmptyFirmwareFileIsRefusedByTheAdapterAndTheCardNeverStarts) {
  Bytes whole = su::MakeFirmwareImage("2.04", 9000);
  for (Bytes firmware : {Bytes{}, Bytes(whole.begin(), whole.begin() + 5000)}) {
    RigOptions o;
    o.firmware = firmware;
    UsbRig rig(o);
    ASSERT_TRUE(rig.Boot());
    EXPECT_FALSE(rig.RunUntilReady(5 * kSecond));
    EXPECT_EQ(rig.EventText(EVT_HARDWARE_FAILURE), "41 ") << firmware.size();
    EXPECT_TRUE(Has(rig.Log(), "USB: Diagnostics:          >41 <"));
    EXPECT_FALSE(rig.Adapter()->CardReady);
  }
}

TEST(UsbLayer, ProfilesForTwoControllersAndTheExtendedProfile) {
  RigOptions o;
  o.controllers = 2;
  o.device.modems = 1;
  UsbRig rig(o);
  ASSERT_TRUE(rig.BootReady());
  std::string log = rig.Log();
  EXPECT_TRUE(Has(log, "USB: Capi Profile for Controller #2:"));
  // Each controller has its own profile exchange, yet the core must hear of the card once, after
  // both are in.
  EXPECT_EQ(rig.Seen().cardReady, 1);
  // The device id with one modem: 2001.
  EXPECT_EQ(rig.device->DeviceId(), 2001u);
  UCHAR profile[64];
  ASSERT_EQ(rig.AtDispatch([&] { return USB_Capability(rig.Adapter(), 2, 1, profile); }), NDIS_STATUS_SUCCESS);
  Bytes p(profile, profile + 64);
  // A CAPI profile opens with the number of controllers, followed by the number of B channels of
  // this one.
  EXPECT_EQ(W16(p, 0), 2);
  EXPECT_EQ(W16(p, 2), 2);
  EXPECT_EQ(W32(p, 44), 2u << 16);
  EXPECT_EQ(W32(p, 48), 4u << 16);  // D-channel protocol 4 (DSS1) of the first controller
  EXPECT_EQ(W32(p, 52), 4u);
  EXPECT_EQ(W32(p, 56), 7u << 16 | 1u);
  // Controllers count from 1, so 3 is the first number beyond the two configured ones.
  EXPECT_NE(rig.AtDispatch([&] { return USB_Capability(rig.Adapter(), 3, 1, profile); }), NDIS_STATUS_SUCCESS);
  UCHAR ext[512];
  // The filler makes untouched bytes recognizable, which the first and last checks on this block
  // depend on.
  std::fill(std::begin(ext), std::end(ext), 0xEE);
  ASSERT_EQ(rig.AtDispatch([&] { return USB_Capability(rig.Adapter(), 1, 2, ext); }), NDIS_STATUS_SUCCESS);
  Bytes e(ext, ext + 512);
  EXPECT_EQ(e[0], 0xEE);  // the caller's controller word stays
  EXPECT_EQ(W16(e, 2), 2);
  EXPECT_EQ(W16(e, 4), 1);  // one modem
  EXPECT_EQ(W16(e, 6), 1);
  auto text = [&](std::size_t at) { return std::string(reinterpret_cast<const char*>(ext + at)); };
  EXPECT_EQ(text(8), "Zelvanour");
  EXPECT_EQ(text(40), "Vintorra USB");
  EXPECT_EQ(text(72), "24,48,72,73,74,96,97,98,121,122,145,146");
  EXPECT_EQ(text(232), "3,24,48,72,73,74,96,97,98,121,122,145,146");
  EXPECT_EQ(text(392), "V1.0");
  EXPECT_EQ(text(432), "Vintorra USB");
  EXPECT_EQ(text(472), "ISAR 1.0");
  // "ISAR 1.0" and its terminator take 9 bytes, 472 to 480. Byte 481 is the first behind the text
  // and must still hold the filler.
  EXPECT_EQ(ext[472 + 9], 0xEE);  // bytes behind a text keep what was there
}

// The counterpart of the previous test: with no modem in the device the fax fields stay zero or
// empty, and the text at 472 changes as well. Operation 3 is unknown to USB_Capability and must
// fail.
TEST(UsbLayer, WithoutModemsTheExtendedProfileHasNoFax) {
  UsbRig rig;
  ASSERT_TRUE(rig.BootReady());
  UCHAR ext[512] = {};
  ASSERT_EQ(rig.AtDispatch([&] { return USB_Capability(rig.Adapter(), 1, 2, ext); }), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(ext[4], 0);
  EXPECT_EQ(ext[6], 0);
  EXPECT_EQ(ext[72], 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(ext + 472), "Vintorra");
  EXPECT_EQ(rig.AtDispatch([&] { return USB_Capability(rig.Adapter(), 1, 3, ext); }), STATUS_UNSUCCESSFUL);
}

// The context has room for kUsbProfiles (2) profiles, so a third controller has to fail the start,
// again without leaving pool blocks behind.
TEST(UsbLayer, MoreThanTwoControllersAreRefused) {
  RigOptions o;
  o.controllers = 3;
  UsbRig rig(o);
  EXPECT_FALSE(rig.Boot());
  EXPECT_EQ(rig.HeldBlocks(), 0u);
}

TEST(UsbLayer, FramesLeaveOneAtATimeInTheOrderWritten) {
  UsbRig rig;
  ASSERT_TRUE(rig.BootReady());
  rig.Seen().messages.clear();
  for (USHORT n = 1; n <= 3; ++n)
    rig.Write(CapiMessage(3, 0x05, 0x80, n, 1, {0, 0, 0, 0, 0xFF, 0x1F, 0, 0, 0, 0, 0, 0, 0, 0}));
  // No time has passed since the writes, so the count covers the frame in flight and the two
  // waiting behind it.
  EXPECT_EQ(rig.Context()->FrameCount, 3);
  rig.world.RunFor(100 * kMillisecond);
  EXPECT_EQ(rig.Context()->FrameCount, 0);
  auto& seen = rig.Seen().messages;
  ASSERT_EQ(seen.size(), 3u);
  for (USHORT n = 1; n <= 3; ++n) {
    // 05 81 is LISTEN_CONF. The message numbers 1, 2, 3 coming back in sequence prove the order on
    // the wire.
    EXPECT_EQ(seen[n - 1][4], 0x05);
    EXPECT_EQ(seen[n - 1][5], 0x81);
    EXPECT_EQ(W16(seen[n - 1], 6), n);
  }
  EXPECT_EQ(rig.device->ProtocolErrors(), 0u);
}

// A request that cannot become a frame must still be answered, or the application would wait for
// its confirmation. The layer makes that confirmation itself and puts it on the same queue as the
// messages from the card.
TEST(UsbLayer, RequestsThatCannotBeSentAreConfirmedLocally) {
  UsbRig rig;
  ASSERT_TRUE(rig.BootReady());
  rig.Seen().messages.clear();
  // A DATA_B3_REQ whose data does not fit a frame.
  Bytes data(4100 - 22, 0x11);
  // Data pointer, data length, data handle 0x1234 and flags bring the message to 22 bytes. The
  // data is added afterwards and so is not part of the length in the header. 22 + 4078 gives 4100
  // bytes, more than the 4072 a frame can carry.
  Bytes req = CapiMessage(3, 0x86, 0x80, 9, 0x10101, {0, 0, 0, 0, static_cast<UCHAR>(data.size()),
                                                      static_cast<UCHAR>(data.size() >> 8), 0x34, 0x12, 0, 0});
  req.insert(req.end(), data.begin(), data.end());
  rig.Write(req);
  // A LISTEN_REQ whose frame cannot be allocated.
  emu::nt::KernelOf(rig.m).FailNthAllocation(1);
  rig.Write(CapiMessage(3, 0x05, 0x80, 10, 1, {0, 0, 0, 0, 0xFF, 0x1F, 0, 0, 0, 0, 0, 0, 0, 0}));
  rig.world.RunFor(10 * kMillisecond);
  auto& seen = rig.Seen().messages;
  ASSERT_EQ(seen.size(), 2u);
  // DATA_B3_CONF for the same NCCI with the handle 0x1234 returned, so the sender can match it to
  // its buffer, and Info 0x300C.
  EXPECT_EQ(seen[0], (Bytes{16, 0, 3, 0, 0x86, 0x81, 9, 0, 0x01, 0x01, 0x01, 0x00, 0x34, 0x12, 0x0C, 0x30}));
  // LISTEN_CONF with Info 0x1108, sent because there was no memory for the frame.
  EXPECT_EQ(seen[1], (Bytes{14, 0, 3, 0, 0x05, 0x81, 10, 0, 1, 0, 0, 0, 0x08, 0x11}));
  // Neither request may leave a count behind; a stale one would make later frames wait for a
  // confirmation that does not come.
  EXPECT_EQ(rig.Context()->FrameCount, 0);
}

// The adapter halts a pipe by itself; the layer resets it and the traffic
// goes on. What was on the pipe when it stalled is lost.
TEST(UsbLayer, APipeTheAdapterStallsIsResetAndTheTrafficGoesOn) {
  struct Case {
    std::uint8_t endpoint;
    bool firstLost;  // the first LISTEN or its confirmation
  };
  // A stalled bulk OUT pipe loses the first LISTEN and a stalled bulk IN pipe its confirmation.
  // The interrupt pipe has a read outstanding all the time, so its stall is noticed and cleared in
  // the 10 ms before the first write and no message is lost.
  const Case cases[] = {{su::kBulkOutEndpoint, true}, {su::kBulkInEndpoint, true}, {su::kInterruptEndpoint, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.endpoint));
    UsbRig rig;
    ASSERT_TRUE(rig.BootReady());
    rig.Log();
    rig.Seen().messages.clear();
    rig.device->StallPipe(c.endpoint);
    rig.world.RunFor(10 * kMillisecond);
    for (USHORT n = 1; n <= 2; ++n) {
      rig.Write(CapiMessage(3, 0x05, 0x80, n, 1, {0, 0, 0, 0, 0xFF, 0x1F, 0, 0, 0, 0, 0, 0, 0, 0}));
      rig.world.RunFor(50 * kMillisecond);
    }
    EXPECT_TRUE(Has(rig.Log(), "USB: Pipe Stalled!!!"));
    auto& seen = rig.Seen().messages;
    EXPECT_EQ(seen.size(), c.firstLost ? 1u : 2u);
    // The survivor must be the second LISTEN; a late answer to the first would mean that something
    // stale was sent again.
    EXPECT_TRUE(!seen.empty() && W16(seen.back(), 6) == 2);
    EXPECT_EQ(rig.Context()->FrameCount, 0);
    // The life indications still arrive: the hang check finds the card alive.
    rig.world.RunFor(45 * kSecond);
    EXPECT_FALSE(rig.AtDispatch([&] { return USB_CheckForHang(rig.Adapter()); }));
    // Still one start: the pipe was recovered without restarting the device.
    EXPECT_EQ(rig.device->Starts(), 1u);
    EXPECT_TRUE(rig.asserts.empty());
  }
}

TEST(UsbLayer, BadInputFromTheDeviceIsLoggedAndDropped) {
  UsbRig rig;
  ASSERT_TRUE(rig.BootReady());
  rig.Log();
  rig.Seen().messages.clear();
  // Broken frames in turn, then a stray confirmation with nothing in flight.
  rig.device->AnswerGarbage(5);
  rig.Write(CapiMessage(3, 0x05, 0x80, 1, 1, {0, 0, 0, 0, 0xFF, 0x1F, 0, 0, 0, 0, 0, 0, 0, 0}));
  rig.world.RunFor(100 * kMillisecond);
  // Several writes are needed because the device uses up one kind of broken answer after another.
  for (int i = 0; i < 4; ++i) rig.Write(CapiMessage(3, 0x05, 0x80, 2, 1, {0, 0, 0, 0, 0xFF, 0x1F, 0, 0, 0, 0, 0, 0, 0, 0}));
  rig.world.RunFor(100 * kMillisecond);
  // A trace line that fills the whole receive buffer.
  su::FrameHeader h;
  h.route = su::kRouteTrace;
  h.type = su::FW_TRACE_IND;
  // The header claims the full 4096 bytes, 24 of header and 4072 of text. That leaves no byte for
  // a terminator behind the text in the receive buffer.
  h.size = 4096;
  h.end = 4072;
  rig.device->SendRawFrame(su::EncodeRawFrame(h, Bytes(4072, 'x')));
  // A MANUFACTURER_IND of the maker too short for its controller word.
  Bytes manu = CapiMessage(1, 0xFF, 0x82, 0, 1, {0x5A, 0x45, 0x4C, 0x56});
  // This message is 16 bytes long, while the controller word sits at offset 18 to 21. The layer
  // must neither read nor adjust it there.
  rig.FromCard(manu);
  std::string log = rig.Log();
  EXPECT_TRUE(Has(log, "USB: bad frame dropped")) << log;
  EXPECT_TRUE(Has(log, "USB: Unknown Frame:"));
  EXPECT_TRUE(Has(log, "USB:    type:   $0777"));
  EXPECT_TRUE(Has(log, "USB: ignore > 4096 Byte packet!!!"));
  EXPECT_TRUE(Has(log, "USB: frame confirmation without a frame in flight, ignored"));
  // The short MANUFACTURER_IND goes up unchanged.
  ASSERT_FALSE(rig.Seen().messages.empty());
  EXPECT_EQ(rig.Seen().messages.back(), manu);
  // Traffic goes on: a LISTEN comes back confirmed.
  rig.Seen().messages.clear();
  rig.Write(CapiMessage(3, 0x05, 0x80, 7, 1, {0, 0, 0, 0, 0xFF, 0x1F, 0, 0, 0, 0, 0, 0, 0, 0}));
  rig.world.RunFor(50 * kMillisecond);
  ASSERT_FALSE(rig.Seen().messages.empty());
  EXPECT_EQ(W16(rig.Seen().messages.back(), 6), 7);
  EXPECT_TRUE(rig.asserts.empty());
}

// The card numbers its controllers from 1, whereas the core uses numbers across all cards. In a
// MANUFACTURER_IND with the maker's id the layer adds CapiControllerBase to the word at offset 18:
// 1 + 2 gives 3.
TEST(UsbLayer, ManufacturerMessagesCarryTheGlobalControllerAboveTheLayer) {
  UsbRig rig;
  ASSERT_TRUE(rig.BootReady());
  // The adapter's base is 0 here; a base of 2 moves the word by 2.
  rig.Adapter()->CapiControllerBase = 2;
  rig.Seen().messages.clear();
  Bytes ind = CapiMessage(3, 0xFF, 0x82, 0, 1, {0x5A, 0x45, 0x4C, 0x56, 5, 0x85, 1, 0, 0, 0});
  rig.FromCard(ind);
  ASSERT_EQ(rig.Seen().messages.size(), 1u);
  EXPECT_EQ(W32(rig.Seen().messages[0], 18), 3u);
  rig.Adapter()->CapiControllerBase = 0;
}

// Walks the table of kUsbChannels (4) entries through its life: calls take the first free entry,
// drivers join and leave a call, a full table turns a call away, and the vendor requests depend on
// whether calls are up.
TEST(UsbLayer, TheChannelTableFollowsCallsAndDropsThem) {
  UsbRig rig;
  ASSERT_TRUE(rig.BootReady());
  auto up = [&](USHORT appl, UCHAR cmd, UCHAR sub, ULONG plci, const Bytes& rest) {
    rig.FromCard(CapiMessage(appl, cmd, sub, 1, plci, rest));
  };
  up(3, 0x02, 0x81, 0x101, {0, 0});           // CONNECT_CONF Info 0
  up(1, 0x02, 0x82, 0x201, {1, 0});           // CONNECT_IND to driver 1 …
  up(3, 0x02, 0x82, 0x201, {1, 0});           // … and to driver 3: one channel, two users
  up(3, 0x80, 0x81, 0x301, {0, 0, 3, 0, 5, 4, 0, 2, 0, 0});  // FACILITY_CONF suspend: no channel
  up(3, 0x80, 0x81, 0x401, {0, 0, 3, 0, 5, 5, 0, 2, 0, 0});  // FACILITY_CONF resume: a channel
  UsbContext* c = rig.Context();
  auto plcis = [&] {
    std::vector<ULONG> v;
    for (int i = 0; i < c->ChannelCount; ++i) v.push_back(c->Channels[i].Plci);
    return v;
  };
  // Suspend for 0x301 has taken no entry, so the resumed call 0x401 sits directly behind 0x201.
  EXPECT_EQ(plcis(), (std::vector<ULONG>{0x101, 0x201, 0x401, 0}));
  EXPECT_EQ(c->Channels[1].Users, 2u);
  up(1, 0x04, 0x82, 0x201, {0, 0});  // DISCONNECT_IND for driver 1
  // One of two drivers has left, so the entry stays in use for the other.
  EXPECT_EQ(c->Channels[1].Users, 1u);
  // 0x501 fills the fourth and last entry, which leaves none for 0x601.
  up(3, 0x02, 0x81, 0x501, {0, 0});
  up(3, 0x02, 0x81, 0x601, {0, 0});  // a fifth call has no channel
  EXPECT_TRUE(Has(rig.Log(), "USB: no more free BChannel!"));
  // Function 19 reports the adapter locked while calls are up.
  UCHAR block[2576] = {19, 0};
  ASSERT_EQ(rig.AtDispatch([&] { return USB_VendorSpec(rig.Adapter(), 0, 1, block, sizeof block); }),
            NDIS_STATUS_SUCCESS);
  // Byte 16 of the answer is the locked flag and the ROM version text starts at byte 20.
  EXPECT_EQ(block[16], 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(block + 20), "1.2.3");
  // … and refuses a boot-ROM update then.
  {
    Bytes image = su::MakeBootRomImage("1.4.0", 2000);
    std::vector<UCHAR> update(2576 + image.size(), 0);
    // Function 20 is the ROM update: image size at 16, start offset at 20, image from 24 on. The
    // request itself is well formed, so the refusal comes from the calls that are up.
    update[0] = 20;
    update[16] = static_cast<UCHAR>(image.size());
    update[17] = static_cast<UCHAR>(image.size() >> 8);
    std::copy(image.begin(), image.end(), update.begin() + 24);
    EXPECT_EQ(rig.AtDispatch([&] {
                return USB_VendorSpec(rig.Adapter(), 0, 1, update.data(), static_cast<ULONG>(update.size()));
              }),
              STATUS_UNSUCCESSFUL);
    // A refused update must leave the reset state alone, or the card would count as restarting.
    EXPECT_EQ(rig.Adapter()->ResetState, kResetRunning);
  }
  // Drop all: one DISCONNECT_IND per call and driver, 0x34A6, message number 0x4711.
  rig.Seen().messages.clear();
  EXPECT_EQ(rig.AtDispatch([&] { return USB_VendorSpec(rig.Adapter(), 0, 2, nullptr, 0); }), STATUS_PENDING);
  rig.world.RunFor(kMillisecond);
  auto& seen = rig.Seen().messages;
  // Four calls are left (0x101, 0x201, 0x401, 0x501), each with driver 3 as its one user. 0x601
  // had no entry and gets no indication.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], (Bytes{14, 0, 3, 0, 0x04, 0x82, 0x11, 0x47, 0x01, 0x01, 0, 0, 0xA6, 0x34}));
  EXPECT_EQ(W32(seen[1], 8), 0x201u);
  EXPECT_EQ(W32(seen[3], 8), 0x501u);
  // The table is empty by now, so there is nothing to drop. The next check uses an opcode the
  // layer does not know.
  EXPECT_EQ(rig.AtDispatch([&] { return USB_VendorSpec(rig.Adapter(), 0, 2, nullptr, 0); }), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(rig.AtDispatch([&] { return USB_VendorSpec(rig.Adapter(), 0, 9, nullptr, 0); }), STATUS_UNSUCCESSFUL);
  // A value the driver would not write, so the 0 expected below must come from this call.
  block[16] = 0xEE;
  rig.AtDispatch([&] { return USB_VendorSpec(rig.Adapter(), 0, 1, block, sizeof block); });
  EXPECT_EQ(block[16], 0);
}

// Follows a card from its first life indication through a hang to a restart, checking each reset
// type on the way. The types differ in reach: dropping calls, telling NDIS about the addressing,
// and restarting the device.
TEST(UsbLayer, HangCheckAndResetTypes) {
  UsbRig rig;
  ASSERT_TRUE(rig.BootReady());
  MiniportAdapter* a = rig.Adapter();
  auto hang = [&] { return rig.AtDispatch([&] { return USB_CheckForHang(a); }); };
  // LastLifeInd is still 0, which keeps the check off; a card that has just started must not be
  // taken for dead.
  EXPECT_FALSE(hang());  // no life indication yet
  rig.world.RunFor(11 * kSecond);
  EXPECT_NE(rig.Context()->LastLifeInd, 0);
  EXPECT_FALSE(hang());
  rig.device->StopLifeIndications();
  // 45 seconds of silence is past the limit, whereas the 11 seconds above still brought an
  // indication in time.
  rig.world.RunFor(45 * kSecond);
  EXPECT_TRUE(hang());
  EXPECT_EQ(a->ResetReason, 2u);
  EXPECT_TRUE(Has(rig.Log(), "USB: Life Indication missing, assuming card R.I.P"));
  EXPECT_FALSE(hang());  // reported once
  // Type 1 drops the calls silently with 0x3301.
  rig.FromCard(CapiMessage(3, 0x02, 0x81, 1, 0x101, {0, 0}));
  rig.Seen().messages.clear();
  BOOLEAN addressing = FALSE;
  EXPECT_EQ(rig.AtDispatch([&] { return USB_Reset(kResetTypeHang, &addressing, a); }), NDIS_STATUS_SUCCESS);
  rig.world.RunFor(kMillisecond);
  ASSERT_EQ(rig.Seen().messages.size(), 1u);
  // The reason differs from the 0x34A6 of a drop by vendor request, so applications can tell the
  // two apart.
  EXPECT_EQ(W16(rig.Seen().messages[0], 12), 0x3301);
  EXPECT_EQ(rig.AtDispatch([&] { return USB_Reset(kResetTypeNdis, &addressing, a); }), NDIS_STATUS_SUCCESS);
  EXPECT_TRUE(addressing);
  EXPECT_EQ(a->ResetState, kResetLayerType2Done);
  // A reset type the layer does not know is answered with STATUS_PENDING.
  EXPECT_EQ(rig.AtDispatch([&] { return USB_Reset(7, &addressing, a); }), STATUS_PENDING);
  // Type 3 restarts the device: download, profiles and card ready again.
  rig.device->StopLifeIndications(false);
  NDIS_STATUS restart = STATUS_PENDING;
  // The passive reset waits for USB requests, so it cannot be called through AtDispatch.
  rig.AtPassive([&] { restart = USB_Reset(kResetTypePassive, &addressing, a); });
  EXPECT_EQ(restart, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(a->ResetState, kResetRestarting);
  ASSERT_TRUE(rig.RunUntilReady());
  // The second start proves that the device really went through its download again.
  EXPECT_EQ(rig.device->Starts(), 2u);
  EXPECT_EQ(rig.Context()->FrameCount, 0);
  EXPECT_TRUE(rig.asserts.empty());
}

TEST(UsbLayer, AFailedPortResetIsTriedAgainAndReported) {
  UsbRig rig;
  ASSERT_TRUE(rig.BootReady());
  // With the device unplugged, each port reset ends in $C000009D, STATUS_DEVICE_NOT_CONNECTED.
  rig.port->Disconnect();
  NDIS_STATUS restart = NDIS_STATUS_SUCCESS;
  BOOLEAN addressing;
  rig.AtPassive([&] { restart = USB_Reset(kResetTypePassive, &addressing, rig.Adapter()); });
  EXPECT_EQ(restart, STATUS_UNSUCCESSFUL);
  std::string log = rig.Log();
  std::size_t tries = 0;
  // Each failed attempt logs one line, so their number must equal kUsbPortResetAttempts.
  for (std::size_t at = 0; (at = log.find("USB: exit USBCl_ResetPort Status=$C000009D", at)) != std::string::npos; ++at)
    ++tries;
  EXPECT_EQ(tries, static_cast<std::size_t>(kUsbPortResetAttempts)) << log;
  EXPECT_TRUE(Has(log, "USB: Reset Device failed!!"));
  ASSERT_EQ(rig.Events(EVT_HARDWARE_INIT_FAILED), 1u);
  // The event carries the status of the failed reset as its first data word, for whoever reads the
  // event log.
  EXPECT_EQ(emu::nt::EventLogOf(rig.m).WithCode(EVT_HARDWARE_INIT_FAILED)[0]->DumpWord(0), 0xC000009Du);
  EXPECT_TRUE(rig.asserts.empty());
}

TEST(UsbLayer, ARestartInTheMiddleOfTrafficSendsNothingStale) {
  UsbRig rig;
  ASSERT_TRUE(rig.BootReady());
  // The device dies with frames waiting behind one in flight.
  rig.device->Die();
  for (USHORT n = 1; n <= 3; ++n)
    rig.Write(CapiMessage(3, 0x05, 0x80, n, 1, {0, 0, 0, 0, 0xFF, 0x1F, 0, 0, 0, 0, 0, 0, 0, 0}));
  rig.world.RunFor(100 * kMillisecond);
  // The dead device confirms nothing, so the first frame stays in flight and the other two keep
  // waiting.
  EXPECT_EQ(rig.Context()->FrameCount, 3);
  // Marks where the device's history stands now; everything behind this index was received after
  // the restart began.
  std::size_t before = rig.device->ReceivedTypes().size();
  BOOLEAN addressing;
  rig.AtPassive([&] { USB_Reset(kResetTypePassive, &addressing, rig.Adapter()); });
  ASSERT_TRUE(rig.RunUntilReady());
  auto types = rig.device->ReceivedTypes();
  // After the restart only the download and the profile request reach the device.
  for (std::size_t i = before; i < types.size(); ++i) EXPECT_NE(types[i], su::TL_MESSAGE_REQ) << i;
  EXPECT_EQ(rig.Context()->FrameCount, 0);
}

// Takes the update from refused requests to a complete run. The call returns as soon as the image
// is accepted and the rest happens in the background: load the RAM BIOS, flash, cold start, then
// the normal firmware download.
TEST(UsbLayer, BootRomUpdateFlashesAndStartsAgain) {
  UsbRig rig;
  ASSERT_TRUE(rig.BootReady());
  Bytes image = su::MakeBootRomImage("1.4.0", 9000);
  std::vector<UCHAR> block(2576 + image.size(), 0);
  block[0] = 20;
  auto put32 = [&](std::size_t at, ULONG v) {
    for (int i = 0; i < 4; ++i) block[at + i] = static_cast<UCHAR>(v >> (8 * i));
  };
  // size and start go into the request at 16 and 20, while length is what the caller claims the
  // whole request measures. Keeping them apart lets the checks contradict each other on purpose.
  auto update = [&](ULONG size, ULONG start, ULONG length) {
    put32(16, size);
    put32(20, start);
    return rig.AtDispatch([&] { return USB_VendorSpec(rig.Adapter(), 0, 1, block.data(), length); });
  };
  std::copy(image.begin(), image.end(), block.begin() + 24);
  // Refused: a size beyond the request, a start beyond the size, a bad image.
  EXPECT_EQ(update(static_cast<ULONG>(image.size()), 0, 24 + 100), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(update(static_cast<ULONG>(image.size()), static_cast<ULONG>(image.size()) + 1,
                   static_cast<ULONG>(block.size())),
            STATUS_UNSUCCESSFUL);
  // Taking 1033 bytes of the image passes the length checks, so this refusal comes from the check
  // of the image itself.
  EXPECT_EQ(update(1033, 0, static_cast<ULONG>(block.size())), STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(Has(rig.Log(), "USB: Data is no valid ROM Image!"));
  EXPECT_EQ(rig.Adapter()->ResetState, kResetRunning);
  // A good one.
  EXPECT_EQ(update(static_cast<ULONG>(image.size()), 0, static_cast<ULONG>(block.size())), NDIS_STATUS_SUCCESS);
  // The state changes within the call, before the flashing is done, so the core knows at once that
  // the card is away.
  EXPECT_EQ(rig.Adapter()->ResetState, kResetBootRomUpdate);
  EXPECT_EQ(rig.Adapter()->ResetReason, 3u);
  // More time than for a normal start, since the device starts again more than once on the way.
  ASSERT_TRUE(rig.RunUntilReady(30 * kSecond));
  std::string log = rig.Log();
  EXPECT_TRUE(Has(log, "USB: Download BootROM: 4000 Bytes @ $00000000")) << log;
  EXPECT_TRUE(Has(log, "USB: start RAM-BIOS"));
  EXPECT_TRUE(Has(log, "USB: INIT_UPDATE_READY_IND"));
  EXPECT_TRUE(Has(log, "USB: VINUSB_LOAD_ROM_CONF"));
  EXPECT_TRUE(Has(log, "USB: Send COLDSTART_REQ to device..."));
  EXPECT_EQ(rig.device->RomVersion(), "1.4.0");
  UCHAR v[2576] = {19, 0};
  rig.AtDispatch([&] { return USB_VendorSpec(rig.Adapter(), 0, 1, v, sizeof v); });
  EXPECT_STREQ(reinterpret_cast<const char*>(v + 20), "1.4.0");
  // The driver holds its own copy of the image during the update and must free it when the update
  // ends.
  EXPECT_EQ(rig.Context()->RomImage, nullptr);
  EXPECT_TRUE(rig.asserts.empty());
}

// The version is reported with its dots in the places of "1.2.3" or "123.4". Other texts give an
// empty version, but the card starts all the same.
TEST(UsbLayer, SelfTestRomVersionsAreCheckedForTheirDots) {
  struct Case {
    const char* version;
    const char* reported;
  } cases[] = {{"1.2.3", "1.2.3"}, {"123.4", "123.4"}, {"12.3", ""}, {"123", ""}};
  for (const auto& c : cases) {
    RigOptions o;
    o.device.romVersion = c.version;
    UsbRig rig(o);
    ASSERT_TRUE(rig.BootReady());
    UCHAR v[2576] = {19, 0};
    rig.AtDispatch([&] { return USB_VendorSpec(rig.Adapter(), 0, 1, v, sizeof v); });
    EXPECT_STREQ(reinterpret_cast<const char*>(v + 20), c.reported) << c.version;
  }
}

TEST(UsbLayer, RouterStartsWithoutFileAndUploadsItsRomImage) {
  RigOptions o;
  o.cardType = 3;
  o.writeFirmware = false;
  o.device.routerVersion = 120;
  UsbRig rig(o);
  ASSERT_TRUE(rig.BootReady());
  // The router's name includes its version number, so it has to be built after the self test has
  // delivered it.
  EXPECT_STREQ(rig.Adapter()->CardName, "FN II - 120");
  EXPECT_EQ(rig.device->DeviceId(), 7007u);
  UCHAR v[2576] = {19, 0};
  rig.AtDispatch([&] { return USB_VendorSpec(rig.Adapter(), 0, 1, v, sizeof v); });
  // For a router the bytes at 20 hold a number, where the USB adapter has a text.
  EXPECT_EQ(W32(Bytes(v, v + 28), 20), 120u);
  EXPECT_EQ(W32(Bytes(v, v + 28), 24), 0u);
  UCHAR ext[512] = {};
  rig.AtDispatch([&] { return USB_Capability(rig.Adapter(), 1, 2, ext); });
  EXPECT_STREQ(reinterpret_cast<const char*>(ext + 472), "FNII 1.0");
  EXPECT_EQ(ext[4], 1);
  // A router image whose ROM-firmware part has no room for the device id is refused.
  auto send = [&](const Bytes& image) {
    std::vector<UCHAR> block(2576 + image.size(), 0);
    block[0] = 20;
    for (int i = 0; i < 4; ++i) block[16 + i] = static_cast<UCHAR>(image.size() >> (8 * i));
    std::copy(image.begin(), image.end(), block.begin() + 24);
    return rig.AtDispatch(
        [&] { return USB_VendorSpec(rig.Adapter(), 0, 1, block.data(), static_cast<ULONG>(block.size())); });
  };
  Bytes shortImage = su::MakeRouterImage(121, 5000, 600);
  // Takes 100 of the 600 bytes of the ROM-firmware part, which lies at the end of the image.
  shortImage.erase(shortImage.end() - 100, shortImage.end());
  EXPECT_EQ(send(shortImage), STATUS_UNSUCCESSFUL);
  ASSERT_EQ(send(su::MakeRouterImage(121, 5000, 6000)), NDIS_STATUS_SUCCESS);
  ASSERT_TRUE(rig.RunUntilReady(40 * kSecond));
  std::string log = rig.Log();
  EXPECT_TRUE(Has(log, "USB: Version: 121 FLM @ $")) << log;
  // The FLM part of 5000 bytes goes out as 4000 and 1000, the ROM firmware of 6000 as 4000 and
  // 2000. "left" is what remains after the block.
  EXPECT_TRUE(Has(log, "USB: Download FLM: 4000 Bytes (left: 1000)"));
  EXPECT_TRUE(Has(log, "USB: Download ROM Firmware: 2000 Bytes (left: 0)"));
  EXPECT_TRUE(Has(log, "USB: USB_FWReadIrpCompletion: send new IrqIrp"));
  EXPECT_EQ(rig.device->RouterVersion(), 121u);
  // The name must follow the new version, so it is made again on the start after the upload.
  EXPECT_STREQ(rig.Adapter()->CardName, "FN II - 121");
  EXPECT_TRUE(rig.asserts.empty());
}

TEST(UsbLayer, FirmwareTraceGoesToTheRingAndWithCardTraceToTheLog) {
  RigOptions o;
  o.cardTrace = 1;
  UsbRig rig(o);
  ASSERT_TRUE(rig.BootReady());
  BufferInfo ring;
  {
    emu::ContextScope scope(&rig.m);
    DebugBufferInit(&ring);
    ASSERT_EQ(DebugBufferAllocate(&ring, 4096), NDIS_STATUS_SUCCESS);
  }
  // Operation 1 switches the trace on with its mask and names the ring to fill. Operation 2
  // switches it off and takes no ring.
  rig.AtDispatch([&] { return USB_Debug(rig.Adapter(), 1, 1, 0x1F, &ring); });
  rig.world.RunFor(20 * kMillisecond);
  rig.AtDispatch([&] { return USB_Debug(rig.Adapter(), 1, 2, 0, nullptr); });
  rig.world.RunFor(20 * kMillisecond);
  std::string log = rig.Log();
  EXPECT_TRUE(Has(log, "USB: Activating Firmware Trace for Controller 1  Mask = $0000001F")) << log;
  EXPECT_TRUE(Has(log, "USB FWTrace: trace on"));
  char text[4096];
  ULONG n;
  {
    // The trace was switched off above, and its target dropped, before the ring is freed here; the
    // receive path would otherwise write to a freed ring.
    emu::ContextScope scope(&rig.m);
    n = DebugBufferRead(&ring, reinterpret_cast<PUCHAR>(text), sizeof text);
    DebugBufferFree(&ring);
  }
  // The ring returns a byte count and no terminator, so the length is passed along.
  std::string traced(text, n);
  EXPECT_TRUE(Has(traced, "FWTrace ")) << traced;
  EXPECT_TRUE(Has(traced, ": trace on\r\n"));
  EXPECT_EQ(rig.Context()->TraceTarget, nullptr);
  auto types = rig.device->ReceivedTypes();
  // One request for switching on and one for switching off.
  EXPECT_EQ(std::count(types.begin(), types.end(), su::FW_TRACE_REQ), 2);
}

// The capability query writes a whole u32 over the descriptor's ring
// handle: a ring named by it afterwards is found missing, never written
// through half a pointer.
TEST(UsbLayer, TheCapabilityQueryFillsTheDescriptorsFirstWord) {
  UsbRig rig;
  ASSERT_TRUE(rig.BootReady());
  emu::ContextScope scope(&rig.m);
  BufferInfo ring;
  DebugBufferInit(&ring);
  ASSERT_EQ(DebugBufferAllocate(&ring, 256), NDIS_STATUS_SUCCESS);
  DebugBufferWrite(&ring, "line\r\n", 6);
  // Kept because the query overwrites this word; without it the ring could be neither read again
  // nor freed.
  ULONG handle = ring.Buffer;
  rig.AtDispatch([&] { return USB_Debug(rig.Adapter(), 1, 3, 0, &ring); });
  ULONG first;
  std::memcpy(&first, &ring, sizeof first);
  // The capability value 3 now sits where the handle was. Size and Fill behind it must be
  // unchanged.
  EXPECT_EQ(first, 3u);
  EXPECT_EQ(ring.Size, 256u);
  EXPECT_EQ(ring.Fill, 6u);
  EXPECT_EQ(DebugBufferMemory(&ring), nullptr);
  DebugBufferWrite(&ring, "more\r\n", 6);
  UCHAR text[256];
  EXPECT_EQ(DebugBufferRead(&ring, text, sizeof text), 0u);
  EXPECT_TRUE(Has(rig.Log(), "USB: Getting Debug Capabilities for Controller 1"));
  ring.Buffer = handle;
  // 6 bytes and not 12: the write made through the overwritten handle was dropped, and the first
  // line survived.
  EXPECT_EQ(DebugBufferRead(&ring, text, sizeof text), 6u);
  DebugBufferFree(&ring);
  EXPECT_EQ(rig.m.Handles().Resolve(handle, kRingTag), nullptr);
}

TEST(UsbLayer, HaltGivesEverythingBack) {
  UsbRig rig;
  ASSERT_TRUE(rig.BootReady());
  // No time passes after this write, so the halt meets a frame still in flight and has to cancel
  // it.
  rig.Write(CapiMessage(3, 0x05, 0x80, 1, 1, {0, 0, 0, 0, 0xFF, 0x1F, 0, 0, 0, 0, 0, 0, 0, 0}));
  {
    emu::ContextScope scope(&rig.m);
    emu::ndis::HaltMiniport(*rig.Miniport());
  }
  EXPECT_EQ(rig.HeldBlocks(), 0u);
  // No transfer may outlive the halt, as its completion would touch a context that is already
  // freed.
  EXPECT_EQ(rig.port->PendingTransfers(), 0u);
  EXPECT_TRUE(rig.asserts.empty());
}

// Checks the header bytes against fixed values. Route is at 4, type at 6, reference at 8, size at
// 12 and end at 18. Size counts the header and end does not: a payload of 4000 gives 0x0FB8 (4024)
// and 0x0FA0 (4000).
TEST(UsbFrameHeader, EncodesBigEndian) {
  struct Case {
    USHORT route, type;
    ULONG reference, payload;
    Bytes header;
  } cases[] = {
      {kUsbRouteInit, INIT_LOAD_DATA_REQ, 0xFA0, 4000,
       {0, 0, 0, 0, 0x03, 0x00, 0x03, 0x41, 0, 0, 0x0F, 0xA0, 0x0F, 0xB8, 0, 0, 0, 0, 0x0F, 0xA0, 0, 0, 0, 0}},
      {kUsbRouteCapi, TL_MESSAGE_REQ, 0, 14,
       {0, 0, 0, 0, 0x50, 0x00, 0x02, 0x41, 0, 0, 0, 0, 0, 38, 0, 0, 0, 0, 0, 14, 0, 0, 0, 0}},
      {kUsbRouteInit, INIT_LOAD_DATA_REQ, 0x200, 4,
       {0, 0, 0, 0, 0x03, 0x00, 0x03, 0x41, 0, 0, 0x02, 0x00, 0, 28, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0}},
      {kUsbRouteTrace, FW_TRACE_REQ, 0, 11,
       {0, 0, 0, 0, 0x00, 0x01, 0x7F, 0xC1, 0, 0, 0, 0, 0, 35, 0, 0, 0, 0, 0, 11, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    UCHAR h[24];
    UsbEncodeFrameHeader(h, c.route, c.type, c.reference, c.payload);
    EXPECT_EQ(Bytes(h, h + 24), c.header) << c.type;
    // The emulated adapter reads the same.
    auto d = su::DecodeHeader(Bytes(h, h + 24));
    EXPECT_EQ(d->type, c.type);
    EXPECT_EQ(d->reference, c.reference);
    EXPECT_EQ(d->end, c.payload);
    UsbFrameHeader back{};
    UsbDecodeFrameHeader(h, &back);
    // The decoder must undo the encoder, with Size still including the 24 header bytes.
    EXPECT_EQ(back.Size, c.payload + 24);
  }
}

}  // namespace
}  // namespace zelvwan
