/*
 * Edits the IP routes of one ISDN controller, with a list of all routes and a set of fields for
 * one of them. Routes travel from the model through RouteRow into text rows, a click copies a row
 * into the fields, and FieldRow collects them again. Adding, replacing and both sub-dialogs end in
 * SendRoute, which saves to the model before it touches the list; deleting keeps the same order.
 * The list cells are the working copy from which a stored route is rebuilt. While a route is
 * chosen, a timer polls its connection state, and changes stop that poll first.
 */
#include "windows/zelvisdn/pages/RoutingIPMapDlg.h"

#include <cstdio>
#include <cstdlib>

#include "windows/zelvisdn/model/ConfigApp.h"
#include "windows/zelvisdn/model/DataBrowser.h"
#include "windows/zelvisdn/pages/CapiStatusText.h"
#include "windows/zelvisdn/pages/ConfigMainDlg.h"
#include "windows/zelvisdn/pages/ConfigPages.h"
#include "windows/zelvisdn/pages/PageIds.h"
#include "windows/zelvisdn/pages/PageSupport.h"
#include "windows/zelvisdn/pages/ProgressDlg.h"

namespace {

// Indexed by column, so the order has to follow the COL_ values. The 0 stands at the mode column,
// whose title OnInitDialog joins from two strings.
constexpr unsigned kColumnTitles[CRoutingIPMapDlg::COLUMN_COUNT] = {
    IDS_IPMAP_ID,        IDS_IPMAP_ADDRESS,       IDS_IPMAP_NETMASK,        IDS_IPMAP_NUMBER,
    IDS_PAGE_SUBADDRESS, 0 /* callback/trigger */, IDS_IPMAP_NUMBER,         IDS_PAGE_SUBADDRESS,
    IDS_IPMAP_CHANNELS,  IDS_IPMAP_SHORT_HOLD,    IDS_IPMAP_MAX_UNITS,      IDS_IPMAP_MAX_CONNECTIONS,
    IDS_IPMAP_MAX_TIME,  IDS_IPMAP_MAX_CHARGES,   IDS_IPMAP_FILTER,         IDS_IPMAP_NETBIOS_NAMES,
    IDS_ACCT_COMMENT};

// A number field of a route: the number, and behind the first "|" the subaddress.
void SplitNumber(const std::string& field, std::string& number, std::string& subaddress) {
  // Without a bar, find returns npos and substr takes the whole field as the number. Only the
  // first bar splits: "123|45|6" gives "123" and "45|6".
  std::size_t bar = field.find('|');
  number = field.substr(0, bar);
  subaddress = bar == std::string::npos ? std::string() : field.substr(bar + 1);
}

// The inverse of SplitNumber. An empty subaddress adds no bar, so a field read as "123|" goes back
// as "123".
std::string JoinNumber(const std::string& number, const std::string& subaddress) {
  return subaddress.empty() ? number : number + "|" + subaddress;
}

// The stored amount (hundredths, digits only) of a shown one: "12.50" is 1250.
std::string StoredAmount(std::string shown) {
  // Only the separators are dropped and nothing is scaled, so the shown text has to carry both
  // decimals for its digits to be hundredths.
  std::erase_if(shown, [](char ch) { return ch == '.' || ch == ','; });
  return shown;
}

// An empty field, or one that does not begin with a number, counts as 0.
std::string ShownAmount(const std::string& stored) {
  return CAccountingDlg::Amount(std::strtoull(stored.c_str(), nullptr, 10));
}

// "a.b.c.d" as four decimal parts; false for any other text.
bool ParseAddress(const std::string& text, DWORD& address) {
  unsigned part[4];
  char tail = 0;
  if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &part[0], &part[1], &part[2], &part[3], &tail) != 4) return false;
  address = 0;
  for (unsigned p : part) {
    if (p > 255) return false;
    address = address << 8 | p;
  }
  return true;
}

std::string Dotted(DWORD address) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24 & 0xFF, address >> 16 & 0xFF, address >> 8 & 0xFF,
                address & 0xFF);
  return text;
}

bool Holds(const std::string& text, const char* characters) {
  return text.find_first_of(characters) != std::string::npos;
}

}  // namespace

