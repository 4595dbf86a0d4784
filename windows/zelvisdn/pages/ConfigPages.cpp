/*
 * Ties each page kind of the configuration window to the functions that build, transfer and
 * relabel its page, and holds the start-up and text helpers that the pages share. Kinds, page
 * classes and resource functions meet in one constant table, and both the lookup by kind and the
 * registration of resources walk it. Registration has to come before a page is created, since
 * creation finds the dialog template by its id. A running page gets its texts along one path: a
 * resolved language, a string id shifted by that language, then the control or message box.
 */
#include "windows/zelvisdn/pages/ConfigPages.h"

#include "windows/zelvisdn/model/ConfigApp.h"
#include "windows/zelvisdn/pages/AccAdapterDlg.h"
#include "windows/zelvisdn/pages/AccMainDlg.h"
#include "windows/zelvisdn/pages/AdapterGeneralDlg.h"
#include "windows/zelvisdn/pages/CapiMsnDlg.h"
#include "windows/zelvisdn/pages/ComDlg.h"
#include "windows/zelvisdn/pages/ConfigMainDlg.h"
#include "windows/zelvisdn/pages/GeneralDlg.h"
#include "windows/zelvisdn/pages/GeneralFCapiDlg.h"
#include "windows/zelvisdn/pages/GeneralVinOverIPDlg.h"
#include "windows/zelvisdn/pages/MsnDlg.h"
#include "windows/zelvisdn/pages/NdisGeneralDlg.h"
#include "windows/zelvisdn/pages/NdisOutDlg.h"
#include "windows/zelvisdn/pages/PotsDlg.h"
#include "windows/zelvisdn/pages/RoutingGeneralDlg.h"
#include "windows/zelvisdn/pages/RoutingIPMapDlg.h"
#include "windows/zelvisdn/pages/RoutingInDlg.h"
#include "windows/zelvisdn/pages/SMSDlg.h"
#include "windows/zelvisdn/pages/Language.h"
#include "windows/zelvisdn/pages/VinShareClientDlg.h"
#include "windows/zelvisdn/pages/VinShareServerGeneralDlg.h"
#include "windows/zelvisdn/pages/VinShareServerLogDlg.h"
#include "windows/zelvisdn/pages/VinShareServerSecurityDlg.h"

namespace {

// One line per page kind; a kind whose page class is not there yet has a
// null create function.
const ConfigPageEntry kPages[] = {
    PageEntry<CGeneralDlg>(PAGE_GENERAL, 3005, "Error creating General-Dialog", AddGeneralDlgResources),
    PageEntry<CGeneralFCapiDlg>(PAGE_GENERAL_FOREIGN_CAPI, 3007, "Error creating CGeneralFCapiDlg-Dialog",
                                 AddGeneralFCapiDlgResources),
    PageEntry<CAdapterGeneralDlg>(PAGE_ADAPTER, 3006, "Error creating General-Dialog", AddAdapterGeneralDlgResources),
    PageEntry<CMsnDlg>(PAGE_MSN, 3008, "Error creating CMsnDlg-Dialog", AddMsnDlgResources),
    PageEntry<CCapiMsnDlg>(PAGE_CAPI_MSN, 3009, "Error creating Dialog", AddCapiMsnDlgResources),
    PageEntry<CComDlg>(PAGE_COM, 3010, "Error creating CComDlg-Dialog", AddComDlgResources),
    PageEntry<CNdisGeneralDlg>(PAGE_NDIS, 3011, "Error creating NDIS-General-Dialog", AddNdisGeneralDlgResources),
    PageEntry<CRoutingInDlg>(PAGE_NDIS_IN, 3012, "Error creating NdisIn-Dialog", AddRoutingInDlgResources),
    PageEntry<CNdisOutDlg>(PAGE_NDIS_OUT, 3013, "Error creating NdisOut-Dialog", AddNdisOutDlgResources),
    PageEntry<CAccMainDlg>(PAGE_ACCESS, 3014, "Error creating AccMain-Dialog", AddAccMainDlgResources),
    PageEntry<CAccAdapterDlg>(PAGE_ACCESS_ADAPTER, 3015, "Error creating Acc-Adapter-Dialog",
                              AddAccAdapterDlgResources),
    PageEntry<CPotsDlg>(PAGE_POTS, 3016, "Error creating CPotsDlg-Dialog", AddPotsDlgResources),
    PageEntry<CVinShareClientDlg>(PAGE_VINSHARE_CLIENT, 3021, "Error creating CVinShareClientDlg-Dialog",
                                   AddVinShareClientDlgResources),
    PageEntry<CVinShareServerGeneralDlg>(PAGE_VINSHARE_SERVER, 3017, "Error creating CVinShareServerGeneralDlg-Dialog",
                                          AddVinShareServerGeneralDlgResources),
    PageEntry<CVinShareServerSecurityDlg>(PAGE_VINSHARE_SECURITY, 3019, "Error creating CVinShareServerSecurityDlg-Dialog",
                                           AddVinShareServerSecurityDlgResources),
    PageEntry<CVinShareServerLogDlg>(PAGE_VINSHARE_LOG, 3020, "Error creating CVinShareServerLogDlg-Dialog",
                                      AddVinShareServerLogDlgResources),
    PageEntry<CRoutingGeneralDlg>(PAGE_ROUTING, 3041, "Error creating CRoutingGeneralDlg-Dialog",
                                   AddRoutingGeneralDlgResources),
    PageEntry<CRoutingIPMapDlg>(PAGE_ROUTING_IPMAP, 3042, "Error creating CRoutingIPMapDlg-Dialog",
                                 AddRoutingIPMapDlgResources),
    // The second instance of the incoming-call page: its template is added once, above.
    PageEntry<CRoutingInDlg>(PAGE_ROUTING_IN, 3043, "Error creating CRoutingInDlg-Dialog", nullptr),
    PageEntry<CSMSDlg>(PAGE_SMS, 3047, "Error creating CSMSDlg-Dialog", AddSMSDlgResources),
    PageEntry<CGeneralVinOverIPDlg>(PAGE_VIN_OVER_IP, 3048, "Error creating CGeneralVinOverIPDlg-Dialog",
                                     AddGeneralVinOverIPDlgResources),
};

}  // namespace

