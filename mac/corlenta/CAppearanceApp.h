#pragma once
// The application object of Corlenta: start-up and language, the removal of
// its own login item, the class registry and the assistant window.
#include "platform/powerplant/LApplication.h"
#include "platform/powerplant/LBroadcaster.h"

namespace corlenta {

class CAssistantDialog;

class CAppearanceApp : public LApplication, public LListener {
 public:
  CAppearanceApp();
  ~CAppearanceApp() override;

  static void RegisterClasses();
  // Removes the first login-window entry whose path is this program's.
  static void RemoveStartupItem();

  Boolean ObeyCommand(CommandT command, void* param) override;
  void FindCommandStatus(CommandT command, Boolean& outEnabled, Boolean& outUsesMark, UInt16& outMark,
                         Str255 outName) override;
  void ListenToMessage(MessageT message, void* param) override;
  void HandleAppleEvent(const AppleEvent& event, AppleEvent& reply, AEDesc& result, SInt32 aeNumber) override;

  CAssistantDialog* GetWindow() const { return mWindow; }

 protected:
  void StartUp() override;

 private:
  CAssistantDialog* mWindow = nullptr;
};

// The program: its resources, the application and its event loop.
int CorlentaMain();

}  // namespace corlenta