// Setting an edit field's text from code also raises EN_UPDATE, so filling the fields runs
// UpdateButtons along the way. Setting a combo box's selection from code raises no CBN_SELCHANGE,
// so methods that do so have to call UpdateButtons themselves. Single and double clicks share one
// handler, which also hears clicks beside the rows.
BEGIN_MESSAGE_MAP(CRoutingIPMapDlg, CDialog)
  ON_WM_SHOWWINDOW()
  ON_WM_TIMER()
  ON_CBN_SELCHANGE(IDC_CONTROLLER, &CRoutingIPMapDlg::OnSelchangeController)
  ON_EN_UPDATE(IDC_IPMAP_NUMBER, &CRoutingIPMapDlg::OnFieldChanged)
  ON_EN_UPDATE(IDC_IPMAP_SECOND, &CRoutingIPMapDlg::OnFieldChanged)
  ON_EN_UPDATE(IDC_IPMAP_SHORT_HOLD, &CRoutingIPMapDlg::OnFieldChanged)
  ON_EN_UPDATE(IDC_IPMAP_SUBADDRESS, &CRoutingIPMapDlg::OnFieldChanged)
  ON_EN_UPDATE(IDC_IPMAP_SECOND_SUBADDRESS, &CRoutingIPMapDlg::OnFieldChanged)
  ON_EN_KILLFOCUS(IDC_IPMAP_NUMBER, &CRoutingIPMapDlg::OnNumberKillFocus)
  ON_CBN_SELCHANGE(IDC_IPMAP_MODE, &CRoutingIPMapDlg::OnFieldChanged)
  ON_CBN_SELCHANGE(IDC_IPMAP_CHANNELS, &CRoutingIPMapDlg::OnFieldChanged)
  ON_NOTIFY(IPN_FIELDCHANGED, IDC_IPMAP_ADDRESS, &CRoutingIPMapDlg::OnAddressFieldChanged)
  ON_NOTIFY(IPN_FIELDCHANGED, IDC_IPMAP_NETMASK, &CRoutingIPMapDlg::OnNetmaskFieldChanged)
  ON_NOTIFY(NM_CLICK, IDC_PAGE_LIST, &CRoutingIPMapDlg::OnRowClick)
  ON_NOTIFY(NM_DBLCLK, IDC_PAGE_LIST, &CRoutingIPMapDlg::OnRowClick)
  ON_BN_CLICKED(IDC_ADD, &CRoutingIPMapDlg::OnAdd)
  ON_BN_CLICKED(IDC_REPLACE, &CRoutingIPMapDlg::OnReplace)
  ON_BN_CLICKED(IDC_DELETE, &CRoutingIPMapDlg::OnDelete)
  ON_BN_CLICKED(IDC_IPMAP_EXTENDED, &CRoutingIPMapDlg::OnExtended)
  ON_BN_CLICKED(IDC_IPMAP_NETBIOS, &CRoutingIPMapDlg::OnNetBios)
  ON_BN_CLICKED(IDC_IPMAP_CONNECT, &CRoutingIPMapDlg::OnConnect)
END_MESSAGE_MAP()

CRoutingIPMapDlg::CRoutingIPMapDlg(CWnd* parent) : CDialog(IDD, parent) {}

// The window may already be gone by now; StopTimer then only forgets the timer and makes no call
// on the window.
CRoutingIPMapDlg::~CRoutingIPMapDlg() { StopTimer(); }

// Only control objects are attached here and no values are exchanged. The edit fields are read
// through Text whenever they are needed.
void CRoutingIPMapDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_CONTROLLER, m_controllers);
  DDX_Control(dx, IDC_IPMAP_MODE, m_mode);
  DDX_Control(dx, IDC_IPMAP_CHANNELS, m_channels);
  DDX_Control(dx, IDC_IPMAP_ADDRESS, m_address);
  DDX_Control(dx, IDC_IPMAP_NETMASK, m_netmask);
  DDX_Control(dx, IDC_PAGE_LIST, m_list);
}

// The order matters: the texts set the language the column titles need, the controller combo must
// be filled before SetValues selects in it, and the columns must exist before SetValues adds rows.
// SetLanguageTexts loads no rows here, as the list is still empty, so the routes are loaded once,
// at the end.
BOOL CRoutingIPMapDlg::OnInitDialog() {
  InitPage(*this, ::LoadIcon(AfxGetResourceHandle(), MAKEINTRESOURCE(IDI_CPL)), m_pApp, m_pModel);
  m_nController = m_pApp ? m_pApp->CurrentController : 0;
  SetLanguageTexts();
  if (m_pModel) m_pModel->FillControllerCombo(m_controllers);
  // Only the first ten columns sort.
  if (m_list.SetColumnKinds({1, 1, 1, 1, 1, 1, 1, 1, 1, 1})) m_list.SetSortable(TRUE);
  m_list.SetHighlightType(CSortListCtrl::HIGHLIGHT_ALLCOLUMNS);
  for (int c = 0; c < COLUMN_COUNT; ++c) {
    std::string title = c == COL_MODE ? String(IDS_IPMAP_CALLBACK) + "/" + String(IDS_IPMAP_TRIGGER)
                                      : String(kColumnTitles[c]);
    // The width is only a start value; SetValues sizes the columns to their contents.
    m_list.InsertColumn(c, title.c_str(), LVCFMT_LEFT, 50);
  }
  SetValues(m_nController);
  return TRUE;
}

// CDialog would take Escape as Cancel and Enter as the default button. The keys claimed by
// SwallowsPageKey end here and never get that far.
BOOL CRoutingIPMapDlg::PreTranslateMessage(MSG* msg) {
  if (SwallowsPageKey(msg)) return TRUE;
  return CDialog::PreTranslateMessage(msg);
}

std::string CRoutingIPMapDlg::String(UINT id) const { return PageString(m_nLanguage, id); }

std::string CRoutingIPMapDlg::Text(int id) const {
  CString text;
  GetDlgItemText(id, text);
  return text.GetString();
}

void CRoutingIPMapDlg::SetLanguageTexts() {
  m_nLanguage = PageLanguage(m_pApp);
  SetPageTexts(*this, m_nLanguage,
               {{IDC_CONTROLLER_LABEL, IDS_ADAPTER_LABEL},
                {IDC_IPMAP_ADDRESS_LABEL, IDS_IPMAP_ADDRESS},
                {IDC_IPMAP_NETMASK_LABEL, IDS_IPMAP_NETMASK},
                {IDC_IPMAP_NUMBER_LABEL, IDS_IPMAP_NUMBER},
                {IDC_IPMAP_SUBADDRESS_LABEL, IDS_PAGE_SUBADDRESS},
                {IDC_IPMAP_SECOND_SUBADDRESS_LABEL, IDS_PAGE_SUBADDRESS},
                {IDC_IPMAP_CHANNELS_LABEL, IDS_IPMAP_CHANNELS},
                {IDC_IPMAP_SHORT_HOLD_LABEL, IDS_IPMAP_SHORT_HOLD},
                {IDC_IPMAP_STATUS_LABEL, IDS_IPMAP_STATUS},
                {IDC_ADD, IDS_ADD},
                {IDC_REPLACE, IDS_REPLACE},
                {IDC_DELETE, IDS_DELETE},
                {IDC_IPMAP_EXTENDED, IDS_IPMAP_EXTENDED}});
  SetConnectCaption();
  // The order of the two entries is fixed: OnRowClick selects callback as index 0 and trigger as
  // index 1.
  m_mode.ResetContent();
  m_mode.AddString(String(IDS_IPMAP_CALLBACK).c_str());
  m_mode.AddString(String(IDS_IPMAP_TRIGGER).c_str());
  m_mode.SetCurSel(0);
  // The rows show the callback and trigger marks in the language, and a
  // route is read back from them: they are built again in the new one.
  if (m_list.GetItemCount() > 0) SetValues(m_nController);
}

