// The PCI layers against whatever a card writes into its memory: each
// input is either a frame (or a bare FIFO entry) the emulated OXV3 card
// puts into its receive FIFO, or a mailbox event with its page that the
// emulated Vintorra PCI card posts, to layers whose cards are running.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/ndis/NdisLoader.h"
#include "sim/pcicards/FifoCard.h"
#include "sim/pcicards/VintorraPciCard.h"
#include "windows/include/ZelvShared.h"
#include "windows/zelvwan/core/Adapter.h"
#include "windows/zelvwan/testing/AdapterRegistry.h"
#include "windows/zelvwan/testing/LayerRecorder.h"
#include "windows/zelvwan/testing/TestMachine.h"

namespace {

namespace sp = sim::pcicards;

// Throws arbitrary card data at two running card layers and lets the simulated world carry on. The
// constructor builds one world with two machines, boots them, waits for both cards and opens a
// CAPI application with a listen on both, so that the data meets layers in normal operation.
// LLVMFuzzerTestOneInput then lets the first input byte choose a raw frame, a raw FIFO entry or a
// mailbox event, runs the world for 5 ms and has Drop clear the recorded messages. Card and driver
// state carries over from one input to the next.
struct Rig {
  emu::World world;
  sim::isdn::Exchange exchange{world};
  std::unique_ptr<sp::FifoCard> fifo;
  std::unique_ptr<sp::VintorraPciCard> vin;
  emu::Machine* fifoMachine = nullptr;
  emu::Machine* vinMachine = nullptr;

  // Registry values and card image must be in place before Boot, since the driver needs both while
  // it starts.
  emu::Machine& Machine(const char* name, std::uint32_t family, std::uint32_t type, sp::ImageFamily image) {
    emu::Machine& m = zelvwan::testing::AddZelvwanMachine(world, emu::OsKind::kWin2000, name);
    zelvwan::testing::AdapterSettings s;
    s.cardFamily = family;
    s.cardType = type;
    s.logMask = 0;
    s.logBufSize = 4096;
    zelvwan::testing::WriteAdapterRegistry(m, 0, s);
    std::filesystem::create_directories(m.DriversDir());
    auto bytes = sp::MakeCardImage(image);
    std::ofstream(m.DriversDir() / sp::ImageFileName(image), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return m;
  }
  static zelvwan::MiniportAdapter* Boot(emu::Machine& m) {
    m.Boot();
    auto* adapter = static_cast<zelvwan::MiniportAdapter*>(
        emu::ndis::FindMiniportDriver(m, "zelvwan")->miniports.at(0)->adapterContext);
    // This has to follow m.Boot(), because the adapter that owns the timer does not exist earlier.
    adapter->PumpTimer.MiniportTimerFunction = zelvwan::testing::RecordingPump;
    return adapter;
  }

  Rig() {
    auto line = [&](const char* number) {
      return exchange.AddLine({number, sim::isdn::LineKind::kBasicRate, sim::isdn::Access::kPointToMultipoint,
                               sim::isdn::DChannelProtocol::kDss1, {number}});
    };
    fifoMachine = &Machine("fifo", 2, 273, sp::ImageFamily::kOxv3);
    sp::FifoCardConfig f;
    f.family = sp::FifoFamily::kOxv3;
    f.cardType = 273;
    // Message compares this id before it rebases a manufacturer indication, so the emulated
    // firmware needs the same one to reach that branch.
    f.firmware.card.manufacturerId = zelv::kCapiManufacturerId;
    fifo = std::make_unique<sp::FifoCard>(*fifoMachine, exchange, std::vector<sim::isdn::LineId>{line("100")}, f);
    vinMachine = &Machine("vin", 1, 17, sp::ImageFamily::kVintorra);
    vin = std::make_unique<sp::VintorraPciCard>(*vinMachine, exchange, std::vector<sim::isdn::LineId>{line("200")});
    auto* a = Boot(*fifoMachine);
    auto* b = Boot(*vinMachine);
    world.RunUntil([&] { return a->CardReady && b->CardReady; }, 15 * emu::kSecond);
    for (auto* adapter : {a, b}) {
      // The layer calls below run in the context of the adapter's own machine and at
      // DISPATCH_LEVEL.
      emu::ContextScope scope(adapter == a ? fifoMachine : vinMachine);
      emu::nt::IrqlScope irql(DISPATCH_LEVEL);
      adapter->Zai.ZAI_RegisterApplication(adapter, 1024, 2, 7, 2048, 3);
      // Command 0x05 with subcommand 0x80 is LISTEN_REQ; the body holds info mask 0x0000FFFF, CIP
      // mask 0x1FFFFFFF, a zero second mask and two empty structures.
      auto listen = zelvwan::testing::CapiMessage(3, 0x05, 0x80, 1, 1,
                                                  {0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0x1F, 0, 0, 0, 0, 0, 0});
      // Four bytes stand before the CAPI message; Fifo_Write skips them.
      std::vector<std::uint8_t> b4(4 + listen.size());
      b4[1] = 1;
      std::copy(listen.begin(), listen.end(), b4.begin() + 4);
      adapter->Zai.ZAI_WriteMsg(adapter, b4.data(), static_cast<ULONG>(b4.size()));
    }
    world.RunFor(10 * emu::kMillisecond);
  }
  void Drop() {
    for (auto* m : {fifoMachine, vinMachine}) {
      // Up() is called once inside each machine's context; without the clearing, the records would
      // grow with the number of inputs.
      emu::ContextScope scope(m);
      zelvwan::testing::Up().messages.clear();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Rig* rig = new Rig();
  if (size < 2) return 0;
  std::vector<std::uint8_t> rest(data + 1, data + size);
  switch (data[0] % 3) {
    case 0:
      if (rest.size() > 24 + 4200) rest.resize(24 + 4200);
      rig->fifo->SendRawFrame(rest);
      break;
    case 1: {
      std::uint32_t entry = 0;
      // Big-endian, and a short input gives a small number: bytes 12 34 become 0x1234.
      for (std::size_t i = 0; i < 4 && i < rest.size(); ++i) entry = entry << 8 | rest[i];
      rig->fifo->SendRawEntry(entry);
      break;
    }
    default: {
      if (rest.size() < 4) return 0;
      std::vector<std::uint8_t> page(rest.begin() + 4, rest.end());
      if (page.size() > 256) page.resize(256);
      // The remainder keeps the third value in 0 to 31, so 200 becomes 8; the page may be empty.
      rig->vin->SendRawEvent(1, rest[0], rest[1], static_cast<std::uint8_t>(rest[2] % 32), rest[3], page);
    }
  }
  rig->world.RunFor(5 * emu::kMillisecond);
  rig->Drop();
  return 0;
}
