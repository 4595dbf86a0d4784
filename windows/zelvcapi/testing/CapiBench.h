#pragma once
// A machine for ZelvCAPI's tests: a temporary disk, ZelvCAPI installed as
// a service with its CAPI20 entry, and a stand-in for zelvwan: a WAN
// miniport whose adapters answer the private OIDs as zelvwan does, record
// every CAPI message sent to them and indicate what a test gives them.
// Applications reach the device as user-mode processes do.
//
//   emu::World world;
//   zelvcapi::testing::Bench bench(world, "pc");   // one adapter, controllers 1 and 2
//   bench.Boot();
//   zelvcapi::testing::App app(bench);
//   app.Open(); app.Register();
//   app.Put(capi messages ...); bench.Adapter().sent ...
//   bench.Indicate(0, message);                    // zelvwan sends a message up
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ndis/Ndis.h"
#include "platform/nt/IoUser.h"
#include "platform/world/World.h"
#include "windows/capitrace/CapiMessage.h"

namespace zelvcapi::testing {

using Bytes = std::vector<std::uint8_t>;

// A CAPI message as body writes it (at most 512 octets), cut to its length.
Bytes BuildMessage(const std::function<void(capi::MessageWriter&)>& body);

inline constexpr const char* kFakeWanService = "fakewan";

// One stand-in zelvwan adapter.
struct FakeAdapter {
  // Set before boot.
  std::uint16_t firstController = 1;
  std::uint16_t controllerCount = 2;
  bool wrongAnswerWord = false;
  bool pendRegister = false;       // the registration waits for CompleteRegister
  bool pendCapiMessages = false;   // CAPI messages complete later (RunUntilIdle)
  emu::Ticks queryDelay = 0;       // profile and manufacturer queries complete this late
  bool bundlingProfile = false;    // profile byte 52 bit 0
  std::uint16_t listenInfo = 0;    // Info of the LISTEN_CONF
  std::uint32_t discAllResult = 0;

  // What ZelvCAPI sent.
  std::vector<std::uint32_t> oids;
  std::vector<Bytes> sent;  // CAPI messages with their data
  std::vector<Bytes> debugCommands;
  std::vector<std::uint16_t> listens;  // controllers of OID_PRIVATE_LISTEN
  // Called for each CAPI message (after it is recorded).
  std::function<void(const Bytes&)> onMessage;
  // The firmware or zelvwan ring text a relayed read returns.
  std::string debugText;
  // Configuration blocks, trace commands and vendor operations received.
  std::vector<Bytes> configBlocks;
  std::vector<Bytes> traceCommands;
  std::vector<Bytes> vendorOps;
  // The status a configuration block gets in its status word; configResult
  // may also write into the block (it goes back to the sender).
  std::function<std::uint32_t(Bytes& block)> configResult;
  std::uint32_t vendorResult = 0;
  // For blocks of driver 2: zelvcom's completion, indicated right after.
  std::optional<std::uint32_t> comCompletion;

  NDIS_HANDLE handle = nullptr;
  std::optional<NDIS_STATUS> pendingStatus;
  std::uint8_t* pendingBuffer = nullptr;

  // The messages sent with this command word since the last call.
  std::vector<Bytes> Sent(std::uint16_t command) const;
};

struct FakeWanState {
  std::deque<FakeAdapter> adapters;  // by adapter instance
};
FakeWanState& FakeWan(emu::Machine& machine);

class Bench {
 public:
  // adapters: one FakeAdapter setting per adapter instance.
  Bench(emu::World& world, const std::string& name, std::vector<FakeAdapter> adapters = {FakeAdapter{}},
        bool capi20Entry = true);
  ~Bench();
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  emu::Machine& Machine() { return machine_; }
  emu::World& World() { return world_; }
  FakeAdapter& Adapter(std::size_t index = 0);
  // Boots the machine: the fake adapters come up first, then ZelvCAPI's
  // service starts and binds (or the other way round).
  // between runs after the first stage (with driverFirst: once the driver
  // is loaded and before any adapter is up).
  void Boot(bool driverFirst = false, std::function<void()> between = {});
  bool DriverLoaded() const;
  NTSTATUS DriverEntryStatus() const { return entryStatus_; }

  // zelvwan indicates a CAPI message (with its data behind it).
  // The world runs afterwards until it is idle or the limit has passed.
  void Indicate(std::size_t adapter, const Bytes& message, emu::Ticks limit = emu::kForever);
  void IndicateStatus(std::size_t adapter, std::uint32_t status, const Bytes& payload = {},
                      emu::Ticks limit = emu::kForever);
  // Completes a held registration (pendRegister).
  void CompleteRegister(std::size_t adapter, NDIS_STATUS status = 0);
  // Halts an adapter (its bindings are unbound first).
  void HaltAdapter(std::size_t adapter);
  void Run() { world_.RunUntilIdle(); }

