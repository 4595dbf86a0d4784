// The binding to zelvwan: protocol registration, bind and unbind, the
// driver negotiation, the registration as driver 2, the per-controller
// profiles, MSN entries and LISTEN, the senders of the private requests,
// the CAPI message buffers and the send routine, the status handler, and
// the configuration records zelvwan relays to driver 2 (with the ports
// added and removed while the driver runs).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/nt/IoWorkItem.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/include/DriverConfig.h"
#include "windows/include/ZelvShared.h"
#include "platform/nt/ZwRegistry.h"
#include "windows/zelvcom/ComDriver.h"

namespace zelvcom {

namespace {

// All waits are in milliseconds. kWaitUntilDone is not a short wait: with 0 IssueRequest hands
// KeWaitForSingleObject no timeout at all, so the sender blocks until NDIS completes the request.
constexpr ULONG kWait100s = 100000;
constexpr ULONG kWait20s = 20000;
constexpr ULONG kWait10s = 10000;
constexpr ULONG kWaitUntilDone = 0;
// Written into the register record before it is sent. If it is still there afterwards, zelvwan did
// not assign controllers, and RegisterCOMDriver fails even though the request itself succeeded.
constexpr USHORT kFirstControllerUnset = 0xDEAD;
// Upper limit for each record that goes through IssueRequest, which refuses anything longer. A new
// record type larger than the extended profile needs this raised.
constexpr ULONG kRequestRecordSize = zelv::ExtProfileRecord::kSize;

// Blocks the calling thread, so it must not be called at DISPATCH_LEVEL; GetCapiProfile checks the
// IRQL first.
void Sleep(ULONG ms) {
  LARGE_INTEGER t = RelativeMs(ms);
  KeDelayExecutionThread(KernelMode, FALSE, &t);
}

// A private request NDIS holds until it completes; a sender that cannot
// or will not wait any longer leaves it to the completion, which frees it.
struct ComRequest {
  // RequestComplete gets only the address of this member and finds the surrounding block from it
  // with CONTAINING_RECORD.
  NDIS_REQUEST Request;
  ComBinding* Binding;
  KEVENT Done;
  NDIS_STATUS Status;
  // Decides who frees the block. The sender that gives up and the completion each exchange in a 1,
  // and the one that reads back 1 came second and frees it. If the sender leaves first,
  // RequestComplete frees; if the completion is first, the sender takes the result and frees.
  volatile LONG Abandoned;
  ULONG Length;
  // The copy lives in the pool block and not in the sender's buffer, because NDIS may still write
  // to it after the sender has returned and its stack frame is gone.
  UCHAR Record[kRequestRecordSize];
};

// Sends the record with a set request. When NDIS pends it, the sender logs
// "<name> pending...." and waits (waitMs, or until done with 0); at
// DISPATCH_LEVEL it does not wait and the answer is STATUS_PENDING. The
// record comes back as zelvwan filled it once the request has completed.
NDIS_STATUS IssueRequest(ComBinding* b, NDIS_OID oid, UCHAR* record, ULONG length, ULONG waitMs, const char* name,
                         bool* pended = nullptr) {
  if (pended) *pended = false;
  // Nothing is sent here and the caller's record stays as it was, so a caller that decodes it
  // regardless reads back the values it put in.
  if (length > kRequestRecordSize || !b->BindingHandle) return NDIS_STATUS_FAILURE;
  auto* r = static_cast<ComRequest*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(ComRequest), PoolTag("ZCom")));
  if (!r) return NDIS_STATUS_RESOURCES;
  std::memset(r, 0, sizeof *r);
  r->Binding = b;
  r->Length = length;
  std::memcpy(r->Record, record, length);
  KeInitializeEvent(&r->Done, NotificationEvent, FALSE);
  r->Request.RequestType = NdisRequestSetInformation;
  r->Request.DATA.SET_INFORMATION.Oid = oid;
  r->Request.DATA.SET_INFORMATION.InformationBuffer = r->Record;
  r->Request.DATA.SET_INFORMATION.InformationBufferLength = length;
  // Counted before the call, because the completion can run before NdisRequest returns and would
  // otherwise decrement first. DrainBinding waits for this count to reach 0.
  InterlockedIncrement(&b->RequestsInFlight);
  NDIS_STATUS status;
  NdisRequest(&status, b->BindingHandle, &r->Request);
  // NDIS calls RequestComplete only for requests that returned pending. Any other status is final,
  // so the count, the copy back and the free are done here.
  if (status != NDIS_STATUS_PENDING) {
    InterlockedDecrement(&b->RequestsInFlight);
    std::memcpy(record, r->Record, length);
    ExFreePool(r);
    return status;
  }
  if (pended) *pended = true;
  DebugPrint(DBG_INFO, nullptr, "%s pending....", name);
  if (KeGetCurrentIrql() >= DISPATCH_LEVEL) {
    // Waiting is not allowed at this level. Reading back 0 means the request is still out and now
    // belongs to RequestComplete; reading back 1 means it completed in the meantime, and the
    // result is picked up below as after a wait.
    if (InterlockedExchange(&r->Abandoned, 1) == 0) return NDIS_STATUS_PENDING;
  } else {
    LARGE_INTEGER timeout = RelativeMs(waitMs);
    // The exchange runs only when the wait did not succeed. If the completion slipped in just
    // after the timeout, it reads back 1 and the request counts as answered, not as timed out.
    if (KeWaitForSingleObject(&r->Done, Executive, KernelMode, FALSE, waitMs ? &timeout : nullptr) != STATUS_SUCCESS &&
        InterlockedExchange(&r->Abandoned, 1) == 0) {
      DebugPrint(DBG_ERROR, nullptr, "%s timed out", name);
      return NDIS_STATUS_FAILURE;
    }
  }
  status = r->Status;
  std::memcpy(record, r->Record, length);
  ExFreePool(r);
  return status;
}

// Both codes must report success. The result is stored before the event is set, because
// PDBindAdapter reads OpenSucceeded as soon as its wait ends.
VOID OpenAdapterComplete(NDIS_HANDLE context, NDIS_STATUS status, NDIS_STATUS openError) {
  auto* b = static_cast<ComBinding*>(context);
  b->OpenSucceeded = status == NDIS_STATUS_SUCCESS && openError == NDIS_STATUS_SUCCESS;
  NdisSetEvent(&b->Event);
}

// Signals the same event as the open, which is why CloseBinding resets it before closing.
VOID CloseAdapterComplete(NDIS_HANDLE context, NDIS_STATUS) { NdisSetEvent(&static_cast<ComBinding*>(context)->Event); }
VOID SendComplete(NDIS_HANDLE, PNDIS_PACKET, NDIS_STATUS) {}
VOID TransferDataComplete(NDIS_HANDLE, PNDIS_PACKET, NDIS_STATUS, UINT) {}
VOID ResetComplete(NDIS_HANDLE context, NDIS_STATUS status) {
  DebugPrint(DBG_INFO, nullptr, "ResetComplete  Context:$%08X  Status:$%08X", Addr32(context), static_cast<ULONG>(status));
}
// No packet data is taken from the adapter; CAPI messages from zelvwan arrive as status
// indications in PDStatusIndication.
NDIS_STATUS Receive(NDIS_HANDLE, NDIS_HANDLE, PVOID, UINT, PVOID, UINT, UINT) { return NDIS_STATUS_NOT_ACCEPTED; }
VOID ReceiveComplete(NDIS_HANDLE) {}
VOID StatusComplete(NDIS_HANDLE) {}
VOID UnloadProtocol() { DebugPrint(DBG_INFO, nullptr, "PDUnloadHandler called"); }

