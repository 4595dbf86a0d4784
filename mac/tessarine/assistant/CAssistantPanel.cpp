/*
 * Leads the user through a list of setup pages for one of three device bundles and then applies
 * the answers. SetupAssistant picks the list, SwitchSubPanel moves an index through it and
 * IncludeSubPanel replaces the shown page. The pages share one TAssistantData record, which
 * FinishAssistant turns into tool calls and driver settings once an authorization is held. While a
 * status text stands in place of a page, mCurrent is -1 and the Next button quits. InitPanelView
 * has to come first, because it stores the device data from which the list is built.
 */
#include "mac/tessarine/assistant/CAssistantPanel.h"

#include <cstring>
#include <string>

#include "mac/capibundle/PascalStrings.h"
#include "mac/tessarine/panels/PaneHelpers.h"
#include "mac/tessarine/app/ApplicationState.h"
#include "mac/tessarine/assistant/AssistantIDs.h"
#include "mac/tessarine/assistant/AssistantPages.h"
#include "mac/tessarine/assistant/UProviderFolders.h"
#include "mac/tessarine/auth/UAuthorization.h"
#include "mac/tessarine/auth/UNetworkService.h"
#include "mac/tessarine/prefs/DSLPreferences.h"
#include "mac/tessarine/utils/StCFRef.h"
#include "platform/carbon/Events.h"
#include "platform/carbon/HelpManager.h"
#include "platform/carbon/Resources.h"
#include "platform/powerplant/LControl.h"
#include "platform/powerplant/UReanimator.h"

