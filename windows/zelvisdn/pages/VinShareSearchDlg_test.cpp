// The sharing-server search: the port list, the scan against servers that
// answer, answer late and do not answer, and the choice that sets the
// connection mode.
#include "windows/zelvisdn/pages/VinShareSearchDlg.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/win32/Installation.h"
#include "sim/vinshare/VinShareServer.h"
#include "windows/zelvisdn/pages/ListPageTest.h"

namespace {

using emu::net::MakeAddress;
using zelvisdn::testing::ListPageTest;

class VinShareSearchTest : public ListPageTest {
 protected:
  VinShareSearchTest() {
    emu::win32::InstallWindows(machine);
    world.Net().AddHost({"panelpc", MakeAddress(192, 168, 1, 10), &machine});
    world.Net().AddHost({"printer", MakeAddress(192, 168, 1, 7)});
  }
  // A failed test may leave the dialog open with its modal call still running in the posted
  // function, which writes to result. Cancelling here ends that call while the members still
  // exist, because a destructor's body runs before they are destroyed.
  ~VinShareSearchTest() override {
    if (dialog.m_hWnd) {
      ui->Click(dialog.m_hWnd, IDCANCEL);
    }
  }
  sim::vinshare::VinShareServer& AddServer(const char* host, emu::net::Address address, std::uint16_t type = 1,
                                           std::uint16_t port = 1886) {
    sim::isdn::LineConfig line;
    line.name = host;
    line.numbers = {"4711"};
    sim::vinshare::ServerConfig c;
    c.hostName = host;
    c.address = address;
    c.port = port;
    c.name = std::string("SRV-") + host;
    c.serverType = type;
    // The vector holds pointers, so the reference returned stays valid when a later server makes
    // the vector grow.
    servers.push_back(std::make_unique<sim::vinshare::VinShareServer>(
        world, exchange, std::vector<sim::isdn::LineId>{exchange.AddLine(line)}, c));
    return *servers.back();
  }
  HWND OpenSearch() {
    // DoModal returns only when the dialog closes, so it is posted and not called directly. After
    // Settle the window is up and result still holds -1, which is neither IDOK nor IDCANCEL.
    ui->Post([this] { result = static_cast<int>(dialog.DoModal()); });
    ui->Settle();
    return dialog.m_hWnd;
  }
  void AddPorts(HWND d, const char* text) {
    ui->ReplaceText(d, IDC_VSSEARCH_PORT, text);
    ui->Click(d, IDC_VSSEARCH_ADD);
  }
  void Scan(HWND d, const char* from, const char* to) {
    ui->SetAddress(Item(d, IDC_VSSEARCH_FROM), from);
    ui->SetAddress(Item(d, IDC_VSSEARCH_TO), to);
    ui->Click(d, IDC_VSSEARCH_SCAN);
  }

