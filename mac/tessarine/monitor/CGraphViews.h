#pragma once
// The display views of the monitors: the throughput line graph (which also
// draws the Dock tile's curve), the digital read-out of four digits, the
// twin bar gauge and the speedometer. Each draws offscreen and shows that
// world; its picture is the world's drawing.
#include "mac/tessarine/controls/CPictContainer.h"
#include "mac/tessarine/monitor/CThruputSampler.h"
#include "platform/carbon/CoreGraphics.h"
#include "platform/powerplant/LView.h"

namespace tessarine {

// Pictures of the views.
constexpr SInt16 kPictDigitFirst = 3001;  // 3001 to 3009 the digits 1 to 9
constexpr SInt16 kPictDigitZero = 3011;
constexpr SInt16 kPictDigitBlank = 3020;
constexpr SInt16 kPictDigitBlankMask = 3021;
constexpr SInt16 kPictTwinPeaks = 3040;

// A view with its own offscreen world of its frame's size.
class COffscreenView : public LView {
 public:
  explicit COffscreenView(LStream* stream) : LView(stream) {}
  ~COffscreenView() override;
  void Describe(screens::Node& node) const override;
  // The world for a new drawing, cleared; null when none can be had.
  GWorldPtr BeginDrawing();
  void EndDrawing();
  const GWorldRecord* GetWorld() const { return mWorld; }

 private:
  GWorldPtr mWorld = nullptr;
  GWorldPtr mSaved = nullptr;
};

// A gauge's value, clamped to its full scale (none below zero).
struct TGaugeValue {
  SInt32 value = 0;
  SInt32 fullScale = 1000;
  // False when the clamped value is the one shown already.
  bool Set(SInt32 v);
  void SetScale(SInt32 s);
};

class CGraphView : public COffscreenView {
 public:
  enum { class_ID = FourCC("GrpV") };
  explicit CGraphView(LStream* stream) : COffscreenView(stream) {}
  void SetSnapShot(int count, const TThruputData* points);
  void SetScale(SInt32 fullScale) { mFullScale = fullScale; }
  void SetTxColor(const RGBColor& c) { mTxColor = c; }
  void SetRxColor(const RGBColor& c) { mRxColor = c; }
  SInt32 GetScale() const { return mFullScale; }
  int GetPointCount() const { return mCount; }
  void DrawSelf() override;
  void Describe(screens::Node& node) const override;

  // The height of a value in a frame of height h: h x min(v, s) / s rounded,
  // values below zero as zero; 0 with a zero full scale.
  static int ScaledHeight(SInt32 value, SInt32 fullScale, int h);
  // The Dock tile's curve (112 points, 128 x 128 tile), filled.
  static void CGDrawDockShot(CGContextRef context, int count, const TThruputData* points, SInt32 fullScale,
                             const RGBColor& back, const RGBColor& tx, const RGBColor& rx);

 private:
  RGBColor mBackColor{0, 0, 0};
  RGBColor mTxColor{0xFFFF, 0xFFFF, 0xFFFF};
  RGBColor mRxColor{0xFFFF, 0xFFFF, 0xFFFF};
  int mCount = 0;
  const TThruputData* mPoints = nullptr;
  SInt32 mFullScale = 1000;
};

class CTwinPeaksView : public COffscreenView {
 public:
  enum { class_ID = FourCC("TwPV") };
  explicit CTwinPeaksView(LStream* stream) : COffscreenView(stream) {}
  void SetValue(SInt32 value);
  void SetScale(SInt32 fullScale);
  void SetColor(const RGBColor& c);
  int BarCount() const;
  void DrawSelf() override;
  void Describe(screens::Node& node) const override;

 private:
  RGBColor mColor{0xFFFF, 0xFFFF, 0xFFFF};
  TGaugeValue mGauge;
};

class CSpeedometerView : public CPictContainer {
 public:
  enum { class_ID = FourCC("SpdV") };
  explicit CSpeedometerView(LStream* stream) : CPictContainer(stream) {}
  ~CSpeedometerView() override;
  void SetValue(SInt32 value);
  void SetScale(SInt32 fullScale);
  void SetColor(const RGBColor& c);
  // Degrees clockwise from straight up.
  int NeedleDirection() const;
  void DrawSelf() override;
  void Describe(screens::Node& node) const override;

 private:
  RGBColor mColor{0xFFFF, 0xFFFF, 0xFFFF};
  TGaugeValue mGauge;
  GWorldPtr mWorld = nullptr;
};

class CNumberContainer : public COffscreenView {
 public:
  enum { class_ID = FourCC("NumC") };
  explicit CNumberContainer(LStream* stream) : COffscreenView(stream) {}
  void SetValue(SInt16 digit);  // 0 to 9, or -1 for blank
  SInt16 GetDigit() const { return mDigit; }
  void SetColor(const RGBColor& c) { mColor = c; }
  void DrawSelf() override;

 private:
  SInt16 mDigit = -1;
  RGBColor mColor{0xFFFF, 0xFFFF, 0xFFFF};
};

class CDigitalView : public LView {
 public:
  enum { class_ID = FourCC("DigV") };
  explicit CDigitalView(LStream* stream) : LView(stream) {}
  // Bits per second, shown in kbit/s.
  void SetValue(SInt32 bitsPerSecond);
  void SetColor(const RGBColor& c);
  // The four digits shown, ' ' for a blank one.
  std::string Shown() const;
  void Describe(screens::Node& node) const override;

 private:
  void ShowDigits();
  SInt32 mValue = -1;
  RGBColor mColor{0xFFFF, 0xFFFF, 0xFFFF};
};

void RegisterMonitorViews();

}  // namespace tessarine
