/*
 * Declares two panels that poll the DSL line and the chart views that one of them fills. Both
 * panels take their data in InitPanelView, which starts idling, and stop in FinishPanelView;
 * between these, SpendTime does the polling and limits itself by a period in ticks. The three
 * chart classes differ only in the kind they pass to their common base, which decides what is
 * drawn. Pane ids and class ids here link the code to the pane resources.
 */
#pragma once
// The DSL modem's line panels: the state panel (a row of state panes and
// animated pictures) and the statistics panel (bits per carrier and the
// signal-to-noise value per carrier as bar charts).
#include "mac/capibundle/CapiBundle.h"
#include "mac/tessarine/controls/CPictContainer.h"
#include "mac/tessarine/monitor/CGraphViews.h"
#include "mac/tessarine/panels/CPanelView.h"
#include "platform/powerplant/LPeriodical.h"
#include "platform/powerplant/PPob.h"

namespace tessarine {

constexpr PaneIDT kPaneStateLeft = FourCC("LEFT");
constexpr PaneIDT kPaneStateRight = FourCC("RGHT");
constexpr PaneIDT kPaneStateLEDs = FourCC("LEDs");
constexpr PaneIDT kPaneDownColor = FourCC("DoCo");
constexpr PaneIDT kPaneUpColor = FourCC("UpCo");
constexpr PaneIDT kPaneSNRColor = FourCC("NrCo");
constexpr PaneIDT kPaneStatView = FourCC("StsV");
constexpr PaneIDT kPaneSNRView = FourCC("NrSV");

class CADSLStatePanel : public CPanelView, public LListener, public LPeriodical {
 public:
  enum { class_ID = FourCC("ADSt") };
  explicit CADSLStatePanel(LStream* stream) : CPanelView(stream) {}
  void InitPanelView(TTessarData* data) override;
  void FinishPanelView() override { StopIdling(); }
  void BundleReloaded() override { StartIdling(); }
  void SpendTime(const EventRecord& event) override;
  // The panel's control list, RidL 10000, is empty, so there is nothing to react to.
  void ListenToMessage(MessageT, void*) override {}
  UInt32 GetPeriod() const { return mPeriod; }

 protected:
  void FinishCreateSelf() override;

 private:
  void ShowState();
  void SetPict(CPictContainer* p, SInt16 id) {
    if (p) p->SetPictID(id);
  }
  // Set in InitPanelView and not deleted by the panel; it supplies the device kind for the
  // broadcast.
  TTessarData* mData = nullptr;
  LPane* mStatePanes[4] = {};
  LPane* mIndicators[4] = {};
  CPictContainer* mLeft = nullptr;
  CPictContainer* mRight = nullptr;
  CPictContainer* mLEDs = nullptr;
  // Picture offsets from 0 to 2 for the animation while the line is up.
  int mCounter1 = 0, mCounter2 = 0;
  // Ticks, about 60 to the second, that must be exceeded between polls; ShowState changes it with
  // the state.
  UInt32 mPeriod = 60;
  UInt32 mLastPoll = 0;
  capibundle::TADSLState mState = capibundle::kADSLUnknown;
  // The state whose panes and pictures are set up. It differs from the polled one just once per
  // change, which separates setup from animation.
  capibundle::TADSLState mPreviousState = capibundle::kADSLUnknown;
};

class CADSLStreamView : public COffscreenView {
 public:
  CADSLStreamView(LStream* stream, int kind) : COffscreenView(stream), mKind(kind) {}
  void DisplayValue(const capibundle::TADSLStatistics& statistics);
  void SetDownstreamBarColor(const RGBColor& c);
  void SetUpstreamBarColor(const RGBColor& c);
  void SetSNRBarColor(const RGBColor& c);
  void DrawSelf() override;
  void Describe(screens::Node& node) const override;
  // The bar height of a signal-to-noise value.
  static int SNRHeight(UInt16 value);

 private:
  void DrawUpDownBarChart();
  void DrawSNRBarChart();
  // 0 draws the bits per carrier in both directions, 1 draws nothing and 2 draws signal to noise.
  int mKind;
  RGBColor mBack{0, 0, 0};
  RGBColor mDown{0xFFFF, 0xFFFF, 0xFFFF};
  RGBColor mUp{0xFFFF, 0xFFFF, 0xFFFF};
  RGBColor mSNR{0xFFFF, 0xFFFF, 0xFFFF};
  // A copy, so a colour change can redraw the chart without asking the line again.
  capibundle::TADSLStatistics mStatistics{};
};

class CADSLDownstreamView : public CADSLStreamView {
 public:
  enum { class_ID = FourCC("ADDv") };
  explicit CADSLDownstreamView(LStream* s) : CADSLStreamView(s, 0) {}
};
class CADSLUpstreamView : public CADSLStreamView {
 public:
  enum { class_ID = FourCC("ADUv") };
  explicit CADSLUpstreamView(LStream* s) : CADSLStreamView(s, 1) {}
};
class CADSLSNRView : public CADSLStreamView {
 public:
  enum { class_ID = FourCC("ADNv") };
  explicit CADSLSNRView(LStream* s) : CADSLStreamView(s, 2) {}
};

class CADSLStatisticsPanel : public CPanelView, public LListener, public LPeriodical {
 public:
  enum { class_ID = FourCC("ADSs") };
  explicit CADSLStatisticsPanel(LStream* stream) : CPanelView(stream) {}
  ~CADSLStatisticsPanel() override;
  void InitPanelView(TTessarData* data) override;
  void FinishPanelView() override;
  void BundleReloaded() override { StartIdling(); }
  void SpendTime(const EventRecord& event) override;
  void ListenToMessage(MessageT message, void* param) override;

 protected:
  void FinishCreateSelf() override;

 private:
  void ShowBinStatistics();
  void ChangeADSLStatColors();
  void DeleteADSLStatDisplayViews();
  TTessarData* mData = nullptr;
  // Panes of the panel that hold the charts; the panel finds them but creates only what is in
  // mViews.
  LView* mContainers[2] = {};
  // Created in InitPanelView and owned here until DeleteADSLStatDisplayViews.
  LView* mViews[2] = {};
  // Points into mViews[0], as mSNRView does into mViews[1]; null when the pane is missing or the
  // charts are gone.
  CADSLStreamView* mStatView = nullptr;
  CADSLStreamView* mSNRView = nullptr;
  // Indices from 0 into CMonitorPanel::sColorTable, one less than the popup values.
  SInt32 mDownColor = 1, mUpColor = 0, mSNRColor = 1;
  UInt32 mPeriod = 120;
  UInt32 mLastPoll = 0;
};

pp::Obj ADSLStatePanelObj();
pp::Obj ADSLStatisticsPanelObj();
void AddADSLPanelResources(carbon::ResourceFork& fork);
void RegisterADSLPanelClasses();

}  // namespace tessarine
