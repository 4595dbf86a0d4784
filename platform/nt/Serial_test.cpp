#include "platform/nt/Serial.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/nt/Io.h"
#include "platform/nt/IoUser.h"
#include "platform/nt/Kernel.h"
#include "platform/nt/Ntddser.h"
#include "platform/world/World.h"

namespace {

using emu::nt::UserFile;

// Keeps what arrives in order, so a test can compare the whole history: repeated or missing DTR
// calls show up in the vector as well as a wrong final state.
class Device : public emu::nt::SerialDevice {
 public:
  void OnTransmit(std::span<const std::uint8_t> bytes) override { sent.append(bytes.begin(), bytes.end()); }
  void OnDtr(bool on) override { dtr.push_back(on); }
  std::string sent;
  std::vector<bool> dtr;
};

// The callback captures this, so a Done must stay in place until its request completes.
struct Done {
  bool done = false;
  NTSTATUS status = STATUS_PENDING;
  ULONG_PTR information = 0;
  emu::nt::UserIoDone Callback() {
    return [this](NTSTATUS s, ULONG_PTR i) {
      done = true;
      status = s;
      information = i;
    };
  }
};

class SerialPort : public ::testing::Test {
 protected:
  // StartSerialPorts loads the driver right away, so the tests need no boot stage. The device is
  // plugged in before the first open and so sees the line changes from the start.
  SerialPort() : m_(world_.AddMachine({"ser", emu::OsKind::kWin2000, std::filesystem::temp_directory_path() / "zelv_ser"})) {
    emu::nt::AddSerialPorts(m_, 2);
    EXPECT_EQ(emu::nt::StartSerialPorts(m_), STATUS_SUCCESS);
    line_ = emu::nt::SerialPortOf(m_, 1);
    line_->Plug(&device_);
    p_ = &m_.StartProcess("term.exe");
  }
  // The file goes first, so the port is closed by the time the shut-down unloads its driver. The
  // directory is removed last, once the machine no longer runs.
  ~SerialPort() override {
    file_.reset();
    m_.Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::temp_directory_path() / "zelv_ser", ec);
  }
  NTSTATUS Open(std::unique_ptr<UserFile>& f) {
    emu::ContextScope scope(&m_, p_);
    return emu::nt::OpenUserFile(m_, p_, "\\??\\COM1", 0xC0000000, 0, false, f);
  }
  NTSTATUS Control(ULONG code, const void* in, ULONG inLength, void* out = nullptr, ULONG outLength = 0,
                   Done* done = nullptr) {
    // Without a Done from the caller the result goes to a local one that is gone on return, so a
    // control that can stay pending must be given its own.
    emu::ContextScope scope(&m_, p_);
    Done local;
    return file_->DeviceControl(code, in, inLength, out, outLength, (done ? done : &local)->Callback());
  }
  void Set(ULONG code, std::span<std::uint8_t> bytes) { EXPECT_EQ(Control(code, bytes.data(), static_cast<ULONG>(bytes.size())), STATUS_SUCCESS); }

  emu::World world_;
  emu::Machine& m_;
  emu::nt::SerialLine* line_;
  Device device_;
  emu::Process* p_;
  std::unique_ptr<UserFile> file_;
};

