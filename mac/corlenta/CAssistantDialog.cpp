/*
 * Drives the assistant from loading the router bundle to applying the user's choices.
 * FinishCreateSelf loads the adapters, waiting if the first try fails, and then shows either the
 * first page or a status text. The pages share one TAssistantData record, which FinishAssistant
 * reads at the end, so a page has to be finished before the window moves on. mCurrent steers the
 * buttons: from 0 it is an index into mPages, and -1 means that no page is shown.
 */
#include "mac/corlenta/CAssistantDialog.h"

#include <string>

#include "mac/capibundle/CapiBundle.h"
#include "mac/capibundle/PascalStrings.h"
#include "mac/corlenta/CorlentaPages.h"
#include "mac/tessarine/app/ApplicationState.h"
#include "mac/tessarine/assistant/UProviderFolders.h"
#include "mac/tessarine/auth/UAuthorization.h"
#include "mac/tessarine/auth/UNetworkService.h"
#include "mac/tessarine/panels/PaneHelpers.h"
#include "mac/tessarine/utils/StCFRef.h"
#include "platform/carbon/Events.h"
#include "platform/carbon/Resources.h"
#include "platform/powerplant/UReanimator.h"

namespace corlenta {

namespace cb = capibundle;
using cb::PToString;
using tessarine::MapResID;
using tessarine::SetPaneEnabled;
using tessarine::SetPaneVisible;
using tessarine::StCFRef;

namespace {

constexpr const char* kRouterScript = "Zelvanour Fennowagon PPP MP";
constexpr OSStatus kErrAuthorizationRefused = -60005;
// A tick is about a sixtieth of a second: 300 ticks retry about every 5 seconds, and 3600 give up
// after about a minute.
constexpr UInt32 kRetryTicks = 300;
constexpr UInt32 kWaitTicks = 3600;

void SetTextFromList(LView* view, PaneIDT id, ResIDT list, SInt16 item) {
  Str255 t;
  GetIndString(t, MapResID(list, FourCC("STR#")), item);
  tessarine::SetPaneText(view, id, t);
}

}  // namespace

CAssistantDialog::CAssistantDialog(LStream* stream) : LWindow(stream), mData(std::make_unique<TAssistantData>()) {}

CAssistantDialog::~CAssistantDialog() {
  // Sent first, while the object is still whole, so that the application can drop its pointer. The
  // page goes next because it was given a raw pointer to the record in mData, which is freed only
  // after this body.
  BroadcastMessage(msg_WindowGoing, this);
  DisposeSubPanel();
  if (mAuthorization) tessarine::FreeAuthorization(mAuthorization);
  if (mLoaded) cb::UnloadUserLib(cb::kRouterBundle);
}

void CAssistantDialog::FinishCreateSelf() {
  UReanimator::LinkListenerToControls(this, this, MapResID(kWindowID, FourCC("RidL")));
  SetLockSymbol(false);
  // Any failure of InitAssistant, not just a missing router, ends in this text. On success
  // mCurrent is still -1, so the forward step opens page 0.
  if (InitAssistant() != noErr) DisplayStatus(kStatusNoRouter);
  else SwitchSubPanel(true);
}

OSStatus CAssistantDialog::LoadAdapters() {
  OSStatus err = cb::LoadAdapter(cb::kRouterBundle);
  // Set before the queries below, so the destructor unloads the bundle even when one of them
  // fails.
  if (err == noErr) mLoaded = true;
  if (err == noErr) err = cb::GetNumberOfControllers(cb::kRouterBundle, &mData->numControllers);
  for (UInt16 c = 1; err == noErr && c <= mData->numControllers; ++c) {
    // The name itself is discarded; the call only proves that each controller answers, and one
    // failure fails the whole load.
    Str63 name;
    err = cb::GetControllerName(cb::kRouterBundle, c, name);
  }
  if (err == noErr) err = cb::GetNumberOfPorts(cb::kRouterBundle, &mData->numPorts, 0);
  return err;
}

OSStatus CAssistantDialog::WaitForAdapters() {
  StDialogHandler dialog(MapResID(kWaitDialogID, FourCC("PPob")), this);
  if (LWindow* w = dialog.GetDialog()) w->Show();
  UInt32 start = TickCount(), lastTry = start;
  while (true) {
    if (dialog.DoDialog() == msg_WaitCancel) return -1;
    UInt32 now = TickCount();
    // The caller has just tried, so the first retry waits a full interval too. Unsigned
    // subtraction keeps the difference right when the tick count wraps.
    if (now - lastTry > kRetryTicks) {
      if (LoadAdapters() == noErr) return noErr;
      lastTry = now;
    }
    if (now - start > kWaitTicks) return -1;
  }
}

OSStatus CAssistantDialog::InitAssistant() {
  if (LoadAdapters() != noErr && WaitForAdapters() != noErr) return -1;
  if (mData->numControllers == 0) return -1;
  mCount = 0;
  // The second number picks the title from kTitles and is not the position: the three pages use
  // titles 1, 4 and 5.
  mPages[mCount++] = {kCountryPage, 1};
  mPages[mCount++] = {kProviderPage, 4};
  mPages[mCount++] = {kConclusionPage, 5};
  TAssistantData& d = *mData;
  d.controllerNumber = 1;
  OSStatus err = cb::GetControllerName(cb::kRouterBundle, 1, d.controllerName);
  if (err == noErr) err = cb::GetCardName(cb::kRouterBundle, 1, d.cardName);
  if (err == noErr) err = cb::GetSystemName(cb::kRouterBundle, 1, d.systemName);
  if (err != noErr) return err;
  cb::StringToP(PToString(d.systemName), d.deviceName, sizeof d.deviceName);
  return noErr;
}

void CAssistantDialog::SwitchSubPanel(bool forward) {
  int c = mCurrent, n = mCount;
  // With three pages, forward from 1 loads page 2, while forward from 2 or back from 0 only beeps
  // and refreshes the buttons.
  if (forward && c < n - 1) {
    IncludeSubPanel(mPages[++mCurrent].page);
  } else if (!forward && c > 0) {
    IncludeSubPanel(mPages[--mCurrent].page);
  } else {
    SysBeep(1);
  }
  if (mCurrent < 0) return;
  SetTextFromList(this, kPaneTitle, kTitles, mPages[mCurrent].step);
  c = mCurrent;
  bool skippable = mPage && mPage->CanBeSkipped();
  SetPaneVisible(this, kPaneSkip, true);
  SetPaneVisible(this, kPaneBack, true);
  SetTextFromList(this, kPaneNext, kNextTitles, c == n - 1 ? 2 : 1);
  SetPaneEnabled(this, kPaneBack, c != 0);
  // Skip is off on the last page. On the one before it, the page must allow skipping and a
  // D-channel value or port number must already be set, or there would be nothing to apply. The
  // test c != 0 exempts a first page from that second condition.
  if (c == n - 1) SetPaneEnabled(this, kPaneSkip, false);
  else if (c == n - 2 && c != 0)
    SetPaneEnabled(this, kPaneSkip, skippable && (mData->dChannelValue != 0 || mData->portNumber != 0));
  else SetPaneEnabled(this, kPaneSkip, skippable);
}

void CAssistantDialog::IncludeSubPanel(ResIDT page) {
  DisposeSubPanel();
  mShownPage = page;
  LoadSubPanel(page);
}

void CAssistantDialog::LoadSubPanel(ResIDT page) {
  auto* container = dynamic_cast<LView*>(FindPaneByID(kPaneSubPanel));
  ThrowIfNil_(container);
  // Hidden until the new page is built and filled, so a half-made page is not seen. The caller has
  // to dispose of the old page first, as mPage is overwritten here.
  container->Hide();
  SetPaneVisible(this, kPaneStatus, false);
  SetPaneVisible(this, kPaneSystemPrefs, false);
  mPage = UReanimator::CreateView<CPanelView>(MapResID(page, FourCC("PPob")), container, this);
  ThrowIfNil_(mPage);
  mPage->InitPanelView(mData.get());
  mPage->AddListener(this);
  container->Show();
}

void CAssistantDialog::DisposeSubPanel() {
  delete mPage;
  mPage = nullptr;
  mShownPage = -1;
}

void CAssistantDialog::DisplayStatus(OSStatus result, bool asError) {
  DisposeSubPanel();
  // With -1 the next button, now titled as quit, broadcasts cmd_Quit instead of changing pages.
  mCurrent = -1;
  SetTextFromList(this, kPaneTitle, kTitles, 6);
  std::string text = tessarine::StatusText(kStatusTexts, result, asError);
  SetPaneVisible(this, kPaneSystemPrefs, result == 0);
  SetTextFromList(this, kPaneNext, kNextTitles, 3);
  SetPaneEnabled(this, kPaneNext, true);
  SetPaneVisible(this, kPaneSkip, false);
  SetPaneVisible(this, kPaneBack, false);
  if (LPane* stat = FindPaneByID(kPaneStatus)) {
    StCFRef<CFStringRef> s(tessarine::CFStringOfText(text));
    stat->SetCFDescriptor(s);
    stat->Show();
  }
}

OSStatus CAssistantDialog::HandleAuthorization() {
  OSStatus err = noErr;
  // Works as a toggle: when already authorized, a call gives the rights back and shows the open
  // state again.
  if (mAuthorized) {
    tessarine::FreeAuthorization(mAuthorization);
    SetLockSymbol(false);
    mAuthorized = false;
    mAuthorization = nullptr;
    return noErr;
  }
  // A reference left from a refused attempt is reused, so only the authorize step is repeated.
  if (!mAuthorization) err = tessarine::InitAuthorization(&mAuthorization);
  if (err == noErr) err = tessarine::DoAuthorize(mAuthorization);
  if (err == noErr) {
    SetLockSymbol(true);
    mAuthorized = true;
  }
  return err;
}

void CAssistantDialog::SetLockSymbol(bool authorized) {
  SetPaneVisible(this, kPaneUnlock, !authorized);
  SetPaneVisible(this, kPaneLock, authorized);
}

OSStatus CAssistantDialog::FinishAssistant() {
  if (!mAuthorized) {
    HandleAuthorization();
    if (!mAuthorized) return kErrAuthorizationRefused;
  }
  TAssistantData& d = *mData;
  // The first failure is the result: a later step's success never hides it.
  OSStatus result = noErr;
  // The record stores the protocol number plus one so that 0 can mean none: a value of 3 sets
  // protocol 2.
  if (d.dChannelValue > 0)
    result = tessarine::SetDChannel(mAuthorization, static_cast<SInt16>(d.dChannelValue - 1), d.cardName);
  // An empty provider name skips this step, but a D-channel failure above does not. SetProvider
  // needs the path that PrepareNetworkService fills in, so it runs only after that succeeds.
  if (d.providerName[0]) {
    StCFRef<CFStringRef> folder(tessarine::CFStringOfText(ProviderFolder())), country(tessarine::CFStringOfP(d.countryName)),
        provider(tessarine::CFStringOfP(d.providerName)), user(tessarine::CFStringOfP(d.userDefinedName)),
        device(tessarine::CFStringOfP(d.deviceName)), script(tessarine::CFStringOfText(kRouterScript));
    std::string path;
    OSStatus r = tessarine::PrepareNetworkService(folder, country, provider, user, device, script, &path);
    if (r == noErr) r = tessarine::SetProvider(mAuthorization, path);
    if (result == noErr) result = r;
  }
  return result;
}

void CAssistantDialog::ListenToMessage(MessageT message, void*) {
  switch (message) {
    case kPaneNext:
      // Tested first because mPage is null while a status is shown, and the branches below use it
      // unchecked.
      if (mCurrent < 0) {
        BroadcastMessage(cmd_Quit, nullptr);
      } else if (mCurrent == mCount - 1) {
        mPage->FinishPanelView(false);
        OSStatus result = FinishAssistant();
        // After a refusal the last page stays up, so the user can press the button again; any
        // other result, success included, replaces it with the status.
        if (result != kErrAuthorizationRefused) DisplayStatus(result, true);
      } else {
        mPage->FinishPanelView(false);
        SwitchSubPanel(true);
      }
      break;
    case kPaneBack:
      if (mPage) mPage->FinishPanelView(false);
      SwitchSubPanel(false);
      break;
    case kPaneSkip:
      if (mPage) mPage->FinishPanelView(true);
      SwitchSubPanel(true);
      break;
    case kPaneLock:
    case kPaneUnlock: HandleAuthorization(); break;
    case kPaneSystemPrefs: tessarine::LaunchNetworkPreferences(); break;
    default: break;
  }
}

void CAssistantDialog::FindCommandStatus(CommandT command, Boolean& outEnabled, Boolean& outUsesMark, UInt16& outMark,
                                         Str255 outName) {
  if (command == 1 || command == 4 || command == 10) {
    outEnabled = true;
    return;
  }
  LWindow::FindCommandStatus(command, outEnabled, outUsesMark, outMark, outName);
}

}  // namespace corlenta
