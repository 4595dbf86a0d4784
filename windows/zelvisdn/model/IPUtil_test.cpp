/*
 * Runs the IP utilities against a simulated network and checks the results they return, the scan
 * log, the packets lost and the simulated time used. The fixture puts the panel's machine, a host
 * that only answers echoes and a sharing server on one network; scripted responders add hosts
 * whose answers are built byte by byte, so that unsound ones can be sent too. Waiting is measured
 * on the world's clock, which makes the time limits exact and independent of the speed of the test
 * run.
 */
#include "windows/zelvisdn/model/IPUtil.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>

#include "platform/mfc/Headless.h"
#include "platform/mfc/WinUser.h"
#include "platform/win32/Win32Testing.h"
#include "platform/world/ByteOrder.h"
#include "platform/world/Network.h"
#include "sim/vinshare/VinShareServer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using emu::net::MakeAddress;

constexpr DWORD kPanel = MakeAddress(10, 1, 0, 2);
constexpr DWORD kServer = MakeAddress(10, 1, 0, 5);
constexpr DWORD kOther = MakeAddress(10, 1, 0, 7);   // answers echo, no server
constexpr DWORD kScripted = MakeAddress(10, 1, 0, 9);
// Never added to the network, so whatever is sent here gets no reply and the caller has to run
// into its time limit.
constexpr DWORD kAbsent = MakeAddress(10, 1, 0, 99);

// The server-information answer with the fields of the test.
Bytes InfoAnswer(std::uint16_t protocol, std::uint8_t nameLength, std::size_t total = 160,
                 std::uint32_t function = 0x10008) {
  // The length at offset 12 always equals the bytes built; a case that needs the two to disagree
  // overwrites it afterwards. Below 160 bytes only the header fields are set, since the others
  // would lie past the end.
  Bytes a(total);
  emu::PutLe32(a.data(), 0x37110);
  emu::PutLe32(a.data() + 4, function);
  emu::PutLe32(a.data() + 12, static_cast<std::uint32_t>(total));
  if (total >= 160) {
    emu::PutLe16(a.data() + 24, protocol);
    // The answer names port 1999 whatever port the responder listens on, which shows whether a
    // result comes from the answer or from the connection.
    emu::PutLe16(a.data() + 26, 1999);
    emu::PutLe16(a.data() + 34, 2);
    a[110] = nameLength;
    // Forty-nine letters from offset 111 fill the answer exactly to byte 160. A name length of 4
    // therefore reads "abcd", while 200 points beyond the end.
    for (std::size_t i = 0; i < 49; ++i) a[111 + i] = static_cast<std::uint8_t>('a' + i % 26);
  }
  return a;
}

// A host that answers every connection on a port with the bytes given (or
// nothing at all).
struct Responder {
  // The callbacks keep a pointer to this object, so it must stay in place for as long as the
  // network can call them.
  Responder(emu::net::Network& net, DWORD address, std::uint16_t port, std::optional<Bytes> answer)
      : answer(std::move(answer)) {
    // Several responders may share one address; the first adds the host, named after the last
    // octet, such as "host9" for 10.1.0.9.
    if (!net.HasHost(address)) net.AddHost({"host" + std::to_string(address & 0xFF), address});
    net.Listen(address, port, [this](std::shared_ptr<emu::net::TcpEnd> e) {
      ends.push_back(e);
      // The observer belongs to the connection it watches, so it holds a weak pointer; a shared
      // one would keep the connection alive through itself. Until all 16 bytes of the query are
      // there it leaves them unread.
      e->SetObserver([this, w = std::weak_ptr<emu::net::TcpEnd>(e)] {
        auto e = w.lock();
        if (!e || e->Available() < 16) return;
        Bytes query(16);
        e->Read(query);
        // Counted before the answer is chosen, so a silent responder also shows that it was asked.
        ++queries;
        if (this->answer) e->Write(*this->answer);
      });
    });
  }
  std::optional<Bytes> answer;
  std::vector<std::shared_ptr<emu::net::TcpEnd>> ends;
  int queries = 0;
};

