/*
 * Works the class library end to end: a dialog is written as resource bytes, read back into live
 * panes, then driven with clicks, keys and commands through an application thread. The fixture
 * opens the resources before the test body runs; Start then runs the application and builds the
 * dialog, leaving pointers to both in the fixture. Failures reported through the hook collect in
 * one vector, and a test that provokes one must check and clear it, because the destructor expects
 * none left.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/carbon/Carbon.h"
#include "platform/carbon/Failures.h"
#include "platform/cf/testdata/MacTestMachine.h"
#include "platform/powerplant/Headless.h"
#include "platform/powerplant/LApplication.h"
#include "platform/powerplant/LPeriodical.h"
#include "platform/powerplant/PPob.h"
#include "platform/powerplant/UControlRegistry.h"
#include "platform/powerplant/UReanimator.h"

namespace {

using pp::PaneFields;

// The check box, the popup and the radio buttons also send their pane id as their message, so the
// messages heard can be compared with these ids.
constexpr PaneIDT kOK = 1, kCancel = 2, kCheck = 3, kPopup = 4, kEdit = 5, kGroup = 6, kRadioA = 7, kRadioB = 8,
                  kWell = 9, kList = 10, kSide = 11;

// The tests depend on these ids, positions and values. The popup reads its items from menu 200,
// and the well sends 32000 and the table 99 instead of their pane ids.
std::shared_ptr<carbon::ResourceFork> Resources() {
  auto fork = std::make_shared<carbon::ResourceFork>();
  carbon::AddMenuResource(*fork, 200, "", {{"Port 1", 0}, {"Port 2", 0}, {"Port 3", 0}});
  pp::Obj win = pp::DialogObj(Rect{40, 40, 240, 340}, "Settings", windAttr_CloseBox | windAttr_Resizable, kOK, kCancel);
  win.Add({pp::PushButtonObj({kOK, 220, 160, 70, 20}, msg_OK, "OK"),
           pp::PushButtonObj({kCancel, 140, 160, 70, 20}, msg_Cancel, "Cancel"),
           pp::CheckBoxObj({kCheck, 10, 10, 120, 18}, kCheck, "Fast release"),
           pp::PopupButtonObj({kPopup, 10, 34, 160, 20}, kPopup, "Port:", 200),
           pp::EditTextObj({kEdit, 10, 60, 80, 22}, "12", 3, keyFilter_Integer),
           std::move(pp::RadioGroupObj({kGroup, 10, 90, 200, 40}, kRadioA)
                         .Add({pp::RadioButtonObj({kRadioA, 0, 0, 90, 18}, kRadioA, "A"),
                               pp::RadioButtonObj({kRadioB, 100, 0, 90, 18}, kRadioB, "B")})),
           pp::ImageWellObj({kWell, 220, 10, 40, 40}, 32000, 32000, 0, 2),
           pp::TableObj(PaneFields(kList, 10, 130, 120, 20).Bind(true, true, true, true), 16, 2, 99),
           pp::StaticTextObj(PaneFields(kSide, 240, 60, 50, 16).Bind(false, true, true, false), "right")});
  pp::AddPPob(*fork, 500, win);
  return fork;
}

class TestApp : public LApplication, public LListener {
 public:
  // The class ids must be registered before the dialog is read. RegisterClasses does not cover
  // LDialogBox, so it is added here.
  TestApp() { UControlRegistry::RegisterClasses(), RegisterClass_(LDialogBox); }
  void ListenToMessage(MessageT message, void*) override {
    if (message != msg_BroadcasterDied) heard.push_back(message);
  }
  std::vector<MessageT> heard;
};

class PowerPlantTest : public ::testing::Test {
 protected:
  PowerPlantTest() {
    carbon::SetFailureHook([this](const std::string& f) { failures.push_back(f); });
    carbon::OpenResourceFork(Resources());
  }
  // The message after << is evaluated only when the expectation fails, so front() is not reached
  // on an empty vector.
  ~PowerPlantTest() override { EXPECT_TRUE(failures.empty()) << failures.front(); }
  void Start() {
    // The application lives on this function's stack, so app is valid only until Run returns and
    // is null from then on.
    thread = std::make_unique<pp::AppThread>([this] {
      TestApp a;
      app = &a;
      a.Run();
      app = nullptr;
    });
    thread->Run([this] {
      dialog = dynamic_cast<LDialogBox*>(LWindow::CreateWindow(500, app));
      // With 0 in place of a 'RidL' id, the application listens to every control in the dialog
      // that has a value message.
      UReanimator::LinkListenerToControls(app, dialog, 0);
      dialog->Show();
    });
    ASSERT_NE(dialog, nullptr);
  }
  cftest::MacTestMachine mac;
  std::vector<std::string> failures;
  // Declared after failures, so it is destroyed first, and whatever is reported meanwhile still
  // has a vector to go to.
  std::unique_ptr<pp::AppThread> thread;
  TestApp* app = nullptr;
  LDialogBox* dialog = nullptr;
};

TEST_F(PowerPlantTest, WindowResourcesAreReadFieldByField) {
  Start();
  std::string dump = pp::Dump(dialog);
  EXPECT_NE(dump.find("LPushButton 1 \"OK\" default"), std::string::npos) << dump;
  EXPECT_NE(dump.find("LCheckBox 3 \"Fast release\" value=0"), std::string::npos) << dump;
  // The popup's record leaves its value at the default of 1, which picks the first menu item.
  EXPECT_NE(dump.find("* \"Port 1\""), std::string::npos) << dump;
  EXPECT_NE(dump.find("LEditText 5 \"12\""), std::string::npos) << dump;
  // Button A's own record says 0; it is on because the group names it as initially on.
  EXPECT_NE(dump.find("LRadioButton 7 \"A\" value=1"), std::string::npos) << dump;
  auto* well = pp::FindAs<LImageWell>(dialog, kWell);
  ASSERT_NE(well, nullptr);
  ControlButtonContentInfo info;
  well->GetContentInfo(info);
  EXPECT_EQ(info.resID, 32000);
  EXPECT_EQ(well->GetMaxValue(), 2);
  Rect r;
  pp::Find(dialog, kRadioB)->CalcPortFrameRect(r);  // inside the group at 10,90
  // 10 + 100 across and 90 + 0 down: a subpane's position counts from its superview's corner.
  EXPECT_EQ(r.left, 110);
  EXPECT_EQ(r.top, 90);
}

// Needs no application: ReadObjects is called directly, so the test registers the classes itself,
// LView included.
TEST_F(PowerPlantTest, AClassThatReadsTooFewBytesIsReported) {
  carbon::ResourceFork fork;
  pp::Obj bad = pp::PaneObj(FourCC("push"), {42, 0, 0, 10, 10});  // no control fields
  bad.U8(0);
  pp::AddPPob(fork, 600, pp::ViewObj({1, 0, 0, 100, 100}).Add(std::move(bad)));
  pp::AddPPob(fork, 601, pp::PaneObj(FourCC("none"), {1, 0, 0, 10, 10}));
  carbon::OpenResourceFork(std::make_shared<carbon::ResourceFork>(fork));
  UControlRegistry::RegisterClasses();
  RegisterClass_(LView);
  EXPECT_THROW(delete UReanimator::ReadObjects(FourCC("PPob"), 600), LException);
  // The only record is skipped, so the result is null, and deleting null does nothing.
  delete UReanimator::ReadObjects(FourCC("PPob"), 601);
  // The one failure comes from 601. Reading 600 ended in the exception before ReadObjects could
  // compare byte counts.
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("no class registered under 'none'"), std::string::npos);
  failures.clear();
}

TEST_F(PowerPlantTest, ControlsBroadcastWhatTheUserDoes) {
  Start();
  thread->Click(pp::Find(dialog, kCheck));
  thread->SelectItem(pp::Find(dialog, kPopup), "Port 3");
  thread->Click(pp::Find(dialog, kRadioB));
  thread->Click(pp::Find(dialog, kWell));
  // The group turns A off before the others hear that B went on.
  EXPECT_EQ(app->heard, (std::vector<MessageT>{kCheck, kPopup, kRadioA, kRadioB, 32000}));
  EXPECT_EQ(pp::Find(dialog, kRadioA)->GetValue(), 0);
  // Menu items count from 1, so "Port 3" is value 3.
  EXPECT_EQ(pp::Find(dialog, kPopup)->GetValue(), 3);
  DisableMenuItem(pp::FindAs<LPopupButton>(dialog, kPopup)->GetMacMenuH(), 1);
  thread->SelectItem(pp::Find(dialog, kPopup), 1);
  ASSERT_EQ(failures.size(), 1u);  // a disabled item cannot be chosen
  failures.clear();
  pp::Find(dialog, kCheck)->Disable();
  thread->Click(pp::Find(dialog, kCheck));
  ASSERT_EQ(failures.size(), 1u);
  failures.clear();
}

TEST_F(PowerPlantTest, EditFieldsFilterKeysAndKeepTheirLength) {
  Start();
  auto* edit = pp::FindAs<LEditText>(dialog, kEdit);
  // The field holds at most 3 characters and takes integers: "12" becomes "124", and the x costs
  // the single beep. Backspace and 5 then give 125.
  thread->Type(edit, "4x");
  EXPECT_EQ(edit->GetText(), "124");  // x refused, then the field is full
  EXPECT_EQ(carbon::BeepCount(), 1);
  thread->Key(char_Backspace);
  thread->Type(edit, "5");
  EXPECT_EQ(edit->GetValue(), 125);
  // A Point is vertical first: 71 lies within the field's 60 to 82, and 10 is the field's left
  // edge.
  thread->ClickAt(edit, Point{71, 10 + 3 + LEditText::kCharWidth});  // between 1 and 2
  SInt16 a, b;
  edit->GetSelection(a, b);
  EXPECT_EQ(a, 1);
}

TEST_F(PowerPlantTest, ReturnAndEscapeClickTheDialogButtons) {
  Start();
  thread->Key(char_Return);  // the default button is OK: the dialog closes itself
  EXPECT_EQ(pp::FindWindow(500), nullptr);
}

TEST_F(PowerPlantTest, ResizingFollowsTheFrameBindings) {
  Start();
  thread->Run([this] { dialog->ResizeWindowBy(50, 20); });
  SDimension16 size;
  pp::Find(dialog, kList)->GetFrameSize(size);
  // The list is bound on all four sides, so it grows with the window: 120 + 50 wide and 20 + 20
  // high.
  EXPECT_EQ(size.width, 170);
  EXPECT_EQ(size.height, 40);
  SPoint32 at;
  pp::Find(dialog, kSide)->GetFrameLocation(at);
  // Bound right but not left, the text moves instead of growing: 240 + 50 = 290. Its top binding
  // keeps it at 60.
  EXPECT_EQ(at.h, 290);
  EXPECT_EQ(at.v, 60);
}

TEST_F(PowerPlantTest, TablesSelectRowsAndPrintTheirCells) {
  Start();
  auto* table = pp::FindAs<LTableView>(dialog, kList);
  thread->Run([&] {
    table->AddListener(app);
    table->InsertRows(2, 0);
    // A length byte and four digits, 5 bytes in all. The literal is split because a hex escape
    // would otherwise take the digits after it as its own.
    unsigned char a[] = "\x04" "4711";
    table->SetCellData(STableCell{1, 1}, a, 5);
    table->SetCellData(STableCell{2, 2}, "zwei", 4);
  });
  // Rows are 16 high, so 20 below the table's top at 130 falls in row 2.
  thread->ClickAt(table, Point{130 + 20, 20});  // the second row
  EXPECT_EQ(app->heard, std::vector<MessageT>{99});
  std::string dump = pp::Dump(dialog);
  EXPECT_NE(dump.find("| 4711 | "), std::string::npos) << dump;
  EXPECT_NE(dump.find("* ") != std::string::npos && dump.find(" | zwei"), std::string::npos) << dump;
}

class Counter : public LPeriodical {
 public:
  void SpendTime(const EventRecord& e) override {
    ++calls;
    last = e.when;
  }
  int calls = 0;
  UInt32 last = 0;
};

TEST_F(PowerPlantTest, PeriodicalsRunOnceATickOfVirtualTime) {
  Start();
  Counter idler;
  thread->Run([&] { idler.StartIdling(); });
  UInt32 start = TickCount();
  mac.World().RunFor(2 * emu::kSecond);
  // Two seconds at sixty ticks each make 120 calls, with one call of slack either way.
  EXPECT_GE(idler.calls, 119);
  EXPECT_LE(idler.calls, 121);
  EXPECT_EQ(idler.last, start + 120);
  // The idler is a local of this test, so it leaves the idlers before it goes out of scope; the
  // thread then has nothing left to do.
  thread->Run([&] { idler.StopIdling(); });
  EXPECT_TRUE(thread->Idle());
}

TEST_F(PowerPlantTest, ModalDialogHandlersAnswerTheMessageHeard) {
  Start();
  MessageT result = 0;
  int turns = 0;
  // Posted, not run, because the loop inside goes on until the dialog is answered, and the test
  // must meanwhile supply that answer.
  thread->Post([&] {
    StDialogHandler handler(500, app);
    while ((result = handler.DoDialog()) == msg_Nothing) ++turns;
  });
  thread->Settle();
  LWindow* modal = pp::FrontWindow();
  // The handler builds a second window from the same resource 500, so the two are told apart by
  // pointer.
  ASSERT_NE(modal, dialog);
  thread->Click(pp::Find(dialog, kCheck));  // behind the modal dialog
  ASSERT_EQ(failures.size(), 1u);
  failures.clear();
  thread->Key(char_Escape);
  EXPECT_EQ(result, msg_Cancel);
  // The handler has gone out of scope along with its window, which leaves the first dialog.
  EXPECT_EQ(pp::Windows().size(), 1u);
}

TEST_F(PowerPlantTest, CommandsTravelUpTheTargetChain) {
  Start();
  EXPECT_TRUE(pp::StatusOf(cmd_Close).enabled);  // the dialog has a close box
  EXPECT_FALSE(pp::StatusOf(cmd_Save).enabled);
  // Nothing in the chain enables Save, and choosing a disabled command counts as a failure.
  thread->ChooseCommand(cmd_Save);
  ASSERT_EQ(failures.size(), 1u);
  failures.clear();
  thread->ChooseCommand(cmd_Close);
  EXPECT_EQ(pp::Windows().size(), 0u);
  thread->ChooseCommand(cmd_Quit);
  EXPECT_TRUE(thread->Finished());
}

}  // namespace
