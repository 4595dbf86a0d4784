// The protocol side: registration, binding, opens, requests with the
// miniport's serialisation, and status indications.
#include "platform/ndis/NdisProtocol.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/ndis/NdisState.h"
#include "platform/nt/Ke.h"
#include "platform/world/World.h"

namespace emu::ndis {

namespace {

// Its address is the protocol handle a driver holds. The block keeps its own copy of the handler
// table, so the driver's structure is not needed after registration.
struct ProtocolBlock {
  NDIS40_PROTOCOL_CHARACTERISTICS characteristics{};
  // Backs characteristics.Name, whose Buffer points into this string, so it must not change while
  // the block lives.
  std::u16string nameText;
  std::string name;
};

// Its address is the binding handle. Code that calls out to a driver remembers the id instead,
// because the open can be closed meanwhile and its address used again.
struct OpenBlock {
  ULONG id = 0;
  ProtocolBlock* protocol = nullptr;
  Miniport* miniport = nullptr;
  NDIS_HANDLE bindingContext = nullptr;
};

struct QueuedRequest {
  // An id, not a pointer, so that a request outliving its open is noticed by a failed lookup.
  ULONG openId;
  PNDIS_REQUEST request;
};

// Per adapter: the request the miniport holds, the ones waiting, and how
// deep NDIS is inside the miniport's handlers.
struct MiniportRequests {
  std::deque<QueuedRequest> queue;
  // While this is set no other request goes to the miniport; CompleteHeld or UnbindProtocolsFrom
  // clears it.
  std::optional<QueuedRequest> held;  // answered NDIS_STATUS_PENDING
  // Raised and lowered by MiniportCallScope. Above 0, new requests are queued, so that the
  // miniport's request handlers are not entered again from inside one of its handlers.
  int depth = 0;
  // Set only while Deliver is inside the miniport's request handler; 0 means no open.
  ULONG currentOpenId = 0;
  // Keeps at most one dispatch event outstanding per adapter.
  bool dispatchScheduled = false;
};

// The records behind a bind or unbind call, kept until it completes.
struct BindCall {
  // The record's address is the context handed to the protocol, which completes the call with it.
  // An unbind fills in only this field and leaves the strings empty.
  ProtocolBlock* protocol = nullptr;
  std::u16string deviceText;
  NDIS_STRING deviceName{};
  std::u16string sectionText;
  NDIS_STRING section{};
  bool done = false;
  bool abandoned = false;  // pended where NDIS could not wait for it
  NDIS_STATUS status = NDIS_STATUS_PENDING;
};

// Blocks, opens and calls sit behind unique_ptr because their addresses serve as handles and must
// survive growth of the vectors. The map likewise keeps references to its entries valid when other
// adapters are added, which NdisRequest and Dispatch rely on across handler calls.
struct ProtocolState {
  std::vector<std::unique_ptr<ProtocolBlock>> protocols;
  std::vector<std::unique_ptr<OpenBlock>> opens;  // in open order
  std::map<Miniport*, MiniportRequests> requests;
  std::vector<std::unique_ptr<BindCall>> calls;
  ULONG nextOpenId = 1;
  ProtocolControl control;
};

// One state per machine, chosen by the current context; code entered from outside a machine needs
// a ContextScope first.
ProtocolState& PState() { return ThisMachine().Local<ProtocolState>(); }

// Widens one byte to one code unit, which fits the ASCII text Narrow produces.
std::u16string Utf16(std::string_view s) { return std::u16string(s.begin(), s.end()); }

// A null string or buffer gives an empty result, and a character outside ASCII becomes '?', so
// distinct non-ASCII names can come out equal.
std::string Narrow(const NDIS_STRING* s) {
  std::string out;
  if (!s || !s->Buffer) return out;
  // Length counts bytes, not characters: a Length of 8 gives at most 4 characters, fewer when a
  // zero comes first.
  for (USHORT i = 0; i < s->Length / sizeof(WCHAR); ++i) {
    WCHAR c = s->Buffer[i];
    if (!c) break;
    out += c < 0x80 ? static_cast<char>(c) : '?';
  }
  return out;
}

// Binding, the Linkage list and NdisOpenAdapter all compare or pass this one form, so a change
// here affects all three.
std::string DeviceNameOf(const Miniport& m) { return "\\Device\\" + m.instance.name; }

// Compares addresses before it reads anything, so a handle that matches no miniport is not
// dereferenced.
bool IsInitialisedMiniport(NDIS_HANDLE handle) {
  if (!handle) return false;
  for (auto& d : State().drivers)
    for (auto& m : d->miniports)
      if (m.get() == handle) return m->initialized;
  return false;
}

// Unlike IsInitialisedMiniport, this also accepts an adapter that is not initialised, so call
// depth is tracked for it too.
Miniport* KnownMiniport(NDIS_HANDLE handle) {
  if (!handle) return nullptr;
  for (auto& d : State().drivers)
    for (auto& m : d->miniports)
      if (m.get() == handle) return m.get();
  return nullptr;
}

ProtocolBlock* FindProtocol(NDIS_HANDLE handle) {
  for (auto& p : PState().protocols)
    if (p.get() == handle) return p.get();
  return nullptr;
}

OpenBlock* FindOpen(NDIS_HANDLE handle) {
  for (auto& o : PState().opens)
    if (o.get() == handle) return o.get();
  return nullptr;
}

OpenBlock* FindOpenById(ULONG id) {
  for (auto& o : PState().opens)
    if (o->id == id) return o.get();
  return nullptr;
}

void Stale() { ++State().control.staleHandleUses; }

// The ids of a miniport's opens, taken before NDIS calls out (a handler may
// close an open); a few are held without allocating.
class OpenIds {
 public:
  // Stores ids in open order. With ten opens, the first eight go into inPlace_ and the last two
  // into more_[0] and more_[1].
  explicit OpenIds(const void* miniport) {
    for (auto& o : PState().opens)
      if (o->miniport == miniport) Add(o->id);
  }
  // Looks each id up just before its call, so an open closed by an earlier callback is skipped,
  // and one opened since the snapshot is not visited.
  template <class F>
  void ForEachOpen(F f) const {
    for (std::size_t i = 0; i < count_; ++i)
      if (OpenBlock* o = FindOpenById(i < kInPlace ? inPlace_[i] : more_[i - kInPlace])) f(o);
  }