// The result points into the constant table, so it stays valid for the whole run and the caller
// must not free it. Kinds 13 and 18 have no row, so they give null just like 0 or PAGE_KIND_LIMIT;
// test the result before using it.
const ConfigPageEntry* FindPageEntry(int kind) {
  for (const ConfigPageEntry& e : kPages)
    if (e.kind == kind) return &e;
  return nullptr;
}

void AddConfigPageResources(mfc::ResourceTable& table) {
  AddConfigMainDlgResources(table);
  // PAGE_ROUTING_IN shares its class, and so its template, with PAGE_NDIS_IN and carries no
  // function of its own. Without the test this loop would call through a null pointer.
  for (const ConfigPageEntry& e : kPages)
    if (e.addResources) e.addResources(table);
}

// A missing application counts as -1, so a page can still show texts in the locale's language. The
// pages keep the result and pass it to the text functions below.
int PageLanguage(const CConfigApp* app) { return ResolveLanguage(app ? app->Language : -1); }

// Each language has its own block of ids, 100 apart: text 6012 is read as 6012 for language 0,
// 6112 for language 1 and 6212 for language 2. The language must already be resolved, because a
// negative value would wrap around in the unsigned sum. Base ids must also leave the numbers 100
// and 200 above them free.
std::string PageString(int language, UINT id) {
  CString s;
  s.LoadString(id + 100 * static_cast<UINT>(language));
  return std::string(s.GetString());
}

void SetPageTexts(CWnd& page, int language, std::initializer_list<PageText> texts) {
  for (const PageText& t : texts) page.SetDlgItemText(t.control, PageString(language, t.string).c_str());
}

// The page's window owns the box, so the page takes no input until the user answers. Both
// temporary strings live until the call returns, which keeps their character pointers valid while
// the box is open. The result is the button the user chose.
int PageMessage(CWnd& page, int language, UINT text, UINT type) {
  return ::MessageBox(page.m_hWnd, PageString(language, text).c_str(), PageString(language, IDS_CAPTION).c_str(), type);
}

void InitPage(CDialog& page, HICON icon, CConfigApp*& app, DataBrowser*& model) {
  // The qualified name bypasses virtual dispatch. A plain call would land in the page's own
  // OnInitDialog, which calls InitPage again and would never end.
  page.CDialog::OnInitDialog();
  if (icon) {
    // TRUE sets the large icon and FALSE the small one.
    page.SetIcon(icon, TRUE);
    page.SetIcon(icon, FALSE);
  }
  // Both references are set even without an application, then to null. Pages test them before use,
  // so this must run before a page's SetLanguageTexts or SetValues.
  app = ConfigApp();
  model = app ? app->Model : nullptr;
}
