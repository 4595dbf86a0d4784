/*
 * Edits text copies of one site's limits while a timer keeps refreshing the driver's counters
 * beside them. OnInitDialog fills the controls, reads the counters once and starts the timer; each
 * tick then goes through ReadCounters, which writes to the controls directly. Typed numbers pass
 * through NormaliseNumber, and leaving the units field also derives the charges in PriceUnits. The
 * handlers share m_bRewriting, which tells the program's own text changes from the user's. Only
 * OnOK copies the texts back into m_limits, after a last round of normalising and pricing.
 */
#include "windows/zelvisdn/pages/AccountingDlg.h"

#include "windows/zelvisdn/model/ConfigApp.h"
#include "windows/zelvisdn/model/DataBrowser.h"
#include "windows/zelvisdn/model/VinUtil.h"
#include "windows/zelvisdn/pages/ConfigPages.h"
#include "windows/zelvisdn/pages/PageSupport.h"
#include "windows/zelvisdn/pages/Resource.h"

BEGIN_MESSAGE_MAP(CAccountingDlg, CDialog)
  ON_WM_TIMER()
  ON_BN_CLICKED(IDC_ACCT_RESET, &CAccountingDlg::OnReset)
  ON_EN_CHANGE(IDC_ACCT_MAX_UNITS, &CAccountingDlg::OnChangeUnits)
  ON_EN_CHANGE(IDC_ACCT_MAX_CONNECTIONS, &CAccountingDlg::OnChangeConnections)
  ON_EN_KILLFOCUS(IDC_ACCT_MAX_CONNECTIONS, &CAccountingDlg::OnKillFocusConnections)
  ON_EN_CHANGE(IDC_ACCT_MAX_TIME, &CAccountingDlg::OnChangeTime)
  ON_EN_KILLFOCUS(IDC_ACCT_MAX_TIME, &CAccountingDlg::OnKillFocusTime)
  ON_EN_KILLFOCUS(IDC_ACCT_MAX_UNITS, &CAccountingDlg::OnKillFocusUnits)
END_MESSAGE_MAP()

CAccountingDlg::CAccountingDlg(const AccountingLimits& limits, int controller, CWnd* parent)
    : CDialog(IDD, parent), m_limits(limits), m_nController(controller) {}

CAccountingDlg::~CAccountingDlg() { StopTimer(); }

// Integer division keeps every digit, where a double would lose some of a large 64-bit amount. For
// 1505 the parts are 15 and 5, and the padding zero makes it "15.05".
std::string CAccountingDlg::Amount(std::uint64_t hundredths) {
  std::string cents = std::to_string(hundredths % 100);
  return std::to_string(hundredths / 100) + "." + (cents.size() < 2 ? "0" : "") + cents;
}

void CAccountingDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Text(dx, IDC_ACCT_COMMENT, m_strComment);
  DDX_Text(dx, IDC_ACCT_MAX_UNITS, m_strMaxUnits);
  DDX_Text(dx, IDC_ACCT_MAX_TIME, m_strMaxTime);
  DDX_Text(dx, IDC_ACCT_MAX_CONNECTIONS, m_strMaxConnections);
  DDX_Text(dx, IDC_ACCT_MAX_CHARGES, m_strMaxCharges);
  // These four members stay empty until OnOK reads the controls, so the counter fields start blank
  // and ReadCounters fills them without the members. Another UpdateData(FALSE) while the dialog is
  // open would wipe the live counters.
  DDX_Text(dx, IDC_ACCT_UNITS, m_strUnits);
  DDX_Text(dx, IDC_ACCT_TIME, m_strTime);
  DDX_Text(dx, IDC_ACCT_CONNECTIONS, m_strConnections);
  DDX_Text(dx, IDC_ACCT_CHARGES, m_strCharges);
}