 private:
  static constexpr std::size_t kInPlace = 8;
  void Add(ULONG id) {
    if (count_ < kInPlace)
      inPlace_[count_] = id;
    else
      more_.push_back(id);
    ++count_;
  }
  // Left uninitialised; only the first count_ entries are read.
  ULONG inPlace_[kInPlace];
  std::vector<ULONG> more_;
  std::size_t count_ = 0;
};

// Whether the protocol is to be offered the adapter: its Linkage\Bind list
// when it has one, else every adapter.
bool OffersAdapter(const ProtocolBlock& p, const Miniport& m) {
  auto linkage = ThisMachine().Registry().Open(std::string(kServicesKey) + "\\" + p.name + "\\Linkage");
  const registry::Value* bind = linkage ? linkage->FindValue("Bind") : nullptr;
  auto names = bind ? bind->AsMultiString() : std::nullopt;
  // A missing key, a missing value or one that is not a string list means no restriction. A list
  // that is present but names no match offers nothing.
  if (!names) return true;
  std::string device = DeviceNameOf(m);
  return std::any_of(names->begin(), names->end(), [&](const std::string& n) { return registry::EqualNoCase(n, device); });
}

// Keeps Bind from offering an adapter the protocol already has open.
bool HasOpen(const ProtocolBlock& p, const Miniport& m) {
  for (auto& o : PState().opens)
    if (o->protocol == &p && o->miniport == &m) return true;
  return false;
}

// Waits for a bind or unbind call that pended, where waiting is possible.
void WaitFor(BindCall& call) {
  if (call.done) return;
  World* w = World::Current();
  // Without a world, or in an event callback off any emulated thread, blocking is impossible. The
  // caller must therefore test done afterwards.
  if (!w || (w->InEventCallback() && !w->OnEmulatedThread())) return;
  w->BlockUntil([&call] { return call.done; }, 100 * kSecond);
}

// Frees the record, so its context and the strings inside it are invalid from here on.
void ForgetCall(BindCall* call) {
  auto& calls = PState().calls;
  calls.erase(std::remove_if(calls.begin(), calls.end(), [call](auto& c) { return c.get() == call; }), calls.end());
}

// Does nothing for a protocol without a bind handler, for a pair already bound or for an adapter
// outside the Linkage list. Otherwise it calls the handler and waits for completion where it can.
void Bind(ProtocolBlock& p, Miniport& m) {
  if (!p.characteristics.BindAdapterHandler || HasOpen(p, m) || !OffersAdapter(p, m)) return;
  auto call = std::make_unique<BindCall>();
  call->protocol = &p;
  call->deviceText = Utf16(DeviceNameOf(m));
  RtlInitUnicodeString(&call->deviceName, call->deviceText.c_str());
  call->sectionText = Utf16(p.name + "\\Parameters\\Adapters\\" + m.instance.name);
  RtlInitUnicodeString(&call->section, call->sectionText.c_str());
  BindCall* c = call.get();
  // Listed before the handler runs, because the protocol may call NdisCompleteBindAdapter from
  // inside it, and that call searches this list.
  PState().calls.push_back(std::move(call));
  // Preset to pending, so a handler that leaves the status alone is treated as completing later.
  NDIS_STATUS status = NDIS_STATUS_PENDING;
  {
    nt::IrqlScope irql(PASSIVE_LEVEL);
    p.characteristics.BindAdapterHandler(&status, c, &c->deviceName, &c->section, nullptr);
  }
  if (status != NDIS_STATUS_PENDING) {
    c->done = true;
    c->status = status;
  }
  WaitFor(*c);
  // A finished call is freed here. An unfinished one must stay, since the protocol still holds its
  // context; NdisCompleteBindAdapter then frees it.
  if (c->done)
    ForgetCall(c);
  else
    c->abandoned = true;
}

// Used for requests that were answered NDIS_STATUS_PENDING; one that finishes inside NdisRequest
// reports through its status alone.
void CallProtocolRequestComplete(OpenBlock& open, PNDIS_REQUEST request, NDIS_STATUS status) {
  if (REQUEST_COMPLETE_HANDLER done = open.protocol->characteristics.RequestCompleteHandler) {
    nt::IrqlScope irql(DISPATCH_LEVEL);
    done(open.bindingContext, request, status);
  }
}

void ScheduleDispatch(Miniport* m);

// Hands one request to the miniport's handler; the handler's status.
NDIS_STATUS Deliver(Miniport& m, MiniportRequests& r, OpenBlock& open, PNDIS_REQUEST request) {
  ++PState().control.requestsToMiniport;
  NDIS_STATUS status;
  ULONG savedOpen = r.currentOpenId;
  r.currentOpenId = open.id;
  {
    // Raises the depth, so a request issued from inside the handler is queued. Leaving the scope
    // schedules the queue when nothing is held.
    MiniportCallScope scope(&m);
    nt::IrqlScope irql(DISPATCH_LEVEL);
    const auto& c = m.driver->characteristics;
    if (request->RequestType == NdisRequestSetInformation) {
      auto& d = request->DATA.SET_INFORMATION;
      // Cleared first, so a handler that does not set the counts reports zero instead of the
      // caller's leftovers.
      d.BytesRead = d.BytesNeeded = 0;
      status = c.SetInformationHandler(m.adapterContext, d.Oid, d.InformationBuffer, d.InformationBufferLength,
                                       &d.BytesRead, &d.BytesNeeded);
    } else {
      auto& d = request->DATA.QUERY_INFORMATION;
      d.BytesWritten = d.BytesNeeded = 0;
      status = c.QueryInformationHandler(m.adapterContext, d.Oid, d.InformationBuffer, d.InformationBufferLength,
                                         &d.BytesWritten, &d.BytesNeeded);
    }
  }
  r.currentOpenId = savedOpen;
  return status;
}

// Feeds waiting requests to the miniport while it takes them.
void Dispatch(Miniport* m) {
  auto it = PState().requests.find(m);
  if (it == PState().requests.end()) return;
  MiniportRequests& r = it->second;
  // All three conditions are tested again each round, because a completion handler can issue a
  // request that the miniport then holds. With A and B queued, A succeeding is completed and B is
  // delivered; if B pends, it becomes held and the loop ends.
  while (!r.queue.empty() && !r.held && r.depth == 0) {
    QueuedRequest q = r.queue.front();
    r.queue.pop_front();
    OpenBlock* open = FindOpenById(q.openId);
    // A dropped request gets no completion call.
    if (!open || !m->initialized) continue;  // closed meanwhile: dropped
    NDIS_STATUS status = Deliver(*m, r, *open, q.request);
    if (status == NDIS_STATUS_PENDING) {
      r.held = q;
      break;
    }
    CallProtocolRequestComplete(*open, q.request, status);
  }
}

// Runs the queue from a world event instead of the caller's stack, so the miniport is not entered
// from within its own completion call. Without a world the requests stay queued.
void ScheduleDispatch(Miniport* m) {
  MiniportRequests& r = PState().requests[m];
  if (r.dispatchScheduled || r.queue.empty()) return;
  World* w = World::Current();
  if (!w) return;
  r.dispatchScheduled = true;
  // The event may fire while another machine is current, so it carries its own and restores the
  // context from it.
  Machine* machine = &ThisMachine();
  w->Schedule(0, [machine, m] {
    ContextScope scope(machine);
    auto it = PState().requests.find(m);
    if (it == PState().requests.end()) return;
    // Cleared before Dispatch, so that requests queued during it can schedule another event.
    it->second.dispatchScheduled = false;
    // The adapter may be gone by now; m is only compared as an address until it is found.
    if (KnownMiniport(m)) Dispatch(m);
  });
}

// Removes the open and its queued requests without completing them. A held request stays held:
// when the miniport completes it, CompleteHeld finds no open, skips the protocol and moves on to
// the queue.
void CloseOpen(OpenBlock* open) {
  auto& opens = PState().opens;
  auto it = std::find_if(opens.begin(), opens.end(), [open](auto& o) { return o.get() == open; });
  if (it == opens.end()) return;
  auto req = PState().requests.find(open->miniport);
  if (req != PState().requests.end()) {
    auto& q = req->second.queue;
    // Must precede the erase of the open, since the comparison reads open->id.
    q.erase(std::remove_if(q.begin(), q.end(), [open](const QueuedRequest& r) { return r.openId == open->id; }),
            q.end());
  }
  opens.erase(it);
  --PState().control.openBindings;
}

void Unbind(OpenBlock* open) {
  ProtocolBlock* p = open->protocol;
  // Copied first, because the unbind handler normally closes the adapter, which frees the open.
  ULONG id = open->id;
  if (p->characteristics.UnbindAdapterHandler) {
    auto call = std::make_unique<BindCall>();
    call->protocol = p;
    BindCall* c = call.get();
    PState().calls.push_back(std::move(call));
    NDIS_STATUS status = NDIS_STATUS_PENDING;
    {
      nt::IrqlScope irql(PASSIVE_LEVEL);
      p->characteristics.UnbindAdapterHandler(&status, open->bindingContext, c);
    }
    if (status != NDIS_STATUS_PENDING) c->done = true;
    WaitFor(*c);
    if (c->done)
      ForgetCall(c);
    else
      c->abandoned = true;
  }
  // A binding the protocol left open is closed by NDIS.
  if (OpenBlock* still = FindOpenById(id)) CloseOpen(still);
}

}  // namespace

ProtocolControl& ProtocolControlOf(Machine& machine) {
  // Needed only for the lookup; the state belongs to the machine, so the returned reference
  // outlives the scope.
  ContextScope scope(&machine);
  return PState().control;
}

// An unknown handle leaves miniport_ null, and the destructor then does nothing.
MiniportCallScope::MiniportCallScope(NDIS_HANDLE handle) : miniport_(KnownMiniport(handle)) {
  if (miniport_) ++PState().requests[miniport_].depth;
}

MiniportCallScope::~MiniportCallScope() {
  if (!miniport_) return;
  MiniportRequests& r = PState().requests[miniport_];
  // Only the outermost scope schedules. While a request is held, its completion does that instead.
  if (--r.depth == 0 && !r.held && !r.queue.empty()) ScheduleDispatch(miniport_);
}

bool InsideMiniport(NDIS_HANDLE miniportAdapterHandle) {
  Miniport* m = KnownMiniport(miniportAdapterHandle);
  if (!m) return false;
  auto it = PState().requests.find(m);
  return it != PState().requests.end() && it->second.depth > 0;
}

void BindProtocolsTo(Miniport& miniport) {
  // Copied because a bind handler can register or deregister protocols and so change the list;
  // each pointer is checked again before use.
  std::vector<ProtocolBlock*> protocols;
  for (auto& p : PState().protocols) protocols.push_back(p.get());
  for (ProtocolBlock* p : protocols)
    if (FindProtocol(p) && miniport.initialized) Bind(*p, miniport);
}

void UnbindProtocolsFrom(Miniport& miniport) {
  OpenIds(&miniport).ForEachOpen([](OpenBlock* o) { Unbind(o); });
  auto it = PState().requests.find(&miniport);
  if (it != PState().requests.end()) {
    // Whatever is left is dropped without completion, and a later completion by the miniport
    // counts as stray.
    it->second.queue.clear();
    it->second.held.reset();
  }
}

}  // namespace emu::ndis

