/*
 * Polls the DSL line through the capibundle calls and shows its state as panes and pictures and
 * its per-carrier values as bar charts. Each panel idles, and its SpendTime asks again once its
 * period has passed; when the state call fails, the panel stops idling and broadcasts
 * msg_BundleUnavailable, and BundleReloaded starts it again. The statistics panel hands each new
 * set of values to its chart views, which keep a copy and redraw. The resource functions at the
 * end build the panes whose ids the panels look up, so the ids on both sides must agree, and the
 * classes must be registered before a panel is created from them.
 */
#include "mac/tessarine/monitor/CADSLPanels.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "mac/capibundle/PascalStrings.h"
#include "mac/tessarine/app/ApplicationState.h"
#include "mac/tessarine/app/TessarineResources.h"
#include "mac/tessarine/monitor/CMonitorPanel.h"
#include "mac/tessarine/monitor/MonitorResources.h"
#include "mac/tessarine/prefs/CPreferences.h"
#include "platform/carbon/Menus.h"
#include "platform/powerplant/UReanimator.h"

namespace tessarine {

namespace cb = capibundle;

namespace {
constexpr ResIDT kViewStatistics = 12020;
constexpr ResIDT kViewSNR = 12040;
constexpr ResIDT kMenuStatColors = 12001;

void EnablePane(LPane* p, bool on) {
  if (p) on ? p->Enable() : p->Disable();
}
}  // namespace

// ---- state panel --------------------------------------------------------------------------

void CADSLStatePanel::FinishCreateSelf() {
  UReanimator::LinkListenerToControls(this, this, MapResID(10000, FourCC("RidL")));
  // The ids run in step: 10100 + i is a state pane and 10000 + i its indicator. A missing one
  // throws here, while the picture containers below may be absent and are tested at each use.
  for (int i = 0; i < 4; ++i) {
    mStatePanes[i] = FindPaneByID(10100 + i);
    mIndicators[i] = FindPaneByID(10000 + i);
    ThrowIfNil_(mStatePanes[i]);
    ThrowIfNil_(mIndicators[i]);
  }
  mLeft = dynamic_cast<CPictContainer*>(FindPaneByID(kPaneStateLeft));
  mRight = dynamic_cast<CPictContainer*>(FindPaneByID(kPaneStateRight));
  mLEDs = dynamic_cast<CPictContainer*>(FindPaneByID(kPaneStateLEDs));
}

void CADSLStatePanel::InitPanelView(TTessarData* data) {
  ThrowIfNil_(data);
  mData = data;
  StartIdling();
}

void CADSLStatePanel::SpendTime(const EventRecord&) {
  UInt32 now = TickCount();
  // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x30 is 64
  // ticks, which is more than a period of 60.
  if (now - mLastPoll <= mPeriod) return;
  mLastPoll = now;
  ShowState();
}

// A poll that finds a new state only sets up its panes and pictures and returns. Later polls that
// find the same state run the animation and choose the period, so a new period takes effect one
// poll after the change.
void CADSLStatePanel::ShowState() {
  cb::TADSLState state;
  if (cb::GetADSLState(&state) != noErr) {
    SetPict(mLeft, 10016);
    SetPict(mRight, 10018);
    if (mLEDs) mLEDs->Hide();
    StopIdling();
    SInt32 kind = mData ? mData->deviceKind : kDeviceDSL;
    // kind is a local variable, so a listener must read it during the call and not keep the
    // pointer.
    BroadcastMessage(msg_BundleUnavailable, &kind);
    return;
  }
  mState = state;
  if (state != mPreviousState) {
    // States 1 to 4 have their pane and pictures; any other state changes nothing.
    if (state >= 1 && state <= 4) {
      // The pane of the current state is enabled and the other three are disabled. State 2 enables
      // index 1.
      for (int i = 0; i < 4; ++i) EnablePane(mStatePanes[i], i + 1 == static_cast<int>(state));
      static constexpr bool kIndicators[4][4] = {
          {true, true, true, false}, {false, true, true, false}, {false, false, true, false}, {true, true, true, true}};
      static constexpr SInt16 kPictures[4][3] = {
          {10020, 10024, 10028}, {10020, 10018, 10029}, {10021, 10025, 10029}, {10020, 10018, 10028}};
      // The tables have one row per state, hence state - 1; the range test above keeps the index
      // within them.
      for (int i = 0; i < 4; ++i) EnablePane(mIndicators[i], kIndicators[state - 1][i]);
      SetPict(mLeft, kPictures[state - 1][0]);
      SetPict(mRight, kPictures[state - 1][1]);
      SetPict(mLEDs, kPictures[state - 1][2]);
    }
    mPreviousState = state;
    return;
  }
  if (state == cb::kADSLTraining) {
    mPeriod = 25;
    // Each poll swaps between two pictures, judging by the one now shown, so no counter is needed.
    if (mRight) SetPict(mRight, mRight->GetPictID() == 10024 ? 10018 : 10024);
    if (mLEDs) SetPict(mLEDs, mLEDs->GetPictID() == 10028 ? 10029 : 10028);
  } else if (state == cb::kADSLLineUp) {
    mPeriod = 10;
    // The counters run 0, 1, 2, 0, so the left side cycles through 10021 to 10023 and the right
    // through 10025 to 10027.
    SetPict(mLeft, static_cast<SInt16>(10021 + mCounter1));
    SetPict(mRight, static_cast<SInt16>(10025 + mCounter2));
    mCounter1 = (mCounter1 + 1) % 3;
    mCounter2 = (mCounter2 + 1) % 3;
    cb::TADSLStatistics s;
    // A failed statistics call counts as no traffic; the test of the result comes first, so s is
    // not read then.
    bool traffic = cb::GetADSLStatistics(&s) == noErr && (s.traffic1 != 0 || s.traffic2 != 0);
    SetPict(mLEDs, traffic ? 10030 : 10029);
  } else {
    mPeriod = 60;
  }
}

// ---- bar charts ------------------------------------------------------------------------

int CADSLStreamView::SNRHeight(UInt16 value) {
  // Zero has no logarithm and gets no bar.
  if (value == 0) return 0;
  // The larger the value, the lower the bar: 100 gives 2 * (80.76 - 40) = 81.52, cut to 81. The
  // value 1 would give 161 and is limited to 100; 65535 would give -31 and is limited to -20.
  int h = static_cast<int>(2 * (80.76 - 20 * std::log10(static_cast<double>(value))));
  return std::clamp(h, -20, 100);
}

void CADSLStreamView::DisplayValue(const cb::TADSLStatistics& statistics) {
  mStatistics = statistics;
  Draw();
}
void CADSLStreamView::SetDownstreamBarColor(const RGBColor& c) {
  mDown = c;
  Draw();
}
void CADSLStreamView::SetUpstreamBarColor(const RGBColor& c) {
  mUp = c;
  Draw();
}
void CADSLStreamView::SetSNRBarColor(const RGBColor& c) {
  mSNR = c;
  Draw();
}

void CADSLStreamView::DrawSelf() {
  // Kind 1 draws nothing and makes no offscreen world. EndDrawing may only follow a BeginDrawing
  // that succeeded, since it restores the port saved there.
  if (mKind == 1 || !BeginDrawing()) return;
  ::Rect frame{0, 0, mFrameSize.height, mFrameSize.width};
  RGBForeColor(&mBack);
  PaintRect(&frame);
  if (mKind == 0) DrawUpDownBarChart();
  else DrawSNRBarChart();
  EndDrawing();
}

void CADSLStreamView::DrawUpDownBarChart() {
  // Paints one bar as a stack of steps, 7 pixels high and 2 wide, from the bottom up. Step 1
  // covers rows 121 to 127 and step 16 rows 2 to 8, so 16 steps fit into the chart.
  auto steps = [](int x, int count, const RGBColor& color, const RGBColor* pattern) {
    for (int l = 1; l <= count; ++l) {
      // Every fourth step sits one pixel lower: it touches the step below and leaves a double gap
      // above, which marks off groups of four.
      int shift = l % 4 == 0 ? 1 : 0;
      ::Rect r{static_cast<SInt16>(128 - 8 * l + 1 + shift), static_cast<SInt16>(x), static_cast<SInt16>(136 - 8 * l + shift),
               static_cast<SInt16>(x + 2)};
      RGBForeColor(&color);
      PaintRect(&r);
      if (pattern) {
        // Pattern 4: every other row in the other colour.
        RGBForeColor(pattern);
        for (SInt16 y = r.top; y < r.bottom; y = static_cast<SInt16>(y + 2)) {
          ::Rect row{y, r.left, static_cast<SInt16>(y + 1), r.right};
          PaintRect(&row);
        }
      }
    }
  };
  // The downstream bars are painted first and the upstream bars over them, so a lower upstream bar
  // leaves the top of the downstream bar visible.
  for (int pass = 0; pass < 2; ++pass) {
    for (int j = 1; j <= 64; ++j) {
      for (int k = 1; k <= 7; k += 2) {
        // Four bars of two pixels form a group, with one free pixel before the next. For j = 2 and
        // k = 3 this is bin 5 at x 12; the last, bin 255, is at 574 and ends at the chart's width
        // of 576.
        int bin = 4 * (j - 1) + (k - 1) / 2;
        int x = 9 * (j - 1) + k;
        // Limited to 16, the number of steps the height can hold.
        int down = std::min<int>(mStatistics.downstreamBins[bin], 16);
        if (pass == 0) {
          steps(x, down, mDown, nullptr);
        } else if (bin < 64) {
          int up = std::min<int>(mStatistics.upstreamBins[bin], 16);
          // Bars of equal height would hide the downstream one completely, so their rows alternate
          // between both colours.
          steps(x, up, mUp, up == down ? &mDown : nullptr);
        }
      }
    }
  }
}

void CADSLStreamView::DrawSNRBarChart() {
  RGBForeColor(&mSNR);
  for (int j = 1; j <= 64; ++j) {
    for (int k = 1; k <= 7; k += 2) {
      int bin = 4 * (j - 1) + (k - 1) / 2;
      int x = 9 * (j - 1) + k;
      // Each value is stored as two bytes, high byte first: bytes 1 and 2 give 258.
      auto v = static_cast<UInt16>(mStatistics.snr[2 * bin] << 8 | mStatistics.snr[2 * bin + 1]);
      int h = SNRHeight(v);
      // Positive heights rise from row 101 and negative ones hang below it. With the limits of
      // SNRHeight the bars stay between rows 1 and 120, inside the 122-row view.
      if (h == 0) continue;
      ::Rect r = h > 0 ? ::Rect{static_cast<SInt16>(101 - h), static_cast<SInt16>(x), 101, static_cast<SInt16>(x + 2)}
                       : ::Rect{101, static_cast<SInt16>(x), static_cast<SInt16>(101 - h), static_cast<SInt16>(x + 2)};
      PaintRect(&r);
    }
  }
}

void CADSLStreamView::Describe(screens::Node& node) const {
  COffscreenView::Describe(node);
  // Indexed by mKind, so a further kind needs an entry here.
  static const char* kKinds[3] = {"bits per carrier", "upstream", "signal to noise"};
  node.details = std::string(kKinds[mKind]) + ", rates " + std::to_string(mStatistics.rate1) + "/" +
                 std::to_string(mStatistics.rate2) + " kbit/s";
}

// ---- statistics panel ----------------------------------------------------------------------

CADSLStatisticsPanel::~CADSLStatisticsPanel() { DeleteADSLStatDisplayViews(); }

void CADSLStatisticsPanel::FinishCreateSelf() {
  mContainers[0] = dynamic_cast<LView*>(FindPaneByID(3));
  mContainers[1] = dynamic_cast<LView*>(FindPaneByID(4));
  ThrowIfNil_(mContainers[0]);
  ThrowIfNil_(mContainers[1]);
  mPeriod = 120;
  UReanimator::LinkListenerToControls(this, this, MapResID(12000, FourCC("RidL")));
}

void CADSLStatisticsPanel::InitPanelView(TTessarData* data) {
  ThrowIfNil_(data);
  mData = data;
  const CPreferencesVariables& v = CPreferences::Vars();
  // The stored colours index sColorTable later, so values outside the table are pulled back to its
  // ends.
  mDownColor = std::clamp(v.sADSLDownstreamStatColor, SInt32{0}, SInt32{kColorCount - 1});
  mUpColor = std::clamp(v.sADSLUpstreamStatColor, SInt32{0}, SInt32{kColorCount - 1});
  mSNRColor = std::clamp(v.sADSLSNRStatColor, SInt32{0}, SInt32{kColorCount - 1});
  // Setting the popups below must not come back through ListenToMessage as if the user had chosen;
  // listening resumes once the charts exist.
  StopListening();
  for (auto [id, value] : {std::pair{kPaneDownColor, mDownColor}, {kPaneUpColor, mUpColor}, {kPaneSNRColor, mSNRColor}})
    if (LPane* p = FindPaneByID(id)) p->SetValue(value + 1);
  mViews[0] = UReanimator::CreateView<LView>(MapResID(kViewStatistics, FourCC("PPob")), mContainers[0], this);
  mViews[1] = UReanimator::CreateView<LView>(MapResID(kViewSNR, FourCC("PPob")), mContainers[1], this);
  ThrowIfNil_(mViews[0]);
  ThrowIfNil_(mViews[1]);
  mStatView = dynamic_cast<CADSLStreamView*>(mViews[0]->FindPaneByID(kPaneStatView));
  mSNRView = dynamic_cast<CADSLStreamView*>(mViews[1]->FindPaneByID(kPaneSNRView));
  ChangeADSLStatColors();
  ShowBinStatistics();
  StartIdling();
  StartListening();
}

// Stores the chosen colours as well as freeing the charts. The destructor only frees them, so this
// call is what keeps a choice.
void CADSLStatisticsPanel::FinishPanelView() {
  StopIdling();
  CPreferencesVariables& v = CPreferences::Vars();
  v.sADSLDownstreamStatColor = mDownColor;
  v.sADSLUpstreamStatColor = mUpColor;
  v.sADSLSNRStatColor = mSNRColor;
  DeleteADSLStatDisplayViews();
}

void CADSLStatisticsPanel::DeleteADSLStatDisplayViews() {
  // Both point at panes inside mViews, so they are cleared before those are deleted. With mViews
  // nulled too, a second call, such as the one from the destructor, does nothing.
  mStatView = mSNRView = nullptr;
  for (LView*& v : mViews) {
    delete v;
    v = nullptr;
  }
}

void CADSLStatisticsPanel::ListenToMessage(MessageT message, void* param) {
  // The popup sends its item number, so item 3 becomes index 2. A null param gives index 0.
  SInt32 value = param ? *static_cast<SInt32*>(param) - 1 : 0;
  value = std::clamp(value, SInt32{0}, SInt32{kColorCount - 1});
  if (message == kPaneDownColor) mDownColor = value;
  else if (message == kPaneUpColor) mUpColor = value;
  else if (message == kPaneSNRColor) mSNRColor = value;
  else return;
  ChangeADSLStatColors();
}

void CADSLStatisticsPanel::ChangeADSLStatColors() {
  if (mStatView) {
    mStatView->SetDownstreamBarColor(CMonitorPanel::sColorTable[mDownColor]);
    mStatView->SetUpstreamBarColor(CMonitorPanel::sColorTable[mUpColor]);
  }
  if (mSNRView) mSNRView->SetSNRBarColor(CMonitorPanel::sColorTable[mSNRColor]);
}

void CADSLStatisticsPanel::SpendTime(const EventRecord&) {
  UInt32 now = TickCount();
  if (now - mLastPoll <= mPeriod) return;
  mLastPoll = now;
  ShowBinStatistics();
}

void CADSLStatisticsPanel::ShowBinStatistics() {
  cb::TADSLState state;
  if (cb::GetADSLState(&state) != noErr) {
    StopIdling();
    SInt32 kind = mData ? mData->deviceKind : kDeviceDSL;
    BroadcastMessage(msg_BundleUnavailable, &kind);
    return;
  }
  // While the line is not up the charts keep the last values they were given.
  if (state != cb::kADSLLineUp) return;
  cb::TADSLStatistics s;
  if (cb::GetADSLStatistics(&s) != noErr) return;
  if (mStatView) mStatView->DisplayValue(s);
  if (mSNRView) mSNRView->DisplayValue(s);
}

// ---- resources ------------------------------------------------------------------------------

pp::Obj ADSLStatePanelObj() {
  using pp::PaneFields;
  pp::Obj panel = PanelFrame(CADSLStatePanel::class_ID);
  static const char* kStates[4] = {"Idle", "Training", "Line up", "Failed"};
  static const char* kIndicators[4] = {"Modem", "Line", "Sync", "Error"};
  for (int i = 0; i < 4; ++i) {
    // FinishCreateSelf throws unless these ids exist. The panes start disabled, and ShowState
    // enables those that belong to the state.
    panel.Add(pp::StaticTextObj(PaneFields(10100 + i, 20 + 130 * i, 20, 120, 16).Disabled(), kStates[i]));
    panel.Add(pp::StaticTextObj(PaneFields(10000 + i, 20 + 130 * i, 200, 120, 16).Disabled(), kIndicators[i]));
  }
  panel.Add({pp::ViewObj(PaneFields(kPaneStateLeft, 40, 60, 120, 120), {}, CPictContainer::class_ID).S16(10020).S16(10019),
             pp::ViewObj(PaneFields(kPaneStateLEDs, 230, 90, 120, 40), {}, CPictContainer::class_ID).S16(10028).S16(10019),
             pp::ViewObj(PaneFields(kPaneStateRight, 420, 60, 120, 120), {}, CPictContainer::class_ID).S16(10018).S16(10019)});
  return panel;
}

pp::Obj ADSLStatisticsPanelObj() {
  using pp::PaneFields;
  pp::Obj panel = PanelFrame(CADSLStatisticsPanel::class_ID);
  // The pane id is given a second time as the popup's message, which is what ListenToMessage
  // compares.
  panel.Add({pp::PopupButtonObj(PaneFields(kPaneDownColor, 10, 6, 150, 20), kPaneDownColor, "Downstream", kMenuStatColors),
             pp::PopupButtonObj(PaneFields(kPaneUpColor, 170, 6, 150, 20), kPaneUpColor, "Upstream", kMenuStatColors),
             pp::PopupButtonObj(PaneFields(kPaneSNRColor, 330, 6, 150, 20), kPaneSNRColor, "SNR", kMenuStatColors),
             pp::ViewObj(PaneFields(3, 2, 30, 576, 136)), pp::ViewObj(PaneFields(4, 2, 172, 576, 122))});
  return panel;
}

void AddADSLPanelResources(carbon::ResourceFork& fork) {
  using pp::PaneFields;
  pp::AddRidL(fork, 10000, {});
  pp::AddRidL(fork, 12000, {kPaneDownColor, kPaneUpColor, kPaneSNRColor});
  // The position of an entry is its index in CMonitorPanel::sColorTable, so the order of both must
  // match.
  carbon::AddMenuResource(fork, kMenuStatColors, "",
                          {{"Blue"}, {"Green"}, {"Teal"}, {"Red"}, {"Purple"}, {"Grey"}, {"Orange"}});
  // The chart is nested in a plain view because InitPanelView creates the outer one and then finds
  // the chart in it by id.
  pp::Obj stat = pp::ViewObj(PaneFields(0, 0, 0, 576, 136));
  stat.Add(pp::ViewObj(PaneFields(kPaneStatView, 0, 0, 576, 136), {}, CADSLDownstreamView::class_ID));
  pp::AddPPob(fork, kViewStatistics, stat);
  pp::Obj snr = pp::ViewObj(PaneFields(0, 0, 0, 576, 122));
  snr.Add(pp::ViewObj(PaneFields(kPaneSNRView, 0, 0, 576, 122), {}, CADSLSNRView::class_ID));
  pp::AddPPob(fork, kViewSNR, snr);
  // Covers every picture id that ShowState can set.
  for (SInt16 id = 10016; id <= 10030; ++id) fork.AddPicture(id, ::Rect{0, 0, 120, 120});
  fork.AddPicture(12020, ::Rect{0, 0, 136, 576});
  fork.AddPicture(12040, ::Rect{0, 0, 122, 576});
}

void RegisterADSLPanelClasses() {
  RegisterClass_(CADSLStatePanel);
  RegisterClass_(CADSLStatisticsPanel);
  RegisterClass_(CADSLDownstreamView);
  RegisterClass_(CADSLUpstreamView);
  RegisterClass_(CADSLSNRView);
}

}  // namespace tessarine
