/*
 * Edits two settings of the controller chosen in the box: SetValues brings them from the model to
 * the controls, TransferDialogData brings changed ones back.
 */
#pragma once
// "NDIS Settings": the B-channel protocol of dial-up connections and call
// bumping, per controller.
#include "platform/mfc/AfxWin.h"
#include "platform/mfc/Resources.h"
#include "windows/zelvisdn/pages/PageSupport.h"

class CConfigApp;
class DataBrowser;

constexpr int IDD_NDIS_GENERAL = 1165;
constexpr int IDC_NDISG_PROTOCOL_LABEL = 1067;
constexpr int IDC_NDISG_PROTOCOL = 1103;
constexpr int IDC_NDISG_CALLBUMPING = 1037;
constexpr int IDC_NDISG_CALLBUMPING_LABEL = 1038;
constexpr int IDC_NDISG_RAS_LIST = 1179;
constexpr unsigned IDS_NDISG_PROTOCOL = 9013;
constexpr unsigned IDS_NDISG_CALLBUMPING = 9014;

class CNdisGeneralDlg : public CDialog {
 public:
  enum { IDD = IDD_NDIS_GENERAL };

  explicit CNdisGeneralDlg(CWnd* parent = nullptr);

  void SetValues(int controller);
  // -1: the controller shown.
  void TransferDialogData(int controller = -1);
  // Reads the language from the application anew, so it can be called while the page is open.
  void SetLanguageTexts();

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  afx_msg void OnShowWindow(BOOL show, UINT status);
  afx_msg void OnSelchangeController();
  afx_msg void OnSelchangeProtocol();
  afx_msg void OnCallBumping();
  afx_msg void OnRasListClick(NMHDR* header, LRESULT* result);
  DECLARE_MESSAGE_MAP()

 private:
  CConfigApp* m_pApp = nullptr;
  int m_nLanguage = 0;
  DataBrowser* m_pModel = nullptr;
  // Index of the controller shown, and the target of a transfer called with -1.
  int m_nController = 0;
  CComboBox m_controllers;
  CComboBox m_protocol;
  CButton m_callBumping;
  // Remembers whether the user edited something since the last load or transfer; without an edit a
  // transfer leaves the model alone.
  CPageChanges m_changes;
};

// Adds the template that IDD names and the page's own strings; the dialog needs both to open.
void AddNdisGeneralDlgResources(mfc::ResourceTable& table);
