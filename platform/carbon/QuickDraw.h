#pragma once
// QuickDraw's geometry and colour types and the rectangle arithmetic the
// programs use, and drawing into offscreen worlds: a world keeps what was
// drawn into it as shapes (platform/screens), which a pane that copies the
// world to the screen shows in its picture. Drawing with no world current
// (the screen) is not kept.
#include <array>
#include <vector>

#include "platform/cf/MacTypes.h"
#include "platform/screens/Scene.h"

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

// Pictures are 'PICT' resources: a 16-bit size and the picture's frame
// (a rectangle) before the drawing data.
using PicHandle = char**;
PicHandle GetPicture(SInt16 pictureID);
// The picture's own frame; false for a picture too short to hold one.
Boolean QDGetPictureBounds(PicHandle picture, Rect* bounds);
void DrawPicture(PicHandle picture, const Rect* destination);

// Offscreen graphics worlds: a depth, bounds and what was drawn, in
// coordinates from the bounds' top left corner.
struct GWorldRecord {
  SInt16 depth = 32;
  Rect bounds;
  std::vector<screens::Shape> shapes;
};
using GWorldPtr = GWorldRecord*;
using QDErr = OSErr;
QDErr NewGWorld(GWorldPtr* world, SInt16 depth, const Rect* bounds, void* cTable, void* device, UInt32 flags);
void DisposeGWorld(GWorldPtr world);
Rect* GetPortBounds(GWorldPtr world, Rect* bounds);
// Copies through a mask; headless nothing is copied.
void CopyMask(GWorldPtr source, GWorldPtr mask, const Rect* sourceRect, const Rect* maskRect, const Rect* destRect);

struct PenState {
  Point pnLoc{};
  Point pnSize{1, 1};
  SInt16 pnMode = 8;
  RGBColor color{};
};
void GetPenState(PenState* state);
void SetPenState(const PenState* state);

// The current port: a world, or null for the screen.
void SetGWorld(GWorldPtr port, void* device);
void GetGWorld(GWorldPtr* port, void** device);
void RGBForeColor(const RGBColor* color);
void RGBBackColor(const RGBColor* color);
void PenSize(SInt16 width, SInt16 height);
void MoveTo(SInt16 h, SInt16 v);
void LineTo(SInt16 h, SInt16 v);
void PaintRect(const Rect* r);  // in the fore colour
void EraseRect(const Rect* r);  // in the back colour
void FrameRect(const Rect* r);
// Length-prefixed text at the pen, on its baseline; the pen moves on.
void DrawString(const unsigned char* text);
// Copies what was drawn into source (its sourceRect) to the current port at
// destRect's top left corner.
void CopyBits(GWorldPtr source, const Rect* sourceRect, const Rect* destRect);

// The keyboard map: bit (code mod 8) of byte (code div 8) is set while that
// key is held.
using KeyMap = UInt32[4];
void GetKeys(KeyMap keys);

namespace carbon {
// Holds a key down (GetKeys reports it) or releases it, for the running process.
void SetKeyDown(UInt8 keyCode, bool down);
}  // namespace carbon