namespace tessarine {

namespace cb = capibundle;
using cb::PToString;
using cb::StringToP;

namespace {

// FinishAssistant picks one of these by bundle type and hands it to PrepareNetworkService. They
// are data for the network service, not text for display.
constexpr const char* kISDNScript = "Zelvanour Port PPP MP";
constexpr const char* kRouterScript = "Zelvanour Fennowagon PPP MP";

void SetHelp(LView* view, PaneIDT id, SInt16 index) {
  auto* c = dynamic_cast<LControl*>(view->FindPaneByID(id));
  if (!c) return;
  HMHelpContentRec help;
  help.content[0].contentType = kHMPascalStrContent;
  GetIndString(help.content[0].tagString, MapResID(kAssistantPanelID, FourCC("STR#")), index);
  // The short and the expanded help tag show the same text.
  help.content[1] = help.content[0];
  HMSetControlHelpContent(c->GetMacControl(), &help);
}

void SetTitle(LView* view, PaneIDT id, SInt16 index) {
  Str255 t;
  GetIndString(t, MapResID(kButtonTitles, FourCC("STR#")), index);
  if (LPane* p = view->FindPaneByID(id)) p->SetDescriptor(t);
}


}  // namespace

CAssistantPanel::CAssistantPanel(LStream* stream) : CPanelView(stream), mData(std::make_unique<TAssistantData>()) {}

CAssistantPanel::~CAssistantPanel() {
  // The page holds a bare pointer to the record in mData. It is deleted here in the body, while
  // that member still exists.
  delete mPage;
  mPage = nullptr;
  if (mAuthorization) FreeAuthorization(mAuthorization);
}

void CAssistantPanel::FinishCreateSelf() {
  // The subpanes exist by the time FinishCreateSelf runs, so the buttons can be linked and found
  // here but not yet in the constructor.
  UReanimator::LinkListenerToControls(this, this, MapResID(kAssistantPanelID, FourCC("RidL")));
  HMSetHelpTagsDisplayed(true);
  SetHelp(this, kPaneUnlock, 2);
  SetHelp(this, kPaneLock, 3);
}

void CAssistantPanel::InitPanelView(TTessarData* data) {
  ThrowIfNil_(data);
  mTessarData = data;
  InitAssistant();
  SetLockSymbol();
}

void CAssistantPanel::BundleChanged() {
  // Without a page there is nothing to restart: either InitPanelView has not run and mTessarData
  // may be null, or a status text is showing and stays.
  if (mPage) InitAssistant();
}

bool CAssistantPanel::GetDefaultButtonID(PaneIDT& id) {
  id = kPaneNext;
  return true;
}

bool CAssistantPanel::GetTitleDescriptor(Str255 title) {
  // The length byte does not count itself, so a title of 9 characters needs 10 bytes copied. The
  // argument is read here, not filled.
  std::memcpy(mTitle, title, title[0] + 1u);
  return false;
}

void CAssistantPanel::InitAssistant() {
  // Just the two counts are refreshed. Answers given before a restart stay in the record and are
  // offered again by the pages.
  mData->numControllers = mTessarData->numControllers;
  mData->numPorts = mTessarData->numPorts;
  if (SetupAssistant() != noErr) {
    DisplayStatus(kStatusSetupFailed);
    return;
  }
  // SetupAssistant left mCurrent at -1, so one step forward shows page 0.
  SwitchSubPanel(true, false);
}

OSStatus CAssistantPanel::SetupAssistant() {
  mCurrent = -1;
  mCount = 0;
  SInt32 kind = mTessarData->deviceKind;
  // Only the three bundles have an assistant (the router on its serial line has none).
  if (kind != cb::kISDNBundle && kind != cb::kRouterBundle && kind != cb::kDSLBundle) return paramErr;
  mData->bundleType = static_cast<cb::EBundleType>(kind);
  auto pages = [&](std::initializer_list<ResIDT> list) {
    // mPages has room for five entries, which the longest lists below use up. A longer list needs
    // a larger array.
    for (ResIDT p : list) mPages[mCount++] = p;
  };
  // A router counts as one controller whatever numControllers says. An ISDN bundle with 0 or
  // several controllers gets the device page instead.
  bool oneController = mData->bundleType == cb::kRouterBundle ||
                       (mData->bundleType == cb::kISDNBundle && mData->numControllers == 1);
  if (mData->bundleType == cb::kRouterBundle) pages({kCountryPage, kProviderPage, kConclusionPage});
  else if (mData->bundleType == cb::kDSLBundle) pages({kCountryPage, kDSLProviderPage, kAccountPage, kEthernetPage, kConclusionPage});
  else if (oneController) pages({kCountryPage, kDChannelPage, kProviderPage, kConclusionPage});
  else pages({kCountryPage, kDevicePage, kDChannelPage, kProviderPage, kConclusionPage});
  // DSL also returns here, so its setup asks for no controller names.
  if (!oneController) return noErr;
  TAssistantData& d = *mData;
  d.controllerNumber = 1;
  OSStatus err = cb::GetControllerName(d.bundleType, 1, d.controllerName);
  if (err == noErr) err = cb::GetCardName(d.bundleType, 1, d.cardName);
  if (err == noErr) err = cb::GetSystemName(d.bundleType, 1, d.systemName);
  if (err != noErr) return err;
  // With no device page to choose on, the system name of controller 1 becomes the device name that
  // goes into the network service.
  std::memcpy(d.deviceName, d.systemName, d.systemName[0] + 1u);
  return noErr;
}

void CAssistantPanel::SwitchSubPanel(bool forward, bool skipped) {
  int c = mCurrent, n = mCount;
  ResIDT current = c >= 0 ? mPages[c] : -1;
  int next = c;
  if (current == kDSLProviderPage && forward && c < n - 1) {
    if (mData->bundleType == cb::kDSLBundle && skipped) {
      // In the DSL list the provider page is at 1, so skipping it goes to 3, the Ethernet page,
      // past the account page at 2.
      next = c + 2;  // no account without a provider
    } else {
      if (mData->bundleType == cb::kDSLBundle) {
        SInt32 kind = mData->providerKind;
        // The account entry is rewritten on every pass, so going back and choosing another
        // provider also changes the login page that follows.
        mPages[c + 1] = kind == 1 ? kTDSLPage : kind == 2 ? kAccountPage1 : kind == 3 ? kAccountPage2 : kAccountPage;
      }
      next = c + 1;
    }
  } else if (current == kEthernetPage && !forward && c > 0) {
    // Going back mirrors the way forward. From index 3 it leads to the login page at 2 if an
    // account was entered, otherwise straight to the provider page at 1.
    next = mData->bundleType == cb::kDSLBundle && mData->accountEntered ? c - 1 : c - 2;
  } else if (forward && c < n - 1) {
    next = c + 1;
  } else if (!forward && c > 0) {
    next = c - 1;
  } else {
    SysBeep(1);
    return;
  }
  if (next < 0 || next >= n) {
    SysBeep(1);
    return;
  }
  mCurrent = next;
  IncludeSubPanel(mPages[mCurrent]);
  // The buttons come last because SetButtons asks the new page whether it can be skipped.
  SetButtons();
}

void CAssistantPanel::SetButtons() {
  int c = mCurrent, n = mCount;
  bool skippable = mPage && mPage->CanBeSkipped();
  SetPaneVisible(this, kPaneSkip, true);
  SetPaneVisible(this, kPaneBack, true);
  SetPaneEnabled(this, kPaneNext, true);
  if (c == 0) {
    SetTitle(this, kPaneNext, 1);
    SetPaneEnabled(this, kPaneSkip, skippable);
    SetPaneEnabled(this, kPaneBack, false);
  } else if (c == n - 1) {
    SetTitle(this, kPaneNext, 2);
    SetPaneEnabled(this, kPaneSkip, false);
    SetPaneEnabled(this, kPaneBack, true);
  } else {
    SetTitle(this, kPaneNext, 1);
    SetPaneEnabled(this, kPaneBack, true);
    // On the page before the conclusion, Skip needs an earlier choice. For DSL without a provider,
    // skipping the Ethernet page as well would leave FinishAssistant nothing to do.
    bool chosen = mData->bundleType == cb::kDSLBundle ? mData->providerName[0] != 0
                                                       : mData->dChannelValue != 0 || mData->portNumber != 0;
    SetPaneEnabled(this, kPaneSkip, skippable && (c != n - 2 || chosen));
  }
  // With no controller there is no device to choose, so the user cannot go on from the device
  // page.
  if (mPages[c] == kDevicePage && mData->numControllers == 0) SetPaneEnabled(this, kPaneNext, false);
}

void CAssistantPanel::IncludeSubPanel(ResIDT page) {
  DisposeSubPanel();
  mShownPage = page;
  auto* container = dynamic_cast<LView*>(FindPaneByID(kPaneSubPanel));
  ThrowIfNil_(container);
  SetPaneVisible(this, kPaneStatus, false);
  SetPaneVisible(this, kPaneSystemPrefs, false);
  // The container stays hidden while the page is built and filled, so no half-finished page is
  // seen.
  container->Hide();
  mPage = UReanimator::CreateView<CSubView>(MapResID(page, FourCC("PPob")), container, this);
  ThrowIfNil_(mPage);
  mPage->InitPanelView(mData.get());
  // The panel listens after the page has filled its fields, so nothing broadcast during that step
  // reaches ListenToMessage.
  mPage->AddListener(this);
  container->Show();
}

void CAssistantPanel::DisposeSubPanel() {
  delete mPage;
  mPage = nullptr;
  mShownPage = -1;
}

void CAssistantPanel::DisplayResult(OSStatus result) { DisplayStatus(result, true); }

void CAssistantPanel::DisplayStatus(OSStatus result, bool asError) {
  DisposeSubPanel();
  // From here on ListenToMessage treats Next as Quit, which fits the changed title and the hidden
  // Skip and Back buttons.
  mCurrent = -1;
  std::string text = StatusText(kStatusTexts, result, asError);
  SetPaneVisible(this, kPaneSystemPrefs, result == 0);
  SetTitle(this, kPaneNext, 3);
  SetPaneEnabled(this, kPaneNext, true);
  SetPaneVisible(this, kPaneSkip, false);
  SetPaneVisible(this, kPaneBack, false);
  if (LPane* stat = FindPaneByID(kPaneStatus)) {
    StCFRef<CFStringRef> s(CFStringOfText(text));
    stat->SetCFDescriptor(s);
    stat->Show();
  }
}

// Works as a toggle: when authorized it gives the right up, otherwise it asks for it. After a
// refusal the reference is kept and used again by the next attempt, and the destructor frees it if
// it is still held.
OSStatus CAssistantPanel::HandleAuthorization() {
  OSStatus err = noErr;
  if (mAuthorized) {
    FreeAuthorization(mAuthorization);
    mAuthorized = false;
    mAuthorization = nullptr;
    return noErr;
  }
  if (!mAuthorization) err = InitAuthorization(&mAuthorization);
  if (err == noErr) err = DoAuthorize(mAuthorization);
  if (err == noErr) mAuthorized = true;
  return err;
}

void CAssistantPanel::SetLockSymbol() {
  SetPaneVisible(this, kPaneUnlock, !mAuthorized);
  SetPaneVisible(this, kPaneLock, mAuthorized);
}

OSStatus CAssistantPanel::FinishAssistant() {
  if (!mAuthorized) {
    // The return value is not needed, because mAuthorized tells whether the right was obtained.
    // The toggle cannot drop a held right here, since this branch runs only without one.
    HandleAuthorization();
    SetLockSymbol();
    if (!mAuthorized) return kErrAuthorizationRefused;
  }
  TAssistantData& d = *mData;
  // The first failure is the result: a later step's success never hides it.
  OSStatus result = noErr;
  auto note = [&](OSStatus r) {
    if (result == noErr) result = r;
  };
  if (d.bundleType == cb::kISDNBundle || d.bundleType == cb::kRouterBundle) {
    // The record keeps the protocol number plus one so that 0 can mean "not chosen": a stored 4 is
    // sent as 3.
    if (d.dChannelValue > 0) note(SetDChannel(mAuthorization, static_cast<SInt16>(d.dChannelValue - 1), d.cardName));
    if (d.providerName[0]) {
      StCFRef<CFStringRef> folder(CFStringOfText(ISDNProviderFolder())), country(CFStringOfP(d.countryName)),
          provider(CFStringOfP(d.providerName)), user(CFStringOfP(d.userDefinedName)), device(CFStringOfP(d.deviceName)),
          script(CFStringOfText(d.bundleType == cb::kISDNBundle ? kISDNScript : kRouterScript));
      std::string path;
      OSStatus r = PrepareNetworkService(folder, country, provider, user, device, script, &path);
      // SetProvider runs only when a service file was written. Otherwise the error of the
      // preparation is the one noted.
      note(r == noErr ? SetProvider(mAuthorization, path) : r);
    }
    return result;
  }
  if (d.bundleType != cb::kDSLBundle) return noErr;
  if (d.providerName[0]) {
    StCFRef<CFStringRef> folder(CFStringOfText(DSLProviderFolder())), country(CFStringOfP(d.countryName)),
        file(CFStringOfP(d.providerName));
    note(WriteProvider(mAuthorization, folder, country, file, static_cast<char>(d.annexType)));
  }
  // Skipping the Ethernet page clears this flag. The provider is then still written, but no
  // service is made and the driver configuration is left alone.
  if (!d.createNetworkService) return result;
  StCFRef<CFStringRef> templateFile(CFStringOfText(DSLProviderFile()));
  std::string path;
  OSStatus r = PrepareNetworkService(&d, templateFile, &path);
  note(r == noErr ? SetProvider(mAuthorization, path) : r);
  cb::tCardConfigRec config{};
  DSLPreferences::FillInTDSLPreferences(&config);
  note(cb::SetADSLConfig(&config));
  return result;
}

void CAssistantPanel::ListenToMessage(MessageT message, void*) {
  switch (message) {
    case kPaneNext:
      if (mCurrent < 0) {
        BroadcastMessage(cmd_Quit, nullptr);
      } else if (mCurrent == mCount - 1) {
        mPage->FinishPanelView(false, false);
        // A refused authorization keeps the conclusion page in place, so the user can press the
        // button again. Any other result replaces the page with a status text.
        OSStatus result = FinishAssistant();
        // A bundle's own (positive) error is no status text of its own.
        if (result != kErrAuthorizationRefused) DisplayResult(result);
      } else if (mPage->FinishPanelView(false, false)) {
        SwitchSubPanel(true, false);
      }
      break;
    case kPaneBack:
      // The result is ignored on the way back and on a skip, so a page cannot hold the user there.
      if (mPage) mPage->FinishPanelView(false, true);
      SwitchSubPanel(false, false);
      break;
    case kPaneSkip:
      if (mPage) mPage->FinishPanelView(true, false);
      SwitchSubPanel(true, true);
      break;
    case kPaneLock:
    case kPaneUnlock:
      HandleAuthorization();
      SetLockSymbol();
      break;
    case kPaneSystemPrefs: LaunchNetworkPreferences(); break;
    default: break;
  }
}

}  // namespace tessarine
