#pragma once
// The NDIS miniport interface as the miniport drivers use it: wrapper and
// miniport registration, configuration access, memory, spin locks and
// interlocked lists, timers, work items, events, files, the event and error
// logs, time and strings. Declared from what the drivers need.
#include <cstdint>

#include "platform/nt/Ntddk.h"

using NDIS_STATUS = std::int32_t;
using PNDIS_STATUS = NDIS_STATUS*;
using NDIS_HANDLE = PVOID;
using PNDIS_HANDLE = NDIS_HANDLE*;
using NDIS_OID = ULONG;
using NDIS_STRING = UNICODE_STRING;
using PNDIS_STRING = NDIS_STRING*;
using NDIS_PHYSICAL_ADDRESS = LARGE_INTEGER;
using NDIS_ERROR_CODE = ULONG;

constexpr NDIS_PHYSICAL_ADDRESS NdisPhysicalAddress(LONGLONG value) {
  NDIS_PHYSICAL_ADDRESS a{};
  a.QuadPart = value;
  return a;
}
// The highest acceptable address of an allocation without limit.
inline constexpr NDIS_PHYSICAL_ADDRESS HighestAcceptableMax = NdisPhysicalAddress(-1);

// A counted UTF-16 string over a literal: NDIS_STRING_CONST("VendorSpec").
#define NDIS_STRING_CONST(x) \
  NDIS_STRING { sizeof(u"" x) - sizeof(WCHAR), sizeof(u"" x), const_cast<PWSTR>(u"" x) }

// ---- status values ----
inline constexpr NDIS_STATUS NDIS_STATUS_SUCCESS = 0;
inline constexpr NDIS_STATUS NDIS_STATUS_PENDING = 0x103;
inline constexpr NDIS_STATUS NDIS_STATUS_NOT_RECOGNIZED = 0x00010001;
inline constexpr NDIS_STATUS NDIS_STATUS_NOT_COPIED = 0x00010002;
inline constexpr NDIS_STATUS NDIS_STATUS_NOT_ACCEPTED = 0x00010003;
inline constexpr NDIS_STATUS NDIS_STATUS_NOT_RESETTABLE = Status(0x80010001);
inline constexpr NDIS_STATUS NDIS_STATUS_FAILURE = Status(0xC0000001);
inline constexpr NDIS_STATUS NDIS_STATUS_RESOURCES = Status(0xC000009A);
inline constexpr NDIS_STATUS NDIS_STATUS_NOT_SUPPORTED = Status(0xC00000BB);
inline constexpr NDIS_STATUS NDIS_STATUS_BAD_VERSION = Status(0xC0010004);
inline constexpr NDIS_STATUS NDIS_STATUS_BAD_CHARACTERISTICS = Status(0xC0010005);
inline constexpr NDIS_STATUS NDIS_STATUS_ADAPTER_NOT_FOUND = Status(0xC0010006);
inline constexpr NDIS_STATUS NDIS_STATUS_RESET_IN_PROGRESS = Status(0xC001000D);
inline constexpr NDIS_STATUS NDIS_STATUS_INVALID_LENGTH = Status(0xC0010014);
inline constexpr NDIS_STATUS NDIS_STATUS_INVALID_DATA = Status(0xC0010015);
inline constexpr NDIS_STATUS NDIS_STATUS_BUFFER_TOO_SHORT = Status(0xC0010016);
inline constexpr NDIS_STATUS NDIS_STATUS_INVALID_OID = Status(0xC0010017);
inline constexpr NDIS_STATUS NDIS_STATUS_UNSUPPORTED_MEDIA = Status(0xC0010019);
inline constexpr NDIS_STATUS NDIS_STATUS_FILE_NOT_FOUND = Status(0xC001001B);
inline constexpr NDIS_STATUS NDIS_STATUS_ERROR_READING_FILE = Status(0xC001001C);
inline constexpr NDIS_STATUS NDIS_STATUS_ALREADY_MAPPED = Status(0xC001001D);

// ---- media and buses ----
enum NDIS_MEDIUM : UINT {
  NdisMedium802_3 = 0,
  NdisMedium802_5 = 1,
  NdisMediumFddi = 2,
  NdisMediumWan = 3,
  NdisMediumLocalTalk = 4,
  NdisMediumDix = 5,
  NdisMediumArcnetRaw = 6,
  NdisMediumArcnet878_2 = 7,
  NdisMediumAtm = 8,
  NdisMediumWirelessWan = 9,
  NdisMediumIrda = 10,
};
using PNDIS_MEDIUM = NDIS_MEDIUM*;

