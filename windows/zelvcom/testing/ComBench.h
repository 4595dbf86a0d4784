#pragma once
// Test support for zelvcom: the port keys of its registry tree as the
// control panel writes them, a machine with zelvwan on the test card and
// zelvcom installed as a service, and a serial client: a user process with
// one open of a COM port that sends the serial requests and collects what
// the port answers.
//
//   zelvcom::testing::ComRig rig({PortSetting{}});   // COM3 on adapter 1, MSN 4711
//   SerialClient com(rig.machine, "COM3");
//   com.Open();
//   com.Write("AT\r");
//   com.Text();                                      // "\r\nOK\r\n"
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/nt/IoUser.h"
#include "platform/world/World.h"
#include "windows/include/PrivateOid.h"
#include "windows/zelvwan/testing/Rig.h"
#include "windows/zelvwan/testing/TestProtocol.h"

namespace zelvcom {
struct ComDevExt;
}

namespace zelvcom::testing {

using Bytes = std::vector<std::uint8_t>;

// What "let the world settle" runs: everything due within this time (a
// ringing port's timer keeps the world from ever being idle).
inline constexpr emu::Ticks kSettle = 100 * emu::kMillisecond;

struct PortSetting {
  unsigned adapter = 1;
  unsigned portKey = 1;
  std::string comPort = "COM3";
  std::string msn = "4711";
  std::string callerId = "4711";
  std::uint32_t protocol = 0;
  std::optional<std::uint32_t> log;
  std::optional<std::uint32_t> enable;
  bool mc = true;                 // write the MC subkey (its ten texts, empty unless given)
  std::string modemComPort;
  std::string gsmComPort;
  std::map<std::string, std::string> mcTexts;  // further MC values ("ModemResetString", ...)
  std::vector<std::string> omit;  // values not written ("MSN", ...)
};

// Parameters\Adapter<a>\Port<p> of the machine's zelvcom service key.
void WritePort(emu::Machine& machine, const PortSetting& port);
void RemovePortKey(emu::Machine& machine, unsigned adapter, unsigned portKey);

struct ComRigOptions {
  std::vector<PortSetting> ports{PortSetting{}};
  zelvwan::testing::RigOptions wan{};  // its boot is done by ComRig
  std::uint32_t logMask = 0;          // set on every port and globally after boot (with a ring)
  std::uint32_t logRing = 1 << 20;    // the ring's size
  int serialPorts = 0;                // the machine's own COM1 ... (external modems)
};

// COM3 (MSN 4711) and COM4 with the MSN list given, both on adapter 1.
ComRigOptions TwoPorts(const std::string& secondMsn);

class ComRig {
 public:
  explicit ComRig(ComRigOptions options = {});
  ~ComRig();
  ComRig(const ComRig&) = delete;
  ComRig& operator=(const ComRig&) = delete;

  zelvwan::testing::Rig wan;
  emu::World& world;
  emu::Machine& machine;

  bool Loaded() const;
  ComDevExt* Port(unsigned com);  // null when it does not exist
  // The driver's debug ring (allocated at boot with options.logMask).
  std::string TakeLog();
  void Run() { world.RunUntilIdle(kSettle); }
};

// One open of a port by a process of the machine. Requests wait for their
// completion (the world runs); reads can also be posted and collected.
class SerialClient {
 public:
  SerialClient(emu::Machine& machine, std::string com, const std::string& process = "terminal.exe");
  ~SerialClient();
  SerialClient(const SerialClient&) = delete;
  SerialClient& operator=(const SerialClient&) = delete;

  NTSTATUS Open();
  void Close();
  bool IsOpen() const { return file_ != nullptr; }

