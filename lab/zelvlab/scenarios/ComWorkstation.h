#pragma once
// What the COM-port scenarios share: a Windows 2000 workstation with a
// Vintorra USB adapter on its line, the CAPI stack and zelvcom installed
// with its ports, serial programs on the Win32 serial API in processes of
// their own, the configuration blocks the control panel sends for driver 2
// and the trace program's requests for zelvcom's log (both through
// ZelvCAPI's device).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lab/profiles/windows/VintorraUsb.h"
#include "lab/zelvlab/scenarios/CapiWorkstation.h"
#include "lab/profiles/windows/WindowsProfile.h"
#include "lab/zelvlab/Scenario.h"
#include "platform/nt/ServiceLoader.h"
#include "platform/win32/Win32.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/include/DriverConfig.h"
#include "windows/include/PrivateOid.h"
#include "windows/zelvcom/Module.h"
#include "windows/zelvcom/testing/ComBench.h"

namespace lab::com {

inline emu::Machine& BuildComWorkstation(emu::World& world, sim::isdn::Exchange& exchange, sim::isdn::LineId line,
                                         const std::string& name, const std::filesystem::path& disks,
                                         const std::vector<zelvcom::testing::PortSetting>& ports) {
  emu::Machine& m = lab::capi::BuildCapiWorkstation(world, exchange, line, name, disks);
  zelvcom::Install(m);
  for (const auto& p : ports) zelvcom::testing::WritePort(m, p);
  // The COM service starts once zelvwan's adapter is up and goes before it
  // is halted; programs end first.
  m.AddBootStage(
      "COM service",
      [](emu::Machine& machine) { emu::nt::StartDriverService(machine, zelvcom::ServiceName(machine)); },
      [](emu::Machine& machine) {
        for (const auto& p : machine.Processes())
          if (p->Alive()) machine.EndProcess(*p);
        emu::nt::UnloadDriver(machine, zelvcom::ServiceName(machine));
      });
  m.Registry().SaveFile(m.RegistryFile());
  return m;
}

// The two workstations of the call scenarios: ws1 and ws2 on the lines of
// the two-workstation exchange, each with COM3 on its MSN (4711, 4721).
struct ComPair {
  emu::Machine* ws1;
  emu::Machine* ws2;
};
inline ComPair BuildComPair(emu::World& world, sim::isdn::Exchange& exchange, const std::filesystem::path& disks,
                            std::uint32_t protocol = 0) {
  auto [l1, l2] = lab::windows::AddWorkstationLines(exchange);
  zelvcom::testing::PortSetting p1, p2;
  p1.msn = p1.callerId = "4711";
  p2.msn = p2.callerId = "4721";
  p1.protocol = p2.protocol = protocol;
  return {&BuildComWorkstation(world, exchange, l1, "ws1", disks, {p1}),
          &BuildComWorkstation(world, exchange, l2, "ws2", disks, {p2})};
}

inline bool ComServiceRuns(emu::Machine& m) { return emu::nt::FindDriver(m, zelvcom::ServiceName(m)) != nullptr; }

// Boots both and checks that zelvcom came up on them; when not, both are
// shut down again and false returned.
inline bool BootComPair(ScenarioContext& ctx, ComPair pair) {
  std::string error;
  bool booted = ctx.Check(lab::windows::BootWindowsMachine(*pair.ws1, &error), "ws1 boots " + error) &&
                ctx.Check(lab::windows::BootWindowsMachine(*pair.ws2, &error), "ws2 boots " + error);
  if (booted && ctx.Check(ComServiceRuns(*pair.ws1) && ComServiceRuns(*pair.ws2), "zelvcom starts on both and binds to zelvwan"))
    return true;
  pair.ws1->Shutdown();
  pair.ws2->Shutdown();
  return false;
}

// Boots the one workstation, ws1, and checks that zelvcom came up on it;
// when not, it is shut down again and false returned.
inline bool BootComWorkstation(ScenarioContext& ctx, emu::Machine& ws) {
  std::string error;
  if (ctx.Check(lab::windows::BootWindowsMachine(ws, &error), "ws1 boots " + error) &&
      ctx.Check(ComServiceRuns(ws), "zelvcom starts on ws1 and binds to zelvwan"))
    return true;
  ws.Shutdown();
  return false;
}

// A program in a process of its own, its body on a thread of that process.
class Program {
 public:
  Program(emu::Machine& machine, std::string name) : machine_(machine), name_(std::move(name)) {}
  ~Program() { Finish(); }
  void Start(std::function<void()> body) {
    process_ = &machine_.StartProcess(name_);
    emu::ContextScope scope(&machine_, process_);
    machine_.GetWorld().StartThread(name_, [this, body] {
      body();
      done_ = true;
    });
  }
  bool Done() const { return done_; }
  bool Finish(emu::Ticks timeout = 600 * emu::kSecond) {
    if (!process_) return true;
    machine_.GetWorld().RunUntil([this] { return done_; }, timeout);
    return done_;
  }
  emu::Process* Process() { return process_; }