TEST_F(SerialPort, OneOpenBytesBothWaysAtTheBaudRateAndReadsThatWaitForAGap) {
  ASSERT_EQ(Open(file_), STATUS_SUCCESS);
  std::unique_ptr<UserFile> second;
  EXPECT_EQ(Open(second), STATUS_ACCESS_DENIED);
  std::uint8_t baud[4];
  SERIAL_BAUD_RATE{9600}.Encode(baud);
  Set(IOCTL_SERIAL_SET_BAUD_RATE, baud);
  SERIAL_TIMEOUTS t;
  t.ReadIntervalTimeout = 10;
  std::uint8_t timeouts[SERIAL_TIMEOUTS::kSize];
  t.Encode(timeouts);
  Set(IOCTL_SERIAL_SET_TIMEOUTS, timeouts);
  // 96 bytes at 9600 baud take 100 ms.
  Done write;
  std::string text(96, 'a');
  {
    emu::ContextScope scope(&m_, p_);
    EXPECT_EQ(file_->Write(text.data(), 96, 0, write.Callback()), STATUS_PENDING);
  }
  // 96 bytes of ten bits are 960 bits, or 100 ms at 9600 baud. The checks at 99 ms and 101 ms
  // bracket that moment.
  world_.RunFor(99 * emu::kMillisecond);
  EXPECT_TRUE(device_.sent.empty());
  world_.RunFor(2 * emu::kMillisecond);
  EXPECT_EQ(device_.sent, text);
  EXPECT_EQ(write.information, 96u);
  // A read waits for the first byte and returns 10 ms after the last.
  char buffer[64];
  Done read;
  {
    emu::ContextScope scope(&m_, p_);
    EXPECT_EQ(file_->Read(buffer, sizeof buffer, 0, read.Callback()), STATUS_PENDING);
  }
  world_.RunFor(emu::kSecond);
  EXPECT_FALSE(read.done);
  line_->Receive({reinterpret_cast<const std::uint8_t*>("OK\r\n"), 4});
  world_.RunFor(5 * emu::kMillisecond);
  line_->Receive({reinterpret_cast<const std::uint8_t*>("more"), 4});
  // Now 14 ms after the first bytes but 9 ms after the last: the second batch has restarted the 10
  // ms gap. Two more milliseconds exceed it.
  world_.RunFor(9 * emu::kMillisecond);
  EXPECT_FALSE(read.done);
  world_.RunFor(2 * emu::kMillisecond);
  ASSERT_TRUE(read.done);
  EXPECT_EQ(std::string(buffer, read.information), "OK\r\nmore");
  // Bytes waiting: at once.
  line_->Receive({reinterpret_cast<const std::uint8_t*>("xy"), 2});
  Done now;
  {
    emu::ContextScope scope(&m_, p_);
    EXPECT_EQ(file_->Read(buffer, sizeof buffer, 0, now.Callback()), STATUS_SUCCESS);
  }
  EXPECT_EQ(now.information, 2u);
}

TEST_F(SerialPort, TheCarrierWaitTheModemStatusAndDtr) {
  ASSERT_EQ(Open(file_), STATUS_SUCCESS);
  // The mask is a 32-bit value in little-endian order, so the event bit sits in the first byte.
  std::uint8_t mask[4] = {SERIAL_EV_RLSD, 0, 0, 0};
  Set(IOCTL_SERIAL_SET_WAIT_MASK, mask);
  std::uint8_t events[4] = {};
  Done wait;
  EXPECT_EQ(Control(IOCTL_SERIAL_WAIT_ON_MASK, nullptr, 0, events, 4, &wait), STATUS_PENDING);
  line_->Receive({reinterpret_cast<const std::uint8_t*>("x"), 1});  // not in the mask
  EXPECT_FALSE(wait.done);
  line_->SetDcd(true);
  world_.RunFor(emu::kMillisecond);
  ASSERT_TRUE(wait.done);
  EXPECT_EQ(events[0], SERIAL_EV_RLSD);
  std::uint8_t msr[4] = {};
  EXPECT_EQ(Control(IOCTL_SERIAL_GET_MODEMSTATUS, nullptr, 0, msr, 4), STATUS_SUCCESS);
  EXPECT_EQ(msr[0], SERIAL_MSR_DCD | SERIAL_MSR_DDCD);
  EXPECT_EQ(Control(IOCTL_SERIAL_GET_MODEMSTATUS, nullptr, 0, msr, 4), STATUS_SUCCESS);
  EXPECT_EQ(msr[0], SERIAL_MSR_DCD) << "the delta is reported once";
  EXPECT_EQ(Control(IOCTL_SERIAL_SET_DTR, nullptr, 0), STATUS_SUCCESS);
  EXPECT_TRUE(line_->Dtr());
  // Closing ends a waiting read and drops DTR.
  char buffer[8];
  Done read;
  {
    emu::ContextScope scope(&m_, p_);
    file_->Read(buffer, sizeof buffer, 0, read.Callback());
    file_.reset();
  }
  world_.RunFor(emu::kMillisecond);
  EXPECT_TRUE(read.done);
  // Comparing the whole history also proves that opening the port did not raise DTR: one change
  // comes from the control, one from the close.
  EXPECT_EQ(device_.dtr, (std::vector<bool>{true, false}));
  EXPECT_FALSE(line_->IsOpen());
}

}  // namespace
