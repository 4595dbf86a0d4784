/*
 * Runs the PCI resource code against an emulated machine: finding a card by its ids, claiming its
 * ranges and interrupt, giving them back, and turning adapter data into product ids. The cases
 * that need a card boot a fresh rig, plug the card in and call the driver functions directly.
 * Failures are scripted through result queues in the PCI control block, whose counters then show
 * whether claims and releases balance. Event log texts and collected asserts are the other
 * evidence.
 */
#include "windows/zelvwan/adapters/PciResources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/nt/EventLog.h"
#include "platform/nt/Ke.h"
#include "windows/zelvwan/testing/AdapterRegistry.h"
#include "windows/zelvwan/testing/TestLayer.h"
#include "windows/zelvwan/testing/TestMachine.h"

namespace zelvwan {
namespace {

// One booted adapter (the test layer stands in for the family) with a PCI
// slot the cases fill.
struct PciRig {
  // The world comes first because machine is a reference bound from it in the initialiser list.
  emu::World world;
  emu::Machine& machine;
  std::vector<std::string> asserts;
  // Declared after asserts, so the vector exists before the handler can push into it and outlives
  // it on destruction; asserts raised during Boot are caught too.
  emu::nt::ScopedAssertHandler handler{[this](const std::string& what) { asserts.push_back(what); }};
  std::vector<std::uint8_t> memory0 = std::vector<std::uint8_t>(4096), memory1 = std::vector<std::uint8_t>(256);

