// The FIFO frame layers against the emulated Brisotta, OXV3 and BrindelSL
// cards on the machine's PCI bus and PC-card socket.
#include "windows/zelvwan/adapters/FifoFrames.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/ndis/NdisLoader.h"
#include "platform/nt/EventLog.h"
#include "platform/nt/Kernel.h"
#include "sim/pcicards/FifoCard.h"
#include "windows/include/ZelvShared.h"
#include "windows/zelvwan/core/Miniport.h"
#include "windows/zelvwan/testing/AdapterRegistry.h"
#include "windows/zelvwan/testing/LayerRecorder.h"
#include "windows/zelvwan/testing/TestMachine.h"

namespace zelvwan {
namespace {

using emu::kMillisecond;
using emu::kSecond;
using Bytes = std::vector<std::uint8_t>;
namespace sp = sim::pcicards;
namespace su = sim::usbadapter;

using testing::CapiMessage;
using testing::RecordingPump;
using testing::Up;

// One row of expectations for the parameterised tests. cardFamily and cardType go into the
// adapter's registry settings and also make up the code expected in the profile, so a row must
// agree with the driver's own table for that family.
struct Family {
  const char* name;
  sp::FifoFamily family;
  USHORT cardFamily;
  USHORT cardType;
  const char* prefix;
  int bChannels;
  ULONG deviceId;  // what the driver tells the firmware
  const char* product;
};
// Brisotta has to stay first: the card-memory test at the end picks it as kFamilies[0].
const Family kFamilies[] = {
    {"Brisotta", sp::FifoFamily::kBrisotta, 6, 1, "PRI: ", 30, 3001, "Zelvanour Brisotta"},
    {"OXV3", sp::FifoFamily::kOxv3, 2, 273, "OX: ", 2, 8001, "Zelvanour Vintorra SL V3.x"},
    {"BrindelSL", sp::FifoFamily::kBrindelSl, 8, 1, "BRINDELSL: ", 2, 5003, "Zelvanour Brindel SL"},
};

// googletest finds this by argument-dependent lookup and prints the name in a failed test's output
// instead of the raw bytes of the struct.
void PrintTo(const Family& f, std::ostream* os) { *os << f.name; }

// The tests fill this by position, as in {1, true, image, true}, so a new field belongs at the end
// and a changed order silently changes their meaning.
struct RigOptions {
  std::uint32_t controllers = 1;
  bool writeFirmware = true;
  std::optional<Bytes> firmware;  // default: the card's own image
  bool plugCard = true;
};

// A whole machine for one test: exchange, line, card, registry and firmware file are set up by the
// constructor, and the driver starts only with Boot. Members are destroyed in reverse order, so
// the card goes before the machine, exchange and world it was built on.
struct FifoRig {
  const Family& f;
  emu::World world;
  sim::isdn::Exchange exchange{world};
  emu::Machine& m;
  sim::isdn::LineId line;
  std::unique_ptr<sp::FifoCard> card;
  std::vector<std::string> asserts;
  // Asserts are collected here for the test to check. The vector is declared before the handler
  // that appends to it, so it outlives the handler.
  emu::nt::ScopedAssertHandler handler{[this](const std::string& w) { asserts.push_back(w); }};

