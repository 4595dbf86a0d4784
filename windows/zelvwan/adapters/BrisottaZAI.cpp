// The layer of CardFamily 6: the Brisotta primary-rate PCI card, one
// controller with 30 B channels, its memory one byte-addressed window.
#include "windows/include/ZelvShared.h"
#include "windows/zelvwan/adapters/FifoFrames.h"
#include "windows/zelvwan/core/Debug.h"
#include "windows/zelvwan/core/Miniport.h"

namespace zelvwan {

namespace {

// Supplies the card-specific functions for the same common Fifo_ layer that the BrindelSL card
// uses. Here the card's memory is mapped directly, so an access is one read or write at window
// plus offset, with words and double words byte-swapped on the way. The kBrisotta table gives
// these functions to the common code, and the Brisotta_ functions lead from the adapter's function
// table into it. CardMemory adds direct reading and writing of card memory for vendor requests.
constexpr ULONG kWindow = 0x400000;
constexpr ULONG kStatus = 0x380000;
constexpr ULONG kControl = 0x380004;

// The left shift is done in int, and the cast drops what rises above 16 bits: 0x1234 becomes
// 0x3412.
USHORT Swap16(USHORT v) { return static_cast<USHORT>(v << 8 | v >> 8); }
// Swaps each half and exchanges the halves: 0x11223344 gives 0x4433 from the low half and 0x2211
// from the high half, together 0x44332211.
ULONG Swap32(ULONG v) { return static_cast<ULONG>(Swap16(static_cast<USHORT>(v))) << 16 | Swap16(static_cast<USHORT>(v >> 16)); }

UCHAR Read8(FifoContext* c, ULONG a) {
  UCHAR v;
  NdisReadRegisterUchar(c->Window + a, &v);
  return v;
}
VOID Write8(FifoContext* c, ULONG a, UCHAR v) { NdisWriteRegisterUchar(c->Window + a, v); }
// Words on the card have the opposite byte order to the host's, so the 16-bit and 32-bit accessors
// swap in both directions. Callers see host values; single bytes need no swap.
USHORT Read16(FifoContext* c, ULONG a) {
  USHORT v;
  NdisReadRegisterUshort(reinterpret_cast<PUSHORT>(c->Window + a), &v);
  return Swap16(v);
}
VOID Write16(FifoContext* c, ULONG a, USHORT v) { NdisWriteRegisterUshort(reinterpret_cast<PUSHORT>(c->Window + a), Swap16(v)); }
ULONG Read32(FifoContext* c, ULONG a) {
  ULONG v;
  NdisReadRegisterUlong(reinterpret_cast<PULONG>(c->Window + a), &v);
  return Swap32(v);
}
VOID Write32(FifoContext* c, ULONG a, ULONG v) { NdisWriteRegisterUlong(reinterpret_cast<PULONG>(c->Window + a), Swap32(v)); }

// Runs in the ISR with the ordinary accessors. They share no address register, so an interrupt
// between two accesses of other code does no harm. Without bit 2 the interrupt is not this card's,
// and nothing is acknowledged.
BOOLEAN TestAndAcknowledge(FifoContext* c) {
  if (!(Read8(c, kStatus) & 0x04)) return FALSE;
  Write8(c, kControl, 4);
  return TRUE;
}
VOID Notify(FifoContext* c) {
  DebugPrint(DBG_INFO, c->Adapter, nullptr, "PRI: Interrupt Card");
  Write8(c, kStatus, 0x20);
}
VOID StopCard(FifoContext* c) { Write8(c, kControl, 3); }
VOID StartCard(FifoContext* c) {
  DebugPrint(DBG_INFO, c->Adapter, nullptr, "PRI: Start Firmware..");
  Write8(c, kStatus, 3);
}
// Writes 8 first and then the same 3 that StopCard writes.
VOID HaltCard(FifoContext* c) {
  Write8(c, kControl, 8);
  Write8(c, kControl, 3);
}
const char* FirmwareName(FifoContext* c) { return c->Adapter->CardType == 770 ? "BrsVXFW.bin" : "BrsFW.bin"; }
ULONG ProfileCode(FifoContext*) { return 12; }

VOID ExtProfile(FifoContext* c, PUCHAR ext) {
  // Bit 4 stands for protocol 4, as 1 << 4 is 0x10. The answer comes from c->Profile, so it holds
  // only once the profile has been filled in. It decides the fax channels, the modem text and the
  // fax rates together.
  bool fax = (layer::Le32(c->Profile + 16) & 0x10) != 0;  // B3 protocol 4, T.30 fax
  layer::PutLe16(ext + 2, 30);
  layer::PutLe16(ext + 4, fax ? 30 : 0);
  layer::PutLe16(ext + 6, fax ? 1 : 0);
  layer::PutText(ext + layer::kExtFmfr, 32, "Zelvanour");
  layer::PutText(ext + layer::kExtFmdl, 32, "Brisotta");
  layer::PutText(ext + layer::kExtAti3, 40, "V1.0");
  layer::PutText(ext + layer::kExtAti4, 40, "Brisotta");
  layer::PutText(ext + layer::kExtAti6, 40, fax ? "RL56CSM/6" : "");
  layer::PutFaxRates(ext, fax);
}

// A positional initialiser that must follow the order of FifoFamily's fields. Unlike the BrindelSL
// table, it fills the 32-bit accessor slots.
const FifoFamily kBrisotta = {
    "PRI: ", 6, 0x200000, 7, kWindow, 0x300000, 4, 4, 30, FALSE, FALSE, FALSE, FALSE,
    "TL_MESSAGE_CONF", "BrisottaGetNewSendFrame", "PRI: Brisotta R.I.P.", "Brisotta_Reset",
    Read8, Write8, Read16, Write16, Read32, Write32, TestAndAcknowledge, Notify, StopCard, StartCard, HaltCard,
    FirmwareName, ProfileCode, nullptr, ExtProfile,
};

// The card-memory operations: {u32 offset, u32 length, data} in the
// caller's block of dataLength bytes; read results go into the data.
NDIS_STATUS CardMemory(FifoContext* c, ULONG opcode, PUCHAR data, ULONG dataLength) {
  if (opcode < 0x80000001 || opcode > 0x80000006) return NDIS_STATUS_NOT_SUPPORTED;
  // The two header fields take 8 bytes and must be present before they are read. This also keeps
  // dataLength - 8 below from wrapping.
  if (!data || dataLength < 8) return STATUS_UNSUCCESSFUL;
  ULONG offset = layer::Le32(data);
  ULONG length = layer::Le32(data + 4);
  DebugPrint(DBG_INFO, c->Adapter, nullptr, "StartAddr=$%08X  Length=%d", offset, length);
  // The opcodes come in pairs per width, odd for reading and even for writing: 0x80000001 and 2
  // move bytes, 3 and 4 words, 5 and 6 double words. 0x80000004 thus gives width 2 and a write.
  ULONG width = opcode <= 0x80000002 ? 1 : opcode <= 0x80000004 ? 2 : 4;
  bool write = (opcode & 1) == 0;
  // The offset is tested first, so that kWindow - offset can't wrap; adding offset and length
  // instead could overflow. At offset 0x3FFFF0 a length of 0x10 just fits and 0x14 is refused.
  // Offset and length must also be multiples of the width. Length 0 passes and moves nothing. All
  // this comes before the first access, so a refused request leaves the card untouched.
  if (offset >= kWindow || length > kWindow - offset || length > dataLength - 8 || offset % width || length % width)
    return STATUS_UNSUCCESSFUL;
  PUCHAR p = data + 8;
  for (ULONG i = 0; i < length; i += width) {
    ULONG a = offset + i;
    if (width == 1) {
      if (write) Write8(c, a, p[i]); else p[i] = Read8(c, a);
    } else if (width == 2) {
      // The caller's block is little-endian, so values pass through Le16 and PutLe16 on its side,
      // while the accessors handle the card's byte order.
      if (write) Write16(c, a, layer::Le16(p + i)); else layer::PutLe16(p + i, Read16(c, a));
    } else {
      if (write) Write32(c, a, layer::Le32(p + i)); else layer::PutLe32(p + i, Read32(c, a));
    }
  }
  return NDIS_STATUS_SUCCESS;
}

// Handed to Fifo_InitPci as a callback; it needs c->Adapter to be set when it is called.
VOID Detected(FifoContext* c) {
  c->ProductName = "Zelvanour Brisotta";
  DebugPrint(DBG_INFO, c->Adapter, nullptr, "PRI: Brisotta detected (CardType %d)", c->Adapter->CardType);
}

}  // namespace

VOID Brisotta_ISR(PBOOLEAN recognized, PBOOLEAN queue, MiniportAdapter* adapter) { Fifo_Isr(recognized, queue, adapter); }
VOID Brisotta_DPC(MiniportAdapter* adapter) { Fifo_Dpc(adapter); }
NDIS_STATUS Brisotta_Reset(ULONG type, PBOOLEAN addressingReset, MiniportAdapter* adapter) {
  return Fifo_Reset(type, addressingReset, adapter);
}
NDIS_STATUS Brisotta_Write(MiniportAdapter* adapter, PUCHAR buffer, ULONG length) { return Fifo_Write(adapter, buffer, length); }
VOID Brisotta_Halt(MiniportAdapter* adapter) { Fifo_Halt(adapter); }
NDIS_STATUS Brisotta_Capability(MiniportAdapter* adapter, USHORT controller, ULONG op, PVOID buffer) {
  return Fifo_Capability(adapter, controller, op, buffer);
}
BOOLEAN Brisotta_CheckForHang(MiniportAdapter* adapter) { return Fifo_CheckForHang(adapter); }
NDIS_STATUS Brisotta_RegisterApplication(MiniportAdapter* adapter, ULONG messageBufferSize, ULONG maxLogicalConnection,
                                         ULONG maxBDataBlocks, ULONG maxBDataLen, USHORT driver) {
  return Fifo_RegisterApplication(adapter, messageBufferSize, maxLogicalConnection, maxBDataBlocks, maxBDataLen, driver);
}
NDIS_STATUS Brisotta_ReleaseApplication(MiniportAdapter* adapter, USHORT driver) {
  return Fifo_ReleaseApplication(adapter, driver);
}
NDIS_STATUS Brisotta_Debug(MiniportAdapter* adapter, USHORT controller, ULONG op, ULONG mask, BufferInfo* ring) {
  return Fifo_Debug(adapter, controller, op, mask, ring);
}
NDIS_STATUS Brisotta_VendorSpec(MiniportAdapter* adapter, USHORT controller, ULONG opcode, PVOID data, ULONG length) {
  // Passing CardMemory is what makes the card-memory opcodes available on this card.
  return Fifo_VendorSpec(adapter, controller, opcode, data, length, CardMemory);
}

NDIS_STATUS ZAI_InitBrisotta(NDIS_HANDLE miniportAdapterHandle, NDIS_HANDLE, MiniportAdapter* adapter,
                         NDIS_HANDLE configHandle, NDIS_HANDLE, USHORT slot, USHORT, USHORT, PUCHAR,
                         USHORT controllers) {
  // Value-initialised, so a slot that is not assigned below stays null.
  ZaiFunctionTable t{};
  t.ZAI_ISR = Brisotta_ISR;
  t.ZAI_DPC = Brisotta_DPC;
  t.ZAI_Init = ZAI_InitBrisotta;
  t.ZAI_Reset = Brisotta_Reset;
  t.ZAI_WriteMsg = Brisotta_Write;
  t.ZAI_Halt = Brisotta_Halt;
  t.ZAI_GetCapability = Brisotta_Capability;
  t.ZAI_CheckForHang = Brisotta_CheckForHang;
  t.ZAI_Reconfigure = Brisotta_Reconfig;
  t.ZAI_RegisterApplication = Brisotta_RegisterApplication;
  t.ZAI_ReleaseApplication = Brisotta_ReleaseApplication;
  t.ZAI_Debug = Brisotta_Debug;
  t.ZAI_VendorSpecOp = Brisotta_VendorSpec;
  // Mapping, firmware and interrupt are left to the common PCI start-up. This card contributes its
  // device id, window size, family table and detection callback.
  return Fifo_InitPci(miniportAdapterHandle, adapter, configHandle, slot, controllers, &kBrisotta, zelv::kPciDeviceBrisotta, kWindow, Detected, t);
}

}  // namespace zelvwan
