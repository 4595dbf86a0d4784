// The binding to zelvwan: protocol registration, bind and unbind, the
// driver negotiation, the registration as driver 3, the LISTEN and
// supplementary-service set-up per controller, the private requests with
// their waits, and the request-complete and status handlers.
#include <cstring>

#include "windows/capitrace/CapiMessage.h"
#include "windows/capitrace/CapiTrace.h"
#include "windows/include/DriverConfig.h"
#include "windows/include/ZelvShared.h"
#include "windows/zelvcapi/CapiDriver.h"

namespace zelvcapi {

namespace {

// The waits are in milliseconds, the unit that both Relative and NdisWaitEvent take.
constexpr ULONG kWait100s = 100000;
constexpr ULONG kWait20s = 20000;
// Preset for the first controller. If it is still there after the request, zelvwan filled nothing
// in and the registration counts as failed.
constexpr USHORT kFirstControllerUnset = 0xDEAD;
constexpr ULONG kListenInfoMask = 0x5FF;
constexpr ULONG kSupplementaryListenMask = 0x000000CF;

// One queued message. The block is allocated larger than the struct and the message runs on past
// Data[0]. FromList has to tell the truth about the origin, because FreeIncoming chooses by it
// where the memory goes back.
struct IncomingBlock {
  LIST_ENTRY Link;
  ULONG Size;
  BOOLEAN FromList;  // from the lookaside list (else from the pool)
  UCHAR Data[1];
};
// A block for what zelvwan sends at most: a message with its data behind the kind word.
constexpr ULONG kListedIncoming = 4 + kMaxMessageData;

VOID OpenAdapterComplete(NDIS_HANDLE context, NDIS_STATUS status, NDIS_STATUS openErrorStatus) {
  auto* b = static_cast<BindingRecord*>(context);
  LogLine(DBG_INFO, "OpenAdapterComplete  Context: $%08X OpenStatus=$%08X  OpenErrorStatus=$%08X",
          static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(context)), static_cast<ULONG>(status),
          static_cast<ULONG>(openErrorStatus));
  if (status != NDIS_STATUS_SUCCESS) LogLine(DBG_ERROR, "OpenAdapterComplete-FAILURE");
  // The results are stored before the event is set, since PDOpenAdapter reads OpenSucceeded as
  // soon as its wait ends.
  b->OpenStatus = status;
  b->OpenSucceeded = status == NDIS_STATUS_SUCCESS;
  NdisSetEvent(&b->Event);
}

VOID CloseAdapterComplete(NDIS_HANDLE context, NDIS_STATUS status) {
  auto* b = static_cast<BindingRecord*>(context);
  LogLine(DBG_INFO, "CloseAdapterComplete  Context: $%08X  Status: $%08X",
          static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(context)), static_cast<ULONG>(status));
  // The same event serves opening and closing. A closer that waits on it therefore resets it
  // first, or the signal left from a pended open would end the wait at once.
  NdisSetEvent(&b->Event);
}

VOID ResetComplete(NDIS_HANDLE context, NDIS_STATUS status) {
  LogLine(DBG_INFO, "ResetComplete  Context:$%08X  Status:$%08X",
          static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(context)), static_cast<ULONG>(status));
}

// Messages travel as private requests downwards and as status indications upwards, so the packet
// handlers have nothing to do; Receive turns down whatever is offered.
VOID SendComplete(NDIS_HANDLE, PNDIS_PACKET, NDIS_STATUS) {}
VOID TransferDataComplete(NDIS_HANDLE, PNDIS_PACKET, NDIS_STATUS, UINT) {}
VOID ReceiveComplete(NDIS_HANDLE) {}
VOID StatusComplete(NDIS_HANDLE) {}
NDIS_STATUS Receive(NDIS_HANDLE, NDIS_HANDLE, PVOID, UINT, PVOID, UINT, UINT) { return NDIS_STATUS_NOT_ACCEPTED; }

LARGE_INTEGER Relative(ULONG ms) {
  LARGE_INTEGER t;
  // Kernel waits count in units of 100 ns and take a negative value as relative to now: 10 ms
  // becomes -100000. The cast comes before the minus sign because negating an unsigned ULONG would
  // give a large positive number.
  t.QuadPart = -static_cast<LONGLONG>(ms) * 10000;
  return t;
}

void FreeBindingRequest(BindingRequest* r) { ExFreePool(r); }

// Requests NDIS has not completed when the binding closes: queued ones are
// dropped, but the one the miniport holds keeps its buffer. None is freed
// (their completion never reaches a closed binding): they stay in pool.
void OrphanRequests(BindingRecord* b) {
  KIRQL irql;
  KeAcquireSpinLock(&b->RequestLock, &irql);
  ULONG n = 0;
  while (!IsListEmpty(&b->Requests)) {
    auto* r = CONTAINING_RECORD(RemoveHeadList(&b->Requests), BindingRequest, Link);
    // The entry is linked to itself, so it no longer points into the list head inside the binding
    // record, which the callers free right after this.
    InitializeListHead(&r->Link);
    r->Binding = nullptr;
    ++n;
  }
  KeReleaseSpinLock(&b->RequestLock, irql);
  if (n) LogLine(DBG_WARNING, "WARNING: %lu request(s) left with the closed binding", static_cast<unsigned long>(n));
}

