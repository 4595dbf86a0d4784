// The sharing client against the sharing server of the world, and against a
// scripted server for what a server may get wrong.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <optional>

#include "platform/mfc/Headless.h"
#include "platform/mfc/WinUser.h"
#include "platform/win32/Process.h"
#include "platform/win32/Winsock.h"
#include "platform/world/ByteOrder.h"
#include "platform/world/Network.h"
#include "sim/vinshare/VinShareServer.h"
#include "windows/capi2032/CapiDll.h"
#include "windows/capi2032/testing/CapiLibTesting.h"
#include "windows/capi2032/testing/CapiTestApp.h"
#include "windows/capitrace/Capi.h"
#include "windows/include/VinShare.h"

namespace capi2032 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using emu::net::MakeAddress;
using testing::CapiTestApp;
namespace vs = zelv::vinshare;

constexpr emu::net::Address kWorkstation = MakeAddress(192, 168, 1, 10);
constexpr emu::net::Address kServer = MakeAddress(192, 168, 1, 2);
constexpr emu::net::Address kScripted = MakeAddress(192, 168, 1, 3);
// Configure writes the client's settings here, and the log test adds its LogFilePath to the same
// key.
constexpr const char* kClientKey = "HKLM\\Software\\Zelvanour\\VinShare Client\\1.0\\Server";

