#pragma once
// The monitor panels: the throughput of the shown device sampled by a
// preemptive task into a sampler, shown as a line graph, digits, twin bars
// or speedometers, and, when the preferences ask, in the Dock tile.
#include <vector>

#include "mac/capibundle/CapiBundle.h"
#include "mac/tessarine/monitor/CGraphViews.h"
#include "mac/tessarine/monitor/CThruputSampler.h"
#include "mac/tessarine/panels/CPortPanel.h"
#include "platform/carbon/CoreGraphics.h"
#include "platform/macsys/Multiprocessing.h"
#include "platform/powerplant/LPeriodical.h"

namespace tessarine {

enum EDisplayType : SInt32 { kDisplayLineGraph = 0, kDisplayDigital = 1, kDisplayTwinPeaks = 2, kDisplaySpeedometer = 3 };
enum EDisplayColor : SInt32 { kColorCount = 7 };

constexpr PaneIDT kPaneDisplayPopup = FourCC("Disp");
constexpr PaneIDT kPaneTimeScalePopup = FourCC("TiSc");
constexpr PaneIDT kPaneTxColorPopup = FourCC("TxCo");
constexpr PaneIDT kPaneRxColorPopup = FourCC("RxCo");
constexpr PaneIDT kPaneSubView = FourCC("SubV");
constexpr PaneIDT kPaneGraph = FourCC("Grph");
constexpr PaneIDT kPaneDigitalTx = FourCC("DgTx");
constexpr PaneIDT kPaneDigitalRx = FourCC("DgRx");
constexpr PaneIDT kPaneTwinTx = FourCC("TwTx");
constexpr PaneIDT kPaneTwinRx = FourCC("TwRx");
constexpr PaneIDT kPaneSpeedTx = FourCC("SpTx");
constexpr PaneIDT kPaneSpeedRx = FourCC("SpRx");
constexpr PaneIDT kPaneYAxis = FourCC("YAxe");
constexpr PaneIDT kPaneXAxis = FourCC("XAxe");
constexpr PaneIDT kPaneXAxis2 = FourCC("XAx2");
constexpr PaneIDT kPaneShowLabel = FourCC("ShLa");
constexpr PaneIDT kPaneChannels = FourCC("Chan");
constexpr PaneIDT kPaneKbit = FourCC("kbit");
constexpr PaneIDT kPaneBit1 = FourCC("bit1");
constexpr PaneIDT kPaneBit2 = FourCC("bit2");
constexpr ResIDT kViewDigital = 3100;
constexpr ResIDT kViewTwinPeaks = 3200;
constexpr ResIDT kViewLineGraph = 3300;
constexpr ResIDT kViewSpeedometer = 3400;
constexpr SInt16 kPictDockBack = 3200;
constexpr SInt16 kPictDockBackMask = 3201;
constexpr UInt32 kRateWindow = 60;

class CMonitorPanel : public CPortPanel, public LPeriodical {
 public:
  static const RGBColor sColorTable[kColorCount];
  static constexpr SInt16 sYAxeScales[CThruputSampler::kScales] = {60, 10, 60, 24};
  static constexpr int sSmoothWidths[CThruputSampler::kScales] = {8, 4, 1, 1};

  explicit CMonitorPanel(LStream* stream) : CPortPanel(stream) {}
  ~CMonitorPanel() override;

  void InitPanelView(TTessarData* data) override;
  void FinishPanelView() override;
  void ListenToMessage(MessageT message, void* param) override;
  // Sampling starts again after the bundle came back.
  void BundleReloaded() override;
  virtual void DisplayChanged() {}

  // For tests and the lab.
  const CThruputSampler& Sampler() const { return mSampler; }
  CThruputSampler& Sampler() { return mSampler; }
  SInt32 GetDisplayType() const { return mDisplayType; }
  SInt32 GetFullScaleRate() const { return mFullScaleRate; }
  LView* GetDisplayView() const { return mDisplayView; }
  bool SamplingTaskRunning() const { return mTaskID != 0 && MPTaskIsRunning(mTaskID); }

