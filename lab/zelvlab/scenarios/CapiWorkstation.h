#pragma once
// What the CAPI scenarios share: a Windows 2000 workstation with a
// Vintorra USB adapter on its line and the CAPI stack installed (ZelvCAPI
// as a kernel service with its CAPI20 entry, capi2032), CAPI applications
// in processes of their own, the trace program's requests for ZelvCAPI's
// log, and the CAPI trace of an application.
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "lab/profiles/windows/VintorraUsb.h"
#include "lab/profiles/windows/WindowsProfile.h"
#include "lab/zelvlab/Scenario.h"
#include "platform/nt/ServiceLoader.h"
#include "platform/win32/Device.h"
#include "platform/win32/File.h"
#include "platform/win32/Win32.h"
#include "windows/capi2032/Capi2032.h"
#include "windows/capi2032/testing/CapiTestApp.h"
#include "windows/include/ZelvCapiIoctl.h"
#include "windows/zelvcapi/Module.h"

namespace lab::capi {

// The CAPI stack on a machine built with its USB adapter.
inline emu::Machine& InstallCapiStack(emu::Machine& m) {
  zelvcapi::Install(m);
  zelvcapi::WriteCapi20Entry(m, 1);
  m.InstallModule(capi2032::Capi2032Module());
  emu::nt::AddDriverServiceLoader(m);
  m.Registry().SaveFile(m.RegistryFile());  // the machine reads its registry from the disk when it boots
  return m;
}

inline emu::Machine& BuildCapiWorkstation(emu::World& world, sim::isdn::Exchange& exchange, sim::isdn::LineId line,
                                          const std::string& name, const std::filesystem::path& disks) {
  return InstallCapiStack(lab::windows::BuildUsbWorkstation(world, exchange, line, name, disks));
}

// Boots the two workstations of a CAPI scenario and checks that ZelvCAPI
// came up on both; when not, both are shut down again and false returned.
inline bool BootCapiWorkstations(ScenarioContext& ctx, emu::Machine& ws1, emu::Machine& ws2) {
  std::string error;
  bool booted = ctx.Check(lab::windows::BootWindowsMachine(ws1, &error), "ws1 boots " + error) &&
                ctx.Check(lab::windows::BootWindowsMachine(ws2, &error), "ws2 boots " + error);
  bool loaded = booted && emu::nt::FindDriver(ws1, zelvcapi::kServiceName) && emu::nt::FindDriver(ws2, zelvcapi::kServiceName);
  if (!ctx.Check(loaded, "ZelvCAPI starts on both and binds to zelvwan")) {
    ws1.Shutdown();
    ws2.Shutdown();
    return false;
  }
  return true;
}

// A CAPI application (the test program on the capi2032 exports) in a
// process of its own, its body on a thread of that process.
class Application {
 public:
  Application(emu::Machine& machine, std::string name, capi2032::testing::CapiTestApp::Options options = {})
      : machine_(machine), name_(std::move(name)), app_(options) {}
  ~Application() { Finish(); }
  capi2032::testing::CapiTestApp& App() { return app_; }
  const std::string& Name() const { return name_; }
  void Start(std::function<void(capi2032::testing::CapiTestApp&)> body) {
    process_ = &machine_.StartProcess(name_);
    emu::ContextScope scope(&machine_, process_);
    machine_.GetWorld().StartThread(name_, [this, body] {
      if (app_.Load()) body(app_);
      app_.Unload();
      done_ = true;
    });
  }
  bool Done() const { return done_; }
  // Waits a little for the application's thread; one still running then is
  // terminated (it unwinds wherever it waits) before the library is unloaded
  // in its process. True when the thread ended on its own.
  bool Finish() {
    if (!process_ || !process_->Alive() || machine_.GetWorld().RunUntil([this] { return done_; }, 60 * emu::kSecond))
      return done_;
    machine_.GetWorld().TerminateThreadsOf(process_);
    {
      emu::ContextScope scope(&machine_, process_);
      app_.Unload();
    }
    process_ = nullptr;  // finished
    return false;
  }

