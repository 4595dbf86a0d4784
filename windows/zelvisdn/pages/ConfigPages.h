#pragma once
// The page factory of the configuration window: one entry per page kind
// with its template, tree caption, creation-error text and the operations
// the window calls on the page.
//
// What a page must do for the window:
// - be `class CXxxDlg : public CDialog` with `explicit CXxxDlg(CWnd* parent = nullptr)`,
//   `enum { IDD = <template id> }`, `SetValues(int)` (or `SetValues()`),
//   `TransferDialogData(int controller = -1)` (or no argument; none for a page
//   whose handlers write the model themselves) and
//   `SetLanguageTexts()`; its template and texts come from
//   `AddXxxDlgResources(mfc::ResourceTable&)`;
// - reload its controls from the model (`SetValues` with `CurrentController`)
//   every time it is shown, and leave the model alone while it is hidden.
//   The window transfers a page when it is left and, on Apply and OK, only
//   the page shown: a hidden page holds nothing the model lacks, so model
//   edits made on another page (ReplaceMsn, CheckMsnInUse) are never
//   overwritten by its stale controls;
// - swallow the Escape key (`SwallowsPageKey` in PreTranslateMessage).
// InitPage, ChangeController (or SwitchController) and ShowController below
// do the common steps; PageSupport.h has the list pages' helpers.
#include <initializer_list>
#include <string>
#include <type_traits>

#include "platform/mfc/AfxWin.h"
#include "platform/mfc/Resources.h"
#include "windows/zelvisdn/model/ConfigApp.h"

// Page kinds: the item data of the tree's nodes.
enum PageKind : int {
  PAGE_GENERAL = 1,
  PAGE_GENERAL_FOREIGN_CAPI = 2,
  PAGE_ADAPTER = 3,
  PAGE_MSN = 4,
  PAGE_CAPI_MSN = 5,
  PAGE_COM = 6,
  PAGE_NDIS = 7,
  PAGE_NDIS_IN = 8,
  PAGE_NDIS_OUT = 9,
  PAGE_ACCESS = 10,
  PAGE_ACCESS_ADAPTER = 11,
  PAGE_POTS = 12,
  PAGE_VINSHARE_CLIENT = 14,
  PAGE_VINSHARE_SERVER = 15,
  PAGE_VINSHARE_SECURITY = 16,
  PAGE_VINSHARE_LOG = 17,
  PAGE_ROUTING = 19,
  PAGE_ROUTING_IPMAP = 20,
  PAGE_ROUTING_IN = 21,
  PAGE_SMS = 22,
  PAGE_VIN_OVER_IP = 23,
  PAGE_KIND_LIMIT = 24,
};

struct ConfigPageEntry {
  int kind = 0;
  int templateId = 0;
  UINT caption = 0;               // tree caption (string id)
  const char* creationError = "";  // shown when the page cannot be made
  // Makes the page object and its window (modeless, child of parent); null
  // when the window cannot be made. Null for a kind not built yet.
  CDialog* (*create)(CWnd* parent) = nullptr;
  void (*transfer)(CDialog& page) = nullptr;  // TransferDialogData (-1 where it takes a controller)
  void (*setLanguageTexts)(CDialog& page) = nullptr;
  void (*addResources)(mfc::ResourceTable& table) = nullptr;
};

namespace config_pages {

template <class T>
CDialog* Create(CWnd* parent) {
  T* page = new T(parent);
  if (!page->Create(T::IDD, parent)) {
    delete page;
    return nullptr;
  }
  return page;
}

template <class T>
void Transfer(CDialog& page) {
  T& p = static_cast<T&>(page);
  if constexpr (requires { p.TransferDialogData(-1); })
    p.TransferDialogData(-1);
  else if constexpr (requires { p.TransferDialogData(); })
    p.TransferDialogData();
  // A page without one has put its values where they belong already.
}

template <class T>
void SetTexts(CDialog& page) {
  static_cast<T&>(page).SetLanguageTexts();
}

}  // namespace config_pages

// The table line of a page class: PageEntry<CComDlg>(PAGE_COM, 3010, "Error creating CComDlg-Dialog", AddComDlgResources).
template <class T>
constexpr ConfigPageEntry PageEntry(int kind, UINT caption, const char* creationError,
                                    void (*addResources)(mfc::ResourceTable&)) {
  static_assert(std::is_base_of_v<CDialog, T>);
  return ConfigPageEntry{kind,
                         static_cast<int>(T::IDD),
                         caption,
                         creationError,
                         &config_pages::Create<T>,
                         &config_pages::Transfer<T>,
                         &config_pages::SetTexts<T>,
                         addResources};
}

// A kind whose page is not built: selecting it shows the creation error.
constexpr ConfigPageEntry NoPage(int kind, int templateId, UINT caption, const char* creationError) {
  return ConfigPageEntry{kind, templateId, caption, creationError, nullptr, nullptr, nullptr, nullptr};
}

// The entry of a kind; null for a kind the factory does not know.
const ConfigPageEntry* FindPageEntry(int kind);
// Every page's template and texts.
void AddConfigPageResources(mfc::ResourceTable& table);

// The template of a page: a child of the window's page frame, 241 x 220
// units.
mfc::DialogTemplate PageTemplate(int id);

// A key a page consumes so that it never closes itself: Escape.
inline bool SwallowsPageKey(const MSG* msg) {
  return msg->message == WM_KEYDOWN && static_cast<int>(msg->wParam) == VK_ESCAPE;
}

// ---- what every page uses --------------------------------------------------

class DataBrowser;

// The start of a page's initial-dialog handler: the default handling, the
// icon (when given), the application object and its model.
void InitPage(CDialog& page, HICON icon, CConfigApp*& app, DataBrowser*& model);
// The same, and the language of the page's texts.
void InitPage(CDialog& page, HICON icon, CConfigApp*& app, DataBrowser*& model, int& language);

// The controller box chose another controller: the one shown goes into the
// model, the chosen one becomes every page's and is shown.
template <class Page>
void ChangeController(Page& page, int index, int& shown, CConfigApp* app) {
  if (index < 0 || index == shown || !app) return;
  page.TransferDialogData(shown);
  app->CurrentController = index;
  shown = index;
  page.SetValues(index);
}

// The same for a page whose SetValues takes the controller it shows, with
// the box's choice: the one shown goes into the model (also without an
// application), the chosen one is shown.
template <class Page>
void SwitchController(Page& page, const CComboBox& box, int shown, CConfigApp* app) {
  int chosen = box.GetCurSel();
  if (chosen < 0 || chosen == shown) return;
  page.TransferDialogData(shown);
  if (app) app->CurrentController = chosen;
  page.SetValues(chosen);
}

// The page is shown: the controller every page shows, loaded from the model.
template <class Page>
void ShowController(Page& page, BOOL show, int& shown, CConfigApp* app) {
  if (!show || !app) return;
  shown = app->CurrentController;
  page.SetValues(shown);
}

// The language of the page texts: the application's Language, the locale's
// for -1 (and for any other negative value).
int PageLanguage(const CConfigApp* app);
// A text of the string table in that language (id + 100 x language).
std::string PageString(int language, UINT id);
// Sets the texts of a page's controls: {control id, string id} pairs.
struct PageText {
  int control;
  UINT string;
};
void SetPageTexts(CWnd& page, int language, std::initializer_list<PageText> texts);
// A message box with the applet's caption (string 3025) in the language.
int PageMessage(CWnd& page, int language, UINT text, UINT type);
