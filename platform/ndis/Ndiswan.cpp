// NDISWAN and NDISTAPI over the NDIS protocol interface and the WAN side.
#include "platform/ndis/Ndiswan.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <list>
#include <map>

#include "platform/ndis/NdisOid.h"
#include "platform/ndis/NdisProtocol.h"
#include "platform/ndis/NdisState.h"
#include "platform/ndis/NdisTapi.h"
#include "platform/ndis/NdisWanClient.h"
#include "platform/world/ByteOrder.h"
#include "platform/world/World.h"

namespace emu::ndis {

namespace {

// Handles are added to the machine's table with one of these tags and resolved with the same one,
// which keeps line, call and link handles apart.
inline constexpr std::uint32_t kLineTag = 0x544C494E;  // 'TLIN'
inline constexpr std::uint32_t kCallTag = 0x5443414C;  // 'TCAL'
inline constexpr std::uint32_t kLinkTag = 0x4E574C4B;  // 'NWLK'
// Bytes offered after the fixed LINE_DEV_CAPS part for the strings a miniport appends.
inline constexpr ULONG kDevCapsRoom = 256;

// Records travel as byte buffers with little-endian fields at fixed offsets. Neither helper takes
// a length, so the caller must know that four bytes are there.
ULONG Get(const UCHAR* b, ULONG at) { return GetLe32(b + at); }
void Put(UCHAR* b, ULONG at, ULONG v) { PutLe32(b + at, v); }

struct Provider;

// A telephone line of a provider. The handle table and the calls keep plain pointers to it, so it
// stays in its provider's list even after the provider has gone.
struct Line {
  Provider* provider = nullptr;
  ULONG index = 0;
  WanLineDevice caps;
  ULONG htLine = 0;  // our handle
  // Known once the open request has succeeded; later requests to the miniport name the line by it.
  ULONG hdLine = 0;  // the miniport's
  // Events of a line that is not open are dropped, and calls on it are refused.
  bool open = false;
  TapiEvents events;
};

// A call on a line, owned by calls_ under its htCall. Incoming calls are made by TapiEvent and
// outgoing ones by MakeCall.
struct Call {
  Line* line = nullptr;
  ULONG htCall = 0;
  // The miniport's handle: an incoming call brings it in the event, an outgoing one gets it with
  // the answer to the make-call request.
  ULONG hdCall = 0;
  ULONG state = LINECALLSTATE_IDLE;
};

struct Link;

// A send in progress. The packet's pointers lead into storage and its own address is the key in
// packets_, so the object stays put on the heap until the send completes.
struct Packet {
  NDIS_WAN_PACKET packet{};
  std::vector<UCHAR> storage;
  ULONG link = 0;
};

// A connected data path. LineUp creates it, OpenLink attaches a client to it, and LineDown or the
// loss of the provider removes it.
struct Link {
  Provider* provider = nullptr;
  ULONG context = 0;     // our handle
  ULONG linkHandle = 0;  // the miniport's
  WanLinkState state;
  WanLinkEvents events;
  // Taken from the adapter's general information when the link comes up and replaced by the link's
  // own values in OpenLink if the miniport supplies them.
  ULONG headerPadding = 0, tailPadding = 0, maxSendFrameSize = 1500;
  ULONG sendAccm = 0, recvAccm = 0;
  std::deque<std::vector<UCHAR>> queue;  // frames waiting for the window
  // Packets handed to the miniport and not yet completed; Pump stops sending when this reaches the
  // window.
  int outstanding = 0;
};

// One bound WAN adapter. Its address is the binding context NDIS hands back to the handlers.
struct Provider {
  Miniport* miniport = nullptr;
  NDIS_HANDLE binding = nullptr;
  NDIS_WAN_INFO info{};
  ULONG base = 0;
  std::vector<std::unique_ptr<Line>> lines;
  // Set when the start-up requests have been answered; until then its lines are neither listed nor
  // found.
  bool ready = false;
  // Set when the binding ends. The object stays in providers_, so a late answer that holds its
  // pointer can still test this flag.
  bool gone = false;
};

class NdiswanImpl;

// One request to a miniport, kept until it completes.
struct InFlight {
  // Its address identifies the request on completion, and it points into buffer, so both must stay
  // in place while the miniport works.
  NDIS_REQUEST request{};
  std::vector<UCHAR> buffer;
  std::function<void(NDIS_STATUS, std::vector<UCHAR>&)> done;
};

// Sits between three parties: NDIS calls the protocol handlers, the WAN side calls the WanClient
// methods, and clients use the Ndiswan methods. Clients are answered through callbacks and name
// objects by number, since a line, call or link may vanish between request and answer.
class NdiswanImpl final : public Ndiswan, public WanClient {
 public:
  explicit NdiswanImpl(Machine& machine) : machine_(machine) {}
  // The machine's handle table outlives this object and holds plain pointers into it, so the
  // handles are withdrawn before the members are freed.
  ~NdiswanImpl() override {
    for (auto& [h, c] : calls_) machine_.Handles().Remove(h);
    for (auto& [h, l] : links_) machine_.Handles().Remove(h);
    for (auto& p : providers_)
      for (auto& l : p->lines) machine_.Handles().Remove(l->htLine);
  }

  bool Register();
  void Deregister();

  // ---- NDIS's calls ----
  void Bind(PNDIS_STATUS status, PNDIS_STRING deviceName);
  void Unbind(PNDIS_STATUS status, Provider* p);
  void RequestComplete(PNDIS_REQUEST request, NDIS_STATUS status);
  void Status(Provider* p, NDIS_STATUS status, PVOID buffer, UINT size);

  // ---- WanClient ----
  void SendComplete(Miniport& miniport, PNDIS_WAN_PACKET packet, NDIS_STATUS status) override;
  NDIS_STATUS Receive(Miniport& miniport, NDIS_HANDLE linkContext, const UCHAR* frame, ULONG size) override;
  void ReceiveComplete(Miniport&, NDIS_HANDLE) override {}

