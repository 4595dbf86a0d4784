/*
 * Assembles the program's resource fork in memory. Small builder functions compose trees of panes
 * and return them by value, and TessarineResources stores them as 'PPob' resources beside the
 * menus, string lists, alerts and 'RidL' control lists. The kPanels table joins a panel's number
 * to its titles and its builder, so one loop can add the panels. Trees refer to pane classes by
 * class id, which is why RegisterPanelClasses has to run before a window or panel is created from
 * them. Messages and pane ids used here are shared with the code that listens to the controls.
 */
#include "mac/tessarine/app/TessarineResources.h"

#include <string>
#include <utility>
#include <vector>

#include "mac/tessarine/app/ApplicationState.h"
#include "mac/tessarine/app/CAppearanceApp.h"
#include "mac/tessarine/app/CTessarDialog.h"
#include "mac/tessarine/assistant/AssistantResources.h"
#include "mac/tessarine/controls/CNumberTable.h"
#include "mac/tessarine/monitor/MonitorResources.h"
#include "mac/tessarine/trace/TraceResources.h"
#include "mac/tessarine/panels/CPlainPanel.h"
#include "mac/tessarine/panels/ConfigurationResources.h"
#include "mac/tessarine/router/CFNLoaderPanel.h"
#include "mac/tessarine/prefsdialog/CBlacklistingPrefs.h"
#include "mac/tessarine/prefsdialog/CPreferencesDialog.h"
#include "mac/tessarine/prefsdialog/CPrefsView.h"
#include "mac/tessarine/sharing/VinShareResources.h"
#include "platform/carbon/Appearance.h"
#include "platform/carbon/Menus.h"
#include "platform/carbon/Script.h"
#include "platform/cf/CFString.h"
#include "platform/powerplant/UReanimator.h"

