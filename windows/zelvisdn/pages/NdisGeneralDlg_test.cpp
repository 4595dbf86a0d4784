// The NDIS settings page: the B-channel protocol and call bumping of each
// controller, and what a transfer writes back.
#include "windows/zelvisdn/pages/NdisGeneralDlg.h"

#include <gtest/gtest.h>

#include "windows/zelvisdn/pages/ListPageTest.h"
#include "windows/zelvisdn/pages/PageIds.h"

namespace {

using zelvisdn::testing::ListPageTest;

class NdisGeneralTest : public ListPageTest {
 protected:
  ~NdisGeneralTest() override { Close(page); }
  CNdisGeneralDlg page;
};

TEST_F(NdisGeneralTest, StoredValuesShowAndEditsGoBack) {
  struct Case {
    DWORD protocol, bumping;
    int shownProtocol;
    bool shownBumping;
  } cases[] = {{1, 1, 0, true}, {2, 0, 1, false}, {0, 2, -1, false}, {7, 1, -1, true}};
  for (const auto& c : cases) {
    ControllerSettings& s = AddController("ISDN " + std::to_string(model->Controllers.size() + 1));
    s.BChannelProtocol = c.protocol;
    s.DropMLPonCW = c.bumping;
  }
  HWND p = Open(page);
  EXPECT_EQ(mfc::Text(Item(p, IDC_NDISG_PROTOCOL_LABEL)), "B-Channel Protocol:");
  EXPECT_EQ(mfc::Text(Item(p, IDC_NDISG_CALLBUMPING_LABEL)), "Activate Callbumping");
  EXPECT_EQ(mfc::Items(Item(p, IDC_NDISG_PROTOCOL)), (std::vector<std::string>{"HDLC (Transparent)", "X.75"}));
  EXPECT_FALSE(mfc::Visible(Item(p, IDC_NDISG_RAS_LIST)));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ui->Select(Item(p, IDC_CONTROLLER), static_cast<int>(i));
    EXPECT_EQ(mfc::CurSel(Item(p, IDC_NDISG_PROTOCOL)), cases[i].shownProtocol) << i;
    EXPECT_EQ(mfc::Checked(Item(p, IDC_NDISG_CALLBUMPING)), cases[i].shownBumping) << i;
  }
  EXPECT_EQ(app->CurrentController, 3);
  // Nothing changed: the odd stored values stay as they are.
  ui->Select(Item(p, IDC_CONTROLLER), 2);
  EXPECT_EQ(model->Controllers[3].BChannelProtocol, 7u);
  EXPECT_EQ(model->Controllers[2].DropMLPonCW, 2u);
  EXPECT_FALSE(window.apply);

  // Ticking the box on a controller without a valid protocol keeps the protocol.
  ui->Click(p, IDC_NDISG_CALLBUMPING);
  EXPECT_TRUE(window.apply);
  ui->Run([&] { page.TransferDialogData(); });
  EXPECT_EQ(model->Controllers[2].BChannelProtocol, 0u);
  EXPECT_EQ(model->Controllers[2].DropMLPonCW, 1u);

  // Choosing HDLC on the X.75 controller, then switching, stores 1.
  ui->Select(Item(p, IDC_CONTROLLER), 1);
  ui->Select(p, IDC_NDISG_PROTOCOL, "HDLC (Transparent)");
  ui->Select(Item(p, IDC_CONTROLLER), 0);
  EXPECT_EQ(model->Controllers[1].BChannelProtocol, 1u);
  EXPECT_EQ(model->Controllers[1].DropMLPonCW, 0u);
}

TEST_F(NdisGeneralTest, AHiddenPageWritesNothingStaleOnApply) {
  AddController("ISDN 1").BChannelProtocol = 2;
  HWND p = Open(page);
  ui->Select(p, IDC_NDISG_PROTOCOL, "HDLC (Transparent)");
  Hide(page);
  ui->Run([&] { page.TransferDialogData(); });  // leaving the page
  EXPECT_EQ(model->Controllers[0].BChannelProtocol, 1u);
  model->Controllers[0].BChannelProtocol = 2;  // another part of the window changes it
  ui->Run([&] { page.TransferDialogData(); });  // Apply over all pages
  EXPECT_EQ(model->Controllers[0].BChannelProtocol, 2u);
  Show(page);
  EXPECT_EQ(mfc::CurSel(Item(p, IDC_NDISG_PROTOCOL)), 1);
}

TEST_F(NdisGeneralTest, EscapeIsSwallowedAndTextsFollowTheLanguage) {
  AddController("ISDN 1");
  HWND p = Open(page);
  app->Language = 0;
  ui->Run([&] { page.SetLanguageTexts(); });
  EXPECT_EQ(mfc::Text(Item(p, IDC_NDISG_CALLBUMPING_LABEL)), "Callbumping aktivieren");
  EXPECT_EQ(mfc::Text(Item(p, IDC_CONTROLLER_LABEL)), "ISDN-Adapter");
  ui->Click(p, IDC_NDISG_CALLBUMPING);
  ui->Key(VK_ESCAPE);
  EXPECT_TRUE(mfc::Visible(p)) << "the page closed itself";
}

}  // namespace
