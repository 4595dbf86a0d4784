/*
 * Keeps one offscreen world for a picture and one for its mask, and copies the first through the
 * second when the pane draws. The constructor and SetPictID both go through SetUpWorlds, and
 * DrawSelf draws nothing until both worlds exist.
 */
#include "mac/tessarine/controls/CPictContainer.h"

#include "platform/carbon/Resources.h"
#include "platform/powerplant/LStream.h"

namespace tessarine {

namespace {
constexpr SInt16 kPaneDepth = 32;

// A world for the frame, the old one when its size still fits.
GWorldPtr WorldFor(GWorldPtr world, const ::Rect& frame) {
  if (world) {
    ::Rect b;
    GetPortBounds(world, &b);
    // Only width and height are compared, so a world is reused for another picture of equal size
    // even if its origin differs.
    if (b.right - b.left == frame.right - frame.left && b.bottom - b.top == frame.bottom - frame.top) return world;
    DisposeGWorld(world);
  }
  GWorldPtr fresh = nullptr;
  NewGWorld(&fresh, kPaneDepth, &frame, nullptr, nullptr, 0);
  return fresh;
}
}  // namespace

CPictContainer::CPictContainer(LStream* stream) : LView(stream) {
  *stream >> mPictID >> mMaskID;
  // The ids must already be read, because SetUpWorlds takes them from the members.
  SetUpWorlds();
}

CPictContainer::~CPictContainer() { FreeWorlds(); }

void CPictContainer::FreeWorlds() {
  DisposeGWorld(mPictWorld);
  DisposeGWorld(mMaskWorld);
  mPictWorld = mMaskWorld = nullptr;
}

void CPictContainer::SetUpWorlds() {
  PicHandle picture = GetPicture(mPictID);
  PicHandle mask = GetPicture(mMaskID);
  ::Rect pictFrame, maskFrame;
  // Both pictures and their bounds are needed before either world is touched, so a missing
  // resource leaves the pair as it was.
  if (!picture || !mask || !QDGetPictureBounds(picture, &pictFrame) || !QDGetPictureBounds(mask, &maskFrame)) return;
  mPictWorld = WorldFor(mPictWorld, pictFrame);
  mMaskWorld = WorldFor(mMaskWorld, maskFrame);
  DrawPicture(picture, &pictFrame);
  DrawPicture(mask, &maskFrame);
  ReleaseResource(picture);
  ReleaseResource(mask);
}

void CPictContainer::SetPictID(SInt16 id) {
  if (id == mPictID) return;
  mPictID = id;
  SetUpWorlds();
  Refresh();
}

bool CPictContainer::GetWorldFrames(::Rect& picture, ::Rect& mask) const {
  if (!mPictWorld || !mMaskWorld) return false;
  GetPortBounds(mPictWorld, &picture);
  GetPortBounds(mMaskWorld, &mask);
  return true;
}

void CPictContainer::DrawSelf() {
  ::Rect pict, mask, frame;
  if (!GetWorldFrames(pict, mask)) return;
  CalcLocalFrameRect(frame);
  // The copy is scaled to the pane's frame, whatever size the picture has.
  CopyMask(mPictWorld, mMaskWorld, &pict, &mask, &frame);
}

void CPictContainer::Describe(screens::Node& node) const {
  LView::Describe(node);
  node.kind = screens::Kind::kPicture;
  node.details = "picture " + std::to_string(mPictID) + " masked by " + std::to_string(mMaskID);
}

}  // namespace tessarine