// The caption follows m_bConnected, the same flag by which OnConnect chooses between dialling and
// hanging up, so it has to be called whenever that flag changes.
void CRoutingIPMapDlg::SetConnectCaption() {
  SetDlgItemText(IDC_IPMAP_CONNECT, String(m_bConnected ? IDS_IPMAP_DISCONNECT : IDS_IPMAP_CONNECT).c_str());
}

// Takes the application's current controller and not the page's own, so a choice made elsewhere is
// followed. The reload also empties the fields, and input not yet added or replaced is lost.
void CRoutingIPMapDlg::OnShowWindow(BOOL show, UINT status) {
  CDialog::OnShowWindow(show, status);
  if (!m_pApp) return;
  // Shown or hidden: the page reloads, which also stops the poll.
  SetValues(m_pApp->CurrentController);
}

// ---- rows ----

CRoutingIPMapDlg::RowTexts CRoutingIPMapDlg::RouteRow(const RoutingEntry& r) const {
  // The stored fields are not in column order: the mode is field 7 and the second number field 6,
  // while channels and short hold are fields 4 and 5. RowRoute must keep exactly the same mapping.
  // A field 3 of "5551234|12" fills two cells, "5551234" and "12".
  RowTexts row;
  row.cell[COL_ID] = r.Field[0];
  row.cell[COL_ADDRESS] = r.Field[1];
  row.cell[COL_NETMASK] = r.Field[2];
  SplitNumber(r.Field[3], row.cell[COL_NUMBER], row.cell[COL_SUBADDRESS]);
  // The list shows the word in the page's language. A stored value other than "C" or "T" gives an
  // empty cell, which RowRoute turns into an empty field.
  row.cell[COL_MODE] = r.Field[7] == "C" ? String(IDS_IPMAP_CALLBACK) : r.Field[7] == "T" ? String(IDS_IPMAP_TRIGGER) : "";
  SplitNumber(r.Field[6], row.cell[COL_SECOND], row.cell[COL_SECOND_SUBADDRESS]);
  row.cell[COL_CHANNELS] = r.Field[4];
  row.cell[COL_SHORT_HOLD] = r.Field[5];
  row.cell[COL_MAX_UNITS] = r.Field[8];
  row.cell[COL_MAX_CONNECTIONS] = r.Field[9];
  row.cell[COL_MAX_TIME] = r.Field[10];
  row.cell[COL_MAX_CHARGES] = ShownAmount(r.Field[11]);
  row.cell[COL_FILTER] = r.Field[12];
  row.cell[COL_NAMES] = r.Field[13];
  row.cell[COL_COMMENT] = r.Comment;
  return row;
}

RoutingEntry CRoutingIPMapDlg::RowRoute(const RowTexts& row) const {
  RoutingEntry r;
  r.Field[0] = row.cell[COL_ID];
  r.Field[1] = row.cell[COL_ADDRESS];
  r.Field[2] = row.cell[COL_NETMASK];
  r.Field[3] = JoinNumber(row.cell[COL_NUMBER], row.cell[COL_SUBADDRESS]);
  const std::string& mode = row.cell[COL_MODE];
  // The mark is recognised by its word in the current language. A row built in another language
  // would match neither word and lose its mode, which is why SetLanguageTexts rebuilds the rows.
  r.Field[7] = mode == String(IDS_IPMAP_CALLBACK) ? "C" : mode == String(IDS_IPMAP_TRIGGER) ? "T" : "";
  r.Field[6] = JoinNumber(row.cell[COL_SECOND], row.cell[COL_SECOND_SUBADDRESS]);
  r.Field[4] = row.cell[COL_CHANNELS];
  r.Field[5] = row.cell[COL_SHORT_HOLD];
  r.Field[8] = row.cell[COL_MAX_UNITS];
  r.Field[9] = row.cell[COL_MAX_CONNECTIONS];
  r.Field[10] = row.cell[COL_MAX_TIME];
  // Undoes ShownAmount, so that the model gets digits without a separator again.
  r.Field[11] = StoredAmount(row.cell[COL_MAX_CHARGES]);
  r.Field[12] = row.cell[COL_FILTER];
  r.Field[13] = row.cell[COL_NAMES];
  r.Comment = row.cell[COL_COMMENT];
  return r;
}

CRoutingIPMapDlg::RowTexts CRoutingIPMapDlg::ListRow(int row) const {
  RowTexts texts;
  // No row gives empty texts, which OnRowClick uses to blank the fields after a click beside the
  // rows.
  if (row < 0) return texts;
  for (int c = 0; c < COLUMN_COUNT; ++c) texts.cell[c] = m_list.GetItemText(row, c).GetString();
  return texts;
}