// Sends one private request on the binding and waits for it. The record is
// copied in and, once the request has completed, back out; after a
// time-out the request stays with NDIS and its completion frees it.
// Requests on one binding go one at a time.
NDIS_STATUS IssueBindingRequest(BindingRecord* b, NDIS_OID oid, UCHAR* record, ULONG length, ULONG waitMs,
                                const char* name, bool* pended = nullptr) {
  if (pended) *pended = false;
  if (length > kMaxConfigRequest) return NDIS_STATUS_INVALID_LENGTH;
  LARGE_INTEGER wait = Relative(waitMs);
  // RequestMutex is an auto-reset event created signaled. A successful wait takes it, and every
  // return below must set it again, or the next request on this binding would wait until it times
  // out.
  if (KeWaitForSingleObject(&b->RequestMutex, Executive, KernelMode, FALSE, &wait) != STATUS_SUCCESS) {
    LogLine(DBG_ERROR, "%s: binding busy, request not sent", name);
    return NDIS_STATUS_FAILURE;
  }
  // Request and record share one allocation, with the record directly behind the struct, so a
  // single free releases both. It is nonpaged because the completion may run at DISPATCH_LEVEL.
  auto* r = static_cast<BindingRequest*>(
      ExAllocatePoolWithTag(NonPagedPool, sizeof(BindingRequest) + length, kDefaultPoolTag));
  if (!r) {
    KeSetEvent(&b->RequestMutex, 0, FALSE);
    return NDIS_STATUS_RESOURCES;
  }
  std::memset(r, 0, sizeof *r);
  KeInitializeEvent(&r->Done, NotificationEvent, FALSE);
  r->Binding = b;
  r->Length = length;
  r->Record = reinterpret_cast<PUCHAR>(r + 1);
  // The miniport works on this copy and not on the caller's buffer, which is often on the stack
  // and may be gone when a timed-out request completes.
  std::memcpy(r->Record, record, length);
  r->Request.RequestType = NdisRequestSetInformation;
  r->Request.DATA.SET_INFORMATION.Oid = oid;
  r->Request.DATA.SET_INFORMATION.InformationBuffer = r->Record;
  r->Request.DATA.SET_INFORMATION.InformationBufferLength = length;
  KIRQL irql;
  KeAcquireSpinLock(&b->RequestLock, &irql);
  // Queued before NdisRequest, since the completion can run before that call returns, and
  // RequestComplete turns away any request it does not find in this list.
  InsertTailList(&b->Requests, &r->Link);
  KeReleaseSpinLock(&b->RequestLock, irql);

  NDIS_STATUS status;
  NdisRequest(&status, b->BindingHandle, &r->Request);
  // NDIS calls no completion handler for a request that finishes at once, so unlinking, copying
  // back and freeing happen here. The record is copied back even when the status is an error.
  if (status != NDIS_STATUS_PENDING) {
    KeAcquireSpinLock(&b->RequestLock, &irql);
    RemoveEntryList(&r->Link);
    KeReleaseSpinLock(&b->RequestLock, irql);
    std::memcpy(record, r->Record, length);
    FreeBindingRequest(r);
    KeSetEvent(&b->RequestMutex, 0, FALSE);
    return status;
  }
  if (pended) *pended = true;
  LogLine(DBG_INFO, "%s pending....", name);
  LARGE_INTEGER done = Relative(waitMs);
  if (KeWaitForSingleObject(&r->Done, Executive, KernelMode, FALSE, &done) != STATUS_SUCCESS) {
    // Left to the completion; the record is not read.
    if (InterlockedExchange(&r->Abandoned, 1) == 0) {
      LogLine(DBG_ERROR, "%s timed out", name);
      KeSetEvent(&b->RequestMutex, 0, FALSE);
      return NDIS_STATUS_FAILURE;
    }
  }
  status = r->Status;
  std::memcpy(record, r->Record, length);
  FreeBindingRequest(r);
  KeSetEvent(&b->RequestMutex, 0, FALSE);
  return status;
}