using namespace emu::ndis;

VOID NdisRegisterProtocol(PNDIS_STATUS status, PNDIS_HANDLE ndisProtocolHandle,
                          PNDIS_PROTOCOL_CHARACTERISTICS characteristics, UINT characteristicsLength) {
  *ndisProtocolHandle = nullptr;
  if (!characteristics) {
    *status = NDIS_STATUS_BAD_CHARACTERISTICS;
    return;
  }
  const auto& c = *characteristics;
  // Exactly 3.0 and 4.0 are accepted; 3.1, for instance, gives NDIS_STATUS_BAD_VERSION.
  bool v3 = c.MajorNdisVersion == 3 && c.MinorNdisVersion == 0;
  bool v4 = c.MajorNdisVersion == 4 && c.MinorNdisVersion == 0;
  if (!v3 && !v4) {
    *status = NDIS_STATUS_BAD_VERSION;
    return;
  }
  // The 4.0 size is required for both versions, because the whole structure is copied below. Bind
  // and unbind handlers are optional, whereas the status handlers are later called without a null
  // test.
  if (characteristicsLength < sizeof(NDIS40_PROTOCOL_CHARACTERISTICS) || !c.Name.Buffer || !c.Name.Length ||
      !c.OpenAdapterCompleteHandler || !c.CloseAdapterCompleteHandler || !c.RequestCompleteHandler ||
      !c.StatusHandler || !c.StatusCompleteHandler) {
    *status = NDIS_STATUS_BAD_CHARACTERISTICS;
    return;
  }
  auto p = std::make_unique<ProtocolBlock>();
  p->characteristics = c;
  p->name = Narrow(&c.Name);
  p->nameText = Utf16(p->name);
  // Points the copied name at the block's own text, as the caller's buffer may not outlive this
  // call.
  RtlInitUnicodeString(&p->characteristics.Name, p->nameText.c_str());
  ProtocolBlock* block = p.get();
  // The block is listed and its handle stored before any bind, because a bind handler passes that
  // handle to NdisOpenAdapter.
  PState().protocols.push_back(std::move(p));
  *ndisProtocolHandle = block;
  *status = NDIS_STATUS_SUCCESS;
  std::vector<Miniport*> adapters;
  for (auto& d : State().drivers)
    for (auto& m : d->miniports)
      if (m->initialized) adapters.push_back(m.get());
  for (Miniport* m : adapters)
    if (FindProtocol(block) && m->initialized) Bind(*block, *m);
}

