/*
 * Checks the address key filter as a plain function first, then drives the sharing panel and its
 * dialogs inside a simulated Mac. The fixture writes a preferences file, starts the application
 * and opens the panel; the tests click and type, then read back pane texts or the bytes the
 * simulated ISDN bundle received. An alert's answer has to be queued with ExpectAlert before the
 * click that raises it, and a pending count of 0 afterwards shows that the alert really came up.
 * Simulated time passes through RunFor, so a search progresses only as far as a test lets it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "mac/tessarine/app/TessarineTest.h"
#include "mac/tessarine/prefs/CPreferences.h"
#include "mac/tessarine/sharing/CVinShare.h"
#include "platform/carbon/Alerts.h"
#include "platform/world/Network.h"
#include "sim/macbundles/MacBundles.h"

namespace tessarine {
namespace {

namespace sb = sim::macbundles;
using emu::net::MakeAddress;

TEST(AddressKeyFilter, KeepsTheTextADottedAddress) {
  struct Case {
    const char* text;
    SInt16 start, end;
    UInt16 key;
    EKeyStatus expected;
  } cases[] = {
      {"192.168.1.7", 0, 11, '5', keyStatus_Input},          // over the whole text
      {"192.168.1.7", 3, 3, '5', keyStatus_Reject},          // the group has three digits
      {"192.16.1.7", 6, 6, '8', keyStatus_Input},
      {"192.168.1.7", 0, 11, char_Backspace, keyStatus_TEDelete},
      {"192.168.1.7", 4, 4, char_Backspace, keyStatus_Reject},  // 192168: more than three digits
      {"12.34", 3, 3, char_Backspace, keyStatus_Reject},        // "1234": more than three digits
      {"1.22", 2, 2, char_Backspace, keyStatus_TEDelete},       // "122"
      {"1..2", 2, 2, '3', keyStatus_Input},
      {".1", 1, 1, char_Backspace, keyStatus_TEDelete},
      {"1.2", 1, 1, char_Backspace, keyStatus_Reject},          // a dot at the start
      {"1.2", 2, 2, '.', keyStatus_Input},
      {"1.", 2, 2, '.', keyStatus_Reject},                      // the last character is a dot
      {"1.2.3.4", 7, 7, '.', keyStatus_Reject},                 // three dots already
      {"", 0, 0, '.', keyStatus_Reject},
      {"12", 0, 0, '.', keyStatus_Reject},                      // at the start
      {"1", 1, 1, 'a', keyStatus_Reject},
      {"1", 1, 1, char_LeftArrow, keyStatus_TECursor},
      {"1", 1, 1, char_FwdDelete, keyStatus_Reject},
      {"1", 1, 1, char_Home, keyStatus_ExtraEdit},
      {"1", 1, 1, char_Tab, keyStatus_PassUp},
      {"1", 1, 1, 0x05, keyStatus_Reject},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IPAdressesFilter(c.text, c.start, c.end, c.key), c.expected) << c.text << " " << c.start << " " << c.key;
}

// A Mac without an adapter of its own, with sharing switched on.
class SharingPanelTest : public TessarineTest {
 protected:
  // The serverInfo text goes unescaped into the ServerInfo dictionary, so it must be whole key and
  // value pairs in plist XML. Servers are what the simulated bundle can find; with none, nobody
  // answers.
  void StartSharing(const std::string& serverInfo = "<key>VSActive</key><true/>",
                    std::vector<sb::SharingServer> servers = {}) {
    lab::MacMachineOptions o;
    o.isdn.sharingAvailable = true;
    o.isdn.servers = std::move(servers);
    // Build has to come first, as the host entry and the preferences file both need the machine.
    // The file must be there before Start, so that the panel opens with its values.
    Build(o);
    world.Net().AddHost({"imac", MakeAddress(192, 168, 1, 7), machine});
    std::ofstream(machine->Disk() / "Library/Preferences/com.zelvanour.ISDN.plist")
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>ServerInfo</key><dict>" << serverInfo
        << "</dict></dict></plist>";
    Start();
    ASSERT_NE(Main(), nullptr) << Dump();
    thread->Click(Pane(msg_ButtonSharing));
    ASSERT_NE(Panel(), nullptr) << Dump();
  }
  // Null when a different panel is shown, which is how StartSharing notices that the click did not
  // open this one.
  CVinShare* Panel() { return dynamic_cast<CVinShare*>(Main()->GetShownPanel()); }
  std::string Text(LView* view, PaneIDT id) {
    // A Pascal string: byte 0 holds the length and the text starts at byte 1.
    Str255 t = {0};
    pp::Find(view, id)->GetDescriptor(t);
    return std::string(reinterpret_cast<const char*>(t + 1), t[0]);
  }
  // Empties the field before typing, because an address field judges each key against the text
  // already in it and would refuse digits in a full group.
  void Retype(LView* view, PaneIDT id, const std::string& text) {
    auto* field = pp::FindAs<LEditText>(view, id);
    thread->Run([field] { field->SetDescriptor(reinterpret_cast<ConstStringPtr>("")); });
    thread->Type(field, text);
  }
  // The raw sharing settings as the bundle got them. The tests rely on these offsets: 3 the mode,
  // 4 and 5 the port, 8 to 11 the address, 24 the user name, 56 the password, 88 bytes in all.
  const std::vector<std::uint8_t>& Sent() { return sb::IsdnBundle(*machine).SharingConfig(); }
};

TEST_F(SharingPanelTest, AFreshSystemShowsAndStoresTheProtocolsPort) {
  StartSharing();
  EXPECT_EQ(Text(Panel(), kPaneVSAddress), "0.0.0.0");
  EXPECT_EQ(Text(Panel(), kPaneVSPort), "20010");
  EXPECT_EQ(pp::Find(Panel(), kPaneVSGuest)->GetValue(), 1);
  // Guest access is the default, and the user name stays disabled until the user button is chosen.
  EXPECT_FALSE(pp::Find(Panel(), kPaneVSUserName)->IsEnabledSelf());
  EXPECT_FALSE(pp::Find(Panel(), kPaneVSApply)->IsEnabledSelf());
  // The range to search is the local network's.
  EXPECT_EQ(Panel()->Range().firstAddress, MakeAddress(192, 168, 1, 1));
  EXPECT_EQ(Panel()->Range().lastAddress, MakeAddress(192, 168, 1, 254));
  thread->Click(Pane(kPaneVSUser));
  EXPECT_TRUE(pp::Find(Panel(), kPaneVSUserName)->IsEnabledSelf());
  Retype(Panel(), kPaneVSUserName, "anna");
  thread->Type(pp::Find(Panel(), kPaneVSPassword), "secret");
  thread->Click(Pane(kPaneVSApply));
  EXPECT_FALSE(pp::Find(Panel(), kPaneVSApply)->IsEnabledSelf());
  ASSERT_EQ(Sent().size(), 88u);
  EXPECT_EQ(Sent()[3], 1);  // sharing on, not as guest
  // The port is stored high byte first: 20010 is 78 * 256 + 42, so bytes 4 and 5 hold 78 and 42.
  EXPECT_EQ(Sent()[4] << 8 | Sent()[5], 20010);
  // The string is read up to the first zero byte, so this also needs the name to be terminated
  // within its field.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Sent().data() + 24)), "anna");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Sent().data() + 56)), "secret");
  EXPECT_EQ(std::vector<std::uint8_t>(Sent().begin() + 8, Sent().begin() + 12), (std::vector<std::uint8_t>{0, 0, 0, 0}));
  // Stored, sharing still on.
  thread->Run([] { CPreferences::Vars().sVinShareActive = false; CPreferences::LoadPreferences(kAllPrefs); });
  // The flag was cleared in memory just before loading, so it can be true only if Apply wrote it
  // to the preferences.
  EXPECT_TRUE(CPreferences::Vars().sVinShareActive);
}

TEST_F(SharingPanelTest, LeavingWithUnappliedChangesAsks) {
  StartSharing("<key>VSActive</key><true/><key>VSServerAddress</key><string>10.0.0.9</string>"
               "<key>VSServerPort</key><integer>1886</integer>");
  EXPECT_EQ(Text(Panel(), kPaneVSPort), "1886");
  Retype(Panel(), kPaneVSAddress, "10.0.0.10");
  EXPECT_TRUE(pp::Find(Panel(), kPaneVSApply)->IsEnabledSelf());
  // Answer 1 applies the pending change, as the address bytes sent below prove; answer 2, used in
  // other tests, leaves without applying.
  carbon::ExpectAlert(1, "bernehmen");
  thread->Click(Pane(msg_ButtonISDN));
  EXPECT_EQ(carbon::PendingAlertAnswers(), 0u);
  ASSERT_EQ(Sent().size(), 88u);
  EXPECT_EQ(std::vector<std::uint8_t>(Sent().begin() + 8, Sent().begin() + 12), (std::vector<std::uint8_t>{10, 0, 0, 10}));
}

TEST_F(SharingPanelTest, TheSearchListsTheServersThatAnswerAndFillsInTheChosenOne) {
  StartSharing("<key>VSActive</key><true/>",
               {{{192, 168, 1, 30}, 20011, 1, 0x05000893, 0x02010167, "OFFICE"},
                {{192, 168, 1, 40}, 20010, 0, 0x01020300, 0x01020300, "MACSRV"}});
  thread->Click(Pane(kPaneVSSearch));
  LWindow* range = pp::FrontWindow();
  ASSERT_NE(range, Main());
  EXPECT_EQ(Text(range, kPaneRangeFirstAddress), "192.168.1.1");
  EXPECT_EQ(Text(range, kPaneRangeLastPort), "");
  // From .25 to .45 are 45 - 25 + 1 = 21 addresses. The first port is left at its default of
  // 20010, so a last port of 20012 gives three ports for each.
  Retype(range, kPaneRangeFirstAddress, "192.168.1.25");
  Retype(range, kPaneRangeLastAddress, "192.168.1.45");
  Retype(range, kPaneRangeLastPort, "20012");
  thread->Click(pp::Find(range, FourCC("OK  ")));
  LWindow* search = pp::FrontWindow();
  ASSERT_NE(search, range);
  world.RunFor(10 * emu::kSecond);
  auto* table = pp::FindAs<CResultTable>(search, kPaneSearchTable);
  TableIndexT rows = 0, cols = 0;
  table->GetTableSize(rows, cols);
  ASSERT_EQ(rows, 2u) << Dump();
  EXPECT_EQ(table->CellText(STableCell{1, 1}), "OFFICE  192.168.1.30:20011");
  // The first server found is selected without a click, which is why the preview is already filled
  // in.
  EXPECT_EQ(table->SelectedRow(), 1u);
  EXPECT_EQ(Text(search, kPanePreviewName), "OFFICE");
  EXPECT_EQ(Text(search, kPanePreviewVersion1), "5.0.0");  // as a Windows version
  EXPECT_EQ(Text(search, kPaneSearchStatus), "Die Suche ist beendet.");
  // 21 addresses, three ports each.
  EXPECT_EQ(sb::IsdnBundle(*machine).CountRequests(30), 63u);
  thread->Click(pp::Find(search, FourCC("OK  ")));
  EXPECT_EQ(pp::FrontWindow(), Main());
  EXPECT_EQ(Text(Panel(), kPaneVSAddress), "192.168.1.30");
  EXPECT_EQ(Text(Panel(), kPaneVSPort), "20011");
  EXPECT_TRUE(pp::Find(Panel(), kPaneVSApply)->IsEnabledSelf());
  // Filling in the chosen server counts as an unapplied change, so closing the panel after the
  // test body raises the question and needs an answer waiting.
  carbon::ExpectAlert(2);  // leaving: not applied
}

TEST_F(SharingPanelTest, StopEndsTheSearchAndBadRangesFallBack) {
  // Nobody on the LAN answers: each address takes the bundle seconds.
  StartSharing();
  thread->Click(Pane(kPaneVSSearch));
  thread->Click(pp::Find(pp::FrontWindow(), FourCC("OK  ")));
  LWindow* search = pp::FrontWindow();
  world.RunFor(emu::kSecond);
  EXPECT_EQ(Text(search, kPaneSearchStatus), "Es wird gesucht...");
  thread->Click(pp::Find(search, kPaneSearchStop));
  world.RunFor(5 * emu::kSecond);
  EXPECT_FALSE(pp::Find(search, kPaneSearchStop)->IsEnabledSelf());
  // Taken once Stop has had time to work. If the count still grew in the next five seconds, the
  // search would be running on behind a disabled button.
  std::size_t asked = sb::IsdnBundle(*machine).CountRequests(30);
  world.RunFor(5 * emu::kSecond);
  EXPECT_EQ(sb::IsdnBundle(*machine).CountRequests(30), asked);  // the task has ended
  thread->Click(pp::Find(search, FourCC("CNCL")));
  EXPECT_EQ(Text(Panel(), kPaneVSAddress), "0.0.0.0");  // unchanged

  // A last port below the first: the search refuses and the range is the local one again.
  thread->Click(Pane(kPaneVSSearch));
  LWindow* range = pp::FrontWindow();
  Retype(range, kPaneRangeFirstAddress, "10.0.0.1");
  Retype(range, kPaneRangeFirstPort, "20012");
  Retype(range, kPaneRangeLastPort, "20010");
  carbon::ExpectAlert(1, "nicht gueltig");
  thread->Click(pp::Find(range, FourCC("OK  ")));
  EXPECT_EQ(carbon::PendingAlertAnswers(), 0u);
  EXPECT_EQ(Panel()->Range().firstAddress, MakeAddress(192, 168, 1, 1));
}

TEST_F(SharingPanelTest, TheTestShowsWhatTheServerReportsOrThatNoneAnswers) {
  StartSharing("<key>VSActive</key><true/><key>VSServerAddress</key><string>192.168.1.30</string>",
               {{{192, 168, 1, 30}, 20010, 2, 0x01000000, 0x02000000, "LINUX"}});
  thread->Click(Pane(kPaneVSTest));
  LWindow* result = pp::FrontWindow();
  ASSERT_NE(result, Main());
  EXPECT_EQ(Text(result, kPaneTestAddress), "192.168.1.30");
  EXPECT_EQ(Text(result, kPanePreviewName), "LINUX");
  EXPECT_EQ(Text(result, kPanePreviewKind), "Linux-Server");
  thread->Click(pp::Find(result, FourCC("OK  ")));
  // The address stays right and only the port is wrong: the server listens at 20010, so nothing
  // answers at 20011.
  Retype(Panel(), kPaneVSPort, "20011");
  carbon::ExpectAlert(1, "antwortet kein Server");
  thread->Click(Pane(kPaneVSTest));
  Retype(Panel(), kPaneVSAddress, "");
  // The key filter limits a group to three digits but not to 255, so 300 can be typed and it is
  // the Test button that must refuse it.
  thread->Type(pp::Find(Panel(), kPaneVSAddress), "300.1.1.1");
  EXPECT_EQ(carbon::PendingAlertAnswers(), 0u);
  carbon::ExpectAlert(1, "nicht gueltig");
  thread->Click(Pane(kPaneVSTest));
  EXPECT_EQ(carbon::PendingAlertAnswers(), 0u);
  carbon::ExpectAlert(2);  // leaving: not applied
  thread->Click(Pane(msg_ButtonISDN));
}

}  // namespace
}  // namespace tessarine
