/*
 * Builds the sharing panel and its dialogs as trees of objects in code and adds them to a resource
 * fork as PPob resources, together with their strings and the error alert. Pane ids and messages
 * are the only link to the code that runs the panel, so both sides must use the same constants.
 * The extra values appended to a custom control have to match, in order and size, what its stream
 * constructor reads. The classes must be registered before a window or panel is created from these
 * resources.
 */
#include "mac/tessarine/sharing/VinShareResources.h"

#include "mac/tessarine/app/TessarineResources.h"
#include "mac/tessarine/sharing/CVinShare.h"
#include "platform/powerplant/LWindow.h"
#include "platform/powerplant/UReanimator.h"

namespace tessarine {

namespace {

using pp::PaneFields;

pp::Obj Field(const PaneFields& f, MessageT message, bool address, bool password = false) {
  return std::move(pp::EditTextObj(f, "", address ? 15 : 30, 0, password, CVSField::class_ID).S32(message).U8(address));
}

constexpr UInt32 kDialogAttributes = windAttr_Modal | windAttr_TitleBar | windAttr_Enabled | windAttr_Targetable;

// The rectangle is given as top, left, bottom, right, so the dialog is 400 wide and 180 high,
// while panes are placed by left, top, width and height. The Search button ends at 300 + 80 = 380,
// inside the window.
pp::Obj RangeDialog() {
  // The two codes at the end name the default and the cancel button and must equal the ids of the
  // buttons added below.
  pp::Obj d = pp::DialogObj(::Rect{150, 200, 330, 600}, "Search for servers", kDialogAttributes, FourCC("OK  "),
                            FourCC("CNCL"));
  // These fields carry message 0 and so broadcast nothing while the user types; a range is
  // complete only once all four are filled in and Search is clicked.
  d.Add({pp::StaticTextObj(PaneFields(2, 20, 20, 140, 20), "First address:"),
         Field(PaneFields(kPaneRangeFirstAddress, 170, 20, 140, 20), 0, true),
         pp::StaticTextObj(PaneFields(4, 20, 50, 140, 20), "Last address:"),
         Field(PaneFields(kPaneRangeLastAddress, 170, 50, 140, 20), 0, true),
         pp::StaticTextObj(PaneFields(6, 20, 80, 140, 20), "First port:"),
         Field(PaneFields(kPaneRangeFirstPort, 170, 80, 80, 20), 0, false),
         pp::StaticTextObj(PaneFields(8, 20, 110, 140, 20), "Last port:"),
         Field(PaneFields(kPaneRangeLastPort, 170, 110, 80, 20), 0, false),
         pp::PushButtonObj(PaneFields(FourCC("CNCL"), 200, 145, 90, 20), msg_Cancel, "Cancel"),
         pp::PushButtonObj(PaneFields(FourCC("OK  "), 300, 145, 80, 20), msg_OK, "Search", true)});
  return d;
}

pp::Obj SearchDialog() {
  // Used twice, for the table's own row height and for the value CResultTable reads from its extra
  // data, so that drawing and the row computed from a click agree.
  constexpr SInt16 kRow = 18;
  pp::Obj d = pp::DialogObj(::Rect{100, 150, 460, 650}, "Sharing servers", kDialogAttributes, FourCC("OK  "),
                            FourCC("CNCL"));
  // The three values appended to the table are read by CResultTable as text traits, row height and
  // address column. At 18 pixels a row, the height of 150 shows eight full rows. The preview area
  // stays empty here and has the size of the separate preview resource, and the progress pane
  // starts hidden.
  d.Add({pp::TableObj(PaneFields(kPaneSearchTable, 20, 20, 460, 150), kRow, 1, 0, CResultTable::class_ID)
             .S16(0)
             .S16(kRow)
             .S16(220),
         pp::ViewObj(PaneFields(kPaneSearchPreview, 20, 180, 460, 90)),
         pp::StaticTextObj(PaneFields(kPaneSearchStatus, 20, 280, 360, 20), ""),
         pp::PaneObj(FourCC("pane"), PaneFields(kPaneSearchProgress, 390, 280, 90, 12).Hidden()),
         pp::PushButtonObj(PaneFields(kPaneSearchStop, 20, 320, 80, 20), msg_VSStop, "Stop"),
         pp::PushButtonObj(PaneFields(FourCC("CNCL"), 300, 320, 80, 20), msg_Cancel, "Cancel"),
         pp::PushButtonObj(PaneFields(FourCC("OK  "), 400, 320, 80, 20), msg_OK, "OK", true)});
  return d;
}

// Kept as a resource of its own because both the search and the test dialog show it. Its 460 by 90
// must match the area reserved in each of them; the lowest line ends at 48 + 20 = 68 and the right
// column at 340 + 120 = 460.
pp::Obj Preview() {
  pp::Obj v = pp::ViewObj(PaneFields(0, 0, 0, 460, 90));
  // The texts are empty until a server is known; the pane ids are how the code finds the lines to
  // fill in.
  v.Add({pp::StaticTextObj(PaneFields(kPanePreviewName, 0, 0, 460, 20), ""),
         pp::StaticTextObj(PaneFields(kPanePreviewKind, 0, 24, 460, 20), ""),
         pp::StaticTextObj(PaneFields(kPanePreviewVersion1, 0, 48, 220, 20), ""),
         pp::StaticTextObj(PaneFields(kPanePreviewCaption, 230, 48, 100, 20), ""),
         pp::StaticTextObj(PaneFields(kPanePreviewVersion2, 340, 48, 120, 20), "")});
  return v;
}

pp::Obj TestDialog() {
  // The 0 in place of a cancel button's id means that there is none: the result can only be
  // confirmed with OK.
  pp::Obj d = pp::DialogObj(::Rect{150, 150, 330, 650}, "Sharing server", kDialogAttributes, FourCC("OK  "), 0);
  // The preview runs from 60 to 60 + 90 = 150, exactly where the OK button begins, so making it
  // taller means moving the button.
  d.Add({pp::ViewObj(PaneFields(kPaneTestPreview, 20, 60, 460, 90)),
         pp::StaticTextObj(PaneFields(kPaneTestAddress, 20, 20, 200, 20), ""),
         pp::StaticTextObj(PaneFields(kPaneTestPort, 230, 20, 100, 20), ""),
         pp::PushButtonObj(PaneFields(FourCC("OK  "), 400, 150, 80, 20), msg_OK, "OK", true)});
  return d;
}

}  // namespace

pp::Obj VinSharePanel() {
  pp::Obj panel = pp::ViewObj(PaneFields(0, 0, 0, kPanelWidth, kPanelHeight), {}, CVinShare::class_ID);
  // The group names the guest button as its current choice and that button also starts with value
  // 1; the two have to agree. The buttons are placed relative to the group, so the second one, at
  // 26, appears at 90 + 26 = 116 in the panel.
  pp::Obj access = pp::RadioGroupObj(PaneFields(7, 20, 90, 300, 50), kPaneVSGuest);
  access.Add({pp::RadioButtonObj(PaneFields(kPaneVSGuest, 0, 0, 300, 20), msg_VSGuest, "Log on as a guest", 1),
              pp::RadioButtonObj(PaneFields(kPaneVSUser, 0, 26, 300, 20), msg_VSUser, "Log on as a user")});
  // Unlike the fields of the range dialog, these four have messages, so that each edit reaches the
  // panel and can enable Apply, which starts out disabled.
  panel.Add({pp::StaticTextObj(PaneFields(2, 20, 20, 140, 20), "Server address:"),
             Field(PaneFields(kPaneVSAddress, 170, 20, 160, 20), msg_VSAddressChanged, true),
             pp::StaticTextObj(PaneFields(4, 20, 50, 140, 20), "Port:"),
             Field(PaneFields(kPaneVSPort, 170, 50, 80, 20), msg_VSPortChanged, false),
             pp::PushButtonObj(PaneFields(kPaneVSSearch, 350, 20, 120, 20), msg_VSSearch, "Search..."),
             pp::PushButtonObj(PaneFields(kPaneVSTest, 350, 50, 120, 20), msg_VSTest, "Test"),
             std::move(access),
             pp::StaticTextObj(PaneFields(10, 40, 150, 120, 20), "User name:"),
             Field(PaneFields(kPaneVSUserName, 170, 150, 200, 20), msg_VSUserChanged, false),
             pp::StaticTextObj(PaneFields(12, 40, 180, 120, 20), "Password:"),
             Field(PaneFields(kPaneVSPassword, 170, 180, 200, 20), msg_VSPasswordChanged, false, true),
             pp::PushButtonObj(PaneFields(kPaneVSApply, 390, 230, 80, 20).Disabled(), msg_VSApply, "Apply")});
  return panel;
}

void AddVinShareResources(carbon::ResourceFork& fork) {
  // Lists the panes whose messages the panel listens to, under the same number as the panel's
  // PPob. It holds each pane built with a message in VinSharePanel; a new control there needs its
  // id here too, or its clicks and edits go unheard.
  pp::AddRidL(fork, 11000,
              {kPaneVSAddress, kPaneVSPort, kPaneVSSearch, kPaneVSGuest, kPaneVSUser, kPaneVSUserName, kPaneVSPassword,
               kPaneVSTest, kPaneVSApply});
  pp::AddPPob(fork, kVSRangeDialog, RangeDialog());
  pp::AddPPob(fork, kVSSearchDialog, SearchDialog());
  pp::AddPPob(fork, kVSPreview, Preview());
  pp::AddPPob(fork, kVSTestDialog, TestDialog());
  // English at the id, German at id + 2.
  fork.AddStringList(kVSKindStrings, {"Version:", "", "Mac OS server", "Windows server", "Linux server"});
  // The order must be the same as in the English list, since only the list id changes with the
  // language.
  fork.AddStringList(kVSKindStrings + 2, {"Version:", "", "Mac-OS-Server", "Windows-Server", "Linux-Server"});
  // String list 11600 and alert 1100 are shared with the ISDN configuration panels (VinShareTexts.h).
  fork.AddAlert(kVSErrorAlert, "^0 ^1", {"OK"});
}

// Ties each class_ID to the constructor that reads the object from a stream; an object whose id is
// not registered cannot be built from its resource.
void RegisterVinShareClasses() {
  RegisterClass_(CVinShare);
  RegisterClass_(CVSField);
  RegisterClass_(CResultTable);
}

}  // namespace tessarine
