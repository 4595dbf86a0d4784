#pragma once
// "SMS Settings": the SMS service centres the COM-port driver sends
// through, one per mobile network (its dialling prefix), with protocol and
// comment. One list for the whole machine.
#include <string>

#include "platform/mfc/AfxWin.h"
#include "platform/mfc/Resources.h"
#include "windows/zelvisdn/pages/PageSupport.h"
#include "windows/zelvisdn/pages/SortListCtrl.h"

class CConfigApp;
class DataBrowser;

constexpr int IDD_SMS = 1052;
constexpr int IDC_SMS_NET_LABEL = 1165;
constexpr int IDC_SMS_NET = 1163;
constexpr int IDC_SMS_CENTRE_LABEL = 1160;
constexpr int IDC_SMS_CENTRE = 1161;
constexpr int IDC_SMS_PROTOCOL_LABEL = 1162;
constexpr int IDC_SMS_PROTOCOL = 1164;
constexpr int IDC_SMS_COMMENT_LABEL = 1114;
constexpr int IDC_SMS_COMMENT = 1166;
constexpr unsigned IDS_SMS_PROTOCOL = 5024;
constexpr unsigned IDS_SMS_NET_EXISTS = 5025;
constexpr unsigned IDS_SMS_NEEDS_PORT = 5026;
constexpr unsigned IDS_SMS_COMMENT = 3046;

class CSMSDlg : public CDialog {
 public:
  enum { IDD = IDD_SMS };

  explicit CSMSDlg(CWnd* parent = nullptr);

  // Fills the list from the model.
  void SetValues();
  void TransferDialogData();
  void SetLanguageTexts();

  // The protocol's text in the current language (empty for an unknown number),
  // and the number of a text (2, TAP, for an unknown one).
  std::string ProtocolText(int protocol) const;
  int ProtocolNumber(const std::string& text) const;

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  afx_msg void OnShowWindow(BOOL show, UINT status);
  afx_msg void OnFieldChange();
  afx_msg void OnAdd();
  afx_msg void OnReplace();
  afx_msg void OnDelete();
  afx_msg void OnRowClick(NMHDR* header, LRESULT* result);
  DECLARE_MESSAGE_MAP()

 private:
  struct Fields {
    std::string net, centre, comment;
    int protocol = 2;
  };
  void FillProtocolBox();
  void SetColumnTitles();
  bool FieldsComplete() const;
  // Reads the fields, cut to the lengths the driver takes.
  Fields ReadFields();
  bool NetInOtherRow(const std::string& net, int except) const;
  void WriteRow(int row, const Fields& f);
  void LoadSelectedRow();
  void UpdateButtons();

  CConfigApp* m_pApp = nullptr;
  int m_nLanguage = 0;
  DataBrowser* m_pModel = nullptr;
  CEdit m_net, m_centre, m_comment;
  CComboBox m_protocol;
  CSortListCtrl m_list;
  CPageChanges m_changes;
};

void AddSMSDlgResources(mfc::ResourceTable& table);