class IPUtilTest : public ::testing::Test {
 protected:
  explicit IPUtilTest(bool admin = true)
      : t(emu::OsKind::kWin2000, {}, emu::win32::testing::AsUser(admin)), net(t.world.Net()) {
    net.AddHost({"panelpc", kPanel, &t.machine});
    net.AddHost({"other", kOther});
    sim::isdn::LineConfig line;
    line.name = "server line";
    line.numbers = {"4711"};
    sim::vinshare::ServerConfig config;
    config.address = kServer;
    config.name = "OFFICE";
    server.emplace(t.world, exchange, std::vector<sim::isdn::LineId>{exchange.AddLine(line)}, config);
    mfc::SetFailureHook([this](const std::string& what) { uiFailures.push_back(what); });
  }
  // The hook captures the fixture and has to go before the members it writes to are destroyed.
  ~IPUtilTest() override { mfc::SetFailureHook(nullptr); }
  std::string ScanLog() {
    std::ifstream f(t.machine.HostPath("c:\\zportlog.log"));
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }

  // The order of the members matters: net and exchange refer to the world in t, and the server
  // uses both, so it is built last and destroyed before them.
  emu::win32::testing::TestMachine t;
  emu::net::Network& net;
  sim::isdn::Exchange exchange{t.world};
  std::optional<sim::vinshare::VinShareServer> server;
  std::vector<std::string> uiFailures;
};

TEST_F(IPUtilTest, TheQueryAsksOverTcpAlone) {
  IPUtil ip;
  EXPECT_TRUE(ip.IcmpAvailable());
  WORD type = 0;
  net.SetFaults(kServer, {.answersEcho = false});  // echo filtered: the query does not care
  EXPECT_TRUE(ip.QueryVinShareServer(kServer, 1886, type));
  EXPECT_EQ(type, 1);
  EXPECT_FALSE(ip.QueryVinShareServer(kServer, 1887, type));  // refused
  // The absent host neither accepts nor refuses, so this measures how long a connection attempt
  // may hold up the calling thread.
  emu::Ticks start = t.world.Now();
  EXPECT_FALSE(ip.QueryVinShareServer(kAbsent, 1886, type));
  EXPECT_LE(t.world.Now() - start, 201 * emu::kMillisecond);
  EXPECT_TRUE(uiFailures.empty());
}

TEST_F(IPUtilTest, TheScanFindsTheServerAndWritesItsLog) {
  IPUtil ip;
  std::vector<FoundServer> hosts;
  ASSERT_TRUE(ip.ScanServers("10.1.0.1", "10.1.0.10", 1886, 0, hosts));
  ASSERT_EQ(hosts.size(), 1u);
  const FoundServer& h = hosts[0];
  EXPECT_EQ(h.address, "10.1.0.5");
  EXPECT_EQ(h.hostName, "vinserver");
  ASSERT_EQ(h.ports.size(), 1u);
  EXPECT_EQ(h.ports[0].name, "OFFICE");
  EXPECT_EQ(h.ports[0].port, 1886);
  EXPECT_EQ(h.ports[0].protocol, "TCP/IP");
  EXPECT_EQ(h.serverType, 1);
  EXPECT_EQ(h.osType, 1);
  EXPECT_EQ(h.controllers, 1);
  EXPECT_EQ(h.maxUsers, 0xFFFF);
  EXPECT_EQ(h.guestAccess, 0);
  EXPECT_EQ(h.serverName, "OFFICE");
  EXPECT_EQ(h.answer[110], 6);
  EXPECT_EQ(ScanLog(),
            "1. Host: vinserver, IP: 10.1.0.5, Anzahl Ports: 1\n\tServer-Name: OFFICE, Port-Nr: 1886, Port-Protocol: "
            "TCP/IP\n");
}

