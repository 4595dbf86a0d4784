#pragma once
// The one window of Corlenta: loads the router bundle (waiting for the
// router when none answers), shows the country, port and provider, and
// summary pages, and hands the prepared network service to the tool.
#include <memory>

#include "mac/corlenta/CorlentaData.h"
#include "platform/macsys/Authorization.h"
#include "platform/powerplant/LWindow.h"

namespace corlenta {

class CPanelView;

class CAssistantDialog : public LWindow, public LListener, public LBroadcaster {
 public:
  enum { class_ID = FourCC("cAsD") };
  explicit CAssistantDialog(LStream* stream);
  ~CAssistantDialog() override;

  OSStatus InitAssistant();
  OSStatus LoadAdapters();
  OSStatus WaitForAdapters();
  void SwitchSubPanel(bool forward);
  void IncludeSubPanel(ResIDT page);
  void LoadSubPanel(ResIDT page);
  void DisposeSubPanel();
  // A bundle's own (positive) error counts as an error when asError is set.
  void DisplayStatus(OSStatus result, bool asError = false);
  OSStatus HandleAuthorization();
  void SetLockSymbol(bool authorized);
  OSStatus FinishAssistant();

  void ListenToMessage(MessageT message, void* param) override;
  void FindCommandStatus(CommandT command, Boolean& outEnabled, Boolean& outUsesMark, UInt16& outMark,
                         Str255 outName) override;

  // For tests and the lab.
  const TAssistantData& Data() const { return *mData; }
  ResIDT ShownPage() const { return mShownPage; }
  int CurrentIndex() const { return mCurrent; }

 protected:
  void FinishCreateSelf() override;

 private:
  struct Step {
    ResIDT page;
    SInt16 step;
  };
  std::unique_ptr<TAssistantData> mData;
  Step mPages[3] = {};
  int mCount = 0;
  int mCurrent = -1;
  ResIDT mShownPage = -1;
  CPanelView* mPage = nullptr;
  bool mAuthorized = false;
  AuthorizationRef mAuthorization = nullptr;
  bool mLoaded = false;
};

}  // namespace corlenta
