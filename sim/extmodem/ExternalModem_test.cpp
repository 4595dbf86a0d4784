/*
 * Drives the external modem and the GSM phone from the computer's side: a process on an emulated
 * machine opens COM1, writes command lines and compares the exact bytes that come back. A second
 * exchange line plays the called party, which returns the data it gets. Write and Dtr each let the
 * emulated world run for a second, whereas Read takes only what has already arrived, so a test has
 * to run the world before it expects an answer.
 */
#include "sim/extmodem/ExternalModem.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/nt/IoUser.h"
#include "platform/nt/Ntddser.h"
#include "platform/world/World.h"

namespace sim::extmodem {
namespace {

// The far end: answers calls and sends back what it gets, or is busy.
class Echo : public isdn::Terminal {
 public:
  Echo(isdn::Exchange& exchange, isdn::LineId line) : port_(exchange.Attach(line, *this)) {}
  void OnSetup(isdn::LegId leg, const isdn::SetupIndication& setup) override {
    // The low five bits of the first bearer octet are the transfer capability: 0x90 & 0x1F is
    // 0x10, which counts as analog. It is noted before the busy check, so a rejected call updates
    // it too.
    analog = (setup.bearer[0] & 0x1F) != isdn::transfer::kUnrestrictedDigital;
    busy ? port_.Reject(leg, isdn::cause::kUserBusy) : port_.Connect(leg);
  }
  void OnConnect(isdn::LegId, const isdn::ConnectIndication&) override {}
  void OnDisconnect(isdn::LegId, const isdn::Clearing&) override { ++cleared; }
  void OnData(isdn::LegId leg, std::span<const std::uint8_t> frame) override { port_.SendData(leg, frame); }
  bool busy = false, analog = false;
  int cleared = 0;

 private:
  isdn::Port& port_;
};

class Modem : public ::testing::Test {
 protected:
  Modem()
      : m_(world_.AddMachine({"pc", emu::OsKind::kWin2000, std::filesystem::temp_directory_path() / "zelv_extmodem"})) {
    emu::nt::AddSerialPorts(m_, 2);
    emu::nt::StartSerialPorts(m_);
    p_ = &m_.StartProcess("terminal.exe");
    emu::ContextScope scope(&m_, p_);
    EXPECT_EQ(emu::nt::OpenUserFile(m_, p_, "\\??\\COM1", 0xC0000000, 0, false, file_), STATUS_SUCCESS);
  }
  ~Modem() override {
    // The file is let go before its machine shuts down, and the folder goes last. The error_code
    // overload keeps a failed removal from throwing out of the destructor.
    file_.reset();
    m_.Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::temp_directory_path() / "zelv_extmodem", ec);
  }
  void Write(const std::string& text) {
    emu::ContextScope scope(&m_, p_);
    file_->Write(text.data(), static_cast<ULONG>(text.size()), 0, [](NTSTATUS, ULONG_PTR) {});
    world_.RunFor(emu::kSecond);
  }
  // What came from the modem (nothing waits: the bytes are there already).
  std::string Read() {
    std::string out;
    for (;;) {
      char b[512];
      ULONG_PTR n = 0;
      bool done = false;
      emu::ContextScope scope(&m_, p_);
      file_->Read(b, sizeof b, 0, [&](NTSTATUS, ULONG_PTR i) {
        n = i;
        done = true;
      });
      // A read that has not completed by now found nothing. It is cancelled before returning
      // because its callback and buffer refer to locals of this loop pass.
      if (!done) {
        file_->CancelRequests();
        return out;
      }
      out.append(b, n);
      if (!n) return out;
    }
  }
  void Dtr(bool on) {
    emu::ContextScope scope(&m_, p_);
    file_->DeviceControl(on ? IOCTL_SERIAL_SET_DTR : IOCTL_SERIAL_CLR_DTR, nullptr, 0, nullptr, 0,
                         [](NTSTATUS, ULONG_PTR) {});
    world_.RunFor(emu::kSecond);
  }
  emu::nt::SerialLine& Line() { return *emu::nt::SerialPortOf(m_, 1); }