VOID NdisDeregisterProtocol(PNDIS_STATUS status, NDIS_HANDLE ndisProtocolHandle) {
  ProtocolBlock* p = FindProtocol(ndisProtocolHandle);
  if (!p) {
    Stale();
    *status = NDIS_STATUS_FAILURE;
    return;
  }
  std::vector<ULONG> ids;
  for (auto& o : PState().opens)
    if (o->protocol == p) ids.push_back(o->id);
  for (ULONG id : ids)
    if (OpenBlock* o = FindOpenById(id)) Unbind(o);
  auto& protocols = PState().protocols;
  // Comes last, since Unbind still reads the handlers through each open's protocol pointer.
  protocols.erase(std::remove_if(protocols.begin(), protocols.end(), [p](auto& x) { return x.get() == p; }),
                  protocols.end());
  *status = NDIS_STATUS_SUCCESS;
}

VOID NdisCompleteBindAdapter(NDIS_HANDLE bindAdapterContext, NDIS_STATUS status, NDIS_STATUS) {
  for (auto& c : PState().calls)
    if (c.get() == bindAdapterContext) {
      c->done = true;
      c->status = status;
      // For an abandoned call nobody is waiting, so it is freed here. Otherwise Bind or Unbind
      // still uses the record and frees it.
      if (c->abandoned) ForgetCall(c.get());
      // Leaving at once is required: ForgetCall may have erased from the vector this loop walks.
      return;
    }
  Stale();
}

