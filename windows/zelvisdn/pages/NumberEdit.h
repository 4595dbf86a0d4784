#pragma once
// An edit field for a money amount with two decimals, in the user's regional
// format, read and written as an unsigned 32-bit number of hundredths.
#include "platform/mfc/AfxWin.h"

// The separators of the user's regional settings (GetCurrencySettings).
struct CCurrencySettings {
  CString strCurrency;
  CString strDecimal;      // typed as the decimal point
  CString strMonDecimal;   // the decimal point of amounts
  CString strMonThousand;  // the thousands separator of amounts
};

class CNumberEdit : public CEdit {
 public:
  // The largest whole amount whose hundredths fit in 32 bits.
  static constexpr DWORD kMaxWhole = 42949672;

  // Reads the user's regional settings once.
  CNumberEdit();
  explicit CNumberEdit(const CCurrencySettings& settings);

  // The amount of the shown text in hundredths. A text whose amount does not
  // fit in 32 bits shows "0" and reads as 0; more than two decimals are cut
  // off and the field shows the amount that was read.
  DWORD GetValue();
  void SetValue(DWORD hundredths);

  // The normalised form of a text ("." as decimal point, no thousands
  // separators, no leading zeros, no trailing decimal zeros).
  CString Normalise(const CString& text) const;

 protected:
  afx_msg void OnChar(UINT ch, UINT repeat, UINT flags);
  DECLARE_MESSAGE_MAP()

 private:
  void Init(const CCurrencySettings& settings);
  bool Overflows(const CString& text) const;

  CString m_strAccepted;
  CString m_strCurrency;
  CString m_strDecimal;
  CString m_strMonDecimal;
  CString m_strMonThousand;
};
