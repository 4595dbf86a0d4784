// The ring buffer of the log and the event-log writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/nt/EventLog.h"
#include "platform/nt/Kernel.h"
#include "windows/include/PrivateOid.h"
#include "windows/zelvcapi/CapiDriver.h"
#include "windows/zelvcapi/testing/CapiBench.h"

namespace {

using namespace zelvcapi::testing;

// Works on the driver's own ring in a booted machine. Each Read() call replaces that ring, so the
// cases do not depend on one another or on what was logged at boot.
class RingTest : public ::testing::Test {
 protected:
  RingTest() : bench_(world_, "pc") { bench_.Boot(); }
  std::string Read(ULONG size, const std::vector<std::string>& appends, ULONG room = 1 << 16) {
    emu::ContextScope scope(&bench_.Machine());
    emu::nt::IrqlScope irql(PASSIVE_LEVEL);
    zelvcapi::DebugCommand(nullptr, zelv::kDebugOpBuffer, 0, nullptr, 0, nullptr);  // the bench's own ring goes
    // Allocating logs only before the new ring is in place, so the ring starts empty and holds
    // nothing but the appended text.
    EXPECT_EQ(zelvcapi::DebugCommand(nullptr, zelv::kDebugOpBuffer, size, nullptr, 0, nullptr), STATUS_SUCCESS);
    // Appended directly and not through Log, which would add a prefix and upset the exact octet
    // counts of the cases.
    for (const auto& a : appends) zelvcapi::RingAppend(a.data(), static_cast<ULONG>(a.size()));
    // The 16 octets behind the room hold a mark, which shows a write past the end without damage
    // to other memory.
    std::vector<UCHAR> out(room + 16, '#');
    ULONG n = zelvcapi::RingRead(out.data(), room);
    EXPECT_EQ(out[room], '#') << "read beyond its room";
    EXPECT_EQ(zelvcapi::RingRead(out.data(), room), 0u) << "a read empties the ring";
    return std::string(out.begin(), out.begin() + n);
  }
  emu::World world_;
  Bench bench_;
};

TEST_F(RingTest, ReadsGiveWholeLinesFromTheOldestOnAcrossTheWrap) {
  struct Case {
    const char* what;
    ULONG size;
    std::vector<std::string> appends;
    std::string text;
  } cases[] = {
      {"no wrap", 64, {"one\r\n", "two\r\n"}, "one\r\ntwo\r\n"},
      {"filled to its end", 10, {"one\r\n", "two\r\n"}, "one\r\ntwo\r\n"},
      {"wrapped inside a line", 16, {"line1\r\n", "line2\r\n", "line3\r\n"}, "line2\r\nline3\r\n"},
      {"wrapped behind a line end", 14, {"line1\r\n", "line2\r\n", "line3\r\n"}, "line3\r\n"},
      {"wrapped twice", 16, {"aaaaaaa\r\n", "bbbbbbb\r\n", "ccccccc\r\n", "ddd\r\n"}, "ccccccc\r\nddd\r\n"},
      {"one line longer than the ring", 16, {std::string(40, 'x') + "\r\n"}, ""},
      {"ring smaller than a line, then a short one", 8, {std::string(30, 'y') + "\r\n", "z\r\n"}, "z\r\n"},
  };
  // In "wrapped twice" 32 octets go through a ring of 16. The oldest one left is the CR that ends
  // the b line; that line end is skipped, and the c and d lines remain whole.
  for (const auto& c : cases) EXPECT_EQ(Read(c.size, c.appends), c.text) << c.what;
}

TEST_F(RingTest, AReadNeverWritesBeyondItsRoom) {
  // The first read takes the unwrapped path and the second the wrapped one, where "lin" is the
  // start of line2, the oldest whole line.
  EXPECT_EQ(Read(64, {"0123456789\r\n", "abcdef\r\n"}, 5), "01234");
  EXPECT_EQ(Read(16, {"line1\r\n", "line2\r\n", "line3\r\n"}, 3), "lin");
}

TEST(ZelvCapiEventLog, EveryEventHasItsTextInEnglishAndGerman) {
  emu::World world;
  Bench bench(world, "pc");
  bench.Boot();
  auto& log = emu::nt::EventLogOf(bench.Machine());
  auto started = log.WithCode(zelvcapi::EVT_DRIVER_STARTED);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(log.Format(*started[0]), "CapiDriver Build 391 (Feb 27 2004@10:42:17) started.");
  EXPECT_EQ(log.Format(*started[0], emu::nt::kLangGerman), "CapiDriver Build 391 (Feb 27 2004@10:42:17) gestartet.");
  for (ULONG code : {zelvcapi::EVT_DRIVER_STARTED, zelvcapi::EVT_PROTOCOL_FAILED, zelvcapi::EVT_NO_RESOURCES,
                     zelvcapi::EVT_NAME_COLLISION, zelvcapi::EVT_NO_CAPI20_ENTRY, zelvcapi::EVT_DEVICE_ERROR,
                     zelvcapi::EVT_LINK_FAILED})
    for (std::uint16_t language : {emu::nt::kLangEnglish, emu::nt::kLangGerman}) {
      emu::nt::EventLogEntry e;
      e.source = "ZelvCAPI";
      e.code = code;
      // Gives two strings to each event, so that texts with insertion places have something to
      // fill them.
      e.strings = {u"C0000001", u"\\Device\\CAPI201"};
      // This phrase is part of the text shown for an event without a description, so its absence
      // shows that the code has a text in that language.
      EXPECT_EQ(log.Format(e, language).find("cannot be found"), std::string::npos) << std::hex << code;
    }
}

TEST(ZelvCapiEventLog, ALongTextIsCutAndSplitIntoItsInsertionStrings) {
  emu::World world;
  Bench bench(world, "pc");
  bench.Boot();
  emu::ContextScope scope(&bench.Machine());
  // 212 characters, of which 121 are kept: "first|" takes 6 and leaves 115 of the w's. The second
  // '|' lies behind the cut, so there is no third string.
  std::string text = "first|" + std::string(200, 'w') + "|never";
  zelvcapi::WriteEvtLogEntry(zelvcapi::Globals().Driver, zelvcapi::EVT_DEVICE_ERROR, text.c_str());
  auto& log = emu::nt::EventLogOf(bench.Machine());
  auto entries = log.WithCode(zelvcapi::EVT_DEVICE_ERROR);
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_EQ(entries[0]->strings.size(), 2u);
  EXPECT_EQ(entries[0]->String(0), "first");
  EXPECT_EQ(entries[0]->String(1), std::string(121 - 6, 'w'));  // 121 characters of the text
}

}  // namespace
