// The layer of CardFamily 2: the OXV3 PCI cards of the Ombrevix family
// (Vintorra SL V3, Orvalith PS), one controller with 2 B channels; 16-bit
// card words, each in the low half of a 32-bit slot of the window.
#include "windows/include/ZelvShared.h"
#include "windows/zelvwan/adapters/FifoFrames.h"
#include "windows/zelvwan/core/Debug.h"
#include "windows/zelvwan/core/Miniport.h"

namespace zelvwan {

namespace {

// Supplies what is particular to this card to the shared Fifo_ code: register access through the
// memory window, the start, stop and interrupt handshakes, and the profile data. The shared code
// reaches these functions through the kOxv3 table, with FifoContext carrying the window and the
// adapter. ZAI_InitOXV3 fills the driver's function table and hands both tables to Fifo_InitPci.
// The OXV3_ entry points pass their calls straight on to their Fifo_ counterparts.
constexpr ULONG kWindow = 0x100000;  // 2 x the card's 512 KB
constexpr ULONG kStatus = 0x7F400;
constexpr ULONG kControl = 0x7F402;
constexpr ULONG kLoadWord = 0x7F404;

// Converts a card address to a window address: bit 0 is dropped to reach the containing word, and
// doubling skips the unused half of each slot. kControl, 0x7F402, lands at window offset 0xFE804.
PUSHORT At(FifoContext* c, ULONG a) { return reinterpret_cast<PUSHORT>(c->Window + 2 * static_cast<ULONG_PTR>(a & ~1u)); }
USHORT Read16(FifoContext* c, ULONG a) {
  USHORT v;
  NdisReadRegisterUshort(At(c, a), &v);
  return v;
}
VOID Write16(FifoContext* c, ULONG a, USHORT v) { NdisWriteRegisterUshort(At(c, a), v); }
// The even address is the high byte of the word. With 0x1234 at 0x100, address 0x100 reads 0x12
// and 0x101 reads 0x34.
UCHAR Read8(FifoContext* c, ULONG a) {
  USHORT w = Read16(c, a);
  return static_cast<UCHAR>(a & 1 ? w : w >> 8);
}
// Writes the whole word back with the neighbour byte as it was just read, so nothing else may
// change that neighbour in between. On 0x1234, writing 0xAB gives 0xAB34 at the even address and
// 0x12AB at the odd one.
VOID Write8(FifoContext* c, ULONG a, UCHAR v) {
  USHORT w = Read16(c, a);
  Write16(c, a, a & 1 ? static_cast<USHORT>((w & 0xFF00) | v) : static_cast<USHORT>((w & 0x00FF) | v << 8));
}

// Either of the two bits is enough to claim the interrupt, and both are acknowledged together.
// Without a set bit nothing is written, so an interrupt of another device leaves the card
// untouched.
BOOLEAN TestAndAcknowledge(FifoContext* c) {
  if (!(Read16(c, kStatus) & 0x404)) return FALSE;
  Write16(c, kControl, 0x404);
  return TRUE;
}
VOID Notify(FifoContext* c) { Write16(c, kStatus, 0x2020); }
// Unlike HaltCard, this also zeroes the load word, after the stop has been written.
VOID StopCard(FifoContext* c) {
  Write16(c, kControl, 0x303);
  Fifo_Write32(c, kLoadWord, 0);
}
// StartCard and HaltCard write the same value; the register alone tells start (kStatus) from stop
// (kControl).
VOID StartCard(FifoContext* c) {
  DebugPrint(DBG_INFO, c->Adapter, nullptr, "OX: Start Firmware..");
  Write16(c, kStatus, 0x303);
}
VOID HaltCard(FifoContext* c) {
  DebugPrint(DBG_INFO, c->Adapter, nullptr, "OX: Stop Card");
  Write16(c, kControl, 0x303);
}
const char* FirmwareName(FifoContext*) { return "VSFW.bin"; }
ULONG ProfileCode(FifoContext*) { return 12; }

// Edits a profile that must already be filled in, since the masks only take bits away. Card types
// other than 273 and 258 keep it unchanged.
VOID Profile(FifoContext* c, PUCHAR out) {
  MiniportAdapter* a = c->Adapter;
  if (a->CardType == 273) layer::PutLe32(out + 56, 0x00010015);
  if (a->CardType == 258) {
    // No fax and no modem protocols on this model.
    layer::PutLe32(out + 8, layer::Le32(out + 8) & ~(1u << 4 | 1u << 7 | 1u << 8 | 1u << 9));
    // Offsets 8, 12 and 16 are the CAPI profile's B1, B2 and B3 protocol masks. They are cut
    // together so that no layer offers a protocol whose partner is gone; a B1 mask of 0x3FF, for
    // example, becomes 0x06F.
    layer::PutLe32(out + 12, layer::Le32(out + 12) & ~(1u << 4 | 1u << 7));
    layer::PutLe32(out + 16, layer::Le32(out + 16) & ~(1u << 4 | 1u << 5 | 1u << 7));
  }
}

VOID ExtProfile(FifoContext* c, PUCHAR ext) {
  const char* model = c->Adapter->CardType == 273 ? "Vintorra SL" : "Orvalith PS";
  layer::PutLe16(ext + 2, 2);
  layer::PutLe16(ext + 4, 1);
  layer::PutLe16(ext + 6, 1);
  // The room given here must match the field's entry in kExtTextRoom, or a long text would run
  // into the next field.
  layer::PutText(ext + layer::kExtFmfr, 32, "Zelvanour");
  layer::PutText(ext + layer::kExtFmdl, 32, model);
  layer::PutText(ext + layer::kExtAti4, 40, model);
  layer::PutText(ext + layer::kExtAti6, 40, "ISAR 1.0");
  layer::PutFaxRates(ext, true);
}

// The initializer is positional and must follow the member order of FifoFamily. Notify, StopCard,
// StartCard and HaltCard have the same signature, so the compiler would accept them swapped.
const FifoFamily kOxv3 = {
    "OX: ", 2, 0x7DF80, 5, 0x80000, 0x7E000, 2, 2, 2, TRUE, FALSE, TRUE, TRUE,
    "TL_MESSAGE_IND", "OXV3GetNewSendFrame", "OX: Orvalith R.I.P.", "OXV3_Reset",
    Read8, Write8, Read16, Write16, nullptr, nullptr, TestAndAcknowledge, Notify, StopCard, StartCard, HaltCard,
    FirmwareName, ProfileCode, Profile, ExtProfile,
};

// Handed to Fifo_InitPci as a callback. Any type but 273 is named an Orvalith; the names are
// literals, so ProductName must not be freed.
VOID Detected(FifoContext* c) {
  if (c->Adapter->CardType == 273) {
    c->ProductName = "Zelvanour Vintorra SL V3.x";
    DebugPrint(DBG_INFO, c->Adapter, nullptr, "OX: Vintorra detected");
  } else {
    c->ProductName = "Zelvanour Orvalith";
    DebugPrint(DBG_INFO, c->Adapter, nullptr, "OX: Orvalith detected");
  }
}

}  // namespace

VOID OXV3_ISR(PBOOLEAN recognized, PBOOLEAN queue, MiniportAdapter* adapter) { Fifo_Isr(recognized, queue, adapter); }
VOID OXV3_DPC(MiniportAdapter* adapter) { Fifo_Dpc(adapter); }
NDIS_STATUS OXV3_Reset(ULONG type, PBOOLEAN addressingReset, MiniportAdapter* adapter) {
  return Fifo_Reset(type, addressingReset, adapter);
}
NDIS_STATUS OXV3_Write(MiniportAdapter* adapter, PUCHAR buffer, ULONG length) { return Fifo_Write(adapter, buffer, length); }
VOID OXV3_Halt(MiniportAdapter* adapter) { Fifo_Halt(adapter); }
NDIS_STATUS OXV3_Capability(MiniportAdapter* adapter, USHORT controller, ULONG op, PVOID buffer) {
  return Fifo_Capability(adapter, controller, op, buffer);
}
BOOLEAN OXV3_CheckForHang(MiniportAdapter* adapter) { return Fifo_CheckForHang(adapter); }
NDIS_STATUS OXV3_RegisterApplication(MiniportAdapter* adapter, ULONG messageBufferSize, ULONG maxLogicalConnection,
                                     ULONG maxBDataBlocks, ULONG maxBDataLen, USHORT driver) {
  return Fifo_RegisterApplication(adapter, messageBufferSize, maxLogicalConnection, maxBDataBlocks, maxBDataLen, driver);
}
NDIS_STATUS OXV3_ReleaseApplication(MiniportAdapter* adapter, USHORT driver) { return Fifo_ReleaseApplication(adapter, driver); }
NDIS_STATUS OXV3_Debug(MiniportAdapter* adapter, USHORT controller, ULONG op, ULONG mask, BufferInfo* ring) {
  return Fifo_Debug(adapter, controller, op, mask, ring);
}
NDIS_STATUS OXV3_VendorSpec(MiniportAdapter* adapter, USHORT controller, ULONG opcode, PVOID data, ULONG length) {
  return Fifo_VendorSpec(adapter, controller, opcode, data, length, nullptr);
}

NDIS_STATUS ZAI_InitOXV3(NDIS_HANDLE miniportAdapterHandle, NDIS_HANDLE, MiniportAdapter* adapter,
                         NDIS_HANDLE configHandle, NDIS_HANDLE, USHORT slot, USHORT, USHORT, PUCHAR,
                         USHORT controllers) {
  // Value-initialized, so an entry not set below is null.
  ZaiFunctionTable t{};
  t.ZAI_ISR = OXV3_ISR;
  t.ZAI_DPC = OXV3_DPC;
  t.ZAI_Init = ZAI_InitOXV3;
  t.ZAI_Reset = OXV3_Reset;
  t.ZAI_WriteMsg = OXV3_Write;
  t.ZAI_Halt = OXV3_Halt;
  t.ZAI_GetCapability = OXV3_Capability;
  t.ZAI_CheckForHang = OXV3_CheckForHang;
  // The one entry that comes from outside this layer and the Fifo_ code.
  t.ZAI_Reconfigure = Brisotta_Reconfig;
  t.ZAI_RegisterApplication = OXV3_RegisterApplication;
  t.ZAI_ReleaseApplication = OXV3_ReleaseApplication;
  t.ZAI_Debug = OXV3_Debug;
  t.ZAI_VendorSpecOp = OXV3_VendorSpec;
  return Fifo_InitPci(miniportAdapterHandle, adapter, configHandle, slot, controllers, &kOxv3, 0, kWindow, Detected, t);
}

}  // namespace zelvwan