  // In place, from the last point to the first: each point the average of
  // itself and the up to width points before it.
  static void SmoothSnapShot(int count, TThruputData* points, int width);

 protected:
  void FinishCreateSelf() override;
  virtual ResIDT ListenerList() const = 0;
  // The task's timer in milliseconds.
  virtual Duration SamplePeriod() const = 0;
  // Samples the device (main thread); false when the bundle failed.
  virtual bool SampleData() = 0;

  void LoadDisplayView();
  void InitDisplayView();
  void DeleteDisplayView();
  void SetScale();
  void ChangeColors();
  void ShowThruput();
  RGBColor GetColor(SInt32 index) const;
  void SetText(PaneIDT id, const std::string& text);
  // Starts the sampling task unless one runs; ends it and waits for its end.
  void StartSampling();
  void StopSampling();
  // A failed sample stops sampling for good; the main thread reports it.
  void ReportBundleFailure();
  // The periodical's test: a failure reported, or more than 60 ticks since the last display.
  bool TimeToShow();
  SInt32 DeviceKind() const { return mTessarData ? mTessarData->deviceKind : kDeviceISDN; }

  CThruputSampler mSampler;
  LView* mSubView = nullptr;
  LView* mDisplayView = nullptr;
  SInt32 mDisplayType = kDisplayLineGraph;
  SInt32 mTimeScale = 0;
  SInt32 mTxColor = 3, mRxColor = 1;
  UInt32 mLastDisplay = 0;
  UInt32 mLastSample = 0;
  SInt32 mFullScaleRate = 8000;
  CGraphView* mGraph = nullptr;
  CDigitalView* mDigitalTx = nullptr;
  CDigitalView* mDigitalRx = nullptr;
  CTwinPeaksView* mTwinTx = nullptr;
  CTwinPeaksView* mTwinRx = nullptr;
  CSpeedometerView* mSpeedTx = nullptr;
  CSpeedometerView* mSpeedRx = nullptr;
  SDimension16 mGraphSize{};
  std::vector<TThruputData> mCurve;
  std::vector<TThruputData> mDockCurve;
  CGImageRef mDockImage = nullptr;
  bool mDockInUse = false;
  bool mBundleFailed = false;

 private:
  static OSStatus SampleTask(void* panel);
  static void* MPSampleData(void* panel);
  void DrawLineGraphInDock();
  void DrawThruputInDock(UInt32 tx, UInt32 rx);
  void CreateDockImage();

  bool mKilled = true;
  MPTaskID mTaskID = 0;
  MPSemaphoreID mSleepSemaphore = 0;
  MPSemaphoreID mKillSemaphore = 0;
};

class CISDNMonitorPanel : public CMonitorPanel {
 public:
  enum { class_ID = FourCC("ISMo") };
  explicit CISDNMonitorPanel(LStream* stream) : CMonitorPanel(stream) {}
  void InitPanelView(TTessarData* data) override;
  void PortChanged() override;
  void DisplayChanged() override;
  void SpendTime(const EventRecord& event) override;

 protected:
  ResIDT ListenerList() const override { return 3000; }
  Duration SamplePeriod() const override { return 1000; }
  bool SampleData() override;

 private:
  void ShowBandwidth();
  capibundle::SerialStatus mStatus{};
  capibundle::SerialStatus mPreviousStatus{};
  SInt16 mShownChannels = -1;
};

class CADSLMonitorPanel : public CMonitorPanel {
 public:
  enum { class_ID = FourCC("ADMo") };
  explicit CADSLMonitorPanel(LStream* stream) : CMonitorPanel(stream) {}
  void InitPanelView(TTessarData* data) override;
  void DisplayChanged() override { ShowBandwidth(); }
  void SpendTime(const EventRecord& event) override;

 protected:
  ResIDT ListenerList() const override { return 9000; }
  Duration SamplePeriod() const override { return 20; }
  bool SampleData() override;

 private:
  void ShowBandwidth();
  capibundle::TADSLState mState = capibundle::kADSLUnknown;
  capibundle::TADSLState mPreviousState = capibundle::kADSLUnknown;
  capibundle::TADSLStatistics mStatistics{};
};

}  // namespace tessarine