VOID NdisCompleteUnbindAdapter(NDIS_HANDLE unbindAdapterContext, NDIS_STATUS status) {
  // Both kinds of call share one list, so the context alone identifies the record.
  NdisCompleteBindAdapter(unbindAdapterContext, status, NDIS_STATUS_SUCCESS);
}

// Finishes before it returns, so the protocol's open-complete handler is not called.
VOID NdisOpenAdapter(PNDIS_STATUS status, PNDIS_STATUS openErrorStatus, PNDIS_HANDLE ndisBindingHandle,
                     PUINT selectedMediumIndex, PNDIS_MEDIUM mediumArray, UINT mediumArraySize,
                     NDIS_HANDLE ndisProtocolHandle, NDIS_HANDLE protocolBindingContext, PNDIS_STRING adapterName,
                     UINT, PANSI_STRING) {
  *ndisBindingHandle = nullptr;
  if (openErrorStatus) *openErrorStatus = NDIS_STATUS_SUCCESS;
  ProtocolBlock* p = FindProtocol(ndisProtocolHandle);
  if (!p) {
    Stale();
    *status = NDIS_STATUS_FAILURE;
    return;
  }
  // Not cleared here, so the forced failure applies to further opens while it is set.
  if (auto fail = PState().control.failOpenAdapter) {
    *status = *fail;
    return;
  }
  std::string name = Narrow(adapterName);
  Miniport* found = nullptr;
  for (auto& d : State().drivers)
    for (auto& m : d->miniports)
      if (m->initialized && emu::registry::EqualNoCase(DeviceNameOf(*m), name)) found = m.get();
  if (!found) {
    *status = NDIS_STATUS_ADAPTER_NOT_FOUND;
    return;
  }
  // Finds the caller's first entry equal to the adapter's medium: a match in the second place
  // gives index 1. An empty array is refused.
  UINT index = 0;
  while (index < mediumArraySize && mediumArray[index] != found->medium) ++index;
  if (index >= mediumArraySize) {
    *status = NDIS_STATUS_UNSUPPORTED_MEDIA;
    return;
  }
  auto open = std::make_unique<OpenBlock>();
  // Ids start at 1, which leaves 0 free to mean no open in NdisMGetRequestOpenId.
  open->id = PState().nextOpenId++;
  open->protocol = p;
  open->miniport = found;
  open->bindingContext = protocolBindingContext;
  *ndisBindingHandle = open.get();
  *selectedMediumIndex = index;
  PState().opens.push_back(std::move(open));
  ++PState().control.openBindings;
  *status = NDIS_STATUS_SUCCESS;
}