// Two things must hold: the request succeeds, and zelvwan has put its answer word into the record.
// A driver below that merely accepts the OID without filling in the answer is turned away, and
// PDBindAdapter then closes the adapter.
NTSTATUS Negotiate(ComBinding* b) {
  zelv::NegotiateRecord r;
  r.version = zelv::kNegotiateVersion;
  r.request = zelv::kNegotiateRequestWord;
  UCHAR rec[zelv::NegotiateRecord::kSize];
  r.Encode(rec);
  NDIS_STATUS status = IssueRequest(b, zelv::OID_PRIVATE_NEGOTIATE, rec, sizeof rec, kWait100s, "Negotiate");
  r.Decode(rec);
  if (status != NDIS_STATUS_SUCCESS) return status;
  return r.answer == zelv::kNegotiateAnswerWord ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// Offers this driver's limits to zelvwan and takes the controller range from the same record. The
// binding and the controller table are changed only after the range has passed its check, so a
// failed registration leaves both untouched.
NTSTATUS RegisterCOMDriver(ComBinding* b) {
  zelv::RegisterDriverRecord r;
  r.driver = zelv::kDriverZelvcom;
  r.messageBufferSize = 2048;
  r.maxLogicalConnection = 1;
  r.maxBDataBlocks = 7;
  r.maxBDataLen = kMaxDataLen;
  r.firstController = kFirstControllerUnset;
  r.controllerCount = 0;
  for (int i = 0; i < 4; ++i) r.version[i] = kVersion[i];
  UCHAR rec[zelv::RegisterDriverRecord::kSize];
  r.Encode(rec);
  bool pended;
  NDIS_STATUS status =
      IssueRequest(b, zelv::OID_PRIVATE_REGISTER_DRIVER, rec, sizeof rec, kWait100s, "RegisterCOMDriver", &pended);
  if (pended) DebugPrint(DBG_INFO, nullptr, "RegisterCOMDriver completed");
  r.Decode(rec);
  if (status != NDIS_STATUS_SUCCESS) return status;
  if (r.firstController == kFirstControllerUnset) {
    DebugPrint(DBG_ERROR, nullptr, "RegisterCOMDriver failed!");
    return STATUS_UNSUCCESSFUL;
  }
  // The controller table has 16 entries: zelvwan's numbering must fit it.
  if (r.firstController < 1 || r.controllerCount > kMaxControllers ||
      r.firstController + r.controllerCount - 1 > kMaxControllers) {
    // Controller numbers start at 1 and the last one is first + count - 1. With 16 entries, first
    // 15 and count 2 end at 16 and fit, while first 16 and count 2 end at 17 and are refused.
    DebugPrint(DBG_ERROR, nullptr, "RegisterCOMDriver: controllers %d..%d out of range", r.firstController,
               r.firstController + r.controllerCount - 1);
    return STATUS_UNSUCCESSFUL;
  }
  DebugPrint(DBG_INFO, nullptr, "RegisterComplete for Contr %d (%d CapiControllers)", r.firstController,
             r.controllerCount);
  ComGlobals& g = Globals();
  // The table is indexed by number - 1, so controllers 3 and 4 occupy entries 2 and 3. Several
  // entries can point to the same binding, so removing a binding means going through the whole
  // table.
  for (USHORT c = r.firstController; c < r.firstController + r.controllerCount; ++c) g.Controllers[c - 1] = b;
  b->FirstController = r.firstController;
  b->ControllerCount = r.controllerCount;
  return STATUS_SUCCESS;
}

// Asks zelvwan for the manufacturer indications of the controller.
void SendManufacturerRequest(ComBinding* b, USHORT controller) {
  // The first four octets of Buffer are left for the message kind, which SendMessage fills in; the
  // CAPI message itself starts behind them. Without memory the request is silently skipped.
  ComMessage* m = AllocateMessage(kMessageSize);
  if (!m) return;
  capi::MessageWriter w(m->Buffer + 4, kMessageSize - 4);
  w.Begin(zelv::kDriverZelvcom, capi::kManufacturerReq, 0).U32(controller).U32(zelv::kCapiManufacturerId);
  w.U8(5).U8(3).U32(controller);
  // Until SendMessage is called the buffer belongs to this function, so a message that could not
  // be built must be released here.
  if (!w.Finish()) {
    ReleaseMessage(m);
    return;
  }
  SendMessage(nullptr, b, m);
}

// Success needs both a good request status and an info of 0. Info starts as 0xFFFF, so a record
// that comes back unfilled counts as a failure. RegisterDriver does not look at the result: a
// controller whose LISTEN fails stays registered.
NTSTATUS ListenReq(ComBinding* b, USHORT controller) {
  zelv::ListenReqRecord r;
  r.driver = zelv::kDriverZelvcom;
  r.controller = controller;
  r.infoMask = 0xFF;
  r.cipMask = 1;
  r.cipMask2 = 0;
  r.info = 0xFFFF;
  UCHAR rec[zelv::ListenReqRecord::kSize];
  r.Encode(rec);
  bool pended;
  NDIS_STATUS status = IssueRequest(b, zelv::OID_PRIVATE_LISTEN, rec, sizeof rec, kWait100s, "ListenReq", &pended);
  r.Decode(rec);
  if (pended) DebugPrint(DBG_INFO, nullptr, "ListenReq completed Status=$%X", r.info);
  if (status != NDIS_STATUS_SUCCESS || r.info != 0) {
    DebugPrint(DBG_ERROR, nullptr, "Listen Req for Adapter #%d failed!", b->FirstController);
    return STATUS_UNSUCCESSFUL;
  }
  return STATUS_SUCCESS;
}

// Returns the word zelvwan left in the record, not the status of the request. If the request could
// not be sent or timed out the word is still 0, and PDUnbindAdapter then skips its extra pause.
ULONG SendDiscAllCmd(ComBinding* b) {
  UCHAR rec[4] = {};
  bool pended;
  IssueRequest(b, zelv::OID_PRIVATE_DISC_ALL, rec, sizeof rec, kWait20s, "SendDiscAllCmd", &pended);
  ULONG result = GetU32(rec);
  if (pended) DebugPrint(DBG_INFO, nullptr, "SendDiscAllCmd completed Status: $%08X", result);
  return result;
}

void LogProfile(USHORT c, const UCHAR* p, const zelv::ExtProfileRecord& x) {
  DebugPrint(DBG_INFO, nullptr, "Profile for Controller %d:", c);
  DebugPrint(DBG_INFO, nullptr, "   Controller installed: %d", GetU16(p));
  DebugPrint(DBG_INFO, nullptr, "   B-Channels:           %d", GetU16(p + 2));
  DebugPrint(DBG_INFO, nullptr, "   Global Options:       $%08X", GetU32(p + 4));
  DebugPrint(DBG_INFO, nullptr, "   B1 Protocols:         $%08X", GetU32(p + 8));
  DebugPrint(DBG_INFO, nullptr, "   B2 Protocols:         $%08X", GetU32(p + 12));
  DebugPrint(DBG_INFO, nullptr, "   B3 Protocols:         $%08X", GetU32(p + 16));
  DebugPrint(DBG_INFO, nullptr, "Ext Profile for Controller %d:", c);
  DebugPrint(DBG_INFO, nullptr, "   Analog devices:           %d", x.analogDevices);
  DebugPrint(DBG_INFO, nullptr, "   HighestSupportedFaxClass: %d", x.highestSupportedFaxClass);
  DebugPrint(DBG_INFO, nullptr, "   FAX FMFR: >%s<", x.FMFR);
  DebugPrint(DBG_INFO, nullptr, "   FAX FMDL: >%s<", x.FMDL);
  DebugPrint(DBG_INFO, nullptr, "   FTM:      >%s<", x.FTM);
  DebugPrint(DBG_INFO, nullptr, "   FRM:      >%s<", x.FRM);
  DebugPrint(DBG_INFO, nullptr, "   FTH:      >%s<", x.FTH);
  DebugPrint(DBG_INFO, nullptr, "   FRH:      >%s<", x.FRH);
  DebugPrint(DBG_INFO, nullptr, "   ATI3:     >%s<", x.ATI3);
  DebugPrint(DBG_INFO, nullptr, "   ATI4:     >%s<", x.ATI4);
  DebugPrint(DBG_INFO, nullptr, "   ATI6:     >%s<", x.ATI6);
}

// The binding and both profiles are set together under the port lock. This must come before
// AcceptPortMsns, which returns at once for a port without a binding. The MSN requests can block
// until zelvwan answers, so they are sent after the lock is released.
void BindPort(ComDevExt* port, ComBinding* b, const UCHAR* profile, const zelv::ExtProfileRecord& ext) {
  DebugPrint(DBG_INFO, port, "COM%d using Capi Controller %d", port->ComNumber, port->Controller);
  LockPort(port);
  port->Binding = b;
  std::memcpy(port->Profile, profile, zelv::kProfileSize);
  port->ExtProfile = ext;
  UnlockPort(port);
  SetProtocolOrX75(port, port->ConfiguredProtocol, false);
  AcceptPortMsns(port, "accepting calls on MSN >%s<");
}

// Once the registration has succeeded, the returned status no longer changes. A controller whose
// profile cannot be read is skipped: its ports get no binding here and no LISTEN is sent for it,
// while the other controllers carry on.
NTSTATUS RegisterDriver(ComBinding* b) {
  NTSTATUS status = RegisterCOMDriver(b);
  if (!NT_SUCCESS(status)) {
    DebugPrint(DBG_ERROR, nullptr, "RegisterCapiDriver failed: Status=$%08X", static_cast<ULONG>(status));
    return status;
  }
  for (USHORT c = b->FirstController; c < b->FirstController + b->ControllerCount; ++c) SendManufacturerRequest(b, c);
  UCHAR profile[zelv::kProfileSize];
  zelv::ExtProfileRecord ext;
  for (USHORT c = b->FirstController; c < b->FirstController + b->ControllerCount; ++c) {
    DebugPrint(DBG_INFO, nullptr, "Controller Nr %d", c);
    NTSTATUS p = GetCapiProfile(b, c, profile, &ext);
    if (!NT_SUCCESS(p)) {
      DebugPrint(DBG_ERROR, nullptr, "GetCardProfile failed: Status=$%08X", static_cast<ULONG>(p));
      continue;
    }
    for (ComDevExt* port : Globals().Ports)
      if (port && port->Controller == c) BindPort(port, b, profile, ext);
    ListenReq(b, c);
  }
  DebugPrint(DBG_INFO, nullptr, "exit RegisterDriver Status=$%08X", static_cast<ULONG>(status));
  return status;
}

void CloseBinding(ComBinding* b) {
  NDIS_STATUS status;
  // The event may still be signalled from the open. Without the reset, the wait below would end at
  // once and the handle would be dropped before the close had completed.
  NdisResetEvent(&b->Event);
  NdisCloseAdapter(&status, b->BindingHandle);
  if (status == NDIS_STATUS_PENDING) {
    DebugPrint(DBG_INFO, nullptr, "CloseAdapter pending....");
    NdisWaitEvent(&b->Event, kWait100s);
  }
  // IssueRequest and SendMessage both test this handle, so from here on they refuse to send for
  // the binding.
  b->BindingHandle = nullptr;
}

// Waits (bounded) until CapiMsgHandler has handled every message and NDIS
// has completed every request of the binding.
void DrainBinding(ComBinding* b) {
  ComGlobals& g = Globals();
  // 500 rounds of 10 ms bound the wait to about five seconds plus scheduling delay. After that the
  // function only logs and returns, and the caller carries on.
  for (int i = 0; i < 500; ++i) {
    KIRQL irql;
    KeAcquireSpinLock(&g.MessageLock, &irql);
    // An empty list is not enough, since a message already taken from it may still be in work;
    // DpcRunning covers that. The queue is shared by all bindings, so traffic of another adapter
    // also prolongs this wait.
    bool idle = IsListEmpty(&g.MessageQueue) && !g.DpcRunning;
    KeReleaseSpinLock(&g.MessageLock, irql);
    if (idle && b->RequestsInFlight == 0) return;
    Sleep(10);
  }
  DebugPrint(DBG_ERROR, nullptr, "PDUnbindAdapter: binding still in use");
}

// The ports of the binding lose it; a call still up ends for the application.
void UnbindPorts(ComBinding* b) {
  for (ComDevExt* port : Globals().Ports) {
    if (!port || port->Binding != b) continue;
    DebugPrint(DBG_INFO, port, "Unbinding COM%d", port->ComNumber);
    LockPort(port);
    USHORT state = port->LineState;
    UnlockPort(port);
    // Called outside the port lock and before Binding is cleared, so the end of the call is
    // handled while the port still has its binding.
    if (state != LS_IDLE) HandleDisconnect(port, 0x3301);
    LockPort(port);
    port->Binding = nullptr;
    port->Plci = port->Ncci = 0;
    UnlockPort(port);
    FlushWrites(port, STATUS_SUCCESS);
  }
}

// ---- the port-change work item ----

struct PortChange {
  WORK_QUEUE_ITEM Item;
  USHORT Function;  // 1 add, 2 remove
  USHORT First;     // adapter or COM number
  USHORT PortKey;
  // Only a pointer, with no reference held: the binding may be gone by the time the work item
  // runs. PortChangeWorkItem therefore looks it up with BindingKnown before using it.
  ComBinding* Binding;  // the requester
};

// An adapter qualifies only if a binding is registered under its number. The range tests must stay
// in front of the table access: for adapter 0 they stop the evaluation before entry -1 would be
// read.
bool AddValid(USHORT adapter, USHORT portKey) {
  return adapter >= 1 && adapter <= kMaxAdapters && Globals().Controllers[adapter - 1] && portKey >= 1 &&
         portKey <= 63;
}

bool RemoveValid(USHORT com) { return com >= 1 && com <= 63 && PortOf(com); }

// Compares addresses and never follows the pointer passed in, so it can be asked about a binding
// that has already been freed.
bool BindingKnown(ComBinding* b) {
  for (ComBinding* x : Globals().Controllers)
    if (x && x == b) return true;
  return false;
}

// Runs on a system worker thread, where the registry can be read and devices created or deleted.
// The outcome goes to zelvwan through ConfigComplete, since the sender of the command was told
// only that the change had been queued.
VOID PortChangeWorkItem(PVOID parameter) {
  auto* change = static_cast<PortChange*>(parameter);
  ComGlobals& g = Globals();
  DebugPrint(DBG_INFO, nullptr, "PortChange WorkItem called. Function=%d", change->Function);
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  if (change->Function == 1) {
    // TriggerPortChange made the same check, but adapters and ports may have come or gone while
    // the item was waiting in the queue.
    if (!AddValid(change->First, change->PortKey)) {
      DebugPrint(DBG_ERROR, nullptr, "Delete COM Port: illegal Adapter(%d) or Port(%d) specified!", change->First,
                 change->PortKey);
    } else {
      char tail[40];
      // Adapter 2 gives "\Parameters\Adapter2", appended to the driver's registry path. The fixed
      // part has 19 characters and a USHORT at most 5 digits, so 40 octets are ample. The text is
      // plain ASCII, so it can be widened character by character.
      std::snprintf(tail, sizeof tail, "\\Parameters\\Adapter%d", change->First);
      std::u16string path(g.RegistryPath);
      for (const char* p = tail; *p; ++p) path += static_cast<char16_t>(*p);
      // The port is created only when the adapter's key already exists; otherwise the status stays
      // STATUS_UNSUCCESSFUL and that is what gets reported.
      if (!NT_SUCCESS(RtlCheckRegistryKey(RTL_REGISTRY_ABSOLUTE, path.c_str()))) {
        std::string narrow;
        for (char16_t ch : path) narrow += static_cast<char>(ch);
        DebugPrint(DBG_ERROR, nullptr, "Registry Path %s not found!", narrow.c_str());
      } else {
        status = CreateCOMPort(g.Driver, g.RegistryPath, change->First, change->PortKey,
                               g.Controllers[change->First - 1]);
      }
    }
  } else if (!RemoveValid(change->First)) {
    DebugPrint(DBG_ERROR, nullptr, "Delete COM Port: illegal Port %d specified!", change->First);
  } else {
    status = DeleteCOMPort(PortOf(change->First)->DeviceObject);
  }
  // If the requester has been unbound meanwhile, the result goes out through any binding that is
  // left. Both uses of change must come before the free in the next statement.
  ComBinding* b = BindingKnown(change->Binding) ? change->Binding : FirstBinding();
  ExFreePool(change);
  DebugPrint(DBG_INFO, nullptr, "PortChange_WIFunction Status=$%08X", static_cast<ULONG>(status));
  if (!b) {
    DebugPrint(DBG_ERROR, nullptr, "No bindings?|?!?!?!?");
    return;
  }
  ConfigComplete(b, static_cast<ULONG>(status));
}

// STATUS_SUCCESS means only that the change is queued; its real outcome follows later through
// ConfigComplete. On an error nothing is queued and no completion will follow, so the caller has
// to report it.
NTSTATUS TriggerPortChange(USHORT function, USHORT first, USHORT portKey, ComBinding* binding) {
  auto* change = static_cast<PortChange*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(PortChange), PoolTag("ZCom")));
  if (!change) {
    DebugPrint(DBG_ERROR, nullptr, "unable to allocate WorkItem/ParameterBlock Memory!");
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  bool valid = false;
  if (function == 1) {
    valid = AddValid(first, portKey);
    if (!valid) DebugPrint(DBG_ERROR, nullptr, "Add COM Port: illegal Adapter(%d) or Port(%d) specified!", first, portKey);
  } else if (function == 2) {
    valid = RemoveValid(first);
    if (!valid) DebugPrint(DBG_ERROR, nullptr, "Delete COM Port: illegal Port %d specified!", first);
  } else {
    DebugPrint(DBG_ERROR, nullptr, "unknown TriggerPortChange Function %d", function);
  }
  if (!valid) {
    ExFreePool(change);
    return STATUS_UNSUCCESSFUL;
  }
  change->Function = function;
  change->First = first;
  change->PortKey = portKey;
  change->Binding = binding;
  ExInitializeWorkItem(&change->Item, PortChangeWorkItem, change);
  // From here the block belongs to PortChangeWorkItem, which frees it, possibly before this
  // function returns.
  ExQueueWorkItem(&change->Item, DelayedWorkQueue);
  return STATUS_SUCCESS;
}