Bytes Le16(std::uint16_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }
Bytes Le32(std::uint32_t v) {
  Bytes b(4);
  emu::PutLe32(b.data(), v);
  return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (auto& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}
// Builds a message with its 16-octet header: id, function, number and total length, all
// little-endian. The length counts the header, so 8 payload bytes give 24; a test passes its own
// length to send a header that lies.
Bytes Wire(std::uint32_t id, std::uint32_t function, const Bytes& payload, std::uint32_t number = 0,
              std::optional<std::uint32_t> length = std::nullopt) {
  Bytes m = Cat({Le32(id), Le32(function), Le32(number), Le32(length.value_or(16 + payload.size()))});
  m.insert(m.end(), payload.begin(), payload.end());
  return m;
}

// A server on the LAN that answers the connection control as the protocol
// has it and then does what the test's script says with every request.
class ScriptedServer {
 public:
  // One request taken apart; the payload is what followed the 16-octet header.
  struct Request {
    std::uint32_t id, function, number;
    Bytes payload;
  };
  using Script = std::function<void(ScriptedServer&, const Request&)>;

  // The host is added only once because some tests build several of these servers in one world.
  // The callbacks keep this pointer, so the object must stay where it is, and the port has to be
  // given up with StopListening before the next server can take it over.
  ScriptedServer(emu::World& world, Script script) : script_(std::move(script)) {
    auto& net = world.Net();
    if (!net.HasHost(kScripted)) net.AddHost({"scripted", kScripted});
    net.Listen(kScripted, vs::kDefaultPort, [this](std::shared_ptr<emu::net::TcpEnd> e) {
      end = std::move(e);
      end->SetObserver([this] { Read(); });
    });
  }
  // The connection end is shared and can outlive this object, so its observer, which points here,
  // is taken off first.
  ~ScriptedServer() {
    if (end) end->SetObserver(nullptr);
  }
  // Needs a client that has connected; before that there is no end to write to.
  void Send(const Bytes& bytes) { end->Write(bytes); }
  // The connection control up to the controller information.
  static bool Handshake(ScriptedServer& s, const Request& r) {
    // Returns true when the request was answered here. A script calls this first and handles what
    // is left, which is how the CAPI requests reach it.
    if (r.id != vs::kMessageControl) return false;
    switch (r.function) {
      case vs::kRequestServerName:
        // The leading 7 is the client id. The client repeats it in its later control requests and
        // in the upper half of their number; the server name at the end has its length in front.
        s.Send(Wire(r.id, vs::kAnswerServerName,
                       Cat({Le16(7), Le32(kScripted), Le16(0), Le16(2), Le16(1886), Bytes{4, 'S', 'C', 'R', 'P'}})));
        return true;
      case vs::kRequestProtocol:
        s.Send(Wire(r.id, vs::kAnswerProtocol, Le16(7)));
        return true;
      case vs::kRequestUser:
        s.Send(Wire(r.id, vs::kAnswerUser, Cat({Le16(7), Le16(0)})));
        return true;
      case vs::kRequestControllers: {
        // Texts end with a zero byte: the controller name C1, its one MSN 12, then an empty text
        // that closes the MSN list. The count of 1 before them says how many such groups follow.
        Bytes texts = {'C', '1', 0, '1', '2', 0, 0};
        s.Send(Wire(r.id, vs::kAnswerControllers, Cat({Le16(7), Le32(1), texts})));
        return true;
      }
      case vs::kRequestRelease:
        s.Send(Wire(r.id, vs::kAnswerLogOff, Le16(7)));
        return true;
      // The answer is written before the close, so the client still gets it.
      case vs::kRequestDetach:
        s.Send(Wire(r.id, vs::kAnswerDetached, Le16(7)));
        s.end->Close();
        return true;
    }
    return false;
  }
  // Kept in order of arrival and filled before the script sees the request, so a test can compare
  // the whole conversation afterwards.
  std::vector<Request> requests;
  std::shared_ptr<emu::net::TcpEnd> end;

 private:
  // TCP keeps no message borders: one read may bring part of a message or several. Bytes collect
  // in in_ until the 16-octet header is there and then as many as its length at offset 12 names;
  // the rest waits for the next call.
  void Read() {
    Bytes more(end->Available());
    end->Read(more);
    in_.insert(in_.end(), more.begin(), more.end());
    while (in_.size() >= 16 && in_.size() >= emu::GetLe32(in_.data() + 12)) {
      std::uint32_t length = emu::GetLe32(in_.data() + 12);
      Request r{emu::GetLe32(in_.data()), emu::GetLe32(in_.data() + 4), emu::GetLe32(in_.data() + 8),
                Bytes(in_.begin() + 16, in_.begin() + length)};
      // The request holds its own copy of the payload, so the bytes can leave the buffer before
      // the script runs.
      in_.erase(in_.begin(), in_.begin() + length);
      requests.push_back(r);
      script_(*this, r);
    }
  }
  Script script_;
  Bytes in_;
};

// A Windows 2000 workstation without an adapter of its own on the LAN, its
// library configured for the sharing server, and the server sharing a
// basic-rate line with the MSNs 4711 and 4712.
class SharingTest : public testing::CapiLibTest {
 protected:
  // Only the line and the settings are prepared here. The sharing server is not started, so a test
  // can run without one, with changed settings or against the scripted one.
  SharingTest() {
    t.world.Net().AddHost({"ws1", kWorkstation, &t.machine});
    sim::isdn::LineConfig line;
    line.name = "server line";
    line.numbers = {"4711", "4712"};
    line_ = exchange.AddLine(line);
    Configure(kServer);
    mfc::SetFailureHook([this](const std::string& what) { uiFailures.push_back(what); });
  }
  // The hook writes into uiFailures of this fixture and must be gone before the fixture is.
  ~SharingTest() override { mfc::SetFailureHook(nullptr); }
  // Called before Load in the tests that need other settings. Address 0 stands for no server
  // configured; without withKey the address is ignored and the whole client key is deleted.
  void Configure(emu::net::Address address, bool withKey = true) {
    std::lock_guard lock(machine().Registry().Mutex());
    if (!withKey) {
      machine().Registry().Delete("HKLM\\Software\\Zelvanour\\VinShare Client");
      return;
    }
    auto key = machine().Registry().Create(kClientKey);
    key->SetDword("IPAddress", address);
    key->SetDword("Port", vs::kDefaultPort);
    key->SetDword("Start", 1);
  }
  // The tweak runs after the defaults are set, so it can replace them, such as the user list. The
  // reference points into the server member and ends with the next StartServer.
  sim::vinshare::VinShareServer& StartServer(std::function<void(sim::vinshare::ServerConfig&)> tweak = {}) {
    sim::vinshare::ServerConfig config;
    config.address = kServer;
    config.users = {"admin"};
    if (tweak) tweak(config);
    server.emplace(t.world, exchange, std::vector<sim::isdn::LineId>{line_}, config);
    return *server;
  }
  // A missing key and a missing or non-text value give different marker texts, so a failed
  // comparison shows which of them it was.
  std::string Value(const std::string& key, const std::string& name) {
    std::lock_guard lock(machine().Registry().Mutex());
    auto k = machine().Registry().Open(key);
    if (!k) return "<no key>";
    const auto* v = k->FindValue(name);
    return v && v->AsString() ? *v->AsString() : "<no value>";
  }

  // Two applications of this process: the called one listens, the calling
  // one calls the line's second MSN; each sends blocks of its own pattern.
  struct Call {
    // The seeds are crossed so that each side expects the pattern the other sends: Call(3) gives
    // the calling one 3 with peer 4 and the called one 4 with peer 3.
    explicit Call(std::uint8_t seed) : calling(Options(seed, seed + 1)), called(Options(seed + 1, seed)) {}
    static CapiTestApp::Options Options(std::uint8_t seed, std::uint8_t peer) {
      CapiTestApp::Options o;
      o.seed = seed;
      o.peerSeed = peer;
      return o;
    }
    void Unload() {
      calling.Unload();
      called.Unload();
    }
    CapiTestApp calling, called;
    // Empty until the application's thread has finished its call, which is what the tests wait
    // for.
    std::optional<CapiTestApp::Result> callingResult, calledResult;
  };
  // False when the called application could not listen.
  bool StartCall(Call& call, std::size_t blocks, bool release) {
    // The called application must be listening before the other one dials, so the second thread
    // starts only after this flag is set. Both threads write their results into the caller's Call,
    // which therefore has to outlive them.
    bool listening = false;
    t.world.StartThread("called", [&call, &listening, blocks, release] {
      if (!call.called.Load() || call.called.Register() != 0 || call.called.Listen() != 0) return;
      listening = true;
      call.calledResult = call.called.Answer(blocks);
      if (release) call.called.Release();
    });
    if (!t.world.RunUntil([&] { return listening; }, 60 * emu::kSecond)) return false;
    t.world.StartThread("calling", [&call, blocks, release] {
      // When loading or registering fails the result stays empty, and the waiting test runs into
      // its time limit instead of reading a half-made result.
      if (!call.calling.Load() || call.calling.Register() != 0) return;
      call.callingResult = call.calling.Call("4712", blocks);
      if (release) call.calling.Release();
    });
    return true;
  }

  // Declared before the server, which uses it, so that the server is destroyed first.
  sim::isdn::Exchange exchange{t.world};
  sim::isdn::LineId line_ = 0;
  std::optional<sim::vinshare::VinShareServer> server;
  std::vector<std::string> uiFailures;
};

// No application is registered here: each query has to reach the server on a connection of its
// own, and none may be left over at the end.
TEST_F(SharingTest, WithoutALocalControllerTheLibraryAsksTheServer) {
  StartServer();
  HMODULE h = Load();
  EXPECT_EQ(CAPI_INSTALLED(), 0u);
  char text[64] = "x";
  EXPECT_EQ(CAPI_GET_MANUFACTURER(text), 0u);
  EXPECT_STREQ(text, "ZELVANOUR AG");
  DWORD v[4] = {};
  EXPECT_EQ(CAPI_GET_VERSION(&v[0], &v[1], &v[2], &v[3]), 0u);
  EXPECT_EQ(std::vector<DWORD>(v, v + 4), (std::vector<DWORD>{2, 0, 1, 367}));
  // Seven digits and the closing zero fill this buffer exactly.
  char serial[8] = {};
  EXPECT_EQ(CAPI_GET_SERIAL_NUMBER(serial), 0u);
  EXPECT_STREQ(serial, "1000436");  // the fixed text, not the server's bytes
  std::uint8_t profile[64] = {};
  EXPECT_EQ(CAPI_GET_PROFILE(profile, 1), 0u);
  EXPECT_EQ(capi::GetU16(profile), 1);      // controllers
  EXPECT_EQ(capi::GetU16(profile + 2), 2);  // B channels
  // The server shares one controller, so number 5 does not exist; a null buffer is refused with
  // another error.
  EXPECT_EQ(CAPI_GET_PROFILE(profile, 5), 0x2002u);
  EXPECT_EQ(CAPI_GET_PROFILE(nullptr, 1), capi::kInfoBlockSizeTooSmall);
  // Each of these calls had its connection, detached afterwards.
  t.world.RunFor(emu::kSecond);
  EXPECT_EQ(server->Connections(), 0u);
  EXPECT_EQ(fake().creates, 0);
  // The MSNs of the server's controllers, under the controller's name.
  EXPECT_EQ(Value("HKLM\\Software\\Zelvanour\\MSN\\VINSHARE 1\\CAPI", "MSN1"), "4711");
  EXPECT_EQ(Value("HKLM\\Software\\Zelvanour\\MSN\\VINSHARE 1\\CAPI", "MSN2"), "4712");
  FreeLibrary(h);
}

// The application table has six entries. The second round shows that released entries and a closed
// connection can both be used again.
TEST_F(SharingTest, RegisterReleaseAndRegisterAgain) {
  StartServer();
  HMODULE h = Load();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    DWORD ids[6] = {};
    for (DWORD& id : ids) ASSERT_EQ(CAPI_REGISTER(1024, 2, 7, 2048, &id), 0u);
    EXPECT_EQ(server->Applications(), 6u);
    DWORD seventh = 0;
    EXPECT_EQ(CAPI_REGISTER(1024, 2, 7, 2048, &seventh), capi::kInfoTooManyApplications);
    for (DWORD id : ids) EXPECT_EQ(CAPI_RELEASE(id), 0u);
    EXPECT_EQ(CAPI_RELEASE(ids[0]), capi::kInfoIllegalApplId);
    // The last release logged off and ended the connection.
    EXPECT_EQ(server->Connections(), 0u);
  }
  // Refused registrations take no entry.
  DWORD id = 0;
  // Eight refusals are more than the six entries: if a refused registration kept its entry, the
  // valid one after the loop would find the table full.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(CAPI_REGISTER(1024, 2, 7, 64, &id), capi::kInfoBlockSizeTooSmall);
  EXPECT_EQ(CAPI_REGISTER(1024, 2, 7, 2048, &id), 0u);
  EXPECT_EQ(CAPI_RELEASE(id), 0u);
  EXPECT_EQ(Shared()->registerState, 19u);
  FreeLibrary(h);
}

