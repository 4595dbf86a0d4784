/*
 * Plays the USB host against an emulated adapter and checks the frames and interrupt packets that
 * come back as virtual time runs. The Host fixture keeps an interrupt read posted, fetches each
 * announced frame with a bulk read and stores it in arrival order. Tests that boot the adapter
 * first run the clock for 150 ms so that its self-test frame arrives, then download an image,
 * start it and look at the stored frames. The frame list only grows, so a test clears it before
 * the step it wants to check. The last test checks the byte layout of frames and interrupt packets
 * without a host.
 */
#include "sim/usbadapter/VinUsbAdapter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "sim/capicard/CapiCodec.h"

namespace sim::usbadapter {
namespace {

using emu::kMillisecond;
using emu::kSecond;
using emu::usb::TransferStatus;

// A host that speaks the frame protocol straight on the port: it keeps an
// interrupt read posted, reads each announced frame, and sends frames with
// their vendor request.
struct Host {
  // The order of these members matters: the exchange, the machine and the line are initialised
  // from the ones declared above them, and they are destroyed in reverse.
  emu::World world;
  isdn::Exchange exchange{world};
  emu::Machine& machine;
  isdn::LineId line;
  std::unique_ptr<VinUsbAdapter> adapter;
  emu::usb::Port* port = nullptr;
  std::vector<Bytes> frames;  // device frames, in order
  int confirmations = 0;
  std::vector<Bytes> bulkReads;  // raw reads (router answer)
  // While false, a finished interrupt read is not posted again, so a test can issue its own bulk
  // reads without the fixture taking the data.
  bool reading = true;

