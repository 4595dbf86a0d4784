// The fax protocol against real fax engines: the driver's phase machine
// drives the world's class 1 modem, whose audio reaches a group 3 fax
// machine (both libspandsp's). Pages go as SFF from the application and
// arrive as TIFF-F at the machine, and back; libtiff's codec checks them.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <sstream>

#include "sim/faxmodem/FaxImage.h"
#include "sim/faxmodem/FaxModem.h"
#include "windows/capitrace/Capi.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/zelvwan/testing/T30Harness.h"

namespace zelvwan {
namespace {

using sim::faxmodem::Bitmap;
using sim::faxmodem::FaxMachine;
using sim::faxmodem::FaxModem;
using testing::Bytes;
using testing::T30Harness;
using testing::T30Options;

// The fax's messages to the card go to the modem; a DATA_B3_REQ is
// confirmed once the modem has taken its bytes; 20 ms of audio a step.
class FaxLink {
 public:
  FaxLink(T30Options options, bool machineCalls, FaxMachine::Mode mode, const std::string& file)
      : h(options),
        modem([this](std::span<const std::uint8_t> d) {
          fromModem.insert(fromModem.end(), d.begin(), d.end());
          Log("< ", d);
        }),
        machine(machineCalls, mode, file, "+49 30 5550001") {}

  void Log(const char* dir, std::span<const std::uint8_t> d) {
    if (transcript.size() > 200000) return;
    std::string s(dir);
    for (std::size_t i = 0; i < d.size() && i < 40; ++i) {
      char c = static_cast<char>(d[i]);
      if (c >= 0x20 && c < 0x7F) s += c;
      else {
        char hex[5];
        std::snprintf(hex, sizeof hex, "<%02X>", d[i]);
        s += hex;
      }
    }
    if (d.size() > 40) s += "... (" + std::to_string(d.size()) + ")";
    transcript += s + "\n";
  }

  void Step() {
    for (; cardSeen < h.card.size(); ++cardSeen) {
      const Bytes& m = h.card[cardSeen];
      USHORT command = capi::GetU16(m.data() + capi::kOffsetCommand);
      if (command == capi::kDataB3Req) {
        USHORT n = capi::GetU16(m.data() + capi::kOffsetDataLength);
        std::span<const std::uint8_t> d(m.data() + 22, n);
        if (!h.fax()->DataPhase || n < 64) Log("> ", d);
        modem.FromHost(d);
        fed += n;
        marks.push_back(fed);
      } else if (command == capi::kDisconnectB3Req) {
        disconnected = true;
      }
    }
    while (!marks.empty() && modem.Taken() >= marks.front()) {
      marks.pop_front();
      h.CardConf();
    }
    std::int16_t a[sim::faxmodem::kBlockSamples], b[sim::faxmodem::kBlockSamples];
    modem.Transmit(a, sim::faxmodem::kBlockSamples);
    machine.Receive(a, sim::faxmodem::kBlockSamples);
    machine.Transmit(b, sim::faxmodem::kBlockSamples);
    modem.Receive(b, sim::faxmodem::kBlockSamples);
    if (!fromModem.empty()) {
      Bytes d;
      d.swap(fromModem);
      h.Modem(d);
    }
    ms += 20;
    while (tickMs + 50 <= ms) {
      tickMs += 50;
      h.Tick();
    }
  }

  // Until the fax has ended its B3 connection and the machine its call.
  void Run(int seconds = 400) {
    h.Start();
    while (ms < seconds * 1000 && !(disconnected && machine.Result().done)) Step();
    for (int i = 0; i < 50; ++i) Step();  // what is still on the line
  }

