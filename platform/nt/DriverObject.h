#pragma once
// The driver object a loader passes to a driver's entry point. It names the
// driver (the event-log source) and carries the unload routine; the I/O
// manager's dispatch table and device objects join it when they are needed.
#include <string>

#include "platform/nt/NtDef.h"

struct DRIVER_OBJECT;
using PDRIVER_OBJECT = DRIVER_OBJECT*;
using PDRIVER_UNLOAD = VOID (*)(PDRIVER_OBJECT driverObject);
using PDRIVER_INITIALIZE = NTSTATUS (*)(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);

struct DRIVER_OBJECT {
  CSHORT Type;
  CSHORT Size;
  UNICODE_STRING DriverName;  // "\Driver\<service>"
  PDRIVER_UNLOAD DriverUnload;
  PVOID DriverExtension;
};

namespace emu::nt {
// The service name of a driver object ("zelvwan" for "\Driver\zelvwan").
std::string ServiceNameOf(const DRIVER_OBJECT* driver);
}  // namespace emu::nt
