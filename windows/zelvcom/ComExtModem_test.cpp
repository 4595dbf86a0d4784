// The external path of protocol 10: the dialog with a scripted modem (and
// GSM phone) on the machine's serial ports, the emulated call towards call
// control, PPP between synchronous frames and the asynchronous real line,
// and the ways such a call ends.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "platform/nt/Serial.h"
#include "windows/capitrace/Capi.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/include/ZelvShared.h"
#include "windows/zelvcom/ComDriver.h"
#include "windows/zelvcom/testing/ComBench.h"

namespace {

using namespace zelvcom::testing;
using zelvcom::ComDevExt;

// A device on a serial port that answers each command line with its
// scripted reply and records what the computer sent.
class ScriptedModem : public emu::nt::SerialDevice {
 public:
  ScriptedModem(emu::World& world, emu::nt::SerialLine& line) : world_(world), line_(line) { line.Plug(this); }
  ~ScriptedModem() override { line_.Plug(nullptr); }
  void OnTransmit(std::span<const std::uint8_t> bytes) override {
    // After a CONNECT the bytes are user data and are recorded as they come, without looking for
    // commands.
    if (online) {
      data.append(bytes.begin(), bytes.end());
      return;
    }
    for (std::uint8_t c : bytes) {
      if (c != '\r') {
        line += static_cast<char>(c);
        continue;
      }
      commands.push_back(line);
      auto it = replies.find(line);
      // Commands without a script are answered with OK, so a test lists only the replies it cares
      // about, and reset and init pass by themselves.
      std::string reply = it == replies.end() ? "\r\nOK\r\n" : it->second;
      line.clear();
      if (reply.find("CONNECT") != std::string::npos) online = true;
      Say(reply);
    }
  }
  void OnDtr(bool on) override {
    dtr.push_back(on);
    // By default the modem hangs up when DTR goes off; followDtr = false plays one that ignores it
    // and keeps the carrier.
    if (!on && followDtr && online) Carrier(false);
  }
  void Say(const std::string& text) {
    // The answer arrives a millisecond later, not from within the write that caused it, and the
    // text is copied into the event. The carrier rises together with CONNECT, as on a real modem.
    world_.Schedule(emu::kMillisecond, [this, text] {
      line_.Receive({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
      if (text.find("CONNECT") != std::string::npos) line_.SetDcd(true);
    });
  }
  void Carrier(bool on) {
    online = on;
    world_.Schedule(emu::kMillisecond, [this, on] { line_.SetDcd(on); });
  }
  std::map<std::string, std::string> replies;
  std::vector<std::string> commands;
  std::vector<bool> dtr;
  std::string line, data;
  bool online = false;
  bool followDtr = true;

 private:
  emu::World& world_;
  emu::nt::SerialLine& line_;
};

ComRigOptions ExternalPort(bool gsm) {
  ComRigOptions o;
  o.ports[0].protocol = 10;
  o.ports[0].modemComPort = "COM1";
  if (gsm) o.ports[0].gsmComPort = "COM2";
  // Both real ports exist even without a phone, since the fixture plugs a device into each of
  // them.
  o.serialPorts = 2;
  return o;
}

class External : public ::testing::Test {
 protected:
  explicit External(bool gsm = true)
      : rig_(ExternalPort(gsm)),
        modem_(rig_.world, *emu::nt::SerialPortOf(rig_.machine, 1)),
        phone_(rig_.world, *emu::nt::SerialPortOf(rig_.machine, 2)),
        com_(rig_.machine, "COM3") {
    // The texts are set before the port is used. The modem has no dial string, so the driver
    // builds ATD and the number; the phone has nothing but a dial string.
    std::strcpy(Port().Modem.ResetString, "ATZ");
    std::strcpy(Port().Modem.InitString, "AT&F&D2");
    std::strcpy(Port().Gsm.DialString, "ATD*99#");
    EXPECT_EQ(com_.Open(), STATUS_SUCCESS);
    com_.KeepReading();
    rig_.Run();
  }
  ComDevExt& Port() { return *rig_.Port(3); }
  std::string Dial() {
    com_.Write("ATD0800123\r");
    // One second of simulated time covers the whole dialog, including a change to the phone, as
    // each answer takes a millisecond.
    rig_.world.RunFor(emu::kSecond);
    return com_.Text();
  }
  void Run(emu::Ticks t = emu::kSecond) { rig_.world.RunFor(t); }
  // Declared first because the members below refer to its world and machine: it is built before
  // them and destroyed after them.
  ComRig rig_;
  ScriptedModem modem_, phone_;
  SerialClient com_;
};

class ExternalWithoutGsm : public External {
 protected:
  ExternalWithoutGsm() : External(false) {}
};

TEST_F(External, ResetInitDialConnectAndPppBothWays) {
  modem_.replies["ATD0800123"] = "\r\nCONNECT 33600\r\n";
  // The application sees the speed of its own port, not the 33600 the modem reported.
  EXPECT_EQ(Dial(), "\r\nCONNECT 115200\r\n");
  EXPECT_EQ(modem_.commands, (std::vector<std::string>{"ATZ", "AT&F&D2", "ATD0800123"}));
  EXPECT_TRUE(SentToCard(rig_, capi::kConnectReq).empty()) << "the call does not go to the card";
  // Application to line: the frame as asynchronous PPP, every control character escaped.
  Bytes frame{0xFF, 0x03, 0xC0, 0x21, 0x09, 0x01, 0x00, 0x08, 0x01, 0x11, 0x7E, 0x20};
  com_.WriteBytes(PppAsyncFrame(frame));
  Run();
  EXPECT_EQ(Bytes(modem_.data.begin(), modem_.data.end()), PppAsyncFrame(frame));
  // Line to application: a frame split over two reads, and one with a bad FCS dropped.
  Bytes wire = PppAsyncFrame({0xFF, 0x03, 0xC0, 0x21, 0x0A, 0x01, 0x00, 0x04});
  Bytes bad = PppAsyncFrame({0xFF, 0x03, 0x00, 0x21, 0x45});
  // The byte before the closing flag is the end of the FCS; one flipped bit makes the check fail
  // while the framing stays intact.
  bad[bad.size() - 2] ^= 1;
  // Five bytes reach as far as 7E FF 7D 23 C0, so the frame is cut in the middle and has to be
  // continued from the state kept in the port.
  modem_.Say(std::string(wire.begin(), wire.begin() + 5));
  modem_.Say(std::string(wire.begin() + 5, wire.end()) + std::string(bad.begin(), bad.end()));
  Run();
  bool fcsOk = false;
  auto frames = PppDeframe(com_.TakeBytes(), &fcsOk);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(fcsOk);
  EXPECT_EQ(frames[0], (Bytes{0xFF, 0x03, 0xC0, 0x21, 0x0A, 0x01, 0x00, 0x04}));
}

TEST_F(External, TheSendMapIsTheOneTheApplicationAcknowledged) {
  modem_.replies["ATD0800123"] = "\r\nCONNECT 33600\r\n";
  Dial();
  // The peer's Configure-Ack of the application's request (ACCM 0) changes nothing.
  Bytes peerAck{0xFF, 0x03, 0xC0, 0x21, 0x02, 0x01, 0x00, 0x0A, 0x02, 0x06, 0x00, 0x00, 0x00, 0x00};
  Bytes wire = PppAsyncFrame(peerAck);
  modem_.Say(std::string(wire.begin(), wire.end()));
  Run();
  // The acknowledgement came from the line and not from the application, so TakeAccm never saw it
  // and the map keeps its first value.
  EXPECT_EQ(Port().SendAccm, 0xFFFFFFFFu);
  // The application acknowledges the peer's map of XON and XOFF; a malformed
  // option (length 0) before it ends nothing but the walk.
  Bytes appAck{0xFF, 0x03, 0xC0, 0x21, 0x02, 0x02, 0x00, 0x0A, 0x02, 0x06, 0x00, 0x0A, 0x00, 0x00};
  com_.WriteBytes(PppAsyncFrame(appAck));
  Bytes loop{0xFF, 0x03, 0xC0, 0x21, 0x02, 0x03, 0x00, 0x0A, 0x07, 0x00, 0x02, 0x06, 0x00, 0x00, 0x00, 0x00};
  com_.WriteBytes(PppAsyncFrame(loop));
  Run();
  // The map 00 0A 00 00 of the first frame stands. In the second frame an option of length 0 comes
  // before a map of 0, and the walk stops ahead of it.
  EXPECT_EQ(Port().SendAccm, 0x000A0000u);
  modem_.data.clear();
  Bytes data{0x00, 0x21, 0x01, 0x11, 0x13, 0x7D};
  com_.WriteBytes(PppAsyncFrame(data));
  Run();
  const std::string& w = modem_.data;
  // With bits 17 and 19 set, 0x01 goes out bare, while 0x11, 0x13 and 0x7D become 7D 31, 7D 33 and
  // 7D 5D.
  EXPECT_NE(w.find(std::string("\x21\x01\x7D\x31\x7D\x33\x7D\x5D", 8)), std::string::npos) << "only 0x11, 0x13, 0x7D escaped";
}

TEST_F(External, ModemFailuresFallBackToTheGsmPhone) {
  modem_.replies["ATD0800123"] = "\r\nNO CARRIER\r\n";
  phone_.replies["ATD*99#"] = "\r\nCONNECT 9600\r\n";
  // The change of device stays hidden: the application gets one result, that of the phone, and
  // nothing of the modem's NO CARRIER.
  EXPECT_EQ(Dial(), "\r\nCONNECT 115200\r\n");
  // The phone's reset and init texts are empty: the dial text is the first command, as it is.
  EXPECT_EQ(phone_.commands, (std::vector<std::string>{"ATD*99#"}));
  EXPECT_EQ(Port().ExtDevice, &Port().Gsm);
}

TEST_F(ExternalWithoutGsm, AnswersOfTheModemBecomeTheResults) {
  // With no phone to fall back to, each failure ends the call. Only BUSY keeps its own result; the
  // others all reach the application as NO ANSWER.
  for (auto [reply, result] : {std::pair{"NO CARRIER", "NO ANSWER"}, std::pair{"BUSY", "BUSY"},
                               std::pair{"NO ANSWER", "NO ANSWER"}, std::pair{"NO DIALTONE", "NO ANSWER"}}) {
    SCOPED_TRACE(reply);
    modem_.replies["ATD0800123"] = std::string("\r\n") + reply + "\r\n";
    EXPECT_EQ(Dial(), std::string("\r\n") + result + "\r\n");
    // Idle shows that the emulated disconnect was answered and its response came back to the
    // driver, so the next round starts clean.
    EXPECT_EQ(Port().DialStep, zelvcom::MC_IDLE);
  }
}

TEST_F(ExternalWithoutGsm, GarbageWithoutLineEndsOverrunsNothing) {
  // The long run is cut to what McLine holds, and its line end closes it as an unknown line, so
  // the BUSY behind it is still recognised.
  modem_.replies["ATD0800123"] = std::string(5000, 'x') + "\r\nBUSY\r\n";
  EXPECT_EQ(Dial(), "\r\nBUSY\r\n");
  EXPECT_LT(Port().McLineLength, zelvcom::kMcLineSize);
}

TEST_F(External, CarrierLossEndsTheCall) {
  modem_.replies["ATD0800123"] = "\r\nCONNECT 33600\r\n";
  Dial();
  // Nothing is sent as text here: the loss is noticed only through the carrier event and the modem
  // status asked for after it.
  modem_.Carrier(false);
  Run();
  EXPECT_EQ(com_.Text(), "\r\nNO CARRIER\r\n");
  EXPECT_EQ(Port().LineState, zelvcom::LS_IDLE);
}

TEST_F(External, HangingUpEndsTheCallEvenWhenTheModemIgnoresDtr) {
  for (bool follows : {true, false}) {
    SCOPED_TRACE(follows ? "the modem drops the carrier at DTR off" : "the modem ignores DTR");
    modem_.followDtr = follows;
    modem_.replies["ATD0800123"] = "\r\nCONNECT 33600\r\n";
    EXPECT_EQ(Dial(), "\r\nCONNECT 115200\r\n");
    com_.Ioctl(IOCTL_SERIAL_CLR_DTR);
    // A modem that ignores DTR never drops the carrier, so the guard timer has to end the call;
    // the longer run leaves time for it.
    Run(follows ? emu::kSecond : 6 * emu::kSecond);
    EXPECT_EQ(com_.Text(), "\r\nOK\r\n");
    EXPECT_EQ(Port().LineState, zelvcom::LS_IDLE);
    com_.Ioctl(IOCTL_SERIAL_SET_DTR);
    // Reset by hand, as the modem that ignored DTR still counts as online and would take the next
    // commands for data.
    modem_.online = false;
    modem_.commands.clear();
  }
}

TEST_F(External, WithTheIsdnLineAvailableTheCallGoesToTheCard) {
  Bytes m(64);
  capi::MessageWriter w(m.data(), m.size());
  w.Begin(zelv::kDriverZelvcom, capi::kManufacturerInd, 1).U32(1).U32(zelv::kCapiManufacturerId);
  const std::uint8_t available[] = {0x01};
  w.Struct(available);
  m.resize(w.Finish());
  // The card's message with the value 0x01 marks the line as available, and MCHandleCapiMsg then
  // declines the CONNECT_REQ even though a modem is open.
  CardSends(rig_, m);
  EXPECT_TRUE(Port().IsdnAvailable);
  com_.Write("ATD0800123\r");
  rig_.Run();
  EXPECT_EQ(SentToCard(rig_, capi::kConnectReq).size(), 1u);
  EXPECT_TRUE(modem_.commands.empty());
}


TEST_F(External, ClosingThePortInACallLeavesTheRealPortsReadyForTheNextOpen) {
  modem_.replies["ATD0800123"] = "\r\nCONNECT 33600\r\n";
  EXPECT_EQ(Dial(), "\r\nCONNECT 115200\r\n");
  // Closed without hanging up first, so MCCloseComPort has to end the call and cancel the requests
  // still waiting on the real ports.
  com_.Close();
  Run();
  EXPECT_FALSE(emu::nt::SerialPortOf(rig_.machine, 1)->IsOpen());
  EXPECT_EQ(Port().DialStep, zelvcom::MC_IDLE);
  modem_.online = false;
  modem_.commands.clear();
  ASSERT_EQ(com_.Open(), STATUS_SUCCESS);
  com_.KeepReading();
  Run();
  EXPECT_TRUE(emu::nt::SerialPortOf(rig_.machine, 1)->IsOpen());
  EXPECT_EQ(Dial(), "\r\nCONNECT 115200\r\n");
  // The dial command comes last only if the answers to reset and init were read, so reading works
  // again after the second open.
  EXPECT_EQ(modem_.commands.back(), "ATD0800123");
}

}  // namespace
