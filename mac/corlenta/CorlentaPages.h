#pragma once
// The pages of Corlenta's window and the title frame at its top.
#include <vector>

#include "mac/corlenta/CorlentaData.h"
#include "mac/tessarine/assistant/AssistantPages.h"
#include "platform/powerplant/LBroadcaster.h"
#include "platform/powerplant/LView.h"

namespace corlenta {

class CPanelView : public LView, public LBroadcaster, public LListener {
 public:
  explicit CPanelView(LStream* stream) : LView(stream) {}
  virtual void InitPanelView(TAssistantData* data) = 0;
  // Writes the page's choice into the record; with skip its part is cleared.
  virtual void FinishPanelView(bool skip) = 0;
  virtual bool CanBeSkipped() { return true; }
  void ListenToMessage(MessageT, void*) override {}

 protected:
  TAssistantData* mAssistantData = nullptr;
};

class CCountryPanel : public CPanelView {
 public:
  enum { class_ID = FourCC("cCou") };
  explicit CCountryPanel(LStream* stream) : CPanelView(stream) {}
  void InitPanelView(TAssistantData* data) override;
  void FinishPanelView(bool skip) override;
  bool CanBeSkipped() override { return false; }
};

// Not in the page list of the window, but known to the class registry.
class CDevicePanel : public CPanelView {
 public:
  enum { class_ID = FourCC("cDev") };
  explicit CDevicePanel(LStream* stream) : CPanelView(stream) {}
  void InitPanelView(TAssistantData* data) override;
  void FinishPanelView(bool skip) override;
  bool CanBeSkipped() override { return false; }

 private:
  std::vector<tessarine::TController> mControllers;
};

class CDChannelPanel : public CPanelView {
 public:
  enum { class_ID = FourCC("cDCh") };
  explicit CDChannelPanel(LStream* stream) : CPanelView(stream) {}
  void InitPanelView(TAssistantData* data) override;
  void FinishPanelView(bool skip) override;
  void ListenToMessage(MessageT message, void* param) override;

 private:
  void ShowHelp();
  LPopupButton* mMenu = nullptr;
};

class CProviderPanel : public CPanelView {
 public:
  enum { class_ID = FourCC("cPrv") };
  explicit CProviderPanel(LStream* stream) : CPanelView(stream) {}
  void InitPanelView(TAssistantData* data) override;
  void FinishPanelView(bool skip) override;
  bool CanBeSkipped() override { return false; }

 private:
  std::vector<tessarine::TPort> mPorts;
};

class CConclusionPanel : public CPanelView {
 public:
  enum { class_ID = FourCC("cCon") };
  explicit CConclusionPanel(LStream* stream) : CPanelView(stream) {}
  void InitPanelView(TAssistantData* data) override;
  void FinishPanelView(bool) override {}
  bool CanBeSkipped() override { return false; }
};

// The frame at the top of the window: a shaded bar with a bevelled edge.
class CTopFrame : public LPane {
 public:
  enum { class_ID = FourCC("cTop") };
  explicit CTopFrame(LStream* stream) : LPane(stream) {}
  void Describe(screens::Node& node) const override;

 protected:
  void DrawSelf() override;
};

// The provider folder of the language in the Resources folder.
const char* ProviderFolder();

}  // namespace corlenta