NTSTATUS Negotiate(BindingRecord* b) {
  zelv::NegotiateRecord record;
  record.version = zelv::kNegotiateVersion;
  record.request = zelv::kNegotiateRequestWord;
  UCHAR rec[zelv::NegotiateRecord::kSize];
  record.Encode(rec);
  bool pended;
  NDIS_STATUS status = IssueBindingRequest(b, OID_PRIVATE_NEGOTIATE, rec, sizeof rec, kWait100s, "Negotiate", &pended);
  record.Decode(rec);
  // The record's own status counts if the request pended and went through; a request that finished
  // at once is judged by the returned status. In both cases the answer word must match too, so a
  // driver that accepts the request without answering it is refused.
  if (pended && status == NDIS_STATUS_SUCCESS) status = static_cast<NDIS_STATUS>(record.status);
  if (status != NDIS_STATUS_SUCCESS) return status;
  return record.answer == zelv::kNegotiateAnswerWord ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS PDOpenAdapter(PNDIS_STRING adapterName, BindingRecord** out) {
  CapiGlobals& g = Globals();
  *out = nullptr;
  auto* b = static_cast<BindingRecord*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(BindingRecord), kDefaultPoolTag));
  if (!b) return STATUS_INSUFFICIENT_RESOURCES;
  std::memset(b, 0, sizeof *b);
  NdisInitializeEvent(&b->Event);
  // Created signaled, so the first request finds the binding free.
  KeInitializeEvent(&b->RequestMutex, SynchronizationEvent, TRUE);
  InitializeListHead(&b->Requests);
  KeInitializeSpinLock(&b->RequestLock);
  KeInitializeSpinLock(&b->ParkLock);
  LogLine(DBG_INFO, "Call NdisOpenAdapter MediaMode=%u", g.MediaMode);
  NDIS_MEDIUM medium = static_cast<NDIS_MEDIUM>(g.MediaMode);
  UINT selected = 0;
  NDIS_STATUS status, openError = NDIS_STATUS_SUCCESS;
  NdisOpenAdapter(&status, &openError, &b->BindingHandle, &selected, &medium, 1, g.ProtocolHandle, b, adapterName, 0,
                  nullptr);
  LogLine(DBG_INFO, "NdisOpenAdapter returned Status=$%08X ErrorStatus=$%08X", static_cast<ULONG>(status),
          static_cast<ULONG>(openError));
  LogLine(DBG_INFO, "NdisOpenAdapter Handle $%08X",
          static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(b->BindingHandle)));
  if (status == NDIS_STATUS_PENDING) {
    LogLine(DBG_INFO, "PDOpenAdapter pending....");
    NdisWaitEvent(&b->Event, kWait100s);
    LogLine(DBG_INFO, "PDOpenAdapter completed");
    // The status of a pended open comes from OpenAdapterComplete. OpenSucceeded starts as 0 from
    // the memset, so without that call the open counts as failed.
    status = b->OpenSucceeded ? NDIS_STATUS_SUCCESS : NDIS_STATUS_FAILURE;
  }
  if (status != NDIS_STATUS_SUCCESS) {
    ExFreePool(b);
    return status;
  }
  status = Negotiate(b);
  LogLine(DBG_INFO, "Driver Negotiation returned Status $%08X", static_cast<ULONG>(status));
  if (status != STATUS_SUCCESS) {
    LogLine(DBG_ERROR, "Negotiation failed. Closing adapter...");
    NDIS_STATUS closed;
    // If the open pended, its completion left the event signaled. Without the reset, the wait for
    // the close would return immediately.
    NdisResetEvent(&b->Event);
    NdisCloseAdapter(&closed, b->BindingHandle);
    if (closed == NDIS_STATUS_PENDING) {
      LogLine(DBG_INFO, "CloseAdapter pending....");
      NdisWaitEvent(&b->Event, kWait100s);
    }
    // This order is needed: the close comes first, then the leftover requests are unlinked, and
    // the record goes last because the list head and its lock live in it.
    OrphanRequests(b);
    ExFreePool(b);
    LogLine(DBG_INFO, "exit PDOpenAdapter Status=$%08X", static_cast<ULONG>(STATUS_UNSUCCESSFUL));
    return STATUS_UNSUCCESSFUL;
  }
  LogLine(DBG_INFO, "exit PDOpenAdapter Status=$%08X", 0u);
  *out = b;
  return STATUS_SUCCESS;
}

NTSTATUS RegisterCapiDriver(BindingRecord* b, USHORT* first, USHORT* count) {
  zelv::RegisterDriverRecord record;
  record.driver = zelv::kDriverZelvCapi;
  record.messageBufferSize = 2048;
  record.maxLogicalConnection = 1;
  record.maxBDataBlocks = 7;
  record.maxBDataLen = kMaxDataB3;
  // Both answer fields are preset, the first controller to the unset mark and the count to 0, so
  // that an untouched record can be told from a real answer.
  record.firstController = kFirstControllerUnset;
  record.controllerCount = 0;
  record.version[0] = kCapiMajor;
  record.version[1] = kCapiMinor;
  record.version[2] = kManufacturerMajor;
  record.version[3] = kBuildNumber;
  UCHAR rec[zelv::RegisterDriverRecord::kSize];
  record.Encode(rec);
  bool pended;
  NDIS_STATUS status =
      IssueBindingRequest(b, OID_PRIVATE_REGISTER_DRIVER, rec, sizeof rec, kWait100s, "RegisterCapiDriver", &pended);
  record.Decode(rec);
  *first = record.firstController;
  *count = record.controllerCount;
  if (status != NDIS_STATUS_SUCCESS) return status;
  if (*first == kFirstControllerUnset) {
    LogLine(DBG_ERROR, "RegisterCapiDriver failed!");
    return STATUS_UNSUCCESSFUL;
  }
  // No controllers is a success. The binding then stays without entries in Contr2Prot, and its
  // FirstController and ControllerCount keep the 0 from the memset, so loops over its controllers
  // do nothing.
  if (*count == 0) return STATUS_SUCCESS;
  // zelvwan's numbering must fit the 16 controllers this driver serves.
  if (*first < 1 || *first + *count - 1 > kMaxControllers) {
    // With 16 controllers, first 15 and count 2 end at 16 and pass; first 16 and count 2 end at 17
    // and are refused. Without this check the loops below would index past Contr2Prot.
    LogLine(DBG_ERROR, "RegisterCapiDriver: controllers %d..%d out of range", *first, *first + *count - 1);
    return STATUS_UNSUCCESSFUL;
  }
  CapiGlobals& g = Globals();
  // All entries are checked before the first is written, so a conflict on a later controller does
  // not leave the table half filled.
  for (USHORT c = *first; c < *first + *count; ++c)
    if (g.Contr2Prot[c - 1] && g.Contr2Prot[c - 1] != b) {
      LogLine(DBG_ERROR, "RegisterCapiDriver: controller %d is bound already", c);
      return STATUS_UNSUCCESSFUL;
    }
  for (USHORT c = *first; c < *first + *count; ++c) g.Contr2Prot[c - 1] = b;
  b->FirstController = *first;
  b->ControllerCount = *count;
  if (pended) LogLine(DBG_INFO, "RegisterComplete for Contr %d (%d CapiControllers)", *first, *count);
  return STATUS_SUCCESS;
}

