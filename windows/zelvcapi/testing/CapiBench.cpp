/*
 * Builds an emulated machine that runs the ZelvCAPI driver over a fake WAN miniport, and drives it
 * from both ends. From below, Bench indicates statuses and messages to the driver, while FwSet
 * answers the driver's private OIDs and records them in the machine's FakeWanState. From above,
 * App opens the device as a user process and turns requests into I/O calls. Completions mostly go
 * through the world's queue, so results show up once the world has run. The usual order is to
 * construct Bench, Boot, then Open, Register and Put on an App.
 */
#include "windows/zelvcapi/testing/CapiBench.h"

#include <unistd.h>

#include <cstring>

#include "platform/ndis/NdisLoader.h"
#include "platform/ndis/NdisProtocol.h"
#include "platform/nt/ServiceLoader.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/include/DriverConfig.h"
#include "windows/include/PrivateOid.h"
#include "windows/include/ZelvCapiIoctl.h"
#include "windows/include/ZelvShared.h"
#include "windows/zelvcapi/CapiDriver.h"
#include "windows/zelvcapi/Module.h"

namespace zelvcapi::testing {

namespace {

constexpr const char* kFakeWanModule = "fakewan.sys";

struct Handles {
  NDIS_HANDLE wrapper = nullptr;
};

// The context is the FakeAdapter address that FwInitialize gave to NDIS, so an adapter must not
// move in memory once it is initialized.
FakeAdapter* AdapterOf(NDIS_HANDLE context) { return static_cast<FakeAdapter*>(context); }

// Accepts only the WAN medium, then pairs the miniport with its FakeAdapter by position: the
// second miniport in the driver's list uses adapters[1].
NDIS_STATUS FwInitialize(PNDIS_STATUS, PUINT selected, PNDIS_MEDIUM media, UINT count, NDIS_HANDLE handle,
                         NDIS_HANDLE) {
  UINT i = 0;
  while (i < count && media[i] != NdisMediumWan) ++i;
  if (i == count) return NDIS_STATUS_UNSUPPORTED_MEDIA;
  *selected = i;
  emu::ndis::Miniport* m = emu::ndis::MiniportFromHandle(handle);
  std::size_t index = 0;
  for (auto& x : m->driver->miniports) {
    if (x.get() == m) break;
    ++index;
  }
  // A deque that grows at its end keeps its elements in place, so the addresses NDIS holds as
  // contexts stay valid. An instance without settings gets a default FakeAdapter.
  auto& adapters = FakeWan(emu::ThisMachine()).adapters;
  while (adapters.size() <= index) adapters.emplace_back();
  FakeAdapter& a = adapters[index];
  a.handle = handle;
  NdisMSetAttributesEx(handle, &a, 0, 0, NdisInterfaceInternal);
  return NDIS_STATUS_SUCCESS;
}

VOID FwHalt(NDIS_HANDLE) {}
NDIS_STATUS FwReset(PBOOLEAN, NDIS_HANDLE) { return NDIS_STATUS_SUCCESS; }
NDIS_STATUS FwSend(NDIS_HANDLE, NDIS_HANDLE, PNDIS_WAN_PACKET) { return NDIS_STATUS_SUCCESS; }
NDIS_STATUS FwQuery(NDIS_HANDLE, NDIS_OID, PVOID, ULONG, PULONG, PULONG) { return NDIS_STATUS_INVALID_OID; }

// Completes a request for which FwSet returns NDIS_STATUS_PENDING. The answer is filled in just
// before the completion, while the request's buffer is still on loan to the miniport. Even with
// delay 0 this runs from the world's queue and not inside FwSet.
void CompleteLater(FakeAdapter* a, std::function<void()> fill, NDIS_STATUS status, emu::Ticks delay = 0) {
  // The machine is captured now because the queued callback has to enter its context again before
  // it calls NDIS.
  emu::Machine* machine = &emu::ThisMachine();
  emu::World::Current()->Schedule(delay, [machine, a, fill, status] {
    emu::ContextScope scope(machine);
    if (fill) fill();
    NdisMSetInformationComplete(a->handle, status);
  });
}

// The private OIDs are all set requests, and their answers are written back into the same buffer.
// The OID is recorded before the switch, so an unknown one shows up in oids too.
NDIS_STATUS FwSet(NDIS_HANDLE context, NDIS_OID oid, PVOID buffer, ULONG length, PULONG read, PULONG needed) {
  FakeAdapter* a = AdapterOf(context);
  auto* p = static_cast<std::uint8_t*>(buffer);
  a->oids.push_back(oid);
  *read = length;
  *needed = 0;
  switch (oid) {
    case OID_PRIVATE_NEGOTIATE:
      capi::PutU32(p + 8, a->wrongAnswerWord ? 0 : zelv::kNegotiateAnswerWord);
      return NDIS_STATUS_SUCCESS;
    case OID_PRIVATE_REGISTER_DRIVER: {
      auto fill = [a, p] {
        capi::PutU16(p + 20, a->firstController);
        capi::PutU16(p + 22, a->controllerCount);
      };
      if (a->pendRegister) {
        // The request stays open with its buffer remembered here until CompleteRegister fills in
        // the controllers and completes it.
        a->pendingBuffer = p;
        a->pendingStatus = NDIS_STATUS_PENDING;
        return NDIS_STATUS_PENDING;
      }
      fill();
      return NDIS_STATUS_SUCCESS;
    }
    case OID_PRIVATE_LISTEN:
      a->listens.push_back(capi::GetU16(p + 2));
      // The Info word is read from listenInfo when the completion runs, not when the request
      // arrives.
      CompleteLater(a, [a, p] { capi::PutU16(p + 18, a->listenInfo); }, NDIS_STATUS_SUCCESS);
      return NDIS_STATUS_PENDING;
    case OID_PRIVATE_CAPI_MESSAGE: {
      // The message starts behind a 4-octet prefix. Its length field leaves out the data of a
      // DATA_B3_REQ, so the data length at offset 16 is added: a field of 22 with 100 octets of
      // data records 122 octets.
      const std::uint8_t* m = p + 4;
      std::size_t n = capi::GetU16(m);
      if ((m[4] == capi::kDataB3) && m[5] == capi::kReq) n += capi::GetU16(m + 16);
      a->sent.emplace_back(m, m + n);
      // The handler runs later from the queue, when sent may have grown or been cleared, so it
      // gets its own copy of the message.
      Bytes copy = a->sent.back();
      if (a->onMessage) {
        emu::Machine* machine = &emu::ThisMachine();
        auto handler = a->onMessage;
        emu::World::Current()->Schedule(0, [machine, handler, copy] {
          emu::ContextScope scope(machine);
          handler(copy);
        });
      }
      if (a->pendCapiMessages) {
        CompleteLater(a, nullptr, NDIS_STATUS_SUCCESS);
        return NDIS_STATUS_PENDING;
      }
      return NDIS_STATUS_SUCCESS;
    }
    case OID_PRIVATE_GET_PROFILE:
    case OID_PRIVATE_GET_GLOBAL_PROFILE:
    case OID_PRIVATE_GET_MANUFACTURER: {
      auto fill = [a, p, oid] {
        // The controller number arrives in the first four octets, which the memset below wipes, so
        // it has to be read first. A profile answer returns it at offset 60.
        std::uint32_t controller = capi::GetU32(p);
        std::memset(p, 0, 64);
        if (oid == OID_PRIVATE_GET_MANUFACTURER) {
          std::memcpy(p, "ZELVANOUR AG", 12);
          return;
        }
        capi::PutU16(p, static_cast<std::uint16_t>(a->controllerCount));
        capi::PutU16(p + 2, 2);  // B channels
        capi::PutU32(p + 8, 0x3);
        capi::PutU32(p + 12, 0x3);
        capi::PutU32(p + 16, 0x1);
        if (a->bundlingProfile) p[52] |= 1;
        capi::PutU32(p + 60, controller);
      };
      if (a->queryDelay) {
        CompleteLater(a, fill, NDIS_STATUS_SUCCESS, a->queryDelay);
        return NDIS_STATUS_PENDING;
      }
      fill();
      return NDIS_STATUS_SUCCESS;
    }
    // The 24-octet record is decoded, answered and encoded back in place. A read also delivers
    // text into a separate buffer that the record names by handle; if the handle does not resolve,
    // status 0 goes back with no octets delivered.
    case zelv::OID_PRIVATE_DEBUG_CMD: {
      a->debugCommands.emplace_back(p, p + 24);
      zelv::DebugCmdRecord r;
      r.Decode({p, 24});
      r.status = 0;
      r.bytesDelivered = 0;
      if (r.operation == zelv::kDebugOpRead) {
        auto* out = emu::ThisMachine().Handles().Resolve<zelv::DebugOutputBuffer>(r.output, zelv::kDebugOutputTag);
        if (out) {
          // The text is cut to the room offered: 100 octets for a buffer of 64 deliver 64.
          // debugText is not used up, so the next read starts at its beginning again.
          std::size_t n = std::min<std::size_t>(a->debugText.size(), out->size);
          std::memcpy(out->data, a->debugText.data(), n);
          r.bytesDelivered = static_cast<std::uint32_t>(n);
        }
      }
      r.Encode({p, 24});
      return NDIS_STATUS_SUCCESS;
    }
    case zelv::OID_PRIVATE_CONFIG_CMD: {
      // The block is recorded as received, before configResult may change its copy. The copy goes
      // back with the request's full length, so configResult must not shorten it.
      Bytes block(p, p + length);
      a->configBlocks.push_back(block);
      std::uint32_t result = a->configResult ? a->configResult(block) : 0;
      std::memcpy(p, block.data(), length);
      // Written after the copy back, so the return value of configResult wins over anything it put
      // into the status word itself.
      capi::PutU32(p + zelv::DriverConfigHeader::kOffsetStatus, result);
      // Only blocks addressed to kConfigTargetCom get this second answer. It is queued, so the set
      // request returns first, and it carries the value comCompletion has now, even if a test
      // changes it before the indication runs.
      if (a->comCompletion && capi::GetU16(p + zelv::DriverConfigHeader::kOffsetApplId) == zelv::kConfigTargetCom) {
        emu::Machine* machine = &emu::ThisMachine();
        std::uint32_t done = *a->comCompletion;
        emu::World::Current()->Schedule(0, [machine, a, done] {
          emu::ContextScope scope(machine);
          std::uint8_t payload[zelv::kConfigDoneSize] = {};
          capi::PutU32(payload, done);
          NdisMIndicateStatus(a->handle, static_cast<NDIS_STATUS>(zelv::STATUS_PRIVATE_CONFIG_DONE), payload,
                              sizeof payload);
          NdisMIndicateStatusComplete(a->handle);
        });
      }
      return NDIS_STATUS_SUCCESS;
    }
    case zelv::OID_PRIVATE_TRACE_CMD:
      a->traceCommands.emplace_back(p, p + length);
      capi::PutU32(p + zelv::TraceCmdRecord::kOffsetStatus, 0);
      return NDIS_STATUS_SUCCESS;
    case zelv::OID_PRIVATE_VENDORSPEC_OP:
      a->vendorOps.emplace_back(p, p + length);
      capi::PutU32(p + zelv::VendorOpRecord::kOffsetStatus, a->vendorResult);
      // Inverting the first data octet makes the answer differ from the request: 0x12 comes back
      // as 0xED. vendorOps keeps the octets as they arrived.
      if (length > zelv::VendorOpRecord::kOffsetData) p[zelv::VendorOpRecord::kOffsetData] ^= 0xFF;  // an answer
      return static_cast<NDIS_STATUS>(a->vendorResult);
    case OID_PRIVATE_DISC_ALL:
      capi::PutU32(p, a->discAllResult);
      return NDIS_STATUS_SUCCESS;
    default:
      return NDIS_STATUS_INVALID_OID;
  }
}

NTSTATUS FwEntry(PDRIVER_OBJECT driver, PUNICODE_STRING path) {
  // The wrapper handle lives in the machine's own storage, so several emulated machines can each
  // load this module.
  Handles& h = emu::ThisMachine().Local<Handles>();
  NdisInitializeWrapper(&h.wrapper, driver, path, nullptr);
  NDIS40_MINIPORT_CHARACTERISTICS c{};
  c.MajorNdisVersion = 4;
  c.Reserved = NDIS_USE_WAN_WRAPPER;
  c.InitializeHandler = FwInitialize;
  c.HaltHandler = FwHalt;
  c.QueryInformationHandler = FwQuery;
  c.SetInformationHandler = FwSet;
  c.ResetHandler = FwReset;
  c.WanSendHandler = FwSend;
  return NdisMRegisterMiniport(h.wrapper, &c, sizeof c);
}

// The process id keeps test programs that run side by side apart. Within one process the name must
// be unique among live benches, because a second use deletes the first one's directory.
std::filesystem::path TestDisk(const std::string& name) {
  auto p = std::filesystem::temp_directory_path() / ("zelv_zelvcapi_" + std::to_string(::getpid())) / name;
  std::filesystem::remove_all(p);
  return p;
}

}  // namespace

// Returns copies in the order sent and leaves sent untouched, so a second call gives the same
// messages again. Clear sent to start afresh.
std::vector<Bytes> FakeAdapter::Sent(std::uint16_t command) const {
  std::vector<Bytes> out;
  for (const auto& m : sent)
    if (Command(m) == command) out.push_back(m);
  return out;
}

FakeWanState& FakeWan(emu::Machine& machine) { return machine.Local<FakeWanState>(); }

// The settings must be stored before the adapter instances are created, since FwInitialize looks
// them up by index at boot. The machine belongs to the world, which therefore has to outlive the
// bench.
Bench::Bench(emu::World& world, const std::string& name, std::vector<FakeAdapter> adapters, bool capi20Entry)
    : world_(world), machine_(world.AddMachine({name, emu::OsKind::kWin2000, TestDisk(name)})) {
  emu::ContextScope scope(&machine_);
  auto& state = FakeWan(machine_);
  for (auto& a : adapters) state.adapters.push_back(std::move(a));
  machine_.InstallModule(emu::ModuleImage{kFakeWanModule, {{"DriverEntry", emu::AsProc(FwEntry)}}, {}});
  for (unsigned i = 0; i < state.adapters.size(); ++i) emu::ndis::CreateAdapterInstance(machine_, kFakeWanService, i);
  Install(machine_);
  if (capi20Entry) WriteCapi20Entry(machine_, 1);
}

Bench::~Bench() {
  if (machine_.Running()) machine_.Shutdown();
}

FakeAdapter& Bench::Adapter(std::size_t index) { return FakeWan(machine_).adapters.at(index); }

// Stages run in the order they are added, so driverFirst decides whether the driver finds adapters
// when it starts or has to bind to them as they appear.
void Bench::Boot(bool driverFirst, std::function<void()> between) {
  auto middle = [between](emu::Machine&) {
    if (between) between();
  };
  if (driverFirst) {
    emu::nt::AddDriverServiceLoader(machine_);
    machine_.AddBootStage("test", middle);
    emu::ndis::AddMiniportLoader(machine_, kFakeWanService, kFakeWanModule);
  } else {
    emu::ndis::AddMiniportLoader(machine_, kFakeWanService, kFakeWanModule);
    machine_.AddBootStage("test", middle);
    emu::nt::AddDriverServiceLoader(machine_);
  }
  machine_.Boot();
  // Binding may need completions that are still queued; running them here means the driver is
  // settled when Boot returns.
  world_.RunUntilIdle();
  emu::ContextScope scope(&machine_);
  // This reflects only whether the driver is loaded, not the exact code its entry routine
  // returned.
  entryStatus_ = DriverLoaded() ? 0 : STATUS_UNSUCCESSFUL;
}

bool Bench::DriverLoaded() const { return emu::nt::FindDriver(machine_, kServiceName) != nullptr; }

// Puts the 4-octet message kind in front of the message, as the driver expects it: a 12-octet
// message becomes a payload of 16.
void Bench::Indicate(std::size_t adapter, const Bytes& message, emu::Ticks limit) {
  Bytes buffer(4);
  capi::PutU32(buffer.data(), kCapiMessageKind);
  buffer.insert(buffer.end(), message.begin(), message.end());
  IndicateStatus(adapter, STATUS_PRIVATE_CAPI_MESSAGE_CAPI, buffer, limit);
}

void Bench::IndicateStatus(std::size_t adapter, std::uint32_t status, const Bytes& payload, emu::Ticks limit) {
  emu::ContextScope scope(&machine_);
  FakeAdapter& a = Adapter(adapter);
  // NDIS takes a writable pointer, so a copy is passed and the caller's payload cannot be changed.
  // An empty payload goes up as null with length 0.
  Bytes copy = payload;
  NdisMIndicateStatus(a.handle, static_cast<NDIS_STATUS>(status), copy.empty() ? nullptr : copy.data(),
                      static_cast<UINT>(copy.size()));
  NdisMIndicateStatusComplete(a.handle);
  world_.RunUntilIdle(limit);
}

// Ends a registration held by pendRegister. The controller range is filled in only for success,
// and the buffer is forgotten before completing, as it belongs to the requester again from then
// on. The world is not run here, so call Run to see what follows.
void Bench::CompleteRegister(std::size_t adapter, NDIS_STATUS status) {
  emu::ContextScope scope(&machine_);
  FakeAdapter& a = Adapter(adapter);
  if (a.pendingBuffer && status == NDIS_STATUS_SUCCESS) {
    capi::PutU16(a.pendingBuffer + 20, a.firstController);
    capi::PutU16(a.pendingBuffer + 22, a.controllerCount);
  }
  a.pendingBuffer = nullptr;
  a.pendingStatus.reset();
  NdisMSetInformationComplete(a.handle, status);
}

void Bench::HaltAdapter(std::size_t adapter) {
  emu::ContextScope scope(&machine_);
  auto* driver = emu::ndis::FindMiniportDriver(machine_, kFakeWanService);
  emu::ndis::HaltMiniport(*driver->miniports.at(adapter));
  world_.RunUntilIdle();
}

void Bench::EnableLog(std::uint32_t mask, std::uint32_t size) {
  emu::ContextScope scope(&machine_);
  emu::nt::IrqlScope irql(PASSIVE_LEVEL);
  // A ring is created only if there is none, so a later call changes the mask but not the size.
  if (!Globals().Ring.Buffer) DebugCommand(nullptr, zelv::kDebugOpBuffer, size, nullptr, 0, nullptr);
  Globals().LogMask = mask;
  // Bindings carry their own copy of the mask, so those present now are updated along with the
  // global one.
  for (BindingRecord* b : Globals().Contr2Prot)
    if (b) b->LogMask = mask;
}

std::string Bench::TakeLog() {
  emu::ContextScope scope(&machine_);
  std::vector<UCHAR> text(Globals().Ring.Size + 1);
  ULONG n = RingRead(text.data(), static_cast<ULONG>(text.size()));
  return std::string(text.begin(), text.begin() + n);
}

// ---- App ----

App::App(Bench& bench, bool admin, const std::string& name) : App(bench.Machine(), admin, name) {}

// The exit callback and read completions can outlive this object. They share alive_, which the
// destructor sets to false, and check it before they touch any member.
App::App(emu::Machine& machine, bool admin, const std::string& name)
    : machine_(machine),
      process_(&machine.StartProcess(name, emu::UserAccount{admin ? "admin" : "user", admin})),
      readBuffer_(std::make_shared<Bytes>(0x1018)),
      alive_(std::make_shared<bool>(true)) {
  // As the system runs a process down: its requests are cancelled, then its handles closed.
  emu::Machine* machinePtr = &machine;
  emu::Process* process = process_;
  auto alive = alive_;
  process_->AtExit([this, machinePtr, process, alive] {
    if (!*alive) return;
    emu::nt::CancelProcessIo(*machinePtr, *process);
    keepReading_ = false;
    file_.reset();
  });
}

// The flag is cleared before closing, so a read that the close completes returns at once instead
// of storing into an object being destroyed.
App::~App() {
  *alive_ = false;
  Close();
}

NTSTATUS App::Open() {
  std::string name;
  {
    // The lock covers the lookup and the copy of the name. It is released before the file is
    // opened, because opening runs driver code.
    std::lock_guard lock(machine_.Registry().Mutex());
    auto key = machine_.Registry().Open("HKEY_LOCAL_MACHINE\\SOFTWARE\\CAPI20\\1");
    const emu::registry::Value* v = key ? key->FindValue("DeviceName") : nullptr;
    name = v && v->AsString() ? *v->AsString() : "CAPI201";
  }
  return emu::nt::OpenUserFile(machine_, process_, "\\??\\" + name, 0x80000000 | 0x40000000, 3, false, file_);
}

// Sends the limits as an encoded parameter block and gets the two-octet ApplID back. The first
// READ is posted only after success; on failure applId_ keeps its old value.
NTSTATUS App::Register(std::uint16_t maxBDataBlocks, std::uint16_t maxBDataLen, std::uint16_t messageBufferSize,
                       std::uint16_t maxLogicalConnection) {
  zelv::CapiRegisterParams params{messageBufferSize, maxLogicalConnection, maxBDataBlocks, maxBDataLen};
  Bytes in(zelv::CapiRegisterParams::kSize);
  params.Encode(in);
  Bytes out;
  NTSTATUS status = Control(zelv::IOCTL_CAPI_REGISTER, in, &out, 2);
  if (status == STATUS_SUCCESS && out.size() >= 2) {
    applId_ = capi::GetU16(out.data());
    keepReading_ = true;
    PostRead();
  }
  return status;
}

NTSTATUS App::Release() { return Control(zelv::IOCTL_CAPI_RELEASE, {}, nullptr, 0); }

NTSTATUS App::Put(const Bytes& message, bool run) {
  putBuffer_.assign(message.begin(), message.end());
  // The ApplID sits at offset 2. A message under four octets has no room for it and is sent
  // unchanged.
  if (putBuffer_.size() >= 4) capi::PutU16(putBuffer_.data() + 2, applId_);
  return PutRaw(putBuffer_, run);
}

NTSTATUS App::PutRaw(const Bytes& bytes, bool run) {
  if (!file_) return STATUS_INVALID_HANDLE;
  // A holder other than this object means an earlier write's completion may still fire. A fresh
  // result keeps that late outcome from being taken for this write's.
  if (!writeResult_ || writeResult_.use_count() > 1) writeResult_ = std::make_shared<std::optional<NTSTATUS>>();
  writeResult_->reset();
  auto result = writeResult_;
  NTSTATUS status = file_->Write(bytes.data(), static_cast<ULONG>(bytes.size()), 0,
                                 [result](NTSTATUS s, ULONG_PTR) { *result = s; });
  // A pending write runs the world until its completion has stored a status. If none was stored,
  // STATUS_PENDING is returned.
  if (status == STATUS_PENDING) {
    machine_.GetWorld().RunUntil([result] { return result->has_value(); });
    status = result->value_or(STATUS_PENDING);
  }
  if (run) Run();
  return status;
}

// Waits for the outcome, unlike StartControl. The completion's status replaces the call's return
// value, and the output is cut to the reported length but never beyond outSize: 8 reported with
// room for 4 gives 4.
NTSTATUS App::Control(std::uint32_t code, const Bytes& in, Bytes* out, std::uint32_t outSize,
                      std::uint32_t* information) {
  if (!file_) return STATUS_INVALID_HANDLE;
  auto buffer = std::make_shared<Bytes>(outSize);
  auto result = std::make_shared<std::optional<std::pair<NTSTATUS, ULONG_PTR>>>();
  NTSTATUS status =
      file_->DeviceControl(code, in.empty() ? nullptr : in.data(), static_cast<ULONG>(in.size()),
                           outSize ? buffer->data() : nullptr, outSize,
                           [result](NTSTATUS s, ULONG_PTR info) { *result = std::make_pair(s, info); });
  if (status == STATUS_PENDING) machine_.GetWorld().RunUntil([result] { return result->has_value(); });
  if (result->has_value()) status = (*result)->first;
  ULONG_PTR info = result->has_value() ? (*result)->second : 0;
  if (information) *information = static_cast<std::uint32_t>(info);
  if (out) {
    buffer->resize(std::min<std::size_t>(info, buffer->size()));
    *out = *buffer;
  }
  Run();
  return status;
}

// Does not wait for the end of the request: status stays empty while it is pending, and the caller
// may cancel it or let the world run on. The completion holds both the result and the output
// buffer, so they live as long as the request.
std::shared_ptr<App::Pending> App::StartControl(std::uint32_t code, const Bytes& in, std::uint32_t outSize) {
  auto pending = std::make_shared<Pending>();
  if (!file_) {
    pending->status = STATUS_INVALID_HANDLE;
    return pending;
  }
  auto buffer = std::make_shared<Bytes>(outSize);
  file_->DeviceControl(code, in.empty() ? nullptr : in.data(), static_cast<ULONG>(in.size()),
                       outSize ? buffer->data() : nullptr, outSize, [pending, buffer](NTSTATUS s, ULONG_PTR info) {
                         pending->status = s;
                         pending->information = info;
                         pending->out.assign(buffer->begin(),
                                             buffer->begin() + static_cast<std::ptrdiff_t>(std::min(info, buffer->size())));
                       });
  Run();
  return pending;
}

void App::PostRead(std::uint32_t size) {
  if (!file_ || reading_) return;
  // Set before the call because Read may complete at once and clear the flag inside it; setting it
  // afterwards would leave it stuck. It also makes sure no read is using the buffer when it is
  // resized below.
  reading_ = true;
  if (readBuffer_->size() < size) readBuffer_->resize(size);
  auto buffer = readBuffer_;
  auto alive = alive_;
  NTSTATUS status = file_->Read(buffer->data(), size, 0, [this, buffer, alive](NTSTATUS s, ULONG_PTR info) {
    if (!*alive) return;
    reading_ = false;
    lastReadStatus_ = s;
    // Only a successful read is followed by another, so a cancelled or failed one ends the chain.
    if (s == STATUS_SUCCESS) {
      received_.emplace_back(buffer->begin(), buffer->begin() + static_cast<std::ptrdiff_t>(info));
      if (keepReading_) {
        emu::Machine* machine = &machine_;
        // Queueing the next read avoids nesting one completion in another when many messages are
        // waiting. StopReading, Close or the destructor may come in between, so both flags are
        // checked again. The renewed read uses the default size.
        emu::World::Current()->Schedule(0, [this, alive, machine] {
          emu::ContextScope scope(machine);
          if (*alive && keepReading_) PostRead();
        });
      }
    }
  });
  (void)status;
}

// Command 0 takes the oldest message of any kind. Messages that do not match stay queued in their
// order.
std::optional<Bytes> App::Next(std::uint16_t command) {
  for (auto it = received_.begin(); it != received_.end(); ++it)
    if (!command || Command(*it) == command) {
      Bytes m = std::move(*it);
      received_.erase(it);
      return m;
    }
  return std::nullopt;
}

// Here 0 is no wildcard as it is in Next: it counts messages whose command word is 0, which
// includes those under six octets.
std::size_t App::Count(std::uint16_t command) const {
  std::size_t n = 0;
  for (const auto& m : received_)
    if (Command(m) == command) ++n;
  return n;
}

// Renewal is stopped first, so the closing handle gets no new read. The close runs in the context
// of the application's process. Messages already received stay available, and a second call does
// nothing.
void App::Close() {
  keepReading_ = false;
  if (file_) {
    emu::ContextScope scope(&machine_, process_);
    file_.reset();
    Run();
  }
}

// ---- messages ----

Bytes ListenReq(std::uint32_t controller, std::uint32_t cipMask, std::uint32_t infoMask) {
  Bytes m(64);
  capi::MessageWriter w(m.data(), m.size());
  // The Info mask goes before the CIP mask, the reverse of the parameter order. ApplID 0 is a
  // placeholder that Put overwrites.
  w.Begin(0, capi::kListen, capi::kReq, 1).U32(controller).U32(infoMask).U32(cipMask).U32(0).EmptyStruct().EmptyStruct();
  m.resize(w.Finish());
  return m;
}

Bytes ConnectReq(std::uint32_t controller, std::uint16_t cip, const std::string& called) {
  Bytes m(128);
  capi::MessageWriter w(m.data(), m.size());
  w.Begin(0, capi::kConnect, capi::kReq, 1).U32(controller).U16(cip).CalledNumber(0x80, called);
  for (int i = 0; i < 8; ++i) w.EmptyStruct();  // calling number to Additional Info
  m.resize(w.Finish());
  return m;
}

Bytes ConnectResp(std::uint32_t plci, std::uint16_t reject, std::uint16_t number) {
  Bytes m(64);
  capi::MessageWriter w(m.data(), m.size());
  w.Begin(0, capi::kConnect, capi::kResp, number).U32(plci).U16(reject);
  for (int i = 0; i < 5; ++i) w.EmptyStruct();
  m.resize(w.Finish());
  return m;
}

Bytes ConnectInd(std::uint32_t plci, std::uint16_t cip, const std::string& called, std::uint16_t number) {
  Bytes m(128);
  capi::MessageWriter w(m.data(), m.size());
  // The ApplID field names the driver here, as an indication comes from below and not from an
  // application.
  w.Begin(zelv::kDriverZelvCapi, capi::kConnect, capi::kInd, number).U32(plci).U16(cip).CalledNumber(0x80, called);
  for (int i = 0; i < 8; ++i) w.EmptyStruct();  // calling number to second calling number
  m.resize(w.Finish());
  return m;
}

// Writes the bare 12-octet message: length, ApplID left 0, command, subcommand, number at 6 and
// address at 8. The builders that extend it must rewrite the length, as WithInfo does with 14.
Bytes Simple(std::uint8_t command, std::uint8_t subcommand, std::uint32_t address, std::uint16_t number) {
  Bytes m(12);
  capi::PutU16(m.data(), 12);
  m[4] = command;
  m[5] = subcommand;
  capi::PutU16(m.data() + 6, number);
  capi::PutU32(m.data() + 8, address);
  return m;
}

Bytes WithInfo(std::uint8_t command, std::uint8_t subcommand, std::uint32_t address, std::uint16_t info,
               std::uint16_t number) {
  Bytes m = Simple(command, subcommand, address, number);
  m.resize(14);
  capi::PutU16(m.data(), 14);
  capi::PutU16(m.data() + 12, info);
  return m;
}

// The length field stays 22 whatever the data, which follows behind the message and is measured by
// the word at offset 16. With 100 octets the vector holds 122. Octets 12 to 15, the data pointer,
// stay zero, and the data must be under 65536 octets to fit its length word.
Bytes DataB3(std::uint8_t subcommand, std::uint32_t ncci, const Bytes& data, std::uint16_t handle,
             std::uint16_t number, std::uint16_t flags) {
  Bytes m(22 + data.size());
  capi::PutU16(m.data(), 22);
  m[4] = capi::kDataB3;
  m[5] = subcommand;
  capi::PutU16(m.data() + 6, number);
  capi::PutU32(m.data() + 8, ncci);
  capi::PutU16(m.data() + 16, static_cast<std::uint16_t>(data.size()));
  capi::PutU16(m.data() + 18, handle);
  capi::PutU16(m.data() + 20, flags);
  std::copy(data.begin(), data.end(), m.begin() + 22);
  return m;
}

Bytes DataB3Resp(std::uint32_t ncci, std::uint16_t handle, std::uint16_t number) {
  Bytes m = Simple(capi::kDataB3, capi::kResp, ncci, number);
  m.resize(14);
  capi::PutU16(m.data(), 14);
  capi::PutU16(m.data() + 12, handle);
  return m;
}

// These readers give 0 for a message too short to hold the field, so tests can use them on any
// received message. In 12 octets, U16 at offset 10 reads the last word and at 11 gives 0.
std::uint16_t Command(const Bytes& m) { return m.size() >= 6 ? capi::CommandWord(m[4], m[5]) : 0; }
std::uint16_t Number(const Bytes& m) { return U16(m, 6); }
std::uint32_t Address(const Bytes& m) { return m.size() >= 12 ? capi::GetU32(m.data() + 8) : 0; }
std::uint16_t U16(const Bytes& m, std::size_t offset) { return offset + 2 <= m.size() ? capi::GetU16(m.data() + offset) : 0; }

// An address of 0 takes the request's own; another value serves confirmations that name a new
// connection, such as a PLCI of 0x101 for controller 1. The request must hold at least five
// octets, since its command is read directly.
Bytes ConfirmationOf(const Bytes& request, std::uint16_t info, std::uint32_t address) {
  Bytes m = WithInfo(request[4], capi::kConf, address ? address : Address(request), info, Number(request));
  capi::PutU16(m.data() + 2, zelv::kDriverZelvCapi);
  return m;
}

Bytes BuildMessage(const std::function<void(capi::MessageWriter&)>& body) {
  Bytes m(512);
  capi::MessageWriter w(m.data(), m.size());
  body(w);
  m.resize(w.Finish());
  return m;
}

}  // namespace zelvcapi::testing
