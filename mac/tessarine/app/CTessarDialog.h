#pragma once
// The main window ('PPob' 1000): device buttons across the top ('DEVV' with
// 'BNDL' and its copies), a scrollable row of panel selectors ('SELV' with
// 'PSEL' and its copies, 'SELS' giving the visible width, arrows 'LEFT' and
// 'RGHT'), the title 'TITL' and the container 'SUBP' that shows one panel.
#include <array>

#include "mac/tessarine/app/CUDPBroadcaster.h"
#include "mac/tessarine/app/TTessarData.h"
#include "platform/macsys/Authorization.h"
#include "platform/powerplant/LPeriodical.h"
#include "platform/powerplant/LWindow.h"

namespace tessarine {

class CImageWell;
class CPanelView;

// A dialog box whose periodical the window's SpendTime serves.
class CPeriodicalDialog : public LDialogBox, public LPeriodical {
 public:
  explicit CPeriodicalDialog(LStream* stream) : LDialogBox(stream) {}
  void SpendTime(const EventRecord&) override {}
};

constexpr PaneIDT kPaneDevices = FourCC("DEVV");
constexpr PaneIDT kPaneSelectorRow = FourCC("SELV");
constexpr PaneIDT kPaneSelectorStrip = FourCC("SELS");
constexpr PaneIDT kPaneFirstButton = FourCC("BNDL");
constexpr PaneIDT kPaneFirstSelector = FourCC("PSEL");
constexpr PaneIDT kPaneContainer = FourCC("SUBP");
constexpr PaneIDT kPaneTitle = FourCC("TITL");
constexpr PaneIDT kPaneLeftArrow = FourCC("LEFT");
constexpr PaneIDT kPaneRightArrow = FourCC("RGHT");
constexpr MessageT msg_WindowGoing = 202;
constexpr MessageT msg_ButtonISDN = 32000;
constexpr MessageT msg_ButtonRouter = 32001;
constexpr MessageT msg_ButtonDSL = 32002;
constexpr MessageT msg_ButtonSharing = 32003;
constexpr MessageT msg_ButtonNetworkRouters = 32004;
constexpr MessageT msg_ButtonRouterSerial = 32005;
constexpr PaneIDT kPanelDSLConfiguration = 8000;
constexpr PaneIDT kPanelDSLState = 10000;
constexpr PaneIDT kPanelFirmwareLoader = 13000;
constexpr SInt32 kBundleCheckTicks = 120;

class CTessarDialog : public CPeriodicalDialog, public LBroadcaster, public CUDPBroadcaster {
 public:
  enum { class_ID = FourCC("TssD") };
  explicit CTessarDialog(LStream* stream);
  ~CTessarDialog() override;

  void InitTessarDialog(TTessarData* data, bool firstTime);
  void ResetTessarDialog();
  void FinishTessarDialog();
  void AddNewBundle();

  void SwitchBundle(MessageT buttonMessage);
  void SwitchSubPanel(PaneIDT panelID);
  void IncludeSubPanel(PaneIDT panelID);
  void LoadSubPanel(PaneIDT panelID);
  void DisposeSubPanel();
  bool SubPanelExists(PaneIDT panelID) const;

  void ReloadBundles();
  void VerifyBundles();
  void DisableBundle(SInt32 kind);
  int HiliteBundle(SInt32 kind, bool enable);
  void ValidatePorts();

  void InitDeviceSelectors();
  void ArrangeDeviceSelectors();
  void CleanupDeviceSelectors();
  void InitPanelViews();
  void InitViewList();
  void InitPanelSelectors();
  void ArrangePanelSelectors();
  void CleanupPanelSelectors();
  void AdjustPanelSelectors();
  void ArrangeSelectorViews();
  void ArrangeSelectorSlider();
  void AdjustSelectorSlider();
  void ScrollSelectorSlider(SInt16 count);
  void ToggleDeviceSelector();
  void TogglePanelSelector();
  void SetHelpTags();
  void SetPanelSelectorsHelpTags();
  void SetResizeAttribute(bool on);
  void GetUserBounds(::Rect& bounds) const;

  void ListenToMessage(MessageT message, void* param) override;
  Boolean ObeyCommand(CommandT command, void* param) override;
  void FindCommandStatus(CommandT command, Boolean& outEnabled, Boolean& outUsesMark, UInt16& outMark,
                         Str255 outName) override;
  void DoSetBounds(const ::Rect& bounds) override;
  void DoSetPosition(Point topLeft) override;
  void SpendTime(const EventRecord& event) override;
  Boolean AttemptClose() override;

  // For tests and the lab.
  SInt32 GetShownKind() const { return mShownKind; }
  PaneIDT GetShownPanelID() const { return mShownPanelID; }
  CPanelView* GetShownPanel() const { return mPanel; }
  int GetDeviceButtonCount() const { return mNumButtons; }
  int GetSelectorCount() const { return mNumSelectors; }
  int GetFirstShownSelector() const { return mFirstSelector; }
  int GetSelectorsThatFit() const { return mSelectorsFit; }

 protected:
  void FinishCreateSelf() override;

 private:
  struct DeviceButton {
    SInt32 kind = 0;
    MessageT message = 0;
    SInt16 helpIndex = 0;
    SInt16 iconID = 0;
    CImageWell* pane = nullptr;
  };
  struct PanelSelector {
    PaneIDT panelID = 0;
    CImageWell* pane = nullptr;
  };
  void BuildButtonTable();
  int ButtonIndexOfKind(SInt32 kind) const;
  int SelectorIndexOf(PaneIDT panelID) const;
  void ReadCounts();
  void SetSelectorStates();
  // After the kind's bundle answered again: the panel hears it, or the
  // kind's panel comes back when it went with the bundle.
  void ShowKindAgain(SInt32 kind);
  // The router's firmware can be loaded through its driver.
  bool FirmwareLoaderAllowed() const;

  TTessarData* mData = nullptr;
  std::array<DeviceButton, 6> mButtons{};
  int mNumButtons = 0;
  SInt32 mShownKind = kDeviceISDN;
  MessageT mShownMessage = msg_ButtonISDN;
  std::array<PanelSelector, 7> mSelectors{};
  int mNumSelectors = 0;
  SInt16 mSpacing = 0;
  int mSelectorsFit = 0;
  int mFirstSelector = 0;
  CPanelView* mPanel = nullptr;
  PaneIDT mShownPanelID = -1;
  AuthorizationRef mAuthorization = nullptr;  // the administrator right handed to the shown panel
  ::Rect mDevicesFrame{}, mSelectorsFrame{}, mContainerFrame{};
  SDimension16 mContainerSize{};
  UInt32 mLastRound = 0;
  LView* mDevices = nullptr;
  LView* mSelectorRow = nullptr;
  LPane* mSelectorStrip = nullptr;
  LView* mContainer = nullptr;
};

}  // namespace tessarine
