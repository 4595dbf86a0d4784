// The handlers of the miniport that do not belong to start-up: NDIS needs
// them registered, and they answer as a driver without message routing
// would. Their full versions come with the message routing of the core.
#include "windows/zelvwan/core/Debug.h"
#include "windows/zelvwan/core/Miniport.h"

namespace zelvwan {

BOOLEAN CheckForHang(NDIS_HANDLE) { return FALSE; }

VOID DisableInterrupt(NDIS_HANDLE) {}
VOID EnableInterrupt(NDIS_HANDLE) {}

VOID ISR(PBOOLEAN interruptRecognized, PBOOLEAN queueMiniportHandleInterrupt, NDIS_HANDLE context) {
  auto* adapter = static_cast<MiniportAdapter*>(context);
  // Without a ZAI_ISR both answers are FALSE: NDIS learns that the interrupt is not from this card
  // and queues no HandleInterrupt.
  if (adapter->Zai.ZAI_ISR) {
    adapter->Zai.ZAI_ISR(interruptRecognized, queueMiniportHandleInterrupt, adapter);
    return;
  }
  *interruptRecognized = FALSE;
  *queueMiniportHandleInterrupt = FALSE;
}

VOID HandleInterrupt(NDIS_HANDLE context) {
  auto* adapter = static_cast<MiniportAdapter*>(context);
  adapter->Zai.ZAI_DPC(adapter);
  ++adapter->DpcCount;
}

// No OID is looked at. Both counts are zeroed before the refusal, so the caller never reads stale
// values.
NDIS_STATUS QueryInformation(NDIS_HANDLE, NDIS_OID, PVOID, ULONG, PULONG bytesWritten, PULONG bytesNeeded) {
  *bytesWritten = *bytesNeeded = 0;
  return NDIS_STATUS_INVALID_OID;
}

NDIS_STATUS SetInformation(NDIS_HANDLE, NDIS_OID, PVOID, ULONG, PULONG bytesRead, PULONG bytesNeeded) {
  *bytesRead = *bytesNeeded = 0;
  return NDIS_STATUS_INVALID_OID;
}

NDIS_STATUS NMPReconfigure(PNDIS_STATUS openErrorStatus, NDIS_HANDLE, NDIS_HANDLE) {
  *openErrorStatus = NDIS_STATUS_NOT_ACCEPTED;
  return NDIS_STATUS_NOT_ACCEPTED;
}

// FALSE in addressingReset tells NDIS that it has no filter or address settings to send again.
NDIS_STATUS NMPReset(PBOOLEAN addressingReset, NDIS_HANDLE) {
  *addressingReset = FALSE;
  return NDIS_STATUS_NOT_RESETTABLE;
}

NDIS_STATUS WanSend(NDIS_HANDLE, NDIS_HANDLE, PNDIS_WAN_PACKET) { return NDIS_STATUS_FAILURE; }

// Takes every buffer off IntrMsgQueue and gives it back to FreeMsgQueue;
// the card-ready message marks the card ready.
VOID NMP_IntrHandler(PVOID, PVOID context, PVOID, PVOID) {
  auto* adapter = static_cast<MiniportAdapter*>(context);
  DebugPrint(DBG_INFO, adapter, nullptr, "Enter NMP_IntrHandler");
  // The lock is taken anew for each buffer and dropped before the buffer is handled, so the
  // logging and the return to the free queue run without IntrMsgQueueLock. The only way out is an
  // empty queue, seen under the lock.
  while (true) {
    NdisAcquireSpinLock(&adapter->IntrMsgQueueLock);
    if (IsListEmpty(&adapter->IntrMsgQueue)) {
      DebugPrint(DBG_INFO, adapter, nullptr, "Exit NMP_IntrHandler");
      NdisReleaseSpinLock(&adapter->IntrMsgQueueLock);
      return;
    }
    // The queue links the Link members; CONTAINING_RECORD steps back from there to the start of
    // the buffer.
    auto* buffer = CONTAINING_RECORD(RemoveHeadList(&adapter->IntrMsgQueue), IntrQueueBuffer, Link);
    BOOLEAN cancelled;
    // Cancelled under the same lock as the removal, once for each buffer taken. Whether the timer
    // was still pending does not matter here.
    NdisMCancelTimer(&adapter->PumpTimer, &cancelled);
    NdisReleaseSpinLock(&adapter->IntrMsgQueueLock);
    if (buffer->Kind == kMsgKindCardReady) {
      DebugPrint(DBG_INFO, adapter, nullptr, "card is ready....");
      adapter->ResetState = kResetRunning;
      adapter->CardReady = TRUE;
    } else if (buffer->Kind != kMsgKindCapi) {
      // A kMsgKindCapi buffer gets no warning, but its content is not read either.
      DebugPrint(DBG_WARNING, adapter, nullptr, "unknown MsgType: $%04X", buffer->Kind);
    }
    // Reached for each kind, known or not, so no buffer is lost from the pool.
    ZaiReturnFreeBuffer(adapter, buffer);
  }
}

VOID NMPResetAtPassiveLevel(MiniportAdapter* adapter) {
  DebugPrint(DBG_INFO, adapter, nullptr, "enter NMPResetAtPassiveLevel");
  DebugPrint(DBG_INFO, adapter, nullptr, "exit NMPResetAtPassiveLevel");
}

// Writes nothing to the AccessControlInfo, so a caller must check the status before it uses the
// record.
NTSTATUS AcLoad(MiniportAdapter* adapter, USHORT localController, AccessControlInfo*) {
  DebugPrint(DBG_ERROR, adapter, nullptr, "no access control for controller %d", localController);
  return STATUS_NOT_IMPLEMENTED;
}

}  // namespace zelvwan
