/*
 * Runs Windows socket, ICMP and process-start calls on an emulated machine and checks the results
 * against a simulated network. The fixture joins the machine and a peer host to one network and
 * starts Winsock once; a test then calls Windows functions on one side and inspects the peer's TCP
 * ends or datagrams on the other. Time is the world's own: blocking calls wait in it, and after a
 * send the tests run the world briefly so that data arrives before they look. Start-ups are
 * counted, so a fixture test must leave one for the destructor.
 */
#include "platform/win32/Winsock.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/win32/Error.h"
#include "platform/win32/Handles.h"
#include "platform/win32/IcmpApi.h"
#include "platform/win32/Loader.h"
#include "platform/win32/Process.h"
#include "platform/win32/System.h"
#include "platform/win32/WaitObjects.h"
#include "platform/win32/Win32Testing.h"
#include "platform/world/ByteOrder.h"
#include "platform/world/Network.h"

namespace {

using emu::net::Address;
using emu::net::MakeAddress;
using Bytes = std::vector<std::uint8_t>;

constexpr Address kOwn = MakeAddress(192, 168, 0, 2);
constexpr Address kServer = MakeAddress(192, 168, 0, 9);
constexpr std::uint16_t kPort = 1886;

sockaddr_in To(Address a, std::uint16_t port) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  in.sin_addr.s_addr = htonl(a);
  return in;
}
const sockaddr* Sa(const sockaddr_in& in) { return reinterpret_cast<const sockaddr*>(&in); }

// A Windows 2000 machine on the LAN beside a world peer "server" that
// accepts on port 1886 and keeps its ends.
class WinsockTest : public ::testing::Test {
 protected:
  explicit WinsockTest(emu::OsKind os = emu::OsKind::kWin2000, bool admin = true)
      : t(os, {}, emu::win32::testing::AsUser(admin)), net(t.world.Net()) {
    net.AddHost({"zelvpc", kOwn, &t.machine});
    net.AddHost({"server", kServer});
    // Ends are appended in the order of acceptance, so server[1] belongs to the second connection.
    // Holding the shared_ptr keeps an end usable after the callback returns.
    net.Listen(kServer, kPort, [this](std::shared_ptr<emu::net::TcpEnd> e) { server.push_back(std::move(e)); });
    WSADATA data;
    // Brings the start-up count to one, which the destructor's WSACleanup takes back; further
    // start-ups in a test have to balance.
    EXPECT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(1, 1));
  }
  ~WinsockTest() override { WSACleanup(); }
  // Returns a blocking socket whose peer end is already in server. A failed connect marks the test
  // as failed but still returns the socket; the caller closes it.
  SOCKET Connected() {
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    auto to = To(kServer, kPort);
    EXPECT_EQ(connect(s, Sa(to), sizeof to), 0) << WSAGetLastError();
    return s;
  }
  // Must be declared before net, which refers into its world. Members are destroyed in reverse
  // order, so the world also outlives this fixture's hold on the ends in server.
  emu::win32::testing::TestMachine t;
  emu::net::Network& net;
  std::vector<std::shared_ptr<emu::net::TcpEnd>> server;
};

