// DATA_B3 blocks per second through a frame-protocol layer and its
// emulated card: the USB adapter layer with the Vintorra USB adapter, and
// the FIFO layers with the Brisotta and OXV3 cards. A call from the card's
// controller to a card on another line of the exchange, then blocks of
// 2,048 bytes sent with a window of 7 and confirmed by the card as they
// leave on the B channel. Counters: blocks per second of virtual time (the
// B channel's 64 kbit/s bounds it) and per second of wall time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "platform/ndis/NdisDevice.h"
#include "platform/ndis/NdisLoader.h"
#include "platform/usb/UsbPort.h"
#include "platform/usb/Usbdi.h"
#include "sim/capicard/CapiCodec.h"
#include "sim/pcicards/FifoCard.h"
#include "sim/usbadapter/VinUsbAdapter.h"
#include "windows/include/ZelvShared.h"
#include "windows/zelvwan/core/Adapter.h"
#include "windows/zelvwan/testing/AdapterRegistry.h"
#include "windows/zelvwan/testing/TestMachine.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace capi = sim::capicard::capi;
using zelvwan::MiniportAdapter;

constexpr std::uint16_t kAppl = 3;
constexpr std::size_t kBlock = 2048;
// Both the limit in SendData and the window given at registration; the check on the peer's count
// at the end leans on it too.
constexpr int kWindow = 7;

// The host side above the layer: sets the call up and keeps the data window full.
struct Host {
  MiniportAdapter* adapter = nullptr;
  std::uint32_t plci = 0, ncci = 0;
  bool connected = false;
  // A block moves from toSend to inFlight to confirmed, so the three always add up to the number
  // of blocks asked for.
  int inFlight = 0;
  int toSend = 0;
  int confirmed = 0;
  std::uint16_t number = 1;

  // Puts four octets in front of the message, the second of them 0x01, and the data straight
  // behind it, so the layer gets one contiguous buffer.
  void Write(const Bytes& m, const Bytes& data = {}) {
    Bytes b(4, 0);
    b[1] = 0x01;
    b.insert(b.end(), m.begin(), m.end());
    b.insert(b.end(), data.begin(), data.end());
    adapter->Zai.ZAI_WriteMsg(adapter, b.data(), static_cast<ULONG>(b.size()));
  }
  void SendData() {
    static const Bytes data(kBlock, 0x5A);
    // Does nothing until connected is set, then fills the window: with 200 blocks to send and none
    // in flight it writes seven and leaves 193.
    while (connected && inFlight < kWindow && toSend > 0) {
      capi::Writer w(kAppl, capi::kDataB3, capi::kReq, number++);
      // The writer's constructor has already raised number, so the data handle is one above the
      // message number: message 5 carries handle 6. Handle counts confirmations without looking at
      // the handle. The data pointer stays 0 because the block follows the message.
      w.U32(ncci).U32(0).U16(static_cast<std::uint16_t>(kBlock)).U16(number).U16(0);
      Write(w.Finish(), data);
      ++inFlight;
      --toSend;
    }
  }
  // Takes the length from the first two octets, low one first, and the connection identifier from
  // offset 8, right behind the header. Each step of the call is started by the message that ends
  // the one before it.
  void Handle(const std::uint8_t* m) {
    std::uint16_t length = static_cast<std::uint16_t>(m[0] | m[1] << 8);
    std::span<const std::uint8_t> s(m, length);
    std::uint32_t id = capi::GetU32(s, 8);
    std::uint8_t command = m[4], sub = m[5];
    if (command == capi::kConnect && sub == capi::kConf) {
      plci = id;
    } else if (command == capi::kConnectActive && sub == capi::kInd) {
      Write(capi::Writer(kAppl, capi::kConnectActive, capi::kResp, number++).U32(id).Finish());
      // Uses the plci kept from CONNECT_CONF, which has to have been handled before this
      // indication.
      Write(capi::Writer(kAppl, capi::kConnectB3, capi::kReq, number++).U32(plci).Empty().Finish());
    } else if (command == capi::kConnectB3 && sub == capi::kConf) {
      ncci = id;
    } else if (command == capi::kConnectB3Active && sub == capi::kInd) {
      Write(capi::Writer(kAppl, capi::kConnectB3Active, capi::kResp, number++).U32(id).Finish());
      // Must be set before SendData, whose loop tests it; otherwise no first block goes out and no
      // confirmation would ever start the next.
      connected = true;
      SendData();
    } else if (command == capi::kDataB3 && sub == capi::kConf) {
      // Each confirmation frees one place, so the count goes from 7 to 6 and SendData brings it
      // back to 7 while blocks remain.
      --inFlight;
      ++confirmed;
      SendData();
    }
  }
};

// The state belongs to the current machine, so callers need that machine's context; each iteration
// builds a new machine and so starts with a fresh Host.
Host& HostOf() { return emu::ThisMachine().Local<Host>(); }

