// A dial-up call on a protocol-10 virtual COM port while the workstation's
// ISDN line is down: zelvcom takes the external analog modem on COM1,
// resets, initialises and dials it, and carries the application's PPP to
// an Internet provider's modem dial-in as asynchronous PPP; the program
// logs in, gets an address and pings the server, and hangs up. Then the
// modem fails to connect (NO CARRIER) and the call goes out through the
// GSM phone on COM2 (ATD*99#) instead, with data both ways again.
#include <deque>

#include "lab/zelvlab/scenarios/ComWorkstation.h"
#include "platform/nt/Serial.h"
#include "platform/ppp/Ip.h"
#include "platform/ppp/Ppp.h"
#include "sim/extmodem/ExternalModem.h"
#include "sim/isp/AsyncHdlc.h"
#include "sim/isp/DialInServer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Filled in by the dial-up program as it gets on. If the port does not open or CONNECT does not
// come, the remaining fields keep defaults that fail the scenario's checks.
struct DialupRun {
  bool connected = false;
  emu::ppp::Ipv4Address address = 0;
  int replies = 0;
  bool hungUp = false;
  std::string connectLine;
};

// The dial-up program: PPP (PAP/CHAP as the server asks) in asynchronous
// framing on the port, three pings to the server, then +++ and ATH.
DialupRun Dialup(emu::Machine& machine) {
  DialupRun run;
  lab::com::Program program(machine, "dialup.exe");
  program.Start([&] {
    lab::com::Terminal t;
    if (!t.Open("COM3")) return;
    t.Send("ATD0191011\r");
    run.connected = t.Expect("CONNECT", 60000);
    if (!run.connected) return;
    std::size_t at = t.Seen().rfind("CONNECT");
    // Takes the text from the last CONNECT up to its carriage return: "\r\nCONNECT 9600\r\n" would
    // give "CONNECT 9600". If the return has not arrived yet, it takes the rest of what was seen.
    run.connectLine = t.Seen().substr(at, t.Seen().find('\r', at) - at);
    // The engine's send callback only queues frames here; the loop below writes them to the port.
    std::deque<Bytes> out;
    emu::ppp::PppFraming framing;
    bool open = false;
    sim::isp::AsyncDeframer deframer;
    emu::ppp::PppConfig c;
    c.user = "anna";
    c.password = "secret";
    // Asks for a control character map of 0, so that the peer need not escape control characters
    // on the way here.
    c.requestAccm = true;
    c.accm = 0;
    emu::ppp::PppEvents e;
    e.send = [&](std::uint16_t protocol, std::vector<std::uint8_t> packet) {
      // Outgoing frames carry address, control and a two-byte protocol field: protocol 0x0021
      // starts with FF 03 00 21.
      Bytes f{0xFF, 0x03, static_cast<std::uint8_t>(protocol >> 8), static_cast<std::uint8_t>(protocol)};
      f.insert(f.end(), packet.begin(), packet.end());
      // Until the framing callback has run, all 32 control characters are escaped, which is PPP's
      // default map. After that the negotiated map applies.
      out.push_back(sim::isp::AsyncFrame(f, open ? framing.sendAccm : 0xFFFFFFFF));
    };
    e.framing = [&](const emu::ppp::PppFraming& f) {
      framing = f;
      open = true;
      deframer.SetAccm(f.recvAccm);
    };
    // A non-zero address is also the signal that lets the loop below start its pings.
    e.ipUp = [&](emu::ppp::Ipv4Address local, emu::ppp::Ipv4Address) { run.address = local; };
    e.ip = [&](std::span<const std::uint8_t> d) {
      if (auto ip = emu::ppp::ParseIpv4(d))
        if (auto echo = emu::ppp::ParseIcmpEcho(ip->payload); echo && echo->reply) ++run.replies;
    };
    emu::ppp::PppEngine ppp(c, e);
    // The callbacks are complete before the engine is built and started, since starting the link
    // can already produce frames to send.
    ppp.LowerUp();
    int pings = 0;
    DWORD start = GetTickCount();
    while (GetTickCount() - start < 60000 && run.replies < 3) {
      while (!out.empty()) {
        t.Send(std::string(out.front().begin(), out.front().end()));
        out.pop_front();
      }
      std::string got = t.ReadSome();
      // A read can end anywhere in a frame, so one call may yield no frame or several. The
      // deframer lives outside the loop to carry a partial frame over to the next read.
      for (const Bytes& f : deframer.Feed({reinterpret_cast<const std::uint8_t*>(got.data()), got.size()})) {
        // Address and control field may be left out by the peer, so FF 03 is skipped only where it
        // is present.
        std::size_t i = f.size() >= 2 && f[0] == 0xFF && f[1] == 0x03 ? 2 : 0;
        if (i >= f.size()) continue;
        std::uint16_t protocol = f[i] & 1 ? f[i++] : static_cast<std::uint16_t>(f[i] << 8 | f[i + 1]);
        if (protocol > 0xFF) i += 2;
        if (i <= f.size()) ppp.Input(protocol, std::span<const std::uint8_t>(f).subspan(i));
      }
      // One ping is under way at a time: the first goes out when the address is known (0 == 0),
      // the next once the previous one is answered. A lost ping is not repeated; the loop then
      // runs until its 60 seconds are over.
      if (run.address && pings == run.replies) {
        ++pings;
        emu::ppp::Ipv4Datagram d{run.address, 0xC0A86401, emu::ppp::kIpProtocolIcmp, 64, 1,
                                 emu::ppp::BuildIcmpEcho({false, 1, static_cast<std::uint16_t>(pings),
                                                          Bytes(200, static_cast<std::uint8_t>(0x10 + pings))})};
        ppp.SendIp(emu::ppp::BuildIpv4(d));
      }
    }
    ppp.LowerDown();
    // The escape sequence counts only with silence around it, customarily a second on each side.
    // Without the pauses +++ would pass as data and ATH would not be taken as a command.
    Sleep(1200);
    t.Send("+++");
    Sleep(1200);
    t.Send("ATH\r");
    run.hungUp = t.Expect("OK", 20000);
  });
  program.Finish();
  return run;
}

}  // namespace

