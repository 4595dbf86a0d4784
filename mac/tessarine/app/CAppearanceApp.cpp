/*
 * Runs the application from start to quit: it registers classes, loads preferences and driver
 * bundles, opens the one main window and answers commands and broadcasts. StartUp goes through
 * ObeyCommand to DoNew, which makes the shared record mData, has InitTessarData fill it by way of
 * LoadAdapters and, if need be, WaitForAdapters, and lends the window a bare pointer to it. The
 * record and the loaded bundles go with that window: UnbindAll drops them when opening fails,
 * ListenToMessage when the window reports that it is going.
 */
#include "mac/tessarine/app/CAppearanceApp.h"

#include <cstring>

#include "mac/capibundle/CapiBundle.h"
#include "mac/tessarine/app/ApplicationState.h"
#include "mac/tessarine/app/CTessarDialog.h"
#include "mac/tessarine/app/TessarineResources.h"
#include "mac/tessarine/controls/CColorPane.h"
#include "mac/tessarine/trace/CFind.h"
#include "mac/tessarine/trace/CLoader.h"
#include "mac/tessarine/controls/CEditTextIP.h"
#include "mac/tessarine/controls/CImageWell.h"
#include "mac/tessarine/controls/CPictContainer.h"
#include "mac/tessarine/controls/LThemeTextBox.h"
#include "mac/tessarine/prefs/CPreferences.h"
#include "mac/tessarine/prefsdialog/CPreferencesDialog.h"
#include "mac/tessarine/sharing/CVinShare.h"
#include "mac/tessarine/prefs/DSLPreferences.h"
#include "mac/tessarine/router/CFNUploader.h"
#include "platform/carbon/Appearance.h"
#include "platform/carbon/Script.h"
#include "platform/macsys/Gestalt.h"
#include "platform/powerplant/UControlRegistry.h"
#include "platform/powerplant/UReanimator.h"

