/*
 * Shows the applet version and the system data and offers a single tool, the choice of connection
 * mode. It follows the same sequence as the other information pages: bind application and model,
 * set texts, set values, then hand clicks to the shared dispatcher. It reads no CAPI or driver
 * data.
 */
#include "windows/zelvisdn/pages/GeneralVinOverIPDlg.h"

#include "windows/zelvisdn/model/ConfigApp.h"
#include "windows/zelvisdn/model/DataBrowser.h"
#include "windows/zelvisdn/pages/ConfigPages.h"
#include "windows/zelvisdn/pages/InfoPage.h"
#include "windows/zelvisdn/pages/PageSupport.h"
#include "windows/zelvisdn/pages/Resource.h"

BEGIN_MESSAGE_MAP(CGeneralVinOverIPDlg, CDialog)
  ON_CONTROL_RANGE(BN_CLICKED, IDC_INFO_FIRST_TOOL, IDC_INFO_LAST_TOOL, &CGeneralVinOverIPDlg::OnTool)
END_MESSAGE_MAP()

CGeneralVinOverIPDlg::CGeneralVinOverIPDlg(CWnd* parent) : CDialog(IDD, parent) {
  m_hIcon = PageIcon();
}

BOOL CGeneralVinOverIPDlg::OnInitDialog() {
  // The two calls below rely on the pointers set here.
  InitPage(*this, m_hIcon, m_pApp, m_pModel);
  SetLanguageTexts();
  SetValues();
  return TRUE;
}

BOOL CGeneralVinOverIPDlg::PreTranslateMessage(MSG* msg) {
  return SwallowsPageKey(msg) || CDialog::PreTranslateMessage(msg);
}

// Stores the resolved language as well as applying it, so that a tool started later speaks the
// same language as the labels.
void CGeneralVinOverIPDlg::SetLanguageTexts() {
  m_nLanguage = PageLanguage(m_pApp);
  SetPageTexts(*this, m_nLanguage,
               {{IDC_INFO_SYSTEM_GROUP, 6004},
                {IDC_INFO_OS_LABEL, 6005},
                {IDC_INFO_OS_MORE_LABEL, 6006},
                {IDC_INFO_TOOLS_GROUP, IDS_INFO_TOOLS},
                {IDC_INFO_CONNECTION, IDS_INFO_CONNECTION}});
}

// Without a model nothing is written and the template's empty value fields remain.
void CGeneralVinOverIPDlg::SetValues() {
  if (!m_pModel) return;
  SetDlgItemText(IDC_INFO_CPL, m_pModel->CplVersion().c_str());
  // The page has no phonebook button to show or hide.
  SetSystemInfo(*this, *m_pModel);
}


// Passes the pointers on unchecked, because RunInfoTool returns at once if either is null.
void CGeneralVinOverIPDlg::OnTool(UINT id) { RunInfoTool(*this, id, m_pApp, m_pModel, m_nLanguage); }

void AddGeneralVinOverIPDlgResources(mfc::ResourceTable& t) {
  using namespace mfc;
  AddInfoStrings(t);
  DialogTemplate d = PageTemplate(CGeneralVinOverIPDlg::IDD);
  d.Add(GroupBox("Versions-Informationen", IDC_INFO_VERSION_GROUP, 5, 5, 231, 26))
      .Add(LText("ZelvISDN.CPL", IDC_INFO_CPL_LABEL, 12, 16, 80, 9))
      .Add(LText("", IDC_INFO_CPL, 100, 16, 130, 9));
  // Placed at 35, the group ends at 73, just above the tools group at 77. Its two rows fall at 46
  // and 58.
  AddSystemGroup(d, 35);
  d.Add(GroupBox("Werkzeuge", IDC_INFO_TOOLS_GROUP, 5, 77, 231, 32))
      .Add(PushButton("Verbindungsart", IDC_INFO_CONNECTION, 12, 89, 105, 14));
  t.AddDialog(d);
}
