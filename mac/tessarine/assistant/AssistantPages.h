#pragma once
// The pages of the setup assistant. Each shows what the assistant record
// already holds and writes the user's choice back when it is left.
#include <string>
#include <vector>

#include "mac/tessarine/panels/CPanelView.h"
#include "mac/tessarine/panels/TAssistantData.h"
#include "platform/powerplant/LControl.h"

namespace tessarine {

struct TController {
  Str63 controllerName = {};
  Str63 cardName = {};
  Str63 systemName = {};
  UInt16 number = 0;
  TController() = default;
  explicit TController(UInt16 n) : number(n) {}
};

struct TPort {
  UInt16 number = 0;
  Str31 name = {};
  Str31 suffix = {};
  Str63 displayName = {};
  TPort() = default;
  explicit TPort(UInt16 n) : number(n) {}
};

// The controllers of the bundle whose names can be read, sorted by name.
std::vector<TController> ReadControllers(capibundle::EBundleType bundle, UInt16 count);
// The ports of the controller whose names can be read, without fax ports,
// in port order; the display name is the name, a blank and the suffix.
std::vector<TPort> ReadPorts(capibundle::EBundleType bundle, UInt16 controller);
// The popup found in the view; the nil-pointer exception when missing.
LPopupButton* FindPopup(LView* view, PaneIDT id);
// Empties the popup and fills it with the texts.
void FillPopup(LPopupButton* popup, const std::vector<const unsigned char*>& texts);
// The text of the chosen item; empty when there is none.
void ChosenText(LPopupButton* popup, StringPtr text, std::size_t room);
// Chooses the first item with the text (exact), when there is one.
void ChooseText(LPopupButton* popup, ConstStringPtr text);
// Appends the names (Mac Roman) to the popup's items.
void AppendNames(LPopupButton* popup, const std::vector<std::string>& names);
// What an assistant's status line says for a result, from its status string
// list: 1 done (0), 2 an error with "^0" for its number (a negative result,
// or a positive one as an error), else the result's own string.
std::string StatusText(ResIDT statusTexts, OSStatus result, bool asError);

// Keeps the D-channel menu's items for the card: a primary-rate card
// ("pci_s2m") the commands 2 and 3, the others 1 and 4.
void KeepDChannelItems(LPopupButton* menu, ConstStringPtr cardName);
// The menu command of the chosen item; 0 without one.
SInt16 ChosenCommand(const LPopupButton* menu);
// Chooses the item with the command, when there is one.
void ChooseCommand(LPopupButton* menu, SInt16 command);

class CAssistantPage : public CSubView, public LListener {
 public:
  explicit CAssistantPage(LStream* stream, ResIDT controls) : CSubView(stream), mControls(controls) {}
  void ListenToMessage(MessageT, void*) override {}

 protected:
  void FinishCreateSelf() override;
  TAssistantData* mData = nullptr;
  ResIDT mControls;
};

class CDevicePanel : public CAssistantPage {
 public:
  enum { class_ID = FourCC("DevP") };
  explicit CDevicePanel(LStream* stream) : CAssistantPage(stream, 5200) {}
  void InitPanelView(TAssistantData* data) override;
  bool FinishPanelView(bool skip, bool back) override;
  bool CanBeSkipped() override { return false; }

 private:
  std::vector<TController> mControllers;
};

class CDChannelPanel : public CAssistantPage {
 public:
  enum { class_ID = FourCC("DChP") };
  explicit CDChannelPanel(LStream* stream) : CAssistantPage(stream, 5300) {}
  void InitPanelView(TAssistantData* data) override;
  bool FinishPanelView(bool skip, bool back) override;
  void ListenToMessage(MessageT message, void* param) override;

 private:
  void ShowHelp();
  LPopupButton* mMenu = nullptr;
};

class CProviderPanel : public CAssistantPage {
 public:
  enum { class_ID = FourCC("PrvP") };
  explicit CProviderPanel(LStream* stream) : CAssistantPage(stream, 5400) {}
  void InitPanelView(TAssistantData* data) override;
  bool FinishPanelView(bool skip, bool back) override;
  bool CanBeSkipped() override;

 private:
  std::vector<TPort> mPorts;
};

class CConclusionPanel : public CAssistantPage {
 public:
  enum { class_ID = FourCC("ConP") };
  explicit CConclusionPanel(LStream* stream) : CAssistantPage(stream, 5500) {}
  void InitPanelView(TAssistantData* data) override;
  bool FinishPanelView(bool, bool) override { return true; }
  bool CanBeSkipped() override { return false; }

 protected:
  void FinishCreateSelf() override;
};

class CCountryPanel : public CAssistantPage {
 public:
  enum { class_ID = FourCC("CouP") };
  explicit CCountryPanel(LStream* stream) : CAssistantPage(stream, 5100) {}
  void InitPanelView(TAssistantData* data) override;
  bool FinishPanelView(bool skip, bool back) override;
  bool CanBeSkipped() override { return false; }
};

class CDSLProviderPanel : public CAssistantPage {
 public:
  enum { class_ID = FourCC("DPrP") };
  explicit CDSLProviderPanel(LStream* stream) : CAssistantPage(stream, 5450) {}
  void InitPanelView(TAssistantData* data) override;
  bool FinishPanelView(bool skip, bool back) override;

 private:
  int mSlots = 0;  // the filled slots of providerFileNames, one per menu item
};

class CTDSLSettingsPanel : public CAssistantPage {
 public:
  enum { class_ID = FourCC("TDsP") };
  explicit CTDSLSettingsPanel(LStream* stream) : CAssistantPage(stream, 5700) {}
  void InitPanelView(TAssistantData* data) override;
  bool FinishPanelView(bool skip, bool back) override;

 private:
  void Warn(SInt16 item);
};

class CAccountSettingsPanel : public CAssistantPage {
 public:
  enum { class_ID = FourCC("AccP") };
  explicit CAccountSettingsPanel(LStream* stream) : CAssistantPage(stream, 0) {}
  void InitPanelView(TAssistantData* data) override;
  bool FinishPanelView(bool skip, bool back) override;
};

class CEthernetPanel : public CAssistantPage {
 public:
  enum { class_ID = FourCC("EthP") };
  explicit CEthernetPanel(LStream* stream) : CAssistantPage(stream, 5600) {}
  void InitPanelView(TAssistantData* data) override;
  bool FinishPanelView(bool skip, bool back) override;
};

}  // namespace tessarine
