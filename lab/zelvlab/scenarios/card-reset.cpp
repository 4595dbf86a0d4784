// The control panel's request sender resets the card of a Windows 2000
// workstation with a Vintorra USB adapter and updates its boot ROM, through
// ZelvCAPI. Another user's reset is refused and leaves the card alone. The
// administrator's reset completes only once the adapter is ready again,
// and a CAPI call to another workstation works afterwards. Then the
// administrator reads the boot-ROM version and sends the image of
// VinUSBbr.bin with the update request: the USB layer flashes it into the
// adapter, which starts again, the version request reads the new version
// back, and a call works again.
#include <cstring>
#include <memory>

#include "lab/zelvlab/scenarios/PanelWorkstation.h"
#include "platform/ndis/NdisHangCheck.h"
#include "platform/win32/Error.h"
#include "platform/win32/WaitObjects.h"
#include "sim/usbadapter/Firmware.h"
#include "windows/zelvisdn/model/ConfigRequests.h"

namespace {

constexpr const char* kOldRom = "1.2.3";  // the adapter's boot ROM as it is plugged
constexpr const char* kNewRom = "1.3.0";
constexpr std::size_t kBlocks = 5;
constexpr emu::Ticks kSample = 10 * emu::kMillisecond;
// CFG_FCTN_ROM_VERSION: the version text; CFG_FCTN_UPDATE_ROM: the image's
// length, its start offset and the image, the request that much longer.
constexpr std::size_t kRomVersionText = 20;
constexpr std::size_t kRomImageLength = 16;
constexpr std::size_t kRomImageStart = 20;
constexpr std::size_t kRomImage = 24;

// Samples zelvwan's adapter while a request runs: whether it was seen
// out of service (in a reset, or not ready).
class AdapterWatch {
 public:
  AdapterWatch(emu::World& world, const zelvwan::MiniportAdapter& adapter)
      : state_(std::make_shared<State>(State{world, adapter})) {
    Next(state_);
  }
  ~AdapterWatch() { state_->world.Cancel(state_->event); }
  bool WentDown() const { return state_->wentDown; }
  static bool Ready(const zelvwan::MiniportAdapter& a) { return a.CardReady && a.ResetState == zelvwan::kResetRunning; }

 private:
  struct State {
    emu::World& world;
    const zelvwan::MiniportAdapter& adapter;
    bool wentDown = false;
    emu::World::EventId event = 0;
  };
  static void Next(const std::shared_ptr<State>& s) {
    s->event = s->world.Schedule(kSample, [s] {
      if (!Ready(s->adapter)) s->wentDown = true;
      Next(s);
    });
  }
  std::shared_ptr<State> state_;
};

// A request that waits for the card, and what the adapter did meanwhile.
struct Waited {
  bool sent = false;  // the request succeeded
  DWORD error = 0;
  bool wentDown = false;
  bool readyAtReturn = false;
  emu::Ticks took = 0;
};

template <class Send>
Waited WhileWatched(emu::World& world, const zelvwan::MiniportAdapter& adapter, Send send) {
  Waited w;
  emu::Ticks start = world.Now();
  AdapterWatch watch(world, adapter);
  w.sent = send(w.error);
  w.took = world.Now() - start;
  w.wentDown = watch.WentDown();
  w.readyAtReturn = AdapterWatch::Ready(adapter);
  return w;
}

struct RomVersion {
  bool read = false;
  DWORD locked = 0;
  std::string version;
};

RomVersion ReadRomVersion(DataBrowser& model, WORD controller) {
  CConfigRequest block(zelv::CFG_FCTN_ROM_VERSION, zelv::kConfigTargetWan, controller);
  block.PutDword(zelv::kCfgValue, 0xFFFFFFFF);  // stays "locked" when nothing answers
  RomVersion v;
  DWORD error = 0;
  v.read = model.SendAndReadBack(block, error);
  v.locked = block.Dword(zelv::kCfgValue);
  const char* text = reinterpret_cast<const char*>(block.Data() + kRomVersionText);
  v.version.assign(text, strnlen(text, zelv::TextRoomFrom(kRomVersionText)));
  return v;
}

// The boot-ROM update as the device operations send it: the block with the
// image file behind it, over the model's device handle, waited for with
// overlapped I/O.
bool SendRomUpdate(DataBrowser& model, WORD controller, DWORD& error) {
  std::string path = model.System.SystemDirectory + "\\drivers\\VinUSBbr.bin";
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    return false;
  }
  DWORD size = GetFileSize(file, nullptr);
  CConfigRequest head(zelv::CFG_FCTN_UPDATE_ROM, zelv::kConfigTargetWan, controller);
  head.PutDword(kRomImageLength, size);
  head.PutDword(kRomImageStart, 0);
  std::vector<std::uint8_t> request(head.Data(), head.Data() + kRomImage);
  request.resize(CConfigRequest::Size() + size);
  DWORD read = 0;
  BOOL ok = ReadFile(file, request.data() + kRomImage, size, &read, nullptr) && read == size;
  CloseHandle(file);
  if (!ok) {
    error = GetLastError();
    return false;
  }
  OVERLAPPED ov{};
  ov.hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  DWORD bytes = 0;
  HANDLE device = model.DeviceHandle();
  ok = DeviceIoControl(device, zelv::IOCTL_PRIVATE_CONFIG, request.data(), static_cast<DWORD>(request.size()), nullptr,
                       0, &bytes, &ov);
  if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(device, &ov, &bytes, TRUE);
  error = ok ? 0 : GetLastError();
  CloseHandle(ov.hEvent);
  return ok != FALSE;
}

WORD FirstController(CConfigApp& app) {
  return app.Model->Controllers.empty() ? 1 : static_cast<WORD>(app.Model->Controllers[0].Controller.Controller);
}

