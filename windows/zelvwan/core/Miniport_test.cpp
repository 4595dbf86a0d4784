/*
 * Boots an emulated Windows 2000 or NT 4 machine with the driver on it and checks what start,
 * halt, restart and the receive queue leave in the adapter record, the event log, the debug log
 * and the pool. Each test builds a Rig, which writes the registry keys before the boot because the
 * driver reads its configuration while it initialises. After Boot a test reads results through the
 * Rig, or enters a context scope and calls the driver directly. Tests that need queued work or
 * timers to proceed run the world themselves, which lets them look at the state in between.
 */
#include "windows/zelvwan/core/Miniport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ndis/NdisLoader.h"
#include "platform/nt/EventLog.h"
#include "platform/nt/Kernel.h"
#include "windows/zelvwan/core/Link.h"
#include "windows/zelvwan/testing/AdapterRegistry.h"
#include "windows/zelvwan/testing/TestLayer.h"
#include "windows/zelvwan/testing/TestMachine.h"

namespace zelvwan {
namespace {

using testing::AdapterKeys;
using testing::AdapterSettings;
using testing::ControllerSettings;

// A machine with zelvwan, the test layer for family 7 and the given adapters.
class Rig {
 public:
  // The change callback edits keys that already hold a complete configuration, so a test can
  // damage one value and keep the rest valid. Nothing has started when the constructor ends; the
  // test still has to call Boot.
  explicit Rig(emu::OsKind os, std::vector<AdapterSettings> adapters = {AdapterSettings{}},
               const std::function<void(std::vector<AdapterKeys>&)>& change = {})
      : machine_(testing::AddZelvwanMachine(world_, os, "pc")) {
    for (unsigned i = 0; i < adapters.size(); ++i) keys_.push_back(testing::WriteAdapterRegistry(machine_, i, adapters[i]));
    if (change) change(keys_);
    testing::InstallTestLayer(machine_, 7);
  }
  // An assertion collected at any point of the test fails it here. The message, and with it
  // front(), is evaluated only when the check fails, so an empty vector is not touched.
  ~Rig() { EXPECT_TRUE(asserts_.empty()) << asserts_.front(); }

  // A fatal failure here ends this method but not the calling test, which goes on with the next
  // statement.
  void Boot() { ASSERT_FALSE(machine_.Boot()); }
  // For use after Boot. The list has no entry when the registration failed, and at() then throws
  // instead of reading past the end.
  emu::ndis::Miniport& Mp(std::size_t i) { return *emu::ndis::FindMiniportDriver(machine_, "zelvwan")->miniports.at(i); }
  NDIS_STATUS Status(std::size_t i) { return Mp(i).initStatus; }
  // Null unless the instance is marked initialised, so a failed start does not hand out a context.
  // The record belongs to the driver and is freed by a halt: fetch the pointer again after
  // Reinitialize.
  MiniportAdapter* Adapter(std::size_t i) {
    return Mp(i).initialized ? static_cast<MiniportAdapter*>(Mp(i).adapterContext) : nullptr;
  }
  const emu::nt::EventLog& Events() { return emu::nt::EventLogOf(machine_); }
  // Takes the last entry when the code was logged more than once, and gives null when it was not
  // logged.
  const emu::nt::EventLogEntry* Event(ULONG code) {
    auto v = Events().WithCode(code);
    return v.empty() ? nullptr : v.back();
  }
  // Appends what was newly read and returns the whole text so far, so a line stays findable in
  // later calls. A check that a line is absent must therefore come before any step that is
  // expected to write it.
  std::string Log() { return log_ += testing::ReadDebugLog(machine_); }
  // Globals() takes no machine argument, so the scope has to name this one first.
  ZelvGlobals& G() {
    emu::ContextScope s(&machine_);
    return Globals();
  }
  testing::TestLayerState& Layer() { return testing::LayerState(machine_); }
  emu::nt::KernelState& Kernel() { return emu::nt::KernelOf(machine_); }
  // Pool blocks beyond the driver's ring buffer.
  std::size_t HeldBlocks() { return Kernel().OutstandingBlocks() - (G().DebugBuffer.Buffer ? 1 : 0); }
  void Halt(std::size_t i) {
    emu::ContextScope s(&machine_);
    emu::ndis::HaltMiniport(Mp(i));
  }
  // Initialises the same miniport instance again with the registry as it stands now. The tests
  // call it after Halt.
  NDIS_STATUS Reinitialize(std::size_t i) {
    emu::ContextScope s(&machine_);
    return emu::ndis::InitializeMiniport(Mp(i));
  }