// The id comes from the caller, because no field shows it. Limits, filter and comment have no
// field here either and come from m_limits and m_filter. A route added while another one is chosen
// therefore takes over that one's limits, filter and comment, unless they were changed in between.
CRoutingIPMapDlg::RowTexts CRoutingIPMapDlg::FieldRow(const std::string& id) const {
  RowTexts row;
  DWORD address = 0, netmask = 0;
  m_address.GetAddress(address);
  m_netmask.GetAddress(netmask);
  row.cell[COL_ID] = id;
  row.cell[COL_ADDRESS] = Dotted(address);
  row.cell[COL_NETMASK] = Dotted(netmask);
  row.cell[COL_NUMBER] = Text(IDC_IPMAP_NUMBER);
  row.cell[COL_SUBADDRESS] = Text(IDC_IPMAP_SUBADDRESS);
  row.cell[COL_MODE] = ChosenText(m_mode);
  row.cell[COL_SECOND] = Text(IDC_IPMAP_SECOND);
  row.cell[COL_SECOND_SUBADDRESS] = Text(IDC_IPMAP_SECOND_SUBADDRESS);
  row.cell[COL_CHANNELS] = ChosenText(m_channels);
  row.cell[COL_SHORT_HOLD] = Text(IDC_IPMAP_SHORT_HOLD);
  row.cell[COL_MAX_UNITS] = m_limits.MaxChargeUnits;
  row.cell[COL_MAX_CONNECTIONS] = m_limits.MaxConnections;
  row.cell[COL_MAX_TIME] = m_limits.MaxConnectionTime;
  row.cell[COL_MAX_CHARGES] = m_limits.MaxCharges;
  row.cell[COL_FILTER] = m_filter.Flags;
  row.cell[COL_NAMES] = m_filter.Names;
  row.cell[COL_COMMENT] = m_limits.Comment;
  return row;
}

void CRoutingIPMapDlg::AddListRow(const RowTexts& row) {
  CSortListCell cells[COLUMN_COUNT];
  for (int c = 0; c < COLUMN_COUNT; ++c) cells[c] = CSortListCell(row.cell[c].c_str());
  m_list.AddRow(-1, cells, COLUMN_COUNT);
}

void CRoutingIPMapDlg::SetValues(int controller) {
  // The poll asks about the current controller and route, both of which are about to change.
  StopTimer();
  m_nController = controller;
  m_controllers.SetCurSel(controller);
  m_channels.ResetContent();
  ControllerSettings* c = m_pModel ? m_pModel->ControllerAt(controller) : nullptr;
  DWORD channels = c ? c->Controller.Channels : 0;
  // The combo offers 1 up to the controller's channel count, so two channels give "1" and "2".
  // Without a controller it stays empty, nothing can be selected in it, and UpdateButtons keeps
  // Add and Replace disabled.
  for (DWORD n = 1; n <= channels; ++n) m_channels.AddString(std::to_string(n).c_str());
  m_channels.SetCurSel(0);
  m_list.DeleteAllItems();
  if (c)
    for (const RoutingEntry& r : c->Routes) AddListRow(RouteRow(r));
  m_list.AutoSizeColumns(-1, 20);
  m_list.SortColumn(COL_ID, 2);
  // Comes last, because it drops the selection and sets the buttons for the list as it now stands.
  ClearFields();
}

// ---- the fields ----

void CRoutingIPMapDlg::ClearFields() {
  m_address.ClearAddress();
  m_netmask.ClearAddress();
  m_mode.SetCurSel(0);
  m_channels.SetCurSel(0);
  for (int id : {IDC_IPMAP_NUMBER, IDC_IPMAP_SUBADDRESS, IDC_IPMAP_SECOND, IDC_IPMAP_SECOND_SUBADDRESS})
    SetDlgItemText(id, "");
  SetDlgItemText(IDC_IPMAP_SHORT_HOLD, "0");
  SetDlgItemText(IDC_IPMAP_STATUS, "");
  m_limits = AccountingLimits{};
  m_filter = NetBiosFilter{};
  m_nRouteId = 0;
  m_wLastDialResult = 0;
  // Reset before SetConnectCaption, so that the button offers to connect again. OnDelete refuses
  // while this is set, and the state of the former route must not block the next one.
  m_bConnected = 0;
  StopTimer();
  // The fields no longer show a row: none stays selected.
  ClearRowSelection(m_list);
  SetConnectCaption();
  // The texts set above have already run this through EN_UPDATE, but with the old selection still
  // in place. Only this call sees the final state.
  UpdateButtons();
}

// A route counts as complete with a number, a channel count and a controller; addresses and the
// second number are not required. With a number typed and no row selected, only Add is enabled.
// Replace needs both a complete route and a row, the remaining buttons just a row.
void CRoutingIPMapDlg::UpdateButtons() {
  bool complete = !Text(IDC_IPMAP_NUMBER).empty() && m_channels.GetCurSel() >= 0 && m_nController != -1;
  bool selected = m_list.GetFirstSelectedRow() >= 0;
  GetDlgItem(IDC_ADD)->EnableWindow(complete);
  GetDlgItem(IDC_REPLACE)->EnableWindow(complete && selected);
  for (int id : {IDC_DELETE, IDC_IPMAP_CONNECT, IDC_IPMAP_EXTENDED, IDC_IPMAP_NETBIOS})
    GetDlgItem(id)->EnableWindow(selected);
}

void CRoutingIPMapDlg::OnFieldChanged() { UpdateButtons(); }

void CRoutingIPMapDlg::OnNumberKillFocus() {
  // Without a channel choice the route would stay incomplete and Add disabled, so leaving a filled
  // number field picks the first entry, one channel.
  if (!Text(IDC_IPMAP_NUMBER).empty() && m_channels.GetCurSel() < 0 && m_channels.GetCount() > 0)
    m_channels.SetCurSel(0);
  UpdateButtons();
}

