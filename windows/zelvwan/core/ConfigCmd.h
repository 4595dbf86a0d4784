#pragma once
// The configuration commands of driver 1: a DriverConfigBlock of
// blockLength octets (at least 2,576) executed in zelvwan.
#include "windows/zelvwan/core/Adapter.h"

namespace zelvwan {

// A START while a pass is open is refused, unless the open pass began this
// long ago: its sender is taken to be gone (the control panel ended between
// START and STOP) and the new pass takes over.
inline constexpr ULONG kConfigPassTimeoutMs = 60 * 1000;

NTSTATUS HandleConfigCmd(MiniportAdapter* adapter, PUCHAR block, ULONG blockLength);

}  // namespace zelvwan
