#pragma once
// The setup assistant panel: walks a first-time user page by page through
// the setup of the selected device and applies it through the
// system-configuration tool and the DSL driver.
#include <memory>

#include "mac/tessarine/panels/CPanelView.h"
#include "mac/tessarine/panels/TAssistantData.h"

namespace tessarine {

class CAssistantPanel : public CPanelView, public LListener {
 public:
  enum { class_ID = FourCC("AsiP") };
  explicit CAssistantPanel(LStream* stream);
  ~CAssistantPanel() override;

  void InitPanelView(TTessarData* data) override;
  void FinishPanelView() override {}
  void BundleChanged() override;
  bool GetDefaultButtonID(PaneIDT& id) override;
  bool GetTitleDescriptor(Str255 title) override;
  void ListenToMessage(MessageT message, void* param) override;

  void InitAssistant();
  OSStatus SetupAssistant();
  void SwitchSubPanel(bool forward, bool skipped);
  void IncludeSubPanel(ResIDT page);
  void DisposeSubPanel();
  // Status text: for a negative result the error text with the number, for
  // a positive one that text, for 0 the done text.
  void DisplayStatus(OSStatus result, bool asError = false);
  // The result of the finish: a bundle's positive error is an error too.
  void DisplayResult(OSStatus result);
  OSStatus HandleAuthorization();
  void SetLockSymbol();
  OSStatus FinishAssistant();

  // For tests and the lab.
  const TAssistantData& Data() const { return *mData; }
  ResIDT ShownPage() const { return mShownPage; }
  int CurrentIndex() const { return mCurrent; }
  CSubView* Page() const { return mPage; }

 protected:
  void FinishCreateSelf() override;

 private:
  void SetButtons();
  std::unique_ptr<TAssistantData> mData;
  TTessarData* mTessarData = nullptr;
  ResIDT mPages[5] = {};
  int mCount = 0;
  int mCurrent = -1;
  ResIDT mShownPage = -1;
  CSubView* mPage = nullptr;
  bool mAuthorized = false;
  AuthorizationRef mAuthorization = nullptr;
  Str255 mTitle = {};
};

}  // namespace tessarine