enum NDIS_INTERFACE_TYPE : UINT {
  NdisInterfaceInternal = 0,
  NdisInterfaceIsa = 1,
  NdisInterfaceEisa = 2,
  NdisInterfaceMca = 3,
  NdisInterfaceTurboChannel = 4,
  NdisInterfacePci = 5,
  NdisInterfacePcMcia = 8,
};

// ---- miniport registration ----
struct NDIS_PACKET;
using PNDIS_PACKET = NDIS_PACKET*;
struct NDIS_WAN_PACKET;
using PNDIS_WAN_PACKET = NDIS_WAN_PACKET*;

using W_CHECK_FOR_HANG_HANDLER = BOOLEAN (*)(NDIS_HANDLE miniportAdapterContext);
using W_DISABLE_INTERRUPT_HANDLER = VOID (*)(NDIS_HANDLE miniportAdapterContext);
using W_ENABLE_INTERRUPT_HANDLER = VOID (*)(NDIS_HANDLE miniportAdapterContext);
using W_HALT_HANDLER = VOID (*)(NDIS_HANDLE miniportAdapterContext);
using W_HANDLE_INTERRUPT_HANDLER = VOID (*)(NDIS_HANDLE miniportAdapterContext);
using W_INITIALIZE_HANDLER = NDIS_STATUS (*)(PNDIS_STATUS openErrorStatus, PUINT selectedMediumIndex,
                                             PNDIS_MEDIUM mediumArray, UINT mediumArraySize,
                                             NDIS_HANDLE miniportAdapterHandle, NDIS_HANDLE wrapperConfigurationContext);
using W_ISR_HANDLER = VOID (*)(PBOOLEAN interruptRecognized, PBOOLEAN queueMiniportHandleInterrupt,
                               NDIS_HANDLE miniportAdapterContext);
using W_QUERY_INFORMATION_HANDLER = NDIS_STATUS (*)(NDIS_HANDLE miniportAdapterContext, NDIS_OID oid,
                                                    PVOID informationBuffer, ULONG informationBufferLength,
                                                    PULONG bytesWritten, PULONG bytesNeeded);
using W_RECONFIGURE_HANDLER = NDIS_STATUS (*)(PNDIS_STATUS openErrorStatus, NDIS_HANDLE miniportAdapterContext,
                                              NDIS_HANDLE wrapperConfigurationContext);
using W_RESET_HANDLER = NDIS_STATUS (*)(PBOOLEAN addressingReset, NDIS_HANDLE miniportAdapterContext);
using W_SEND_HANDLER = NDIS_STATUS (*)(NDIS_HANDLE miniportAdapterContext, PNDIS_PACKET packet, UINT flags);
using W_WAN_SEND_HANDLER = NDIS_STATUS (*)(NDIS_HANDLE macBindingHandle, NDIS_HANDLE ndisLinkHandle,
                                           PNDIS_WAN_PACKET packet);
using W_SET_INFORMATION_HANDLER = NDIS_STATUS (*)(NDIS_HANDLE miniportAdapterContext, NDIS_OID oid,
                                                  PVOID informationBuffer, ULONG informationBufferLength,
                                                  PULONG bytesRead, PULONG bytesNeeded);

// Set in Reserved: the miniport is a WAN miniport whose send handler is a
// W_WAN_SEND_HANDLER.
inline constexpr UINT NDIS_USE_WAN_WRAPPER = 0x00000001;

struct NDIS40_MINIPORT_CHARACTERISTICS {
  UCHAR MajorNdisVersion;
  UCHAR MinorNdisVersion;
  USHORT Filler;
  UINT Reserved;
  W_CHECK_FOR_HANG_HANDLER CheckForHangHandler;
  W_DISABLE_INTERRUPT_HANDLER DisableInterruptHandler;
  W_ENABLE_INTERRUPT_HANDLER EnableInterruptHandler;
  W_HALT_HANDLER HaltHandler;
  W_HANDLE_INTERRUPT_HANDLER HandleInterruptHandler;
  W_INITIALIZE_HANDLER InitializeHandler;
  W_ISR_HANDLER ISRHandler;
  W_QUERY_INFORMATION_HANDLER QueryInformationHandler;
  W_RECONFIGURE_HANDLER ReconfigureHandler;
  W_RESET_HANDLER ResetHandler;
  W_SEND_HANDLER SendHandler;          // LAN miniports
  W_WAN_SEND_HANDLER WanSendHandler;   // WAN miniports (NDIS_USE_WAN_WRAPPER)
  W_SET_INFORMATION_HANDLER SetInformationHandler;
  PVOID TransferDataHandler;
  PVOID ReturnPacketHandler;
  PVOID SendPacketsHandler;
  PVOID AllocateCompleteHandler;
};
using NDIS_MINIPORT_CHARACTERISTICS = NDIS40_MINIPORT_CHARACTERISTICS;
using PNDIS_MINIPORT_CHARACTERISTICS = NDIS_MINIPORT_CHARACTERISTICS*;

