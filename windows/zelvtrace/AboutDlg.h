#pragma once
// The about box: the program's version, legal notice and comments from its
// version block.
#include "platform/mfc/AfxWin.h"
#include "windows/zelvtrace/Resource.h"

class CAboutDlg : public CDialog {
 public:
  enum { IDD = IDD_ABOUTBOX };
  explicit CAboutDlg(CWnd* parent = nullptr) : CDialog(IDD, parent) {}

 protected:
  BOOL OnInitDialog() override;
};