BOOL CAccountingDlg::OnInitDialog() {
  InitPage(*this, nullptr, m_pApp, m_pModel, m_nLanguage);
  SetWindowText(PageString(m_nLanguage, IDS_ACCT_CAPTION).c_str());
  SetPageTexts(*this, m_nLanguage, {{IDC_ACCT_MAX_HEAD, IDS_ACCT_MAX_HEAD},
                                    {IDC_ACCT_CURRENT_HEAD, IDS_ACCT_CURRENT_HEAD},
                                    {IDC_ACCT_UNITS_LABEL, IDS_ACCT_UNITS},
                                    {IDC_ACCT_CONNECTIONS_LABEL, IDS_ACCT_CONNECTIONS},
                                    {IDC_ACCT_TIME_LABEL, IDS_ACCT_TIME},
                                    {IDC_ACCT_RESET, IDS_ACCT_RESET},
                                    {IDC_ACCT_COMMENT_LABEL, IDS_ACCT_COMMENT},
                                    {IDOK, IDS_OK},
                                    {IDCANCEL, IDS_CANCEL}});
  std::string label = PageString(m_nLanguage, IDS_ACCT_CHARGES) + " (" + LoggedCurrencySymbol(m_pApp) + ")";
  SetDlgItemText(IDC_ACCT_CHARGES_LABEL, label.c_str());
  m_strComment = m_limits.Comment.c_str();
  m_strMaxUnits = m_limits.MaxChargeUnits.c_str();
  m_strMaxTime = m_limits.MaxConnectionTime.c_str();
  m_strMaxConnections = m_limits.MaxConnections.c_str();
  m_strMaxCharges = m_limits.MaxCharges.c_str();
  // Filling the edit fields sends EN_CHANGE. Without the flag the handlers would normalise the
  // stored texts while they are still being loaded.
  m_bRewriting = true;
  UpdateData(FALSE);
  m_bRewriting = false;
  StopTimer();
  // Reads once before the timer starts, so the counters appear with the dialog and not a second
  // later.
  ReadCounters();
  StartTimer();
  return TRUE;
}

void CAccountingDlg::StartTimer() { m_nTimer = SetTimer(kTimerId, kPeriodMs, nullptr); }

// May be called with no timer running, as OnInitDialog does and as the destructor does after OK or
// Cancel. The window test is for the destructor: once the window is gone there is no handle to
// kill a timer on.
void CAccountingDlg::StopTimer() {
  if (m_nTimer && m_hWnd) KillTimer(kTimerId);
  m_nTimer = 0;
}

void CAccountingDlg::ReadCounters() {
  // The dialog counts controllers from 0 and the driver from 1, so index 1 is requested as 2. A
  // failed request returns before any text is set, which leaves the last good values on screen
  // until a later tick succeeds.
  if (!m_pModel || !m_pModel->GetAccountState(m_nController + 1, m_limits.RouteID, m_counters)) return;
  SetDlgItemText(IDC_ACCT_UNITS, std::to_string(m_counters[0]).c_str());
  SetDlgItemText(IDC_ACCT_TIME, std::to_string(m_counters[1]).c_str());
  SetDlgItemText(IDC_ACCT_CONNECTIONS, std::to_string(m_counters[2]).c_str());
  // The last counter holds charge units, not money. It is widened before the multiplication
  // because 4000000000 units at a price of 6 give 24000000000 hundredths, more than 32 bits hold.
  std::uint64_t charges = std::uint64_t{m_counters[3]} * m_pModel->ChargeUnitPrice;
  SetDlgItemText(IDC_ACCT_CHARGES, Amount(charges).c_str());
}

void CAccountingDlg::OnTimer(UINT_PTR id) {
  if (id != kTimerId) {
    CDialog::OnTimer(id);
    return;
  }
  ReadCounters();
}

void CAccountingDlg::OnReset() {
  // Stopping and restarting gives the zeros a full period before the next reading. The restart
  // does not depend on the outcome, so polling goes on after a refused reset too.
  StopTimer();
  WORD result = 0;
  if (m_pModel && m_pModel->AccountReset(m_nController + 1, m_limits.RouteID, result))
    for (int id : {IDC_ACCT_UNITS, IDC_ACCT_TIME, IDC_ACCT_CONNECTIONS, IDC_ACCT_CHARGES}) SetDlgItemText(id, "0");
  StartTimer();
}

