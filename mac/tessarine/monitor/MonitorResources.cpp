/*
 * Builds the pane trees and resources of the monitor panels in code and puts them into a resource
 * fork. The two panel objects share one frame of popups, labels and an empty subview; the four
 * display views are separate view resources, 560 by 190 like that subview. Small builders return
 * pane objects by value, and AddMonitorResources stores the views together with the menus,
 * listener lists and pictures they refer to by ID. RegisterMonitorClasses makes the class IDs used
 * in the trees known, which has to happen before a tree with them is instantiated.
 */
#include "mac/tessarine/monitor/MonitorResources.h"

#include <utility>

#include "mac/tessarine/app/TessarineResources.h"
#include "mac/tessarine/monitor/CADSLPanels.h"
#include "mac/tessarine/monitor/CMonitorPanel.h"
#include "mac/tessarine/panels/CPortPanel.h"
#include "platform/carbon/Menus.h"
#include "platform/powerplant/UReanimator.h"

namespace tessarine {

namespace {

using pp::PaneFields;

constexpr ResIDT kMenuDisplay = 3001;
constexpr ResIDT kMenuTimeScale = 3002;
constexpr ResIDT kMenuColors = 3003;
// Twice the 225 slots of a sampler scale: at one point per pixel, a slot is two pixels wide.
constexpr SInt16 kGraphWidth = 450;
constexpr SInt16 kGraphHeight = 120;

// The pane ID doubles as the message the popup sends, so a listener can switch on the same
// constant it uses to find the pane.
pp::Obj Popup(PaneIDT id, SInt32 left, SInt32 top, SInt16 width, const char* title, ResIDT menu) {
  return pp::PopupButtonObj(PaneFields(id, left, top, width, 20), static_cast<MessageT>(id), title, menu);
}

pp::Obj MonitorPanel(ClassIDT cls, bool ports) {
  pp::Obj panel = PanelFrame(cls);
  // Only the ISDN panel asks for the port popup. It sends msg_PortChanged instead of its pane ID
  // and names menu 0, not one of the menus added below.
  if (ports)
    panel.Add(pp::PopupButtonObj(PaneFields(kPortPopupID, 20, 10, 300, 20), msg_PortChanged, "Port:", 0));
  panel.Add({Popup(kPaneDisplayPopup, 20, 40, 180, "Display:", kMenuDisplay),
             pp::StaticTextObj(PaneFields(kPaneShowLabel, 210, 42, 50, 16), "Show:"),
             Popup(kPaneTimeScalePopup, 260, 40, 130, "", kMenuTimeScale),
             Popup(kPaneTxColorPopup, 400, 40, 80, "Tx", kMenuColors),
             Popup(kPaneRxColorPopup, 490, 40, 80, "Rx", kMenuColors),
             pp::ViewObj(PaneFields(kPaneSubView, 10, 70, 560, 190)),
             pp::StaticTextObj(PaneFields(FourCC("ChLa"), 20, 270, 120, 16), "Channels (kbit/s):"),
             pp::StaticTextObj(PaneFields(kPaneChannels, 150, 270, 80, 16), "")});
  return panel;
}

pp::Obj LineGraphView() {
  pp::Obj v = pp::ViewObj(PaneFields(0, 0, 0, 560, 190));
  v.Add({pp::StaticTextObj(PaneFields(kPaneYAxis, 4, 4, 40, 16), ""),
         pp::ViewObj(PaneFields(kPaneGraph, 50, 10, kGraphWidth, kGraphHeight), {}, CGraphView::class_ID),
         pp::StaticTextObj(PaneFields(kPaneXAxis, 4, 120, 40, 16), ""),
         pp::StaticTextObj(PaneFields(kPaneKbit, 4, 140, 40, 16), "kbit/s")});
  return v;
}

pp::Obj DigitalView() {
  pp::Obj v = pp::ViewObj(PaneFields(0, 0, 0, 560, 190));
  for (auto [id, top, label] : {std::tuple{kPaneDigitalTx, 20, "Transmit (kbit/s)"}, std::tuple{kPaneDigitalRx, 80, "Receive (kbit/s)"}}) {
    pp::Obj d = pp::ViewObj(PaneFields(id, 200, top, 48, 15), {}, CDigitalView::class_ID);
    // The digit panes have IDs 1 to 4 from left to right. They stand 12 apart and are 10 wide, so
    // the last ends at 36 + 10 = 46, inside the 48 of the parent.
    for (int i = 0; i < 4; ++i)
      d.Add(pp::ViewObj(PaneFields(i + 1, 12 * i, 0, 10, 15), {}, CNumberContainer::class_ID));
    v.Add({pp::StaticTextObj(PaneFields(0, 40, top, 150, 16), label), std::move(d)});
  }
  return v;
}

pp::Obj TwinPeaksView() {
  pp::Obj v = pp::ViewObj(PaneFields(0, 0, 0, 560, 190));
  v.Add({pp::StaticTextObj(PaneFields(0, 20, 22, 60, 16), "Tx"),
         pp::ViewObj(PaneFields(kPaneTwinTx, 80, 20, 180, 24), {}, CTwinPeaksView::class_ID),
         pp::StaticTextObj(PaneFields(0, 20, 62, 60, 16), "Rx"),
         pp::ViewObj(PaneFields(kPaneTwinRx, 80, 60, 180, 24), {}, CTwinPeaksView::class_ID),
         pp::StaticTextObj(PaneFields(kPaneXAxis, 270, 42, 120, 16), "")});
  return v;
}

pp::Obj SpeedometerView() {
  pp::Obj v = pp::ViewObj(PaneFields(0, 0, 0, 560, 190));
  // The two numbers appended to the object are picture IDs. AddMonitorResources adds both pictures
  // at 140 by 140, the size of the meter, so a change of size has to be made in both places.
  auto meter = [](PaneIDT id, SInt32 left) {
    return pp::ViewObj(PaneFields(id, left, 10, 140, 140), {}, CSpeedometerView::class_ID).S16(3400).S16(3401);
  };
  v.Add({meter(kPaneSpeedTx, 60), meter(kPaneSpeedRx, 300),
         pp::StaticTextObj(PaneFields(kPaneXAxis, 60, 160, 140, 16), ""),
         pp::StaticTextObj(PaneFields(kPaneXAxis2, 300, 160, 140, 16), ""),
         pp::StaticTextObj(PaneFields(kPaneBit1, 210, 160, 40, 16), "bit/s"),
         pp::StaticTextObj(PaneFields(kPaneBit2, 450, 160, 40, 16), "bit/s")});
  return v;
}

}  // namespace

pp::Obj ISDNMonitorPanelObj() { return MonitorPanel(CISDNMonitorPanel::class_ID, true); }
pp::Obj ADSLMonitorPanelObj() { return MonitorPanel(CADSLMonitorPanel::class_ID, false); }

void AddMonitorResources(carbon::ResourceFork& fork) {
  // The item order is part of the contract: item n stands for display type n - 1, so "Digital",
  // item 2, is type 1. The time scale items likewise follow the order of ETimeScales.
  carbon::AddMenuResource(fork, kMenuDisplay, "", {{"Line graph"}, {"Digital"}, {"Twin bars"}, {"Speedometer"}});
  carbon::AddMenuResource(fork, kMenuTimeScale, "", {{"1 minute"}, {"10 minutes"}, {"1 hour"}, {"24 hours"}});
  carbon::AddMenuResource(fork, kMenuColors, "",
                          {{"Blue"}, {"Green"}, {"Teal"}, {"Red"}, {"Purple"}, {"Grey"}, {"Orange"}});
  // Both monitor panels use the same popup IDs, so one list of controls is stored under either
  // panel's number.
  for (ResIDT list : {ResIDT{3000}, ResIDT{9000}})
    pp::AddRidL(fork, list, {kPaneDisplayPopup, kPaneTimeScalePopup, kPaneTxColorPopup, kPaneRxColorPopup});
  pp::AddPPob(fork, kViewLineGraph, LineGraphView());
  pp::AddPPob(fork, kViewDigital, DigitalView());
  pp::AddPPob(fork, kViewTwinPeaks, TwinPeaksView());
  pp::AddPPob(fork, kViewSpeedometer, SpeedometerView());
  fork.AddPicture(3400, ::Rect{0, 0, 140, 140});
  fork.AddPicture(3401, ::Rect{0, 0, 140, 140});
  // A Rect is top, left, bottom, right: this picture is 24 high and 180 wide, like the panes of
  // the twin bars.
  fork.AddPicture(kPictTwinPeaks, ::Rect{0, 0, 24, 180});
  fork.AddPicture(kPictDockBack, ::Rect{0, 0, 107, 101});
  fork.AddPicture(kPictDockBackMask, ::Rect{0, 0, 107, 101});
  AddADSLPanelResources(fork);
}

void RegisterMonitorClasses() {
  RegisterMonitorViews();
  RegisterClass_(CISDNMonitorPanel);
  RegisterClass_(CADSLMonitorPanel);
  RegisterADSLPanelClasses();
}

}  // namespace tessarine
