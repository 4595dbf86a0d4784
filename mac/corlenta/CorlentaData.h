#pragma once
// The record the pages of Corlenta fill: one per window, allocated cleared;
// a zero length byte means nothing was chosen.
#include "platform/cf/MacTypes.h"
#include "platform/powerplant/PP_Types.h"

namespace corlenta {

struct TAssistantData {
  UInt16 numControllers = 0;
  UInt16 numPorts = 0;
  UInt16 controllerNumber = 0;
  Str63 controllerName = {};
  Str63 cardName = {};
  Str63 systemName = {};
  SInt16 dChannelValue = 0;  // protocol number + 1; 0 none
  Str63 dChannelDescriptor = {};
  UInt16 portNumber = 0;
  Str63 portSuffix = {};
  Str63 deviceName = {};
  Str63 userDefinedName = {};
  Str63 countryName = {};
  Str63 providerName = {};
};

// Resource numbers, panes and messages.
constexpr ResIDT kWindowID = 1000;  // window, control list
constexpr ResIDT kWaitDialogID = 2000;
constexpr ResIDT kNextTitles = 1000;   // 1 next, 2 finish, 3 quit
constexpr ResIDT kStatusTexts = 1100;  // 1 done, 2 error "^0", 3 no router
constexpr ResIDT kTitles = 1200;       // page titles by step, summary labels 2 to 4, 6 the status title
constexpr ResIDT kLoginItemStrings = 6000;  // 2: the program's login-item path; not shifted
constexpr ResIDT kCountryPage = 1100;
constexpr ResIDT kDevicePage = 1200;
constexpr ResIDT kDChannelPage = 1300;  // page, its menu and its help texts
constexpr ResIDT kProviderPage = 1400;
constexpr ResIDT kConclusionPage = 1500;
constexpr MessageT msg_WaitCancel = 901;
constexpr MessageT msg_WindowGoing = 202;  // the window, as it goes
constexpr OSStatus kStatusNoRouter = 3;

constexpr PaneIDT kPaneSubPanel = FourCC("SUBP");
constexpr PaneIDT kPaneNext = FourCC("NEXT");
constexpr PaneIDT kPaneBack = FourCC("BACK");
constexpr PaneIDT kPaneSkip = FourCC("SKIP");
constexpr PaneIDT kPaneLock = FourCC("LOCK");
constexpr PaneIDT kPaneUnlock = FourCC("ULCK");
constexpr PaneIDT kPaneTitle = FourCC("TITL");
constexpr PaneIDT kPaneStatus = FourCC("STAT");
constexpr PaneIDT kPaneSystemPrefs = FourCC("SYSP");
constexpr PaneIDT kPaneCountries = FourCC("COUR");
constexpr PaneIDT kPaneAdapters = FourCC("ADAP");
constexpr PaneIDT kPaneDChannel = FourCC("DCPR");
constexpr PaneIDT kPaneDChannelHelp = FourCC("HELP");
constexpr PaneIDT kPanePorts = FourCC("PRTs");
constexpr PaneIDT kPaneProviders = FourCC("ISPs");
constexpr PaneIDT kPaneSummary = FourCC("CONC");

}  // namespace corlenta
