// The configuration window: which pages this machine gets, the page
// contract's transfers, Apply, OK and Cancel, the keys.
#include "windows/zelvisdn/pages/ConfigMainDlg.h"

#include <gtest/gtest.h>

#include "platform/mfc/Headless.h"
#include "windows/zelvisdn/pages/AdapterGeneralDlg.h"
#include "windows/zelvisdn/pages/CapiMsnDlg.h"
#include "windows/zelvisdn/pages/ComDlg.h"
#include "windows/zelvisdn/pages/ConfigPageTest.h"
#include "windows/zelvisdn/pages/MsnDlg.h"

namespace {

using Paths = std::vector<std::string>;

// One machine and the tree it should get. A child is written as "parent/child", and the first path
// is also the node expected to be selected on opening.
struct TreeCase {
  const char* name;
  emu::OsKind os;
  const char* manufacturer;
  bool zelvNet;
  Paths tree;
};

class TreeTest : public ConfigPageTest, public ::testing::WithParamInterface<TreeCase> {
 protected:
  // Static because it supplies the argument of the base constructor, before the object exists.
  // GetParam is static too and can already be read then.
  static ConfigPageSetup Machine() {
    ConfigPageSetup s = TwoPorts();
    s.os = GetParam().os;
    s.capi.manufacturer = GetParam().manufacturer;
    return s;
  }
  TreeTest() : ConfigPageTest(Machine()) {}
};

TEST_P(TreeTest, ShowsThePagesOfThisMachineInOrder) {
  // Must be set before Open, because the tree is filled while the window initialises.
  model->zelvNet = GetParam().zelvNet;
  Open();
  EXPECT_EQ(mfc::TreePaths(Tree()), GetParam().tree) << mfc::DumpWindow(Hwnd());
  EXPECT_EQ(mfc::SelectedTreePath(Tree()), GetParam().tree.front());
}

// The full tree of the own CAPI on NT 4. The comparison is by position, so the order counts as
// much as the content.
const Paths kOwnNt4 = {"General Informations",
                       "Adapter Settings",
                       "MSN Settings",
                       "CAPI MSN Settings",
                       "COM-Port Settings",
                       "NDIS Settings",
                       "NDIS Settings/Incoming calls",
                       "NDIS Settings/Outgoing calls",
                       "Access Control Settings",
                       "Access Control Settings/Adapter specific settings"};

// Each later row changes one thing from the first: the system, the network driver or the
// manufacturer. Against the ten paths of the first row, Windows 2000 has nine, the network driver
// swaps three for three, Windows 98 has eight and a foreign CAPI two.
INSTANTIATE_TEST_SUITE_P(
    Machines, TreeTest,
    ::testing::Values(
        TreeCase{"OwnCapiOnNt4", emu::OsKind::kWinNT4, "Zelvanour AG", false, kOwnNt4},
        TreeCase{"Windows2000HasNoOutgoingCalls", emu::OsKind::kWin2000, "Zelvanour AG", false,
                 {"General Informations", "Adapter Settings", "MSN Settings", "CAPI MSN Settings", "COM-Port Settings",
                  "NDIS Settings", "NDIS Settings/Incoming calls", "Access Control Settings",
                  "Access Control Settings/Adapter specific settings"}},
        TreeCase{"RouterNetworkDriver", emu::OsKind::kWinNT4, "Zelvanour AG", true,
                 {"General Informations", "Adapter Settings", "MSN Settings", "CAPI MSN Settings", "COM-Port Settings",
                  "Network Settings", "Network Settings/Remote sites", "Network Settings/Incoming calls",
                  "Access Control Settings", "Access Control Settings/Adapter specific settings"}},
        // Access control only where the model saves it: not on 98.
        TreeCase{"Windows98HasNoAccessControl", emu::OsKind::kWin98, "Zelvanour AG", false,
                 {"General Informations", "Adapter Settings", "MSN Settings", "CAPI MSN Settings", "COM-Port Settings",
                  "NDIS Settings", "NDIS Settings/Incoming calls", "NDIS Settings/Outgoing calls"}},
        TreeCase{"ForeignCapi", emu::OsKind::kWinNT4, "Other Maker", false, {"General Informations", "MSN Settings"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Gives the two controllers different numbers, so a test can tell from a list which controller a
// page is showing.
class WindowTest : public ConfigPageTest {
 protected:
  WindowTest() {
    C(0).MsnAll = {{"", "4711"}, {"", "4712"}};
    // This number is also in the first controller's full list, which lets a replacement on the MSN
    // page reach the CAPI list as well.
    C(0).MsnCapi = {"4711"};
    C(1).MsnAll = {{"", "4721"}};
    // Both start with the same value, so a later difference comes from the test's own action.
    C(0).IsdnSwitchType = C(1).IsdnSwitchType = 4;
  }
};

TEST_F(WindowTest, APageIsMadeOnceAndMovesItsValuesIntoTheModelWhenLeft) {
  Open();
  HWND adapter = Show("Adapter Settings", PAGE_ADAPTER);
  ASSERT_TRUE(adapter);
  EXPECT_TRUE(mfc::Visible(adapter));
  ui->Click(adapter, IDC_ADAPTER_SINGLE_CALLERID);
  EXPECT_TRUE(ApplyEnabled());
  EXPECT_EQ(C(0).SingleCallerIDFlag, 0u);  // still in the page
  // Selecting another node makes HidePage transfer the adapter page, which is why the model has
  // the new values right after it.
  ui->SelectTreeItem(Tree(), "MSN Settings");
  EXPECT_FALSE(mfc::Visible(adapter));
  EXPECT_EQ(C(0).SingleCallerIDFlag, 1u);
  EXPECT_EQ(C(0).SingleCallerIDNr, "4711");
  C(0).SingleCallerIDNr = "4712";  // the model changes meanwhile: the page shows it again
  // The same window handle shows that the page was kept and not made again, while the changed
  // number below shows that its content was reloaded.
  EXPECT_EQ(Show("Adapter Settings", PAGE_ADAPTER), adapter);
  EXPECT_TRUE(mfc::Checked(mfc::Control(adapter, IDC_ADAPTER_SINGLE_CALLERID)));
  EXPECT_EQ(mfc::Text(mfc::Control(adapter, IDC_ADAPTER_CALLERID)), "4712");
  // OK transfers the visible page once more before saving, so the number saved must be the
  // reloaded 4712.
  Close(IDOK);
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(model->saves, 1);
  ASSERT_EQ(model->saved.size(), 2u);
  EXPECT_EQ(model->saved[0].SingleCallerIDNr, "4712");
}

// A hidden page's old rows must not come back over what another page changed.
TEST_F(WindowTest, AHiddenPageDoesNotUndoANumberReplacedOnTheMsnPage) {
  Open();
  // The CAPI page has to be made first, so that it sits hidden with the old 4711 while the number
  // is replaced elsewhere.
  HWND capi = Show("CAPI MSN Settings", PAGE_CAPI_MSN);
  EXPECT_EQ(mfc::Items(mfc::Control(capi, IDC_CAPIMSN_CAPI)), std::vector<std::string>{"4711"});
  HWND msn = Show("MSN Settings", PAGE_MSN);
  ui->ClickRow(mfc::Control(msn, IDC_MSN_LIST), 0);
  ui->ReplaceText(msn, IDC_MSN_NUMBER, "4713");
  // The answer is set up before the click, because the box opens while the click is being handled.
  mfc::ExpectMessageBox(IDOK, "replaced in all configurations");
  ui->Click(msn, IDC_REPLACE);
  ui->Click(Hwnd(), IDC_APPLY);
  EXPECT_EQ(model->saves, 1);
  // If Apply transferred the hidden CAPI page too, its old 4711 would be saved here in place of
  // 4713.
  EXPECT_EQ(model->saved[0].MsnCapi, std::vector<std::string>{"4713"});
  // Still two numbers: the replacement took the place of 4711 and was not added beside it.
  EXPECT_EQ(model->saved[0].MsnAll.size(), 2u);
  EXPECT_FALSE(ApplyEnabled());
  // Back on the CAPI page, the new number shows.
  capi = Show("CAPI MSN Settings", PAGE_CAPI_MSN);
  EXPECT_EQ(mfc::Items(mfc::Control(capi, IDC_CAPIMSN_CAPI)), std::vector<std::string>{"4713"});
}

TEST_F(WindowTest, TheControllerIsSharedByThePages) {
  Open();
  HWND adapter = Show("Adapter Settings", PAGE_ADAPTER);
  ui->Select(mfc::Control(adapter, IDC_CONTROLLER), 1);
  // The choice is kept in the application object, which is how the next page comes to start on the
  // same controller.
  EXPECT_EQ(app->CurrentController, 1);
  HWND msn = Show("MSN Settings", PAGE_MSN);
  EXPECT_EQ(mfc::CurSel(mfc::Control(msn, IDC_CONTROLLER)), 1);
  // 4721 belongs to the second controller alone, so the list really follows the selection.
  EXPECT_EQ(mfc::Cell(mfc::Control(msn, IDC_MSN_LIST), 0, 0), "4721");
}

TEST_F(WindowTest, ApplyAfterAProtocolChangeAsksForARestartEveryTime) {
  Open();
  HWND adapter = Show("Adapter Settings", PAGE_ADAPTER);
  ui->Select(adapter, IDC_ADAPTER_DPROT, mfc::Items(mfc::Control(adapter, IDC_ADAPTER_DPROT))[6]);
  EXPECT_TRUE(model->RestartRequired);
  for (int n = 1; n <= 2; ++n) {
    // The first Apply disabled the button again, so the second round needs another change before
    // it can be clicked. That change has nothing to do with the protocol, yet the restart message
    // must come back.
    if (n == 2) ui->Click(adapter, IDC_ADAPTER_SINGLE_CALLERID);
    mfc::ExpectMessageBox(IDOK, "Please restart your computer");
    ui->Click(Hwnd(), IDC_APPLY);
    EXPECT_EQ(model->saves, n);
    EXPECT_EQ(mfc::MessageBoxes().back().type & MB_ICONMASK, static_cast<UINT>(MB_ICONWARNING));
  }
  // The second controller began with 4 and was not selected here, so its 6 shows that a change on
  // one port is carried to the other port of the same card.
  EXPECT_EQ(model->saved[1].IsdnSwitchType, 6u);
  EXPECT_EQ(model->saved[0].IsdnSwitchType, 6u);
  EXPECT_EQ(C(0).IsdnSwitchType, 6u);
}

TEST_F(WindowTest, CancelAsksOnlyAfterAChange) {
  Open();
  // Nothing was changed, so Apply is disabled and no question may appear.
  Close(IDCANCEL);
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_TRUE(mfc::MessageBoxes().empty());

  Open();
  ui->Click(Show("Adapter Settings", PAGE_ADAPTER), IDC_ADAPTER_SINGLE_CALLERID);
  // The first answer is No and must leave the window open with the change still pending. The
  // second is Yes and closes it without a save.
  mfc::ExpectMessageBox(IDNO, "without saving the changes");
  ui->Click(Hwnd(), IDCANCEL);
  EXPECT_TRUE(mfc::Visible(Hwnd()));
  mfc::ExpectMessageBox(IDYES, "without saving the changes");
  ui->Click(Hwnd(), IDCANCEL);
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(model->saves, 0);
}

TEST_F(WindowTest, EscapeOnAPageIsSwallowedEnterAndEscapeOfTheWindowAreOkAndCancel) {
  Open();
  HWND msn = Show("MSN Settings", PAGE_MSN);
  // The click puts the focus inside the page, so Escape is offered to the page before the window.
  // Neither of them may close.
  ui->Click(mfc::Control(msn, IDC_MSN_NUMBER));
  ui->Key(VK_ESCAPE);
  EXPECT_TRUE(mfc::Visible(msn));
  EXPECT_TRUE(mfc::Visible(Hwnd()));
  // The tree is a child of the window but not of the page, so Enter now reaches the window's own
  // key handling and acts as OK.
  ui->Click(mfc::Control(Hwnd(), IDC_PAGE_TREE));
  ui->Key(VK_RETURN);
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(model->saves, 1);
}

TEST_F(WindowTest, TabGoesFromTheTreeThroughThePageToTheButtons) {
  Open();
  HWND msn = Show("MSN Settings", PAGE_MSN);
  // Starts from the tree, because a page is inserted right behind it in the tab order when it is
  // made.
  ui->Click(Tree());
  std::vector<int> order;
  for (int n = 0; n < 4; ++n) {
    ui->Key(VK_TAB);
    order.push_back(::GetDlgCtrlID(Focus()));
  }
  // The page's enabled stops (its buttons are off), then the window's buttons.
  EXPECT_EQ(order, (std::vector<int>{IDC_CONTROLLER, IDC_MSN_NUMBER, IDC_MSN_SUBADDRESS, IDC_MSN_LIST}));
  EXPECT_EQ(::GetParent(Focus()), msn);
  // The fifth Tab leaves the page. The language controls come before OK in the template but are
  // hidden, so the focus passes over them.
  ui->Key(VK_TAB);
  EXPECT_EQ(::GetDlgCtrlID(Focus()), IDOK);
}

TEST_F(WindowTest, APageThatIsNotThereShowsItsErrorAndNothingElse) {
  // A module without the page's template: the window cannot be made.
  resources.RemoveDialog(CComDlg::IDD);
  std::vector<std::string> missing;
  // Collects the report of the missing template so that the test can check its text.
  mfc::SetFailureHook([&](const std::string& message) { missing.push_back(message); });
  Open();
  mfc::ExpectMessageBox(IDOK, "Error creating CComDlg-Dialog");
  ui->SelectTreeItem(Tree(), "COM-Port Settings");
  EXPECT_EQ(PageOf(PAGE_COM), nullptr);
  EXPECT_EQ(missing, std::vector<std::string>{"no dialog template 1007 in the resources"});
  // A failed page must not block the window: the next node still gets its page.
  EXPECT_TRUE(Show("MSN Settings", PAGE_MSN));
}

TEST_F(WindowTest, TheLanguageSelectorRebuildsTheTreeAndThePageTexts) {
  Open();
  HWND adapter = Show("Adapter Settings", PAGE_ADAPTER);
  // The left Alt key must be down when the mouse button is released, as that is the moment the
  // window checks it.
  mfc::SetKeyDown(VK_LMENU, true);
  ui->ClickAt(Hwnd(), POINT{300, 10});
  mfc::SetKeyDown(VK_LMENU, false);
  ASSERT_TRUE(mfc::Visible(mfc::Control(Hwnd(), IDC_LANGUAGE_SELECTOR)));
  ui->Select(Hwnd(), IDC_LANGUAGE_SELECTOR, "Deutsch");
  ui->Click(Hwnd(), IDC_LANGUAGE_SET);
  // "Deutsch" is entry 1 of the selector and the default is entry 0, so the language becomes 0.
  EXPECT_EQ(app->Language, 0);
  EXPECT_EQ(mfc::TreePaths(Tree()).at(1), "Adapter-Einstellungen");
  EXPECT_EQ(mfc::Text(mfc::Control(adapter, IDC_ADAPTER_RESET_GROUP)), "Adapter initialisieren");
  // The tree was rebuilt, but the page that was open stays on screen with its new texts.
  EXPECT_TRUE(mfc::Visible(adapter));
  EXPECT_EQ(mfc::Text(mfc::Control(Hwnd(), IDCANCEL)), "Abbrechen");
}

// The same two-port machine, but for a user without administrator rights.
class UserWindowTest : public ConfigPageTest {
 protected:
  static ConfigPageSetup Machine() {
    ConfigPageSetup s = TwoPorts();
    s.admin = false;
    return s;
  }
  UserWindowTest() : ConfigPageTest(Machine()) {}
};

TEST_F(UserWindowTest, NothingCanBeSaved) {
  Open();
  EXPECT_FALSE(mfc::Enabled(mfc::Control(Hwnd(), IDOK)));
  ui->Click(Show("Adapter Settings", PAGE_ADAPTER), IDC_ADAPTER_SINGLE_CALLERID);
  // The change was made in the page, yet the request to enable Apply has no effect for this user.
  EXPECT_FALSE(ApplyEnabled());
  ui->Click(mfc::Control(Hwnd(), IDC_PAGE_TREE));
  // Enter is swallowed because OK is disabled, so the window must still be there afterwards.
  ui->Key(VK_RETURN);
  EXPECT_TRUE(mfc::Visible(Hwnd()));
  // No message box is prepared: with Apply disabled, Cancel closes without a question in spite of
  // the change.
  Close(IDCANCEL);
  EXPECT_EQ(model->saves, 0);
}

}  // namespace

namespace {

// Searches depth first and returns the first node with that id, or null. The result points into
// the given tree, so the scene has to outlive it.
const screens::Node* FindNode(const screens::Node& n, const std::string& id) {
  if (n.id == id) return &n;
  for (const auto& c : n.children)
    if (const screens::Node* f = FindNode(c, id)) return f;
  return nullptr;
}

TEST_F(WindowTest, TheWindowAsAPictureShowsThePageBesideTheTree) {
  Open();
  HWND msn = Show("MSN Settings", PAGE_MSN);
  ui->ClickRow(mfc::Control(msn, IDC_MSN_LIST), 1);
  screens::Node scene = mfc::Describe(Hwnd());
  EXPECT_EQ(scene.kind, screens::Kind::kWindow);
  EXPECT_EQ(scene.text, "Corvano");
  // A control's id in the scene is "#" and its number, here that of IDC_PAGE_TREE; "#1003" further
  // down is IDC_APPLY.
  const screens::Node* tree = FindNode(scene, "#1001");
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->rows.at(2), std::vector<std::string>{"MSN Settings"});
  // The rows are the tree flattened from top to bottom, with a child indented by four blanks.
  // General is row 0 and NDIS row 5, so its first child is row 6.
  EXPECT_EQ(tree->rows.at(6), std::vector<std::string>{"    Incoming calls"});
  EXPECT_EQ(tree->selected, 2);
  const screens::Node* list = FindNode(scene, "#1503");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->columns, (std::vector<std::string>{"MSN / DN", "Subaddress"}));
  EXPECT_EQ(list->selected, 1);
  EXPECT_GT(list->left, tree->left + tree->width);  // in window coordinates, right of the tree
  const screens::Node* apply = FindNode(scene, "#1003");
  ASSERT_TRUE(apply);
  // Selecting a row is not a change, so Apply must still be disabled.
  EXPECT_FALSE(apply->enabled);
#ifdef ZELV_PICTURES
  // The picture is written in builds that define ZELV_PICTURES; the checks above do not depend on
  // it.
  auto file = disk / "window.png";
  std::string error;
  EXPECT_TRUE(screens::WritePng(scene, file, &error)) << error;
  EXPECT_GT(std::filesystem::file_size(file), 1000u);
#endif
}

}  // namespace
