/*
 * Does rectangle arithmetic in 16-bit coordinates and records drawing as a list of shapes instead
 * of setting pixels. The drawing calls build a shape from the port state (pen, width, colours) and
 * pass it to Keep, which makes it relative to the current world's corner and appends it to that
 * world. CopyBits replays one world's list into another. The port state and the key map belong to
 * the running process, or to the machine when none runs, so programs do not disturb each other's
 * pen. SetGWorld has to come before any drawing that is to be kept.
 */
#include "platform/carbon/QuickDraw.h"

#include <algorithm>
#include <array>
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

// Negative amounts grow the rectangle. One inset until nothing is left becomes all zero: a width
// of 10 inset by 5 leaves left equal to right, and the position is dropped too.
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

// Left and top belong to the rectangle, right and bottom do not: from 0 to 10 it holds 0 through
// 9, so adjoining rectangles never share a point.
Boolean PtInRect(Point p, const Rect* r) {
  return r && p.h >= r->left && p.h < r->right && p.v >= r->top && p.v < r->bottom;
}

// Takes the larger of the top left edges and the smaller of the bottom right ones. Rectangles that
// only touch, such as 0 to 10 and 10 to 20, give left and right both 10, which is empty: out is
// zeroed and the result false. The result is worked out in a local first, so out may be a or b.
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
  // The size comes from the type, because the array parameter is really a pointer and its own
  // sizeof would be too small.
  if (keys) std::memcpy(keys, Keys().map, sizeof(KeyMap));
}

namespace carbon {
void SetKeyDown(UInt8 keyCode, bool down) {
  // Addressed as bytes so that the layout does not depend on the host's word order. Key code 55 is
  // bit 7 of byte 6.
  auto* bytes = reinterpret_cast<UInt8*>(Keys().map);
  UInt8 bit = static_cast<UInt8>(1u << (keyCode % 8));
  if (down) bytes[keyCode / 8] |= bit;
  else bytes[keyCode / 8] &= static_cast<UInt8>(~bit);
}
}  // namespace carbon

PicHandle GetPicture(SInt16 pictureID) { return GetResource(FourCC("PICT"), pictureID); }

Boolean QDGetPictureBounds(PicHandle picture, Rect* bounds) {
  // Ten bytes are the 2-byte size and the four 2-byte edges of the frame.
  if (!picture || !bounds || GetHandleSize(picture) < 10) return false;
  auto* d = reinterpret_cast<const UInt8*>(*picture);
  // Big-endian and signed: the bytes FF F6 read as -10. The data has to be viewed as unsigned, or
  // a low byte above 7F would spill its sign into the high one.
  auto s16 = [&](int at) { return static_cast<SInt16>(d[at] << 8 | d[at + 1]); };
  *bounds = Rect{s16(2), s16(4), s16(6), s16(8)};
  return true;
}

void DrawPicture(PicHandle, const Rect*) {}

// A depth of 0 becomes 32. The world starts with no shapes and is the caller's until
// DisposeGWorld.
QDErr NewGWorld(GWorldPtr* world, SInt16 depth, const Rect* bounds, void*, void*, UInt32) {
  if (!world || !bounds) return paramErr;
  *world = new GWorldRecord{depth ? depth : SInt16{32}, *bounds, {}};
  return noErr;
}

// Make another port current with SetGWorld before disposing of the current world, because drawing
// goes on through the stored pointer.
void DisposeGWorld(GWorldPtr world) { delete world; }

Rect* GetPortBounds(GWorldPtr world, Rect* bounds) {
  if (world && bounds) *bounds = world->bounds;
  return bounds;
}

void CopyMask(GWorldPtr, GWorldPtr, const Rect*, const Rect*, const Rect*) {}

namespace {
struct PortState {
  GWorldPtr port = nullptr;
  RGBColor fore{0, 0, 0};
  RGBColor back{0xFFFF, 0xFFFF, 0xFFFF};
  SInt16 penWidth = 1;
  Point pen;
};
PortState& Port() {
  if (emu::Process* p = emu::CurrentProcess()) return p->Local<PortState>("carbon.port");
  return emu::ThisMachine().Local<PortState>("carbon.port");
}
// Keeps the high byte of each 16-bit channel, so 0xFFFF becomes 0xFF and 0x8000 becomes 0x80.
std::array<std::uint8_t, 3> Rgb8(const RGBColor& c) {
  return {static_cast<std::uint8_t>(c.red >> 8), static_cast<std::uint8_t>(c.green >> 8),
          static_cast<std::uint8_t>(c.blue >> 8)};
}
// The one place where shapes enter a world. It takes the shape by value and shifts its own copy.
void Keep(screens::Shape shape) {
  PortState& s = Port();
  if (!s.port) return;
  // Far more than any view draws per frame: a runaway drawing loop stays bounded.
  constexpr std::size_t kMaxShapes = 1 << 16;
  if (s.port->shapes.size() >= kMaxShapes) return;
  // From port coordinates to ones counted from the world's corner: with bounds starting at 100, an
  // x of 130 is stored as 30.
  int dx = s.port->bounds.left, dy = s.port->bounds.top;
  shape.x1 -= dx;
  shape.y1 -= dy;
  // Text is placed by its first point alone; it has no second one to shift.
  if (shape.op != screens::Shape::Op::kText) {
    shape.x2 -= dx;
    shape.y2 -= dy;
  }
  s.port->shapes.push_back(std::move(shape));
}
void KeepRect(const Rect* r, screens::Shape::Op op, const RGBColor& c) {
  if (!r) return;
  screens::Shape sh;
  sh.op = op;
  sh.x1 = r->left;
  sh.y1 = r->top;
  sh.x2 = r->right;
  sh.y2 = r->bottom;
  sh.color = Rgb8(c);
  Keep(sh);
}
}  // namespace

