#pragma once
// The one handle of the trace program on the CAPI driver's device and the
// trace requests it sends there.
#include "platform/win32/Win32Types.h"

class CTraceDevice {
 public:
  CTraceDevice() = default;
  ~CTraceDevice();
  CTraceDevice(const CTraceDevice&) = delete;
  CTraceDevice& operator=(const CTraceDevice&) = delete;

  // Windows 9x: "\\.\zelvcapi.vxd", then "\\.\vincapi.vxd". NT and 2000: the
  // device of the first HKLM\SOFTWARE\CAPI20 entry whose Manufacturer holds
  // "Zelvanour". The handle stays invalid when nothing opens.
  void Open(bool windows9x);
  bool IsOpen() const;
  // One request with a TraceCtlRecord {driver, port, value}: 0 or the Win32
  // error; the output (read requests) goes to out, its length to *bytes.
  DWORD Request(DWORD code, WORD driver, WORD port, DWORD value, void* out = nullptr, DWORD outSize = 0,
                DWORD* bytes = nullptr);

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};
