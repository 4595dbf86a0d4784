/*
 * Moves messages from a card layer towards the core through two interlocked lists. A buffer leaves
 * FreeMsgQueue, is filled while it is on neither list, and is appended to IntrMsgQueue, after
 * which the pump timer is started. The default table of entry points by card family also lives
 * here.
 */
#include "windows/zelvwan/core/Zai.h"

#include "windows/zelvwan/core/Adapter.h"

namespace zelvwan {

const ZAI_INIT_FUNCTION kDefaultZaiInitFunction[kZaiFamilyCount] = {
    ZAI_InitUnsupported,  // 0
    ZAI_InitVintorra,     // 1 Vintorra PCI
    ZAI_InitOXV3,         // 2 Ombrevix PCI
    ZAI_InitUnsupported,  // 3
    ZAI_InitVintorra,     // 4 Orvalith PCI
    ZAI_InitUnsupported,  // 5
    ZAI_InitBrisotta,     // 6 Brisotta primary rate
    ZAI_InitUSB,          // 7 Vintorra USB, Fennowagon II
    ZAI_InitBrindelSL,    // 8 BrindelSL PC card
    ZAI_InitUnsupported,  // 9
};

ZAI_INIT_FUNCTION* ZaiInitFunction() { return Globals().ZaiInit; }

NDIS_STATUS ZAI_InitUnsupported(NDIS_HANDLE, NDIS_HANDLE, MiniportAdapter*, NDIS_HANDLE, NDIS_HANDLE, USHORT, USHORT,
                                USHORT, PUCHAR, USHORT) {
  return STATUS_UNSUCCESSFUL;
}

IntrQueueBuffer* ZaiGetFreeBuffer(MiniportAdapter* adapter) {
  // An empty list gives null, which must be tested before CONTAINING_RECORD: subtracting the
  // offset of Link could turn null into a bad pointer.
  PLIST_ENTRY e = NdisInterlockedRemoveHeadList(&adapter->FreeMsgQueue, &adapter->FreeMsgQueueLock);
  return e ? CONTAINING_RECORD(e, IntrQueueBuffer, Link) : nullptr;
}

VOID ZaiReturnFreeBuffer(MiniportAdapter* adapter, IntrQueueBuffer* buffer) {
  NdisInterlockedInsertTailList(&adapter->FreeMsgQueue, &buffer->Link, &adapter->FreeMsgQueueLock);
}

VOID ZaiQueueBuffer(MiniportAdapter* adapter, IntrQueueBuffer* buffer) {
  NdisInterlockedInsertTailList(&adapter->IntrMsgQueue, &buffer->Link, &adapter->IntrMsgQueueLock);
  // Set only after the insert, since the timer may fire at once and must find the buffer queued.
  NdisSetTimer(&adapter->PumpTimer, 0);
}

NDIS_STATUS ZaiIndicateMessage(MiniportAdapter* adapter, const UCHAR* message, ULONG length) {
  // Checked before the first two bytes are read as the little-endian length.
  if (!message || length < 12 || length > kMsgAreaSize) return NDIS_STATUS_INVALID_LENGTH;
  ULONG declared = static_cast<ULONG>(message[0] | (message[1] << 8));
  // A shorter declared length is fine: 22 declared with length 27 passes, and the 5 data bytes
  // behind the message are copied too.
  if (declared < 12 || declared > length) return NDIS_STATUS_INVALID_LENGTH;
  IntrQueueBuffer* buffer = ZaiGetFreeBuffer(adapter);
  if (!buffer) return NDIS_STATUS_RESOURCES;
  buffer->Kind = kMsgKindCapi;
  NdisMoveMemory(buffer->Message, message, length);
  ZaiQueueBuffer(adapter, buffer);
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS ZaiIndicateCardReady(MiniportAdapter* adapter) {
  IntrQueueBuffer* buffer = ZaiGetFreeBuffer(adapter);
  if (!buffer) return NDIS_STATUS_RESOURCES;
  buffer->Kind = kMsgKindCardReady;
  ZaiQueueBuffer(adapter, buffer);
  return NDIS_STATUS_SUCCESS;
}

}  // namespace zelvwan
