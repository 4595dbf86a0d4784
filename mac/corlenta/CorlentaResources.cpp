/*
 * Builds the program's resource fork in memory: strings in three languages, the window and dialog
 * layouts, the page layouts and the D-channel menu. The helpers assemble single layouts, and
 * CorlentaResources adds them under the IDs by which the program asks for them. Class IDs tie a
 * layout to the class created from it, and pane IDs are the ones the page classes search for, so
 * both must match the code. List positions matter as well, since strings are fetched by index.
 */
#include "mac/corlenta/CorlentaResources.h"

#include <utility>

#include "mac/corlenta/CAssistantDialog.h"
#include "mac/corlenta/CorlentaPages.h"
#include "mac/tessarine/app/ApplicationState.h"
#include "platform/carbon/Menus.h"
#include "platform/powerplant/PPob.h"

namespace corlenta {

namespace {

using pp::PaneFields;
using tessarine::AddStrings;
using tessarine::MacRoman;

// Shared by the pages and the window's sub-panel, so a page exactly fills the place it is put in.
constexpr SInt16 kPageWidth = 520, kPageHeight = 220;

// An empty page view; the class ID decides which panel class is created from the layout.
pp::Obj Page(ClassIDT cls) { return pp::ViewObj(PaneFields(0, 0, 0, kPageWidth, kPageHeight), {}, cls); }

pp::Obj Window() {
  // The rectangle is top, left, bottom, right: 360 high and 560 wide, which is also the width of
  // the top frame.
  pp::Obj w = pp::WindowObj(::Rect{80, 100, 440, 660}, "Corlenta",
                            windAttr_CloseBox | windAttr_TitleBar | windAttr_Enabled | windAttr_Targetable,
                            CAssistantDialog::class_ID);
  // Some panes share a place and start with one of them hidden: the status text lies over the
  // sub-panel, and the lock button over the unlock button. The frame comes before the title text
  // that lies on it, as panes draw in the order they are added.
  w.Add({pp::PaneObj(CTopFrame::class_ID, PaneFields(FourCC("TOPF"), 0, 0, 560, 40)),
         pp::StaticTextObj(PaneFields(kPaneTitle, 20, 10, 520, 20), ""),
         pp::ViewObj(PaneFields(kPaneSubPanel, 20, 50, kPageWidth, kPageHeight)),
         pp::StaticTextObj(PaneFields(kPaneStatus, 20, 60, 520, 160).Hidden(), ""),
         pp::PushButtonObj(PaneFields(kPaneSystemPrefs, 20, 230, 240, 20).Hidden(), kPaneSystemPrefs, "Network preferences"),
         pp::BevelButtonObj(PaneFields(kPaneUnlock, 20, 326, 24, 24), kPaneUnlock, ""),
         pp::BevelButtonObj(PaneFields(kPaneLock, 20, 326, 24, 24).Hidden(), kPaneLock, ""),
         pp::PushButtonObj(PaneFields(kPaneBack, 280, 328, 80, 20), kPaneBack, "Back"),
         pp::PushButtonObj(PaneFields(kPaneSkip, 370, 328, 80, 20), kPaneSkip, "Skip"),
         pp::PushButtonObj(PaneFields(kPaneNext, 460, 328, 90, 20), kPaneNext, "Continue", true)});
  return w;
}

pp::Obj WaitDialog() {
  pp::Obj d = pp::DialogObj(::Rect{200, 240, 300, 640}, "Corlenta",
                            windAttr_Modal | windAttr_TitleBar | windAttr_Enabled | windAttr_Targetable, 0, msg_WaitCancel);
  // The ellipsis is not ASCII, so the text has to be converted to Mac Roman before it goes into
  // the layout.
  d.Add({pp::StaticTextObj(PaneFields(1, 20, 16, 360, 36), MacRoman("Waiting for the Fennowagon router to answer…")),
         pp::PushButtonObj(PaneFields(msg_WaitCancel, 300, 64, 80, 20), msg_WaitCancel, "Cancel")});
  return d;
}

}  // namespace

std::shared_ptr<carbon::ResourceFork> CorlentaResources() {
  auto fork = std::make_shared<carbon::ResourceFork>();
  tessarine::AddLanguageMap(*fork);
  // The lists come in the order English, French, German, and a translation must keep the positions
  // of the English list.
  AddStrings(*fork, 400, {"Fennowagon setup assistant"}, {"Assistant de configuration Fennowagon"},
             {"Fennowagon-Einrichtungsassistent"});
  fork->AddStringList(kLoginItemStrings, {"Corlenta", kCorlentaLoginPath});
  AddStrings(*fork, kNextTitles, {"Continue", "Finish", "Quit"}, {"Continuer", "Terminer", "Quitter"},
             {"Weiter", "Fertig", "Beenden"});
  // The mark ^0 holds the place of the error number, so each translation of that text needs it.
  AddStrings(*fork, kStatusTexts,
             {"Your router is set up. Open the network preferences to connect.",
              "The settings could not be applied (error ^0).", "No Fennowagon router answers."},
             {"Votre routeur est configuré. Ouvrez les préférences réseau pour vous connecter.",
              "Les réglages n'ont pas pu être appliqués (erreur ^0).", "Aucun routeur Fennowagon ne répond."},
             {"Ihr Router ist eingerichtet. Öffnen Sie die Netzwerk-Einstellungen, um sich zu verbinden.",
              "Die Einstellungen konnten nicht übernommen werden (Fehler ^0).", "Kein Fennowagon-Router antwortet."});
  // The conclusion page takes titles 2, 3 and 4 as its headings; a title inserted before them
  // would shift those headings.
  AddStrings(*fork, kTitles,
             {"Your country", "Router", "D-channel protocol", "Port and provider", "Summary", "Done"},
             {"Votre pays", "Routeur", "Protocole du canal D", "Port et fournisseur", "Résumé", "Terminé"},
             {"Ihr Land", "Router", "D-Kanal-Protokoll", "Port und Provider", "Zusammenfassung", "Fertig"});
  pp::AddPPob(*fork, kWindowID, Window());
  // The control list carries the ID of its layout and names the controls whose messages the window
  // is to hear, hidden ones included.
  pp::AddRidL(*fork, kWindowID, {kPaneNext, kPaneBack, kPaneSkip, kPaneLock, kPaneUnlock, kPaneSystemPrefs});
  pp::AddPPob(*fork, kWaitDialogID, WaitDialog());
  pp::AddRidL(*fork, kWaitDialogID, {msg_WaitCancel});
  pp::Obj country = Page(CCountryPanel::class_ID);
  // The final 0 gives the popup no menu resource; CCountryPanel adds the items when the page
  // opens.
  country.Add({pp::StaticTextObj(PaneFields(10, 0, 10, 500, 20), "Choose the country you are in."),
               pp::PopupButtonObj(PaneFields(kPaneCountries, 0, 50, 320, 20), kPaneCountries, "Country:", 0)});
  pp::AddPPob(*fork, kCountryPage, country);
  pp::Obj device = Page(CDevicePanel::class_ID);
  device.Add(pp::PopupButtonObj(PaneFields(kPaneAdapters, 0, 50, 320, 20), kPaneAdapters, "Router:", 0));
  pp::AddPPob(*fork, kDevicePage, device);
  // The number beside each item is its command, which stays with it when other items are removed.
  // If only "1TR6" and "Euro-ISDN" remain, the second item still has command 4.
  carbon::AddMenuResource(*fork, kDChannelPage, "D-channel",
                          {{"1TR6", 1}, {"Euro-ISDN (primary rate)", 2}, {"1TR6 (primary rate)", 3}, {"Euro-ISDN", 4}});
  // Ordered by command number: text 4 explains command 4, Euro-ISDN.
  AddStrings(*fork, kDChannelPage,
             {"1TR6: the former German national ISDN.", "Euro-ISDN (DSS1) on a primary-rate line.",
              "1TR6 on a primary-rate line.", "Euro-ISDN (DSS1), the protocol of most basic-rate lines."});
  pp::Obj dchannel = Page(CDChannelPanel::class_ID);
  // The popup's message equals its pane ID, which is what CDChannelPanel::ListenToMessage
  // compares; its menu is the resource added above under the page's ID.
  dchannel.Add({pp::PopupButtonObj(PaneFields(kPaneDChannel, 0, 50, 320, 20), kPaneDChannel, "Protocol:", kDChannelPage),
                pp::StaticTextObj(PaneFields(kPaneDChannelHelp, 0, 90, 500, 60), "")});
  pp::AddPPob(*fork, kDChannelPage, dchannel);
  pp::Obj provider = Page(CProviderPanel::class_ID);
  provider.Add({pp::StaticTextObj(PaneFields(10, 0, 10, 500, 20), "Choose the router's port and your provider."),
                pp::PopupButtonObj(PaneFields(kPanePorts, 0, 50, 360, 20), kPanePorts, "Port:", 0),
                pp::PopupButtonObj(PaneFields(kPaneProviders, 0, 90, 360, 20), kPaneProviders, "Provider:", 0)});
  pp::AddPPob(*fork, kProviderPage, provider);
  pp::Obj summary = Page(CConclusionPanel::class_ID);
  // Left empty here, as CConclusionPanel writes the summary when the page opens.
  summary.Add(pp::StaticTextObj(PaneFields(kPaneSummary, 0, 10, 500, 200), ""));
  pp::AddPPob(*fork, kConclusionPage, summary);
  return fork;
}

}  // namespace corlenta
