/*
 * Checks the log's exact line format, the reader's handling of blocks, odd lines and locked files,
 * and the split of its state between processes. The fixture starts a simulated machine with a
 * fixed clock, logs as module 3 into the default file and records the rows that the reader sets.
 * Tests either write through WriteActivityLog or put raw bytes into the file behind it, then
 * compare the file's text or the recorded rows. Time passes only where a test runs the world on,
 * so expected times are literal.
 */
#include "windows/zelvisdn/model/ActivityLog.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win32/File.h"
#include "platform/win32/Handles.h"
#include "platform/win32/Time.h"
#include "platform/win32/Win32Testing.h"

namespace {

using emu::OsKind;
using emu::win32::testing::TestMachine;
using Row = std::array<std::string, 3>;

// Keeps rows as the list control would: inserting at 0 moves the others down, so rows[0] is the
// line read last. at() throws if a text goes to a row or column that doesn't exist.
class RecordingView : public IActivityLogView {
 public:
  std::vector<Row> rows;
  void DeleteAllItems() override { rows.clear(); }
  int InsertItem(int index, const char* text) override {
    rows.insert(rows.begin() + index, Row{text, "", ""});
    return index;
  }
  void SetItemText(int item, int subItem, const char* text) override { rows.at(item).at(subItem) = text; }
};

class ActivityLog : public ::testing::Test {
 protected:
  ActivityLog() {
    // The third of February at 09:05:00. Day and month differ, which lets the tests tell the
    // day-first times in the file from the month-first times that the reader returns.
    emu::win32::SetMachineLocalTime(t.machine, SYSTEMTIME{2002, 2, 0, 3, 9, 5, 0, 0});
    InitActivityLog("", 3);
    SetActivityLogView(&view);
  }
  std::string FileText(const char* windowsPath = "C:\\WINNT\\System32\\Zelvanour.log") {
    // Binary mode, so that CR LF reaches the comparison unchanged.
    std::ifstream in(t.machine.HostPath(windowsPath), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Replaces the whole file; a test that wants to extend it has to pass the old text along.
  void PutFile(const std::string& text) {
    std::ofstream out(t.machine.HostPath(ActivityLogFile()), std::ios::binary);
    out << text;
  }
  bool Show(bool newerOnly = false) { return ShowActivityLog(newerOnly, created, lastWritten); }

  // The log's state belongs to a process of this machine, so each test begins with a fresh file
  // name, filter and last shown time.
  TestMachine t{OsKind::kWin2000};
  RecordingView view;
  std::string created, lastWritten;
};

TEST_F(ActivityLog, LinesHaveTheExactFormatAndOneLineEach) {
  EXPECT_EQ(ActivityLogFile(), "C:\\WINNT\\System32\\Zelvanour.log");
  WriteActivityLog("Corvanis CPL started", 1, "Start");
  WriteActivityLog("already ended\r\n", 1, "Standard");
  // The two inner breaks become separators and the one at the end goes, so the record remains one
  // line.
  WriteActivityLog("Throwing Exception in DataBrowser!\nNumber: $F001\nText: OS Infos could not be browswed\n", 1,
                   "Start");
  WriteActivityLog("ends in a bare CR\r", 1, "LoadParam");
  EXPECT_EQ(FileText(),
            "0301\t03.02.2002 09:05:00\tStart\tCorvanis CPL started\r\n"
            "0301\t03.02.2002 09:05:00\tStandard\talready ended\r\n"
            "0301\t03.02.2002 09:05:00\tStart\tThrowing Exception in DataBrowser! | Number: $F001 | Text: OS Infos "
            "could not be browswed\r\n"
            "0301\t03.02.2002 09:05:00\tLoadParam\tends in a bare CR\r\n");
}

TEST_F(ActivityLog, LongMessagesAreCutButKeepTheirLineEnd) {
  WriteActivityLog(std::string(600, 'x'), 1, "LoadParam");
  WriteActivityLog("next", 1, "LoadParam");
  std::string text = FileText();
  auto firstEnd = text.find("\r\n");
  ASSERT_NE(firstEnd, std::string::npos);
  // Time, module and category take 35 characters here (5 + 20 + 10), so 474 of the 600 x remain
  // before the line end: 35 + 474 + 2 = 511.
  EXPECT_EQ(firstEnd + 2, kMaxActivityLogLine);
  EXPECT_EQ(text.substr(firstEnd + 2), "0301\t03.02.2002 09:05:00\tLoadParam\tnext\r\n");
  ASSERT_TRUE(Show());
  EXPECT_EQ(view.rows.size(), 2u);
}

TEST_F(ActivityLog, TwoProcessesShareOneFileAndTheFilterShowsOneModuleNewestFirst) {
  emu::Process& sharing = t.StartProcess("vinshare.exe", true);
  auto asSharing = [&](auto fn) {
    // Makes the sharing process current while fn runs, so that the log calls inside it work on
    // that process's state.
    emu::ContextScope scope(&t.machine, &sharing);
    fn();
  };
  asSharing([] { InitActivityLog("", 2); });
  WriteActivityLog("panel 1", 1, "Start");
  asSharing([] { WriteActivityLog("client connected", 1, "Connect"); });
  // Moves the clock on, so that the last-write time differs from the creation time and the two
  // returned texts can be told apart.
  t.world.RunFor(2 * emu::kSecond);
  WriteActivityLog("panel 2", 1, "Standard");
  // Module 2 with level 3 starts the line with "0203"; the filter must look at the first two
  // digits only.
  asSharing([] { WriteActivityLog("client gone", 3, "Disconnect"); });

  SetActivityLogFilter(2);
  ASSERT_TRUE(Show());
  EXPECT_EQ(view.rows, (std::vector<Row>{{"03.02.2002 09:05:02", "Disconnect", "client gone"},
                                         {"03.02.2002 09:05:00", "Connect", "client connected"}}));
  EXPECT_EQ(created, "02/03/02 09:05:00");
  EXPECT_EQ(lastWritten, "02/03/02 09:05:02");
  SetActivityLogFilter(0);
  ASSERT_TRUE(Show());
  ASSERT_EQ(view.rows.size(), 4u);
  EXPECT_EQ(view.rows[0][2], "client gone");
  EXPECT_EQ(view.rows[3][2], "panel 1");
}

TEST_F(ActivityLog, ReaderEndsLinesAtABareLineFeedToo) {
  // Written by another program: a line ends in LF only, another has a tab in
  // its text.
  PutFile("\xFF\xFE"
          "0201\t01.02.2002 10:00:00\tStart\tfirst\n"
          "0201\t01.02.2002 10:00:01\tStandard\tsecond\twith a tab\r\n"
          "\r\n"
          "0201\t01.02.2002 10:00:02\tStandard\tthird\r\n");
  // Four lines give three rows, since the empty one has no tab. The text field runs to the line
  // end and so keeps its own tab.
  ASSERT_TRUE(Show());
  EXPECT_EQ(view.rows, (std::vector<Row>{{"01.02.2002 10:00:02", "Standard", "third"},
                                         {"01.02.2002 10:00:01", "Standard", "second\twith a tab"},
                                         {"01.02.2002 10:00:00", "Start", "first"}}));
}

TEST_F(ActivityLog, ReadsAcrossBlocksAndFailsOnABlockWithoutLineFeed) {
  // Ten lines of 53 bytes and fifty of 54 make 3,230 bytes, so the reader needs four blocks, and
  // lines lie across the block limits.
  for (int i = 0; i < 60; ++i) WriteActivityLog("message number " + std::to_string(i), 1, "LoadParam");
  ASSERT_TRUE(Show());
  ASSERT_EQ(view.rows.size(), 60u);
  EXPECT_EQ(view.rows.front()[2], "message number 59");
  EXPECT_EQ(view.rows.back()[2], "message number 0");

  std::string text = FileText();
  // The block with the last lines is cut behind them. The next one starts at the y's and holds
  // 1,024 of them without a line feed, which ends the reading with false.
  PutFile(text + std::string(1100, 'y'));
  EXPECT_FALSE(Show());
  EXPECT_EQ(view.rows.size(), 60u);  // the rows read so far stay
}

// Newer only: a file not written since the last showing, or one whose
// last-write time went back, leaves the view and the caller's texts alone.
TEST_F(ActivityLog, NewerOnlyLeavesAFileNotWrittenSinceAlone) {
  WriteActivityLog("one", 1, "Start");
  ASSERT_TRUE(Show(true));
  ASSERT_EQ(view.rows.size(), 1u);
  // This row isn't in the file, so it survives only if the reader leaves the view alone.
  view.rows.push_back(Row{"marker", "", ""});
  created = lastWritten = "kept";
  ASSERT_TRUE(ShowActivityLog(created, lastWritten));
  EXPECT_EQ(view.rows.size(), 2u);
  EXPECT_EQ(created, "kept");
  EXPECT_EQ(lastWritten, "kept");
  auto host = t.machine.HostPath(ActivityLogFile());
  // An older time has to count as not newer, just like an equal one.
  std::filesystem::last_write_time(host, std::filesystem::last_write_time(host) - std::chrono::hours(1));
  ASSERT_TRUE(ShowActivityLog(created, lastWritten));
  EXPECT_EQ(view.rows.size(), 2u);
  EXPECT_EQ(lastWritten, "kept");
  t.world.RunFor(emu::kSecond);
  WriteActivityLog("two", 1, "Start");
  ASSERT_TRUE(ShowActivityLog(created, lastWritten));
  // The marker is gone: a newer file empties the view and is read from its start, which gives
  // "one" and "two".
  EXPECT_EQ(view.rows.size(), 2u);
  EXPECT_EQ(view.rows[0][2], "two");
  EXPECT_EQ(lastWritten, "02/03/02 09:05:01");
}

TEST_F(ActivityLog, AFileThatCannotBeOpenedGivesAnEmptyView) {
  view.rows.push_back(Row{"stale", "", ""});
  ASSERT_TRUE(Show());  // missing
  EXPECT_TRUE(view.rows.empty());
  WriteActivityLog("line", 1, "Start");
  // Share mode 0 keeps out the reader's open as well as the writer's.
  HANDLE exclusive = CreateFileA(ActivityLogFile().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 0, nullptr);
  ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
  view.rows.push_back(Row{"stale", "", ""});
  EXPECT_TRUE(Show());
  EXPECT_TRUE(view.rows.empty());
  // Meanwhile appends are lost, not reported.
  WriteActivityLog("lost", 1, "Start");
  CloseHandle(exclusive);
  ASSERT_TRUE(Show());
  // Only "line" is in the file; the record written while the file was locked did not get there
  // later.
  EXPECT_EQ(view.rows.size(), 1u);
}

TEST_F(ActivityLog, ReadingDoesNotKeepWritersOut) {
  // Creates the file, as nothing has been logged yet, and opens it with the reader's access and
  // share modes.
  HANDLE reader = CreateFileA(ActivityLogFile().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, 0, nullptr);
  WriteActivityLog("while reading", 1, "Start");
  CloseHandle(reader);
  EXPECT_EQ(FileText(), "0301\t03.02.2002 09:05:00\tStart\twhile reading\r\n");
}

// Does without the fixture, whose constructor would already have set file and module id.
TEST(ActivityLogState, IsPerProcessAndStartsAtTheFixedDefault) {
  TestMachine t(OsKind::kWin98);
  EXPECT_EQ(ActivityLogFile(), "c:\\activitylog.txt");
  WriteActivityLog("before start", 1, "Start");
  emu::Process& other = t.StartProcess("other.exe", true);
  // Changes the file but not the module id, and only for the current process; the other one must
  // still see the default.
  InitActivityLog("c:\\own.log", 0);
  {
    emu::ContextScope scope(&t.machine, &other);
    EXPECT_EQ(ActivityLogFile(), "c:\\activitylog.txt");
    InitActivityLog("", 2);
    EXPECT_EQ(ActivityLogFile(), "C:\\WINDOWS\\System\\Zelvanour.log");
  }
  WriteActivityLog("after", 1, "Start");
  std::ifstream a(t.machine.HostPath("c:\\activitylog.txt"), std::ios::binary), b(t.machine.HostPath("c:\\own.log"),
                                                                                      std::ios::binary);
  std::string la, lb;
  std::getline(a, la);
  std::getline(b, lb);
  EXPECT_EQ(la.substr(0, 4), "0101");  // module 1 until started
  EXPECT_EQ(lb.substr(0, 4), "0101");  // a module id of 0 keeps it
}

}  // namespace