// A name for the external modem or phone: "COM" and a number, nothing else
// (the driver opens it in kernel mode).
void TakeExternalTexts(ComDevExt* port, MCPortBlock* block, const UCHAR* data, const char* what) {
  // The data is a 20-octet name followed by four texts of 80 octets at 20, 100, 180 and 260, 340
  // octets in all. An empty or refused name clears only ComPort and leaves the stored texts as
  // they were.
  char name[20];
  zelv::detail::GetText(data, 20, name);
  if (!name[0]) {
    block->ComPort[0] = 0;
    return;
  }
  if (!MCPortNameAllowed(name)) {
    DebugPrint(DBG_ERROR, port, "MC %s port name >%s< refused: not a COM port", what, name);
    block->ComPort[0] = 0;
    return;
  }
  DebugPrint(DBG_INFO, port, "Set new MC %s config for %s", what, name);
  CopyText(block->ComPort, sizeof block->ComPort, name);
  zelv::detail::GetText(data + 20, 80, block->ResetString);
  zelv::detail::GetText(data + 100, 80, block->InitString);
  zelv::detail::GetText(data + 180, 80, block->DialPrefix);
  zelv::detail::GetText(data + 260, 80, block->DialString);
}

// Block layout: port number at 16, protocol at 20, MSN list at 24, calling number at 280, modem
// texts at 536, GSM texts at 876. The offsets follow from the sizes: 24 + 256 = 280, 280 + 256 =
// 536 and 536 + 340 = 876.
NTSTATUS ConfigurePort(const UCHAR* block) {
  USHORT n = GetU16(block + 16);
  ComDevExt* port = PortOf(n);
  if (!port) {
    DebugPrint(DBG_ERROR, nullptr, "illegal COMPort %d", n);
    return STATUS_SUCCESS;
  }
  char text[256];
  zelv::detail::GetText(block + 280, sizeof text, text);
  CopyText(port->CallingText, sizeof port->CallingText, text);
  DebugPrint(DBG_INFO, port, "Using Calling Party Nr >%s<", port->CallingText);
  ConvertCallingText(port);
  ULONG protocol = GetU32(block + 20);
  SetProtocolOrX75(port, protocol, false);
  // Takes what SetProtocolOrX75 left active, not the value from the block, so BindPort later
  // applies the protocol that was really set.
  port->ConfiguredProtocol = port->ActiveProtocol;
  zelv::detail::GetText(block + 24, sizeof text, text);
  CopyText(port->Msn, sizeof port->Msn, text);
  // On a port without a binding this sends nothing. The list is kept in Msn, and BindPort
  // announces it once an adapter arrives.
  AcceptPortMsns(port, "MSN=>%s<");
  TakeExternalTexts(port, &port->Modem, block + 536, "Modem");
  TakeExternalTexts(port, &port->Gsm, block + 876, "GSM");
  return STATUS_SUCCESS;
}

}  // namespace

