/*
 * Changes the icon of an image well, clones a well from what its getters report, and marks items
 * in a bevel button's menu.
 */
#include "mac/tessarine/controls/CImageWell.h"

#include "platform/powerplant/LView.h"

namespace tessarine {

void CImageWell::SetIconID(SInt16 id) {
  ControlButtonContentInfo info;
  // The whole content record is read first, so that only the resource id changes and the other
  // fields go back as they were.
  GetContentInfo(info);
  info.resID = id;
  SetContentInfo(info);
}

CImageWell* CImageWell::CopyImageWell(const CImageWell* source) {
  if (!source) return nullptr;
  SPaneInfo pane;
  pane.paneID = source->GetPaneID();
  SDimension16 size;
  source->GetFrameSize(size);
  pane.width = size.width;
  pane.height = size.height;
  pane.visible = false;
  pane.enabled = source->IsEnabledSelf();
  source->GetFrameBinding(pane.bindings);
  SPoint32 at = source->GetImageLocation();
  pane.left = at.h;
  pane.top = at.v;
  pane.userCon = source->GetUserCon();
  pane.superView = source->GetSuperView();
  SViewInfo view = source->GetViewInfo();
  view.scrollPos = SPoint32{0, 0};
  // The new well is still hidden, so whoever asked for it has to show it.
  return new CImageWell(pane, view, source->GetValueMessage(), source->GetContentType(), source->GetIconID());
}

void CBevelButton::SetItemMark(SInt16 item, SInt16 mark) {
  if (MenuRef m = GetMacMenuH()) ::SetItemMark(m, static_cast<MenuItemIndex>(item), mark);
}

}  // namespace tessarine