void CRoutingIPMapDlg::OnAddressFieldChanged(NMHDR* header, LRESULT* result) {
  *result = 0;
  auto* nm = reinterpret_cast<NMIPADDRESS*>(header);
  // A multicast network is no remote site.
  if (nm->iField == 0 && nm->iValue >= 224 && nm->iValue <= 239) m_address.ClearAddress();
  UpdateButtons();
}

void CRoutingIPMapDlg::OnNetmaskFieldChanged(NMHDR*, LRESULT* result) {
  *result = 0;
  UpdateButtons();
}

void CRoutingIPMapDlg::OnRowClick(NMHDR*, LRESULT* result) {
  *result = 0;
  // A click beside the rows gives -1 here. The row texts are then empty, the route id becomes 0,
  // the fields go blank and no poll starts.
  int selected = m_list.GetFirstSelectedRow();
  RowTexts row = ListRow(selected);
  m_nRouteId = std::atoi(row.cell[COL_ID].c_str());
  // Forgets the failed dial of the route shown before; RefreshStatus writes the released text only
  // while this is 0.
  m_wLastDialResult = 0;
  DWORD address = 0;
  if (ParseAddress(row.cell[COL_ADDRESS], address)) m_address.SetAddress(address); else m_address.ClearAddress();
  if (ParseAddress(row.cell[COL_NETMASK], address)) m_netmask.SetAddress(address); else m_netmask.ClearAddress();
  SetDlgItemText(IDC_IPMAP_NUMBER, row.cell[COL_NUMBER].c_str());
  SetDlgItemText(IDC_IPMAP_SUBADDRESS, row.cell[COL_SUBADDRESS].c_str());
  const std::string& mode = row.cell[COL_MODE];
  // A row with neither mark leaves the combo without a choice, so it does not look like a callback
  // route.
  m_mode.SetCurSel(mode == String(IDS_IPMAP_CALLBACK) ? 0 : mode == String(IDS_IPMAP_TRIGGER) ? 1 : -1);
  SetDlgItemText(IDC_IPMAP_SECOND, row.cell[COL_SECOND].c_str());
  SetDlgItemText(IDC_IPMAP_SECOND_SUBADDRESS, row.cell[COL_SECOND_SUBADDRESS].c_str());
  SelectExactText(m_channels, row.cell[COL_CHANNELS]);
  SetDlgItemText(IDC_IPMAP_SHORT_HOLD, row.cell[COL_SHORT_HOLD].c_str());
  // The id goes along with the limits, which OnExtended hands to the accounting dialog.
  m_limits.RouteID = static_cast<WORD>(m_nRouteId);
  m_limits.MaxChargeUnits = row.cell[COL_MAX_UNITS];
  m_limits.MaxConnections = row.cell[COL_MAX_CONNECTIONS];
  m_limits.MaxConnectionTime = row.cell[COL_MAX_TIME];
  m_limits.MaxCharges = row.cell[COL_MAX_CHARGES];
  m_limits.Comment = row.cell[COL_COMMENT];
  m_filter.Flags = row.cell[COL_FILTER];
  m_filter.Names = row.cell[COL_NAMES];
  StopTimer();
  // Without a row there is no route to poll.
  if (selected >= 0) {
    // Asks once right away, since the first timer message comes only after a full period.
    RefreshStatus();
    StartTimer();
  } else {
    SetDlgItemText(IDC_IPMAP_STATUS, "");
  }
  UpdateButtons();
}

// ---- changes of routes ----

int CRoutingIPMapDlg::CollidingRow(int except) const {
  DWORD address = 0, netmask = 0;
  m_address.GetAddress(address);
  m_netmask.GetAddress(netmask);
  std::string network = Dotted(address & netmask);
  for (int r = 0; r < m_list.GetItemCount(); ++r) {
    if (r == except) continue;
    // Starting from 0 makes a cell that is not of the form a.b.c.d count as 0.0.0.0.
    DWORD rowAddress = 0, rowNetmask = 0;
    ParseAddress(m_list.GetItemText(r, COL_ADDRESS).GetString(), rowAddress);
    ParseAddress(m_list.GetItemText(r, COL_NETMASK).GetString(), rowNetmask);
    if (Dotted(rowAddress & rowNetmask) == network) return r;
  }
  return -1;
}

// Saves a finished row and brings the list in line with it. It leaves the poll stopped on success,
// and the caller starts it again. When the text is refused, the poll resumes here if a row is
// selected, because that route is still there unchanged.
bool CRoutingIPMapDlg::SendRoute(const RowTexts& row, bool add) {
  StopTimer();
  // A quote would end a field of the stored route early, a "|" split a
  // number: such a route is not sent.
  bool storable = true;
  // The quote is looked for in all cells, comment and names included. The bar is refused only in
  // the four number cells, where SplitNumber would cut at it on the next load.
  for (const std::string& cell : row.cell) storable = storable && !Holds(cell, "\"");
  for (int c : {COL_NUMBER, COL_SUBADDRESS, COL_SECOND, COL_SECOND_SUBADDRESS})
    storable = storable && !Holds(row.cell[c], "|");
  if (!storable) {
    PageMessage(*this, m_nLanguage, IDS_IPMAP_BAD_TEXT, MB_OK | MB_ICONWARNING);
    if (m_list.GetFirstSelectedRow() >= 0) StartTimer();
    return false;
  }
  ControllerSettings* c = m_pModel ? m_pModel->ControllerAt(m_nController) : nullptr;
  if (!c || !m_pModel->SaveRoutingData(m_nController, c->RegistryKey, RowRoute(row), add)) return false;
  // Only now, with the route in the router and the model, does its old row go.
  if (!add) {
    // The row to replace is the selected one, so the selection must not move between the caller's
    // check and this point. The new row is added afterwards and sorted into place by its ID.
    int selected = m_list.GetFirstSelectedRow();
    if (selected >= 0) m_list.DeleteItem(selected);
  }
  AddListRow(row);
  m_list.SortColumn(COL_ID, 2);
  return true;
}

