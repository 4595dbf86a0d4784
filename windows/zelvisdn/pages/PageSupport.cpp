/*
 * Collects the steps that the configuration pages share: filling and reading combo boxes and
 * lists, showing messages in the page's language, and finding the controller whose settings a page
 * edits. A page starts with InitPage, shows a controller through LoadController, which also resets
 * its change mark, and reports edits through CPageChanges. ChangedTarget later uses that mark to
 * decide whether there is anything to write back. Many helpers accept a null app or model and then
 * return a neutral result such as 0 or a null pointer.
 */
#include "windows/zelvisdn/pages/PageSupport.h"

#include "windows/zelvisdn/model/ConfigApp.h"
#include "windows/zelvisdn/model/DataBrowser.h"
#include "windows/zelvisdn/model/VinUtil.h"
#include "windows/zelvisdn/pages/ConfigPages.h"
#include "windows/zelvisdn/pages/PageIds.h"
#include "windows/zelvisdn/pages/SortListCtrl.h"

// The comparison is exact, including case, and the first match wins. Without a match the first
// entry is chosen, so a caller that must know whether the text was found has to compare it itself.
// An empty box gives -1, which leaves nothing selected.
int SelectExactText(CComboBox& box, const std::string& text) {
  int count = box.GetCount();
  int chosen = count > 0 ? 0 : -1;
  for (int i = 0; i < count; ++i) {
    CString entry;
    box.GetLBText(i, entry);
    if (text == entry.GetString()) {
      chosen = i;
      break;
    }
  }
  box.SetCurSel(chosen);
  return chosen;
}

std::string ChosenText(const CComboBox& box) {
  int at = box.GetCurSel();
  if (at < 0) return {};
  CString text;
  box.GetLBText(at, text);
  return text.GetString();
}

void ClearRowSelection(CListCtrl& list) {
  // The search continues from the row just cleared. That is sound because changing a row's state
  // does not move any rows.
  for (int r = list.GetNextItem(-1, LVNI_SELECTED); r != -1; r = list.GetNextItem(r, LVNI_SELECTED))
    list.SetItemState(r, 0, LVIS_SELECTED | LVIS_FOCUSED);
}

int ShowPageMessage(int language, UINT textId, UINT captionId, UINT type) {
  // There is no owner window, so the page is not disabled while this message is up, unlike with
  // PageMessageWith.
  return ::MessageBox(nullptr, PageString(language, textId).c_str(), PageString(language, captionId).c_str(), type);
}

void CPageChanges::Changed(CConfigApp* app) {
  changed_ = true;
  if (app) app->SetModified(true);
}

int ShowDuplicateMessage(int language, UINT textId) {
  return ShowPageMessage(language, textId, IDS_DUPLICATE_CAPTION, MB_OK | MB_ICONWARNING);
}

int PageMessageWith(CWnd& page, int language, UINT textId, const std::string& insert, UINT type) {
  std::string text = PageString(language, textId);
  // Replaces the first "%1"; a text without one is shown unchanged.
  if (auto at = text.find("%1"); at != std::string::npos) text.replace(at, 2, insert);
  return ::MessageBox(page.m_hWnd, text.c_str(), PageString(language, IDS_CAPTION).c_str(), type);
}

void InitPageList(CSortListCtrl& list, int language, const std::vector<PageColumn>& columns, int sorted) {
  for (std::size_t i = 0; i < columns.size(); ++i)
    list.InsertColumn(static_cast<int>(i), PageString(language, columns[i].title).c_str(), LVCFMT_LEFT,
                      columns[i].width);
  // A negative count makes all columns sortable, otherwise the first ones up to that number. With
  // four columns and sorted = 3, the fourth gets no kind.
  std::vector<int> kinds(sorted < 0 ? columns.size() : static_cast<std::size_t>(sorted),
                         CSortListCtrl::SORT_STRING_NOCASE);
  if (list.SetColumnKinds(kinds.data(), static_cast<int>(kinds.size()))) list.SetSortable(TRUE);
  list.SetHighlightType(CSortListCtrl::HIGHLIGHT_ALLCOLUMNS);
}

void SetColumnTitle(CListCtrl& list, int column, const std::string& title) {
  // LVCOLUMN takes a pointer to writable text, hence the local copy, which lives until SetColumn
  // has returned.
  std::string text = title;
  LVCOLUMN c{};
  c.mask = LVCF_TEXT;
  c.pszText = text.data();
  list.SetColumn(column, &c);
}

void ShowRowsUnselected(CSortListCtrl& list) {
  ClearRowSelection(list);
  list.AutoSizeColumns(-1, 20);
}