// Two applications of one process over one connection: one calls the
// other's MSN, 50 blocks each way.
TEST_F(SharingTest, ACallBetweenTwoApplicationsOverTheServer) {
  StartServer();
  HMODULE h = Load();
  Call call(3);
  ASSERT_TRUE(StartCall(call, 50, true));
  // Waits in world time. It has to be an ASSERT because the lines below read both results, which
  // are empty if the wait fails.
  ASSERT_TRUE(t.world.RunUntil([&] { return call.callingResult && call.calledResult; }, 600 * emu::kSecond));
  EXPECT_TRUE(call.callingResult->Ok(50)) << call.callingResult->error;
  EXPECT_TRUE(call.calledResult->Ok(50)) << call.calledResult->error;
  EXPECT_EQ(call.calledResult->disconnectReason, capi::kReasonNormalClearing);
  call.Unload();
  FreeLibrary(h);
}

TEST_F(SharingTest, ALostConnectionEndsTheCallsAndTheNextRegisterConnectsAgain) {
  StartServer();
  HMODULE h = Load();
  Call call(1);
  // With release false both applications stay registered after the drop, which the calls further
  // down need. The 1000 blocks keep data flowing while the connection is cut.
  ASSERT_TRUE(StartCall(call, 1000, false));
  // The server drops the connection in the middle of the data.
  ASSERT_TRUE(t.world.RunUntil(
      [&] { return !exchange.Calls().empty() && exchange.Calls().front().bytesToCallee > 20000; }, 600 * emu::kSecond));
  server->DropConnections();
  ASSERT_TRUE(t.world.RunUntil([&] { return call.callingResult && call.calledResult; }, 60 * emu::kSecond));
  // The server can no longer send the disconnects, so the client makes them from the calls it has
  // tracked, with the layer 1 reason. Fewer than 1000 blocks received proves that the call was cut
  // short.
  for (auto* r : {&*call.callingResult, &*call.calledResult}) {
    EXPECT_TRUE(r->b3Connected);
    EXPECT_EQ(r->disconnectReason, capi::kReasonLayer1);
    EXPECT_LT(r->received, 1000u);
  }
  // Later calls of the lost applications are errors; they can be released.
  void* m = nullptr;
  EXPECT_EQ(CAPI_GET_MESSAGE(call.calling.ApplId(), &m), capi::kInfoOsResource);
  EXPECT_EQ(CAPI_WAIT_FOR_SIGNAL(call.calling.ApplId()), capi::kInfoOsResource);
  EXPECT_EQ(call.calling.Release(), 0u);
  EXPECT_EQ(call.called.Release(), 0u);
  EXPECT_TRUE(exchange.Calls().empty());
  // A new registration connects again.
  DWORD id = 0;
  EXPECT_EQ(CAPI_REGISTER(1024, 2, 7, 2048, &id), 0u);
  // The lost connection is not counted any more; the new registration opened exactly one.
  EXPECT_EQ(server->Connections(), 1u);
  EXPECT_EQ(CAPI_RELEASE(id), 0u);
  call.Unload();
  FreeLibrary(h);
}

