#pragma once
// The Vintorra USB ISDN adapter (and the USB side of the Fennowagon II
// router) as the driver sees it on the USB bus.
//
// One interface with three pipes: 0x81 interrupt IN (12-byte packets),
// 0x02 bulk OUT and 0x83 bulk IN, one frame per bulk transfer. Before each
// frame the host sends the vendor request 0x32 (out, wIndex 1, wValue the
// frame's length); the device checks the frame against the frame's own
// size and does not depend on the order of the two pipes. Each host frame
// is confirmed with an interrupt packet of kind 1; each device frame is
// announced with one of kind 0 carrying its length, and leaves on the bulk
// IN pipe when the host reads.
//
// Start-up: after attach and every port reset the boot loader sends
// INIT_SELFTEST_IND {B channels, modems, diagnostic codes, 0, ROM version
// text, 0}. It then takes INIT_LOAD_DATA_REQ blocks (written at their
// reference), the device id block (reference 0x200, 4 bytes BE) and
// INIT_START_REQ:
//  - with a device id, the image is the RAM firmware (Firmware.h): a valid
//    one starts (INIT_LIFE_IND, then LIFE_IND every lifeInterval), an
//    invalid one makes the boot loader start over with a self test that
//    reports kDiagBadFirmware; the router takes any image (it runs from
//    flash) and reports its firmware version as INIT_LIFE_IND's reference;
//  - without one, the image is a new boot ROM: a valid one is flashed
//    (INIT_UPDATE_READY_IND; INIT_LOAD_RAM_REQ then gives
//    VINUSB_LOAD_ROM_CONF and COLDSTART_REQ restarts the adapter with it),
//    an invalid one gives a self test with kDiagBadBootRom.
// Running, it carries CAPI: TL_REGISTER_REQ, TL_RELEASE_REQ, TL_PROFILE_REQ
// and TL_MESSAGE_REQ go to a sim::capicard::Card on the adapter's lines,
// whose messages come up as TL_MESSAGE_CONF; FW_TRACE_REQ "d=<hex mask>"
// switches trace lines (FW_TRACE_IND) on, "d=0" off.
//
// Router: after a port reset its boot loader starts the flash firmware by
// itself when no download begins within routerAutoStart. Running, an
// INIT_LOAD_RAM_REQ makes it take a raw ROM image upload on the bulk OUT
// pipe (no frames, no confirmations): the FLM part, then the ROM-firmware
// part (Firmware.h). When the ROM-firmware part is complete it answers
// "FLASH " and "OK\r\n" on the bulk IN pipe (two transfers), takes the new
// version and restarts after restartDelay.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/usb/UsbPort.h"
#include "sim/capicard/Card.h"
#include "sim/isdn/Exchange.h"
#include "sim/usbadapter/Firmware.h"
#include "sim/usbadapter/Frame.h"

namespace sim::usbadapter {

inline constexpr std::uint16_t kUsbVendorId = 0x1A7E;
inline constexpr std::uint16_t kAdapterProductId = 0x2101;
inline constexpr std::uint16_t kRouterProductId = 0x2201;
inline constexpr std::uint8_t kInterruptEndpoint = 0x81;
inline constexpr std::uint8_t kBulkOutEndpoint = 0x02;
inline constexpr std::uint8_t kBulkInEndpoint = 0x83;

struct AdapterConfig {
  bool router = false;
  int modems = 0;                      // reported in the self test
  std::string romVersion = "1.2.3";    // boot ROM (adapter)
  std::uint32_t routerVersion = 120;   // flash firmware (router)
  std::vector<std::uint8_t> diagnostics;  // a self test that reports a hardware failure
  std::string serialNumber = "1000436";
  emu::Ticks bootTime = 100 * emu::kMillisecond;   // attach or reset to the self test
  emu::Ticks startTime = 200 * emu::kMillisecond;  // INIT_START_REQ to INIT_LIFE_IND
  emu::Ticks lifeInterval = 10 * emu::kSecond;
  emu::Ticks flashTime = 500 * emu::kMillisecond;  // writing a new boot ROM
  emu::Ticks routerAutoStart = 1 * emu::kSecond;
  emu::Ticks restartDelay = 1 * emu::kSecond;
  capicard::CardConfig card;
};

enum class AdapterState { kBoot, kRunning, kFlashed, kRouterUpload, kDead };

class VinUsbAdapter : public emu::usb::Device {
 public:
  // Plugs the adapter's card into the lines (one controller per line); the
  // exchange must outlive the adapter. Plug the adapter into a machine
  // with emu::usb::PlugDevice.
  VinUsbAdapter(isdn::Exchange& exchange, const std::vector<isdn::LineId>& lines, AdapterConfig config = {});
  ~VinUsbAdapter() override;

  // ---- emu::usb::Device ----
  emu::usb::Bytes Descriptor(std::uint8_t type, std::uint8_t index, std::uint16_t languageId) override;
  emu::usb::TransferStatus Control(const emu::usb::SetupPacket& setup, std::span<const std::uint8_t> out,
                                   emu::usb::Bytes& in) override;
  emu::usb::TransferStatus Out(std::uint8_t endpoint, std::span<const std::uint8_t> data) override;
  void ConfigurationSelected(std::uint8_t value) override;
  void Started(emu::usb::Port& port) override;

  // ---- faults (a port reset ends those of the firmware) ----
  void StopLifeIndications(bool stop = true);
  // The next count frame receive confirmations are not sent.
  void DropFrameConfirmations(int count);
  // The next count frames to the host are replaced by broken ones, in turn:
  // a payload offset past the frame, an end below the offset, an unknown
  // type, a frame larger than the host reads, and a frame receive
  // confirmation for nothing the host sent.
  void AnswerGarbage(int count = 1);
  // Sends a frame or an interrupt packet exactly as given.
  void SendRawFrame(Bytes frame);
  void SendRawInterrupt(Bytes packet);
  // The card reports a waiting call (DL_DATA_IND).
  void SendDlDataInd();
  // The endpoint halts as the firmware halts it on an internal error, and
  // stays halted until the host resets the pipe: the interrupt endpoint at
  // once; the bulk OUT endpoint refusing the next frame (not taken, not
  // confirmed); the bulk IN endpoint in place of the next frame to the host
  // (lost; its announcement still goes).
  void StallPipe(std::uint8_t endpoint);
  // The firmware dies: nothing more is sent or answered until a port reset.
  void Die();

  // ---- inspection ----
  AdapterState State() const;
  capicard::Card& Card();
  std::uint32_t DeviceId() const;          // from the device id block, 0 before
  const std::string& RomVersion() const;   // the boot ROM's
  std::uint32_t RouterVersion() const;
  std::uint64_t FramesReceived() const;    // host frames
  std::uint64_t FramesSent() const;        // device frames
  std::uint64_t ProtocolErrors() const;    // host frames that broke the protocol
  std::uint64_t Starts() const;            // boot-loader starts (attach, resets, restarts)
  std::vector<std::uint16_t> ReceivedTypes() const;  // types of the host frames, in order
  std::uint32_t SelectedConfiguration() const;
  std::vector<std::string> Log() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim::usbadapter