  // ---- Ndiswan ----
  std::vector<WanLineDevice> Lines() const override;
  void OpenLine(ULONG deviceId, TapiEvents events, Done done) override;
  void CloseLine(ULONG deviceId, Done done) override;
  void MakeCall(ULONG deviceId, const std::string& number, std::function<void(NDIS_STATUS, ULONG)> done) override;
  void Answer(ULONG call, Done done) override;
  void Drop(ULONG call, Done done) override;
  void CloseCall(ULONG call, Done done) override;
  ULONG CallState(ULONG call) const override;
  void OpenLink(ULONG call, WanLinkEvents events, std::function<void(NDIS_STATUS, ULONG)> done) override;
  bool SendFrame(ULONG link, std::uint16_t protocol, std::span<const UCHAR> information) override;
  void SetLinkFraming(ULONG link, ULONG sendFramingBits, ULONG recvFramingBits, ULONG sendAccm, ULONG recvAccm,
                      ULONG mru, Done done) override;
  const WanLinkState* Link(ULONG link) const override;

 private:
  void Request(Provider* p, NDIS_REQUEST_TYPE type, NDIS_OID oid, std::vector<UCHAR> buffer,
               std::function<void(NDIS_STATUS, std::vector<UCHAR>&)> done);
  // ANSWER or DROP of a call (the request and user-user information record).
  void CallRequest(ULONG ht, NDIS_OID oid, Done done);
  void Later(std::function<void()> fn);
  void StartProvider(Provider* p);
  Line* LineOfDevice(ULONG deviceId) const;
  Call* CallOf(ULONG htCall) const;
  struct Link* LinkOf(ULONG context) const;
  void TapiEvent(Provider* p, const UCHAR* e);
  void LineUp(Provider* p, UCHAR* record);
  void LineDown(Provider* p, const UCHAR* record);
  void Pump(ULONG link);
  void ForgetProvider(Provider* p);