TEST_F(SharingTest, ThreadsThatRegisterAtOnceGetApplicationsOfTheirOwn) {
  // The delay keeps the first registration under way while the other threads enter, so they
  // overlap while the connection is still being set up.
  StartServer().SetAnswerDelay(100 * emu::kMillisecond);
  HMODULE h = Load();
  // The results start at 1, which is not success, so a thread that has not returned cannot pass
  // for one that registered.
  DWORD ids[3] = {}, results[3] = {1, 1, 1};
  for (int i = 0; i < 3; ++i)
    t.world.StartThread("register", [&, i] { results[i] = CAPI_REGISTER(1024, 2, 7, 2048, &ids[i]); });
  t.world.RunUntil([&] { return results[0] == 0 && results[1] == 0 && results[2] == 0; }, 60 * emu::kSecond);
  EXPECT_EQ(std::vector<DWORD>(results, results + 3), (std::vector<DWORD>{0, 0, 0}));
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_NE(ids[1], ids[2]);
  EXPECT_NE(ids[0], ids[2]);
  EXPECT_EQ(server->Applications(), 3u);
  EXPECT_EQ(server->Connections(), 1u);
  for (DWORD id : ids) EXPECT_EQ(CAPI_RELEASE(id), 0u);
  FreeLibrary(h);
}

