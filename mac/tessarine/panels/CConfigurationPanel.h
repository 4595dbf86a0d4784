#pragma once
// The base of the configuration panels (ISDN port settings, channel
// bundling, ADSL settings). The dirty-flag bits the panels use:
#include "mac/tessarine/panels/CPortPanel.h"

namespace tessarine {

enum : UInt16 {
  kDirtyDigitalPort = 0x02,   // multilink PPP port settings
  kDirtyAnalogPort = 0x04,    // fax or telephone port settings
  kDirtySerialPort = 0x10,    // COM port settings
  kDirtyBundling = 0x32,      // channel-bundling settings
};

// The Apply button of the configuration panels.
constexpr PaneIDT kPaneApply = FourCC("DoIt");

class CConfigurationPanel : public CPortPanel {
 public:
  explicit CConfigurationPanel(LStream* stream) : CPortPanel(stream) {}
  // Keeps the device state; null is the nil-pointer exception.
  void InitPanelView(TTessarData* data) override;
  void FinishPanelView() override {}
  void ListenToMessage(MessageT message, void* param) override { CPortPanel::ListenToMessage(message, param); }
};

}  // namespace tessarine
