// Dialog data exchange and validation (DDX_ and DDV_), with the class
// library's own messages for values that do not parse or fit.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/mfc/AfxWin.h"
#include "platform/mfc/Internal.h"

using namespace mfc::detail;

namespace {

// A dialog's exchange routine calls the DDX_ functions to move values between controls and
// variables, in the direction m_bSaveAndValidate gives, and the DDV_ functions to check them. A
// DDX_ function first prepares its control, which records it in the CDataExchange as the last one
// used. When a value is refused, a message is shown and Fail puts the focus on that recorded
// control and throws, which ends the whole exchange. A DDV_ call therefore belongs directly after
// the DDX_ call for the same control.
const char kParseInt[] = "Please enter an integer.";
const char kParseUInt[] = "Please enter a positive integer.";
const char kParseReal[] = "Please enter a number.";
const char kParseByte[] = "Please enter an integer between 0 and 255.";

void Complain(const CString& text) { AfxMessageBox(text, MB_ICONEXCLAMATION); }

CString WindowText(HWND h) {
  CString s;
  CWnd::FromHandle(h)->GetWindowText(s);
  return s;
}

// Integer text as the class library reads it: blanks around, an optional
// sign, at least one digit and nothing else. Values out of range do not parse.
bool ParseInteger(const CString& text, bool isSigned, long long min, long long max, long long* out) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '-' || *p == '+') {
    if (*p == '-' && !isSigned) return false;
    negative = *p == '-';
    ++p;
  }
  if (*p < '0' || *p > '9') return false;
  long long v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + (*p - '0');
    // Checking after every digit stops the number long before long long could overflow, however
    // many digits were typed. The caller's narrower limits are applied after the sign.
    if (v > 0xFFFFFFFFLL) return false;
    ++p;
  }
  while (*p == ' ' || *p == '\t') ++p;
  if (*p) return false;
  if (negative) v = -v;
  // The limits are tested on the signed value, so for an int -2147483648 is accepted and
  // 2147483648 is refused. On any refusal *out stays untouched.
  if (v < min || v > max) return false;
  *out = v;
  return true;
}

// The shared body of the integer DDX_Text overloads. The limits come from the caller and must fit
// T, as the cast back to T does not check. On bad input Fail throws, so the assignment is not
// reached and value keeps its old content.
template <class T>
void TextInteger(CDataExchange* dx, int id, T& value, bool isSigned, long long min, long long max, const char* message) {
  HWND h = dx->PrepareEditCtrl(id);
  if (dx->m_bSaveAndValidate) {
    long long v = 0;
    if (!ParseInteger(WindowText(h), isSigned, min, max, &v)) {
      Complain(message);
      dx->Fail();
    }
    value = static_cast<T>(v);
  } else {
    CString s;
    if (isSigned) s.Format("%lld", static_cast<long long>(value));
    else s.Format("%llu", static_cast<unsigned long long>(value));
    ::SetWindowText(h, s);
  }
}

// The bounds are taken as long long so that signed and unsigned checks can share one format: a
// DWORD limit of 4000000000 prints as such and not as a negative number.
void RangeFail(CDataExchange* dx, long long min, long long max) {
  CString s;
  s.Format("Please enter an integer between %lld and %lld.", min, max);
  Complain(s);
  dx->Fail();
}

}  // namespace

// A missing control is an error in the program and not in the user's input, so it is reported and
// thrown here without moving the focus. On success the edit mark is cleared, so one left by an
// earlier edit control does not carry over.
HWND CDataExchange::PrepareCtrl(int id) {
  HWND h = ::GetDlgItem(m_pDlgWnd->m_hWnd, id);
  if (!h) {
    ReportFailure(Cat("data exchange: the dialog has no control ", std::to_string(id)));
    AfxThrowUserException();
  }
  m_hWndLastControl = h;
  m_bEditLastControl = FALSE;
  return h;
}

// The mark is set after PrepareCtrl because that call resets it. Fail and DDV_MaxChars rely on it
// before sending edit messages.
HWND CDataExchange::PrepareEditCtrl(int id) {
  HWND h = PrepareCtrl(id);
  m_bEditLastControl = TRUE;
  return h;
}

// Does not return: the exception unwinds through the DDX_ or DDV_ caller. While saving, the faulty
// control gets the focus, and in an edit control 0 and -1 select the whole text so that typing
// replaces it.
void CDataExchange::Fail() {
  if (m_bSaveAndValidate && m_hWndLastControl) {
    ::SetFocus(m_hWndLastControl);
    if (m_bEditLastControl) ::SendMessage(m_hWndLastControl, EM_SETSEL, 0, -1);
  }
  AfxThrowUserException();
}

void DDX_Text(CDataExchange* dx, int id, CString& value) {
  HWND h = dx->PrepareEditCtrl(id);
  if (dx->m_bSaveAndValidate) value = WindowText(h);
  else ::SetWindowText(h, value);
}

