/*
 * Works the preferences dialog through clicks and keys in a simulated application and checks what
 * reaches the stored preferences and the bundles. A test prepares the machine and, where needed, a
 * preferences file, opens the dialog, edits on one or more tabs and closes it with OK or Cancel.
 * OK writes the edits and sends the number list only when it was touched; Cancel throws them away.
 * The list's rows and its dirty mark are static and outlive a dialog, so one test checks that a
 * cancelled edit leaves nothing for the next opening.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "mac/tessarine/app/TessarineTest.h"
#include "mac/tessarine/controls/CNumberTable.h"
#include "mac/tessarine/prefs/CPreferences.h"
#include "mac/tessarine/prefsdialog/CBlacklistingPrefs.h"
#include "mac/tessarine/prefsdialog/CPreferencesDialog.h"
#include "mac/tessarine/prefsdialog/CPrefsView.h"
#include "platform/carbon/Events.h"
#include "sim/macbundles/MacBundles.h"

namespace tessarine {
namespace {

namespace sb = sim::macbundles;

class PrefsDialogTest : public TessarineTest {
 protected:
  // The ISDN domain's file: the blocked numbers and further keys.
  void StartWith(lab::MacMachineOptions o, const std::vector<std::string>& blocked = {}, const std::string& more = {}) {
    // The file goes onto the machine's disk, so the machine is built first; the application starts
    // last and finds the file in place.
    Build(o);
    if (!blocked.empty() || !more.empty()) {
      std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CallControl</key><array>";
      for (const std::string& n : blocked) xml += "<string>" + n + "</string>";
      xml += "</array>" + more + "</dict></plist>";
      std::ofstream(machine->Disk() / "Library/Preferences/com.zelvanour.ISDN.plist") << xml;
    }
    Start();
    ASSERT_NE(Main(), nullptr) << Dump();
  }
  void Open() {
    thread->ChooseCommand(cmd_Preferences);
    ASSERT_NE(Dialog(), nullptr) << Dump();
  }
  CPreferencesDialog* Dialog() { return dynamic_cast<CPreferencesDialog*>(pp::FindWindow(kPreferencesWindowID)); }
  LTabsControl* Tabs() { return pp::FindAs<LTabsControl>(Dialog(), kPaneTabs); }
  // Tabs count from one here but from zero in sPrefsTab: ClickTab(2) leaves 1 there.
  void ClickTab(SInt32 tab) { thread->ClickAt(Tabs(), Tabs()->TabPoint(tab)); }
  LPane* DialogPane(PaneIDT id) { return pp::Find(Dialog(), id); }
  CNumberTable* Table() { return pp::FindAs<CNumberTable>(Dialog(), kPaneNumberTable); }
  void ClickRow(TableIndexT row) {
    ::Rect r;
    Table()->CalcPortFrameRect(r);
    // Rows are 18 pixels high and count from one, so row 2 is clicked at 18 + 9 = 27 pixels below
    // the top, its middle.
    thread->ClickAt(Table(), Point{static_cast<SInt16>(r.top + (row - 1) * 18 + 9), static_cast<SInt16>(r.left + 10)});
  }
  void OK() { thread->Click(DialogPane(msg_PrefsOK)); }
  void Cancel() { thread->Click(DialogPane(msg_PrefsCancel)); }
  std::vector<std::string> Stored() {
    std::vector<std::string> out;
    // Loaded anew from the preferences, not taken from the dialog. Each item is a Pascal string
    // with its length in n[0].
    thread->Run([&] {
      for (const TBlacklistItem& n : CPreferences::LoadBlacklistingPrefs())
        out.emplace_back(reinterpret_cast<const char*>(n.data() + 1), n[0]);
    });
    return out;
  }
  std::size_t Sent(sb::CapiBundleState& bundle) { return bundle.CountRequests(32); }
};

lab::MacMachineOptions BothBundles() {
  lab::MacMachineOptions o;
  o.routerBundle = true;
  // A copy of the first controller; the blocked numbers must later turn up at both.
  o.isdn.controllers.push_back(o.isdn.controllers[0]);  // two controllers
  return o;
}

// The remembered tab 3 lies beyond the one tab present, so the dialog has to fall back to the
// general view. With no sharing tab to read a switch from, neither Cancel nor OK may clear
// sVinShareActive.
TEST_F(PrefsDialogTest, WithoutBundlesOrSharingOnlyGeneralShowsAndTheSharingSwitchStays) {
  lab::MacMachineOptions o;
  o.isdnBundle = false;
  o.dslBundle = true;
  StartWith(o);
  thread->Run([] {
    CPreferences::Vars().sVinShareActive = true;
    CPreferences::Vars().sPrefsTab = 3;  // beyond the tabs present
  });
  Open();
  EXPECT_EQ(Tabs()->CountTabs(), 1);
  EXPECT_EQ(Dialog()->GetViewIDs(), std::vector<ResIDT>{kGeneralPrefsID});
  EXPECT_NE(dynamic_cast<CGeneralPrefs*>(Dialog()->GetCurrentView()), nullptr);
  Cancel();
  EXPECT_EQ(Dialog(), nullptr);
  EXPECT_TRUE(CPreferences::Vars().sVinShareActive);
  Open();
  OK();
  EXPECT_TRUE(CPreferences::Vars().sVinShareActive);  // confirming without the tab keeps it too
}

// First round: edits survive a change of tab but not Cancel. Second round: the same edits are
// confirmed and must outlast a new load from the store.
TEST_F(PrefsDialogTest, EditsOnSeveralTabsReachTheStoreOnOKAndCancelDiscardsThem) {
  StartWith(BothBundles());
  Open();
  ASSERT_EQ(Tabs()->CountTabs(), 3);
  EXPECT_FALSE(DialogPane(kPaneDockGraph)->IsEnabled());
  thread->Click(DialogPane(kPaneShowInDock));
  EXPECT_TRUE(DialogPane(kPaneDockThruput)->IsEnabled());
  thread->Click(DialogPane(kPaneDockThruput));
  ClickTab(2);
  EXPECT_EQ(CPreferences::Vars().sPrefsTab, 1);
  ASSERT_NE(dynamic_cast<CTracePrefs*>(Dialog()->GetCurrentView()), nullptr);
  EXPECT_EQ(DialogPane(kPaneOverwrite)->GetValue(), 1);
  thread->Click(DialogPane(kPaneOverwrite));
  ClickTab(1);
  EXPECT_EQ(DialogPane(kPaneShowInDock)->GetValue(), 1);
  EXPECT_EQ(DialogPane(kPaneDockThruput)->GetValue(), 1);
  Cancel();
  EXPECT_FALSE(CPreferences::Vars().sShowInDock);
  EXPECT_TRUE(CPreferences::Vars().sOverwriteExisting);

  Open();
  EXPECT_EQ(Dialog()->GetCurrentView()->GetPaneID(), 0);
  EXPECT_NE(dynamic_cast<CGeneralPrefs*>(Dialog()->GetCurrentView()), nullptr);  // the remembered tab 0
  thread->Click(DialogPane(kPaneShowInDock));
  thread->Click(DialogPane(kPaneDockThruput));
  ClickTab(2);
  thread->Click(DialogPane(kPaneOverwrite));
  // Changed behind the open dialog; OK must store this value and not put an older one back.
  thread->Run([] { CPreferences::Vars().sChargeAmount = 0.12f; });
  OK();
  EXPECT_TRUE(CPreferences::Vars().sShowInDock);
  EXPECT_EQ(CPreferences::Vars().sDockDisplay, 1);
  EXPECT_FALSE(CPreferences::Vars().sOverwriteExisting);
  EXPECT_FLOAT_EQ(CPreferences::Vars().sChargeAmount, 0.12f);
  // Written: a fresh load gives the same.
  thread->Run([] {
    // Turned off in memory first, so a true afterwards can only come from the load.
    CPreferences::Vars().sShowInDock = false;
    CPreferences::LoadPreferences(kAllPrefs);
  });
  EXPECT_TRUE(CPreferences::Vars().sShowInDock);
  EXPECT_EQ(CPreferences::Vars().sPrefsTab, 1);
}

// The stored settings have sharing off, so OK after the click is a real change and moves the
// window to the sharing device. A second OK without a change must leave the window on the ISDN
// device.
TEST_F(PrefsDialogTest, TurningSharingOnSwitchesTheWindowToTheSharingDeviceOnce) {
  lab::MacMachineOptions o = BothBundles();
  o.isdn.sharingAvailable = true;
  StartWith(o, {}, "<key>ServerInfo</key><dict><key>VSServerAddress</key><string>10.0.0.9</string>"
                   "<key>VSGuest</key><true/><key>VSActive</key><false/></dict>");
  Open();
  ASSERT_EQ(Dialog()->GetViewIDs().back(), kVinSharePrefsID);
  ClickTab(4);
  thread->Click(DialogPane(kPaneSharingOn));
  OK();
  EXPECT_TRUE(CPreferences::Vars().sVinShareActive);
  EXPECT_EQ(Main()->GetShownKind(), kDeviceSharing) << Dump();
  // The settings reached the bundle, stored first: sharing on, as guest, at
  // the protocol's port where none is stored.
  const std::vector<std::uint8_t>& sent = sb::IsdnBundle(*machine).SharingConfig();
  ASSERT_EQ(sent.size(), 88u);
  EXPECT_EQ(sent[3], 1 | 2);
  // The port is sent high byte first: 78 * 256 + 42 = 20010.
  EXPECT_EQ(sent[4] << 8 | sent[5], 20010);
  EXPECT_EQ(std::vector<std::uint8_t>(sent.begin() + 8, sent.begin() + 12), (std::vector<std::uint8_t>{10, 0, 0, 9}));
  thread->Click(Pane(msg_ButtonISDN));
  Open();  // the sharing tab is remembered
  EXPECT_NE(dynamic_cast<CVinSharePrefs*>(Dialog()->GetCurrentView()), nullptr);
  OK();  // unchanged: no message, the window stays
  EXPECT_EQ(Main()->GetShownKind(), kDeviceISDN);
}

// Showing the tab fills the table but must not mark it as changed, so OK sends no request 32 to
// either bundle.
TEST_F(PrefsDialogTest, ConfirmingAnUntouchedListSendsAndStoresNothing) {
  StartWith(BothBundles(), {"0301", "0172*"});
  Open();
  ClickTab(3);
  ASSERT_NE(Table(), nullptr);
  TableIndexT rows = 0, cols = 0;
  Table()->GetTableSize(rows, cols);
  EXPECT_EQ(rows, 2u);
  EXPECT_EQ(Table()->CellText(STableCell{2, 1}), "0172*");
  OK();
  EXPECT_EQ(Sent(sb::IsdnBundle(*machine)), 0u);
  EXPECT_EQ(Sent(sb::RouterBundle(*machine)), 0u);
  EXPECT_EQ(Stored(), (std::vector<std::string>{"0301", "0172*"}));
  EXPECT_FALSE(CNumberTable::TableIsDirty());
}

// Types into a new row, adds a second one and leaves it empty, then confirms. Both controllers of
// the ISDN bundle and controller 1 of the router bundle get the full list, old number included.
TEST_F(PrefsDialogTest, AddedNumberIsStoredAfterTheOthersAndSentToEveryController) {
  StartWith(BothBundles(), {"0301"});
  Open();
  ClickTab(3);
  thread->Click(DialogPane(kPaneAddNumber));
  EXPECT_TRUE(Table()->GetEditField()->IsTarget());
  // Digits and the star stay in the field; x is passed on to the table's type-ahead, so six keys
  // give five characters.
  for (char c : std::string("0301x*")) thread->Key(static_cast<unsigned char>(c));
  EXPECT_EQ(Table()->GetEditField()->GetText(), "0301*");  // the letter was not typed...
  EXPECT_EQ(Table()->TypeAhead()[0], 1);                   // ...it went to the table
  EXPECT_EQ(Table()->TypeAhead()[1], 'x');
  thread->Click(DialogPane(kPaneAddNumber));  // an empty row is not kept
  OK();
  EXPECT_EQ(Stored(), (std::vector<std::string>{"0301", "0301*"}));
  std::vector<std::string> expected{"0301", "0301*"};
  for (std::uint32_t c : {1u, 2u}) {
    ASSERT_NE(sb::IsdnBundle(*machine).BlockedNumbers(c), nullptr) << c;
    EXPECT_EQ(*sb::IsdnBundle(*machine).BlockedNumbers(c), expected);
  }
  ASSERT_NE(sb::RouterBundle(*machine).BlockedNumbers(1), nullptr);
  EXPECT_EQ(*sb::RouterBundle(*machine).BlockedNumbers(1), expected);
}

// Cancel must empty the shared rows, or the typed 7 could still be there when the dialog opens
// again. One row, the stored 0301, is expected.
TEST_F(PrefsDialogTest, CancelledEditsLeaveNoRowsBehind) {
  StartWith(BothBundles(), {"0301"});
  Open();
  ClickTab(3);
  thread->Click(DialogPane(kPaneAddNumber));
  thread->Key('7');
  Cancel();
  EXPECT_TRUE(CBlacklistingPrefs::BlacklistArray().empty());
  Open();
  TableIndexT rows = 0, cols = 0;
  Table()->GetTableSize(rows, cols);
  EXPECT_EQ(rows, 1u);
  OK();
  EXPECT_EQ(Sent(sb::IsdnBundle(*machine)), 0u);
  EXPECT_EQ(Stored(), std::vector<std::string>{"0301"});
}

TEST_F(PrefsDialogTest, ClickingANumberMarksTheListAndRemoveTakesTheSelectedRow) {
  StartWith(BothBundles(), {"11", "22", "33"});
  Open();
  ClickTab(3);
  EXPECT_FALSE(DialogPane(kPaneRemoveNumber)->IsEnabled());
  ClickRow(1);
  EXPECT_TRUE(CNumberTable::TableIsDirty());
  EXPECT_TRUE(Table()->GetEditField()->IsVisible());
  // Shift-Tab on the first row stays; Tab moves down, and on the last row stays.
  thread->Key(char_Tab, shiftKey);
  EXPECT_EQ(Table()->GetCurrentCell().row, 1u);
  // Three tabs from row 1 go to 2, to 3 and then stay at 3.
  thread->Key(char_Tab);
  thread->Key(char_Tab);
  thread->Key(char_Tab);
  EXPECT_EQ(Table()->GetCurrentCell().row, 3u);
  ClickRow(2);
  EXPECT_TRUE(DialogPane(kPaneRemoveNumber)->IsEnabled());
  thread->Click(DialogPane(kPaneRemoveNumber));
  // Nothing is selected after a removal, so the button goes off until another row is chosen.
  EXPECT_FALSE(DialogPane(kPaneRemoveNumber)->IsEnabled());
  OK();
  EXPECT_EQ(Stored(), (std::vector<std::string>{"11", "33"}));
  EXPECT_EQ(*sb::IsdnBundle(*machine).BlockedNumbers(1), (std::vector<std::string>{"11", "33"}));
}

TEST_F(PrefsDialogTest, ArrowKeysMoveTheTableSelectionWithinTheRows) {
  StartWith(BothBundles(), {"11", "22"});
  Open();
  ClickTab(3);
  ASSERT_TRUE(Table()->IsTarget());
  STableCell cell;
  thread->Key(char_UpArrow);  // no selection: the first row
  ASSERT_TRUE(Table()->GetNextSelectedCell(cell));
  EXPECT_EQ(cell.row, 1u);
  thread->Key(char_UpArrow);
  // The search goes on after the cell passed in, so it is reset to start from the top again.
  cell = {};
  Table()->GetNextSelectedCell(cell);
  EXPECT_EQ(cell.row, 1u);
  thread->Key(char_DownArrow);
  thread->Key(char_DownArrow);
  cell = {};
  Table()->GetNextSelectedCell(cell);
  EXPECT_EQ(cell.row, 2u);
  EXPECT_TRUE(DialogPane(kPaneRemoveNumber)->IsEnabled());
}

// The cut depends on the length of the numbers, not on a fixed count: 19 of twenty 12-digit
// numbers fit, but only 6 of seven with 42 digits. An empty list stays empty.
TEST(BlacklistRoom, TheNumbersSentFitInOneRequest) {
  auto numbers = [](std::size_t count, std::size_t length) {
    TBlacklistItem n{};
    n[0] = static_cast<unsigned char>(length);
    std::fill(n.begin() + 1, n.begin() + 1 + static_cast<long>(length), '5');
    return std::vector<TBlacklistItem>(count, n);
  };
  struct Case {
    std::size_t count, length, sent;
  } cases[] = {{7, 42, 6}, {20, 12, 19}, {3, 5, 3}, {0, 0, 0}, {1, 42, 1}};
  for (const Case& c : cases)
    EXPECT_EQ(CBlacklistingPrefs::NumbersThatFit(numbers(c.count, c.length)).size(), c.sent)
        << c.count << " x " << c.length;
}

}  // namespace
}  // namespace tessarine
