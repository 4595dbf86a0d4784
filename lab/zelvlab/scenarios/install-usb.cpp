// A fresh Windows 2000 workstation with nothing of the adapter installed;
// its user plugs in a Vintorra USB adapter and installs it from the INF.
// Setup runs the installation through the network class installer and the
// co-installer ZelvCoIns, which writes the adapter's values, keeps the USB
// miniport, describes the controller in HKLM\SOFTWARE\CAPI20 and starts
// the CAPI driver. The adapter starts, and a CAPI application on it calls a
// second workstation.
#include <optional>

#include "lab/profiles/windows/InfInstall.h"
#include "lab/profiles/windows/VintorraUsb.h"
#include "lab/zelvlab/scenarios/CapiWorkstation.h"
#include "platform/nt/ServiceLoader.h"
#include "platform/setupapi/Pnp.h"
#include "platform/win32/Debug.h"
#include "windows/capitrace/Capi.h"

namespace {

// Gives nullopt both for a key that does not open and for a value that is not there. A comparison
// such as Dword(...) == 0u therefore fails on an absent value instead of taking it for zero.
std::optional<std::uint32_t> Dword(emu::Machine& m, const std::string& path, const char* name) {
  auto key = m.Registry().Open(path);
  const emu::registry::Value* v = key ? key->FindValue(name) : nullptr;
  return v ? v->AsDword() : std::nullopt;
}

// The string counterpart of Dword, with the same rule: a missing key or value gives nullopt, which
// never equals the expected text.
std::optional<std::string> Text(emu::Machine& m, const std::string& path, const char* name) {
  auto key = m.Registry().Open(path);
  const emu::registry::Value* v = key ? key->FindValue(name) : nullptr;
  return v ? v->AsString() : std::nullopt;
}

}  // namespace

