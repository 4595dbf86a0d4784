/*
 * Builds the menus, lists and window layouts for the trace panel, the log viewer and the find
 * window, and registers the classes they name. The panel and the viewer share one set of filter
 * panes, so their popups have the same IDs and menus. The item order in those menus has to agree
 * with the bit order in the filter.
 */
#include "mac/tessarine/trace/TraceResources.h"

#include "mac/tessarine/monitor/MonitorResources.h"
#include "mac/tessarine/trace/CFind.h"
#include "mac/tessarine/trace/CLoader.h"
#include "mac/tessarine/trace/CTracePanel.h"
#include "platform/carbon/Menus.h"
#include "platform/powerplant/UReanimator.h"

namespace tessarine {

namespace {

using pp::PaneFields;

constexpr ResIDT kMenuControllers = 6010;
constexpr ResIDT kMenuClasses = 6011;
constexpr ResIDT kMenuErrors = 6012;

// The trace view starts 30 below the popups. In the viewer that is 36, and with a height of 360 it
// ends at 396 in a window 400 high.
std::vector<pp::Obj> FilterPanes(SInt32 top, SInt16 width, SInt16 height) {
  return {pp::PopupButtonObj(PaneFields(kPaneControllerPopup, 10, top, 150, 20), msg_ControllerPopup, "Controller", kMenuControllers),
          pp::PopupButtonObj(PaneFields(kPaneClassPopup, 170, top, 150, 20), msg_ClassPopup, "Messages", kMenuClasses),
          pp::PopupButtonObj(PaneFields(kPaneErrorPopup, 330, top, 150, 20), msg_ErrorPopup, "Errors", kMenuErrors),
          pp::ViewObj(PaneFields(kPaneTraceView, 10, top + 30, width, height).Bind(true, true, true, true), {},
                      CTraceView::class_ID)
              .U8(1)};
}

}  // namespace

pp::Obj TracePanelObj() {
  pp::Obj panel = PanelFrame(CTracePanel::class_ID);
  panel.Add(FilterPanes(6, 560, 230));
  panel.Add(pp::PushButtonObj(PaneFields(msg_RevealLog, 490, 6, 80, 20), msg_RevealLog, "Log file"));
  return panel;
}

void AddTraceResources(carbon::ResourceFork& fork) {
  // Items count from 1: CreateLogfile asks for 3 for the router and 4 for the ISDN adapter, so the
  // two empty strings hold the places before them.
  fork.AddStringList(129, {"", "", "Fennowagon.log", "Zelvanour.log"});
  carbon::AddMenuResource(fork, kMenuControllers, "", {{"All"}, {"None"}, {"-"}});
  carbon::AddMenuResource(fork, kMenuClasses, "",
                          {{"All"}, {"None"}, {"-"}, {"Data lines"}, {"-"}, {"API"}, {"CAPI"}, {"OS-X"}, {"APPL"},
                           {"DRVR"}, {"MEMO"}, {"KERN"}, {"CH\xBC" "4"}, {"COMM"}, {"MLPP"}, {"NETW"}, {"????"}, {"#"}});
  // Items 4 to 6 stand for error bits 0 to 2 in LinePasses.
  carbon::AddMenuResource(fork, kMenuErrors, "", {{"All"}, {"None"}, {"-"}, {"Errors (**)"}, {"Warnings (..)"}, {"Others"}});
  carbon::AddMenuResource(fork, kFindMenu, "Find",
                          {{"Find...", cmd_Find}, {"Find Next", cmd_FindNext}, {"Use Selection", cmd_UseSelection},
                           {"-"}, {"Start Display", cmd_StartDisplay}, {"Stop Display", cmd_StopDisplay}});
  pp::AddRidL(fork, 6000, {kPaneControllerPopup, kPaneClassPopup, kPaneErrorPopup, msg_RevealLog});
  pp::Obj viewer = pp::DialogObj(::Rect{80, 80, 480, 680}, "", windAttr_CloseBox | windAttr_TitleBar | windAttr_Enabled |
                                                                   windAttr_Targetable | windAttr_Resizable,
                                 0, 0, CDocWindow::class_ID);
  viewer.Add(FilterPanes(6, 580, 360));
  pp::AddPPob(fork, kLoaderWindow, viewer);
  // The viewer's list leaves out msg_RevealLog because its window has no such button.
  pp::AddRidL(fork, kLoaderWindow, {kPaneControllerPopup, kPaneClassPopup, kPaneErrorPopup});
  // The rectangle is top, left, bottom, right, so the window is 140 high and 300 wide; the 280
  // wide fields leave 10 on each side.
  pp::Obj find = pp::WindowObj(::Rect{100, 700, 240, 1000}, "Find",
                               windAttr_CloseBox | windAttr_TitleBar | windAttr_Enabled | windAttr_Targetable,
                               CSearchWindow::class_ID);
  find.Add({pp::PushButtonObj(PaneFields(1, 10, 100, 80, 20), 6251, "Close"),
            pp::PushButtonObj(PaneFields(2, 110, 100, 80, 20), 6252, "Set"),
            pp::PushButtonObj(PaneFields(3, 210, 100, 80, 20), 6253, "Find", true),
            pp::CheckBoxObj(PaneFields(4, 10, 40, 280, 18), 6254, "Case sensitive"),
            pp::CheckBoxObj(PaneFields(5, 10, 60, 280, 18), 6255, "Stop at the end"),
            pp::CheckBoxObj(PaneFields(6, 10, 80, 280, 18), 6256, "Whole words"),
            pp::EditTextObj(PaneFields(7, 10, 10, 280, 20), "", 255, 0, false, CFindTextField::class_ID)});
  pp::AddPPob(fork, kFindWindow, find);
}

// Has to run before a window or panel is built from these layouts, since PowerPlant looks up each
// class ID in its registry to create the object.
void RegisterTraceClasses() {
  RegisterClass_(WTextView);
  RegisterClass_(CTraceView);
  RegisterClass_(CTracePanel);
  RegisterClass_(CDocWindow);
  RegisterClass_(CSearchWindow);
  RegisterClass_(CFindTextField);
}

}  // namespace tessarine