NTSTATUS ListenReq(BindingRecord* b, USHORT controller) {
  zelv::ListenReqRecord record;
  record.driver = zelv::kDriverZelvCapi;
  record.controller = controller;
  record.infoMask = kListenInfoMask;
  record.cipMask = 0xFFFFFFFF;
  record.cipMask2 = 0;
  // Preset to a non-zero info, so a record that comes back without an answer counts as a failed
  // LISTEN.
  record.info = 0xFFFF;
  UCHAR rec[zelv::ListenReqRecord::kSize];
  record.Encode(rec);
  bool pended;
  NDIS_STATUS status = IssueBindingRequest(b, OID_PRIVATE_LISTEN, rec, sizeof rec, kWait100s, "ListenReq", &pended);
  // A request that finished at once is judged by its status alone; the info word is looked at just
  // after a pended one.
  if (!pended) return status;
  record.Decode(rec);
  USHORT info = record.info;
  LogLine(DBG_INFO, "ListenReq completed Status=$%X", info);
  return status == NDIS_STATUS_SUCCESS && info == 0 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

ULONG SendDiscAllCmd(BindingRecord* b) {
  UCHAR rec[4] = {};
  NDIS_STATUS status = IssueBindingRequest(b, OID_PRIVATE_DISC_ALL, rec, sizeof rec, kWait20s, "SendDiscAllCmd");
  // The result is the word in the record, not the request's own status. If the request could not
  // be sent or timed out, the word is still 0, and PDUnbindAdapter goes on without its pause for
  // dropping connections.
  ULONG result = Get32(rec);
  LogLine(DBG_INFO, "SendDiscAllCmd completed Status: $%08X", result);
  (void)status;
  return result;
}

}  // namespace

// FACILITY {selector 3, {function 1 (listen), {mask}}} in the buffer;
// its length, or 0 when it does not fit.
static std::size_t WriteSupplementaryListen(UCHAR* buffer, std::size_t size, std::uint8_t subcommand,
                                            USHORT controller) {
  // The request to the card and the indication queued after a reset share this layout and differ
  // in the subcommand. The length is 8 for the header, 4 for the controller, 2 for the selector,
  // then 1 + 7 for the outer struct (function 2, inner length 1, mask 4): 22 octets, which fits
  // the 32 both callers provide.
  capi::MessageWriter w(buffer, size);
  w.Begin(0, capi::kFacility, subcommand, 0).U32(controller).U16(capi::kFacilitySupplementary);
  std::size_t outer = w.OpenStruct();
  w.U16(1);
  std::size_t inner = w.OpenStruct();
  w.U32(kSupplementaryListenMask);
  w.CloseStruct(inner).CloseStruct(outer);
  return w.Finish();
}

void SendSupplementaryListen(USHORT controller) {
  UCHAR m[32];
  std::size_t n = WriteSupplementaryListen(m, sizeof m, capi::kReq, controller);
  if (n) WriteMessageToNDIS(m, nullptr, kWriteCapiMessage, static_cast<ULONG>(n));
}

namespace {

// A FACILITY_IND {selector 3, {function 1, {mask}}} as zelvwan would send it.
void QueueSupplementaryListenIndication(USHORT controller) {
  UCHAR block[4 + 32];
  // The block has the same form as one from PDStatusIndication, the kind word and then the
  // message, so the DPC can handle it like any message from the card.
  Put32(block, kCapiMessageKind);
  std::size_t n = WriteSupplementaryListen(block + 4, sizeof block - 4, capi::kInd, controller);
  if (n) QueueIncoming(block, static_cast<ULONG>(4 + n));
}

// Waits (bounded) until the DPC has nothing left to do and no request
// block is in flight on the binding.
void DrainBinding(BindingRecord* b) {
  CapiGlobals& g = Globals();
  // 200 rounds of 10 ms make about two seconds. The list and DpcRunning are read under one lock,
  // because a block the DPC has just taken is no longer in the list but still in use.
  for (int i = 0; i < 200; ++i) {
    KIRQL irql;
    KeAcquireSpinLock(&g.IncomingLock, &irql);
    bool idle = IsListEmpty(&g.Incoming) && !g.DpcRunning;
    KeReleaseSpinLock(&g.IncomingLock, irql);
    if (idle && b->SlotRequestsInFlight == 0) return;
    LARGE_INTEGER tick = Relative(10);
    KeDelayExecutionThread(KernelMode, FALSE, &tick);
  }
  LogLine(DBG_ERROR, "PDUnbindAdapter: binding still in use");
}

}  // namespace

