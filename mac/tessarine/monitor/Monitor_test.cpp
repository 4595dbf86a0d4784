/*
 * Checks the throughput sampler, the graph views and the ISDN and ADSL panels. The sampler tests
 * pass their own tick values to AddSampleAt, so the slot contents can be worked out exactly. The
 * panel tests build a simulated machine, start the application, click through its window and let
 * simulated time pass with RunFor before they look at panes, rates or request counts. Machine
 * options have to be filled in before Build; later changes to a simulated bundle are made under
 * its mutex. Rates from running panels are compared with a tolerance, because sampling times and
 * slot borders don't line up.
 */
#include <gtest/gtest.h>

#include <vector>

#include "mac/tessarine/app/TessarineTest.h"
#include "mac/tessarine/monitor/CADSLPanels.h"
#include "mac/tessarine/monitor/CGraphViews.h"
#include "mac/tessarine/monitor/CMonitorPanel.h"
#include "mac/tessarine/monitor/CThruputSampler.h"
#include "mac/tessarine/prefs/CPreferences.h"
#include "platform/carbon/CoreGraphics.h"

namespace tessarine {
namespace {

namespace sb = sim::macbundles;

// ---- sampler ---------------------------------------------------------------------------

TEST(ThruputSampler, SpreadsAnAmountOverTheSlotsItCovers) {
  CThruputSampler s;
  s.AddSampleAt(1000, 0, 0);        // the start: slot 0 of every scale
  // 48 / 16 = 3 slots advanced, so AddSampleAt stores 300 / 3 = 100 and 90 / 3 = 30 in slots 1 to
  // 3. Slot 0 keeps the zero of the first sample.
  s.AddSampleAt(1000 + 48, 300, 90);  // three slots of 16 ticks later
  TThruputData slots[CThruputSampler::kSlots];
  s.GetSnapShot(0, CThruputSampler::kSlots, slots);
  // Oldest first: the current slot is the last.
  for (int i = CThruputSampler::kSlots - 3; i < CThruputSampler::kSlots; ++i) {
    EXPECT_EQ(slots[i].tx, 100) << i;
    EXPECT_EQ(slots[i].rx, 30) << i;
  }
  EXPECT_EQ(slots[CThruputSampler::kSlots - 4].tx, 0);
  // The other scales have not moved on: the amount is in their current slot.
  s.GetSnapShot(1, CThruputSampler::kSlots, slots);
  // On scale 1 the elapsed 48 ticks give 48 / 160 = 0, still slot 0, so the amount is added
  // undivided.
  EXPECT_EQ(slots[CThruputSampler::kSlots - 1].tx, 300);
}

TEST(ThruputSampler, RatesLeaveOutTheFillingSlotAndAverageFourSlots) {
  CThruputSampler s;
  UInt32 tx = 1, rx = 1;
  s.AddSampleAt(100, 800, 400);
  // The result is the number of slots averaged: the window, rounded up to whole slots of 16 ticks,
  // makes 4.
  EXPECT_EQ(s.GetThruput(kRateWindow, &tx, &rx), 4);
  EXPECT_EQ(tx, 0u);  // only the current slot holds anything
  EXPECT_EQ(rx, 0u);
  // 800 bytes every 16 ticks: 3000 bytes a second.
  for (UInt32 t = 116; t <= 100 + 16 * 5; t += 16) s.AddSampleAt(t, 800, 400);
  // The five samples fill slots 1 to 5. Slot 5 is current and left out, so slots 1 to 4 count:
  // 3200 * 60 / 64 = 3000, and 1600 * 60 / 64 = 1500 for receive.
  s.GetThruput(kRateWindow, &tx, &rx);
  EXPECT_EQ(tx, 3000u);
  EXPECT_EQ(rx, 1500u);
}

TEST(ThruputSampler, ASnapshotOfTheRingIsTheRingAndFewerPointsSumIt) {
  CThruputSampler s;
  // Starts at tick 1 because a start of 0 means "not started" to the sampler. Slot i then begins
  // at 1 + 16 i and receives the amount i, which makes a misplaced slot visible.
  s.AddSampleAt(1, 0, 0);
  for (int i = 1; i < CThruputSampler::kSlots; ++i) s.AddSampleAt(1 + 16u * static_cast<UInt32>(i), i, 2 * i);
  std::vector<TThruputData> all(CThruputSampler::kSlots);
  s.GetSnapShot(0, CThruputSampler::kSlots, all.data());
  for (int i = 0; i < CThruputSampler::kSlots; ++i) EXPECT_EQ(all[static_cast<std::size_t>(i)].tx, i) << i;
  // 2 points: 112.5 slots each; the halves of slot 112 go one to each.
  TThruputData two[2];
  s.GetSnapShot(0, 2, two);
  // Slots 0 to 111 sum to 6216, and half of slot 112 adds 56: 6272. The second point gets the rest
  // of the total 25200, which is 18928.
  EXPECT_EQ(two[0].tx, 111 * 112 / 2 + 56);
  EXPECT_EQ(two[1].tx, 224 * 225 / 2 - 111 * 112 / 2 - 112 + 56);
  // 450 points: half a slot each, never a slot and a half.
  std::vector<TThruputData> many(450);
  s.GetSnapShot(0, 450, many.data());
  // The last two points share slot 224, whose amount is 224, so 112 goes to either.
  EXPECT_EQ(many[448].tx, 112);
  EXPECT_EQ(many[449].tx, 112);
}

TEST(ThruputSampler, APauseOfARingOrMoreLeavesNoStaleSlots) {
  CThruputSampler s;
  s.AddSampleAt(1, 0, 0);
  s.AddSampleAt(17, 1600, 1600);  // slot 1
  // 300 slots of silence, then a sample: every slot holds its share.
  s.AddSampleAt(17 + 16 * 300, 600, 0);
  std::vector<TThruputData> all(CThruputSampler::kSlots);
  s.GetSnapShot(0, CThruputSampler::kSlots, all.data());
  for (const TThruputData& d : all) {
    EXPECT_EQ(d.tx, 2);
    EXPECT_EQ(d.rx, 0);
  }
}

TEST(ThruputSampler, SmoothingAveragesEachPointWithThoseBeforeIt) {
  TThruputData p[5] = {{10, 0}, {20, 0}, {30, 0}, {40, 0}, {50, 0}};
  // The expected values are means of the original points, so smoothing in place must not read
  // points it has already changed. At the start fewer points exist: p[1] is (10 + 20) / 2 = 15.
  CMonitorPanel::SmoothSnapShot(5, p, 2);
  EXPECT_EQ(p[4].tx, 40);  // (30 + 40 + 50) / 3
  EXPECT_EQ(p[1].tx, 15);
  EXPECT_EQ(p[0].tx, 10);
}

// ---- views ---------------------------------------------------------------------------------

TEST(GraphViews, HeightsClampAndAZeroScaleIsGuarded) {
  struct Case {
    SInt32 value, scale;
    int h, want;
  } cases[] = {{500, 1000, 120, 60}, {2000, 1000, 120, 120}, {-5, 1000, 120, 0}, {7, 0, 120, 0}, {1, 3, 120, 40}};
  // The height is value * h / scale, kept within 0 and h: 500 * 120 / 1000 = 60 and 1 * 120 / 3 =
  // 40. A scale of 0 has to give 0 instead of a division by zero.
  for (const Case& c : cases) EXPECT_EQ(CGraphView::ScaledHeight(c.value, c.scale, c.h), c.want) << c.value << "/" << c.scale;
}

class MonitorTest : public TessarineTest {
 protected:
  void StartWith(std::array<sb::SerialChannel, 8> channels) {
    lab::MacMachineOptions o;
    o.isdn.controllers[0].channels = channels;
    Build(o);
    Start();
    ASSERT_NE(Main(), nullptr);
  }
  CISDNMonitorPanel* ShowMonitor() {
    thread->Click(Pane(3000));
    // The cast gives null when another panel is shown, so callers check the result before using
    // it.
    return dynamic_cast<CISDNMonitorPanel*>(Main()->GetShownPanel());
  }
  // Display types count from 0 and menu items from 1.
  void ChooseDisplay(EDisplayType type) { thread->SelectItem(Pane(kPaneDisplayPopup), type + 1); }
};

// The last two numbers of a channel are its transmit and receive bytes a second: together 8000 and
// 4000.
constexpr std::array<sb::SerialChannel, 8> kTwoChannels = {
    sb::SerialChannel{0, 0, 0, 4, 6000, 2000}, sb::SerialChannel{0, 0, 0, 4, 2000, 2000}};

TEST_F(MonitorTest, TheLineGraphFollowsTheRatesAndTheNewestPointIsAtTheRightEdge) {
  StartWith(kTwoChannels);
  CISDNMonitorPanel* panel = ShowMonitor();
  ASSERT_NE(panel, nullptr) << Dump();
  world.RunFor(20 * emu::kSecond);
  EXPECT_EQ(panel->GetFullScaleRate(), 16000);  // two channels of 8000 bytes a second
  UInt32 tx = 0, rx = 0;
  panel->Sampler().GetThruput(kRateWindow, &tx, &rx);
  // 8000 and 4000 bytes a second, sampled once a second (the first sample is not a spike).
  EXPECT_NEAR(tx, 8000u, 1000u);
  EXPECT_NEAR(rx, 4000u, 500u);
  auto* graph = pp::FindAs<CGraphView>(Main(), kPaneGraph);
  ASSERT_NE(graph, nullptr);
  SDimension16 size;
  graph->GetFrameSize(size);
  // One point per pixel of width.
  EXPECT_EQ(graph->GetPointCount(), size.width);
  screens::Node node;
  graph->Describe(node);
  ASSERT_FALSE(node.drawing.empty());
  // The transmit curve starts at the newest point, at the right edge, at half height (8000 of 16000).
  const screens::Shape* first = nullptr;
  for (const screens::Shape& s : node.drawing)
    if (s.op == screens::Shape::Op::kLine) {
      first = &s;
      break;
    }
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->x1, size.width - 1);
  EXPECT_NEAR(first->y1, size.height / 2, 8);
}

TEST_F(MonitorTest, GaugesRescaleWithTheChannelsAndDigitsShowKbit) {
  StartWith(kTwoChannels);
  ASSERT_NE(ShowMonitor(), nullptr);
  ChooseDisplay(kDisplayDigital);
  world.RunFor(10 * emu::kSecond);
  auto* digits = pp::FindAs<CDigitalView>(Main(), kPaneDigitalTx);
  ASSERT_NE(digits, nullptr) << Dump();
  // About 8000 bytes a second: 64 kbit/s, give or take the slots a sample a second falls into.
  std::string shown = digits->Shown();
  EXPECT_EQ(shown.substr(0, 2), "  ");
  EXPECT_NEAR(std::stoi(shown), 64, 8) << shown;
  ChooseDisplay(kDisplaySpeedometer);
  world.RunFor(5 * emu::kSecond);
  auto* meter = pp::FindAs<CSpeedometerView>(Main(), kPaneSpeedTx);
  ASSERT_NE(meter, nullptr);
  // Half the full scale of two channels: straight up (225 + 135 degrees), give or take.
  int off = (meter->NeedleDirection() + 180) % 360 - 180;
  EXPECT_NEAR(off, 0, 20) << meter->NeedleDirection();
  // The channels go idle: a zero full scale, the needle rests.
  {
    // The lock lives only in this block, so it is released before the world runs on.
    std::lock_guard l(sb::IsdnBundle(*machine).Mutex());
    for (auto& c : sb::IsdnBundle(*machine).Spec().controllers[0].channels) c.state = 0;
  }
  world.RunFor(5 * emu::kSecond);
  EXPECT_EQ(meter->NeedleDirection(), 225);
  ChooseDisplay(kDisplayTwinPeaks);
  world.RunFor(3 * emu::kSecond);
  auto* bars = pp::FindAs<CTwinPeaksView>(Main(), kPaneTwinTx);
  ASSERT_NE(bars, nullptr);
  EXPECT_EQ(bars->BarCount(), 0);
}

TEST_F(MonitorTest, OneSamplingTaskHowEverOftenTheBundleReloadsAndItEndsWithThePanel) {
  StartWith(kTwoChannels);
  CISDNMonitorPanel* panel = ShowMonitor();
  ASSERT_NE(panel, nullptr);
  // The reloads are run through the application's thread object, not called directly from the
  // test.
  thread->Run([&] {
    panel->BundleReloaded();
    panel->BundleReloaded();
  });
  world.RunFor(5 * emu::kSecond);
  EXPECT_TRUE(panel->SamplingTaskRunning());
  // Request 15 is the status read, so its growth over ten seconds counts the polls. A second
  // sampling task would bring about 20 instead of 10.
  std::size_t before = sb::IsdnBundle(*machine).CountRequests(15);
  world.RunFor(10 * emu::kSecond);
  std::size_t polls = sb::IsdnBundle(*machine).CountRequests(15) - before;
  EXPECT_GE(polls, 9u);
  EXPECT_LE(polls, 11u);  // one task, once a second
  thread->Click(Pane(2500));
  EXPECT_NE(Main()->GetShownPanelID(), 3000);
  before = sb::IsdnBundle(*machine).CountRequests(15);
  world.RunFor(5 * emu::kSecond);
  EXPECT_EQ(sb::IsdnBundle(*machine).CountRequests(15), before);
}

TEST_F(MonitorTest, AFailingStatusReadReportsTheBundleAndStopsSampling) {
  StartWith(kTwoChannels);
  CISDNMonitorPanel* panel = ShowMonitor();
  ASSERT_NE(panel, nullptr);
  sb::IsdnBundle(*machine).FailSelector(15, 0x2003);
  world.RunFor(5 * emu::kSecond);
  // The order matters: once another panel is shown, the old pointer may dangle, and the comparison
  // keeps it from being dereferenced.
  EXPECT_FALSE(Main()->GetShownPanel() == panel && panel->SamplingTaskRunning());
}

TEST_F(MonitorTest, TheDockTileShowsBarsAndComesBackToTheIcon) {
  StartWith(kTwoChannels);
  CPreferences::Vars().sShowInDock = true;
  CPreferences::Vars().sDockDisplay = 1;
  ASSERT_NE(ShowMonitor(), nullptr);
  world.RunFor(10 * emu::kSecond);
  const carbon::DockTile& tile = carbon::ApplicationDockTile();
  EXPECT_FALSE(tile.ownImage);
  EXPECT_GT(tile.updates, 0);
  for (const screens::Shape& s : tile.shapes) {
    // Only the vertical bounds are checked: a bar must stay between 0 and the tile size.
    EXPECT_GE(s.y1, 0);
    EXPECT_LE(s.y2, carbon::kDockTileSize);
  }
  CPreferences::Vars().sShowInDock = false;
  world.RunFor(3 * emu::kSecond);
  EXPECT_TRUE(carbon::ApplicationDockTile().ownImage);
}

// ---- DSL ----------------------------------------------------------------------------------

TEST(ADSLViews, SignalToNoiseHeights) {
  EXPECT_EQ(CADSLStreamView::SNRHeight(0), 0);
  EXPECT_EQ(CADSLStreamView::SNRHeight(1), 100);  // 161, clamped
  // From 1 through 100 to 10000 the height before clamping goes 161, 81, 1: 80 less for a factor
  // of 100. The same line would put 65535 near -32, where -20 is expected.
  EXPECT_EQ(CADSLStreamView::SNRHeight(10000), 1);
  EXPECT_EQ(CADSLStreamView::SNRHeight(65535), -20);
  EXPECT_EQ(CADSLStreamView::SNRHeight(100), 81);
}

TEST_F(TessarineTest, TheADSLMonitorSamplesOnlyWhileTheLineIsUp) {
  lab::MacMachineOptions o;
  o.isdnBundle = false;
  o.dslBundle = true;
  o.dsl.counter1 = 20;  // bytes per 20 ms sample: 1,000 bytes a second
  o.dsl.counter2 = 40;
  Build(o);
  Start();
  ASSERT_NE(Main(), nullptr);
  thread->Click(Pane(9000));
  auto* panel = dynamic_cast<CADSLMonitorPanel*>(Main()->GetShownPanel());
  ASSERT_NE(panel, nullptr) << Dump();
  world.RunFor(5 * emu::kSecond);
  UInt32 tx = 0, rx = 0;
  panel->Sampler().GetThruput(kRateWindow, &tx, &rx);
  EXPECT_NEAR(tx, 1000u, 100u);
  EXPECT_NEAR(rx, 2000u, 200u);
  // 24 * 32 = 768 kbit/s; with 1024 bits to the kbit, that is 768 * 128 = 98304 bytes a second.
  EXPECT_EQ(panel->GetFullScaleRate(), 768 * 128);  // the faster line rate, 24 x 32 kbit/s
  std::string dump = Dump();
  EXPECT_NE(dump.find("'XAxe' \"768\""), std::string::npos) << dump;
  {
    std::lock_guard l(sb::DslBundle(*machine).Mutex());
    sb::DslBundle(*machine).Spec().lineState = 1;  // training
  }
  world.RunFor(3 * emu::kSecond);
  // GetThruput reads slots without looking at the clock. Zero here therefore needs the panel to
  // move the ring on or empty it after the line went down; merely ceasing to add samples would
  // leave the old rate standing.
  panel->Sampler().GetThruput(kRateWindow, &tx, &rx);
  EXPECT_EQ(tx, 0u);
  EXPECT_EQ(rx, 0u);
}

TEST_F(TessarineTest, TheADSLStatePanelAnimatesWhileTheLineIsUp) {
  lab::MacMachineOptions o;
  o.isdnBundle = false;
  o.dslBundle = true;
  Build(o);
  Start();
  ASSERT_NE(Main(), nullptr);
  ASSERT_EQ(Main()->GetShownPanelID(), kPanelDSLState) << Dump();
  world.RunFor(3 * emu::kSecond);
  // 'LEFT' is also the main window's arrow: the panel's own is looked up in the panel.
  auto* left = dynamic_cast<CPictContainer*>(Main()->GetShownPanel()->FindPaneByID(kPaneStateLeft));
  ASSERT_NE(left, nullptr);
  EXPECT_TRUE(Pane(10102)->IsEnabledSelf());
  EXPECT_FALSE(Pane(10100)->IsEnabledSelf());
  std::vector<SInt16> seen;
  for (int i = 0; i < 6; ++i) {
    // Steps of 11 ticks, a tick being a sixtieth of a second. The first two looks have to find
    // different pictures, while the later ones need only be in the range of the animation.
    world.RunFor(11 * emu::kSecond / 60);
    seen.push_back(left->GetPictID());
  }
  for (SInt16 id : seen) EXPECT_TRUE(id >= 10021 && id <= 10023) << id;
  EXPECT_NE(seen[0], seen[1]);
}

}  // namespace
}  // namespace tessarine
