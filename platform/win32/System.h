#pragma once
// The system's folders, version and names as the calling process's machine
// reports them.
#include "platform/win32/Win32Types.h"

// "C:\WINNT\System32" and the like. Return the length without the
// terminator, or the size needed (with it) when the buffer is too small.
UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize);
UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize);

constexpr DWORD VER_PLATFORM_WIN32s = 0;
constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

constexpr BYTE VER_NT_WORKSTATION = 1;
constexpr BYTE VER_NT_DOMAIN_CONTROLLER = 2;
constexpr BYTE VER_NT_SERVER = 3;

struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
};
static_assert(sizeof(OSVERSIONINFOA) == 148);
using LPOSVERSIONINFOA = OSVERSIONINFOA*;

struct OSVERSIONINFOEXA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};
static_assert(sizeof(OSVERSIONINFOEXA) == 156);

// Versions per machine profile: NT 4 4.0.1381, 2000 5.0.2195, XP 5.1.2600
// (platform NT); 95 4.0.950, 98 4.10.1998 (platform Windows, the build
// number's high word holding major and minor). The service-pack text is
// the hive's CSDVersion (NT) or SubVersionNumber (9x). The extended record
// is refused (ERROR_INVALID_PARAMETER) on 95, 98 and NT 4 before Service
// Pack 6, as those systems do.
BOOL GetVersionExA(LPOSVERSIONINFOA lpVersionInformation);
DWORD GetVersion();

// The machine's name in capitals; the calling process's user.
BOOL GetComputerNameA(LPSTR lpBuffer, LPDWORD nSize);
BOOL GetUserNameA(LPSTR lpBuffer, LPDWORD pcbBuffer);

constexpr DWORD MAX_COMPUTERNAME_LENGTH = 15;

// The processor as the machine's hive describes it:
// HKLM\HARDWARE\DESCRIPTION\System\CentralProcessor\0, "Identifier"
// ("x86 Family 6 Model 8 Stepping 3"; that one when missing). The level is
// the family, the revision the model (high byte) and stepping (low byte).
constexpr WORD PROCESSOR_ARCHITECTURE_INTEL = 0;
inline constexpr const char* kProcessorKey = "HKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
struct SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};
using LPSYSTEM_INFO = SYSTEM_INFO*;
void GetSystemInfo(LPSYSTEM_INFO lpSystemInfo);
// Compares two texts without regard to case (letters of the Latin alphabet):
// below, equal to or above zero as for strcmp.
int lstrcmpiA(LPCSTR lpString1, LPCSTR lpString2);
