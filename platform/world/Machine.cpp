/*
 * Models one emulated computer: where Windows paths land on the host disk, which module images are
 * installed, and how the machine and its processes start and stop. Boot loads the registry hive
 * before the boot stages run. Shutdown unwinds in the opposite direction, so stages and exit hooks
 * still find the registry and the machine-local state in place. Processes that have ended stay in
 * the machine's list until the machine itself is destroyed.
 */
#include "platform/world/Machine.h"

#include <algorithm>
#include <cassert>

#include "platform/world/World.h"

namespace emu {

const char* OsKindName(OsKind os) {
  switch (os) {
    case OsKind::kWinNT4: return "Windows NT 4";
    case OsKind::kWin2000: return "Windows 2000";
    case OsKind::kWin95: return "Windows 95";
    case OsKind::kWin98: return "Windows 98";
    case OsKind::kWinXP: return "Windows XP";
    case OsKind::kMacOSX: return "Mac OS X";
  }
  return "?";
}

bool IsWindows(OsKind os) { return os != OsKind::kMacOSX; }
bool IsWindowsNT(OsKind os) { return os == OsKind::kWinNT4 || os == OsKind::kWin2000 || os == OsKind::kWinXP; }

ProcAddress ModuleImage::Find(std::string_view exportName) const {
  for (const auto& [n, p] : exports)
    if (n == exportName) return p;
  return nullptr;
}

// Goes through the export name, so an ordinal whose name isn't in exports gives null just like an
// unknown ordinal.
ProcAddress ModuleImage::FindOrdinal(std::uint16_t ordinal) const {
  for (const auto& [o, n] : ordinals)
    if (o == ordinal) return Find(n);
  return nullptr;
}

Machine::Machine(World& world, MachineConfig config) : world_(world), config_(std::move(config)) {
  std::filesystem::create_directories(config_.disk);
}

Machine::~Machine() {
  for (auto& p : processes_)
    if (p->Alive()) p->End(0);
  // Process objects go before the machine-local state, which their exit hooks and local items may
  // still use. Stages aren't run and the hive isn't saved here; that takes a Shutdown.
  processes_.clear();
  locals_.Clear();
}

std::filesystem::path Machine::WindowsDir() const {
  // XP is of the NT family but keeps its files in WINDOWS, so IsWindowsNT can't decide this.
  bool winnt = config_.os == OsKind::kWinNT4 || config_.os == OsKind::kWin2000;
  return config_.disk / (winnt ? "WINNT" : "WINDOWS");
}

std::filesystem::path Machine::SystemDir() const {
  return WindowsDir() / (IsWindowsNT(config_.os) ? "System32" : "System");
}

std::filesystem::path Machine::DriversDir() const {
  return IsWindowsNT(config_.os) ? SystemDir() / "drivers" : SystemDir();
}

std::filesystem::path Machine::RegistryFile() const { return config_.disk / "registry.reg"; }

// The drive letter is dropped, so "C:\Temp\a.txt" and "d:/temp/a.txt" both start at the disk
// folder. With a folder "TEMP" there, either gives <disk>/TEMP/a.txt. A component that doesn't
// exist keeps the spelling given, so the result can also name a file still to be created.
std::filesystem::path Machine::HostPath(std::string_view windowsPath) const {
  std::string p(windowsPath);
  std::replace(p.begin(), p.end(), '\\', '/');
  if (p.size() >= 2 && p[1] == ':') p = p.substr(2);
  while (!p.empty() && p.front() == '/') p.erase(p.begin());
  // Resolve each component without case, as the Windows file system does.
  std::filesystem::path cur = config_.disk;
  std::size_t start = 0;
  while (start <= p.size()) {
    std::size_t end = p.find('/', start);
    std::string part = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!part.empty() && part != ".") {
      std::filesystem::path next = cur / part;
      std::error_code ec;
      // An exact match wins; the folder is searched only when there is none.
      if (!std::filesystem::exists(next, ec) && std::filesystem::is_directory(cur, ec)) {
        for (const auto& entry : std::filesystem::directory_iterator(cur, ec)) {
          if (registry::EqualNoCase(entry.path().filename().string(), part)) {
            next = entry.path();
            break;
          }
        }
      }
      cur = next;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return cur;
}

void Machine::InstallModule(const ModuleImage& image) {
  for (auto& m : modules_) {
    if (registry::EqualNoCase(m.name, image.name)) {
      // Replaced in place, so a pointer from FindModule now sees the new image. Adding a new name
      // can move the vector and end such pointers.
      m = image;
      return;
    }
  }
  modules_.push_back(image);
}

const ModuleImage* Machine::FindModule(std::string_view name) const {
  for (const auto& m : modules_)
    if (registry::EqualNoCase(m.name, name)) return &m;
  return nullptr;
}

void Machine::AddBootStage(std::string name, Stage boot, Stage shutdown) {
  stages_.push_back(BootStage{std::move(name), std::move(boot), std::move(shutdown)});
}

std::optional<registry::Hive::LoadError> Machine::Boot() {
  assert(!running_);
  ContextScope scope(this);
  if (std::filesystem::exists(RegistryFile())) {
    // A malformed hive returns before running_ is set and before a stage has run. A missing file
    // is no error.
    if (auto err = registry_.LoadFile(RegistryFile())) return err;
  }
  running_ = true;
  for (auto& s : stages_)
    if (s.boot) s.boot(*this);
  return std::nullopt;
}

void Machine::Shutdown() {
  if (!running_) return;
  ContextScope scope(this);
  for (auto it = stages_.rbegin(); it != stages_.rend(); ++it)
    if (it->shutdown) it->shutdown(*this);
  // Hooks may still write to the registry, so processes end before the hive is saved.
  for (auto& p : processes_)
    if (p->Alive()) EndProcess(*p);
  registry_.SaveFile(RegistryFile());
  locals_.Clear();
  running_ = false;
}

Process& Machine::StartProcess(std::string name, User user) {
  // Held by pointer, so the reference returned stays good as the list grows. Pids count up from
  // 100 and aren't reused.
  processes_.push_back(std::make_unique<Process>(*this, nextPid_++, std::move(name), std::move(user)));
  return *processes_.back();
}

void Machine::EndProcess(Process& process) {
  if (!process.Alive()) return;
  world_.TerminateThreadsOf(&process);
  ContextScope scope(this, &process);
  process.End(process.ExitCode());
}

Process::Process(Machine& machine, std::uint32_t pid, std::string name, Machine::User user)
    : machine_(machine), pid_(pid), name_(std::move(name)), user_(std::move(user)) {}

Process::~Process() = default;

void Process::AtExit(std::function<void()> hook) { exitHooks_.push_back(std::move(hook)); }

void Process::End(int code) {
  if (!alive_) return;
  exitCode_ = code;
  // Each hook leaves the list before it runs, so a hook may add another, which then runs next.
  // Local state is cleared only afterwards, and Alive() stays true until the very end.
  while (!exitHooks_.empty()) {
    auto hook = std::move(exitHooks_.back());
    exitHooks_.pop_back();
    hook();
  }
  locals_.Clear();
  alive_ = false;
}

}  // namespace emu
