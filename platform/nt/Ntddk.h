#pragma once
// The kernel-mode interface of the NT platform as a driver includes it.
#include "platform/nt/DriverObject.h"
#include "platform/nt/Ex.h"
#include "platform/nt/Io.h"
#include "platform/nt/Ke.h"
#include "platform/nt/NtDef.h"