  explicit PciRig(emu::OsKind os = emu::OsKind::kWin2000, std::uint32_t family = 6)
      : machine(testing::AddZelvwanMachine(world, os, "pci")) {
    testing::AdapterSettings s;
    s.cardFamily = family;
    testing::WriteAdapterRegistry(machine, 0, s);
    testing::InstallTestLayer(machine, static_cast<USHORT>(family));
    // Settings and layer are in place before Boot; Adapter() relies on the layer having an adapter
    // at index 0 afterwards.
    machine.Boot();
  }
  MiniportAdapter* Adapter() { return testing::LayerState(machine).adapters.at(0); }
  emu::ndis::PciControl& Control() { return emu::ndis::PciControlOf(machine); }
  emu::ndis::PciCard& Plug(bool withInterrupt = true, std::uint32_t vector = 11) {
    emu::ndis::PciCardConfig c;
    c.vendorId = 0x1A7E;
    c.deviceId = 0x0102;
    c.revisionId = 3;
    // The order fixes the slots the cases check: res[0] and res[2] are memory, res[1] is the port
    // range without backing bytes.
    c.ranges = {{true, 0xFE000000, 4096, &memory0}, {false, 0xD000, 32, nullptr}, {true, 0xFE001000, 256, &memory1}};
    if (withInterrupt) c.interruptVector = vector;
    c.interruptLevel = 11;
    return emu::ndis::PlugPciCard(machine, 0, 0, c);
  }
  std::size_t Events(ULONG code) { return emu::nt::EventLogOf(machine).Count(code); }
  std::string EventText(ULONG code) {
    auto e = emu::nt::EventLogOf(machine).WithCode(code);
    // Joins the first two strings of the latest event, so one with an empty second string ends in
    // a bar, as in "11|".
    return e.empty() ? std::string("<none>") : e.back()->String(0) + "|" + e.back()->String(1);
  }
};

TEST(CheckForAdapter, MatchesVendorAndTheNonZeroExpectedIds) {
  struct Case {
    USHORT vendor, device, revision;
    NDIS_STATUS result;
  } cases[] = {
      {0x1A7E, 0x0102, 3, NDIS_STATUS_SUCCESS}, {0x1A7E, 0, 0, NDIS_STATUS_SUCCESS},
      {0x1A7F, 0x0102, 3, NDIS_STATUS_ADAPTER_NOT_FOUND}, {0x1A7E, 0x0103, 0, NDIS_STATUS_ADAPTER_NOT_FOUND},
      {0x1A7E, 0, 4, NDIS_STATUS_ADAPTER_NOT_FOUND},
  };
  PciRig rig;
  rig.Plug();
  emu::ContextScope scope(&rig.machine);
  for (const auto& c : cases) {
    // The ids go in and out through the pointers, so each case passes copies. A zero matches any
    // id and is replaced by the card's own value.
    USHORT device = c.device, revision = c.revision;
    UCHAR config[64];
    EXPECT_EQ(CheckForAdapter(rig.Adapter(), 0, c.vendor, &device, &revision, config), c.result) << c.vendor;
    if (c.result == NDIS_STATUS_SUCCESS) {
      EXPECT_EQ(device, 0x0102);
      EXPECT_EQ(revision, 3);
    } else {
      // A mismatch must leave the ids untouched: for {0x1A7E, 0, 4} the device stays 0 although
      // only the revision differs.
      EXPECT_EQ(device, c.device);
      EXPECT_EQ(revision, c.revision);
    }
  }
  USHORT device = 0, revision = 0;
  UCHAR config[64];
  // Slot 5 is empty. The vendor is right and zero ids match any card, so only the missing card can
  // make this fail.
  EXPECT_EQ(CheckForAdapter(rig.Adapter(), 5, 0x1A7E, &device, &revision, config), NDIS_STATUS_ADAPTER_NOT_FOUND);
}

TEST(AssignPciResources, ClaimsEveryRangeAndTheInterruptAndReleasesThem) {
  PciRig rig;
  auto& card = rig.Plug(true, 0);  // vector 0 is a vector like any other
  emu::ContextScope scope(&rig.machine);
  PciResource res[kPciResourceCount];
  PciInterrupt irq{};
  ASSERT_EQ(AssignPciResources(rig.Adapter(), 0, res, &irq), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(res[0].Type, kPciResourceMemory);
  EXPECT_EQ(res[0].VirtualAddress, rig.memory0.data());
  EXPECT_EQ(res[0].Mapped, 1);
  EXPECT_EQ(res[1].Type, kPciResourcePort);
  // A port range is not mapped to memory; the pointer field carries the port number itself.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(res[1].VirtualAddress), 0xD000u);
  EXPECT_EQ(res[2].Length, 256u);
  // The card has three ranges, so the slot behind them keeps type 0.
  EXPECT_EQ(res[3].Type, 0);
  EXPECT_TRUE(irq.Registered);
  // The registered object is the one inside irq, so irq must stay in place until the release.
  EXPECT_EQ(card.registered, &irq.Interrupt);
  EXPECT_EQ(rig.Control().mappedRanges, 2);
  EXPECT_EQ(rig.Control().registeredPorts, 1);
  ReleasePciResources(rig.Adapter(), res, &irq);
  ReleasePciResources(rig.Adapter(), res, &irq);  // a second release gives nothing back twice
  EXPECT_EQ(rig.Control().mappedRanges, 0);
  EXPECT_EQ(rig.Control().registeredPorts, 0);
  EXPECT_EQ(rig.Control().registeredInterrupts, 0);
  EXPECT_TRUE(rig.asserts.empty());
}

TEST(AssignPciResources, ACardWithoutInterruptOrRangesHasNoResources) {
  PciRig rig;
  // The three ranges are still there; the missing interrupt alone makes the claim fail.
  rig.Plug(false);
  emu::ContextScope scope(&rig.machine);
  PciResource res[kPciResourceCount];
  PciInterrupt irq{};
  EXPECT_EQ(AssignPciResources(rig.Adapter(), 0, res, &irq), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(rig.Events(EVT_NO_HW_RESOURCES), 1u);
  // The layers release "on any failure": nothing was registered, so nothing is deregistered.
  ReleasePciResources(rig.Adapter(), res, &irq);
  EXPECT_TRUE(rig.asserts.empty());
  // The queued result is what the next assignment reports; its status then appears in the event as
  // hex text.
  rig.Control().assignResults.push_back(NDIS_STATUS_RESOURCES);
  EXPECT_EQ(AssignPciResources(rig.Adapter(), 0, res, &irq), NDIS_STATUS_RESOURCES);
  EXPECT_EQ(rig.EventText(EVT_ASSIGN_FAILED), "C000009A|");
}

TEST(AssignPciResources, AFailureReleasesWhatWasClaimedAndNamesItsEvent) {
  struct Case {
    const char* what;
    int mapFailAt;   // 1-based memory mapping that fails, 0 none
    int portFail;    // the port registration fails
    NDIS_STATUS status;
    ULONG event;     // 0: no event expected
    const char* text;
  } cases[] = {
      {"second map conflict", 2, 0, STATUS_INSUFFICIENT_RESOURCES, EVT_MEMORY_CONFLICT, "00000000FE001000|256"},
      {"first map claimed", 1, 0, NDIS_STATUS_RESOURCE_CONFLICT, EVT_MEMORY_CLAIMED, "00000000FE000000|4096"},
      {"map other", 1, 0, NDIS_STATUS_FAILURE, EVT_MEMORY_UNMAPPABLE, "00000000FE000000|4096"},
      {"port conflict", 0, 1, STATUS_INSUFFICIENT_RESOURCES, EVT_PORT_CONFLICT, "0000D000|32"},
      {"port claimed", 0, 1, NDIS_STATUS_RESOURCE_CONFLICT, EVT_PORT_CLAIMED, "0000D000|32"},
      {"interrupt unsuccessful", 0, 0, STATUS_UNSUCCESSFUL, EVT_INTERRUPT_UNMAPPABLE, "11|"},
      {"interrupt conflict", 0, 0, STATUS_INSUFFICIENT_RESOURCES, EVT_INTERRUPT_CONFLICT, "11|"},
      {"interrupt claimed", 0, 0, NDIS_STATUS_RESOURCE_CONFLICT, EVT_INTERRUPT_CLAIMED, "11|"},
      {"interrupt other", 0, 0, NDIS_STATUS_FAILURE, 0, nullptr},
  };
  for (const auto& c : cases) {
    // A new rig for each case keeps counters, queues and the event log from carrying over.
    PciRig rig;
    rig.Plug();
    emu::ContextScope scope(&rig.machine);
    auto& ctl = rig.Control();
    if (c.mapFailAt) {
      // Results are used up in call order, so mapFailAt 2 queues one success and then the failure:
      // the range at 0xFE000000 maps, the one at 0xFE001000 does not.
      for (int i = 1; i < c.mapFailAt; ++i) ctl.mapResults.push_back(NDIS_STATUS_SUCCESS);
      ctl.mapResults.push_back(c.status);
    } else if (c.portFail) {
      ctl.portResults.push_back(c.status);
    } else {
      ctl.interruptResults.push_back(c.status);
    }
    PciResource res[kPciResourceCount];
    PciInterrupt irq{};
    EXPECT_EQ(AssignPciResources(rig.Adapter(), 0, res, &irq), c.status) << c.what;
    // Whatever was claimed ahead of the failing step must be returned by AssignPciResources
    // itself, before the release below.
    EXPECT_EQ(ctl.mappedRanges, 0) << c.what;
    EXPECT_EQ(ctl.registeredPorts, 0) << c.what;
    EXPECT_FALSE(irq.Registered) << c.what;
    if (c.event) {
      EXPECT_EQ(rig.EventText(c.event), c.text) << c.what;
    }
    ReleasePciResources(rig.Adapter(), res, &irq);
    EXPECT_TRUE(rig.asserts.empty()) << c.what;
  }
}

TEST(AssignPciResources, OnNt4MemoryIsTranslatedFirst) {
  PciRig rig(emu::OsKind::kWinNT4);
  rig.Plug();
  emu::ContextScope scope(&rig.machine);
  ASSERT_FALSE(Globals().RunningW2K);
  auto& ctl = rig.Control();
  PciResource res[kPciResourceCount];
  PciInterrupt irq{};
  ASSERT_EQ(AssignPciResources(rig.Adapter(), 0, res, &irq), NDIS_STATUS_SUCCESS);
  // Two memory ranges mean two translations; the port range needs none.
  EXPECT_EQ(ctl.translations, 2);
  EXPECT_EQ(res[0].Mapped, 1);
  ReleasePciResources(rig.Adapter(), res, &irq);
  // A translation into I/O space leaves the range unmapped and marked.
  ctl.translateResults = {ULONG{1}};
  ASSERT_EQ(AssignPciResources(rig.Adapter(), 0, res, &irq), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(res[0].Mapped, 0);
  EXPECT_EQ(res[0].InIoSpace, 1);
  // The unmapped slot keeps the bus address in the pointer field, and only the second memory range
  // counts as mapped.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(res[0].VirtualAddress), 0xFE000000u);
  EXPECT_EQ(ctl.mappedRanges, 1);
  ReleasePciResources(rig.Adapter(), res, &irq);
  EXPECT_EQ(ctl.mappedRanges, 0);
  // A failed translation.
  ctl.translateResults = {ULONG{0}, std::nullopt};
  // The first range translates and the second does not, so the event names 0xFE001000 and the
  // first mapping must be undone.
  EXPECT_EQ(AssignPciResources(rig.Adapter(), 0, res, &irq), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(rig.EventText(EVT_TRANSLATE_FAILED), "00000000FE001000|256");
  EXPECT_EQ(ctl.mappedRanges, 0);
  ReleasePciResources(rig.Adapter(), res, &irq);
  EXPECT_TRUE(rig.asserts.empty());
}

TEST(PciInterrupt, RunsTheMiniportsIsr) {
  PciRig rig;
  auto& card = rig.Plug();
  emu::ContextScope scope(&rig.machine);
  PciResource res[kPciResourceCount];
  PciInterrupt irq{};
  ASSERT_EQ(AssignPciResources(rig.Adapter(), 0, res, &irq), NDIS_STATUS_SUCCESS);
  // zelvwan's ISR asks the layer; the test layer has none: not recognised.
  EXPECT_FALSE(card.Interrupt());
  ReleasePciResources(rig.Adapter(), res, &irq);
  EXPECT_FALSE(card.Interrupt());
}

TEST(GetAdapterProdID, FollowsTheFamilyTable) {
  struct Case {
    USHORT family, type;
    ULONG protocol;
    bool ptp;
    USHORT modems;
    ULONG id;
  } cases[] = {
      {2, 1, 11, true, 0, 8005}, {2, 1, 4, true, 0, 8003}, {2, 1, 4, false, 0, 8001},
      {6, 0, 6, false, 0, 3002}, {6, 0, 4, true, 0, 3001},
      {7, 3, 11, false, 0, 7008}, {7, 3, 4, false, 2, 7007},
      {7, 1, 4, false, 0, 1001}, {7, 2, 11, false, 0, 1002},
      {7, 1, 4, false, 1, 2001}, {7, 1, 4, true, 1, 2002}, {7, 1, 11, true, 1, 2003},
      {7, 1, 4, false, 2, 2011}, {7, 2, 4, false, 1, 2021}, {7, 2, 4, true, 2, 2032},
      {7, 2, 11, false, 4, 2043}, {7, 2, 4, false, 3, 2001},
      {8, 1, 11, false, 0, 5007}, {8, 1, 4, false, 0, 5003}, {8, 2, 11, false, 0, 6004}, {8, 2, 4, false, 0, 6002},
      {8, 3, 4, false, 0, 0}, {1, 1, 4, false, 0, 0},
  };
  // The table function needs no machine. For family 7, type 1 and one modem, protocol 4 gives
  // 2001, with ptp 2002, and protocol 11 with ptp 2003; family 1 gives 0.
  for (const auto& c : cases)
    EXPECT_EQ(AdapterProdIDOf(c.family, c.type, c.protocol, c.ptp, c.modems), c.id)
        << c.family << "/" << c.type << "/" << c.protocol << "/" << c.ptp << "/" << c.modems;
}

}  // namespace
}  // namespace zelvwan