namespace tessarine {

namespace {

using pp::PaneFields;

// The panel's texts for status and versions start empty and are reached later through their pane
// ids. Its 'RidL' list, number 13000, is added in TessarineResources and has to name any control
// added here that should report to the panel.
pp::Obj FirmwareLoaderPanel() {
  pp::Obj panel = PanelObj(CFNLoaderPanel::class_ID);
  pp::Obj kinds = pp::RadioGroupObj(PaneFields(10, 20, 130, 300, 50), kPaneKindCDC);
  // Positions inside the group count from the group's own corner: the second button starts at 26
  // and ends at 46, within the group's height of 50. The group object names kPaneKindCDC, the
  // button that also carries the trailing 1, so a change of the preset choice has to touch both.
  kinds.Add({pp::RadioButtonObj(PaneFields(kPaneKindCDC, 0, 0, 300, 20), msg_KindCDC, "Firmware for the USB modem (CDC)", 1),
             pp::RadioButtonObj(PaneFields(kPaneKindDRV, 0, 26, 300, 20), msg_KindDRV, "Firmware for the driver (DRV)")});
  // The group is moved into the panel here, so its buttons must have been added to it before this
  // call.
  panel.Add({pp::PaneObj(FourCC("pane"), PaneFields(kPaneLoaderBusy, 540, 20, 20, 20).Hidden()),
             pp::StaticTextObj(PaneFields(kPaneLoaderStatus, 20, 20, 500, 20), ""),
             pp::StaticTextObj(PaneFields(4, 20, 60, 200, 20), "Router's firmware:"),
             pp::StaticTextObj(PaneFields(kPaneRouterVersion, 230, 60, 300, 20), ""),
             pp::StaticTextObj(PaneFields(6, 20, 90, 200, 20), "Firmware in the file:"),
             pp::StaticTextObj(PaneFields(kPaneFileVersion, 230, 90, 300, 20), ""), std::move(kinds),
             pp::PushButtonObj(PaneFields(kPaneUseBuiltIn, 20, 220, 200, 20), msg_UseBuiltInFirmware, "Update"),
             pp::PushButtonObj(PaneFields(kPaneChooseFile, 240, 220, 200, 20), msg_ChooseFirmwareFile,
                               MacRoman("Update from a file…"))});
  return panel;
}

// Ties a panel number to its titles and builder. The number serves both as the 'STR#' and as the
// 'PPob' id after a cast to ResIDT, so it has to fit 16 signed bits; a four-character code would
// not.
struct PanelEntry {
  PaneIDT id;
  // Also the text shown inside the panel when build is null.
  const char* english;
  const char* french;
  const char* german;
  // The panel's resource; null for a plain panel with its title.
  pp::Obj (*build)();
};

// Entries 4000 and 4500 share a builder and titles but are stored as two separate resources, so
// either number can be loaded. 15000 has no builder and takes the PlainPanel path. The title
// columns must stay in the order English, French, German, because the loop passes them on in that
// order.
const PanelEntry kPanels[] = {
    {2000, "Fennowagon ISDN settings", "Réglages RNIS du Fennowagon", "Fennowagon ISDN-Einstellungen", RouterISDNConfigPanelObj},
    {2500, "ISDN port settings", "Réglages des ports RNIS", "ISDN-Port-Einstellungen", AdapterISDNConfigPanelObj},
    {3000, "ISDN monitor", "Moniteur RNIS", "ISDN-Monitor", ISDNMonitorPanelObj},
    {4000, "Channel bundling", "Regroupement de canaux", "Kanalbündelung", BoosterPanelObj},
    {4500, "Channel bundling", "Regroupement de canaux", "Kanalbündelung", BoosterPanelObj},
    {5000, "Setup assistant", "Assistant de configuration", "Einrichtungsassistent", AssistantPanelObj},
    {6000, "Protocol trace", "Trace du protocole", "Protokoll-Trace", TracePanelObj},
    {7000, "Information", "Informations", "Information", InfoPanelObj},
    {8000, "ADSL settings", "Réglages ADSL", "ADSL-Einstellungen", ADSLConfigPanelObj},
    {9000, "ADSL monitor", "Moniteur ADSL", "ADSL-Monitor", ADSLMonitorPanelObj},
    {10000, "ADSL state", "État ADSL", "ADSL-Status", ADSLStatePanelObj},
    {11000, "Adapter sharing", "Partage d'adaptateur", "Adapter-Sharing", VinSharePanel},
    {12000, "ADSL statistics", "Statistiques ADSL", "ADSL-Statistik", ADSLStatisticsPanelObj},
    {13000, "Firmware loader", "Chargeur de micrologiciel", "Firmware laden", FirmwareLoaderPanel},
    {15000, "Network routers", "Routeurs du réseau", "Netzwerk-Router", nullptr},
};

// Makes a stand-alone panel holding just its title. The text begins at 20 and is 540 wide, which
// leaves 20 free at the right of the 580 wide panel.
pp::Obj PlainPanel(const char* title) {
  pp::Obj panel = PanelObj(CPlainPanel::class_ID);
  panel.Add(pp::StaticTextObj(PaneFields(1, 20, 20, 540, 20), MacRoman(title)));
  return panel;
}

// The rectangle is given as top, left, bottom, right, so the window is 600 wide and 410 high. The
// container starts at 10, 100 and measures 580 by 300, ending at 590, 400 with a margin of 10. A
// change to kPanelWidth or kPanelHeight therefore needs a matching change to this rectangle.
pp::Obj MainWindow() {
  pp::Obj window = pp::DialogObj(::Rect{60, 60, 470, 660}, "Tessarine",
                                 windAttr_CloseBox | windAttr_TitleBar | windAttr_Collapsable | windAttr_Enabled |
                                     windAttr_Targetable,
                                 0, 0, CTessarDialog::class_ID);
  // The view is 56 square and its image well 48, placed at 4, so a border of 4 remains on all
  // sides.
  pp::Obj devices = pp::ViewObj(PaneFields(kPaneDevices, 10, 10, 56, 56));
  devices.Add(pp::ImageWellObj(PaneFields(kPaneFirstButton, 4, 4, 48, 48), msg_ButtonISDN, 32000, 0, 2,
                               FourCC("IWEL")));
  // Bind takes left, top, right, bottom. The row is bound on both sides and so widens with the
  // window, while the arrows below are bound at the right but not at the left and keep their size
  // and their distance from the right edge.
  pp::Obj selectors = pp::ViewObj(PaneFields(kPaneSelectorRow, 76, 10, 400, 56).Bind(true, true, true, false));
  selectors.Add({pp::PaneObj(FourCC("pane"), PaneFields(kPaneSelectorStrip, 0, 0, 400, 56).Bind(true, true, true, false)),
                 pp::ImageWellObj(PaneFields(kPaneFirstSelector, 4, 4, 48, 48), 2500, 2500, 0, 2, FourCC("IWEL"))});
  // The arrows send their own pane id as message. The title is written field by field, and a
  // 'PPob' is read back as a plain stream, so the order and width of these values must match what
  // the 'TTXB' class reads.
  window.Add({std::move(devices), std::move(selectors),
              pp::BevelButtonObj(PaneFields(kPaneLeftArrow, 536, 28, 24, 20).Bind(false, true, true, false),
                                 kPaneLeftArrow, "<", 0, 0, 0, FourCC("BBUT")),
              pp::BevelButtonObj(PaneFields(kPaneRightArrow, 564, 28, 24, 20).Bind(false, true, true, false),
                                 kPaneRightArrow, ">", 0, 0, 0, FourCC("BBUT")),
              pp::Obj(FourCC("TTXB"))
                  .Pane(PaneFields(kPaneTitle, 10, 74, 580, 18).Bind(true, true, true, false))
                  .PStr("")
                  .S16(0)
                  .S16(static_cast<SInt16>(kThemeSystemFont))
                  .U8(1)
                  .U8(1),
              pp::ViewObj(PaneFields(kPaneContainer, 10, 100, kPanelWidth, kPanelHeight).Bind(true, true, true, true))});
  return window;
}

// The window is 400 wide and 100 high. No class id is passed, unlike in the main window and the
// preferences dialog, so DialogObj's default class is used.
pp::Obj WaitDialog() {
  pp::Obj dialog = pp::DialogObj(::Rect{200, 300, 300, 700}, "Tessarine",
                                 windAttr_Modal | windAttr_TitleBar | windAttr_Enabled | windAttr_Targetable, 0, msg_Cancel);
  dialog.Add({pp::StaticTextObj(PaneFields(1, 20, 16, 360, 36), MacRoman("Waiting for the Zelvanour drivers to answer…")),
              pp::PushButtonObj(PaneFields(2, 300, 64, 80, 20), msg_Cancel, "Cancel")});
  return dialog;
}

// Shared by the container in the dialog and the pages shown in it, so a page at 0, 0 covers the
// container exactly. With the container at 20, 40 the area ends at 440, 260, just above the
// buttons at 268.
constexpr SInt16 kPrefsViewWidth = 420;
constexpr SInt16 kPrefsViewHeight = 220;
// Used twice in the blocked numbers page: as the id of the edit field and as the last stream field
// of the table, which is how the table learns which pane to edit with. Both must name the same id.
constexpr PaneIDT kPaneNumberEdit = FourCC("NEdt");

// Gives a page its frame and class; the pages differ in the class id and in the panes their
// builders add.
pp::Obj PrefsView(ClassIDT cls) {
  return pp::ViewObj(PaneFields(0, 0, 0, kPrefsViewWidth, kPrefsViewHeight), {}, cls);
}

// The window is 460 wide and 300 high. The OK and Cancel buttons use their messages as pane ids,
// and the same values are passed to DialogObj, so renumbering a button means changing its pane id,
// its message and the dialog's argument together.
pp::Obj PreferencesDialog() {
  pp::Obj dialog = pp::DialogObj(::Rect{80, 120, 380, 580}, "Preferences",
                                 windAttr_Modal | windAttr_TitleBar | windAttr_Enabled | windAttr_Targetable, msg_PrefsOK,
                                 msg_PrefsCancel, CPreferencesDialog::class_ID);
  // The container is left empty here because the pages are separate 'PPob' resources with their
  // own numbers.
  dialog.Add({pp::Obj(LTabsControl::class_ID).Pane(PaneFields(kPaneTabs, 10, 10, 440, 24)).Control(kPaneTabs, 1, 1, 1).S16(0),
              pp::ViewObj(PaneFields(kPanePrefsContainer, 20, 40, kPrefsViewWidth, kPrefsViewHeight)),
              pp::PushButtonObj(PaneFields(msg_PrefsCancel, 280, 268, 80, 20), msg_PrefsCancel, "Cancel"),
              pp::PushButtonObj(PaneFields(msg_PrefsOK, 370, 268, 80, 20), msg_PrefsOK, "OK", true)});
  return dialog;
}

// Controls on this page use their pane id as message too, so one constant both finds a control and
// identifies what it sends.
pp::Obj GeneralPrefsView() {
  pp::Obj view = PrefsView(CGeneralPrefs::class_ID);
  pp::Obj radios = pp::RadioGroupObj(PaneFields(1, 30, 40, 300, 50), kPaneDockGraph);
  // As in the firmware panel, the button named by the group is the one that carries the trailing
  // 1.
  radios.Add({pp::RadioButtonObj(PaneFields(kPaneDockGraph, 0, 0, 300, 20), kPaneDockGraph, "Graph in the Dock", 1),
              pp::RadioButtonObj(PaneFields(kPaneDockThruput, 0, 26, 300, 20), kPaneDockThruput,
                                 "Throughput in the Dock")});
  view.Add({pp::CheckBoxObj(PaneFields(kPaneShowInDock, 10, 10, 380, 20), kPaneShowInDock, "Show the monitor in the Dock"),
            std::move(radios)});
  return view;
}

// The page is a single check box whose state is found under kPaneOverwrite.
pp::Obj TracePrefsView() {
  pp::Obj view = PrefsView(CTracePrefs::class_ID);
  view.Add(pp::CheckBoxObj(PaneFields(kPaneOverwrite, 10, 10, 380, 20), kPaneOverwrite,
                           "Overwrite existing trace log files"));
  return view;
}

pp::Obj VinSharePrefsView() {
  pp::Obj view = PrefsView(CVinSharePrefs::class_ID);
  view.Add(pp::CheckBoxObj(PaneFields(kPaneSharingOn, 10, 10, 380, 20), kPaneSharingOn, "Use a shared adapter"));
  return view;
}

// Lays out an editable list of numbers with its two buttons. kRowHeight sets the table's rows and
// the edit field alike; at 18 a table 180 high shows ten rows.
pp::Obj BlacklistingPrefsView() {
  constexpr SInt16 kRowHeight = 18;
  pp::Obj view = PrefsView(CBlacklistingPrefs::class_ID);
  // The values appended after TableObj are CNumberTable's own stream fields. They are read in this
  // order and width, so inserting, dropping or resizing one shifts all that follow.
  pp::Obj table = pp::TableObj(PaneFields(kPaneNumberTable, 10, 10, 300, 180), kRowHeight, 0, 0, CNumberTable::class_ID)
                      .S16(0)
                      .S16(kRowHeight)
                      .S32(msg_NumberSelectionChanged)
                      .S32(0)
                      .S32(0)
                      .S32(0)
                      .S32(0)
                      .S32(kPaneNumberEdit);
  // The field is a child of the table, so its position counts within the table and it can lie over
  // a row. It is as wide as the table and one row high, and stays hidden at first.
  table.Add(pp::EditTextObj(PaneFields(kPaneNumberEdit, 0, 0, 300, kRowHeight).Hidden(), "", 42));
  // Remove starts disabled while Add is enabled, since a new page has no selected row to remove.
  view.Add({std::move(table), pp::PushButtonObj(PaneFields(kPaneAddNumber, 320, 10, 90, 20), kPaneAddNumber, "Add"),
            pp::PushButtonObj(PaneFields(kPaneRemoveNumber, 320, 40, 90, 20).Disabled(), kPaneRemoveNumber, "Remove")});
  return view;
}

}  // namespace

// The result has pane id 0 and sits at 0, 0, so with the default size it fills the main window's
// container.
pp::Obj PanelObj(ClassIDT panelClass, SInt16 width, SInt16 height) {
  return pp::ViewObj(PaneFields(0, 0, 0, width, height), {}, panelClass);
}

// Enters the classes in PowerPlant's registry, which maps a class id found in a 'PPob' to the
// function that creates the object. A new pane class used in a tree needs its registration here or
// in one of the group functions called below.
void RegisterPanelClasses() {
  RegisterClass_(CPlainPanel);
  RegisterClass_(CFNLoaderPanel);
  RegisterClass_(CPreferencesDialog);
  RegisterClass_(CGeneralPrefs);
  RegisterClass_(CTracePrefs);
  RegisterClass_(CVinSharePrefs);
  RegisterClass_(CBlacklistingPrefs);
  RegisterClass_(CNavigationTable);
  RegisterClass_(CNumberTable);
  RegisterAssistantClasses();
  RegisterConfigurationClasses();
  RegisterVinShareClasses();
  // Monitors and trace.
  RegisterMonitorClasses();
  RegisterTraceClasses();
}

// Builds a new fork on each call and keeps no copy, so two calls give independent forks. Resources
// are told apart by type and number together, which is why 1000 can be a menu bar, a string list,
// a window and a control list at once.
std::shared_ptr<carbon::ResourceFork> TessarineResources() {
  auto fork = std::make_shared<carbon::ResourceFork>();
  AddLanguageMap(*fork);

  // The single byte 0x14 as title is the Mac convention for the Apple menu.
  carbon::AddMenuResource(*fork, 128, "\x14", {{"About Tessarine...", cmd_About}});
  carbon::AddMenuResource(*fork, 129, "File",
                          {{"New", cmd_New}, {"Open...", cmd_Open}, {"Close", cmd_Close}, {"Preferences...", cmd_Preferences},
                           {"Quit", cmd_Quit}});
  carbon::AddMenuResource(*fork, 130, "Edit",
                          {{"Undo", cmd_Undo}, {"Cut", cmd_Cut}, {"Copy", cmd_Copy}, {"Paste", cmd_Paste},
                           {"Select All", cmd_SelectAll}});
  carbon::AddMenuResource(*fork, 131, "Window", {{"Minimize in Dock", FourCC("Dock")}, {"Hide Tessarine", FourCC("Hide")}});
  // Lists the four menus above by number, in their order from left to right, so a new menu has to
  // be added here as well.
  carbon::AddMenuBarResource(*fork, 1000, {128, 129, 130, 131});

  // Holds the same command in three languages within one list, in the order English, French,
  // German. The AddStrings calls below take the languages as separate lists instead.
  fork->AddStringList(128, MacRoman({"About Tessarine…", "À propos de Tessarine…", "Über Tessarine…"}));
  AddStrings(*fork, 400, {"Tessarine"});
  // Entry 1 hides and entry 2 shows in all three languages, so the order inside a list must stay
  // the same across them.
  AddStrings(*fork, 900, {"Hide Tessarine", "Show Tessarine"}, {"Masquer Tessarine", "Afficher Tessarine"},
             {"Tessarine ausblenden", "Tessarine einblenden"});
  AddStrings(*fork, 1000, {"ISDN adapter", "Fennowagon router", "DSL modem", "Adapter sharing", "More panels"},
             {"Adaptateur RNIS", "Routeur Fennowagon", "Modem DSL", "Partage d'adaptateur", "Autres panneaux"},
             {"ISDN-Adapter", "Fennowagon-Router", "DSL-Modem", "Adapter-Sharing", "Weitere Bereiche"});
  // The three alerts are numbered by language in the order English, French, German. ^0 and ^1 are
  // the places where the limits are filled in when the alert is shown.
  fork->AddAlert(20000, "Please enter a value between ^0 and ^1.", {"OK"});
  fork->AddAlert(20001, MacRoman("Veuillez entrer une valeur entre ^0 et ^1."), {"OK"});
  fork->AddAlert(20002, "Bitte geben Sie einen Wert zwischen ^0 und ^1 ein.", {"OK"});

  pp::AddPPob(*fork, 1000, MainWindow());
  // Makes the two arrows report to whoever links with this list; the image wells are not part of
  // it.
  pp::AddRidL(*fork, 1000, {kPaneLeftArrow, kPaneRightArrow});
  pp::AddPPob(*fork, 32000, WaitDialog());
  // The lists run to 17 entries and are read by position, so the empty entry 5 has to stay or all
  // later texts would move up. Entries 9 to 11 are the pieces of one question with a gap after 9
  // and another after 10. In German the verb falls into entry 11, so the pieces cannot be
  // translated one at a time.
  AddStrings(*fork, kLoaderStrings,
             {"Asking the driver for the router's firmware…", "Ready.", "The firmware was written through the driver.",
              "Uploading the firmware…", "", "The firmware was written through the USB modem.",
              "The firmware upload failed.", "Error number: ", "Replace the router's firmware ", " with the version ",
              "?", "The firmware file's version cannot be read.", "The driver reports no firmware version.",
              "The router's answer holds no version.", "The router's version cannot be asked over USB.",
              "The router's version cannot be read.", "The built-in firmware's version cannot be read."},
             {"Interrogation du pilote…", "Prêt.", "Le micrologiciel a été écrit par le pilote.",
              "Chargement du micrologiciel…", "", "Le micrologiciel a été écrit par le modem USB.",
              "Le chargement du micrologiciel a échoué.", "Numéro d'erreur : ", "Remplacer le micrologiciel ",
              " par la version ", " ?", "La version du fichier est illisible.", "Le pilote n'indique pas de version.",
              "La réponse du routeur ne contient pas de version.", "La version ne peut pas être demandée par USB.",
              "La version du routeur est illisible.", "La version du micrologiciel intégré est illisible."},
             {"Der Treiber wird gefragt…", "Bereit.", "Die Firmware wurde über den Treiber geschrieben.",
              "Die Firmware wird geladen…", "", "Die Firmware wurde über das USB-Modem geschrieben.",
              "Das Laden der Firmware ist fehlgeschlagen.", "Fehlernummer: ", "Die Firmware ",
              " des Routers durch die Version ", " ersetzen?", "Die Version der Firmware-Datei ist nicht lesbar.",
              "Der Treiber meldet keine Firmware-Version.", "Die Antwort des Routers enthält keine Version.",
              "Die Version kann nicht über USB erfragt werden.", "Die Version des Routers ist nicht lesbar.",
              "Die Version der eingebauten Firmware ist nicht lesbar."});
  // The whole text of both alerts is the parameter ^0, so it must be set before the alert is
  // shown.
  fork->AddAlert(kLoaderConfirmAlert, "^0", {"OK", "Cancel"});
  fork->AddAlert(kLoaderMessageAlert, "^0", {"OK"});
  // Numbered like the firmware panel, whose 'PPob' 13000 is added by the loop over kPanels further
  // down.
  pp::AddRidL(*fork, 13000, {kPaneKindCDC, kPaneKindDRV, kPaneUseBuiltIn, kPaneChooseFile});
  AddStrings(*fork, kPrefsTabTitles, {"General", "Monitor", "Trace", "Adapter sharing", "Blocked numbers"},
             {"Général", "Moniteur", "Trace", "Partage d'adaptateur", "Numéros bloqués"},
             {"Allgemein", "Monitor", "Trace", "Adapter-Sharing", "Gesperrte Nummern"});
  pp::AddPPob(*fork, kPreferencesWindowID, PreferencesDialog());
  pp::AddRidL(*fork, kPreferencesRidL, {kPaneTabs, msg_PrefsOK, msg_PrefsCancel});
  pp::AddPPob(*fork, kGeneralPrefsID, GeneralPrefsView());
  pp::AddPPob(*fork, kTracePrefsID, TracePrefsView());
  pp::AddPPob(*fork, kVinSharePrefsID, VinSharePrefsView());
  pp::AddPPob(*fork, kBlacklistingPrefsID, BlacklistingPrefsView());
  AddVinShareResources(*fork);
  pp::AddRidL(*fork, kBlacklistingPrefsID, {kPaneAddNumber, kPaneRemoveNumber});
  // Monitors and trace.
  AddMonitorResources(*fork);
  AddTraceResources(*fork);
  // An entry yields a one-item string list with the title per language and a 'PPob' of the same
  // number. The tree is built once, so the plain panel for 15000 carries the English title in its
  // pane, while the list holds all three.
  for (const PanelEntry& p : kPanels) {
    AddStrings(*fork, static_cast<ResIDT>(p.id), {p.english}, {p.french}, {p.german});
    pp::AddPPob(*fork, static_cast<ResIDT>(p.id), p.build ? p.build() : PlainPanel(p.english));
  }
  AddAssistantResources(*fork);
  AddConfigurationResources(*fork);
  return fork;
}

}  // namespace tessarine
