/*
 * Samples the send and receive throughput of an ISDN or ADSL device and shows it in one of four
 * exchangeable display views and, if the preferences ask, in the Dock tile. The task does the
 * timing only: a timeout makes it call back into the owning process, where the subclass's
 * SampleData feeds the shared sampler. SpendTime reads that sampler about once a second and
 * updates the display. The full scale rate, in bytes per second, ties readings to gauges, so a
 * change of it has to be followed by SetScale. A failed sample only sets flags, which the next
 * idle call turns into a broadcast.
 */
#include "mac/tessarine/monitor/CMonitorPanel.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

#include "mac/capibundle/PascalStrings.h"
#include "mac/tessarine/app/ApplicationState.h"
#include "mac/tessarine/prefs/CPreferences.h"
#include "mac/tessarine/utils/UFormatUtils.h"
#include "platform/powerplant/LControl.h"
#include "platform/powerplant/UReanimator.h"

namespace tessarine {

namespace cb = capibundle;

// The index is the colour popup's value less one and is also what the preferences store, so
// reordering the rows would change the meaning of saved choices.
const RGBColor CMonitorPanel::sColorTable[kColorCount] = {
    {0x4CCC, 0x4CCC, 0xE665}, {0x0F5C, 0xE665, 0x0F5C}, {0x2100, 0x7B00, 0x7300}, {0xE665, 0x0F5C, 0x0F5C},
    {0xA500, 0x2100, 0xAD00}, {0xCE00, 0xCE00, 0xCE00}, {0xFF00, 0xA500, 0x0800}};

namespace {
// Indexed by the number of channels, 64 kbit/s each: 2 channels read 128. Nine entries allow 0 to
// 8, so a count has to be limited to 8 before it is used here.
constexpr SInt16 kChannelLabels[9] = {0, 64, 128, 192, 256, 320, 384, 448, 512};
SInt32 ClampIndex(SInt32 v, SInt32 max) { return std::clamp(v, SInt32{0}, max); }
}  // namespace

CMonitorPanel::~CMonitorPanel() {
  // The task holds a bare pointer to this panel, so it is stopped before anything else goes. After
  // FinishPanelView this finds no task and no semaphores left.
  StopSampling();
  // The Dock tile belongs to the application and outlives the panel, which would otherwise leave
  // its last drawing there.
  if (mDockInUse) RestoreApplicationDockTileImage();
  CGImageRelease(mDockImage);
}

void CMonitorPanel::FinishCreateSelf() {
  // Every display view is created inside this pane, so a panel resource without it fails here by
  // an exception and not later at the first display.
  mSubView = dynamic_cast<LView*>(FindPaneByID(kPaneSubView));
  ThrowIfNil_(mSubView);
  UReanimator::LinkListenerToControls(this, this, MapResID(ListenerList(), FourCC("RidL")));
}

RGBColor CMonitorPanel::GetColor(SInt32 index) const { return sColorTable[ClampIndex(index, kColorCount - 1)]; }

void CMonitorPanel::SetText(PaneIDT id, const std::string& text) {
  // A pane that is not there is passed over without error, because panes such as the second X axis
  // label belong to some displays only.
  if (LPane* p = FindPaneByID(id)) {
    Str255 t;
    cb::StringToP(text, t, 255);
    p->SetDescriptor(t);
  }
}

// The subclass sets mFullScaleRate before it calls this, since InitDisplayView passes that rate on
// to the new gauges. Sampling and idling are left to the subclass, which starts them once
// mTessarData is set.
void CMonitorPanel::InitPanelView(TTessarData* data) {
  ThrowIfNil_(data);
  mTessarData = data;
  CPreferencesVariables& v = CPreferences::Vars();
  // Stored choices are kept per kind of device. Each is clamped, because they are used below as
  // indexes into the view, scale and colour tables.
  SInt32 kind = ClampIndex(data->deviceKind, kDeviceKinds - 1);
  mDisplayType = ClampIndex(v.sDisplayTypes[kind], kDisplaySpeedometer);
  mTimeScale = ClampIndex(v.sTimeScales[kind], CThruputSampler::kScales - 1);
  mTxColor = ClampIndex(v.sTxColors[kind], kColorCount - 1);
  mRxColor = ClampIndex(v.sRxColors[kind], kColorCount - 1);
  // Setting a popup can broadcast its change. Listening is off meanwhile, or ListenToMessage would
  // delete and build the display view in the middle of this setup.
  StopListening();
  const std::pair<PaneIDT, SInt32> popups[] = {{kPaneDisplayPopup, mDisplayType},
                                               {kPaneTimeScalePopup, mTimeScale},
                                               {kPaneTxColorPopup, mTxColor},
                                               {kPaneRxColorPopup, mRxColor}};
  // Popup items count from 1 and the stored choices from 0: display type 2 selects item 3.
  for (auto [id, value] : popups)
    if (LPane* p = FindPaneByID(id)) p->SetValue(value + 1);
  LoadDisplayView();
  InitDisplayView();
  StartListening();
  mLastSample = mLastDisplay = TickCount();
}

void CMonitorPanel::FinishPanelView() {
  // Idling and sampling end before the choices are written back. Without data there is no device
  // kind to store them under, so nothing is saved.
  StopIdling();
  StopSampling();
  if (!mTessarData) return;
  CPreferencesVariables& v = CPreferences::Vars();
  SInt32 kind = ClampIndex(mTessarData->deviceKind, kDeviceKinds - 1);
  v.sDisplayTypes[kind] = mDisplayType;
  v.sTimeScales[kind] = mTimeScale;
  v.sTxColors[kind] = mTxColor;
  v.sRxColors[kind] = mRxColor;
}

void CMonitorPanel::ListenToMessage(MessageT message, void* param) {
  // Turns the popup's item number, from 1, into an index from 0. A missing popup counts as the
  // first choice.
  auto popupValue = [this](PaneIDT id) {
    LPane* p = FindPaneByID(id);
    return p ? p->GetValue() - 1 : 0;
  };
  switch (message) {
    case kPaneDisplayPopup:
      // The old view goes while its typed pointers can still be cleared with it; the new one is
      // then loaded by the new type and given scale and colours.
      DeleteDisplayView();
      mDisplayType = ClampIndex(popupValue(kPaneDisplayPopup), kDisplaySpeedometer);
      LoadDisplayView();
      InitDisplayView();
      break;
    case kPaneTxColorPopup:
    case kPaneRxColorPopup:
      mTxColor = ClampIndex(popupValue(kPaneTxColorPopup), kColorCount - 1);
      mRxColor = ClampIndex(popupValue(kPaneRxColorPopup), kColorCount - 1);
      ChangeColors();
      break;
    case kPaneTimeScalePopup:
      mTimeScale = ClampIndex(popupValue(kPaneTimeScalePopup), CThruputSampler::kScales - 1);
      SetScale();
      break;
    default: CPortPanel::ListenToMessage(message, param); break;
  }
  // A view just loaded has the axis labels of its resource, so the subclass writes the current
  // ones again. This also runs after messages that changed no display.
  DisplayChanged();
}

void CMonitorPanel::LoadDisplayView() {
  // In the order of EDisplayType, not of the resource numbers. mDisplayType has to be 0 to 3 here,
  // which the callers ensure by clamping.
  static constexpr ResIDT kViews[4] = {kViewLineGraph, kViewDigital, kViewTwinPeaks, kViewSpeedometer};
  mDisplayView = UReanimator::CreateView<LView>(MapResID(kViews[mDisplayType], FourCC("PPob")), mSubView, this);
}

void CMonitorPanel::InitDisplayView() {
  if (!mDisplayView) return;
  auto show = [this](PaneIDT id, bool on) {
    if (LPane* p = FindPaneByID(id)) on ? p->Show() : p->Hide();
  };
  bool isdnAdapter = DeviceKind() == kDeviceISDN;
  switch (mDisplayType) {
    case kDisplayLineGraph:
      mGraph = dynamic_cast<CGraphView*>(mDisplayView->FindPaneByID(kPaneGraph));
      show(kPaneShowLabel, true);
      show(kPaneTimeScalePopup, true);
      if (isdnAdapter) show(kPaneKbit, false);
      if (mGraph) {
        mGraph->GetFrameSize(mGraphSize);
        // One point more than the frame is wide: a graph 200 wide gets 201. ShowThruput drops the
        // oldest one before it hands the curve over.
        mCurve.assign(static_cast<std::size_t>(mGraphSize.width) + 1, TThruputData{});
      }
      break;
    case kDisplayDigital:
      mDigitalTx = dynamic_cast<CDigitalView*>(mDisplayView->FindPaneByID(kPaneDigitalTx));
      mDigitalRx = dynamic_cast<CDigitalView*>(mDisplayView->FindPaneByID(kPaneDigitalRx));
      show(kPaneShowLabel, false);
      show(kPaneTimeScalePopup, false);
      break;
    case kDisplayTwinPeaks:
      mTwinTx = dynamic_cast<CTwinPeaksView*>(mDisplayView->FindPaneByID(kPaneTwinTx));
      mTwinRx = dynamic_cast<CTwinPeaksView*>(mDisplayView->FindPaneByID(kPaneTwinRx));
      show(kPaneShowLabel, false);
      show(kPaneTimeScalePopup, false);
      break;
    default:
      mSpeedTx = dynamic_cast<CSpeedometerView*>(mDisplayView->FindPaneByID(kPaneSpeedTx));
      mSpeedRx = dynamic_cast<CSpeedometerView*>(mDisplayView->FindPaneByID(kPaneSpeedRx));
      show(kPaneShowLabel, false);
      show(kPaneTimeScalePopup, false);
      if (isdnAdapter) {
        show(kPaneBit1, false);
        show(kPaneBit2, false);
      }
      break;
  }
  // A new view starts with its own default scale and colours, so both are set on each change of
  // display.
  SetScale();
  ChangeColors();
}

void CMonitorPanel::DeleteDisplayView() {
  // These point to panes inside the display view and would dangle once it is deleted. The other
  // methods test them for null and so skip the displays that are not loaded.
  mGraph = nullptr;
  mDigitalTx = mDigitalRx = nullptr;
  mTwinTx = mTwinRx = nullptr;
  mSpeedTx = mSpeedRx = nullptr;
  mCurve.clear();
  delete mDisplayView;
  mDisplayView = nullptr;
}

void CMonitorPanel::SetScale() {
  switch (mDisplayType) {
    case kDisplayLineGraph:
      SetText(kPaneYAxis, std::to_string(sYAxeScales[mTimeScale]));
      // The amount per point at the full rate, truncated once only.
      if (mGraph)
        mGraph->SetScale(static_cast<SInt32>(SInt64{mFullScaleRate} * CThruputSampler::sTotalTimes[mTimeScale] /
                                             (60 * (mGraphSize.width + 1))));
      break;
    case kDisplayTwinPeaks:
      for (CTwinPeaksView* v : {mTwinTx, mTwinRx})
        if (v) v->SetScale(mFullScaleRate);
      break;
    case kDisplaySpeedometer:
      for (CSpeedometerView* v : {mSpeedTx, mSpeedRx})
        if (v) v->SetScale(mFullScaleRate);
      break;
    default: break;
  }
}

void CMonitorPanel::ChangeColors() {
  RGBColor tx = GetColor(mTxColor), rx = GetColor(mRxColor);
  if (mGraph) {
    mGraph->SetTxColor(tx);
    mGraph->SetRxColor(rx);
  }
  if (mDigitalTx) mDigitalTx->SetColor(tx);
  if (mDigitalRx) mDigitalRx->SetColor(rx);
  if (mTwinTx) mTwinTx->SetColor(tx);
  if (mTwinRx) mTwinRx->SetColor(rx);
  if (mSpeedTx) mSpeedTx->SetColor(tx);
  if (mSpeedRx) mSpeedRx->SetColor(rx);
}

// Each result averages up to width + 1 points. With width 4, point 10 takes points 6 to 10 and
// divides by 5, while point 2 has only points 0 to 2 and divides by 3. Going backwards matters:
// the points before i are still unsmoothed when they are read. The sums are 64 bits wide so that
// large amounts cannot overflow them.
void CMonitorPanel::SmoothSnapShot(int count, TThruputData* points, int width) {
  if (!points || width < 1) return;
  for (int i = count - 1; i >= 0; --i) {
    int from = std::max(0, i - width);
    SInt64 tx = 0, rx = 0;
    for (int k = from; k <= i; ++k) {
      tx += points[k].tx;
      rx += points[k].rx;
    }
    points[i].tx = static_cast<SInt32>(tx / (i - from + 1));
    points[i].rx = static_cast<SInt32>(rx / (i - from + 1));
  }
}

void CMonitorPanel::ShowThruput() {
  if (mDisplayType == kDisplayLineGraph) {
    // The curve is empty when the graph pane was not found, and then there is no point to drop.
    if (mGraph && !mCurve.empty()) {
      int n = static_cast<int>(mCurve.size());
      mSampler.GetSnapShot(mTimeScale, n, mCurve.data());
      if (sSmoothWidths[mTimeScale] > 1) SmoothSnapShot(n, mCurve.data(), sSmoothWidths[mTimeScale]);
      // The width's worth of points: the oldest goes, the newest lands at the right edge.
      mGraph->SetSnapShot(n - 1, mCurve.data() + 1);
    }
  } else {
    UInt32 tx = 0, rx = 0;
    mSampler.GetThruput(kRateWindow, &tx, &rx);
    // The digits take bits and the gauges bytes, as the full scale is in bytes too. The product is
    // formed in 64 bits and capped: 300000000 bytes per second would be 2400000000 bits, beyond a
    // signed 32-bit value, and gives 2147483647.
    auto bits = [](UInt32 rate) { return static_cast<SInt32>(std::min<UInt64>(UInt64{rate} * 8, 0x7FFFFFFF)); };
    auto bytes = [](UInt32 rate) { return static_cast<SInt32>(std::min<UInt32>(rate, 0x7FFFFFFF)); };
    if (mDigitalTx) mDigitalTx->SetValue(bits(tx));
    if (mDigitalRx) mDigitalRx->SetValue(bits(rx));
    if (mTwinTx) mTwinTx->SetValue(bytes(tx));
    if (mTwinRx) mTwinRx->SetValue(bytes(rx));
    if (mSpeedTx) mSpeedTx->SetValue(bytes(tx));
    if (mSpeedRx) mSpeedRx->SetValue(bytes(rx));
  }
  const CPreferencesVariables& v = CPreferences::Vars();
  if (v.sShowInDock) {
    // Remembers that the tile was drawn on, so that switching the preference off restores it once
    // and not on each display.
    mDockInUse = true;
    if (v.sDockDisplay == 0) {
      DrawLineGraphInDock();
    } else {
      UInt32 tx = 0, rx = 0;
      mSampler.GetThruput(kRateWindow, &tx, &rx);
      DrawThruputInDock(tx, rx);
    }
  } else if (mDockInUse) {
    RestoreApplicationDockTileImage();
    mDockInUse = false;
  }
}

void CMonitorPanel::DrawLineGraphInDock() {
  constexpr int kPoints = 113;
  // The Dock has its own buffer, since its 113 points are independent of the graph's width and it
  // can show the curve while the panel shows another display.
  mDockCurve.assign(kPoints, TThruputData{});
  mSampler.GetSnapShot(mTimeScale, kPoints, mDockCurve.data());
  CGContextRef c = BeginCGContextForApplicationDockTile();
  CGContextClearRect(c, CGRectMake(0, 0, carbon::kDockTileSize, carbon::kDockTileSize));
  SmoothSnapShot(kPoints - 1, mDockCurve.data() + 1, sSmoothWidths[mTimeScale]);
  SInt32 fullScale = static_cast<SInt32>(SInt64{mFullScaleRate} * CThruputSampler::sTotalTimes[mTimeScale] / (60 * kPoints));
  CGraphView::CGDrawDockShot(c, kPoints - 1, mDockCurve.data() + 1, fullScale, RGBColor{0, 0, 0}, GetColor(mTxColor),
                             GetColor(mRxColor));
  CGContextFlush(c);
  EndCGContextForApplicationDockTile(c);
}

void CMonitorPanel::CreateDockImage() {
  // The image is made once and kept until the panel is destroyed.
  if (mDockImage) return;
  // Picture 3200 through its mask 3201, in a frame of 101 x 107.
  ::Rect frame{0, 0, 107, 101};
  GWorldPtr world = nullptr;
  if (NewGWorld(&world, 32, &frame, nullptr, nullptr, 0) != noErr) return;
  GWorldPtr saved = nullptr;
  // The current port is noted and set again before the world is disposed of; otherwise drawing
  // would go on in a port that no longer exists.
  GetGWorld(&saved, nullptr);
  SetGWorld(world, nullptr);
  RGBColor back{0x3000, 0x3000, 0x3000}, edge{0x8000, 0x8000, 0x8000};
  RGBForeColor(&back);
  PaintRect(&frame);
  RGBForeColor(&edge);
  FrameRect(&frame);
  SetGWorld(saved, nullptr);
  mDockImage = CGImageCreateFromGWorld(world);
  DisposeGWorld(world);
}

void CMonitorPanel::DrawThruputInDock(UInt32 tx, UInt32 rx) {
  CreateDockImage();
  CGContextRef c = BeginCGContextForApplicationDockTile();
  CGContextClearRect(c, CGRectMake(0, 0, carbon::kDockTileSize, carbon::kDockTileSize));
  CGRect image = CGRectMake((carbon::kDockTileSize - 101) / 2.0f, (carbon::kDockTileSize - 107) / 2.0f, 101, 107);
  CGContextDrawImage(c, image, mDockImage);
  CGRect inner = CGRectMake(image.origin.x + 5, image.origin.y + 5, image.size.width - 10, image.size.height - 10);
  auto bars = [this](UInt32 rate) {
    // No bars at a zero full scale; never more than the five the image holds.
    if (rate == 0 || mFullScaleRate <= 0) return 0;
    // Any traffic lights at least one bar. At a full scale of 8000, a rate of 4000 gives 20000 /
    // 8000 = 2 bars, 100 gives 0 raised to 1, and 16000 gives 10 cut to 5.
    return static_cast<int>(std::clamp<UInt64>(5ull * rate / static_cast<UInt64>(mFullScaleRate), 1, 5));
  };
  auto f = [](UInt16 v) { return static_cast<float>(v) / 65535.0f; };
  for (int side = 0; side < 2; ++side) {
    RGBColor col = GetColor(side == 0 ? mTxColor : mRxColor);
    CGContextSetRGBFillColor(c, f(col.red), f(col.green), f(col.blue), 1);
    // Bars are 15 high at a pitch of 20 and stack upwards, as y grows upwards in Quartz. The
    // receive column stands 57 to the right of the send column.
    for (int i = 0, n = bars(side == 0 ? tx : rx); i < n; ++i)
      CGContextFillRect(c, CGRectMake(inner.origin.x + 57.0f * static_cast<float>(side),
                                      inner.origin.y + 20.0f * static_cast<float>(i), 35, 15));
  }
  CGContextFlush(c);
  EndCGContextForApplicationDockTile(c);
}

// ---- the sampling task ------------------------------------------------------------------

void CMonitorPanel::StartSampling() {
  mKilled = false;
  mBundleFailed = false;
  // Time spent stopped must not count: the ISDN panel multiplies rates by the ticks since the last
  // sample, and a long pause would appear as a burst.
  mLastSample = TickCount();
  // The flags above are reset even when a task runs already; a second task would sample the device
  // twice.
  if (SamplingTaskRunning()) return;
  if (!mSleepSemaphore) MPCreateSemaphore(1, 0, &mSleepSemaphore);
  if (!mKillSemaphore) MPCreateSemaphore(1, 0, &mKillSemaphore);
  if (MPCreateTask(&CMonitorPanel::SampleTask, this, 0, 0, nullptr, nullptr, 0, &mTaskID) != noErr) mTaskID = 0;
}

void CMonitorPanel::StopSampling() {
  mKilled = true;
  // While the program's thread unwinds (its process ends) nothing can be waited for.
  if (mTaskID && std::uncaught_exceptions() == 0) {
    // Wakes the task from its timed wait, which is a full second for ISDN. It tests mKilled right
    // after waking and so ends without another sample.
    MPSignalSemaphore(mSleepSemaphore);
    while (MPTaskIsRunning(mTaskID) && MPWaitOnSemaphore(mKillSemaphore, 50) == kMPTimeoutErr) MPYield();
    mTaskID = 0;
  }
  // The task waits on one of these and signals the other as its last act, so in the normal course
  // they are deleted only after the wait above.
  if (mSleepSemaphore) MPDeleteSemaphore(mSleepSemaphore);
  if (mKillSemaphore) MPDeleteSemaphore(mKillSemaphore);
  mSleepSemaphore = mKillSemaphore = 0;
}

OSStatus CMonitorPanel::SampleTask(void* param) {
  auto* self = static_cast<CMonitorPanel*>(param);
  // Copies, so that the task works with the same pair to its end, whatever happens to the members.
  MPSemaphoreID sleep = self->mSleepSemaphore, end = self->mKillSemaphore;
  while (!self->mKilled) {
    OSStatus err = MPWaitOnSemaphore(sleep, self->SamplePeriod());
    if (self->mKilled) break;
    // Only a timeout means that a sample is due; a signal is a call to look at mKilled. The remote
    // call runs SampleData in the owning process, not in this task.
    if (err == kMPTimeoutErr) MPRemoteCall(&CMonitorPanel::MPSampleData, self, kMPOwningProcessRemoteContext);
  }
  MPSignalSemaphore(end);
  return noErr;
}

void* CMonitorPanel::MPSampleData(void* param) {
  auto* self = static_cast<CMonitorPanel*>(param);
  if (!self->SampleData()) {
    // Ends the task's loop at its next test. The broadcast is left to TimeToShow, since this runs
    // inside the task's remote call.
    self->mKilled = true;
    self->mBundleFailed = true;
  }
  return nullptr;
}

void CMonitorPanel::BundleReloaded() {
  // StartSampling clears the failure flag and StartIdling takes back the stop made by
  // ReportBundleFailure.
  StartSampling();
  StartIdling();
}

void CMonitorPanel::ReportBundleFailure() {
  // Cleared first, so that one failure is broadcast once. The message carries the address of a
  // local, which listeners may use only during the broadcast.
  mBundleFailed = false;
  StopIdling();
  SInt32 kind = DeviceKind();
  BroadcastMessage(msg_BundleUnavailable, &kind);
}

// ---- ISDN --------------------------------------------------------------------------------

void CISDNMonitorPanel::InitPanelView(TTessarData* data) {
  // One channel of 64 kbit/s is 8000 bytes per second. It holds until ShowBandwidth sees the real
  // number of channels.
  mFullScaleRate = 8000;
  CMonitorPanel::InitPanelView(data);
  InitPortsPopup(false);
  StartSampling();
  StartIdling();
}


void CISDNMonitorPanel::PortChanged() { mSampler.Initialize(); }

bool CISDNMonitorPanel::SampleData() {
  if (!mTessarData) return false;
  cb::SerialStatus status;
  if (cb::GetSerialState(BundleType(), mTessarData->controller, mTessarData->port, &status) != noErr) return false;
  mStatus = status;
  UInt32 now = TickCount();
  if (cb::GetSerialChannels(status) == 0) {
    // With no channel open a zero is still added, so the record goes on in time and the display
    // falls back to nothing.
    mSampler.AddSample(0, 0);
  } else {
    UInt32 tx = 0, rx = 0;
    cb::GetSerialThruput(status, &tx, &rx);
    SInt64 t = tx, r = rx;
    if ((status.reserved & 1) == 0) {
      // Rates per second: the amounts of the time since the last sample.
      SInt64 ticks = static_cast<SInt64>(now - mLastSample);
      // A rate of 8000 per second with 30 ticks since the last sample becomes an amount of 4000.
      // With bit 0 of reserved set, the values are added as they come.
      t = t * ticks / 60;
      r = r * ticks / 60;
    }
    mSampler.AddSample(static_cast<SInt32>(std::min<SInt64>(t, 0x7FFFFFFF)), static_cast<SInt32>(std::min<SInt64>(r, 0x7FFFFFFF)));
  }
  mPreviousStatus = status;
  mLastSample = now;
  return true;
}

bool CMonitorPanel::TimeToShow() {
  // Comes before the time test, so a failure is reported at the next idle call without waiting for
  // the display interval.
  if (mBundleFailed) {
    ReportBundleFailure();
    return false;
  }
  UInt32 now = TickCount();
  // The unsigned difference stays right when the tick count wraps round to zero.
  if (now - mLastDisplay <= 60) return false;
  mLastDisplay = now;
  return true;
}

void CISDNMonitorPanel::SpendTime(const EventRecord&) {
  if (!TimeToShow()) return;
  ShowBandwidth();
  ShowThruput();
}

void CISDNMonitorPanel::ShowBandwidth() {
  SInt16 n = static_cast<SInt16>(std::min<UInt16>(cb::GetSerialChannels(mStatus), 8));
  if (n == mShownChannels) return;
  std::string label = std::to_string(kChannelLabels[n]);
  SetText(kPaneChannels, label);
  if (mDisplayType == kDisplayLineGraph) {
    // On the line graph a falling number of channels leaves axis and scale alone, so the part of
    // the curve drawn at the higher rate still fits. A rise from 1 to 2 channels sets the label
    // 128 and a full scale of 16000.
    if (n > mShownChannels) {
      SetText(kPaneXAxis, label);
      mFullScaleRate = n * 8000;
      SetScale();
    }
  } else {
    // The digits have no scale, but keep the rate for the gauges shown next.
    if (mDisplayType != kDisplayDigital) SetText(kPaneXAxis, label);
    if (mDisplayType == kDisplaySpeedometer) SetText(kPaneXAxis2, label);
    mFullScaleRate = n * 8000;
    SetScale();
  }
  mShownChannels = n;
}

void CISDNMonitorPanel::DisplayChanged() {
  // The digits have no axis, and before the first ShowBandwidth the count is -1, which is no index
  // into the labels.
  if (mDisplayType == kDisplayDigital || mShownChannels < 0) return;
  std::string label = std::to_string(kChannelLabels[mShownChannels]);
  SetText(kPaneXAxis, label);
  if (mDisplayType == kDisplaySpeedometer) SetText(kPaneXAxis2, label);
}

// ---- ADSL ----------------------------------------------------------------------------------

void CADSLMonitorPanel::InitPanelView(TTessarData* data) {
  // Equals 1000000 bits per second, and stands until the line reports a rate.
  mFullScaleRate = 125000;
  CMonitorPanel::InitPanelView(data);
  StartSampling();
  StartIdling();
  ShowBandwidth();
}


bool CADSLMonitorPanel::SampleData() {
  cb::TADSLStatistics statistics;
  if (cb::GetADSLStatistics(&statistics) != noErr) return false;
  mStatistics = statistics;
  // mState is refreshed by SpendTime and not here, so zeros are recorded until the first display
  // after the line came up.
  if (mState == cb::kADSLLineUp)
    mSampler.AddSample(static_cast<SInt32>(statistics.traffic1), static_cast<SInt32>(statistics.traffic2));
  else
    mSampler.AddSample(0, 0);
  mLastSample = TickCount();
  return true;
}

void CADSLMonitorPanel::SpendTime(const EventRecord&) {
  if (!TimeToShow()) return;
  cb::TADSLState state;
  if (cb::GetADSLState(&state) != noErr) return;
  mState = state;
  // Until the line was up at the previous display, the statistics are fetched afresh, so that
  // ShowBandwidth has the rates of a line that has just come up.
  if (mPreviousState != cb::kADSLLineUp) {
    cb::TADSLStatistics statistics;
    if (cb::GetADSLStatistics(&statistics) == noErr) mStatistics = statistics;
  }
  ShowBandwidth();
  ShowThruput();
  mPreviousState = state;
}

void CADSLMonitorPanel::ShowBandwidth() {
  // Both directions share one scale, that of the faster one. A rate of zero keeps the last label
  // and scale.
  UInt16 rate = std::max(mStatistics.rate1, mStatistics.rate2);
  if (rate == 0) return;
  Str255 number;
  UFormatUtils::FormatLong(rate, number);
  std::string label = cb::PToString(number);
  if (mDisplayType == kDisplayTwinPeaks || mDisplayType == kDisplaySpeedometer) label += " kbit/s";
  if (mDisplayType != kDisplayDigital) SetText(kPaneXAxis, label);
  if (mDisplayType == kDisplaySpeedometer) SetText(kPaneXAxis2, label);
  // From kbit/s to bytes per second with 1024 bits to the kbit: 1024 gives 131072. Even the
  // largest 16-bit rate stays within 32 bits.
  mFullScaleRate = rate * 128;
  SetScale();
}

}  // namespace tessarine