void SetGWorld(GWorldPtr port, void*) { Port().port = port; }
void GetGWorld(GWorldPtr* port, void** device) {
  if (port) *port = Port().port;
  if (device) *device = nullptr;
}
void RGBForeColor(const RGBColor* color) {
  if (color) Port().fore = *color;
}
void RGBBackColor(const RGBColor* color) {
  if (color) Port().back = *color;
}
void GetPenState(PenState* state) {
  if (!state) return;
  PortState& s = Port();
  state->pnLoc = s.pen;
  // The pen is always square: one width is stored and reported both ways, and SetPenState and
  // PenSize drop the height.
  state->pnSize = Point{s.penWidth, s.penWidth};
  state->color = s.fore;
}
void SetPenState(const PenState* state) {
  if (!state) return;
  PortState& s = Port();
  s.pen = state->pnLoc;
  s.penWidth = std::max<SInt16>(1, state->pnSize.h);
  s.fore = state->color;
}
void PenSize(SInt16 width, SInt16) { Port().penWidth = std::max<SInt16>(1, width); }
void MoveTo(SInt16 h, SInt16 v) { Port().pen = Point{v, h}; }
// Leaves the shape's op at its default. The pen moves to the end point even when no world is
// current, so a chain of lines stays connected.
void LineTo(SInt16 h, SInt16 v) {
  PortState& s = Port();
  screens::Shape sh;
  sh.x1 = s.pen.h;
  sh.y1 = s.pen.v;
  sh.x2 = h;
  sh.y2 = v;
  sh.pen = s.penWidth;
  sh.color = Rgb8(s.fore);
  Keep(sh);
  s.pen = Point{v, h};
}
void PaintRect(const Rect* r) { KeepRect(r, screens::Shape::Op::kFillRect, Port().fore); }
void EraseRect(const Rect* r) {
  // Erasing exactly the whole world hides all that was drawn before, so the old shapes are dropped
  // and a program that redraws each frame does not climb to the limit in Keep. This must precede
  // the fill, which stays as the new background. A smaller erase just adds a fill on top.
  if (PortState& s = Port(); s.port && r && EqualRect(r, &s.port->bounds)) s.port->shapes.clear();
  KeepRect(r, screens::Shape::Op::kFillRect, Port().back);
}
void FrameRect(const Rect* r) { KeepRect(r, screens::Shape::Op::kFrameRect, Port().fore); }
void DrawString(const unsigned char* text) {
  if (!text) return;
  PortState& s = Port();
  screens::Shape sh;
  sh.op = screens::Shape::Op::kText;
  sh.x1 = s.pen.h;
  sh.y1 = s.pen.v;
  sh.color = Rgb8(s.fore);
  sh.text.assign(reinterpret_cast<const char*>(text + 1), text[0]);
  Keep(sh);
  // Every character counts as 6 wide, whatever the text: five letters move the pen by 30.
  s.pen.h = static_cast<SInt16>(s.pen.h + 6 * text[0]);
}
void CopyBits(GWorldPtr source, const Rect* sourceRect, const Rect* destRect) {
  PortState& s = Port();
  // A world cannot be copied onto itself, since Keep would append to the very list the loop below
  // walks.
  if (!source || !destRect || !s.port || s.port == source) return;
  // The shift that brings sourceRect's corner to destRect's. With source bounds at 0, sourceRect
  // at 20 and destRect at 100 it is 80, so a shape at 25 lands at 105. Without a sourceRect, the
  // source's own corner is the one that lands there.
  int dx = destRect->left - (sourceRect ? sourceRect->left - source->bounds.left : 0);
  int dy = destRect->top - (sourceRect ? sourceRect->top - source->bounds.top : 0);
  for (screens::Shape sh : source->shapes) {
    sh.x1 += dx + s.port->bounds.left;
    sh.y1 += dy + s.port->bounds.top;
    if (sh.op != screens::Shape::Op::kText) {
      sh.x2 += dx + s.port->bounds.left;
      sh.y2 += dy + s.port->bounds.top;
    }
    Keep(sh);
  }
}
