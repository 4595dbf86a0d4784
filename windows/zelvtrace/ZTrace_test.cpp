// The trace program on a machine with ZelvCAPI (over a stand-in of zelvwan),
// driven as its user drives it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/mfc/Headless.h"
#include "platform/mfc/UiThread.h"
#include "platform/win32/Installation.h"
#include "platform/win32/System.h"
#include "windows/capi2032/Capi2032.h"
#include "windows/include/PrivateOid.h"
#include "windows/zelvcapi/CapiDriver.h"
#include "windows/zelvcapi/testing/CapiBench.h"
#include "windows/zelvtrace/Module.h"
#include "windows/zelvtrace/Resource.h"
#include "windows/zelvtrace/ZTrace.h"
#include "windows/zelvtrace/ZTraceDlg.h"

namespace {

using zelvcapi::testing::Bench;

// Runs the trace program on an emulated Windows machine and works its main window with clicks,
// keys and field edits. The fixture boots the machine, starts the program under a chosen account
// and finds its dialog. The tests then compare fields, log files, registry values, the CAPI
// driver's state and the debug commands that reached the adapter. Quit and Start can be called
// inside a test for a second run on the same machine, so that files written by the first run are
// still there. Message boxes are announced before the action that raises them.
constexpr const char* kFolder = "C:\\WINNT\\System32\\LogFiles\\ZelvTrace";

class ZTraceTest : public ::testing::Test {
 protected:
  // Windows, the CAPI library and the trace program are installed before the boot, and the program
  // starts only on the booted machine. The default argument lets TEST_F build the fixture as an
  // administrator.
  explicit ZTraceTest(bool admin = true) : bench_(world_, "pc") {
    emu::win32::InstallWindows(bench_.Machine());
    bench_.Machine().InstallModule(capi2032::Capi2032Module());
    zelvtrace::Install(bench_.Machine());
    bench_.Boot();
    Start(admin);
  }
  ~ZTraceTest() override { Quit(); }