 private:
  emu::Machine& machine_;
  std::string name_;
  capi2032::testing::CapiTestApp app_;
  emu::Process* process_ = nullptr;
  bool done_ = false;
};

// One call from an application on `from` to the number, taken by an
// application listening on `to`, with the given blocks each way.
struct CallOutcome {
  std::optional<DWORD> listen;  // LISTEN_CONF Info of the called application
  std::optional<capi2032::testing::CapiTestApp::Result> answered, dialled;
  std::vector<std::string> callerTrace, calledTrace;
  bool finished = false;  // both applications' threads ended on their own
  bool Ok(std::size_t blocks) const {
    return finished && listen == 0u && answered && dialled && answered->Ok(blocks) && dialled->Ok(blocks);
  }
};

inline CallOutcome Call(emu::World& world, emu::Machine& to, emu::Machine& from, const std::string& number,
                        std::size_t blocks) {
  using capi2032::testing::CapiTestApp;
  CapiTestApp::Options callerOptions, calledOptions;
  callerOptions.peerSeed = 1;
  calledOptions.seed = 1;
  calledOptions.peerSeed = 0;
  Application called(to, "called.exe", calledOptions), caller(from, "caller.exe", callerOptions);
  CallOutcome out;
  called.Start([&](CapiTestApp& app) {
    if (app.Register() != 0) return;
    out.listen = app.Listen();
    out.answered = app.Answer(blocks);
    app.Release();
  });
  world.RunUntil([&] { return out.listen.has_value(); }, 10 * emu::kSecond);
  caller.Start([&](CapiTestApp& app) {
    if (app.Register() != 0) return;
    out.dialled = app.Call(number, blocks);
    app.Release();
  });
  world.RunUntil([&] { return out.answered && out.dialled; }, 600 * emu::kSecond);
  out.finished = caller.Finish() & called.Finish();
  out.callerTrace = caller.App().Trace();
  out.calledTrace = called.App().Trace();
  return out;
}

// The trace program's requests (administrator): the ring of the given
// size and mask, or its text, of ZelvCAPI or (through it) of another
// driver and one of its ports.
inline bool TraceRequest(emu::Machine& machine, std::uint32_t code, std::uint32_t value, std::string* text = nullptr,
                         std::uint16_t driverId = zelv::kTraceDriverCapi, std::uint16_t port = 1) {
  emu::Process& p = machine.StartProcess("ztrace.exe", emu::UserAccount{"administrator", true});
  emu::ContextScope scope(&machine, &p);
  HANDLE h = CreateFileA(zelvcapi::DevicePath(1).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  bool ok = h != INVALID_HANDLE_VALUE;
  if (ok) {
    zelv::TraceCtlRecord r{driverId, port, value};
    std::uint8_t in[zelv::TraceCtlRecord::kSize];
    r.Encode(in);
    std::vector<char> out(text ? value : 0);
    DWORD bytes = 0;
    ok = DeviceIoControl(h, code, in, sizeof in, out.empty() ? nullptr : out.data(), static_cast<DWORD>(out.size()),
                         &bytes, nullptr);
    if (ok && text) text->assign(out.data(), bytes);
    CloseHandle(h);
  }
  machine.EndProcess(p);
  return ok;
}

inline void EnableCapiLog(emu::Machine& machine, std::uint32_t mask) {
  TraceRequest(machine, zelv::IOCTL_DBGBUF, 1u << 20);
  TraceRequest(machine, zelv::IOCTL_DBGMODE, mask);
}

inline void PrintCapiLog(ScenarioContext& ctx, emu::Machine& machine) {
  if (!ctx.WantsLog()) return;
  std::string text;
  TraceRequest(machine, zelv::IOCTL_DBGREAD, 1u << 20, &text);
  ctx.Out() << "-- ZelvCAPI debug log (" << machine.Name() << ")\n";
  for (char c : text)
    if (c != '\r') ctx.Out() << c;
}

// The end of a CAPI scenario: each machine's driver logs and ZelvCAPI log
// (with --log), in turn, then each machine shut down.
template <class... Machines>
void EndCapiWorkstations(ScenarioContext& ctx, Machines&... machines) {
  ((ctx.PrintLogs(machines), PrintCapiLog(ctx, machines)), ...);
  (machines.Shutdown(), ...);
}

// The application's one-line CAPI trace: whole with --trace, else its
// messages around the data phase and a count of the DATA_B3 lines.
inline void PrintTrace(ScenarioContext& ctx, const std::string& who, const std::vector<std::string>& trace) {
  ctx.Out() << "-- CAPI trace of " << who << " (" << trace.size() << " messages)\n";
  std::size_t data = 0;
  for (const auto& line : trace) {
    bool dataLine = line.find("DATA_B3") != std::string::npos;
    if (dataLine && !ctx.WantsTrace()) {
      ++data;
      continue;
    }
    if (data) {
      ctx.Out() << "   ... " << data << " DATA_B3 messages (all with --trace)\n";
      data = 0;
    }
    ctx.Out() << "   " << line << "\n";
  }
  if (data) ctx.Out() << "   ... " << data << " DATA_B3 messages (all with --trace)\n";
}

}  // namespace lab::capi
