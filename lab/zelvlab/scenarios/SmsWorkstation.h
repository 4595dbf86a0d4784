#pragma once
// What the SMS scenarios share: a workstation whose COM3 uses protocol 9,
// the SMS-centre table as the control panel keeps it in the registry, a
// centre on its own line of the exchange, and an SMS program that sends a
// message in PDU mode through the port.
#include <string>
#include <vector>

#include "lab/zelvlab/scenarios/ComWorkstation.h"
#include "sim/smsc/SmsCentre.h"

namespace lab::sms {

struct CentreEntry {
  std::string prefix, number;
  std::uint32_t protocol;  // 2 TAP, 3 UCP (over X.75)
};

// The keys the control panel writes for the centres (SMSC1 ...).
inline void WriteCentres(emu::Machine& machine, const std::vector<CentreEntry>& centres) {
  {
    std::lock_guard lock(machine.Registry().Mutex());
    for (std::size_t i = 0; i < centres.size(); ++i) {
      auto key = machine.Registry().Create("HKLM\\SOFTWARE\\Zelvanour\\SMS\\SMSC" + std::to_string(i + 1));
      key->SetString("Prefix", centres[i].prefix);
      key->SetString("SMSC", centres[i].number);
      key->SetDword("Protocol", centres[i].protocol);
      key->SetString("Comment", "");
    }
  }
  machine.Registry().SaveFile(machine.RegistryFile());
}

// The SMS-SUBMIT PDU of a 7-bit message to a national number, as SMS
// programs build it (no service centre address, relative validity).
inline std::string SubmitPdu(const std::string& number, const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string pdu;
  auto octet = [&](unsigned v) {
    pdu += kHex[(v >> 4) & 15];
    pdu += kHex[v & 15];
  };
  octet(0x00);
  octet(0x11);
  octet(0x00);
  octet(static_cast<unsigned>(number.size()));
  octet(0x81);
  for (std::size_t i = 0; i < number.size(); i += 2) {
    unsigned lo = static_cast<unsigned>(number[i] - '0');
    unsigned hi = i + 1 < number.size() ? static_cast<unsigned>(number[i + 1] - '0') : 15;
    octet(hi << 4 | lo);
  }
  octet(0x00);
  octet(0x00);
  octet(0xAA);
  octet(static_cast<unsigned>(text.size()));
  unsigned acc = 0, bits = 0;
  for (char c : text) {  // ASCII letters, digits and punctuation are the same in the GSM alphabet
    acc |= (static_cast<unsigned>(c) & 0x7F) << bits;
    bits += 7;
    while (bits >= 8) {
      octet(acc & 0xFF);
      acc >>= 8;
      bits -= 8;
    }
  }
  if (bits) octet(acc & 0xFF);
  return pdu;
}

// The SMS program: PDU mode, AT+CMGS, the PDU, and the port's answer.
inline std::string SendSms(emu::Machine& machine, const std::string& number, const std::string& text) {
  std::string answer;
  lab::com::Program program(machine, "smssend.exe");
  program.Start([&] {
    lab::com::Terminal t;
    if (!t.Open("COM3")) return;
    t.Send("AT+CMGF=0\r");
    if (!t.Expect("OK")) return;
    std::string pdu = SubmitPdu(number, text);
    t.Send("AT+CMGS=" + std::to_string(pdu.size() / 2 - 1) + "\r");
    if (!t.Expect("> ")) return;
    t.Send(pdu + "\x1A");
    t.Expect("OK", 60000);
    answer = t.Seen().substr(t.Seen().find("> ") + 2);
  });
  program.Finish();
  return answer;
}

// One message through a centre of the protocol, then one the centre refuses.
inline void RunSmsScenario(ScenarioContext& ctx, sim::smsc::PagingProtocol protocol) {
  emu::World world;
  sim::isdn::Exchange exchange(world);
  auto [l1, l2] = lab::windows::AddWorkstationLines(exchange);
  (void)l2;
  sim::isdn::LineId centreLine = exchange.AddLine({"smsc", sim::isdn::LineKind::kBasicRate,
                                                   sim::isdn::Access::kPointToMultipoint,
                                                   sim::isdn::DChannelProtocol::kDss1, {"0800767"}});
  sim::smsc::SmsCentre centre(exchange, centreLine, protocol);
  bool ucp = protocol == sim::smsc::PagingProtocol::kUcp;
  zelvcom::testing::PortSetting p;
  p.protocol = 9;
  emu::Machine& ws = lab::com::BuildComWorkstation(world, exchange, l1, "ws1", ctx.Disks(), {p});
  // The centre serves the 0171 numbers; the entry for 01 behind it is never reached.
  WriteCentres(ws, {{"0171", "0800767", ucp ? 3u : 2u}, {"01", "0800999", 2}});
  if (!lab::com::BootComWorkstation(ctx, ws)) return;
  lab::com::EnableComLog(ws, {3}, 0xFFFF);
  const std::string number = "01711234567", text = "Meeting at 10:30, room 4!";
  std::string answer = SendSms(ws, number, text);
  ctx.Out() << "  the port answered: " << lab::com::Visible(answer) << "\n";
  ctx.Check(answer.find("+CMGS: 00") != std::string::npos && answer.find("OK") != std::string::npos,
            "the SMS program gets +CMGS: 00 and OK");
  ctx.Check(centre.Accepted().size() == 1 && centre.Accepted()[0].recipient == number &&
                centre.Accepted()[0].text == text && !centre.Accepted()[0].analog,
            std::string("the ") + (ucp ? "UCP" : "TAP") + " centre received exactly that text for " + number +
                " over X.75");
  for (const auto& e : centre.Events()) ctx.Out() << "  centre: " << e << "\n";
  world.RunFor(2 * emu::kSecond);
  ctx.Check(exchange.Calls().empty() && exchange.History().size() == 1, "the call to the centre has ended");

  centre.SetFault(sim::smsc::CentreFault::kRefuseMessage);
  answer = SendSms(ws, number, "second");
  ctx.Out() << "  the port answered: " << lab::com::Visible(answer) << "\n";
  ctx.Check(answer.find(ucp ? "+CMS ERROR: 500" : "+CMS ERROR: 332") != std::string::npos,
            std::string("a message the centre refuses gives ") + (ucp ? "+CMS ERROR: 500" : "+CMS ERROR: 332"));
  ctx.Check(centre.Accepted().size() == 1, "the centre kept only the message it accepted");
  lab::com::PrintComLog(ctx, ws);
  ctx.PrintLogs(ws);
  ws.Shutdown();
}

}  // namespace lab::sms
