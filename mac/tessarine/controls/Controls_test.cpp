/*
 * Runs the controls against a simulated machine with resources built in memory. The fixture
 * describes a window holding one pane per control, opens the resource fork, registers the classes
 * and creates the window from them, so each test starts with fresh controls. Tests fetch panes by
 * id, drive them with synthetic clicks or direct calls, and check state, alerts and messages.
 * Failures reported by the platform layer are collected and turned into test failures at teardown.
 * The last two tests need no window and stand outside the fixture.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "mac/tessarine/controls/CColorPane.h"
#include "mac/tessarine/controls/CEditTextIP.h"
#include "mac/tessarine/controls/CImageWell.h"
#include "mac/tessarine/controls/CPictContainer.h"
#include "mac/tessarine/controls/LThemeTextBox.h"
#include "mac/tessarine/controls/UOpenFolderUtil.h"
#include "mac/tessarine/controls/UPowerPlantUtils.h"
#include "platform/carbon/Carbon.h"
#include "platform/carbon/Failures.h"
#include "platform/cf/CFString.h"
#include "platform/cf/testdata/MacTestMachine.h"
#include "platform/powerplant/LWindow.h"
#include "platform/powerplant/PPob.h"
#include "platform/powerplant/UControlRegistry.h"
#include "platform/powerplant/UReanimator.h"

namespace tessarine {
namespace {

using pp::PaneFields;

enum : PaneIDT { kText = 1, kColor, kPict, kInteger, kIP, kWell, kBevel, kOther, kPopup };

class Listener : public LListener {
 public:
  void ListenToMessage(MessageT m, void*) override {
    // The message about a dying broadcaster is left out, so the list holds only what the controls
    // themselves send.
    if (m != msg_BroadcasterDied) heard.push_back(m);
  }
  std::vector<MessageT> heard;
};

class ControlsTest : public ::testing::Test {
 protected:
  ControlsTest() {
    // The hook is set before anything else, so failures while the window is being built are caught
    // too.
    carbon::SetFailureHook([this](const std::string& f) { failures.push_back(f); });
    auto fork = std::make_shared<carbon::ResourceFork>();
    fork->AddPicture(128, Rect{0, 0, 20, 30});
    fork->AddPicture(129, Rect{0, 0, 40, 50});
    fork->AddAlert(20000, "Please enter a value between ^0 and ^1.", {"OK"});
    // "COM" appears twice so that a lookup by name can show that it returns the first match.
    carbon::AddMenuResource(*fork, 300, "", {{"COM", 0}, {"FAX", 0}, {"COM", 0}});
    pp::Obj win = pp::WindowObj(Rect{40, 40, 340, 440}, "Controls", windAttr_CloseBox);
    win.Add({pp::Obj(LThemeTextBox::class_ID).Pane(PaneFields(kText, 10, 10, 200, 16)).PStr("Theme").S16(130).S16(200).U8(1).U8(0),
             pp::Obj(CColorPane::class_ID).Pane(PaneFields(kColor, 10, 30, 20, 20)).Color(RGBColor{0xFFFF, 0, 0x8000}).U8(1).U8(0),
             pp::Obj(CPictContainer::class_ID).Pane(PaneFields(kPict, 10, 60, 60, 60)).View().S16(128).S16(129),
             std::move(pp::EditTextObj(PaneFields(kInteger, 10, 130, 60, 20), "10", 5, keyFilter_Integer, false,
                                       CIntegerEditText::class_ID).S32(1).S32(99).S32(10)),
             pp::EditTextObj(PaneFields(kIP, 10, 160, 120, 20), "192.168.1.10", 15, 0, false, CEditTextIP::class_ID),
             pp::ImageWellObj(PaneFields(kWell, 200, 40, 48, 48).Bind(true, false, false, true).UserCon(77), 32003, 32006, 0,
                              2, CImageWell::class_ID),
             pp::BevelButtonObj(PaneFields(kBevel, 200, 100, 80, 20), kBevel, "Options", 0, 0, 300, CBevelButton::class_ID),
             pp::EditTextObj(PaneFields(kOther, 10, 190, 60, 20), ""),
             pp::PopupButtonObj(PaneFields(kPopup, 200, 130, 100, 20), kPopup, "", 300)});
    pp::AddPPob(*fork, 800, win);
    // The fork must be open before the window is created, since CPictContainer fetches its
    // pictures in its constructor.
    carbon::OpenResourceFork(fork);
    // Classes must be registered before CreateWindow, which builds each pane from the class id in
    // its record.
    UControlRegistry::RegisterClasses();
    RegisterClass_(LWindow);
    RegisterClass_(LThemeTextBox);
    RegisterClass_(CColorPane);
    RegisterClass_(CPictContainer);
    RegisterClass_(CIntegerEditText);
    RegisterClass_(CEditTextIP);
    RegisterClass_(CImageWell);
    RegisterClass_(CBevelButton);
    window = LWindow::CreateWindow(800, nullptr);
    window->Show();
  }
  ~ControlsTest() override {
    // The window goes first, so failures raised while its panes are destroyed still reach the loop
    // below.
    delete window;
    for (const auto& f : failures) ADD_FAILURE() << f;
  }
  template <class T>
  T* Get(PaneIDT id) {
    // Gives null both for an unknown id and for a pane of another type.
    return dynamic_cast<T*>(window->FindPaneByID(id));
  }
  void Click(LPane* pane, SInt16 h, UInt16 clicks) {
    Rect r;
    pane->CalcPortFrameRect(r);
    // A double click arrives as click 1 and then click 2, as from a real mouse, so the pane also
    // handles the single click first. The horizontal position is in port coordinates, and the
    // vertical one is fixed at 5 pixels below the pane's top.
    for (UInt16 n = 1; n <= clicks; ++n) {
      LPane::SetClickCount(n);
      SMouseDownEvent e;
      e.wherePort = Point{static_cast<SInt16>(r.top + 5), h};
      pane->Click(e);
    }
    // The count is shared by all panes, so it is reset to keep a later click from counting as a
    // multiple one.
    LPane::SetClickCount(1);
  }
  cftest::MacTestMachine mac;
  LWindow* window = nullptr;
  std::vector<std::string> failures;
};

TEST_F(ControlsTest, OwnClassesReadTheirStreamFieldsInOrder) {
  auto* text = Get<LThemeTextBox>(kText);
  ASSERT_NE(text, nullptr);
  // The record holds 130 and then 200. Reading the two in the wrong order would give 130 here.
  EXPECT_EQ(text->GetThemeFontID(), kThemeCurrentPortFont);
  RGBColor c;
  Get<CColorPane>(kColor)->GetColor(c);
  EXPECT_EQ(c.blue, 0x8000);
  EXPECT_TRUE(Get<CColorPane>(kColor)->IsFramed());
  auto* number = Get<CIntegerEditText>(kInteger);
  // The record ends with 1, 99 and 10; the last two are read back here as the maximum and the
  // default.
  EXPECT_EQ(number->GetMaximum(), 99);
  EXPECT_EQ(number->GetDefault(), 10);
  EXPECT_EQ(Get<CImageWell>(kWell)->GetIconID(), 32006);
  EXPECT_TRUE(failures.empty());  // no class read more or fewer bytes than its record
}

TEST_F(ControlsTest, IntegerFieldsGoBackToTheirDefaultAndKeepTheFocus) {
  auto* number = Get<CIntegerEditText>(kInteger);
  // The literal is split because a hex escape takes in all hex digits that follow, so "\x03150"
  // would be a single escape.
  unsigned char v150[] = "\x03" "150";
  number->SetDescriptor(v150);
  LCommander::SwitchTarget(number);
  // The alert has to be announced before the switch that raises it.
  carbon::ExpectAlert(1, "between 1 and 99");
  // 150 is above 99, so the switch is refused, the field stays the target and its value falls back
  // to 10.
  EXPECT_FALSE(LCommander::SwitchTarget(Get<LEditText>(kOther)));
  EXPECT_TRUE(number->IsTarget());
  EXPECT_EQ(number->GetValue(), 10);
  // 10 lies in the range, so the same switch now succeeds and no second alert appears.
  EXPECT_TRUE(LCommander::SwitchTarget(Get<LEditText>(kOther)));
  ASSERT_EQ(carbon::Alerts().size(), 1u);
  EXPECT_EQ(carbon::Alerts()[0].text, "Please enter a value between 1 and 99.");
  unsigned char v0[] = "\x01" "0";
  number->SetDescriptor(v0);
  // 0 is below the minimum of 1, but with false passed the check only returns its result, and the
  // alert count stays at 1.
  EXPECT_FALSE(number->ValidValue(false));  // no alert asked
  EXPECT_EQ(carbon::Alerts().size(), 1u);
}

TEST_F(ControlsTest, DoubleClicksInAnAddressSelectItsGroup) {
  auto* ip = Get<CEditTextIP>(kIP);
  Rect r;
  ip->CalcPortFrameRect(r);
  auto at = [&](int character) { return static_cast<SInt16>(r.left + 3 + character * LEditText::kCharWidth); };
  struct Case {
    int character;
    UInt16 clicks;
    SInt16 start, end;
  } cases[] = {{5, 2, 4, 7}, {11, 2, 10, 12}, {1, 2, 0, 3}, {5, 3, 0, 12}, {5, 1, 5, 5}};
  for (const Case& c : cases) {
    Click(ip, at(c.character), c.clicks);
    SInt16 s, e;
    ip->GetSelection(s, e);
    EXPECT_EQ(s, c.start) << c.character << " " << c.clicks;
    EXPECT_EQ(e, c.end) << c.character << " " << c.clicks;
  }
}

TEST_F(ControlsTest, ImageWellCopiesTakeTheSourcesAttributes) {
  auto* well = Get<CImageWell>(kWell);
  // Disabled first, so that the copy's state is seen to come from the source and not from a
  // default.
  well->Disable();
  // The copy is owned here and is gone before the fixture deletes the window that serves as its
  // superview.
  std::unique_ptr<CImageWell> copy(CImageWell::CopyImageWell(well));
  EXPECT_FALSE(copy->IsVisibleSelf());
  EXPECT_FALSE(copy->IsEnabledSelf());
  EXPECT_EQ(copy->GetPaneID(), kWell);
  EXPECT_EQ(copy->GetSuperView(), window);
  EXPECT_EQ(copy->GetUserCon(), 77);
  EXPECT_EQ(copy->GetValueMessage(), 32003);
  EXPECT_EQ(copy->GetIconID(), 32006);
  SPoint32 at = copy->GetImageLocation();
  EXPECT_EQ(at.h, 200);
  EXPECT_EQ(at.v, 40);
  SBooleanRect b;
  copy->GetFrameBinding(b);
  // The source was bound at its left and bottom only, so a mix-up of sides would show.
  EXPECT_TRUE(b.left && b.bottom && !b.top && !b.right);
  EXPECT_EQ(copy->GetViewInfo().imageSize.width, 48);
}

TEST_F(ControlsTest, ThemeTextsDimAsTheirFlagsSay) {
  auto* text = Get<LThemeTextBox>(kText);  // dims when inactive, not when disabled
  EXPECT_FALSE(text->IsDimmed());
  text->Disable();
  // The record sets the inactive flag and clears the disabled one, so disabling alone must not dim
  // the text.
  EXPECT_FALSE(text->IsDimmed());
  text->Enable();
  LWindow other(Rect{0, 0, 10, 10}, nullptr, 0, nullptr);
  other.Show();  // the controls' window goes behind
  // The text is enabled again by now, so only the loss of the front position can dim it.
  EXPECT_TRUE(text->IsDimmed());
  other.Hide();
}

TEST_F(ControlsTest, PicturesAreDrawnThroughMasksOfTheirOwnSize) {
  auto* pict = Get<CPictContainer>(kPict);
  ::Rect p, m;
  ASSERT_TRUE(pict->GetWorldFrames(p, m));
  // Rectangles are given as top, left, bottom, right: picture 128 is 30 wide and 20 high, and mask
  // 129 is 50 by 40.
  EXPECT_EQ(p.right, 30);
  EXPECT_EQ(m.right, 50);  // the larger mask keeps its size
  EXPECT_EQ(m.bottom, 40);
  pict->SetPictID(129);
  ASSERT_TRUE(pict->GetWorldFrames(p, m));
  // Picture 129 has another size than 128, so the picture's world had to be replaced.
  EXPECT_EQ(p.right, 50);
}

TEST_F(ControlsTest, PaneHelpers) {
  UPowerPlantUtils::HidePaneByID(window, kColor);
  EXPECT_FALSE(Get<LPane>(kColor)->IsVisibleSelf());
  UPowerPlantUtils::DisablePaneByID(window, 4711, true);  // no such pane: nothing happens
  UPowerPlantUtils::SelectEditText(window, kIP);
  SInt16 s, e;
  Get<CEditTextIP>(kIP)->GetSelection(s, e);
  // The whole address, 12 characters long, is selected.
  EXPECT_EQ(e - s, 12);
  EXPECT_TRUE(Get<CEditTextIP>(kIP)->IsTarget());
  unsigned char com[] = "\x03" "COM", none[] = "\x04" "POTS";
  // Items 1 and 3 are both "COM", and the first wins. Item numbers start at 1, which leaves 0 to
  // mean not found.
  EXPECT_EQ(UPowerPlantUtils::FindMenuItemIndex(Get<LPopupButton>(kPopup), com), 1);
  EXPECT_EQ(UPowerPlantUtils::FindMenuItemIndex(Get<LPopupButton>(kPopup), none), 0);
  EXPECT_EQ(UPowerPlantUtils::GetControlRefFromControlPane(window, kPopup), Get<LPopupButton>(kPopup)->GetMacControl());
  EXPECT_FALSE(UPowerPlantUtils::IsKeyPressed(0x3A));
  carbon::SetKeyDown(0x3A, true);
  EXPECT_TRUE(UPowerPlantUtils::IsKeyPressed(0x3A));
  Get<CBevelButton>(kBevel)->SetItemMark(2, checkMark);
  SInt16 mark = 0;
  // The mark is read back through the menu call itself, so it is known to have reached the real
  // menu.
  GetItemMark(Get<CBevelButton>(kBevel)->GetMacMenuH(), 2, &mark);
  EXPECT_EQ(mark, checkMark);
}

TEST_F(ControlsTest, ColourPanesBroadcastOnceTheyHaveAMessage) {
  auto* color = Get<CColorPane>(kColor);
  Listener l;
  color->AddListener(&l);
  Click(color, 15, 1);
  // Without a message the pane stays silent, though the listener is already attached.
  EXPECT_TRUE(l.heard.empty());
  color->SetMessage(FourCC("TxCl"));
  Click(color, 15, 1);
  EXPECT_EQ(l.heard, std::vector<MessageT>{FourCC("TxCl")});
}

TEST(Geometry, CentringAndColours) {
  ::Rect r{0, 0, 10, 10}, box{0, 0, 21, 21};
  QDCenterRect(r, box);
  // (21 - 10) / 2 is 5.5, and the half pixel is dropped.
  EXPECT_EQ(r.left, 5);
  EXPECT_EQ(r.top, 5);
  EXPECT_EQ(r.right, 15);
  ::Rect v{3, 7, 13, 17};
  QDCenterVertRect(v, ::Rect{0, 2, 31, 40}, true);
  // The vertical offset is (31 - 10) / 2, cut to 10. With true passed, the rectangle also moves to
  // the box's left edge at 2 and keeps its width of 10.
  EXPECT_EQ(v.top, 10);
  EXPECT_EQ(v.left, 2);
  EXPECT_EQ(v.right, 12);
  CGRect cg{{0, 0}, {10, 10}};
  CGCenterRect(cg, CGRect{{1, 1}, {21, 22}});
  // 1 + 5.5 is rounded down to 6, while 1 + (22 - 10) / 2 is exactly 7.
  EXPECT_EQ(cg.origin.x, 6);
  EXPECT_EQ(cg.origin.y, 7);
  RGBParts parts;
  ConvertRGBColor(RGBColor{65535, 0, 32768}, parts);
  EXPECT_FLOAT_EQ(parts.red, 1.0f);
  // 32768 / 65535 lies slightly above one half, hence the tolerance.
  EXPECT_NEAR(parts.blue, 0.5f, 0.001f);
  EXPECT_TRUE(CFEqualString(CFSTR("a"), CFSTR("a")));
  EXPECT_FALSE(CFEqualString(CFSTR("a"), nullptr));
}

TEST(AppleEvents, TheFinderRevealsFilesWhenItRuns) {
  cftest::MacTestMachine mac;
  mac.WriteFile("/Users/anna/Library/Logs/Zelvanour/trace.log", "x");
  FSRef ref;
  std::snprintf(ref.macPath, sizeof ref.macPath, "/Users/anna/Library/Logs/Zelvanour/trace.log");
  FSSpec spec;
  ASSERT_EQ(FSRefMakeFSSpec(ref, spec), noErr);
  // No application has been started yet, so both sends must fail with procNotFound.
  EXPECT_EQ(UOpenFolderUtil::SendAERevealObject(spec), procNotFound);
  EXPECT_EQ(SendAppleEvent(FourCC("ttxt"), FourCC("aevt"), FourCC("oapp")), procNotFound);
  carbon::StartApplication(mac.Machine(), "Finder", FourCC("MACS"));
  carbon::StartApplication(mac.Machine(), "TextEdit", FourCC("ttxt"));
  EXPECT_EQ(UOpenFolderUtil::SendAERevealObject(spec), noErr);
  auto finder = carbon::AppleEventsReceived(mac.Machine(), "Finder");
  // One event only: the failed send before the start was not queued for later delivery.
  ASSERT_EQ(finder.size(), 1u);
  EXPECT_EQ(finder[0].eventClass, FourCC("misc"));
  FSSpec sent;
  std::memcpy(&sent, finder[0].params[keyDirectObject].second.data(), sizeof sent);
  EXPECT_EQ(carbon::PathOfFSSpec(sent), "/Users/anna/Library/Logs/Zelvanour/trace.log");
  // Revealing also brings the Finder to the front, and the next send does the same for TextEdit.
  EXPECT_EQ(carbon::FrontApplication(mac.Machine()), "Finder");
  EXPECT_EQ(SendAppleEvent(FourCC("ttxt"), FourCC("aevt"), FourCC("oapp")), noErr);
  EXPECT_EQ(carbon::FrontApplication(mac.Machine()), "TextEdit");
  EXPECT_EQ(carbon::AppleEventsReceived(mac.Machine(), "TextEdit").size(), 1u);
}

}  // namespace
}  // namespace tessarine