  sim::isdn::Exchange exchange{world};
  std::vector<std::unique_ptr<sim::vinshare::VinShareServer>> servers;
  CVinShareSearchDlg dialog;
  int result = -1;
};

TEST_F(VinShareSearchTest, PortsAreAddedAsRangesAndTheDefaultPortStays) {
  HWND d = OpenSearch();
  EXPECT_EQ(mfc::Address(Item(d, IDC_VSSEARCH_OWN)), "192.168.1.10");
  EXPECT_EQ(mfc::Address(Item(d, IDC_VSSEARCH_FROM)), "192.168.1.10");
  EXPECT_EQ(mfc::Items(Item(d, IDC_VSSEARCH_PORTS)), (std::vector<std::string>{"01886"}));
  EXPECT_FALSE(mfc::Enabled(Item(d, IDOK)));
  EXPECT_FALSE(mfc::Enabled(Item(d, IDC_VSSEARCH_ADD)));
  AddPorts(d, "2000-2002");
  // A range without a start begins at port 1, so "-3" adds 1, 2 and 3.
  AddPorts(d, "-3");
  // Five digits with leading zeros make text order and number order agree: "00003" stands before
  // "01886", where a plain "3" would follow "1886".
  EXPECT_EQ(mfc::Items(Item(d, IDC_VSSEARCH_PORTS)),
            (std::vector<std::string>{"00001", "00002", "00003", "01886", "02000", "02001", "02002"}));
  EXPECT_EQ(mfc::Text(Item(d, IDC_VSSEARCH_PORT)), "");
  // A range without an end runs to 65535, so this adds three ports and brings the list from 7 to
  // 10.
  AddPorts(d, "65533-");
  EXPECT_EQ(mfc::Items(Item(d, IDC_VSSEARCH_PORTS)).back(), "65535");
  // The expected box and its answer are set up before the click that raises it. "02000" is the
  // port 2000 added above.
  mfc::ExpectMessageBox(IDOK, "already in the list");
  AddPorts(d, "02000");
  mfc::ExpectMessageBox(IDCANCEL, "Shall all 9999 values");
  AddPorts(d, "1-9999");
  mfc::ExpectMessageBox(IDOK, "between 1 and 65535");
  AddPorts(d, "70000");
  // Still ten: the duplicate, the cancelled range and the number beyond 65535 each left the list
  // as it was.
  EXPECT_EQ(mfc::Items(Item(d, IDC_VSSEARCH_PORTS)).size(), 10u);
  // Deleting the default port puts it back.
  ui->Select(Item(d, IDC_VSSEARCH_PORTS), "01886");
  mfc::ExpectMessageBox(IDOK, "default port (1886) cannot be deleted");
  ui->Click(d, IDC_VSSEARCH_DELETE);
  EXPECT_EQ(mfc::Items(Item(d, IDC_VSSEARCH_PORTS)).size(), 10u);
  ui->Select(Item(d, IDC_VSSEARCH_PORTS), "02001");
  mfc::ExpectMessageBox(IDOK, "default port (1886) cannot be deleted");
  ui->Click(d, IDC_VSSEARCH_DELETE_ALL);
  EXPECT_EQ(mfc::Items(Item(d, IDC_VSSEARCH_PORTS)), (std::vector<std::string>{"01886"}));
}

TEST_F(VinShareSearchTest, TheScanListsWhoAnswersInTimeAndOkTakesTheServerShown) {
  AddServer("fast", MakeAddress(192, 168, 1, 2));
  // The two delays enclose the time a scan waits: an answer after 1.5 seconds still counts, one
  // after 3 seconds does not.
  AddServer("late", MakeAddress(192, 168, 1, 4), 2).SetAnswerDelay(1500 * emu::kMillisecond);
  AddServer("toolate", MakeAddress(192, 168, 1, 5)).SetAnswerDelay(3 * emu::kSecond);
  HWND d = OpenSearch();
  Scan(d, "192.168.1.1", "192.168.1.20");
  EXPECT_EQ(mfc::Items(Item(d, IDC_VSSEARCH_SERVERS)),
            (std::vector<std::string>{"192.168.1.2 [fast], Ports: 1", "192.168.1.4 [late], Ports: 1"}));
  EXPECT_TRUE(mfc::Enabled(Item(d, IDOK)));
  // The box describes the server that OK would take.
  EXPECT_EQ(mfc::CurSel(Item(d, IDC_VSSEARCH_SERVERS)), 0);
  std::string info = mfc::Text(Item(d, IDC_VSSEARCH_INFO));
  // Searching backwards from position 0 can match only at the very start, so this checks the first
  // three lines and their order.
  EXPECT_EQ(info.rfind("Server-Name: SRV-fast\r\nServer-Type: VinShare-Server\r\nPort-Nr: 1886\r\n", 0), 0u) << info;
  EXPECT_NE(info.find("OS-Version: 5.0.08.93\r\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Max. User: Unlimited\r\nGuest access: Denied\r\nServer-ID: 1\r\n"), std::string::npos) << info;
  ui->Select(Item(d, IDC_VSSEARCH_SERVERS), 1);
  EXPECT_NE(mfc::Text(Item(d, IDC_VSSEARCH_INFO)).find("Tarnis-Server"), std::string::npos);
  ui->Click(d, IDOK);
  EXPECT_EQ(result, IDOK);
  // The server chosen was added with type 2, which gives mode 4.
  EXPECT_EQ(app->ConnectionMode, 4u);
  DWORD address = 0;
  WORD port = 0;
  EXPECT_TRUE(dialog.GetSelectedServer(address, port));
  // The first part of the address is the highest byte: C0 A8 01 04 is 192.168.1.4.
  EXPECT_EQ(address, 0xC0A80104u);
  EXPECT_EQ(port, 1886);
}

TEST_F(VinShareSearchTest, WithoutAnAnswerNothingCanBeChosen) {
  AddServer("elsewhere", MakeAddress(192, 168, 1, 30));
  HWND d = OpenSearch();
  Scan(d, "192.168.1.7", "");  // the printer alone: up, no server
  EXPECT_EQ(mfc::Items(Item(d, IDC_VSSEARCH_SERVERS)), (std::vector<std::string>{"No server found"}));
  EXPECT_FALSE(mfc::Enabled(Item(d, IDC_VSSEARCH_SERVERS)));
  EXPECT_FALSE(mfc::Enabled(Item(d, IDOK)));
  Scan(d, "192.168.1.30", "192.168.1.29");  // an end below the start
  EXPECT_EQ(mfc::Items(Item(d, IDC_VSSEARCH_SERVERS)), (std::vector<std::string>{"No server found"}));
  ui->Click(d, IDCANCEL);
  EXPECT_EQ(result, IDCANCEL);
  // Both begin at 1 so that the zeros below prove the call wrote them.
  DWORD address = 1;
  WORD port = 1;
  EXPECT_FALSE(dialog.GetSelectedServer(address, port));
  EXPECT_EQ(address, 0u);
  EXPECT_EQ(port, 0);
}

TEST_F(VinShareSearchTest, SharingOverIpOnly) {
  HWND d = OpenSearch();
  ui->Click(d, IDC_VSSEARCH_IP_ONLY);
  for (int id : {IDC_VSSEARCH_PORTS, IDC_VSSEARCH_SERVERS, IDC_VSSEARCH_FROM, IDC_VSSEARCH_TO, IDC_VSSEARCH_PORT,
                 IDC_VSSEARCH_SCAN, IDC_VSSEARCH_CLEAR})
    EXPECT_FALSE(mfc::Enabled(Item(d, id))) << id;
  // OK works here without any scan, since this mode needs no server.
  ui->Click(d, IDOK);
  EXPECT_EQ(app->ConnectionMode, 5u);
  // The next search opens with the box ticked.
  CVinShareSearchDlg again;
  ui->Post([&] { again.DoModal(); });
  ui->Settle();
  EXPECT_TRUE(mfc::Checked(Item(again.m_hWnd, IDC_VSSEARCH_IP_ONLY)));
  EXPECT_TRUE(mfc::Enabled(Item(again.m_hWnd, IDOK)));
  // The fixture closes only its own dialog, so this local one must be closed before it goes out of
  // scope.
  ui->Click(again.m_hWnd, IDCANCEL);
}

}  // namespace
