/*
 * Plays a protocol driver against NDIS. Register claims a slot, and the handlers find their
 * TestProtocol through that slot or through the binding given as context. BindAdapter opens an
 * adapter, and BindSequence then negotiates, registers the driver and sets up each controller
 * through Request and Send. Both keep the NDIS_REQUEST and its buffer in inFlight_, where
 * RequestComplete finds a pended one by address. Indications arrive in StatusIndication, which
 * records them and calls the test's callbacks.
 */
#include "windows/zelvwan/testing/TestProtocol.h"

#include <cassert>
#include <stdexcept>

#include "platform/world/World.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/include/ZelvShared.h"

namespace zelvwan::testing {

namespace {

// Must match the number of entries in kBindHandlers. Slots are handed out in order and not given
// back, so this limits registrations over the machine's whole life.
constexpr int kSlots = 4;

struct Protocols {
  std::unique_ptr<TestProtocol> slot[kSlots];
  int next = 0;
};
Protocols& All() { return emu::ThisMachine().Local<Protocols>(); }

TestBinding& B(NDIS_HANDLE context) { return *static_cast<TestBinding*>(context); }

// The bind handler receives no context belonging to the protocol, so the slot number is built into
// the function: slot 2 registers BindHandler<2>, which looks up slot[2].
template <int N>
VOID BindHandler(PNDIS_STATUS status, NDIS_HANDLE bindContext, PNDIS_STRING deviceName, PVOID, PVOID) {
  All().slot[N]->BindAdapter(status, bindContext, deviceName);
}
constexpr BIND_HANDLER kBindHandlers[kSlots] = {BindHandler<0>, BindHandler<1>, BindHandler<2>, BindHandler<3>};

VOID UnbindHandler(PNDIS_STATUS status, NDIS_HANDLE context, NDIS_HANDLE) {
  B(context).owner->UnbindAdapter(status, B(context));
}
VOID OpenComplete(NDIS_HANDLE, NDIS_STATUS, NDIS_STATUS) {}
VOID CloseComplete(NDIS_HANDLE, NDIS_STATUS) {}
VOID RequestCompleteHandler(NDIS_HANDLE context, PNDIS_REQUEST request, NDIS_STATUS status) {
  B(context).owner->RequestComplete(B(context), request, status);
}
VOID StatusHandler(NDIS_HANDLE context, NDIS_STATUS status, PVOID buffer, UINT size) {
  B(context).owner->StatusIndication(B(context), status, buffer, size);
}
VOID StatusCompleteHandler(NDIS_HANDLE) {}

std::string Narrow(const NDIS_STRING* s) {
  std::string out;
  // Length counts bytes, hence the halving to 16-bit units. Each unit is cut to one char, which
  // suits plain ASCII names. A null string or buffer gives empty text.
  for (USHORT i = 0; s && s->Buffer && i < s->Length / 2; ++i) out += static_cast<char>(s->Buffer[i]);
  return out;
}

template <class R>
std::vector<std::uint8_t> Encoded(const R& record) {
  std::vector<std::uint8_t> v(R::kSize);
  record.Encode(v);
  return v;
}

}  // namespace

std::vector<std::vector<std::uint8_t>> TestBinding::Messages(USHORT command) const {
  std::vector<std::vector<std::uint8_t>> out;
  for (const ReceivedStatus& s : statuses) {
    // The payload is a 4-byte kind word followed by the CAPI message. Shorter ones are skipped, so
    // reading the command word stays inside the data.
    if (static_cast<std::uint32_t>(s.status) != zelv::StatusCapiMessageFor(owner->Driver()) ||
        s.payload.size() < 4 + capi::kHeaderSize)
      continue;
    std::vector<std::uint8_t> m(s.payload.begin() + 4, s.payload.end());
    USHORT word = capi::GetU16(m.data() + capi::kOffsetCommand);
    bool relay = word == zelv::kRelayCommandWord;
    // Command 0 leaves relay messages out; they are returned only when the relay command word
    // itself is asked for.
    if (command == 0 ? !relay : word == command) out.push_back(std::move(m));
  }
  return out;
}

std::size_t TestBinding::Count(NDIS_STATUS status) const {
  std::size_t n = 0;
  for (const ReceivedStatus& s : statuses) n += s.status == status;
  return n;
}

TestProtocol& TestProtocol::Register(emu::Machine& machine, TestProtocolSettings settings) {
  emu::ContextScope scope(&machine);
  Protocols& all = All();
  if (all.next >= kSlots) throw std::logic_error("too many test protocols on one machine");
  int slot = all.next++;
  all.slot[slot].reset(new TestProtocol());
  TestProtocol& p = *all.slot[slot];
  p.settings_ = std::move(settings);
  p.driver_ = p.settings_.driver ? p.settings_.driver
                                 : (p.settings_.role == ProtocolRole::kCapi ? zelv::kDriverZelvCapi : zelv::kDriverZelvcom);
  // The characteristics point into this text instead of copying it, so it is a member and outlives
  // the local structure.
  p.nameText_ = std::u16string(p.settings_.name.begin(), p.settings_.name.end());
  NDIS40_PROTOCOL_CHARACTERISTICS c{};
  c.MajorNdisVersion = 4;
  NdisInitUnicodeString(&c.Name, p.nameText_.c_str());
  c.OpenAdapterCompleteHandler = OpenComplete;
  c.CloseAdapterCompleteHandler = CloseComplete;
  c.RequestCompleteHandler = RequestCompleteHandler;
  c.StatusHandler = StatusHandler;
  c.StatusCompleteHandler = StatusCompleteHandler;
  c.BindAdapterHandler = kBindHandlers[slot];
  c.UnbindAdapterHandler = UnbindHandler;
  NDIS_STATUS status;
  // NDIS can call the bind handler from inside this call, so the slot, settings_ and driver_ have
  // to be filled in before it.
  NdisRegisterProtocol(&status, &p.handle, &c, sizeof c);
  if (status != NDIS_STATUS_SUCCESS) throw std::runtime_error("NdisRegisterProtocol failed");
  return p;
}

TestProtocol::~TestProtocol() = default;

NDIS_STATUS TestProtocol::Request(TestBinding& b, NDIS_REQUEST_TYPE type, NDIS_OID oid,
                                  std::vector<std::uint8_t>& buffer, ULONG* bytes, emu::Ticks timeout) {
  if (!b.handle) return NDIS_STATUS_CLOSING;
  // A list keeps its elements in place, so the request address NDIS holds stays valid while other
  // entries come and go.
  InFlight& f = inFlight_.emplace_back();
  // NDIS works on this copy, because after a timeout the caller's buffer may be gone while the
  // request is still open.
  f.buffer = buffer;
  f.request.RequestType = type;
  // SET_INFORMATION is filled in for queries too, since the query member of the union has the same
  // layout.
  f.request.DATA.SET_INFORMATION.Oid = oid;
  f.request.DATA.SET_INFORMATION.InformationBuffer = f.buffer.data();
  f.request.DATA.SET_INFORMATION.InformationBufferLength = static_cast<UINT>(f.buffer.size());
  NDIS_STATUS status;
  NdisRequest(&status, b.handle, &f.request);
  if (status == NDIS_STATUS_PENDING) {
    emu::World* w = emu::World::Current();
    assert(w && !(w->InEventCallback() && !w->OnEmulatedThread()) && "TestProtocol::Request cannot wait here");
    // On a timeout the entry stays in the list for RequestComplete to erase. The caller's buffer
    // and bytes are left unchanged.
    if (!w->BlockUntil([&f] { return f.done; }, timeout)) {
      f.detached = true;
      return NDIS_STATUS_PENDING;
    }
    status = f.status;
  }
  buffer = f.buffer;
  if (bytes) *bytes = f.request.DATA.SET_INFORMATION.BytesRead;
  // Other requests may have been added during the wait, so the entry need not be the last one and
  // is searched by address.
  for (auto it = inFlight_.begin(); it != inFlight_.end(); ++it)
    if (&*it == &f) {
      inFlight_.erase(it);
      break;
    }
  return status;
}

NDIS_STATUS TestProtocol::Send(TestBinding& b, const std::vector<std::uint8_t>& message, bool keepApplId) {
  if (!b.handle) return NDIS_STATUS_CLOSING;
  std::size_t size = settings_.role == ProtocolRole::kCapi ? zelv::kCapiBufferZelvCapi : zelv::kCapiBufferZelvcom;
  InFlight& f = inFlight_.emplace_back();
  f.buffer.assign(size, 0);
  capi::PutU32(f.buffer.data(), zelv::kMessageKindCapi);
  // The buffer is sent at its full fixed size, with 4 bytes taken by the kind word. A longer
  // message is cut: of 4,034 octets, 4,030 remain for it.
  std::size_t n = message.size() < size - 4 ? message.size() : size - 4;
  std::copy(message.begin(), message.begin() + static_cast<long>(n), f.buffer.begin() + 4);
  if (!keepApplId && n >= 4) capi::PutU16(f.buffer.data() + 4 + capi::kOffsetApplId, driver_);
  f.request.RequestType = NdisRequestSetInformation;
  f.request.DATA.SET_INFORMATION.Oid = zelv::OID_PRIVATE_CAPI_MESSAGE;
  f.request.DATA.SET_INFORMATION.InformationBuffer = f.buffer.data();
  f.request.DATA.SET_INFORMATION.InformationBufferLength = static_cast<UINT>(size);
  NDIS_STATUS status;
  NdisRequest(&status, b.handle, &f.request);
  if (status == NDIS_STATUS_PENDING) {
    // Nobody waits for this request, so its completion erases the entry together with the buffer.
    f.detached = true;
  } else {
    inFlight_.pop_back();
  }
  return status;
}

USHORT TestProtocol::Listen(TestBinding& b, USHORT controller, ULONG infoMask, ULONG cipMask, ULONG cipMask2) {
  zelv::ListenReqRecord r;
  r.driver = driver_;
  r.controller = controller;
  r.infoMask = infoMask;
  r.cipMask = cipMask;
  r.cipMask2 = cipMask2;
  // Preset as the failure mark: if no answer is written into the record, decoding it gives 0xFFFF
  // back, which is why the status of Set is not looked at.
  r.info = 0xFFFF;
  auto v = Encoded(r);
  Set(b, zelv::OID_PRIVATE_LISTEN, v);
  r.Decode(v);
  return r.info;
}

void TestProtocol::Unbind(TestBinding& b) {
  // A closed binding has no handle, so a second Unbind does nothing.
  if (!b.handle) return;
  std::vector<std::uint8_t> result(4);
  // Disconnect-all needs the open handle and so precedes the close. Clearing the handle afterwards
  // makes later Request and Send calls return NDIS_STATUS_CLOSING.
  Set(b, zelv::OID_PRIVATE_DISC_ALL, result);
  NDIS_STATUS s;
  NdisCloseAdapter(&s, b.handle);
  b.handle = nullptr;
}

void TestProtocol::BindAdapter(PNDIS_STATUS status, NDIS_HANDLE, PNDIS_STRING deviceName) {
  auto owned = std::make_unique<TestBinding>();
  TestBinding& b = *owned;
  b.owner = this;
  b.device = Narrow(deviceName);
  // The binding lives on the heap, so the address given to NDIS as context survives growth of the
  // vector. It stays listed even when the open fails, leaving bindStatus readable.
  bindings.push_back(std::move(owned));
  NDIS_MEDIUM medium = NdisMediumWan;
  UINT selected = 0;
  NDIS_STATUS openError;
  NdisOpenAdapter(&b.bindStatus, &openError, &b.handle, &selected, &medium, 1, handle, &b, deviceName, 0, nullptr);
  if (b.bindStatus == NDIS_STATUS_SUCCESS) BindSequence(b);
  *status = b.bindStatus;
}

void TestProtocol::BindSequence(TestBinding& b) {
  zelv::NegotiateRecord n;
  n.version = zelv::kNegotiateVersion;
  n.request = settings_.negotiateRequest ? settings_.negotiateRequest : zelv::kNegotiateRequestWord;
  auto nv = Encoded(n);
  NDIS_STATUS s = Set(b, zelv::OID_PRIVATE_NEGOTIATE, nv);
  n.Decode(nv);
  b.negotiateAnswer = n.answer;
  // Success alone is not enough; the answer word must match too. Otherwise the adapter is closed
  // and the handle cleared, so the binding can send nothing more.
  if (s != NDIS_STATUS_SUCCESS || n.answer != zelv::kNegotiateAnswerWord) {
    NdisCloseAdapter(&s, b.handle);
    b.handle = nullptr;
    b.bindStatus = STATUS_UNSUCCESSFUL;
    return;
  }
  bool capiRole = settings_.role == ProtocolRole::kCapi;
  zelv::RegisterDriverRecord r;
  r.driver = driver_;
  r.messageBufferSize = 2048;
  r.maxLogicalConnection = 1;
  r.maxBDataBlocks = 7;
  r.maxBDataLen = capiRole ? 4000 : 2048;
  // A marker to be overwritten: a request that succeeds but leaves it in place counts as a failed
  // registration.
  r.firstController = 0xDEAD;
  const std::uint16_t version[4] = {2, 0, 0, static_cast<std::uint16_t>(capiRole ? 391 : 145)};
  for (int i = 0; i < 4; ++i) r.version[i] = version[i];
  auto rv = Encoded(r);
  emu::Ticks start = emu::World::Current()->Now();
  s = Set(b, zelv::OID_PRIVATE_REGISTER_DRIVER, rv);
  // Virtual time that moved during Set shows the request had to wait; NDIS_STATUS_PENDING means it
  // was still open at the timeout.
  b.registrationPended = emu::World::Current()->Now() != start || s == NDIS_STATUS_PENDING;
  r.Decode(rv);
  if (s != NDIS_STATUS_SUCCESS || r.firstController == 0xDEAD) {
    b.bindStatus = s != NDIS_STATUS_SUCCESS ? s : STATUS_UNSUCCESSFUL;
    return;
  }
  b.firstController = r.firstController;
  b.controllerCount = r.controllerCount;
  // Controllers whose profile request fails keep 64 zero bytes, and those without a LISTEN keep
  // 0xFFFF.
  b.profiles.assign(b.controllerCount, std::vector<std::uint8_t>(zelv::kProfileSize));
  b.listenInfo.assign(b.controllerCount, 0xFFFF);
  if (!capiRole) {
    for (USHORT i = 0; i < b.controllerCount; ++i) {
      std::vector<std::uint8_t> m(32);
      capi::MessageWriter w(m.data(), m.size());
      const std::uint8_t specific[5] = {3, static_cast<std::uint8_t>(b.firstController + i), 0, 0, 0};
      w.Begin(driver_, capi::kManufacturerReq, 0).U32(b.firstController + i).U32(zelv::kCapiManufacturerId);
      w.Struct(specific, sizeof specific);
      m.resize(w.Finish());
      Send(b, m);
    }
  }
  for (USHORT i = 0; i < b.controllerCount; ++i) {
    // Requests carry global controller numbers: with firstController 3 and two controllers, i = 0
    // and 1 give 3 and 4.
    USHORT controller = static_cast<USHORT>(b.firstController + i);
    std::vector<std::uint8_t> profile(zelv::kProfileSize);
    // The same buffer carries the controller number down in its first four bytes and the profile
    // back.
    capi::PutU32(profile.data(), controller);
    if (Set(b, zelv::OID_PRIVATE_GET_PROFILE, profile) == NDIS_STATUS_SUCCESS) b.profiles[i] = profile;
    if (capiRole) {
      std::vector<std::uint8_t> m(32);
      capi::MessageWriter w(m.data(), m.size());
      const std::uint8_t listen[7] = {1, 0, 4, 0xCF, 0, 0, 0};
      w.Begin(driver_, capi::kFacilityReq, 0).U32(controller).U16(3).Struct(listen, sizeof listen);
      m.resize(w.Finish());
      Send(b, m);
    } else {
      std::vector<std::uint8_t> ext(zelv::ExtProfileRecord::kSize);
      capi::PutU16(ext.data(), controller);
      Set(b, zelv::OID_PRIVATE_EXT_PROFILE, ext);
      for (const MsnSetting& msn : settings_.msns) {
        // Settings count controllers from 1 on this adapter while i starts at 0: with
        // firstController 3, a setting for controller 2 matches at i = 1 and goes out as 4.
        if (msn.controller != i + 1) continue;
        zelv::AcceptMsnRecord a;
        a.driver = driver_;
        a.controller = controller;
        a.port = msn.port;
        a.cipMask = msn.cipMask;
        a.maxIncomingLines = 1;
        std::size_t k = 0;
        // Takes at most 80 characters, so the ending zero lands at index 80 at the latest and
        // longer numbers are cut.
        for (; k < 80 && k < msn.number.size(); ++k) a.number[k] = msn.number[k];
        a.number[k] = 0;
        auto av = Encoded(a);
        Set(b, zelv::OID_PRIVATE_ACCEPT_MSN, av);
      }
    }
    if (settings_.listen)
      b.listenInfo[i] = capiRole ? Listen(b, controller, 0x5FF, 0xFFFFFFFF) : Listen(b, controller, 0xFF, 1);
  }
  b.bindStatus = NDIS_STATUS_SUCCESS;
}

void TestProtocol::UnbindAdapter(PNDIS_STATUS status, TestBinding& b) {
  Unbind(b);
  *status = NDIS_STATUS_SUCCESS;
}

void TestProtocol::RequestComplete(TestBinding&, PNDIS_REQUEST request, NDIS_STATUS status) {
  for (auto it = inFlight_.begin(); it != inFlight_.end(); ++it) {
    // Requests are told apart by address, which is why the NDIS_REQUEST must not move while it is
    // open.
    if (&it->request != request) continue;
    it->done = true;
    it->status = status;
    // A waiting Request still refers to its entry and removes it itself, so only detached ones are
    // erased here.
    if (it->detached) inFlight_.erase(it);
    return;
  }
}

void TestProtocol::StatusIndication(TestBinding& b, NDIS_STATUS status, PVOID buffer, UINT size) {
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  ++indications;
  // A null buffer is recorded as an empty payload whatever size says. With recording off, the
  // counter, the reset flag and the callbacks still work.
  if (recordStatuses) b.statuses.push_back({status, std::vector<std::uint8_t>(p, p ? p + size : p)});
  auto s = static_cast<std::uint32_t>(status);
  if (s == zelv::STATUS_PRIVATE_RESET_START) b.resetRunning = true;
  if (s == zelv::STATUS_PRIVATE_RESET_END) b.resetRunning = false;
  // The size test comes first, so the command word is read only from a payload that holds a whole
  // header.
  bool relay = s == zelv::StatusCapiMessageFor(driver_) && size >= 4 + capi::kHeaderSize &&
               capi::GetU16(p + 4 + capi::kOffsetCommand) == zelv::kRelayCommandWord;
  // Relay messages are kept from onMessage and go to onConfigBlock instead, provided the whole
  // relay record has arrived.
  if (s == zelv::StatusCapiMessageFor(driver_) && size >= 4 + capi::kHeaderSize && onMessage && !relay) {
    std::vector<std::uint8_t> m(p + 4, p + size);
    onMessage(b, m);
  }
  if (relay && onConfigBlock && size >= zelv::kRelayRecordSize) {
    std::vector<std::uint8_t> block(p + zelv::kRelayBlockOffset, p + zelv::kRelayRecordSize);
    onConfigBlock(b, block);
  }
}

}  // namespace zelvwan::testing