// The steps build on each other: boot both machines, prove that ws1 has nothing installed,
// install, read what the installation left in the registry, on disk and in the driver lists, and
// finally use the adapter for a call. Only a failed boot ends the scenario early; later checks are
// recorded and the run goes on, so one run shows how far the installation came.
ZELVLAB_NAMED_SCENARIO(install_usb, "install-usb",
                       "A fresh Windows 2000 machine installs a USB adapter from its INF through the co-installer; "
                       "the adapter starts and calls another workstation") {
  // Serves both as the number of blocks passed to the call and as the count expected at each end.
  // The check's text below says 50 literally and has to change with it.
  constexpr std::size_t kBlocks = 50;
  // The adapter's key under the network class, instance 0000. It must be unused before the
  // installation, otherwise the values read from it later would prove nothing.
  constexpr const char* kDriverKey =
      "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\0000";
  emu::World world;
  sim::isdn::Exchange exchange(world);
  // l1 is kept for the adapter that is plugged into ws1 during the installation, while ws2 is
  // built with l2 from the start.
  auto [l1, l2] = lab::windows::AddWorkstationLines(exchange);
  emu::Machine& ws1 = lab::windows::BuildFreshWorkstation(world, "ws1", ctx.Disks());
  emu::Machine& ws2 = lab::capi::BuildCapiWorkstation(world, exchange, l2, "ws2", ctx.Disks());
  std::string error;
  // The || stops at the first failure, so ws2 is not booted when ws1 does not come up.
  if (!ctx.Check(lab::windows::BootWindowsMachine(ws1, &error), "ws1 boots " + error) ||
      !ctx.Check(lab::windows::BootWindowsMachine(ws2, &error), "ws2 boots " + error))
    return;
  ctx.Check(!ws1.Registry().Open(kDriverKey) && !ws1.Registry().Open("HKEY_LOCAL_MACHINE\\SOFTWARE\\CAPI20"),
            "ws1 starts without the adapter or a CAPI20 entry");

  lab::windows::UsbInstall install = lab::windows::InstallVintorraUsb(ws1, exchange, {l1});
  ctx.Check(install.result == 0, "Setup installs the plugged adapter from ZelvWAN.inf (result " +
                                     std::to_string(install.result) + ")");
  std::string vs = std::string(kDriverKey) + "\\VendorSpecific";
  // Comparing with 0u tells a written zero from a value that was never written, since the latter
  // is nullopt.
  ctx.Check(Dword(ws1, vs, "NetCardNumber") == 0u && Dword(ws1, vs, "MBDelay") == 0u,
            "the co-installer writes NetCardNumber 0 (its own instance 0000) and MBDelay 0");
  // HostPath turns the guest's path into one that std::filesystem can look at. Both halves are
  // needed: one file has to be gone and the other has to be there.
  ctx.Check(!std::filesystem::exists(ws1.HostPath("C:\\WINNT\\System32\\drivers\\ZelvWAN.s_n")) &&
                std::filesystem::exists(ws1.HostPath("C:\\WINNT\\System32\\drivers\\ZelvWAN.sys")),
            "with USB support the miniport with USB stays and ZelvWAN.s_n goes");
  std::string entry = "HKEY_LOCAL_MACHINE\\SOFTWARE\\CAPI20\\1";
  // NumberOfControllers is read from the entry itself, Channels from the controller's own subkey
  // "1" below it.
  ctx.Check(Text(ws1, entry, "Manufacturer") == "Zelvanour AG" && Text(ws1, entry, "DeviceName") == "CAPI201" &&
                Dword(ws1, entry, "NumberOfControllers") == 1u && Dword(ws1, entry + "\\1", "Channels") == 2u,
            "CAPI20\\1 describes one controller with 2 B channels as CAPI201");
  ctx.Check(lab::windows::FirstZelvwanAdapter(ws1) != nullptr, "the adapter starts: zelvwan runs it");
  ctx.Check(emu::nt::FindDriver(ws1, zelvcapi::kServiceName) != nullptr,
            "the co-installer starts ZelvCAPI, which binds to the adapter");
  // A substring match over the debugger output, so text around the message does not matter and one
  // hit is enough.
  bool comAttempted = false;
  for (const auto& line : emu::win32::DebuggerOutput(ws1))
    if (line.text.find("StartService ZelvCOM") != std::string::npos) comAttempted = true;
  ctx.Check(comAttempted, "it starts ZelvCOM as well (not on this machine: only its log says so)");

  // The answering machine ws2 comes first and the dialling machine ws1 second; the outcome's
  // dialled and answered results follow those roles.
  lab::capi::CallOutcome call = lab::capi::Call(world, ws2, ws1, "4721", kBlocks);
  const auto& callerResult = call.dialled;
  const auto& calledResult = call.answered;
  // The result is tested before its fields are read, so a call that gives no result fails the
  // check and is not dereferenced.
  ctx.Check(callerResult && callerResult->connected && callerResult->b3Connected,
            "a CAPI application on the installed adapter calls ws2 and connects");
  // Each end counts what it received, so the caller's count covers the direction from ws2 and the
  // called side's count the direction from ws1.
  ctx.Check(callerResult && calledResult && callerResult->received == kBlocks && calledResult->received == kBlocks &&
                callerResult->corrupt == 0 && calledResult->corrupt == 0,
            "50 blocks each way arrive unchanged");
  if (callerResult) ctx.Check(callerResult->error.empty(), "no CAPI error " + callerResult->error);
  if (ctx.WantsLog()) {
    ctx.Out() << "-- Setup's default actions (ws1)\n";
    for (const auto& a : emu::setupapi::DeviceActions(ws1)) ctx.Out() << "   " << a << "\n";
    ctx.Out() << "-- ZelvCoIns's debugger output (ws1)\n";
    for (const auto& line : emu::win32::DebuggerOutput(ws1)) ctx.Out() << "   " << line.text;
  }
  lab::capi::PrintTrace(ctx, "ws1", call.callerTrace);
  ctx.PrintLogs(ws1);
  ctx.PrintLogs(ws2);
  ws1.Shutdown();
  ws2.Shutdown();
}
