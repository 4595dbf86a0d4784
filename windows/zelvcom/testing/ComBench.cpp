/*
 * Builds a machine with the driver and its ports, and plays the partners on both sides of them.
 * ComRig writes service and port settings before it boots the machine. SerialClient issues
 * requests in its own process's context, and their completions fill a shared Pending while the
 * simulated world runs. On the other side, messages are injected as if from the ISDN card, and
 * what the driver sent is read back from the card's record. Helpers for asynchronous PPP and for
 * configuration and debug requests complete the bench.
 */
#include "windows/zelvcom/testing/ComBench.h"

#include <cstring>

#include "platform/nt/Serial.h"
#include "platform/nt/ServiceLoader.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/include/DriverConfig.h"
#include "windows/include/ZelvShared.h"
#include "windows/zelvwan/testing/TestCard.h"
#include "windows/zelvcom/ComDriver.h"
#include "windows/zelvcom/Module.h"

namespace zelvcom::testing {

namespace {

std::string PortKeyPath(const emu::Machine& machine, unsigned adapter, unsigned portKey) {
  return ParametersKey(machine) + "\\Adapter" + std::to_string(adapter) + "\\Port" + std::to_string(portKey);
}

// Holds back the boot of the underlying rig, so that ComRig can install the driver and its
// settings first.
zelvwan::testing::RigOptions Unbooted(zelvwan::testing::RigOptions o) {
  o.boot = false;
  return o;
}

}  // namespace

// Later steps override earlier ones: the standard values are written, the names in omit are
// deleted, then the optional values follow. Log, Enable and NetcardNumber therefore can't be left
// out through omit; the first two are absent when their option is unset.
void WritePort(emu::Machine& machine, const PortSetting& p) {
  std::lock_guard lock(machine.Registry().Mutex());
  auto key = machine.Registry().Create(PortKeyPath(machine, p.adapter, p.portKey));
  key->SetString("COMPort", p.comPort);
  key->SetString("MSN", p.msn);
  key->SetString("CallerID", p.callerId);
  key->SetDword("Protocol", p.protocol);
  for (const std::string& name : p.omit) key->DeleteValue(name);
  if (p.log) key->SetDword("Log", *p.log);
  if (p.enable) key->SetDword("Enable", *p.enable);
  key->SetDword("NetcardNumber", p.adapter);
  if (!p.mc) return;
  auto mc = key->CreateSubkey("MC");
  // Gives all ten modem and GSM values a text, empty except for the two COM ports; mcTexts then
  // replaces or adds to them.
  for (const char* name : {"ModemComPort", "ModemResetString", "ModemInitString", "ModemDialPrefix",
                           "ModemDialString", "GSMComPort", "GSMResetString", "GSMInitString", "GSMDialPrefix",
                           "GSMDialString"})
    mc->SetString(name, std::strcmp(name, "ModemComPort") == 0 ? p.modemComPort
                        : std::strcmp(name, "GSMComPort") == 0 ? p.gsmComPort
                                                               : "");
  for (const auto& [name, value] : p.mcTexts) mc->SetString(name, value);
}

void RemovePortKey(emu::Machine& machine, unsigned adapter, unsigned portKey) {
  std::lock_guard lock(machine.Registry().Mutex());
  machine.Registry().Delete(PortKeyPath(machine, adapter, portKey));
}

ComRigOptions TwoPorts(const std::string& secondMsn) {
  ComRigOptions o;
  PortSetting second;
  second.portKey = 2;
  second.comPort = "COM4";
  second.msn = secondMsn;
  o.ports = {PortSetting{}, second};
  return o;
}

// Module, port keys and service loader have to be in place before wan.Boot() starts the machine.
// Logging is set up afterwards, since it works on the globals of a driver that has been loaded.
ComRig::ComRig(ComRigOptions options)
    : wan(Unbooted(options.wan)), world(wan.world), machine(wan.machine) {
  Install(machine);
  for (const PortSetting& p : options.ports) WritePort(machine, p);
  emu::nt::AddDriverServiceLoader(machine);
  if (options.serialPorts) emu::nt::AddSerialPorts(machine, options.serialPorts);
  wan.Boot();
  if (options.logMask && Loaded()) {
    emu::ContextScope scope(&machine);
    ComGlobals& g = Globals();
    // Sets the size of the log ring before the masks are switched on, so that there is room for
    // the first lines.
    zelv::DebugCmdRecord r;
    r.operation = zelv::kDebugOpBuffer;
    r.value = options.logRing;
    {
      emu::nt::IrqlScope irql(PASSIVE_LEVEL);
      DebugCommand(nullptr, 0, r);
    }
    g.GlobalLogMask = options.logMask;
    // The table has gaps where no port exists.
    for (ComDevExt* port : g.Ports)
      if (port) port->LogMask = options.logMask;
  }
}

ComRig::~ComRig() {
  // A test may have shut the machine down itself.
  if (machine.Running()) machine.Shutdown();
}

bool ComRig::Loaded() const { return emu::nt::FindDriver(machine, ServiceName(machine)) != nullptr; }

ComDevExt* ComRig::Port(unsigned com) {
  emu::ContextScope scope(&machine);
  return PortOf(com);
}

std::string ComRig::TakeLog() {
  emu::ContextScope scope(&machine);
  ComGlobals& g = Globals();
  if (!g.Ring.Buffer) return {};
  // As large as the ring, so that one read can take the whole log.
  std::vector<std::uint8_t> text(g.Ring.Size);
  zelv::DebugOutputBuffer out{text.data(), static_cast<std::uint32_t>(text.size())};
  // The record has a 32-bit field for its output, so the local buffer is passed as a handle. It
  // has to be removed before the function returns, as it points to the stack.
  std::uint32_t handle = machine.Handles().Add(&out, zelv::kDebugOutputTag);
  zelv::DebugCmdRecord r;
  r.operation = zelv::kDebugOpRead;
  r.value = g.Ring.Size;
  r.output = handle;
  DebugCommand(nullptr, 0, r);
  machine.Handles().Remove(handle);
  return std::string(text.begin(), text.begin() + r.bytesDelivered);
}

// ---- SerialClient ----

SerialClient::SerialClient(emu::Machine& machine, std::string com, const std::string& process)
    : machine_(machine), com_(std::move(com)), process_(&machine.StartProcess(process)),
      alive_(std::make_shared<bool>(true)) {}

// Clearing the flag first makes the completion of a read still outstanding return before it
// touches this object.
SerialClient::~SerialClient() {
  *alive_ = false;
  Close();
}

NTSTATUS SerialClient::Open() {
  return emu::nt::OpenUserFile(machine_, process_, "\\??\\" + com_, 0x80000000 | 0x40000000, 0, false, file_);
}

void SerialClient::Close() {
  // Cleared before the file goes, so that the completion of the last read doesn't lead to another.
  keep_ = false;
  if (!file_) return;
  emu::ContextScope scope(&machine_, process_);
  file_.reset();
  // Lets the work caused by the close finish before the caller goes on.
  machine_.GetWorld().RunUntilIdle(kSettle);
}

template <class Submit>
std::shared_ptr<SerialClient::Pending> SerialClient::Start(std::uint32_t outSize, Submit submit) {
  // Shared with the completion, so the result and the output buffer survive if the caller drops
  // its copy before the request is done.
  auto p = std::make_shared<Pending>();
  p->output.resize(outSize);
  if (!file_) {
    p->done = true;
    p->status = STATUS_INVALID_HANDLE;
    return p;
  }
  emu::ContextScope scope(&machine_, process_);
  NTSTATUS s = submit(p->output.data(), [p](NTSTATUS status, ULONG_PTR info) {
    p->done = true;
    p->status = status;
    p->information = info;
    // Cuts the output to what was delivered. The minimum keeps a write, which has no output but
    // reports its byte count, from enlarging it.
    p->output.resize(std::min<std::size_t>(info, p->output.size()));
  });
  // Covers a request refused without a completion; if the completion has already run, its status
  // stands.
  if (!p->done && s != STATUS_PENDING) {
    p->done = true;
    p->status = s;
  }
  return p;
}

std::shared_ptr<SerialClient::Pending> SerialClient::StartIoctl(std::uint32_t code, const Bytes& in,
                                                                std::uint32_t outSize) {
  return Start(outSize, [&](std::uint8_t* out, emu::nt::UserIoDone done) {
    return file_->DeviceControl(code, in.empty() ? nullptr : in.data(), static_cast<ULONG>(in.size()),
                                outSize ? out : nullptr, outSize, std::move(done));
  });
}

NTSTATUS SerialClient::Ioctl(std::uint32_t code, const Bytes& in, Bytes* out, std::uint32_t outSize) {
  // The world runs until the request is done and then until it is quiet, so later effects are
  // visible on return. A request that never completes gives STATUS_PENDING.
  auto p = StartIoctl(code, in, outSize);
  machine_.GetWorld().RunUntil([p] { return p->done; });
  if (out) {
    *out = p->output;
    out->resize(std::min<std::size_t>(p->information, out->size()));
  }
  machine_.GetWorld().RunUntilIdle(kSettle);
  return p->done ? p->status : STATUS_PENDING;
}

std::shared_ptr<SerialClient::Pending> SerialClient::StartWrite(const Bytes& bytes) {
  return Start(0, [&](std::uint8_t*, emu::nt::UserIoDone done) {
    return file_->Write(bytes.data(), static_cast<ULONG>(bytes.size()), 0, std::move(done));
  });
}

// Without wait, status and count show the state at the moment of return: STATUS_PENDING and 0 if
// the driver hasn't finished.
NTSTATUS SerialClient::WriteBytes(const Bytes& bytes, bool wait, ULONG_PTR* written) {
  auto p = StartWrite(bytes);
  if (wait) machine_.GetWorld().RunUntil([p] { return p->done; });
  if (written) *written = p->information;
  return p->done ? p->status : STATUS_PENDING;
}

NTSTATUS SerialClient::Write(const std::string& text, bool wait) { return WriteBytes(Bytes(text.begin(), text.end()), wait); }

std::shared_ptr<SerialClient::Pending> SerialClient::StartRead(std::uint32_t size) {
  return Start(size, [&](std::uint8_t* out, emu::nt::UserIoDone done) { return file_->Read(out, size, 0, std::move(done)); });
}

void SerialClient::KeepReading(std::uint32_t size) {
  readSize_ = size;
  keep_ = true;
  Post();
}

void SerialClient::Post() {
  // Keeps at most one read outstanding and ends the chain once the client is closed.
  if (!file_ || reading_ || !keep_) return;
  reading_ = true;
  auto buffer = std::make_shared<Bytes>(readSize_);
  auto alive = alive_;
  emu::ContextScope scope(&machine_, process_);
  file_->Read(buffer->data(), readSize_, 0, [this, buffer, alive](NTSTATUS status, ULONG_PTR info) {
    // Has to come first: after the client's destruction none of its members may be touched.
    if (!*alive) return;
    reading_ = false;
    // A failed read isn't repeated, so the chain ends here.
    if (!NT_SUCCESS(status)) return;
    received_.insert(received_.end(), buffer->begin(), buffer->begin() + static_cast<std::ptrdiff_t>(info));
    emu::Machine* machine = &machine_;
    // Posts the next read from a fresh event, not from inside the completion; reads that complete
    // at once would otherwise nest. The machine pointer is copied so that the scope can be entered
    // before alive is known.
    emu::World::Current()->Schedule(0, [this, alive, machine] {
      emu::ContextScope s(machine);
      if (*alive) Post();
    });
  });
}

std::string SerialClient::Text() {
  machine_.GetWorld().RunUntilIdle(kSettle);
  std::string out(received_.begin(), received_.end());
  // Emptied on reading, so each call returns what has arrived since the last one.
  received_.clear();
  return out;
}

Bytes SerialClient::TakeBytes() {
  machine_.GetWorld().RunUntilIdle(kSettle);
  Bytes out;
  out.swap(received_);
  return out;
}

void SerialClient::SetTimeouts(std::uint32_t interval, std::uint32_t multiplier, std::uint32_t constant,
                               std::uint32_t writeMultiplier, std::uint32_t writeConstant) {
  SERIAL_TIMEOUTS t{interval, multiplier, constant, writeMultiplier, writeConstant};
  Bytes in(SERIAL_TIMEOUTS::kSize);
  t.Encode(in);
  Ioctl(IOCTL_SERIAL_SET_TIMEOUTS, in);
}

// ---- asynchronous PPP ----

std::uint16_t PppFcs(const Bytes& data) {
  // The 16-bit FCS of PPP: start value 0xFFFF, low bit first with the reversed polynomial 0x8408,
  // complemented at the end. The ASCII digits "123456789" give 0x906E.
  std::uint16_t fcs = 0xFFFF;
  for (std::uint8_t b : data) {
    fcs ^= b;
    for (int i = 0; i < 8; ++i) fcs = fcs & 1 ? static_cast<std::uint16_t>((fcs >> 1) ^ 0x8408) : fcs >> 1;
  }
  return static_cast<std::uint16_t>(~fcs);
}

Bytes PppAsyncFrame(const Bytes& frame) {
  Bytes body = frame;
  // Computed over the unescaped frame and appended low byte first; its two bytes are then escaped
  // like the rest.
  std::uint16_t fcs = PppFcs(frame);
  body.push_back(static_cast<std::uint8_t>(fcs));
  body.push_back(static_cast<std::uint8_t>(fcs >> 8));
  Bytes out{0x7E};
  for (std::uint8_t b : body) {
    // Control characters, flag and escape go out as 0x7D and the byte XOR 0x20: 0x7E becomes 7D 5E
    // and 0x03 becomes 7D 23.
    if (b < 0x20 || b == 0x7E || b == 0x7D) {
      out.push_back(0x7D);
      out.push_back(b ^ 0x20);
    } else {
      out.push_back(b);
    }
  }
  out.push_back(0x7E);
  return out;
}

std::vector<Bytes> PppDeframe(const Bytes& stream, bool* fcsOk) {
  std::vector<Bytes> frames;
  Bytes current;
  bool escape = false;
  *fcsOk = true;
  for (std::uint8_t b : stream) {
    if (b == 0x7E) {
      // Fewer than two bytes can't hold an FCS. This also passes over the empty space between the
      // closing flag of one frame and the opening flag of the next.
      if (current.size() >= 2) {
        Bytes frame(current.begin(), current.end() - 2);
        std::uint16_t fcs = static_cast<std::uint16_t>(current[current.size() - 2] | (current.back() << 8));
        // A frame with a wrong FCS is still returned; the flag speaks for the whole stream and
        // isn't set back by later good frames.
        if (fcs != PppFcs(frame)) *fcsOk = false;
        frames.push_back(frame);
      }
      current.clear();
    } else if (b == 0x7D) {
      escape = true;
    } else {
      current.push_back(escape ? b ^ 0x20 : b);
      escape = false;
    }
  }
  // Bytes behind the last flag are an unfinished frame and are dropped.
  return frames;
}

// ---- requests for driver 2 ----

std::optional<std::uint32_t> SendConfigBlock(zelvwan::testing::TestProtocol& relay, std::uint16_t fctn,
                                             const std::function<void(std::uint8_t*)>& fill) {
  auto& b = *relay.bindings.at(0);
  auto count = [&b] { return b.Count(zelv::STATUS_PRIVATE_CONFIG_DONE); };
  // Counted before the request, so that an answer from an earlier one isn't taken for this one's.
  std::size_t before = count();
  std::vector<std::uint8_t> block(zelv::kDriverConfigBlockSize);
  zelv::DriverConfigHeader h;
  h.fctn = fctn;
  h.applId = zelv::kConfigTargetCom;
  h.contr = 1;
  h.Encode(block);
  // Runs after the header has been encoded and gets the whole block, so it can also overwrite
  // header fields.
  if (fill) fill(block.data());
  relay.Set(b, zelv::OID_PRIVATE_CONFIG_CMD, block);
  // Waits up to 10 simulated seconds; no answer in that time gives an empty result.
  emu::World::Current()->RunUntil([&] { return count() > before; }, 10 * emu::kSecond);
  if (count() == before) return std::nullopt;
  // Searches from the newest status backwards, which finds the latest completion.
  for (auto it = b.statuses.rbegin(); it != b.statuses.rend(); ++it)
    if (it->status == zelv::STATUS_PRIVATE_CONFIG_DONE) return capi::GetU32(it->payload.data());
  return std::nullopt;
}

zelv::DebugCmdRecord SendDebugCommand(zelvwan::testing::TestProtocol& relay, std::uint16_t port, std::uint16_t op,
                                      std::uint32_t value, std::vector<std::uint8_t>* out) {
  emu::Machine& machine = emu::ThisMachine();
  zelv::DebugCmdRecord r;
  r.target = zelv::kDebugTargetCom;
  r.controller = port;
  r.operation = op;
  r.value = value;
  zelv::DebugOutputBuffer buffer{out ? out->data() : nullptr, out ? static_cast<std::uint32_t>(out->size()) : 0};
  if (out) r.output = machine.Handles().Add(&buffer, zelv::kDebugOutputTag);
  std::vector<std::uint8_t> rec(zelv::DebugCmdRecord::kSize);
  r.Encode(rec);
  relay.Set(*relay.bindings.at(0), zelv::OID_PRIVATE_DEBUG_CMD, rec);
  if (out) machine.Handles().Remove(r.output);
  // The request is answered in place, so the results are decoded from the same bytes that were
  // sent.
  r.Decode(rec);
  return r;
}

// ---- calls ----

void CardSends(ComRig& rig, Bytes message) {
  emu::ContextScope scope(&rig.machine);
  // Writes the application id into the header whatever the message held before, so the message is
  // addressed to zelvcom.
  capi::PutU16(message.data() + 2, zelv::kDriverZelvcom);
  zelvwan::testing::CardIndicate(rig.wan.Adapter(), message);
  rig.Run();
}

void CardSendsData(ComRig& rig, std::uint32_t ncci, const Bytes& data, std::uint16_t handle) {
  Bytes m(capi::kDataB3Length + data.size());
  capi::DataB3Fields f;
  f.ncci = ncci;
  f.dataHandle = handle;
  m.resize(capi::WriteDataB3WithData(m.data(), m.size(), zelv::kDriverZelvcom, capi::kInd, 0x200, f, data));
  CardSends(rig, m);
}

namespace {
Bytes Simple(std::uint16_t command, std::uint32_t address, std::initializer_list<std::uint16_t> words = {},
             int structs = 0) {
  Bytes m(64);
  capi::MessageWriter w(m.data(), m.size());
  w.Begin(zelv::kDriverZelvcom, command, 0x100).U32(address);
  for (auto v : words) w.U16(v);
  for (int i = 0; i < structs; ++i) w.EmptyStruct();
  m.resize(w.Finish());
  return m;
}
}  // namespace

// Dials with ATD and answers as the network would, physical connection first, then the logical
// one. Returns the PLCI, or 0 if the card holds no call of this driver.
std::uint32_t ConnectCall(ComRig& rig, SerialClient& com, const std::string& number) {
  com.Write("ATD" + number + "\r");
  rig.Run();
  std::uint32_t plci = 0;
  {
    emu::ContextScope scope(&rig.machine);
    for (const auto& [id, call] : zelvwan::testing::CardOf(rig.wan.Adapter())->calls)
      if (call.owner == zelv::kDriverZelvcom) plci = id;
  }
  if (!plci) return 0;
  CardSends(rig, Simple(capi::kConnectActiveInd, plci, {}, 3));
  CardSends(rig, Simple(capi::kConnectB3ActiveInd, plci | 0x10000, {}, 1));
  return plci;
}

// Takes the connection down in the reverse order of its setup. The logical part reports 0; the
// reason goes with the DISCONNECT_IND.
void RemoteHangUp(ComRig& rig, std::uint32_t plci, std::uint16_t reason) {
  CardSends(rig, Simple(capi::kDisconnectB3Ind, plci | 0x10000, {0}, 1));
  CardSends(rig, Simple(capi::kDisconnectInd, plci, {reason}));
}

std::vector<Bytes> SentToCard(ComRig& rig, std::uint16_t command) {
  emu::ContextScope scope(&rig.machine);
  std::vector<Bytes> out;
  for (const auto& w : zelvwan::testing::CardState(rig.machine).written) {
    // Each record has 4 bytes ahead of the CAPI message; one too short for these and a header is
    // passed over.
    if (w.size() < 4 + capi::kHeaderSize) continue;
    Bytes m(w.begin() + 4, w.end());
    if (capi::GetU16(m.data() + 2) != zelv::kDriverZelvcom) continue;
    // Command 0 selects every message of this driver.
    if (!command || capi::GetU16(m.data() + 4) == command) out.push_back(m);
  }
  return out;
}

void ForgetSent(ComRig& rig) {
  emu::ContextScope scope(&rig.machine);
  // Clears the card's whole record, including messages of other applications.
  zelvwan::testing::CardState(rig.machine).written.clear();
}

}  // namespace zelvcom::testing