BindingRecord* BindingOf(ULONG controller) {
  // Zero has to be refused as well: controller is unsigned, and 0 - 1 would wrap to a huge index.
  // Callers must also expect null for a valid number that no binding serves.
  if (controller < 1 || controller > kMaxControllers) return nullptr;
  return Globals().Contr2Prot[controller - 1];
}

BindingRecord* FirstBinding() {
  // Contr2Prot is ordered by controller, so this yields the binding of the lowest controller in
  // service, or null when nothing is bound.
  for (BindingRecord* b : Globals().Contr2Prot)
    if (b) return b;
  return nullptr;
}

NTSTATUS SendDebugCmd(BindingRecord* b, UCHAR* record24) {
  bool pended;
  NDIS_STATUS status = IssueBindingRequest(b, OID_PRIVATE_DEBUG_CMD, record24, zelv::DebugCmdRecord::kSize, kWait100s,
                                           "SendDebuCmd", &pended);
  if (status != NDIS_STATUS_SUCCESS) return status;
  // The result is the word at offset 20. For a pended request RequestComplete has written the
  // completion status there, so the record must have room for a full DebugCmdRecord.
  return static_cast<NTSTATUS>(Get32(record24 + 20));
}

namespace {

// The requests whose record carries the executing driver's result in a
// status word preset to failure: that word is the result once the request
// has gone through.
NTSTATUS SendWithResultWord(BindingRecord* b, NDIS_OID oid, UCHAR* record, ULONG length, ULONG statusOffset,
                            const char* name) {
  // With the preset, a request that goes through without being carried out still ends as a
  // failure. An error of the request itself takes precedence, and the word is then not looked at.
  Put32(record + statusOffset, static_cast<ULONG>(STATUS_UNSUCCESSFUL));
  bool pended;
  NDIS_STATUS status = IssueBindingRequest(b, oid, record, length, kWait20s, name, &pended);
  if (status == NDIS_STATUS_SUCCESS) status = static_cast<NDIS_STATUS>(Get32(record + statusOffset));
  if (pended) LogLine(DBG_INFO, "%s completed Status: $%08X", name, static_cast<ULONG>(status));
  return status;
}

}  // namespace

NTSTATUS SendConfigCmd(BindingRecord* b, UCHAR* block, ULONG length) {
  // The length is written into the block's own header, so the block must be at least as long as
  // that header. SendWithResultWord then presets the status word in the same header.
  Put32(block + zelv::DriverConfigHeader::kOffsetLength, length);
  return SendWithResultWord(b, OID_PRIVATE_CONFIG_CMD, block, length, zelv::DriverConfigHeader::kOffsetStatus,
                            "SendConfigCmd");
}

NTSTATUS SendVendorSpecificCmd(BindingRecord* b, UCHAR* record, ULONG length) {
  return SendWithResultWord(b, OID_PRIVATE_VENDORSPEC_OP, record, length, zelv::VendorOpRecord::kOffsetStatus,
                            "SendVendorSpecificCmd");
}

NTSTATUS SendTraceCmd(BindingRecord* b, UCHAR* record12) {
  return SendWithResultWord(b, OID_PRIVATE_TRACE_CMD, record12, zelv::TraceCmdRecord::kSize,
                            zelv::TraceCmdRecord::kOffsetStatus, "SendTraceCmd");
}

NTSTATUS RegisterProtocol() {
  CapiGlobals& g = Globals();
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
  NDIS_STATUS status;
  // NDIS may call PDBindAdapter as soon as the protocol is registered, even before this call
  // returns, so the globals that binding uses must be set up beforehand.
  NdisRegisterProtocol(&status, &g.ProtocolHandle, &c, sizeof c);
  LogLine(DBG_INFO, "NdisRegisterProtocol: NdisProtocolHandle $%08X",
          static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(g.ProtocolHandle)));
  return status;
}

