/*
 * Answers questions about the system from the calling process's machine: folders from its
 * directories, version numbers from a table by system kind, and service pack, product type and
 * processor from its registry. Each call works its answer out afresh and keeps no state. The
 * registry lock is held only while a value is read, and missing values fall back to an empty text
 * or a default processor.
 */
#include "platform/win32/System.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win32/ProcessState.h"
#include "platform/world/Machine.h"

using namespace emu::win32;

namespace {

// Shared by the folder calls. For the 8 characters of "C:\WINNT" a size of 8 returns 9 and writes
// nothing, while a size of 9 copies the text with its terminator and returns 8.
UINT CopyOut(const std::string& text, LPSTR buffer, UINT size) {
  if (!buffer || size <= text.size()) return static_cast<UINT>(text.size() + 1);
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<UINT>(text.size());
}

// Only the last part of the machine's directory is used, set below drive C:, so the rest of its
// real path does not show.
std::string WindowsPath(emu::Machine& m) { return "C:\\" + m.WindowsDir().filename().string(); }

std::string ReadHiveString(emu::Machine& m, const char* key, const char* value) {
  std::lock_guard lock(m.Registry().Mutex());
  auto k = m.Registry().Open(key);
  const auto* v = k ? k->FindValue(value) : nullptr;
  auto s = v ? v->AsString() : std::nullopt;
  return s ? *s : std::string();
}

struct VersionFacts {
  DWORD major, minor, build, platform;
};

VersionFacts FactsOf(emu::OsKind os) {
  switch (os) {
    case emu::OsKind::kWinNT4: return {4, 0, 1381, VER_PLATFORM_WIN32_NT};
    case emu::OsKind::kWin2000: return {5, 0, 2195, VER_PLATFORM_WIN32_NT};
    case emu::OsKind::kWinXP: return {5, 1, 2600, VER_PLATFORM_WIN32_NT};
    case emu::OsKind::kWin95: return {4, 0, 950, VER_PLATFORM_WIN32_WINDOWS};
    case emu::OsKind::kWin98: return {4, 10, 1998, VER_PLATFORM_WIN32_WINDOWS};
    case emu::OsKind::kMacOSX: break;
  }
  return {0, 0, 0, VER_PLATFORM_WIN32s};
}

// "Service Pack 6" gives 6, and so would "Service Pack 6a", since atoi stops at the letter. Text
// without the prefix gives 0. The sizeof counts the terminator, hence the 1 taken off.
WORD ServicePackOf(const std::string& csd) {
  const char kPrefix[] = "Service Pack ";
  if (csd.rfind(kPrefix, 0) != 0) return 0;
  return static_cast<WORD>(std::atoi(csd.c_str() + sizeof(kPrefix) - 1));
}

}  // namespace

UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) {
  auto& m = CallingMachine();
  return CopyOut(WindowsPath(m) + "\\" + m.SystemDir().filename().string(), lpBuffer, uSize);
}

UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize) { return CopyOut(WindowsPath(CallingMachine()), lpBuffer, uSize); }

