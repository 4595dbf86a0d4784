// The Vintorra PCI layer against the emulated Vintorra PCI card: start-up,
// the mailbox, and the translation between CAPI and the mailbox commands
// and events.
#include "windows/zelvwan/adapters/Vin_Zai.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/ndis/NdisLoader.h"
#include "platform/nt/EventLog.h"
#include "platform/nt/Kernel.h"
#include "sim/pcicards/VintorraPciCard.h"
#include "windows/include/ZelvShared.h"
#include "windows/zelvwan/core/Miniport.h"
#include "windows/zelvwan/testing/AdapterRegistry.h"
#include "windows/zelvwan/testing/LayerRecorder.h"
#include "windows/zelvwan/testing/TestMachine.h"

namespace zelvwan {
namespace {

using emu::kMillisecond;
using emu::kSecond;
using testing::Bytes;
using testing::CapiMessage;
namespace sp = sim::pcicards;
using Cmd = sp::VintorraPciCard::Command;

// The revision is what the card reports and cardType is what the registry claims. The defaults
// agree, so a test changes just the field whose effect it wants to see.
struct RigOptions {
  std::uint8_t revision = 17;
  std::uint32_t cardType = 17;  // configured
  std::uint32_t family = 1;
  std::uint32_t controllers = 1;
  emu::OsKind os = emu::OsKind::kWin2000;
  // Left empty, the switch type of AdapterSettings stays as it is.
  std::optional<std::uint32_t> protocol;  // NT 4: the D-channel protocol code
  std::uint32_t ptp = 0;
  // When set, these bytes are written to the driver directory as they stand. Otherwise the rig
  // builds a Vintorra image of the ordinary size.
  std::optional<Bytes> firmware;
  bool writeFirmware = true;
  const char* firmwareName = "VinFW.bin";
};

// A terminal on the far line that hears calls and never answers them.
struct Silent : sim::isdn::Terminal {
  void OnSetup(sim::isdn::LegId, const sim::isdn::SetupIndication&) override {}
  void OnConnect(sim::isdn::LegId, const sim::isdn::ConnectIndication&) override {}
  void OnDisconnect(sim::isdn::LegId, const sim::isdn::Clearing&) override {}
  void OnData(sim::isdn::LegId, std::span<const std::uint8_t>) override {}
};

// Member order matters here. The exchange holds the world, the card holds the exchange and the
// lines, and the assert handler writes into asserts, so each is declared after what it uses and is
// destroyed before it.
struct VinRig {
  emu::World world;
  sim::isdn::Exchange exchange{world};
  emu::Machine& m;
  std::vector<sim::isdn::LineId> lines;
  Silent far;
  std::unique_ptr<sp::VintorraPciCard> card;
  std::vector<std::string> asserts;
  emu::nt::ScopedAssertHandler handler{[this](const std::string& w) { asserts.push_back(w); }};

