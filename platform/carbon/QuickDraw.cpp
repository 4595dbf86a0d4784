#include "platform/carbon/QuickDraw.h"

#include <algorithm>
#include <cstring>

#include "platform/carbon/Resources.h"
#include "platform/world/World.h"

void SetRect(Rect* r, SInt16 left, SInt16 top, SInt16 right, SInt16 bottom) {
  if (!r) return;
  r->left = left;
  r->top = top;
  r->right = right;
  r->bottom = bottom;
}

void OffsetRect(Rect* r, SInt16 dh, SInt16 dv) {
  if (!r) return;
  r->left = static_cast<SInt16>(r->left + dh);
  r->right = static_cast<SInt16>(r->right + dh);
  r->top = static_cast<SInt16>(r->top + dv);
  r->bottom = static_cast<SInt16>(r->bottom + dv);
}

void InsetRect(Rect* r, SInt16 dh, SInt16 dv) {
  if (!r) return;
  r->left = static_cast<SInt16>(r->left + dh);
  r->right = static_cast<SInt16>(r->right - dh);
  r->top = static_cast<SInt16>(r->top + dv);
  r->bottom = static_cast<SInt16>(r->bottom - dv);
  if (r->left >= r->right || r->top >= r->bottom) *r = Rect{};
}

Boolean EqualRect(const Rect* a, const Rect* b) {
  return a && b && a->top == b->top && a->left == b->left && a->bottom == b->bottom && a->right == b->right;
}

Boolean EmptyRect(const Rect* r) { return !r || r->left >= r->right || r->top >= r->bottom; }

Boolean PtInRect(Point p, const Rect* r) {
  return r && p.h >= r->left && p.h < r->right && p.v >= r->top && p.v < r->bottom;
}

Boolean SectRect(const Rect* a, const Rect* b, Rect* out) {
  Rect s{std::max(a->top, b->top), std::max(a->left, b->left), std::min(a->bottom, b->bottom),
         std::min(a->right, b->right)};
  if (EmptyRect(&s)) s = Rect{};
  if (out) *out = s;
  return !EmptyRect(&s);
}

void UnionRect(const Rect* a, const Rect* b, Rect* out) {
  if (!out) return;
  *out = Rect{std::min(a->top, b->top), std::min(a->left, b->left), std::max(a->bottom, b->bottom),
              std::max(a->right, b->right)};
}

namespace {
struct KeyState {
  UInt32 map[4] = {};
};
KeyState& Keys() {
  if (emu::Process* p = emu::CurrentProcess()) return p->Local<KeyState>("carbon.keys");
  return emu::ThisMachine().Local<KeyState>("carbon.keys");
}
}  // namespace

void GetKeys(KeyMap keys) {
  if (keys) std::memcpy(keys, Keys().map, sizeof(KeyMap));
}

namespace carbon {
void SetKeyDown(UInt8 keyCode, bool down) {
  auto* bytes = reinterpret_cast<UInt8*>(Keys().map);
  UInt8 bit = static_cast<UInt8>(1u << (keyCode % 8));
  if (down) bytes[keyCode / 8] |= bit;
  else bytes[keyCode / 8] &= static_cast<UInt8>(~bit);
}
}  // namespace carbon

PicHandle GetPicture(SInt16 pictureID) { return GetResource(FourCC("PICT"), pictureID); }

Boolean QDGetPictureBounds(PicHandle picture, Rect* bounds) {
  if (!picture || !bounds || GetHandleSize(picture) < 10) return false;
  auto* d = reinterpret_cast<const UInt8*>(*picture);
  auto s16 = [&](int at) { return static_cast<SInt16>(d[at] << 8 | d[at + 1]); };
  *bounds = Rect{s16(2), s16(4), s16(6), s16(8)};
  return true;
}

void DrawPicture(PicHandle, const Rect*) {}

QDErr NewGWorld(GWorldPtr* world, SInt16 depth, const Rect* bounds, void*, void*, UInt32) {
  if (!world || !bounds) return paramErr;
  *world = new GWorldRecord{depth ? depth : SInt16{32}, *bounds};
  return noErr;
}

void DisposeGWorld(GWorldPtr world) { delete world; }

Rect* GetPortBounds(GWorldPtr world, Rect* bounds) {
  if (world && bounds) *bounds = world->bounds;
  return bounds;
}

void CopyMask(GWorldPtr, GWorldPtr, const Rect*, const Rect*, const Rect*) {}
