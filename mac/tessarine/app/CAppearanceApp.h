#pragma once
// The application object of Tessarine: start-up, the language, the class
// registry, the driver bundles with the waiting dialog, the shared device
// state and the application's commands.
#include <memory>
#include <string>

#include "mac/tessarine/app/TTessarData.h"
#include "platform/powerplant/LApplication.h"
#include "platform/powerplant/LBroadcaster.h"

namespace tessarine {

class CTessarDialog;

constexpr CommandT cmd_Dock = FourCC("Dock");
constexpr CommandT cmd_Hide = FourCC("Hide");
constexpr CommandT cmd_DetachFind = FourCC("TraC");
constexpr MessageT msg_ProcessEvent = 810;
constexpr ResIDT kMainWindowID = 1000;
constexpr ResIDT kWaitDialogID = 32000;
constexpr ResIDT kPreferencesWindowID = 30000;
constexpr SInt32 kRetryTicks = 300;
constexpr SInt32 kWaitTicks = 3600;

class CAppearanceApp : public LDocApplication, public LListener {
 public:
  CAppearanceApp();
  ~CAppearanceApp() override;

  static SInt16 MapLanguage(SInt16 languageCode);
  static ResIDT MapResID(ResIDT id, ResType type);
  static SInt16 GetLanguage();
  static std::string ISDN_ProviderFolder();
  static std::string DSL_ProviderFolder();
  static std::string DSL_ProviderFile();

  void RegisterClasses();
  void DoNew();
  OSStatus InitTessarData();
  OSStatus LoadAdapters();
  void UnloadAdapters();
  OSStatus WaitForAdapters(bool fromSharing);
  void DoPreferences();

  Boolean ObeyCommand(CommandT command, void* param) override;
  void FindCommandStatus(CommandT command, Boolean& outEnabled, Boolean& outUsesMark, UInt16& outMark,
                         Str255 outName) override;
  void ListenToMessage(MessageT message, void* param) override;
  // A trace log in a viewer window; the file's open viewer comes to the front.
  void OpenDocument(FSSpec* spec) override;
  void HandleAppleEvent(const AppleEvent& event, AppleEvent& reply, AEDesc& result, SInt32 aeNumber) override;

  CTessarDialog* GetMainWindow() const { return mMainWindow; }
  TTessarData* GetTessarData() const { return mData.get(); }

 protected:
  void Initialize() override;
  void StartUp() override;
  void MakeMenuBar() override;
  void MakeNewDocument() override { DoNew(); }

 private:
  void ReadISDNCounts();
  // Every bundle bound, also those that did not answer, and the record.
  void UnbindAll();
  CTessarDialog* mMainWindow = nullptr;
  std::unique_ptr<TTessarData> mData;
};

// The program: its resources, the application and its event loop; ends when
// the application quits.
int TessarineMain();

}  // namespace tessarine
