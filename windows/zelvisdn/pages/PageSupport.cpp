#include "windows/zelvisdn/pages/PageSupport.h"

#include "windows/zelvisdn/model/ConfigApp.h"
#include "windows/zelvisdn/pages/ConfigPages.h"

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

int ShowPageMessage(int language, UINT textId, UINT captionId, UINT type) {
  return ::MessageBox(nullptr, PageString(language, textId).c_str(), PageString(language, captionId).c_str(), type);
}

void CPageChanges::Changed(CConfigApp* app) {
  changed_ = true;
  if (app) app->SetModified(true);
}