// ---- binding records and senders ----

ComBinding* BindingOfController(ULONG controller) {
  // Expects the number as CAPI counts it, from 1. Number 0, a number above the table and a
  // controller nobody registered all give null.
  return controller >= 1 && controller <= kMaxControllers ? Globals().Controllers[controller - 1] : nullptr;
}

ComBinding* FirstBinding() {
  for (ComBinding* b : Globals().Controllers)
    if (b) return b;
  return nullptr;
}

// Fills profile and ext, and succeeds only if both could be read. If the extended request fails,
// profile has already been overwritten, so callers must go by the status.
NTSTATUS GetCapiProfile(ComBinding* b, USHORT controller, UCHAR* profile, zelv::ExtProfileRecord* ext) {
  NDIS_STATUS status = NDIS_STATUS_FAILURE;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Carries the controller number in its first four octets on the way out and the profile on the
    // way back. It is built anew for each attempt, because IssueRequest copies the returned record
    // over it.
    UCHAR rec[zelv::kProfileSize] = {};
    PutU32(rec, controller);
    status = IssueRequest(b, zelv::OID_PRIVATE_GET_PROFILE, rec, sizeof rec, kWait10s, "GetCapiProfile");
    if (status == NDIS_STATUS_SUCCESS) {
      std::memcpy(profile, rec, sizeof rec);
      break;
    }
    // An adapter that is still starting gets up to three attempts with two seconds after each one.
    // At DISPATCH_LEVEL the pause is left out, as sleeping is not allowed there.
    if (status == NDIS_STATUS_ADAPTER_NOT_READY) {
      DebugPrint(DBG_INFO, nullptr, "Adapter not yet ready. waiting...");
      if (KeGetCurrentIrql() < DISPATCH_LEVEL) Sleep(2000);
      continue;
    }
    DebugPrint(DBG_ERROR, nullptr, "GetCapiProfile failed! Status=$%08X", static_cast<ULONG>(status));
    // NDIS_STATUS_FAILURE has the same value, so a timeout or a missing handle reported by
    // IssueRequest also ends the loop. Other errors are tried again without a pause.
    if (status == STATUS_UNSUCCESSFUL) break;
  }
  if (status == NDIS_STATUS_SUCCESS) {
    UCHAR rec[zelv::ExtProfileRecord::kSize] = {};
    zelv::ExtProfileRecord r;
    r.controller = controller;
    r.Encode(rec);
    status = IssueRequest(b, zelv::OID_PRIVATE_EXT_PROFILE, rec, sizeof rec, kWait10s, "GetExtProfile");
    if (status == NDIS_STATUS_SUCCESS) {
      ext->Decode(rec);
      LogProfile(controller, profile, *ext);
    }
  }
  DebugPrint(DBG_INFO, nullptr, "exit GetCardProfile Status=$%08X", static_cast<ULONG>(status));
  return status;
}