  explicit FifoRig(const Family& family, RigOptions o = {})
      : f(family), m(testing::AddZelvwanMachine(world, emu::OsKind::kWin2000, "fifo")) {
    testing::AdapterSettings s;
    s.cardFamily = f.cardFamily;
    s.cardType = f.cardType;
    s.controllers = o.controllers;
    s.wanEndPoints = 2;
    s.logMask = 0x20B;
    // The hold test depends on this number: its 40 answers must exceed the 32 buffers.
    s.intrBufferCnt = 32;
    testing::WriteAdapterRegistry(m, 0, s);
    // Brisotta gets a primary-rate, point-to-point line; the other two families get a basic-rate,
    // point-to-multipoint one.
    bool pri = f.family == sp::FifoFamily::kBrisotta;
    line = exchange.AddLine({"l", pri ? sim::isdn::LineKind::kPrimaryRate : sim::isdn::LineKind::kBasicRate,
                             pri ? sim::isdn::Access::kPointToPoint : sim::isdn::Access::kPointToMultipoint,
                             sim::isdn::DChannelProtocol::kDss1, {pri ? "5000" : "100"}, pri ? 2 : 0});
    sp::FifoCardConfig c;
    c.family = f.family;
    c.cardType = f.cardType;
    c.firmware.card.manufacturerId = zelv::kCapiManufacturerId;
    if (o.plugCard) card = std::make_unique<sp::FifoCard>(m, exchange, std::vector<sim::isdn::LineId>{line}, c);
    std::filesystem::create_directories(m.DriversDir());
    if (o.writeFirmware) {
      // Without a plugged card there is none to ask for its image, so the Brisotta image and its
      // file name stand in.
      sp::ImageFamily image = card ? card->Image() : sp::ImageFamily::kBrisotta;
      Bytes b = o.firmware ? *o.firmware : sp::MakeCardImage(image);
      std::ofstream out(m.DriversDir() / sp::ImageFileName(image), std::ios::binary);
      out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
  }
  // Halts the driver while the card and the exchange still exist. A test that has already shut the
  // machine down reaches this as a second call.
  ~FifoRig() { m.Shutdown(); }

  emu::ndis::Miniport* Miniport() { return emu::ndis::FindMiniportDriver(m, "zelvwan")->miniports.at(0).get(); }
  MiniportAdapter* Adapter() { return static_cast<MiniportAdapter*>(Miniport()->adapterContext); }
  FifoContext* Context() { return FifoContextOf(Adapter()); }
  // Returns whether the miniport started, which does not yet mean that the card is ready;
  // BootReady waits for that too. The adapter is touched only after a good start.
  bool Boot() {
    m.Boot();
    if (!Miniport()->initialized) return false;
    // From here on received messages go to the recorder that Seen() reads instead of the driver's
    // own pump.
    Adapter()->PumpTimer.MiniportTimerFunction = RecordingPump;
    return true;
  }
  bool BootReady() { return Boot() && RunUntilReady(); }
  // Waits for the ready count to rise above its value at the call, not merely to be non-zero.
  // After a reset the first start's report would otherwise end the wait at once. The limit t is
  // simulated time.
  bool RunUntilReady(emu::Ticks t = 10 * kSecond) {
    emu::ContextScope scope(&m);
    int before = Up().cardReady;
    return world.RunUntil([&] { return Up().cardReady > before; }, t);
  }
  testing::Upward& Seen() {
    emu::ContextScope scope(&m);
    return Up();
  }
  std::string Log() { return testing::ReadDebugLog(m); }
  std::size_t Events(ULONG code) { return emu::nt::EventLogOf(m).Count(code); }
  // Calls an adapter operation inside the machine's context at DISPATCH_LEVEL. Both guards last
  // until fn has returned, so its result is computed under them.
  template <class F>
  auto AtDispatch(F fn) {
    emu::ContextScope scope(&m);
    emu::nt::IrqlScope irql(DISPATCH_LEVEL);
    return fn();
  }
  // Puts four bytes in front of the message, all zero but the second, and hands over the total
  // length: a 20-byte message is passed as 24 bytes. The status is dropped, so tests judge a write
  // by the answers that come back.
  void Write(const Bytes& message) {
    Bytes b(4 + message.size());
    b[1] = 0x01;
    std::copy(message.begin(), message.end(), b.begin() + 4);
    AtDispatch([&] { return Adapter()->Zai.ZAI_WriteMsg(Adapter(), b.data(), static_cast<ULONG>(b.size())); });
  }
  // Sizes in the order of Fifo_RegisterApplication: 1024 bytes of message buffer, 2 connections, 7
  // data blocks of 2048 bytes. The default driver 3 is the number Facility puts first in its
  // messages.
  void Register(USHORT driver = 3) {
    AtDispatch([&] { return Adapter()->Zai.ZAI_RegisterApplication(Adapter(), 1024, 2, 7, 2048, driver); });
  }
  // FACILITY_REQ with a selector the card does not know: FACILITY_CONF 0x300B.
  Bytes Facility(USHORT number) { return CapiMessage(3, 0x80, 0x80, number, 1, {0x07, 0x00, 0x00}); }
};

bool Has(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

class FifoLayer : public ::testing::TestWithParam<Family> {};
// Runs each TEST_P once per row. The row's name becomes part of the test name, so it must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Families, FifoLayer, ::testing::ValuesIn(kFamilies),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(FifoLayer, StartsTheCardLoadsTheFirmwareAndReportsTheCardReady) {
  FifoRig rig(GetParam());
  ASSERT_TRUE(rig.BootReady());
  std::string log = rig.Log();
  std::string p = GetParam().prefix;
  EXPECT_TRUE(Has(log, p + "Downloading Firmware to card")) << log;
  EXPECT_TRUE(Has(log, p + "hcb.receive_fifo=$"));
  EXPECT_TRUE(Has(log, p + "Capi Profile:"));
  EXPECT_EQ(rig.card->State(), sp::FifoCardState::kRunning);
  EXPECT_EQ(rig.card->DeviceId(), GetParam().deviceId);
  EXPECT_EQ(rig.card->ProtocolErrors(), 0u);
  // The list is exact: by the time the card is ready, the profile request is the one frame the
  // driver has sent.
  EXPECT_EQ(rig.card->ReceivedTypes(), std::vector<std::uint16_t>{su::TL_PROFILE_REQ});
  UCHAR profile[64];
  ASSERT_EQ(rig.AtDispatch([&] { return rig.Adapter()->Zai.ZAI_GetCapability(rig.Adapter(), 1, 1, profile); }), 0);
  EXPECT_EQ(profile[2], GetParam().bChannels);
  // Normally the code is the family in the high half and the type in the low half: 6 and 1 give
  // 0x00060001. OXV3 with type 273 would give 0x00020111, but reports 0x00010015 instead.
  EXPECT_EQ(layer::Le32(profile + 56), (static_cast<ULONG>(GetParam().cardFamily) << 16 | GetParam().cardType) == 0x00020111
                                           ? 0x00010015u
                                           : static_cast<ULONG>(GetParam().cardFamily) << 16 | GetParam().cardType);
  auto e = emu::nt::EventLogOf(rig.m).WithCode(EVT_CARD_FOUND);
  ASSERT_FALSE(e.empty());
  EXPECT_EQ(e.back()->String(0), GetParam().product);
  EXPECT_TRUE(rig.asserts.empty()) << rig.asserts.front();
}

TEST_P(FifoLayer, StartFailsAtEachStepWithItsReport) {
  struct Case {
    const char* what;
    RigOptions options;
    bool initialises;
    ULONG event;
    const char* line;
  };
  // The size comes from this family's own clearedBelow. The OXV3 content serves all three rows
  // because the load is expected to stop at the size.
  Bytes huge = sp::MakeCardImage(sp::ImageFamily::kOxv3, "9", sp::LayoutOf(GetParam().family).clearedBelow);
  Case cases[] = {
      {"no firmware file", {1, false, {}, true}, false, EVT_FIRMWARE_NOT_LOADED, "Cannot open Firmware file: "},
      {"a file larger than card memory", {1, true, huge, true}, false, EVT_FIRMWARE_NOT_LOADED, "does not fit the card"},
      {"two controllers", {2, true, {}, true}, false, 0, nullptr},
  };
  for (const auto& c : cases) {
    FifoRig rig(GetParam(), c.options);
    EXPECT_EQ(rig.Boot(), c.initialises) << c.what;
    // Event 0 and a null line mean that the case checks no report, as with two controllers, where
    // only the failed start counts.
    if (c.event) {
      EXPECT_EQ(rig.Events(c.event), 1u) << c.what;
    }
    if (c.line) {
      EXPECT_TRUE(Has(rig.Log(), c.line)) << c.what;
    }
    // Checked while the rig is still alive, so the zeros show that the failed start released its
    // own claims and not that the shutdown in the destructor did.
    emu::ContextScope scope(&rig.m);
    EXPECT_EQ(emu::ndis::PciControlOf(rig.m).registeredInterrupts, 0) << c.what;
    EXPECT_EQ(emu::ndis::PciControlOf(rig.m).mappedRanges, 0) << c.what;
  }
}

TEST_P(FifoLayer, AnImageOfAnotherFamilyOrAShortOneNeverStartsTheCard) {
  for (const Bytes& image : {sp::MakeCardImage(sp::ImageFamily::kVintorra), Bytes(600, 0x11)}) {
    FifoRig rig(GetParam(), {1, true, image, true});
    // The start succeeds even with a wrong image, since the download itself works. The card
    // rejects the image afterwards, and the driver sees only that no ready report comes.
    ASSERT_TRUE(rig.Boot());
    EXPECT_FALSE(rig.RunUntilReady(5 * kSecond));
    EXPECT_EQ(rig.card->State(), sp::FifoCardState::kBadImage);
  }
}

TEST_P(FifoLayer, FramesWrapAroundBothFifosAndEveryRequestIsAnswered) {
  FifoRig rig(GetParam());
  ASSERT_TRUE(rig.BootReady());
  rig.Register();
  // Lets the registration reach the card before the first request.
  rig.world.RunFor(10 * kMillisecond);
  const int kRequests = 300;  // several times round every FIFO
  for (int i = 0; i < kRequests; ++i) {
    rig.Write(rig.Facility(static_cast<USHORT>(100 + i)));
    // Pausing after every tenth request lets the card drain its FIFO. Written in one go, 300
    // requests would far exceed the 64 waiting places.
    if (i % 10 == 9) rig.world.RunFor(2 * kMillisecond);
  }
  rig.world.RunFor(500 * kMillisecond);
  auto& seen = rig.Seen().messages;
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kRequests));
  for (int i = 0; i < kRequests; ++i) {
    EXPECT_EQ(seen[i][4], 0x80);
    EXPECT_EQ(seen[i][5], 0x81);
    // The message number is little-endian in bytes 6 and 7, and answers must come in request
    // order: for i = 200 the number is 300, stored as 0x2C, 0x01.
    EXPECT_EQ(seen[i][6] | seen[i][7] << 8, 100 + i);
  }
  EXPECT_EQ(rig.card->Overruns(), 0u);
  EXPECT_EQ(rig.card->ProtocolErrors(), 0u);
}

TEST_P(FifoLayer, AFullSendFifoHoldsFramesBackInsteadOfOverwritingThem) {
  FifoRig rig(GetParam());
  ASSERT_TRUE(rig.BootReady());
  rig.Register();
  rig.world.RunFor(10 * kMillisecond);
  // The card now leaves the host's frames in the FIFO, so the driver has to fill it and then queue
  // in Waiting.
  rig.card->HoldHostFrames(true);
  const int kRequests = 70;  // more than the send FIFO or the free frames hold, less than they and the waiting room
  for (int i = 0; i < kRequests; ++i) {
    rig.Write(rig.Facility(static_cast<USHORT>(i)));
    if (i % 10 == 9) rig.world.RunFor(1 * kMillisecond);  // the pump takes the local confirmations
  }
  rig.world.RunFor(100 * kMillisecond);
  EXPECT_EQ(rig.card->Overruns(), 0u);
  EXPECT_GT(rig.Context()->WaitingCount, 0);
  rig.card->HoldHostFrames(false);
  rig.world.RunFor(500 * kMillisecond);
  EXPECT_EQ(rig.Context()->WaitingCount, 0);
  auto& seen = rig.Seen().messages;
  std::size_t confirmed = 0, refused = 0;
  // Bytes 12 and 13 hold the result, low byte first; 0x08, 0x11 reads as 0x1108 and counts as
  // refused. The sum matters, not the split: each request gets one answer, whether it was carried
  // out or turned away.
  for (const auto& msg : seen) (msg[12] | msg[13] << 8) == 0x1108 ? ++refused : ++confirmed;
  EXPECT_EQ(confirmed + refused, static_cast<std::size_t>(kRequests));
  EXPECT_EQ(rig.card->Overruns(), 0u);
  EXPECT_EQ(rig.card->ProtocolErrors(), 0u);
}

TEST_P(FifoLayer, AMessageWithoutAFreeBufferWaitsAndComesWithoutAnotherInterrupt) {
  FifoRig rig(GetParam());
  ASSERT_TRUE(rig.BootReady());
  rig.Register();
  rig.world.RunFor(10 * kMillisecond);
  rig.Seen().hold = true;  // the pump does not run: the buffers stay taken
  // 40 answers against 32 buffers, none of which comes back while the pump is held, so the driver
  // must run out and leave the rest on the card.
  for (int i = 0; i < 40; ++i) rig.Write(rig.Facility(static_cast<USHORT>(i)));
  rig.world.RunFor(200 * kMillisecond);
  EXPECT_TRUE(Has(rig.Log(), "Read queue empty! Increase IntrBufferCnt!"));
  rig.Seen().hold = false;
  rig.AtDispatch([&] {
    // Run by hand, the pump takes the held messages and frees their buffers. The remaining frames
    // then come through the kFifoKickMs retry, and 200 ms leaves room for many of those.
    RecordingPump(nullptr, rig.Adapter(), nullptr, nullptr);
    return 0;
  });
  rig.world.RunFor(200 * kMillisecond);
  EXPECT_EQ(rig.Seen().messages.size(), 40u);
}

TEST_P(FifoLayer, BadInputFromTheCardIsLoggedAndDropped) {
  FifoRig rig(GetParam());
  ASSERT_TRUE(rig.BootReady());
  rig.Log();
  // Offset, end and payload length are set independently so that they can contradict each other.
  // Only the size is consistent: the 24-byte header plus the payload, so 16 bytes give 40.
  auto frame = [](std::uint16_t type, std::uint16_t offset, std::uint16_t end, std::size_t payload) {
    su::FrameHeader h;
    h.route = su::kRouteCapi;
    h.type = type;
    h.offset = offset;
    h.end = end;
    h.size = static_cast<std::uint16_t>(24 + payload);
    return su::EncodeRawFrame(h, Bytes(payload, 0x41));
  };
  rig.card->SendRawFrame(frame(su::TL_MESSAGE_CONF, 0, 4121, 4121));  // longer than a message buffer
  rig.card->SendRawFrame(frame(su::TL_MESSAGE_CONF, 10, 4, 16));      // end below offset
  rig.card->SendRawFrame(frame(0x0777, 0, 16, 16));                   // unknown type
  rig.card->SendRawEntry(0x7FFFFFF0);                                  // a frame outside card memory
  rig.world.RunFor(50 * kMillisecond);
  std::string log = rig.Log();
  std::string p = GetParam().prefix;
  EXPECT_TRUE(Has(log, p + "bad frame dropped: type $0201 offset 0 end 4121")) << log;
  EXPECT_TRUE(Has(log, p + "bad frame dropped: type $0201 offset 10 end 4"));
  EXPECT_TRUE(Has(log, p + "unknown Frame Type $0777"));
  // The text depends on which check meets the address first: the one on the receive buffer or the
  // one on card memory as a whole.
  EXPECT_TRUE(Has(log, "out of range!") || Has(log, "outside the receive buffer"));
  EXPECT_TRUE(rig.Seen().messages.empty());
  // Traffic goes on after it.
  rig.Register();
  // An answer here proves that the read index moved past the bad entries; a loop stuck on one of
  // them would never reach it.
  rig.Write(rig.Facility(7));
  rig.world.RunFor(50 * kMillisecond);
  EXPECT_EQ(rig.Seen().messages.size(), 1u);
  // FIFO indexes out of their FIFO stop the loop without touching memory beyond it.
  rig.card->PokeFifo(sp::LayoutOf(GetParam().family).receiveFifo, 2, 999);
  // The index 999 lies above kFifoMaxEntries (256), so it is outside the FIFO whatever size the
  // family's card reports.
  rig.world.RunFor(50 * kMillisecond);
  EXPECT_TRUE(Has(rig.Log(), p + "receive FIFO index outside the FIFO (read="));
}

TEST_P(FifoLayer, HangCheckSeesTheDeadMarkerAndMissingLifeIndications) {
  {
    FifoRig rig(GetParam());
    ASSERT_TRUE(rig.BootReady());
    EXPECT_FALSE(rig.AtDispatch([&] { return rig.Adapter()->Zai.ZAI_CheckForHang(rig.Adapter()); }));
    rig.card->Die();
    // No simulated time passes after Die(), so the marker in card memory alone must raise the
    // alarm, with reason 1.
    EXPECT_TRUE(rig.AtDispatch([&] { return rig.Adapter()->Zai.ZAI_CheckForHang(rig.Adapter()); }));
    EXPECT_EQ(rig.Adapter()->ResetReason, 1u);
  }
  {
    // A fresh rig, so that the reason left by the dead marker cannot pass for this one. Here the
    // card falls silent without the marker, and 45 seconds without a life indication must give
    // reason 2.
    FifoRig rig(GetParam());
    ASSERT_TRUE(rig.BootReady());
    rig.card->StopAnswering();
    rig.world.RunFor(45 * kSecond);
    EXPECT_TRUE(rig.AtDispatch([&] { return rig.Adapter()->Zai.ZAI_CheckForHang(rig.Adapter()); }));
    EXPECT_EQ(rig.Adapter()->ResetReason, 2u);
    EXPECT_TRUE(Has(rig.Log(), std::string(GetParam().prefix) + "Life Indication missing, assuming card R.I.P"));
  }
}

TEST_P(FifoLayer, ABeforeTheHcbIsKnownTheDeadMarkerIsNotLookedAt) {
  FifoRig rig(GetParam());
  ASSERT_TRUE(rig.Boot());
  // The card has not yet reported where its marker lies. Until the hcb is known the check has no
  // valid address to read and must answer FALSE.
  EXPECT_FALSE(rig.AtDispatch([&] { return rig.Adapter()->Zai.ZAI_CheckForHang(rig.Adapter()); }));
  // An interrupt before the firmware wrote its hcb.
  rig.card->InterruptWithNothingPending();
  rig.world.RunFor(1 * kMillisecond);
  EXPECT_TRUE(Has(rig.Log(), std::string(GetParam().prefix) + "hcb still invalid!!"));
  // The early interrupt must do no lasting harm: the start still runs through to the ready report.
  EXPECT_TRUE(rig.RunUntilReady());
}

TEST_P(FifoLayer, ResetTypeThreeLoadsTheFirmwareAgainAndTheCardComesBack) {
  FifoRig rig(GetParam());
  ASSERT_TRUE(rig.BootReady());
  rig.card->StopAnswering();
  {
    emu::ContextScope scope(&rig.m);
    bool done = false;
    // The passive reset runs on a thread of its own at PASSIVE_LEVEL, while RunUntil moves
    // simulated time on until the thread sets done.
    rig.world.StartThread("reset", [&] {
      emu::nt::IrqlScope irql(PASSIVE_LEVEL);
      BOOLEAN addressing;
      EXPECT_EQ(rig.Adapter()->Zai.ZAI_Reset(kResetTypePassive, &addressing, rig.Adapter()), 0);
      done = true;
    });
    rig.world.RunUntil([&] { return done; }, 10 * kSecond);
  }
  EXPECT_TRUE(rig.RunUntilReady());
  // One start from the boot and one from the reset.
  EXPECT_EQ(rig.card->Starts(), 2u);
  EXPECT_EQ(rig.card->State(), sp::FifoCardState::kRunning);
  BOOLEAN addressing = FALSE;
  // Type 9 is not the passive type and is called at DISPATCH_LEVEL; it answers STATUS_PENDING
  // instead of loading the firmware within the call.
  EXPECT_EQ(rig.AtDispatch([&] { return rig.Adapter()->Zai.ZAI_Reset(9, &addressing, rig.Adapter()); }), STATUS_PENDING);
}

TEST_P(FifoLayer, HaltGivesEverythingBack) {
  FifoRig rig(GetParam());
  ASSERT_TRUE(rig.BootReady());
  // Shut down here rather than left to the destructor, so that asserts raised during the halt can
  // still be checked.
  rig.m.Shutdown();
  emu::ContextScope scope(&rig.m);
  EXPECT_TRUE(rig.asserts.empty());
}

TEST(BrisottaLayer, CardMemoryOperationsStayInsideTheWindowAndTheCallersBlock) {
  FifoRig rig(kFamilies[0]);
  ASSERT_TRUE(rig.BootReady());
  // The caller's block starts with the card offset and the length, both little-endian 32-bit
  // values; the data follows from byte 8.
  auto op = [&](ULONG opcode, ULONG offset, ULONG length, Bytes& block) {
    layer::PutLe32(block.data(), offset);
    layer::PutLe32(block.data() + 4, length);
    return rig.AtDispatch([&] {
      return rig.Adapter()->Zai.ZAI_VendorSpecOp(rig.Adapter(), 1, opcode, block.data(), static_cast<ULONG>(block.size()));
    });
  };
  // Eight bytes of header and eight of data, which is why a length of 9 below is refused.
  Bytes block(8 + 8, 0);
  EXPECT_EQ(op(0x80000001, 0, 4, block), 0);
  EXPECT_EQ(Bytes(block.begin() + 8, block.begin() + 12), Bytes({'B', 'R', 'I', 'S'}));
  // The range starts 4 bytes before the window's end at 0x400000 and would run to 0x400004.
  EXPECT_EQ(op(0x80000005, 0x400000 - 4, 8, block), STATUS_UNSUCCESSFUL);  // past the window
  EXPECT_EQ(op(0x80000001, 0, 9, block), STATUS_UNSUCCESSFUL);             // past the caller's block
  EXPECT_EQ(op(0x80000003, 1, 2, block), STATUS_UNSUCCESSFUL);             // a word not aligned
  // Offset and length are the valid ones from the first call, so the refusal comes from the
  // opcode.
  EXPECT_EQ(op(0x80000009, 0, 4, block), STATUS_UNSUCCESSFUL);
}

}  // namespace
}  // namespace zelvwan
