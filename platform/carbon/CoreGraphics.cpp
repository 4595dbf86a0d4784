/*
 * Records Core Graphics drawing as a list of shapes instead of painting pixels, and keeps the Dock
 * tile made from it. A context is allocated by the Begin call, the drawing calls append shapes to
 * it with y already flipped to count downward, and the End call moves the shapes into the tile and
 * deletes the context. Drawing calls do nothing on a null context. Images carry their own copy of
 * a world's shapes and are replayed into a context at an offset.
 */
#include "platform/carbon/CoreGraphics.h"

#include <algorithm>
#include <cmath>

#include "platform/world/World.h"

namespace {

// Each process has its own tile; code running outside a process shares the machine's.
carbon::DockTile& Tile() {
  if (emu::Process* p = emu::CurrentProcess()) return p->Local<carbon::DockTile>("carbon.docktile");
  return emu::ThisMachine().Local<carbon::DockTile>("carbon.docktile");
}

std::array<std::uint8_t, 3> Rgb(CGFloat r, CGFloat g, CGFloat b) {
  auto c = [](CGFloat v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
  return {c(r), c(g), c(b)};
}

// Core Graphics' y upward to the shapes' y downward.
int Down(const CGContext* c, CGFloat y) { return c->height - static_cast<int>(std::lround(y)); }

// The upper edge, y plus height, becomes the smaller y1: y 30 and height 20 in a context 128 high
// give y1 = 78 and y2 = 98. Edges are rounded rather than sizes, so rectangles that share an edge
// still meet.
void KeepRect(CGContextRef c, CGRect r, std::array<std::uint8_t, 3> color) {
  if (!c) return;
  screens::Shape s;
  s.op = screens::Shape::Op::kFillRect;
  s.x1 = static_cast<int>(std::lround(r.origin.x));
  s.x2 = static_cast<int>(std::lround(r.origin.x + r.size.width));
  s.y1 = Down(c, r.origin.y + r.size.height);
  s.y2 = Down(c, r.origin.y);
  s.color = color;
  c->shapes.push_back(s);
}

}  // namespace

CGContextRef BeginCGContextForApplicationDockTile() {
  auto* c = new CGContext;
  c->width = c->height = carbon::kDockTileSize;
  return c;
}

// Takes over the context, so the caller must not use the pointer afterwards. The tile's earlier
// shapes are replaced, not added to.
void EndCGContextForApplicationDockTile(CGContextRef context) {
  if (!context) return;
  carbon::DockTile& t = Tile();
  t.ownImage = false;
  ++t.updates;
  t.shapes = std::move(context->shapes);
  delete context;
}

OSStatus RestoreApplicationDockTileImage() {
  carbon::DockTile& t = Tile();
  t.ownImage = true;
  t.shapes.clear();
  return noErr;
}

void CGContextSetRGBFillColor(CGContextRef c, CGFloat r, CGFloat g, CGFloat b, CGFloat) {
  if (c) c->fill = Rgb(r, g, b);
}
void CGContextSetRGBStrokeColor(CGContextRef c, CGFloat r, CGFloat g, CGFloat b, CGFloat) {
  if (c) c->stroke = Rgb(r, g, b);
}
void CGContextSetLineWidth(CGContextRef c, CGFloat width) {
  // The stroke cuts the width to a whole number, so without this floor 0.5 would give a pen of 0.
  if (c) c->lineWidth = std::max(width, 1.0f);
}
void CGContextFillRect(CGContextRef c, CGRect rect) {
  if (c) KeepRect(c, rect, c->fill);
}
void CGContextClearRect(CGContextRef c, CGRect rect) {
  if (!c) return;
  // A clear from the origin over the full size hides what was drawn before. Dropping those shapes
  // keeps the list from growing with each redraw.
  if (rect.origin.x <= 0 && rect.origin.y <= 0 && rect.size.width >= static_cast<CGFloat>(c->width) &&
      rect.size.height >= static_cast<CGFloat>(c->height))
    c->shapes.clear();
  KeepRect(c, rect, {0, 0, 0});
}
void CGContextBeginPath(CGContextRef c) {
  if (c) c->path.clear();
}
void CGContextMoveToPoint(CGContextRef c, CGFloat x, CGFloat y) {
  if (!c) return;
  // One polyline is kept at a time, so a move discards points that were not yet stroked.
  c->path.clear();
  c->path.push_back(CGPoint{x, y});
}
void CGContextAddLineToPoint(CGContextRef c, CGFloat x, CGFloat y) {
  if (c) c->path.push_back(CGPoint{x, y});
}
void CGContextStrokePath(CGContextRef c) {
  if (!c) return;
  // Each pair of neighbouring points becomes one line: three points give two lines, a single point
  // none.
  for (std::size_t i = 1; i < c->path.size(); ++i) {
    screens::Shape s;
    s.x1 = static_cast<int>(std::lround(c->path[i - 1].x));
    s.y1 = Down(c, c->path[i - 1].y);
    s.x2 = static_cast<int>(std::lround(c->path[i].x));
    s.y2 = Down(c, c->path[i].y);
    s.pen = static_cast<int>(c->lineWidth);
    s.color = c->stroke;
    c->shapes.push_back(s);
  }
  c->path.clear();
}
void CGContextFlush(CGContextRef) {}

void CGContextDrawImage(CGContextRef c, CGRect rect, CGImageRef image) {
  if (!c || !image) return;
  int dx = static_cast<int>(std::lround(rect.origin.x));
  int dy = Down(c, rect.origin.y + rect.size.height);
  // Works on copies, so the image can be drawn again elsewhere. Shapes are shifted to the
  // rectangle's top left corner but not scaled to its size.
  for (screens::Shape s : image->shapes) {
    s.x1 += dx;
    s.y1 += dy;
    if (s.op != screens::Shape::Op::kText) {
      s.x2 += dx;
      s.y2 += dy;
    }
    c->shapes.push_back(s);
  }
}

CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat width, CGFloat height) { return CGRect{{x, y}, {width, height}}; }

// Later drawing in the world does not change the image, since its shapes are copied. The caller
// frees it with CGImageRelease.
CGImageRef CGImageCreateFromGWorld(GWorldPtr world) {
  if (!world) return nullptr;
  auto* image = new CGImage;
  image->width = world->bounds.right - world->bounds.left;
  image->height = world->bounds.bottom - world->bounds.top;
  image->shapes = world->shapes;
  return image;
}
void CGImageRelease(CGImageRef image) { delete image; }

namespace carbon {
const DockTile& ApplicationDockTile() { return Tile(); }
}  // namespace carbon