void CRoutingIPMapDlg::AddOrReplace(bool add) {
  // An emptied short hold field is stored as "0", the value ClearFields also puts there.
  if (Text(IDC_IPMAP_SHORT_HOLD).empty()) SetDlgItemText(IDC_IPMAP_SHORT_HOLD, "0");
  int selected = m_list.GetFirstSelectedRow();
  if (!add && selected < 0) return;
  // A new route is checked against all rows. A replaced one skips its own row, or keeping its
  // address would already count as a duplicate.
  if (CollidingRow(add ? -1 : selected) >= 0) {
    ShowPageMessage(m_nLanguage, IDS_IPMAP_DUPLICATE, IDS_DUPLICATE_CAPTION, MB_OK | MB_ICONWARNING);
    return;
  }
  int id = m_nRouteId;
  if (add) {
    // The smallest positive number no row has.
    for (id = 1;; ++id) {
      bool taken = false;
      for (int r = 0; r < m_list.GetItemCount() && !taken; ++r)
        taken = std::atoi(m_list.GetItemText(r, COL_ID).GetString()) == id;
      if (!taken) break;
    }
  }
  if (!SendRoute(FieldRow(std::to_string(id)), add)) {
    // Whether the text was refused or the save failed, the fields are emptied, typed input
    // included, and ClearFields stops the poll that SendRoute may have resumed.
    ClearFields();
    return;
  }
  if (add) {
    // The page now treats the new route as the chosen one, so the poll and the connect button
    // refer to it. A replaced route keeps its id and needs none of this.
    m_nRouteId = id;
    m_wLastDialResult = 0;
    m_limits.RouteID = static_cast<WORD>(id);
    RefreshStatus();
  }
  StartTimer();
  UpdateButtons();
}

void CRoutingIPMapDlg::OnAdd() { AddOrReplace(true); }

void CRoutingIPMapDlg::OnReplace() { AddOrReplace(false); }

void CRoutingIPMapDlg::OnDelete() {
  // A route with a standing connection is not deleted. The flag is as fresh as the last poll.
  if (m_bConnected) return;
  StopTimer();
  int row = m_list.GetFirstSelectedRow();
  ControllerSettings* c = m_pModel ? m_pModel->ControllerAt(m_nController) : nullptr;
  if (row < 0 || !c) return;
  std::string id = m_list.GetItemText(row, COL_ID).GetString();
  WORD result = 0;
  // The row goes only after the model has deleted the route, so a failure leaves list and model in
  // agreement.
  if (id.empty() || !m_pModel->DeleteRoutingData(m_nController, c->RegistryKey, std::atoi(id.c_str()), result)) {
    StartTimer();  // the route stays, and so does its poll
    return;
  }
  m_list.DeleteItem(row);
  ClearFields();
}

void CRoutingIPMapDlg::OnExtended() {
  CAccountingDlg dlg(m_limits, m_nController, this);
  if (dlg.DoModal() != IDOK) return;
  m_limits = dlg.m_limits;
  int selected = m_list.GetFirstSelectedRow();
  if (selected < 0) return;
  // The other cells come from the list and not from the fields, so edits of number or address that
  // were not yet replaced are not stored along with the limits.
  RowTexts row = ListRow(selected);
  row.cell[COL_ID] = std::to_string(m_nRouteId);
  row.cell[COL_MAX_UNITS] = m_limits.MaxChargeUnits;
  row.cell[COL_MAX_CONNECTIONS] = m_limits.MaxConnections;
  row.cell[COL_MAX_TIME] = m_limits.MaxConnectionTime;
  // The entered amount is reduced to its digits and formatted again, so the cell looks just as
  // RouteRow would have built it.
  row.cell[COL_MAX_CHARGES] = ShownAmount(StoredAmount(m_limits.MaxCharges));
  row.cell[COL_COMMENT] = m_limits.Comment;
  if (SendRoute(row, false)) StartTimer();
}

void CRoutingIPMapDlg::OnNetBios() {
  CNetBiosFilterDlg dlg(m_filter, m_nController, this);
  if (dlg.DoModal() != IDOK) return;
  int selected = m_list.GetFirstSelectedRow();
  if (selected < 0) return;
  RowTexts row = ListRow(selected);
  row.cell[COL_ID] = std::to_string(m_nRouteId);
  // Built from the dialog's result; m_filter takes it over only once the route is saved. After a
  // refusal it still matches the row, unlike the limits in OnExtended, which are taken over at
  // once.
  row.cell[COL_FILTER] = dlg.m_filter.Flags;
  row.cell[COL_NAMES] = dlg.m_filter.Names;
  if (!SendRoute(row, false)) return;
  m_filter = dlg.m_filter;
  StartTimer();
}

// ---- the connection ----