 private:
  emu::Machine& machine_;
  std::string name_;
  emu::Process* process_ = nullptr;
  bool done_ = false;
};

// The control panel's configuration request for driver 2 (an
// administrator's IOCTL_PRIVATE_CONFIG to ZelvCAPI, which relays it through
// zelvwan and, for the codes zelvcom completes, waits for its answer): the
// Win32 error, 0 when the request succeeded.
inline DWORD ConfigRequest(emu::Machine& machine, std::uint16_t fctn, const std::function<void(std::uint8_t*)>& fill) {
  emu::Process& p = machine.StartProcess("rundll32.exe", emu::UserAccount{"administrator", true});
  emu::ContextScope scope(&machine, &p);
  DWORD error = ERROR_FILE_NOT_FOUND;
  HANDLE h = CreateFileA(zelvcapi::DevicePath(1).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    std::vector<std::uint8_t> block(zelv::kDriverConfigBlockSize);
    zelv::DriverConfigHeader header;
    header.fctn = fctn;
    header.applId = zelv::kConfigTargetCom;
    header.contr = 1;
    header.Encode(block);
    fill(block.data());
    DWORD bytes = 0;
    error = DeviceIoControl(h, zelv::IOCTL_PRIVATE_CONFIG, block.data(), static_cast<DWORD>(block.size()), nullptr, 0,
                            &bytes, nullptr)
                ? 0
                : GetLastError();
    CloseHandle(h);
  }
  machine.EndProcess(p);
  return error;
}

inline void EnableComLog(emu::Machine& machine, const std::vector<unsigned>& ports, std::uint32_t mask) {
  lab::capi::TraceRequest(machine, zelv::IOCTL_DBGBUF, 1u << 20, nullptr, zelv::kTraceDriverCom);
  for (unsigned p : ports)
    lab::capi::TraceRequest(machine, zelv::IOCTL_DBGMODE, mask, nullptr, zelv::kTraceDriverCom, static_cast<std::uint16_t>(p));
}

inline void PrintComLog(ScenarioContext& ctx, emu::Machine& machine) {
  if (!ctx.WantsLog()) return;
  std::string text;
  lab::capi::TraceRequest(machine, zelv::IOCTL_DBGREAD, 1u << 20, &text, zelv::kTraceDriverCom);
  ctx.Out() << "-- zelvcom debug log (" << machine.Name() << ")\n";
  for (char c : text)
    if (c != '\r') ctx.Out() << c;
}

// A terminal program's side of a port, on the Win32 serial API: it sends
// text and waits (bounded) for what it expects to read.
class Terminal {
 public:
  ~Terminal() { Close(); }
  bool Open(const std::string& com) {
    h_ = CreateFileA(("\\\\.\\" + com).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h_ == INVALID_HANDLE_VALUE) return false;
    DCB dcb{};
    GetCommState(h_, &dcb);
    dcb.BaudRate = CBR_115200;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    SetCommState(h_, &dcb);
    COMMTIMEOUTS t{MAXDWORD, MAXDWORD, 100, 0, 0};  // a read waits up to 100 ms for its first byte
    SetCommTimeouts(h_, &t);
    return true;
  }
  void Close() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }
  bool Send(const std::string& text) {
    DWORD n = 0;
    return WriteFile(h_, text.data(), static_cast<DWORD>(text.size()), &n, nullptr) && n == text.size();
  }
  // Reads until the text since the last Expect holds needle, or ms passed.
  bool Expect(const std::string& needle, DWORD ms = 10000) {
    DWORD start = GetTickCount();
    for (;;) {
      std::size_t at = seen_.find(needle, mark_);
      if (at != std::string::npos) {
        mark_ = at + needle.size();
        return true;
      }
      if (GetTickCount() - start >= ms) return false;
      char buffer[512];
      DWORD n = 0;
      if (!ReadFile(h_, buffer, sizeof buffer, &n, nullptr)) return false;
      seen_.append(buffer, n);
    }
  }
  // What one read brings (at most 100 ms of waiting), kept in Seen() too.
  std::string ReadSome() {
    char buffer[2048];
    DWORD n = 0;
    if (!ReadFile(h_, buffer, sizeof buffer, &n, nullptr)) return {};
    seen_.append(buffer, n);
    return std::string(buffer, n);
  }
  bool Escape(DWORD function) { return EscapeCommFunction(h_, function); }
  const std::string& Seen() const { return seen_; }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
  std::string seen_;
  std::size_t mark_ = 0;
};

// What a terminal shows of port output: CR LF as one line end, other
// control characters as <xx>.
inline std::string Visible(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += "\\r\\n";
      ++i;
    } else if (c < 32 || c > 126) {
      static const char kHex[] = "0123456789ABCDEF";
      out += std::string("<") + kHex[c >> 4] + kHex[c & 15] + ">";
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace lab::com
