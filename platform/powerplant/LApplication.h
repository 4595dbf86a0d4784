#pragma once
// The application: the top commander, the menu bar and the event loop.
// Run starts the loop; Initialize and StartUp run as its first event. The
// loop ends when the application quits.
#include <memory>
#include <vector>

#include "platform/carbon/AppleEvents.h"
#include "platform/carbon/Files.h"
#include "platform/carbon/Menus.h"
#include "platform/powerplant/LAttachment.h"
#include "platform/powerplant/LCommander.h"

class LMenu {
 public:
  explicit LMenu(ResIDT menuID);
  ~LMenu();
  LMenu(const LMenu&) = delete;
  LMenu& operator=(const LMenu&) = delete;
  MenuRef GetMacMenuH() const { return mMenu; }
  ResIDT GetMenuID() const { return mID; }
  CommandT CommandFromIndex(SInt16 index) const;
  SInt16 IndexFromCommand(CommandT command) const;  // 0 when none

 private:
  ResIDT mID;
  MenuRef mMenu;
};

class LMenuBar {
 public:
  // The menus of 'MBAR' id.
  explicit LMenuBar(ResIDT mbarID);
  ~LMenuBar();
  LMenuBar(const LMenuBar&) = delete;
  LMenuBar& operator=(const LMenuBar&) = delete;
  LMenu* FetchMenu(ResIDT menuID) const;
  // Adds the menu of 'MENU' id at the end, unless the bar has it.
  void InstallMenu(ResIDT menuID);
  const std::vector<std::unique_ptr<LMenu>>& Menus() const { return mMenus; }
  // The menu and item of a command; false when no item has it.
  bool FindCommand(CommandT command, LMenu*& menu, SInt16& item) const;
  // Enables, marks and names every item from the target chain.
  void UpdateMenus() const;
  static LMenuBar* GetCurrentMenuBar();

 private:
  std::vector<std::unique_ptr<LMenu>> mMenus;
};

enum EProgramState { programState_StartingUp, programState_ProcessingEvents, programState_Quitting };

class LApplication : public LCommander, public LAttachable {
 public:
  LApplication();
  ~LApplication() override;

  virtual void Run();
  // One event of the loop, with the attachments for msg_Event first.
  virtual void ProcessNextEvent();
  EProgramState GetState() const { return mState; }
  virtual void DoQuit(SInt32 saveOption = 0);
  // Quits unless a window refuses to close.
  virtual Boolean AttemptQuit(SInt32 saveOption = 0);
  void SetSleepTime(UInt32 ticks) { mSleepTime = ticks; }

  Boolean ObeyCommand(CommandT command, void* param) override;
  void FindCommandStatus(CommandT command, Boolean& outEnabled, Boolean& outUsesMark, UInt16& outMark,
                         Str255 outName) override;
  // An Apple event with the number the class library gives it (ae_...).
  virtual void HandleAppleEvent(const AppleEvent& event, AppleEvent& reply, AEDesc& result, SInt32 aeNumber);
  virtual void DoReopenApp() {}
  virtual void ShowAboutBox() {}

  static LApplication* GetApplication();

 protected:
  virtual void Initialize() {}
  virtual void StartUp() {}
  virtual void MakeMenuBar();
  EProgramState mState = programState_StartingUp;
  UInt32 mSleepTime = 6;
  std::unique_ptr<LMenuBar> mMenuBar;
};

// An application with documents: New and Open.
class LDocApplication : public LApplication {
 public:
  Boolean ObeyCommand(CommandT command, void* param) override;
  void FindCommandStatus(CommandT command, Boolean& outEnabled, Boolean& outUsesMark, UInt16& outMark,
                         Str255 outName) override;
  virtual void ChooseDocument() {}
  virtual void OpenDocument(FSSpec* spec) {}
  virtual void MakeNewDocument() {}
};
