// The sharing server's log page: the service's lines of the log file, the
// file's times, and the ten-second look at the file while shown.
#include "windows/zelvisdn/pages/VinShareServerLogDlg.h"

#include <gtest/gtest.h>

#include "platform/win32/File.h"
#include "platform/win32/Handles.h"
#include "windows/zelvisdn/model/ActivityLog.h"
#include "windows/zelvisdn/pages/ListPageTest.h"
#include "windows/zelvisdn/pages/PageIds.h"

namespace {

using zelvisdn::testing::ListPageTest;

// The log path is set in the constructor because the page takes it from the model only once, when
// it opens.
class VinShareLogTest : public ListPageTest {
 protected:
  VinShareLogTest() { model->VinShare.LogFilePath = "C:\\VinShare.log"; }
  ~VinShareLogTest() override { Close(page); }
  // Appends through the file system, so that the file's times are the machine's.
  void Append(const std::string& text) {
    // OPEN_ALWAYS creates the file at the first call, and FILE_APPEND_DATA puts later text at its
    // end.
    HANDLE f = CreateFileA(model->VinShare.LogFilePath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(f);
  }
  static std::string Line(int module, const char* time, const char* text) {
    char line[200];
    // Module 2 gives "0201", then a tab, the time, a tab, "VinShare", a tab, the text and CR LF.
    // The module number is padded to two digits, and this is what the page filters on.
    std::snprintf(line, sizeof line, "%.2u01\t%s\tVinShare\t%s\r\n", module, time, text);
    return line;
  }
  std::vector<std::string> Texts(HWND p) {
    std::vector<std::string> texts;
    for (int r = 0; r < mfc::RowCount(Item(p, IDC_PAGE_LIST)); ++r) texts.push_back(mfc::Cell(Item(p, IDC_PAGE_LIST), r, 2));
    return texts;
  }
  void Wait(int seconds) { world.RunFor(seconds * emu::kSecond); }
  CVinShareServerLogDlg page;
};

// Of the three lines the one of module 3 must be left out, and the other two appear in the reverse
// of their file order.
TEST_F(VinShareLogTest, TheServicesLinesAreShownNewestFirst) {
  Append(Line(2, "27.12.2026 08:00:00", "service started") + Line(3, "27.12.2026 08:00:01", "Corvanis CPL started") +
         Line(2, "27.12.2026 08:00:02", "connection 1 from 192.168.1.20"));
  HWND p = Open(page);
  EXPECT_EQ(mfc::Columns(Item(p, IDC_PAGE_LIST)), (std::vector<std::string>{"Date/Time", "Event Type", "Description"}));
  EXPECT_EQ(Texts(p), (std::vector<std::string>{"connection 1 from 192.168.1.20", "service started"}));
  EXPECT_EQ(mfc::Row(Item(p, IDC_PAGE_LIST), 1),
            (std::vector<std::string>{"27.12.2026 08:00:00", "VinShare", "service started"}));
  EXPECT_FALSE(mfc::Text(Item(p, IDC_VSLOG_FROM)).empty());
  EXPECT_FALSE(mfc::Text(Item(p, IDC_VSLOG_TO)).empty());
  EXPECT_FALSE(mfc::Visible(Item(p, IDC_VSLOG_EXPORT)));
  EXPECT_EQ(mfc::Text(Item(p, IDC_VSLOG_FROM_LABEL)), "Statistics from:");
  // The control panel's own log keeps its file.
  EXPECT_NE(ActivityLogFile(), "C:\\VinShare.log");
}

TEST_F(VinShareLogTest, TheFileIsLookedAtEveryTenSecondsWhileShown) {
  Append(Line(2, "27.12.2026 08:00:00", "one"));
  HWND p = Open(page);
  EXPECT_TRUE(page.TimerRunning());
  std::string firstWrite = mfc::Text(Item(p, IDC_VSLOG_TO));
  // The timer runs from the opening. After 5 + 4 = 9 seconds the second line is in the file but
  // not yet on the page; the tenth second brings the tick.
  Wait(5);
  Append(Line(2, "27.12.2026 08:00:05", "two"));
  Wait(4);
  EXPECT_EQ(Texts(p), (std::vector<std::string>{"one"})) << "not before ten seconds";
  Wait(1);
  EXPECT_EQ(Texts(p), (std::vector<std::string>{"two", "one"}));
  EXPECT_NE(mfc::Text(Item(p, IDC_VSLOG_TO)), firstWrite);

  Hide(page);
  EXPECT_FALSE(page.TimerRunning());
  Wait(1);
  Append(Line(2, "27.12.2026 08:00:20", "three"));
  // Thirty seconds would be three ticks if hiding had not stopped the timer.
  Wait(30);
  EXPECT_EQ(Texts(p), (std::vector<std::string>{"two", "one"})) << "a hidden page does not read the file";
  Show(page);
  EXPECT_TRUE(page.TimerRunning());
  // Showing the page does not read at once; the new line comes with the first tick after a full
  // period.
  Wait(10);
  EXPECT_EQ(Texts(p), (std::vector<std::string>{"three", "two", "one"}));
}

// A missing file and an unreadable one are different cases: the first leaves the page empty
// without a word, the second brings a message.
TEST_F(VinShareLogTest, AFileThatCannotBeReadIsReportedOncePerChange) {
  HWND p = Open(page);
  EXPECT_EQ(mfc::RowCount(Item(p, IDC_PAGE_LIST)), 0) << "no file, no rows, no message";
  EXPECT_EQ(mfc::Text(Item(p, IDC_VSLOG_TO)), "");
  // 1100 characters without a line end are more than the reader accepts as a line.
  Append(std::string(1100, 'x'));
  // Announced before the wait, because the box opens while the simulated time runs.
  mfc::ExpectMessageBox(IDOK, "Error reading logfile.");
  Wait(10);
  Wait(10);  // unchanged: no second message
  Wait(1);
  // The file is written at 21 seconds and looked at by the tick at 30. The overlong line is still
  // in it, so the reading fails again, and the new write time makes it worth a second message.
  Append("\r\n" + Line(2, "27.12.2026 08:00:00", "after"));
  mfc::ExpectMessageBox(IDOK, "Error reading logfile.");
  Wait(10);
}

}  // namespace