  // A device control; out gets the output (its size the bytes returned).
  NTSTATUS Ioctl(std::uint32_t code, const Bytes& in = {}, Bytes* out = nullptr, std::uint32_t outSize = 0);
  // Starts a device control and returns at once (a wait on mask).
  struct Pending {
    bool done = false;
    NTSTATUS status = 0x103;
    ULONG_PTR information = 0;
    Bytes output;
  };
  std::shared_ptr<Pending> StartIoctl(std::uint32_t code, const Bytes& in, std::uint32_t outSize);
  // A write, waited for when wait (a write that pends in data mode comes
  // back pending when !wait).
  NTSTATUS Write(const std::string& text, bool wait = true);
  NTSTATUS WriteBytes(const Bytes& bytes, bool wait = true, ULONG_PTR* written = nullptr);
  std::shared_ptr<Pending> StartWrite(const Bytes& bytes);
  // One read of up to size bytes, started now.
  std::shared_ptr<Pending> StartRead(std::uint32_t size);
  // Keeps a read posted and gathers what comes (Text() takes it).
  void KeepReading(std::uint32_t size = 4096);
  void StopReading() { keep_ = false; }
  std::string Text();
  Bytes TakeBytes();
  void SetTimeouts(std::uint32_t interval, std::uint32_t multiplier, std::uint32_t constant,
                   std::uint32_t writeMultiplier = 0, std::uint32_t writeConstant = 0);
  emu::Process& Process() { return *process_; }
  emu::nt::UserFile* File() { return file_.get(); }

 private:
  template <class Submit>
  std::shared_ptr<Pending> Start(std::uint32_t outSize, Submit submit);
  void Post();
  emu::Machine& machine_;
  std::string com_;
  emu::Process* process_;
  std::unique_ptr<emu::nt::UserFile> file_;
  Bytes received_;
  bool keep_ = false;
  bool reading_ = false;
  std::uint32_t readSize_ = 4096;
  std::shared_ptr<bool> alive_;
};

// ---- asynchronous PPP as an application on a port writes and reads it ----
// The frame check sequence of RFC 1662 (computed bit by bit).
std::uint16_t PppFcs(const Bytes& frame);
// The frame with its FCS between flags, every control character escaped.
Bytes PppAsyncFrame(const Bytes& frame);
// The frames of a stream, escapes undone and FCS removed; *fcsOk is false
// when a frame's FCS did not match.
std::vector<Bytes> PppDeframe(const Bytes& stream, bool* fcsOk);

// ---- the control panel's and the trace program's requests for driver 2 ----
// ZelvCAPI does not relay them yet: a protocol driver in its place (bound
// to the adapter) sends them to zelvwan as ZelvCAPI does.
//
// A configuration block for driver 2 with its code (fill writes its data);
// the status zelvcom reported, when it reported one within 10 seconds.
std::optional<std::uint32_t> SendConfigBlock(zelvwan::testing::TestProtocol& relay, std::uint16_t fctn,
                                             const std::function<void(std::uint8_t*)>& fill);
// A debug command for driver 2; out (when given) receives a read.
zelv::DebugCmdRecord SendDebugCommand(zelvwan::testing::TestProtocol& relay, std::uint16_t port, std::uint16_t op,
                                      std::uint32_t value, std::vector<std::uint8_t>* out = nullptr);

// ---- calls on the test card (local controller 1) ----
// The port dials (ATD) and the card brings the call up to an active B3
// connection; the PLCI. The NCCI is the PLCI | 0x10000.
std::uint32_t ConnectCall(ComRig& rig, SerialClient& com, const std::string& number = "4721");
// A message from the card to driver 2 (its ApplID is set).
void CardSends(ComRig& rig, Bytes message);
void CardSendsData(ComRig& rig, std::uint32_t ncci, const Bytes& data, std::uint16_t handle = 1);
// The remote side clears the B3 connection and the call.
void RemoteHangUp(ComRig& rig, std::uint32_t plci, std::uint16_t reason = 0x3490);
// What driver 2 sent to the card since the last call, by command word (0 all).
std::vector<Bytes> SentToCard(ComRig& rig, std::uint16_t command = 0);
void ForgetSent(ComRig& rig);

}  // namespace zelvcom::testing
