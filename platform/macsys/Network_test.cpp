// Open Transport endpoints on the world's network and the BSD serial device.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <string>
#include <vector>

#include "platform/cf/testdata/MacTestMachine.h"
#include "platform/macsys/BsdFiles.h"
#include "platform/macsys/OpenTransport.h"
#include "platform/macsys/SerialDevice.h"
#include "platform/world/Network.h"

namespace {

using emu::net::MakeAddress;
constexpr InetHost kMac = MakeAddress(192, 168, 5, 20);
constexpr InetHost kPeer = MakeAddress(192, 168, 5, 30);

// Puts two hosts on the network: one backed by the test's machine, on which the endpoints bind,
// and one without a machine, whose side the test plays through a raw UDP port.
class OTEndpointTest : public ::testing::Test {
 protected:
  OTEndpointTest() {
    mac.World().Net().AddHost({"imac", kMac, &mac.Machine()});
    mac.World().Net().AddHost({"router", kPeer});
  }
  // Opens a UDP endpoint and binds it; port 0 asks for any free one. The status starts at 1 so
  // that the check proves the open call wrote it. The request may point at a local because OTBind
  // copies the address out during the call.
  EndpointRef OpenBound(InetPort port) {
    OSStatus err = 1;
    EndpointRef ep = OTOpenEndpoint(OTCreateConfiguration("udp"), 0, nullptr, &err);
    EXPECT_EQ(err, noErr);
    InetAddress a;
    a.fPort = port;
    TBind req;
    req.addr = {sizeof a, sizeof a, reinterpret_cast<UInt8*>(&a)};
    EXPECT_EQ(OTBind(ep, &req, nullptr), noErr);
    return ep;
  }
  cftest::MacTestMachine mac;
};

// Runs one endpoint through its life: bind, a port clash, the option, a broadcast out, an answer
// in, unbind and close.
TEST_F(OTEndpointTest, DatagramsBothWaysAndTheBroadcastOption) {
  auto peer = mac.World().Net().BindUdp(kPeer, 64768);
  EndpointRef ep = OpenBound(64768);
  // The port is taken now.
  EndpointRef second = OTOpenEndpoint(OTCreateConfiguration("udp"), 0, nullptr, nullptr);
  InetAddress a;
  a.fPort = 64768;
  TBind req;
  req.addr = {sizeof a, sizeof a, reinterpret_cast<UInt8*>(&a)};
  EXPECT_EQ(OTBind(second, &req, nullptr), kOTAddressBusyErr);
  EXPECT_EQ(OTCloseProvider(second), noErr);
  // The handle left the registry with the first close, so the second is told it is a bad
  // reference.
  EXPECT_EQ(OTCloseProvider(second), kOTBadReferenceErr);

  TOption option;
  option.level = INET_UDP;
  option.name = IP_BROADCAST;
  option.value[0] = 1;
  TOptMgmt omReq, omRet;
  omReq.opt = {sizeof option, sizeof option, reinterpret_cast<UInt8*>(&option)};
  omReq.flags = T_NEGOTIATE;
  TOption answer;
  // An output buffer states its room in maxlen; len starts at 0 and is filled by the call.
  omRet.opt = {sizeof answer, 0, reinterpret_cast<UInt8*>(&answer)};
  EXPECT_EQ(OTOptionManagement(ep, &omReq, &omRet), noErr);
  EXPECT_EQ(answer.status, T_SUCCESS);

  InetInterfaceInfo info;
  ASSERT_EQ(OTInetGetInterfaceInfo(&info, kDefaultInetInterface), noErr);
  EXPECT_EQ(info.fAddress, kMac);
  EXPECT_EQ(info.fNetmask, MakeAddress(255, 255, 255, 0));
  EXPECT_EQ(info.fBroadcastAddr, MakeAddress(192, 168, 5, 255));
  // Only the default index and 0 name an interface.
  EXPECT_EQ(OTInetGetInterfaceInfo(&info, 3), kOTNotFoundErr);

  UInt8 bytes[3] = {1, 0, 7};
  InetAddress to;
  to.fHost = info.fBroadcastAddr;
  to.fPort = 64768;
  TUnitData out;
  out.addr = {sizeof to, sizeof to, reinterpret_cast<UInt8*>(&to)};
  out.udata = {sizeof bytes, sizeof bytes, bytes};
  EXPECT_EQ(OTSndUData(ep, &out), noErr);
  // Gives the network world time to bring the datagram to the peer.
  mac.World().RunFor(emu::kMillisecond);
  auto got = peer->Take();
  ASSERT_TRUE(got);
  // The broadcast carries the address the endpoint was bound to, not the broadcast address.
  EXPECT_EQ(got->from, kMac);
  EXPECT_EQ(got->data, (std::vector<std::uint8_t>{1, 0, 7}));

  // Non-blocking: nothing there yet; then the peer's answer, cut at the buffer.
  UInt8 in[2] = {};
  InetAddress from;
  TUnitData rcv;
  // The same receive structure serves both the failing and the successful call below.
  rcv.addr = {sizeof from, 0, reinterpret_cast<UInt8*>(&from)};
  rcv.udata = {sizeof in, 0, in};
  OTSetNonBlocking(ep);
  EXPECT_EQ(OTRcvUData(ep, &rcv, nullptr), kOTNoDataErr);
  std::vector<std::uint8_t> reply{1, 1, 5};
  peer->SendTo(kMac, 64768, reply);
  OTSetBlocking(ep);
  EXPECT_EQ(OTRcvUData(ep, &rcv, nullptr), noErr);  // the controller runs the world while it waits
  EXPECT_EQ(from.fHost, kPeer);
  EXPECT_EQ(from.fPort, 64768);
  // Three bytes were sent into a two-byte buffer, so the length reports the two that were stored.
  EXPECT_EQ(rcv.udata.len, 2u);
  EXPECT_EQ(OTUnbind(ep), noErr);
  // The handle is still valid after the unbind, but without a port a send is out of state.
  EXPECT_EQ(OTSndUData(ep, &out), kOTOutStateErr);
  EXPECT_EQ(OTCloseProvider(ep), noErr);
}

TEST_F(OTEndpointTest, ACancelReleasesABlockedReceive) {
  EndpointRef ep = OpenBound(0);
  // The 1 is no status the receive returns, so finding it later shows that the thread is still
  // blocked.
  OSStatus result = 1;
  // The thread writes to locals of the test by reference, so it has to finish before the test
  // returns; the cancel below ensures that.
  mac.World().StartThread("receiver", [&] {
    UInt8 in[8];
    TUnitData rcv;
    rcv.udata = {sizeof in, 0, in};
    result = OTRcvUData(ep, &rcv, nullptr);
  });
  mac.World().RunFor(emu::kSecond);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(OTCancelSynchronousCalls(ep, kOTCanceledErr), noErr);
  mac.World().RunFor(emu::kMillisecond);
  EXPECT_EQ(result, kOTCanceledErr);
  OTCloseProvider(ep);
}

TEST_F(OTEndpointTest, TheResolverKnowsHostNamesAndDottedTexts) {
  OSStatus err = 1;
  InetSvcRef svc = OTOpenInternetServices(nullptr, 0, &err);
  ASSERT_EQ(err, noErr);
  InetHostInfo info;
  // The host was added as "router", so this also shows that names match in either case.
  EXPECT_EQ(OTInetStringToAddress(svc, "ROUTER", &info), noErr);
  EXPECT_EQ(info.addrs[0], kPeer);
  // No host has this address: a dotted text is converted without asking the network for a name.
  EXPECT_EQ(OTInetStringToAddress(svc, "10.0.0.9", &info), noErr);
  EXPECT_EQ(info.addrs[0], MakeAddress(10, 0, 0, 9));
  EXPECT_EQ(OTInetStringToAddress(svc, "nobody", &info), kOTBadNameErr);
  EXPECT_EQ(OTCloseInternetServices(svc), noErr);
}

// A device that answers every write with "OK\r\n" after 100 ms and takes
// at most 4 bytes of a write.
class EchoModem : public macsys::SerialPeer {
 public:
  explicit EchoModem(emu::World& w) : world(w) {}
  // Records the whole write, although the returned count, at most 4, is what the caller's write
  // reports. The reply goes out through line, which must be set before the first write arrives.
  std::size_t Received(std::span<const std::uint8_t> bytes) override {
    got.append(bytes.begin(), bytes.end());
    world.Schedule(100 * emu::kMillisecond, [this] { line->Deliver("OK\r\n"); });
    return std::min<std::size_t>(bytes.size(), 4);
  }
  // How long closing the device keeps the caller waiting.
  emu::Ticks Closed() override { return 2 * emu::kSecond; }
  emu::World& world;
  // Set after construction, because attaching needs the modem's address first and only then yields
  // the line.
  std::shared_ptr<macsys::SerialLine> line;
  std::string got;
};

// Measures each wait as a difference of the world's clock, so the times are exact instead of lower
// bounds.
TEST(SerialDevice, ReadsWaitByTheTerminalSettingsOnTheWorldsClock) {
  cftest::MacTestMachine mac;
  EchoModem modem(mac.World());
  modem.line = macsys::AttachSerialDevice(mac.Machine(), "/dev/cu.usbmodem1", &modem);
  EXPECT_LT(bsd::open("/dev/cu.usbmodem2", O_RDWR), 0);
  int fd = bsd::open("/dev/cu.usbmodem1", O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  char buf[16];
  EXPECT_EQ(bsd::read(fd, buf, sizeof buf), -1);  // non-blocking, nothing there
  EXPECT_EQ(errno, EAGAIN);
  // Clearing the flags makes the descriptor blocking, so that the terminal settings decide how
  // long a read waits.
  EXPECT_EQ(bsd::fcntl(fd, F_SETFL, 0), 0);
  struct ::termios t;
  ASSERT_EQ(bsd::tcgetattr(fd, &t), 0);
  cfmakeraw(&t);
  // With VMIN 0 and VTIME 10, in tenths of a second, a read returns at the first bytes or gives 0
  // after one second.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 10;
  ASSERT_EQ(bsd::tcsetattr(fd, TCSANOW, &t), 0);
  EXPECT_EQ(bsd::write(fd, "ATI3\r", 5), 4);  // a short write
  emu::Ticks start = mac.World().Now();
  EXPECT_EQ(bsd::read(fd, buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), "OK\r\n");
  // The read ended when the reply came at 100 ms and did not sit out the full second.
  EXPECT_EQ(mac.World().Now() - start, 100 * emu::kMillisecond);
  start = mac.World().Now();
  EXPECT_EQ(bsd::read(fd, buf, sizeof buf), 0);  // a second of silence
  EXPECT_EQ(mac.World().Now() - start, emu::kSecond);
  start = mac.World().Now();
  EXPECT_EQ(bsd::close(fd), 0);  // the device holds the close for two seconds
  EXPECT_EQ(mac.World().Now() - start, 2 * emu::kSecond);
  EXPECT_EQ(bsd::read(fd, buf, sizeof buf), -1);
  // All five bytes reached the device although the write counted four.
  EXPECT_EQ(modem.got, "ATI3\r");
  macsys::DetachSerialDevice(mac.Machine(), "/dev/cu.usbmodem1");
  EXPECT_LT(bsd::open("/dev/cu.usbmodem1", O_RDWR), 0);
}

}  // namespace
