#pragma once
// Core Graphics as the monitors use it, and the application's Dock tile:
// a context keeps what is drawn into it as shapes (origin at the bottom
// left, y upward, as Core Graphics counts), and the Dock tile shows the
// shapes of the last context ended on it, or the application's own icon.
#include <vector>

#include "platform/carbon/QuickDraw.h"
#include "platform/screens/Scene.h"

using CGFloat = float;

struct CGContext {
  int width = 0;
  int height = 0;
  std::vector<screens::Shape> shapes;  // in top-down coordinates of the context
  std::array<std::uint8_t, 3> fill{};
  std::array<std::uint8_t, 3> stroke{};
  CGFloat lineWidth = 1;
  std::vector<CGPoint> path;  // the current path, one polyline
};
using CGContextRef = CGContext*;

// An image made from shapes, as an offscreen picture gives one.
struct CGImage {
  int width = 0;
  int height = 0;
  std::vector<screens::Shape> shapes;
};
using CGImageRef = CGImage*;

CGContextRef BeginCGContextForApplicationDockTile();
// The tile shows what the context holds; the context goes.
void EndCGContextForApplicationDockTile(CGContextRef context);
// The tile shows the application's own icon again.
OSStatus RestoreApplicationDockTileImage();

void CGContextSetRGBFillColor(CGContextRef c, CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha);
void CGContextSetRGBStrokeColor(CGContextRef c, CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha);
void CGContextSetLineWidth(CGContextRef c, CGFloat width);
void CGContextFillRect(CGContextRef c, CGRect rect);
void CGContextClearRect(CGContextRef c, CGRect rect);
void CGContextBeginPath(CGContextRef c);
void CGContextMoveToPoint(CGContextRef c, CGFloat x, CGFloat y);
void CGContextAddLineToPoint(CGContextRef c, CGFloat x, CGFloat y);
void CGContextStrokePath(CGContextRef c);
void CGContextFlush(CGContextRef c);
void CGContextDrawImage(CGContextRef c, CGRect rect, CGImageRef image);
CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat width, CGFloat height);

// An image of the world's drawing (a picture drawn through its mask).
CGImageRef CGImageCreateFromGWorld(GWorldPtr world);
void CGImageRelease(CGImageRef image);

namespace carbon {
struct DockTile {
  bool ownImage = true;  // the application's icon
  int updates = 0;       // contexts ended on the tile
  std::vector<screens::Shape> shapes;
};
constexpr int kDockTileSize = 128;
// The running process's tile.
const DockTile& ApplicationDockTile();
}  // namespace carbon
