// The sharing server's address-list page: the file shown as rows, allow and
// deny lines appended, the selected row's own line removed, and every
// change written through a file beside the list.
#include "windows/zelvisdn/pages/VinShareServerSecurityDlg.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "windows/zelvisdn/pages/ListPageTest.h"
#include "windows/zelvisdn/pages/PageIds.h"

namespace {

using zelvisdn::testing::ListPageTest;

// The destructor body runs before the members and the base are destroyed, so the page is closed
// while the dialog object still exists.
class VinShareSecurityTest : public ListPageTest {
 protected:
  VinShareSecurityTest() { model->VinShare.IPAddressListPath = "C:\\VinShareIPAddress.txt"; }
  ~VinShareSecurityTest() override { Close(page); }
  // Binary mode keeps the CR LF pairs of the given text as they are on disk.
  void WriteList(const std::string& text) {
    std::ofstream(machine.HostPath(model->VinShare.IPAddressListPath), std::ios::binary) << text;
  }
  // Also read in binary, so the tests compare the real line ends. A file that cannot be opened
  // gives an empty string.
  std::string ListText() {
    std::ifstream in(machine.HostPath(model->VinShare.IPAddressListPath), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  HWND List(HWND p) { return Item(p, IDC_PAGE_LIST); }
  void Enter(HWND p, const char* address, const char* netmask, const char* comment) {
    ui->SetAddress(Item(p, IDC_VSSEC_ADDRESS), address);
    ui->SetAddress(Item(p, IDC_VSSEC_NETMASK), netmask);
    ui->ReplaceText(p, IDC_VSSEC_COMMENT, comment);
  }
  CVinShareServerSecurityDlg page;
};

TEST_F(VinShareSecurityTest, TheFileIsShownLineByLine) {
  // Four lines with one special case each: a mark that is neither allow nor deny, a line of tabs
  // alone, an empty netmask, and a last line without CR LF.
  WriteList(
      "erlauben\t10.0.0.0\t255.0.0.0\tBuero\r\n"
      "\t\t\t\r\n"
      "deny\t10.1.2.3\t\tPrinter\r\n"
      "allow\t192.168.1.20\t\tlast line without end");
  HWND p = Open(page);
  EXPECT_EQ(mfc::Columns(List(p)), (std::vector<std::string>{"State", "IP Address", "Netmask", "Comment"}));
  // The line of tabs gets no row, so from here on row numbers and line numbers differ: row 1 is
  // the third line of the file.
  ASSERT_EQ(mfc::RowCount(List(p)), 3);
  EXPECT_EQ(mfc::Row(List(p), 0), (std::vector<std::string>{"erlauben", "10.0.0.0", "255.0.0.0", "Buero"}));
  EXPECT_EQ(mfc::Row(List(p), 1), (std::vector<std::string>{"deny", "10.1.2.3", "", "Printer"}));
  EXPECT_EQ(mfc::Row(List(p), 2), (std::vector<std::string>{"allow", "192.168.1.20", "", "last line without end"}));
  // No address has been typed yet, so neither button may be used.
  EXPECT_FALSE(mfc::Enabled(Item(p, IDC_VSSEC_ALLOW)));
  EXPECT_FALSE(mfc::Enabled(Item(p, IDC_VSSEC_DENY)));
  // The next write keeps the last line and drops the empty one.
  ui->ClickRow(List(p), 1);
  ui->Click(p, IDC_VSSEC_REMOVE);
  // The last line has gained the CR LF it lacked, and the foreign mark is written back as it was
  // read.
  EXPECT_EQ(ListText(), "erlauben\t10.0.0.0\t255.0.0.0\tBuero\r\nallow\t192.168.1.20\t\tlast line without end\r\n");
  EXPECT_FALSE(window.apply) << "the list is written at once, not by Apply";
}

TEST_F(VinShareSecurityTest, AllowAndDenyAppendALine) {
  // The second case leaves the netmask incomplete, which is written as an empty field. The third
  // has a tab in its comment; the tab separates fields in the file, so "a\tb" is stored as "ab".
  struct Case {
    int button;
    const char *address, *netmask, *comment;
    const char* line;
  } cases[] = {
      {IDC_VSSEC_ALLOW, "10.1.2.3", "255.255.0.0", "Office", "allow\t10.1.2.3\t255.255.0.0\tOffice\r\n"},
      {IDC_VSSEC_DENY, "10.1.2.4", "255.255.0.", "", "deny\t10.1.2.4\t\t\r\n"},
      {IDC_VSSEC_DENY, "10.1.2.5", "", "a\tb", "deny\t10.1.2.5\t\tab\r\n"},
  };
  app->Language = 0;  // the marks do not depend on the language
  HWND p = Open(page);
  ui->SetAddress(Item(p, IDC_VSSEC_ADDRESS), "10.1.2.");
  EXPECT_FALSE(mfc::Enabled(Item(p, IDC_VSSEC_ALLOW))) << "not before all four fields";
  // Collects the expected lines of all cases so far, so each comparison also proves that the
  // earlier lines were kept.
  std::string file;
  for (const auto& c : cases) {
    Enter(p, c.address, c.netmask, c.comment);
    ASSERT_TRUE(mfc::Enabled(Item(p, c.button)));
    ui->Click(p, c.button);
    file += c.line;
    EXPECT_EQ(ListText(), file);
  }
  EXPECT_EQ(mfc::RowCount(List(p)), 3);
  EXPECT_EQ(mfc::Cell(List(p), 0, 0), "allow");
  // A comment is at most 80 characters.
  Enter(p, "10.1.2.6", "", std::string(90, 'x').c_str());
  ui->Click(p, IDC_VSSEC_ALLOW);
  // The three cases above fill rows 0 to 2, so this entry is row 3; of its 90 characters 80
  // remain.
  EXPECT_EQ(mfc::Cell(List(p), 3, 3), std::string(80, 'x'));
}

TEST_F(VinShareSecurityTest, RemoveTakesOutTheSelectedRowsOwnLine) {
  WriteList("deny\t10.1.2.30\t\tthirty\r\ndeny\t10.1.2.3\t\tthree\r\n");
  HWND p = Open(page);
  ui->ClickRow(List(p), 1);
  ui->Click(p, IDC_VSSEC_REMOVE);
  EXPECT_EQ(ListText(), "deny\t10.1.2.30\t\tthirty\r\n");
  ASSERT_EQ(mfc::RowCount(List(p)), 1);
  EXPECT_EQ(mfc::Cell(List(p), 0, 1), "10.1.2.30");
}

TEST_F(VinShareSecurityTest, AListThatCannotBeWrittenIsReportedAndNotShownAsInForce) {
  // The folder does not exist, so neither the list nor a file beside it can be created.
  model->VinShare.IPAddressListPath = "C:\\missing\\VinShareIPAddress.txt";
  HWND p = Open(page);
  Enter(p, "10.1.2.3", "", "");
  // Has to be set up before the click, because the message appears while the click is being
  // handled.
  mfc::ExpectMessageBox(IDOK, "could not be written");
  ui->Click(p, IDC_VSSEC_DENY);
  // The refused entry is gone from the rows as well as from the page's lines.
  EXPECT_EQ(mfc::RowCount(List(p)), 0);
  EXPECT_TRUE(page.Lines().empty());
}

}  // namespace
