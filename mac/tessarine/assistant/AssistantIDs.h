#pragma once
// Resource numbers, pane ids and messages of the setup assistant's panel and
// pages.
#include "platform/powerplant/PP_Types.h"

namespace tessarine {

constexpr ResIDT kAssistantPanelID = 5000;  // panel, its control list and string list (title, lock help)
constexpr ResIDT kCountryPage = 5100;
constexpr ResIDT kDevicePage = 5200;
constexpr ResIDT kDChannelPage = 5300;
constexpr ResIDT kProviderPage = 5400;
constexpr ResIDT kDSLProviderPage = 5450;
constexpr ResIDT kConclusionPage = 5500;
constexpr ResIDT kEthernetPage = 5600;
constexpr ResIDT kTDSLPage = 5700;
constexpr ResIDT kAccountPage1 = 5720;
constexpr ResIDT kAccountPage2 = 5730;
constexpr ResIDT kAccountPage = 5800;
constexpr ResIDT kTDSLWarning = 5710;  // dialog and string list

constexpr ResIDT kCountryDefaults = 5099;  // by language index + 1; not shifted
constexpr ResIDT kButtonTitles = 5100;     // 1 next, 2 finish, 3 quit
constexpr ResIDT kStatusTexts = 5200;      // 1 done, 2 error "^0", 3 setup failed
constexpr ResIDT kDChannelHelp = 5300;     // by menu command
constexpr ResIDT kSummaryLabels = 5400;    // 1 country, 2 adapter, 3 protocol, 4 provider
constexpr ResIDT kProviderKinds = 5500;    // provider file names of the kinds 1 to 3; not shifted
constexpr ResIDT kDChannelMenu = 5300;

constexpr PaneIDT kPaneSubPanel = FourCC("SUBP");
constexpr PaneIDT kPaneNext = FourCC("NEXT");
constexpr PaneIDT kPaneBack = FourCC("BACK");
constexpr PaneIDT kPaneSkip = FourCC("SKIP");
constexpr PaneIDT kPaneLock = FourCC("LOCK");
constexpr PaneIDT kPaneUnlock = FourCC("ULCK");
constexpr PaneIDT kPaneStatus = FourCC("STAT");
constexpr PaneIDT kPaneSystemPrefs = FourCC("SYSP");

constexpr PaneIDT kPaneAdapters = FourCC("ADAP");
constexpr PaneIDT kPaneDChannel = FourCC("DCPR");
constexpr PaneIDT kPaneDChannelHelp = FourCC("HELP");
constexpr PaneIDT kPanePorts = FourCC("PRTs");
constexpr PaneIDT kPaneProviders = FourCC("ISPs");
constexpr PaneIDT kPaneSummary = FourCC("CONC");
constexpr PaneIDT kPaneCountries = FourCC("CNTR");
constexpr PaneIDT kPaneEthernet = 1;
constexpr MessageT msg_WarningOK = 900;

constexpr OSStatus kStatusSetupFailed = 3;
constexpr OSStatus kErrAuthorizationRefused = -60005;

}  // namespace tessarine