VOID NdisCloseAdapter(PNDIS_STATUS status, NDIS_HANDLE ndisBindingHandle) {
  OpenBlock* open = FindOpen(ndisBindingHandle);
  if (!open) {
    Stale();
    *status = NDIS_STATUS_FAILURE;
    return;
  }
  CloseOpen(open);
  *status = NDIS_STATUS_SUCCESS;
}

VOID NdisRequest(PNDIS_STATUS status, NDIS_HANDLE ndisBindingHandle, PNDIS_REQUEST request) {
  OpenBlock* open = FindOpen(ndisBindingHandle);
  if (!open) {
    Stale();
    *status = NDIS_STATUS_CLOSING;
    return;
  }
  if (!request || (request->RequestType != NdisRequestQueryInformation &&
                   request->RequestType != NdisRequestSetInformation)) {
    *status = NDIS_STATUS_NOT_SUPPORTED;
    return;
  }
  Miniport* m = open->miniport;
  if (!m->initialized) {
    *status = NDIS_STATUS_CLOSING;
    return;
  }
  MiniportRequests& r = PState().requests[m];
  // A non-empty queue also forces queueing, so that a new request does not overtake older ones.
  if (r.held || r.depth > 0 || !r.queue.empty()) {
    r.queue.push_back({open->id, request});
    ++PState().control.requestsQueued;
    // In the other cases a dispatch follows anyway: from CompleteHeld when a request is held, or
    // from the end of the outermost MiniportCallScope.
    if (!r.held && r.depth == 0) ScheduleDispatch(m);
    *status = NDIS_STATUS_PENDING;
    return;
  }
  NDIS_STATUS s = Deliver(*m, r, *open, request);
  if (s == NDIS_STATUS_PENDING) r.held = QueuedRequest{open->id, request};
  *status = s;
}