  explicit Host(AdapterConfig config = {})
      : machine(world.AddMachine({"host", emu::OsKind::kWin2000, Disk()})),
        line(exchange.AddLine({"l1", isdn::LineKind::kBasicRate, isdn::Access::kPointToMultipoint,
                               isdn::DChannelProtocol::kDss1, {"111", "112"}})) {
    emu::ContextScope scope(&machine);
    config.card.manufacturerId = 0x564C455A;
    adapter = std::make_unique<VinUsbAdapter>(exchange, std::vector<isdn::LineId>{line}, config);
    port = &emu::usb::PlugDevice(machine, *adapter);
    // Posted before the clock first runs, so the first announcement finds a read waiting.
    PostInterrupt();
  }
  static std::filesystem::path Disk() {
    return std::filesystem::temp_directory_path() / ("zelv_usbadapter_" + std::to_string(::getpid()));
  }
  void PostInterrupt() {
    port->SubmitIn(kInterruptEndpoint, 12, [this](TransferStatus s, Bytes p) {
      // A failed transfer ends the chain of reads; nothing posts a new one until PostInterrupt is
      // called again.
      if (s != TransferStatus::kSuccess) return;
      if (p.size() == 12 && p[7] == kIrqFrameConfirmation) ++confirmations;
      if (p.size() == 12 && p[7] == kIrqBulkAvailable) {
        // The first four bytes give the size of the waiting frame, high byte first: 0, 0, 1, 2
        // means 258 bytes. A size of zero or above the host's read size is not fetched, and the
        // interrupt read is simply posted again.
        std::uint32_t n = GetBE32(p, 0);
        if (n > 0 && n <= kHostReadSize) {
          port->SubmitIn(kBulkInEndpoint, kHostReadSize, [this](TransferStatus, Bytes f) {
            frames.push_back(std::move(f));
            // The next interrupt read waits until the bulk read has finished, which keeps one
            // frame in progress at a time and the list in order.
            if (reading) PostInterrupt();
          });
          return;
        }
      }
      if (reading) PostInterrupt();
    });
  }
  void SendFrame(const Bytes& f) {
    // The request's value field carries the frame size in 16 bits and goes out ahead of the bulk
    // data it describes.
    emu::usb::SetupPacket s{0x41, kVendorRequest, static_cast<std::uint16_t>(f.size()), kVendorIndex, 0};
    port->SubmitControl(s, {}, {});
    port->SubmitOut(kBulkOutEndpoint, f, {});
  }
  void Send(std::uint16_t route, std::uint16_t type, std::uint32_t ref, const Bytes& payload = {}) {
    SendFrame(EncodeFrame(route, type, ref, payload));
  }
  // Works only while each stored frame has a header that decodes, so the garbage test decodes its
  // frames one by one.
  std::vector<std::uint16_t> Types() const {
    std::vector<std::uint16_t> t;
    for (const auto& f : frames) t.push_back(DecodeHeader(f)->type);
    return t;
  }
  Bytes PayloadOf(std::size_t i) const {
    auto p = Payload(frames.at(i));
    return Bytes(p->begin(), p->end());
  }
  void Run(emu::Ticks t) { world.RunFor(t); }
  // Sends an image block by block, each after the previous confirmation.
  void Download(const Bytes& image, bool withDeviceId) {
    // The test for zero lets an empty image still send one empty block. An image of 9000 bytes
    // goes out as 4000, 4000 and 1000 bytes, with the offsets 0, 4000 and 8000 in the reference
    // field.
    for (std::size_t at = 0; at == 0 || at < image.size(); at += 4000) {
      std::size_t n = std::min<std::size_t>(4000, image.size() - at);
      int before = confirmations;
      Send(kRouteInit, INIT_LOAD_DATA_REQ, static_cast<std::uint32_t>(at), Bytes(image.begin() + at, image.begin() + at + n));
      // Gives up after a second of virtual time and goes on, so a missing confirmation shows in
      // the checks of the test and not as a hang.
      world.RunUntil([&] { return confirmations > before; }, kSecond);
      if (image.empty()) break;
    }
    // The device id travels as one more load request, told apart by its reference; 0x07D1 is 2001.
    if (withDeviceId) Send(kRouteInit, INIT_LOAD_DATA_REQ, kDeviceIdReference, {0, 0, 0x07, 0xD1});
    Send(kRouteInit, INIT_START_REQ, 0);
    Run(500 * kMillisecond);
  }
};

TEST(VinUsbAdapter, DescriptorsNameOneInterfaceWithThreePipes) {
  Host h;
  Bytes dev = h.adapter->Descriptor(emu::usb::kDeviceDescriptorType, 0, 0);
  ASSERT_EQ(dev.size(), 18u);
  EXPECT_EQ(dev[8] | dev[9] << 8, kUsbVendorId);
  EXPECT_EQ(dev[10] | dev[11] << 8, kAdapterProductId);
  Bytes cfg = h.adapter->Descriptor(emu::usb::kConfigurationDescriptorType, 0, 0);
  EXPECT_EQ(cfg.size(), static_cast<std::size_t>(cfg[2] | cfg[3] << 8));
  // The configuration descriptor's own header takes nine bytes, so this is byte 4 of the interface
  // descriptor behind it.
  EXPECT_EQ(cfg[9 + 4], 3);  // endpoints of interface 0
  Bytes product = h.adapter->Descriptor(emu::usb::kStringDescriptorType, 2, 0x409);
  // Two header bytes and twelve UTF-16 characters of two bytes each make 26.
  EXPECT_EQ(product[0], 2 + 2 * 12);
}

TEST(VinUsbAdapter, SelfTestDownloadStartLifeAndCapi) {
  AdapterConfig c;
  c.modems = 1;
  Host h(c);
  h.Run(150 * kMillisecond);
  ASSERT_EQ(h.Types(), (std::vector<std::uint16_t>{INIT_SELFTEST_IND}));
  // Byte 1 is 1 with the one modem set here and 0 in the boot ROM test, which keeps the default.
  // Byte 2 is the diagnostic, 0 when there is none, and the ROM version follows with its closing
  // zero.
  EXPECT_EQ(h.PayloadOf(0), (Bytes{2, 1, 0, '1', '.', '2', '.', '3', 0}));
  Bytes image = MakeFirmwareImage("2.04", 9000);
  h.Download(image, true);
  EXPECT_EQ(h.adapter->DeviceId(), 2001u);
  EXPECT_EQ(h.adapter->State(), AdapterState::kRunning);
  ASSERT_EQ(h.Types().back(), INIT_LIFE_IND);
  EXPECT_EQ(h.confirmations, 5);  // three blocks, the device id and the start
  h.Run(25 * kSecond);
  EXPECT_EQ(h.Types().back(), LIFE_IND);
  // Profile and registration.
  h.frames.clear();
  h.Send(kRouteCapi, TL_PROFILE_REQ, 0, {1, 0});
  // Little-endian words: 3, 2048, 2, 7 and 2048. The leading 3 is the application id that the
  // LISTEN_REQ below uses.
  h.Send(kRouteCapi, TL_REGISTER_REQ, 0, {3, 0, 0, 8, 2, 0, 7, 0, 0, 8});
  h.Run(20 * kMillisecond);
  ASSERT_EQ(h.Types(), (std::vector<std::uint16_t>{TL_PROFILE_CONF, TL_REGISTER_CONF}));
  Bytes profile = h.PayloadOf(0);
  ASSERT_EQ(profile.size(), 64u);
  EXPECT_EQ(profile[0], 1);  // controllers
  EXPECT_EQ(profile[2], 2);  // B channels
  EXPECT_EQ(h.PayloadOf(1), (Bytes{0, 0}));
  // A LISTEN_REQ through the card comes back as TL_MESSAGE_CONF.
  h.frames.clear();
  capicard::capi::Writer w(3, capicard::capi::kListen, capicard::capi::kReq, 7);
  h.Send(kRouteCapi, TL_MESSAGE_REQ, 0, w.U32(1).U32(0).U32(0x1FFF03FF).U32(0).Empty().Empty().Finish());
  h.Run(20 * kMillisecond);
  ASSERT_EQ(h.Types(), (std::vector<std::uint16_t>{TL_MESSAGE_CONF}));
  Bytes conf = h.PayloadOf(0);
  EXPECT_EQ(conf[4], capicard::capi::kListen);
  EXPECT_EQ(conf[5], capicard::capi::kConf);
  EXPECT_EQ(h.adapter->ProtocolErrors(), 0u);
}

TEST(VinUsbAdapter, ABrokenFirmwareImageIsRefusedWithADiagnostic) {
  struct Case {
    const char* what;
    Bytes image;
  } cases[] = {
      {"empty", {}},
      {"short", [] { Bytes b = MakeFirmwareImage(); b.resize(b.size() - 100); return b; }()},
      {"corrupt", [] { Bytes b = MakeFirmwareImage(); b[500] ^= 1; return b; }()},
  };
  for (const auto& c : cases) {
    // A fresh host for each image, so no case starts from the state the previous one left.
    Host h;
    h.Run(150 * kMillisecond);
    h.frames.clear();
    h.Download(c.image, true);
    ASSERT_EQ(h.Types(), (std::vector<std::uint16_t>{INIT_SELFTEST_IND})) << c.what;
    // The refusal has the form of a self-test frame, with the reason in byte 2 and no
    // INIT_LIFE_IND after it.
    EXPECT_EQ(h.PayloadOf(0)[2], kDiagBadFirmware) << c.what;
    EXPECT_EQ(h.adapter->State(), AdapterState::kBoot) << c.what;
  }
}

TEST(VinUsbAdapter, ABootRomUpdateFlashesAndColdStarts) {
  Host h;
  h.Run(150 * kMillisecond);
  h.frames.clear();
  h.Download(MakeBootRomImage("1.4.0", 5000), false);
  h.Run(kSecond);
  ASSERT_EQ(h.Types(), (std::vector<std::uint16_t>{INIT_UPDATE_READY_IND}));
  EXPECT_EQ(h.adapter->RomVersion(), "1.4.0");
  h.Send(kRouteInit, INIT_LOAD_RAM_REQ, 0);
  h.Run(10 * kMillisecond);
  EXPECT_EQ(h.Types().back(), VINUSB_LOAD_ROM_CONF);
  h.Send(kRouteInit, COLDSTART_REQ, 0);
  h.Run(200 * kMillisecond);
  ASSERT_EQ(h.Types().back(), INIT_SELFTEST_IND);
  // The earlier frames are still in the list, so the last one is read; it now reports the flashed
  // version.
  EXPECT_EQ(h.PayloadOf(h.frames.size() - 1), (Bytes{2, 0, 0, '1', '.', '4', '.', '0', 0}));
  // An image whose version bytes are not doubled is refused.
  h.frames.clear();
  Bytes bad = MakeBootRomImage("1.4.1", 2000);
  bad[1025] = 'x';
  h.Download(bad, false);
  ASSERT_EQ(h.Types(), (std::vector<std::uint16_t>{INIT_SELFTEST_IND}));
  EXPECT_EQ(h.PayloadOf(0)[2], kDiagBadBootRom);
}

TEST(VinUsbAdapter, RouterStartsWithoutFileAndTakesARawUpload) {
  AdapterConfig c;
  c.router = true;
  c.routerVersion = 120;
  Host h(c);
  h.Run(150 * kMillisecond);
  h.frames.clear();
  // An empty image is refused without the router setting, as the broken image test shows; here the
  // start succeeds.
  h.Download({}, true);
  ASSERT_EQ(h.Types(), (std::vector<std::uint16_t>{INIT_LIFE_IND}));
  EXPECT_EQ(DecodeHeader(h.frames[0])->reference, 120u);
  // The upload: INIT_LOAD_RAM_REQ, then raw FLM and ROM-firmware bytes.
  h.reading = false;
  h.Send(kRouteInit, INIT_LOAD_RAM_REQ, 0);
  h.Run(20 * kMillisecond);
  Bytes image = MakeRouterImage(121, 5000, 6000);
  auto ff = std::find(image.begin(), image.end(), 0x0C);
  // Skips the first 0x0C and the byte after it, together with all that precedes them. The next
  // statement cuts out the second such pair, which leaves the two parts joined as raw bytes.
  Bytes parts(ff + 2, image.end());
  parts.erase(std::find(parts.begin(), parts.end(), 0x0C), std::find(parts.begin(), parts.end(), 0x0C) + 2);
  for (std::size_t at = 0; at < parts.size(); at += 4000)
    h.port->SubmitOut(kBulkOutEndpoint, Bytes(parts.begin() + at, parts.begin() + std::min(parts.size(), at + 4000)),
                      {});
  h.Run(20 * kMillisecond);
  std::string answer;
  // The answer may come in more than one piece, so two reads are posted and their bytes joined.
  for (int i = 0; i < 2; ++i)
    h.port->SubmitIn(kBulkInEndpoint, 4096, [&](TransferStatus, Bytes b) { answer += std::string(b.begin(), b.end()); });
  h.Run(20 * kMillisecond);
  EXPECT_EQ(answer, "FLASH OK\r\n");
  EXPECT_EQ(h.adapter->RouterVersion(), 121u);
  // It restarts; without a download its flash firmware starts by itself.
  h.reading = true;
  h.frames.clear();
  // The chain of interrupt reads ended while reading was false and has to be started again by
  // hand.
  h.PostInterrupt();
  h.Run(3 * kSecond);
  EXPECT_EQ(h.Types(), (std::vector<std::uint16_t>{INIT_SELFTEST_IND, INIT_LIFE_IND}));
}

TEST(VinUsbAdapter, FaultsLifeConfirmationsAndGarbage) {
  Host h;
  h.Run(150 * kMillisecond);
  h.Download(MakeFirmwareImage(), true);
  h.frames.clear();
  h.adapter->StopLifeIndications();
  // Longer than the 25 seconds within which a life frame arrives in the download test.
  h.Run(30 * kSecond);
  EXPECT_TRUE(h.frames.empty());
  h.adapter->StopLifeIndications(false);
  int before = h.confirmations;
  h.adapter->DropFrameConfirmations(1);
  h.Send(kRouteCapi, TL_PROFILE_REQ, 0, {1, 0});
  h.Send(kRouteCapi, TL_PROFILE_REQ, 0, {1, 0});
  h.Run(20 * kMillisecond);
  // Two requests went out and one confirmation was held back, so the count rises by one.
  EXPECT_EQ(h.confirmations, before + 1);
  h.frames.clear();
  h.adapter->AnswerGarbage(5);
  for (int i = 0; i < 5; ++i) h.Send(kRouteCapi, TL_PROFILE_REQ, 0, {1, 0});
  h.Run(20 * kMillisecond);
  // Three broken frames reach the host; the oversize announcement and the
  // stray confirmation come as interrupt packets only.
  ASSERT_EQ(h.frames.size(), 3u);
  // The first two frames fail the payload check; the third has a readable header but an odd type.
  EXPECT_FALSE(Payload(h.frames[0]));
  EXPECT_FALSE(Payload(h.frames[1]));
  EXPECT_EQ(DecodeHeader(h.frames[2])->type, 0x0777);
  // One from the earlier pair, five for the requests just sent and one stray.
  EXPECT_EQ(h.confirmations, before + 1 + 5 + 1);
}

TEST(FrameCodec, HeaderFieldsAreBigEndian) {
  Bytes f = EncodeFrame(kRouteInit, INIT_LOAD_DATA_REQ, 0x00000FA0, Bytes{1, 2, 3});
  // A 24-byte header and three payload bytes give the total of 27 in byte 13, and the payload size
  // 3 stands in byte 19. The reference 0x0FA0 is 4000, the offset of a second download block.
  EXPECT_EQ(f, (Bytes{0, 0, 0, 0, 0x03, 0x00, 0x03, 0x41, 0, 0, 0x0F, 0xA0, 0, 27, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1, 2, 3}));
  EXPECT_EQ(InterruptPacket(kIrqBulkAvailable, 0x0102), (Bytes{0, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(InterruptPacket(kIrqFrameConfirmation), (Bytes{0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace sim::usbadapter