ZELVLAB_NAMED_SCENARIO(extmodem_fallback, "extmodem-fallback",
                       "With the ISDN line down a protocol-10 dial-up call goes out through the external modem, "
                       "and through the GSM phone when the modem cannot connect") {
  emu::World world;
  sim::isdn::Exchange exchange(world);
  auto [l1, l2] = lab::windows::AddWorkstationLines(exchange);
  (void)l2;
  // Modem, phone and provider each get a line of their own, so they stay reachable when the
  // workstation's line is taken down.
  auto line = [&](const char* name, const char* number) {
    return exchange.AddLine({name, sim::isdn::LineKind::kBasicRate, sim::isdn::Access::kPointToMultipoint,
                             sim::isdn::DChannelProtocol::kDss1, {number}});
  };
  sim::isdn::LineId ispLine = line("isp-modems", "0191011");
  sim::isdn::LineId modemLine = line("analog", "5551");
  sim::isdn::LineId gsmLine = line("gsm", "01725552");
  sim::isp::DialInConfig isp;
  isp.users = {{"anna", "secret"}};
  isp.asynchronous = true;
  sim::isp::DialInServer server(exchange, ispLine, isp);

  zelvcom::testing::PortSetting p;
  p.protocol = 10;
  p.modemComPort = "COM1";
  p.gsmComPort = "COM2";
  p.mcTexts = {{"ModemResetString", "ATZ"}, {"ModemInitString", "AT&F&D2"}, {"GSMDialString", "ATD*99#"}};
  emu::Machine& ws = lab::com::BuildComWorkstation(world, exchange, l1, "ws1", ctx.Disks(), {p});
  // The ports have to exist before the modem and the phone can be attached to them by number, 1
  // for COM1 and 2 for COM2.
  emu::nt::AddSerialPorts(ws, 2);
  sim::extmodem::ExternalModem modem(*emu::nt::SerialPortOf(ws, 1), exchange, modemLine);
  sim::extmodem::ModemConfig phoneConfig;
  phoneConfig.kind = sim::extmodem::DeviceKind::kGsmPhone;
  // ATD*99# names no subscriber, so the phone is given the provider's number here. That brings the
  // second call to the same server as the first.
  phoneConfig.packetDataNumber = "0191011";
  sim::extmodem::ExternalModem phone(*emu::nt::SerialPortOf(ws, 2), exchange, gsmLine, phoneConfig);

  if (!lab::com::BootComWorkstation(ctx, ws)) return;
  lab::com::EnableComLog(ws, {3}, 0xFFFF);
  // The line goes down only after the boot, so zelvcom starts with a working line and meets the
  // failure later, before the first call.
  exchange.SetLineUp(l1, false);
  world.RunFor(emu::kSecond);

  DialupRun first = Dialup(ws);
  ctx.Check(first.connected, "the dial-up program gets CONNECT through the external modem (" + first.connectLine + ")");
  // The size is tested before the entries are read. The first two texts come from the port's
  // settings, the third is built from the number the program dialled.
  ctx.Check(modem.Commands().size() >= 3 && modem.Commands()[0] == "ATZ" && modem.Commands()[1] == "AT&F&D2" &&
                modem.Commands()[2] == "ATD0191011",
            "zelvcom resets, initialises and dials the modem on COM1");
  ctx.Check(first.address != 0 && first.replies == 3,
            "PPP runs through the modem to the dial-in: an address and 3 of 3 pings answered");
  ctx.Check(first.hungUp, "+++ and ATH end the call");
  world.RunFor(2 * emu::kSecond);
  bool ended = exchange.Calls().empty();
  ctx.Check(ended && !modem.Connected(), "the modem's call has ended");

  // The modem stays attached and still takes commands, but can no longer connect. The program
  // itself runs unchanged, so the switch to the phone has to happen below it, within its single
  // wait for CONNECT.
  modem.SetFault(sim::extmodem::ModemFault::kNoCarrier);
  DialupRun second = Dialup(ws);
  ctx.Check(second.connected, "with the modem answering NO CARRIER the call goes out through the GSM phone (" +
                                  second.connectLine + ")");
  // The first command must be the configured text alone, without the dialled number 0191011
  // appended.
  ctx.Check(!phone.Commands().empty() && phone.Commands()[0] == "ATD*99#",
            "the phone is dialled with its dial text as it is");
  ctx.Check(second.address != 0 && second.replies == 3, "PPP runs through the GSM phone: 3 of 3 pings answered");
  ctx.Check(second.hungUp, "+++ and ATH end the call");
  for (const auto& s : server.Sessions())
    ctx.Out() << "  dial-in session from " << (s.caller.empty() ? "?" : s.caller) << ": user " << s.user << ", "
              << s.framesIn << " frames in, " << s.framesOut << " out, " << s.badFrames << " with a bad FCS\n";
  // Two sessions are expected although three devices' dial attempts were made: the modem's failed
  // attempt in the second run must not reach the server.
  ctx.Check(server.Sessions().size() == 2 && server.Sessions()[0].badFrames == 0 && server.Sessions()[1].badFrames == 0,
            "the dial-in saw two calls and no frame with a bad FCS");
  lab::com::PrintComLog(ctx, ws);
  ctx.PrintLogs(ws);
  ws.Shutdown();
}