BOOL GetVersionExA(LPOSVERSIONINFOA info) {
  if (!info) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  DWORD size = info->dwOSVersionInfoSize;
  // The size is how the caller says which of the two records it passed, so it must match one
  // exactly.
  if (size != sizeof(OSVERSIONINFOA) && size != sizeof(OSVERSIONINFOEXA)) return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  auto& m = CallingMachine();
  if (!emu::IsWindows(m.Os())) return Fail(ERROR_CALL_NOT_IMPLEMENTED, FALSE);
  VersionFacts f = FactsOf(m.Os());
  bool nt = f.platform == VER_PLATFORM_WIN32_NT;
  std::string csd = nt ? ReadHiveString(m, "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "CSDVersion")
                       : ReadHiveString(m, "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "SubVersionNumber");
  WORD sp = nt ? ServicePackOf(csd) : 0;
  // Decided before the first field is written, so a refused record is left as it came.
  if (size == sizeof(OSVERSIONINFOEXA) && (!nt || (m.Os() == emu::OsKind::kWinNT4 && sp < 6)))
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  info->dwMajorVersion = f.major;
  info->dwMinorVersion = f.minor;
  // For Windows 98 this is 4, 10 and 1998 packed into 0x040A07CE.
  info->dwBuildNumber = nt ? f.build : (f.major << 24 | f.minor << 16 | f.build);
  info->dwPlatformId = f.platform;
  std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  std::snprintf(info->szCSDVersion, sizeof info->szCSDVersion, "%s", csd.c_str());
  if (size == sizeof(OSVERSIONINFOEXA)) {
    // The longer record begins with the same fields as the shorter, and its size was checked
    // above, so the fields behind them can be reached.
    auto* ex = reinterpret_cast<OSVERSIONINFOEXA*>(info);
    ex->wServicePackMajor = sp;
    ex->wServicePackMinor = 0;
    ex->wSuiteMask = 0;
    std::string type = ReadHiveString(m, "HKLM\\SYSTEM\\CurrentControlSet\\Control\\ProductOptions", "ProductType");
    // Compared in capitals, as the hive may hold "ServerNT". A missing or unknown type counts as a
    // workstation.
    for (char& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ex->wProductType = type == "LANMANNT" ? VER_NT_DOMAIN_CONTROLLER
                       : type == "SERVERNT" ? VER_NT_SERVER
                                            : VER_NT_WORKSTATION;
    ex->wReserved = 0;
  }
  return TRUE;
}

DWORD GetVersion() {
  VersionFacts f = FactsOf(CallingMachine().Os());
  // The low byte is the major and the next the minor version. Windows 2000 gives 0x08930005, with
  // build 2195 in the high word.
  DWORD v = f.minor << 8 | f.major;
  if (f.platform == VER_PLATFORM_WIN32_NT) return v | f.build << 16;
  // The top bit marks a system that is not NT, and the build is left out: Windows 98 gives
  // 0x80000A04.
  return v | 0x80000000;
}

BOOL GetComputerNameA(LPSTR lpBuffer, LPDWORD nSize) {
  if (!nSize) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  std::string name = CallingMachine().Name();
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (name.size() > MAX_COMPUTERNAME_LENGTH) name.resize(MAX_COMPUTERNAME_LENGTH);
  // The size going in must have room for the terminator. On failure it returns the size needed
  // with the terminator, on success the length without it; GetUserNameA counts it in both cases.
  if (!lpBuffer || *nSize <= name.size()) {
    *nSize = static_cast<DWORD>(name.size() + 1);
    return Fail(ERROR_BUFFER_OVERFLOW, FALSE);
  }
  std::memcpy(lpBuffer, name.c_str(), name.size() + 1);
  *nSize = static_cast<DWORD>(name.size());
  return TRUE;
}

BOOL GetUserNameA(LPSTR lpBuffer, LPDWORD pcbBuffer) {
  if (!pcbBuffer) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  const std::string& name = CallingProcess().GetUser().name;
  if (!lpBuffer || *pcbBuffer <= name.size()) {
    *pcbBuffer = static_cast<DWORD>(name.size() + 1);
    return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  }
  std::memcpy(lpBuffer, name.c_str(), name.size() + 1);
  *pcbBuffer = static_cast<DWORD>(name.size() + 1);  // counts the terminator
  return TRUE;
}

void GetSystemInfo(LPSYSTEM_INFO info) {
  if (!info) return;
  std::string identifier = "x86 Family 6 Model 8 Stepping 3";
  {
    emu::Machine& m = CallingMachine();
    std::lock_guard lock(m.Registry().Mutex());
    auto key = m.Registry().Open(kProcessorKey);
    const emu::registry::Value* v = key ? key->FindValue("Identifier") : nullptr;
    if (auto text = v ? v->AsString() : std::nullopt) identifier = *text;
  }
  unsigned family = 6, model = 8, stepping = 3;
  // sscanf stops at the first mismatch, and numbers it did not reach keep the defaults set above.
  std::sscanf(identifier.c_str(), "x86 Family %u Model %u Stepping %u", &family, &model, &stepping);
  *info = SYSTEM_INFO{};
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_INTEL;
  info->dwPageSize = 4096;
  // The lowest and highest address a program can use: 64 KB are kept free at both ends of the
  // lower 2 GB.
  info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(std::uintptr_t{0x10000});
  info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(std::uintptr_t{0x7FFEFFFF});
  info->dwActiveProcessorMask = 1;
  info->dwNumberOfProcessors = 1;
  // Family 6 and later are reported as 586 too; wProcessorLevel carries the real family.
  info->dwProcessorType = family >= 5 ? 586 : 486;
  info->dwAllocationGranularity = 65536;
  info->wProcessorLevel = static_cast<WORD>(family);
  // Model 8, stepping 3 gives 0x0803.
  info->wProcessorRevision = static_cast<WORD>(((model & 0xFF) << 8) | (stepping & 0xFF));
}

int lstrcmpiA(LPCSTR lpString1, LPCSTR lpString2) {
  // Null compares as an empty text. The bytes are read unsigned because tolower is undefined for
  // negative values other than EOF.
  const unsigned char* a = reinterpret_cast<const unsigned char*>(lpString1 ? lpString1 : "");
  const unsigned char* b = reinterpret_cast<const unsigned char*>(lpString2 ? lpString2 : "");
  for (;; ++a, ++b) {
    int x = std::tolower(*a), y = std::tolower(*b);
    // Stops at the first difference or at the common end. A text that is the beginning of the
    // other meets its terminator first and so sorts before it.
    if (x != y || !x) return x - y;
  }
}