TEST_F(IPUtilTest, PortsAreTriedInOrderUntilOneAnswers) {
  // Differs from a good answer only in its function, 0x10009 instead of 0x10008.
  Responder wrong(net, kScripted, 2000, InfoAnswer(2, 4, 160, 0x10009));
  Responder right(net, kScripted, 2001, InfoAnswer(16, 4));
  Responder late(net, kScripted, 2002, InfoAnswer(2, 4));
  IPUtil ip;
  std::vector<FoundServer> hosts;
  // 2000 answers with another function: the next port; 2001 answers: done.
  ASSERT_TRUE(ip.ScanPorts("10.1.0.9", "", hosts, {2000, 2001, 2002}));
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_EQ(hosts[0].ports[0].protocol, "AppleTalk");
  EXPECT_EQ(late.queries, 0);
  // A port that refuses ends the host: the others are not tried.
  EXPECT_FALSE(ip.ScanPorts("10.1.0.9", "10.1.0.9", hosts, {1999, 2001}));
  // Still the single query of the first scan.
  EXPECT_EQ(right.queries, 1);
  // Two hosts found are both in the log.
  Responder second(net, kScripted, 1886, InfoAnswer(16, 4));
  ASSERT_TRUE(ip.ScanPorts("10.1.0.5", "10.1.0.9", hosts, {1886}));
  // The list still held the host of an earlier scan; two entries, not three, show that each scan
  // starts it afresh.
  EXPECT_EQ(hosts.size(), 2u);
  std::string log = ScanLog();
  EXPECT_NE(log.find("1. Host: vinserver, IP: 10.1.0.5"), std::string::npos);
  // The connection was to port 1886, but the log gives 1999, the port named in the answer.
  EXPECT_NE(log.find("2. Host: host9, IP: 10.1.0.9, Anzahl Ports: 1\n\tServer-Name: abcd, Port-Nr: 1999, "
                     "Port-Protocol: AppleTalk\n"),
            std::string::npos);
}

TEST_F(IPUtilTest, AnswersThatAreNotTaken) {
  struct Case {
    const char* what;
    std::optional<Bytes> answer;
  } cases[] = {
      {"silent", std::nullopt},
      {"a length below the header", [] {
         Bytes a = InfoAnswer(2, 4);
         emu::PutLe32(a.data() + 12, 8);
         return a;
       }()},
      {"too short for the name", InfoAnswer(2, 4, 100)},
      {"a name longer than 49", InfoAnswer(2, 200)},
      {"a length beyond the bytes sent", [] {
         Bytes a = InfoAnswer(2, 4);
         // Announces 400 bytes but sends 160; the missing 240 never come, so the reader has to
         // give up by time.
         emu::PutLe32(a.data() + 12, 400);
         return a;
       }()},
  };
  std::uint16_t port = 3000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Responder r(net, kScripted, port, c.answer);
    IPUtil ip;
    WORD type = 0;
    emu::Ticks start = t.world.Now();
    EXPECT_FALSE(ip.QueryVinShareServer(kScripted, port, type));
    // The query did arrive, so the failure comes from the answer and not from the connection.
    EXPECT_EQ(r.queries, 1);
    EXPECT_LE(t.world.Now() - start, 2500 * emu::kMillisecond);  // never stuck
    ++port;
  }
  Responder five(net, kScripted, port, InfoAnswer(5, 4));
  IPUtil ip;
  std::vector<FoundServer> hosts;
  ASSERT_TRUE(ip.ScanServers("10.1.0.9", "", port, 0, hosts));
  EXPECT_EQ(hosts[0].ports[0].protocol, "5");
}

TEST_F(IPUtilTest, RangesThatAreNotScanned) {
  IPUtil ip;
  // Starts with a stale entry to show that even a rejected range empties the list.
  std::vector<FoundServer> hosts(1);
  std::uint64_t lost = net.PacketsLost();
  EXPECT_FALSE(ip.ScanServers("192.168.0.10", "192.168.0.5", 1886, 0, hosts));
  EXPECT_TRUE(hosts.empty());
  EXPECT_FALSE(ip.ScanServers("", "10.1.0.5", 1886, 0, hosts));
  EXPECT_FALSE(ip.ScanServers("10.0.0.0", "10.255.255.255", 1886, 0, hosts));
  EXPECT_FALSE(ip.ScanServers("10.1.x.1", "", 1886, 0, hosts));
  EXPECT_EQ(net.PacketsLost(), lost);  // nothing was sent anywhere
  EXPECT_EQ(t.world.Now(), 0);
  // 1,024 addresses are scanned: an echo of 20 ms each.
  EXPECT_FALSE(ip.ScanServers("10.1.4.0", "10.1.7.255", 1886, 0, hosts));
  // Four blocks of 256 addresses are exactly the limit of 1,024. No host exists there, so each
  // echo waits its full 20 ms, 20,480 ms in all.
  EXPECT_EQ(t.world.Now(), 1024 * 20 * emu::kMillisecond);
}