  Machine& machine_;
  NDIS_HANDLE protocol_ = nullptr;
  std::vector<std::unique_ptr<Provider>> providers_;
  std::map<ULONG, std::unique_ptr<Call>> calls_;
  std::map<ULONG, std::unique_ptr<struct Link>> links_;
  // A list because NDIS holds the address of a request in it, and adding or erasing neighbours
  // must not move that request.
  std::list<InFlight> inFlight_;
  // Owns the packets that are with a miniport, keyed by the address it passes back on completion.
  std::map<PNDIS_WAN_PACKET, std::unique_ptr<Packet>> packets_;
  // First device id for the next provider. With a base of 0 and two lines, the lines become 0 and
  // 1 and this becomes 2.
  ULONG nextDeviceId_ = 0;
  // Kept as a member because the counted string given to NDIS at registration points at these
  // characters.
  std::u16string name_ = u"NDISWAN";
};

// Machine-local holder of the running instance; it is empty before the start and after the stop.
struct Running {
  std::unique_ptr<NdiswanImpl> instance;
};
Running& Current() { return ThisMachine().Local<Running>(); }
NdiswanImpl* Instance() { return Current().instance.get(); }

// ---- NDIS's handlers ----
VOID BindHandler(PNDIS_STATUS status, NDIS_HANDLE, PNDIS_STRING deviceName, PVOID, PVOID) {
  // The handlers are plain functions, so they find their object through the current machine. With
  // none running, a bind is turned down.
  if (NdiswanImpl* n = Instance()) n->Bind(status, deviceName);
  else *status = NDIS_STATUS_FAILURE;
}
VOID UnbindHandler(PNDIS_STATUS status, NDIS_HANDLE context, NDIS_HANDLE) {
  // Without an instance there is nothing left to release, so the unbind is reported as done.
  if (NdiswanImpl* n = Instance()) n->Unbind(status, static_cast<Provider*>(context));
  else *status = NDIS_STATUS_SUCCESS;
}
// Nothing to do: Bind goes by the status that NdisOpenAdapter returns directly.
VOID OpenComplete(NDIS_HANDLE, NDIS_STATUS, NDIS_STATUS) {}
VOID CloseComplete(NDIS_HANDLE, NDIS_STATUS) {}
VOID RequestCompleteHandler(NDIS_HANDLE, PNDIS_REQUEST request, NDIS_STATUS status) {
  if (NdiswanImpl* n = Instance()) n->RequestComplete(request, status);
}
VOID StatusHandler(NDIS_HANDLE context, NDIS_STATUS status, PVOID buffer, UINT size) {
  if (NdiswanImpl* n = Instance()) n->Status(static_cast<Provider*>(context), status, buffer, size);
}
VOID StatusCompleteHandler(NDIS_HANDLE) {}

// Fills in the protocol handlers and registers them with NDIS. The WAN client is installed before
// the registration and taken out again if that fails.
bool NdiswanImpl::Register() {
  NDIS40_PROTOCOL_CHARACTERISTICS c{};
  c.MajorNdisVersion = 4;
  c.OpenAdapterCompleteHandler = OpenComplete;
  c.CloseAdapterCompleteHandler = CloseComplete;
  c.RequestCompleteHandler = RequestCompleteHandler;
  c.StatusHandler = StatusHandler;
  c.StatusCompleteHandler = StatusCompleteHandler;
  c.BindAdapterHandler = BindHandler;
  c.UnbindAdapterHandler = UnbindHandler;
  RtlInitUnicodeString(&c.Name, name_.c_str());
  SetWanClient(machine_, this);
  NDIS_STATUS status;
  NdisRegisterProtocol(&status, &protocol_, &c, sizeof c);
  if (status != NDIS_STATUS_SUCCESS) SetWanClient(machine_, nullptr);
  return status == NDIS_STATUS_SUCCESS;
}

// The protocol goes first while the WAN client is still in place, so completions that arrive
// meanwhile have somewhere to go.
void NdiswanImpl::Deregister() {
  NDIS_STATUS status;
  if (protocol_) NdisDeregisterProtocol(&status, protocol_);
  protocol_ = nullptr;
  SetWanClient(machine_, nullptr);
}

// Runs fn as a separate event at the current virtual time, so client code is not entered from
// inside a miniport's call. The context is set again because the event runs outside the present
// one, and fn is skipped if no instance is running by then.
void NdiswanImpl::Later(std::function<void()> fn) {
  World* w = World::Current();
  if (!w) return;
  Machine* m = &machine_;
  w->Schedule(0, [m, fn = std::move(fn)] {
    ContextScope scope(m);
    if (Instance()) fn();
  });
}

// Finds the miniport whose instance name, prefixed with "\Device\", equals the device name without
// regard to case. Adapters that are unknown or not WAN are refused before anything is opened.
void NdiswanImpl::Bind(PNDIS_STATUS status, PNDIS_STRING deviceName) {
  auto p = std::make_unique<Provider>();
  std::string name;
  for (USHORT i = 0; deviceName && i < deviceName->Length / sizeof(WCHAR); ++i)
    name += static_cast<char>(deviceName->Buffer[i]);
  for (auto& d : State().drivers)
    for (auto& m : d->miniports)
      if (registry::EqualNoCase("\\Device\\" + m->instance.name, name)) p->miniport = m.get();
  if (!p->miniport || !p->miniport->driver->IsWan()) {
    *status = NDIS_STATUS_UNSUPPORTED_MEDIA;
    return;
  }
  NDIS_MEDIUM wan = NdisMediumWan;
  UINT selected = 0;
  NDIS_STATUS openError;
  // The provider's raw address becomes the binding context. Moving the unique_ptr into providers_
  // afterwards leaves that address unchanged.
  NdisOpenAdapter(status, &openError, &p->binding, &selected, &wan, 1, protocol_, p.get(), deviceName, 0, nullptr);
  if (*status != NDIS_STATUS_SUCCESS) return;
  Provider* provider = p.get();
  providers_.push_back(std::move(p));
  // The first requests wait until the bind call has returned.
  Later([this, provider] { StartProvider(provider); });
}

// Starts a provider by a chain of requests, each sent from the answer to the one before: WAN
// information, TAPI initialisation, then the capabilities of the lines. If one of the first two
// fails, the chain ends and the provider does not become ready.
void NdiswanImpl::StartProvider(Provider* p) {
  Request(p, NdisRequestQueryInformation, OID_WAN_GET_INFO, std::vector<UCHAR>(kNdisWanInfoSize),
          [this, p](NDIS_STATUS s, std::vector<UCHAR>& b) {
            if (s != NDIS_STATUS_SUCCESS || p->gone) return;
            // The fields are read at their offsets in NDIS_WAN_INFO. Bytes 20 to 31, the memory
            // flags and the highest acceptable address, are passed over as they are not used here.
            p->info.MaxFrameSize = Get(b.data(), 0);
            p->info.MaxTransmit = Get(b.data(), 4);
            p->info.HeaderPadding = Get(b.data(), 8);
            p->info.TailPadding = Get(b.data(), 12);
            p->info.Endpoints = Get(b.data(), 16);
            p->info.FramingBits = Get(b.data(), 32);
            p->info.DesiredACCM = Get(b.data(), 36);
            // Without TAPI support there are no lines to offer, so the adapter stays bound but
            // does not become ready.
            if (!(p->info.FramingBits & TAPI_PROVIDER)) return;
            std::vector<UCHAR> init(NDIS_TAPI_PROVIDER_INITIALIZE::kSize);
            p->base = nextDeviceId_;
            Put(init.data(), NDIS_TAPI_PROVIDER_INITIALIZE::ulDeviceIDBase, p->base);
            Request(p, NdisRequestQueryInformation, OID_TAPI_PROVIDER_INITIALIZE, init,
                    [this, p](NDIS_STATUS s2, std::vector<UCHAR>& r) {
                      if (s2 != NDIS_STATUS_SUCCESS || p->gone) return;
                      // The number comes from the miniport; the limit of 256 bounds the lines
                      // created and the requests that follow.
                      ULONG count = std::min<ULONG>(Get(r.data(), NDIS_TAPI_PROVIDER_INITIALIZE::ulNumLineDevs), 256);
                      nextDeviceId_ = p->base + count;
                      for (ULONG i = 0; i < count; ++i) {
                        auto line = std::make_unique<Line>();
                        line->provider = p;
                        line->index = i;
                        line->caps.deviceId = p->base + i;
                        // The line is already on the heap, so the pointer stored in the table
                        // stays right when the unique_ptr moves into the list.
                        line->htLine = machine_.Handles().Add(line.get(), kLineTag);
                        p->lines.push_back(std::move(line));
                      }
                      // The device caps of every line; the provider is ready with the last.
                      for (auto& line : p->lines) {
                        std::vector<UCHAR> caps(NDIS_TAPI_GET_DEV_CAPS::kSize + kDevCapsRoom);
                        Put(caps.data(), NDIS_TAPI_GET_DEV_CAPS::ulDeviceID, line->caps.deviceId);
                        // Tells the miniport how much it may fill, fixed part and string room
                        // together.
                        Put(caps.data(), NDIS_TAPI_GET_DEV_CAPS::LineDevCaps + LINE_DEV_CAPS::ulTotalSize,
                            LINE_DEV_CAPS::kSize + kDevCapsRoom);
                        Line* l = line.get();
                        bool last = l == p->lines.back().get();
                        Request(p, NdisRequestQueryInformation, OID_TAPI_GET_DEV_CAPS, caps,
                                [p, l, last](NDIS_STATUS s3, std::vector<UCHAR>& c) {
                                  if (p->gone) return;
                                  const UCHAR* d = c.data() + NDIS_TAPI_GET_DEV_CAPS::LineDevCaps;
                                  ULONG room = static_cast<ULONG>(c.size() - NDIS_TAPI_GET_DEV_CAPS::LineDevCaps);
                                  // Reads a string by the size and offset the miniport wrote. The
                                  // offset is tested first so that room - off cannot wrap below
                                  // zero; a string that would leave the buffer counts as empty.
                                  // Trailing nulls go and inner ones become spaces: "A\0B\0" gives
                                  // "A B".
                                  auto text = [&](ULONG sizeField, ULONG offsetField) {
                                    ULONG n = Get(d, sizeField), off = Get(d, offsetField);
                                    if (s3 != NDIS_STATUS_SUCCESS || off > room || n > room - off) return std::string();
                                    std::string t(reinterpret_cast<const char*>(d + off), n);
                                    while (!t.empty() && t.back() == 0) t.pop_back();
                                    std::replace(t.begin(), t.end(), '\0', ' ');
                                    return t;
                                  };
                                  if (s3 == NDIS_STATUS_SUCCESS) {
                                    l->caps.name = text(LINE_DEV_CAPS::ulLineNameSize, LINE_DEV_CAPS::ulLineNameOffset);
                                    l->caps.provider =
                                        text(LINE_DEV_CAPS::ulProviderInfoSize, LINE_DEV_CAPS::ulProviderInfoOffset);
                                    l->caps.permanentLineId = Get(d, LINE_DEV_CAPS::ulPermanentLineID);
                                    l->caps.maxRate = Get(d, LINE_DEV_CAPS::ulMaxRate);
                                  }
                                  if (last) p->ready = true;
                                });
                      }
                      // With no lines the loop above sends nothing, so no answer would ever set
                      // the flag.
                      if (p->lines.empty()) p->ready = true;
                    });
          });
}

// Drops what belongs to a provider and tells the clients. The flag is set first, so that requests
// made from here on are refused. Links, calls and line handles are withdrawn at once, while the
// notices are sent later.
void NdiswanImpl::ForgetProvider(Provider* p) {
  p->gone = true;
  p->ready = false;
  for (auto it = links_.begin(); it != links_.end();) {
    if (it->second->provider != p) {
      ++it;
      continue;
    }
    // A copy, because the link that holds the callbacks is destroyed before they run.
    auto events = it->second->events;
    machine_.Handles().Remove(it->first);
    it = links_.erase(it);
    if (events.down) Later(events.down);
  }
  for (auto it = calls_.begin(); it != calls_.end();) {
    if (it->second->line->provider != p) {
      ++it;
      continue;
    }
    Line* line = it->second->line;
    ULONG call = it->first;
    auto events = line->events;
    machine_.Handles().Remove(call);
    it = calls_.erase(it);
    // The miniport will report nothing more for this call, so its client gets a closing IDLE state
    // from here; the handle in it no longer resolves.
    if (events.callState) Later([events, call] { events.callState(call, LINECALLSTATE_IDLE, 0); });
  }
  for (auto& l : p->lines) {
    machine_.Handles().Remove(l->htLine);
    // The Line objects themselves stay, since pending answers may still hold pointers to them.
    l->htLine = 0;
    l->open = false;
  }
}

void NdiswanImpl::Unbind(PNDIS_STATUS status, Provider* p) {
  // NDISTAPI ends the provider before the binding goes: its calls are cleared.
  if (p->binding && !p->gone && !p->lines.empty())
    Request(p, NdisRequestSetInformation, OID_TAPI_PROVIDER_SHUTDOWN,
            std::vector<UCHAR>(NDIS_TAPI_PROVIDER_SHUTDOWN::kSize), [](NDIS_STATUS, std::vector<UCHAR>&) {});
  // Has to follow the shutdown request above, because Request turns down a provider already marked
  // as gone.
  ForgetProvider(p);
  if (p->binding) NdisCloseAdapter(status, p->binding);
  // Cleared so that a later Request does not use the closed binding.
  p->binding = nullptr;
  *status = NDIS_STATUS_SUCCESS;
}

// Sends one request to the miniport and passes its answer, with the same buffer filled in, to
// done. For a closed provider done runs at once with NDIS_STATUS_CLOSING, so callers must be ready
// for it before Request returns.
void NdiswanImpl::Request(Provider* p, NDIS_REQUEST_TYPE type, NDIS_OID oid, std::vector<UCHAR> buffer,
                          std::function<void(NDIS_STATUS, std::vector<UCHAR>&)> done) {
  if (!p->binding || p->gone) {
    done(NDIS_STATUS_CLOSING, buffer);
    return;
  }
  // The entry must be in the list before NdisRequest, since the completion handler looks it up by
  // address and may be called during that call.
  InFlight& f = inFlight_.emplace_back();
  f.buffer = std::move(buffer);
  f.done = std::move(done);
  f.request.RequestType = type;
  // Serves set requests too: the query and set members of the union have the same layout.
  f.request.DATA.QUERY_INFORMATION.Oid = oid;
  f.request.DATA.QUERY_INFORMATION.InformationBuffer = f.buffer.data();
  f.request.DATA.QUERY_INFORMATION.InformationBufferLength = static_cast<UINT>(f.buffer.size());
  NDIS_STATUS status;
  NdisRequest(&status, p->binding, &f.request);
  // An immediate result takes the same way as a later completion, which keeps the clean-up in one
  // place.
  if (status != NDIS_STATUS_PENDING) RequestComplete(&f.request, status);
}

// Finds the entry by the request's address and ignores an address it does not know. The entry
// leaves the list before its callback runs, because callbacks often send further requests and
// change the list.
void NdiswanImpl::RequestComplete(PNDIS_REQUEST request, NDIS_STATUS status) {
  for (auto it = inFlight_.begin(); it != inFlight_.end(); ++it) {
    if (&it->request != request) continue;
    InFlight f = std::move(*it);
    inFlight_.erase(it);
    // The answer is handled outside the miniport's completion call.
    if (World* w = World::Current(); w && w->InEventCallback()) {
      // Shared because the scheduled function must be copyable, and because done needs a buffer it
      // can modify.
      auto shared = std::make_shared<InFlight>(std::move(f));
      Later([shared, status] { shared->done(status, shared->buffer); });
    } else {
      f.done(status, f.buffer);
    }
    return;
  }
}

// ---- status indications ----
void NdiswanImpl::Status(Provider* p, NDIS_STATUS status, PVOID buffer, UINT size) {
  auto* b = static_cast<UCHAR*>(buffer);
  if (status == NDIS_STATUS_TAPI_INDICATION && b && size >= NDIS_TAPI_EVENT::kSize) TapiEvent(p, b);
  if (status == NDIS_STATUS_WAN_LINE_UP && b && size >= NDIS_MAC_LINE_UP::kSize) LineUp(p, b);
  if (status == NDIS_STATUS_WAN_LINE_DOWN && b && size >= NDIS_MAC_LINE_DOWN::kSize) LineDown(p, b);
}

// Translates a miniport's TAPI event into the client's callbacks. State kept here changes at once,
// whereas the callbacks run later.
void NdiswanImpl::TapiEvent(Provider* p, const UCHAR* e) {
  auto* line = machine_.Handles().Resolve<Line>(Get(e, NDIS_TAPI_EVENT::htLine), kLineTag);
  // The event must name an open line of the very provider that sent it.
  if (!line || line->provider != p || !line->open) return;
  ULONG msg = Get(e, NDIS_TAPI_EVENT::ulMsg);
  ULONG p1 = Get(e, NDIS_TAPI_EVENT::ulParam1), p2 = Get(e, NDIS_TAPI_EVENT::ulParam2);
  // Copied so that the later callbacks do not depend on the line still having the same ones.
  TapiEvents events = line->events;
  if (msg == LINE_NEWCALL) {
    auto call = std::make_unique<Call>();
    call->line = line;
    call->hdCall = p1;
    // No state is known until the miniport's first LINE_CALLSTATE, unlike an outgoing call, which
    // starts as IDLE.
    call->state = 0;
    // Made now and not in the later callback, because the miniport reads the handle from its event
    // as soon as this call returns.
    call->htCall = machine_.Handles().Add(call.get(), kCallTag);
    ULONG ht = call->htCall;
    // NDISTAPI's handle goes back in ulParam2.
    Put(const_cast<UCHAR*>(e), NDIS_TAPI_EVENT::ulParam2, ht);
    calls_[ht] = std::move(call);
    if (events.newCall) Later([events, ht] { events.newCall(ht); });
    return;
  }
  if (msg == LINE_LINEDEVSTATE) {
    if (events.lineState) Later([events, p1] { events.lineState(p1); });
    return;
  }
  // The remaining messages concern a call, which must exist and belong to the line named in the
  // event.
  Call* call = CallOf(Get(e, NDIS_TAPI_EVENT::htCall));
  if (!call || call->line != line) return;
  ULONG ht = call->htCall;
  if (msg == LINE_CALLSTATE) {
    // Stored before the client hears of it, so inside a callback CallState may already show a
    // newer state than the one being reported.
    call->state = p1;
    if (events.callState) Later([events, ht, p1, p2] { events.callState(ht, p1, p2); });
  } else if (msg == LINE_CALLINFO) {
    if (events.callInfo) Later([events, ht, p1] { events.callInfo(ht, p1); });
  }
}

// A zero context announces a new link: one is created and its handle written back into the record
// for the miniport to use from then on. A nonzero context updates the link it names, for instance
// with another speed or window.
void NdiswanImpl::LineUp(Provider* p, UCHAR* r) {
  ULONG context = Get(r, NDIS_MAC_LINE_UP::NdisLinkContext);
  struct Link* link = context ? LinkOf(context) : nullptr;
  if (context && (!link || link->provider != p)) return;  // a context we never gave
  if (!link) {
    auto fresh = std::make_unique<struct Link>();
    fresh->provider = p;
    fresh->context = machine_.Handles().Add(fresh.get(), kLinkTag);
    fresh->headerPadding = p->info.HeaderPadding;
    fresh->tailPadding = p->info.TailPadding;
    fresh->maxSendFrameSize = p->info.MaxFrameSize;
    link = fresh.get();
    links_[fresh->context] = std::move(fresh);
    Put(r, NDIS_MAC_LINE_UP::NdisLinkContext, link->context);
  }
  link->linkHandle = Get(r, NDIS_MAC_LINE_UP::NdisLinkHandle);
  link->state.up = true;
  // The miniport gives the speed in units of 100 bit/s, so 640 becomes 64000.
  link->state.speed = Get(r, NDIS_MAC_LINE_UP::LinkSpeed) * 100;
  link->state.sendWindow = GetLe16(r + NDIS_MAC_LINE_UP::SendWindow);
  // The value by which the miniport ties the link to a call.
  link->state.call = Get(r, NDIS_MAC_LINE_UP::ConnectionWrapperID);
  ULONG l = link->context;
  // A wider window may let queued frames go out.
  Later([this, l] { Pump(l); });
}

// Removes the link at once, along with its queued frames, and tells the client afterwards. Packets
// already with the miniport stay in packets_ until SendComplete.
void NdiswanImpl::LineDown(Provider* p, const UCHAR* r) {
  ULONG context = Get(r, NDIS_MAC_LINE_DOWN::NdisLinkContext);
  struct Link* link = LinkOf(context);
  if (!link || link->provider != p) return;
  auto events = link->events;
  machine_.Handles().Remove(context);
  links_.erase(context);
  if (events.down) Later(events.down);
}

// ---- sends and receives ----
void NdiswanImpl::Pump(ULONG l) {
  struct Link* link = LinkOf(l);
  if (!link || !link->state.up || link->provider->gone) return;
  // A window of 0 counts as 1, as otherwise nothing would ever be sent.
  ULONG window = link->state.sendWindow ? link->state.sendWindow : 1;
  while (!link->queue.empty() && link->outstanding < static_cast<int>(window)) {
    std::vector<UCHAR> frame = std::move(link->queue.front());
    link->queue.pop_front();
    auto packet = std::make_unique<Packet>();
    packet->link = l;
    // Leaves free room on both sides for the miniport's own framing. With paddings of 4 and 2, a
    // 10-byte frame takes 16 bytes and starts at offset 4.
    packet->storage.assign(link->headerPadding + frame.size() + link->tailPadding, 0);
    NDIS_WAN_PACKET& w = packet->packet;
    w.StartBuffer = packet->storage.data();
    w.CurrentBuffer = w.StartBuffer + link->headerPadding;
    w.CurrentLength = static_cast<ULONG>(frame.size());
    w.EndBuffer = w.StartBuffer + packet->storage.size();
    std::memcpy(w.CurrentBuffer, frame.data(), frame.size());
    PNDIS_WAN_PACKET key = &packet->packet;
    // Entered before the send, so that a completion can find the packet even if it arrives while
    // the send call is still running.
    packets_[key] = std::move(packet);
    ++link->outstanding;
    link->state.stats.framesSent++;
    link->state.stats.bytesSent += frame.size();
    NDIS_STATUS s = WanSendToMiniport(*link->provider->miniport, UlongToHandle(link->linkHandle), key);
    // A pending packet still belongs to the miniport, and SendComplete does its accounting. Any
    // other status ends the send here.
    if (s == NDIS_STATUS_PENDING) continue;
    --link->outstanding;
    if (s != NDIS_STATUS_SUCCESS) link->state.stats.sendFailures++;
    packets_.erase(key);
  }
}

// Ends a pending send. The packet is freed even if its link has gone, while the count and the
// statistics need the link. An unknown packet is ignored.
void NdiswanImpl::SendComplete(Miniport&, PNDIS_WAN_PACKET packet, NDIS_STATUS status) {
  auto it = packets_.find(packet);
  if (it == packets_.end()) return;
  ULONG l = it->second->link;
  packets_.erase(it);
  struct Link* link = LinkOf(l);
  if (!link) return;
  --link->outstanding;
  if (status != NDIS_STATUS_SUCCESS) link->state.stats.sendFailures++;
  // A place in the window is free again, so the next queued frame can follow.
  Later([this, l] { Pump(l); });
}

// Strips the PPP header from a frame, counts it and passes the rest to the client. Failure is
// returned for a link that is unknown, down or another miniport's; a frame dropped for its content
// is counted and still answered with success.
NDIS_STATUS NdiswanImpl::Receive(Miniport& miniport, NDIS_HANDLE linkContext, const UCHAR* frame, ULONG size) {
  struct Link* link = LinkOf(HandleToUlong(linkContext));
  if (!link || link->provider->miniport != &miniport || !link->state.up) return NDIS_STATUS_FAILURE;
  ULONG at = 0;
  // The address and control bytes are skipped if present; a peer that compresses them leaves them
  // out.
  if (size >= 2 && frame[0] == 0xFF && frame[1] == 0x03) at = 2;
  std::uint16_t protocol;
  // The last byte of a PPP protocol number is odd and a first byte of two is even, which tells the
  // short form from the long one. FF 03 00 21 gives 0x0021 with the data at 4, and 21 alone gives
  // 0x21 with the data at 1.
  if (at < size && (frame[at] & 1)) {
    protocol = frame[at];
    at += 1;
  } else if (at + 2 <= size && (frame[at + 1] & 1)) {
    protocol = GetBe16(frame + at);
    at += 2;
  } else {
    link->state.stats.droppedMalformed++;
    return NDIS_STATUS_SUCCESS;
  }
  // The limit covers the information without its header. The subtraction cannot wrap, since at has
  // not passed size.
  if (size - at > link->state.mru) {
    link->state.stats.droppedTooLong++;
    return NDIS_STATUS_SUCCESS;
  }
  link->state.stats.framesReceived++;
  // Counts the whole frame as delivered, header included.
  link->state.stats.bytesReceived += size;
  // The miniport's buffer may be reused once this call returns, and the client runs later, so the
  // data is copied.
  auto information = std::make_shared<std::vector<UCHAR>>(frame + at, frame + size);
  auto events = link->events;
  if (events.frame) Later([events, protocol, information] { events.frame(protocol, *information); });
  return NDIS_STATUS_SUCCESS;
}

// ---- the clients' requests ----
std::vector<WanLineDevice> NdiswanImpl::Lines() const {
  std::vector<WanLineDevice> out;
  for (auto& p : providers_)
    if (p->ready && !p->gone)
      for (auto& l : p->lines) out.push_back(l->caps);
  return out;
}

// Searches the same lines that Lines() lists, so an id of a provider still starting or already
// gone is not found.
Line* NdiswanImpl::LineOfDevice(ULONG deviceId) const {
  for (auto& p : providers_)
    if (p->ready && !p->gone)
      for (auto& l : p->lines)
        if (l->caps.deviceId == deviceId) return l.get();
  return nullptr;
}

Call* NdiswanImpl::CallOf(ULONG htCall) const {
  auto it = calls_.find(htCall);
  return it == calls_.end() ? nullptr : it->second.get();
}

// Accepts a handle if the machine's table and this instance's own map both lead to the same link.
// A null result covers wrong tags, removed links and foreign handles.
struct Link* NdiswanImpl::LinkOf(ULONG context) const {
  auto* link = machine_.Handles().Resolve<struct Link>(context, kLinkTag);
  auto it = links_.find(context);
  return it != links_.end() && it->second.get() == link ? link : nullptr;
}

// Opens the line at the miniport, then asks it to report ringing, connection changes and loss of
// service. The client is answered after the second step, or after the first if that fails.
void NdiswanImpl::OpenLine(ULONG deviceId, TapiEvents events, Done done) {
  Line* line = LineOfDevice(deviceId);
  if (!line) return done(NDIS_STATUS_TAPI_NODRIVER);
  std::vector<UCHAR> open(NDIS_TAPI_OPEN::kSize);
  Put(open.data(), NDIS_TAPI_OPEN::ulDeviceID, deviceId);
  Put(open.data(), NDIS_TAPI_OPEN::htLine, line->htLine);
  // In place before the request, so that events sent during the open already reach the client.
  line->events = std::move(events);
  line->open = true;  // the miniport reports the open while it handles it
  Request(line->provider, NdisRequestQueryInformation, OID_TAPI_OPEN, open,
          [this, line, done](NDIS_STATUS s, std::vector<UCHAR>& r) {
            if (s != NDIS_STATUS_SUCCESS) {
              line->open = false;
              return done(s);
            }
            line->hdLine = Get(r.data(), NDIS_TAPI_OPEN::hdLine);
            std::vector<UCHAR> messages(NDIS_TAPI_SET_STATUS_MESSAGES::kSize);
            Put(messages.data(), NDIS_TAPI_SET_STATUS_MESSAGES::hdLine, line->hdLine);
            Put(messages.data(), NDIS_TAPI_SET_STATUS_MESSAGES::ulLineStates,
                LINEDEVSTATE_RINGING | LINEDEVSTATE_CONNECTED | LINEDEVSTATE_DISCONNECTED | LINEDEVSTATE_OUTOFSERVICE);
            Request(line->provider, NdisRequestSetInformation, OID_TAPI_SET_STATUS_MESSAGES, messages,
                    [done](NDIS_STATUS s2, std::vector<UCHAR>&) { done(s2); });
          });
}

// Whatever the miniport answers, the line counts as closed here and its calls are dropped, without
// the IDLE notices that the loss of a provider sends.
void NdiswanImpl::CloseLine(ULONG deviceId, Done done) {
  Line* line = LineOfDevice(deviceId);
  if (!line || !line->open) return done(NDIS_STATUS_TAPI_INVALLINEHANDLE);
  std::vector<UCHAR> close(NDIS_TAPI_HANDLE_ONLY::kSize);
  Put(close.data(), NDIS_TAPI_HANDLE_ONLY::hdLine, line->hdLine);
  Request(line->provider, NdisRequestSetInformation, OID_TAPI_CLOSE, close,
          [this, line, done](NDIS_STATUS s, std::vector<UCHAR>&) {
            line->open = false;
            for (auto it = calls_.begin(); it != calls_.end();) {
              if (it->second->line == line) {
                machine_.Handles().Remove(it->first);
                it = calls_.erase(it);
              } else {
                ++it;
              }
            }
            done(s);
          });
}

// Places an outgoing call. The record and its handle exist before the request so that state events
// arriving during dialling find their call; a refusal removes them again.
void NdiswanImpl::MakeCall(ULONG deviceId, const std::string& number, std::function<void(NDIS_STATUS, ULONG)> done) {
  Line* line = LineOfDevice(deviceId);
  if (!line || !line->open) return done(NDIS_STATUS_TAPI_INVALLINEHANDLE, 0);
  auto call = std::make_unique<Call>();
  call->line = line;
  call->htCall = machine_.Handles().Add(call.get(), kCallTag);
  ULONG ht = call->htCall;
  calls_[ht] = std::move(call);
  // The number follows the fixed part with its terminating null: "123" adds four bytes.
  std::vector<UCHAR> make(NDIS_TAPI_MAKE_CALL::kSize + number.size() + 1);
  Put(make.data(), NDIS_TAPI_MAKE_CALL::hdLine, line->hdLine);
  Put(make.data(), NDIS_TAPI_MAKE_CALL::htCall, ht);
  Put(make.data(), NDIS_TAPI_MAKE_CALL::ulDestAddressSize, static_cast<ULONG>(number.size() + 1));
  Put(make.data(), NDIS_TAPI_MAKE_CALL::ulDestAddressOffset, NDIS_TAPI_MAKE_CALL::kSize);
  // Tells the miniport to use its own defaults, as no call parameters are supplied.
  make[NDIS_TAPI_MAKE_CALL::bUseDefaultLineCallParams] = 1;
  std::memcpy(make.data() + NDIS_TAPI_MAKE_CALL::kSize, number.c_str(), number.size() + 1);
  Request(line->provider, NdisRequestQueryInformation, OID_TAPI_MAKE_CALL, make,
          [this, ht, done](NDIS_STATUS s, std::vector<UCHAR>& r) {
            // Looked up by handle, since the call may have been removed while the request was
            // under way.
            Call* c = CallOf(ht);
            if (s != NDIS_STATUS_SUCCESS || !c) {
              if (c) {
                machine_.Handles().Remove(ht);
                calls_.erase(ht);
              }
              return done(s, 0);
            }
            c->hdCall = Get(r.data(), NDIS_TAPI_MAKE_CALL::hdCall);
            done(s, ht);
          });
}

// Answer and drop differ in the request code alone. The rest of the record stays zero, so no
// user-user information is sent.
void NdiswanImpl::CallRequest(ULONG ht, NDIS_OID oid, Done done) {
  Call* c = CallOf(ht);
  if (!c) return done(NDIS_STATUS_TAPI_INVALCALLHANDLE);
  std::vector<UCHAR> request(NDIS_TAPI_CALL_UUI::kSize);
  Put(request.data(), NDIS_TAPI_CALL_UUI::hdCall, c->hdCall);
  Request(c->line->provider, NdisRequestSetInformation, oid, request,
          [done](NDIS_STATUS s, std::vector<UCHAR>&) { done(s); });
}

void NdiswanImpl::Answer(ULONG ht, Done done) { CallRequest(ht, OID_TAPI_ANSWER, std::move(done)); }

// The call stays known after a drop and goes on reporting its state; CloseCall is what removes it.
void NdiswanImpl::Drop(ULONG ht, Done done) { CallRequest(ht, OID_TAPI_DROP, std::move(done)); }

// The handle is given up once the miniport has answered, whatever the status. The second lookup
// allows for a call already removed in the meantime.
void NdiswanImpl::CloseCall(ULONG ht, Done done) {
  Call* c = CallOf(ht);
  if (!c) return done(NDIS_STATUS_TAPI_INVALCALLHANDLE);
  std::vector<UCHAR> close(NDIS_TAPI_HANDLE_ONLY::kSize);
  Put(close.data(), NDIS_TAPI_HANDLE_ONLY::hdCall, c->hdCall);
  Request(c->line->provider, NdisRequestSetInformation, OID_TAPI_CLOSE_CALL, close,
          [this, ht, done](NDIS_STATUS s, std::vector<UCHAR>&) {
            if (CallOf(ht)) {
              machine_.Handles().Remove(ht);
              calls_.erase(ht);
            }
            done(s);
          });
}

// Zero means an unknown handle, but also an incoming call whose first state has not arrived.
ULONG NdiswanImpl::CallState(ULONG ht) const {
  Call* c = CallOf(ht);
  return c ? c->state : 0;
}

// Finds the link of a connected call and attaches the client to it. The miniport is asked for the
// call's "ndis" device id, which is the link context LineUp gave it, so the link must have come up
// first. A second request fetches the link's framing limits.
void NdiswanImpl::OpenLink(ULONG ht, WanLinkEvents events, std::function<void(NDIS_STATUS, ULONG)> done) {
  Call* c = CallOf(ht);
  if (!c) return done(NDIS_STATUS_TAPI_INVALCALLHANDLE, 0);
  static const char kClass[] = "ndis";
  ULONG room = VAR_STRING::kSize + 10;
  // The class name is placed behind the room reserved for the answer, so the returned string does
  // not overwrite it.
  std::vector<UCHAR> id(NDIS_TAPI_GET_ID::kSize - VAR_STRING::kSize + room + sizeof kClass);
  Put(id.data(), NDIS_TAPI_GET_ID::hdLine, c->line->hdLine);
  Put(id.data(), NDIS_TAPI_GET_ID::hdCall, c->hdCall);
  Put(id.data(), NDIS_TAPI_GET_ID::ulSelect, LINECALLSELECT_CALL);
  Put(id.data(), NDIS_TAPI_GET_ID::ulDeviceClassSize, sizeof kClass);
  ULONG classAt = NDIS_TAPI_GET_ID::DeviceID + room;
  Put(id.data(), NDIS_TAPI_GET_ID::ulDeviceClassOffset, classAt);
  std::memcpy(id.data() + classAt, kClass, sizeof kClass);
  Put(id.data(), NDIS_TAPI_GET_ID::DeviceID + VAR_STRING::ulTotalSize, room);
  Provider* p = c->line->provider;
  Request(p, NdisRequestQueryInformation, OID_TAPI_GET_ID, id,
          [this, p, events, done](NDIS_STATUS s, std::vector<UCHAR>& r) {
            const UCHAR* v = r.data() + NDIS_TAPI_GET_ID::DeviceID;
            ULONG size = Get(v, VAR_STRING::ulStringSize), off = Get(v, VAR_STRING::ulStringOffset);
            // Accepts the answer if it holds a full four-byte context directly after the string
            // header, with sizes that agree.
            bool whole = s == NDIS_STATUS_SUCCESS && size >= 4 && off == VAR_STRING::kSize &&
                         Get(v, VAR_STRING::ulUsedSize) >= VAR_STRING::kSize + 4;
            struct Link* link = whole ? LinkOf(Get(v, off)) : nullptr;
            // A successful answer that names no link of this provider is turned into a failure, so
            // the client does not see success with link 0.
            if (!link || link->provider != p) return done(s == NDIS_STATUS_SUCCESS ? NDIS_STATUS_FAILURE : s, 0);
            // Frames that arrived before this point were counted but had no callback to go to.
            link->events = events;
            ULONG l = link->context;
            std::vector<UCHAR> info(kNdisWanLinkInfoSize);
            Put(info.data(), 0, link->linkHandle);
            Request(p, NdisRequestQueryInformation, OID_WAN_GET_LINK_INFO, info,
                    [this, l, done](NDIS_STATUS s2, std::vector<UCHAR>& i) {
                      struct Link* k = LinkOf(l);
                      if (!k) return done(NDIS_STATUS_FAILURE, 0);
                      // A miniport that cannot give link information is no obstacle: the values
                      // set by LineUp stay in use.
                      if (s2 == NDIS_STATUS_SUCCESS) {
                        k->maxSendFrameSize = Get(i.data(), 4);
                        k->headerPadding = Get(i.data(), 12);
                        k->tailPadding = Get(i.data(), 16);
                        k->state.sendFramingBits = Get(i.data(), 20);
                        k->state.recvFramingBits = Get(i.data(), 24);
                      }
                      done(NDIS_STATUS_SUCCESS, l);
                    });
          });
}

// Builds the PPP header, queues the frame and schedules the sending. True means the frame was
// queued; later failures show up in the link's statistics.
bool NdiswanImpl::SendFrame(ULONG l, std::uint16_t protocol, std::span<const UCHAR> information) {
  struct Link* link = LinkOf(l);
  if (!link || !link->state.up) return false;
  // LCP frames always carry the full address, control and protocol fields.
  bool lcp = protocol == kPppLcp;
  // With both compressions agreed, protocol 0x0021 is sent as 21, without them as FF 03 00 21. The
  // short protocol form needs a number below 0x100.
  bool acfc = !lcp && (link->state.sendFramingBits & PPP_COMPRESS_ADDRESS_CONTROL);
  bool pfc = !lcp && protocol < 0x100 && (link->state.sendFramingBits & PPP_COMPRESS_PROTOCOL_FIELD);
  std::vector<UCHAR> frame;
  if (!acfc) frame = {0xFF, 0x03};
  if (!pfc) frame.push_back(static_cast<UCHAR>(protocol >> 8));
  frame.push_back(static_cast<UCHAR>(protocol));
  // Allows four bytes for the full header on top of the limit: a maximum of 1500 admits frames of
  // up to 1504 bytes.
  if (frame.size() + information.size() > link->maxSendFrameSize + 4) return false;
  frame.insert(frame.end(), information.begin(), information.end());
  link->queue.push_back(std::move(frame));
  Later([this, l] { Pump(l); });
  return true;
}

// Hands negotiated framing to the miniport and adopts it here after the miniport has accepted it,
// so both sides change together. Until then SendFrame and Receive go on with the old values.
void NdiswanImpl::SetLinkFraming(ULONG l, ULONG sendFramingBits, ULONG recvFramingBits, ULONG sendAccm,
                                 ULONG recvAccm, ULONG mru, Done done) {
  struct Link* link = LinkOf(l);
  if (!link) return done(NDIS_STATUS_FAILURE);
  std::vector<UCHAR> info(kNdisWanLinkInfoSize);
  // In the order of the NDIS link information record, one ULONG each. The two zeros are the
  // compression bits, which are not used.
  const ULONG values[] = {link->linkHandle, link->maxSendFrameSize, mru,         link->headerPadding,
                          link->tailPadding, sendFramingBits,       recvFramingBits, 0,
                          0,                 sendAccm,              recvAccm};
  for (ULONG i = 0; i < 11; ++i) Put(info.data(), 4 * i, values[i]);
  Request(link->provider, NdisRequestSetInformation, OID_WAN_SET_LINK_INFO, info,
          [this, l, sendFramingBits, recvFramingBits, sendAccm, recvAccm, mru, done](NDIS_STATUS s,
                                                                                      std::vector<UCHAR>&) {
            if (struct Link* k = LinkOf(l); k && s == NDIS_STATUS_SUCCESS) {
              k->state.sendFramingBits = sendFramingBits;
              k->state.recvFramingBits = recvFramingBits;
              k->sendAccm = sendAccm;
              k->recvAccm = recvAccm;
              k->state.mru = mru;
            }
            done(s);
          });
}

// The pointer leads into the link itself, so it must not be kept beyond the link's removal.
const WanLinkState* NdiswanImpl::Link(ULONG l) const {
  struct Link* link = LinkOf(l);
  return link ? &link->state : nullptr;
}

}  // namespace

Ndiswan* Ndiswan::Of(Machine& machine) {
  ContextScope scope(&machine);
  return Instance();
}

// Returns false if an instance is already running or the registration fails. The instance is
// stored before Register because the NDIS handlers find it through Current().
bool StartNdiswan(Machine& machine) {
  ContextScope scope(&machine);
  Running& r = Current();
  if (r.instance) return false;
  r.instance = std::make_unique<NdiswanImpl>(machine);
  if (!r.instance->Register()) {
    r.instance.reset();
    return false;
  }
  return true;
}

// Deregisters while the instance is still in place, so handlers called meanwhile can reach it, and
// destroys it afterwards. Stopping twice does nothing.
void StopNdiswan(Machine& machine) {
  ContextScope scope(&machine);
  Running& r = Current();
  if (!r.instance) return;
  r.instance->Deregister();
  r.instance.reset();
}

// Ties start and stop to the machine's own boot and shut-down.
void AddNdiswanService(Machine& machine) {
  machine.AddBootStage(
      "NDISWAN", [](Machine& m) { StartNdiswan(m); }, [](Machine& m) { StopNdiswan(m); });
}

}  // namespace emu::ndis
