/*
 * Draws throughput as a curve, a bar gauge, a speedometer needle and digits. Most views paint into
 * an offscreen world between BeginDrawing and EndDrawing, and Describe then reports the shapes
 * recorded there by the last drawing. The setters store a value and redraw, and the gauges skip
 * the redraw when the limited value is unchanged. The gauges share one value type that keeps the
 * value between zero and full scale, which the bar count and needle angle rely on.
 */
#include "mac/tessarine/monitor/CGraphViews.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/powerplant/UReanimator.h"

namespace tessarine {

namespace {

std::string Hex(const RGBColor& c) {
  char b[16];
  // Colour parts have 16 bits; the high byte is enough for two hex digits, so 0x2000 prints as 20.
  std::snprintf(b, sizeof b, "#%02X%02X%02X", c.red >> 8, c.green >> 8, c.blue >> 8);
  return b;
}


// A picture drawn into the current world: its frame in a neutral colour, as
// the pictures here hold no drawing of their own.
void DrawPictureFrame(SInt16 pictureID, const ::Rect& frame, const RGBColor& color) {
  (void)pictureID;
  RGBForeColor(&color);
  PaintRect(&frame);
}

}  // namespace

// ---- offscreen views ---------------------------------------------------------------

COffscreenView::~COffscreenView() { DisposeGWorld(mWorld); }

// Makes the view's world the current port and returns it, or returns null with the port unchanged,
// in which case EndDrawing must not be called. There is one saved port per view, so pairs on the
// same view cannot be nested.
GWorldPtr COffscreenView::BeginDrawing() {
  ::Rect frame{0, 0, mFrameSize.height, mFrameSize.width};
  // A world of the old size is of no use after a resize; nulling the pointer makes the next test
  // create a new one.
  if (mWorld && !EqualRect(&mWorld->bounds, &frame)) {
    DisposeGWorld(mWorld);
    mWorld = nullptr;
  }
  if (!mWorld && NewGWorld(&mWorld, 32, &frame, nullptr, nullptr, 0) != noErr) return nullptr;
  // Drops the shapes of the previous drawing, which Describe would otherwise report along with the
  // new ones.
  mWorld->shapes.clear();
  GetGWorld(&mSaved, nullptr);
  SetGWorld(mWorld, nullptr);
  return mWorld;
}

void COffscreenView::EndDrawing() { SetGWorld(mSaved, nullptr); }

void COffscreenView::Describe(screens::Node& node) const {
  LView::Describe(node);
  node.kind = screens::Kind::kCanvas;
  if (mWorld) node.drawing = mWorld->shapes;
}

// ---- graph -----------------------------------------------------------------------------

int CGraphView::ScaledHeight(SInt32 value, SInt32 fullScale, int h) {
  if (fullScale <= 0) return 0;
  SInt64 v = std::clamp<SInt64>(value, 0, fullScale);
  // Rounds to the nearest pixel: 300 of 1000 at height 120 gives 36. Values outside the scale were
  // limited above, so the result lies between 0 and h.
  return static_cast<int>(std::llround(static_cast<double>(h) * static_cast<double>(v) / static_cast<double>(fullScale)));
}

void CGraphView::SetSnapShot(int count, const TThruputData* points) {
  mCount = count;
  // Keeps the pointer, not a copy, so the points must stay valid for as long as the view may
  // redraw.
  mPoints = points;
  Draw();
}

void CGraphView::DrawSelf() {
  // Each point takes one pixel column, so nothing is drawn unless the width equals the count; the
  // previous drawing then stays.
  if (mCount <= 0 || !mPoints || mFullScale <= 0 || mFrameSize.width != mCount) return;
  if (!BeginDrawing()) return;
  int h = mFrameSize.height;
  ::Rect frame{0, 0, mFrameSize.height, mFrameSize.width};
  RGBForeColor(&mBackColor);
  PaintRect(&frame);
  for (int curve = 0; curve < 2; ++curve) {
    RGBForeColor(curve == 0 ? &mTxColor : &mRxColor);
    PenSize(1, 1);
    auto y = [&](int i) {
      SInt32 v = curve == 0 ? mPoints[i].tx : mPoints[i].rx;
      // Rows count downward, so the height is subtracted: at h = 100 and full scale 1000, a value
      // of 250 gives row 75.
      return static_cast<SInt16>(std::max(0, h - ScaledHeight(v, mFullScale, h)));
    };
    // The newest point at the right edge, the line running left through every earlier one.
    MoveTo(static_cast<SInt16>(mCount - 1), y(mCount - 1));
    for (int i = mCount - 2; i >= 0; --i) LineTo(static_cast<SInt16>(i), y(i));
    // With a single point the loop above draws nothing, so this marks the point itself.
    if (mCount == 1) LineTo(0, y(0));
  }
  EndDrawing();
}

void CGraphView::Describe(screens::Node& node) const {
  COffscreenView::Describe(node);
  node.details = std::to_string(mCount) + " points, full scale " + std::to_string(mFullScale) + ", transmit " +
                 Hex(mTxColor) + ", receive " + Hex(mRxColor);
}

void CGraphView::CGDrawDockShot(CGContextRef c, int count, const TThruputData* points, SInt32 fullScale,
                                const RGBColor& back, const RGBColor& tx, const RGBColor& rx) {
  if (!c || count <= 0 || !points) return;
  constexpr int kHeight = 120;
  // At most one column per pixel of the tile; a shorter run is centred by left.
  count = std::min(count, carbon::kDockTileSize);
  float left = static_cast<float>(carbon::kDockTileSize - count) / 2;
  float bottom = static_cast<float>(carbon::kDockTileSize - kHeight) / 2;
  auto f = [](UInt16 v) { return static_cast<float>(v) / 65535.0f; };
  CGContextSetRGBFillColor(c, f(back.red), f(back.green), f(back.blue), 1);
  CGContextFillRect(c, CGRectMake(left, bottom, static_cast<float>(count), kHeight));
  // One less than the scaled height, so that full scale gives 119, the top row of the area, and
  // zero stays at 0.
  auto height = [&](SInt32 v) { return std::max(0, std::min(kHeight, ScaledHeight(v, fullScale, kHeight)) - 1); };
  for (int curve = 0; curve < 2; ++curve) {
    const RGBColor& col = curve == 0 ? tx : rx;
    CGContextSetRGBStrokeColor(c, f(col.red), f(col.green), f(col.blue), 1);
    CGContextSetLineWidth(c, 1);
    for (int i = 0; i < count; ++i) {
      int mine = height(curve == 0 ? points[i].tx : points[i].rx);
      int other = height(curve == 0 ? points[i].rx : points[i].tx);
      // The higher curve is drawn only down to the lower one, so the second pass does not cover
      // it. With transmit at 80 and receive at 30, transmit runs from 80 to 30 and receive from 30
      // to 0. When equal, both run to 0 and receive, drawn last, is seen.
      int base = other < mine ? other : 0;
      float x = left + static_cast<float>(i);
      CGContextBeginPath(c);
      CGContextMoveToPoint(c, x, bottom + static_cast<float>(mine));
      CGContextAddLineToPoint(c, x, bottom + static_cast<float>(base));
      CGContextStrokePath(c);
    }
  }
}

// ---- twin bar gauge -------------------------------------------------------------------

bool TGaugeValue::Set(SInt32 v) {
  // The inner max keeps the upper limit from falling below the lower one, which std::clamp
  // requires, when the scale is negative.
  v = std::clamp(v, SInt32{0}, std::max(fullScale, SInt32{0}));
  if (v == value) return false;
  value = v;
  return true;
}

void TGaugeValue::SetScale(SInt32 s) {
  fullScale = s;
  // A smaller scale pulls the value down with it: 800 becomes 500 at scale 500. A later larger
  // scale does not restore it.
  value = std::clamp(value, SInt32{0}, std::max(fullScale, SInt32{0}));
}

int CTwinPeaksView::BarCount() const {
  if (mGauge.fullScale <= 0) return 0;
  // The division cuts off, so half of full scale gives 20 bars and all 41 appear only at full
  // scale. The product is formed in 64 bits because 41 times a large value would overflow 32.
  return static_cast<int>(41 * static_cast<SInt64>(mGauge.value) / mGauge.fullScale);
}

void CTwinPeaksView::SetValue(SInt32 value) {
  if (mGauge.Set(value)) Draw();
}

void CTwinPeaksView::SetScale(SInt32 fullScale) {
  mGauge.SetScale(fullScale);
  Draw();
}

void CTwinPeaksView::SetColor(const RGBColor& c) {
  mColor = c;
  Draw();
}

void CTwinPeaksView::DrawSelf() {
  if (!BeginDrawing()) return;
  ::Rect frame{0, 0, mFrameSize.height, mFrameSize.width};
  DrawPictureFrame(kPictTwinPeaks, frame, RGBColor{0x2000, 0x2000, 0x2000});
  RGBForeColor(&mColor);
  PenSize(2, 2);
  for (int i = 0, n = BarCount(); i < n; ++i) {
    MoveTo(static_cast<SInt16>(7 + 4 * i), 3);
    LineTo(static_cast<SInt16>(7 + 4 * i), 20);
  }
  EndDrawing();
}

void CTwinPeaksView::Describe(screens::Node& node) const {
  COffscreenView::Describe(node);
  node.value = BarCount();
  node.showValue = true;
  node.details = "bars of " + std::to_string(mGauge.value) + " / " + std::to_string(mGauge.fullScale) + " " + Hex(mColor);
}

// ---- speedometer -------------------------------------------------------------------------

CSpeedometerView::~CSpeedometerView() { DisposeGWorld(mWorld); }

int CSpeedometerView::NeedleDirection() const {
  // A zero full scale: the needle rests at the start.
  if (mGauge.fullScale <= 0) return 225;
  // The needle sweeps 270 degrees clockwise, with 0 pointing up: zero gives 225 (lower left), half
  // scale 360, which wraps to 0, and full scale 495, which wraps to 135 (lower right).
  return static_cast<int>((static_cast<SInt64>(mGauge.value) * 270 / mGauge.fullScale + 225) % 360);
}

void CSpeedometerView::SetValue(SInt32 value) {
  if (mGauge.Set(value)) Draw();
}

void CSpeedometerView::SetScale(SInt32 fullScale) {
  mGauge.SetScale(fullScale);
  Draw();
}

void CSpeedometerView::SetColor(const RGBColor& c) {
  mColor = c;
  Draw();
}

void CSpeedometerView::DrawSelf() {
  ::Rect frame{0, 0, mFrameSize.height, mFrameSize.width};
  // The same steps as in COffscreenView::BeginDrawing, on this class's own world and with the
  // previous port held in a local.
  if (mWorld && !EqualRect(&mWorld->bounds, &frame)) {
    DisposeGWorld(mWorld);
    mWorld = nullptr;
  }
  if (!mWorld && NewGWorld(&mWorld, 32, &frame, nullptr, nullptr, 0) != noErr) return;
  mWorld->shapes.clear();
  GWorldPtr saved = nullptr;
  GetGWorld(&saved, nullptr);
  SetGWorld(mWorld, nullptr);
  DrawPictureFrame(mPictID, frame, RGBColor{0x3000, 0x3000, 0x3000});
  RGBForeColor(&mColor);
  PenSize(2, 2);
  int cx = mFrameSize.width / 2, cy = mFrameSize.height / 2;
  double length = mFrameSize.width / 2.0 - 10;
  double d = NeedleDirection() * 3.14159265358979323846 / 180;
  MoveTo(static_cast<SInt16>(cx), static_cast<SInt16>(cy));
  // Sine for x and minus cosine for y, because the angle starts at the top and rows grow downward.
  // The needle ends 10 pixels short of half the width.
  LineTo(static_cast<SInt16>(cx + std::lround(length * std::sin(d))), static_cast<SInt16>(cy - std::lround(length * std::cos(d))));
  SetGWorld(saved, nullptr);
}

void CSpeedometerView::Describe(screens::Node& node) const {
  CPictContainer::Describe(node);
  node.kind = screens::Kind::kCanvas;
  if (mWorld) node.drawing = mWorld->shapes;
  node.value = NeedleDirection();
  node.showValue = true;
  node.details = "needle at " + std::to_string(NeedleDirection()) + " degrees, " + std::to_string(mGauge.value) + " / " +
                 std::to_string(mGauge.fullScale);
}

// ---- digits ----------------------------------------------------------------------------------

void CNumberContainer::SetValue(SInt16 digit) {
  // Anything that is not a single digit becomes -1, which draws an empty cell.
  mDigit = digit >= 0 && digit <= 9 ? digit : -1;
  Draw();
}

void CNumberContainer::DrawSelf() {
  if (!BeginDrawing()) return;
  ::Rect cell{0, 0, 15, 10};
  RGBColor black{0, 0, 0};
  RGBBackColor(&black);
  EraseRect(&cell);
  if (mDigit >= 0) {
    // The digit's picture in the colour: drawn here as the digit's text.
    RGBForeColor(&mColor);
    MoveTo(1, 12);
    // A Pascal string: the length byte 1, then the character.
    unsigned char text[2] = {1, static_cast<unsigned char>('0' + mDigit)};
    DrawString(text);
  }
  EndDrawing();
}

void CDigitalView::SetValue(SInt32 bitsPerSecond) {
  if (bitsPerSecond == mValue) return;
  mValue = bitsPerSecond;
  ShowDigits();
}

void CDigitalView::SetColor(const RGBColor& c) {
  mColor = c;
  ShowDigits();
}

void CDigitalView::ShowDigits() {
  if (mValue == -1) return;
  SInt16 digits[4] = {-1, -1, -1, -1};
  SInt32 m = mValue / 1000000;
  // Ten Mbit/s and more do not fit into four digits of kbit/s: blank rather than stale.
  if (mValue >= 0 && m < 10) {
    // The kbit/s below the full Mbit/s: 1234567 gives m = 1 and k = 234, shown as 1 2 3 4.
    SInt32 k = mValue / 1000 - m * 1000;
    digits[0] = static_cast<SInt16>(m);
    digits[1] = static_cast<SInt16>(k / 100);
    digits[2] = static_cast<SInt16>((k % 100) / 10);
    digits[3] = static_cast<SInt16>(k % 10);
    // Blanks leading zeros but keeps the last digit: 56000 shows two blanks, 5 and 6, and 0 shows
    // a single 0.
    if (digits[0] == 0) {
      digits[0] = -1;
      if (digits[1] == 0) {
        digits[1] = -1;
        if (digits[2] == 0) digits[2] = -1;
      }
    }
  }
  for (int i = 0; i < 4; ++i) {
    auto* d = dynamic_cast<CNumberContainer*>(FindPaneByID(i + 1));
    if (!d) continue;
    // The colour goes in first because SetValue draws the digit.
    d->SetColor(mColor);
    d->SetValue(digits[i]);
  }
}

std::string CDigitalView::Shown() const {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    auto* d = dynamic_cast<CNumberContainer*>(const_cast<CDigitalView*>(this)->FindPaneByID(i + 1));
    // A blank or missing digit becomes a space, so the text always has four characters.
    s += d && d->GetDigit() >= 0 ? static_cast<char>('0' + d->GetDigit()) : ' ';
  }
  return s;
}

void CDigitalView::Describe(screens::Node& node) const {
  LView::Describe(node);
  node.text = Shown();
  node.details = mValue < 0 ? "nothing shown" : std::to_string(mValue) + " bit/s " + Hex(mColor);
}

// Must run before any of these views is created from a pane resource, since the class is looked up
// by its registered id.
void RegisterMonitorViews() {
  RegisterClass_(CGraphView);
  RegisterClass_(CTwinPeaksView);
  RegisterClass_(CSpeedometerView);
  RegisterClass_(CNumberContainer);
  RegisterClass_(CDigitalView);
}

}  // namespace tessarine
