#pragma once
// The adapter-layer interface: the operation table at the head of every
// MiniportAdapter, the entry point of each card family, and the up path on
// which a layer hands what comes from the card to the core.
//
// Contract for a layer (beyond the slot signatures):
//  - The entry is called once by NMPInitialize with the adapter record
//    filled; it fills ZaiContext and the slots it implements, claims the
//    hardware, starts the card and returns without waiting. A nonzero
//    result fails the initialisation and the layer's halt is never called:
//    the layer must undo its own claims (memory, interrupt, files, timers)
//    before it returns nonzero.
//  - The two configuration handles of the entry are closed when
//    NMPInitialize returns; a layer reads what it needs during the call and
//    never keeps them.
//  - A message buffer taken from FreeMsgQueue goes to IntrMsgQueue or back
//    to FreeMsgQueue (ZaiReturnFreeBuffer); a layer never keeps one.
//  - A message or data length reported by the card that does not fit the
//    4,120-byte message area is dropped and logged, never copied.
//  - ZAI_DPC is called without a test only for a layer that registered an
//    interrupt; NDIS calls the interrupt handlers of no other miniport.
#include <cstdint>

#include "platform/ndis/Ndis.h"

namespace zelvwan {

struct MiniportAdapter;
struct BufferInfo;
struct IntrQueueBuffer;

using ZAI_ISR_FUNCTION = VOID (*)(PBOOLEAN interruptRecognized, PBOOLEAN queueMiniportHandleInterrupt,
                                  MiniportAdapter* adapter);
using ZAI_DPC_FUNCTION = VOID (*)(MiniportAdapter* adapter);
// The entry point of a family: (MiniportAdapterHandle,
// WrapperConfigurationContext, adapter, configuration handle of the adapter
// key, configuration handle of its vendor key, SlotNumber, CardFamily,
// CardType, a zeroed 768-byte scratch block, controller count).
using ZAI_INIT_FUNCTION = NDIS_STATUS (*)(NDIS_HANDLE miniportAdapterHandle, NDIS_HANDLE wrapperConfigurationContext,
                                          MiniportAdapter* adapter, NDIS_HANDLE configHandle,
                                          NDIS_HANDLE vendorConfigHandle, USHORT slotNumber, USHORT cardFamily,
                                          USHORT cardType, PUCHAR scratch, USHORT controllerCount);
// Reset types 1 (hang check, DISPATCH_LEVEL), 2 (NDIS reset, DISPATCH_LEVEL)
// and 3 (restart at PASSIVE_LEVEL).
using ZAI_RESET_FUNCTION = NDIS_STATUS (*)(ULONG resetType, PBOOLEAN addressingReset, MiniportAdapter* adapter);
// The buffer is {u32 kind 0x100, CAPI message (DATA_B3_REQ data behind
// it)}; bufferLength is the number of valid bytes from the kind word on. The
// layer copies what it needs before it returns.
using ZAI_WRITEMSG_FUNCTION = NDIS_STATUS (*)(MiniportAdapter* adapter, PUCHAR buffer, ULONG bufferLength);
using ZAI_HALT_FUNCTION = VOID (*)(MiniportAdapter* adapter);
// op 1: the 64-byte CAPI profile; op 2: the 512-byte ExtProfileRecord.
using ZAI_GETCAPABILITY_FUNCTION = NDIS_STATUS (*)(MiniportAdapter* adapter, USHORT localController, ULONG op,
                                                   PVOID buffer);
using ZAI_CHECKFORHANG_FUNCTION = BOOLEAN (*)(MiniportAdapter* adapter);
using ZAI_RECONFIGURE_FUNCTION = NDIS_STATUS (*)(PNDIS_STATUS openErrorStatus, MiniportAdapter* adapter,
                                                 NDIS_HANDLE wrapperConfigurationContext);
using ZAI_REGISTERAPPLICATION_FUNCTION = NDIS_STATUS (*)(MiniportAdapter* adapter, ULONG messageBufferSize,
                                                         ULONG maxLogicalConnection, ULONG maxBDataBlocks,
                                                         ULONG maxBDataLen, USHORT driver);
using ZAI_RELEASEAPPLICATION_FUNCTION = NDIS_STATUS (*)(MiniportAdapter* adapter, USHORT driver);
// op 1 on, 2 off; the firmware ring is null for op 2.
using ZAI_DEBUG_FUNCTION = NDIS_STATUS (*)(MiniportAdapter* adapter, USHORT localController, ULONG op,
                                           ULONG traceMask, BufferInfo* firmwareRing);
// Local controller 0 = the whole adapter; data holds dataLength bytes.
using ZAI_VENDORSPECOP_FUNCTION = NDIS_STATUS (*)(MiniportAdapter* adapter, USHORT localController, ULONG opcode,
                                                  PVOID data, ULONG dataLength);

// Every slot may be null except ZAI_DPC for a layer with an interrupt.
struct ZaiFunctionTable {
  PVOID ZaiContext;  // the layer's private state
  ULONG_PTR Reserved;  // always 0
  ZAI_ISR_FUNCTION ZAI_ISR;
  ZAI_DPC_FUNCTION ZAI_DPC;
  ZAI_INIT_FUNCTION ZAI_Init;  // the layer's entry; not called through the slot
  ZAI_RESET_FUNCTION ZAI_Reset;
  ZAI_WRITEMSG_FUNCTION ZAI_WriteMsg;
  ZAI_HALT_FUNCTION ZAI_Halt;
  ZAI_GETCAPABILITY_FUNCTION ZAI_GetCapability;
  ZAI_CHECKFORHANG_FUNCTION ZAI_CheckForHang;
  ZAI_RECONFIGURE_FUNCTION ZAI_Reconfigure;
  ZAI_REGISTERAPPLICATION_FUNCTION ZAI_RegisterApplication;
  ZAI_RELEASEAPPLICATION_FUNCTION ZAI_ReleaseApplication;
  ZAI_DEBUG_FUNCTION ZAI_Debug;
  ZAI_VENDORSPECOP_FUNCTION ZAI_VendorSpecOp;
};

// Message kinds of an IntrQueueBuffer.
inline constexpr ULONG kMsgKindCapi = 0x100;
inline constexpr ULONG kMsgKindCardReady = 0x2001;  // CardReadyMsg, without content

// ZAI_VendorSpecOp opcodes the core passes.
inline constexpr ULONG kVendorOpConfigBlock = 1;
inline constexpr ULONG kVendorOpDropAllCalls = 2;

// Reset types.
inline constexpr ULONG kResetTypeHang = 1;
inline constexpr ULONG kResetTypeNdis = 2;
inline constexpr ULONG kResetTypePassive = 3;

// The entry points by CardFamily (index = CardFamily). The table lives in
// the driver's globals and starts as kDefaultZaiInitFunction; a test puts
// its own layer into an entry before the adapter is initialised.
inline constexpr int kZaiFamilyCount = 10;
extern const ZAI_INIT_FUNCTION kDefaultZaiInitFunction[kZaiFamilyCount];
ZAI_INIT_FUNCTION* ZaiInitFunction();  // the machine's table

// Families 0, 3, 5 and 9: STATUS_UNSUCCESSFUL.
NDIS_STATUS ZAI_InitUnsupported(NDIS_HANDLE, NDIS_HANDLE, MiniportAdapter*, NDIS_HANDLE, NDIS_HANDLE, USHORT, USHORT,
                                USHORT, PUCHAR, USHORT);
// The layers of the card families (adapters/).
NDIS_STATUS ZAI_InitVintorra(NDIS_HANDLE, NDIS_HANDLE, MiniportAdapter*, NDIS_HANDLE, NDIS_HANDLE, USHORT, USHORT,
                             USHORT, PUCHAR, USHORT);
NDIS_STATUS ZAI_InitOXV3(NDIS_HANDLE, NDIS_HANDLE, MiniportAdapter*, NDIS_HANDLE, NDIS_HANDLE, USHORT, USHORT, USHORT,
                         PUCHAR, USHORT);
NDIS_STATUS ZAI_InitBrisotta(NDIS_HANDLE, NDIS_HANDLE, MiniportAdapter*, NDIS_HANDLE, NDIS_HANDLE, USHORT, USHORT,
                             USHORT, PUCHAR, USHORT);
NDIS_STATUS ZAI_InitUSB(NDIS_HANDLE, NDIS_HANDLE, MiniportAdapter*, NDIS_HANDLE, NDIS_HANDLE, USHORT, USHORT, USHORT,
                        PUCHAR, USHORT);
NDIS_STATUS ZAI_InitBrindelSL(NDIS_HANDLE, NDIS_HANDLE, MiniportAdapter*, NDIS_HANDLE, NDIS_HANDLE, USHORT, USHORT,
                              USHORT, PUCHAR, USHORT);

// ---- up path (card to core), at any IRQL up to DISPATCH_LEVEL ----
// A free buffer from FreeMsgQueue, null when none is left (the layer logs
// its shortage line and drops the message).
IntrQueueBuffer* ZaiGetFreeBuffer(MiniportAdapter* adapter);
// Gives back a buffer the layer took and does not queue.
VOID ZaiReturnFreeBuffer(MiniportAdapter* adapter, IntrQueueBuffer* buffer);
// Appends a filled buffer to IntrMsgQueue and sets the pump timer to 0 ms.
VOID ZaiQueueBuffer(MiniportAdapter* adapter, IntrQueueBuffer* buffer);
// The whole up path of one CAPI message of `length` bytes (DATA_B3_IND
// data included) whose controller field is local: NDIS_STATUS_SUCCESS,
// NDIS_STATUS_RESOURCES when no buffer is free, NDIS_STATUS_INVALID_LENGTH
// when it is shorter than 12 bytes, longer than the message area, or its
// own length field exceeds `length` (nothing is queued; the layer logs).
NDIS_STATUS ZaiIndicateMessage(MiniportAdapter* adapter, const UCHAR* message, ULONG length);
// Queues the card-ready message; NDIS_STATUS_RESOURCES when no buffer is free.
NDIS_STATUS ZaiIndicateCardReady(MiniportAdapter* adapter);

}  // namespace zelvwan
