/*
 * Runs the VinShare server as a Windows service on a simulated machine. InstallVinShareService
 * registers the program and its registry keys; when the service starts, ServiceMain reads the
 * parameters, builds the server on the machine's own host and waits for a stop event that Handler
 * sets. Both work on one ServiceState per machine, which the functions at the end also look into
 * from outside. The address list is read again whenever the server asks about a client, while a
 * new address, port or server id is taken up at a start or on the reload control.
 */
#include "sim/vinshare/VinShareService.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>

#include "platform/registry/Hive.h"
#include "platform/win32/Error.h"
#include "platform/win32/File.h"
#include "platform/win32/Handles.h"
#include "platform/win32/Process.h"
#include "platform/win32/ServiceControl.h"
#include "platform/win32/System.h"
#include "platform/win32/Time.h"
#include "platform/win32/WaitObjects.h"
#include "platform/world/Machine.h"
#include "platform/world/World.h"

namespace sim::vinshare {

namespace {

constexpr const char* kServiceKey = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\VinShare";
constexpr const char* kParametersKey = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\VinShare\\Parameters";
constexpr const char* kStatusKey = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\VinShare\\Status";
constexpr unsigned kLogModule = 2;
constexpr DWORD kQueryStatus = 128;
// Windows leaves the control codes 128 to 255 to the service itself, so both of these reach
// Handler unchanged.
constexpr DWORD kReloadParameters = 129;

struct Parameters {
  emu::net::Address address = 0;
  std::uint16_t port = 1886;
  std::uint16_t serverId = 1;
  std::string listPath;
  std::string logPath;
};

// What the machine's service has: its installation and, while it runs,
// its process, status handle, stop event and server.
struct ServiceState {
  isdn::Exchange* exchange = nullptr;
  std::vector<isdn::LineId> lines;
  // The installed configuration. Serve changes a copy, so values from the registry never find
  // their way back into it.
  ServerConfig base;
  emu::Machine* machine = nullptr;
  emu::Process* process = nullptr;
  SERVICE_STATUS_HANDLE status = nullptr;
  HANDLE stop = nullptr;
  Parameters params;
  std::unique_ptr<VinShareServer> server;
  // Belongs to the machine's state and is not reset when the service stops, so it counts across
  // restarts.
  int reads = 0;
};

ServiceState& StateOf(emu::Machine& m) { return m.Local<ServiceState>(); }

// A missing key, a missing value and one that is no DWORD all give the fallback. Callers hold the
// registry lock, as the value found is a pointer into the key.
DWORD DwordValue(const emu::registry::KeyPtr& key, const char* name, DWORD otherwise) {
  const emu::registry::Value* v = key ? key->FindValue(name) : nullptr;
  return v ? v->AsDword().value_or(otherwise) : otherwise;
}

std::string TextValue(const emu::registry::KeyPtr& key, const char* name) {
  const emu::registry::Value* v = key ? key->FindValue(name) : nullptr;
  return v ? v->AsString().value_or("") : "";
}

std::string InSystemFolder(const std::string& configured, const char* name) {
  if (!configured.empty()) return configured;
  char dir[MAX_PATH] = {};
  GetSystemDirectoryA(dir, MAX_PATH);
  return std::string(dir) + "\\" + name;
}

Parameters ReadParameters(ServiceState& s) {
  emu::Machine& m = *s.machine;
  Parameters p;
  {
    std::lock_guard lock(m.Registry().Mutex());
    auto key = m.Registry().Open(kParametersKey);
    p.address = DwordValue(key, "ServerIPAddress", 0);
    DWORD port = DwordValue(key, "ServerIPPort", 0);
    // Port 0 and anything above 65535 fall back to 1886; a plain cast would turn 70000 into 4464.
    p.port = port == 0 || port > 0xFFFF ? std::uint16_t{1886} : static_cast<std::uint16_t>(port);
    DWORD id = DwordValue(key, "ServerID", 1);
    p.serverId = static_cast<std::uint16_t>(id > 0xFFFF ? 1 : id);
    p.listPath = TextValue(key, "IPAddressListPath");
    p.logPath = TextValue(key, "LogFilePath");
  }
  // No address configured means the machine's own on the LAN. It stays 0 when the machine has
  // none.
  if (!p.address) p.address = emu::World::Current()->Net().AddressOf(m).value_or(0);
  p.listPath = InSystemFolder(p.listPath, "VinShareIPAddress.txt");
  p.logPath = InSystemFolder(p.logPath, "Zelvanour.log");
  ++s.reads;
  return p;
}

void SetCurrent(ServiceState& s, DWORD state) {
  std::lock_guard lock(s.machine->Registry().Mutex());
  s.machine->Registry().Create(kStatusKey)->SetDword("Current", state);
}

// One activity-log line of the service's module, appended in its process.
void WriteLog(ServiceState& s, const std::string& text) {
  // The server logs through here too, from outside the service's process; the scope makes the file
  // calls below run as that process.
  emu::ContextScope scope(s.machine, s.process);
  SYSTEMTIME t{};
  GetLocalTime(&t);
  // At 400 characters the line fits its buffer: the columns before the text take 34 characters and
  // the line end 2, so 436 of 512.
  std::string clean = text.substr(0, 400);
  // Tabs separate the columns and a line break ends the entry, so neither may occur inside the
  // text.
  for (char& c : clean)
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  char line[512];
  int n = std::snprintf(line, sizeof line, "%.2u%.2u\t%.2u.%.2u.%.4u %.2u:%.2u:%.2u\t%s\t%s\r\n", kLogModule, 1u,
                        t.wDay, t.wMonth, t.wYear, t.wHour, t.wMinute, t.wSecond, "VinShare", clean.c_str());
  // Append access puts each write at the end of the file, and opening it for every line lets a
  // changed log path apply at once. If the file cannot be opened, the line is dropped.
  HANDLE f = CreateFileA(s.params.logPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(f, line, static_cast<DWORD>(std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1)),
            &written, nullptr);
  CloseHandle(f);
}

// A file that cannot be opened reads as empty text, which AddressListAdmits takes as a list
// without allow lines: every client is admitted.
std::string ReadListFile(ServiceState& s) {
  emu::ContextScope scope(s.machine, s.process);
  HANDLE f = CreateFileA(s.params.listPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return {};
  std::string text;
  char block[1024];
  DWORD got = 0;
  while (ReadFile(f, block, sizeof block, &got, nullptr) && got) text.append(block, got);
  CloseHandle(f);
  return text;
}

void Serve(ServiceState& s) {
  ServerConfig c = s.base;
  c.ownHost = false;
  c.address = s.params.address;
  c.port = s.params.port;
  c.serverId = s.params.serverId;
  c.hostName = s.machine->Name();
  // The callbacks keep a pointer to the state, not a copy of the parameters, so they follow paths
  // that are read again later.
  ServiceState* state = &s;
  c.admits = [state](emu::net::Address client) { return AddressListAdmits(ReadListFile(*state), client); };
  c.onLog = [state](const std::string& line) { WriteLog(*state, line); };
  // The old server has to go first: when only the server id changed, the new one wants the same
  // port and would find it taken.
  s.server.reset();
  emu::ContextScope scope(nullptr);
  s.server = std::make_unique<VinShareServer>(*emu::World::Current(), *s.exchange, s.lines, std::move(c));
}

// Stop is accepted only while running, so no stop request arrives before the event exists. The
// registry's Current value follows each reported state.
void Report(ServiceState& s, DWORD state, DWORD exitCode = 0) {
  SERVICE_STATUS st{SERVICE_WIN32_OWN_PROCESS, state,
                    state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0u, exitCode, 0, 0, 0};
  SetServiceStatus(s.status, &st);
  SetCurrent(s, state);
}

DWORD Handler(DWORD control, DWORD, LPVOID, LPVOID context) {
  ServiceState& s = *static_cast<ServiceState*>(context);
  switch (control) {
    case kQueryStatus:
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    case kReloadParameters: {
      Parameters old = s.params;
      s.params = ReadParameters(s);
      WriteLog(s, "parameters read again");
      // New file paths need no new server, as they are looked up at each use. Replacing the server
      // ends its sessions, so that is kept to changes in what it was built with.
      if (old.address != s.params.address || old.port != s.params.port || old.serverId != s.params.serverId) Serve(s);
      return NO_ERROR;
    }
    case SERVICE_CONTROL_STOP:
      // Reported before the event is set; otherwise ServiceMain could wake and report stopped
      // first, and this pending state would overwrite it.
      Report(s, SERVICE_STOP_PENDING);
      SetEvent(s.stop);
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void ServiceMain(DWORD, LPSTR*) {
  emu::Machine& m = *emu::CurrentMachine();
  ServiceState& s = StateOf(m);
  s.machine = &m;
  s.process = emu::CurrentProcess();
  s.status = RegisterServiceCtrlHandlerExA(kServiceName, Handler, &s);
  if (!s.status) return;
  Report(s, SERVICE_START_PENDING);
  // Manual reset and initially unset: a stop that arrives before the wait below begins is still
  // seen there.
  s.stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  s.params = ReadParameters(s);
  Serve(s);
  // The port was taken on the host. The service ends with an exit code and never reports running.
  if (!s.server->Listening()) {
    WriteLog(s, "service could not start");
    s.server.reset();
    CloseHandle(s.stop);
    Report(s, SERVICE_STOPPED, ERROR_SERVICE_ALREADY_RUNNING);
    return;
  }
  WriteLog(s, "service started");
  Report(s, SERVICE_RUNNING);
  WaitForSingleObject(s.stop, INFINITE);
  // The server is gone before the stopped state is reported, so whoever waits for that state finds
  // RunningVinShareServer null.
  s.server.reset();
  WriteLog(s, "service stopped");
  CloseHandle(s.stop);
  s.stop = nullptr;
  Report(s, SERVICE_STOPPED);
}

DWORD ServiceProgram(LPCSTR) {
  SERVICE_TABLE_ENTRYA table[] = {{const_cast<LPSTR>(kServiceName), ServiceMain}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcherA(table) ? 0 : GetLastError();
}

std::optional<emu::net::Address> Dotted(const std::string& text) {
  unsigned a, b, c, d;
  char rest = 0;
  if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &rest) != 4 || a > 255 || b > 255 || c > 255 ||
      d > 255)
    return std::nullopt;
  return emu::net::MakeAddress(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b),
                               static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(d));
}

}  // namespace

// Each line holds a mark, an address and an optional mask, separated by tabs. The first matching
// line decides, so a deny for one host must stand above an allow for its network.
bool AddressListAdmits(const std::string& listText, emu::net::Address client) {
  std::istringstream in(listText);
  std::string line;
  bool allowLines = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields;
    std::size_t at = 0;
    // Stops after three fields; anything behind a third tab is ignored.
    while (fields.size() < 3) {
      std::size_t tab = line.find('\t', at);
      fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    if (fields.size() < 2) continue;
    const std::string& mark = fields[0];
    bool allow = mark == "allow" || mark == "erlauben" || mark == "autoriser";
    bool deny = mark == "deny" || mark == "ablehnen" || mark == "refuser";
    auto address = Dotted(fields[1]);
    // Lines with another mark or a bad address are skipped, and so is one with a bad mask below.
    // They do not count as allow lines either.
    if ((!allow && !deny) || !address) continue;
    // Without a mask the line means exactly one host.
    emu::net::Address mask = 0xFFFFFFFF;
    if (fields.size() > 2 && !fields[2].empty()) {
      auto m = Dotted(fields[2]);
      if (!m) continue;
      mask = *m;
    }
    allowLines = allowLines || allow;
    if ((client & mask) == (*address & mask)) return allow;
  }
  // Without a match, a list that allows somebody refuses everybody else, while one with only deny
  // lines admits them.
  return !allowLines;
}

void InstallVinShareService(emu::Machine& machine, isdn::Exchange& exchange, std::vector<isdn::LineId> lines,
                            ServerConfig base) {
  ServiceState& s = StateOf(machine);
  s.exchange = &exchange;
  s.lines = std::move(lines);
  s.base = std::move(base);
  s.machine = &machine;
  std::string program;
  {
    // GetSystemDirectoryA is called in the context of a process on the machine, so a short-lived
    // one is started for it and ended again.
    emu::Process& setup = machine.StartProcess("setup.exe", emu::UserAccount{"administrator", true});
    {
      emu::ContextScope scope(&machine, &setup);
      char dir[MAX_PATH] = {};
      GetSystemDirectoryA(dir, MAX_PATH);
      program = std::string(dir) + "\\" + kProgramName;
    }
    machine.EndProcess(setup);
  }
  emu::win32::InstallProgram(machine, program, ServiceProgram);
  std::lock_guard lock(machine.Registry().Mutex());
  auto key = machine.Registry().Create(kServiceKey);
  key->SetDword("Type", SERVICE_WIN32_OWN_PROCESS);
  key->SetDword("Start", SERVICE_DEMAND_START);
  key->SetDword("ErrorControl", SERVICE_ERROR_NORMAL);
  // Stored as an expandable string because of the %SystemRoot% in it.
  key->SetString("ImagePath", "%SystemRoot%\\System32\\" + std::string(kProgramName), emu::registry::kExpandSz);
  key->SetString("DisplayName", "VinShare");
  // Left empty: ReadParameters supplies a default for each value not found.
  machine.Registry().Create(kParametersKey);
  machine.Registry().Create(kStatusKey)->SetDword("Current", SERVICE_STOPPED);
}

// Null while no server exists. Do not keep the pointer: a stop or a reload that replaces the
// server invalidates it.
VinShareServer* RunningVinShareServer(emu::Machine& machine) { return StateOf(machine).server.get(); }

// Goes up by one at each start that gets as far as reading the parameters and at each reload
// control, whether or not anything changed.
int VinShareParameterReads(emu::Machine& machine) { return StateOf(machine).reads; }

}  // namespace sim::vinshare
