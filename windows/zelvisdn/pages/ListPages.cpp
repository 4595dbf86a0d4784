/*
 * Gathers the shared strings and the resources of six list pages into one table, so that a caller
 * registers them all with a single call; a new list page has to be added here too.
 */
#include "windows/zelvisdn/pages/ListPages.h"

#include "windows/zelvisdn/pages/ComDlg.h"
#include "windows/zelvisdn/pages/NdisGeneralDlg.h"
#include "windows/zelvisdn/pages/NdisOutDlg.h"
#include "windows/zelvisdn/pages/PageSupport.h"
#include "windows/zelvisdn/pages/PotsDlg.h"
#include "windows/zelvisdn/pages/RoutingInDlg.h"
#include "windows/zelvisdn/pages/SMSDlg.h"

void AddListPageResources(mfc::ResourceTable& table) {
  AddListPageStrings(table);
  AddComDlgResources(table);
  AddNdisGeneralDlgResources(table);
  AddRoutingInDlgResources(table);
  AddNdisOutDlgResources(table);
  AddPotsDlgResources(table);
  AddSMSDlgResources(table);
}
