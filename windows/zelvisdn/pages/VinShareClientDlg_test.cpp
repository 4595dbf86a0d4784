// The sharing client page: the server's address and port between the
// model's client settings and the controls.
#include "windows/zelvisdn/pages/VinShareClientDlg.h"

#include <gtest/gtest.h>

#include "windows/zelvisdn/pages/ListPageTest.h"

namespace {

using zelvisdn::testing::ListPageTest;

class VinShareClientTest : public ListPageTest {
 protected:
  // Closes the page while it still exists; as a member it is destroyed after this body.
  ~VinShareClientTest() override { Close(page); }
  VinShareSettings& vs() { return model->VinShare; }
  CVinShareClientDlg page;
};

TEST_F(VinShareClientTest, TheModelsServerIsShown) {
  // The address holds its first part in the highest byte: in 0xC0A80A02, C0 is 192, A8 is 168, 0A
  // is 10 and 02 is 2.
  struct Case {
    DWORD address;
    WORD port;
    const char* shownAddress;
    const char* shownPort;
  } cases[] = {{0xC0A80A02, 1886, "192.168.10.2", "1886"}, {0, 0, "0.0.0.0", "0"}, {0x0A000001, 65535, "10.0.0.1", "65535"}};
  HWND p = Open(page);
  EXPECT_EQ(mfc::Text(Item(p, IDC_VSCLIENT_ADDRESS_LABEL)), "VinShare server IP");
  EXPECT_EQ(mfc::Text(Item(p, IDC_VSCLIENT_PORT_LABEL)), "VinShare server port");
  for (const auto& c : cases) {
    vs().ClientServerAddress = c.address;
    vs().ClientServerPort = c.port;
    // The model is changed behind the page's back; only showing it again makes it reload.
    Hide(page);
    Show(page);
    EXPECT_EQ(mfc::Address(Item(p, IDC_VSCLIENT_ADDRESS)), c.shownAddress);
    EXPECT_EQ(mfc::Text(Item(p, IDC_VSCLIENT_PORT)), c.shownPort);
  }
  // Showing is no change.
  EXPECT_FALSE(window.apply);
}

TEST_F(VinShareClientTest, EditsReachTheModelAtOnce) {
  vs().ClientServerAddress = 0x0A000001;
  vs().ClientServerPort = 1886;
  HWND p = Open(page);
  ui->SetAddress(Item(p, IDC_VSCLIENT_ADDRESS), "192.168.1.20");
  EXPECT_EQ(vs().ClientServerAddress, 0xC0A80114u);
  EXPECT_TRUE(window.apply);
  struct Step {
    const char* typed;
    WORD stored;
  } steps[] = {{"2000", 2000}, {"65535", 65535}, {"0", 0}, {"", 0}, {"1887", 1887}};
  // Each text replaces the previous one, so the stored port carries over from step to step.
  for (const auto& s : steps) {
    ui->ReplaceText(p, IDC_VSCLIENT_PORT, s.typed);
    EXPECT_EQ(vs().ClientServerPort, s.stored) << s.typed;
  }
}

TEST_F(VinShareClientTest, APortAbove65535IsRefusedNotCut) {
  vs().ClientServerPort = 1886;
  HWND p = Open(page);
  ui->ReplaceText(p, IDC_VSCLIENT_PORT, "70000");
  // Cutting 70000 to 16 bits would give 70000 - 65536 = 4464, which must not appear here.
  EXPECT_EQ(vs().ClientServerPort, 7000) << "the last port typed on the way";
  // The expected message is announced before the transfer that brings it up.
  mfc::ExpectMessageBox(IDOK, "between 0 and 65535");
  ui->Run([&] { page.TransferDialogData(); });
  EXPECT_EQ(vs().ClientServerPort, 7000);
  // 4464 is a valid port when it is really typed, so it is accepted without a message.
  ui->ReplaceText(p, IDC_VSCLIENT_PORT, "4464");
  ui->Run([&] { page.TransferDialogData(); });
  EXPECT_EQ(vs().ClientServerPort, 4464);
}

}  // namespace
