/*
 * Fills the pages of the setup assistant from the device bundle and carries the user's choices
 * from page to page in one TAssistantData. InitPanelView stores the record's pointer and loads the
 * popups, and FinishPanelView writes the choice back, so it must come second. The controller page
 * supplies the card name that selects the D-channel items, and the number and system name the
 * provider page works from; the summary page just reads. Popup items are numbered from 1 and match
 * positions in the lists read by InitPanelView, not device numbers.
 */
#include "mac/tessarine/assistant/AssistantPages.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "mac/capibundle/PascalStrings.h"
#include "mac/tessarine/app/ApplicationState.h"
#include "mac/tessarine/assistant/AssistantIDs.h"
#include "mac/tessarine/assistant/UProviderFolders.h"
#include "mac/tessarine/controls/UOpenFolderUtil.h"
#include "mac/tessarine/panels/CPortPanel.h"
#include "mac/tessarine/utils/StCFRef.h"
#include "platform/carbon/Resources.h"
#include "platform/powerplant/UReanimator.h"

namespace tessarine {

namespace cb = capibundle;
using cb::PToString;
using cb::StringToP;

namespace {
void CopyP(ConstStringPtr from, StringPtr to, std::size_t room) { StringToP(PToString(from), to, room); }
}  // namespace

// Returns the controllers sorted by name. With controller 1 named "B" and 2 named "A" the list
// holds 2, then 1, so callers must use the number field and not the position.
std::vector<TController> ReadControllers(cb::EBundleType bundle, UInt16 count) {
  std::vector<TController> list;
  CStringComparator byName;
  for (UInt16 c = 1; c <= count; ++c) {
    TController e(c);
    // A controller is left out if any of its three names cannot be read, so the list may be
    // shorter than count.
    if (cb::GetControllerName(bundle, c, e.controllerName) != noErr || cb::GetCardName(bundle, c, e.cardName) != noErr ||
        cb::GetSystemName(bundle, c, e.systemName) != noErr)
      continue;
    // upper_bound places an equal name after those already present, which keeps controllers of the
    // same name in number order.
    auto at = std::upper_bound(list.begin(), list.end(), e, [&](const TController& a, const TController& b) {
      return byName.Compare(a.controllerName, b.controllerName, 0, 0) < 0;
    });
    list.insert(at, e);
  }
  return list;
}

// Keeps the bundle's order, and returns an empty list when the port count cannot be read.
std::vector<TPort> ReadPorts(cb::EBundleType bundle, UInt16 controller) {
  std::vector<TPort> list;
  UInt16 count = 0;
  if (cb::GetNumberOfPorts(bundle, &count, controller) != noErr) return list;
  for (UInt16 p = 1; p <= count; ++p) {
    TPort e(p);
    if (cb::GetPortName(bundle, controller, p, e.name, e.suffix) != noErr) continue;
    // Skipped ports leave gaps in the numbering: if port 2 of three is a FAX port, the second
    // entry is port 3.
    if (PToString(e.suffix).find("FAX") != std::string::npos) continue;
    StringToP(PToString(e.name) + " " + PToString(e.suffix), e.displayName, sizeof e.displayName);
    list.push_back(e);
  }
  return list;
}

// Throws if the pane is absent or is not a popup, so callers use the result without a test.
LPopupButton* FindPopup(LView* view, PaneIDT id) {
  auto* popup = dynamic_cast<LPopupButton*>(view->FindPaneByID(id));
  ThrowIfNil_(popup);
  return popup;
}

// The pointers refer to strings owned by the caller, which must outlive the call. The range is
// reset last because it depends on the number of items.
void FillPopup(LPopupButton* popup, const std::vector<const unsigned char*>& texts) {
  popup->DeleteAllMenuItems();
  for (const unsigned char* t : texts) popup->AppendMenu(t);
  popup->SetMenuMinMax();
}

// Gives an empty string when there is no menu or the value lies outside its items.
void ChosenText(LPopupButton* popup, StringPtr text, std::size_t room) {
  text[0] = 0;
  MenuRef menu = popup->GetMacMenuH();
  SInt32 item = popup->GetValue();
  if (!menu || item < 1 || item > CountMenuItems(menu)) return;
  Str255 t;
  popup->GetMenuItemText(item, t);
  CopyP(t, text, room);
}

// Takes the first matching item and leaves the current choice alone if none matches.
void ChooseText(LPopupButton* popup, ConstStringPtr text) {
  MenuRef menu = popup->GetMacMenuH();
  for (MenuItemIndex i = 1; menu && i <= CountMenuItems(menu); ++i) {
    Str255 t;
    GetMenuItemText(menu, i, t);
    if (SameText(t, text)) {
      popup->SetValue(i);
      return;
    }
  }
}

// Adds to the items already there, whereas FillPopup clears them first.
void AppendNames(LPopupButton* popup, const std::vector<std::string>& names) {
  for (const std::string& n : names) {
    Str255 item;
    StringToP(n, item, sizeof item);
    popup->AppendMenu(item);
  }
  popup->SetMenuMinMax();
}

// Chooses the text by sign: 0 gives entry 1, and a negative code such as -60005 gives entry 2 with
// ^0 replaced by the number. A positive result is itself the entry, so 3 gives entry 3, unless
// asError is set, when it is reported through entry 2 as well.
std::string StatusText(ResIDT statusTexts, OSStatus result, bool asError) {
  ResIDT list = MapResID(statusTexts, FourCC("STR#"));
  Str255 t;
  if (result < 0 || (asError && result > 0)) {
    GetIndString(t, list, 2);
    std::string text = PToString(t);
    if (std::size_t at = text.find("^0"); at != std::string::npos) text.replace(at, 2, std::to_string(result));
    return text;
  }
  GetIndString(t, list, static_cast<SInt16>(result == 0 ? 1 : result));
  return PToString(t);
}

// The page becomes the listener of its own controls. A zero mControls means there is no list to
// link.
void CAssistantPage::FinishCreateSelf() {
  if (mControls) UReanimator::LinkListenerToControls(this, this, MapResID(mControls, FourCC("RidL")));
}

// ---- controller page --------------------------------------------------------------

void CDevicePanel::InitPanelView(TAssistantData* data) {
  ThrowIfNil_(data);
  mData = data;
  LPopupButton* menu = FindPopup(this, kPaneAdapters);
  // Without controllers the list is not read, and FinishPanelView then finds no matching entry and
  // leaves the record as it is.
  if (data->numControllers == 0) {
    menu->Disable();
    return;
  }
  mControllers = ReadControllers(data->bundleType, data->numControllers);
  std::vector<const unsigned char*> names;
  for (const TController& c : mControllers) names.push_back(c.controllerName);
  // Filling the popup and setting its value would otherwise send messages to the page as if the
  // user had made a choice.
  StopListening();
  FillPopup(menu, names);
  for (std::size_t i = 0; i < mControllers.size(); ++i)
    if (data->controllerNumber != 0 && mControllers[i].number == data->controllerNumber)
      menu->SetValue(static_cast<SInt32>(i + 1));
  StartListening();
}

// Skipping clears the controller and its names. Without a valid item the record stays unchanged,
// and the page still lets the assistant go on.
bool CDevicePanel::FinishPanelView(bool skip, bool) {
  TAssistantData& d = *mData;
  if (skip) {
    d.controllerNumber = 0;
    d.controllerName[0] = d.cardName[0] = d.systemName[0] = d.deviceName[0] = 0;
    return true;
  }
  SInt32 item = FindPopup(this, kPaneAdapters)->GetValue();
  if (item < 1 || static_cast<std::size_t>(item) > mControllers.size()) return true;
  const TController& c = mControllers[static_cast<std::size_t>(item - 1)];
  d.controllerNumber = c.number;
  CopyP(c.controllerName, d.controllerName, sizeof d.controllerName);
  CopyP(c.cardName, d.cardName, sizeof d.cardName);
  CopyP(c.systemName, d.systemName, sizeof d.systemName);
  // The device name starts as the system name; the provider page later adds the port's suffix.
  CopyP(c.systemName, d.deviceName, sizeof d.deviceName);
  return true;
}

// ---- D-channel page ---------------------------------------------------------------

SInt16 ChosenCommand(const LPopupButton* menu) {
  // Returns the command of the chosen item, or 0 for a null popup, a value out of range or a
  // failed read.
  MenuRef m = menu ? menu->GetMacMenuH() : nullptr;
  SInt32 item = menu ? menu->GetValue() : 0;
  MenuCommand command = 0;
  if (!m || item < 1 || item > CountMenuItems(m) ||
      GetMenuItemCommandID(m, static_cast<MenuItemIndex>(item), &command) != noErr)
    return 0;
  return static_cast<SInt16>(command);
}

// Deletes the protocols that do not suit the card: commands 1 and 4 for a name containing
// "pci_s2m", 2 and 3 for others. It expects the complete menu, since deleted items do not come
// back.
void KeepDChannelItems(LPopupButton* menu, ConstStringPtr cardName) {
  MenuRef m = menu->GetMacMenuH();
  ThrowIfNil_(m);
  bool primaryRate = PToString(cardName).find("pci_s2m") != std::string::npos;
  // Runs from the last item down, because a deletion renumbers the items behind it.
  for (MenuItemIndex i = CountMenuItems(m); i >= 1; --i) {
    MenuCommand command = 0;
    GetMenuItemCommandID(m, i, &command);
    if (primaryRate ? (command == 4 || command == 1) : (command == 3 || command == 2)) DeleteMenuItem(m, i);
  }
  menu->SetMenuMinMax();
  menu->SetValue(1);
}

// A command of 0 or below, or one no longer in the menu, leaves the choice as it was.
void ChooseCommand(LPopupButton* menu, SInt16 command) {
  MenuRef m = menu->GetMacMenuH();
  for (MenuItemIndex i = 1; m && command > 0 && i <= CountMenuItems(m); ++i) {
    MenuCommand c = 0;
    GetMenuItemCommandID(m, i, &c);
    if (static_cast<SInt16>(c) == command) menu->SetValue(i);
  }
}

void CDChannelPanel::InitPanelView(TAssistantData* data) {
  ThrowIfNil_(data);
  mData = data;
  mMenu = FindPopup(this, kPaneDChannel);
  StopListening();
  // Items are removed first, since that changes their numbers and sets the value to 1; the stored
  // command is then looked up in what remains.
  KeepDChannelItems(mMenu, data->cardName);
  ChooseCommand(mMenu, data->dChannelValue);
  StartListening();
  // Called directly because listening was off while the value was set.
  ShowHelp();
}

// The command number is also the index of its help text. With no command the caption is emptied.
void CDChannelPanel::ShowHelp() {
  Str255 help = {0};
  if (SInt16 command = ChosenCommand(mMenu)) GetIndString(help, MapResID(kDChannelHelp, FourCC("STR#")), command);
  if (LPane* caption = FindPaneByID(kPaneDChannelHelp)) caption->SetDescriptor(help);
}

void CDChannelPanel::ListenToMessage(MessageT message, void*) {
  if (message == kPaneDChannel) ShowHelp();
}

// The value 0 written on skipping makes the summary page leave out the protocol.
bool CDChannelPanel::FinishPanelView(bool skip, bool) {
  if (skip) {
    mData->dChannelValue = 0;
    mData->dChannelDescriptor[0] = 0;
    return true;
  }
  mData->dChannelValue = ChosenCommand(mMenu);
  ChosenText(mMenu, mData->dChannelDescriptor, sizeof mData->dChannelDescriptor);
  return true;
}

// ---- port and provider page ---------------------------------------------------------

bool CProviderPanel::CanBeSkipped() { return mData && mData->bundleType == cb::kISDNBundle; }

void CProviderPanel::InitPanelView(TAssistantData* data) {
  ThrowIfNil_(data);
  mData = data;
  LPopupButton* ports = FindPopup(this, kPanePorts);
  LPopupButton* providers = FindPopup(this, kPaneProviders);
  StopListening();
  // Relies on the controller number the controller page has stored.
  mPorts = ReadPorts(data->bundleType, data->controllerNumber);
  std::vector<const unsigned char*> names;
  for (const TPort& p : mPorts) names.push_back(p.displayName);
  FillPopup(ports, names);
  for (std::size_t i = 0; i < mPorts.size(); ++i)
    if (data->portNumber != 0 && mPorts[i].number == data->portNumber) ports->SetValue(static_cast<SInt32>(i + 1));

  std::vector<std::string> files;
  // Provider files for the country are added behind the items the menu already has.
  if (ReadProviderFolder(ISDNProviderFolder(), data->countryName, &files)) {
    MenuRef menu = providers->GetMacMenuH();
    for (const std::string& f : files) {
      Str255 item;
      StringToP(f, item, sizeof item);
      bool present = false;
      // Counts the items anew for each file, so a name appended a moment ago is also found and not
      // added twice.
      for (MenuItemIndex i = 1; menu && i <= CountMenuItems(menu) && !present; ++i) {
        Str255 t;
        GetMenuItemText(menu, i, t);
        present = SameText(t, item);
      }
      if (!present) providers->AppendMenu(item);
    }
    providers->SetMenuMinMax();
  }
  // Done after the files are appended, so that a stored provider coming from the folder can be
  // found too.
  if (data->providerDisplayName[0])
    for (MenuItemIndex i = 1; providers->GetMacMenuH() && i <= CountMenuItems(providers->GetMacMenuH()); ++i) {
      Str255 t;
      providers->GetMenuItemText(i, t);
      if (SameText(t, data->providerDisplayName)) providers->SetValue(i);
    }
  StartListening();
}

// Without a usable port the port and provider fields are cleared. The device name goes back to the
// system name just when the page was not skipped; on skipping it keeps its value.
bool CProviderPanel::FinishPanelView(bool skip, bool) {
  TAssistantData& d = *mData;
  d.providerKind = 0;
  SInt32 item = FindPopup(this, kPanePorts)->GetValue();
  if (skip || item < 1 || static_cast<std::size_t>(item) > mPorts.size()) {
    d.portNumber = 0;
    d.portSuffix[0] = d.userDefinedName[0] = d.providerName[0] = d.providerDisplayName[0] = 0;
    if (!skip) CopyP(d.systemName, d.deviceName, sizeof d.deviceName);
    return true;
  }
  const TPort& p = mPorts[static_cast<std::size_t>(item - 1)];
  d.portNumber = p.number;
  CopyP(p.suffix, d.portSuffix, sizeof d.portSuffix);
  CopyP(p.displayName, d.userDefinedName, sizeof d.userDefinedName);
  // Starts from the system name and not from the old device name, so finishing the page twice does
  // not add the suffix twice. System name "abc" and suffix "-1" give "abc-1", with no space,
  // unlike the display name.
  StringToP(PToString(d.systemName) + PToString(p.suffix), d.deviceName, sizeof d.deviceName);
  ChosenText(FindPopup(this, kPaneProviders), d.providerName, sizeof d.providerName);
  CopyP(d.providerName, d.providerDisplayName, sizeof d.providerDisplayName);
  return true;
}

// ---- summary page -------------------------------------------------------------------

void CConclusionPanel::FinishCreateSelf() {
  CAssistantPage::FinishCreateSelf();
  // The system preferences close before the settings change under them.
  SendAppleEvent(FourCC("sprf"), FourCC("aevt"), FourCC("quit"));
}

void CConclusionPanel::InitPanelView(TAssistantData* data) {
  ThrowIfNil_(data);
  mData = data;
  LPane* summary = FindPaneByID(kPaneSummary);
  ThrowIfNil_(summary);
  ResIDT labels = MapResID(kSummaryLabels, FourCC("STR#"));
  std::string text;
  // Appends a label, a colon and the indented value on the next line; \r is the line break of
  // classic Mac text.
  auto add = [&](SInt16 label, const std::string& value) {
    Str255 l;
    GetIndString(l, labels, label);
    text += PToString(l) + ":\r    " + value + "\r\r";
  };
  add(1, PToString(data->countryName));
  // For DSL the provider is listed even if its name is empty. Otherwise a line appears when its
  // value is set, and the provider line needs both the port's and the provider's name.
  if (data->bundleType == cb::kDSLBundle) {
    add(4, PToString(data->providerDisplayName));
  } else {
    if (data->controllerNumber != 0) add(2, PToString(data->controllerName));
    if (data->dChannelValue != 0) add(3, PToString(data->dChannelDescriptor));
    if (data->userDefinedName[0] && data->providerDisplayName[0])
      add(4, PToString(data->userDefinedName) + ", " + PToString(data->providerDisplayName));
  }
  // The holder owns the string and releases it on leaving the function, after the pane has been
  // given the text.
  StCFRef<CFStringRef> s(CFStringOfText(text));
  summary->SetCFDescriptor(s);
}

}  // namespace tessarine
