/*
 * Shows the maker and version of the installed CAPI library, the applet version and the system
 * data, without the driver and firmware rows of the own CAPI's page. Creation binds the
 * application and model first, then sets texts and values, and tool clicks go to the shared
 * dispatcher. The page only displays, so leaving it transfers nothing.
 */
#include "windows/zelvisdn/pages/GeneralFCapiDlg.h"

#include "windows/zelvisdn/model/ConfigApp.h"
#include "windows/zelvisdn/model/DataBrowser.h"
#include "windows/zelvisdn/pages/ConfigPages.h"
#include "windows/zelvisdn/pages/InfoPage.h"
#include "windows/zelvisdn/pages/PageSupport.h"
#include "windows/zelvisdn/pages/Resource.h"

// The range covers ids this page has no button for, such as the trace tool; those clicks simply
// cannot occur here.
BEGIN_MESSAGE_MAP(CGeneralFCapiDlg, CDialog)
  ON_CONTROL_RANGE(BN_CLICKED, IDC_INFO_FIRST_TOOL, IDC_INFO_LAST_TOOL, &CGeneralFCapiDlg::OnTool)
END_MESSAGE_MAP()

CGeneralFCapiDlg::CGeneralFCapiDlg(CWnd* parent) : CDialog(IDD, parent) {
  m_hIcon = PageIcon();
}

BOOL CGeneralFCapiDlg::OnInitDialog() {
  // Has to come first, because the language and the values are both read through the pointers it
  // sets.
  InitPage(*this, m_hIcon, m_pApp, m_pModel);
  SetLanguageTexts();
  SetValues();
  return TRUE;
}

BOOL CGeneralFCapiDlg::PreTranslateMessage(MSG* msg) {
  // Escape is consumed before the dialog sees it; other keys take the normal route, so Tab and
  // Enter keep their dialog meaning.
  return SwallowsPageKey(msg) || CDialog::PreTranslateMessage(msg);
}

// Can run again after a change of language: it resolves the language anew, rewrites the labels and
// stores the result for OnTool.
void CGeneralFCapiDlg::SetLanguageTexts() {
  m_nLanguage = PageLanguage(m_pApp);
  SetPageTexts(*this, m_nLanguage,
               {{IDC_INFO_CAPI_GROUP, 6001},
                {IDC_INFO_CAPI_VERSION_LABEL, 6002},
                {IDC_INFO_CAPI_MAKER_LABEL, 6003},
                {IDC_INFO_SYSTEM_GROUP, 6004},
                {IDC_INFO_OS_LABEL, 6005},
                {IDC_INFO_OS_MORE_LABEL, 6006},
                {IDC_INFO_TOOLS_GROUP, IDS_INFO_TOOLS},
                {IDC_INFO_PHONEBOOK, 6010},
                {IDC_INFO_PRINT, 6011},
                {IDC_INFO_CONNECTION, IDS_INFO_CONNECTION}});
}

// The maker and the version are asked of the controller utility on each call, while the rest comes
// from the model directly. SetSystemInfo also decides whether the phonebook button is visible.
void CGeneralFCapiDlg::SetValues() {
  if (!m_pModel) return;
  DataBrowser& m = *m_pModel;
  SetDlgItemText(IDC_INFO_CAPI_MAKER, m.ControllerUtil().GetCapiManufacturer().c_str());
  SetDlgItemText(IDC_INFO_CAPI_VERSION, m.ControllerUtil().GetCapiVersionText().c_str());
  SetDlgItemText(IDC_INFO_CPL, m.CplVersion().c_str());
  SetSystemInfo(*this, m);
}


void CGeneralFCapiDlg::OnTool(UINT id) { RunInfoTool(*this, id, m_pApp, m_pModel, m_nLanguage); }

void AddGeneralFCapiDlgResources(mfc::ResourceTable& t) {
  using namespace mfc;
  // Adds the texts this page shares with the other information pages, so its labels do not depend
  // on another page having been registered.
  AddInfoStrings(t);
  DialogTemplate d = PageTemplate(CGeneralFCapiDlg::IDD);
  d.Add(GroupBox("CAPI-Informationen", IDC_INFO_CAPI_GROUP, 5, 5, 231, 38))
      .Add(LText("Version", IDC_INFO_CAPI_VERSION_LABEL, 12, 16, 80, 9))
      .Add(LText("", IDC_INFO_CAPI_VERSION, 100, 16, 130, 9))
      .Add(LText("Hersteller", IDC_INFO_CAPI_MAKER_LABEL, 12, 28, 80, 9))
      .Add(LText("", IDC_INFO_CAPI_MAKER, 100, 28, 130, 9))
      .Add(GroupBox("Versions-Informationen", IDC_INFO_VERSION_GROUP, 5, 46, 231, 26))
      .Add(LText("ZelvISDN.CPL", IDC_INFO_CPL_LABEL, 12, 57, 80, 9))
      .Add(LText("", IDC_INFO_CPL, 100, 57, 130, 9));
  // The group is 38 units high and ends at 114, which leaves a gap of 4 before the tools group at
  // 118. Moving one means moving the other.
  AddSystemGroup(d, 76);
  d.Add(GroupBox("Werkzeuge", IDC_INFO_TOOLS_GROUP, 5, 118, 231, 50))
      .Add(PushButton("DF\xDC-Telefonbuch", IDC_INFO_PHONEBOOK, 12, 130, 105, 14))
      .Add(PushButton("Einstellungen sichern", IDC_INFO_PRINT, 124, 130, 105, 14))
      .Add(PushButton("Verbindungsart", IDC_INFO_CONNECTION, 12, 148, 105, 14));
  t.AddDialog(d);
}