// With kWaitUntilDone a pending status can come back only at DISPATCH_LEVEL, where nobody waits
// for the answer. It is turned into success: the request is on its way, but whether zelvwan
// accepts the number is not known here.
NTSTATUS AcceptMSN(ComBinding* b, USHORT controller, const char* msn, USHORT comNumber, ULONG cipMask) {
  if (!b || !msn || !msn[0]) return STATUS_UNSUCCESSFUL;
  zelv::AcceptMsnRecord r;
  r.driver = zelv::kDriverZelvcom;
  r.controller = controller;
  r.port = comNumber;
  r.cipMask = cipMask;
  r.maxIncomingLines = 1;
  CopyText(r.number, 81, msn);  // at most 80 characters
  UCHAR rec[zelv::AcceptMsnRecord::kSize];
  r.Encode(rec);
  NDIS_STATUS status = IssueRequest(b, zelv::OID_PRIVATE_ACCEPT_MSN, rec, sizeof rec, kWaitUntilDone, "AcceptMSN");
  return status == NDIS_STATUS_PENDING ? STATUS_SUCCESS : status;
}

void AcceptPortMsns(ComDevExt* port, const char* logFormat) {
  if (!port->Binding) return;
  const char* p = port->Msn;
  // Msn holds numbers separated by '~', and each one is registered on its own. "123~~456" gives n
  // = 3 and "123", then an empty part that is skipped, then "456", where no further '~' is found
  // and the loop ends.
  while (*p) {
    const char* end = std::strchr(p, '~');
    std::size_t n = end ? static_cast<std::size_t>(end - p) : std::strlen(p);
    char msn[sizeof port->Msn];
    // The size includes the terminating zero, so n + 1 cuts the copy just before the '~'; the
    // minimum keeps it within msn.
    CopyText(msn, std::min(n + 1, sizeof msn), p);
    if (msn[0]) {
      DebugPrint(DBG_INFO, port, logFormat, msn);
      AcceptMSN(port->Binding, port->Controller, msn, port->ComNumber, port->CipMask);
    }
    if (!end) break;
    p = end + 1;
  }
}

// Handles a pending request as AcceptMSN does: at DISPATCH_LEVEL success means sent, not yet
// carried out.
NTSTATUS ChangeCIPMask(ComBinding* b, USHORT comNumber, ULONG cipMask) {
  zelv::CipMaskRecord r;
  r.driver = zelv::kDriverZelvcom;
  r.port = comNumber;
  r.cipMask = cipMask;
  r.status = 0xC0000001;
  UCHAR rec[zelv::CipMaskRecord::kSize];
  r.Encode(rec);
  NDIS_STATUS status = IssueRequest(b, zelv::OID_PRIVATE_CHANGE_CIPMASK, rec, sizeof rec, kWaitUntilDone, "Change CIPMask");
  return status == NDIS_STATUS_PENDING ? STATUS_SUCCESS : status;
}

// Reports the outcome of a configuration command to zelvwan. It is called from PortChangeWorkItem
// for queued changes and from HandleRelayedConfig for results known at once.
NTSTATUS ConfigComplete(ComBinding* b, ULONG status) {
  UCHAR rec[4];
  PutU32(rec, status);
  NDIS_STATUS s = IssueRequest(b, zelv::OID_PRIVATE_CONFIG_COMPLETE, rec, sizeof rec, kWaitUntilDone, "ConfigComplete");
  return s == NDIS_STATUS_PENDING ? STATUS_SUCCESS : s;
}

USHORT NextMessageNumber(ComBinding* b) {
  USHORT n;
  // The counter is wider than the number. After 65535 the cast yields 0, the loop runs once more
  // and the next number is 1.
  do n = static_cast<USHORT>(InterlockedIncrement(&b->MessageCounter));
  while (n == 0);  // 0 marks a free pending-connect entry
  return n;
}

USHORT NextDataHandle(ComBinding* b) { return static_cast<USHORT>(InterlockedIncrement(&b->DataHandleCounter)); }

// Finding an entry also frees it, so a second call with the same number gets null. Null is also
// the answer for number 0 and for a CONNECT_REQ that was sent without a port.
ComDevExt* TakePendingConnect(ComBinding* b, USHORT number) {
  ComDevExt* port = nullptr;
  KIRQL irql;
  KeAcquireSpinLock(&b->PendingLock, &irql);
  for (PendingConnect& e : b->Pending)
    if (number && e.MessageNumber == number) {
      port = e.Port;
      e = PendingConnect{};
      break;
    }
  KeReleaseSpinLock(&b->PendingLock, irql);
  return port;
}