VOID NdisInitializeWrapper(PNDIS_HANDLE ndisWrapperHandle, PVOID systemSpecific1, PVOID systemSpecific2,
                           PVOID systemSpecific3);
VOID NdisTerminateWrapper(NDIS_HANDLE ndisWrapperHandle, PVOID systemSpecific);
// NDIS_STATUS_BAD_VERSION for a version other than 3.0 or 4.0,
// NDIS_STATUS_BAD_CHARACTERISTICS for a short block or a missing required
// handler (initialise, halt, query, set, reset and a send handler).
NDIS_STATUS NdisMRegisterMiniport(NDIS_HANDLE ndisWrapperHandle, PNDIS_MINIPORT_CHARACTERISTICS characteristics,
                                  UINT characteristicsLength);

// ---- attributes ----
inline constexpr ULONG NDIS_ATTRIBUTE_IGNORE_PACKET_TIMEOUT = 0x00000001;
inline constexpr ULONG NDIS_ATTRIBUTE_IGNORE_REQUEST_TIMEOUT = 0x00000002;
inline constexpr ULONG NDIS_ATTRIBUTE_IGNORE_TOKEN_RING_ERRORS = 0x00000004;
inline constexpr ULONG NDIS_ATTRIBUTE_BUS_MASTER = 0x00000008;
inline constexpr ULONG NDIS_ATTRIBUTE_INTERMEDIATE_DRIVER = 0x00000010;
inline constexpr ULONG NDIS_ATTRIBUTE_DESERIALIZE = 0x00000020;

// Records the adapter context, the hang-check period (0 = the default of
// 2 s), the attribute flags and the bus type of the adapter.
//
// Request time-outs are not modelled: a request that the miniport answers
// with NDIS_STATUS_PENDING stays pending until the miniport completes it,
// however long that takes, exactly as if every miniport had set
// NDIS_ATTRIBUTE_IGNORE_REQUEST_TIMEOUT. The flags are only recorded.
VOID NdisMSetAttributesEx(NDIS_HANDLE miniportAdapterHandle, NDIS_HANDLE miniportAdapterContext,
                          UINT checkForHangTimeInSeconds, ULONG attributeFlags, NDIS_INTERFACE_TYPE adapterType);

// ---- configuration ----
enum NDIS_PARAMETER_TYPE : UINT {
  NdisParameterInteger = 0,
  NdisParameterHexInteger = 1,
  NdisParameterString = 2,
  NdisParameterMultiString = 3,
  NdisParameterBinary = 4,
};
struct BINARY_DATA {
  USHORT Length;
  PVOID Buffer;
};
struct NDIS_CONFIGURATION_PARAMETER {
  NDIS_PARAMETER_TYPE ParameterType;
  union {
    ULONG IntegerData;
    NDIS_STRING StringData;
    BINARY_DATA BinaryData;
  } ParameterData;
};
using PNDIS_CONFIGURATION_PARAMETER = NDIS_CONFIGURATION_PARAMETER*;

// Opens the adapter's configuration key (the wrapper configuration context
// of the initialise handler).
VOID NdisOpenConfiguration(PNDIS_STATUS status, PNDIS_HANDLE configurationHandle,
                           NDIS_HANDLE wrapperConfigurationContext);
// Opens a subkey of an open key; the name may hold several levels ("0\VendorSpec").
VOID NdisOpenConfigurationKeyByName(PNDIS_STATUS status, NDIS_HANDLE configurationHandle, PNDIS_STRING subKeyName,
                                    PNDIS_HANDLE subKeyHandle);
// Reads a value. Integers come from REG_DWORD values, or from REG_SZ values
// holding a decimal (NdisParameterInteger) or hexadecimal
// (NdisParameterHexInteger) number. Otherwise the parameter has the type of
// what is stored: a string for REG_SZ and REG_EXPAND_SZ, a multi-string
// (NUL-separated texts ending in an empty text, Length counting every
// character and terminator) for REG_MULTI_SZ, binary data for REG_BINARY,
// an integer for REG_DWORD; the caller checks the type it gets. Missing
// values and unreadable numbers give NDIS_STATUS_FAILURE. The parameter
// lives until the handle is closed.
VOID NdisReadConfiguration(PNDIS_STATUS status, PNDIS_CONFIGURATION_PARAMETER* parameterValue,
                           NDIS_HANDLE configurationHandle, PNDIS_STRING keyword, NDIS_PARAMETER_TYPE parameterType);
