/*
 * Takes the program from its resource file to its event loop and owns the assistant window.
 * CorlentaMain opens the resources, the constructor registers the pane classes, sets the language
 * and removes the login item, and StartUp then issues cmd_New, which builds the window. After that
 * the window talks back by broadcast: cmd_Quit asks the application to quit, and msg_WindowGoing
 * clears mWindow so that no pointer to a deleted window is kept.
 */
#include "mac/corlenta/CAppearanceApp.h"

#include "mac/corlenta/CAssistantDialog.h"
#include "mac/corlenta/CorlentaData.h"
#include "mac/corlenta/CorlentaPages.h"
#include "mac/corlenta/CorlentaResources.h"
#include "mac/tessarine/app/ApplicationState.h"
#include "mac/tessarine/assistant/UProviderFolders.h"
#include "mac/tessarine/controls/LThemeTextBox.h"
#include "mac/tessarine/utils/StCFRef.h"
#include "platform/carbon/Appearance.h"
#include "platform/carbon/Resources.h"
#include "platform/carbon/Script.h"
#include "platform/cf/CFArray.h"
#include "platform/cf/CFDictionary.h"
#include "platform/cf/CFPreferences.h"
#include "platform/cf/CFString.h"
#include "platform/macsys/Gestalt.h"
#include "platform/powerplant/LControl.h"
#include "platform/powerplant/UControlRegistry.h"
#include "platform/powerplant/UReanimator.h"

namespace corlenta {

using tessarine::StCFRef;

CAppearanceApp::CAppearanceApp() {
  SInt32 appearance = 0;
  if (Gestalt(gestaltAppearanceAttr, &appearance) == noErr && (appearance & (1 << gestaltAppearanceExists)))
    RegisterAppearanceClient();
  RegisterClasses();
  tessarine::SetLanguage(
      tessarine::MapLanguage(static_cast<SInt16>(GetScriptVariable(smSystemScript, smScriptLang))));
  RemoveStartupItem();
}

CAppearanceApp::~CAppearanceApp() { delete mWindow; }

// PowerPlant builds panes from their resources by class ID, so a class has to be registered before
// the first window that uses it is created. A new kind of page needs a line here too.
void CAppearanceApp::RegisterClasses() {
  RegisterClass_(LDialogBox);
  RegisterClass_(LWindow);
  RegisterClass_(LView);
  RegisterClass_(LPane);
  RegisterClass_(LCaption);
  UControlRegistry::RegisterClasses();
  RegisterClass_(tessarine::LThemeTextBox);
  RegisterClass_(tessarine::CThemeTextBox);
  RegisterClass_(CTopFrame);
  RegisterClass_(CAssistantDialog);
  RegisterClass_(CCountryPanel);
  RegisterClass_(CDevicePanel);
  RegisterClass_(CDChannelPanel);
  RegisterClass_(CProviderPanel);
  RegisterClass_(CConclusionPanel);
}

void CAppearanceApp::RemoveStartupItem() {
  Str255 path;
  GetIndString(path, kLoginItemStrings, 2);
  // GetIndString leaves an empty string when the item is missing; without a path to compare, the
  // preferences stay untouched.
  if (!path[0]) return;
  CFStringRef domain = CFSTR("loginwindow"), key = CFSTR("AutoLaunchedApplicationDictionary");
  StCFRef<CFPropertyListRef> value(CFPreferencesCopyAppValue(key, domain));
  // The value belongs to the login window's preferences and can be absent or of another type, so
  // the type is checked before the cast.
  if (!value || CFGetTypeID(value) != CFArrayGetTypeID()) return;
  StCFRef<CFMutableArrayRef> items(CFArrayCreateMutableCopy(nullptr, 0, static_cast<CFArrayRef>(value.Get())));
  StCFRef<CFStringRef> own(tessarine::CFStringOfP(path));
  for (CFIndex i = 0; i < CFArrayGetCount(items); ++i) {
    CFTypeRef item = CFArrayGetValueAtIndex(items, i);
    if (!item || CFGetTypeID(item) != CFDictionaryGetTypeID()) continue;
    CFTypeRef p = CFDictionaryGetValue(static_cast<CFDictionaryRef>(item), CFSTR("Path"));
    if (p && CFGetTypeID(p) == CFStringGetTypeID() && CFStringCompare(static_cast<CFStringRef>(p), own, 0) == 0) {
      // Removal moves later entries down by one, so the index is stale afterwards and the loop
      // ends. Entries A, own, own become A, own.
      CFArrayRemoveValueAtIndex(items, i);
      break;
    }
  }
  CFPreferencesSetAppValue(key, items, domain);
  CFPreferencesAppSynchronize(domain);
}

void CAppearanceApp::StartUp() { ObeyCommand(cmd_New, nullptr); }

Boolean CAppearanceApp::ObeyCommand(CommandT command, void* param) {
  if (command != cmd_New) return LApplication::ObeyCommand(command, param);
  auto* window = dynamic_cast<CAssistantDialog*>(LWindow::CreateWindow(tessarine::MapResID(kWindowID, FourCC("PPob")), this));
  ThrowIfNil_(window);
  // The new window already exists, so a throw above leaves the old one in place. The delete
  // broadcasts msg_WindowGoing, which sets mWindow to nullptr; the assignment therefore has to
  // follow it.
  delete mWindow;
  mWindow = window;
  Str255 title;
  GetIndString(title, tessarine::MapResID(400, FourCC("STR#")), 1);
  window->SetDescriptor(title);
  window->AddListener(this);
  window->Show();
  return true;
}

void CAppearanceApp::FindCommandStatus(CommandT command, Boolean& outEnabled, Boolean& outUsesMark, UInt16& outMark,
                                       Str255 outName) {
  if (command == cmd_New) {
    outEnabled = true;
    return;
  }
  LApplication::FindCommandStatus(command, outEnabled, outUsesMark, outMark, outName);
}

void CAppearanceApp::ListenToMessage(MessageT message, void* param) {
  if (message == cmd_Quit) AttemptQuit(FourCC("ask "));
  else if (message == msg_WindowGoing && param == static_cast<LWindow*>(mWindow)) mWindow = nullptr;
}

void CAppearanceApp::HandleAppleEvent(const AppleEvent& event, AppleEvent& reply, AEDesc& result, SInt32 aeNumber) {
  // Event 3001 ends here with reply and result untouched; other numbers go to the base class.
  if (aeNumber == 3001) return;
  LApplication::HandleAppleEvent(event, reply, result, aeNumber);
}

int CorlentaMain() {
  // Must come before the application object, whose constructor already reads a string list.
  carbon::OpenResourceFork(CorlentaResources());
  CAppearanceApp app;
  app.Run();
  return 0;
}

}  // namespace corlenta
