// The layer of CardFamily 8: the BrindelSL PC card (Brindel SL, Orvalith
// M), one controller with 2 B channels. Card memory is reached through the
// card's address register and data window; the ISR shares that register,
// so every other access runs synchronised with the interrupt.
#include "windows/zelvwan/adapters/FifoFrames.h"
#include "windows/zelvwan/core/Debug.h"
#include "windows/zelvwan/core/Miniport.h"

namespace zelvwan {

namespace {

// Supplies the card-specific half of a driver layer whose common half is the Fifo_ functions. Raw
// performs one access through the window, Run wraps it for code outside the ISR, and the small
// functions above the kBrindelSl table build on these two. The table hands them to the common code
// through the FifoContext, while the BrindelSL_ functions lead the other way, from the adapter's
// function table into the Fifo_ functions. ZAI_InitBrindelSL ties it together in a fixed order:
// find the resources, map the window, stop the card, load the firmware, register the interrupt,
// let the card run.
constexpr ULONG kStatus = 0xC0401;
constexpr ULONG kControl = 0xC0403;
constexpr ULONG kCorOffset = 0x200;  // configuration option register in attribute memory
// The stop and run values differ only in bit 7, which in the PC Card standard's configuration
// option register is the reset bit: 0xC1 holds the card in reset, 0x41 releases it.
constexpr UCHAR kCorStop = 0xC1;
constexpr UCHAR kCorRun = 0x41;
// Used for both the allocation and the freeing of the resource list, which must name the same
// size.
constexpr ULONG kResourceBuffer = 4096;

// Packs one access into a single block, because the synchronising call passes just one pointer to
// its callback. Value carries the data in for a write and out for a read. Width is 2 for a word;
// Raw treats anything else as a byte.
struct Access {
  FifoContext* Context;
  ULONG Address;
  USHORT Value;
  UCHAR Width;
  BOOLEAN Write;
};

// One access through the window: the address, then the word or byte.
VOID Raw(Access* x) {
  // The window's layout is low address half at 0, high half at 2, data at 4. For kStatus, 0xC0401,
  // that means 0x0401, then 0x000C, then the data. Both halves must be written before the data is
  // touched, and no other access may come in between.
  PUCHAR w = x->Context->Window;
  NdisWriteRegisterUshort(reinterpret_cast<PUSHORT>(w), static_cast<USHORT>(x->Address));
  NdisWriteRegisterUshort(reinterpret_cast<PUSHORT>(w + 2), static_cast<USHORT>(x->Address >> 16));
  if (x->Width == 2) {
    if (x->Write)
      NdisWriteRegisterUshort(reinterpret_cast<PUSHORT>(w + 4), x->Value);
    else
      NdisReadRegisterUshort(reinterpret_cast<PUSHORT>(w + 4), &x->Value);
    return;
  }
  // A byte lies in the half of the data word that its address picks: even addresses use offset 4,
  // odd ones offset 5. kStatus and kControl are both odd, so they go through offset 5.
  PUCHAR data = w + 4 + (x->Address & 1);
  if (x->Write) {
    NdisWriteRegisterUchar(data, static_cast<UCHAR>(x->Value));
  } else {
    UCHAR v;
    NdisReadRegisterUchar(data, &v);
    x->Value = v;
  }
}

// The callback for NdisMSynchronizeWithInterrupt, which holds off the ISR while it runs. Run
// ignores the result and takes its answer from the Access block.
BOOLEAN Synchronized(PVOID context) {
  Raw(static_cast<Access*>(context));
  return TRUE;
}

USHORT Run(FifoContext* c, ULONG address, UCHAR width, BOOLEAN write, USHORT value) {
  Access x{c, address, value, width, write};
  // Before registration there is no interrupt object to synchronise with and no ISR that could
  // disturb the address register, so a direct access will do. This is the path taken while the
  // firmware is loaded. The block can live on the stack because the call returns only after the
  // callback is done.
  if (c->Interrupt.Registered)
    NdisMSynchronizeWithInterrupt(&c->Interrupt.Interrupt, reinterpret_cast<PVOID>(Synchronized), &x);
  else
    Raw(&x);
  return x.Value;
}

UCHAR Read8(FifoContext* c, ULONG a) { return static_cast<UCHAR>(Run(c, a, 1, FALSE, 0)); }
VOID Write8(FifoContext* c, ULONG a, UCHAR v) { Run(c, a, 1, TRUE, v); }
USHORT Read16(FifoContext* c, ULONG a) { return Run(c, a, 2, FALSE, 0); }
VOID Write16(FifoContext* c, ULONG a, USHORT v) { Run(c, a, 2, TRUE, v); }

// In the ISR, at the interrupt's level already.
BOOLEAN TestAndAcknowledge(FifoContext* c) {
  // Raw is used and not Read8: the ISR already holds the interrupt's lock, and Run would try to
  // take it a second time.
  Access test{c, kStatus, 0, 1, FALSE};
  Raw(&test);
  // Bit 2 clear means that this card did not raise the interrupt. The line can be shared, so FALSE
  // is returned without acknowledging anything.
  if (!(test.Value & 0x04)) return FALSE;
  Access ack{c, kControl, 4, 1, TRUE};
  Raw(&ack);
  return TRUE;
}
VOID Notify(FifoContext* c) { Write8(c, kStatus, 0x20); }
// Attribute memory is reached through an NDIS call and not through the window, so this needs no
// synchronising. It does need c->Adapter to be set.
VOID WriteCor(FifoContext* c, UCHAR value) {
  NdisWritePcmciaAttributeMemory(c->Adapter->MiniportAdapterHandle, kCorOffset, &value, 1);
}
VOID StopCard(FifoContext* c) {
  WriteCor(c, kCorStop);
  // The same value to the same register as the ISR's acknowledgement.
  Write8(c, kControl, 4);
}
// At start-up the card runs once its interrupt is registered (ZAI_InitBrindelSL).
VOID StartCard(FifoContext* c) {
  // While Fifo_Start runs, Registered is still FALSE and this does nothing, since a running card
  // could interrupt before a handler exists. Once the flag is set, a call does release the card.
  if (c->Interrupt.Registered) WriteCor(c, kCorRun);
}
VOID HaltCard(FifoContext* c) {
  DebugPrint(DBG_INFO, c->Adapter, nullptr, "BRINDELSL: Stop Card");
  WriteCor(c, kCorStop);
}
const char* FirmwareName(FifoContext* c) { return c->Adapter->CardType == 1 ? "BSLFW.bin" : "VSMFW.bin"; }
ULONG ProfileCode(FifoContext* c) { return c->Adapter->CardType == 1 ? 4 : 0; }

// Fills the extended profile by card type. Card type 1 gets the fax entries and the modem text;
// any other type is described as the Orvalith M, with those fields 0 or empty.
VOID ExtProfile(FifoContext* c, PUCHAR ext) {
  bool brindel = c->Adapter->CardType == 1;
  const char* model = brindel ? "Brindel SL" : "Orvalith M";
  layer::PutLe16(ext + 2, 2);
  layer::PutLe16(ext + 4, brindel ? 1 : 0);
  layer::PutLe16(ext + 6, brindel ? 1 : 0);
  layer::PutText(ext + layer::kExtFmfr, 32, "Zelvanour");
  layer::PutText(ext + layer::kExtFmdl, 32, model);
  layer::PutText(ext + layer::kExtAti4, 40, model);
  layer::PutText(ext + layer::kExtAti6, 40, brindel ? "ISAR 1.0" : "");
  layer::PutFaxRates(ext, brindel);
}

// The initialiser is positional, so its entries must keep the order of FifoFamily's fields. The
// two nullptrs after Write16 are the 32-bit accessors, which this card lacks because its data
// window is 16 bits wide.
const FifoFamily kBrindelSl = {
    "BRINDELSL: ", 8, 0x7FF80, 5, 0x80000, 0x80000, 2, 2, 2, TRUE, TRUE, TRUE, TRUE,
    "TL_MESSAGE_IND", "BrindelSLGetNewSendFrame", "BRINDELSL: BrindelSL R.I.P.", "BrindelSL_Reset",
    Read8, Write8, Read16, Write16, nullptr, nullptr, TestAndAcknowledge, Notify, StopCard, StartCard, HaltCard,
    FirmwareName, ProfileCode, nullptr, ExtProfile,
};

}  // namespace

VOID BrindelSL_ISR(PBOOLEAN recognized, PBOOLEAN queue, MiniportAdapter* adapter) { Fifo_Isr(recognized, queue, adapter); }
VOID BrindelSL_DPC(MiniportAdapter* adapter) { Fifo_Dpc(adapter); }
NDIS_STATUS BrindelSL_Reset(ULONG type, PBOOLEAN addressingReset, MiniportAdapter* adapter) {
  return Fifo_Reset(type, addressingReset, adapter);
}
NDIS_STATUS BrindelSL_Write(MiniportAdapter* adapter, PUCHAR buffer, ULONG length) { return Fifo_Write(adapter, buffer, length); }
VOID BrindelSL_Halt(MiniportAdapter* adapter) { Fifo_Halt(adapter); }
NDIS_STATUS BrindelSL_Capability(MiniportAdapter* adapter, USHORT controller, ULONG op, PVOID buffer) {
  return Fifo_Capability(adapter, controller, op, buffer);
}
BOOLEAN BrindelSL_CheckForHang(MiniportAdapter* adapter) { return Fifo_CheckForHang(adapter); }
NDIS_STATUS BrindelSL_RegisterApplication(MiniportAdapter* adapter, ULONG messageBufferSize, ULONG maxLogicalConnection,
                                          ULONG maxBDataBlocks, ULONG maxBDataLen, USHORT driver) {
  return Fifo_RegisterApplication(adapter, messageBufferSize, maxLogicalConnection, maxBDataBlocks, maxBDataLen, driver);
}
NDIS_STATUS BrindelSL_ReleaseApplication(MiniportAdapter* adapter, USHORT driver) {
  return Fifo_ReleaseApplication(adapter, driver);
}
NDIS_STATUS BrindelSL_Debug(MiniportAdapter* adapter, USHORT controller, ULONG op, ULONG mask, BufferInfo* ring) {
  return Fifo_Debug(adapter, controller, op, mask, ring);
}
NDIS_STATUS BrindelSL_VendorSpec(MiniportAdapter* adapter, USHORT controller, ULONG opcode, PVOID data, ULONG length) {
  // The last argument is the handler for card-memory operations; this card offers none.
  return Fifo_VendorSpec(adapter, controller, opcode, data, length, nullptr);
}

NDIS_STATUS ZAI_InitBrindelSL(NDIS_HANDLE miniportAdapterHandle, NDIS_HANDLE wrapperConfigurationContext,
                              MiniportAdapter* adapter, NDIS_HANDLE configHandle, NDIS_HANDLE, USHORT, USHORT,
                              USHORT cardType, PUCHAR, USHORT controllers) {
  if (controllers != 1) return STATUS_UNSUCCESSFUL;
  auto* c = layer::PoolAlloc<FifoContext>(sizeof(FifoContext));
  auto* list = layer::PoolAlloc<NDIS_RESOURCE_LIST>(kResourceBuffer);
  // Both allocations are tried before either is checked, so each is released only if it succeeded.
  if (!c || !list) {
    if (c) Fifo_FreeContext(c);
    if (list) NdisFreeMemory(list, kResourceBuffer, 0);
    DebugPrint(DBG_ERROR, adapter, nullptr, "BRINDELSL: Allocation of device info space failed.");
    WriteEvtLogEntryNoAlloc(adapter, EVT_NO_MEMORY, 0, nullptr, nullptr, 0);
    return STATUS_UNSUCCESSFUL;
  }
  c->Adapter = adapter;
  c->Family = &kBrindelSl;
  NDIS_STATUS s;
  UINT size = kResourceBuffer;
  NdisMQueryAdapterResources(&s, wrapperConfigurationContext, list, &size);
  DebugPrint(DBG_INFO, adapter, nullptr, "NdisMQueryAdapterResources returned status = $%x", s);
  ULONGLONG memory = 0;
  ULONG memoryLength = 0, vector = 0, level = 0;
  bool haveInterrupt = false;
  // The number of descriptors that fit into the buffer after the list's header. The loop stops
  // there even if Count claims more.
  ULONG room = (kResourceBuffer - offsetof(CM_PARTIAL_RESOURCE_LIST, PartialDescriptors)) /
               sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR);
  for (ULONG i = 0; s == NDIS_STATUS_SUCCESS && i < list->Count && i < room; ++i) {
    const CM_PARTIAL_RESOURCE_DESCRIPTOR& d = list->PartialDescriptors[i];
    if (d.Type == CmResourceTypeMemory) {
      DebugPrint(DBG_INFO, adapter, nullptr, "Resource #%d:  Type=Memory     --> Start=$%08X Len=%d", i,
                 static_cast<ULONG>(d.u.Memory.Start.QuadPart), d.u.Memory.Length);
      // The first memory range becomes the window and later ones are only logged. For interrupts
      // it is the other way round: the last one found is kept.
      if (!memoryLength) {
        memory = static_cast<ULONGLONG>(d.u.Memory.Start.QuadPart);
        memoryLength = d.u.Memory.Length;
      }
    } else if (d.Type == CmResourceTypeInterrupt) {
      DebugPrint(DBG_INFO, adapter, nullptr, "Resource #%d:  Type=Interrupt  --> Vector=%d  Level=%d", i,
                 d.u.Interrupt.Vector, d.u.Interrupt.Level);
      haveInterrupt = true;
      vector = d.u.Interrupt.Vector;
      level = d.u.Interrupt.Level;
    }
  }
  // All needed values have been copied out by now, so the list can go before the checks, and the
  // failure paths below have one allocation less to undo.
  NdisFreeMemory(list, kResourceBuffer, 0);
  // Raw reaches up to byte 5 of the window, two address words and one data word, so a range below
  // 6 bytes can't serve.
  if (s != NDIS_STATUS_SUCCESS || memoryLength < 6 || !haveInterrupt) {
    WriteEvtLogEntryNoAlloc(adapter, EVT_NO_HW_RESOURCES, 0, nullptr, nullptr, 0);
    Fifo_FreeContext(c);
    return STATUS_UNSUCCESSFUL;
  }
  PVOID window = nullptr;
  s = NdisMMapIoSpace(&window, miniportAdapterHandle, NdisPhysicalAddress(static_cast<LONGLONG>(memory)), memoryLength);
  DebugPrint(DBG_INFO, adapter, nullptr, "NdisMMapIoSpace returned status = $%x", s);
  if (s != NDIS_STATUS_SUCCESS) {
    Fifo_FreeContext(c);
    return STATUS_UNSUCCESSFUL;
  }
  c->Window = static_cast<PUCHAR>(window);
  c->WindowLength = memoryLength;
  adapter->Zai.ZaiContext = c;
  // The card is held in reset before the firmware goes up and stays so until the end of this
  // function.
  WriteCor(c, kCorStop);
  DebugPrint(DBG_INFO, adapter, nullptr, "COR $%x written", kCorStop);
  if (cardType == 1) {
    c->ProductName = "Zelvanour Brindel SL";
    DebugPrint(DBG_INFO, adapter, nullptr, "BRINDELSL: Brindel SL detected");
  } else {
    c->ProductName = "Zelvanour Orvalith M";
    DebugPrint(DBG_INFO, adapter, nullptr, "BRINDELSL: Orvalith M detected");
  }
  ZaiFunctionTable t{};
  t.ZAI_ISR = BrindelSL_ISR;
  t.ZAI_DPC = BrindelSL_DPC;
  t.ZAI_Init = ZAI_InitBrindelSL;
  t.ZAI_Reset = BrindelSL_Reset;
  t.ZAI_WriteMsg = BrindelSL_Write;
  t.ZAI_Halt = BrindelSL_Halt;
  t.ZAI_GetCapability = BrindelSL_Capability;
  t.ZAI_CheckForHang = BrindelSL_CheckForHang;
  // The reconfigure function is shared with the Brisotta layer.
  t.ZAI_Reconfigure = Brisotta_Reconfig;
  t.ZAI_RegisterApplication = BrindelSL_RegisterApplication;
  t.ZAI_ReleaseApplication = BrindelSL_ReleaseApplication;
  t.ZAI_Debug = BrindelSL_Debug;
  t.ZAI_VendorSpecOp = BrindelSL_VendorSpec;
  DebugPrint(DBG_INFO, adapter, nullptr, "Upload new firmware");
  // Comes before the interrupt is registered, so the accesses of the upload run unsynchronised and
  // no ISR sees a half-prepared context.
  s = Fifo_Start(c, miniportAdapterHandle, configHandle, t);
  if (s == NDIS_STATUS_SUCCESS) {
    // The two TRUE values ask for the ISR to be called on every interrupt and allow a shared line,
    // which is why TestAndAcknowledge has to tell whose interrupt it is.
    s = NdisMRegisterInterrupt(&c->Interrupt.Interrupt, miniportAdapterHandle, vector, level, TRUE, TRUE,
                               NdisInterruptLevelSensitive);
    DebugPrint(DBG_INFO, adapter, nullptr, "Register Interrupt: Status $%08X", s);
    // Only this path frees the lock: it is reached when Fifo_Start succeeded and the registration
    // then failed. After a failed Fifo_Start the lock is left alone here.
    if (s != NDIS_STATUS_SUCCESS) NdisFreeSpinLock(&c->ChannelLock);
  }
  if (s != NDIS_STATUS_SUCCESS) {
    // The unmapping reads the window from c, so it comes before the context is freed. The function
    // table is cleared as well, so that the adapter keeps no pointer to the freed context.
    NdisMUnmapIoSpace(miniportAdapterHandle, c->Window, c->WindowLength);
    adapter->Zai = ZaiFunctionTable{};
    Fifo_FreeContext(c);
    return STATUS_UNSUCCESSFUL;
  }
  // The flag is set before the card is released, so that from the first possible interrupt on, Run
  // synchronises its accesses.
  c->Interrupt.Registered = TRUE;
  WriteCor(c, kCorRun);
  return NDIS_STATUS_SUCCESS;
}

}  // namespace zelvwan
