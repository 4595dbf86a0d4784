#include "windows/zelvisdn/pages/ListPages.h"

#include "windows/zelvisdn/pages/NdisGeneralDlg.h"
#include "windows/zelvisdn/pages/PageSupport.h"

void AddListPageResources(mfc::ResourceTable& table) {
  AddListPageStrings(table);
  AddNdisGeneralDlgResources(table);
}