  T30Harness h;
  FaxModem modem;
  FaxMachine machine;
  Bytes fromModem;
  std::deque<std::uint64_t> marks;
  std::uint64_t fed = 0;
  std::size_t cardSeen = 0;
  bool disconnected = false;
  int ms = 0, tickMs = 0;
  std::string transcript;
};

std::vector<Bitmap> TwoPages(int width = 1728) {
  return {sim::faxmodem::MakeTestPage(width, 300, 1), sim::faxmodem::MakeTestPage(width, 260, 2)};
}

Bytes SffOf(const std::vector<Bitmap>& pages) {
  std::vector<testing::SffPage> sff;
  for (const Bitmap& b : pages) {
    testing::SffPage p;
    p.width = b.width;
    p.resolution = b.fine ? 1 : 0;
    p.lines = testing::EncodeRows(b.rows, b.width);
    sff.push_back(std::move(p));
  }
  return testing::BuildSff(sff);
}

void ExpectSamePages(const std::vector<Bitmap>& sent, const std::vector<Bitmap>& got) {
  ASSERT_EQ(got.size(), sent.size());
  for (std::size_t p = 0; p < sent.size(); ++p) {
    ASSERT_EQ(got[p].width, sent[p].width) << "page " << p;
    ASSERT_EQ(got[p].rows.size(), sent[p].rows.size()) << "page " << p;
    for (std::size_t y = 0; y < sent[p].rows.size(); ++y) ASSERT_EQ(got[p].rows[y], sent[p].rows[y]) << "page " << p << " row " << y;
  }
}

struct Scratch {
  std::string path;
  explicit Scratch(const std::string& name) : path(sim::faxmodem::ScratchFile(name)) {}
  ~Scratch() { std::filesystem::remove(path); }
};

struct SendCase {
  USHORT bitRate;
  int quantStep;        // a poor line: what the machine hears is requantised
  int expectedRate;     // the machine's rate for the pages
};

class FaxSend : public ::testing::TestWithParam<SendCase> {};

TEST_P(FaxSend, TwoPagesArriveLineForLine) {
  Scratch tif("send.tif");
  FaxLink link({.role = 0, .bitRate = GetParam().bitRate, .stationId = "+49 89 1234"}, false,
               FaxMachine::Mode::kReceive, tif.path);
  link.machine.SetQuantizer(GetParam().quantStep);
  auto pages = TwoPages();
  link.modem.Dial();
  link.h.Send(SffOf(pages), 2048);
  link.Run();
  ASSERT_TRUE(link.machine.Result().done) << link.transcript.substr(0, 20000);
  EXPECT_EQ(link.machine.Result().completion, 0) << link.machine.Result().completionText << "\n"
                                                  << link.transcript.substr(0, 20000);
  EXPECT_EQ(link.machine.Result().pages, 2);
  EXPECT_EQ(link.machine.Result().bitRate, GetParam().expectedRate);
  EXPECT_EQ(link.machine.Result().remoteIdent, "+49 89 1234");
  EXPECT_EQ(link.h.fax()->Reason, 0);
  EXPECT_STREQ(link.h.fax()->RemoteId, "+49 30 5550001");
  ExpectSamePages(pages, sim::faxmodem::ReadTiff(tif.path));
}

INSTANTIATE_TEST_SUITE_P(Rates, FaxSend,
                         ::testing::Values(SendCase{14400, 0, 14400}, SendCase{12000, 0, 12000}, SendCase{9600, 0, 9600},
                                           SendCase{7200, 0, 7200}, SendCase{4800, 0, 4800},
                                           // too poor for 14400 and 12000: TCF fails, FTT, the rate falls back
                                           SendCase{14400, 1024, 9600}));

class FaxReceive : public ::testing::TestWithParam<SendCase> {};

TEST_P(FaxReceive, TwoPagesArriveAsSff) {
  Scratch tif("receive.tif");
  auto pages = TwoPages();
  sim::faxmodem::WriteTiffF(tif.path, pages);
  FaxLink link({.role = 1, .bitRate = 14400, .stationId = "+49 89 1234"}, true, FaxMachine::Mode::kSend, tif.path);
  link.modem.SetQuantizer(GetParam().quantStep);
  link.modem.Answer();
  link.Run();
  ASSERT_TRUE(link.machine.Result().done) << link.transcript.substr(0, 20000);
  EXPECT_EQ(link.machine.Result().completion, 0) << link.machine.Result().completionText << "\n"
                                                  << link.transcript.substr(0, 20000);
  EXPECT_EQ(link.machine.Result().bitRate, GetParam().expectedRate);
  EXPECT_EQ(link.h.fax()->Reason, 0);
  testing::SffDocument doc = testing::ParseSff(link.h.ReceivedSff());
  ASSERT_TRUE(doc.headerOk);
  EXPECT_TRUE(doc.ended);
  ASSERT_EQ(doc.pages.size(), 2u);
  std::vector<Bitmap> got;
  for (testing::SffPage& p : doc.pages) {
    // The EOLs of the return to control come as one-byte records of zeros.
    while (!p.lines.empty() && p.lines.back().size() == 1 && p.lines.back()[0] == 0) p.lines.pop_back();
    got.push_back(sim::faxmodem::DecodeG3(testing::LinesToG3(p.lines, p.width), p.width,
                                          static_cast<int>(p.lines.size())));
  }
  ExpectSamePages(pages, got);
}

// The machine chooses the rate; a poor line makes the driver's TCF check
// answer FTT until the machine has fallen back far enough.
INSTANTIATE_TEST_SUITE_P(Lines, FaxReceive, ::testing::Values(SendCase{14400, 0, 14400}, SendCase{14400, 1024, 9600}));

}  // namespace
}  // namespace zelvwan