// ---- message buffers and the send routine ----

ComMessage* AllocateMessage(ULONG size) {
  // The size counts the octets of Buffer, including the four for the message kind. The caller owns
  // the result and must pass it to SendMessage or ReleaseMessage.
  ComGlobals& g = Globals();
  auto* m = static_cast<ComMessage*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(ComMessage) + size, PoolTag("ZCom")));
  if (m) {
    std::memset(m, 0, sizeof(ComMessage) + size);
    m->Size = size;
    return m;
  }
  DebugPrint(DBG_ERROR, nullptr, "unable to allocate memory for CapiMsg!!");
  // The emergency buffers have the fixed size kMessageSize, so a larger message cannot fall back
  // on them and is given up.
  if (size > kMessageSize) return nullptr;
  for (ULONG i = 0; i < kEmergencyBuffers; ++i) {
    // The compare-exchange claims a buffer in a single step, so two callers on different
    // processors cannot get the same one.
    if (InterlockedCompareExchange(&g.EmergencyInUse[i], 1, 0) != 0) continue;
    m = reinterpret_cast<ComMessage*>(g.Emergency[i]);
    std::memset(m, 0, sizeof g.Emergency[i]);
    m->Size = kMessageSize;
    // Stored as index + 1, because 0 marks a message from the pool: buffer 0 is recorded as 1, and
    // ReleaseMessage subtracts the 1 again.
    m->Emergency = static_cast<LONG>(i + 1);
    return m;
  }
  DebugPrint(DBG_ERROR, nullptr, "no emergency buffer left: CapiMsg dropped");
  return nullptr;
}

void ReleaseMessage(ComMessage* m) {
  if (!m) return;
  if (m->Emergency) {
    DebugPrint(DBG_INFO, nullptr, "msg used emergency buffer");
    // The buffer can be claimed again the moment this is 0, so nothing in m may be touched
    // afterwards.
    InterlockedExchange(&Globals().EmergencyInUse[m->Emergency - 1], 0);
    return;
  }
  ExFreePool(m);
}

bool SendMessage(ComDevExt* port, ComBinding* b, ComMessage* m) {
  // This function takes over m on every path, whatever it returns: it is released here or, if NDIS
  // pends the request, by RequestComplete. Callers must not use or release m after the call.
  if (!b || !b->BindingHandle) {
    ReleaseMessage(m);
    return false;
  }
  UCHAR* msg = m->Buffer + 4;
  PutU32(m->Buffer, zelv::kMessageKindCapi);
  PutU16(msg + capi::kOffsetApplId, zelv::kDriverZelvcom);
  // The length word of a DATA_B3_REQ covers only the message, while the data follows behind it and
  // is added here. A length of L with 100 data octets makes L + 100, and L + 104 are sent with the
  // kind in front.
  ULONG length = GetU16(msg);
  if (GetU16(msg + capi::kOffsetCommand) == capi::kDataB3Req && length >= kDataB3HeaderLength)
    length += GetU16(msg + capi::kOffsetDataLength);
  // The length comes from the message itself, so it is capped at what the buffer holds behind the
  // kind word.
  length = std::min(length, m->Size - 4);
  TraceCapiMessage(port, msg, length, "D-->C: ", "D-->C");
  // A message handled there never reaches zelvwan. It also gets no pending-connect entry, as this
  // test comes first.
  if (port && MCHandleCapiMsg(port, b, msg, length)) {
    ReleaseMessage(m);
    return true;
  }
  bool connect = GetU16(msg + capi::kOffsetCommand) == capi::kConnectReq;
  // Read now because the message is released before the number is needed again to undo the entry.
  USHORT number = GetU16(msg + capi::kOffsetMessageNumber);
  if (connect) {
    bool entered = false;
    KIRQL irql;
    // The entry is made before the request goes out, since the answer to the CONNECT_REQ may
    // arrive before NdisRequest returns and its port is looked up by this number. With no free
    // entry the message is not sent at all.
    KeAcquireSpinLock(&b->PendingLock, &irql);
    for (PendingConnect& e : b->Pending)
      if (!e.MessageNumber) {
        e = PendingConnect{number, port};
        entered = true;
        break;
      }
    KeReleaseSpinLock(&b->PendingLock, irql);
    if (!entered) {
      DebugPrint(DBG_ERROR, port, "no free entry for CONNECT_REQ: not sent");
      ReleaseMessage(m);
      return false;
    }
  }
  m->Binding = b;
  m->Request.RequestType = NdisRequestSetInformation;
  m->Request.DATA.SET_INFORMATION.Oid = zelv::OID_PRIVATE_CAPI_MESSAGE;
  m->Request.DATA.SET_INFORMATION.InformationBuffer = m->Buffer;
  m->Request.DATA.SET_INFORMATION.InformationBufferLength = 4 + length;
  InterlockedIncrement(&b->RequestsInFlight);
  NDIS_STATUS status;
  NdisRequest(&status, b->BindingHandle, &m->Request);
  // The message now belongs to RequestComplete and may already be freed, so m must not be touched
  // on this path.
  if (status == NDIS_STATUS_PENDING) return true;
  InterlockedDecrement(&b->RequestsInFlight);
  ReleaseMessage(m);
  if (status != NDIS_STATUS_SUCCESS) {
    DebugPrint(DBG_ERROR, port, "NdisRequest returned $%08X", static_cast<ULONG>(status));
    // No answer will come for a request refused at once, so its entry is given back; otherwise the
    // table would slowly fill up.
    if (connect) TakePendingConnect(b, number);
    return false;
  }
  return true;
}

// ---- NDIS handlers ----

NTSTATUS RegisterProtocol() {
  ComGlobals& g = Globals();
  DebugPrint(DBG_INFO, nullptr, "Enter RegisterProtocol");
  // Registering opens no adapter. NDIS calls PDBindAdapter for each adapter this protocol is bound
  // to, and the adapter is opened there.
  NDIS_PROTOCOL_CHARACTERISTICS c{};
  c.MajorNdisVersion = 4;
  c.MinorNdisVersion = 0;
  c.OpenAdapterCompleteHandler = OpenAdapterComplete;
  c.CloseAdapterCompleteHandler = CloseAdapterComplete;
  c.SendCompleteHandler = SendComplete;
  c.TransferDataCompleteHandler = TransferDataComplete;
  c.ResetCompleteHandler = ResetComplete;
  c.RequestCompleteHandler = RequestComplete;
  c.ReceiveHandler = Receive;
  c.ReceiveCompleteHandler = ReceiveComplete;
  c.StatusHandler = PDStatusIndication;
  c.StatusCompleteHandler = StatusComplete;
  RtlInitUnicodeString(&c.Name, g.ServiceName);
  c.BindAdapterHandler = PDBindAdapter;
  c.UnbindAdapterHandler = PDUnbindAdapter;
  c.UnloadHandler = UnloadProtocol;
  NDIS_STATUS status;
  NdisRegisterProtocol(&status, &g.ProtocolHandle, &c, sizeof c);
  // A null handle records that there is no registration.
  if (status != NDIS_STATUS_SUCCESS) g.ProtocolHandle = nullptr;
  DebugPrint(DBG_INFO, nullptr, "Exit RegisterProtocol Status=$%08X", static_cast<ULONG>(status));
  return status;
}

