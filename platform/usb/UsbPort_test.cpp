/*
 * Checks the port's timing, ordering and error statuses with a device that sends each OUT transfer
 * back as IN data. The single test runs in stages on one port, recording callbacks as strings, so
 * each stage starts from the state the previous one left. World time moves only in the RunFor
 * calls.
 */
#include "platform/usb/UsbPort.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace emu::usb {
namespace {

// A device that echoes each OUT transfer on its IN endpoint.
struct Echo : Device {
  int starts = 0;
  Bytes Descriptor(std::uint8_t type, std::uint8_t, std::uint16_t) override {
    if (type == kDeviceDescriptorType) return Bytes(18, 1);
    return {};
  }
  TransferStatus Out(std::uint8_t, std::span<const std::uint8_t> data) override {
    // Queuing from inside Out means a waiting read is scheduled one latency after the OUT transfer
    // completes.
    port->QueueIn(0x81, Bytes(data.begin(), data.end()));
    return TransferStatus::kSuccess;
  }
  void Started(Port& p) override {
    port = &p;
    ++starts;
  }
  Port* port = nullptr;
};

TEST(UsbPort, TransfersCompleteInOrderAfterTheLatencyAndSplitLongData) {
  World world;
  Machine& m = world.AddMachine({"u", OsKind::kWin2000, std::filesystem::temp_directory_path() / "zelv_usbport"});
  Echo echo;
  Port& port = PlugDevice(m, echo);
  std::vector<std::string> done;
  // Both reads are submitted first but find no data. The OUT and control transfers end at 1 ms, in
  // submission order, and the echoed 6 bytes then give "abcd" at 2 ms and "ef" at 3 ms.
  port.SubmitIn(0x81, 4, [&](TransferStatus s, Bytes b) { done.push_back("in " + std::string(b.begin(), b.end())); });
  port.SubmitIn(0x81, 4, [&](TransferStatus s, Bytes b) { done.push_back("in " + std::string(b.begin(), b.end())); });
  port.SubmitOut(0x02, Bytes{'a', 'b', 'c', 'd', 'e', 'f'}, [&](TransferStatus) { done.push_back("out"); });
  // The device descriptor has 18 bytes, but the setup packet asks for 8.
  port.SubmitControl({0x80, 6, 0x0100, 0, 8}, {}, [&](TransferStatus s, Bytes b) {
    done.push_back("descriptor " + std::to_string(b.size()));
  });
  world.RunFor(10 * kMillisecond);
  EXPECT_EQ(done, (std::vector<std::string>{"out", "descriptor 8", "in abcd", "in ef"}));
  // Cancel, abort and reset.
  auto id = port.SubmitIn(0x81, 4, [&](TransferStatus s, Bytes) { done.push_back(s == TransferStatus::kCancelled ? "cancelled" : "?"); });
  EXPECT_TRUE(port.Cancel(id));
  // The first Cancel already ran the callback and removed the transfer, so the id is unknown now.
  EXPECT_FALSE(port.Cancel(id));
  port.SubmitIn(0x81, 4, [&](TransferStatus s, Bytes) { done.push_back(s == TransferStatus::kNotConnected ? "reset" : "?"); });
  port.Reset([&](TransferStatus s) { done.push_back("reset done"); });
  EXPECT_EQ(port.Status() & kPortEnabled, 0u);
  // Long enough for the default reset time of 50 ms.
  world.RunFor(100 * kMillisecond);
  EXPECT_EQ(done.back(), "reset done");
  // One start from plugging in, one from the reset.
  EXPECT_EQ(echo.starts, 2);
  // A halted endpoint stalls until it is reset.
  port.Halt(0x02);
  TransferStatus last = TransferStatus::kSuccess;
  port.SubmitOut(0x02, Bytes{1}, [&](TransferStatus s) { last = s; });
  world.RunFor(5 * kMillisecond);
  EXPECT_EQ(last, TransferStatus::kStall);
  port.ResetEndpoint(0x02);
  port.SubmitOut(0x02, Bytes{1}, [&](TransferStatus s) { last = s; });
  world.RunFor(5 * kMillisecond);
  EXPECT_EQ(last, TransferStatus::kSuccess);
}

}  // namespace
}  // namespace emu::usb
