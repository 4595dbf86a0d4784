/*
 * Shows driver, firmware, library and applet versions on a read-only page and passes clicks on its
 * tool buttons to the code shared by the information pages. On creation the page fetches the
 * application and model, then its texts, then its values; the later steps depend on the pointers
 * set by the first. Nothing flows back to the model, so values are only copied from it into the
 * controls. The template is built in code with German texts, which the language step replaces.
 */
#include "windows/zelvisdn/pages/GeneralDlg.h"

#include "windows/zelvisdn/model/ConfigApp.h"
#include "windows/zelvisdn/model/DataBrowser.h"
#include "windows/zelvisdn/pages/ConfigPages.h"
#include "windows/zelvisdn/pages/InfoPage.h"
#include "windows/zelvisdn/pages/PageSupport.h"
#include "windows/zelvisdn/pages/Resource.h"

// One handler serves the whole id range. A new tool button needs an id inside this range and a
// case in RunInfoTool, or clicking it does nothing.
BEGIN_MESSAGE_MAP(CGeneralDlg, CDialog)
  ON_CONTROL_RANGE(BN_CLICKED, IDC_INFO_FIRST_TOOL, IDC_INFO_LAST_TOOL, &CGeneralDlg::OnTool)
END_MESSAGE_MAP()

CGeneralDlg::CGeneralDlg(CWnd* parent) : CDialog(IDD, parent) {
  m_hIcon = PageIcon();
}

BOOL CGeneralDlg::OnInitDialog() {
  // Fills m_pApp and m_pModel, which the next two calls read. With the pointers still null, the
  // texts would fall back to the locale's language and the values would stay blank.
  InitPage(*this, m_hIcon, m_pApp, m_pModel);
  SetLanguageTexts();
  SetValues();
  return TRUE;
}

// Returning TRUE marks the message as handled, so Escape never reaches the dialog's default
// handling, which would cancel the page inside its window.
BOOL CGeneralDlg::PreTranslateMessage(MSG* msg) { return SwallowsPageKey(msg) || CDialog::PreTranslateMessage(msg); }

void CGeneralDlg::SetLanguageTexts() {
  // Kept in the member because OnTool later needs the same language for its messages.
  m_nLanguage = PageLanguage(m_pApp);
  // The WAN row is labelled as the NET driver when that one is installed. Without a model the WAN
  // label is used. The choice is made at run time, so the unsigned suffixes on the two ids are
  // required: a signed value would be a narrowing conversion inside the braces.
  bool net = m_pModel && m_pModel->IsZelvNetInstalled();
  SetPageTexts(*this, m_nLanguage,
               {{IDC_INFO_VERSION_GROUP, 6012},
                {IDC_INFO_MAIN_LABEL, 6021},
                {IDC_INFO_DATE_LABEL, 6022},
                {IDC_INFO_WAN_LABEL, net ? 6023u : 6013u},
                {IDC_INFO_CAPI_LABEL, 6014},
                {IDC_INFO_COM_LABEL, 6015},
                {IDC_INFO_FIRMWARE_LABEL, 6016},
                {IDC_INFO_CAPIDLL_LABEL, 6017},
                {IDC_INFO_CPL_LABEL, 6018},
                {IDC_INFO_SYSTEM_GROUP, 6004},
                {IDC_INFO_OS_LABEL, 6005},
                {IDC_INFO_OS_MORE_LABEL, 6006},
                {IDC_INFO_TOOLS_GROUP, IDS_INFO_TOOLS},
                {IDC_INFO_TRACE, 6008},
                {IDC_INFO_PHONEBOOK, 6010},
                {IDC_INFO_PRINT, 6011},
                {IDC_INFO_CONNECTION, IDS_INFO_CONNECTION}});
}

// Can be called again whenever the page is shown, since it overwrites every value control from the
// model. Without a model the controls keep what they have. A driver version of four zeros appears
// as an empty field.
void CGeneralDlg::SetValues() {
  if (!m_pModel) return;
  DataBrowser& m = *m_pModel;
  SetDlgItemText(IDC_INFO_MAIN, m.DriverVersion.c_str());
  SetDlgItemText(IDC_INFO_DATE, m.DriverDate.c_str());
  SetDlgItemText(IDC_INFO_WAN, DriverVersionText(m.WanDriverVersion).c_str());
  SetDlgItemText(IDC_INFO_CAPI, DriverVersionText(m.CapiDriverVersion).c_str());
  SetDlgItemText(IDC_INFO_COM, DriverVersionText(m.ComDriverVersion).c_str());
  SetDlgItemText(IDC_INFO_FIRMWARE, m.FirmwareVersion.c_str());
  SetDlgItemText(IDC_INFO_CAPIDLL, m.ControllerUtil().GetCapiVersionText().c_str());
  SetDlgItemText(IDC_INFO_CPL, m.CplVersion().c_str());
  SetSystemInfo(*this, m);
}


void CGeneralDlg::OnTool(UINT id) { RunInfoTool(*this, id, m_pApp, m_pModel, m_nLanguage); }

void AddGeneralDlgResources(mfc::ResourceTable& t) {
  using namespace mfc;
  AddInfoStrings(t);
  DialogTemplate d = PageTemplate(CGeneralDlg::IDD);
  d.Add(GroupBox("Versions-Informationen", IDC_INFO_VERSION_GROUP, 5, 5, 231, 112));
  const struct {
    int label, value;
    const char* text;
  } rows[] = {{IDC_INFO_MAIN_LABEL, IDC_INFO_MAIN, "Hauptversion"},
              {IDC_INFO_DATE_LABEL, IDC_INFO_DATE, "Datum"},
              {IDC_INFO_WAN_LABEL, IDC_INFO_WAN, "WAN-Treiber"},
              {IDC_INFO_CAPI_LABEL, IDC_INFO_CAPI, "CAPI-Treiber"},
              {IDC_INFO_COM_LABEL, IDC_INFO_COM, "COM-Port-Treiber"},
              {IDC_INFO_FIRMWARE_LABEL, IDC_INFO_FIRMWARE, "Firmware"},
              {IDC_INFO_CAPIDLL_LABEL, IDC_INFO_CAPIDLL, "CAPI2032-DLL"},
              {IDC_INFO_CPL_LABEL, IDC_INFO_CPL, "ZelvISDN.CPL"}};
  // Eight rows, 12 units apart, start at 17, so the last one begins at 101 and ends at 110, inside
  // the group that ends at 117. Another row would need a taller group and would push down the
  // groups at 120 and 162.
  int y = 17;
  for (const auto& r : rows) {
    d.Add(LText(r.text, r.label, 12, y, 80, 9)).Add(LText("", r.value, 100, y, 130, 9));
    y += 12;
  }
  AddSystemGroup(d, 120);
  // This group ends at 212 of the 220 units a page has, which leaves no room for a third row of
  // buttons.
  d.Add(GroupBox("Werkzeuge", IDC_INFO_TOOLS_GROUP, 5, 162, 231, 50))
      .Add(PushButton("Trace-Programm", IDC_INFO_TRACE, 12, 174, 105, 14))
      .Add(PushButton("DF\xDC-Telefonbuch", IDC_INFO_PHONEBOOK, 124, 174, 105, 14))
      .Add(PushButton("Einstellungen sichern", IDC_INFO_PRINT, 12, 192, 105, 14))
      .Add(PushButton("Verbindungsart", IDC_INFO_CONNECTION, 124, 192, 105, 14));
  t.AddDialog(d);
}
