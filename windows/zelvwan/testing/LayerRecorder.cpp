/*
 * Takes an adapter's queued messages in the core's place and notes them in the current machine's
 * record, copying the message bytes before the buffer goes back to the adapter.
 */
#include "windows/zelvwan/testing/LayerRecorder.h"

#include <algorithm>

#include "platform/world/World.h"
#include "windows/zelvwan/core/Adapter.h"

namespace zelvwan::testing {

Upward& Up() { return emu::ThisMachine().Local<Upward>(); }

VOID RecordingPump(PVOID, PVOID context, PVOID, PVOID) {
  auto* adapter = static_cast<MiniportAdapter*>(context);
  // Held messages keep their place and come out on a later run.
  if (Up().hold) return;
  while (PLIST_ENTRY e = NdisInterlockedRemoveHeadList(&adapter->IntrMsgQueue, &adapter->IntrMsgQueueLock)) {
    auto* b = CONTAINING_RECORD(e, IntrQueueBuffer, Link);
    if (b->Kind == kMsgKindCardReady) {
      ++Up().cardReady;
      adapter->CardReady = TRUE;
      adapter->ResetState = kResetRunning;
    } else {
      ULONG n = b->Message[0] | b->Message[1] << 8;
      // The length word leaves out the data of a DATA_B3_IND, so its data length at offset 16 is
      // added: 22 + 128 records 150 bytes. The test for 18 makes sure that word lies within the
      // message.
      if (b->Message[4] == 0x86 && b->Message[5] == 0x82 && n >= 18) n += b->Message[16] | b->Message[17] << 8;
      if (n > kMsgAreaSize) n = kMsgAreaSize;
      Up().messages.emplace_back(b->Message, b->Message + n);
    }
    ZaiReturnFreeBuffer(adapter, b);
  }
}

Bytes CapiMessage(USHORT appl, UCHAR command, UCHAR sub, USHORT number, ULONG ident, const Bytes& rest) {
  Bytes m(12 + rest.size(), 0);
  std::copy(rest.begin(), rest.end(), m.begin() + 12);
  m[2] = static_cast<UCHAR>(appl);
  m[4] = command;
  m[5] = sub;
  m[6] = static_cast<UCHAR>(number);
  m[7] = static_cast<UCHAR>(number >> 8);
  for (int i = 0; i < 4; ++i) m[8 + i] = static_cast<UCHAR>(ident >> (8 * i));
  m[0] = static_cast<UCHAR>(m.size());
  m[1] = static_cast<UCHAR>(m.size() >> 8);
  return m;
}

}  // namespace zelvwan::testing
