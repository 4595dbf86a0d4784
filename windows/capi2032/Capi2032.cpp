// Library entry, the choice of the back end (once for all processes, in the
// shared section) and the exported CAPI 2.0 functions.
#include "windows/capi2032/Capi2032.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win32/Debug.h"
#include "platform/win32/Error.h"
#include "platform/win32/File.h"
#include "platform/win32/Handles.h"
#include "platform/win32/Loader.h"
#include "platform/win32/Registry.h"
#include "platform/win32/Section.h"
#include "platform/win32/System.h"
#include "platform/win32/WaitObjects.h"
#include "windows/capi2032/CapiDll.h"
#include "windows/capitrace/Capi.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/include/ZelvShared.h"

namespace capi2032 {

CapiDll& Dll() { return emu::win32::ModuleLocal<CapiDll>(kModuleName); }
SharedSection* Shared() { return Dll().shared; }

namespace {

using namespace capi;

// The test that exports make before they touch a back end. It fails when the shared section could
// not be mapped as well as when initialised is not set.
bool Ready() {
  SharedSection* s = Shared();
  return s && s->initialised;
}

// The flag lies in the shared section, so each process follows the choice the first one made.
// Without a section the sharing client is the answer.
const CapiBackEnd& BackEnd() { return Shared() && Shared()->localBackEnd ? kLocalBackEnd : kSharingClient; }

// A string value of at most size - 1 characters; false when it is missing,
// not a string or longer.
bool ReadString(HKEY key, const char* name, char* out, DWORD size) {
  // One byte is held back for the terminator set below, because a registry string may be stored
  // without its NUL. A value that does not fit makes the query fail instead of being cut.
  DWORD type = 0, bytes = size - 1;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(out), &bytes) != ERROR_SUCCESS) return false;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  out[std::min<DWORD>(bytes, size - 1)] = 0;
  return true;
}

