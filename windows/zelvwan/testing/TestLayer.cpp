/*
 * Stands in for a card: the entry point checks its inputs, allocates a private block and fills the
 * adapter's ZaiFunctionTable with the stubs above it. The stubs, apart from the hang check, append
 * a text line to the TestLayerState of the current machine and return fixed or simply derived
 * answers. Messages go the other way through LayerIndicate and LayerCardReady, which turn a
 * refused indication into a log line and a false result.
 */
#include "windows/zelvwan/testing/TestLayer.h"

#include "platform/world/World.h"
#include "windows/zelvwan/core/Debug.h"
#include "windows/zelvwan/core/Link.h"

namespace zelvwan::testing {

namespace {

struct TestContext {
  MiniportAdapter* adapter;
  std::uint32_t magic;
};
constexpr std::uint32_t kMagic = 0x54455354;

TestLayerState& State() { return LayerState(emu::ThisMachine()); }

void Record(const std::string& call) { State().calls.push_back(call); }

NDIS_STATUS TestReset(ULONG type, PBOOLEAN addressingReset, MiniportAdapter* adapter) {
  Record("reset " + std::to_string(type));
  // Only the NDIS type writes addressingReset. Types handled by neither branch are recorded and
  // succeed without touching ResetState.
  if (type == kResetTypeNdis) {
    *addressingReset = TRUE;
    adapter->ResetState = kResetLayerType2Done;
  } else if (type == kResetTypePassive) {
    // The state changes before the card-ready message goes up, so its handling finds the adapter
    // already marked as restarting.
    adapter->ResetState = kResetRestarting;
    LayerCardReady(adapter);
  }
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS TestWrite(MiniportAdapter*, PUCHAR buffer, ULONG length) {
  Record("write");
  // Copies the bytes, so the record stays valid when the caller reuses its buffer.
  State().written.emplace_back(buffer, buffer + length);
  return NDIS_STATUS_SUCCESS;
}

VOID TestHalt(MiniportAdapter* adapter) {
  Record("halt");
  auto* context = static_cast<TestContext*>(adapter->Zai.ZaiContext);
  // The adapter leaves the list before its context goes, so tests no longer find it in LayerState.
  // The size given to the free must stay the one TestZaiInit allocated.
  std::erase(State().adapters, adapter);
  NdisFreeMemory(context, sizeof(TestContext), 0);
  adapter->Zai.ZaiContext = nullptr;
}

NDIS_STATUS TestCapability(MiniportAdapter* adapter, USHORT controller, ULONG op, PVOID buffer) {
  Record("capability " + std::to_string(controller) + " " + std::to_string(op));
  // Controllers are numbered from 1 on this adapter: with a count of 2, 1 and 2 pass while 0 and 3
  // fail.
  if (controller < 1 || controller > adapter->CapiControllerCount) return NDIS_STATUS_FAILURE;
  if (op == 1) {
    auto* p = static_cast<UCHAR*>(buffer);
    // The caller's buffer must hold 64 bytes for op 1. Op 2 succeeds without writing to it.
    NdisZeroMemory(p, 64);
    p[0] = static_cast<UCHAR>(adapter->CapiControllerCount);
    p[2] = static_cast<UCHAR>(adapter->LinesPerController);
    return NDIS_STATUS_SUCCESS;
  }
  return op == 2 ? NDIS_STATUS_SUCCESS : NDIS_STATUS_FAILURE;
}

BOOLEAN TestCheckForHang(MiniportAdapter*) { return FALSE; }

NDIS_STATUS TestRegister(MiniportAdapter*, ULONG bufferSize, ULONG connections, ULONG blocks, ULONG blockLength,
                         USHORT driver) {
  Record("register " + std::to_string(driver) + " " + std::to_string(bufferSize) + " " + std::to_string(connections) +
         " " + std::to_string(blocks) + " " + std::to_string(blockLength));
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS TestRelease(MiniportAdapter*, USHORT driver) {
  Record("release " + std::to_string(driver));
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS TestDebug(MiniportAdapter*, USHORT controller, ULONG op, ULONG mask, BufferInfo* ring) {
  Record("debug " + std::to_string(controller) + " " + std::to_string(op) + " " + std::to_string(mask) +
         (ring ? " ring" : ""));
  // 27 is the text's length with CR and LF but without the ending zero, so it must change with the
  // text.
  if (ring) DebugBufferWrite(ring, "VinTrace (1) 00000000: on\r\n", 27);
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS TestVendor(MiniportAdapter*, USHORT controller, ULONG opcode, PVOID, ULONG length) {
  Record("vendor " + std::to_string(controller) + " " + std::to_string(opcode) + " " + std::to_string(length));
  return NDIS_STATUS_SUCCESS;
}

}  // namespace

TestLayerState& LayerState(emu::Machine& machine) { return machine.Local<TestLayerState>(); }

NDIS_STATUS TestZaiInit(NDIS_HANDLE, NDIS_HANDLE, MiniportAdapter* adapter, NDIS_HANDLE, NDIS_HANDLE vendorConfigHandle,
                        USHORT slotNumber, USHORT cardFamily, USHORT cardType, PUCHAR scratch,
                        USHORT controllerCount) {
  TestLayerState& st = State();
  Record("init " + std::to_string(slotNumber) + " " + std::to_string(cardFamily) + " " + std::to_string(cardType) +
         " " + std::to_string(controllerCount));
  ULONG trace = 0, length = 4;
  // A missing or unreadable value does not fail the entry; cardTrace then keeps what it had.
  if (ReadRegistryValue(vendorConfigHandle, u"CardTrace", NdisParameterInteger, &trace, &length) ==
      NDIS_STATUS_SUCCESS)
    st.cardTrace = trace;
  // The caller must hand over 768 zero bytes; a single nonzero one refuses the card. Nothing is
  // allocated yet, so there is nothing to undo.
  for (int i = 0; i < 768; ++i)
    if (scratch[i]) return NDIS_STATUS_FAILURE;
  PVOID memory;
  if (NdisAllocateMemoryWithTag(&memory, sizeof(TestContext), PoolTag("TstL")) != NDIS_STATUS_SUCCESS)
    return NDIS_STATUS_RESOURCES;
  // A test's chosen failure comes after the allocation, so the undo path really runs. The function
  // table and the adapter list are still untouched here.
  if (st.initResult != NDIS_STATUS_SUCCESS) {
    NdisFreeMemory(memory, sizeof(TestContext), 0);  // undo the claims before failing
    return st.initResult;
  }
  auto* context = static_cast<TestContext*>(memory);
  context->adapter = adapter;
  context->magic = kMagic;
  ZaiFunctionTable& t = adapter->Zai;
  t.ZaiContext = context;
  t.ZAI_Init = TestZaiInit;
  t.ZAI_Reset = TestReset;
  t.ZAI_WriteMsg = TestWrite;
  t.ZAI_Halt = TestHalt;
  t.ZAI_GetCapability = TestCapability;
  t.ZAI_CheckForHang = TestCheckForHang;
  t.ZAI_RegisterApplication = TestRegister;
  t.ZAI_ReleaseApplication = TestRelease;
  t.ZAI_Debug = TestDebug;
  t.ZAI_VendorSpecOp = TestVendor;
  StrNCpy(adapter->CardName, "Test Card", sizeof adapter->CardName - 1);
  st.adapters.push_back(adapter);
  // Comes last because the message may lead to calls through the table, which must be complete by
  // then.
  if (st.cardReadyAtInit) LayerCardReady(adapter);
  return NDIS_STATUS_SUCCESS;
}

void InstallTestLayer(emu::Machine& machine, USHORT cardFamily) {
  // The function table is looked up for the current machine, so the scope must be entered first.
  emu::ContextScope scope(&machine);
  ZaiInitFunction()[cardFamily] = TestZaiInit;
}

bool LayerIndicate(MiniportAdapter* adapter, const std::vector<std::uint8_t>& message) {
  NDIS_STATUS s = ZaiIndicateMessage(adapter, message.data(), static_cast<ULONG>(message.size()));
  // A shortage of buffers is told apart from other failures only for the log text; both add to
  // dropped. LayerCardReady logs a failure but does not count it.
  if (s == NDIS_STATUS_RESOURCES) {
    DebugPrint(DBG_ERROR, adapter, nullptr, "Read queue empty! Increase IntrBufferCnt!");
    ++State().dropped;
  } else if (s != NDIS_STATUS_SUCCESS) {
    DebugPrint(DBG_ERROR, adapter, nullptr, "message too long (%d bytes), dropped", static_cast<ULONG>(message.size()));
    ++State().dropped;
  }
  return s == NDIS_STATUS_SUCCESS;
}

bool LayerCardReady(MiniportAdapter* adapter) {
  if (ZaiIndicateCardReady(adapter) == NDIS_STATUS_SUCCESS) return true;
  DebugPrint(DBG_ERROR, adapter, nullptr, "Read queue empty! Increase IntrBufferCnt!");
  return false;
}

}  // namespace zelvwan::testing