// Works in three stages: open the adapter, negotiate, register as a driver. Each stage runs only
// while b is not null; a failed open or negotiation frees b and sets it to null, so the later
// stages are skipped and NDIS is told the bind failed.
VOID PDBindAdapter(PNDIS_STATUS statusOut, NDIS_HANDLE bindContext, PNDIS_STRING deviceName, PVOID systemSpecific1,
                   PVOID systemSpecific2) {
  ComGlobals& g = Globals();
  char name[80] = {};
  // Length counts octets, hence the division by 2. The name is only for the log: it is narrowed
  // character by character and cut at 79, and the zeroed array supplies the terminator.
  for (std::size_t i = 0; deviceName && i < deviceName->Length / 2u && i + 1 < sizeof name; ++i)
    name[i] = static_cast<char>(deviceName->Buffer[i]);
  DebugPrint(DBG_INFO, nullptr, "PDBindAdapter called: BindContext=$%08X  DevName=%s  SysSpec1=$%08X  SysSpec2=$%08X",
             Addr32(bindContext), name, Addr32(systemSpecific1), Addr32(systemSpecific2));
  auto* b = static_cast<ComBinding*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(ComBinding), PoolTag("ZCom")));
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  if (b) {
    std::memset(b, 0, sizeof *b);
    NdisInitializeEvent(&b->Event);
    KeInitializeSpinLock(&b->PendingLock);
    DebugPrint(DBG_INFO, nullptr, "Call NdisOpenAdapter MediaMode=%u", g.MediaMode);
    NDIS_MEDIUM medium = static_cast<NDIS_MEDIUM>(g.MediaMode);
    UINT selected = 0;
    NDIS_STATUS open, openError = NDIS_STATUS_SUCCESS;
    // The binding itself is passed as the context, which is how the other handlers get their
    // ComBinding back.
    NdisOpenAdapter(&open, &openError, &b->BindingHandle, &selected, &medium, 1, g.ProtocolHandle, b, deviceName, 0,
                    nullptr);
    DebugPrint(DBG_INFO, nullptr, "...returned Status=$%08X ErrorStatus=$%08X", static_cast<ULONG>(open),
               static_cast<ULONG>(openError));
    if (open == NDIS_STATUS_PENDING) {
      DebugPrint(DBG_INFO, nullptr, "OpenAdapter pending....");
      NdisWaitEvent(&b->Event, kWait100s);
      DebugPrint(DBG_INFO, nullptr, "OpenAdapter completed");
      // The status returned by the open was only "pending"; the real result is the one
      // OpenAdapterComplete stored.
      open = b->OpenSucceeded ? NDIS_STATUS_SUCCESS : NDIS_STATUS_FAILURE;
    }
    if (open != NDIS_STATUS_SUCCESS) {
      ExFreePool(b);
      b = nullptr;
    }
  }
  if (b) {
    status = Negotiate(b);
    DebugPrint(DBG_INFO, nullptr, "Driver Negotiation returned Status $%08X", static_cast<ULONG>(status));
    if (!NT_SUCCESS(status)) {
      DebugPrint(DBG_ERROR, nullptr, "Negotiation failed. Closing adapter...");
      CloseBinding(b);
      ExFreePool(b);
      b = nullptr;
      status = STATUS_UNSUCCESSFUL;
    }
  }
  if (b) {
    InterlockedIncrement(&g.BindingCount);
    status = RegisterDriver(b);
    if (!NT_SUCCESS(status)) {
      // Nothing of the adapter is used: the binding goes again.
      for (ComBinding*& x : g.Controllers)
        if (x == b) x = nullptr;
      InterlockedDecrement(&g.BindingCount);
      CloseBinding(b);
      DrainBinding(b);
      ExFreePool(b);
      status = STATUS_UNSUCCESSFUL;
    }
  }
  DebugPrint(DBG_INFO, nullptr, "exit PDBindAdapter Status=$%08X", static_cast<ULONG>(status));
  *statusOut = NT_SUCCESS(status) ? NDIS_STATUS_SUCCESS : NDIS_STATUS_FAILURE;
}

// The order matters: calls are dropped first, the messages this brings in are handled while the
// ports still have their binding, then the ports let go, and only then is the adapter closed. The
// binding is freed last, after its table entries are cleared, so lookups no longer find it.
VOID PDUnbindAdapter(PNDIS_STATUS statusOut, NDIS_HANDLE context, NDIS_HANDLE unbindContext) {
  ComGlobals& g = Globals();
  auto* b = static_cast<ComBinding*>(context);
  DebugPrint(DBG_INFO, nullptr, "PDUnbindAdapter called: BindContext=$%08X  UnbindContext=$%08X", Addr32(context),
             Addr32(unbindContext));
  b->UnbindContext = unbindContext;
  // STATUS_PENDING in the answer means that calls are still being taken down, so they get two
  // seconds before draining starts.
  if (SendDiscAllCmd(b) == static_cast<ULONG>(STATUS_PENDING)) {
    DebugPrint(DBG_INFO, nullptr, "Waiting while dropping active connections...");
    Sleep(2000);
  }
  // What zelvwan sent before the close is handled while the binding is there.
  DrainBinding(b);
  UnbindPorts(b);
  // Ending calls in UnbindPorts can itself give rise to new messages and requests, so the binding
  // is drained a second time before the handle is closed.
  DrainBinding(b);
  CloseBinding(b);
  for (ComBinding*& x : g.Controllers)
    if (x == b) x = nullptr;
  InterlockedDecrement(&g.BindingCount);
  ExFreePool(b);
  *statusOut = NDIS_STATUS_SUCCESS;
}

VOID RequestComplete(NDIS_HANDLE context, PNDIS_REQUEST request, NDIS_STATUS status) {
  auto* b = static_cast<ComBinding*>(context);
  // The OID tells which structure surrounds the request: ComMessage for CAPI messages, ComRequest
  // for all others. Any new sender on this binding must keep to that, or CONTAINING_RECORD yields
  // a wrong address.
  if (request->DATA.SET_INFORMATION.Oid == zelv::OID_PRIVATE_CAPI_MESSAGE) {
    ReleaseMessage(CONTAINING_RECORD(request, ComMessage, Request));
    // Done last, because at 0 DrainBinding can return and the binding may be freed; b is not used
    // after this.
    InterlockedDecrement(&b->RequestsInFlight);
    return;
  }
  auto* r = CONTAINING_RECORD(request, ComRequest, Request);
  // Must be stored before the exchange below, since a sender that reads back 1 takes the status
  // without waiting for the event.
  r->Status = status;
  InterlockedDecrement(&b->RequestsInFlight);
  if (InterlockedExchange(&r->Abandoned, 1) != 0) {
    ExFreePool(r);  // nobody waits for it any more
    return;
  }
  KeSetEvent(&r->Done, 0, FALSE);
}

