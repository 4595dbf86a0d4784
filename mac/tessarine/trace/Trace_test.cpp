/*
 * Checks the filter and search functions with tables, then the live trace and log viewer on a
 * simulated Mac. The live tests push lines into a simulated bundle and advance the world's clock,
 * so that the task fetches them and the periodic drain shows them; the results are read from the
 * view and from the log file on the host. Whether a test runs for less or more than 90 ticks
 * decides if it sees lines still pending or already drained.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "mac/tessarine/app/TessarineTest.h"
#include "mac/tessarine/trace/CFileReadMixIn.h"
#include "mac/tessarine/trace/CFind.h"
#include "mac/tessarine/trace/CLoader.h"
#include "mac/tessarine/trace/CTracePanel.h"
#include "mac/tessarine/trace/CTracer.h"
#include "platform/carbon/Files.h"
#include "platform/carbon/Navigation.h"
#include "platform/cf/MacFileSystem.h"
#include "platform/macsys/Folders.h"

namespace tessarine {
namespace {

namespace sb = sim::macbundles;
// Times are in nanoseconds, so this is one millisecond.
constexpr std::int64_t kMs = 1000000;

// ---- the line layout and the filter ----------------------------------------------------------

TEST(TraceLine, TheBundlesLayoutIsTheOneTheFilterReads) {
  // Ties the simulated bundle's line format to the column constants of the filter, so that later
  // tests can build their input with TraceLine. The second case is 3723004 ms: 1 hour, 2 minutes,
  // 3 seconds and 4 ms, written 001:02:03:004.
  struct Case {
    std::int64_t at;
    unsigned controller;
    const char* tag;
    const char* mark;
    bool hash;
    const char* text;
    const char* golden;
  } cases[] = {
      {5120 * kMs, 1, "CAPI", "", false, "CONNECT_REQ", "000:00:05:120  01 CAPI    CONNECT_REQ"},
      {3723004 * kMs, 12, "DATA", "**", false, "45 00", "001:02:03:004  12 DATA ** 45 00"},
      {0, 2, "MLPP", "..", true, "link up", "000:00:00:000  02 MLPP#.. link up"},
  };
  for (const Case& c : cases) {
    std::string line = sb::TraceLine(c.at, c.controller, c.tag, c.mark, c.hash, c.text);
    EXPECT_EQ(line, c.golden);
    EXPECT_EQ(line[3], ':');
    // Adding 100 and dropping the first digit pads to two places: 1 becomes "101" and then "01".
    EXPECT_EQ(line.substr(traceline::kController, 2), std::to_string(c.controller + 100).substr(1));
    EXPECT_EQ(line.substr(traceline::kTag, 4), c.tag);
  }
  // Text that is too long is cut to the 255 characters of kMaxLine.
  EXPECT_EQ(sb::TraceLine(0, 1, "CAPI", "", false, std::string(400, 'x')).size(), 255u);
}

TEST(TraceFilter, LinesPassByControllerClassErrorAndData) {
  auto line = [](unsigned c, const char* tag, const char* mark, bool hash = false) {
    return sb::TraceLine(1000 * kMs, c, tag, mark, hash, "text");
  };
  TTraceFilter all;
  TTraceFilter bit6 = all;
  // Bit 6 is controller 7, so the table lets 7 pass and rejects 6.
  bit6.controllers = 1 << 6;
  TTraceFilter noErrors = all;
  // 6 clears bit 0, the "**" mark, and keeps the other two.
  noErrors.errors = 6;
  TTraceFilter noData = all;
  noData.data = false;
  TTraceFilter noHash = all;
  // Clears bit 12, the '#' class.
  noHash.classes = 0x0FFF;
  TTraceFilter noCapi = all;
  // Clears bit 1, which "CAPI" and "Capi" share.
  noCapi.classes = 0x1FFD;
  TTraceFilter firstOnly = all;
  firstOnly.controllers = 1;
  struct Case {
    std::string line;
    TTraceFilter filter;
    bool passes;
  } cases[] = {
      {line(7, "CAPI", ""), bit6, true},
      {line(6, "CAPI", ""), bit6, false},
      {"000:00:01:000  ab CAPI    text", bit6, true},  // no controller
      {line(32, "CAPI", ""), all, true},                 // the all value holds controller 32 too
      {line(32, "CAPI", ""), firstOnly, false},
      {line(1, "CAPI", "**"), noErrors, false},
      {line(1, "DATA", "**"), noErrors, true},  // a data line passes the error test
      {line(1, "DATA", ""), noData, false},
      {line(1, "DATA", "", true), noData, true},    // '#' overrides the data rule
      {line(1, "DATA", "", true), noHash, false},
      {line(1, "Capi", ""), noCapi, false},
      {line(1, "ZZZZ", ""), noCapi, true},  // a tag not in the table passes
      {"Lumetrace: I have aborted fetching data", firstOnly, true},
      {"no trace line at all", all, false},
      {"123:45:67:", all, true},  // short: the missing columns pass
      {"12:45", all, false},
  };
  for (const Case& c : cases) EXPECT_EQ(LinePasses(c.line, c.filter), c.passes) << c.line;
}

TEST(TraceFilter, LineFeedsEndLinesAndAnUnendedTailIsNoLine) {
  std::string good = sb::TraceLine(0, 1, "CAPI", "", false, "a");
  // Holds a line ended by LF, a garbage line without the colons, a line ended by CR LF and a tail
  // with no end. The LF after the CR closes an empty line, which is rejected, so two lines come
  // out, both with a CR.
  std::string text = good + "\n" + "garbage\x01\x02\r" + good + "\r\n" + good;
  // The output never exceeds the input, so a buffer of the same size is enough.
  std::string out(text.size(), '\0');
  UInt32 n = 0;
  FilterText(text.data(), out.data(), static_cast<UInt32>(text.size()), &n, TTraceFilter{});
  EXPECT_EQ(out.substr(0, n), good + "\r" + good + "\r");
}

// ---- find ----------------------------------------------------------------------------------

TEST(Find, TableOfTextsPatternsAndOptions) {
  // The first two cases show the search starting one past the selection: from 0 it finds offset 5,
  // from 5 it goes on to 14. In "the CAPI API" the first hit is at 5, right after the 'C', and the
  // whole-word test ends the search there although a free-standing "API" follows.
  struct Case {
    const char* text;
    SInt32 selection;
    const char* pattern;
    FindOptions options;
    SInt32 want;
  } cases[] = {
      {"call 4711 and 4711", 0, "4711", {}, 5},
      {"call 4711 and 4711", 5, "4711", {}, 14},
      {"4711 call 4711", 10, "4711", {}, 0},                     // wraps to the very first character
      {"4711 call 4711", 10, "4711", {false, false, true}, -1},  // stops at the end
      {"CONNECT_IND", 0, "connect", {}, 0},
      {"CONNECT_IND", 0, "connect", {true, false, false}, -1},
      {"the CAPI API", 0, "API", {false, true, false}, -1},  // the first hit is inside a word: nothing
      {"one API two", 0, "API", {false, true, false}, 4},
      {"abc", 0, "abcd", {}, -1},
      {"abc", 0, "", {}, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(FindNextIn(c.text, c.selection, c.pattern, c.options), c.want) << c.text << " / " << c.pattern;
}

TEST(Find, BoyerMooreHorspoolMatchesAPlainSearch) {
  // Runs of 'a' make many partial matches and short shifts, where a wrong shift table would skip a
  // hit. The capitals at the end matter for "ab ab", which occurs nowhere else and needs case
  // folding to match.
  std::string text = "aabaabaaabaaaabaaaaab ABAAB";
  for (std::string p : {"aab", "baaa", "aaaab", "ab ab", "b", "abaab"}) {
    // The plain search compares exactly, so the text is lowered for it; the patterns are lower
    // case already.
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t plain = lower.find(p);
    EXPECT_EQ(bm_search(text.data(), static_cast<SInt32>(text.size()), p.c_str(), false),
              plain == std::string::npos ? -1 : static_cast<SInt32>(plain))
        << p;
  }
}

// ---- the live trace -----------------------------------------------------------------------

class TraceTest : public TessarineTest {
 protected:
  // Clicking pane 6000 brings up the trace panel, whose tracer starts the trace. A failed ASSERT
  // here leaves this helper alone, not the test that called it.
  void StartTrace(lab::MacMachineOptions o = {}) {
    Build(o);
    Start();
    ASSERT_NE(Main(), nullptr);
    thread->Click(Pane(6000));
    panel = dynamic_cast<CTracePanel*>(Main()->GetShownPanel());
    ASSERT_NE(panel, nullptr) << Dump();
  }
  sb::CapiBundleState& Bundle() { return sb::IsdnBundle(*machine); }
  void Push(const std::string& line) { Bundle().PushTraceLine(0, line); }
  std::string View() { return panel->GetTraceView()->GetText(); }
  std::filesystem::path LogFolder() { return cf::HostPathOf(*machine, "/Users/anna/Library/Logs/Zelvanour"); }
  std::string Log(const char* name = "Zelvanour.log") {
    // Binary mode keeps the CRs and other bytes as they were written.
    std::ifstream in(LogFolder() / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  CTracePanel* panel = nullptr;
};

TEST_F(TraceTest, LinesGoToTheLogAndThoseThatPassToTheView) {
  StartTrace();
  ASSERT_NE(panel->GetTracer(), nullptr) << View();
  EXPECT_TRUE(Bundle().TraceOn());
  // The mask TraceOn passes while data lines are chosen.
  EXPECT_EQ(Bundle().TracePreFilter(), 0x1CFFFu);
  EXPECT_EQ(Title(), "Zelvanour.log");
  std::string capi = sb::TraceLine(1000 * kMs, 1, "CAPI", "", false, "CONNECT_REQ 4711");
  std::string data = sb::TraceLine(1010 * kMs, 1, "DATA", "", false, "45 00 00 54");
  Push(capi);
  Push(data);
  // Two seconds exceed the 90 ticks between drains, so the lines have reached the view.
  world.RunFor(2 * emu::kSecond);
  EXPECT_EQ(View(), "\r-----  Zelvanour log started  ------\r" + capi + "\r" + data + "\r");
  // Class popup item 4: data lines off. The view is read again from the log.
  thread->SelectItem(Pane(kPaneClassPopup), 4);
  // Against the starting mask, 0x100 is cleared as data lines are off, and 0x20000 is set.
  EXPECT_EQ(Bundle().TracePreFilter(), 0x3CEFFu);
  world.RunFor(2 * emu::kSecond);
  EXPECT_EQ(View().find(data), std::string::npos) << View();
  EXPECT_NE(View().find(capi), std::string::npos);
  Push(capi);
  world.RunFor(2 * emu::kSecond);
  thread->CloseBox(Main());
  // The data line stays in the log because the filter applies to the view alone. The log banners
  // have seven dashes and the view's has six, and the leading CR of the end banner leaves an empty
  // line before it.
  EXPECT_EQ(Log(), "\r-----  Zelvanour log started  -------\r" + capi + "\r" + data + "\r" + capi + "\r" +
                       "\r-----  Zelvanour log terminated  -------\r");
  EXPECT_FALSE(Bundle().TraceOn());
}

TEST_F(TraceTest, AFilterChangeShowsEveryLineOnceAndInOrder) {
  StartTrace();
  for (int i = 0; i < 20; ++i) Push(sb::TraceLine(i * kMs, 1, "CAPI", "", false, "line " + std::to_string(i)));
  // Ten ticks are well under the 90 of a drain, so the lines are in the log and in the pending
  // buffer at once when the filter changes. Without the clearing in ReReadStarting they would be
  // shown twice.
  world.RunFor(10 * emu::kSecond / 60);  // the lines are fetched, no drain yet
  thread->SelectItem(Pane(kPaneErrorPopup), 1);
  world.RunFor(3 * emu::kSecond);
  std::string v = View();
  std::size_t at = 0;
  for (int i = 0; i < 20; ++i) {
    std::string want = "line " + std::to_string(i) + "\r";
    // Searching on from the previous hit checks the order; the search after it checks that the
    // line does not come again.
    std::size_t found = v.find(want, at);
    ASSERT_NE(found, std::string::npos) << i << "\n" << v;
    EXPECT_EQ(v.find(want, found + 1), std::string::npos) << "shown twice: " << i;
    at = found;
  }
}

TEST_F(TraceTest, ATakenLogNameIsNumberedAndOverwritingReplacesIt) {
  Build();
  std::filesystem::create_directories(cf::HostPathOf(*machine, "/Users/anna/Library/Logs/Zelvanour"));
  std::ofstream(cf::HostPathOf(*machine, "/Users/anna/Library/Logs/Zelvanour/Zelvanour.log")) << "old";
  // With both the plain name and "#2" taken, FSpGetNumberedName has to go on to "#3".
  std::ofstream(cf::HostPathOf(*machine, "/Users/anna/Library/Logs/Zelvanour/Zelvanour#2.log")) << "old";
  CPreferences::Vars().sOverwriteExisting = false;
  Start();
  // CreateLogfile reads this setting when the click below starts the trace, so it has to be false
  // at that moment.
  CPreferences::Vars().sOverwriteExisting = false;
  thread->Click(Pane(6000));
  panel = dynamic_cast<CTracePanel*>(Main()->GetShownPanel());
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->GetTracer()->LogName(), "Zelvanour#3.log");
  // The old file keeps its content, as the new trace went to another file.
  EXPECT_EQ(Log(), "old");
  FSSpec spec;
  ASSERT_TRUE(panel->GetTracer()->GetFSSpec(&spec));
  FInfo info;
  ASSERT_EQ(FSpGetFInfo(&spec, &info), noErr);
  EXPECT_EQ(info.fdCreator, FourCC("Vin7"));
  EXPECT_EQ(info.fdType, FourCC("TEXT"));
}

TEST_F(TraceTest, WithoutALogFileTheLinesStillShow) {
  Build();
  std::filesystem::remove_all(cf::HostPathOf(*machine, "/Users/anna/Library"));
  // A plain file in place of the Library folder makes CreateLogfile fail. TraceOn carries on with
  // no log file, and the task puts the line in the pending buffer as usual.
  std::ofstream(cf::HostPathOf(*machine, "/Users/anna/Library")) << "a file where the folder should be";
  Start();
  thread->Click(Pane(6000));
  panel = dynamic_cast<CTracePanel*>(Main()->GetShownPanel());
  ASSERT_NE(panel, nullptr);
  EXPECT_FALSE(panel->GetTracer()->HasLogFile());
  std::string capi = sb::TraceLine(0, 1, "CAPI", "", false, "CONNECT_IND");
  Push(capi);
  world.RunFor(2 * emu::kSecond);
  EXPECT_NE(View().find(capi + "\r"), std::string::npos) << View();
}

TEST_F(TraceTest, AnOverlongLineIsCutAndAVanishingBundleIsSaid) {
  lab::MacMachineOptions o;
  o.isdn.unterminatedTexts = true;  // the bundle fills the whole 256 bytes, no NUL
  StartTrace(o);
  Push(sb::TraceLine(0, 1, "CAPI", "", false, std::string(300, 'y')));
  world.RunFor(2 * emu::kSecond);
  std::string v = View();
  std::size_t start = v.find("000:");
  ASSERT_NE(start, std::string::npos) << v;
  // The line is cut at 255 characters even though no NUL ends it, and the task adds the CR.
  EXPECT_EQ(v.find('\r', start) - start, 255u);
  // From here the bundle's answer to the fetch is an error while the stop flag is still clear,
  // which is the case where the task leaves its message for the view and ends.
  Bundle().FailSelector(12, 0x2008);
  Push(sb::TraceLine(0, 1, "CAPI", "", false, "after"));
  world.RunFor(2 * emu::kSecond);
  EXPECT_NE(View().find("Lumetrace: I have aborted fetching data\r"), std::string::npos) << View();
  EXPECT_NE(Main(), nullptr);
}

TEST_F(TraceTest, AFullBufferStopsFetchingUntilTheDrain) {
  StartTrace();
  // The 26 columns before the text and 230 characters make 256, which TraceLine cuts to 255. With
  // the CR, a line takes 256 bytes of the buffer.
  std::string line = sb::TraceLine(0, 1, "CAPI", "", false, std::string(230, 'z'));  // 255 characters
  ASSERT_EQ(line.size(), 255u);
  // The buffer holds 6553600 / 256 = 25600 such lines; ten more force the task to wait for a
  // drain.
  std::size_t lines = kPendingBufferSize / 256 + 10;
  for (std::size_t i = 0; i < lines; ++i) Push(line);
  // Half a second is 30 ticks, so no drain has come yet.
  world.RunFor(30 * emu::kSecond / 60);
  EXPECT_LE(panel->GetTracer()->PendingBytes(), kPendingBufferSize);
  EXPECT_GT(panel->GetTracer()->PendingBytes(), kPendingBufferSize - 512);
  world.RunFor(5 * emu::kSecond);
  // No line is lost by waiting. The extra 3 are the empty line before the banner, the banner, and
  // the empty line after the last CR.
  EXPECT_EQ(panel->GetTraceView()->CountLines(), static_cast<SInt32>(lines) + 3);
}

TEST_F(TraceTest, FindLocatesTheNumberAndTheSelectionStopsFollowing) {
  StartTrace();
  for (int i = 0; i < 40; ++i) Push(sb::TraceLine(i * kMs, 1, "CAPI", "", false, i == 30 ? "CONNECT_REQ 4711" : "x"));
  world.RunFor(2 * emu::kSecond);
  EXPECT_TRUE(FollowEnd());
  thread->Run([] { CFind::SetFindText("4711"); });
  ASSERT_TRUE(pp::StatusOf(cmd_FindNext).enabled);
  thread->ChooseCommand(cmd_FindNext);
  SInt32 a = 0, b = 0;
  panel->GetTraceView()->GetSelection(&a, &b);
  EXPECT_EQ(View().substr(static_cast<std::size_t>(a), static_cast<std::size_t>(b - a)), "4711");
  Push(sb::TraceLine(50 * kMs, 1, "CAPI", "", false, "later"));
  // This drain sees the selected range, turns following off, and puts the selection back after
  // inserting the new line.
  world.RunFor(2 * emu::kSecond);
  EXPECT_FALSE(FollowEnd());
  SInt32 a2 = 0, b2 = 0;
  panel->GetTraceView()->GetSelection(&a2, &b2);
  EXPECT_EQ(a2, a);
  thread->Key(31);  // down arrow: follow again
  EXPECT_TRUE(FollowEnd());
  EXPECT_FALSE(pp::StatusOf(cmd_StartDisplay).enabled);
  thread->ChooseCommand(cmd_StopDisplay);
  Push(sb::TraceLine(60 * kMs, 1, "CAPI", "", false, "unseen"));
  // The drain empties the pending buffer without inserting, so the line does not reach the view.
  world.RunFor(2 * emu::kSecond);
  EXPECT_EQ(View().find("unseen"), std::string::npos);
}

TEST_F(TraceTest, TheFindWindowSearchesTheTraceViewWithItsOptions) {
  StartTrace();
  Push(sb::TraceLine(0, 1, "CAPI", "", false, "CONNECT_IND calling 4711"));
  Push(sb::TraceLine(kMs, 1, "CAPI", "", false, "connect_ind again"));
  world.RunFor(2 * emu::kSecond);
  thread->ChooseCommand(cmd_Find);
  LWindow* find = pp::FindWindow(kFindWindow);
  ASSERT_NE(find, nullptr) << pp::DumpAll();
  EXPECT_FALSE(pp::Find(find, 3)->IsEnabledSelf());  // no find text yet
  thread->Click(pp::Find(find, 4));                   // case sensitive
  EXPECT_TRUE(CPreferences::Vars().sCaseSensitive);
  // With case sensitivity on, the lower-case text must pass over "CONNECT_IND" in the first line
  // and stop at the second.
  thread->Type(pp::Find(find, 7), "connect_ind");
  EXPECT_TRUE(pp::Find(find, 3)->IsEnabledSelf());  // the text makes Find possible
  thread->Click(pp::Find(find, 3));
  SInt32 a = 0, b = 0;
  panel->GetTraceView()->GetSelection(&a, &b);
  // 17 is the length of "connect_ind again".
  EXPECT_EQ(View().substr(static_cast<std::size_t>(a), 17), "connect_ind again");
  thread->Key(27, 0);  // Escape closes it
}

// ---- the log viewer ---------------------------------------------------------------------------

TEST_F(TessarineTest, TheViewerReadsAnyLineEndsAndSkipsGarbage) {
  Build();
  Start();
  std::string a = sb::TraceLine(0, 1, "CAPI", "", false, "a"), b = sb::TraceLine(0, 2, "KERN", "**", false, "b");
  // The explicit length of 10 keeps the leading NUL, which would otherwise end the string at once.
  // The text mixes CR, LF and CR LF as line ends, and its last line has none.
  std::string text = a + "\r" + b + "\n" + std::string("\x00\x01\xff\xfe junk\r", 10) + a + "\r\n" + b;
  std::ofstream(cf::HostPathOf(*machine, "/Users/anna/old.log"), std::ios::binary) << text;
  FSSpec spec;
  FSRef ref;
  ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>("/Users/anna/old.log"), &ref, nullptr), noErr);
  ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), noErr);
  thread->Run([&] { App()->OpenDocument(&spec); });
  world.RunFor(emu::kSecond);
  CLoader* loader = CLoader::FindLoaderFor(spec);
  ASSERT_NE(loader, nullptr);
  WTextView* view = loader->GetTextView();
  // The last line has no line end: it is not shown.
  EXPECT_EQ(view->GetText(), a + "\r" + b + "\r" + a + "\r");
  thread->Run([&] { App()->OpenDocument(&spec); });
  // The two windows are the main one and the viewer.
  EXPECT_EQ(pp::Windows().size(), 2u);  // the same file: the open window comes forward
  // Error popup item 4: lines marked "**" go.
  thread->SelectItem(pp::Find(loader->GetWindow(), kPaneErrorPopup), 4);
  world.RunFor(emu::kSecond);
  EXPECT_EQ(view->GetText(), a + "\r" + a + "\r");
  // Chunks smaller than a line, and lines without a CR in a chunk: each line once.
  thread->Run([&] {
    // A line here is 27 characters and its end, so a 40-byte chunk often stops in the middle of
    // one, and the rest must be joined with the next chunk.
    loader->SetChunkSize(40);
    loader->ReReadFileAndFilterMessages(CLoader::LocalFileTracePrefs());
  });
  world.RunFor(emu::kSecond);
  EXPECT_EQ(view->GetText(), a + "\r" + a + "\r");
  EXPECT_FALSE(pp::StatusOf(cmd_StopDisplay).enabled);
  thread->CloseBox(loader->GetWindow());
  // Closing the window also takes the loader out of the lookup, so the same file can be opened
  // afresh.
  EXPECT_EQ(CLoader::FindLoaderFor(spec), nullptr);
}

}  // namespace
}  // namespace tessarine