  // The driver's log: a ring buffer and the mask are set up, and the text
  // read so far is returned (the ring is emptied).
  void EnableLog(std::uint32_t mask, std::uint32_t size = 1 << 20);
  std::string TakeLog();

 private:
  emu::World& world_;
  emu::Machine& machine_;
  NTSTATUS entryStatus_ = 0;
};

// One CAPI application: a process with one handle on the CAPI device and
// a READ always posted once it has registered.
class App {
 public:
  explicit App(Bench& bench, bool admin = false, const std::string& name = "capiapp");
  // On any machine with ZelvCAPI (its device named by the CAPI20 entry 1).
  explicit App(emu::Machine& machine, bool admin = false, const std::string& name = "capiapp");
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  NTSTATUS Open();
  // CAPI_REGISTER; the ApplID on success, and a READ is posted.
  NTSTATUS Register(std::uint16_t maxBDataBlocks = 7, std::uint16_t maxBDataLen = 2048,
                    std::uint16_t messageBufferSize = 1024 + 1024 * 2, std::uint16_t maxLogicalConnection = 2);
  NTSTATUS Release();
  // A message with its data; the ApplID field is set to the application's.
  // run: the world runs afterwards (completions, answers).
  NTSTATUS Put(const Bytes& message, bool run = true);
  NTSTATUS PutRaw(const Bytes& bytes, bool run = true);  // as it stands
  NTSTATUS Control(std::uint32_t code, const Bytes& in, Bytes* out, std::uint32_t outSize,
                   std::uint32_t* information = nullptr);
  // A request that may stay pending: its outcome once it completes.
  struct Pending {
    std::optional<NTSTATUS> status;
    ULONG_PTR information = 0;
    Bytes out;
  };
  std::shared_ptr<Pending> StartControl(std::uint32_t code, const Bytes& in, std::uint32_t outSize);
  void Close();

  // Messages received (the posted READ is renewed after each).
  std::deque<Bytes>& Received() { return received_; }
  std::optional<Bytes> Next(std::uint16_t command = 0);  // the oldest (of that command), removed
  std::size_t Count(std::uint16_t command) const;
  NTSTATUS LastReadStatus() const { return lastReadStatus_; }
  void PostRead(std::uint32_t size = 0x1018);
  bool ReadPending() const { return reading_; }
  void StopReading() { keepReading_ = false; }

  std::uint16_t ApplId() const { return applId_; }
  emu::Process& Process() { return *process_; }
  emu::nt::UserFile* File() { return file_.get(); }

 private:
  void Run() { machine_.GetWorld().RunUntilIdle(); }
  emu::Machine& machine_;
  emu::Process* process_;
  std::unique_ptr<emu::nt::UserFile> file_;
  std::uint16_t applId_ = 0;
  std::shared_ptr<Bytes> readBuffer_;
  Bytes putBuffer_;  // the message Put sends, its room kept
  std::shared_ptr<std::optional<NTSTATUS>> writeResult_;  // reused once no completion holds it
  bool reading_ = false;
  bool keepReading_ = true;
  NTSTATUS lastReadStatus_ = 0;
  std::deque<Bytes> received_;
  std::shared_ptr<bool> alive_;
};

// ---- building messages ----
Bytes ListenReq(std::uint32_t controller, std::uint32_t cipMask, std::uint32_t infoMask = 0);
Bytes ConnectReq(std::uint32_t controller, std::uint16_t cip, const std::string& called);
Bytes ConnectResp(std::uint32_t plci, std::uint16_t reject, std::uint16_t number = 1);
Bytes ConnectInd(std::uint32_t plci, std::uint16_t cip, const std::string& called, std::uint16_t number = 0x100);
Bytes Simple(std::uint8_t command, std::uint8_t subcommand, std::uint32_t address, std::uint16_t number = 1);
Bytes WithInfo(std::uint8_t command, std::uint8_t subcommand, std::uint32_t address, std::uint16_t info,
               std::uint16_t number = 1);
Bytes DataB3(std::uint8_t subcommand, std::uint32_t ncci, const Bytes& data, std::uint16_t handle,
             std::uint16_t number = 1, std::uint16_t flags = 0);
Bytes DataB3Resp(std::uint32_t ncci, std::uint16_t handle, std::uint16_t number = 1);
std::uint16_t Command(const Bytes& m);
std::uint16_t Number(const Bytes& m);
std::uint32_t Address(const Bytes& m);
std::uint16_t U16(const Bytes& m, std::size_t offset);
// The confirmation zelvwan gives a request it was sent: same number and address.
Bytes ConfirmationOf(const Bytes& request, std::uint16_t info = 0, std::uint32_t address = 0);

}  // namespace zelvcapi::testing