// Stands in for the adapter's own timer function and empties the interrupt queue until the list
// returns null. Every buffer goes back to the free list whatever its kind, and only after Handle
// is done, since Handle reads the message in place.
VOID Pump(PVOID, PVOID context, PVOID, PVOID) {
  auto* adapter = static_cast<MiniportAdapter*>(context);
  while (PLIST_ENTRY e = NdisInterlockedRemoveHeadList(&adapter->IntrMsgQueue, &adapter->IntrMsgQueueLock)) {
    auto* b = CONTAINING_RECORD(e, zelvwan::IntrQueueBuffer, Link);
    if (b->Kind == zelvwan::kMsgKindCardReady) adapter->CardReady = TRUE;
    if (b->Kind == zelvwan::kMsgKindCapi) HostOf().Handle(b->Message);
    zelvwan::ZaiReturnFreeBuffer(adapter, b);
  }
}

// The far end: a card whose application takes the call and every block.
struct Peer {
  sim::capicard::Card& card;
  std::uint16_t number = 1;
  std::uint64_t blocks = 0;
  void Put(const Bytes& m) { card.PutMessage(m); }
  void Receive(std::span<const std::uint8_t> m) {
    capi::Header h;
    if (!capi::ParseHeader(m, h)) return;
    std::uint32_t id = capi::GetU32(m, 8);
    if (h.command == capi::kConnect && h.subcommand == capi::kInd) {
      const Bytes bprot = {0, 0, 1, 0, 0, 0, 0, 0, 0};
      Put(capi::Writer(2, capi::kConnect, capi::kResp, number++).U32(id).U16(0).Struct(bprot).Empty().Empty().Empty().Empty().Finish());
    } else if (h.command == capi::kConnectActive && h.subcommand == capi::kInd) {
      Put(capi::Writer(2, capi::kConnectActive, capi::kResp, number++).U32(id).Finish());
    } else if (h.command == capi::kConnectB3 && h.subcommand == capi::kInd) {
      Put(capi::Writer(2, capi::kConnectB3, capi::kResp, number++).U32(id).U16(0).Empty().Finish());
    } else if (h.command == capi::kConnectB3Active && h.subcommand == capi::kInd) {
      Put(capi::Writer(2, capi::kConnectB3Active, capi::kResp, number++).U32(id).Finish());
    } else if (h.command == capi::kDataB3 && h.subcommand == capi::kInd) {
      ++blocks;
      // The handle is at offset 18: 8 octets of header, 4 of NCCI, 4 of data pointer and 2 of
      // length. Returning it releases the block, without which CAPI's data window towards this
      // application would fill up.
      Put(capi::Writer(2, capi::kDataB3, capi::kResp, number++).U32(id).U16(capi::GetU16(m, 18)).Finish());
    }
  }
};

enum Kind { kUsb, kBrisotta, kOxv3 };