void DDX_Text(CDataExchange* dx, int id, int& value) { TextInteger(dx, id, value, true, INT_MIN, INT_MAX, kParseInt); }
// A Windows long has 32 bits, so the int limits apply to it as well.
void DDX_Text(CDataExchange* dx, int id, long& value) { TextInteger(dx, id, value, true, INT_MIN, INT_MAX, kParseInt); }
void DDX_Text(CDataExchange* dx, int id, short& value) { TextInteger(dx, id, value, true, SHRT_MIN, SHRT_MAX, kParseInt); }
void DDX_Text(CDataExchange* dx, int id, UINT& value) { TextInteger(dx, id, value, false, 0, 0xFFFFFFFFLL, kParseUInt); }
void DDX_Text(CDataExchange* dx, int id, BYTE& value) { TextInteger(dx, id, value, false, 0, 255, kParseByte); }

void DDX_Text(CDataExchange* dx, int id, double& value) {
  HWND h = dx->PrepareEditCtrl(id);
  if (dx->m_bSaveAndValidate) {
    CString s = WindowText(h);
    s.Trim();
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // otherwise refuse a good number.
    errno = 0;
    double v = std::strtod(s, &end);
    // An empty text needs its own test: strtod would return 0 with end at the terminator, which
    // looks like success. A non-null *end means leftover characters, as in "12abc".
    if (s.IsEmpty() || *end || errno == ERANGE) {
      Complain(kParseReal);
      dx->Fail();
    }
    value = v;
  } else {
    CString s;
    // Fifteen significant digits survive the trip through a double, so 0.1 is shown as 0.1 and not
    // with rounding noise.
    s.Format("%.15g", value);
    ::SetWindowText(h, s);
  }
}

void DDX_Check(CDataExchange* dx, int id, int& value) {
  HWND h = dx->PrepareCtrl(id);
  if (dx->m_bSaveAndValidate) value = static_cast<int>(::SendMessage(h, BM_GETCHECK, 0, 0));
  else ::SendMessage(h, BM_SETCHECK, static_cast<WPARAM>(value), 0);
}