void PrintWaited(lab::ScenarioContext& ctx, const char* what, const Waited& w) {
  ctx.Out() << "  " << what << ": " << (w.sent ? "completed" : "failed, error " + std::to_string(w.error)) << " after "
            << w.took / emu::kMillisecond << " ms of line time\n";
}

}  // namespace

ZELVLAB_NAMED_SCENARIO(card_reset, "card-reset",
                       "The control panel's request sender resets the USB adapter and updates its boot ROM through "
                       "ZelvCAPI; the card comes back") {
  emu::World world;
  sim::isdn::Exchange exchange(world);
  auto [l1, l2] = lab::windows::AddWorkstationLines(exchange);
  sim::usbadapter::VinUsbAdapter* device = nullptr;
  emu::Machine& ws1 =
      lab::panel::BuildPanelWorkstation(world, exchange, l1, "ws1", emu::OsKind::kWin2000, ctx.Disks(), &device);
  emu::Machine& ws2 = lab::capi::BuildCapiWorkstation(world, exchange, l2, "ws2", ctx.Disks());
  emu::ndis::EnableHangCheck(ws1);  // zelvwan resets its card from the hang check
  if (!lab::panel::BootPanelWorkstation(ctx, ws1) || !lab::panel::BootPanelWorkstation(ctx, ws2)) {
    ws1.Shutdown();
    ws2.Shutdown();
    return;
  }
  {
    auto image = sim::usbadapter::MakeBootRomImage(kNewRom);
    std::ofstream(ws1.DriversDir() / "VinUSBbr.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  }
  const zelvwan::MiniportAdapter& adapter = *lab::windows::FirstZelvwanAdapter(ws1);
  auto reset = [&](CConfigApp& app, Waited& w) {
    w = WhileWatched(world, adapter, [&](DWORD& error) {
      return app.Model->SendIOCTLFunction(
          CConfigRequest(zelv::CFG_FCTN_RESET_CARD, zelv::kConfigTargetWan, FirstController(app)), error);
    });
    return IDOK;
  };

  // Another user.
  std::uint64_t starts = device->Starts();
  Waited refused;
  auto user = lab::panel::RunApplet(ws1, {"anna", false}, [&](CConfigMainDlg&, CConfigApp& app) {
    return reset(app, refused);
  });
  ctx.Check(user.windows == 1 && !refused.sent && refused.error == ERROR_ACCESS_DENIED,
            "another user's reset request is refused (error 5)");
  ctx.Check(!refused.wentDown && device->Starts() == starts, "... and the card runs on untouched");

  // The administrator resets the card.
  Waited resetDone;
  lab::panel::RunApplet(ws1, {"administrator", true}, [&](CConfigMainDlg&, CConfigApp& app) {
    return reset(app, resetDone);
  });
  PrintWaited(ctx, "reset request", resetDone);
  ctx.Check(resetDone.sent, "the administrator's reset request succeeds");
  ctx.Check(resetDone.wentDown && resetDone.readyAtReturn,
            "it completes only once the adapter, out of service meanwhile, is ready again");
  ctx.Check(device->Starts() > starts, "the adapter's boot loader started again");
  auto call = lab::capi::Call(world, ws2, ws1, "4721", kBlocks);
  ctx.Check(call.Ok(kBlocks), "after the reset a CAPI application on ws1 calls ws2 (4721) and carries 5 blocks each way");

  // The administrator updates the boot ROM.
  RomVersion before, after;
  Waited update;
  starts = device->Starts();
  lab::panel::RunApplet(ws1, {"administrator", true}, [&](CConfigMainDlg&, CConfigApp& app) {
    WORD controller = FirstController(app);
    before = ReadRomVersion(*app.Model, controller);
    update = WhileWatched(world, adapter, [&](DWORD& error) { return SendRomUpdate(*app.Model, controller, error); });
    after = ReadRomVersion(*app.Model, controller);
    return IDOK;
  });
  std::string wanLog = lab::windows::ZelvwanDebugLog(ws1);
  ctx.Out() << "  boot ROM before: " << before.version << " (locked " << before.locked << "), after: " << after.version
            << "\n";
  PrintWaited(ctx, "boot-ROM update request", update);
  ctx.Check(before.read && before.locked == 0 && before.version == kOldRom,
            std::string("the version request reads boot ROM ") + kOldRom + ", not locked");
  ctx.Check(update.sent && update.wentDown && update.readyAtReturn,
            "the update request completes once the adapter is ready again");
  ctx.Check(wanLog.find("USB: CFT_FCTN_UPDATE_ROM ImageSize=2048") != std::string::npos &&
                device->RomVersion() == kNewRom && device->Starts() > starts,
            std::string("the USB layer took the 2,048-byte image and the adapter, flashed with ") + kNewRom +
                ", started again");
  ctx.Check(after.read && after.version == kNewRom,
            std::string("the version request reads the new boot ROM ") + kNewRom + " back");
  call = lab::capi::Call(world, ws2, ws1, "4721", kBlocks);
  ctx.Check(call.Ok(kBlocks), "after the update ws1's call to ws2 works again");
  lab::capi::PrintTrace(ctx, "ws2 called.exe", call.calledTrace);
  ctx.Out() << "  the adapter's own account:\n";
  for (const auto& line : device->Log())
    if (line.find("boot ROM") != std::string::npos) ctx.Out() << "    " << line << "\n";
  if (ctx.WantsLog()) {
    ctx.Out() << "-- zelvwan debug log up to the update (ws1)\n";
    for (char c : wanLog)
      if (c != '\r') ctx.Out() << c;
  }
  ctx.PrintLogs(ws1);
  ws1.Shutdown();
  ws2.Shutdown();
}
