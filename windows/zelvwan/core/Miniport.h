#pragma once
// zelvwan's NDIS entry points: DriverEntry, the initialise and halt
// handlers, and the other handlers DriverEntry registers.
#include "platform/ndis/Ndis.h"
#include "windows/zelvwan/core/Adapter.h"

namespace zelvwan {

inline constexpr USHORT kBuildNumber = 436;
inline constexpr const char* kBuildDate = "Mar 12 2004";
inline constexpr const char* kBuildTime = "14:05:31";

// Event codes of initialisation.
inline constexpr ULONG EVT_DRIVER_STARTED = 0x40070001;
inline constexpr ULONG EVT_REGISTER_FAILED = 0xC0070002;
inline constexpr ULONG EVT_NO_MEDIUM = 0xC0070003;
inline constexpr ULONG EVT_KEY_NOT_OPENED = 0xC0070004;
inline constexpr ULONG EVT_VALUE_MISSING = 0xC0070005;
inline constexpr ULONG EVT_NO_MEMORY = 0xC0070006;
inline constexpr ULONG EVT_HARDWARE_INIT_FAILED = 0xC0070007;
inline constexpr ULONG EVT_UNSUPPORTED_ADAPTER = 0xC0070014;
inline constexpr ULONG EVT_ILLEGAL_CONFIGURATION = 0xC0070015;
inline constexpr ULONG EVT_AC_INIT_FAILED = 0xC0070021;
inline constexpr ULONG EVT_AC_ENABLED = 0x40070022;

NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);
NDIS_STATUS NMPInitialize(PNDIS_STATUS openErrorStatus, PUINT selectedMediumIndex, PNDIS_MEDIUM mediumArray,
                          UINT mediumArraySize, NDIS_HANDLE miniportAdapterHandle,
                          NDIS_HANDLE wrapperConfigurationContext);
VOID NMPHalt(NDIS_HANDLE miniportAdapterContext);

// ---- the other registered handlers ----
BOOLEAN CheckForHang(NDIS_HANDLE miniportAdapterContext);
VOID DisableInterrupt(NDIS_HANDLE miniportAdapterContext);
VOID EnableInterrupt(NDIS_HANDLE miniportAdapterContext);
VOID HandleInterrupt(NDIS_HANDLE miniportAdapterContext);
VOID ISR(PBOOLEAN interruptRecognized, PBOOLEAN queueMiniportHandleInterrupt, NDIS_HANDLE miniportAdapterContext);
NDIS_STATUS QueryInformation(NDIS_HANDLE miniportAdapterContext, NDIS_OID oid, PVOID informationBuffer,
                             ULONG informationBufferLength, PULONG bytesWritten, PULONG bytesNeeded);
NDIS_STATUS SetInformation(NDIS_HANDLE miniportAdapterContext, NDIS_OID oid, PVOID informationBuffer,
                           ULONG informationBufferLength, PULONG bytesRead, PULONG bytesNeeded);
NDIS_STATUS NMPReconfigure(PNDIS_STATUS openErrorStatus, NDIS_HANDLE miniportAdapterContext,
                           NDIS_HANDLE wrapperConfigurationContext);
NDIS_STATUS NMPReset(PBOOLEAN addressingReset, NDIS_HANDLE miniportAdapterContext);
NDIS_STATUS WanSend(NDIS_HANDLE macBindingHandle, NDIS_HANDLE ndisLinkHandle, PNDIS_WAN_PACKET packet);

// The pump timer's routine (context: the adapter).
VOID NMP_IntrHandler(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2, PVOID systemSpecific3);
// The reset at passive level, run by the adapter's reset work item.
VOID NMPResetAtPassiveLevel(MiniportAdapter* adapter);
// Schedules the adapter's reset work item. It runs NMPResetAtPassiveLevel
// unless the adapter is being halted, and NMPHalt waits until a scheduled
// or running item is done, so the item never sees a freed adapter.
// NDIS_STATUS_FAILURE while halting or when one is already scheduled.
NDIS_STATUS NMPScheduleResetWorkItem(MiniportAdapter* adapter);

// Access control of one controller: load the file (Part of the access
// control module), and free its table.
NTSTATUS AcLoad(MiniportAdapter* adapter, USHORT localController, AccessControlInfo* info);
VOID AcFree(AccessControlInfo* info);

}  // namespace zelvwan