// Uses a bare machine, because the fixture would already have called WSAStartup.
TEST(Winsock, NothingWorksBeforeTheStartUp) {
  emu::win32::testing::TestMachine t(emu::OsKind::kWin2000);
  EXPECT_EQ(socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  EXPECT_EQ(gethostbyname("server"), nullptr);
  WSADATA data;
  // Version 1.0 is refused and adds nothing to the count; 2.0 is accepted and answered with 2.2.
  // With one start-up counted, the first WSACleanup succeeds and the second fails.
  EXPECT_EQ(WSAStartup(MAKEWORD(1, 0), &data), WSAVERNOTSUPPORTED);
  EXPECT_EQ(WSAStartup(MAKEWORD(2, 0), &data), 0);
  EXPECT_EQ(data.wVersion, MAKEWORD(2, 2));
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
}

TEST_F(WinsockTest, StreamBothWaysThenTheServerCloses) {
  SOCKET s = Connected();
  ASSERT_EQ(server.size(), 1u);
  sockaddr_in local{};
  int length = sizeof local;
  ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&local), &length), 0);
  EXPECT_EQ(ntohs(local.sin_port), server[0]->PeerPort());
  EXPECT_EQ(send(s, "hello", 5, 0), 5);
  // send returns when the bytes are accepted locally; they need world time to reach the peer.
  t.world.RunFor(emu::kMillisecond);
  EXPECT_EQ(server[0]->Available(), 5u);
  server[0]->Write(Bytes{'a', 'b', 'c', 'd'});
  char buf[16];
  // MSG_PEEK copies two of the four bytes without removing them, so FIONREAD still reports 4 and
  // the next recv returns the whole of abcd.
  EXPECT_EQ(recv(s, buf, 2, MSG_PEEK), 2);  // waits for the bytes
  u_long available = 0;
  EXPECT_EQ(ioctlsocket(s, FIONREAD, &available), 0);
  EXPECT_EQ(available, 4u);
  EXPECT_EQ(recv(s, buf, sizeof buf, 0), 4);
  EXPECT_EQ(std::memcmp(buf, "abcd", 4), 0);
  // The five bytes of hello are read before the close. The client then sees the orderly end as a
  // recv of 0, not as an error.
  Bytes got(5);
  server[0]->Read(got);
  server[0]->Close();
  EXPECT_EQ(recv(s, buf, sizeof buf, 0), 0);
  EXPECT_EQ(closesocket(s), 0);
  EXPECT_EQ(closesocket(s), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

TEST_F(WinsockTest, TimeOutsResetsAndRefusals) {
  SOCKET s = Connected();
  // Winsock takes this option as a DWORD in milliseconds, not as a timeval.
  DWORD timeout = 500;
  ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout), 0);
  char buf[8];
  emu::Ticks start = t.world.Now();
  EXPECT_EQ(recv(s, buf, sizeof buf, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
  // An exact comparison works because the wait is measured on the world's clock, not the host's.
  EXPECT_EQ(t.world.Now() - start, 500 * emu::kMillisecond);
  // The queue is as empty as before, but in non-blocking mode recv fails at once instead of using
  // up the 500 ms.
  u_long on = 1;
  ioctlsocket(s, FIONBIO, &on);
  EXPECT_EQ(recv(s, buf, sizeof buf, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  // The reset needs world time to reach the client. It then stays on the socket: the recv reports
  // it, and so does the send after it.
  net.ResetConnections(kServer);
  t.world.RunFor(emu::kMillisecond);
  EXPECT_EQ(recv(s, buf, sizeof buf, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
  EXPECT_EQ(send(s, "x", 1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
  closesocket(s);

  SOCKET r = socket(AF_INET, SOCK_STREAM, 0);
  // The host is up but nothing listens on port 1887, so the connect is refused. The address ending
  // in 77 below belongs to no host, so that connect gets no answer and times out.
  auto closed = To(kServer, 1887);
  EXPECT_EQ(connect(r, Sa(closed), sizeof closed), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
  closesocket(r);
  SOCKET n = socket(AF_INET, SOCK_STREAM, 0);
  auto nobody = To(MakeAddress(192, 168, 0, 77), kPort);
  EXPECT_EQ(connect(n, Sa(nobody), sizeof nobody), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
  closesocket(n);
}

TEST_F(WinsockTest, ABlockingSendWaitsForRoomUpToItsTimeOut) {
  SOCKET s = Connected();
  DWORD timeout = 1000;
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  // One receive window plus one send buffer is the most that fits while the peer reads nothing;
  // the extra 1000 bytes keep the send waiting until its time-out.
  std::vector<char> block(net.Config().window + net.Config().sendBuffer + 1000, 'x');
  // The server does not read: the send cannot be taken whole.
  EXPECT_EQ(send(s, block.data(), static_cast<int>(block.size()), 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
  // Once the server reads, a blocking send goes through whole.
  std::size_t drained = 0;
  std::vector<std::uint8_t> sink(1 << 20);
  emu::EmuThread& reader = t.world.StartThread("reader", [&] {
    // Two sends can supply at most two blocks, so a limit of three keeps the reader draining for
    // as long as the second send needs room.
    while (drained < 3 * block.size()) {
      t.world.BlockUntil([&] { return server[0]->Available() > 0; });
      drained += server[0]->Read(sink);
    }
  });
  (void)reader;
  EXPECT_EQ(send(s, block.data(), static_cast<int>(block.size()), 0), static_cast<int>(block.size()));
  closesocket(s);
}

TEST_F(WinsockTest, EventSelectReportsTheConnectAndItsFailure) {
  struct Case {
    std::uint16_t port;
    int error;
  } cases[] = {{kPort, 0}, {1887, WSAECONNREFUSED}};
  for (const Case& c : cases) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    WSAEVENT e = WSACreateEvent();
    // WSAEventSelect also makes the socket non-blocking. The connect below therefore returns
    // WSAEWOULDBLOCK in both cases, and success or refusal arrives later through the event.
    ASSERT_EQ(WSAEventSelect(s, e, FD_CONNECT), 0);
    auto to = To(kServer, c.port);
    EXPECT_EQ(connect(s, Sa(to), sizeof to), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    EXPECT_EQ(WSAWaitForMultipleEvents(1, &e, FALSE, 200, FALSE), WSA_WAIT_EVENT_0);
    WSANETWORKEVENTS events;
    // Passing e resets the event along with the socket's recorded events. The error code for the
    // connect sits at index FD_CONNECT_BIT, while lNetworkEvents holds the FD_CONNECT mask.
    ASSERT_EQ(WSAEnumNetworkEvents(s, e, &events), 0);
    EXPECT_EQ(events.lNetworkEvents, FD_CONNECT);
    EXPECT_EQ(events.iErrorCode[FD_CONNECT_BIT], c.error);
    u_long blocking = 0;
    EXPECT_EQ(ioctlsocket(s, FIONBIO, &blocking), SOCKET_ERROR);  // not while the event is attached
    // A null event with an empty mask ends the association but leaves the socket non-blocking;
    // after that FIONBIO with 0 may switch it back.
    EXPECT_EQ(WSAEventSelect(s, nullptr, 0), 0);
    EXPECT_EQ(ioctlsocket(s, FIONBIO, &blocking), 0);
    if (c.error == 0) {
      EXPECT_EQ(send(s, "q", 1, 0), 1);
    }
    WSACloseEvent(e);
    closesocket(s);
  }
  // A host that never answers: the wait times out.
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  WSAEVENT e = WSACreateEvent();
  WSAEventSelect(s, e, FD_CONNECT);
  auto nobody = To(MakeAddress(192, 168, 0, 77), kPort);
  // The result is ignored, since the connect is still pending here. The 200 ms wait ends before
  // the connect itself gives up, so no event is signalled.
  connect(s, Sa(nobody), sizeof nobody);
  EXPECT_EQ(WSAWaitForMultipleEvents(1, &e, FALSE, 200, FALSE), WSA_WAIT_TIMEOUT);
  WSACloseEvent(e);
  closesocket(s);
}

TEST_F(WinsockTest, SelectWaitsForTheFirstReadySocket) {
  SOCKET a = Connected();
  SOCKET b = Connected();
  fd_set read;
  FD_ZERO(&read);
  FD_SET(a, &read);
  FD_SET(b, &read);
  // A zero timeout makes select a poll that returns without waiting.
  timeval poll{0, 0};
  EXPECT_EQ(select(0, &read, nullptr, nullptr, &poll), 0);
  // select rewrites the set to hold just the ready sockets, here none, so both must be added again
  // before the next call.
  EXPECT_EQ(read.fd_count, 0u);
  // server[1] is the peer of b, which connected second; a gets no data and must drop out of the
  // set.
  t.world.Schedule(300 * emu::kMillisecond, [&] { server[1]->Write(Bytes{1}); });
  FD_SET(a, &read);
  FD_SET(b, &read);
  fd_set write;
  FD_ZERO(&write);
  timeval second{1, 0};
  emu::Ticks start = t.world.Now();
  EXPECT_EQ(select(0, &read, nullptr, nullptr, &second), 1);
  EXPECT_FALSE(FD_ISSET(a, &read));
  EXPECT_TRUE(FD_ISSET(b, &read));
  // A lower bound, because the byte may need some time on the network after it is written at 300
  // ms.
  EXPECT_GE(t.world.Now() - start, 300 * emu::kMillisecond);
  FD_SET(a, &write);
  EXPECT_EQ(select(0, nullptr, &write, nullptr, &poll), 1);
  closesocket(a);
  // The set still holds b, whose byte is unread, yet one closed socket makes the whole call fail.
  FD_SET(a, &read);
  EXPECT_EQ(select(0, &read, nullptr, nullptr, &poll), SOCKET_ERROR);  // a is no socket any more
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  closesocket(b);
}

TEST_F(WinsockTest, DatagramsAndPorts) {
  auto peer = net.BindUdp(kServer, 64768);
  SOCKET u = socket(AF_INET, SOCK_DGRAM, 0);
  auto to = To(kServer, 64768);
  EXPECT_EQ(sendto(u, "ping", 4, 0, Sa(to), sizeof to), 4);
  auto all = To(INADDR_BROADCAST, 64768);
  // Sending to the broadcast address is denied until SO_BROADCAST is set on the socket.
  EXPECT_EQ(sendto(u, "all", 3, 0, Sa(all), sizeof all), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEACCES);
  BOOL yes = TRUE;
  setsockopt(u, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&yes), sizeof yes);
  EXPECT_EQ(sendto(u, "all", 3, 0, Sa(all), sizeof all), 3);
  t.world.RunFor(emu::kMillisecond);
  auto d = peer->Take();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->data, (Bytes{'p', 'i', 'n', 'g'}));
  // The second datagram is the broadcast sent after the option was set; the denied one never left.
  EXPECT_TRUE(peer->Take());
  // u was never bound by hand, so the reply goes to the port its first sendto gave it. The reply
  // has five bytes for a buffer of four: recvfrom reports an error but still fills in the sender.
  peer->SendTo(kOwn, d->fromPort, Bytes{'p', 'o', 'n', 'g', '!'});
  char buf[4];
  sockaddr_in from{};
  int fromLength = sizeof from;
  EXPECT_EQ(recvfrom(u, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLength), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEMSGSIZE);  // cut to the buffer
  EXPECT_EQ(ntohl(from.sin_addr.s_addr), kServer);
  closesocket(u);

  SOCKET a = socket(AF_INET, SOCK_STREAM, 0);
  SOCKET b = socket(AF_INET, SOCK_STREAM, 0);
  auto port = To(INADDR_ANY, 3000);
  EXPECT_EQ(bind(a, Sa(port), sizeof port), 0);
  EXPECT_EQ(bind(b, Sa(port), sizeof port), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
  auto elsewhere = To(MakeAddress(10, 1, 1, 1), 0);
  EXPECT_EQ(bind(b, Sa(elsewhere), sizeof elsewhere), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEADDRNOTAVAIL);
  auto server = To(kServer, kPort);
  EXPECT_EQ(connect(a, Sa(server), sizeof server), 0);
  // The peer sees the port a was bound to, not one picked by connect. The this-> is needed because
  // the local sockaddr_in named server hides the fixture's vector.
  EXPECT_EQ(this->server.back()->PeerPort(), 3000);
  closesocket(a);
  closesocket(b);
}

TEST_F(WinsockTest, NamesAndAddresses) {
  // The lookup ignores case and returns the name as the host was added. The hostent belongs to
  // Winsock and a later lookup may overwrite it, so it is checked first.
  hostent* h = gethostbyname("SERVER");
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(h->h_name, "server");
  EXPECT_EQ(h->h_length, 4);
  in_addr a;
  std::memcpy(&a, h->h_addr, 4);
  EXPECT_STREQ(inet_ntoa(a), "192.168.0.9");
  EXPECT_EQ(gethostbyname("nowhere"), nullptr);
  EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
  u_long raw = inet_addr("192.168.0.2");
  h = gethostbyaddr(reinterpret_cast<const char*>(&raw), 4, AF_INET);
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(h->h_name, "zelvpc");
  raw = inet_addr("192.168.0.99");
  EXPECT_EQ(gethostbyaddr(reinterpret_cast<const char*>(&raw), 4, AF_INET), nullptr);
  // 300 does not fit in one octet, whose limit is 255.
  EXPECT_EQ(inet_addr("300.1.1.1"), INADDR_NONE);
  char name[16];
  EXPECT_EQ(gethostname(name, sizeof name), 0);
  EXPECT_STREQ(name, "zelvpc");
  // The name needs seven bytes with its terminator, so three are too few.
  EXPECT_EQ(gethostname(name, 3), SOCKET_ERROR);
}

TEST_F(WinsockTest, RawEchoAndTheIcmpLibrary) {
  SOCKET r = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  ASSERT_NE(r, INVALID_SOCKET);
  std::uint8_t request[12] = {8, 0, 0, 0, 0x01, 0x02, 0x00, 0x01, 'E', 'E', 'E', 'E'};
  // The checksum is computed while its own two bytes are still zero, then stored there in network
  // order.
  emu::PutBe16(request + 2, emu::net::InternetChecksum(request));
  auto to = To(kServer, 0);
  EXPECT_EQ(sendto(r, reinterpret_cast<char*>(request), sizeof request, 0, Sa(to), sizeof to), 12);
  char reply[64];
  int n = recvfrom(r, reply, sizeof reply, 0, nullptr, nullptr);
  // A raw socket delivers the IP header too: 20 bytes of header and the 12 bytes of the echoed
  // message make 32.
  ASSERT_EQ(n, 32);
  EXPECT_EQ(reply[20], 0);  // echo reply behind the IP header
  closesocket(r);

  HMODULE icmp = LoadLibraryA("C:\\WINNT\\System32\\ICMP.DLL");
  ASSERT_NE(icmp, nullptr);
  auto create = reinterpret_cast<HANDLE (*)()>(GetProcAddress(icmp, "IcmpCreateFile"));
  auto sendEcho = reinterpret_cast<decltype(&IcmpSendEcho)>(GetProcAddress(icmp, "IcmpSendEcho"));
  auto close = reinterpret_cast<BOOL (*)(HANDLE)>(GetProcAddress(icmp, "IcmpCloseHandle"));
  ASSERT_TRUE(create && sendEcho && close);
  HANDLE h = create();
  char data[20];
  std::memset(data, 'E', sizeof data);
  std::uint8_t buffer[sizeof(ICMP_ECHO_REPLY) + 64];
  // The result is the number of replies. The address goes in network order, the last argument is
  // the time-out in milliseconds, and buffer must hold the reply record and the echoed data.
  EXPECT_EQ(sendEcho(h, htonl(kServer), data, sizeof data, nullptr, buffer, sizeof buffer, 20), 1u);
  auto* answer = reinterpret_cast<ICMP_ECHO_REPLY*>(buffer);
  EXPECT_EQ(answer->Address, htonl(kServer));
  EXPECT_EQ(answer->DataSize, sizeof data);
  // With the host down the same call returns no replies, and the reason comes from GetLastError,
  // not WSAGetLastError.
  net.SetHostUp(kServer, false);
  EXPECT_EQ(sendEcho(h, htonl(kServer), data, sizeof data, nullptr, buffer, sizeof buffer, 20), 0u);
  EXPECT_EQ(GetLastError(), IP_REQ_TIMED_OUT);
  close(h);
  FreeLibrary(icmp);
}

class WinsockUserTest : public WinsockTest {
 protected:
  WinsockUserTest() : WinsockTest(emu::OsKind::kWin2000, false) {}
};

TEST_F(WinsockUserTest, RawSocketsAreForAdministratorsOnNt) {
  EXPECT_EQ(socket(AF_INET, SOCK_RAW, IPPROTO_ICMP), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSAEACCES);
  // The ICMP library serves any user.
  HANDLE h = IcmpCreateFile();
  char data[4] = {};
  std::uint8_t buffer[sizeof(ICMP_ECHO_REPLY) + 16];
  EXPECT_EQ(IcmpSendEcho(h, htonl(kServer), data, sizeof data, nullptr, buffer, sizeof buffer, 20), 1u);
  IcmpCloseHandle(h);
}

TEST_F(WinsockTest, CleanUpClosesTheProcessSockets) {
  SOCKET s = Connected();
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  // The fixture's start-up and the one above make two; this takes the count to one, so s still
  // works. The next WSACleanup reaches zero and closes s.
  WSACleanup();  // one start-up is left
  EXPECT_EQ(send(s, "a", 1, 0), 1);
  WSACleanup();
  t.world.RunFor(emu::kMillisecond);
  Bytes got(1);
  // The byte sent before the clean-up is still delivered, and the end of the stream follows it.
  EXPECT_EQ(server[0]->Read(got), 1u);
  EXPECT_TRUE(server[0]->AtEnd());
  WSAStartup(MAKEWORD(1, 1), &data);  // for the fixture's clean-up
}

// The value returned here becomes the exit code that the test reads back.
DWORD Recorder(LPCSTR) { return 7; }

TEST(ProcessStart, ProgramsStartByPathOrFromTheSystemFolder) {
  emu::win32::testing::TestMachine t(emu::OsKind::kWin2000);
  STARTUPINFOA si{};
  PROCESS_INFORMATION pi{};
  // With no application name given, the program is taken from the command line, which must be a
  // writable array. A bare name is looked up in the system folder.
  char line[] = "control.exe zelvisdn.cpl";
  ASSERT_TRUE(CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 1000), WAIT_OBJECT_0);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  emu::win32::InstallProgram(t.machine, "C:\\Tools\\probe.exe", Recorder);
  char probe[] = "\"C:\\Tools\\probe.exe\" -x";
  ASSERT_TRUE(CreateProcessA(nullptr, probe, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  EXPECT_EQ(WaitForSingleObject(pi.hThread, 1000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(pi.hThread, &code));
  EXPECT_EQ(code, 7u);
  char missing[] = "probe.exe";  // not in a system folder
  EXPECT_FALSE(CreateProcessA(nullptr, missing, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  auto starts = emu::win32::ProgramStarts(t.machine);
  // The failed start of probe.exe leaves no record, so two entries remain, in starting order.
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0].program, "C:\\WINNT\\System32\\control.exe");
  EXPECT_EQ(starts[0].commandLine, "control.exe zelvisdn.cpl");
  EXPECT_EQ(starts[0].parent, "test.exe");
  EXPECT_EQ(starts[1].commandLine, "\"C:\\Tools\\probe.exe\" -x");
}

}  // namespace
