// A Windows 2000 workstation with a Vintorra USB adapter calls a packet
// network on the exchange: a CAPI application, using only the capi2032
// exports, asks for X.25 over X.75 (zelvwan runs the packet layer) and
// makes a virtual call to the network's subscriber, who echoes every
// packet. Two calls, with window 2 and then 7: each sends 200 data packets
// and checks the 200 that come back byte for byte; the network interrupts
// the call half-way, the application resets it and then clears it.
// With --pcap FILE the B channel's frames go to a pcap file.
#include <array>
#include <memory>
#include <optional>

#include "lab/profiles/windows/VintorraUsb.h"
#include "lab/zelvlab/Pcap.h"
#include "lab/zelvlab/scenarios/CapiWorkstation.h"
#include "sim/x25net/NetworkAccess.h"
#include "windows/capitrace/Capi.h"

namespace {

// B1 64 kbit/s HDLC, B2 X.75, B3 X.25 DTE-DTE with one two-way channel
// (LCN 1), modulo 8 and the given window.
std::vector<std::uint8_t> X25BProtocol(std::uint16_t window) {
  const std::uint16_t config[8] = {0, 0, 1, 1, 0, 0, 8, window};
  std::vector<std::uint8_t> bp = {0, 0, 0, 0, 2, 0, 0, 0, sizeof config};
  for (std::uint16_t w : config) {
    bp.push_back(static_cast<std::uint8_t>(w));
    bp.push_back(static_cast<std::uint8_t>(w >> 8));
  }
  return bp;
}

}  // namespace

ZELVLAB_NAMED_SCENARIO(x25_call, "x25-call",
                       "A CAPI application makes X.25 calls through zelvwan's packet layer to a packet network") {
  using capi2032::testing::CapiTestApp;
  constexpr std::size_t kPackets = 200;
  constexpr std::uint16_t kLcn = 1;
  emu::World world;
  sim::isdn::Exchange exchange(world);
  auto lines = lab::windows::AddWorkstationLines(exchange);
  sim::isdn::LineConfig netLine;
  netLine.name = "packet network";
  netLine.numbers = {"4500"};
  sim::x25net::NetworkAccess access(exchange, exchange.AddLine(netLine));
  std::unique_ptr<lab::PcapCapture> capture;
  if (!ctx.PcapFile().empty()) {
    capture = std::make_unique<lab::PcapCapture>(exchange, ctx.PcapFile());
    ctx.Check(capture->Good(), "the pcap file can be written");
  }
  emu::Machine& ws1 = lab::capi::BuildCapiWorkstation(world, exchange, lines.ws1, "ws1", ctx.Disks());
  std::string error;
  if (!ctx.Check(lab::windows::BootWindowsMachine(ws1, &error), "ws1 boots " + error)) return;
  if (!ctx.Check(emu::nt::FindDriver(ws1, zelvcapi::kServiceName) != nullptr, "ZelvCAPI starts and binds to zelvwan"))
    return ws1.Shutdown();

  for (std::uint16_t window : {2, 7}) {
    std::string w = " (window " + std::to_string(window) + ")";
    CapiTestApp::Options options;
    options.blockSize = 128;
    options.seed = options.peerSeed = static_cast<std::uint8_t>(window);  // the subscriber echoes
    options.bProtocol = X25BProtocol(window);
    options.resetBeforeClear = true;
    lab::capi::Application app(ws1, "x25app.exe", options);
    std::optional<CapiTestApp::Result> result;
    app.Start([&](CapiTestApp& a) {
      if (a.Register() != 0) return;
      result = a.Call("4500", kPackets);
      a.Release();
    });
    std::optional<std::uint8_t> agreedWindow;
    bool interrupted = false;
    world.RunUntil(
        [&] {
          sim::x25net::PacketNetwork* net = access.Network();
          const sim::x25net::Call* call = net ? net->Find(kLcn) : nullptr;
          if (call) agreedWindow = call->window;
          if (call && !interrupted && call->messages.size() >= kPackets / 2) {
            interrupted = true;
            net->Interrupt(kLcn, 0x5A);
          }
          return result.has_value();
        },
        600 * emu::kSecond);
    if (!ctx.Check(app.Finish(), "the application ends on its own" + w)) {
      const auto& trace = app.App().Trace();
      for (std::size_t i = trace.size() > 12 ? trace.size() - 12 : 0; i < trace.size(); ++i)
        ctx.Out() << "    " << trace[i] << "\n";
    }
    if (!ctx.Check(result.has_value() && access.Network(), "the application's call finishes" + w)) break;
    sim::x25net::PacketNetwork& net = *access.Network();
    ctx.Check(result->connected && result->b3Connected, "the call and the virtual call are set up" + w);
    ctx.Check(agreedWindow == window, "the network agrees window " + std::to_string(window));
    ctx.Check(result->sent == kPackets && result->confirmed == kPackets,
              "200 data packets sent and confirmed" + w + " " + result->error);
    ctx.Check(result->received == kPackets && result->corrupt == 0,
              "200 data packets come back, each byte for byte as sent" + w);
    ctx.Check(net.Count("DATA", '<') == static_cast<int>(kPackets) && net.Count("DATA", '>') == static_cast<int>(kPackets),
              "the network carried 200 data packets each way" + w);
    ctx.Check(interrupted && net.Count("INTERRUPT-CONF", '<') == 1, "the workstation confirms the network's interrupt" + w);
    ctx.Check(result->resetsConfirmed == 1 && net.Count("RESET", '<') == 1 && net.Count("RESET-CONF", '>') == 1,
              "the application's reset reaches the network and is confirmed" + w);
    ctx.Check(net.Count("CLEAR", '<') == 1 && net.Count("CLEAR-CONF", '>') == 1 && !net.Find(kLcn),
              "the application's clear ends the virtual call" + w);
    ctx.Check(result->disconnectReason == 0 || result->disconnectReason == capi::kReasonNormalClearing,
              "the ISDN call ends normally" + w);
    ctx.Out() << "  call" << w << ":";
    for (const char* name : {"RESTART", "RESTART-CONF", "CALL", "CONNECTED", "DATA", "RR", "INTERRUPT",
                             "INTERRUPT-CONF", "RESET", "RESET-CONF", "CLEAR", "CLEAR-CONF"}) {
      int out = net.Count(name, '<'), in = net.Count(name, '>');
      if (out || in) ctx.Out() << " " << name << " " << out << "/" << in;
    }
    ctx.Out() << " (packets from/to the workstation)\n";
  }
  const auto& sessions = access.Sessions();
  ctx.Check(sessions.size() == 2 && sessions[0]->ended && sessions[1]->ended &&
                sessions[0]->caller == exchange.Line(lines.ws1).numbers[0],
            "the network saw two calls from ws1, both ended");
  if (capture) ctx.Out() << "  " << capture->Frames() << " frames written to " << ctx.PcapFile().string() << "\n";
  ctx.PrintLogs(ws1);
  ws1.Shutdown();
}
