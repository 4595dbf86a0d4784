/*
 * Runs the main window: a row of device buttons, a scrollable row of panel selectors for the
 * chosen device, and one panel in a container. Button and selector presses arrive in
 * ListenToMessage, which leads to SwitchBundle for a device or SwitchSubPanel for a panel; both
 * dispose of the old panel before loading the next. SpendTime polls the driver bundles, and a
 * change either greys or revives an existing button or rebuilds the rows through AddNewBundle. The
 * state shared with the panels is in mData, while preferences remember the chosen device, panel
 * and window position. FinishCreateSelf must have found the panes before InitTessarDialog runs.
 */
#include "mac/tessarine/app/CTessarDialog.h"

#include <algorithm>
#include <cstring>

#include "mac/capibundle/CapiBundle.h"
#include "mac/tessarine/app/ApplicationState.h"
#include "mac/tessarine/auth/UAuthorization.h"
#include "mac/tessarine/controls/CImageWell.h"
#include "mac/tessarine/panels/CPortPanel.h"
#include "mac/tessarine/prefs/CPreferences.h"
#include "mac/tessarine/prefs/DSLPreferences.h"
#include "mac/tessarine/router/CFNUploader.h"
#include "platform/carbon/HelpManager.h"
#include "platform/powerplant/UReanimator.h"

