// The SMS page: the service centres, their protocols in every language,
// the length limits and the duplicate net.
#include "windows/zelvisdn/pages/SMSDlg.h"

#include <gtest/gtest.h>

#include "windows/zelvisdn/pages/ListPageTest.h"
#include "windows/zelvisdn/pages/PageIds.h"

namespace {

using zelvisdn::testing::ListPageTest;
using RowList = std::vector<std::vector<std::string>>;

// The controller is created up front because SmsPort adds its port to the first one.
class SmsTest : public ListPageTest {
 protected:
  SmsTest() { AddController("ISDN 1"); }
  ~SmsTest() override { Close(page); }
  RowList Rows(HWND p) {
    RowList rows;
    HWND list = Item(p, IDC_PAGE_LIST);
    for (int r = 0; r < mfc::RowCount(list); ++r) rows.push_back(mfc::Row(list, r));
    return rows;
  }
  // Must be called before the page opens, since ports are looked at during initialisation. A test
  // with centres but no such port has to expect the tip.
  void SmsPort() {
    ComPortEntry port;
    port.COMPort = "COM5";
    port.Protocol = 9;
    model->Controllers[0].ComPorts.push_back(port);
  }
  CSMSDlg page;
};

TEST_F(SmsTest, TheTipComesOnceWhenNoPortCanSend) {
  model->SmsCentres = {{"0171", "01710760000", 3, "UCP", "D1"}};
  mfc::ExpectMessageBox(IDOK, "A SMS comport has to exist");
  HWND p = Open(page);
  EXPECT_EQ(mfc::MessageBoxes().back().caption, "Zelvanour ISDN Configuration");
  Hide(page);
  // Showing reloads the rows but does not run OnInitDialog again. The row check also proves that
  // reloading does not double the entry.
  Show(page);  // no second tip
  EXPECT_EQ(Rows(p), (RowList{{"0171", "01710760000", "UCP", "D1"}}));
}

TEST_F(SmsTest, NoTipWithAnSmsPortOrWithoutCentres) {
  // There is no SMS port yet, but the empty list alone keeps the tip away. The second opening
  // tests the other condition, a centre together with a port.
  Open(page);
  Close(page);
  model->SmsCentres = {{"0171", "01710760000", 3, "UCP", "D1"}};
  SmsPort();
  HWND p = Open(page);
  EXPECT_EQ(mfc::RowCount(Item(p, IDC_PAGE_LIST)), 1);
}

TEST_F(SmsTest, ProtocolsKeepTheirNumbersAcrossLanguages) {
  SmsPort();
  // Numbers 5 and 4 are in the page's table and 7 is not, so the middle row gets an empty protocol
  // text.
  model->SmsCentres = {{"0160", "111", 5, "", "a"}, {"0170", "222", 7, "", "b"}, {"0171", "333", 4, "", "c"}};
  HWND p = Open(page);
  EXPECT_EQ(mfc::Items(Item(p, IDC_SMS_PROTOCOL)),
            (std::vector<std::string>{"TAP", "UCP", "TAP-analog", "UCP-analog"}));
  EXPECT_EQ(Rows(p), (RowList{{"0160", "111", "UCP-analog", "a"},
                              {"0170", "222", "", "b"},
                              {"0171", "333", "TAP-analog", "c"}}));
  app->Language = 2;
  // Called directly, without reloading, so the rows already in the list must be translated in
  // place.
  ui->Run([&] { page.SetLanguageTexts(); });
  EXPECT_EQ(mfc::Text(Item(p, IDC_SMS_NET_LABEL)), "R\xE9seau");
  EXPECT_EQ(mfc::Items(Item(p, IDC_SMS_PROTOCOL)),
            (std::vector<std::string>{"TAP", "UCP", "TAP analogique", "UCP analogique"}));
  EXPECT_EQ(mfc::Cell(Item(p, IDC_PAGE_LIST), 0, 2), "UCP analogique");
  EXPECT_EQ(mfc::Cell(Item(p, IDC_PAGE_LIST), 2, 2), "TAP analogique");

  // A change, then the transfer: the unknown protocol is stored as TAP.
  ui->ClickRow(Item(p, IDC_PAGE_LIST), 2);
  EXPECT_EQ(mfc::Text(Item(p, IDC_SMS_PROTOCOL)), "TAP analogique");
  ui->ReplaceText(p, IDC_SMS_COMMENT, "changed");
  // Allowed, because the duplicate check leaves out the row being replaced.
  ui->Click(p, IDC_REPLACE);  // its own net
  ui->Run([&] { page.TransferDialogData(); });
  ASSERT_EQ(model->SmsCentres.size(), 3u);
  EXPECT_EQ(model->SmsCentres[0].Protocol, 5);
  // This row was not touched. The transfer rewrites every row from its text, and the empty text of
  // number 7 gives 2.
  EXPECT_EQ(model->SmsCentres[1].Protocol, 2);
  EXPECT_EQ(model->SmsCentres[2].Protocol, 4);
  EXPECT_EQ(model->SmsCentres[2].Comment, "changed");
}

TEST_F(SmsTest, AddCutsLongNumbersAndRefusesADuplicateNet) {
  SmsPort();
  model->SmsCentres = {{"0171", "333", 2, "TAP", ""}};
  HWND p = Open(page);
  EXPECT_FALSE(mfc::Enabled(Item(p, IDC_ADD)));
  ui->Type(p, IDC_SMS_NET, "0123456789012345678901234");
  // A net alone is not enough, because the centre is still missing.
  EXPECT_FALSE(mfc::Enabled(Item(p, IDC_ADD)));
  ui->Type(p, IDC_SMS_CENTRE, std::string(45, '7'));
  ui->Select(p, IDC_SMS_PROTOCOL, "UCP");
  ui->Click(p, IDC_ADD);
  // The 25 typed digits are cut to 19 and the 45 sevens to 39, in the boxes as well as in the
  // stored entry.
  EXPECT_EQ(mfc::Text(Item(p, IDC_SMS_NET)), "0123456789012345678");
  EXPECT_EQ(mfc::Text(Item(p, IDC_SMS_CENTRE)), std::string(39, '7'));
  // No transfer has run yet; the add itself writes to the model.
  ASSERT_EQ(model->SmsCentres.size(), 2u);  // at once
  EXPECT_EQ(model->SmsCentres[1].Prefix, "0123456789012345678");
  EXPECT_EQ(model->SmsCentres[1].Protocol, 3);
  EXPECT_TRUE(window.apply);

  ui->ReplaceText(p, IDC_SMS_NET, "0171");
  mfc::ExpectMessageBox(IDOK, "An entry with this net already exists");
  ui->Click(p, IDC_ADD);
  // Replacing the other row's net with this one is refused as well.
  ui->ClickRow(Item(p, IDC_PAGE_LIST), 0);
  // After sorting, "0123..." is row 0 and "0171" is row 1, so this net belongs to the other row
  // and the replace is refused.
  ui->ReplaceText(p, IDC_SMS_NET, "0171");
  mfc::ExpectMessageBox(IDOK, "An entry with this net already exists");
  ui->Click(p, IDC_REPLACE);

  // Removes the original entry. The one left must still have its cut net, which shows that the
  // refused replace changed nothing.
  ui->ClickRow(Item(p, IDC_PAGE_LIST), 1);
  ui->Click(p, IDC_DELETE);
  EXPECT_EQ(mfc::Text(Item(p, IDC_SMS_NET)), "");
  EXPECT_EQ(mfc::Text(Item(p, IDC_SMS_PROTOCOL)), "TAP");
  ui->Run([&] { page.TransferDialogData(); });
  ASSERT_EQ(model->SmsCentres.size(), 1u);
  EXPECT_EQ(model->SmsCentres[0].Prefix, "0123456789012345678");
}

}  // namespace
