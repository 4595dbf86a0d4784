#pragma once
// The mask window: the 32 bits of a trace mask as check boxes and as a
// hexadecimal text, each following the other.
#include "platform/mfc/AfxWin.h"
#include "windows/zelvtrace/Resource.h"

class CMaskDlg : public CDialog {
 public:
  enum { IDD = IDD_MASK };
  explicit CMaskDlg(DWORD mask, CWnd* parent = nullptr) : CDialog(IDD, parent), m_dwMask(mask) {}
  DWORD m_dwMask;

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;
  afx_msg void OnBit(UINT id);
  afx_msg void OnMaskChange();
  DECLARE_MESSAGE_MAP()

 private:
  void ShowBits();
  void ShowText();
  bool m_bUpdating = false;
};
