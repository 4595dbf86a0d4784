#pragma once
// The configuration commands of driver 1: a DriverConfigBlock of
// blockLength octets (at least 2,576) executed in zelvwan.
#include "windows/zelvwan/core/Adapter.h"

namespace zelvwan {

NTSTATUS HandleConfigCmd(MiniportAdapter* adapter, PUCHAR block, ULONG blockLength);

}  // namespace zelvwan
