#pragma once
#include <string>

#include "mac/tessarine/panels/CPanelView.h"
#include "platform/powerplant/LBroadcaster.h"

namespace tessarine {

// The information panel: a plain-text report on the application, the
// system and the selected device.
class CInfoPanel : public CPanelView, public LListener {
 public:
  enum { class_ID = FourCC("INFp") };
  explicit CInfoPanel(LStream* stream) : CPanelView(stream) {}
  void InitPanelView(TTessarData* data) override;
  void FinishPanelView() override {}
  void ListenToMessage(MessageT, void*) override {}
  bool HasResizeBox() override { return true; }
  // The report, lines ended by CR.
  static std::string Report(const TTessarData& data);
};

}  // namespace tessarine
