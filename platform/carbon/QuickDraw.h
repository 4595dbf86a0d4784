#pragma once
// QuickDraw's geometry and colour types and the rectangle arithmetic the
// programs use. Nothing is drawn: the headless class library keeps what
// panes show in its pane tree.
#include "platform/cf/MacTypes.h"

struct Point {
  SInt16 v = 0;
  SInt16 h = 0;
};

struct Rect {
  SInt16 top = 0;
  SInt16 left = 0;
  SInt16 bottom = 0;
  SInt16 right = 0;
};

struct RGBColor {
  UInt16 red = 0;
  UInt16 green = 0;
  UInt16 blue = 0;
};

// Core Graphics rectangles (floating point).
struct CGPoint {
  float x = 0, y = 0;
};
struct CGSize {
  float width = 0, height = 0;
};
struct CGRect {
  CGPoint origin;
  CGSize size;
};

void SetRect(Rect* r, SInt16 left, SInt16 top, SInt16 right, SInt16 bottom);
void OffsetRect(Rect* r, SInt16 dh, SInt16 dv);
void InsetRect(Rect* r, SInt16 dh, SInt16 dv);
Boolean EqualRect(const Rect* a, const Rect* b);
Boolean EmptyRect(const Rect* r);
Boolean PtInRect(Point p, const Rect* r);
Boolean SectRect(const Rect* a, const Rect* b, Rect* out);
void UnionRect(const Rect* a, const Rect* b, Rect* out);

// The keyboard map: bit (code mod 8) of byte (code div 8) is set while that
// key is held.
using KeyMap = UInt32[4];
void GetKeys(KeyMap keys);

namespace carbon {
// Holds a key down (GetKeys reports it) or releases it, for the running process.
void SetKeyDown(UInt8 keyCode, bool down);
}  // namespace carbon
