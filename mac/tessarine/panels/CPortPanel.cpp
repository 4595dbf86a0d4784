/*
 * Fills the port popup for panels that work on one port and keeps the popup, the sorted mPortList,
 * mSelectedPort and the shared device state in step. Popup item n is list entry n - 1, so both
 * have to grow in the same order. The choice is remembered per device kind and panel and looked up
 * when the popup is next built. On a port change the derived panel first finishes the old port,
 * then the new one is stored and InitPanes loads it.
 */
#include "mac/tessarine/panels/CPortPanel.h"

#include <algorithm>
#include <cstring>

#include "mac/capibundle/PascalStrings.h"
#include "mac/tessarine/app/ApplicationState.h"
#include "mac/tessarine/prefs/CPreferences.h"
#include "platform/carbon/Script.h"

namespace tessarine {

using capibundle::PToString;
using capibundle::StringToP;

SInt32 CMenuComparator::Compare(const void* a, const void* b, UInt32, UInt32) const {
  return CompareString(static_cast<const TPortStruct*>(a)->displayText, static_cast<const TPortStruct*>(b)->displayText);
}

// Ignores case but tells accented letters apart.
SInt32 CStringComparator::Compare(const void* a, const void* b, UInt32, UInt32) const {
  return RelString(static_cast<ConstStringPtr>(a), static_cast<ConstStringPtr>(b), false, true);
}

namespace {
// Compares the length byte and then the characters, so case matters.
bool SamePString(ConstStringPtr a, ConstStringPtr b) { return a[0] == b[0] && std::memcmp(a + 1, b + 1, a[0]) == 0; }
}  // namespace

CPortPanel::~CPortPanel() {
  // Without device state there is no slot to remember the port in.
  if (!mTessarData) return;
  RememberSelectedPort();
  CPreferences::SyncPreferences(kPrefsWithoutRouters);
}

capibundle::EBundleType CPortPanel::BundleType() const {
  return mTessarData && mTessarData->deviceKind == kDeviceRouter ? capibundle::kRouterBundle : capibundle::kISDNBundle;
}

capibundle::TPortIdentifier* CPortPanel::RememberedPort() const {
  if (!mTessarData) return nullptr;
  SInt32 kind = mTessarData->deviceKind;
  SInt16 panel = mTessarData->panelIndex;
  // Before the first panel is shown the index is -1: there is nothing to remember then.
  if (kind < 0 || kind >= kDeviceKinds || panel < 0 || panel >= kMaxPanels) return nullptr;
  return &CPreferences::Vars().sActivePort[kind][panel];
}

void CPortPanel::RememberSelectedPort() {
  if (capibundle::TPortIdentifier* r = RememberedPort()) *r = capibundle::TPortIdentifier(mSelectedPort.cardName, mSelectedPort.displayText);
}

void CPortPanel::InitPortsPopup(bool onlyBundlingPorts) {
  StopListening();
  mPortPopup = dynamic_cast<LPopupButton*>(FindPaneByID(kPortPopupID));
  ThrowIfNil_(mPortPopup);
  ThrowIfNil_(mPortPopup->GetMacMenuH());
  mPortPopup->AddListener(this);
  mPortPopup->DeleteAllMenuItems();
  mPortList.clear();
  mSelectedPort = TPortStruct{};
  if (mTessarData && mTessarData->numPorts > 0) mPortPopup->Enable();
  else mPortPopup->Disable();

  capibundle::EBundleType bundle = BundleType();
  CMenuComparator byText;
  UInt16 running = 0;
  UInt16 controllers = mTessarData ? mTessarData->numControllers : 0;
  for (UInt16 c = 1; c <= controllers; ++c) {
    UInt16 ports = 0;
    Str63 card;
    if (capibundle::GetNumberOfPorts(bundle, &ports, c) != noErr || capibundle::GetCardName(bundle, c, card) != noErr ||
        ports == 0)
      continue;
    for (UInt16 p = 1; p <= ports; ++p) {
      Str31 name, suffix;
      if (capibundle::GetPortName(bundle, c, p, name, suffix) != noErr) continue;
      // Counts the ports whose name could be read, including those the filter below drops, so a
      // port has the same index in a filtered and a full list.
      ++running;
      TPortStruct entry;
      // The extra byte is the length byte in front of the characters.
      std::memcpy(entry.cardName, card, card[0] + 1u);
      StringToP(PToString(name) + " " + PToString(suffix), entry.displayText, sizeof entry.displayText);
      entry.controller = c;
      entry.port = p;
      entry.index = running;
      if (onlyBundlingPorts && PToString(entry.displayText).find("MLPPP") == std::string::npos) continue;
      // Inserts after entries with equal text, so those keep their controller and port order.
      auto at = std::upper_bound(mPortList.begin(), mPortList.end(), entry, [&](const TPortStruct& a, const TPortStruct& b) {
        return byText.Compare(&a, &b, 0, 0) < 0;
      });
      mPortList.insert(at, entry);
    }
  }
  for (const TPortStruct& e : mPortList) mPortPopup->AppendMenu(e.displayText);
  if (mTessarData && mTessarData->deviceKind == kDeviceRouter && GetRouterGeneration() == 1 && !onlyBundlingPorts)
    AddSpecialPort("POTS");
  mPortPopup->SetMenuMinMax();

  // The first entry is the default, replaced below if the remembered port is still listed.
  if (!mPortList.empty()) mSelectedPort = mPortList.front();
  // The remembered port is the entry with exactly its card name and display text.
  if (const capibundle::TPortIdentifier* r = RememberedPort())
    for (const TPortStruct& e : mPortList)
      if (SamePString(e.cardName, r->deviceName) && SamePString(e.displayText, r->portName)) mSelectedPort = e;
  if ((mSelectedPort.cardName[0] == 0 || mSelectedPort.displayText[0] == 0) && !mPortList.empty())
    mSelectedPort = mPortList.front();

  mPortPopup->SetValue(PortToMenu(mSelectedPort));
  // Reads the popup's value, so it has to follow SetValue.
  SetTessarData();
  StartListening();
}

// Adds the entry at the end of both list and menu, past the sorted ports, so item numbers still
// match.
void CPortPanel::AddSpecialPort(const std::string& text) {
  if (!mTessarData || mTessarData->deviceKind != kDeviceRouter || !mPortPopup) return;
  TPortStruct entry;
  StringToP(text, entry.displayText, sizeof entry.displayText);
  entry.index = 1;
  mPortList.push_back(entry);
  mPortPopup->AppendMenu(entry.displayText);
  mPortPopup->SetMenuMinMax();
}

// Matches the card name as well as the text, since two cards can have ports with the same text.
// Gives item 1 when nothing matches.
SInt16 CPortPanel::PortToMenu(const TPortStruct& port) const {
  for (std::size_t i = 0; i < mPortList.size(); ++i)
    if (SamePString(mPortList[i].displayText, port.displayText) && SamePString(mPortList[i].cardName, port.cardName))
      return static_cast<SInt16>(i + 1);
  return 1;
}

TPortStruct CPortPanel::MenuToPort(SInt16 item) const {
  // An item outside the list gives an empty port; item 1 is entry 0.
  if (item < 1 || static_cast<std::size_t>(item) > mPortList.size()) return TPortStruct{};
  return mPortList[static_cast<std::size_t>(item - 1)];
}

void CPortPanel::SetTessarData() {
  if (!mTessarData || !mPortPopup) return;
  TPortStruct e = MenuToPort(static_cast<SInt16>(mPortPopup->GetValue()));
  mTessarData->controller = e.controller;
  mTessarData->port = e.port;
  mTessarData->sharingOnController = capibundle::VinShareController(e.controller);
}

void CPortPanel::ListenToMessage(MessageT message, void*) {
  if (message != msg_PortChanged || !mPortPopup) return;
  SetTessarData();
  // Runs while mSelectedPort still names the old port, so a panel can save under it; the shared
  // device state already holds the new one.
  PortChanged();
  mSelectedPort = MenuToPort(static_cast<SInt16>(mPortPopup->GetValue()));
  RememberSelectedPort();
  InitPanes();
}

// Asks the driver again for the listed ports and dims the items that no longer answer. If the
// current item is dimmed, the popup moves to the first one present; with none present it stays
// where it is.
void CPortPanel::ValidatePorts() {
  if (!mPortPopup || !mPortPopup->GetMacMenuH()) return;
  MenuRef menu = mPortPopup->GetMacMenuH();
  capibundle::EBundleType bundle = BundleType();
  // 0 means none found yet, since menu items start at 1.
  SInt16 firstEnabled = 0;
  for (std::size_t i = 0; i < mPortList.size() && i < CountMenuItems(menu); ++i) {
    Str31 name, suffix;
    MenuItemIndex item = static_cast<MenuItemIndex>(i + 1);
    bool present = capibundle::GetPortName(bundle, mPortList[i].controller, mPortList[i].port, name, suffix) == noErr;
    present ? EnableMenuItem(menu, item) : DisableMenuItem(menu, item);
    if (present && !firstEnabled) firstEnabled = static_cast<SInt16>(item);
  }
  SInt32 current = mPortPopup->GetValue();
  if (current >= 1 && !IsMenuItemEnabled(menu, static_cast<MenuItemIndex>(current)) && firstEnabled)
    mPortPopup->SetValue(firstEnabled);
}

}  // namespace tessarine