  emu::World world_;
  // The order of these members matters: the exchange needs the world, and the echo terminal
  // attaches to a line that must exist by then.
  isdn::Exchange exchange_{world_};
  isdn::LineId own_ = exchange_.AddLine({"pots", isdn::LineKind::kBasicRate, isdn::Access::kPointToMultipoint,
                                         isdn::DChannelProtocol::kDss1, {"5551"}});
  isdn::LineId far_ = exchange_.AddLine({"isp", isdn::LineKind::kBasicRate, isdn::Access::kPointToMultipoint,
                                         isdn::DChannelProtocol::kDss1, {"0191011"}});
  Echo echo_{exchange_, far_};
  emu::Machine& m_;
  emu::Process* p_;
  std::unique_ptr<emu::nt::UserFile> file_;
};

TEST_F(Modem, DialogCallDataAndDtrHangUp) {
  ExternalModem modem(Line(), exchange_, own_);
  Write("ATZ\r");
  // Echo is on at the start, so the command with its CR comes back ahead of the result. ATE0 below
  // is still echoed itself; only the commands after it are not.
  EXPECT_EQ(Read(), "ATZ\r\r\nOK\r\n");
  Write("ATE0&D2\r");
  EXPECT_EQ(Read(), "ATE0&D2\r\r\nOK\r\n");
  Dtr(true);
  Write("ATD0191011\r");
  EXPECT_EQ(Read(), "\r\nCONNECT 33600\r\n");
  EXPECT_TRUE(modem.Connected());
  EXPECT_TRUE(echo_.analog);
  // The literal is split because a hex escape takes every hex digit that follows: unsplit, the
  // "da" of "data" would become part of \x7E.
  Write("\x7E" "data\x7E");
  EXPECT_EQ(Read(), "\x7E" "data\x7E");
  Dtr(false);
  EXPECT_FALSE(modem.Connected());
  EXPECT_EQ(echo_.cleared, 1);
  // Command lines are kept without their CR, and the bytes sent while connected are not among
  // them.
  EXPECT_EQ(modem.Commands(), (std::vector<std::string>{"ATZ", "ATE0&D2", "ATD0191011"}));
}

TEST_F(Modem, FailuresAnswerAsModemsDo) {
  ExternalModem modem(Line(), exchange_, own_);
  Write("ATE0\r");
  // Drops the echo and the OK, so that the later comparisons see only the result codes.
  Read();
  echo_.busy = true;
  Write("ATD0191011\r");
  EXPECT_EQ(Read(), "\r\nBUSY\r\n");
  echo_.busy = false;
  Write("ATD0191011\r");
  EXPECT_EQ(Read(), "\r\nCONNECT 33600\r\n");
  modem.DropCarrier();
  // DropCarrier is called directly and not through Write, so the time has to be run here.
  world_.RunFor(emu::kSecond);
  EXPECT_EQ(Read(), "\r\nNO CARRIER\r\n");
  modem.SetFault(ModemFault::kNoCarrier);
  Write("ATD0191011\r");
  world_.RunFor(5 * emu::kSecond);
  EXPECT_EQ(Read(), "\r\nNO CARRIER\r\n");
  modem.SetFault(ModemFault::kNone);
  exchange_.SetLineUp(own_, false);
  Write("ATD0191011\r");
  EXPECT_EQ(Read(), "\r\nNO DIALTONE\r\n");
  Write("hello\r");
  EXPECT_EQ(Read(), "\r\nERROR\r\n");
}

TEST_F(Modem, ThePhoneDialsItsPacketDataNumber) {
  ModemConfig c;
  c.kind = DeviceKind::kGsmPhone;
  c.packetDataNumber = "0191011";
  ExternalModem phone(Line(), exchange_, own_, c);
  Write("ATE0\r");
  Read();
  Write("AT+CGDCONT=1,\"IP\",\"internet\"\r");
  EXPECT_EQ(Read(), "\r\nOK\r\n");
  // *99# is replaced by 0191011, the far line's number. The rate is the phone's default, as
  // connectRate was left at 0.
  Write("ATD*99#\r");
  EXPECT_EQ(Read(), "\r\nCONNECT 9600\r\n");
}

}  // namespace
}  // namespace sim::extmodem
