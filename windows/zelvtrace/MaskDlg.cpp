/*
 * Edits a 32-bit mask through 32 check boxes and a hexadecimal field. Both change m_dwMask at once
 * and then refresh the other view, so OK has nothing left to collect.
 */
#include "windows/zelvtrace/MaskDlg.h"

#include <cstdio>
#include <cstdlib>

#include "windows/zelvtrace/ZTrace.h"

BEGIN_MESSAGE_MAP(CMaskDlg, CDialog)
  ON_CONTROL_RANGE(BN_CLICKED, IDC_BIT0, IDC_BIT0 + 31, &CMaskDlg::OnBit)
  ON_EN_CHANGE(IDC_BITMASK, &CMaskDlg::OnMaskChange)
END_MESSAGE_MAP()

BOOL CMaskDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetWindowText(TraceText(IDS_TITLE));
  SetDlgItemText(IDC_GROUP_BITMASK, TraceText(IDS_BITMASK_GROUP));
  SetDlgItemText(IDC_LABEL_BITMASK, TraceText(IDS_BITMASK));
  SetDlgItemText(IDCANCEL, TraceText(IDS_CANCEL));
  // Eight hexadecimal digits are exactly 32 bits.
  static_cast<CEdit*>(GetDlgItem(IDC_BITMASK))->LimitText(8);
  ShowText();
  ShowBits();
  return TRUE;
}

void CMaskDlg::ShowBits() {
  for (int bit = 0; bit < 32; ++bit) CheckDlgButton(IDC_BIT0 + bit, (m_dwMask >> bit) & 1 ? BST_CHECKED : BST_UNCHECKED);
}

void CMaskDlg::ShowText() {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", m_dwMask);
  // Setting the text sends EN_CHANGE before the call returns; the flag makes OnMaskChange ignore
  // it.
  m_bUpdating = true;
  SetDlgItemText(IDC_BITMASK, text);
  m_bUpdating = false;
}

void CMaskDlg::OnBit(UINT id) {
  DWORD bit = 1u << (id - IDC_BIT0);
  if (IsDlgButtonChecked(static_cast<int>(id)))
    m_dwMask |= bit;
  else
    m_dwMask &= ~bit;
  ShowText();
}

void CMaskDlg::OnMaskChange() {
  if (m_bUpdating) return;
  char text[16] = {};
  GetDlgItemText(IDC_BITMASK, text, sizeof text);
  // Reading stops at the first character that is not a hexadecimal digit: "12G4" gives 0x12, an
  // empty field 0. The field is not rewritten, so typing is not disturbed.
  m_dwMask = static_cast<DWORD>(std::strtoul(text, nullptr, 16));
  ShowBits();
}

void CMaskDlg::OnOK() { EndDialog(IDOK); }
