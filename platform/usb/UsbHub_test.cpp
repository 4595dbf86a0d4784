/*
 * Tests the URB interface of an emulated machine's USB stack against a small device, and the USBD
 * descriptor parser on its own. HubRig plugs the device into a port and sends requests to the
 * matching device object, so a URB travels from the driver's side to the device and its outcome
 * comes back in the status fields. The first test depends on its order: selecting the
 * configuration yields the pipe handles that the later transfers and the abort use. The second
 * test needs just a descriptor in memory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "platform/nt/Ex.h"
#include "platform/nt/Kernel.h"
#include "platform/usb/UsbPort.h"
#include "platform/usb/Usbdi.h"

namespace emu::usb {
namespace {

// One interface with an interrupt IN and a bulk OUT endpoint.
struct Gadget : Device {
  Port* port = nullptr;
  std::uint8_t configured = 0;
  Bytes lastOut;
  Bytes Descriptor(std::uint8_t type, std::uint8_t, std::uint16_t) override {
    // The total length of 32 is the 9-byte configuration, the 9-byte interface and two 7-byte
    // endpoints. It must match the bytes returned, as the interface's count of 2 must match the
    // endpoints after it.
    if (type == kConfigurationDescriptorType)
      return {9, 2, 32, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 2, 0xFF, 0, 0, 0,
              7, 5, 0x81, 3, 8, 0, 1, 7, 5, 0x02, 2, 64, 0, 0};
    return {};
  }
  TransferStatus Out(std::uint8_t, std::span<const std::uint8_t> data) override {
    lastOut.assign(data.begin(), data.end());
    return TransferStatus::kSuccess;
  }
  void ConfigurationSelected(std::uint8_t v) override { configured = v; }
  void Started(Port& p) override { port = &p; }
};

// Members initialise in declaration order and build on earlier ones: the gadget must exist before
// PlugDevice calls its Started, and the device object is looked up from the port. The assert
// handler comes last, so it is destroyed before the vector it writes to.
struct HubRig {
  World world;
  Machine& m = world.AddMachine({"hub", OsKind::kWin2000, std::filesystem::temp_directory_path() / "zelv_usbhub"});
  Gadget gadget;
  Port& port = PlugDevice(m, gadget);
  PDEVICE_OBJECT pdo = PhysicalDeviceOf(port);
  std::vector<std::string> asserts;
  nt::ScopedAssertHandler handler{[this](const std::string& w) { asserts.push_back(w); }};

  // Sends one internal request and runs the world until it completes.
  NTSTATUS Call(ULONG code, PVOID argument) {
    ContextScope scope(&m);
    KEVENT event;
    IO_STATUS_BLOCK iosb{};
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    PIRP irp = IoBuildDeviceIoControlRequest(code, pdo, nullptr, 0, nullptr, 0, TRUE, &event, &iosb);
    // The URB or result pointer travels in Argument1 of the next stack location, so the input and
    // output buffers stay null. It must be set before IoCallDriver passes that location on.
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = argument;
    NTSTATUS s = IoCallDriver(pdo, irp);
    if (s == STATUS_PENDING) {
      // A pended request makes progress only while the world runs, and its final status is then
      // read from iosb instead of the call's return value. The wait is limited to one second of
      // world time.
      world.RunUntil([&] { return KeReadStateEvent(&event) != 0; }, kSecond);
      s = iosb.Status;
    }
    return s;
  }
};

TEST(UsbHub, SelectsTheConfigurationAndServesItsPipes) {
  HubRig rig;
  ASSERT_NE(rig.pdo, nullptr);
  Bytes config = rig.gadget.Descriptor(kConfigurationDescriptorType, 0, 0);
  auto* cd = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(config.data());
  USHORT size = 0;
  PURB select;
  {
    ContextScope scope(&rig.m);
    select = USBD_CreateConfigurationRequest(cd, &size);
  }
  ASSERT_NE(select, nullptr);
  EXPECT_EQ(select->UrbSelectConfiguration.Interface.NumberOfPipes, 2u);
  EXPECT_EQ(rig.Call(IOCTL_INTERNAL_USB_SUBMIT_URB, select), STATUS_SUCCESS);
  EXPECT_EQ(rig.gadget.configured, 1);
  // Pipes follow the descriptor's endpoint order: index 0 is the interrupt IN, index 1 the bulk
  // OUT.
  PUSBD_PIPE_INFORMATION pipes = UsbdPipe(&select->UrbSelectConfiguration.Interface, 0);
  EXPECT_EQ(pipes[0].EndpointAddress, 0x81);
  EXPECT_EQ(pipes[0].PipeType, UsbdPipeTypeInterrupt);
  EXPECT_EQ(pipes[1].EndpointAddress, 0x02);
  EXPECT_EQ(pipes[1].MaximumPacketSize, 64);
  // A bulk OUT transfer on the pipe the selection gave.
  UCHAR data[3] = {1, 2, 3};
  URB urb{};
  UsbBuildInterruptOrBulkTransferRequest(&urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), pipes[1].PipeHandle, data,
                                         nullptr, 3, USBD_TRANSFER_DIRECTION_OUT, nullptr);
  EXPECT_EQ(rig.Call(IOCTL_INTERNAL_USB_SUBMIT_URB, &urb), STATUS_SUCCESS);
  // The port hands OUT data to the device at completion, so this holds only after Call has
  // returned.
  EXPECT_EQ(rig.gadget.lastOut, (Bytes{1, 2, 3}));
  EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_SUCCESS);
  // A handle that is no pipe, and a direction that does not match the pipe.
  UsbBuildInterruptOrBulkTransferRequest(&urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), data, data, nullptr, 3,
                                         USBD_TRANSFER_DIRECTION_OUT, nullptr);
  EXPECT_EQ(rig.Call(IOCTL_INTERNAL_USB_SUBMIT_URB, &urb), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_INVALID_PIPE_HANDLE);
  UsbBuildInterruptOrBulkTransferRequest(&urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), pipes[1].PipeHandle, data,
                                         nullptr, 3, USBD_TRANSFER_DIRECTION_IN, nullptr);
  EXPECT_EQ(rig.Call(IOCTL_INTERNAL_USB_SUBMIT_URB, &urb), STATUS_INVALID_PARAMETER);
  // An interrupt read is cancelled by an abort of its pipe.
  {
    ContextScope scope(&rig.m);
    KEVENT event;
    IO_STATUS_BLOCK iosb{};
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    URB read{};
    UCHAR buffer[8];
    UsbBuildInterruptOrBulkTransferRequest(&read, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), pipes[0].PipeHandle, buffer,
                                           nullptr, 8, USBD_TRANSFER_DIRECTION_IN, nullptr);
    PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, rig.pdo, nullptr, 0, nullptr, 0, TRUE,
                                             &event, &iosb);
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = &read;
    // The gadget never queues IN data, so this read stays pending until the abort below ends it.
    EXPECT_EQ(IoCallDriver(rig.pdo, irp), STATUS_PENDING);
    URB abort{};
    abort.UrbHeader.Function = URB_FUNCTION_ABORT_PIPE;
    abort.UrbHeader.Length = sizeof(_URB_PIPE_REQUEST);
    abort.UrbPipeRequest.PipeHandle = pipes[0].PipeHandle;
    EXPECT_EQ(rig.Call(IOCTL_INTERNAL_USB_SUBMIT_URB, &abort), STATUS_SUCCESS);
    EXPECT_EQ(iosb.Status, STATUS_CANCELLED);
    EXPECT_EQ(read.UrbHeader.Status, USBD_STATUS_CANCELED);
  }
  // Port status and reset.
  ULONG status = 0;
  EXPECT_EQ(rig.Call(IOCTL_INTERNAL_USB_GET_PORT_STATUS, &status), STATUS_SUCCESS);
  EXPECT_EQ(status, USBD_PORT_ENABLED | USBD_PORT_CONNECTED);
  EXPECT_EQ(rig.Call(IOCTL_INTERNAL_USB_RESET_PORT, nullptr), STATUS_SUCCESS);
  {
    ContextScope scope(&rig.m);
    ExFreePool(select);
  }
  EXPECT_TRUE(rig.asserts.empty());
}

TEST(UsbHub, ParsesInterfacesByTheirCriteria) {
  // The 27 bytes are a 9-byte configuration and two 9-byte interfaces: number 0 of class 0xFF at
  // offset 9, and number 1 of class 0x02 at offset 18.
  Bytes config = {9, 2, 27, 0, 2, 1, 0, 0x80, 50, 9, 4, 0, 0, 0, 0xFF, 0, 0, 0, 9, 4, 1, 0, 0, 0x02, 0x06, 0, 0};
  auto* cd = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(config.data());
  // A criterion of -1 matches any value, so this returns the first interface found.
  auto* first = USBD_ParseConfigurationDescriptorEx(cd, cd, -1, -1, -1, -1, -1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->bInterfaceNumber, 0);
  auto* cdc = USBD_ParseConfigurationDescriptorEx(cd, cd, -1, -1, 0x02, -1, -1);
  ASSERT_NE(cdc, nullptr);
  EXPECT_EQ(cdc->bInterfaceNumber, 1);
  EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(cd, cd, 2, -1, -1, -1, -1), nullptr);
  // A descriptor length that runs past wTotalLength ends the walk.
  config[18] = 40;
  // cd points into config, so the parser sees the new length. Interface 1 starts at offset 18, and
  // 18 + 40 = 58 exceeds the total of 27, so it is not returned although its number matches.
  EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(cd, cd, 1, -1, -1, -1, -1), nullptr);
}

}  // namespace
}  // namespace emu::usb