  emu::World world_;
  // Bound to a machine created inside world_, so world_ has to be declared, and thus constructed,
  // before it.
  emu::Machine& machine_;
  std::vector<AdapterKeys> keys_;
  std::vector<std::string> asserts_;
  // Declared after asserts_ because members are destroyed in reverse order: the handler goes away
  // before the vector it writes to. It is also in place before the constructor body runs.
  emu::nt::ScopedAssertHandler handler_{[this](const std::string& w) { asserts_.push_back(w); }};
  std::string log_;
};

bool Has(const std::string& log, const std::string& line) { return log.find(line) != std::string::npos; }

class StartUp : public ::testing::TestWithParam<emu::OsKind> {};

// Follows one default adapter from boot to halt. Both systems must arrive at the same adapter
// record.
TEST_P(StartUp, ReadsTheAdapterAndStartsItsLayer) {
  bool w2k = GetParam() == emu::OsKind::kWin2000;
  Rig rig(GetParam());
  rig.Boot();
  ASSERT_EQ(rig.Status(0), NDIS_STATUS_SUCCESS);
  MiniportAdapter* a = rig.Adapter(0);
  ASSERT_NE(a, nullptr);

  const auto* started = rig.Event(EVT_DRIVER_STARTED);
  ASSERT_NE(started, nullptr);
  EXPECT_EQ(started->strings.size(), 3u);
  EXPECT_EQ(started->String(0), "436");
  EXPECT_EQ(rig.Events().Format(*started), "WanDriver Build 436 (Mar 12 2004@14:05:31) started.");

  std::string log = rig.Log();
  // Lines before "Log" is read find the global mask still 0.
  EXPECT_FALSE(Has(log, w2k ? "we are running under 2000" : "we are running under NT 4"));
  for (const char* line : {"using LogMask $0000000B  GlobalLogMask $0000000B", "Vintorra USB Adapter found",
                           "Using CheckForHang Timeout of 30 s", "Using D-Channel Protocol 4",
                           "using CapiControllerBase 0  CapiControllerCount=1", "Media=isdn Device=Vintorra USB",
                           "WAN HeaderPadding: 26 TailPadding: 0", "AutoRecoveryTimeOut: 40 s",
                           "exit NMPInitialize  Status=$0"})
    EXPECT_TRUE(Has(log, line)) << line;
  EXPECT_TRUE(Has(log, "NDIS (1/-) ")) << log;

  EXPECT_EQ(rig.Layer().calls.at(0), "init 0 7 1 1");
  EXPECT_EQ(a->AdapterNumber, 1);
  EXPECT_EQ(std::string(a->AdapterTag, 6), "ZELV_1");
  EXPECT_EQ(a->CapiControllerBase, 0);
  EXPECT_EQ(a->LinesPerController, 2);
  // The 40 s of the log line in units of 100 ns: 40 * 10,000,000.
  EXPECT_EQ(a->AutoRecoveryTimeOut, 400000000LL);
  EXPECT_EQ(a->WanInfo.FramingBits, 0x80000100u);
  EXPECT_EQ(a->WanInfo.Endpoints, 2u);
  // Two strings, each with its terminator: 4 + 1 + 12 + 1 = 18. The length is given explicitly
  // because the literal contains a null in the middle.
  EXPECT_EQ(std::string(a->MediaAndDeviceNames, a->MediaAndDeviceNamesLength),
            std::string("isdn\0Vintorra USB\0", 18));
  // 3072 bytes, which is 1024 plus 1024 for each of the two logical connections checked next.
  EXPECT_EQ(a->Appl[1].MessageBufferSize, 3u * 1024);
  EXPECT_EQ(a->Appl[1].maxLogicalConnection, 2u);
  ListenMask* m = ListenMaskOf(a, 1, 1);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->InfoMask, 0x1FFu);
  EXPECT_EQ(m->CIPMask, 0xFFFFu);
  // The internal link sits directly behind the two WAN links, at index 2. Link numbers count from
  // 1, so index 1 carries number 2.
  EXPECT_EQ(a->InternalLink, a->LinkTable + 2);
  EXPECT_EQ(a->LinkTable[1].LinkNumber, 2);
  EXPECT_EQ(std::string(a->LinkTable[1].Address), "1 2 0");
  EXPECT_EQ(rig.Mp(0).checkForHangSeconds, 30u);
  EXPECT_EQ(rig.Mp(0).attributeFlags, 0u);
  EXPECT_EQ(rig.Mp(0).interfaceType, NdisInterfacePci);
  // Every configuration handle opened during the start must be closed again, and none may be used
  // after its closing.
  EXPECT_EQ(emu::ndis::ControlOf(rig.machine_).openConfigurationHandles, 0u);
  EXPECT_EQ(emu::ndis::ControlOf(rig.machine_).staleHandleUses, 0u);