TEST_F(SharingTest, AWaitReturnsWhenAnotherThreadReleases) {
  StartServer();
  HMODULE h = Load();
  DWORD id = 0;
  ASSERT_EQ(CAPI_REGISTER(1024, 2, 7, 2048, &id), 0u);
  std::optional<DWORD> waited;
  t.world.StartThread("waiter", [&] { waited = CAPI_WAIT_FOR_SIGNAL(id); });
  t.world.RunFor(emu::kSecond);
  // Still blocked after a second, so it is the release below that ends the wait and not an early
  // return.
  EXPECT_FALSE(waited);
  EXPECT_EQ(CAPI_RELEASE(id), 0u);
  t.world.RunUntil([&] { return waited.has_value(); }, emu::kSecond);
  EXPECT_EQ(waited, capi::kInfoIllegalApplId);
  FreeLibrary(h);
}

TEST_F(SharingTest, ASlowServerIsWaitedFor) {
  // Five answers of 5 seconds each add up to the 25 seconds checked below. Each one stays under
  // the client's limit of 30 seconds for a single answer, so none counts as lost.
  StartServer().SetAnswerDelay(5 * emu::kSecond);
  HMODULE h = Load();
  emu::Ticks start = t.world.Now();
  DWORD id = 0;
  EXPECT_EQ(CAPI_REGISTER(1024, 2, 7, 2048, &id), 0u);
  EXPECT_GE(t.world.Now() - start, 25 * emu::kSecond);  // name, protocol, user, controllers, register
  EXPECT_EQ(CAPI_RELEASE(id), 0u);
  FreeLibrary(h);
}

TEST_F(SharingTest, WithoutAServerAddressTheControlPanelStartsAndNothingIsInstalled) {
  Configure(0);
  HMODULE h = Load();
  DWORD id = 0;
  EXPECT_EQ(CAPI_REGISTER(1024, 2, 7, 2048, &id), capi::kInfoNotInstalled);
  EXPECT_EQ(CAPI_INSTALLED(), capi::kInfoNotInstalled);
  // Two calls failed, yet the control panel was started only once.
  auto starts = emu::win32::ProgramStarts(machine());
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].program, "C:\\WINNT\\System32\\control.exe");  // never found on the search path
  EXPECT_EQ(starts[0].commandLine, "control.exe zelvisdn.cpl");
  FreeLibrary(h);
  // The control panel, which loads the library too, does not start itself.
  InProcess("control.exe", [&] {
    // An empty module under the applet's name is enough for LoadLibraryA to find it in this
    // process.
    emu::ModuleImage applet;
    applet.name = "zelvisdn.cpl";
    machine().InstallModule(applet);
    HMODULE cpl = LoadLibraryA("zelvisdn.cpl");
    HMODULE lib = Load();
    EXPECT_EQ(CAPI_INSTALLED(), capi::kInfoNotInstalled);
    FreeLibrary(lib);
    FreeLibrary(cpl);
  });
  // The count covers the whole machine: the one start is still that of the first process.
  EXPECT_EQ(emu::win32::ProgramStarts(machine()).size(), 1u);
}

TEST_F(SharingTest, WithoutTheClientKeyTheLibraryIsNotInstalled) {
  // Without the key the answer differs from that for a missing address: the library never becomes
  // initialised, and the call says so with its own code.
  Configure(0, false);
  HMODULE h = Load();
  EXPECT_EQ(CAPI_INSTALLED(), capi::kInfoRegisterNotInstalled);
  EXPECT_EQ(Shared()->initialised, 0);
  FreeLibrary(h);
}

