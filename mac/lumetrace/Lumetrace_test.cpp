/*
 * Runs Lumetrace on a simulated Mac with simulated driver bundles and checks what the view, the
 * log file, the menus and the preferences show. A test sets the machine's options, calls Build and
 * then Start, and moves time on with world.RunFor, since the bundle search and the trace task
 * advance only as simulated time passes. The record test needs no machine and checks the stored
 * bytes alone.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "lab/profiles/mac/LumetraceInstall.h"
#include "lab/profiles/mac/MacProgramTest.h"
#include "mac/lumetrace/CDocumentApp.h"
#include "mac/lumetrace/CPreferences.h"
#include "mac/lumetrace/CTextDocument.h"
#include "platform/carbon/Alerts.h"
#include "platform/carbon/Failures.h"
#include "platform/cf/MacFileSystem.h"
#include "platform/cf/testdata/MacTestMachine.h"
#include "platform/powerplant/Headless.h"

namespace lumetrace {
namespace {

namespace sb = sim::macbundles;

class LumetraceTest : public lab::MacProgramTest {
 protected:
  void Build(lab::MacMachineOptions o = {}) {
    BuildMac(o, lab::InstallLumetrace, [](emu::Machine& m) -> emu::Process& { return lab::StartLumetraceProcess(m); });
  }
  void Start() { StartProgram([] { LumetraceMain(); }); }
  // Looked up at each call rather than kept: the document goes away when its window closes, and a
  // test may start the program twice.
  CDocumentApp* App() { return dynamic_cast<CDocumentApp*>(LApplication::GetApplication()); }
  CTextDocument* Doc() { return App() ? App()->GetDocument() : nullptr; }
  std::string View() { return Doc() && Doc()->GetTextView() ? Doc()->GetTextView()->GetText() : ""; }
  // Read as binary so that the line ends compare exactly as the program wrote them.
  std::string Log(const char* name = "Zelvanour.log") {
    std::ifstream in(cf::HostPathOf(*machine, std::string("/Applications/") + name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  sb::CapiBundleState& Bundle() { return sb::IsdnBundle(*machine); }
};

TEST(LumetracePrefs, TheRecordIsTwelveBytesAndAShortOneIsRefused) {
  TMainPrefs p;
  p.mainWindowPos = Rect{40, 60, 440, 660};
  p.scanForDriverDelay = 5;
  auto bytes = p.Encode();
  // Numbers are stored high byte first: 440 is 1 * 256 + 184 and 660 is 2 * 256 + 148. The 5 at
  // offset 10 is the delay, and offsets 1 and 11 stay zero.
  EXPECT_EQ(bytes, (std::array<UInt8, 12>{1, 0, 0, 40, 0, 60, 1, 184, 2, 148, 5, 0}));
  TMainPrefs back;
  ASSERT_TRUE(back.Decode(bytes.data(), bytes.size()));
  EXPECT_EQ(back.mainWindowPos.right, 660);
  EXPECT_FALSE(back.Decode(bytes.data(), 11));
  // 61 is one above the longest delay, so a record of the right size is refused for its content.
  bytes[10] = 61;
  EXPECT_FALSE(back.Decode(bytes.data(), 12));
}

TEST_F(LumetraceTest, OnlyTheISDNBundleTracesItIntoZelvanourLogBesideTheApplication) {
  Build();
  Start();
  ASSERT_NE(Doc(), nullptr);
  EXPECT_EQ(GetDeviceKind(), kDeviceISDN);
  // Leaves time for the first search, which binds the bundle and switches the trace on without a
  // command.
  world.RunFor(2 * emu::kSecond);
  ASSERT_TRUE(Doc()->GetDriver()->IsTraceing()) << View();
  EXPECT_TRUE(Bundle().TraceOn());
  EXPECT_EQ(Bundle().TracePreFilter(), 0u);
  Bundle().PushTraceLine(0, "0123456789");
  Bundle().PushTraceLine(0, std::string(300, 'q'));
  world.RunFor(2 * emu::kSecond);
  // The line of 300 characters arrives cut to 255. The view ends its lines with a carriage return,
  // the log with a line feed.
  EXPECT_EQ(View(), "\r-----  Zelvanour log started  ------\r0123456789\r" + std::string(255, 'q') + "\r");
  // A click into the text puts the insertion point elsewhere: new lines still go at the end.
  Doc()->GetTextView()->SetSelection(3, 3);
  Bundle().PushTraceLine(0, "last");
  world.RunFor(2 * emu::kSecond);
  EXPECT_EQ(View().substr(View().size() - 5), "last\r");
  thread->ChooseCommand(cmd_TraceOff);
  EXPECT_FALSE(Bundle().TraceOn());
  thread->ChooseCommand(cmd_TraceOn);
  world.RunFor(2 * emu::kSecond);
  thread->ChooseCommand(cmd_TraceOff);
  std::string started = "\n-----  Zelvanour log started  -------\n", ended = "\n----- Zelvanour log terminated ------\n";
  // The second trace adds to the same log instead of replacing it, and having no lines it leaves
  // just its two banners. The started banner closes with seven dashes here but with six in the
  // view.
  EXPECT_EQ(Log(), started + "0123456789\n" + std::string(255, 'q') + "\nlast\n" + ended + started + ended);
}

TEST_F(LumetraceTest, ItPollsUntilTheBundleAnswersAtTheScanInterval) {
  lab::MacMachineOptions o;
  // The bundle is there but answers with an error, so InitAll fails and the document goes on
  // searching.
  o.isdn.installedResult = 1;
  Build(o);
  Start();
  ASSERT_NE(Doc(), nullptr);
  world.RunFor(3 * emu::kSecond);
  EXPECT_NE(View().find("Please connect a Zelvanour ISDN device"), std::string::npos) << View();
  EXPECT_FALSE(Doc()->GetDriver()->IsTraceing());
  UInt32 attempts = Doc()->BundleAttempts();
  // Tries at about 0, 1, 2 and 3 seconds make four; the limits leave one either way for timing.
  EXPECT_GE(attempts, 3u);
  EXPECT_LE(attempts, 5u);  // once a second by default
  {
    // The running program can ask the bundle at the same time, so the answer is changed under the
    // bundle's lock.
    std::lock_guard l(Bundle().Mutex());
    Bundle().Spec().installedResult = 0;
  }
  world.RunFor(2 * emu::kSecond);
  EXPECT_TRUE(Doc()->GetDriver()->IsTraceing());
  // Searches again from just behind the first match: the failed tries after the first must not
  // repeat the message.
  EXPECT_EQ(View().find("Please connect", View().find("Please connect") + 1), std::string::npos);  // said once
}

TEST_F(LumetraceTest, WithoutABundleItSaysSoAndQuits) {
  lab::MacMachineOptions o;
  o.isdnBundle = false;
  Build(o);
  // Set up before Start, because the alert comes while the program is starting.
  carbon::ExpectAlert(1);
  Start();
  EXPECT_TRUE(thread->Finished());
}

TEST_F(LumetraceTest, BothBundlesAskWhichOneAndTheWindowPlaceIsKept) {
  lab::MacMachineOptions o;
  o.routerBundle = true;
  Build(o);
  Start();
  LWindow* dialog = pp::FindWindow(kChooseDeviceDialog);
  ASSERT_NE(dialog, nullptr) << pp::DumpAll();
  // OK with the radio buttons untouched takes the group's starting value 1, the router.
  thread->Click(pp::Find(dialog, msg_OK));
  ASSERT_NE(Doc(), nullptr);
  EXPECT_EQ(GetDeviceKind(), kDeviceRouter);
  world.RunFor(2 * emu::kSecond);
  EXPECT_TRUE(sb::RouterBundle(*machine).TraceOn());
  thread->Run([&] { Doc()->GetWindow()->DoSetBounds(Rect{100, 120, 400, 620}); });
  // Closing the window stores its bounds and deletes the document, whose driver switches the trace
  // off and ends the log.
  thread->CloseBox(Doc()->GetWindow());
  EXPECT_EQ(Doc(), nullptr);
  EXPECT_FALSE(sb::RouterBundle(*machine).TraceOn());
  EXPECT_NE(Log("Fennowagon.log").find("log terminated"), std::string::npos);
  // The first run's thread and context are dropped before the second process starts on the same
  // machine, whose disk still holds the preference file.
  thread.reset();
  // The next start opens the window there.
  scope.reset();
  process = &lab::StartLumetraceProcess(*machine);
  scope = std::make_unique<emu::ContextScope>(machine, process);
  Start();
  thread->Click(pp::Find(pp::FindWindow(kChooseDeviceDialog), msg_OK));
  ASSERT_NE(Doc(), nullptr);
  Rect r;
  Doc()->GetWindow()->GetGlobalBounds(r);
  EXPECT_EQ(r.top, 100);
  EXPECT_EQ(r.left, 120);
}

TEST_F(LumetraceTest, ThePreferencesTakeZeroToSixtySeconds) {
  Build();
  Start();
  ASSERT_NE(Doc(), nullptr);
  // Posted rather than run, because the command does not return until the modal dialog is
  // answered.
  thread->Post([] { LCommander::GetTopCommander()->ProcessCommand(cmd_LumetracePreferences); });
  thread->Settle();
  LWindow* dialog = pp::FindWindow(1200);
  ASSERT_NE(dialog, nullptr) << pp::DumpAll();
  auto* field = pp::FindAs<LEditText>(dialog, 4);
  ASSERT_NE(field, nullptr);
  // A Pascal string begins with its length. The literal is split because a, b and c are hex digits
  // and would otherwise be read as part of the escape.
  thread->Run([&] { field->SetDescriptor(reinterpret_cast<ConstStringPtr>("\x03" "abc")); });
  thread->Click(pp::Find(dialog, msg_OK));
  EXPECT_NE(pp::FindWindow(1200), nullptr);  // not a number: the dialog stays
  thread->Run([&] { field->SetDescriptor(reinterpret_cast<ConstStringPtr>("\x01" "5")); });
  thread->Click(pp::Find(dialog, msg_OK));
  EXPECT_EQ(pp::FindWindow(1200), nullptr);
  EXPECT_EQ(App()->GetPreferences()->GetMainPrefs().scanForDriverDelay, 5);
}

}  // namespace
}  // namespace lumetrace