  // The layer's halt has to be the last call it receives, and after it no pool block of the
  // adapter may remain.
  rig.Halt(0);
  EXPECT_EQ(rig.Layer().calls.back(), "halt");
  EXPECT_EQ(rig.HeldBlocks(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Layouts, StartUp, ::testing::Values(emu::OsKind::kWin2000, emu::OsKind::kWinNT4),
                         [](const auto& info) { return info.param == emu::OsKind::kWinNT4 ? "NT4" : "W2K"; });

// One row of the table: a single registry change made before the boot and the outcome it must lead
// to.
struct ValueCase {
  const char* name;
  emu::OsKind os;
  std::function<void(AdapterKeys&)> change;
  bool starts;
  ULONG event;               // 0: none expected
  const char* insertion;     // of that event, null: not checked
};

class MissingOrBadValue : public ::testing::TestWithParam<ValueCase> {};

// Runs one row on a fresh machine. An event of 0 skips the event lookup, and a null insertion
// skips the comparison of its first string.
TEST_P(MissingOrBadValue, GivesItsEventAndResult) {
  const ValueCase& c = GetParam();
  Rig rig(c.os, {AdapterSettings{}}, [&](std::vector<AdapterKeys>& k) { c.change(k[0]); });
  rig.Boot();
  // Compares two truth values, so a row that must not start accepts any status other than success.
  EXPECT_EQ(rig.Status(0) == NDIS_STATUS_SUCCESS, c.starts);
  if (c.event) {
    const auto* e = rig.Event(c.event);
    ASSERT_NE(e, nullptr) << std::hex << c.event;
    if (c.insertion) {
      EXPECT_EQ(e->String(0), c.insertion);
    }
  }
  // A refused adapter must leave no trace: no pool block, no counted adapter and no adapter known
  // to the layer. After a successful start these are legitimately in use, so the checks apply to
  // failures alone.
  if (!c.starts) {
    EXPECT_EQ(rig.HeldBlocks(), 0u);
    EXPECT_EQ(rig.G().AdapterCount, 0);
    EXPECT_TRUE(rig.Layer().adapters.empty());
  }
  EXPECT_EQ(emu::ndis::ControlOf(rig.machine_).openConfigurationHandles, 0u);
}

using K = AdapterKeys;
const auto W2K = emu::OsKind::kWin2000;
const auto NT4 = emu::OsKind::kWinNT4;
// Fails when the value could not be deleted, so a row cannot pass with its registry unchanged.
void Del(const emu::registry::KeyPtr& key, const char* name) { ASSERT_TRUE(key->DeleteValue(name)) << name; }

// Two kinds of outcome are pinned here. Values such as MediaType or CardType stop the start, while
// a missing Codepage, PTP or BChannelProtocol is reported and the adapter still starts. The type
// counts as well: NetcardNumber is accepted as the text "3", but "one" or a binary value is
// reported as missing. IsdnSwitchType may be absent on Windows 2000 but not on NT 4, where it is
// deleted from a different key.
INSTANTIATE_TEST_SUITE_P(
    Table, MissingOrBadValue,
    ::testing::Values(
        ValueCase{"MediaType", W2K, [](K& k) { Del(k.vendor, "MediaType"); }, false, EVT_VALUE_MISSING, "MediaType"},
        ValueCase{"DeviceName", NT4, [](K& k) { Del(k.vendor, "DeviceName"); }, false, EVT_VALUE_MISSING, "DeviceName"},
        ValueCase{"NetcardNumber", W2K, [](K& k) { Del(k.vendor, "NetcardNumber"); }, false, EVT_VALUE_MISSING,
                  "NetcardNumber"},
        ValueCase{"NetcardNumberText", W2K, [](K& k) { k.vendor->SetString("NetcardNumber", "one"); }, false,
                  EVT_VALUE_MISSING, "NetcardNumber"},
        ValueCase{"NetcardNumberBinary", W2K, [](K& k) { k.vendor->SetBinary("NetcardNumber", {1, 0, 0, 0}); }, false,
                  EVT_VALUE_MISSING, "NetcardNumber"},
        ValueCase{"NetcardNumberDecimalText", W2K, [](K& k) { k.vendor->SetString("NetcardNumber", "3"); }, true, 0,
                  nullptr},
        ValueCase{"MediaTypeDword", W2K, [](K& k) { k.vendor->SetDword("MediaType", 1); }, false, EVT_VALUE_MISSING,
                  "MediaType"},
        ValueCase{"BusNumber", W2K, [](K& k) { Del(k.main, "BusNumber"); }, false, EVT_VALUE_MISSING, "BusNumber"},
        ValueCase{"SlotNumberNT4", NT4, [](K& k) { Del(k.vendor, "SlotNumber"); }, false, EVT_VALUE_MISSING,
                  "SlotNumber"},
        ValueCase{"WanEndPoints", W2K, [](K& k) { Del(k.main, "WanEndPoints"); }, false, EVT_VALUE_MISSING,
                  "WanEndPoints"},
        ValueCase{"IntrBufferCnt", NT4, [](K& k) { Del(k.vendor, "IntrBufferCnt"); }, false, EVT_VALUE_MISSING,
                  "IntrBufferCnt"},
        ValueCase{"IntrBufferCntZero", W2K, [](K& k) { k.vendor->SetDword("IntrBufferCnt", 0); }, false,
                  EVT_ILLEGAL_CONFIGURATION, nullptr},
        ValueCase{"IntrBufferCntHuge", W2K, [](K& k) { k.vendor->SetDword("IntrBufferCnt", 70000); }, false,
                  EVT_ILLEGAL_CONFIGURATION, nullptr},
        ValueCase{"CardFamily", W2K, [](K& k) { Del(k.vendor, "CardFamily"); }, false, EVT_VALUE_MISSING,
                  "CardFamily"},
        ValueCase{"CardType", W2K, [](K& k) { Del(k.vendor, "CardType"); }, false, EVT_VALUE_MISSING, "CardType"},
        ValueCase{"CardFamily3", W2K, [](K& k) { k.vendor->SetDword("CardFamily", 3); }, false,
                  EVT_UNSUPPORTED_ADAPTER, "3"},
        ValueCase{"CardFamily1NoLayer", W2K, [](K& k) { k.vendor->SetDword("CardFamily", 1); }, false,
                  EVT_HARDWARE_INIT_FAILED, nullptr},
        ValueCase{"Codepage", W2K, [](K& k) { Del(k.vendor, "Codepage"); }, true, EVT_VALUE_MISSING, "Codepage"},
        ValueCase{"LogMissing", W2K, [](K& k) { Del(k.vendor, "Log"); }, true, 0, nullptr},
        ValueCase{"SwitchTypeW2K", W2K, [](K& k) { Del(k.main, "IsdnSwitchType"); }, true, 0, nullptr},
        ValueCase{"SwitchTypeNT4", NT4, [](K& k) { Del(k.sub0, "IsdnSwitchType"); }, false, EVT_VALUE_MISSING,
                  "IsdnSwitchType"},
        ValueCase{"IsdnNumDChannels", W2K, [](K& k) { Del(k.main, "IsdnNumDChannels"); }, false, EVT_VALUE_MISSING,
                  "IsdnNumDChannels"},
        ValueCase{"CapiControllers", NT4, [](K& k) { Del(k.vendor, "CapiControllers"); }, false, EVT_VALUE_MISSING,
                  "CapiControllers"},
        ValueCase{"LinksNotAMultiple", W2K,
                  [](K& k) {
                    // Four links cannot be shared evenly by three controllers (4 % 3 = 1), so the
                    // configuration is refused.
                    k.main->SetDword("WanEndPoints", 4);
                    k.main->SetDword("IsdnNumDChannels", 3);
                  },
                  false, EVT_ILLEGAL_CONFIGURATION, nullptr},
        ValueCase{"NoControllers", NT4, [](K& k) { k.vendor->SetDword("CapiControllers", 0); }, false,
                  EVT_ILLEGAL_CONFIGURATION, nullptr},
        ValueCase{"VendorKey", W2K, [](K& k) { k.main->DeleteSubkey("VendorSpecific"); }, false, EVT_KEY_NOT_OPENED,
                  nullptr},
        ValueCase{"Sub0VendorKey", NT4, [](K& k) { k.sub0->DeleteSubkey("VendorSpec"); }, false, EVT_KEY_NOT_OPENED,
                  nullptr},
        ValueCase{"BChannelProtocol", W2K, [](K& k) { Del(k.controllerVendor[0], "BChannelProtocol"); }, true,
                  EVT_VALUE_MISSING, "BChannelProtocol"},
        ValueCase{"PTP", NT4, [](K& k) { Del(k.controllerVendor[0], "PTP"); }, true, EVT_VALUE_MISSING, "PTP"},
        ValueCase{"AccessControlLog", W2K, [](K& k) { Del(k.controllerVendor[0], "AccessControlLog"); }, true,
                  EVT_VALUE_MISSING, "AccessControlLog"},
        ValueCase{"AccessControlUnusable", W2K, [](K& k) { k.controllerVendor[0]->SetDword("AccessControl", 1); },
                  true, EVT_AC_INIT_FAILED, "1"},
        ValueCase{"UsSwitchWithoutMsnKey", W2K,
                  [](K& k) {
                    // Mask 0x2 selects a US protocol, 22 in the SwitchType test. With such a
                    // switch the start cannot do without the MSN key.
                    k.main->SetDword("IsdnSwitchType", 0x2);
                    k.controllerVendor[0]->DeleteSubkey("MSN");
                  },
                  false, EVT_KEY_NOT_OPENED, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Each mask needs its own machine because the value is read during the start. 0x0C has two bits
// set and must still give a single protocol, 25. An empty mask gives 0xFFFF and does not stop the
// adapter.
TEST(SwitchType, Windows2000MaskGivesTheFirstBitsProtocol) {
  struct Case {
    std::uint32_t mask;
    ULONG protocol;
    bool us;
  } cases[] = {{0x0C, 25, true}, {0x001, 23, true}, {0x002, 22, true}, {0x010, 11, false}, {0x100, 0, false},
               {0x200, 4, false}, {0, 0xFFFF, false}};
  for (const auto& c : cases) {
    AdapterSettings s;
    s.isdnSwitchType = c.mask;
    Rig rig(emu::OsKind::kWin2000, {s});
    rig.Boot();
    ASSERT_NE(rig.Adapter(0), nullptr) << c.mask;
    EXPECT_EQ(rig.Adapter(0)->ControllerConfigs[0].DChannelProtocol, c.protocol) << c.mask;
    // The flag is reduced to zero or non-zero, as its exact value is not part of the check.
    EXPECT_EQ(rig.Adapter(0)->UsSwitchType != 0, c.us) << c.mask;
  }
}

// Four links on two controllers give two links for each controller. The netcard number is a
// parameter so that two adapters on one machine can be told apart.
AdapterSettings TwoControllers(std::uint32_t netcard) {
  AdapterSettings s;
  s.netcardNumber = netcard;
  s.controllers = 2;
  s.wanEndPoints = 4;
  return s;
}

TEST(Numbering, AdaptersGetControllerRangesInTheOrderTheyAreFound) {
  for (auto os : {emu::OsKind::kWin2000, emu::OsKind::kWinNT4}) {
    Rig rig(os, {TwoControllers(1), TwoControllers(2)});
    rig.Boot();
    MiniportAdapter* a = rig.Adapter(0);
    MiniportAdapter* b = rig.Adapter(1);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->CapiControllerBase, 0);
    EXPECT_EQ(b->CapiControllerBase, 2);
    EXPECT_EQ(b->AdapterNumber, 2);
    EXPECT_EQ(std::string(b->AdapterTag, 6), "ZELV_2");
    EXPECT_EQ(a->FirstLineNumber, 0);
    EXPECT_EQ(b->FirstLineNumber, 4);
    EXPECT_EQ(rig.G().NextControllerBase, 4);
    EXPECT_EQ(rig.G().TotalLinks, 8);
    // Windows 2000: the first links belong to the highest controller.
    std::vector<ULONG> controllers;
    // Controllers are numbered from 1 across the machine, so with base 2 the second adapter owns 3
    // and 4.
    for (int l = 0; l < 4; ++l) controllers.push_back(b->LinkTable[l].Controller);
    std::vector<ULONG> expected = os == emu::OsKind::kWin2000 ? std::vector<ULONG>{4, 4, 3, 3}
                                                              : std::vector<ULONG>{3, 3, 4, 4};
    EXPECT_EQ(controllers, expected);
  }
}

// A halted adapter keeps its entry in the global numbering. Starting it again must find that entry
// rather than take a new one; otherwise the next controller base would move from 4 to 6 and the
// link total from 8 to 12.
TEST(Numbering, ReinitialisationKeepsNumbersAndLineIdsAndRefusesAnotherControllerCount) {
  Rig rig(emu::OsKind::kWin2000, {TwoControllers(1), TwoControllers(2)});
  rig.Boot();
  rig.Halt(0);
  ASSERT_EQ(rig.Reinitialize(0), NDIS_STATUS_SUCCESS);
  MiniportAdapter* a = rig.Adapter(0);
  EXPECT_EQ(a->AdapterNumber, 1);
  EXPECT_EQ(a->CapiControllerBase, 0);
  EXPECT_EQ(a->FirstLineNumber, 0);
  EXPECT_EQ(rig.G().AdapterCount, 2);
  EXPECT_EQ(rig.G().TotalLinks, 8);
  EXPECT_EQ(rig.G().NextControllerBase, 4);

  rig.Halt(0);
  // Four controllers for four links divide evenly, so the rule about multiples is kept. What is
  // refused is the change from the two controllers the adapter was numbered with.
  rig.keys_[0].main->SetDword("IsdnNumDChannels", 4);
  // Counted beforehand so that the check asks for exactly one further event, whatever was logged
  // earlier.
  std::size_t illegal = rig.Events().Count(EVT_ILLEGAL_CONFIGURATION);
  EXPECT_EQ(rig.Reinitialize(0), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(rig.Events().Count(EVT_ILLEGAL_CONFIGURATION), illegal + 1);
  // The refused restart must not disturb the ranges handed out before, and the halted adapter
  // still counts as one of the two.
  EXPECT_EQ(rig.G().NextControllerBase, 4);
  EXPECT_EQ(rig.G().AdapterCount, 2);
}

// A netcard number of 0 must not be taken for an entry that is still unused. The adapter has to be
// entered as a new one and become number 1.
TEST(Numbering, NetcardNumberZeroDoesNotMatchAnEmptyEntry) {
  AdapterSettings s;
  s.netcardNumber = 0;
  Rig rig(emu::OsKind::kWin2000, {s});
  rig.Boot();
  ASSERT_NE(rig.Adapter(0), nullptr);
  EXPECT_EQ(rig.Adapter(0)->AdapterNumber, 1);
  EXPECT_EQ(std::string(rig.Adapter(0)->AdapterTag, 6), "ZELV_1");
}

// Eight adapters is the limit. Distinct netcard numbers make each one a separate entry, and the
// ninth must fail with a single event while the count stays at 8.
TEST(Numbering, ANinthAdapterIsRefused) {
  std::vector<AdapterSettings> adapters;
  for (std::uint32_t i = 1; i <= 9; ++i) {
    AdapterSettings s;
    s.netcardNumber = i;
    s.wanEndPoints = 1;
    adapters.push_back(s);
  }
  Rig rig(emu::OsKind::kWin2000, adapters);
  rig.Boot();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(rig.Status(i), NDIS_STATUS_SUCCESS) << i;
  EXPECT_EQ(rig.Status(8), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(rig.Events().Count(EVT_ILLEGAL_CONFIGURATION), 1u);
  EXPECT_EQ(rig.G().AdapterCount, 8);
}

TEST(Numbering, AFailedAdapterGivesItsNumbersBack) {
  AdapterSettings pci;  // no layer for family 1 yet: its start fails after numbering
  pci.cardFamily = 1;
  AdapterSettings usb;
  usb.netcardNumber = 2;
  Rig rig(emu::OsKind::kWin2000, {pci, usb});
  rig.Boot();
  EXPECT_NE(rig.Status(0), NDIS_STATUS_SUCCESS);
  ASSERT_NE(rig.Adapter(1), nullptr);
  EXPECT_EQ(rig.Adapter(1)->AdapterNumber, 1);
  EXPECT_EQ(rig.Adapter(1)->CapiControllerBase, 0);
  // Just the two links of the second adapter; those of the failed one have been subtracted again.
  EXPECT_EQ(rig.G().TotalLinks, 2);
}

// Each round boots a fresh machine on which allocation number n fails, so every allocation of the
// start gets its turn. A failed start must have cleaned up completely. A start that succeeds in
// spite of the failure is halted and then checked the same way.
TEST(Allocation, EveryFailingAllocationGivesBackWhatWasTaken) {
  std::size_t memoryEvents = 0;
  for (std::uint64_t n = 1;; ++n) {
    // Bounds the loop in case a start never gets through without meeting the failing allocation.
    ASSERT_LT(n, 200u);
    AdapterSettings s;
    s.controllers = 2;
    s.wanEndPoints = 4;
    Rig rig(emu::OsKind::kWin2000, {s});
    rig.Kernel().FailNthAllocation(n);
    rig.Boot();
    bool hit = rig.Kernel().FailedAllocations() > 0;
    if (rig.Status(0) == NDIS_STATUS_SUCCESS) {
      rig.Halt(0);
      EXPECT_EQ(rig.HeldBlocks(), 0u) << n;
      // Success without a failed allocation means that n is past the last one, so all of them have
      // been covered.
      if (!hit) break;
      continue;
    }
    // A start may fail here for no other reason than the forced shortage.
    EXPECT_TRUE(hit) << n;
    EXPECT_EQ(rig.HeldBlocks(), 0u) << n;
    EXPECT_EQ(rig.G().AdapterCount, 0) << n;
    EXPECT_EQ(emu::ndis::ControlOf(rig.machine_).openConfigurationHandles, 0u) << n;
    memoryEvents += rig.Events().Count(EVT_NO_MEMORY);
  }
  EXPECT_GE(memoryEvents, 6u);  // the record and its five tables each failed once at least
}

// Builds a message whose fields are stored low byte first: the length 12 at offset 0 and the
// number at offset 6. Number 300 (0x12C) becomes 0x2C, 0x01.
std::vector<std::uint8_t> Message(std::uint16_t number) {
  // A 12-byte LISTEN_CONF-like message whose message number is the index.
  return {12, 0, 1, 0, 0x05, 0x81, static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8),
          1, 0, 0, 0};
}

// With 8 buffers and no drain in between, the first 8 of 1000 messages are kept and 1000 - 8 = 992
// are dropped. A full queue discards the newcomer and does not overwrite what is waiting.
TEST(UpPath, AShortageOfBuffersDropsMessagesAndKeepsTheFirstInOrder) {
  AdapterSettings s;
  s.intrBufferCnt = 8;
  Rig rig(emu::OsKind::kWin2000, {s});
  rig.Boot();
  MiniportAdapter* a = rig.Adapter(0);
  // Calls into the driver from outside the boot need the machine as the current context.
  emu::ContextScope scope(&rig.machine_);
  for (std::uint16_t i = 0; i < 1000; ++i) testing::LayerIndicate(a, Message(i));
  EXPECT_EQ(rig.Layer().dropped, 992u);
  EXPECT_TRUE(Has(rig.Log(), "Read queue empty! Increase IntrBufferCnt!"));
  std::vector<int> numbers;
  // The list is circular and its head is not a buffer, so the walk ends on reaching the head
  // again. CONTAINING_RECORD leads from the embedded Link back to its buffer.
  for (PLIST_ENTRY e = a->IntrMsgQueue.Flink; e != &a->IntrMsgQueue; e = e->Flink) {
    auto* b = CONTAINING_RECORD(e, IntrQueueBuffer, Link);
    EXPECT_EQ(b->Kind, kMsgKindCapi);
    numbers.push_back(b->Message[6]);
  }
  EXPECT_EQ(numbers, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  // The pump timer was set to 0 ms: the queue drains when the world runs.
  rig.world_.RunUntilIdle();
  EXPECT_TRUE(IsListEmpty(&a->IntrMsgQueue));
  int free = 0;
  // All 8 buffers must be back on the free list; a lower count would mean that draining loses
  // buffers and later messages run short.
  for (PLIST_ENTRY e = a->FreeMsgQueue.Flink; e != &a->FreeMsgQueue; e = e->Flink) ++free;
  EXPECT_EQ(free, 8);
}

// Two separate limits: the block must fit the message area, and the length in the message header
// must not exceed the block.
TEST(UpPath, MessagesThatDoNotFitTheMessageAreaAreRefused) {
  Rig rig(emu::OsKind::kWin2000);
  rig.Boot();
  MiniportAdapter* a = rig.Adapter(0);
  emu::ContextScope scope(&rig.machine_);
  std::vector<std::uint8_t> big(kMsgAreaSize + 1, 0);
  // The header claims a plausible 12 bytes, so the refusal comes from the block size alone.
  big[0] = 12;
  EXPECT_EQ(ZaiIndicateMessage(a, big.data(), static_cast<ULONG>(big.size())), NDIS_STATUS_INVALID_LENGTH);
  auto lying = Message(1);
  lying[0] = 40;  // claims more than is there
  EXPECT_EQ(ZaiIndicateMessage(a, lying.data(), static_cast<ULONG>(lying.size())), NDIS_STATUS_INVALID_LENGTH);
  // One byte less is exactly the size of the area and must be accepted, so the limit is inclusive.
  big.resize(kMsgAreaSize);
  EXPECT_EQ(ZaiIndicateMessage(a, big.data(), static_cast<ULONG>(big.size())), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(ZaiIndicateCardReady(a), NDIS_STATUS_SUCCESS);
  rig.world_.RunUntilIdle();
  EXPECT_TRUE(a->CardReady);
  rig.Halt(0);
  // StartUp shows that "halt" ends the call list, so the entry before it is the release, which
  // must come first.
  EXPECT_EQ(rig.Layer().calls.at(rig.Layer().calls.size() - 2), "release 1");
}

// The world is not run between scheduling and halting, so the item is still pending when the halt
// begins. A second request is refused while the first is outstanding.
TEST(Halt, WaitsForAScheduledResetWorkItemAndKeepsItAwayFromTheCard) {
  Rig rig(emu::OsKind::kWin2000);
  rig.Boot();
  MiniportAdapter* a = rig.Adapter(0);
  {
    emu::ContextScope scope(&rig.machine_);
    ASSERT_EQ(NMPScheduleResetWorkItem(a), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(NMPScheduleResetWorkItem(a), NDIS_STATUS_FAILURE);
  }
  rig.Halt(0);
  // Has to be checked before the second half of the test, which writes this very line into the
  // accumulated log.
  EXPECT_FALSE(Has(rig.Log(), "enter NMPResetAtPassiveLevel"));
  EXPECT_EQ(rig.HeldBlocks(), 0u);
  // Without a halt the item runs its reset.
  ASSERT_EQ(rig.Reinitialize(0), NDIS_STATUS_SUCCESS);
  {
    emu::ContextScope scope(&rig.machine_);
    // The adapter is fetched again because the halt freed the record that a points to.
    ASSERT_EQ(NMPScheduleResetWorkItem(rig.Adapter(0)), NDIS_STATUS_SUCCESS);
  }
  rig.world_.RunUntilIdle();
  EXPECT_TRUE(Has(rig.Log(), "enter NMPResetAtPassiveLevel"));
}

TEST(DriverEntry, AFailedRegistrationIsLoggedAndNoAdapterStarts) {
  Rig rig(emu::OsKind::kWin2000);
  // Set before the boot, because the registration takes place while the driver is loaded.
  emu::ndis::ControlOf(rig.machine_).failRegisterMiniport = NDIS_STATUS_RESOURCES;
  rig.Boot();
  const auto* e = rig.Event(EVT_REGISTER_FAILED);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->DumpWord(0), static_cast<std::uint32_t>(NDIS_STATUS_RESOURCES));
  EXPECT_TRUE(emu::ndis::FindMiniportDriver(rig.machine_, "zelvwan")->miniports.empty());
  EXPECT_TRUE(rig.Layer().calls.empty());
}

// "222" is reserved for CAPI, so the dial-up entries are "111" and "333", and "333" moves up to
// index 1. The caller id is taken from the first number of the list.
TEST(Controllers, MsnsOfTheCapiListStayOutOfTheDialupEntriesAndGiveTheCallerId) {
  AdapterSettings s;
  ControllerSettings c;
  c.msns = {"111", "222", "333"};
  c.capiMsns = {"222"};
  c.bChannelProtocol = 3;
  s.controllerSettings = {c};
  Rig rig(emu::OsKind::kWin2000, {s});
  rig.Boot();
  MiniportAdapter* a = rig.Adapter(0);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->CstCount, 2);
  // The length octet does not count itself: one octet 0x80 and three digits make 4.
  EXPECT_EQ(a->CST[0].Number[0], 4);  // {length, 0x80, "111"}
  EXPECT_EQ(a->CST[0].Number[1], 0x80);
  EXPECT_EQ(a->CST[0].Number[2], '1');
  EXPECT_EQ(a->CST[1].Number[2], '3');
  EXPECT_EQ(a->CST[0].CipMask, 0x80010016u);
  EXPECT_EQ(a->CST[0].Port, 1);
  EXPECT_EQ(a->CST[0].MaxIncomingLines, 2);
  EXPECT_TRUE(Has(rig.Log(), "MSN >222< not added for Controller 1 (reserved for CAPI)"));
  EXPECT_TRUE(Has(rig.Log(), "CST #1  ApplID=1  CapiContr=1  CIPMask=$80010016  Controller=1  LineCount=2  MSN=>333<"));
  // Caller id: the first MSN, on both links, {length, type 0, presentation 0x80, digits}.
  for (int l = 0; l < 2; ++l) {
    const UCHAR* own = a->LinkTable[l].OwnNumber;
    // Here the length covers two octets ahead of the digits, so 5 - 2 = 3 digits start at offset
    // 3.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(own + 3), own[0] - 2), "111");
    EXPECT_EQ(own[1], 0x00);
    EXPECT_EQ(own[2], 0x80);
    // The configured value 3 is stored in the link as 2.
    EXPECT_EQ(a->LinkTable[l].BChannelProtocol, 2);
  }
}

TEST(Controllers, SingleCallerIdReplacesTheFirstMsn) {
  AdapterSettings s;
  ControllerSettings c;
  c.msns = {"111"};
  c.singleCallerIdFlag = 1;
  // The bar separates the number from the subaddress: "999" goes to OwnNumber and "12" to
  // OwnSubaddress.
  c.singleCallerIdNr = "999|12";
  s.controllerSettings = {c};
  Rig rig(emu::OsKind::kWin2000, {s});
  rig.Boot();
  const WanLink& link = rig.Adapter(0)->LinkTable[0];
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(link.OwnNumber + 3), link.OwnNumber[0] - 2), "999");
  EXPECT_EQ(link.OwnSubaddress[0], 4);  // {length, 0x80, 0x50, "12"}
  EXPECT_EQ(link.OwnSubaddress[3], '1');
}

TEST(Controllers, Nt4PortMsnsTakeTheirLineCounts) {
  AdapterSettings s;
  ControllerSettings c;
  c.msns = {"123", "456"};
  // With no line counts written, only LineCount2 exists, added by the callback below. The first
  // number falls back to 2 and the second takes its 1.
  c.lineCounts = {};
  s.controllerSettings = {c};
  Rig rig(emu::OsKind::kWinNT4, {s}, [](std::vector<AdapterKeys>& k) { k[0].controllerVendor[0]->SetDword("LineCount2", 1); });
  rig.Boot();
  MiniportAdapter* a = rig.Adapter(0);
  ASSERT_EQ(a->CstCount, 2);
  EXPECT_EQ(a->CST[0].MaxIncomingLines, 2);
  EXPECT_EQ(a->CST[1].MaxIncomingLines, 1);
  EXPECT_TRUE(Has(rig.Log(), "LineCount1 Value not found using default Value 2"));
}

TEST(Controllers, UsSwitchNumbersAndSpidsAreCutToTheirFields) {
  AdapterSettings s;
  s.isdnSwitchType = 0x2;  // protocol 22
  ControllerSettings c;
  std::string number(43, '5');
  std::string subaddress(39, '7');
  c.lines = {{number, subaddress, "0101"}, {"222", "", "0202"}};
  c.capiMsns = {"222"};
  // Ten more entries than the table can hold beside the others: 1 default + 2 lines + 7 of these
  // fill the 10 places, and the last three are left out.
  for (int i = 1; i <= 10; ++i) c.msnSpids.push_back({"9" + std::to_string(i), "SP" + std::to_string(i)});
  s.controllerSettings = {c};
  Rig rig(emu::OsKind::kWin2000, {s});
  rig.Boot();
  MiniportAdapter* a = rig.Adapter(0);
  ASSERT_NE(a, nullptr);
  const ControllerConfig& cfg = a->ControllerConfigs[0];
  EXPECT_EQ(cfg.SpidCount, 10);  // the default, two lines, then the table is full
  EXPECT_EQ(std::string(cfg.Spid[1].DirectoryNumber), std::string(21, '5'));
  EXPECT_EQ(cfg.Spid[1].DirectoryNumberLength, 21);
  EXPECT_EQ(std::string(cfg.Spid[1].Subaddress), std::string(21, '7'));
  EXPECT_EQ(std::string(cfg.Spid[1].Spid), "0101");
  const WanLink& link = a->LinkTable[0];
  // The length octet takes one of the 32 bytes and counts the remaining 31, so 29 of the 43 digits
  // are kept after the two leading octets.
  EXPECT_EQ(link.OwnNumber[0], 31);  // cut to the structure's 32 bytes
  EXPECT_EQ(link.OwnSubaddress[0], 31);
  ASSERT_EQ(a->CstCount, 1);  // "222" is reserved for CAPI
  EXPECT_TRUE(Has(rig.Log(), "MSN >222< not added for Controller 1 (reserved for CAPI)"));
  EXPECT_TRUE(Has(rig.Log(), "SPID table full"));
}

}  // namespace
}  // namespace zelvwan