// The value is that of the leading digits: "12x" gives 12 and is rewritten, "abc" gives 0. A text
// of digits within the limit stays as typed, so "007" returns 7 but keeps its zeros.
DWORD CAccountingDlg::NormaliseNumber(int id, bool leaving) {
  CString text;
  GetDlgItemText(id, text);
  std::string typed = text.GetString();
  std::uint64_t value = 0;
  bool digits = !typed.empty();
  for (char c : typed) {
    if (c < '0' || c > '9') {
      digits = false;
      break;
    }
    // Capping at every step keeps the product far below 64 bits however long the text is. The cap
    // is one above kMaxValue, so the check after the loop still recognises a number that was too
    // large.
    value = std::min<std::uint64_t>(value * 10 + static_cast<unsigned>(c - '0'), 0xFFFFFFFFu);
  }
  std::string normal = typed;
  if (value > kMaxValue) {
    value = kMaxValue;
    normal = std::to_string(value);
  } else if (!digits && (leaving || !typed.empty())) {
    normal = std::to_string(value);  // an emptied field may take new digits first
  }
  // Setting the text sends EN_CHANGE again; that one is ours.
  if (normal != typed) RewriteEditText(*this, id, normal, m_bRewriting);
  return static_cast<DWORD>(value);
}

void CAccountingDlg::OnChangeUnits() {
  if (!m_bRewriting) NormaliseNumber(IDC_ACCT_MAX_UNITS, false);
}

void CAccountingDlg::OnChangeConnections() {
  if (!m_bRewriting) NormaliseNumber(IDC_ACCT_MAX_CONNECTIONS, false);
}

void CAccountingDlg::OnChangeTime() {
  if (!m_bRewriting) NormaliseNumber(IDC_ACCT_MAX_TIME, false);
}

void CAccountingDlg::OnKillFocusConnections() { NormaliseNumber(IDC_ACCT_MAX_CONNECTIONS, true); }
void CAccountingDlg::OnKillFocusTime() { NormaliseNumber(IDC_ACCT_MAX_TIME, true); }

// The charges of the units at the unit price, in 64 bits; units whose
// charges the driver cannot count are refused and cut to the most it can.
void CAccountingDlg::OnKillFocusUnits() {
  // Skips the pricing if the focus leaves while a text is being rewritten.
  if (!m_bRewriting) PriceUnits();
}

void CAccountingDlg::PriceUnits() {
  DWORD units = NormaliseNumber(IDC_ACCT_MAX_UNITS, true);
  // Without a model the price is 0, and the charges become "0.00" for any number of units.
  DWORD price = m_pModel ? m_pModel->ChargeUnitPrice : 0;
  std::uint64_t charges = std::uint64_t{units} * price;
  if (charges > kMaxValue) {
    // The price cannot be 0 here, since the charges exceeded the limit. The division rounds down:
    // at a price of 12 the units become 357913941 and the charges 4294967292, shown as
    // 42949672.92.
    units = kMaxValue / price;
    charges = std::uint64_t{units} * price;
    m_bRewriting = true;
    // The field is cut before the message appears. If the message box takes the focus from it, the
    // pricing this triggers finds units within the limit and does not ask again.
    SetDlgItemText(IDC_ACCT_MAX_UNITS, std::to_string(units).c_str());
    m_bRewriting = false;
    PageMessageWith(*this, m_nLanguage, IDS_ACCT_CHARGES_TOO_LARGE, Amount(charges), MB_OK | MB_ICONWARNING);
  }
  SetDlgItemText(IDC_ACCT_MAX_CHARGES, Amount(charges).c_str());
}

void CAccountingDlg::OnOK() {
  StopTimer();
  for (int id : {IDC_ACCT_MAX_CONNECTIONS, IDC_ACCT_MAX_TIME}) NormaliseNumber(id, true);
  PriceUnits();  // Enter leaves no field
  // Must follow the normalising and pricing, because it reads the texts they may just have
  // rewritten, the charges among them.
  UpdateData(TRUE);
  m_limits.Comment = m_strComment.GetString();
  m_limits.MaxChargeUnits = m_strMaxUnits.GetString();
  m_limits.MaxConnectionTime = m_strMaxTime.GetString();
  m_limits.MaxConnections = m_strMaxConnections.GetString();
  m_limits.MaxCharges = m_strMaxCharges.GetString();
  EndDialog(IDOK);
}

// Leaves m_limits untouched, so after Cancel it still holds what the caller passed in.
void CAccountingDlg::OnCancel() {
  StopTimer();
  EndDialog(IDCANCEL);
}

