// Asynchronous PPP from an application on a virtual COM port to a
// synchronous PPP peer on the line. ws1's COM3 uses protocol 5 (T-Online:
// HDLC framing on the B channel); a dial-up program there dials ws2 and
// writes PPP frames in asynchronous HDLC-like framing (flags, escapes,
// FCS-16), cut at arbitrary places. On ws2 a CAPI application (a protocol
// driver in ZelvCAPI's place) answers with transparent HDLC and sends every
// frame back. ws2 must receive each frame synchronously (no flags, no
// escapes, no FCS); ws1 must read each echo back as a whole asynchronous
// frame with a good FCS, whether or not it has address and control field.
#include <random>

#include "lab/profiles/windows/CapiCall.h"
#include "lab/zelvlab/scenarios/ComWorkstation.h"
#include "windows/zelvwan/testing/TestProtocol.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<Bytes> Frames() {
  std::vector<Bytes> frames;
  // LCP Configure-Request with ACCM, magic number, PFC and ACFC.
  frames.push_back({0xFF, 0x03, 0xC0, 0x21, 0x01, 0x01, 0x00, 0x14, 0x02, 0x06, 0x00, 0x00, 0x00, 0x00, 0x05, 0x06,
                    0x7E, 0x7D, 0x11, 0x13, 0x07, 0x02, 0x08, 0x02});
  // An LCP Echo-Request without address and control field (after ACFC).
  frames.push_back({0xC0, 0x21, 0x09, 0x02, 0x00, 0x08, 0x12, 0x34, 0x56, 0x78});
  // An IP datagram of 1,500 bytes with every byte value in it.
  Bytes ip{0xFF, 0x03, 0x00, 0x21};
  std::mt19937 random(7);
  for (int i = 0; i < 1500; ++i) ip.push_back(static_cast<std::uint8_t>(random()));
  frames.push_back(ip);
  return frames;
}

}  // namespace

ZELVLAB_NAMED_SCENARIO(com_ppp, "com-ppp",
                       "Asynchronous PPP on a virtual COM port (protocol 5) to a synchronous PPP frame echo on the "
                       "line") {
  emu::World world;
  sim::isdn::Exchange exchange(world);
  auto [l1, l2] = lab::windows::AddWorkstationLines(exchange);
  zelvcom::testing::PortSetting p1;
  p1.protocol = 5;
  emu::Machine& ws1 = lab::com::BuildComWorkstation(world, exchange, l1, "ws1", ctx.Disks(), {p1});
  emu::Machine& ws2 = lab::windows::BuildUsbWorkstation(world, exchange, l2, "ws2", ctx.Disks());
  std::string error;
  bool booted = ctx.Check(lab::windows::BootWindowsMachine(ws1, &error), "ws1 boots " + error) &&
                ctx.Check(lab::windows::BootWindowsMachine(ws2, &error), "ws2 boots " + error);
  if (!booted || !ctx.Check(lab::com::ComServiceRuns(ws1), "zelvcom starts on ws1 and binds to zelvwan")) {
    ws1.Shutdown();
    ws2.Shutdown();
    return;
  }
  world.RunFor(2 * emu::kSecond);  // ws2's card comes up
  auto& peerProtocol = zelvwan::testing::TestProtocol::Register(ws2, zelvwan::testing::TestProtocolSettings::Capi());
  if (!ctx.Check(peerProtocol.bindings.size() == 1, "the frame echo on ws2 binds to zelvwan")) {
    ws1.Shutdown();
    ws2.Shutdown();
    return;
  }
  lab::windows::CapiCall peer(peerProtocol, *peerProtocol.bindings[0]);
  peer.b2 = 1;  // transparent HDLC: one frame a block
  peer.echo = true;
  peer.keepData = true;

  const std::vector<Bytes> frames = Frames();
  bool connected = false, fcsOk = false;
  std::vector<Bytes> echoed;
  std::string result;
  lab::com::Program dialer(ws1, "dialup.exe");
  dialer.Start([&] {
    lab::com::Terminal t;
    if (!t.Open("COM3")) return;
    t.Send("ATD4721\r");
    connected = t.Expect("CONNECT", 30000);
    if (!connected) return;
    // The frames as one stream, written in pieces cut at odd places.
    Bytes stream;
    for (const Bytes& f : frames) {
      Bytes a = zelvcom::testing::PppAsyncFrame(f);
      stream.insert(stream.end(), a.begin(), a.end());
    }
    std::size_t cuts[] = {1, 7, 30, 2, 500, 13, 1000};
    std::size_t at = 0;
    for (std::size_t i = 0; at < stream.size(); ++i) {
      std::size_t n = std::min(cuts[i % std::size(cuts)], stream.size() - at);
      t.Send(std::string(stream.begin() + static_cast<std::ptrdiff_t>(at), stream.begin() + static_cast<std::ptrdiff_t>(at + n)));
      at += n;
    }
    // The echo: as many flags as two per frame.
    DWORD start = GetTickCount();
    while (GetTickCount() - start < 10000) {
      t.Expect("\x7E", 200);
      const std::string& seen = t.Seen();
      if (std::count(seen.begin(), seen.end(), '\x7E') >= static_cast<std::ptrdiff_t>(2 * frames.size())) break;
    }
    const std::string& seen = t.Seen();
    std::size_t data = seen.find('\x7E');
    Bytes back(seen.begin() + static_cast<std::ptrdiff_t>(data == std::string::npos ? seen.size() : data), seen.end());
    echoed = zelvcom::testing::PppDeframe(back, &fcsOk);
    Sleep(1200);
    t.Send("+++");
    Sleep(1200);
    t.Send("ATH\r");
    t.Expect("OK", 10000);
    result = t.Seen().substr(t.Seen().rfind("\r\nOK"));
  });
  dialer.Finish();

  ctx.Check(connected, "ws1 dials ws2 on COM3 and gets CONNECT");
  ctx.Check(peer.data == frames, "ws2 receives every frame synchronously: " + std::to_string(peer.data.size()) + " of " +
                                     std::to_string(frames.size()) + " without flags, escapes or FCS");
  ctx.Check(echoed == frames && fcsOk, "ws1 reads every echo back as a whole asynchronous frame with a good FCS (" +
                                           std::to_string(echoed.size()) + " frames)");
  ctx.Check(result.find("OK") != std::string::npos, "+++ and ATH end the call");
  world.RunFor(2 * emu::kSecond);
  ctx.Check(exchange.Calls().empty() && exchange.History().size() == 1, "the exchange saw one call, now ended");
  for (std::size_t i = 0; i < peer.data.size(); ++i)
    ctx.Out() << "  frame " << i + 1 << ": " << peer.data[i].size() << " octets on the line\n";
  ctx.PrintLogs(ws1);
  ws1.Shutdown();
  ws2.Shutdown();
}