// Pass the row being replaced as except, so that it does not count as its own duplicate, or -1 to
// search every row.
int FindRowText(const CListCtrl& list, int column, const std::string& text, int except) {
  for (int r = 0; r < list.GetItemCount(); ++r)
    if (r != except && text == list.GetItemText(r, column).GetString()) return r;
  return -1;
}

int SelectRowText(CComboBox& box, const CListCtrl& list, int row, int column) {
  return SelectExactText(box, list.GetItemText(row, column).GetString());
}

void EnableRowButtons(CWnd& page, bool complete, bool selected) {
  page.GetDlgItem(IDC_ADD)->EnableWindow(complete);
  // Replacing needs both a row to replace and complete fields to put there.
  page.GetDlgItem(IDC_REPLACE)->EnableWindow(complete && selected);
  page.GetDlgItem(IDC_DELETE)->EnableWindow(selected);
}

HICON PageIcon() { return ::LoadIcon(AfxGetResourceHandle(), MAKEINTRESOURCE(IDI_CPL)); }

void InitPage(CDialog& page, HICON icon, CConfigApp*& app, DataBrowser*& model, int& language) {
  InitPage(page, icon, app, model);
  // The language is read last because it depends on app, which the call above fills in.
  language = PageLanguage(app);
}

int FillControllerBox(CComboBox& box, CConfigApp* app, DataBrowser* model) {
  if (model) model->FillControllerCombo(box);
  return app ? app->CurrentController : 0;
}

ControllerSettings* PageController(DataBrowser* model, int controller) {
  return model ? model->ControllerAt(controller) : nullptr;
}

// A negative controller means that none is set yet. The shown one is then written back through the
// reference, so with controller -1 and shown 2 the caller holds 2 afterwards.
ControllerSettings* TransferTarget(DataBrowser* model, int& controller, int shown) {
  if (controller < 0) controller = shown;
  return PageController(model, controller);
}

ControllerSettings* ChangedTarget(CPageChanges& changes, DataBrowser* model, int& controller, int shown) {
  // Tested first, so an unchanged page leaves the caller's controller as it was.
  if (!changes.Take()) return nullptr;
  return TransferTarget(model, controller, shown);
}

// The result points into the settings, so it must not be used after they are gone. Null stands for
// a missing controller as well as for a flag that is off.
const std::string* SingleCallerIdOf(const ControllerSettings* c) {
  return c && c->SingleCallerIDFlag ? &c->SingleCallerIDNr : nullptr;
}

std::string LoggedCurrencySymbol(CConfigApp* app) {
  std::string currency = CVinUtil::GetCurrencySymbol();
  if (app) app->WriteLogF(1, "LoadParam", "GetCurrencySymbol -> sCurrency:%s", currency.c_str());
  return currency;
}

void RewriteEditText(CWnd& page, int id, const std::string& text, bool& rewriting) {
  // Setting the text sends EN_CHANGE before the call returns. The flag lets the page's handler
  // recognise its own rewrite and not react to it again.
  rewriting = true;
  page.SetDlgItemText(id, text.c_str());
  rewriting = false;
  int end = static_cast<int>(text.size());
  // Setting the text puts the caret at the start, so it is moved to the end for typing to continue
  // there.
  page.SendDlgItemMessage(id, EM_SETSEL, static_cast<WPARAM>(end), static_cast<LPARAM>(end));
}

void LoadController(int controller, int& shown, CComboBox& box, CPageChanges& changes) {
  shown = controller;
  box.SetCurSel(controller);
  // Comes last, so that a change reported while the controls were being set does not count as the
  // user's.
  changes.Loaded();
}

mfc::DialogTemplate PageTemplate(int id) {
  mfc::DialogTemplate d;
  d.id = id;
  d.style = mfc::kChildDialogStyle;
  d.cx = 241;
  d.cy = 220;
  return d;
}

// Adds the fields as a row or replaces the selected one. False means that nothing could be done,
// because the fields are incomplete or no row is selected to replace. True also covers a
// duplicate, where the message is shown and the list stays as it was.
bool EditFieldsRow(CSortListCtrl& list, bool replace, bool complete, bool duplicate, int language, UINT textId,
                   const std::function<void()>& addRow) {
  int selected = list.GetFirstSelectedRow();
  if (!complete || (replace && selected < 0)) return false;
  if (duplicate) {
    ShowDuplicateMessage(language, textId);
  } else {
    // The old row goes first, while its index still holds; a row added before it in a sorted list
    // would shift it. addRow therefore cannot rely on the old row or its selection.
    if (replace) list.DeleteItem(selected);
    addRow();
  }
  return true;
}