namespace tessarine {

namespace cb = capibundle;

namespace {

// One number serves a panel in several roles: selector pane ID, value message, icon ID, and the
// 'PPob' and 'STR#' resource IDs passed through MapResID. An ID absent from this table is not
// recognized as a panel press in ListenToMessage.
constexpr PaneIDT kPanelIDs[] = {2000, 2500, 3000, 4000, 4500, 5000, 6000, 7000, 8000, 9000, 10000, 12000, 13000, 15000};

bool IsPanelID(MessageT m) { return std::find(std::begin(kPanelIDs), std::end(kPanelIDs), m) != std::end(kPanelIDs); }

::Rect FrameInSuper(const LPane* p) {
  // The location is in the superview's image coordinates, the same ones PlaceInSuperImageAt takes,
  // so a frame read here can be handed back unchanged to SetFrameInSuper.
  SPoint32 at = p->GetImageLocation();
  SDimension16 size;
  p->GetFrameSize(size);
  return ::Rect{static_cast<SInt16>(at.v), static_cast<SInt16>(at.h), static_cast<SInt16>(at.v + size.height),
              static_cast<SInt16>(at.h + size.width)};
}

void SetFrameInSuper(LPane* p, const ::Rect& r) {
  p->PlaceInSuperImageAt(r.left, r.top, false);
  p->ResizeFrameTo(static_cast<SInt16>(r.right - r.left), static_cast<SInt16>(r.bottom - r.top), false);
}

// Attaches string number index of the 'STR#' list as help text. A null control is skipped, so
// callers may pass the result of a failed pane lookup or cast directly.
void SetHelp(LControl* c, ResIDT list, SInt16 index) {
  if (!c) return;
  HMHelpContentRec help;
  help.content[0].contentType = kHMPascalStrContent;
  GetIndString(help.content[0].tagString, MapResID(list, FourCC("STR#")), index);
  // The second content slot is the Help Manager's expanded text; it gets the same string as the
  // short one.
  help.content[1] = help.content[0];
  HMSetControlHelpContent(c->GetMacControl(), &help);
}

// Walks the whole device list, so a point on a secondary monitor counts as well. A point in a gap
// between monitors gives false.
bool OnActiveScreen(Point p) {
  for (GDHandle d = GetDeviceList(); d; d = GetNextDevice(d))
    if (TestDeviceAttribute(d, screenActive) && PtInRect(p, &d->gdRect)) return true;
  return false;
}

}  // namespace

CTessarDialog::CTessarDialog(LStream* stream) : CPeriodicalDialog(stream) {}

// Idling stops first so that no polling round runs during teardown. The panel goes next, while the
// dialog and mData are still there for its FinishPanelView.
CTessarDialog::~CTessarDialog() {
  StopIdling();
  DisposeSubPanel();
  auto& prefs = CPreferences::Vars();
  ::Rect bounds;
  GetUserBounds(bounds);
  prefs.sUserBounds = tessarine::Rect{bounds.top, bounds.left, bounds.bottom, bounds.right};
  // mData is null when the window goes before InitTessarDialog ran; the default shown kind is
  // saved then.
  prefs.sSelectedBundle = static_cast<SInt16>(mData ? mData->deviceKind : mShownKind);
  CPreferences::SyncPreferences(kPrefsWithoutRouters);
  BroadcastMessage(msg_WindowGoing, this);
}

void CTessarDialog::FinishCreateSelf() {
  // Connects the controls listed in the resource. The copied buttons and selectors do not exist
  // yet and are connected one by one when they are made.
  UReanimator::LinkListenerToControls(this, this, MapResID(1000, FourCC("RidL")));
  mDevices = dynamic_cast<LView*>(FindPaneByID(kPaneDevices));
  mSelectorRow = dynamic_cast<LView*>(FindPaneByID(kPaneSelectorRow));
  mSelectorStrip = FindPaneByID(kPaneSelectorStrip);
  mButtons[0].pane = dynamic_cast<CImageWell*>(FindPaneByID(kPaneFirstButton));
  mSelectors[0].pane = dynamic_cast<CImageWell*>(FindPaneByID(kPaneFirstSelector));
  mContainer = dynamic_cast<LView*>(FindPaneByID(kPaneContainer));
  // The rest of the class uses these panes without null checks, so a window resource lacking one
  // fails here. The arrows and the title are optional and are tested where they are used.
  ThrowIfNil_(mDevices);
  ThrowIfNil_(mSelectorRow);
  ThrowIfNil_(mSelectorStrip);
  ThrowIfNil_(mButtons[0].pane);
  ThrowIfNil_(mSelectors[0].pane);
  ThrowIfNil_(mContainer);
  // These frames are the baseline for every later layout. Arranging starts from them and not from
  // the current frames, so repeated rebuilds do not add up their shifts.
  mDevicesFrame = FrameInSuper(mDevices);
  mSelectorsFrame = FrameInSuper(mSelectorRow);
  SDimension16 size;
  mSelectors[0].pane->GetFrameSize(size);
  // The distance from one well to the next, a gap of 8 included: a selector 32 wide gives 40. The
  // device buttons are spaced by it too.
  mSpacing = static_cast<SInt16>(size.width + 8);
  mContainerFrame = FrameInSuper(mContainer);
  mContainer->GetFrameSize(mContainerSize);
}

// ---- building ----------------------------------------------------------------------

void CTessarDialog::BuildButtonTable() {
  // The first well comes from the window resource and is the template for the copies, so its
  // pointer survives the reset. The pointers to the copies are dropped without deleting them:
  // CleanupDeviceSelectors must have run before a rebuild.
  CImageWell* first = mButtons[0].pane;
  for (auto& b : mButtons) b = DeviceButton{};
  mButtons[0].pane = first;
  mNumButtons = 0;
  auto add = [&](SInt32 kind, MessageT message, SInt16 help, SInt16 icon) {
    DeviceButton& b = mButtons[static_cast<std::size_t>(mNumButtons++)];
    b.kind = kind;
    b.message = message;
    b.helpIndex = help;
    b.iconID = icon;
  };
  // The ISDN icon follows the hardware: 32000 with both PCI and USB, 32005 with USB alone, 32004
  // in the other cases.
  if (mData->isdnLoaded)
    add(kDeviceISDN, msg_ButtonISDN, 1,
        mData->pciAvailable && mData->usbAvailable ? 32000 : mData->usbAvailable ? 32005 : 32004);
  // The router has one button at most: the serial variant is added only while the router bundle is
  // not loaded. The table thus holds four entries at the most, within the array's six.
  if (mData->routerLoaded) add(kDeviceRouter, msg_ButtonRouter, 2, 32001);
  else if (mData->routerOnSerial) add(kDeviceRouterSerial, msg_ButtonRouterSerial, 2, 32001);
  if (mData->dslLoaded) add(kDeviceDSL, msg_ButtonDSL, 3, DSLPreferences::GetAnnexType() == 'A' ? 32002 : 32003);
  if (CPreferences::Vars().sVinShareActive) add(kDeviceSharing, msg_ButtonSharing, 4, 32006);
}

// Returns -1 for a kind without a button. A bundle that disappears keeps its greyed button until
// the next rebuild, so a found index does not mean that the device is present.
int CTessarDialog::ButtonIndexOfKind(SInt32 kind) const {
  for (int i = 0; i < mNumButtons; ++i)
    if (mButtons[static_cast<std::size_t>(i)].kind == kind) return i;
  return -1;
}

int CTessarDialog::SelectorIndexOf(PaneIDT panelID) const {
  for (int i = 0; i < mNumSelectors; ++i)
    if (mSelectors[static_cast<std::size_t>(i)].panelID == panelID) return i;
  return -1;
}

// With firstTime it picks a device and opens its panel. Without it, it only rebuilds the two rows
// after ResetTessarDialog and leaves the shown panel and its index alone.
void CTessarDialog::InitTessarDialog(TTessarData* data, bool firstTime) {
  mData = data;
  BuildButtonTable();
  if (firstTime) {
    mShownKind = kDeviceISDN;
    mShownMessage = msg_ButtonISDN;
    mData->panelIndex = -1;
    mPanel = nullptr;
    mShownPanelID = -1;
    ArrangeSelectorViews();
    InitDeviceSelectors();
    ArrangeDeviceSelectors();
    // Network routers have no button in the table, so their presence is judged by the flag in
    // mData.
    auto present = [&](SInt32 kind) {
      return ButtonIndexOfKind(kind) >= 0 || (kind == kDeviceNetworkRouters && mData->networkRoutersKnown);
    };
    SInt32 remembered = CPreferences::Vars().sSelectedBundle;
    SInt32 kind = -1;
    // The saved kind is used only if it is in range and its device is there now. Otherwise the
    // first present kind in the order below wins: with only router and DSL buttons, the router
    // opens.
    if (remembered >= 0 && remembered < kDeviceKinds && present(remembered)) kind = remembered;
    for (SInt32 k : {kDeviceISDN, kDeviceRouter, kDeviceDSL, kDeviceSharing, kDeviceRouterSerial})
      if (kind < 0 && present(k)) kind = k;
    // Known network routers and nothing else: their panel.
    if (kind < 0 && mData->networkRoutersKnown) kind = kDeviceNetworkRouters;
    // The addition relies on the kinds being numbered in the order of the button messages. With
    // kind still -1 no device is present and the container stays without a panel.
    if (kind >= 0) SwitchBundle(msg_ButtonISDN + kind);
    const tessarine::Rect& b = CPreferences::Vars().sUserBounds;
    // A zero in either coordinate counts as no saved position. DoSetPosition makes its own check
    // that the place is on a screen.
    if (b.top != 0 && b.left != 0) DoSetPosition(Point{b.top, b.left});
  } else {
    // The row goes back to its unscrolled state before the copies are placed from the first well's
    // location; AdjustPanelSelectors or the arrows move it again later.
    ScrollSelectorSlider(static_cast<SInt16>(-mFirstSelector));
    ArrangeSelectorViews();
    InitDeviceSelectors();
    ArrangeDeviceSelectors();
    // Uses the selector list as it stands, without InitViewList, since the shown kind has not
    // changed.
    InitPanelSelectors();
    ArrangePanelSelectors();
    ArrangeSelectorSlider();
    AdjustSelectorSlider();
    SetSelectorStates();
  }
  SetHelpTags();
  mLastRound = TickCount();
  StartIdling();
}

// Deletes the copied wells and restores the baseline frames. The table and list entries stay, with
// null panes, until InitTessarDialog fills them again.
void CTessarDialog::ResetTessarDialog() {
  CleanupDeviceSelectors();
  CleanupPanelSelectors();
  SetFrameInSuper(mDevices, mDevicesFrame);
  SetFrameInSuper(mSelectorRow, mSelectorsFrame);
}

void CTessarDialog::FinishTessarDialog() { DisposeSubPanel(); }

// Both halves are needed: building without the reset would overwrite the pointers to the existing
// copies and leave those wells in the window.
void CTessarDialog::AddNewBundle() {
  ResetTessarDialog();
  InitTessarDialog(mData, false);
}

// Kinds not tested here, such as sharing, are enabled whenever they have a button.
void CTessarDialog::SetSelectorStates() {
  for (int i = 0; i < mNumButtons; ++i) {
    DeviceButton& b = mButtons[static_cast<std::size_t>(i)];
    bool ok = true;
    if (b.kind == kDeviceISDN) ok = mData->isdnLoaded;
    if (b.kind == kDeviceRouter) ok = mData->routerLoaded;
    if (b.kind == kDeviceRouterSerial) ok = mData->routerOnSerial;
    if (b.kind == kDeviceDSL) ok = mData->dslLoaded;
    if (b.pane) b.pane->SetEnabled(ok);
  }
  ToggleDeviceSelector();
  TogglePanelSelector();
}

// ---- the rows -----------------------------------------------------------------------

void CTessarDialog::ArrangeSelectorViews() {
  ::Rect devices = mDevicesFrame, selectors = mSelectorsFrame;
  // Each button after the first takes mSpacing from the selector row: three buttons at a spacing
  // of 40 widen the device view by 80 and move the row's left edge 80 to the right. Its right edge
  // stays, so the row narrows.
  if (mNumButtons >= 2) {
    SInt16 grow = static_cast<SInt16>(mSpacing * (mNumButtons - 1));
    devices.right = static_cast<SInt16>(devices.right + grow);
    selectors.left = static_cast<SInt16>(selectors.left + grow);
  }
  SetFrameInSuper(mDevices, devices);
  SetFrameInSuper(mSelectorRow, selectors);
}

// Entry 0 uses the well from the resource, the others get copies of it. The button's message is
// also its pane ID, and both must be set on each copy because a copy starts out as the first
// button.
void CTessarDialog::InitDeviceSelectors() {
  CImageWell* first = mButtons[0].pane;
  for (int i = 0; i < mNumButtons; ++i) {
    DeviceButton& b = mButtons[static_cast<std::size_t>(i)];
    if (i > 0) {
      b.pane = CImageWell::CopyImageWell(first);
      b.pane->Show();
    }
    b.pane->SetPaneID(b.message);
    b.pane->SetValueMessage(b.message);
    b.pane->SetIconID(b.iconID);
    b.pane->SetMinValue(0);
    b.pane->SetMaxValue(2);
    b.pane->AddListener(this);
  }
  // With no device the first well is hidden, not deleted, since later copies are made from it.
  first->SetVisible(mNumButtons > 0);
}

// Positions count from the first well, which does not move: with it at 10 and a spacing of 40, the
// third button lands at 90.
void CTessarDialog::ArrangeDeviceSelectors() {
  SPoint32 at = mButtons[0].pane->GetImageLocation();
  for (int i = 1; i < mNumButtons; ++i)
    if (CImageWell* p = mButtons[static_cast<std::size_t>(i)].pane) p->PlaceInSuperImageAt(at.h + i * mSpacing, at.v, false);
}

void CTessarDialog::CleanupDeviceSelectors() {
  // Starts at 1 to spare the template, and covers the whole array and not just mNumButtons;
  // deleting the null entries does nothing.
  for (std::size_t i = 1; i < mButtons.size(); ++i) {
    delete mButtons[i].pane;
    mButtons[i].pane = nullptr;
  }
}

// Loads the shown kind's panel order from the preferences. The kind and the count are clamped
// because they index fixed arrays. Unused entries get panel ID 0, and the panes are carried over
// so that the template is not lost.
void CTessarDialog::InitViewList() {
  auto& prefs = CPreferences::Vars();
  SInt32 kind = std::clamp<SInt32>(mShownKind, 0, kDeviceKinds - 1);
  mNumSelectors = std::clamp<int>(prefs.sMaxViews[kind], 0, kMaxPanels);
  for (int i = 0; i < kMaxPanels; ++i) {
    CImageWell* pane = mSelectors[static_cast<std::size_t>(i)].pane;
    mSelectors[static_cast<std::size_t>(i)] = PanelSelector{i < mNumSelectors ? prefs.sPaneOrders[kind][i] : 0, pane};
  }
}

// Works like InitDeviceSelectors, from the list made by InitViewList. The copies of an earlier
// list must be gone, or their pointers would be overwritten.
void CTessarDialog::InitPanelSelectors() {
  CImageWell* first = mSelectors[0].pane;
  for (int i = 0; i < mNumSelectors; ++i) {
    PanelSelector& s = mSelectors[static_cast<std::size_t>(i)];
    if (i > 0) {
      s.pane = CImageWell::CopyImageWell(first);
      s.pane->Show();
    }
    s.pane->SetPaneID(s.panelID);
    s.pane->SetValueMessage(s.panelID);
    s.pane->SetIconID(static_cast<SInt16>(s.panelID));
    s.pane->SetMinValue(0);
    s.pane->SetMaxValue(2);
    // Each selector starts enabled; InitPanelViews disables the unusable ones afterwards, so it
    // has to call this first.
    s.pane->Enable();
    s.pane->AddListener(this);
  }
  first->SetVisible(mNumSelectors > 0);
  SetPanelSelectorsHelpTags();
}

void CTessarDialog::ArrangePanelSelectors() {
  SPoint32 at = mSelectors[0].pane->GetImageLocation();
  for (int i = 1; i < mNumSelectors; ++i)
    if (CImageWell* p = mSelectors[static_cast<std::size_t>(i)].pane) p->PlaceInSuperImageAt(at.h + i * mSpacing, at.v, false);
}

void CTessarDialog::CleanupPanelSelectors() {
  for (std::size_t i = 1; i < mSelectors.size(); ++i) {
    delete mSelectors[i].pane;
    mSelectors[i].pane = nullptr;
  }
}

// Builds the shown kind's selectors and opens a panel. The remembered panel is preferred if it is
// in the list and usable, then the first one; a kind without selectors opens nothing.
void CTessarDialog::InitPanelViews() {
  InitViewList();
  InitPanelSelectors();
  ArrangePanelSelectors();
  PaneIDT show = 0;
  SInt32 remembered = CPreferences::Vars().sSelectedPanes[std::clamp<SInt32>(mShownKind, 0, kDeviceKinds - 1)];
  bool rememberedUsable = SelectorIndexOf(remembered) >= 0;
  // On the serial router just the last selector stays enabled, and its panel opens whatever was
  // remembered. With four selectors, 0 to 2 are disabled and 3 is shown.
  if (mShownKind == kDeviceRouterSerial && mNumSelectors > 0) {
    for (int i = 0; i + 1 < mNumSelectors; ++i) mSelectors[static_cast<std::size_t>(i)].pane->Disable();
    show = mSelectors[static_cast<std::size_t>(mNumSelectors - 1)].panelID;
  } else if (mShownKind == kDeviceRouter) {
    int at = SelectorIndexOf(kPanelFirmwareLoader);
    if (!FirmwareLoaderAllowed() && at >= 0) {
      mSelectors[static_cast<std::size_t>(at)].pane->Disable();
      // A remembered firmware loader is dropped too, or the window would open a panel whose
      // selector is disabled.
      if (remembered == kPanelFirmwareLoader) rememberedUsable = false;
    }
  }
  if (!show && mNumSelectors > 0) show = rememberedUsable ? remembered : mSelectors[0].panelID;
  if (show) {
    mData->panelIndex = static_cast<SInt16>(SelectorIndexOf(show));
    // The selector must be on before IncludeSubPanel, because AdjustPanelSelectors looks for the
    // selector with value 1 to scroll it into view.
    TogglePanelSelector();
    IncludeSubPanel(show);
  }
}

bool CTessarDialog::FirmwareLoaderAllowed() const {
  Str63 version;
  Boolean supported = false;
  // The tests stop at the first failure, so generation 1 is refused without asking the driver. The
  // version string itself is not used; what counts is that the driver could answer.
  return GetRouterGeneration() != 1 && cb::GetDriverVersion(cb::kRouterBundle, 0, version) == noErr &&
         cb::DriverSupportsFWUpload(cb::kRouterBundle, &supported) == noErr && supported;
}

void CTessarDialog::ArrangeSelectorSlider() {
  SDimension16 strip;
  mSelectorStrip->GetFrameSize(strip);
  // The division rounds down, so a partly fitting selector is hidden: a strip of 230 at a spacing
  // of 40 fits 5. The test guards against a division by zero while the spacing is not known.
  mSelectorsFit = mSpacing > 0 ? strip.width / mSpacing : 0;
  // Shows the window of selectors from mFirstSelector on: with 5 fitting and the first at 1,
  // numbers 1 to 5. Panes are tested because SwitchBundle and InitTessarDialog scroll the row
  // after the copies are deleted and before new ones exist.
  for (int i = 0; i < mNumSelectors; ++i)
    if (CImageWell* p = mSelectors[static_cast<std::size_t>(i)].pane)
      p->SetVisible(i >= mFirstSelector && i < mFirstSelector + mSelectorsFit);
}

void CTessarDialog::AdjustSelectorSlider() {
  // Fills empty room at the right end, as after the window grew. With 7 selectors, 5 fitting and
  // the first at 4, 3 remain, so the row moves back by min(4, 2) = 2 and starts at 2.
  if (mNumSelectors - mFirstSelector < mSelectorsFit && mFirstSelector > 0)
    ScrollSelectorSlider(static_cast<SInt16>(-std::min(mFirstSelector, mSelectorsFit - (mNumSelectors - mFirstSelector))));
  LPane* left = FindPaneByID(kPaneLeftArrow);
  LPane* right = FindPaneByID(kPaneRightArrow);
  bool scrolls = mNumSelectors > mSelectorsFit;
  if (left) left->SetEnabled(scrolls && mFirstSelector > 0);
  if (right) right->SetEnabled(scrolls && mFirstSelector + mSelectorsFit < mNumSelectors);
}

void CTessarDialog::ScrollSelectorSlider(SInt16 count) {
  // The low end is held at 0 here; the high end is not, and AdjustSelectorSlider pulls an
  // overshoot back. The image moves by the real difference, so a step left at the start moves
  // nothing.
  int first = std::max(0, mFirstSelector + count);
  int moved = first - mFirstSelector;
  mFirstSelector = first;
  if (moved) mSelectorRow->ScrollImageBy(moved * mSpacing, 0, false);
  ArrangeSelectorSlider();
}

// Scrolls the row until the selector that is on can be seen. If none is on, index 0 is taken and
// the row returns to its start.
void CTessarDialog::AdjustPanelSelectors() {
  int on = 0;
  for (int i = 0; i < mNumSelectors; ++i)
    if (mSelectors[static_cast<std::size_t>(i)].pane->GetValue() == 1) {
      on = i;
      break;
    }
  // To the left, one selector more is brought in: with 2 on and the first at 4, the row starts at
  // 1. To the right, the selector becomes the last visible one: with 6 on and 5 fitting, the row
  // starts at 2.
  if (on < mFirstSelector) ScrollSelectorSlider(static_cast<SInt16>(std::max(on - 1, 0) - mFirstSelector));
  else if (mSelectorsFit > 0 && on >= mFirstSelector + mSelectorsFit)
    ScrollSelectorSlider(static_cast<SInt16>(on - mSelectorsFit + 1 - mFirstSelector));
  AdjustSelectorSlider();
}

void CTessarDialog::ToggleDeviceSelector() {
  // A lone button has nothing to be distinguished from and is left as it is.
  if (mNumButtons < 2) return;
  // Setting a value makes a control broadcast its message. Without the pause in listening, each
  // SetValue would come back through ListenToMessage as a press.
  StopListening();
  for (int i = 0; i < mNumButtons; ++i) {
    DeviceButton& b = mButtons[static_cast<std::size_t>(i)];
    b.pane->SetValue(b.kind == mShownKind ? 1 : 0);
  }
  StartListening();
}

// Redraws the selectors from mData->panelIndex. It also undoes a refused press, since the index
// still names the panel that is shown.
void CTessarDialog::TogglePanelSelector() {
  StopListening();
  for (int i = 0; i < mNumSelectors; ++i)
    mSelectors[static_cast<std::size_t>(i)].pane->SetValue(mData && i == mData->panelIndex ? 1 : 0);
  StartListening();
}

void CTessarDialog::SetHelpTags() {
  HMSetHelpTagsDisplayed(true);
  for (int i = 0; i < mNumButtons; ++i) {
    const DeviceButton& b = mButtons[static_cast<std::size_t>(i)];
    SetHelp(b.pane, 1000, b.helpIndex);
  }
  SetHelp(dynamic_cast<LControl*>(FindPaneByID(kPaneLeftArrow)), 1000, 5);
  SetHelp(dynamic_cast<LControl*>(FindPaneByID(kPaneRightArrow)), 1000, 5);
  SetPanelSelectorsHelpTags();
}

void CTessarDialog::SetPanelSelectorsHelpTags() {
  for (int i = 0; i < mNumSelectors; ++i) {
    const PanelSelector& s = mSelectors[static_cast<std::size_t>(i)];
    SetHelp(s.pane, static_cast<ResIDT>(s.panelID), 1);
  }
}

// The class library and the system each keep their own resizable flag, so both are changed. The
// call's second argument is the set of attributes to turn on, the third those to turn off.
void CTessarDialog::SetResizeAttribute(bool on) {
  if (on) SetAttribute(windAttr_Resizable);
  else ClearAttribute(windAttr_Resizable);
  WindowAttributes resizable = kWindowResizableAttribute;
  ChangeWindowAttributes(GetMacWindow(), on ? resizable : 0, on ? 0 : resizable);
}

void CTessarDialog::GetUserBounds(::Rect& bounds) const { GetGlobalBounds(bounds); }

// ---- devices and panels -------------------------------------------------------------

void CTessarDialog::ReadCounts() {
  // Zeroed first, so a kind without ports or a failing driver call leaves 0 and not the counts of
  // the previous device.
  mData->numControllers = mData->numPorts = 0;
  if (mShownKind != kDeviceISDN && mShownKind != kDeviceRouter) return;
  // The cast requires the ISDN and router kinds to have the same numbers as their bundle types.
  auto bundle = static_cast<cb::EBundleType>(mShownKind);
  UInt16 controllers = 0, ports = 0;
  if (cb::GetNumberOfControllers(bundle, &controllers) == noErr) mData->numControllers = controllers;
  if (cb::GetNumberOfPorts(bundle, &ports, 0) == noErr) mData->numPorts = ports;
}

void CTessarDialog::SwitchBundle(MessageT message) {
  DisposeSubPanel();
  SInt32 kind;
  switch (message) {
    case msg_ButtonISDN: kind = kDeviceISDN; break;
    // The router button shows the device whose button it is.
    case msg_ButtonRouter:
      // With no router button but a router on the serial line, the plain router message opens the
      // serial kind. The serial message below falls back to the router in the same way.
      kind = ButtonIndexOfKind(kDeviceRouter) >= 0 || !mData->routerOnSerial ? kDeviceRouter : kDeviceRouterSerial;
      break;
    case msg_ButtonRouterSerial:
      kind = ButtonIndexOfKind(kDeviceRouterSerial) >= 0 || mData->routerOnSerial ? kDeviceRouterSerial : kDeviceRouter;
      break;
    case msg_ButtonDSL: kind = kDeviceDSL; break;
    case msg_ButtonSharing: kind = kDeviceSharing; break;
    case msg_ButtonNetworkRouters: kind = kDeviceNetworkRouters; break;
    default: SysBeep(1); return;
  }
  mShownKind = kind;
  // Derived from the resolved kind and not from the incoming message, so that ListenToMessage
  // compares later presses with what is really shown.
  mShownMessage = msg_ButtonISDN + kind;
  mData->deviceKind = kind;
  CPreferences::Vars().sSelectedBundle = static_cast<SInt16>(kind);
  // The counts must be in mData before InitPanelViews, which hands mData to the new panel.
  ReadCounts();
  // The old copies go and the row scrolls home before InitPanelViews makes and places the new
  // selectors.
  CleanupPanelSelectors();
  ScrollSelectorSlider(static_cast<SInt16>(-mFirstSelector));
  InitPanelViews();
  ArrangeSelectorSlider();
  AdjustSelectorSlider();
  ToggleDeviceSelector();
  if (mPanel) {
    mPanel->BundleChanged();
    mPanel->BundleReloaded();
  }
}

void CTessarDialog::SwitchSubPanel(PaneIDT panelID) {
  AuthorizationRef authorization = nullptr;
  if (panelID == kPanelDSLConfiguration) {
    // The right is asked for before the shown panel is touched, so a refusal leaves the user where
    // they were.
    if (InitAuthorization(&authorization) != noErr) return;
    if (DoAuthorize(authorization) != noErr) {
      FreeAuthorization(authorization);
      TogglePanelSelector();  // the selector the user pressed goes back
      return;
    }
  }
  DisposeSubPanel();
  mData->panelIndex = static_cast<SInt16>(SelectorIndexOf(panelID));
  TogglePanelSelector();
  IncludeSubPanel(panelID);
  if (authorization) {
    // Stored after DisposeSubPanel, which frees whatever mAuthorization holds. From here the
    // dialog owns the right and frees it when this panel goes.
    mAuthorization = authorization;
    if (mPanel) mPanel->IsAuthorized(authorization);
  }
}

void CTessarDialog::IncludeSubPanel(PaneIDT panelID) {
  mShownPanelID = panelID;
  SInt32 kind = std::clamp<SInt32>(mShownKind, 0, kDeviceKinds - 1);
  // The DSL configuration is remembered as the DSL state panel, 8000 as 10000. InitPanelViews
  // opens the remembered panel without passing through the authorization in SwitchSubPanel.
  CPreferences::Vars().sSelectedPanes[kind] =
      kind == kDeviceDSL && panelID == kPanelDSLConfiguration ? kPanelDSLState : panelID;
  // Every shown panel has its selector's index, so that the remembered ports are found.
  mData->panelIndex = static_cast<SInt16>(SelectorIndexOf(panelID));
  LoadSubPanel(panelID);
  AdjustPanelSelectors();
}

void CTessarDialog::LoadSubPanel(PaneIDT panelID) {
  // The container stays hidden until the panel has its size, data and title, so the half-built
  // steps are not seen.
  mContainer->Hide();
  mPanel = UReanimator::CreateView<CPanelView>(MapResID(static_cast<ResIDT>(panelID), FourCC("PPob")), mContainer, this);
  ThrowIfNil_(mPanel);
  SetLatentSub(mPanel);
  PaneIDT button = 0;
  // Panels without such a button set 0, which clears the button ID of the previous panel.
  SetDefaultButton(mPanel->GetDefaultButtonID(button) ? button : 0);
  button = 0;
  SetCancelButton(mPanel->GetCancelButtonID(button) ? button : 0);
  SetResizeAttribute(mPanel->HasResizeBox());
  SDimension16 now;
  mContainer->GetFrameSize(now);
  ::Rect wanted;
  SInt16 dw, dh;
  // A panel may ask for its own container size; the others get the size from the window resource
  // back. With the container at 400 and 500 wanted, dw is 100 and the window grows by that.
  if (mPanel->ResizeDialog(wanted)) {
    dw = static_cast<SInt16>((wanted.right - wanted.left) - now.width);
    dh = static_cast<SInt16>((wanted.bottom - wanted.top) - now.height);
  } else {
    dw = static_cast<SInt16>(mContainerSize.width - now.width);
    dh = static_cast<SInt16>(mContainerSize.height - now.height);
  }
  if (dw || dh) {
    SBooleanRect bindings;
    mPanel->GetFrameBinding(bindings);
    // The panel's bindings are cleared during the resize so that it does not stretch along with
    // the window, then they are put back for later resizing by the user.
    mPanel->SetFrameBinding(SBooleanRect{});
    ResizeWindowBy(dw, dh);
    mPanel->SetFrameBinding(bindings);
    // The baseline follows the window's width; otherwise the next rebuild would give the row its
    // old right edge.
    mSelectorsFrame.right = static_cast<SInt16>(mSelectorsFrame.right + dw);
  }
  mPanel->AddListener(this);
  mPanel->InitPanelView(mData);
  Str255 title;
  GetIndString(title, MapResID(static_cast<ResIDT>(mShownPanelID), FourCC("STR#")), 1);
  // The string from the resource is the default title, which the panel may replace.
  mPanel->GetTitleDescriptor(title);
  if (LPane* t = FindPaneByID(kPaneTitle)) t->SetDescriptor(title);
  mContainer->Show();
}

// May be called with no panel shown. Other methods rely on it to leave mPanel null and no
// authorization held.
void CTessarDialog::DisposeSubPanel() {
  if (mPanel) {
    CPanelView* panel = mPanel;
    // Cleared before FinishPanelView, so anything that reaches the dialog while the panel finishes
    // finds no panel instead of one being taken down.
    mPanel = nullptr;
    panel->FinishPanelView();
    panel->Hide();
    // The dialog must stop naming the panel as its latent commander before the panel is deleted.
    SetLatentSub(nullptr);
    delete panel;
  }
  mShownPanelID = -1;
  // Freed last, after the panel that was given the right is gone.
  if (mAuthorization) {
    FreeAuthorization(mAuthorization);
    mAuthorization = nullptr;
  }
}

bool CTessarDialog::SubPanelExists(PaneIDT panelID) const { return mPanel && mShownPanelID == panelID; }

void CTessarDialog::ValidatePorts() {
  if (auto* p = dynamic_cast<CPortPanel*>(mPanel)) p->ValidatePorts();
}

// ---- bundles that come and go ----------------------------------------------------------

void CTessarDialog::ShowKindAgain(SInt32 kind) {
  // News about a device that is not on display needs no change to the panel.
  if (kind != mShownKind) return;
  if (mPanel) {
    mPanel->BundleReloaded();
    return;
  }
  // The kind's panel went with its bundle: it comes back with it.
  CleanupPanelSelectors();
  InitPanelViews();
  ArrangeSelectorSlider();
  AdjustSelectorSlider();
}

// Looks for devices that have appeared. A kind that still has its greyed button is enabled again
// in place; one without a button needs AddNewBundle to lay out the rows anew.
void CTessarDialog::ReloadBundles() {
  // With ISDN already loaded, the round just watches for a USB device that was plugged in later.
  if (mData->isdnLoaded && !mData->usbAvailable) {
    if (cb::USBDeviceAvailable()) {
      mData->usbAvailable = 1;
      if (mShownKind == kDeviceISDN) {
        ReadCounts();
        if (mPanel) mPanel->BundleReloaded();
      }
      ValidatePorts();
    }
  } else if (!mData->isdnLoaded && cb::LoadAdapter(cb::kISDNBundle) == noErr) {
    mData->isdnLoaded = 1;
    mData->pciAvailable = cb::PCIDeviceAvailable();
    mData->usbAvailable = cb::USBDeviceAvailable();
    mData->sharingAvailable = cb::VinShareAvailable();
    if (ButtonIndexOfKind(kDeviceISDN) >= 0) {
      HiliteBundle(kDeviceISDN, true);
      if (mShownKind == kDeviceISDN) {
        ReadCounts();
        ShowKindAgain(kDeviceISDN);
      }
    } else {
      AddNewBundle();
    }
  }
  if (!mData->routerLoaded && cb::LoadAdapter(cb::kRouterBundle) == noErr) {
    mData->routerLoaded = 1;
    SInt16 generation = 0;
    if (cb::GetFennowagonVersion(&generation) == noErr && generation > 0) SetRouterGeneration(generation);
    if (ButtonIndexOfKind(kDeviceRouter) >= 0) {
      HiliteBundle(kDeviceRouter, true);
      if (mShownKind == kDeviceRouter) {
        ReadCounts();
        ShowKindAgain(kDeviceRouter);
      }
    } else {
      AddNewBundle();
      if (mPanel) mPanel->BundleReloaded();
    }
  }
  // Tried after the router bundle, whose success in this same round rules the serial variant out.
  if (!mData->routerLoaded && !mData->routerOnSerial && CFNUploader::CheckDeviceCDC(nullptr, 0) == noErr) {
    mData->routerOnSerial = 1;
    if (ButtonIndexOfKind(kDeviceRouterSerial) >= 0) {
      HiliteBundle(kDeviceRouterSerial, true);
      ShowKindAgain(kDeviceRouterSerial);
    } else {
      AddNewBundle();
      if (mPanel) mPanel->BundleReloaded();
    }
  }
  if (!mData->dslLoaded) {
    if (cb::LoadAdapter(cb::kDSLBundle) != noErr) return;
    mData->dslLoaded = 1;
    // Loaded before AddNewBundle, because the annex type in these preferences selects the DSL
    // button's icon.
    DSLPreferences::LoadPreferences();
    if (ButtonIndexOfKind(kDeviceDSL) >= 0) {
      HiliteBundle(kDeviceDSL, true);
      ShowKindAgain(kDeviceDSL);
    } else {
      AddNewBundle();
    }
  }
}

// Looks for devices that have gone, by asking each loaded bundle a small question and taking an
// error as its absence. ISDN is not asked here; its loss arrives as msg_BundleUnavailable.
void CTessarDialog::VerifyBundles() {
  if (mData->routerLoaded) {
    // A busy panel may be inside the router bundle: it is not unloaded meanwhile.
    Str63 name;
    bool busy = mPanel && !mPanel->CanClose();
    if (!busy && cb::GetControllerName(cb::kRouterBundle, 1, name) != noErr) DisableBundle(kDeviceRouter);
  } else if (mData->routerOnSerial && CFNUploader::CheckDeviceCDC(nullptr, 0) != noErr) {
    DisableBundle(kDeviceRouterSerial);
  }
  if (mData->dslLoaded) {
    cb::TADSLState state;
    if (cb::GetADSLState(&state) != noErr) DisableBundle(kDeviceDSL);
  }
}

// Updates the flags for a lost device, then greys its button and selectors. The button stays in
// the table, which lets ReloadBundles revive it.
void CTessarDialog::DisableBundle(SInt32 kind) {
  switch (kind) {
    case kDeviceSharing:
      mData->sharingAvailable = cb::VinShareAvailable();
      mData->sharingOnController = 0;
      break;
    case kDeviceNetworkRouters: mData->networkRoutersKnown = 0; break;
    case kDeviceRouterSerial: mData->routerOnSerial = 0; break;
    case kDeviceRouter:
    case kDeviceDSL:
      // The panel's tasks may be inside the bundle: the panel goes (and stops
      // them) before the bundle's code is unloaded.
      if (kind == mShownKind) DisposeSubPanel();
      cb::UnloadUserLib(kind == kDeviceRouter ? cb::kRouterBundle : cb::kDSLBundle);
      (kind == kDeviceRouter ? mData->routerLoaded : mData->dslLoaded) = 0;
      break;
    case kDeviceISDN:
      // The ISDN bundle stays loaded; just its hardware is looked up again, since one of several
      // adapters may remain.
      mData->pciAvailable = cb::PCIDeviceAvailable();
      mData->usbAvailable = cb::USBDeviceAvailable();
      break;
    default: return;
  }
  if (kind == kDeviceISDN && mShownKind == kDeviceISDN) ReadCounts();
  if (kind == kDeviceRouter && mShownKind == kDeviceRouter) mData->numControllers = mData->numPorts = 0;
  // With ISDN on display, numPorts has just been read again: at 1 or more some ports are left, so
  // the port panel checks its ports and the button stays enabled. At 0 the device is greyed.
  if (kind == kDeviceISDN && mData->numPorts >= 1) ValidatePorts();
  else HiliteBundle(kind, false);
}

// Returns 1 if the kind has a button, else 0. Selectors and panel are touched only for the shown
// kind, because they belong to it alone.
int CTessarDialog::HiliteBundle(SInt32 kind, bool enable) {
  int at = ButtonIndexOfKind(kind);
  if (at < 0) return 0;
  mButtons[static_cast<std::size_t>(at)].pane->SetEnabled(enable);
  if (kind == mShownKind) {
    // The firmware loader keeps its own rule on the router.
    bool loader = kind != kDeviceRouter || FirmwareLoaderAllowed();
    for (int i = 0; i < mNumSelectors; ++i) {
      const PanelSelector& s = mSelectors[static_cast<std::size_t>(i)];
      // On the serial router the firmware loader is the one panel that can be enabled, matching
      // the choice made in InitPanelViews.
      bool on = enable && !(kind == kDeviceRouterSerial && s.panelID != kPanelFirmwareLoader) &&
                !(s.panelID == kPanelFirmwareLoader && !loader);
      s.pane->SetEnabled(on);
    }
    if (mPanel) mPanel->SetEnabled(enable);
  }
  return 1;
}

// ---- the class library's side ------------------------------------------------------------

void CTessarDialog::ListenToMessage(MessageT message, void* param) {
  if (message == cmd_Quit) {
    BroadcastMessage(cmd_Quit, nullptr);
  } else if (IsPanelID(message)) {
    if (message == mShownPanelID) return;
    // A panel that cannot close (an upload runs) cannot be left either.
    if (mPanel && !mPanel->CanClose()) {
      SysBeep(1);
      // The pressed selector may already show as on, so the values are set again from the panel
      // that stays.
      TogglePanelSelector();
      return;
    }
    SwitchSubPanel(message);
  } else if (message >= msg_ButtonISDN && message <= msg_ButtonRouterSerial) {
    if (message == mShownMessage) return;
    // While the serial router is shown, the plain router message means the same device, and
    // switching would just rebuild its panel.
    if (mShownMessage == msg_ButtonRouterSerial && message == msg_ButtonRouter) return;
    if (mPanel && !mPanel->CanClose()) {
      SysBeep(1);
      ToggleDeviceSelector();
      return;
    }
    SwitchBundle(message);
  } else if (message == msg_ComeToFront || message == msg_SharingStateChanged || message == msg_TraceViewGoing) {
    BroadcastMessage(message, param);
  } else if (message == msg_Description) {
    if (LPane* t = FindPaneByID(kPaneTitle); t && param) t->SetDescriptor(static_cast<ConstStringPtr>(param));
  } else if (message == kPaneLeftArrow || message == kPaneRightArrow) {
    ScrollSelectorSlider(message == kPaneLeftArrow ? -1 : 1);
    AdjustSelectorSlider();
  } else if (message == msg_BundleUnavailable) {
    // The parameter points to the device kind; a message without one is ignored.
    if (param) DisableBundle(*static_cast<SInt32*>(param));
  } else if (!ListenToDiscoveryMessage(message, param)) {
    LDialogBox::ListenToMessage(message, param);
  }
}

Boolean CTessarDialog::ObeyCommand(CommandT command, void* param) {
  if (command == cmd_Close) {
    // The command counts as handled even when a busy panel refuses the close, so it is not passed
    // on.
    AttemptClose();
    return true;
  }
  return CPeriodicalDialog::ObeyCommand(command, param);
}

void CTessarDialog::FindCommandStatus(CommandT command, Boolean& outEnabled, Boolean& outUsesMark, UInt16& outMark,
                                      Str255 outName) {
  if (command == cmd_About || command == cmd_Close || command == cmd_Quit) {
    outEnabled = true;
    return;
  }
  CPeriodicalDialog::FindCommandStatus(command, outEnabled, outUsesMark, outMark, outName);
}

Boolean CTessarDialog::AttemptClose() {
  if (mPanel && !mPanel->CanClose()) {
    SysBeep(1);
    return false;
  }
  DoClose();
  return true;
}

void CTessarDialog::DoSetBounds(const ::Rect& bounds) {
  CPeriodicalDialog::DoSetBounds(bounds);
  // Bounds can be set while the window is being created, before FinishCreateSelf has found the
  // strip. Later a new width changes how many selectors fit.
  if (!mSelectorStrip) return;
  ArrangeSelectorSlider();
  AdjustSelectorSlider();
}

void CTessarDialog::DoSetPosition(Point topLeft) {
  // The corner and a point 12 further in must both be on an active screen, so a position saved for
  // a monitor now missing is ignored. For {40, 60} the second point is {52, 72}.
  if (!OnActiveScreen(topLeft) ||
      !OnActiveScreen(Point{static_cast<SInt16>(topLeft.v + 12), static_cast<SInt16>(topLeft.h + 12)}))
    return;
  CPeriodicalDialog::DoSetPosition(topLeft);
}

void CTessarDialog::SpendTime(const EventRecord&) {
  UInt32 now = TickCount();
  // The unsigned difference stays right when the tick counter wraps. At about 60 ticks a second,
  // the limit of 120 gives a round roughly every two seconds.
  if (now - mLastRound > static_cast<UInt32>(kBundleCheckTicks)) {
    mLastRound = now;
    // Arrivals are handled before losses, so a bundle loaded in this round is also checked in it.
    ReloadBundles();
    VerifyBundles();
    if (CPreferences::Vars().sQuillomarActive) SendPing();
  }
  // Discovery is served on every call, outside the two-second round that sends the pings.
  if (CPreferences::Vars().sQuillomarActive) DoDiscoveryPeriodical();
}

}  // namespace tessarine