// Closes a handle and the subkey handles opened from it. A closed handle is
// refused by every later call.
VOID NdisCloseConfiguration(NDIS_HANDLE configurationHandle);

// ---- memory ----
// Blocks come from the non-paged pool: NdisAllocateMemory with the tag
// "Ddk ", NdisAllocateMemoryWithTag with the caller's. NDIS_STATUS_FAILURE
// when the pool refuses. NdisFreeMemory must be given the allocated length.
NDIS_STATUS NdisAllocateMemory(PVOID* virtualAddress, UINT length, UINT memoryFlags,
                               NDIS_PHYSICAL_ADDRESS highestAcceptableAddress);
NDIS_STATUS NdisAllocateMemoryWithTag(PVOID* virtualAddress, UINT length, ULONG tag);
VOID NdisFreeMemory(PVOID virtualAddress, UINT length, UINT memoryFlags);
VOID NdisZeroMemory(PVOID destination, ULONG length);
VOID NdisMoveMemory(PVOID destination, const void* source, ULONG length);
VOID NdisFillMemory(PVOID destination, ULONG length, UCHAR fill);
ULONG NdisEqualMemory(const void* a, const void* b, ULONG length);

// ---- spin locks and interlocked lists ----
struct NDIS_SPIN_LOCK {
  KSPIN_LOCK SpinLock;
  KIRQL OldIrql;
};
using PNDIS_SPIN_LOCK = NDIS_SPIN_LOCK*;
VOID NdisAllocateSpinLock(PNDIS_SPIN_LOCK lock);
VOID NdisFreeSpinLock(PNDIS_SPIN_LOCK lock);
inline VOID NdisAcquireSpinLock(PNDIS_SPIN_LOCK lock) {
  KIRQL old;
  KeAcquireSpinLock(&lock->SpinLock, &old);
  lock->OldIrql = old;
}
inline VOID NdisReleaseSpinLock(PNDIS_SPIN_LOCK lock) { KeReleaseSpinLock(&lock->SpinLock, lock->OldIrql); }
VOID NdisDprAcquireSpinLock(PNDIS_SPIN_LOCK lock);
VOID NdisDprReleaseSpinLock(PNDIS_SPIN_LOCK lock);

inline VOID NdisInitializeListHead(PLIST_ENTRY head) { InitializeListHead(head); }
// The previous head (tail) entry, null when the list was empty.
PLIST_ENTRY NdisInterlockedInsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry, PNDIS_SPIN_LOCK lock);
PLIST_ENTRY NdisInterlockedInsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry, PNDIS_SPIN_LOCK lock);
// The removed entry, null when the list is empty.
PLIST_ENTRY NdisInterlockedRemoveHeadList(PLIST_ENTRY head, PNDIS_SPIN_LOCK lock);
LONG NdisInterlockedIncrement(PLONG addend);
LONG NdisInterlockedDecrement(PLONG addend);

// ---- timers (on the virtual clock; the function runs at DISPATCH_LEVEL) ----
using PNDIS_TIMER_FUNCTION = VOID (*)(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2,
                                      PVOID systemSpecific3);
struct NDIS_MINIPORT_TIMER {
  KTIMER Timer;
  KDPC Dpc;
  PNDIS_TIMER_FUNCTION MiniportTimerFunction;
  PVOID MiniportTimerContext;
  NDIS_HANDLE Miniport;
};
using PNDIS_MINIPORT_TIMER = NDIS_MINIPORT_TIMER*;
using NDIS_TIMER = NDIS_MINIPORT_TIMER;
using PNDIS_TIMER = NDIS_TIMER*;

VOID NdisMInitializeTimer(PNDIS_MINIPORT_TIMER timer, NDIS_HANDLE miniportAdapterHandle,
                          PNDIS_TIMER_FUNCTION timerFunction, PVOID functionContext);