TEST_F(SharingTest, AUserTheServerDoesNotAdmitGetsNothing) {
  // The workstation's user is admin, as the log-on request in the wire test shows, so a list with
  // only alice refuses it.
  StartServer([](sim::vinshare::ServerConfig& c) { c.users = {"alice"}; });
  mfc::ExpectMessageBox(IDOK, "User has no access");
  HMODULE h = Load();
  DWORD id = 0;
  EXPECT_EQ(CAPI_REGISTER(1024, 2, 7, 2048, &id), capi::kInfoNotInstalled);
  t.world.RunFor(emu::kSecond);
  ASSERT_EQ(mfc::MessageBoxes().size(), 1u);
  EXPECT_EQ(mfc::MessageBoxes()[0].caption, "VinShare Client");
  // Refused for good in this process.
  EXPECT_EQ(CAPI_INSTALLED(), capi::kInfoNotInstalled);
  // The second call got its error without a new log-on, otherwise two refusals would be counted.
  EXPECT_EQ(server->Refused(), 1u);
  EXPECT_TRUE(uiFailures.empty());
  FreeLibrary(h);
}

TEST_F(SharingTest, AServerThatNeverAnswersIsGivenUpAfterTwentySeconds) {
  Configure(kScripted);
  // Accepts the connection but leaves even the name request unanswered, so the client has to give
  // up by its own clock.
  ScriptedServer silent(t.world, [](ScriptedServer&, const ScriptedServer::Request&) {});
  mfc::ExpectMessageBox(IDOK, "Server does not respond");
  HMODULE h = Load();
  emu::Ticks start = t.world.Now();
  EXPECT_EQ(CAPI_INSTALLED(), capi::kInfoNotInstalled);
  // The bounds are in world time. The lower one shows that the client waited and did not fail at
  // once; the upper one leaves room for it to notice the timeout.
  EXPECT_GE(t.world.Now() - start, 20 * emu::kSecond);
  EXPECT_LT(t.world.Now() - start, 31 * emu::kSecond);
  t.world.RunFor(emu::kSecond);
  EXPECT_EQ(mfc::MessageBoxes().size(), 1u);
  FreeLibrary(h);
}

// The client's requests as they go on the wire.
TEST_F(SharingTest, TheRequestsOnTheWire) {
  Configure(kScripted);
  ScriptedServer s(t.world, [](ScriptedServer& s, const ScriptedServer::Request& r) {
    if (ScriptedServer::Handshake(s, r)) return;
    // A CAPI answer has its request's function plus 0x100: GET is 4 and its answer 0x104.
    std::uint32_t answer = 0x100 + r.function;
    switch (r.function) {
      case vs::kCapiRegister:
        // The registration answer repeats the four request values, then gives the ApplID and the
        // result. The client must hand on the server's 33 and not a number of its own.
        s.Send(Wire(r.id, answer, Cat({Bytes(r.payload.begin(), r.payload.end()), Le32(33), Le32(0)}), r.number));
        break;
      case vs::kCapiPutMessage:
      case vs::kCapiRelease:
        s.Send(Wire(r.id, answer, Cat({Le32(33), Le32(0)}), r.number));
        break;
      case vs::kCapiGetMessage:
        s.Send(Wire(r.id, answer, Cat({Le32(33), Le32(capi::kInfoQueueEmpty)}), r.number));
        break;
    }
  });
  HMODULE h = Load();
  DWORD id = 0;
  ASSERT_EQ(CAPI_REGISTER(3072, 2, 7, 2048, &id), 0u);
  EXPECT_EQ(id, 33u);
  Bytes data = {0xDE, 0xAD, 0xBE, 0xEF, 0x01};
  // Room for the 64-bit form: the 22 octets of the message and 8 more for the data pointer.
  std::uint8_t req[30] = {};
  capi::DataB3Fields f;
  f.ncci = 0x10101;
  f.dataLength = 5;
  f.dataHandle = 9;
  f.data64 = reinterpret_cast<std::uintptr_t>(data.data());
  f.has64 = true;
  capi::WriteDataB3(req, sizeof req, 33, capi::kReq, 0x55, f);
  EXPECT_EQ(CAPI_PUT_MESSAGE(id, req), 0u);
  void* m = nullptr;
  EXPECT_EQ(CAPI_GET_MESSAGE(id, &m), capi::kInfoQueueEmpty);
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(CAPI_RELEASE(id), 0u);
  FreeLibrary(h);

  const char* user = "admin";
  // The library has turned the 64-bit form back into the 22-octet one: the length says 22 instead
  // of 30, and the pointer field holds 22, the offset at which the five data bytes follow.
  Bytes dataReq = {22, 0, 33, 0, 0x86, 0x80, 0x55, 0, 0x01, 0x01, 0x01, 0, 22, 0, 0, 0, 5, 0, 9, 0, 0, 0};
  struct Expected {
    const char* what;
    std::uint32_t id, function;
    Bytes payload;
  } expected[] = {
      {"name request", vs::kMessageControl, 1, {6, 'Z', 'E', 'L', 'V', 'P', 'C'}},
      {"protocol", vs::kMessageControl, 2, Cat({Le16(7), Le16(1), Le32(0)})},
      {"user log-on", vs::kMessageControl, 3, Cat({Le16(7), Bytes{5}, Bytes(user, user + 5)})},
      {"controllers", vs::kMessageControl, 5, Le16(7)},
      {"register", vs::kMessageCapi, 1, Cat({Le32(3072), Le32(2), Le32(7), Le32(2048)})},
      {"DATA_B3_REQ with its data behind the 22 octets", vs::kMessageCapi, 3, Cat({Le32(33), Le32(0), dataReq, data})},
      {"get", vs::kMessageCapi, 4, Le32(33)},
      {"release", vs::kMessageCapi, 2, Le32(33)},
      {"the last application is gone", vs::kMessageControl, 4, Le16(7)},
      {"detach", vs::kMessageControl, 7, Le16(7)},
  };
  // The counts must agree before the loop indexes both lists; a request too many is an error as
  // well.
  ASSERT_EQ(s.requests.size(), std::size(expected));
  // Order matters here, as the number is checked against the position: the fourth request, at i =
  // 3, carries 0x00070003.
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].what);
    EXPECT_EQ(s.requests[i].id, expected[i].id);
    EXPECT_EQ(s.requests[i].function, expected[i].function);
    EXPECT_EQ(s.requests[i].payload, expected[i].payload);
    // The client id and a counter from 1 once the name answer came.
    EXPECT_EQ(s.requests[i].number, i == 0 ? 0u : (7u << 16 | static_cast<std::uint32_t>(i)));
  }
}

