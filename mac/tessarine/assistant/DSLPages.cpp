/*
 * Implements the pages that ask for the country, the DSL provider, the login data and whether to
 * create a network service. InitPanelView fills a page from the shared TAssistantData and keeps
 * the pointer, so it must run before FinishPanelView writes the answers back. Each answer steers
 * what follows: the country selects the folder of providers, the provider's kind selects the login
 * page, and accountEntered tells the panel where Back leads from the Ethernet page. A false result
 * from FinishPanelView keeps the page open.
 */
#include <string>

#include "mac/capibundle/PascalStrings.h"
#include "mac/tessarine/panels/PaneHelpers.h"
#include "mac/tessarine/app/ApplicationState.h"
#include "mac/tessarine/assistant/AssistantIDs.h"
#include "mac/tessarine/assistant/AssistantPages.h"
#include "mac/tessarine/assistant/UProviderFolders.h"
#include "mac/tessarine/auth/UAuthorization.h"
#include "mac/tessarine/auth/UNetworkService.h"
#include "mac/tessarine/controls/UPowerPlantUtils.h"
#include "mac/tessarine/utils/StCFRef.h"
#include "platform/carbon/Resources.h"
#include "platform/powerplant/LWindow.h"

namespace tessarine {

namespace cb = capibundle;
using cb::PToString;
using cb::StringToP;

// ---- country page ------------------------------------------------------------------

void CCountryPanel::InitPanelView(TAssistantData* data) {
  ThrowIfNil_(data);
  mData = data;
  LPopupButton* menu = FindPopup(this, kPaneCountries);
  std::vector<std::string> countries;
  // With a null country the folder's own entries are read, and these are the country names. If
  // that fails the menu stays as it was.
  if (!ReadProviderFolder(data->bundleType == cb::kDSLBundle ? DSLProviderFolder() : ISDNProviderFolder(), nullptr,
                          &countries))
    return;
  // Filling the menu and setting its value must not arrive as if the user had made a choice.
  StopListening();
  AppendNames(menu, countries);
  if (!data->countryName[0]) {
    Str255 country;
    // String lists count from 1, so language 0 takes string 1. The default is used only until a
    // country has been stored.
    GetIndString(country, kCountryDefaults, static_cast<SInt16>(GetLanguage() + 1));
    StringToP(PToString(country), data->countryName, sizeof data->countryName);
  }
  ChooseText(menu, data->countryName);
  StartListening();
}

bool CCountryPanel::FinishPanelView(bool skip, bool) {
  // Skipping leaves the stored country alone, including a default set by InitPanelView.
  if (skip) return true;
  Str63 chosen;
  ChosenText(FindPopup(this, kPaneCountries), chosen, sizeof chosen);
  if (chosen[0]) StringToP(PToString(chosen), mData->countryName, sizeof mData->countryName);
  return true;
}

// ---- DSL provider page ---------------------------------------------------------------

void CDSLProviderPanel::InitPanelView(TAssistantData* data) {
  ThrowIfNil_(data);
  mData = data;
  LPopupButton* menu = FindPopup(this, kPaneProviders);
  StopListening();
  menu->DeleteAllMenuItems();
  mSlots = 0;
  std::vector<std::string> files;
  std::string folder = DSLProviderFolder();
  if (ReadProviderFolder(folder, data->countryName, &files)) {
    StCFRef<CFStringRef> folderName(CFStringOfText(folder)), country(CFStringOfP(data->countryName));
    // Item n of the menu and slot n - 1 name the same file.
    for (const std::string& f : files) {
      // The menu ends where the slots end, because an item without a slot could not be turned back
      // into a file name.
      if (mSlots >= static_cast<int>(std::size(data->providerFileNames))) break;
      StCFRef<CFStringRef> file(CFStringOfText(f));
      StCFRef<CFURLRef> url(GetURLForProviderFile(folderName, country, file));
      Str255 name;
      // A file whose display name cannot be read is still offered, under its file name.
      if (!url || !GetProviderName(url, name)) StringToP(f, name, sizeof name);
      menu->AppendMenu(name);
      StringToP(f, data->providerFileNames[mSlots++], sizeof data->providerFileNames[0]);
    }
  }
  menu->SetMenuMinMax();
  // The earlier choice is found by its display name, so the items must already be in the menu.
  if (data->providerDisplayName[0]) ChooseText(menu, data->providerDisplayName);
  StartListening();
}

bool CDSLProviderPanel::FinishPanelView(bool skip, bool) {
  TAssistantData& d = *mData;
  LPopupButton* menu = FindPopup(this, kPaneProviders);
  SInt32 item = menu->GetValue();
  // A menu value outside the filled slots, as in an empty list, counts as no provider, just like a
  // skip.
  if (skip || item < 1 || item > mSlots) {
    d.providerName[0] = d.providerDisplayName[0] = 0;
    d.providerKind = 0;
    d.annexType = '?';
    // The account of an earlier pass belongs to no provider now.
    if (skip) d.accountEntered = 0;
    return true;
  }
  // Menu items count from 1 and slots from 0: item 3 is providerFileNames[2].
  StringToP(PToString(d.providerFileNames[item - 1]), d.providerName, sizeof d.providerName);
  ChosenText(menu, d.providerDisplayName, sizeof d.providerDisplayName);
  d.providerKind = 0;
  // The file name, not the display name, is compared with three strings. The position of the
  // match, 1 to 3, selects a special login page in SwitchSubPanel, and 0 keeps the general one.
  for (SInt16 kind = 1; kind <= 3 && d.providerKind == 0; ++kind) {
    Str255 t;
    GetIndString(t, kProviderKinds, kind);
    if (t[0] && SameText(t, d.providerName)) d.providerKind = kind;
  }
  StCFRef<CFStringRef> folder(CFStringOfText(DSLProviderFolder())), country(CFStringOfP(d.countryName)),
      file(CFStringOfP(d.providerName));
  // The country and the file name must already be stored, since the lookup uses both.
  // FinishAssistant casts the value back to a character for WriteProvider.
  d.annexType = static_cast<UInt8>(GetAnnexType(folder, country, file));
  return true;
}

// ---- T-DSL login page ---------------------------------------------------------------------

void CTDSLSettingsPanel::InitPanelView(TAssistantData* data) {
  ThrowIfNil_(data);
  mData = data;
  // An empty service name is not written, so the text already in the field stays. The three fields
  // below are set even when empty.
  if (data->tdslServiceName[0]) SetPaneText(this, 1, data->tdslServiceName);
  SetPaneText(this, 2, data->tdslLineId);
  SetPaneText(this, 3, data->tdslUserNumber);
  SetPaneText(this, 4, data->tdslUserSuffix);
  UPowerPlantUtils::SelectEditText(this, 1);
  // The password is always typed again.
  data->tdslPassword[0] = 0;
}

bool CTDSLSettingsPanel::FinishPanelView(bool skip, bool back) {
  TAssistantData& d = *mData;
  if (skip) {
    d.accountEntered = 0;
    d.tdslServiceName[0] = d.tdslLineId[0] = d.tdslUserNumber[0] = d.tdslUserSuffix[0] = d.tdslPassword[0] = 0;
    return true;
  }
  PaneText(this, 1, d.tdslServiceName, sizeof d.tdslServiceName);
  PaneText(this, 2, d.tdslLineId, sizeof d.tdslLineId);
  PaneText(this, 3, d.tdslUserNumber, sizeof d.tdslUserNumber);
  PaneText(this, 4, d.tdslUserSuffix, sizeof d.tdslUserSuffix);
  PaneText(this, 5, d.tdslPassword, sizeof d.tdslPassword);
  // Going back keeps what was typed but skips the length checks, so a half-filled page can be
  // left. The account no longer counts as entered.
  if (back) {
    d.accountEntered = 0;
    return true;
  }
  d.accountEntered = 1;
  // Byte 0 is the length, so this asks for exactly 12 characters, as in 000123456789. What the
  // characters are is not checked.
  if (d.tdslLineId[0] != 12) {
    Warn(1);
    return false;
  }
  if (d.tdslUserSuffix[0] != 4) {
    Warn(2);
    return false;
  }
  return true;
}

// Shows string 1 for a wrong line number or string 2 for a wrong suffix, and returns once the user
// has confirmed it.
void CTDSLSettingsPanel::Warn(SInt16 item) {
  StDialogHandler dialog(MapResID(kTDSLWarning, FourCC("PPob")), dynamic_cast<LCommander*>(GetContainingWindow()));
  LWindow* window = dialog.GetDialog();
  ThrowIfNil_(window);
  Str255 text;
  GetIndString(text, MapResID(kTDSLWarning, FourCC("STR#")), item);
  if (LPane* p = window->FindPaneByID(2)) p->SetDescriptor(text);
  window->Show();
  // Messages other than the confirmation leave the warning open.
  while (dialog.DoDialog() != msg_WarningOK) {
  }
}

// ---- account page ----------------------------------------------------------------------------

void CAccountSettingsPanel::InitPanelView(TAssistantData* data) {
  ThrowIfNil_(data);
  mData = data;
  if (data->accountName[0]) SetPaneText(this, 1, data->accountName);
  UPowerPlantUtils::SelectEditText(this, 1);
  // As on the other login page, an old password is erased and has to be typed again.
  data->accountPassword[0] = 0;
}

bool CAccountSettingsPanel::FinishPanelView(bool skip, bool back) {
  TAssistantData& d = *mData;
  if (skip) {
    d.accountEntered = 0;
    d.accountName[0] = d.accountPassword[0] = 0;
    return true;
  }
  // On the way back the texts are kept for the next visit, but the account counts as not entered.
  d.accountEntered = back ? 0 : 1;
  PaneText(this, 1, d.accountName, sizeof d.accountName);
  PaneText(this, 2, d.accountPassword, sizeof d.accountPassword);
  return true;
}

// ---- Ethernet page -----------------------------------------------------------------------------

void CEthernetPanel::InitPanelView(TAssistantData* data) {
  ThrowIfNil_(data);
  mData = data;
  // The pane need not be shown again for other kinds, because the panel builds a new page on each
  // visit.
  if (data->providerKind == 1)
    if (LPane* p = FindPaneByID(kPaneEthernet)) p->Hide();
}

bool CEthernetPanel::FinishPanelView(bool skip, bool) {
  // FinishAssistant makes a DSL service only when this is 1. Back sets it too, but leaving the
  // page forward decides it anew.
  mData->createNetworkService = skip ? 0 : 1;
  return true;
}

}  // namespace tessarine
