#pragma once
// The channel bundling panel of a multilink PPP port: a slider chooses
// bandwidth on demand or a fixed number of B channels; the delays and
// options go with it. Every change goes to the driver at once (request 14).
#include <memory>

#include "mac/tessarine/panels/CConfigurationPanel.h"
#include "mac/tessarine/prefs/CConfigurationPreferences.h"
#include "platform/powerplant/LControl.h"

namespace tessarine {

constexpr MessageT msg_SliderUnchanged = FourCC("Csld");

// A slider that also says when a click left its value as it was.
class CSlider : public LSlider {
 public:
  enum { class_ID = FourCC("CSld") };
  explicit CSlider(LStream* stream) : LSlider(stream) {}

 protected:
  void ClickSelf(const SMouseDownEvent& event) override;
};

// An edit field that broadcasts its message (the extra s32 of its resource)
// when it stops being the target.
class CEditText : public LEditText {
 public:
  enum { class_ID = FourCC("CEdt") };
  explicit CEditText(LStream* stream);

 protected:
  void DontBeTarget() override;
  MessageT mMessage = 0;
};

class CBoosterPanel : public CPortPanel {
 public:
  enum { class_ID = FourCC("BooP") };
  explicit CBoosterPanel(LStream* stream) : CPortPanel(stream) {}
  ~CBoosterPanel() override;

  void InitPanelView(TTessarData* data) override;
  void InitPanes() override;
  void FinishPanelView() override;
  void PortChanged() override { FinishPanelView(); }
  void ListenToMessage(MessageT message, void* param) override;

  UInt16 AllowedBoosterParts(const capibundle::TDeviceSetup& setup);
  bool SliderMoved(SInt32 position);
  OSStatus DoSetControl(SInt32 position);
  // The stored "Channels" value of a slider position, and back (clamped).
  SInt16 ChannelsOf(SInt32 position) const;
  static SInt32 PositionOf(SInt16 channels);

  SInt32 LastValidPosition() const { return mLastValid; }
  UInt16 AllowedMask() const { return mAllowed; }

 private:
  bool IsRouter() const;
  bool LookUp(capibundle::TDeviceSetup* setup);
  void EnableParameters(SInt32 position);
  void BundleFailed();
  std::unique_ptr<CConfigurationPreferences> mPrefs;
  LControl* mSlider = nullptr;
  SInt32 mLastValid = 2;
  UInt16 mAllowed = 2;
};

}  // namespace tessarine