// What a server sends that the protocol does not have: the connection is
// closed, the call waiting gets 0x1108, the library goes on.
TEST_F(SharingTest, BadAnswersCloseTheConnection) {
  Configure(kScripted);
  // Some of the lies in numbers: 12 is less than the 16-octet header, 1 << 20 is beyond the 8192 a
  // server message may have, a CAPI length of 40 comes with 12 octets, and a data length of
  // 0x0FA0, or 4000, comes with 8. The last answer has 2 bytes where an ApplID and a result need
  // 8.
  struct Case {
    const char* what;
    Bytes answer;  // to the GET of ApplID 33
  } cases[] = {
      {"a length below the header", Wire(vs::kMessageCapi, 0x104, Cat({Le32(33), Le32(0)}), 0, 12)},
      {"a length beyond any message", Wire(vs::kMessageCapi, 0x104, Cat({Le32(33), Le32(0)}), 0, 1u << 20)},
      {"an unknown message id", Wire(0x37999, 0x104, Cat({Le32(33), Le32(0)}))},
      {"an unknown CAPI answer", Wire(vs::kMessageCapi, 0x1FF, Cat({Le32(33), Le32(0)}))},
      {"an answer for an application not registered", Wire(vs::kMessageCapi, 0x104, Cat({Le32(34), Le32(0x1104)}))},
      {"a CAPI length past the message",
       Wire(vs::kMessageCapi, 0x104, Cat({Le32(33), Le32(0), Bytes{40, 0, 33, 0, 0x05, 0x81, 1, 0, 1, 0, 0, 0}}))},
      {"DATA_B3_IND data longer than sent",
       Wire(vs::kMessageCapi, 0x104,
               Cat({Le32(33), Le32(0),
                    Bytes{22, 0, 33, 0, 0x86, 0x82, 1, 0, 1, 1, 1, 0, 22, 0, 0, 0, 0xA0, 0x0F, 1, 0, 0, 0}, Bytes(8)}))},
      {"an answer too short for its fields", Wire(vs::kMessageCapi, 0x104, Le16(33))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedServer s(t.world, [&c](ScriptedServer& s, const ScriptedServer::Request& r) {
      if (ScriptedServer::Handshake(s, r)) return;
      if (r.function == vs::kCapiRegister)
        s.Send(Wire(r.id, 0x101, Cat({Bytes(r.payload.begin(), r.payload.end()), Le32(33), Le32(0)}), r.number));
      // Only the GET gets the bad answer; handshake and registration succeed, so the error can
      // come from nothing else.
      if (r.function == vs::kCapiGetMessage) s.Send(c.answer);
    });
    HMODULE h = Load();
    DWORD id = 0;
    ASSERT_EQ(CAPI_REGISTER(1024, 2, 7, 2048, &id), 0u);
    void* m = nullptr;
    EXPECT_EQ(CAPI_GET_MESSAGE(id, &m), capi::kInfoOsResource);
    EXPECT_EQ(m, nullptr);
    // Gives the close time to reach the server's end. Either an orderly end or a failure there
    // counts as closed.
    t.world.RunFor(emu::kMillisecond);
    EXPECT_TRUE(s.end->AtEnd() || s.end->Failed());
    // The release succeeds although no connection is left to carry it.
    EXPECT_EQ(CAPI_RELEASE(id), 0u);
    FreeLibrary(h);
    // Frees the port for the next case's server on the same address.
    t.world.Net().StopListening(kScripted, vs::kDefaultPort);
  }
}

TEST_F(SharingTest, ControllerInformationIsBoundedAndItsNamesChecked) {
  Configure(kScripted);
  // In the first two the texts run out before the list is complete, so the client never becomes
  // ready. The third is well formed and makes it ready, but neither of its names may change the
  // registry: one leads out of the MSN key, the other belongs to an existing adapter.
  struct Case {
    const char* what;
    Bytes info;
    bool ready;
  } cases[] = {
      {"a text without its end", Cat({Le16(7), Le32(1), Bytes{'C', '1', 0, '1', '2'}}), false},
      {"more controllers than texts", Cat({Le16(7), Le32(0x7FFFFFFF), Bytes{'C', 0, 0}}), false},
      {"a name that is a path", Cat({Le16(7), Le32(2), Bytes{'.', '.', '\\', 'X', 0, '9', 0, 0},
                                     Bytes{'A', 'd', 'a', 'p', 't', 'e', 'r', '1', 0, '8', 0, 0}}),
       true},
  };
  {
    std::lock_guard lock(machine().Registry().Mutex());
    // This entry is there beforehand; the server's Adapter1 with MSN 8 must not replace its 555.
    machine().Registry().Create("HKLM\\Software\\Zelvanour\\MSN\\Adapter1\\CAPI")->SetString("MSN1", "555");
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedServer s(t.world, [&c](ScriptedServer& s, const ScriptedServer::Request& r) {
      // Taken before Handshake, which would otherwise send its own good controller list.
      // CAPI_INSTALLED is the only CAPI call made here, so one fixed answer with result 0 serves
      // it.
      if (r.function == vs::kRequestControllers && r.id == vs::kMessageControl)
        s.Send(Wire(r.id, vs::kAnswerControllers, c.info));
      else if (r.id == vs::kMessageCapi)
        s.Send(Wire(r.id, 0x10A, Le32(0), r.number));
      else
        ScriptedServer::Handshake(s, r);
    });
    HMODULE h = Load();
    EXPECT_EQ(CAPI_INSTALLED(), c.ready ? 0u : capi::kInfoNotInstalled);
    FreeLibrary(h);
    t.world.Net().StopListening(kScripted, vs::kDefaultPort);
  }
  EXPECT_EQ(Value("HKLM\\Software\\Zelvanour\\MSN\\Adapter1\\CAPI", "MSN1"), "555");
  EXPECT_EQ(Value("HKLM\\Software\\Zelvanour\\MSN\\..\\X\\CAPI", "MSN1"), "<no key>");
}

TEST_F(SharingTest, TheClientLogTellsTheSteps) {
  StartServer();
  {
    std::lock_guard lock(machine().Registry().Mutex());
    machine().Registry().Create(kClientKey)->SetString("LogFilePath", "C:\\vsclient.log");
  }
  HMODULE h = Load();
  EXPECT_EQ(CAPI_INSTALLED(), 0u);
  // The library is unloaded before the file is read, so the steps up to the detach can be looked
  // for.
  FreeLibrary(h);
  std::ifstream log(machine().HostPath("C:\\vsclient.log"));
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  // Each step is searched with its tabs in front and the line end behind, so a longer text that
  // merely contains it does not count. The order of the steps is not checked.
  for (const char* step : {"VinShare Client started", "Connect to Server over IP", "Try to contact VinShare server",
                           "VinShare server answered", "User logged on", "VINSHARE_CON_SESS_DET"})
    EXPECT_NE(text.find(std::string("\tVS-Client\t") + step + "\r\n"), std::string::npos) << step;
  EXPECT_EQ(text.substr(0, 5), "0201\t");
}

}  // namespace
}  // namespace capi2032
