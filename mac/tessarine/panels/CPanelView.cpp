/*
 * Gives panels the default commander as their superior and proposes their own frame as size.
 */
#include "mac/tessarine/panels/CPanelView.h"

namespace tessarine {

CPanelView::CPanelView(LStream* stream) : LView(stream), LCommander(LCommander::GetDefaultCommander()) {}

bool CPanelView::ResizeDialog(::Rect& frame) {
  CalcPortFrameRect(frame);
  return true;
}

}  // namespace tessarine
