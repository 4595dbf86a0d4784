/*
 * Builds the program's menus, strings, alert, window and dialogs in memory as one resource fork,
 * which the caller gets as a shared pointer. The IDs and pane numbers are a contract with the
 * classes that look them up, so a change here needs the same change there. Rectangles run top,
 * left, bottom, right, while pane fields run ID, left, top, width, height.
 */
#include <utility>

#include "mac/lumetrace/CDocumentApp.h"
#include "mac/lumetrace/CTextDocument.h"
#include "platform/carbon/Menus.h"
#include "platform/powerplant/PPob.h"

namespace lumetrace {

std::shared_ptr<carbon::ResourceFork> LumetraceResources() {
  using pp::PaneFields;
  auto fork = std::make_shared<carbon::ResourceFork>();
  // The one-byte title 0x14 is the Mac OS mark for the Apple menu.
  carbon::AddMenuResource(*fork, 128, "\x14", {{"About Lumetrace...", cmd_About}});
  carbon::AddMenuResource(*fork, 129, "File",
                          {{"New", cmd_New}, {"Open...", cmd_Open}, {"Close", cmd_Close},
                           {"Preferences...", cmd_LumetracePreferences}, {"Quit", cmd_Quit}});
  carbon::AddMenuResource(*fork, 130, "Trace", {{"Trace On", cmd_TraceOn}, {"Trace Off", cmd_TraceOff}});
  carbon::AddMenuBarResource(*fork, 128, {128, 129, 130});
  // String lists count from 1: CPreferences takes string 1 as its folder name and string 2 as its
  // file name.
  fork->AddStringList(129, {"Zelvanour", "Lumetrace Preferences"});
  // String 1 is the title NameNewDoc gives the document window.
  fork->AddStringList(1000, {"Lumetrace", "Lumetrace "});
  fork->AddAlert(kNoBundleAlert, "No Zelvanour driver is installed. Lumetrace quits.", {"OK"});

  // 460 - 60 is 400 high and 640 - 40 is 600 wide, the size of the two panes inside, which are
  // bound on all four sides to follow a resize.
  pp::Obj window = pp::WindowObj(::Rect{60, 40, 460, 640}, "Lumetrace",
                                 windAttr_CloseBox | windAttr_TitleBar | windAttr_Resizable | windAttr_Enabled |
                                     windAttr_Targetable | windAttr_Regular,
                                 CTextWindow::class_ID);
  pp::Obj scroller = pp::ViewObj(PaneFields(1, 0, 0, 600, 400).Bind(true, true, true, true));
  // The document finds the scroller as pane 1 and this view as pane 2, and throws if either is
  // missing. The class ID has the view built as a CTextView, whose first-change message the
  // document listens for.
  scroller.Add(pp::ViewObj(PaneFields(2, 0, 0, 600, 400).Bind(true, true, true, true), {}, CTextView::class_ID).U8(0));
  window.Add(std::move(scroller));
  pp::AddPPob(*fork, kDocumentWindow, window);

  // The cancel message is 0: unlike the preferences dialog, this one offers no way out but OK.
  pp::Obj choose = pp::DialogObj(::Rect{200, 300, 330, 640}, "Lumetrace",
                                 windAttr_Modal | windAttr_TitleBar | windAttr_Enabled | windAttr_Targetable, msg_OK, 0);
  pp::Obj radios = pp::RadioGroupObj(PaneFields(10, 20, 40, 300, 50), 1);
  // Buttons 1 and 2 carry the same numbers as kDeviceRouter and kDeviceISDN. The group starts at
  // 1, so OK without a click means the router.
  radios.Add({pp::RadioButtonObj(PaneFields(1, 0, 0, 300, 20), 1, "Fennowagon router", 1),
              pp::RadioButtonObj(PaneFields(2, 0, 26, 300, 20), 2, "Zelvanour ISDN adapter")});
  choose.Add({pp::StaticTextObj(PaneFields(3, 20, 12, 300, 20), "Which device shall be traced?"), std::move(radios),
              pp::PushButtonObj(PaneFields(msg_OK, 240, 100, 80, 20), msg_OK, "OK", true)});
  pp::AddPPob(*fork, kChooseDeviceDialog, choose);

  pp::Obj prefs = pp::DialogObj(::Rect{200, 300, 320, 640}, "Preferences",
                                windAttr_Modal | windAttr_TitleBar | windAttr_Enabled | windAttr_Targetable, msg_OK,
                                msg_Cancel);
  // Pane 4 is the field DoPreferencesDialog looks for; it starts empty because the dialog code
  // fills in the current delay.
  prefs.Add({pp::StaticTextObj(PaneFields(3, 20, 20, 200, 20), "Look for the driver every (s):"),
             pp::EditTextObj(PaneFields(4, 230, 20, 60, 20), "", 3),
             pp::PushButtonObj(PaneFields(msg_Cancel, 150, 80, 80, 20), msg_Cancel, "Cancel"),
             pp::PushButtonObj(PaneFields(msg_OK, 240, 80, 80, 20), msg_OK, "OK", true)});
  pp::AddPPob(*fork, 1200, prefs);
  return fork;
}

}  // namespace lumetrace
