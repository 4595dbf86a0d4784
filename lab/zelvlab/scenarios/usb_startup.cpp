// A Windows 2000 workstation with a Vintorra USB adapter on a line of the
// exchange boots: zelvwan selects the device's configuration, downloads
// "VinUSBFW.bin" block by block (each paced by the adapter's confirmation),
// sends the device id, starts the firmware, reads the controller's profile
// and reports the card ready; the life indications keep coming.
#include "lab/profiles/windows/VintorraUsb.h"
#include "lab/profiles/windows/WindowsProfile.h"
#include "lab/zelvlab/Scenario.h"
#include "platform/ndis/NdisLoader.h"
#include "platform/nt/EventLog.h"
#include "windows/zelvwan/core/Adapter.h"

ZELVLAB_SCENARIO(usb_startup, "Windows 2000 with a Vintorra USB adapter: firmware download, profile, card ready") {
  emu::World world;
  sim::isdn::Exchange exchange(world);
  auto line = exchange.AddLine({"ws1-bri", sim::isdn::LineKind::kBasicRate, sim::isdn::Access::kPointToMultipoint,
                                sim::isdn::DChannelProtocol::kDss1, {"4711", "4712"}});
  auto profile = lab::windows::Windows2000("ws1");
  profile.testCardLayer = false;
  profile.adapter.cardFamily = 7;
  profile.adapter.cardType = 1;
  emu::Machine& m = lab::windows::BuildWindowsMachine(world, profile, ctx.Disks());
  lab::windows::WriteUsbFirmware(m);
  auto& device = lab::windows::PlugVintorraUsb(m, exchange, {line});
  std::string error;
  if (!ctx.Check(lab::windows::BootWindowsMachine(m, &error), "the machine boots " + error)) return;

  auto* driver = emu::ndis::FindMiniportDriver(m, "zelvwan");
  bool started = driver && driver->miniports.size() == 1 && driver->miniports[0]->initialized;
  if (!ctx.Check(started, "the adapter is initialised")) return m.Shutdown();
  auto* adapter = static_cast<zelvwan::MiniportAdapter*>(driver->miniports[0]->adapterContext);
  bool ready = world.RunUntil([&] { return adapter->CardReady != 0; }, 10 * emu::kSecond);
  ctx.Check(ready, "the card is reported ready");
  ctx.Out() << "  card ready after " << world.Now() / emu::kMillisecond << " ms of virtual time, device id "
            << device.DeviceId() << ", " << device.FramesReceived() << " frames from the host\n";
  ctx.Check(device.State() == sim::usbadapter::AdapterState::kRunning, "the adapter runs its firmware");
  ctx.Check(device.DeviceId() == 1001, "the adapter was told device id 1001");
  ctx.Check(device.ProtocolErrors() == 0, "every host frame followed the frame protocol");
  ctx.Check(emu::nt::EventLogOf(m).Count(0x40070016) == 1, "event 0x40070016 (Vintorra USB found)");
  world.RunFor(35 * emu::kSecond);
  ctx.Check(device.State() == sim::usbadapter::AdapterState::kRunning, "still running after 35 s");
  ctx.PrintLogs(m);
  m.Shutdown();
}
