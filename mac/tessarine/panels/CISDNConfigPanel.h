/*
 * Splits the work between a base that loads, checks and applies the settings and two small classes
 * that supply what differs: the protocol mapping, the first message number and the place of the
 * changed flag. The concrete destructors call AskToApply while those overrides still work, so a
 * new panel class has to do the same.
 */
#pragma once
// The ISDN port settings panels: which incoming calls a port answers and,
// for serial ports, the B-channel protocol. The router's panel (2000) and
// the adapter's (2500) differ in their protocol menus, messages and port kinds.
#include <memory>

#include "mac/tessarine/panels/CConfigurationPanel.h"
#include "mac/tessarine/prefs/CConfigurationPreferences.h"

namespace tessarine {

constexpr ResIDT kApplyAlert = 1100;
constexpr ResIDT kConfigStrings = 11600;
constexpr MessageT msg_ProtocolChanged = 2508;

class CISDNConfigPanel : public CConfigurationPanel {
 public:
  explicit CISDNConfigPanel(LStream* stream) : CConfigurationPanel(stream) {}
  ~CISDNConfigPanel() override;

  void InitPanelView(TTessarData* data) override;
  void InitPanes() override;
  void PortChanged() override;
  void ListenToMessage(MessageT message, void* param) override;
  void ApplyChanges();

  virtual SInt16 ProtocolToItem(SInt16 protocol) const = 0;
  virtual SInt16 ItemToProtocol(SInt16 item) const = 0;

 protected:
  enum EKind { kSerial, kAnalog, kDigital, kNone };
  virtual bool IsRouter() const = 0;
  virtual MessageT FirstMessage() const = 0;  // pane n sends FirstMessage() + n
  // Returns a reference to state outside the object, so it can be changed through a const method
  // and is shared by panels of the same class.
  virtual bool& ConfigDirty() const = 0;
  EKind KindOf(const capibundle::TDeviceSetup& setup) const;
  bool LookUp(capibundle::TDeviceSetup* setup);
  void RunRules(EKind kind);
  void BundleFailed();
  void AskToApply();

  std::unique_ptr<CConfigurationPreferences> mPrefs;
  // Set by InitPanes for an adapter whose controller is shared; InitPanes then skips RunRules so
  // that the call panes stay disabled.
  bool mSharing = false;
  bool mGoing = false;  // being destroyed: the window hears nothing more
};

class CFennowagonISDNConfigPanel : public CISDNConfigPanel {
 public:
  enum { class_ID = FourCC("FNcP") };
  explicit CFennowagonISDNConfigPanel(LStream* stream) : CISDNConfigPanel(stream) {}
  ~CFennowagonISDNConfigPanel() override { AskToApply(); }
  // Protocol 1 is item 1; any other value shows as item 2, which reads back as 5.
  SInt16 ProtocolToItem(SInt16 protocol) const override { return protocol == 1 ? 1 : 2; }
  SInt16 ItemToProtocol(SInt16 item) const override { return item == 1 ? 1 : 5; }
  static bool& Dirty();

 protected:
  bool IsRouter() const override { return true; }
  MessageT FirstMessage() const override { return 2000; }
  bool& ConfigDirty() const override { return Dirty(); }
};

class CVinPortISDNConfigPanel : public CISDNConfigPanel {
 public:
  enum { class_ID = FourCC("VPcP") };
  explicit CVinPortISDNConfigPanel(LStream* stream) : CISDNConfigPanel(stream) {}
  ~CVinPortISDNConfigPanel() override { AskToApply(); }
  SInt16 ProtocolToItem(SInt16 protocol) const override;
  SInt16 ItemToProtocol(SInt16 item) const override;
  static bool& Dirty();

 protected:
  bool IsRouter() const override { return false; }
  MessageT FirstMessage() const override { return 2500; }
  bool& ConfigDirty() const override { return Dirty(); }
};

}  // namespace tessarine