// Each iteration builds a new world, boots the machine and sets up the call with the timer paused,
// then times only the wait for the confirmations. The sums run over all iterations.
void DataB3Through(benchmark::State& state, Kind kind) {
  const int blocks = static_cast<int>(state.range(0));
  double virtualSeconds = 0, wallSeconds = 0;
  std::int64_t total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    emu::World world;
    sim::isdn::Exchange exchange(world);
    auto lineA = exchange.AddLine({"a", sim::isdn::LineKind::kBasicRate, sim::isdn::Access::kPointToMultipoint,
                                   sim::isdn::DChannelProtocol::kDss1, {"100"}});
    auto lineB = exchange.AddLine({"b", sim::isdn::LineKind::kBasicRate, sim::isdn::Access::kPointToMultipoint,
                                   sim::isdn::DChannelProtocol::kDss1, {"200"}});
    emu::Machine& m = zelvwan::testing::AddZelvwanMachine(world, emu::OsKind::kWin2000, "bench");
    zelvwan::testing::AdapterSettings s;
    s.logMask = 0x1;
    // Family and type in the registry go with the emulated card built below; the 273 for OXV3
    // appears again in the card's own configuration and has to stay equal.
    s.cardFamily = kind == kUsb ? 7 : kind == kBrisotta ? 6 : 2;
    s.cardType = kind == kOxv3 ? 273 : 1;
    zelvwan::testing::WriteAdapterRegistry(m, 0, s);
    // An ofstream does not create directories, so this has to come before the image is written,
    // and the image is in place before Boot.
    std::filesystem::create_directories(m.DriversDir());
    {
      namespace sp = sim::pcicards;
      sp::ImageFamily family = kind == kBrisotta ? sp::ImageFamily::kBrisotta : sp::ImageFamily::kOxv3;
      Bytes image = kind == kUsb ? sim::usbadapter::MakeFirmwareImage() : sp::MakeCardImage(family);
      std::ofstream f(m.DriversDir() / (kind == kUsb ? "VinUSBFW.bin" : sp::ImageFileName(family)), std::ios::binary);
      f.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    sim::capicard::Card peerCard(exchange, {lineB});
    Peer peer{peerCard};
    peerCard.SetHostSink([&](std::span<const std::uint8_t> msg) { peer.Receive(msg); });
    peerCard.Register(2, {});
    // The CIP mask has one bit per CIP value. The caller uses CIP 2, which is bit 2 (0x4) and set
    // in 0x1FFF03FF, so the call is offered to this application.
    peerCard.PutMessage(capi::Writer(2, capi::kListen, capi::kReq, 1).U32(1).U32(0).U32(0x1FFF03FF).U32(0).Empty().Empty().Finish());
    // Only one of the two is filled. Declared after world and exchange, they are destroyed before
    // the things they refer to.
    std::unique_ptr<sim::usbadapter::VinUsbAdapter> device;
    std::unique_ptr<sim::pcicards::FifoCard> card;
    if (kind != kUsb) {
      sim::pcicards::FifoCardConfig c;
      c.family = kind == kBrisotta ? sim::pcicards::FifoFamily::kBrisotta : sim::pcicards::FifoFamily::kOxv3;
      c.cardType = kind == kOxv3 ? 273 : 1;
      c.firmware.card.manufacturerId = zelv::kCapiManufacturerId;
      card = std::make_unique<sim::pcicards::FifoCard>(m, exchange, std::vector<sim::isdn::LineId>{lineA}, c);
    } else {
      // The adapter is created and plugged in with the machine as current context, and tied to the
      // miniport's instance before Boot.
      emu::ContextScope scope(&m);
      sim::usbadapter::AdapterConfig c;
      c.card.manufacturerId = zelv::kCapiManufacturerId;
      device = std::make_unique<sim::usbadapter::VinUsbAdapter>(exchange, std::vector<sim::isdn::LineId>{lineA}, c);
      emu::usb::Port& port = emu::usb::PlugDevice(m, *device);
      emu::ndis::SetAdapterPhysicalDevice(m, "zelvwan", "0000", emu::usb::PhysicalDeviceOf(port));
    }
    m.Boot();
    auto* adapter = static_cast<MiniportAdapter*>(
        emu::ndis::FindMiniportDriver(m, "zelvwan")->miniports.at(0)->adapterContext);
    // Has to be in place before the wait below, because Pump is what sets CardReady from the
    // queued message.
    adapter->PumpTimer.MiniportTimerFunction = Pump;
    world.RunUntil([&] { return adapter->CardReady != 0; }, 10 * emu::kSecond);
    Host* host;
    {
      emu::ContextScope scope(&m);
      // NDIS runs timer functions at DISPATCH_LEVEL, so the first calls into the layer are made at
      // the level Pump has later.
      emu::nt::IrqlScope irql(DISPATCH_LEVEL);
      host = &HostOf();
      host->adapter = adapter;
      host->toSend = blocks;
      // Registration comes before CONNECT_REQ, which already carries this application number.
      adapter->Zai.ZAI_RegisterApplication(adapter, 2048, 2, kWindow, 2048, kAppl);
      capi::Writer w(kAppl, capi::kConnect, capi::kReq, host->number++);
      // The digits are the number of line b, where the peer card listens; the B protocol octets
      // are the ones the peer answers with.
      const Bytes called = {0x81, '2', '0', '0'};
      const Bytes bprot = {0, 0, 1, 0, 0, 0, 0, 0, 0};
      w.U32(1).U16(2).Struct(called).Empty().Empty().Empty().Struct(bprot).Empty().Empty().Empty().Empty();
      host->Write(w.Finish());
    }
    world.RunUntil([&] { return host->connected; }, 20 * emu::kSecond);
    state.ResumeTiming();
    emu::Ticks start = world.Now();
    auto wallStart = std::chrono::steady_clock::now();
    // A block is 16,384 bits, or 0.256 s at 64 kbit/s, so 200 blocks need about 51 s of virtual
    // time, far below the limit.
    world.RunUntil([&] { return host->confirmed >= blocks; }, 3600 * emu::kSecond);
    auto wall = std::chrono::steady_clock::now() - wallStart;
    state.PauseTiming();
    virtualSeconds += static_cast<double>(world.Now() - start) / emu::kSecond;
    wallSeconds += std::chrono::duration<double>(wall).count();
    total += host->confirmed;
    // The last window may still be on its way to the peer, so 193 of 200 blocks are enough there.
    // The subtraction is unsigned, so the block count must be at least kWindow.
    if (host->confirmed < blocks || peer.blocks < static_cast<std::uint64_t>(blocks) - kWindow)
      state.SkipWithError("the blocks did not all arrive");
    m.Shutdown();
    // The benchmark loop stops the timer itself when it ends, so it must be running again here.
    state.ResumeTiming();
  }
  state.counters["blocks_per_virtual_s"] = virtualSeconds > 0 ? total / virtualSeconds : 0;
  state.counters["blocks_per_wall_s"] = wallSeconds > 0 ? total / wallSeconds : 0;
}
void BM_DataB3ThroughUsb(benchmark::State& state) { DataB3Through(state, kUsb); }
void BM_DataB3ThroughBrisotta(benchmark::State& state) { DataB3Through(state, kBrisotta); }
void BM_DataB3ThroughOxv3(benchmark::State& state) { DataB3Through(state, kOxv3); }
// Three fixed iterations of 200 blocks keep the run short, as each one boots a machine.
BENCHMARK(BM_DataB3ThroughUsb)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DataB3ThroughBrisotta)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DataB3ThroughOxv3)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
