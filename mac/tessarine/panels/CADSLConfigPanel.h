#pragma once
// The DSL modem's line settings: VPI and VCI, the encapsulation with its
// mode, and the modulation. Apply sends the card configuration to the modem,
// writes the DSL domain and copies the settings into the DSL extensions.
#include "mac/tessarine/panels/CConfigurationPanel.h"

namespace tessarine {

constexpr PaneIDT kPaneVPI = FourCC("VPI ");
constexpr PaneIDT kPaneVCI = FourCC("VCI ");
constexpr PaneIDT kPaneEncapsulation = FourCC("MODE");
constexpr PaneIDT kPaneEncapsulationMode = FourCC("CAPS");
constexpr PaneIDT kPaneModulation = FourCC("MODU");
constexpr ResIDT kRFC1483Modes = 8010;
constexpr ResIDT kRFC2364Modes = 8020;
constexpr UInt16 kOptionKey = 58;

class CADSLConfigPanel : public CConfigurationPanel {
 public:
  enum { class_ID = FourCC("ADcP") };
  explicit CADSLConfigPanel(LStream* stream) : CConfigurationPanel(stream) {}
  ~CADSLConfigPanel() override;

  void IsAuthorized(AuthorizationRef authorization) override { mAuthorization = authorization; }
  void InitPanelView(TTessarData* data) override;
  void FinishPanelView() override;
  bool GetTitleDescriptor(Str255 title) override;
  void ListenToMessage(MessageT message, void* param) override;
  bool ApplyChanges();

  static bool& Dirty();  // unapplied changes, kept while the panel is away

 private:
  bool FieldsValid();
  void SetModeMenu(bool rfc1483);
  AuthorizationRef mAuthorization = nullptr;
};

}  // namespace tessarine
