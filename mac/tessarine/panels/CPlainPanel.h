#pragma once
// A panel without behaviour of its own: the network-router panel (15000)
// and, until their panels are built, the other panel resources.
#include "mac/tessarine/panels/CPanelView.h"

namespace tessarine {

class CPlainPanel : public CPanelView {
 public:
  enum { class_ID = FourCC("PLNp") };
  explicit CPlainPanel(LStream* stream) : CPanelView(stream) {}
  void InitPanelView(TTessarData* data) override { ThrowIfNil_(data); }
  void FinishPanelView() override {}
};

}  // namespace tessarine