VOID PDBindAdapter(PNDIS_STATUS statusOut, NDIS_HANDLE bindContext, PNDIS_STRING deviceName, PVOID systemSpecific1,
                   PVOID systemSpecific2) {
  CapiGlobals& g = Globals();
  char name[80] = {};
  // Length counts octets, hence the division by two. At most 79 characters are copied into the
  // zeroed array, so the name stays terminated; it is used for the log line alone.
  for (USHORT i = 0; deviceName && i < deviceName->Length / 2 && i < sizeof name - 1; ++i)
    name[i] = static_cast<char>(deviceName->Buffer[i]);
  LogLine(DBG_INFO, "enter PDBindAdapter: BindContext=$%08X  DevName=%s  SysSpec1=$%08X  SysSpec2=$%08X",
          static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(bindContext)), name,
          static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(systemSpecific1)),
          static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(systemSpecific2)));
  BindingRecord* b = nullptr;
  NTSTATUS status = PDOpenAdapter(deviceName, &b);
  if (status == STATUS_SUCCESS) {
    USHORT first = 0, count = 0;
    status = RegisterCapiDriver(b, &first, &count);
    LogLine(DBG_INFO, "RegisterCapiDriver completed %d CapiControllers starting at %d found", count, first);
    if (status == STATUS_SUCCESS) {
      for (USHORT c = first; c < first + count; ++c) {
        LogLine(DBG_INFO, "RegisterCapiDriver: GetProfile for Controller %d (Base %d)", c, first - 1);
        UCHAR profile[64] = {};
        // The buffer goes both ways: the controller's number goes in at the front, and the profile
        // comes back in the same 64 octets.
        Put32(profile, c);
        ControllerStatus& cs = Ext()->Controllers[c - 1];
        // Cleared before the query, so a controller whose profile cannot be read counts as one
        // without bundling and keeps no value from an earlier binding.
        cs.Bundling = 0;
        if (QueryController(profile, nullptr, kWriteProfile, sizeof profile) == STATUS_SUCCESS) {
          cs.Bundling = profile[52] & 1;
          LogLine(DBG_INFO, cs.Bundling ? "RegisterCapiDriver: Controller %d supports ChannelBundling"
                                        : "RegisterCapiDriver: Controller %d does not support ChannelBundling",
                  c);
        }
        SendSupplementaryListen(c);
      }
      USHORT before = g.TotalControllers;
      g.TotalControllers = static_cast<USHORT>(g.TotalControllers + count);
      LogLine(DBG_INFO, "Controller Count: %d --> %d", before, g.TotalControllers);
      for (USHORT c = first; c < first + count; ++c) {
        b->LogMask = 0;
        b->BindContext = bindContext;
        // A failed LISTEN does not end the loop; the remaining controllers still get theirs, and
        // the first failure is the one reported.
        NTSTATUS listen = ListenReq(b, c);
        if (listen != STATUS_SUCCESS) {
          Log(DBG_ERROR, b, "Listen Req for Adapter #%d failed!", b->FirstController);
          if (status == STATUS_SUCCESS) status = listen;  // the first failure is the bind status
        }
      }
    } else {
      LogLine(DBG_ERROR, "RegisterCapiDriver failed: Status=$%08X", static_cast<ULONG>(status));
      // The binding is not used: close it again.
      for (BindingRecord*& entry : g.Contr2Prot)
        if (entry == b) entry = nullptr;
      NDIS_STATUS closed;
      NdisCloseAdapter(&closed, b->BindingHandle);
      OrphanRequests(b);
      ExFreePool(b);
      b = nullptr;
    }
  }
  LogLine(DBG_INFO, "Exit PDBindAdapter (Status: $%08X)", static_cast<ULONG>(status));
  // b is null here when opening or registering failed, so BindingCount counts just the bindings
  // that are kept.
  if (b) {
    // The binding stays even when a LISTEN failed: its controllers serve
    // outgoing calls, and the failure is the bind status.
    InterlockedIncrement(&g.BindingCount);
    LogLine(DBG_INFO, "Current BindingCount = %d", g.BindingCount);
  }
  *statusOut = status;
}

VOID PDUnbindAdapter(PNDIS_STATUS statusOut, NDIS_HANDLE context, NDIS_HANDLE unbindContext) {
  CapiGlobals& g = Globals();
  auto* b = static_cast<BindingRecord*>(context);
  LogLine(DBG_INFO, "PDUnbindAdapter called: BindContext=$%08X  UnbindContext=$%08X",
          static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(context)),
          static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(unbindContext)));
  // STATUS_PENDING means that connections are still being dropped. The two seconds give them time
  // to go before the adapter is closed.
  if (SendDiscAllCmd(b) == static_cast<ULONG>(STATUS_PENDING)) {
    LogLine(DBG_INFO, "Waiting while dropping active connections...");
    LARGE_INTEGER twoSeconds = Relative(2000);
    KeDelayExecutionThread(KernelMode, FALSE, &twoSeconds);
  }
  LogLine(DBG_INFO, "NdisCloseAdapter Handle: $%08X",
          static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(b->BindingHandle)));
  NDIS_STATUS status;
  NdisResetEvent(&b->Event);
  NdisCloseAdapter(&status, b->BindingHandle);
  if (status == NDIS_STATUS_PENDING) {
    LogLine(DBG_INFO, "CloseAdapter pending....");
    NdisWaitEvent(&b->Event, kWait100s);
    // A close that pended is taken as successful after the wait, which also lets BindingCount go
    // down at the end.
    status = NDIS_STATUS_SUCCESS;
  }
  b->BindingHandle = nullptr;
  USHORT before = g.TotalControllers;
  // Clamped so that the unsigned count cannot wrap: a total of 2 less 3 controllers gives 0 and
  // not 65535.
  g.TotalControllers = static_cast<USHORT>(g.TotalControllers - std::min(g.TotalControllers, b->ControllerCount));
  LogLine(DBG_INFO, "Controller Count: %d --> %d", before, g.TotalControllers);
  // The entries go before the record is drained and freed, so that BindingOf and FirstBinding hand
  // it to no new caller in the meantime.
  for (int i = 0; i < kMaxControllers; ++i)
    if (g.Contr2Prot[i] == b) {
      LogLine(DBG_INFO, "Remove Contr2Prot[%d]", i);
      g.Contr2Prot[i] = nullptr;
    }
  // A reset that waited for this adapter never ends now.
  CompleteParkedConfig(b, STATUS_UNSUCCESSFUL);
  // Nothing may use the record any more: the DPC and the requests in flight.
  DrainBinding(b);
  // The list head and its lock are part of the record, so the leftover requests have to be
  // unlinked before the free.
  OrphanRequests(b);
  ExFreePool(b);
  if (status == NDIS_STATUS_SUCCESS) InterlockedDecrement(&g.BindingCount);
  LogLine(DBG_INFO, "Exit PDUnbindAdapter: (Status: $%08X)", static_cast<ULONG>(status));
  *statusOut = status;
}

