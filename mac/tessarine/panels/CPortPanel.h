#pragma once
// The panels that work on one port of a device: the port popup (pane 19,
// value message 30001), the port list sorted by display text, the port
// remembered per device kind and panel, and the dirty-flag word of the
// configuration panels.
#include <string>
#include <vector>

#include "mac/capibundle/CapiBundle.h"
#include "mac/tessarine/panels/CPanelView.h"
#include "platform/powerplant/LComparator.h"
#include "platform/powerplant/LControl.h"

namespace tessarine {

constexpr PaneIDT kPortPopupID = 19;
constexpr MessageT msg_PortChanged = 30001;

struct TPortStruct {
  Str255 cardName = {};
  Str255 displayText = {};  // port name, a blank and the suffix
  UInt16 controller = 0;    // from 1; 0 for the special entry
  UInt16 port = 0;          // from 1; 0 for the special entry
  UInt16 index = 0;         // running number over all controllers, from 1
};

// Orders port entries by their display texts, as the system sorts texts.
class CMenuComparator : public LComparator {
 public:
  SInt32 Compare(const void* a, const void* b, UInt32, UInt32) const override;
};

// Orders length-prefixed strings: case-insensitive, diacritic-sensitive.
class CStringComparator : public LComparator {
 public:
  SInt32 Compare(const void* a, const void* b, UInt32, UInt32) const override;
};

class CPortPanel : public CPanelView, public LListener {
 public:
  explicit CPortPanel(LStream* stream) : CPanelView(stream) {}
  ~CPortPanel() override;

  void ListenToMessage(MessageT message, void* param) override;
  virtual void InitPanes() {}
  virtual void PortChanged() {}

  // Builds the port list and the menu (only ports whose display text holds
  // "MLPPP" when asked) and selects a port.
  void InitPortsPopup(bool onlyBundlingPorts);
  // Router only: an entry outside the sorting at the end.
  void AddSpecialPort(const std::string& text);
  // The first item whose display text and card name both equal the entry's; 1 when none.
  SInt16 PortToMenu(const TPortStruct& port) const;
  TPortStruct MenuToPort(SInt16 item) const;
  // The popup's entry into the device state: controller, port, sharing.
  void SetTessarData();
  // Enables the items whose port the bundle still names; a disabled current
  // item gives way to the first enabled one.
  void ValidatePorts();

  const std::vector<TPortStruct>& GetPortList() const { return mPortList; }
  const TPortStruct& GetSelectedPort() const { return mSelectedPort; }

  void SetDirtyFlag(UInt16 mask) { mDirtyFlag = static_cast<UInt16>(mDirtyFlag | mask); }
  void ClearDirtyFlag(UInt16 mask) { mDirtyFlag = static_cast<UInt16>(mDirtyFlag & ~mask); }
  UInt16 GetDirtyFlag() const { return mDirtyFlag; }

 protected:
  capibundle::EBundleType BundleType() const;
  // The remembered port of the shown kind and panel; null outside the tables.
  capibundle::TPortIdentifier* RememberedPort() const;
  void RememberSelectedPort();

  std::vector<TPortStruct> mPortList;
  TPortStruct mSelectedPort;
  TTessarData* mTessarData = nullptr;
  LPopupButton* mPortPopup = nullptr;
  UInt16 mDirtyFlag = 0;
};

}  // namespace tessarine