  // Sets up all that start-up depends on (registry values, lines, card, firmware file) but does
  // not boot. Tests call Boot or BootReady themselves, so a start that is meant to fail can be
  // observed.
  explicit VinRig(RigOptions o = {}) : m(testing::AddZelvwanMachine(world, o.os, "vin")) {
    testing::AdapterSettings s;
    s.cardFamily = o.family;
    s.cardType = o.cardType;
    s.controllers = o.controllers;
    s.wanEndPoints = 2 * o.controllers;
    s.logMask = 0x20B;
    s.intrBufferCnt = 32;
    if (o.protocol) s.isdnSwitchType = *o.protocol;
    // One basic-rate line per controller, with the numbers 100, 101 and so on. The card receives
    // the lines in this order, so lines[0] belongs to controller 1.
    for (std::uint32_t c = 0; c < o.controllers; ++c) {
      testing::ControllerSettings cs;
      cs.ptp = o.ptp;
      s.controllerSettings.push_back(cs);
      lines.push_back(exchange.AddLine({"l" + std::to_string(c), sim::isdn::LineKind::kBasicRate,
                                        sim::isdn::Access::kPointToMultipoint, sim::isdn::DChannelProtocol::kDss1,
                                        {std::to_string(100 + c)}}));
    }
    testing::WriteAdapterRegistry(m, 0, s);
    // The number 200 is the default called number of ConnectReq, so an outgoing call finds a
    // terminal that lets it ring.
    exchange.Attach(exchange.AddLine({"far", sim::isdn::LineKind::kBasicRate, sim::isdn::Access::kPointToMultipoint,
                                      sim::isdn::DChannelProtocol::kDss1, {"200"}}),
                    far);
    sp::VintorraPciConfig c;
    c.revisionId = o.revision;
    card = std::make_unique<sp::VintorraPciCard>(m, exchange, lines, c);
    std::filesystem::create_directories(m.DriversDir());
    if (o.writeFirmware) {
      Bytes b = o.firmware ? *o.firmware : sp::MakeCardImage(sp::ImageFamily::kVintorra);
      // The stream is closed at the end of this block, so the whole image is on disk before any
      // test boots the machine.
      std::ofstream out(m.DriversDir() / o.firmwareName, std::ios::binary);
      out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
  }
  // The machine is shut down in the destructor body, while the card, the exchange and the world
  // still exist. Member destruction starts only afterwards.
  ~VinRig() { m.Shutdown(); }

  emu::ndis::Miniport* Miniport() { return emu::ndis::FindMiniportDriver(m, "zelvwan")->miniports.at(0).get(); }
  MiniportAdapter* Adapter() { return static_cast<MiniportAdapter*>(Miniport()->adapterContext); }
  VinContext* Context() { return VinContextOf(Adapter()); }
  // Returns false when the miniport did not initialise, without touching the adapter. After a good
  // start the pump timer is pointed at the recorder, before the world runs on, so that Seen and
  // Take can read what the layer passes up.
  bool Boot() {
    m.Boot();
    if (!Miniport()->initialized) return false;
    Adapter()->PumpTimer.MiniportTimerFunction = testing::RecordingPump;
    return true;
  }
  bool BootReady() { return Boot() && RunUntilReady(); }
  bool RunUntilReady(emu::Ticks t = 15 * kSecond) {
    emu::ContextScope scope(&m);
    // The wait is for a new report and not for any report. With one report already counted, as
    // after a reset, the count has to reach 2 before this returns true.
    int before = testing::Up().cardReady;
    return world.RunUntil([&] { return testing::Up().cardReady > before; }, t);
  }
  std::vector<Bytes>& Seen() {
    emu::ContextScope scope(&m);
    return testing::Up().messages;
  }
  // The messages seen since the last call.
  std::vector<Bytes> Take() {
    std::vector<Bytes> out;
    // Swapping with an empty vector empties the recorder in the same step, so the next Take starts
    // with what arrives after this one.
    out.swap(Seen());
    return out;
  }
  std::string Log() { return testing::ReadDebugLog(m); }
  std::size_t Events(ULONG code) { return emu::nt::EventLogOf(m).Count(code); }
  template <class F>
  auto AtDispatch(F fn) {
    // The layer's entry points run in the machine's context and at DISPATCH_LEVEL. Both scopes end
    // after fn has produced its result, which puts the previous context and level back.
    emu::ContextScope scope(&m);
    emu::nt::IrqlScope irql(DISPATCH_LEVEL);
    return fn();
  }
  void Write(const Bytes& message) {
    // The buffer carries a 4-byte prefix, zero except for byte 1, in front of the CAPI message. A
    // bare 12-byte message therefore goes down as 16 bytes. Recorded messages are read without
    // such a prefix.
    Bytes b(4 + message.size());
    b[1] = 0x01;
    std::copy(message.begin(), message.end(), b.begin() + 4);
    AtDispatch([&] { return Vin_WriteMsg(Adapter(), b.data(), static_cast<ULONG>(b.size())); });
    // Card and layer work in the world's time. Without these 5 ms a Take or Commands straight
    // after Write would miss the reaction.
    world.RunFor(5 * kMillisecond);
  }
  void Register(USHORT driver = 3) {
    AtDispatch([&] { return Vin_RegApp(Adapter(), 1024, 2, 7, 2048, driver); });
  }
  // LISTEN for every CIP on controller 1.
  void Listen(USHORT driver = 3) {
    // The parameters are little-endian: info mask 0x0000FFFF, CIP mask 0x1FFFFFFF, a second CIP
    // mask of 0 and two empty structs, 14 bytes together. The Take afterwards discards the
    // confirmation, so it cannot be mistaken for a later message.
    Write(CapiMessage(driver, 0x05, 0x80, 1, 1, {0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0x1F, 0, 0, 0, 0, 0, 0}));
    Take();
  }
  // The mailbox commands since the last call.
  std::vector<Cmd> Commands() {
    // The card's list grows from the start of the rig. seenCommands remembers how far it was read,
    // and only the tail behind it is returned. Tests also call this for its side effect alone, to
    // skip commands they do not care about.
    auto all = card->Commands();
    std::vector<Cmd> out(all.begin() + static_cast<std::ptrdiff_t>(seenCommands), all.end());
    seenCommands = all.size();
    return out;
  }
  std::size_t seenCommands = 0;
};

bool Has(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }
// CAPI words are little-endian. In a recorded message, byte 4 is the command, byte 5 the
// subcommand, the word at 6 the message number, the double word at 8 the controller, PLCI or NCCI,
// and the parameters begin at 12. A message that is too short throws from at() and fails the test.
USHORT W16(const Bytes& b, std::size_t at) { return static_cast<USHORT>(b.at(at) | b.at(at + 1) << 8); }
// For example the bytes 01 05 01 00 give 0x00010501: controller 1 in the lowest byte, PLCI number
// 5 above it and NCCI 1 in the upper word.
ULONG W32(const Bytes& b, std::size_t at) { return W16(b, at) | static_cast<ULONG>(W16(b, at + 2)) << 16; }

// CONNECT_REQ from controller 1, CIP 2, to "200", with the B protocol struct.
Bytes ConnectReq(USHORT number, const Bytes& bprotocol = {}, const std::string& called = "200",
                 const std::string& calling = "", const Bytes& privateInfo = {}) {
  Bytes p = {0x02, 0x00};
  // The struct length covers the type octet and the digits: "200" becomes 4, 0x80, '2', '0', '0'.
  p.push_back(static_cast<UCHAR>(called.size() + 1));
  p.push_back(0x80);
  p.insert(p.end(), called.begin(), called.end());
  if (calling.empty()) {
    p.push_back(0);
  } else {
    // A calling number has two octets before its digits, so "100" has the length 5. An empty one
    // is a single zero byte.
    p.push_back(static_cast<UCHAR>(calling.size() + 2));
    p.push_back(0x00);
    p.push_back(0x80);
    p.insert(p.end(), calling.begin(), calling.end());
  }
  p.push_back(0);  // called subaddress
  p.push_back(0);  // calling subaddress
  // An empty bprotocol leaves just the length 0, which in CAPI asks for the default protocols.
  p.push_back(static_cast<UCHAR>(bprotocol.size()));
  p.insert(p.end(), bprotocol.begin(), bprotocol.end());
  for (int i = 0; i < 4; ++i) p.push_back(0);  // BC, LLC, HLC, additional info
  // The private part follows the last CAPI struct unchanged, so the caller must include its length
  // byte.
  p.insert(p.end(), privateInfo.begin(), privateInfo.end());
  return CapiMessage(3, 0x02, 0x80, number, 1, p);
}

// A call record of the card: the given protocol byte and cause, local "100", remote "555".
Bytes Record(UCHAR protocol, UCHAR cause = 0) {
  // Byte 0 repeats the record's size. The two numbers are counted fields: a count at byte 6 with
  // digits from 7, and a count at byte 50 with digits from 51. Tests change the counts to see how
  // far the layer reads.
  Bytes r(248, 0);
  r[0] = 248;
  r[2] = cause;
  r[3] = protocol;
  r[5] = '0';
  r[6] = 3;
  r[7] = '1', r[8] = '0', r[9] = '0';
  r[50] = 3;
  r[51] = '5', r[52] = '5', r[53] = '5';
  return r;
}

TEST(VinLayer, StartsTheCardAndReportsItReadyWhenTheModemModuleHasStarted) {
  VinRig rig;
  ASSERT_TRUE(rig.Boot());
  // The start is bracketed in time: nothing may be reported in the first 9 seconds, and the report
  // has to come within the next 2. A layer that reported before the modem module was up would fail
  // the first half.
  rig.world.RunFor(9 * kSecond);
  EXPECT_EQ(rig.Seen().size(), 0u);
  {
    emu::ContextScope scope(&rig.m);
    EXPECT_EQ(testing::Up().cardReady, 0);
  }
  ASSERT_TRUE(rig.RunUntilReady(2 * kSecond));
  std::string log = rig.Log();
  EXPECT_TRUE(Has(log, "VinZAI: Downloading Non-US-Firmware to card")) << log;
  EXPECT_TRUE(Has(log, "VinZAI: Firmware download test completed"));
  EXPECT_TRUE(Has(log, "VinZAI: EuroISDN=1  ModemPresent=1  VoicePresent=0  ItacPresent=0 MuLaw=0"));
  EXPECT_EQ(rig.card->State(), sp::VintorraState::kRunning);
  EXPECT_EQ(rig.card->ModelCode(), 7);
  EXPECT_TRUE(rig.card->Active(1));
  EXPECT_EQ(rig.card->ProtocolWord(1), 0x4500);
  using C = std::vector<std::pair<int, int>>;
  C seen;
  // This is the first call of Commands on this rig, so it returns the whole start-up sequence, in
  // order.
  for (const auto& c : rig.Commands()) seen.emplace_back(c.cls, c.command);
  EXPECT_EQ(seen, (C{{8, 0x70}, {8, 0x30}, {12, 0}}));  // activate, start, the version's page read
  UCHAR profile[64];
  rig.AtDispatch([&] { return Vin_GetCap(rig.Adapter(), 1, 1, profile); });
  // The double word at byte 8 of a CAPI profile is the mask of B1 protocols. 0x9B sets bits 0, 1,
  // 3, 4 and 7.
  EXPECT_EQ(W32(Bytes(profile, profile + 64), 8), 0x9Bu);
  // The value is 0x00010007. Its low word is the same 7 that the card was given as its model code
  // above.
  EXPECT_EQ(W32(Bytes(profile, profile + 64), 44), 1u << 16 | 7);
  EXPECT_STREQ(rig.Adapter()->CardName, "V2.11");
  EXPECT_TRUE(rig.asserts.empty()) << rig.asserts.front();
}

// Each case builds a fresh NT 4 machine with one firmware file on its disk. A layer that picks the
// wrong file name finds nothing and BootReady fails, so the file column is checked without a
// separate expectation.
TEST(VinLayer, TheDChannelProtocolPicksTheWordsTheFirmwareAndTheVariant) {
  struct Case {
    std::uint32_t code;
    USHORT word;
    const char* file;
    ULONG variant;
  } cases[] = {{3, 0x4400, "VinFW.bin", 10}, {12, 0x4E00, "VinFW.bin", 20}, {22, 0x2600, "VinFW_US.bin", 0},
               {30, 0x4200, "VinFW.bin", 0}};
  for (const auto& c : cases) {
    RigOptions o;
    o.os = emu::OsKind::kWinNT4;
    o.protocol = c.code;
    o.firmwareName = c.file;
    // c.file is a plain pointer. Wrapping it in std::string makes this a comparison of text
    // instead of addresses.
    o.firmware = sp::MakeCardImage(std::string(c.file) == "VinFW.bin" ? sp::ImageFamily::kVintorra
                                                                       : sp::ImageFamily::kVintorraUs);
    VinRig rig(o);
    ASSERT_TRUE(rig.BootReady()) << c.code;
    EXPECT_EQ(rig.card->ProtocolWord(1), c.word) << c.code;
    UCHAR profile[64];
    rig.AtDispatch([&] { return Vin_GetCap(rig.Adapter(), 1, 1, profile); });
    // Protocol code and variant share one double word of the profile. Code 12 with variant 20 is
    // expected as 0x000C0014.
    EXPECT_EQ(W32(Bytes(profile, profile + 64), 48), (c.code & 0xFF) << 16 | c.variant) << c.code;
  }
}

// Each case spoils one condition and leaves the others good, so the event shows which check
// stopped the start. Exactly one event is expected, and nothing may stay claimed afterwards.
TEST(VinLayer, StartFailsAtEachStepWithItsEvent) {
  struct Case {
    const char* what;
    RigOptions o;
    ULONG event;
  };
  RigOptions wrongType;
  wrongType.cardType = 18;
  RigOptions unknown;
  // Both values are set to 24 so that they agree. With only the revision changed, the mismatch of
  // the first case would be reported instead.
  unknown.revision = unknown.cardType = 24;
  RigOptions noFile;
  noFile.writeFirmware = false;
  RigOptions huge;
  // 0x40000 is an image of 262144 bytes. The file exists and can be opened, so this reaches a
  // later point than the missing file but ends with the same event.
  huge.firmware = sp::MakeCardImage(sp::ImageFamily::kVintorra, "9", 0x40000);
  for (const Case& c : {Case{"CardType and revision differ", wrongType, EVT_WRONG_ADAPTER_TYPE},
                        Case{"unknown revision", unknown, EVT_UNKNOWN_ADAPTER},
                        Case{"no firmware file", noFile, EVT_FIRMWARE_NOT_LOADED},
                        Case{"a file larger than card RAM", huge, EVT_FIRMWARE_NOT_LOADED}}) {
    VinRig rig(c.o);
    EXPECT_FALSE(rig.Boot()) << c.what;
    EXPECT_EQ(rig.Events(c.event), 1u) << c.what;
    emu::ContextScope scope(&rig.m);
    // A failed start has to give back what it took: a connected interrupt or a mapped range left
    // behind would outlive the adapter.
    EXPECT_EQ(emu::ndis::PciControlOf(rig.m).registeredInterrupts, 0) << c.what;
    EXPECT_EQ(emu::ndis::PciControlOf(rig.m).mappedRanges, 0) << c.what;
  }
}

TEST(VinLayer, ModelCodesAndTheSecondController) {
  RigOptions o;
  o.revision = o.cardType = 20;
  o.family = 4;
  o.controllers = 2;
  // With two controllers the constructor adds two lines and four WAN endpoints, which gives the
  // second controller a line of its own to activate.
  VinRig rig(o);
  ASSERT_TRUE(rig.BootReady());
  EXPECT_EQ(rig.card->ModelCode(), 10);  // model 21 is written as 10
  EXPECT_TRUE(rig.card->Active(2));
  EXPECT_EQ(rig.Context()->ControllerCount, 2);
}

TEST(VinLayer, RequestsBecomeMailboxCommandsOrAreAnsweredHere) {
  VinRig rig;
  ASSERT_TRUE(rig.BootReady());
  rig.Register();
  rig.Commands();
  // An empty commands list means that the layer must answer without the card. In 0x10203 the low
  // byte names controller 3, and this card has one. In the last case the B1 configuration starts
  // with 0x60 0x09, which is 0x0960 or 2400 bit/s, and the request is refused with 0x2007 before
  // anything is dialled.
  struct Case {
    const char* what;
    Bytes message;
    std::vector<std::pair<int, int>> commands;  // (class, command)
    UCHAR confCommand;
    USHORT info;
  } cases[] = {
      {"FACILITY_REQ", CapiMessage(3, 0x80, 0x80, 10, 1, {0x07, 0x00, 0x00}), {}, 0x80, 0x300B},
      {"INFO_REQ is confirmed", CapiMessage(3, 0x08, 0x80, 11, 0x2001, {0x00, 0x00}), {}, 0x08, 0x300B},
      {"LISTEN_REQ for controller 0", CapiMessage(3, 0x05, 0x80, 12, 0, Bytes(14, 0)), {}, 0x05, 0x2002},
      {"a request for controller 3", CapiMessage(3, 0x84, 0x80, 13, 0x10203, {0}), {}, 0x84, 0x2002},
      {"DISCONNECT_B3_REQ without B3", CapiMessage(3, 0x84, 0x80, 14, 0x12001, {0}), {}, 0x84, 0x2001},
      {"CONNECT_REQ", ConnectReq(15), {{8, 0xC0}}, 0x02, 0},
      {"CONNECT_REQ with B1 2 at 2400 bit/s", ConnectReq(16, {2, 0, 1, 0, 0, 0, 8, 0x60, 0x09, 8, 0, 0, 0, 1, 0, 0, 0}), {},
       0x02, 0x2007},
  };
  for (const auto& c : cases) {
    // Clears what the previous case left over, so that up[0] below is the confirmation of this
    // request.
    rig.Take();
    rig.Write(c.message);
    std::vector<std::pair<int, int>> seen;
    for (const auto& cmd : rig.Commands()) seen.emplace_back(cmd.cls, cmd.command);
    EXPECT_EQ(seen, c.commands) << c.what;
    auto up = rig.Take();
    // More messages may follow the confirmation, so only the first one is examined.
    ASSERT_GE(up.size(), 1u) << c.what;
    EXPECT_EQ(up[0][4], c.confCommand) << c.what;
    EXPECT_EQ(up[0][5], 0x81) << c.what;
    EXPECT_EQ(W16(up[0], 12), c.info) << c.what;
  }
  EXPECT_EQ(rig.card->ProtocolErrors(), 0u);
}

// Walks one call through its whole life. Each indication is answered with its own message number,
// and the next one is expected only after that answer, so an indication sent too early shows as a
// wrong count or a wrong command.
TEST(VinLayer, AnIncomingCallIsOfferedAnsweredAndCleared) {
  VinRig rig;
  ASSERT_TRUE(rig.BootReady());
  rig.Register(3);
  rig.Listen(3);
  rig.Commands();
  // The event carries call reference 5, and the layer builds the PLCI from it: 5 << 8 plus
  // controller 1 is 0x0501.
  rig.card->SendRawEvent(1, 12, 0x05, 8, 24, Record(0x01));
  rig.world.RunFor(5 * kMillisecond);
  auto up = rig.Take();
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(W16(up[0], 4), 0x8202);  // CONNECT_IND
  EXPECT_EQ(W32(up[0], 8), 0x0501u);
  EXPECT_EQ(W16(up[0], 12), 2);  // CIP 2
  // CONNECT_RESP accepts: VINDRV_CONNECT with the record, X.75 by default.
  rig.Write(CapiMessage(3, 0x02, 0x83, W16(up[0], 6), 0x0501, {0, 0, 0, 0, 0, 0, 0}));
  auto cmds = rig.Commands();
  // Other commands may come before the connect, hence the look at the last one.
  ASSERT_FALSE(cmds.empty());
  EXPECT_EQ(cmds.back().command, 0xC2);
  EXPECT_EQ(cmds.back().cref, 0x05);
  rig.card->SendRawEvent(1, 12, 0x05, 0, 3);
  rig.world.RunFor(5 * kMillisecond);
  up = rig.Take();
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(W16(up[0], 4), 0x8203);  // CONNECT_ACTIVE_IND
  rig.Write(CapiMessage(3, 0x03, 0x83, W16(up[0], 6), 0x0501));
  // No card event is played here. The answer to CONNECT_ACTIVE_IND alone makes the layer open the
  // B3 connection of an incoming call.
  up = rig.Take();
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(W16(up[0], 4), 0x8282);  // CONNECT_B3_IND
  EXPECT_EQ(W32(up[0], 8), 0x10501u);
  rig.Write(CapiMessage(3, 0x82, 0x83, W16(up[0], 6), 0x10501, {0, 0, 0}));
  up = rig.Take();
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(W16(up[0], 4), 0x8283);  // CONNECT_B3_ACTIVE_IND
  // The card clears the call with cause 16: DISCONNECT_B3_IND, then DISCONNECT_IND 0x3490.
  rig.card->SendRawEvent(1, 12, 0x05, 16, 4);
  rig.world.RunFor(5 * kMillisecond);
  up = rig.Take();
  // Just one message is allowed at this point. DISCONNECT_IND has to wait until the application
  // has answered the B3 disconnect.
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(W16(up[0], 4), 0x8284);
  rig.Write(CapiMessage(3, 0x84, 0x83, W16(up[0], 6), 0x10501));
  up = rig.Take();
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(W16(up[0], 4), 0x8204);
  // The reason is built from the cause: 0x3400 for a network cause, plus 0x80, plus 16 (0x10),
  // gives 0x3490.
  EXPECT_EQ(W16(up[0], 12), 0x3490);
}

TEST(VinLayer, CallPresentVariants) {
  VinRig rig;
  ASSERT_TRUE(rig.BootReady());
  rig.Register(3);
  rig.Listen(3);
  // A waiting call (cause 34): additional info names no B channel.
  rig.card->SendRawEvent(1, 12, 0x06, 8, 24, Record(0x01, 34));
  rig.world.RunFor(5 * kMillisecond);
  auto up = rig.Take();
  ASSERT_EQ(up.size(), 1u);
  // A reference into up, so it must not be used once up is assigned again below.
  const Bytes& ind = up[0];
  // 6 is the length of the additional info, 3 that of its first struct, and 2 0 is the channel
  // word 2. The final two bytes of the message are left out of the comparison.
  EXPECT_EQ(Bytes(ind.end() - 9, ind.end() - 2), Bytes({6, 3, 2, 0, 0, 0, 0}));
  // Another cause: BUSY, nobody is offered the call.
  rig.Commands();
  rig.card->SendRawEvent(1, 12, 0x07, 9, 24, Record(0x01, 17));
  rig.world.RunFor(5 * kMillisecond);
  EXPECT_TRUE(rig.Take().empty());
  auto cmds = rig.Commands();
  ASSERT_FALSE(cmds.empty());
  EXPECT_EQ(cmds.back().command, 0xE2);
  // A record with overlong number lengths is read within its fields.
  Bytes bad = Record(0x01);
  // 200 digits from byte 7 would run to byte 206, across the second number and yet inside the
  // 248-byte record. Only a limit for each field catches this, not the size of the record.
  bad[6] = 200;
  bad[50] = 99;
  rig.card->SendRawEvent(1, 12, 0x08, 10, 24, bad);
  rig.world.RunFor(5 * kMillisecond);
  up = rig.Take();
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0][14], 22);  // {21 digits + 1, 0x81, ...}
}

TEST(VinLayer, DataGoesOutPageByPageAndEachBlockIsConfirmedAfterItsWriteDone) {
  VinRig rig;
  ASSERT_TRUE(rig.BootReady());
  rig.Register(3);
  rig.Listen(3);
  // An outgoing call to a peer on the second line answered by the exchange test: dial a
  // number nobody has; the card's events are played by hand.
  rig.Write(ConnectReq(20, {0, 0, 1, 0, 0, 0, 0, 0, 0}));  // B1 0, B2 1 (transparent)
  auto up = rig.Take();
  ASSERT_EQ(W16(up.at(0), 12), 0);
  ULONG plci = W32(up[0], 8);
  // The card knows the call by its reference, the second byte of the PLCI, and the events played
  // below have to name it.
  UCHAR cref = static_cast<UCHAR>(plci >> 8);
  rig.card->SendRawEvent(1, 12, cref, 0, 3);
  rig.world.RunFor(5 * kMillisecond);
  rig.Take();
  rig.Write(CapiMessage(3, 0x82, 0x80, 21, plci, {0}));
  rig.Take();
  rig.Commands();
  // From here the card keeps the pages it is sent, so the test decides when one comes back.
  rig.card->HoldHostPages(true);
  Bytes data(600, 0x42);
  auto dataReq = [&](USHORT number, USHORT handle) {
    // The parameters are a zero data pointer, the length 0x0258 = 600, the handle and the flags.
    // The data follow directly behind this 22-byte header.
    Bytes m = CapiMessage(3, 0x86, 0x80, number, plci | 0x10000, {0, 0, 0, 0, 0x58, 0x02, static_cast<UCHAR>(handle), 0, 0, 0});
    m.insert(m.end(), data.begin(), data.end());
    return m;
  };
  rig.Write(dataReq(30, 1));
  rig.Write(dataReq(31, 2));  // waits for the first one
  using C = std::vector<std::pair<int, int>>;
  C seen;
  // The list is kept because the page number of the first command is needed again for the BUFRET.
  auto pages = rig.Commands();
  for (const auto& c : pages) seen.emplace_back(c.cls, c.command);
  // 600 bytes are split into 256 + 256 + 88. With the pages held, the first (class 16) and the
  // middle one (class 20) leave, each full and written with the length 0, and the rest has to
  // wait.
  ASSERT_EQ(seen, (C{{16, 0}, {20, 0}}));
  // A BUFRET of the first page brings the last one.
  rig.card->HoldHostPages(false);
  rig.card->SendRawEvent(1, 8, 0, pages[0].page, 0);
  rig.world.RunFor(5 * kMillisecond);
  seen.clear();
  for (const auto& c : rig.Commands()) seen.emplace_back(c.cls, c.command);
  // 600 - 2 * 256 = 88 bytes remain, sent as class 24, the last page of the block.
  EXPECT_EQ(seen, (C{{24, 88}}));
  // A returned page frees memory but does not confirm the data. DATA_B3_CONF may come only with
  // WRITEDONE.
  EXPECT_TRUE(rig.Take().empty());
  rig.card->SendRawEvent(1, 4, cref, 0, 0);  // WRITEDONE of the first block
  rig.world.RunFor(5 * kMillisecond);
  up = rig.Take();
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(W16(up[0], 4), 0x8186);
  EXPECT_EQ(W16(up[0], 6), 30);
  // In DATA_B3_CONF the word at 12 is the data handle, here that of the first block.
  EXPECT_EQ(W16(up[0], 12), 1);
  seen.clear();
  for (const auto& c : rig.Commands()) seen.emplace_back(c.cls, c.command);
  EXPECT_EQ(seen.at(0), (std::pair<int, int>{16, 0}));  // the second block leaves now
}

TEST(VinLayer, ReceivedBlocksHoldTheCardAfterEightAndBadPagesOverrunNothing) {
  VinRig rig;
  ASSERT_TRUE(rig.BootReady());
  rig.Register(3);
  rig.Listen(3);
  rig.Write(ConnectReq(20, {0, 0, 1, 0, 0, 0, 0, 0, 0}));
  ULONG plci = W32(rig.Take().at(0), 8);
  UCHAR cref = static_cast<UCHAR>(plci >> 8);
  rig.card->SendRawEvent(1, 12, cref, 0, 3);
  rig.world.RunFor(5 * kMillisecond);
  rig.Write(CapiMessage(3, 0x82, 0x80, 21, plci, {0}));
  rig.Take();
  rig.Commands();
  Bytes page(200, 0x33);
  // Class 28 is a block that fits into one page. Eight of them arrive on pages 8 to 15 with no
  // response in between.
  for (int i = 0; i < 8; ++i) rig.card->SendRawEvent(1, 28, cref, static_cast<UCHAR>(8 + i), 200, page);
  rig.world.RunFor(5 * kMillisecond);
  auto up = rig.Take();
  ASSERT_EQ(up.size(), 8u);
  EXPECT_EQ(W16(up[0], 4), 0x8286);
  EXPECT_EQ(up[0].size(), 22u + 200);
  int readDone = 0;
  // A command of class 0 hands a received page back to the card. The comparison adds 1 for each
  // such command.
  for (const auto& c : rig.Commands()) readDone += c.cls == 0;
  // Keeping back one page is the flow control: the card is held until the application catches up.
  EXPECT_EQ(readDone, 7);  // the eighth waits for a DATA_B3_RESP
  rig.Write(CapiMessage(3, 0x86, 0x83, W16(up[0], 6), plci | 0x10000, {0, 0}));
  readDone = 0;
  for (const auto& c : rig.Commands()) readDone += c.cls == 0;
  EXPECT_EQ(readDone, 1);
  // The other seven blocks are answered as well, so that the overlong block below does not meet a
  // card that is still held.
  for (int i = 1; i < 8; ++i) rig.Write(CapiMessage(3, 0x86, 0x83, W16(up[i], 6), plci | 0x10000, {0, 0}));
  // 20 READMIDDLE before READLAST: more than the assembly buffer holds; dropped whole.
  rig.card->SendRawEvent(1, 16, cref, 8, 0, Bytes(256, 1));
  // The first page and 20 middle ones make 21 * 256 = 5376 bytes, well over the 4098 of the
  // buffer. The page numbers cycle through 9 to 18.
  for (int i = 0; i < 20; ++i) rig.card->SendRawEvent(1, 20, cref, static_cast<UCHAR>(9 + i % 10), 0, Bytes(256, 2));
  rig.card->SendRawEvent(1, 24, cref, 19, 10, Bytes(10, 3));
  rig.world.RunFor(10 * kMillisecond);
  EXPECT_TRUE(Has(rig.Log(), "VinZAI: received block longer than 4098 bytes dropped"));
  for (const auto& m : rig.Take()) EXPECT_LE(m.size(), 22u + 4098) << "no block beyond the buffer";
  // An event naming a page outside the mailbox.
  rig.card->SendRawEvent(1, 28, cref, 40, 10);
  rig.world.RunFor(5 * kMillisecond);
  EXPECT_TRUE(Has(rig.Log(), "VinZAI: page 40 outside the mailbox, ignored"));
  EXPECT_TRUE(rig.asserts.empty());
}

TEST(VinLayer, NumbersLongerThanTheirFieldsAreCutAndModemSettingsAreChecked) {
  VinRig rig;
  ASSERT_TRUE(rig.BootReady());
  rig.Register(3);
  std::string longNumber(40, '7');
  Bytes shortSettings = {5, 1, 1, 2, 3, 4};  // type 1 with 4 bytes instead of 154
  // Both numbers have 40 digits. Cutting them and ignoring the short settings must not cost the
  // call, so the confirmation is still expected to carry 0.
  rig.Write(ConnectReq(40, {}, longNumber, longNumber, shortSettings));
  auto up = rig.Take();
  ASSERT_FALSE(up.empty());
  EXPECT_EQ(W16(up[0], 12), 0);
  std::string log = rig.Log();
  EXPECT_TRUE(Has(log, "VinZAI: called party number of 40 characters cut to 21")) << log;
  EXPECT_TRUE(Has(log, "VinZAI: SendDialToVin VinModemSettings of 4 bytes ignored"));
  EXPECT_TRUE(rig.asserts.empty());
}

TEST(VinLayer, WithEveryHostPageOnTheCardARequestIsRefusedAndLoggingStaysOn) {
  VinRig rig;
  ASSERT_TRUE(rig.BootReady());
  rig.Register(3);
  rig.Listen(3);
  rig.card->HoldHostPages(true);
  // Nine calls are offered, with references 1 to 9 and a page of their own each. The short run
  // after each event lets the layer take it before the next is sent.
  for (int i = 0; i < 9; ++i) {
    rig.card->SendRawEvent(1, 12, static_cast<UCHAR>(1 + i), static_cast<UCHAR>(8 + i), 24, Record(0x01));
    rig.world.RunFor(2 * kMillisecond);
  }
  auto offers = rig.Take();
  ASSERT_EQ(offers.size(), 9u);
  // Saved before the shortage, to prove that running out of pages leaves the logging mask alone.
  ULONG mask = rig.Adapter()->LogMask;
  for (int i = 0; i < 9; ++i) rig.Write(CapiMessage(3, 0x01, 0x80, static_cast<USHORT>(50 + i), W32(offers[i], 8), {0}));
  auto confs = rig.Take();
  ASSERT_EQ(confs.size(), 9u);
  // Each alert needs a host page and the card returns none, so eight requests use them up.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(W16(confs[i], 12), 0) << i;
  EXPECT_EQ(W16(confs[8], 12), 0x1108);  // the ninth could not go
  EXPECT_TRUE(Has(rig.Log(), "VinZAI: no more free buffer!!!!"));
  EXPECT_EQ(rig.Adapter()->LogMask, mask);
  EXPECT_FALSE(Has(rig.Log(), "turning off logging"));
}

TEST(VinLayer, ARequestOnACallAnotherDriverHoldsIsRefused) {
  VinRig rig;
  ASSERT_TRUE(rig.BootReady());
  rig.Register(3);
  rig.Register(2);
  rig.Write(ConnectReq(20));
  // The PLCI comes from the confirmation that driver 3 received. Driver 2 then names the same call
  // although it has its own valid registration, so only the owner check can refuse it.
  ULONG plci = W32(rig.Take().at(0), 8);
  rig.Commands();
  rig.Write(CapiMessage(2, 0x04, 0x80, 21, plci, {0}));
  auto up = rig.Take();
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(W16(up[0], 4), 0x8104);
  EXPECT_EQ(W16(up[0], 12), 0x2002);
  EXPECT_TRUE(rig.Commands().empty());  // no VINDRV_DISCO for driver 2
}

TEST(VinLayer, DriverNumbersBeyondTheTableAndStatusMessages) {
  VinRig rig;
  ASSERT_TRUE(rig.BootReady());
  // The numbers 0 to 7 fit the table, and 8 is the first beyond it. The release below fails for
  // another reason: driver 3 is in range but has not registered yet.
  EXPECT_EQ(rig.AtDispatch([&] { return Vin_RegApp(rig.Adapter(), 1, 1, 1, 128, 8); }), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(rig.AtDispatch([&] { return Vin_RelApp(rig.Adapter(), 3); }), STATUS_UNSUCCESSFUL);
  rig.Register(3);
  // MANUFACTURER_REQ "status messages on": the maker's struct {length, function} at bytes 16 and 17.
  Bytes p(4, 0);
  // Writes the manufacturer id with its lowest byte first, as CAPI double words are stored.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<UCHAR>(zelv::kCapiManufacturerId >> (8 * i));
  p.push_back(1);
  p.push_back(3);
  rig.Write(CapiMessage(3, 0xFF, 0x80, 60, 1, p));
  auto up = rig.Take();
  // Switching the messages on brings the confirmation and, right behind it, an indication with the
  // present state, so the application need not wait for a change.
  ASSERT_EQ(up.size(), 2u);
  EXPECT_EQ(W16(up[0], 4), 0x81FF);
  EXPECT_EQ(W16(up[1], 4), 0x82FF);
  EXPECT_EQ(up[1][17], 1);  // the network status
  EXPECT_TRUE(rig.Context()->Apps[3].StatusMessages);
}

TEST(VinLayer, ResetDropsTheCallsAndTypeThreeLoadsTheFirmwareAgain) {
  VinRig rig;
  ASSERT_TRUE(rig.BootReady());
  rig.Register(3);
  rig.Write(ConnectReq(20));
  ULONG plci = W32(rig.Take().at(0), 8);
  BOOLEAN addressing = FALSE;
  // This reset runs at DISPATCH_LEVEL. It drops the call and reports it to the application with
  // 0x3301, but loads no firmware.
  EXPECT_EQ(rig.AtDispatch([&] { return Vin_Reset(kResetTypeHang, &addressing, rig.Adapter()); }), 0);
  rig.world.RunFor(5 * kMillisecond);
  auto up = rig.Take();
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(W16(up[0], 4), 0x8204);
  EXPECT_EQ(W32(up[0], 8), plci);
  EXPECT_EQ(W16(up[0], 12), 0x3301);
  EXPECT_FALSE(rig.card->Active(1));
  EXPECT_EQ(rig.AtDispatch([&] { return Vin_Reset(9, &addressing, rig.Adapter()); }), static_cast<NDIS_STATUS>(0x10003));
  {
    emu::ContextScope scope(&rig.m);
    bool done = false;
    // The passive reset cannot go through AtDispatch, which raises the level. It gets a thread at
    // PASSIVE_LEVEL, and the world has to run for that thread to advance. done is captured by
    // reference, so the wait must stay inside this block.
    rig.world.StartThread("reset", [&] {
      emu::nt::IrqlScope irql(PASSIVE_LEVEL);
      EXPECT_EQ(Vin_Reset(kResetTypePassive, &addressing, rig.Adapter()), 0);
      done = true;
    });
    rig.world.RunUntil([&] { return done; }, 10 * kSecond);
  }
  EXPECT_TRUE(rig.RunUntilReady());
  // One start from the boot and one from the passive reset. The first reset added none.
  EXPECT_EQ(rig.card->Starts(), 2u);
  EXPECT_TRUE(rig.card->Active(1));
}

TEST(VinLayer, AnInterruptWithNothingPendingIsNotClaimed) {
  VinRig rig;
  ASSERT_TRUE(rig.BootReady());
  emu::ContextScope scope(&rig.m);
  auto* pci = emu::ndis::FindPciCard(rig.m, 0, 0);
  ASSERT_NE(pci, nullptr);
  std::uint64_t before = pci->UnclaimedInterrupts();
  rig.card->InterruptWithNothingPending();
  rig.world.RunFor(1 * kMillisecond);
  // PCI interrupt lines can be shared. A handler that claimed an interrupt it did not cause would
  // keep the next device on the line from being asked.
  EXPECT_EQ(pci->UnclaimedInterrupts(), before + 1);
  EXPECT_TRUE(rig.Take().empty());
}

}  // namespace
}  // namespace zelvwan