VOID RequestComplete(NDIS_HANDLE context, PNDIS_REQUEST request, NDIS_STATUS status) {
  auto* b = static_cast<BindingRecord*>(context);
  // A query has its OID and buffer in the same places of the request's union as a set, so
  // SET_INFORMATION can be read for both types.
  NDIS_OID oid = request->DATA.SET_INFORMATION.Oid;
  LogLine(DBG_INFO, "RequestComplete  Context:$%08X  NdisRequest.Oid:$%08X  Status: $%08X",
          static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(context)), oid, static_cast<ULONG>(status));
  if ((request->RequestType != NdisRequestSetInformation && request->RequestType != NdisRequestQueryInformation) ||
      !request->DATA.SET_INFORMATION.InformationBuffer || oid < OID_PRIVATE_FIRST || oid > OID_PRIVATE_LAST)
    return;
  // The private OIDs from this one upwards belong to slot requests. They are not embedded in a
  // BindingRequest, so CONTAINING_RECORD below must not be applied to them.
  if (oid >= OID_PRIVATE_CAPI_MESSAGE) {
    CompleteSlotRequest(b, request, status);
    return;
  }
  BindingRequest* r = CONTAINING_RECORD(request, BindingRequest, Request);
  KIRQL irql;
  KeAcquireSpinLock(&b->RequestLock, &irql);
  // Until the search finds it, r is just a computed address, so it is compared and not read. A
  // request that OrphanRequests has taken out of the list ends here as unknown.
  bool known = false;
  for (PLIST_ENTRY e = b->Requests.Flink; e != &b->Requests; e = e->Flink)
    if (e == &r->Link) known = true;
  if (known) RemoveEntryList(&r->Link);
  KeReleaseSpinLock(&b->RequestLock, irql);
  if (!known) {
    LogLine(DBG_ERROR, "RequestComplete: unknown request");
    return;
  }
  // The status and the words in the record must be written before the exchange below, because
  // after it the sender may be the one who reads and frees the request.
  r->Status = status;
  // This is the word SendDebugCmd returns as its result. The length is checked first so that
  // nothing is written behind a shorter record.
  if (oid == OID_PRIVATE_DEBUG_CMD && r->Length >= zelv::DebugCmdRecord::kSize)
    Put32(r->Record + 20, static_cast<ULONG>(status));
  if (oid == OID_PRIVATE_NEGOTIATE && r->Length >= 16) Put32(r->Record + 12, static_cast<ULONG>(status));
  // The counterpart of the exchange in IssueBindingRequest: a 1 here means the sender has timed
  // out and returned, so nobody is left to wake and the request is freed.
  if (InterlockedExchange(&r->Abandoned, 1) != 0) {
    FreeBindingRequest(r);  // the sender gave up waiting
    return;
  }
  KeSetEvent(&r->Done, 0, FALSE);
}

bool QueueIncoming(const UCHAR* buffer, ULONG size) {
  CapiGlobals& g = Globals();
  // Sizes up to kListedIncoming share the lookaside list, whose entries are that large; anything
  // bigger gets its own pool block. The buffer is copied in both cases, so the caller may reuse it
  // on return.
  bool listed = size <= kListedIncoming;
  auto* block = static_cast<IncomingBlock*>(
      listed ? ExAllocateFromNPagedLookasideList(&g.IncomingBlocks)
             : ExAllocatePoolWithTag(NonPagedPool, sizeof(IncomingBlock) + size, kDefaultPoolTag));
  if (!block) {
    LogLine(DBG_ERROR, "Cannot allocate Memory for queueing Capi Msg!!");
    return false;
  }
  block->Size = size;
  block->FromList = listed;
  std::memcpy(block->Data, buffer, size);
  KIRQL irql;
  KeAcquireSpinLock(&g.IncomingLock, &irql);
  InsertTailList(&g.Incoming, &block->Link);
  KeReleaseSpinLock(&g.IncomingLock, irql);
  // Queuing a DPC that is already queued does nothing, so several blocks can share one run. The
  // DPC therefore has to take blocks until TakeIncoming returns false, or some would wait for the
  // next message.
  KeInsertQueueDpc(&g.PlciDpc, nullptr, nullptr);
  return true;
}

