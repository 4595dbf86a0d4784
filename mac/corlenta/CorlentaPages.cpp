/*
 * Each page follows the same round: InitPanelView stores the shared TAssistantData pointer and
 * fills the page's controls from it, and FinishPanelView writes the user's choice back.
 * InitPanelView must therefore run first. The record also links the pages: the country picks the
 * provider files, the controller number picks the ports, and the card name filters the D-channel
 * protocols. The conclusion page only reads the record and turns it into a summary text. The title
 * frame takes no part in this and just draws itself.
 */
#include "mac/corlenta/CorlentaPages.h"

#include <string>

#include "mac/capibundle/CapiBundle.h"
#include "mac/capibundle/PascalStrings.h"
#include "mac/tessarine/app/ApplicationState.h"
#include "mac/tessarine/assistant/UProviderFolders.h"
#include "mac/tessarine/utils/StCFRef.h"
#include "platform/carbon/Appearance.h"
#include "platform/carbon/Resources.h"

namespace corlenta {

namespace cb = capibundle;
using cb::PToString;
using cb::StringToP;
using tessarine::AppendNames;
using tessarine::ChooseText;
using tessarine::FindPopup;

// Language 1 gives the French folder and 2 the German one; every other value falls back to the
// British one.
const char* ProviderFolder() {
  SInt16 l = tessarine::GetLanguage();
  return l == 1 ? "fr.provider" : l == 2 ? "de.provider" : "gb.provider";
}

void CCountryPanel::InitPanelView(TAssistantData* data) {
  ThrowIfNil_(data);
  mAssistantData = data;
  LPopupButton* popup = FindPopup(this, kPaneCountries);
  std::vector<std::string> countries;
  // With a null country the call collects country names; CProviderPanel passes a country and
  // collects its provider files instead.
  if (tessarine::ReadProviderFolder(ProviderFolder(), nullptr, &countries)) AppendNames(popup, countries);
  if (data->countryName[0]) ChooseText(popup, data->countryName);
}

// Skipping or an empty choice leaves the country already in the record untouched.
void CCountryPanel::FinishPanelView(bool skip) {
  if (skip) return;
  Str63 chosen;
  tessarine::ChosenText(FindPopup(this, kPaneCountries), chosen, sizeof chosen);
  if (chosen[0]) StringToP(PToString(chosen), mAssistantData->countryName, sizeof mAssistantData->countryName);
}

void CDevicePanel::InitPanelView(TAssistantData* data) {
  ThrowIfNil_(data);
  mAssistantData = data;
  LPopupButton* menu = FindPopup(this, kPaneAdapters);
  // The list is kept as a member because FinishPanelView uses the popup's item number as an index
  // into it.
  mControllers = tessarine::ReadControllers(cb::kRouterBundle, data->numControllers);
  std::vector<const unsigned char*> names;
  for (const tessarine::TController& c : mControllers) names.push_back(c.controllerName);
  tessarine::FillPopup(menu, names);
  // Menu items count from 1 and the vector from 0, so the controller at index 0 is item 1.
  // Controller number 0 stands for no earlier choice, and the popup then keeps the item FillPopup
  // left.
  for (std::size_t i = 0; i < mControllers.size(); ++i)
    if (data->controllerNumber != 0 && mControllers[i].number == data->controllerNumber)
      menu->SetValue(static_cast<SInt32>(i + 1));
}

// Item 0, or an item beyond the list, is treated like a skip: the number becomes 0 and the names
// empty, so the summary leaves the router out.
void CDevicePanel::FinishPanelView(bool skip) {
  TAssistantData& d = *mAssistantData;
  SInt32 item = FindPopup(this, kPaneAdapters)->GetValue();
  if (skip || item < 1 || static_cast<std::size_t>(item) > mControllers.size()) {
    d.controllerNumber = 0;
    d.controllerName[0] = d.cardName[0] = d.systemName[0] = d.deviceName[0] = 0;
    return;
  }
  const tessarine::TController& c = mControllers[static_cast<std::size_t>(item - 1)];
  d.controllerNumber = c.number;
  StringToP(PToString(c.controllerName), d.controllerName, sizeof d.controllerName);
  StringToP(PToString(c.cardName), d.cardName, sizeof d.cardName);
  StringToP(PToString(c.systemName), d.systemName, sizeof d.systemName);
  // The device name starts as the plain system name; CProviderPanel later replaces it with system
  // name plus port suffix.
  StringToP(PToString(c.systemName), d.deviceName, sizeof d.deviceName);
}

void CDChannelPanel::InitPanelView(TAssistantData* data) {
  ThrowIfNil_(data);
  mAssistantData = data;
  mMenu = FindPopup(this, kPaneDChannel);
  // The items are filtered by card before the saved protocol is chosen, so the choice is made
  // among the items that remain.
  tessarine::KeepDChannelItems(mMenu, data->cardName);
  tessarine::ChooseCommand(mMenu, data->dChannelValue);
  mMenu->AddListener(this);
  // Called directly so that the caption matches the first choice without waiting for a message
  // from the popup.
  ShowHelp();
}

// The help text is looked up by the item's command number, not its position, so removed items do
// not shift the texts. Command 0 leaves the string empty, which clears the caption.
void CDChannelPanel::ShowHelp() {
  Str255 help = {0};
  if (SInt16 command = tessarine::ChosenCommand(mMenu))
    GetIndString(help, tessarine::MapResID(kDChannelPage, FourCC("STR#")), command);
  if (LPane* caption = FindPaneByID(kPaneDChannelHelp)) caption->SetDescriptor(help);
}

void CDChannelPanel::ListenToMessage(MessageT message, void*) {
  if (message == kPaneDChannel) ShowHelp();
}

// A skip stores protocol value 0, the value on which the conclusion page drops its D-channel
// section.
void CDChannelPanel::FinishPanelView(bool skip) {
  TAssistantData& d = *mAssistantData;
  if (skip) {
    d.dChannelValue = 0;
    d.dChannelDescriptor[0] = 0;
    return;
  }
  d.dChannelValue = tessarine::ChosenCommand(mMenu);
  tessarine::ChosenText(mMenu, d.dChannelDescriptor, sizeof d.dChannelDescriptor);
}

void CProviderPanel::InitPanelView(TAssistantData* data) {
  ThrowIfNil_(data);
  mAssistantData = data;
  LPopupButton* ports = FindPopup(this, kPanePorts);
  // Only the ports of the controller in the record are listed, so its number must be set before
  // this page opens.
  mPorts = tessarine::ReadPorts(cb::kRouterBundle, data->controllerNumber);
  std::vector<const unsigned char*> names;
  for (const tessarine::TPort& p : mPorts) names.push_back(p.displayName);
  tessarine::FillPopup(ports, names);
  for (std::size_t i = 0; i < mPorts.size(); ++i)
    if (data->portNumber != 0 && mPorts[i].number == data->portNumber) ports->SetValue(static_cast<SInt32>(i + 1));
  LPopupButton* providers = FindPopup(this, kPaneProviders);
  std::vector<std::string> files;
  if (tessarine::ReadProviderFolder(ProviderFolder(), data->countryName, &files)) AppendNames(providers, files);
  if (data->providerName[0]) ChooseText(providers, data->providerName);
}

void CProviderPanel::FinishPanelView(bool skip) {
  TAssistantData& d = *mAssistantData;
  SInt32 item = FindPopup(this, kPanePorts)->GetValue();
  if (skip || item < 1 || static_cast<std::size_t>(item) > mPorts.size()) {
    d.portNumber = 0;
    d.portSuffix[0] = d.userDefinedName[0] = d.providerName[0] = 0;
    return;
  }
  const tessarine::TPort& p = mPorts[static_cast<std::size_t>(item - 1)];
  d.portNumber = p.number;
  StringToP(PToString(p.suffix), d.portSuffix, sizeof d.portSuffix);
  StringToP(PToString(p.displayName), d.userDefinedName, sizeof d.userDefinedName);
  // Built afresh from systemName rather than appended to deviceName, so finishing the page twice
  // does not double the suffix: "Fennowagon" and "MLPPP" give "FennowagonMLPPP" each time.
  StringToP(PToString(d.systemName) + PToString(p.suffix), d.deviceName, sizeof d.deviceName);
  tessarine::ChosenText(FindPopup(this, kPaneProviders), d.providerName, sizeof d.providerName);
}

void CConclusionPanel::InitPanelView(TAssistantData* data) {
  ThrowIfNil_(data);
  mAssistantData = data;
  LPane* summary = FindPaneByID(kPaneSummary);
  ThrowIfNil_(summary);
  ResIDT labels = tessarine::MapResID(kTitles, FourCC("STR#"));
  // Reuses the window's page titles as headings: label(2) is the router title, followed by a
  // colon, a carriage return as the line break and an indent of four spaces.
  auto label = [&](SInt16 n) {
    Str255 l;
    GetIndString(l, labels, n);
    return PToString(l) + ":\r    ";
  };
  std::string text;
  // Each section appears only if its choice was made; with a router and a provider but no
  // protocol, the text has just those two.
  if (data->controllerNumber != 0) text += label(2) + PToString(data->controllerName) + "\r\r";
  if (data->dChannelValue != 0) text += label(3) + PToString(data->dChannelDescriptor) + "\r\r";
  if (data->userDefinedName[0] && data->providerName[0])
    text += label(4) + PToString(data->userDefinedName) + ", " + PToString(data->providerName);
  tessarine::StCFRef<CFStringRef> s(tessarine::CFStringOfText(text));
  summary->SetCFDescriptor(s);
}

void CTopFrame::DrawSelf() {
  ::Rect f;
  CalcLocalFrameRect(f);
  // The pen state is put back at the end, so the position moved here does not leak into later
  // drawing.
  PenState saved;
  GetPenState(&saved);
  const RGBColor shadow{0x7777, 0x7777, 0x7777}, dark{0xDDDD, 0x4444, 0xAAAA}, light{0xBBBB, 0xBBBB, 0xBBBB},
      fill{0xFFFF, 0x9999, 0xDDDD};
  RGBForeColor(&shadow);
  // The QuickDraw pen hangs below and to the right of its point, hence the 1 taken off bottom and
  // right to stay inside the frame.
  MoveTo(f.left, static_cast<SInt16>(f.bottom - 1));
  LineTo(static_cast<SInt16>(f.right - 1), static_cast<SInt16>(f.bottom - 1));
  ::Rect r{f.top, f.left, static_cast<SInt16>(f.bottom - 1), f.right};
  RGBForeColor(&dark);
  MoveTo(static_cast<SInt16>(r.right - 1), r.top);
  LineTo(static_cast<SInt16>(r.right - 1), static_cast<SInt16>(r.bottom - 1));
  LineTo(static_cast<SInt16>(r.left + 1), static_cast<SInt16>(r.bottom - 1));
  RGBForeColor(&light);
  MoveTo(r.left, static_cast<SInt16>(r.bottom - 1));
  LineTo(r.left, r.top);
  LineTo(static_cast<SInt16>(r.right - 1), r.top);
  // Shrinking by one pixel on each side keeps the fill from painting over the bevel lines just
  // drawn.
  InsetRect(&r, 1, 1);
  RGBForeColor(&fill);
  PaintRect(&r);
  SetPenState(&saved);
}

void CTopFrame::Describe(screens::Node& node) const {
  LPane::Describe(node);
  node.kind = screens::Kind::kColorSwatch;
  node.hasColor = true;
  // The 8-bit form of the fill in DrawSelf (0xFFFF, 0x9999, 0xDDDD); the two must change together.
  node.color = {0xFF, 0x99, 0xDD};
}

}  // namespace corlenta