void CRoutingIPMapDlg::OnConnect() {
  UpdateData(TRUE);
  if (!m_pModel) return;
  auto* main = m_pApp ? dynamic_cast<CConfigMainDlg*>(m_pApp->MainWindow) : nullptr;
  // One progress dialog at a time: while one is registered with the main window, a further click
  // does nothing.
  if (main && main->m_pProgressDlg) return;
  CProgressDlg progress(*m_pModel, m_pApp->Language, this);
  if (main) main->m_pProgressDlg = &progress;
  progress.Run(ControllerNumber(), m_bConnected ? CProgressDlg::MODE_DISCONNECT : CProgressDlg::MODE_CONNECT,
               static_cast<WORD>(m_nRouteId), &m_wLastDialResult);
  // The pointer refers to a local object and has to be cleared before this method returns.
  if (main) main->m_pProgressDlg = nullptr;
  // Comes before the result is looked at. If the connection stands, it sets m_wLastDialResult to 0
  // and the method ends below without an error text. If not, a result other than 0 keeps it from
  // writing the released text, and the reason is shown instead.
  RefreshStatus();
  WORD result = m_wLastDialResult;
  if (!result) return;
  std::string text = result == kAccountingExceeded ? String(IDS_IPMAP_ACCOUNTING_EXCEEDED)
                                                   : CapiStatusText(m_nLanguage, result);
  SetDlgItemText(IDC_IPMAP_STATUS, text.c_str());
  if (m_pApp)
    m_pApp->WriteLogF(1, "LoadParam", result == kAccountingExceeded ? "Info -> 0x%X %s" : "Capi status code -> 0x%X %s",
                      unsigned{result}, text.c_str());
}

void CRoutingIPMapDlg::RefreshStatus() {
  bool connected = false;
  // A query that fails counts as not connected, but leaves the status text and the button caption
  // as they are.
  m_bConnected = 0;
  if (m_pModel && m_pModel->GetRoutingState(ControllerNumber(), static_cast<WORD>(m_nRouteId), connected)) {
    m_bConnected = connected ? 1 : 0;
    if (m_bConnected) {
      SetDlgItemText(IDC_IPMAP_STATUS, String(IDS_IPMAP_CONNECTED).c_str());
      m_wLastDialResult = 0;
    } else if (m_wLastDialResult == 0) {
      SetDlgItemText(IDC_IPMAP_STATUS, String(IDS_IPMAP_RELEASED).c_str());
    }
    SetConnectCaption();
  }
}

void CRoutingIPMapDlg::StartTimer() {
  StopTimer();
  m_nTimer = SetTimer(kTimerId, kPeriodMs, nullptr);
}

void CRoutingIPMapDlg::StopTimer() {
  // Without a window there is no timer to kill. Setting the id to 0 makes repeated calls harmless,
  // and many paths here stop the timer twice.
  if (m_nTimer && m_hWnd) KillTimer(kTimerId);
  m_nTimer = 0;
}

void CRoutingIPMapDlg::OnTimer(UINT_PTR id) {
  if (id != kTimerId) {
    CDialog::OnTimer(id);
    return;
  }
  RefreshStatus();
}

void CRoutingIPMapDlg::OnSelchangeController() {
  int chosen = m_controllers.GetCurSel();
  // Choosing the same controller again must not reload the page, which would empty the fields.
  if (chosen < 0 || chosen == m_nController) return;
  // The rows hold nothing the model lacks: every change went through it.
  if (m_pApp) m_pApp->CurrentController = chosen;
  SetValues(chosen);
}

