/*
 * Builds the 'PPob' layouts of the ISDN, bundling, ADSL and information panels as object trees,
 * and fills a resource fork with the menus, control lists, alert and texts they refer to by
 * number. A layout names its C++ class by class_ID, so the classes must be registered before a
 * panel is created from it. Pane ids tie the parts together: the same id appears in a layout, in
 * the 'RidL' list that links the pane to its listener, and in the panel code that looks the pane
 * up.
 */
#include "mac/tessarine/panels/ConfigurationResources.h"

#include <utility>

#include "mac/tessarine/app/ApplicationState.h"
#include "mac/tessarine/panels/CADSLConfigPanel.h"
#include "mac/tessarine/panels/CBoosterPanel.h"
#include "mac/tessarine/panels/CISDNConfigPanel.h"
#include "mac/tessarine/panels/CInfoPanel.h"
#include "mac/tessarine/sharing/VinShareTexts.h"
#include "platform/carbon/Menus.h"
#include "platform/powerplant/UReanimator.h"

namespace tessarine {

namespace {

using pp::PaneFields;

// The class id decides which registered class is created from the layout. The frame of 580 by 300
// is shared by the configuration panels, and the pane positions below are chosen to fit it.
pp::Obj Panel(ClassIDT cls) { return pp::ViewObj(PaneFields(0, 0, 0, 580, 300), {}, cls); }
// Starts disabled because a freshly shown panel has nothing to apply. The pane id doubles as the
// message, so one constant serves both for finding the button and for recognising its click.
pp::Obj Apply() { return pp::PushButtonObj(PaneFields(kPaneApply, 470, 268, 90, 20).Disabled(), kPaneApply, "Apply"); }

// The buttons and check boxes send first plus their pane id: pane 3 sends 2003 for the router and
// 2503 for the adapter. Keep that sum when adding a control. The two popups are the exception and
// send the same messages in both forms.
pp::Obj ISDNConfigPanel(ClassIDT cls, MessageT first, ResIDT menu, bool router) {
  pp::Obj p = Panel(cls);
  // Each choice takes 26 pixels, so three need 78 and two need 52. The buttons' positions count
  // from the group's corner; with its top at 76 the router's group ends at 154, just above the
  // check box at 160.
  pp::Obj calls = pp::RadioGroupObj(PaneFields(20, 20, 76, 300, router ? 78 : 52), 2);
  calls.Add({pp::RadioButtonObj(PaneFields(2, 0, 0, 300, 20), first + 2, "All calls", 1),
             pp::RadioButtonObj(PaneFields(3, 0, 26, 300, 20), first + 3, "Selected calls")});
  // The router's third choice has id 9 because 4 to 8 are taken by the panes below the group.
  if (router) calls.Add(pp::RadioButtonObj(PaneFields(9, 0, 52, 300, 20), first + 9, "No calls"));
  p.Add({pp::PopupButtonObj(PaneFields(kPortPopupID, 20, 10, 380, 20), msg_PortChanged, "Port:", 0),
         pp::PopupButtonObj(PaneFields(1, 20, 44, 380, 20), msg_ProtocolChanged, "B-channel protocol:", menu),
         std::move(calls),
         pp::CheckBoxObj(PaneFields(4, 40, 160, 150, 20), first + 4, "By MSN"),
         pp::CheckBoxObj(PaneFields(5, 40, 190, 150, 20), first + 5, "By subaddress"),
         pp::EditTextObj(PaneFields(6, 200, 160, 200, 22), "", 31),
         pp::EditTextObj(PaneFields(7, 200, 190, 200, 22), "", 31),
         pp::StaticTextObj(PaneFields(8, 20, 230, 400, 20), "Calls to this analog port"), Apply()});
  return p;
}

// The message is appended after the ordinary edit field data, so it must stay the last item
// written. Three digits admit values up to 999; the allowed range is therefore enforced when the
// field is left, not by the layout.
pp::Obj DelayField(PaneIDT id, SInt32 top, MessageT message) {
  return pp::EditTextObj(PaneFields(id, 260, top, 60, 22), "", 3, keyFilter_Integer, false, CEditText::class_ID)
      .S32(message);
}

}  // namespace

pp::Obj RouterISDNConfigPanelObj() {
  return ISDNConfigPanel(CFennowagonISDNConfigPanel::class_ID, 2000, 2000, true);
}
pp::Obj AdapterISDNConfigPanelObj() { return ISDNConfigPanel(CVinPortISDNConfigPanel::class_ID, 2500, 2500, false); }

// There is no Apply button, since changes here take effect at once. The two sliders lie at the
// same place: pane 1 has three positions and pane 2 has five, and the panel shows the one that
// suits the device. Both start at position 2.
pp::Obj BoosterPanelObj() {
  pp::Obj p = Panel(CBoosterPanel::class_ID);
  p.Add({pp::PopupButtonObj(PaneFields(kPortPopupID, 20, 10, 380, 20), msg_PortChanged, "Port:", 0),
         pp::Obj(CSlider::class_ID).Pane(PaneFields(1, 20, 50, 300, 24)).Control(4001, 2, 1, 3),
         pp::Obj(CSlider::class_ID).Pane(PaneFields(2, 20, 50, 500, 24)).Control(4002, 2, 1, 5),
         pp::StaticTextObj(PaneFields(3, 20, 78, 100, 20), "On demand"),
         pp::StaticTextObj(PaneFields(4, 140, 78, 60, 20), ""), pp::StaticTextObj(PaneFields(5, 240, 78, 60, 20), ""),
         pp::StaticTextObj(PaneFields(6, 340, 78, 60, 20), ""), pp::StaticTextObj(PaneFields(7, 440, 78, 60, 20), ""),
         DelayField(8, 110, -4008), DelayField(9, 140, -4009),
         pp::StaticTextObj(PaneFields(10, 20, 110, 230, 20), "Remove a channel after (s):"),
         pp::StaticTextObj(PaneFields(11, 20, 140, 230, 20), "Add a channel after (s):"),
         pp::StaticTextObj(PaneFields(12, 330, 110, 230, 20), "20 to 240 seconds"),
         pp::StaticTextObj(PaneFields(13, 330, 140, 230, 20), "20 to 240 seconds"),
         pp::StaticTextObj(PaneFields(14, 20, 170, 540, 20), "Channels are added and removed by the load."),
         pp::CheckBoxObj(PaneFields(16, 20, 206, 400, 20), 4016, "Take channels from other calls"),
         pp::CheckBoxObj(PaneFields(17, 20, 236, 400, 20), 4017, "Authentication conversion")});
  return p;
}

// The mode popup gets no menu here, because the choice of modes depends on the encapsulation; the
// two mode menus are added separately below. Three digits suffice for a VPI (up to 255) and five
// for a VCI (up to 65535), but 300 can still be typed and has to be rejected on Apply.
pp::Obj ADSLConfigPanelObj() {
  pp::Obj p = Panel(CADSLConfigPanel::class_ID);
  p.Add({pp::StaticTextObj(PaneFields(1, 20, 20, 60, 20), "VPI:"),
         pp::EditTextObj(PaneFields(kPaneVPI, 90, 20, 60, 22), "", 3, keyFilter_Integer, false, CEditText::class_ID)
             .S32(kPaneVPI),
         pp::StaticTextObj(PaneFields(2, 180, 20, 60, 20), "VCI:"),
         pp::EditTextObj(PaneFields(kPaneVCI, 250, 20, 80, 22), "", 5, keyFilter_Integer, false, CEditText::class_ID)
             .S32(kPaneVCI),
         pp::PopupButtonObj(PaneFields(kPaneEncapsulation, 20, 60, 400, 20), kPaneEncapsulation, "Encapsulation:", 8030),
         pp::PopupButtonObj(PaneFields(kPaneEncapsulationMode, 20, 94, 400, 20), kPaneEncapsulationMode, "Mode:", 0),
         pp::PopupButtonObj(PaneFields(kPaneModulation, 20, 128, 400, 20), kPaneModulation, "Modulation:", 8040), Apply()});
  return p;
}

// Does not use Panel(), because the view and its text are bound on all four sides and so follow
// the window's size. The text leaves a margin of 10 on each side.
pp::Obj InfoPanelObj() {
  pp::Obj p = pp::ViewObj(PaneFields(0, 0, 0, 580, 300).Bind(true, true, true, true), {}, CInfoPanel::class_ID);
  p.Add(pp::StaticTextObj(PaneFields(FourCC("INFO"), 10, 10, 560, 280).Bind(true, true, true, true), ""));
  return p;
}

void AddConfigurationResources(carbon::ResourceFork& fork) {
  carbon::AddMenuResource(fork, 2000, "Protocol", {{"HDLC transparent", 1}, {"X.75", 2}});
  // The numbers count the separator lines too, so Modem is 9 and not 7. Inserting or removing a
  // line shifts the items behind it, and code that works with item positions must follow.
  carbon::AddMenuResource(fork, 2500, "Protocol",
                          {{"Transparent", 1}, {"HDLC", 2}, {"X.75", 3}, {"-", 4}, {"V.110 9600", 5}, {"V.110 19200", 6},
                           {"V.110 38400", 7}, {"-", 8}, {"Modem", 9}, {"Fax G3", 10}});
  // The router's list has the additional button 9. The port popup and the edit fields are in
  // neither list.
  pp::AddRidL(fork, 2000, {1, 2, 3, 4, 5, 9, kPaneApply});
  pp::AddRidL(fork, 2500, {1, 2, 3, 4, 5, kPaneApply});
  // ^0 is replaced by the question at run time. The order of the buttons fixes their numbers: 1
  // applies and 2 discards.
  fork.AddAlert(kApplyAlert, "^0", {"Apply", "Discard"});
  // Texts are fetched by position, so both languages must receive the same entries in the same
  // order: the search texts, the question, then the failure text.
  std::vector<std::string> english = VinShareSearchTexts(false), german = VinShareSearchTexts(true);
  english.push_back("The settings of this port were changed. Apply them?");
  // The umlauts need converting to the Mac encoding; the English question is plain ASCII and reads
  // the same in both.
  german.push_back(MacRoman("Die Einstellungen dieses Ports wurden geändert. Übernehmen?"));
  english.push_back(VinShareApplyFailedText(false));
  german.push_back(VinShareApplyFailedText(true));
  fork.AddStringList(kConfigStrings, english);
  fork.AddStringList(static_cast<ResIDT>(kConfigStrings + 2), german);
  // The lists differ in the slider they link: pane 1 for 4000 and pane 2 for 4500.
  pp::AddRidL(fork, 4000, {1, 8, 9, 16, 17});
  pp::AddRidL(fork, 4500, {2, 8, 9, 16, 17});
  carbon::AddMenuResource(fork, 8030, "Encapsulation", {{"RFC 2364 (PPP over ATM)", 1}, {"RFC 2516 (PPP over Ethernet)", 2},
                                                        {"RFC 1483", 3}});
  carbon::AddMenuResource(fork, kRFC1483Modes, "Mode", {{"Bridged LLC", 1}, {"Bridged VC-Mux", 2}, {"Routed LLC", 3},
                                                        {"Routed VC-Mux", 4}});
  carbon::AddMenuResource(fork, kRFC2364Modes, "Mode", {{"LLC", 1}, {"VC-Mux", 2}});
  carbon::AddMenuResource(fork, 8040, "Modulation", {{"ANSI T1.413", 1}, {"G.dmt", 2}, {"G.lite", 3}, {"Automatic", 4}});
  pp::AddRidL(fork, 8000, {kPaneVPI, kPaneVCI, kPaneEncapsulation, kPaneEncapsulationMode, kPaneModulation, kPaneApply});
}

// CSlider and CEditText are registered along with the panels because the layouts contain them as
// panes of their own class.
void RegisterConfigurationClasses() {
  RegisterClass_(CFennowagonISDNConfigPanel);
  RegisterClass_(CVinPortISDNConfigPanel);
  RegisterClass_(CBoosterPanel);
  RegisterClass_(CSlider);
  RegisterClass_(CEditText);
  RegisterClass_(CADSLConfigPanel);
  RegisterClass_(CInfoPanel);
}

}  // namespace tessarine
