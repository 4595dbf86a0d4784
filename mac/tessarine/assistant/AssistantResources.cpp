/*
 * Builds the setup assistant's views, strings and menu in code and stores them in a resource fork.
 * The page builders return object trees, which AddAssistantResources files under resource IDs next
 * to the string lists and control lists that go with them. RegisterAssistantClasses supplies the
 * other half: a stored view carries only a class ID, and the class must be registered before such
 * a view can be created. Pane IDs and the order of strings are shared with the page classes, so
 * both sides have to change together.
 */
#include "mac/tessarine/assistant/AssistantResources.h"

#include <utility>

#include "mac/tessarine/app/ApplicationState.h"
#include "mac/tessarine/assistant/AssistantIDs.h"
#include "mac/tessarine/assistant/AssistantPages.h"
#include "mac/tessarine/assistant/CAssistantPanel.h"
#include "platform/carbon/Menus.h"
#include "platform/powerplant/LWindow.h"
#include "platform/powerplant/UReanimator.h"

namespace tessarine {

namespace {

using pp::PaneFields;
// The panel's sub-panel pane uses the same two constants, so a page fills it exactly. Placed at
// top 6, a page ends at 6 + 236 = 242, above the button row that starts at 268.
constexpr SInt16 kPageWidth = 560;
constexpr SInt16 kPageHeight = 236;

// The class ID decides which page class is created from the stored view; a page with the wrong one
// would look right and behave as another page.
pp::Obj Page(ClassIDT cls) { return pp::ViewObj(PaneFields(0, 0, 0, kPageWidth, kPageHeight), {}, cls); }
// The text goes through MacRoman because the fork's strings are in that encoding; the height of 20
// leaves room for one line.
pp::Obj Label(PaneIDT id, SInt32 left, SInt32 top, SInt16 width, const std::string& text) {
  return pp::StaticTextObj(PaneFields(id, left, top, width, 20), MacRoman(text));
}
// The left edge of 200 clears the captions, which start at 20 and are 170 wide, ending at 190.
pp::Obj Field(PaneIDT id, SInt32 top, bool password = false) {
  return pp::EditTextObj(PaneFields(id, 200, top, 300, 22), "", 255, 0, password);
}

// The popup names no menu resource (0): the countries are known only at run time.
pp::Obj CountryPage() {
  pp::Obj p = Page(CCountryPanel::class_ID);
  p.Add({Label(10, 20, 20, 520, "Choose the country you are in."),
         pp::PopupButtonObj(PaneFields(kPaneCountries, 20, 60, 320, 20), kPaneCountries, "Country:", 0)});
  return p;
}

// Shown only when there is more than one controller to choose from; its items also come at run
// time.
pp::Obj DevicePage() {
  pp::Obj p = Page(CDevicePanel::class_ID);
  p.Add({Label(10, 20, 20, 520, "Choose the ISDN adapter to set up."),
         pp::PopupButtonObj(PaneFields(kPaneAdapters, 20, 60, 320, 20), kPaneAdapters, "Adapter:", 0)});
  return p;
}

// This popup has a real menu resource with all four protocols, which KeepDChannelItems cuts down
// to those that suit the card. The help pane starts empty and follows the chosen item.
pp::Obj DChannelPage() {
  pp::Obj p = Page(CDChannelPanel::class_ID);
  p.Add({Label(10, 20, 20, 520, "Choose the D-channel protocol of your ISDN line."),
         pp::PopupButtonObj(PaneFields(kPaneDChannel, 20, 60, 320, 20), kPaneDChannel, "Protocol:", kDChannelMenu),
         pp::StaticTextObj(PaneFields(kPaneDChannelHelp, 20, 100, 520, 60), "")});
  return p;
}

// Serves both the ISDN adapter and the router.
pp::Obj ProviderPage() {
  pp::Obj p = Page(CProviderPanel::class_ID);
  p.Add({Label(10, 20, 20, 520, "Choose the port and your Internet provider."),
         pp::PopupButtonObj(PaneFields(kPanePorts, 20, 60, 360, 20), kPanePorts, "Port:", 0),
         pp::PopupButtonObj(PaneFields(kPaneProviders, 20, 100, 360, 20), kPaneProviders, "Provider:", 0)});
  return p;
}

// Reuses the pane ID kPaneProviders from the ISDN provider page, so a lookup by that ID must start
// from the page shown.
pp::Obj DSLProviderPage() {
  pp::Obj p = Page(CDSLProviderPanel::class_ID);
  p.Add({Label(10, 20, 20, 520, "Choose your DSL provider."),
         pp::PopupButtonObj(PaneFields(kPaneProviders, 20, 60, 360, 20), kPaneProviders, "Provider:", 0)});
  return p;
}

// The summary starts empty and ends at 36 + 190 = 226, just inside the page height of 236.
pp::Obj ConclusionPage() {
  pp::Obj p = Page(CConclusionPanel::class_ID);
  p.Add({Label(10, 20, 10, 520, "Press Finish to apply these settings:"),
         pp::StaticTextObj(PaneFields(kPaneSummary, 20, 36, 520, 190), "")});
  return p;
}

// The second label has an ID of its own so that the page can hide it, as happens for T-Online.
pp::Obj EthernetPage() {
  pp::Obj p = Page(CEthernetPanel::class_ID);
  p.Add({Label(10, 20, 20, 520, "Continue creates a network service for the DSL modem."),
         Label(kPaneEthernet, 20, 50, 520, "Your login data goes into the service's PPPoE settings.")});
  return p;
}

// The field IDs 1 to 5 are how the page reaches its input, so the captions use 10 to 14 to stay
// clear of them. Rows are 34 apart, and only field 5 hides what is typed.
pp::Obj TDSLPage() {
  pp::Obj p = Page(CTDSLSettingsPanel::class_ID);
  p.Add({Label(10, 20, 10, 170, "Service name:"), Field(1, 10), Label(11, 20, 44, 170, "Line identifier:"), Field(2, 44),
         Label(12, 20, 78, 170, "T-Online number:"), Field(3, 78), Label(13, 20, 112, 170, "Co-user suffix:"), Field(4, 112),
         Label(14, 20, 146, 170, "Password:"), Field(5, 146, true)});
  return p;
}

// One class serves several account pages that differ in the introduction alone.
pp::Obj AccountPage(const std::string& intro) {
  pp::Obj p = Page(CAccountSettingsPanel::class_ID);
  p.Add({Label(10, 20, 10, 520, intro), Label(11, 20, 50, 170, "User name:"), Field(1, 50),
         Label(12, 20, 84, 170, "Password:"), Field(2, 84, true)});
  return p;
}

// Pane 2 is empty until a warning text from the list with the same resource ID is put into it.
pp::Obj WarningDialog() {
  pp::Obj d = pp::DialogObj(::Rect{160, 200, 280, 620}, "",
                            windAttr_Modal | windAttr_TitleBar | windAttr_Enabled | windAttr_Targetable, msg_WarningOK, 0);
  d.Add({pp::StaticTextObj(PaneFields(2, 20, 16, 380, 50), ""),
         pp::PushButtonObj(PaneFields(msg_WarningOK, 320, 80, 80, 20), msg_WarningOK, "OK", true)});
  return d;
}

}  // namespace

// The status text and the preferences button lie over the page area and start hidden, since they
// replace the page once a run ends. The two lock buttons share one place, so exactly one of them
// should be visible at a time.
pp::Obj AssistantPanelObj() {
  pp::Obj panel = pp::ViewObj(PaneFields(0, 0, 0, 580, 300), {}, CAssistantPanel::class_ID);
  panel.Add({pp::ViewObj(PaneFields(kPaneSubPanel, 10, 6, kPageWidth, kPageHeight)),
             pp::StaticTextObj(PaneFields(kPaneStatus, 20, 20, 540, 180).Hidden(), ""),
             pp::PushButtonObj(PaneFields(kPaneSystemPrefs, 20, 210, 240, 20).Hidden(), kPaneSystemPrefs,
                               "Network preferences"),
             pp::BevelButtonObj(PaneFields(kPaneUnlock, 10, 268, 24, 24), kPaneUnlock, "", 0, 0, 0),
             pp::BevelButtonObj(PaneFields(kPaneLock, 10, 268, 24, 24).Hidden(), kPaneLock, "", 0, 0, 0),
             pp::PushButtonObj(PaneFields(kPaneBack, 300, 270, 80, 20), kPaneBack, "Back"),
             pp::PushButtonObj(PaneFields(kPaneSkip, 390, 270, 80, 20), kPaneSkip, "Skip"),
             pp::PushButtonObj(PaneFields(kPaneNext, 480, 270, 90, 20), kPaneNext, "Continue", true)});
  return panel;
}

// Each AddStrings call takes English, French and German in that order.
void AddAssistantResources(carbon::ResourceFork& fork) {
  AddStrings(fork, kAssistantPanelID,
             {"Setup assistant", "Click the lock to make changes.", "Click the lock to prevent further changes."},
             {"Assistant de configuration", "Cliquez sur le cadenas pour faire des modifications.",
              "Cliquez sur le cadenas pour empêcher d'autres modifications."},
             {"Einrichtungsassistent", "Klicken Sie auf das Schloss, um Änderungen vorzunehmen.",
              "Klicken Sie auf das Schloss, um weitere Änderungen zu verhindern."});
  pp::AddRidL(fork, kAssistantPanelID, {kPaneNext, kPaneBack, kPaneSkip, kPaneLock, kPaneUnlock, kPaneSystemPrefs});
  AddStrings(fork, kButtonTitles, {"Continue", "Finish", "Quit"}, {"Continuer", "Terminer", "Quitter"},
             {"Weiter", "Fertig", "Beenden"});
  // StatusText picks by position, so the order is fixed. For -60031 it takes the second string and
  // puts the number in place of ^0.
  AddStrings(fork, kStatusTexts,
             {"Your settings have been applied. Open the network preferences to connect.",
              "The settings could not be applied (error ^0).", "The device cannot be set up: it does not answer."},
             {"Vos réglages ont été appliqués. Ouvrez les préférences réseau pour vous connecter.",
              "Les réglages n'ont pas pu être appliqués (erreur ^0).",
              "L'appareil ne peut pas être configuré : il ne répond pas."},
             {"Ihre Einstellungen wurden übernommen. Öffnen Sie die Netzwerk-Einstellungen, um sich zu verbinden.",
              "Die Einstellungen konnten nicht übernommen werden (Fehler ^0).",
              "Das Gerät kann nicht eingerichtet werden: es antwortet nicht."});
  fork.AddStringList(kCountryDefaults, MacRoman({"United Kingdom", "France", "Deutschland"}));
  // The order is that of the menu commands 1 to 4 below, not that of the items left in the menu.
  AddStrings(fork, kDChannelHelp,
             {"1TR6: the former German national ISDN.", "Euro-ISDN (DSS1) on a primary-rate line.",
              "1TR6 on a primary-rate line.", "Euro-ISDN (DSS1), the protocol of most basic-rate lines."},
             {}, {"1TR6: das frühere nationale ISDN.", "Euro-ISDN (DSS1) am Primärmultiplexanschluss.",
                  "1TR6 am Primärmultiplexanschluss.", "Euro-ISDN (DSS1), das Protokoll der meisten Basisanschlüsse."});
  AddStrings(fork, kSummaryLabels, {"Country", "ISDN adapter", "D-channel protocol", "Provider"},
             {"Pays", "Adaptateur RNIS", "Protocole du canal D", "Fournisseur"},
             {"Land", "ISDN-Adapter", "D-Kanal-Protokoll", "Provider"});
  // The position is the provider kind: T-Online.xml gives 1, Arcor.xml gives 3, and a file not
  // listed gives 0. Inserting a name in front would shift the kinds.
  fork.AddStringList(kProviderKinds, {"T-Online.xml", "Zelvanet DSL.xml", "Arcor.xml"});
  AddStrings(fork, kTDSLWarning, {"The line identifier has exactly 12 digits.", "The co-user suffix has exactly 4 digits."},
             {"L'identifiant de ligne a exactement 12 chiffres.", "Le suffixe de co-utilisateur a exactement 4 chiffres."},
             {"Die Anschlusskennung hat genau 12 Ziffern.", "Die Mitbenutzernummer hat genau 4 Ziffern."});
  // The second value is the item's command. It stays the same when other items are removed,
  // whereas the item's position does not.
  carbon::AddMenuResource(fork, kDChannelMenu, "D-channel",
                          {{"1TR6", 1}, {"Euro-ISDN (primary rate)", 2}, {"1TR6 (primary rate)", 3}, {"Euro-ISDN", 4}});

  pp::AddPPob(fork, kCountryPage, CountryPage());
  pp::AddPPob(fork, kDevicePage, DevicePage());
  pp::AddPPob(fork, kDChannelPage, DChannelPage());
  // Among the pages only this one needs a control list, as only its class reacts to messages from
  // a control.
  pp::AddRidL(fork, kDChannelPage, {kPaneDChannel});
  pp::AddPPob(fork, kProviderPage, ProviderPage());
  pp::AddPPob(fork, kDSLProviderPage, DSLProviderPage());
  pp::AddPPob(fork, kConclusionPage, ConclusionPage());
  pp::AddPPob(fork, kEthernetPage, EthernetPage());
  pp::AddPPob(fork, kTDSLPage, TDSLPage());
  // The first two account pages name the second and third entries of kProviderKinds; the last is
  // for providers without a kind.
  pp::AddPPob(fork, kAccountPage1, AccountPage("Enter the user name and password of your Zelvanet DSL account."));
  pp::AddPPob(fork, kAccountPage2, AccountPage("Enter the user name and password of your Arcor account."));
  pp::AddPPob(fork, kAccountPage, AccountPage("Enter the user name and password your provider gave you."));
  pp::AddPPob(fork, kTDSLWarning, WarningDialog());
  pp::AddRidL(fork, kTDSLWarning, {msg_WarningOK});
}

// Has to run before the panel or a page is created from its resource. A new page class needs a
// line here as well as its 'PPob'.
void RegisterAssistantClasses() {
  RegisterClass_(CAssistantPanel);
  RegisterClass_(CCountryPanel);
  RegisterClass_(CDevicePanel);
  RegisterClass_(CDChannelPanel);
  RegisterClass_(CProviderPanel);
  RegisterClass_(CConclusionPanel);
  RegisterClass_(CDSLProviderPanel);
  RegisterClass_(CTDSLSettingsPanel);
  RegisterClass_(CAccountSettingsPanel);
  RegisterClass_(CEthernetPanel);
}

}  // namespace tessarine
