/*
 * Keeps a list of owned subpanes and passes lookup, resizing, drawing and description down through
 * it. Adding and removing keep the list and the pane's back pointer in step. The scroll position
 * is held apart from the frame, and the image's place in the port is worked out from both. The
 * default view belongs to the current session, not to a view.
 */
#include "platform/powerplant/LView.h"

#include <algorithm>

#include "platform/powerplant/LStream.h"
#include "platform/powerplant/Session.h"

LView::LView() {}

LView::LView(const SPaneInfo& pane, const SViewInfo& view)
    : LPane(pane),
      mImageSize(view.imageSize),
      mScrollPos(view.scrollPos),
      mScrollUnit(view.scrollUnit),
      mReconcileOverhang(view.reconcileOverhang) {}

LView::LView(LStream* stream) : LPane(stream) {
  UInt8 reconcile = 0;
  *stream >> mImageSize.width >> mImageSize.height >> mScrollPos.h >> mScrollPos.v >> mScrollUnit.h >> mScrollUnit.v >>
      reconcile;
  mReconcileOverhang = reconcile;
}

LView::~LView() {
  DeleteAllSubPanes();
  // Without this the session would keep a pointer to a destroyed view.
  if (GetDefaultView() == this) SetDefaultView(nullptr);
}

// Looks at itself, then depth first in list order, so with duplicate ids the first one met wins.
LPane* LView::FindPaneByID(PaneIDT id) {
  if (id == mPaneID) return this;
  for (LPane* p : mSubPanes)
    if (LPane* found = p->FindPaneByID(id)) return found;
  return nullptr;
}

void LView::AddSubPane(LPane* pane) {
  if (!pane || std::find(mSubPanes.begin(), mSubPanes.end(), pane) != mSubPanes.end()) return;
  mSubPanes.push_back(pane);
  pane->mSuperView = this;
}

void LView::RemoveSubPane(LPane* pane) {
  std::erase(mSubPanes, pane);
  // A pane whose superview is some other view keeps that pointer.
  if (pane && pane->mSuperView == this) pane->mSuperView = nullptr;
}

// Nothing here shortens the list: the loop relies on a pane's destruction to take it out of
// mSubPanes.
void LView::DeleteAllSubPanes() {
  while (!mSubPanes.empty()) delete mSubPanes.back();
}

void LView::ResizeImageTo(SInt32 width, SInt32 height, Boolean) { mImageSize = SDimension32{width, height}; }

void LView::ScrollImageBy(SInt32 leftDelta, SInt32 topDelta, Boolean) {
  mScrollPos.h += leftDelta;
  mScrollPos.v += topDelta;
}

void LView::ScrollImageTo(SInt32 left, SInt32 top, Boolean refresh) {
  // Goes through the virtual ScrollImageBy, so an override there sees both kinds of scrolling.
  // From h 30 to 100 it passes 70.
  ScrollImageBy(left - mScrollPos.h, top - mScrollPos.v, refresh);
}

SPoint32 LView::ImageOriginInPort() const {
  SPoint32 at;
  GetFrameLocation(at);
  // Scrolling moves the image against the frame: a frame at h 20 scrolled by 50 puts the origin at
  // -30.
  return SPoint32{at.h - mScrollPos.h, at.v - mScrollPos.v};
}

void LView::ResizeFrameBy(SInt16 widthDelta, SInt16 heightDelta, Boolean refresh) {
  LPane::ResizeFrameBy(widthDelta, heightDelta, refresh);
  // Walks a copy, since a pane that adds or removes subpanes as it adapts would invalidate
  // iterators into mSubPanes. Draw does the same.
  for (LPane* p : std::vector<LPane*>(mSubPanes)) p->AdaptToSuperFrameSize(widthDelta, heightDelta, refresh);
}

void LView::Draw(void* region) {
  if (!IsVisible()) return;
  LPane::Draw(region);
  for (LPane* p : std::vector<LPane*>(mSubPanes)) p->Draw(region);
}

void LView::Describe(screens::Node& node) const { LPane::Describe(node); }

screens::Node LView::DescribeTree() const {
  screens::Node node;
  Describe(node);
  for (LPane* p : mSubPanes) {
    // A subpane that is a view brings its whole subtree; another pane gives a single node.
    if (auto* v = dynamic_cast<LView*>(p)) {
      node.children.push_back(v->DescribeTree());
    } else {
      screens::Node child;
      p->Describe(child);
      node.children.push_back(std::move(child));
    }
  }
  return node;
}

void LView::SetDefaultView(LView* view) { pp::detail::Current().defaultView = view; }
LView* LView::GetDefaultView() { return pp::detail::Current().defaultView; }