// Sets the timer anew; a pending expiry is replaced.
VOID NdisMSetTimer(PNDIS_MINIPORT_TIMER timer, UINT millisecondsToDelay);
VOID NdisMCancelTimer(PNDIS_MINIPORT_TIMER timer, PBOOLEAN timerCancelled);
VOID NdisInitializeTimer(PNDIS_TIMER timer, PNDIS_TIMER_FUNCTION timerFunction, PVOID functionContext);
VOID NdisSetTimer(PNDIS_TIMER timer, UINT millisecondsToDelay);
VOID NdisCancelTimer(PNDIS_TIMER timer, PBOOLEAN timerCancelled);

// ---- work items (run at PASSIVE_LEVEL on a system worker thread) ----
struct NDIS_WORK_ITEM;
using PNDIS_WORK_ITEM = NDIS_WORK_ITEM*;
using NDIS_PROC = VOID (*)(PNDIS_WORK_ITEM workItem, PVOID context);
struct NDIS_WORK_ITEM {
  PVOID Context;
  NDIS_PROC Routine;
  WORK_QUEUE_ITEM WrapperReserved;
};
NDIS_STATUS NdisInitializeWorkItem(PNDIS_WORK_ITEM workItem, NDIS_PROC routine, PVOID context);
NDIS_STATUS NdisScheduleWorkItem(PNDIS_WORK_ITEM workItem);

// ---- events ----
struct NDIS_EVENT {
  KEVENT Event;
};
using PNDIS_EVENT = NDIS_EVENT*;
VOID NdisInitializeEvent(PNDIS_EVENT event);  // notification event, not signalled
VOID NdisSetEvent(PNDIS_EVENT event);
VOID NdisResetEvent(PNDIS_EVENT event);
// Waits at PASSIVE_LEVEL; 0 ms waits without limit. TRUE when signalled.
BOOLEAN NdisWaitEvent(PNDIS_EVENT event, UINT msToWait);

// ---- files in the system's drivers folder ----
// The name is a plain file name (no folders); NDIS_STATUS_FILE_NOT_FOUND
// otherwise or when the file is missing.
VOID NdisOpenFile(PNDIS_STATUS status, PNDIS_HANDLE fileHandle, PUINT fileLength, PNDIS_STRING fileName,
                  NDIS_PHYSICAL_ADDRESS highestAcceptableAddress);
VOID NdisCloseFile(NDIS_HANDLE fileHandle);
VOID NdisMapFile(PNDIS_STATUS status, PVOID* mappedBuffer, NDIS_HANDLE fileHandle);
VOID NdisUnmapFile(NDIS_HANDLE fileHandle);

// ---- event log and error log ----
// The log handle is the driver object, whose name is the entry's source;
// the strings list is an array of NumStrings NUL-terminated UTF-16 texts.
NDIS_STATUS NdisWriteEventLogEntry(PVOID logHandle, NDIS_STATUS eventCode, ULONG uniqueEventValue,
                                   USHORT numStrings, PVOID stringsList, ULONG dataSize, PVOID data);
// An entry of the adapter's driver with the error values as its dump data.
VOID NdisWriteErrorLogEntry(NDIS_HANDLE miniportAdapterHandle, NDIS_ERROR_CODE errorCode,
                            ULONG numberOfErrorValues, ...);
inline constexpr NDIS_ERROR_CODE NDIS_ERROR_CODE_OUT_OF_RESOURCES = 0xC000138D;
inline constexpr NDIS_ERROR_CODE NDIS_ERROR_CODE_HARDWARE_FAILURE = 0xC000138E;
inline constexpr NDIS_ERROR_CODE NDIS_ERROR_CODE_ADAPTER_NOT_FOUND = 0xC000138F;
inline constexpr NDIS_ERROR_CODE NDIS_ERROR_CODE_DRIVER_FAILURE = 0xC000139B;

// ---- time ----
VOID NdisGetSystemUpTime(PULONG milliseconds);
VOID NdisGetCurrentSystemTime(PLARGE_INTEGER systemTime);
VOID NdisStallExecution(UINT microseconds);  // costs no virtual time
VOID NdisMSleep(ULONG microseconds);         // PASSIVE_LEVEL

// ---- strings ----
VOID NdisInitUnicodeString(PNDIS_STRING destination, PCWSTR source);
// Into the destination's own buffer (MaximumLength bytes), cut to fit and
// terminated; NDIS_STATUS_BUFFER_TOO_SHORT when cut.
NDIS_STATUS NdisUnicodeStringToAnsiString(PANSI_STRING destination, PNDIS_STRING source);
NDIS_STATUS NdisAnsiStringToUnicodeString(PNDIS_STRING destination, PANSI_STRING source);

// The protocol interface and the miniport calls that reach the protocols.
#include "platform/ndis/NdisProtocol.h"