// Each text is given in German, English and French, in this order. The routes' mode words are
// among them, and since RowRoute tells the modes apart by these words, callback and trigger must
// differ within each language.
void AddRoutingIPMapDlgResources(mfc::ResourceTable& t) {
  using namespace mfc;
  t.AddStrings(IDS_IPMAP_ADDRESS, "IP-Adresse", "IP Address", "Adresse IP");
  t.AddStrings(IDS_IPMAP_NETMASK, "Netzmaske", "Netmask", "Masque de r\xE9seau");
  t.AddStrings(IDS_IPMAP_NUMBER, "ISDN-Rufnummer", "ISDN Dialnumber", "Num\xE9ro RNIS");
  // The literal is split because a hexadecimal escape takes in all hex digits that follow: in
  // "\xFCckruf" the c would become part of the character code. The other split words have the same
  // reason.
  t.AddStrings(IDS_IPMAP_CALLBACK, "R\xFC" "ckruf", "Callback", "Rappel");
  t.AddStrings(IDS_IPMAP_SHORT_HOLD, "Short-Hold-Zeit (s)", "Short hold time (s)", "D\xE9lai d'inactivit\xE9 (s)");
  t.AddStrings(IDS_IPMAP_CHANNELS, "Anzahl der Kan\xE4le", "Number of channels", "Nombre de canaux");
  t.AddStrings(IDS_IPMAP_TRIGGER, "Trigger", "Trigger", "D\xE9" "clencheur");
  t.AddStrings(IDS_IPMAP_DUPLICATE,
               "Die IP-Adresse und Netzmaske sind bereits in der Liste vorhanden und k\xF6nnen nicht hinzugef\xFCgt "
               "werden.",
               "The IP address and netmask already exist in the list and can not be added.",
               "L'adresse IP et le masque de r\xE9seau existent d\xE9j\xE0 dans la liste et ne peuvent pas \xEAtre "
               "ajout\xE9s.");
  t.AddStrings(IDS_IPMAP_ID, "ID", "ID", "ID");
  t.AddStrings(IDS_IPMAP_MAX_UNITS, "Max. Geb\xFChreneinheiten", "Max. charge units", "Unit\xE9s de taxation max.");
  t.AddStrings(IDS_IPMAP_MAX_CONNECTIONS, "Max. Anzahl Verbindungen", "Max. Number of connection",
               "Nombre max. de connexions");
  t.AddStrings(IDS_IPMAP_MAX_TIME, "Max. Verbindungsdauer (s)", "Max. connection time (s)",
               "Dur\xE9" "e max. de connexion (s)");
  t.AddStrings(IDS_IPMAP_MAX_CHARGES, "Max. Geb\xFChren", "Max. charge currency", "Co\xFBt max.");
  t.AddStrings(IDS_IPMAP_CONNECT, "Verbinden", "Connect", "Connecter");
  t.AddStrings(IDS_IPMAP_DISCONNECT, "Trennen", "Disconnect", "D\xE9" "connecter");
  t.AddStrings(IDS_IPMAP_STATUS, "Status", "Status", "\xC9tat");
  t.AddStrings(IDS_IPMAP_ACCOUNTING_EXCEEDED, "Der Verbindungsaufbau scheiterte an \xFC" "berschrittenen Geb\xFChrengrenzen",
               "The dial-up failed due to exceeded accounting",
               "La connexion a \xE9" "chou\xE9 : limites de taxation d\xE9pass\xE9" "es");
  t.AddStrings(IDS_IPMAP_FILTER, "Filter", "Filter", "Filtre");
  t.AddStrings(IDS_IPMAP_NETBIOS_NAMES, "NetBIOS-Namen", "NetBIOS Names", "Noms NetBIOS");
  t.AddStrings(IDS_IPMAP_BAD_TEXT,
               "Die Eintr\xE4ge d\xFCrfen kein \" enthalten und die Rufnummern kein |.\nDie Gegenstelle wurde nicht "
               "gespeichert.",
               "The entries may not contain \" and the numbers may not contain |.\nThe remote site was not saved.",
               "Les entr\xE9" "es ne doivent pas contenir \" et les num\xE9ros pas |.\nLe site distant n'a pas \xE9t\xE9 "
               "enregistr\xE9.");
  t.AddStrings(IDS_IPMAP_EXTENDED, "&Erweitert", "&Extended", "&Avanc\xE9");
  t.AddStrings(IDS_IPMAP_CONNECTED, "Verbindung aufgebaut", "Connection established", "Connexion \xE9tablie");
  t.AddStrings(IDS_IPMAP_RELEASED, "Verbindung getrennt", "Connection released", "Connexion interrompue");
  AddCapiStatusTexts(t);
  AddNetBiosFilterDlgResources(t);
  DialogTemplate d;
  d.id = IDD_ROUTING_IPMAP;
  d.style = kChildDialogStyle;
  d.cx = 241;
  d.cy = 220;
  // The German texts are only what the template starts with; SetLanguageTexts replaces them when
  // the page opens. The NetBIOS button is not in its list and keeps this caption in all languages.
  // The short hold field takes only typed digits, through ES_NUMBER, and the list allows one
  // selected row, on which the single-selection logic above depends.
  d.Add(LText("ISDN-Adapter", IDC_CONTROLLER_LABEL, 7, 4, 80, 8))
      .Add(ComboBox(IDC_CONTROLLER, 7, 13, 227, 80))
      .Add(LText("IP-Adresse", IDC_IPMAP_ADDRESS_LABEL, 7, 29, 70, 8))
      .Add(Control("", IDC_IPMAP_ADDRESS, WC_IPADDRESS, WS_TABSTOP, 7, 38, 80, 12))
      .Add(LText("Netzmaske", IDC_IPMAP_NETMASK_LABEL, 92, 29, 70, 8))
      .Add(Control("", IDC_IPMAP_NETMASK, WC_IPADDRESS, WS_TABSTOP, 92, 38, 80, 12))
      .Add(LText("ISDN-Rufnummer", IDC_IPMAP_NUMBER_LABEL, 7, 53, 80, 8))
      .Add(EditText(IDC_IPMAP_NUMBER, 7, 62, 100, 12))
      .Add(LText("Subadresse", IDC_IPMAP_SUBADDRESS_LABEL, 112, 53, 60, 8))
      .Add(EditText(IDC_IPMAP_SUBADDRESS, 112, 62, 60, 12))
      .Add(ComboBox(IDC_IPMAP_MODE, 7, 78, 60, 40))
      .Add(EditText(IDC_IPMAP_SECOND, 70, 78, 100, 12))
      .Add(LText("Subadresse", IDC_IPMAP_SECOND_SUBADDRESS_LABEL, 175, 69, 60, 8))
      .Add(EditText(IDC_IPMAP_SECOND_SUBADDRESS, 175, 78, 59, 12))
      .Add(LText("Anzahl der Kan\xE4le", IDC_IPMAP_CHANNELS_LABEL, 177, 29, 60, 8))
      .Add(ComboBox(IDC_IPMAP_CHANNELS, 177, 38, 57, 80))
      .Add(LText("Short-Hold-Zeit (s)", IDC_IPMAP_SHORT_HOLD_LABEL, 177, 53, 60, 8))
      .Add(EditText(IDC_IPMAP_SHORT_HOLD, 177, 62, 57, 12, ES_AUTOHSCROLL | ES_NUMBER | WS_TABSTOP))
      .Add(LText("Status", IDC_IPMAP_STATUS_LABEL, 7, 96, 30, 8))
      .Add(LText("", IDC_IPMAP_STATUS, 40, 95, 194, 10, SS_SUNKEN))
      .Add(PushButton("&Hinzuf\xFCgen", IDC_ADD, 7, 109, 36, 14))
      .Add(PushButton("&Ersetzen", IDC_REPLACE, 46, 109, 36, 14))
      .Add(PushButton("Verbinden", IDC_IPMAP_CONNECT, 85, 109, 40, 14))
      .Add(PushButton("&L\xF6schen", IDC_DELETE, 128, 109, 36, 14))
      .Add(PushButton("&Erweitert", IDC_IPMAP_EXTENDED, 167, 109, 34, 14))
      .Add(PushButton("NetBIOS", IDC_IPMAP_NETBIOS, 204, 109, 30, 14))
      .Add(Control("", IDC_PAGE_LIST, WC_LISTVIEW,
                   LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP, 7, 127, 227, 86));
  t.AddDialog(d);
}