TEST_F(IPUtilTest, OnlyTheReplyToThisEchoCounts) {
  IPUtil ip;
  EXPECT_TRUE(ip.Ping(kOther, 20));
  EXPECT_FALSE(ip.Ping(kAbsent, 20));
  net.SetFaults(kOther, {.answersEcho = false});
  EXPECT_FALSE(ip.Ping(kOther, 20));
  // The reply to another program's echo comes while this one waits.
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET raw = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  Bytes request = {8, 0, 0, 0, 0x33, 0x44, 0, 1};
  // The checksum is computed while its own two bytes are still zero, then stored in network byte
  // order.
  emu::PutBe16(request.data() + 2, emu::net::InternetChecksum(request));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(kServer);
  sendto(raw, reinterpret_cast<const char*>(request.data()), static_cast<int>(request.size()), 0,
         reinterpret_cast<sockaddr*>(&to), sizeof to);
  // A raw ICMP socket also receives replies meant for others; taking the server's reply to
  // identifier 0x3344 would make the absent host look alive.
  EXPECT_FALSE(ip.Ping(kAbsent, 20));
  closesocket(raw);
  WSACleanup();
}

class IPUtilUserTest : public IPUtilTest {
 protected:
  IPUtilUserTest() : IPUtilTest(false) {}
};

TEST_F(IPUtilUserTest, AUserWithoutRawSocketsStillFindsServers) {
  IPUtil ip;
  EXPECT_TRUE(ip.Ping(kOther, 20));
  std::vector<FoundServer> hosts;
  EXPECT_TRUE(ip.ScanServers("10.1.0.1", "10.1.0.10", 1886, 0, hosts));
  EXPECT_EQ(hosts.size(), 1u);
}

TEST_F(IPUtilTest, NamesAndErrorTexts) {
  IPUtil ip;
  // The host is registered as "vinserver": the look-up ignores case.
  EXPECT_EQ(ip.ResolveHostName("VINSERVER"), "10.1.0.5");
  EXPECT_EQ(ip.ResolveHostName("nowhere"), "Can't resolve nowhere");
  EXPECT_EQ(ip.GetHostName(kServer), "vinserver");
  EXPECT_EQ(ip.GetHostName("10.1.0.7"), "other");
  EXPECT_EQ(ip.GetHostName(kAbsent), "Unknown");
  EXPECT_EQ(IPUtil::GetSocketErrorText(10061), "The attempt to connect was forcefully rejected. ");
  EXPECT_EQ(IPUtil::GetSocketErrorText(10093), "A successful WSAStartup must occur before using this function.");
  EXPECT_EQ(IPUtil::GetSocketErrorText(10054), "Undefined");
}

TEST(IPUtilConstruction, WithoutTheIcmpLibraryTheUserIsTold) {
  emu::World world;
  auto disk = emu::win32::testing::FreshTempDir("noicmp");
  emu::Machine& m = world.AddMachine({"bare", emu::OsKind::kWin2000, disk});
  emu::Process& p = m.StartProcess("rundll32.exe", {"admin", true});
  // The machine and process must be current before the object is built, because its constructor
  // already looks for the library.
  emu::ContextScope scope(&m, &p);
  mfc::ExpectMessageBox(IDOK, "Could not load ICMP.DLL");
  IPUtil ip;
  EXPECT_FALSE(ip.IcmpAvailable());
  // No expected box left over means that the message was really shown.
  EXPECT_EQ(mfc::PendingMessageBoxAnswers(), 0u);
}

}  // namespace