void AddAccountingDlgResources(mfc::ResourceTable& t) {
  using namespace mfc;
  t.AddStrings(IDS_ACCT_CAPTION, "Geb\xFChren", "Accounting", "Taxation");
  t.AddStrings(IDS_ACCT_MAX_HEAD, "Maximalwert", "Maximal value", "Valeur maximale");
  t.AddStrings(IDS_ACCT_CURRENT_HEAD, "Aktueller Wert", "Current value", "Valeur actuelle");
  t.AddStrings(IDS_ACCT_UNITS, "Geb\xFChreneinheiten", "Charge units", "Unit\xE9s de taxation");
  t.AddStrings(IDS_ACCT_CONNECTIONS, "Anzahl der Verbindungen", "Number of connection", "Nombre de connexions");
  // The literal is split after \xE9 because a hex escape takes in every hex digit that follows,
  // and the next letter is an e.
  t.AddStrings(IDS_ACCT_TIME, "Verbindungsdauer (s)", "Connection time (s)", "Dur\xE9" "e de connexion (s)");
  t.AddStrings(IDS_ACCT_CHARGES, "Geb\xFChren", "Charge currency", "Co\xFBt");
  t.AddStrings(IDS_ACCT_CHARGES_TOO_LARGE,
               "Die Geb\xFChren dieser Einheiten kann der Router nicht z\xE4hlen.\nDie Einheiten wurden auf "
               "h\xF6" "chstens %1 Geb\xFChren begrenzt.",
               "The router cannot count the charges of these units.\nThe units have been limited to charges of at "
               "most %1.",
               "Le routeur ne peut pas compter le co\xFBt de ces unit\xE9s.\nLes unit\xE9s ont \xE9t\xE9 limit\xE9"
               "es \xE0 un co\xFBt de %1 au plus.");
  t.AddStrings(IDS_ACCT_RESET, "Reset", "Reset", "R\xE9initialiser");
  t.AddStrings(IDS_ACCT_COMMENT, "Kommentar", "Comment", "Commentaire");
  DialogTemplate d;
  d.id = IDD_ACCOUNTING;
  // The German texts in the template are only initial ones; OnInitDialog replaces them with those
  // of the current language.
  d.caption = "Geb\xFChren";
  d.style = kModalDialogStyle | DS_CENTER;
  d.cx = 230;
  d.cy = 140;
  // Adds one row: label, limit and counter. The limit is an edit field except for the charges,
  // whose amount comes from PriceUnits and is not typed.
  auto line = [&](int label, const char* text, int max, bool maxIsEdit, int current, int y) {
    d.Add(LText(text, label, 7, y + 2, 80, 8));
    if (maxIsEdit)
      d.Add(EditText(max, 90, y, 60, 12, ES_AUTOHSCROLL | WS_TABSTOP));
    else
      d.Add(RText("", max, 90, y + 2, 60, 8, SS_SUNKEN));
    d.Add(RText("", current, 160, y + 2, 60, 8, SS_SUNKEN));
  };
  d.Add(CText("Maximalwert", IDC_ACCT_MAX_HEAD, 90, 7, 60, 8))
      .Add(CText("Aktueller Wert", IDC_ACCT_CURRENT_HEAD, 160, 7, 60, 8));
  line(IDC_ACCT_UNITS_LABEL, "Geb\xFChreneinheiten", IDC_ACCT_MAX_UNITS, true, IDC_ACCT_UNITS, 20);
  line(IDC_ACCT_CONNECTIONS_LABEL, "Anzahl der Verbindungen", IDC_ACCT_MAX_CONNECTIONS, true, IDC_ACCT_CONNECTIONS,
       36);
  line(IDC_ACCT_TIME_LABEL, "Verbindungsdauer (s)", IDC_ACCT_MAX_TIME, true, IDC_ACCT_TIME, 52);
  line(IDC_ACCT_CHARGES_LABEL, "Geb\xFChren", IDC_ACCT_MAX_CHARGES, false, IDC_ACCT_CHARGES, 68);
  d.Add(PushButton("Reset", IDC_ACCT_RESET, 160, 84, 60, 14))
      .Add(LText("Kommentar", IDC_ACCT_COMMENT_LABEL, 7, 104, 80, 8))
      .Add(EditText(IDC_ACCT_COMMENT, 90, 102, 130, 12))
      .Add(DefPushButton("OK", IDOK, 60, 120, 50, 14))
      .Add(PushButton("Abbrechen", IDCANCEL, 120, 120, 50, 14));
  t.AddDialog(d);
}
