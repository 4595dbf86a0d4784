// The access-control settings page: the switch, the drivers' default
// answers and the log bits of each controller, and what a transfer writes.
#include "windows/zelvisdn/pages/AccMainDlg.h"

#include <gtest/gtest.h>

#include "windows/zelvisdn/pages/ListPageTest.h"
#include "windows/zelvisdn/pages/Resource.h"

namespace {

using zelvisdn::testing::ListPageTest;

class AccMainTest : public ListPageTest {
 protected:
  AccMainTest() : ListPageTest(emu::OsKind::kWinNT4) {}
  // The page is still alive in this body and is destroyed right after it, before the base
  // destructor runs. Closing the window in the base class would come too late.
  ~AccMainTest() override { Close(page); }
  CAccMainDlg page;
};

struct Shown {
  bool enabled, ndisAccept, comAccept, capiAccept, logAll, logRejected;
  // Lets one EXPECT_EQ compare all six flags of a row.
  bool operator==(const Shown&) const = default;
};

TEST_F(AccMainTest, StoredValuesShowAndEditsGoBack) {
  struct Case {
    // The odd values check that the switch and the answers go by nonzero and the log by bits. In
    // the third row 7 shows as enabled, 5 as accept for COM, and 2 checks only the box for
    // rejected calls.
    DWORD access, log;
    BYTE ndis, com, capi;
    Shown shown;
  } cases[] = {
      {0, 0, 0, 0, 0, {false, false, false, false, false, false}},
      {1, 1, 1, 0, 1, {true, true, false, true, true, false}},
      {7, 2, 0, 5, 0, {true, false, true, false, false, true}},
      {1, 3, 1, 1, 1, {true, true, true, true, true, true}},
  };
  for (const auto& c : cases) {
    ControllerSettings& s = AddController("ISDN " + std::to_string(model->Controllers.size() + 1));
    s.AccessControl = c.access;
    s.AccessControlLog = c.log;
    s.DefaultAllowNdis = c.ndis;
    s.DefaultAllowCom = c.com;
    s.DefaultAllowCapi = c.capi;
  }
  HWND p = Open(page);
  auto shown = [&] {
    Shown s{mfc::Checked(Item(p, IDC_ACC_ENABLE)),  mfc::Checked(Item(p, IDC_ACC_NDIS_ACCEPT)),
            mfc::Checked(Item(p, IDC_ACC_COM_ACCEPT)), mfc::Checked(Item(p, IDC_ACC_CAPI_ACCEPT)),
            mfc::Checked(Item(p, IDC_ACC_LOG_ALL)), mfc::Checked(Item(p, IDC_ACC_LOG_REJECTED))};
    // Exactly one of each pair is chosen.
    EXPECT_NE(s.ndisAccept, mfc::Checked(Item(p, IDC_ACC_NDIS_REJECT)));
    EXPECT_NE(s.comAccept, mfc::Checked(Item(p, IDC_ACC_COM_REJECT)));
    EXPECT_NE(s.capiAccept, mfc::Checked(Item(p, IDC_ACC_CAPI_REJECT)));
    return s;
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Controllers were added in the order of the cases, so the combo position is also the row
    // number.
    ui->Select(Item(p, IDC_CONTROLLER), static_cast<int>(i));
    EXPECT_EQ(shown(), cases[i].shown) << i;
  }
  // Looking changes nothing, not even the odd stored values.
  ui->Select(Item(p, IDC_CONTROLLER), 0);
  EXPECT_EQ(model->Controllers[2].AccessControl, 7u);
  EXPECT_EQ(model->Controllers[2].DefaultAllowCom, 5);
  EXPECT_FALSE(window.apply);

  // Edits on the first controller reach the model with the switch.
  ui->Click(p, IDC_ACC_ENABLE);
  EXPECT_TRUE(window.apply);
  ui->Click(p, IDC_ACC_COM_ACCEPT);
  ui->Click(p, IDC_ACC_LOG_REJECTED);
  // No transfer is called by hand here: the selection change itself stores the edits of controller
  // 0 before controller 3 is shown.
  ui->Select(Item(p, IDC_CONTROLLER), 3);
  EXPECT_EQ(app->CurrentController, 3);
  const ControllerSettings& first = model->Controllers[0];
  EXPECT_EQ(first.AccessControl, 1u);
  // The stored log value was 0 and one box was clicked, so just the bit with value 2 is set.
  EXPECT_EQ(first.AccessControlLog, kAccLogRejectedSeparately);
  EXPECT_EQ(first.DefaultAllowNdis, 0);
  EXPECT_EQ(first.DefaultAllowCom, 1);
  EXPECT_EQ(first.DefaultAllowCapi, 0);

  // Clearing everything on the last one stores zeros.
  for (int id : {IDC_ACC_ENABLE, IDC_ACC_NDIS_REJECT, IDC_ACC_COM_REJECT, IDC_ACC_CAPI_REJECT, IDC_ACC_LOG_ALL,
                 IDC_ACC_LOG_REJECTED})
    ui->Click(p, id);
  // Nothing is selected afterwards, so the edits need an explicit transfer to reach the model.
  ui->Run([&] { page.TransferDialogData(); });
  const ControllerSettings& last = model->Controllers[3];
  EXPECT_EQ(last.AccessControl, 0u);
  EXPECT_EQ(last.AccessControlLog, 0u);
  // The bytes are unsigned, so a sum of 0 proves that each of them is 0.
  EXPECT_EQ(last.DefaultAllowNdis + last.DefaultAllowCom + last.DefaultAllowCapi, 0);
}

TEST_F(AccMainTest, AHiddenPageWritesNothingStale) {
  AddController("ISDN 1").AccessControl = 1;
  HWND p = Open(page);
  ui->Click(p, IDC_ACC_ENABLE);
  Hide(page);
  ui->Run([&] { page.TransferDialogData(); });  // leaving the page
  EXPECT_EQ(model->Controllers[0].AccessControl, 0u);
  model->Controllers[0].AccessControl = 1;  // changed elsewhere
  // The page last held 0 for the switch. A second transfer while it is hidden must not put that 0
  // over the newer 1.
  ui->Run([&] { page.TransferDialogData(); });
  EXPECT_EQ(model->Controllers[0].AccessControl, 1u);
  Show(page);
  // Showing the page loads the model again, so the box is checked although the user's last click
  // had cleared it.
  EXPECT_TRUE(mfc::Checked(Item(p, IDC_ACC_ENABLE)));
}

TEST_F(AccMainTest, TextsFollowTheLanguageAndEscapeIsSwallowed) {
  AddController("ISDN 1");
  HWND p = Open(page);
  EXPECT_EQ(mfc::Text(Item(p, IDC_ACC_ENABLE)), "Enable Access Control for this controller");
  EXPECT_EQ(mfc::Text(Item(p, IDC_ACC_COM_GROUP)), "Default settings for COM-Port driver");
  EXPECT_EQ(mfc::Text(Item(p, IDC_ACC_CAPI_REJECT)), "Reject all calls");
  EXPECT_EQ(mfc::Text(Item(p, IDC_ACC_LOG_REJECTED)), "Rejected calls separate");
  app->Language = 2;
  // Changing the language number alone does not alter texts already in the controls; this call
  // sets them again.
  ui->Run([&] { page.SetLanguageTexts(); });
  EXPECT_EQ(mfc::Text(Item(p, IDC_ACC_NDIS_ACCEPT)), "Accepter tous les appels");
  EXPECT_EQ(mfc::Text(Item(p, IDC_CONTROLLER_LABEL)), "Adaptateur RNIS");
  // The click puts the focus on a control of the page, so Escape arrives there. A dialog's default
  // handling would treat that key as Cancel.
  ui->Click(p, IDC_ACC_LOG_ALL);
  ui->Key(VK_ESCAPE);
  EXPECT_TRUE(mfc::Visible(p)) << "the page closed itself";
}

}  // namespace