// The id names the first button of a group, and value is the position of the checked one, or -1
// for none. In a group of three with the second checked, saving gives 1. Loading with -1 unchecks
// all of them.
void DDX_Radio(CDataExchange* dx, int id, int& value) {
  HWND h = dx->PrepareCtrl(id);
  if (dx->m_bSaveAndValidate) value = -1;
  int index = 0;
  for (HWND c = h; c; c = ::GetWindow(c, GW_HWNDNEXT), ++index) {
    // The walk follows the window order and ends at the next control that starts a group. The
    // first button is exempt because it normally carries WS_GROUP itself. A control that is not a
    // radio button ends the walk too.
    if (c != h && (::GetWindowLong(c, GWL_STYLE) & WS_GROUP)) break;
    if (!(::SendMessage(c, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON)) break;
    if (dx->m_bSaveAndValidate) {
      if (::SendMessage(c, BM_GETCHECK, 0, 0)) value = index;
    } else {
      ::SendMessage(c, BM_SETCHECK, index == value ? BST_CHECKED : BST_UNCHECKED, 0);
    }
  }
}

// Without a selection the control reports CB_ERR, which is -1, so -1 stands for no choice in both
// directions.
void DDX_CBIndex(CDataExchange* dx, int id, int& index) {
  HWND h = dx->PrepareCtrl(id);
  if (dx->m_bSaveAndValidate) index = static_cast<int>(::SendMessage(h, CB_GETCURSEL, 0, 0));
  else ::SendMessage(h, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

namespace {
CString ComboText(HWND h) {
  int i = static_cast<int>(::SendMessage(h, CB_GETCURSEL, 0, 0));
  // With nothing selected, the text may have been typed into the edit part, so the window text is
  // used.
  if (i == -1) return WindowText(h);
  auto n = static_cast<int>(::SendMessage(h, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0));
  // A length error is negative and would turn into a huge size in the cast, so it counts as 0 and
  // leaves a one-byte buffer.
  std::string buf(static_cast<std::size_t>(n > 0 ? n : 0) + 1, '\0');
  ::SendMessage(h, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf.data()));
  return CString(buf.c_str());
}
CString ListText(HWND h) {
  int i = static_cast<int>(::SendMessage(h, LB_GETCURSEL, 0, 0));
  if (i == -1) return CString();
  auto n = static_cast<int>(::SendMessage(h, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0));
  std::string buf(static_cast<std::size_t>(n > 0 ? n : 0) + 1, '\0');
  ::SendMessage(h, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf.data()));
  return CString(buf.c_str());
}
}  // namespace

void DDX_CBString(CDataExchange* dx, int id, CString& value) {
  HWND h = dx->PrepareCtrl(id);
  if (dx->m_bSaveAndValidate) {
    // CB_SELECTSTRING matches beginnings, ignoring case, so loading "Red" may select "Red wine".
    // If no item matches, the text is put into the edit part instead.
    value = ComboText(h);
  } else if (::SendMessage(h, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(value.GetString())) == CB_ERR) {
    ::SetWindowText(h, value);
  }
}

void DDX_CBStringExact(CDataExchange* dx, int id, CString& value) {
  HWND h = dx->PrepareCtrl(id);
  if (dx->m_bSaveAndValidate) {
    value = ComboText(h);
  } else if (!value.IsEmpty()) {
    // CB_FINDSTRINGEXACT compares the whole item but does not select it, hence the second message.
    // The -1 starts the search at the first item.
    LRESULT i = ::SendMessage(h, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(value.GetString()));
    if (i != CB_ERR) ::SendMessage(h, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
    else ::SetWindowText(h, value);
  } else {
    ::SendMessage(h, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
  }
}

void DDX_LBIndex(CDataExchange* dx, int id, int& index) {
  HWND h = dx->PrepareCtrl(id);
  if (dx->m_bSaveAndValidate) index = static_cast<int>(::SendMessage(h, LB_GETCURSEL, 0, 0));
  else ::SendMessage(h, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

// An empty value clears the selection explicitly, as an empty search text is no useful prefix.
// Without a match, LB_SELECTSTRING leaves the current selection as it was.
void DDX_LBString(CDataExchange* dx, int id, CString& value) {
  HWND h = dx->PrepareCtrl(id);
  if (dx->m_bSaveAndValidate) value = ListText(h);
  else if (value.IsEmpty()) ::SendMessage(h, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
  else ::SendMessage(h, LB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(value.GetString()));
}

void DDX_LBStringExact(CDataExchange* dx, int id, CString& value) {
  HWND h = dx->PrepareCtrl(id);
  if (dx->m_bSaveAndValidate) {
    value = ListText(h);
  } else {
    // LB_ERR is -1, which LB_SETCURSEL takes as clearing the selection. An empty value and a text
    // that is not in the list therefore both end with nothing selected.
    LRESULT i = value.IsEmpty() ? LB_ERR
                                : ::SendMessage(h, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(value.GetString()));
    ::SendMessage(h, LB_SETCURSEL, static_cast<WPARAM>(i), 0);
  }
}

void DDX_IPAddress(CDataExchange* dx, int id, DWORD& value) {
  HWND h = dx->PrepareCtrl(id);
  if (dx->m_bSaveAndValidate) ::SendMessage(h, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&value));
  else ::SendMessage(h, IPM_SETADDRESS, 0, static_cast<LPARAM>(value));
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
  // The exchange runs repeatedly, on loading and on every save, but a window is to be subclassed
  // once. After the first run the handle is set and the call does nothing, not even change the
  // last control.
  if (control.m_hWnd) return;
  HWND h = dx->PrepareCtrl(id);
  if (!control.SubclassWindow(h)) {
    ReportFailure(Cat("DDX_Control: control ", std::to_string(id), " cannot be subclassed"));
    AfxThrowUserException();
  }
}

// While saving, a text that is too long is refused. While loading, the limit is given to the edit
// control just prepared, so the user cannot type past it; other kinds of control get no limit.
void DDV_MaxChars(CDataExchange* dx, const CString& value, int maxChars) {
  if (dx->m_bSaveAndValidate) {
    if (value.GetLength() > maxChars) {
      CString s;
      s.Format("Please enter no more than %d characters.", maxChars);
      Complain(s);
      dx->Fail();
    }
  } else if (dx->m_hWndLastControl && dx->m_bEditLastControl) {
    ::SendMessage(dx->m_hWndLastControl, EM_LIMITTEXT, static_cast<WPARAM>(maxChars), 0);
  }
}

// Both bounds are allowed values. Nothing is checked while loading, so a variable that starts out
// of range can still be shown.
void DDV_MinMaxInt(CDataExchange* dx, int value, int min, int max) {
  if (dx->m_bSaveAndValidate && (value < min || value > max)) RangeFail(dx, min, max);
}
void DDV_MinMaxUInt(CDataExchange* dx, UINT value, UINT min, UINT max) {
  if (dx->m_bSaveAndValidate && (value < min || value > max)) RangeFail(dx, min, max);
}
void DDV_MinMaxLong(CDataExchange* dx, long value, long min, long max) {
  if (dx->m_bSaveAndValidate && (value < min || value > max)) RangeFail(dx, min, max);
}
void DDV_MinMaxDWord(CDataExchange* dx, DWORD value, DWORD min, DWORD max) {
  if (dx->m_bSaveAndValidate && (value < min || value > max)) RangeFail(dx, min, max);
}
void DDV_MinMaxByte(CDataExchange* dx, BYTE value, BYTE min, BYTE max) {
  if (dx->m_bSaveAndValidate && (value < min || value > max)) RangeFail(dx, min, max);
}