  void Start(bool admin) {
    process_ = &bench_.Machine().StartProcess("ZTrace.exe", emu::UserAccount{admin ? "admin" : "user", admin});
    // The scope makes this thread act as the program's process, which helpers such as LogText rely
    // on when they ask for the application object. Quit drops it before the process is ended.
    scope_ = std::make_unique<emu::ContextScope>(&bench_.Machine(), process_);
    mfc::SetFailureHook([](const std::string& message) { ADD_FAILURE() << message; });
    mfc::SetStrictStrings(true);
    // The program's main function runs inside ui_, and its return value lands in exit_ for the
    // test that checks how the program ended.
    ui_ = std::make_unique<mfc::UiThread>("ztrace", [this] { exit_ = ZTraceMain(); });
    ui_->Settle();
    dlg_ = mfc::FindDialogByTemplate(IDD_ZTRACE_DIALOG);
    // ASSERT_NE returns from a void function only, so this check sits in Start and not in the
    // constructor. A fatal failure during construction keeps googletest from running the test
    // body, so no test works on a null dlg_.
    ASSERT_NE(dlg_, nullptr) << mfc::DumpAllWindows();
  }
  // Ends the program (as after Finish) and its process.
  void Quit() {
    // After a Quit within a test ui_ is null, so the destructor's second call does nothing.
    if (!ui_) return;
    // Finish is clicked only while the window is still open; a test that has already left the
    // program skips it. Finish asks a question while traces run, so a test stops its traces before
    // it ends.
    if (!ui_->Finished() && mfc::FindDialogByTemplate(IDD_ZTRACE_DIALOG)) ui_->Click(dlg_, IDOK);
    ui_.reset();
    scope_.reset();
    bench_.Machine().EndProcess(*process_);
  }
  HWND Item(int id) { return mfc::Control(dlg_, id); }
  std::string Field(int id) { return mfc::Text(Item(id)); }
  void Set(int id, const std::string& text) { ui_->ReplaceText(dlg_, id, text); }
  // A text put into the field at once (pasted): the controller field checks
  // every change, so typing it would see each step.
  void Paste(int id, const std::string& text) {
    HWND edit = Item(id);
    ui_->Run([edit, text] { ::SetWindowText(edit, text.c_str()); });
  }
  std::string File(const std::string& path) {
    std::ifstream in(bench_.Machine().HostPath(path), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return in ? s.str() : "<none>";
  }
  std::string ActionLog() { return File("C:\\WINNT\\System32\\ZTrace.log"); }
  // The log as the running program holds it in memory, usable only between Start and Quit;
  // ActionLog reads the file on disk instead.
  std::string LogText() { return static_cast<CZTraceApp*>(AfxGetApp())->m_log.Text(); }
  // The permanent map holds the program's own CZTraceDlg object, not a temporary wrapper, which is
  // what makes the downcast valid while the window lives.
  CZTraceDlg& Dialog() { return *static_cast<CZTraceDlg*>(CWnd::FromHandlePermanent(dlg_)); }
  // The adapter's list grows with every command, so a test that wants the commands of one click
  // clears debugCommands just before it.
  std::vector<zelv::DebugCmdRecord> Commands() {
    std::vector<zelv::DebugCmdRecord> out;
    for (const auto& bytes : bench_.Adapter().debugCommands) {
      zelv::DebugCmdRecord r;
      r.Decode(bytes);
      out.push_back(r);
    }
    return out;
  }
  // ZelvCAPI's own log line for a test to find in a read.
  void CapiLine() {
    // The line is logged in a scope of the machine without a process, because the driver does not
    // run inside the trace program.
    emu::ContextScope scope(&bench_.Machine());
    zelvcapi::LogLineText(zelvcapi::DBG_ERROR, "a line of the CAPI driver");
  }

  // The order matters: bench_ is built on world_, and members are destroyed in reverse, so world_
  // outlives it.
  emu::World world_;
  Bench bench_;
  emu::Process* process_ = nullptr;
  std::unique_ptr<emu::ContextScope> scope_;
  std::unique_ptr<mfc::UiThread> ui_;
  HWND dlg_ = nullptr;
  // Starts at -1 so that a program that has not returned can't be taken for one that ended with 0.
  int exit_ = -1;
};

TEST_F(ZTraceTest, TheFirstStartShowsEachDriversDefaultsAndKeepsEditsAcrossSwitches) {
  EXPECT_TRUE(mfc::Checked(Item(IDC_NDIS)));
  EXPECT_EQ(Field(IDC_CONTROLLER), "1");
  EXPECT_EQ(Field(IDC_MASK), "00E1C1CF");
  EXPECT_EQ(Field(IDC_BUFSIZE), "1000000");
  EXPECT_EQ(Field(IDC_FILENAME), std::string(kFolder) + "\\ndis_1.log");
  EXPECT_EQ(Field(IDC_START), "Start");  // English: the user's locale
  EXPECT_FALSE(mfc::Enabled(Item(IDC_READ)));
  EXPECT_FALSE(mfc::Enabled(Item(IDC_STOP_ALL)));
  std::string tree = mfc::DumpWindow(dlg_);
  EXPECT_NE(tree.find("\"Inf&o about Trace...\"=16"), std::string::npos) << tree;
  ui_->Click(dlg_, IDC_COM);
  EXPECT_EQ(Field(IDC_CONTROLLER), "3");
  EXPECT_EQ(Field(IDC_MASK), "0000C0CF");
  EXPECT_EQ(Field(IDC_FILENAME), std::string(kFolder) + "\\com_3.log");
  // Out of range controllers become 1, and the file follows.
  for (const char* bad : {"0", "65"}) {
    Paste(IDC_CONTROLLER, bad);
    EXPECT_EQ(Field(IDC_CONTROLLER), "1") << bad;
    EXPECT_EQ(Field(IDC_FILENAME), std::string(kFolder) + "\\com_1.log") << bad;
  }
  // 64 is accepted where 65 was not, so it is the upper limit. The file name is set after the
  // controller, because a controller change rewrites it. Switching away and back must bring back
  // C:\mine.log and not derive com_64.log anew.
  Paste(IDC_CONTROLLER, "64");
  Set(IDC_FILENAME, "C:\\mine.log");
  ui_->Click(dlg_, IDC_NDIS);
  EXPECT_EQ(Field(IDC_CONTROLLER), "1");
  ui_->Click(dlg_, IDC_COM);
  EXPECT_EQ(Field(IDC_CONTROLLER), "64");
  EXPECT_EQ(Field(IDC_FILENAME), "C:\\mine.log");
}

TEST_F(ZTraceTest, StartReadAndStopTheCapiDriversTraceIntoItsFile) {
  ui_->Click(dlg_, IDC_CAPI);
  Set(IDC_MASK, "00000001");
  Set(IDC_BUFSIZE, "4096");
  ui_->Click(dlg_, IDC_START);
  EXPECT_EQ(Dialog().Running(), 1);
  EXPECT_TRUE(mfc::Enabled(Item(IDC_READ)));
  CapiLine();
  ui_->Click(dlg_, IDC_READ);
  std::string file = File(std::string(kFolder) + "\\capi_1.log");
  EXPECT_NE(file.find("CAPIDRV (1) "), std::string::npos) << file;
  EXPECT_NE(file.find("a line of the CAPI driver\r\n"), std::string::npos);
  // A read smaller than the text held fails: the file stays, the entry says 0 bytes.
  CapiLine();
  // The size field also sets how much a read asks for. The line alone is 27 bytes with its line
  // end, more than the 16 offered.
  Set(IDC_BUFSIZE, "16");
  ui_->Click(dlg_, IDC_READ);
  EXPECT_EQ(File(std::string(kFolder) + "\\capi_1.log"), file);
  std::string log = LogText();
  // The log prints the mask in hex without leading zeros, so 00000001 appears as $1.
  EXPECT_NE(log.find(" START: CAPI, Port: 1, Mask: $1, BufSize: 4096\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" READ: CAPI, Bytes: 0, Datei: "), std::string::npos);
  // A second start is refused by the driver: not counted, the entry says why.
  Set(IDC_BUFSIZE, "4096");
  // Error 87 is Windows' invalid-parameter code. Running stays at 1, so the one Stop below is
  // enough to bring it to 0.
  ui_->Click(dlg_, IDC_START);
  EXPECT_EQ(Dialog().Running(), 1);
  EXPECT_NE(LogText().find("BufSize: 4096, Error: 87\r\n"), std::string::npos);
  ui_->Click(dlg_, IDC_STOP);
  EXPECT_EQ(Dialog().Running(), 0);
  EXPECT_FALSE(mfc::Enabled(Item(IDC_STOP_ALL)));
  emu::ContextScope scope(&bench_.Machine());
  // Stop must leave the driver without a ring buffer and with its mask at 0, not merely change the
  // dialog's count.
  EXPECT_EQ(zelvcapi::Globals().Ring.Buffer, nullptr);
  EXPECT_EQ(zelvcapi::Globals().LogMask, 0u);
}

TEST_F(ZTraceTest, StopClearsTheMaskFirstAndStopAllReachesEveryComPort) {
  Paste(IDC_CONTROLLER, "2");
  ui_->Click(dlg_, IDC_START);  // zelvwan's trace, through the binding
  // Started holds one bit per driver; NDIS is bit 0, hence 1.
  ASSERT_EQ(Dialog().Started(), 1);
  bench_.Adapter().debugCommands.clear();
  ui_->Click(dlg_, IDC_STOP);
  auto stop = Commands();
  ASSERT_EQ(stop.size(), 2u);
  // The mask goes to 0 before the buffer command, so that output is switched off by the time the
  // ring is dealt with.
  EXPECT_EQ(stop[0].operation, zelv::kDebugOpSetMask);
  EXPECT_EQ(stop[0].controller, 2);
  EXPECT_EQ(stop[0].value, 0u);
  EXPECT_EQ(stop[1].operation, zelv::kDebugOpBuffer);
  ui_->Click(dlg_, IDC_START);
  bench_.Adapter().debugCommands.clear();
  ui_->Click(dlg_, IDC_STOP_ALL);
  bool com64 = false;
  // Only the NDIS trace was started here, yet a mask command for COM port 64 must turn up. That
  // shows Stop all covers the whole port range and not just the started drivers.
  for (const auto& c : Commands())
    com64 = com64 || (c.target == zelv::kTraceDriverCom && c.controller == 64 && c.operation == zelv::kDebugOpSetMask);
  EXPECT_TRUE(com64);
  EXPECT_EQ(Dialog().Running(), 0);
  EXPECT_NE(LogText().find(" STOP: All drivers, all ports\r\n"), std::string::npos);
}

TEST_F(ZTraceTest, LeavingWithRunningTracesAsksInEveryWayOfLeaving) {
  ui_->Click(dlg_, IDC_CAPI);
  ui_->Click(dlg_, IDC_START);
  ASSERT_EQ(Dialog().Running(), 1);
  // Escape, then Finish: both ask; No keeps the window.
  mfc::ExpectMessageBox(IDNO, "Es sind noch Trace-Ausgaben gestartet");
  ui_->Key(VK_ESCAPE);
  ASSERT_NE(mfc::FindDialogByTemplate(IDD_ZTRACE_DIALOG), nullptr);
  mfc::ExpectMessageBox(IDNO, "Wollen Sie das Programm trotzdem beenden?");
  ui_->Click(dlg_, IDOK);
  ASSERT_NE(mfc::FindDialogByTemplate(IDD_ZTRACE_DIALOG), nullptr);
  auto saved = bench_.Machine().Registry().Open("HKEY_LOCAL_MACHINE\\Software\\Zelvanour\\Trace");
  ASSERT_TRUE(saved);  // Finish saved before it asked
  // No mask was typed in this test, so the saved value is the CAPI driver's default.
  EXPECT_EQ(saved->FindValue("CAPI_Mask")->AsString(), "0000C003");
  mfc::ExpectMessageBox(IDYES);
  ui_->Click(dlg_, IDOK);
  // Yes ends the program itself, so the destructor's Quit finds ui_ finished and clicks nothing.
  EXPECT_TRUE(ui_->Finished());
  EXPECT_EQ(exit_, 0);
  emu::ContextScope scope(&bench_.Machine());
  EXPECT_EQ(zelvcapi::Globals().Ring.Buffer, nullptr);  // stopped on the way out
}

TEST_F(ZTraceTest, TheActionLogKeepsTheEntriesOfEveryRun) {
  // Setting a mask is logged even though no trace was started. The default 00E1C1CF is written as
  // $E1C1CF.
  ui_->Click(dlg_, IDC_SETMASK);
  Quit();
  std::string first = ActionLog();
  EXPECT_NE(first.find(" -> "), std::string::npos);
  EXPECT_NE(first.find(" MASK: NDIS, Port: 1, Mask: $E1C1CF\r\n"), std::string::npos) << first;
  Start(true);
  ui_->Click(dlg_, IDC_CAPI);
  ui_->Click(dlg_, IDC_SETMASK);
  ui_->Click(dlg_, IDC_LOGFILE);
  HWND window = mfc::FindDialogByTemplate(IDD_LOGFILE);
  ASSERT_NE(window, nullptr);
  EXPECT_NE(mfc::Text(mfc::Control(window, IDC_LOG_TEXT)).find(" MASK: NDIS"), std::string::npos);
  ui_->Click(window, IDCANCEL);
  Quit();
  std::string both = ActionLog();
  // rfind with position 0 can match only at the start, so this checks that the second run's file
  // begins with the whole text of the first.
  EXPECT_EQ(both.rfind(first, 0), 0u);  // the first run's text is still there
  EXPECT_NE(both.find(" MASK: CAPI"), std::string::npos);
}

TEST_F(ZTraceTest, TheMaskWindowShowsTheMaskAsBitsAndAsText) {
  // 3 is bits 0 and 1, so just those two of the low boxes are expected to be ticked.
  Set(IDC_MASK, "00000003");
  ui_->Click(dlg_, IDC_VALUES);
  HWND mask = mfc::FindDialogByTemplate(IDD_MASK);
  ASSERT_NE(mask, nullptr);
  EXPECT_TRUE(mfc::Checked(mfc::Control(mask, IDC_BIT0)));
  EXPECT_TRUE(mfc::Checked(mfc::Control(mask, IDC_BIT0 + 1)));
  EXPECT_FALSE(mfc::Enabled(mfc::Control(mask, IDC_BIT0 + 10)));
  // Bit 12 is 0x1000, which added to 3 gives 00001003.
  ui_->Click(mask, IDC_BIT0 + 12);
  EXPECT_EQ(mfc::Text(mfc::Control(mask, IDC_BITMASK)), "00001003");
  // The other direction: typed text moves the ticks. The value has only bit 31 set, so the highest
  // box is covered and bit 0 must be cleared.
  ui_->ReplaceText(mask, IDC_BITMASK, "80000000");
  EXPECT_TRUE(mfc::Checked(mfc::Control(mask, IDC_BIT0 + 31)));
  EXPECT_FALSE(mfc::Checked(mfc::Control(mask, IDC_BIT0)));
  ui_->Click(mask, IDOK);
  EXPECT_EQ(Field(IDC_MASK), "80000000");
}

TEST_F(ZTraceTest, TheLibraryTraceMaskIsWrittenAndTheAboutBoxShowsTheVersion) {
  ui_->Click(dlg_, IDC_DLL_SET);  // an empty field writes 0
  auto key = bench_.Machine().Registry().Open("HKEY_LOCAL_MACHINE\\Software\\Zelvanour\\Trace\\CapiDLL");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->FindValue("Trace")->AsDword(), 0u);
  // The field is read as hex: 1F is stored as 31. The key opened above sees the new value without
  // being opened again.
  Set(IDC_DLL_MASK, "1F");
  ui_->Click(dlg_, IDC_DLL_SET);
  EXPECT_EQ(key->FindValue("Trace")->AsDword(), 0x1Fu);
  ui_->ChooseSystemMenuItem(dlg_, IDM_ABOUTBOX);
  HWND about = mfc::FindDialogByTemplate(IDD_ABOUTBOX);
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(mfc::Text(mfc::Control(about, IDC_ABOUT_VERSION)), "Zelvanour Trace , Version: 2.0.1.436");
  ui_->Click(about, IDOK);
}

// Runs the same fixture with the program started under an account without administrator rights.
class ZTraceAsUser : public ZTraceTest {
 protected:
  ZTraceAsUser() : ZTraceTest(false) {}
};

TEST_F(ZTraceAsUser, AnotherUserIsToldThatOnlyAnAdministratorMayTrace) {
  // The start fails with error 5, Windows' access-denied code. The user is told, the log entry
  // carries the code, nothing counts as running, and no command gets through to the adapter.
  mfc::ExpectMessageBox(IDOK, "only an administrator");
  ui_->Click(dlg_, IDC_START);
  EXPECT_EQ(Dialog().Running(), 0);
  EXPECT_FALSE(mfc::Enabled(Item(IDC_READ)));
  EXPECT_NE(LogText().find("BufSize: 1000000, Error: 5\r\n"), std::string::npos) << LogText();
  EXPECT_TRUE(bench_.Adapter().debugCommands.empty());
}

}  // namespace