// Copies the message, because the indicated buffer is valid only during the status call. If memory
// runs out the message is dropped and only logged. The size has already been checked by
// PDStatusIndication.
void QueueCapiMessage(ComBinding* b, const UCHAR* message, ULONG size) {
  ComGlobals& g = Globals();
  auto* item = static_cast<CapiMsgQueueItem*>(
      ExAllocatePoolWithTag(NonPagedPool, sizeof(CapiMsgQueueItem) + size, PoolTag("ZCom")));
  if (!item) {
    DebugPrint(DBG_ERROR, nullptr, "Cannot allocate Memory for queueing Capi Msg!!");
    return;
  }
  item->Binding = b;
  item->Kind = 256;
  item->Size = size;
  std::memcpy(item->Data, message, size);
  KIRQL irql;
  KeAcquireSpinLock(&g.MessageLock, &irql);
  InsertTailList(&g.MessageQueue, &item->Link);
  KeReleaseSpinLock(&g.MessageLock, irql);
  // Inserting a DPC that is already queued does nothing, so one run can face several messages in
  // the list.
  KeInsertQueueDpc(&g.MessageDpc, nullptr, nullptr);
}

VOID PDStatusIndication(NDIS_HANDLE context, NDIS_STATUS status, PVOID buffer, UINT size) {
  auto* b = static_cast<ComBinding*>(context);
  auto* bytes = static_cast<UCHAR*>(buffer);
  switch (static_cast<ULONG>(status)) {
    case zelv::StatusCapiMessageFor(zelv::kDriverZelvcom): {
      // At least the kind word and a full CAPI header must be present. The upper limit is the
      // larger of a message with data and a relayed configuration record, as both arrive through
      // this status.
      if (!bytes || size < 4 + capi::kHeaderSize ||
          size > 4 + std::max<std::size_t>(zelv::kMaxMessageWithData, zelv::kRelayRecordSize)) {
        DebugPrint(DBG_ERROR, nullptr, "Incoming message of %u octets refused", size);
        return;
      }
      // Skips the kind word; offsets in the queued message therefore count from the CAPI header.
      QueueCapiMessage(b, bytes + 4, size - 4);
      return;
    }
    case zelv::STATUS_PRIVATE_DEBUG_CMD: {
      zelv::DebugCmdRecord r;
      if (!bytes || !r.Decode({bytes, size}) || r.target != zelv::kDebugTargetCom) return;
      // The controller field carries a port number here, so it is checked against the port table
      // before PortOf is asked.
      if (r.controller >= kPortTableSize) {
        r.status = static_cast<std::uint32_t>(STATUS_INVALID_PARAMETER);
      } else {
        r.status = static_cast<std::uint32_t>(DebugCommand(PortOf(r.controller), r.controller, r));
      }
      // The record is written back into the indicated buffer, which is how the sender of the
      // command gets status and results.
      r.Encode({bytes, size});
      return;
    }
    case zelv::STATUS_PRIVATE_RESET_START:
      DebugPrint(DBG_INFO, nullptr, "Reset Adapter start...");
      InterlockedExchange(&b->ResetFlag, 1);
      return;
    case zelv::STATUS_PRIVATE_RESET_END:
      DebugPrint(DBG_INFO, nullptr, "Reset Adapter end");
      InterlockedExchange(&b->ResetFlag, 0);
      // zelvwan registers the driver again and repeats its LISTENs, not
      // this request: the manufacturer indications go on only with it.
      for (USHORT c = b->FirstController; c < b->FirstController + b->ControllerCount; ++c)
        SendManufacturerRequest(b, c);
      return;
    default:
      return;
  }
}

// ---- configuration records ----

NTSTATUS HandleConfigCmd(const UCHAR* block, bool* reportNow, ComBinding* binding) {
  // reportNow tells the caller whether to send ConfigComplete itself. Adding and removing a port
  // are reported later by the work item, so it is set only if queuing failed; the port state is
  // known at once and is always reported. The other functions leave it false.
  zelv::DriverConfigHeader h;
  h.Decode({block, zelv::kDriverConfigBlockSize});
  DebugPrint(DBG_INFO, nullptr, "Configure COMPort %d  Fctn:%d", GetU16(block + 16), h.fctn);
  *reportNow = false;
  NTSTATUS status;
  switch (h.fctn) {
    case zelv::CFG_FCTN_COMPORT:
      status = ConfigurePort(block);
      break;
    case zelv::CFG_FCTN_ADD_PORT:
      DebugPrint(DBG_INFO, nullptr, "adding port Adapter %d / Port %d", GetU16(block + 16), GetU16(block + 18));
      status = TriggerPortChange(1, GetU16(block + 16), GetU16(block + 18), binding);
      *reportNow = !NT_SUCCESS(status);
      break;
    case zelv::CFG_FCTN_DEL_PORT:
      DebugPrint(DBG_INFO, nullptr, "removing port COM%d...", GetU16(block + 16));
      status = TriggerPortChange(2, GetU16(block + 16), 0, binding);
      *reportNow = !NT_SUCCESS(status);
      break;
    case zelv::CFG_FCTN_SMS:
      ReplaceSmscTable(block);
      status = STATUS_SUCCESS;
      break;
    case zelv::CFG_FCTN_PORT_STATE: {
      ComDevExt* port = PortOf(GetU16(block + 16));
      // Success means the port is not in use, which includes a port that does not exist; an open
      // port gives STATUS_UNSUCCESSFUL.
      status = port && port->Open ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
      *reportNow = true;
      break;
    }
    default:
      status = STATUS_UNSUCCESSFUL;
      break;
  }
  DebugPrint(DBG_INFO, nullptr, "exit HandleConfigCmd. Status=$%08X", static_cast<ULONG>(status));
  return status;
}

void HandleRelayedConfig(ComBinding* binding, const UCHAR* record, ULONG size) {
  // The record arrives without its first four octets, which PDStatusIndication cut off. The
  // expected size and the block offset below are both reduced by 4 for that reason.
  if (size < zelv::kRelayRecordSize - 4) {
    DebugPrint(DBG_ERROR, nullptr, "configuration record of %u octets refused", size);
    return;
  }
  const UCHAR* block = record + (zelv::kRelayBlockOffset - 4);
  USHORT fctn = GetU16(block);
  USHORT n = GetU16(block + 16);
  DebugPrint(DBG_INFO, nullptr, "Configure COMPort %d  Fctn:%d", n, fctn);
  // A block for another target is passed over without a completion.
  if (GetU16(block + zelv::DriverConfigHeader::kOffsetApplId) != zelv::kConfigTargetCom) return;
  bool completes = fctn == zelv::CFG_FCTN_ADD_PORT || fctn == zelv::CFG_FCTN_DEL_PORT || fctn == zelv::CFG_FCTN_PORT_STATE;
  if (n >= kPortTableSize) {
    DebugPrint(DBG_ERROR, nullptr, "illegal COMPort %d in Configuration Paramter", n);
    // For these three functions zelvwan is sent a completion even when the number is refused; the
    // others end with the log entry alone. For adding a port, n is the adapter number, yet it
    // passes the same limit.
    if (completes) ConfigComplete(binding, static_cast<ULONG>(STATUS_UNSUCCESSFUL));
    return;
  }
  bool reportNow = false;
  NTSTATUS status = HandleConfigCmd(block, &reportNow, binding);
  if (reportNow) ConfigComplete(binding, static_cast<ULONG>(status));
}

}  // namespace zelvcom