// Only a four-byte REG_DWORD counts; a missing key, a missing value or another type gives 0.
DWORD ReadTraceValue() {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kTraceKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return 0;
  DWORD type = 0, value = 0, size = sizeof value;
  LONG r = RegQueryValueExA(key, "Trace", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return r == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value ? value : 0;
}

// The maker's CAPI20 entry: its device path, or false.
bool FindDevicePath(char* path, std::size_t size) {
  HKEY capi20;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\CAPI20", 0, KEY_READ, &capi20) != ERROR_SUCCESS) return false;
  bool found = false;
  // Looks at no more than the first ten subkeys and stops at the first entry that yields a usable
  // path.
  for (DWORD i = 0; i < 10 && !found; ++i) {
    char name[33];
    DWORD length = sizeof name;
    if (RegEnumKeyExA(capi20, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY entry;
    if (RegOpenKeyExA(capi20, name, 0, KEY_QUERY_VALUE, &entry) != ERROR_SUCCESS) continue;
    char manufacturer[80], device[80];
    if (ReadString(entry, "Manufacturer", manufacturer, sizeof manufacturer)) {
      // Upper case makes the search below independent of how the name is written. The cast to
      // unsigned char is needed because toupper is undefined for negative values.
      for (char* c = manufacturer; *c; ++c) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
      if (std::strstr(manufacturer, "ZELVANOUR") && ReadString(entry, "DeviceName", device, sizeof device)) {
        DBGPrint(kTraceInfo, "Setting DeviceName to >%s<", device);
        int n = std::snprintf(path, size, "\\\\.\\%s", device);
        // The prefix alone is 4 characters, so n > 4 demands a device name that is not empty.
        // snprintf returns the length it wanted to write, so n >= size reveals a path that was
        // cut.
        found = n > 4 && static_cast<std::size_t>(n) < size;
        if (!found) DBGPrint(kTraceError, "DeviceName >%s< is too long.", device);
      }
    }
    RegCloseKey(entry);
  }
  RegCloseKey(capi20);
  // Removes a cut path, and lets ChooseBackEnd tell from the first character whether there was a
  // path to open.
  if (!found) path[0] = 0;
  return found;
}

// The smallest number of a present USB adapter of the maker (0 for none).
DWORD FindSerialNumber() {
  char keyName[96];
  std::snprintf(keyName, sizeof keyName, "SYSTEM\\CurrentControlSet\\Enum\\USB\\Vid_%04x&Pid_%04x",
                zelv::kUsbVendorId, zelv::kUsbProductVintorra);
  HKEY usb;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyName, 0, KEY_READ, &usb) != ERROR_SUCCESS) return 0;
  DWORD best = 0;
  for (DWORD i = 0;; ++i) {
    char name[64];
    DWORD length = sizeof name;
    if (RegEnumKeyExA(usb, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    // Only 16-character instance names are considered; the number is read from the last seven
    // characters, so a tail of 0012345 gives 12345.
    if (length != 16) continue;
    HKEY control;
    std::string sub = std::string(name) + "\\Control";
    if (RegOpenKeyExA(usb, sub.c_str(), 0, KEY_QUERY_VALUE, &control) != ERROR_SUCCESS) continue;
    DWORD type = 0, size = 0;
    // Asks for no data: that the value exists is what marks the adapter as present.
    bool present = RegQueryValueExA(control, "DeviceReference", nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
    RegCloseKey(control);
    if (!present) continue;
    DWORD number = 0;
    bool digits = true;
    // A character that is no digit spoils the number, but the digits flag then keeps it from being
    // used.
    for (const char* c = name + 9; *c; ++c) {
      if (!std::isdigit(static_cast<unsigned char>(*c))) digits = false;
      number = number * 10 + static_cast<DWORD>(*c - '0');
    }
    // 0 is skipped because it means "none", both as a result and as the initial value of best.
    if (digits && number && (!best || number < best)) best = number;
  }
  RegCloseKey(usb);
  return best;
}

// Opens the driver once as a test and closes it again. Success selects the local back end, failure
// the sharing client, and the chosen one is attached for this process. Runs in the first process
// only, which holds the trace mutex if it could be created.
void ChooseBackEnd(SharedSection& shared) {
  HANDLE test = INVALID_HANDLE_VALUE;
  // Stands when no device path was found: CreateFile is then not called, and GetLastError would
  // report some earlier failure.
  DWORD error = static_cast<DWORD>(ERROR_FILE_NOT_FOUND);
  if (shared.platformId == VER_PLATFORM_WIN32_NT) {
    bool found = FindDevicePath(shared.devicePath, sizeof shared.devicePath);
    DBGPrint(kTraceInfo, "Open CAPI Driver: CreateFile on WIN NT.");
    if (found)
      test = CreateFileA(shared.devicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  } else {
    DBGPrint(kTraceInfo, "Open CAPI Driver: CreateFile on WIN 95.");
    test = CreateFileA(kWin9xDevice, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, nullptr);
  }
  // Reads the error only if an open was tried: on Windows NT that takes a path, on the 9x line it
  // is always tried. No other call may come between the open and this line, as it could change the
  // error.
  if (test == INVALID_HANDLE_VALUE && (shared.devicePath[0] || shared.platformId != VER_PLATFORM_WIN32_NT))
    error = GetLastError();
  if (test != INVALID_HANDLE_VALUE) {
    CloseHandle(test);
    DBGPrint(kTraceInfo, "Capi loaded! Build Version: %s,  Usercount: %d", kBuildVersion,
             static_cast<int>(shared.attachCount));
    DBGPrint(kTraceInfo, "Compiled Date: %s Time: %s OS: %x", __DATE__, __TIME__,
             static_cast<unsigned>(shared.platformId));
    shared.localBackEnd = 1;
    kLocalBackEnd.processAttach();
  } else {
    DBGPrint(kTraceError, "Process attach: Could not open Capi driver (error %u), try remote Capi.",
             static_cast<unsigned>(error));
    shared.localBackEnd = 0;
    kSharingClient.processAttach();
  }
  shared.serialNumber = shared.platformId == VER_PLATFORM_WIN32_NT ? FindSerialNumber() : 0;
}

// Maps the section shared by all processes and joins the back end. The process that creates the
// section fills it and makes the choice; later ones wait until that is done and then attach to the
// chosen back end.
void ProcessAttach() {
  CapiDll& dll = Dll();
  dll.section = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(SharedSection),
                                   kSharedSectionName);
  // Creating a section that exists also returns a valid handle; only the last error tells the two
  // apart, so it must be read before any other call.
  bool first = dll.section && GetLastError() != static_cast<DWORD>(ERROR_ALREADY_EXISTS);
  if (dll.section)
    dll.shared = static_cast<SharedSection*>(MapViewOfFile(dll.section, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  // The library still loads in this case. The exports then answer through Ready() without a back
  // end.
  if (!dll.shared) {
    OutputDebugStringA("DLL_PROCESS_ATTACH: shared data not available ");
    return;
  }
  SharedSection& shared = *dll.shared;
  if (first) {
    // A new section holds zeros: the initial values of the others.
    shared.localBackEnd = 1;
    shared.registerState = 18;
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    // If the version cannot be read, the system counts as Windows NT.
    shared.platformId = GetVersionExA(&version) ? version.dwPlatformId : VER_PLATFORM_WIN32_NT;
    // The first process makes the choice holding the mutex: one that
    // attaches meanwhile waits for it below.
    dll.traceMutex = CreateMutexA(nullptr, TRUE, kTraceMutexName);
    if (!dll.traceMutex) OutputDebugStringA("DLL_PROCESS_ATTACH: CreateMutex failed ");
  } else {
    dll.traceMutex = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, kTraceMutexName);
    if (!dll.traceMutex) OutputDebugStringA("DLL_PROCESS_ATTACH: OpenMutex failed ");
    // The mutex serves as a gate here: once obtained it is released at once. An abandoned mutex,
    // whose owner ended without releasing it, also passes to this process and has to be released
    // too.
    if (!shared.attached && dll.traceMutex) {
      DWORD r = WaitForSingleObject(dll.traceMutex, INFINITE);
      if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED_0) ReleaseMutex(dll.traceMutex);
    }
  }
  // The value is shared, so each process that attaches refreshes it for all the others.
  shared.traceValue = ReadTraceValue();
  DBGPrint(kTraceInfo, "DLL_PROCESS_ATTACH");
  // Comes before ChooseBackEnd, which prints the count and should include this process.
  InterlockedIncrement(&shared.attachCount);
  if (first) {
    ChooseBackEnd(shared);
    // Set before the mutex is released, so a process that gets through the gate finds the choice
    // made and later ones need not wait.
    shared.attached = 1;
    if (dll.traceMutex) ReleaseMutex(dll.traceMutex);
  } else {
    BackEnd().processAttach();
  }
}

// BackEnd() reads the shared section, so the back end is detached and the count lowered before the
// view is unmapped. Clearing dll.shared makes Ready() false for calls that come later and turns a
// second detach into a no-op.
void ProcessDetach() {
  CapiDll& dll = Dll();
  if (!dll.shared) return;
  BackEnd().processDetach();
  InterlockedDecrement(&dll.shared->attachCount);
  DBGPrint(kTraceInfo, "DLL_PROCESS_DETACH");
  if (dll.traceMutex) CloseHandle(dll.traceMutex);
  dll.traceMutex = nullptr;
  UnmapViewOfFile(dll.shared);
  dll.shared = nullptr;
  CloseHandle(dll.section);
  dll.section = nullptr;
}

// Reads 64 octets: two 16-bit counts, four 32-bit words from offset 4, six from 20 and five from
// 44 to the end. The buffer must hold them all.
void LogProfile(const std::uint8_t* p) {
  DBGPrint(kTraceInfo, "CAPI Profile:");
  DBGPrint(kTraceInfo, "  NoControllers  %d", GetU16(p));
  DBGPrint(kTraceInfo, "  BChannelCnt    %d", GetU16(p + 2));
  DBGPrint(kTraceInfo, "  Options        $%08X", GetU32(p + 4));
  DBGPrint(kTraceInfo, "  B1Protocols    $%08X", GetU32(p + 8));
  DBGPrint(kTraceInfo, "  B2Protocols    $%08X", GetU32(p + 12));
  DBGPrint(kTraceInfo, "  B3Protocols    $%08X", GetU32(p + 16));
  for (int i = 0; i < 6; ++i) DBGPrint(kTraceInfo, "  R%d             $%08X", i + 1, GetU32(p + 20 + 4 * i));
  for (int i = 0; i < 5; ++i) DBGPrint(kTraceInfo, "  M%d             $%08X", i + 1, GetU32(p + 44 + 4 * i));
}

}  // namespace

// ---- exports -------------------------------------------------------------------

DWORD CAPI_REGISTER(DWORD MessageBufferSize, DWORD maxLogicalConnection, DWORD maxBDataBlocks, DWORD maxBDataLen,
                    DWORD* pApplID) {
  if (!Ready()) return kNotInstalled;
  return BackEnd().registerApplication(MessageBufferSize, maxLogicalConnection, maxBDataBlocks, maxBDataLen, pApplID);
}

DWORD CAPI_RELEASE(DWORD ApplID) {
  if (!Ready()) return kNotInstalled;
  return BackEnd().release(ApplID);
}

DWORD CAPI_PUT_MESSAGE(DWORD ApplID, void* pCAPIMessage) {
  if (!Ready()) return kNotInstalled;
  auto* message = static_cast<const std::uint8_t*>(pCAPIMessage);
  // A null message is passed on without being traced, and the back end decides on the result.
  if (message) {
    char text[kDumpTextSize];
    // Traced before the hand-over, while the message still belongs to the caller. The length comes
    // from the message's own header; the data of a DATA_B3 request lies outside it and is dumped
    // separately.
    DumpCapi_Uli(kTraceMessages, 1, message, GetU16(message + kOffsetLength), text, sizeof text);
    if (CommandWord(message[kOffsetCommand], message[kOffsetSubcommand]) == kDataB3Req) {
      DataRef data = ApplicationData(message);
      HexLines(kTraceData, data.data, data.length);
    }
  }
  return BackEnd().putMessage(ApplID, message);
}

DWORD CAPI_GET_MESSAGE(DWORD ApplID, void** ppCAPIMessage) {
  if (!Ready()) return kNotInstalled;
  DWORD result = BackEnd().getMessage(ApplID, ppCAPIMessage);
  // Only a successful call with a message behind the pointer is traced; every other result goes
  // back as it came.
  if (result == 0 && ppCAPIMessage && *ppCAPIMessage) {
    auto* message = static_cast<const std::uint8_t*>(*ppCAPIMessage);
    char text[kDumpTextSize];
    DumpCapi_Uli(kTraceMessages, 2, message, GetU16(message + kOffsetLength), text, sizeof text);
    if (CommandWord(message[kOffsetCommand], message[kOffsetSubcommand]) == kDataB3Ind) {
      DataRef data = ApplicationData(message);
      HexLines(kTraceData, data.data, data.length);
    }
  }
  return result;
}

DWORD CAPI_WAIT_FOR_SIGNAL(DWORD ApplID) {
  if (!Ready()) return kNotInstalled;
  return BackEnd().waitForSignal(ApplID);
}

DWORD CAPI_GET_MANUFACTURER(char* szBuffer) {
  if (!szBuffer) return kInfoBlockSizeTooSmall;
  // Unlike the other exports this one has an answer without a back end: the fixed text, with its
  // size as the return value in place of an error code.
  if (!Ready()) {
    int n = std::snprintf(szBuffer, zelv::kManufacturerSize, "%s", kFixedManufacturer);
    return static_cast<DWORD>(n + 1);  // the text with its NUL
  }
  // If the back end writes nothing, the caller finds an empty string and not its old buffer
  // contents.
  szBuffer[0] = 0;
  return BackEnd().getManufacturer(szBuffer);
}

DWORD CAPI_GET_VERSION(DWORD* pCAPIMajor, DWORD* pCAPIMinor, DWORD* pManufacturerMajor, DWORD* pManufacturerMinor) {
  if (!Ready()) return kNotInstalled;
  return BackEnd().getVersion(pCAPIMajor, pCAPIMinor, pManufacturerMajor, pManufacturerMinor);
}

DWORD CAPI_GET_SERIAL_NUMBER(char* szBuffer) {
  if (!Ready()) return kNotInstalled;
  return BackEnd().getSerialNumber(szBuffer);
}

DWORD CAPI_GET_PROFILE(void* pBuffer, DWORD CtrlNr) {
  if (!Ready()) return kNotInstalled;
  DWORD result = BackEnd().getProfile(pBuffer, CtrlNr);
  // The buffer is logged only after success, since a failed call may not have filled it.
  if (result == 0) LogProfile(static_cast<const std::uint8_t*>(pBuffer));
  return result;
}

DWORD CAPI_INSTALLED(void) {
  if (!Ready()) return kNotInstalled;
  return BackEnd().installed();
}

// Not supported, whatever the state of the back end; it is there so that programs importing it can
// load the library.
DWORD CAPI_MANUFACTURER(DWORD, DWORD, DWORD, DWORD, DWORD) { return kNotInstalled; }

BOOL DllMain(HINSTANCE, DWORD fdwReason, LPVOID) {
  switch (fdwReason) {
    case DLL_PROCESS_ATTACH:
      ProcessAttach();
      break;
    case DLL_PROCESS_DETACH:
      ProcessDetach();
      break;
    case DLL_THREAD_ATTACH:
    case DLL_THREAD_DETACH:
      // Threads may come and go in a process whose section could not be mapped; the back end then
      // hears nothing of them.
      if (Shared()) BackEnd().threadAttach(fdwReason == DLL_THREAD_ATTACH);
      break;
    default:
      break;
  }
  // Also returned when attaching failed, so the program starts and learns from the exports that
  // CAPI is not available.
  return TRUE;
}

emu::ModuleImage Capi2032Module() {
  emu::ModuleImage image;
  image.name = kModuleName;
  image.version = emu::ModuleVersion{"040704b0", {{"CompanyName", "Zelvanour AG"}, {"FileVersion", "2, 0, 1, 367"}}};
  image.exports = {
      {"DllMain", emu::AsProc(DllMain)},
      {"CAPI_REGISTER", emu::AsProc(CAPI_REGISTER)},
      {"CAPI_RELEASE", emu::AsProc(CAPI_RELEASE)},
      {"CAPI_PUT_MESSAGE", emu::AsProc(CAPI_PUT_MESSAGE)},
      {"CAPI_GET_MESSAGE", emu::AsProc(CAPI_GET_MESSAGE)},
      {"CAPI_WAIT_FOR_SIGNAL", emu::AsProc(CAPI_WAIT_FOR_SIGNAL)},
      {"CAPI_GET_MANUFACTURER", emu::AsProc(CAPI_GET_MANUFACTURER)},
      {"CAPI_GET_VERSION", emu::AsProc(CAPI_GET_VERSION)},
      {"CAPI_GET_SERIAL_NUMBER", emu::AsProc(CAPI_GET_SERIAL_NUMBER)},
      {"CAPI_GET_PROFILE", emu::AsProc(CAPI_GET_PROFILE)},
      {"CAPI_INSTALLED", emu::AsProc(CAPI_INSTALLED)},
      {"CAPI_MANUFACTURER", emu::AsProc(CAPI_MANUFACTURER)},
  };
  // CAPI 2.0 fixes these numbers, and programs may import by number alone, so they must not be
  // changed. Each name has to appear among the exports above; DllMain has no number.
  image.ordinals = {{1, "CAPI_REGISTER"},         {2, "CAPI_RELEASE"},          {3, "CAPI_PUT_MESSAGE"},
                    {4, "CAPI_GET_MESSAGE"},      {5, "CAPI_WAIT_FOR_SIGNAL"},  {6, "CAPI_GET_MANUFACTURER"},
                    {7, "CAPI_GET_VERSION"},      {8, "CAPI_GET_SERIAL_NUMBER"}, {9, "CAPI_GET_PROFILE"},
                    {10, "CAPI_INSTALLED"},       {99, "CAPI_MANUFACTURER"}};
  return image;
}

}  // namespace capi2032