namespace tessarine {

namespace cb = capibundle;

CAppearanceApp::CAppearanceApp() {
  SInt32 appearance = 0;
  // The attribute is a bit number, so it is shifted into a mask; the client is registered only
  // where the Appearance Manager is present.
  if (Gestalt(gestaltAppearanceAttr, &appearance) == noErr && (appearance & (1 << gestaltAppearanceExists)))
    RegisterAppearanceClient();
  RegisterClasses();
  // The system script's language picks the index. This comes before a menu bar or window is made,
  // because their resource ids are shifted by it.
  SetLanguage(tessarine::MapLanguage(static_cast<SInt16>(GetScriptVariable(smSystemScript, smScriptLang))));
}

CAppearanceApp::~CAppearanceApp() {
  // The window goes first, while the record it points to still exists: mData is destroyed only
  // after this body. Deleting a null pointer does nothing.
  delete mMainWindow;
  CPreferences::SyncPreferences(kAllPrefs);
}

SInt16 CAppearanceApp::MapLanguage(SInt16 languageCode) { return tessarine::MapLanguage(languageCode); }
ResIDT CAppearanceApp::MapResID(ResIDT id, ResType type) { return tessarine::MapResID(id, type); }
SInt16 CAppearanceApp::GetLanguage() { return tessarine::GetLanguage(); }

std::string CAppearanceApp::ISDN_ProviderFolder() { return tessarine::ISDNProviderFolder(); }
std::string CAppearanceApp::DSL_ProviderFolder() { return tessarine::DSLProviderFolder(); }
std::string CAppearanceApp::DSL_ProviderFile() { return tessarine::DSLProviderFile(); }

// Windows are built from PPob resources that name their panes by class id, so a class used in one
// must be registered here before LWindow::CreateWindow or the waiting dialog meets it.
void CAppearanceApp::RegisterClasses() {
  RegisterClass_(LDialogBox);
  RegisterClass_(LPane);
  RegisterClass_(LPicture);
  RegisterClass_(LRadioGroupView);
  RegisterClass_(LTabGroupView);
  RegisterClass_(LView);
  RegisterClass_(LWindow);
  RegisterClass_(LCaption);
  RegisterClass_(LUndoer);
  RegisterClass_(LKeyScrollAttachment);
  RegisterClass_(LColorEraseAttachment);
  UControlRegistry::RegisterClasses();
  RegisterClass_(LThemeTextBox);
  RegisterClass_(CColorPane);
  RegisterClass_(CIconControl);
  RegisterClass_(CImageWell);
  RegisterClass_(CIntegerEditText);
  RegisterClass_(CPictContainer);
  RegisterClass_(CThemeTextBox);
  RegisterClass_(CTessarDialog);
  RegisterClass_(CBevelButton);
  RegisterClass_(CEditTextIP);
  RegisterPanelClasses();
}

void CAppearanceApp::MakeMenuBar() {
  mMenuBar = std::make_unique<LMenuBar>(tessarine::MapResID(1000, FourCC("MBAR")));
  if (LMenu* apple = mMenuBar->FetchMenu(128)) {
    Str255 text;
    // Here MapResID shifts a position within string list 128, not a resource id: German, index 2,
    // takes string 3. An empty string leaves the menu's own text in place.
    GetIndString(text, 128, tessarine::MapResID(1, kAnyResType));
    if (text[0]) SetMenuItemText(apple->GetMacMenuH(), 1, text);
  }
}

// Preferences have to be in memory before StartUp, since InitTessarData looks at the stored router
// addresses to decide whether it must wait for a driver.
void CAppearanceApp::Initialize() {
  // Open Transport needs no setting up here.
  CPreferences::LoadPreferences(kAllPrefs);
}

void CAppearanceApp::StartUp() { ObeyCommand(cmd_New, nullptr); }

// ---- the main window and the bundles ------------------------------------------------------

void CAppearanceApp::DoNew() {
  auto data = std::make_unique<TTessarData>();
  // The record must be in place before InitTessarData, which dereferences mData without a check.
  mData = std::move(data);
  CTessarDialog* window = nullptr;
  try {
    if (InitTessarData() != noErr) {
      // Nothing to show: the bundles bound meanwhile go, and so does the record.
      UnbindAll();
      return;
    }
    window = dynamic_cast<CTessarDialog*>(LWindow::CreateWindow(kMainWindowID, this));
    ThrowIfNil_(window);
    mMainWindow = window;
    Str255 title;
    GetIndString(title, tessarine::MapResID(400, FourCC("STR#")), 1);
    window->SetDescriptor(title);
    window->AddListener(this);
    window->InitTessarDialog(mData.get(), true);
    window->Show();
  } catch (const LException&) {
    // The command ends silently; what it made goes.
    if (window) {
      // The listener is taken off first, so that nothing the window broadcasts while it is deleted
      // comes back to ListenToMessage.
      window->RemoveListener(this);
      delete window;
    }
    mMainWindow = nullptr;
    UnbindAll();
  }
}

// UnloadAdapters handles the bundles flagged as loaded; the loop then catches those still bound
// although their loading failed. The flags live in the record, so it is released last.
void CAppearanceApp::UnbindAll() {
  UnloadAdapters();
  for (cb::EBundleType t : {cb::kISDNBundle, cb::kRouterBundle, cb::kDSLBundle})
    if (cb::IsBound(t)) cb::UnloadUserLib(t);
  mData.reset();
}

// Fills the record and picks the device shown first. An error means there is nothing to show, or
// that the chosen bundle could not give its counts.
OSStatus CAppearanceApp::InitTessarData() {
  TTessarData& d = *mData;
  if (!d.routerOnSerial && CFNUploader::CheckDeviceCDC(nullptr, 0) == noErr) d.routerOnSerial = 1;
  if (!CPreferences::Vars().sQuillomarAddresses.empty()) d.networkRoutersKnown = 1;
  OSStatus err = LoadAdapters();
  // The waiting dialog appears only when no bundle loaded and no router is known by serial port or
  // network address; one known router is enough to open the window at once.
  if (err != noErr && !d.routerOnSerial && !d.networkRoutersKnown) {
    err = WaitForAdapters(false);
    if (err != noErr) return err;
  }
  // The first match wins: with both the ISDN and DSL bundles loaded the kind is ISDN, and the DSL
  // bundle stays loaded beside it.
  if (d.isdnLoaded) {
    d.pciAvailable = cb::PCIDeviceAvailable();
    d.usbAvailable = cb::USBDeviceAvailable();
    d.sharingAvailable = cb::VinShareAvailable();
    d.deviceKind = kDeviceISDN;
  } else if (d.routerLoaded) {
    d.deviceKind = kDeviceRouter;
  } else if (d.dslLoaded) {
    d.deviceKind = kDeviceDSL;
  } else if (d.routerOnSerial) {
    d.deviceKind = kDeviceRouterSerial;
  } else if (d.networkRoutersKnown) {
    // Only network routers: their panel, with no controllers or ports.
    d.deviceKind = kDeviceNetworkRouters;
  }
  d.numControllers = d.numPorts = 0;
  if (d.deviceKind != kDeviceISDN && d.deviceKind != kDeviceRouter) return noErr;
  // Only the ISDN and router kinds get here, and the cast needs those two values to equal the
  // matching bundle types. The other kinds have left with both counts at zero.
  auto bundle = static_cast<cb::EBundleType>(d.deviceKind);
  if ((err = cb::GetNumberOfControllers(bundle, &d.numControllers)) != noErr) return err;
  return cb::GetNumberOfPorts(bundle, &d.numPorts, 0);
}

// Tries each bundle not yet loaded and succeeds as soon as one is loaded. If ISDN fails but DSL
// loads, the result is noErr; if none loads, the caller gets the ISDN error. The flags let
// WaitForAdapters call this again and again.
OSStatus CAppearanceApp::LoadAdapters() {
  TTessarData& d = *mData;
  OSStatus isdnErr = noErr;
  // A bundle that is loaded already is not loaded again.
  if (!d.isdnLoaded) {
    isdnErr = cb::LoadAdapter(cb::kISDNBundle);
    if (isdnErr == noErr) d.isdnLoaded = 1;
  }
  if (!d.routerLoaded && cb::LoadAdapter(cb::kRouterBundle) == noErr) {
    d.routerLoaded = 1;
    SInt16 generation = 0;
    // A failed call or a generation of zero or less leaves the earlier value, at first 2,
    // untouched.
    if (cb::GetFennowagonVersion(&generation) == noErr && generation > 0) SetRouterGeneration(generation);
  }
  if (!d.dslLoaded && cb::LoadAdapter(cb::kDSLBundle) == noErr) {
    d.dslLoaded = 1;
    DSLPreferences::LoadPreferences();
  }
  return d.isdnLoaded || d.routerLoaded || d.dslLoaded ? noErr : isdnErr;
}

void CAppearanceApp::UnloadAdapters() {
  if (!mData) return;
  if (mData->isdnLoaded) cb::UnloadUserLib(cb::kISDNBundle);
  if (mData->routerLoaded) cb::UnloadUserLib(cb::kRouterBundle);
  if (mData->dslLoaded) cb::UnloadUserLib(cb::kDSLBundle);
  // Cleared flags make a second call harmless and let LoadAdapters load the bundles anew.
  mData->isdnLoaded = mData->routerLoaded = mData->dslLoaded = 0;
}

// Keeps a cancellable dialog up until a bundle loads or, after a sharing change, the sharing state
// is no longer 1. Cancelling or running out of time returns -1. At about 60 ticks a second, it
// tries roughly every 5 seconds and gives up after about a minute.
OSStatus CAppearanceApp::WaitForAdapters(bool fromSharing) {
  if (fromSharing && mMainWindow) mMainWindow->StopIdling();
  OSStatus result = -1;
  {
    StDialogHandler dialog(tessarine::MapResID(kWaitDialogID, FourCC("PPob")), this);
    UInt32 start = TickCount(), lastTry = start;
    while (true) {
      MessageT message = dialog.DoDialog();
      if (message == msg_Cancel) break;
      UInt32 now = TickCount();
      // The unsigned difference stays right when the tick count wraps: from FFFFFFF0 to 10 hex is
      // 32 ticks. As lastTry begins at start, the first attempt also waits its full interval.
      if (now - lastTry > static_cast<UInt32>(kRetryTicks)) {
        cb::EVSError state = 0;
        if (fromSharing && cb::GetVinShareState(&state) == noErr && state != 1) {
          result = noErr;
          break;
        }
        if (LoadAdapters() == noErr) {
          result = noErr;
          break;
        }
        lastTry = now;
      }
      if (now - start > static_cast<UInt32>(kWaitTicks)) break;
    }
  }
  // The bundle checks go on however the wait ended.
  if (fromSharing && mMainWindow) mMainWindow->StartIdling();
  return result;
}

void CAppearanceApp::DoPreferences() {
  ResIDT id = tessarine::MapResID(kPreferencesWindowID, FourCC("PPob"));
  // MapResID falls back to the base id without checking that it exists, so this test catches the
  // case where neither version is there.
  if (!GetResource(FourCC("PPob"), id)) {
    SysBeep(1);
    return;
  }
  auto* dialog = dynamic_cast<CPreferencesDialog*>(LWindow::CreateWindow(id, this));
  ThrowIfNil_(dialog);
  dialog->AddListener(this);
  // The record may be null here, because Preferences is also enabled while no main window is open.
  dialog->InitDialog(mData.get());
  dialog->Show();
}

void CAppearanceApp::ReadISDNCounts() {
  if (!mData) return;
  cb::GetNumberOfControllers(cb::kISDNBundle, &mData->numControllers);
  cb::GetNumberOfPorts(cb::kISDNBundle, &mData->numPorts, 0);
}

// ---- commands and messages -------------------------------------------------------------------

Boolean CAppearanceApp::ObeyCommand(CommandT command, void* param) {
  switch (command) {
    case cmd_New: DoNew(); return true;
    case cmd_Preferences: DoPreferences(); return true;
    case cmd_Close:
      if (mMainWindow) mMainWindow->AttemptClose();
      return true;
    case cmd_Dock:
      if (mMainWindow) CollapseWindow(mMainWindow->GetMacWindow(), true);
      return true;
    case cmd_Hide:
      if (mMainWindow) mMainWindow->IsVisibleSelf() ? mMainWindow->Hide() : mMainWindow->Show();
      return true;
    case cmd_DetachFind:
      CFind::SetActive(false);
      return true;
    default: return LDocApplication::ObeyCommand(command, param);
  }
}

void CAppearanceApp::FindCommandStatus(CommandT command, Boolean& outEnabled, Boolean& outUsesMark, UInt16& outMark,
                                       Str255 outName) {
  bool collapsed = mMainWindow && IsWindowCollapsed(mMainWindow->GetMacWindow());
  switch (command) {
    // New must stay disabled while a window is open: DoNew replaces mData, and the open window
    // still points to the old record.
    case cmd_New: outEnabled = mMainWindow == nullptr; return;
    case cmd_Open:
    case cmd_Preferences: outEnabled = true; return;
    case cmd_Close: outEnabled = mMainWindow != nullptr; return;
    case cmd_Dock: outEnabled = mMainWindow && mMainWindow->IsVisibleSelf() && !collapsed; return;
    case cmd_Hide:
      outEnabled = mMainWindow && !collapsed;
      // String 2 is used only for a window that is hidden and not collapsed; otherwise, also with
      // no window at all, it is string 1.
      GetIndString(outName, tessarine::MapResID(900, FourCC("STR#")),
                   mMainWindow && !collapsed && !mMainWindow->IsVisibleSelf() ? 2 : 1);
      return;
    case cmd_DetachFind: outEnabled = true; return;
    default: LDocApplication::FindCommandStatus(command, outEnabled, outUsesMark, outMark, outName);
  }
}

void CAppearanceApp::ListenToMessage(MessageT message, void* param) {
  switch (message) {
    case cmd_Quit: AttemptQuit(); break;
    case msg_WindowGoing:
      // The preferences dialog has this listener too, so the sender is compared. The cast to
      // LWindow comes before the one to void because a base part can lie at another address than
      // the whole object. The window is already on its way out and is not deleted here.
      if (param && param == static_cast<void*>(static_cast<LWindow*>(mMainWindow))) {
        UnloadAdapters();
        mData.reset();
        mMainWindow = nullptr;
      }
      break;
    case msg_ProcessEvent: ProcessNextEvent(); break;
    case FourCC("ComA"):
      if (mMainWindow) mMainWindow->Select();
      break;
    case FourCC("VinM"): {
      cb::EVSError state = 0;
      if (cb::GetVinShareState(&state) == noErr && state == 1) WaitForAdapters(true);
      ReadISDNCounts();
      break;
    }
    case FourCC("VinS"): {
      if (!mMainWindow) break;
      // The sharing settings reach the driver before its state is asked for. The counts are read
      // again after the wait, so the panel switch and the port check run with the record
      // refreshed.
      CVinShare::WriteDataToDriver();
      cb::EVSError state = 0;
      if (cb::GetVinShareState(&state) == noErr && state == 1) WaitForAdapters(true);
      ReadISDNCounts();
      if (CPreferences::Vars().sVinShareActive) mMainWindow->SwitchBundle(msg_ButtonSharing);
      else if (mMainWindow->GetShownKind() == kDeviceSharing) mMainWindow->SwitchBundle(msg_ButtonISDN);
      mMainWindow->AddNewBundle();
      mMainWindow->ValidatePorts();
      break;
    }
    case FourCC("TraC"): ObeyCommand(cmd_DetachFind, nullptr); break;
    default: break;
  }
}

void CAppearanceApp::HandleAppleEvent(const AppleEvent& event, AppleEvent& reply, AEDesc& result, SInt32 aeNumber) {
  if (aeNumber == ae_ReopenApp) {
    // Reopening only brings back a hidden window; it does not make a new one.
    if (mMainWindow && !mMainWindow->IsVisibleSelf()) mMainWindow->Show();
    return;
  }
  if (aeNumber == ae_ApplicationDied) return;
  LDocApplication::HandleAppleEvent(event, reply, result, aeNumber);
}

void CAppearanceApp::OpenDocument(FSSpec* spec) {
  if (!spec) return;
  // One viewer per file: a second open request selects the window already there.
  if (CLoader* open = CLoader::FindLoaderFor(*spec)) {
    open->GetWindow()->Select();
    return;
  }
  new CLoader(this, *spec);  // its window owns it
}

int TessarineMain() {
  // The resource fork must be open before the application object exists, since its constructor
  // looks up the language map. When Run returns, the destructor closes the window and saves the
  // preferences.
  carbon::OpenResourceFork(TessarineResources());
  CAppearanceApp app;
  app.AddAttachment(new LYieldAttachment(-1));
  app.Run();
  return 0;
}

}  // namespace tessarine
