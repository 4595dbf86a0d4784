#include "windows/zelvisdn/pages/PageSupport.h"

#include "windows/zelvisdn/model/ConfigApp.h"
#include "windows/zelvisdn/pages/PageIds.h"

std::string PageText(CConfigApp* app, UINT id) { return app ? app->LoadText(id) : std::string(); }

void SetPageText(CConfigApp* app, CWnd& page, int id, UINT textId) {
  page.SetDlgItemText(id, PageText(app, textId).c_str());
}

bool IsEscapeKey(const MSG* msg) { return msg && msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE; }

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
  for (int r = list.GetNextItem(-1, LVNI_SELECTED); r != -1; r = list.GetNextItem(r, LVNI_SELECTED))
    list.SetItemState(r, 0, LVIS_SELECTED | LVIS_FOCUSED);
}

int ShowPageMessage(CConfigApp* app, UINT textId, UINT captionId, UINT type) {
  return ::MessageBox(nullptr, PageText(app, textId).c_str(), PageText(app, captionId).c_str(), type);
}

void CPageChanges::Changed(CConfigApp* app) {
  changed_ = true;
  if (app) app->SetModified(true);
}

void AddListPageStrings(mfc::ResourceTable& t) {
  t.AddStrings(IDS_PAGE_ADD, "&Hinzuf\xFCgen", "&Add", "&Ajouter");
  t.AddStrings(IDS_PAGE_REPLACE, "&Ersetzen", "&Replace", "&Remplacer");
  t.AddStrings(IDS_PAGE_DELETE, "&L\xF6schen", "&Delete", "&Supprimer");
  t.AddStrings(IDS_PAGE_CONTROLLER, "ISDN-Adapter", "ISDN-Adapter", "Adaptateur RNIS");
  t.AddStrings(IDS_PAGE_NEW, "Neu", "New", "Nouveau");
  t.AddStrings(IDS_PAGE_MSN, "MSN / DN", "MSN / DN", "MSN / DN");
  t.AddStrings(IDS_DUPLICATE_CAPTION, "Zelvanour ISDN-Konfiguration", "Zelvanour ISDN Configuration",
               "Configuration RNIS Zelvanour");
}
