/*
 * Finds the CAPI driver's device, holds its handle and sends one DeviceIoControl call for each
 * trace request. Open() comes first and leaves its result in handle_, which Request() uses and the
 * destructor closes. A failed open shows only in IsOpen(); Request() makes its call all the same
 * and returns the error of that call.
 */
#include "windows/zelvtrace/TraceDevice.h"

#include <string>

#include "platform/win32/Device.h"
#include "platform/win32/Error.h"
#include "platform/win32/File.h"
#include "platform/win32/Handles.h"
#include "platform/win32/Registry.h"
#include "platform/win32/WinError.h"
#include "windows/include/ZelvCapiIoctl.h"

namespace {

HANDLE OpenPath(const std::string& path) {
  return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
}

std::string ReadText(HKEY key, const char* name) {
  char text[260] = {};
  // One byte is held back from the zeroed buffer, so the text ends even when the value was stored
  // without its zero. A value over 259 bytes fails and reads as empty.
  DWORD size = sizeof text - 1, type = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(text), &size) != ERROR_SUCCESS) return {};
  return type == REG_SZ ? std::string(text) : std::string();
}

// The device path of the first CAPI20 entry of the maker, empty when none.
std::string CapiDevicePath() {
  HKEY capi = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\CAPI20", 0, KEY_READ, &capi) != ERROR_SUCCESS) return {};
  std::string path;
  // An entry of the maker without a DeviceName leaves path empty, so the search goes on to the
  // next subkey.
  for (DWORD i = 0; path.empty(); ++i) {
    char name[64];
    DWORD size = sizeof name;
    if (RegEnumKeyExA(capi, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY entry = nullptr;
    if (RegOpenKeyExA(capi, name, 0, KEY_READ, &entry) != ERROR_SUCCESS) continue;
    if (ReadText(entry, "Manufacturer").find("Zelvanour") != std::string::npos) {
      std::string device = ReadText(entry, "DeviceName");
      if (!device.empty()) path = "\\\\.\\" + device;
    }
    RegCloseKey(entry);
  }
  RegCloseKey(capi);
  return path;
}

}  // namespace

CTraceDevice::~CTraceDevice() {
  if (IsOpen()) CloseHandle(handle_);
}

bool CTraceDevice::IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }

void CTraceDevice::Open(bool windows9x) {
  if (windows9x) {
    handle_ = OpenPath("\\\\.\\zelvcapi.vxd");
    if (!IsOpen()) handle_ = OpenPath("\\\\.\\vincapi.vxd");
    return;
  }
  std::string path = CapiDevicePath();
  if (!path.empty()) handle_ = OpenPath(path);
}

DWORD CTraceDevice::Request(DWORD code, WORD driver, WORD port, DWORD value, void* out, DWORD outSize, DWORD* bytes) {
  zelv::TraceCtlRecord record{driver, port, value};
  std::uint8_t in[zelv::TraceCtlRecord::kSize];
  record.Encode(in);
  DWORD got = 0;
  BOOL ok = DeviceIoControl(handle_, code, in, sizeof in, out, outSize, &got, nullptr);
  // A failed call counts as 0 bytes, so the caller does not take a leftover length for data.
  if (bytes) *bytes = ok ? got : 0;
  return ok ? 0 : GetLastError();
}
