/*
 * Turns a regional money text into a 32-bit count of hundredths and back. Reading and the overflow
 * check both pass the text through Normalise, which makes "." the decimal point, and then count in
 * 64 bits, so an oversized amount is noticed before it is narrowed. The separators are fixed at
 * construction, so later changes of the regional settings do not reach an existing field. While
 * typing, OnChar filters the key, lets the base class apply it and then checks the whole text.
 */
#include "windows/zelvisdn/pages/NumberEdit.h"

#include <string>

#include "windows/zelvisdn/model/VinUtil.h"

BEGIN_MESSAGE_MAP(CNumberEdit, CEdit)
  ON_WM_CHAR()
END_MESSAGE_MAP()

namespace {

constexpr unsigned long long kLimit = 0xFFFFFFFFull;

// The leading decimal digits of a text, saturated well above the 32-bit range.
unsigned long long LeadingNumber(const CString& text) {
  unsigned long long v = 0;
  for (const char* p = text; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + static_cast<unsigned>(*p - '0');
    // Stopping here keeps the next multiplication by 10, and the one by 100 in Hundredths, far
    // inside 64 bits however many digits follow.
    if (v > kLimit * 1000) return kLimit * 1000;
  }
  return v;
}

// The amount of a normalised text in hundredths (saturated), and whether
// more than two decimals were given.
unsigned long long Hundredths(const CString& normal, bool* truncated) {
  int dot = normal.Find('.');
  if (truncated) *truncated = false;
  if (dot == -1) return LeadingNumber(normal) * 100;
  CString whole = normal.Left(dot);
  CString fraction = normal.Mid(dot + 1);
  if (fraction.GetLength() > 2) {
    fraction = fraction.Left(2);
    if (truncated) *truncated = true;
  }
  while (fraction.GetLength() < 2) fraction += '0';
  // Joining the digits avoids fractions: "12.5" becomes "12" and "50", read as 1250, and ".05"
  // becomes "05", read as 5.
  return LeadingNumber(whole + fraction);
}

}  // namespace

CNumberEdit::CNumberEdit() {
  std::string currency, decimal, monDecimal, monThousand;
  CCurrencySettings s{"$", ".", ".", ","};  // when the regional settings cannot be read
  if (CVinUtil::GetCurrencySettings(currency, decimal, monDecimal, monThousand)) {
    s.strCurrency = currency;
    s.strDecimal = decimal;
    s.strMonDecimal = monDecimal;
    s.strMonThousand = monThousand;
  }
  Init(s);
}

CNumberEdit::CNumberEdit(const CCurrencySettings& settings) { Init(settings); }

void CNumberEdit::Init(const CCurrencySettings& settings) {
  m_strCurrency = settings.strCurrency;
  m_strDecimal = settings.strDecimal;
  m_strMonDecimal = settings.strMonDecimal;
  m_strMonThousand = settings.strMonThousand;
  m_strAccepted = CString("0123456789") + m_strDecimal;
}

CString CNumberEdit::Normalise(const CString& text) const {
  CString s = text;
  TCHAR typed = m_strDecimal.IsEmpty() ? 0 : m_strDecimal[0];
  TCHAR thousand = m_strMonThousand.IsEmpty() ? 0 : m_strMonThousand[0];
  TCHAR decimal = m_strMonDecimal.IsEmpty() ? 0 : m_strMonDecimal[0];
  // A typed decimal point that the settings also use as thousands separator
  // stays a decimal point.
  if (thousand && thousand != typed && thousand != decimal) s.Remove(thousand);
  if (decimal) s.Replace(decimal, '.');
  if (typed) s.Replace(typed, '.');
  // Leading zeros go, but a point ends the search: "0042.10" starts at the 4 and "0.05" becomes
  // ".05". A text of zeros alone has no match and stays.
  int first = s.FindOneOf("123456789.");
  if (first > 0) s = s.Mid(first);
  // Without a point the zeros belong to the whole amount, so "100" must keep them.
  if (s.Find('.') != -1) s.TrimRight('0');
  return s;
}

bool CNumberEdit::Overflows(const CString& text) const {
  CString normal = Normalise(text);
  int dot = normal.Find('.');
  if (LeadingNumber(dot == -1 ? normal : normal.Left(dot)) > kMaxWhole) return true;
  return Hundredths(normal, nullptr) > kLimit;
}

DWORD CNumberEdit::GetValue() {
  CString text;
  GetWindowText(text);
  CString normal = Normalise(text);
  bool truncated = false;
  unsigned long long value = Hundredths(normal, &truncated);
  // This check comes before the narrowing casts below, which would otherwise wrap a large amount
  // to a small one.
  if (Overflows(text)) {
    SetWindowText("0");
    return 0;
  }
  if (truncated) SetValue(static_cast<DWORD>(value));
  return static_cast<DWORD>(value);
}

void CNumberEdit::SetValue(DWORD hundredths) {
  CString text;
  text.Format("%lu.%02lu", static_cast<unsigned long>(hundredths / 100), static_cast<unsigned long>(hundredths % 100));
  if (!m_strMonDecimal.IsEmpty()) text.Replace('.', m_strMonDecimal[0]);
  SetWindowText(text);
}

void CNumberEdit::OnChar(UINT ch, UINT repeat, UINT flags) {
  auto c = static_cast<TCHAR>(static_cast<unsigned char>(ch));
  if (ch != 8 && (ch == 0 || m_strAccepted.Find(c) == -1)) return;
  if (!m_strDecimal.IsEmpty() && c == m_strDecimal[0]) {
    int start = 0, end = 0;
    GetSel(start, end);
    CString text;
    GetWindowText(text);
    // The selection is left out because the key will replace it. In "12,75" with ",7" selected,
    // "125" remains and a new comma is accepted.
    if ((text.Left(start) + text.Mid(end)).Find(c) != -1) return;
  }
  // The base class must insert the character first, as the overflow check reads the text that
  // results.
  CEdit::OnChar(ch, repeat, flags);
  CString text;
  GetWindowText(text);
  if (Overflows(text)) SetWindowText("0");
}