// Takes the next block of the incoming list (the DPC frees it with FreeIncoming).
bool TakeIncoming(UCHAR** data, ULONG* size, void** block) {
  CapiGlobals& g = Globals();
  KIRQL irql;
  KeAcquireSpinLock(&g.IncomingLock, &irql);
  if (IsListEmpty(&g.Incoming)) {
    KeReleaseSpinLock(&g.IncomingLock, irql);
    return false;
  }
  // Blocks leave in the order they arrived. The data pointer handed out points into the block
  // itself and is valid until FreeIncoming gets the block.
  auto* b = CONTAINING_RECORD(RemoveHeadList(&g.Incoming), IncomingBlock, Link);
  KeReleaseSpinLock(&g.IncomingLock, irql);
  *data = b->Data;
  *size = b->Size;
  *block = b;
  return true;
}

void FreeIncoming(void* block) {
  auto* b = static_cast<IncomingBlock*>(block);
  // A lookaside entry and a pool block must go back to where they came from, which the size alone
  // would not tell once the limit changes.
  if (b->FromList)
    ExFreeToNPagedLookasideList(&Globals().IncomingBlocks, b);
  else
    ExFreePool(b);
}

void InitIncomingBlocks() {
  // Must run before the first QueueIncoming. The entry size has to cover kListedIncoming, since
  // QueueIncoming copies up to that many octets into an entry. The two null pointers select the
  // system's default allocate and free routines.
  ExInitializeNPagedLookasideList(&Globals().IncomingBlocks, nullptr, nullptr, 0,
                                  sizeof(IncomingBlock) + kListedIncoming, kDefaultPoolTag, 0);
}

VOID PDStatusIndication(NDIS_HANDLE context, NDIS_STATUS status, PVOID buffer, UINT size) {
  CapiGlobals& g = Globals();
  auto* b = static_cast<BindingRecord*>(context);
  auto* bytes = static_cast<const UCHAR*>(buffer);
  LogLine(DBG_STATUS, "Status Indication  Context:$%08X  Status:$%08X  StatusBuffer:$%08X  StatusBufferSize:%u",
          static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(context)), static_cast<ULONG>(status),
          static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(buffer)), size);
  switch (static_cast<ULONG>(status)) {
    case STATUS_PRIVATE_CAPI_MESSAGE_CAPI: {
      // The u32 kind and one message with its DATA_B3 data.
      if (!bytes || size < 4 + capi::kMinMessageLength || size > 4 + kMaxMessageData) {
        // The size must cover the kind word and a minimal message. The upper limit equals
        // kListedIncoming, so a message that passes fits a lookaside entry.
        LogLine(DBG_ERROR, "Incoming message of %u octets refused", size);
        return;
      }
      // The message is decoded into text just when status logging is on, judged by the binding of
      // controller 1, so normal traffic does not pay for it.
      if (LogOn(DBG_STATUS, g.Contr2Prot[0])) {
        // The text is passed as an argument to "%s" and not as the format, since a percent sign in
        // a message's data would otherwise be read as a conversion.
        capitrace::DebugSink sink{[](void*, std::uint32_t level, const char* text) { LogLine(level, "%s", text); },
                                  nullptr};
        capitrace::CapiTraceMsgLine(DBG_STATUS, sink, bytes + 4, size - 4, "<- Incoming message: ");
      }
      QueueIncoming(bytes, size);
      return;
    }
    case STATUS_PRIVATE_TRACE_COPY:
      if (bytes) TraceCopy(bytes, size);
      return;
    case STATUS_PRIVATE_CONFIG_DONE:
      if (bytes && size >= 8) {
        // Both values are stored before ConfigDone is set, so a waiter that wakes finds the
        // results in place. A buffer under 8 octets is ignored and wakes nobody.
        g.ConfigStatus = Get32(bytes);
        g.ConfigReturn = Get32(bytes + 4);
        LogLine(DBG_INFO, "Configfunction completed with Status $%08X  Ret=%u", g.ConfigStatus, g.ConfigReturn);
        KeSetEvent(&g.ConfigDone, 0, FALSE);
      }
      return;
    case STATUS_PRIVATE_RESET_START:
      InterlockedExchange(&b->ResetFlag, 1);
      return;
    case STATUS_PRIVATE_RESET_END: {
      InterlockedIncrement(&b->ResetEnds);
      // A parked configuration request is completed with success while ResetFlag is still 1; the
      // flag is cleared after that.
      CompleteParkedConfig(b, STATUS_SUCCESS);
      InterlockedExchange(&b->ResetFlag, 0);
      // Each controller of the binding gets a supplementary listen indication once the reset has
      // ended. It goes through the incoming list, so it is handled in the DPC after the messages
      // already queued.
      for (USHORT c = b->FirstController; c < b->FirstController + b->ControllerCount; ++c)
        QueueSupplementaryListenIndication(c);
      return;
    }
    default:
      return;
  }
}

}  // namespace zelvcapi