namespace {

void CompleteHeld(NDIS_HANDLE miniportAdapterHandle, NDIS_STATUS status, NDIS_REQUEST_TYPE type) {
  Miniport* m = KnownMiniport(miniportAdapterHandle);
  auto it = m ? PState().requests.find(m) : PState().requests.end();
  // Also stray is a completion of the other kind, such as a set completion while a query is held;
  // the held request then stays.
  if (it == PState().requests.end() || !it->second.held || it->second.held->request->RequestType != type) {
    ++PState().control.strayCompletions;
    return;
  }
  QueuedRequest q = *it->second.held;
  // Released before the protocol is told, so a request made from its completion handler can reach
  // the miniport at once if none are waiting.
  it->second.held.reset();
  if (OpenBlock* open = FindOpenById(q.openId)) CallProtocolRequestComplete(*open, q.request, status);
  ScheduleDispatch(m);
}

}  // namespace

VOID NdisMSetInformationComplete(NDIS_HANDLE miniportAdapterHandle, NDIS_STATUS status) {
  CompleteHeld(miniportAdapterHandle, status, NdisRequestSetInformation);
}

VOID NdisMQueryInformationComplete(NDIS_HANDLE miniportAdapterHandle, NDIS_STATUS status) {
  CompleteHeld(miniportAdapterHandle, status, NdisRequestQueryInformation);
}

VOID NdisMIndicateStatus(NDIS_HANDLE miniportAdapterHandle, NDIS_STATUS generalStatus, PVOID statusBuffer,
                         UINT statusBufferSize) {
  if (!IsInitialisedMiniport(miniportAdapterHandle)) return;
  // Taken before the first call, because a status handler may close its own or another open.
  OpenIds ids(miniportAdapterHandle);
  emu::nt::IrqlScope irql(DISPATCH_LEVEL);
  ids.ForEachOpen([&](OpenBlock* o) {
    o->protocol->characteristics.StatusHandler(o->bindingContext, generalStatus, statusBuffer, statusBufferSize);
  });
}

VOID NdisMIndicateStatusComplete(NDIS_HANDLE miniportAdapterHandle) {
  if (!IsInitialisedMiniport(miniportAdapterHandle)) return;
  OpenIds ids(miniportAdapterHandle);
  emu::nt::IrqlScope irql(DISPATCH_LEVEL);
  ids.ForEachOpen([](OpenBlock* o) { o->protocol->characteristics.StatusCompleteHandler(o->bindingContext); });
}

// Gives an id only during a request handler call; for an unknown adapter or outside such a call
// the result is 0.
ULONG NdisMGetRequestOpenId(NDIS_HANDLE miniportAdapterHandle) {
  Miniport* m = KnownMiniport(miniportAdapterHandle);
  if (!m) return 0;
  auto it = PState().requests.find(m);
  return it == PState().requests.end() ? 0 : it->second.currentOpenId;
}
