/*
 * Shows one module's lines of an activity log file, with the file's creation and last write times,
 * and looks at the file again by timer while the page is visible. Refresh() does the work: it
 * lends the list, through a small adapter, to a log reader shared by the whole process, and then
 * puts the reader's file back. The path is taken from the model once, when the dialog is set up.
 * Showing the page starts the timer; hiding, closing or destroying it stops it. The "to" field
 * doubles as the memory of the last write time seen.
 */
#include "windows/zelvisdn/pages/VinShareServerLogDlg.h"

#include "windows/zelvisdn/model/ActivityLog.h"
#include "windows/zelvisdn/model/ConfigApp.h"
#include "windows/zelvisdn/model/DataBrowser.h"
#include "windows/zelvisdn/pages/ConfigPages.h"
#include "windows/zelvisdn/pages/PageIds.h"
#include "windows/zelvisdn/pages/Resource.h"
#include "windows/zelvisdn/pages/VinShareService.h"

namespace {

// The page's list as the activity-log reader fills it.
class ListView : public IActivityLogView {
 public:
  // Only a reference is kept, so the adapter must not outlive the list. Refresh() makes it on the
  // stack and takes it away from the reader before returning.
  explicit ListView(CListCtrl& list) : list_(list) {}
  void DeleteAllItems() override { list_.DeleteAllItems(); }
  int InsertItem(int index, const char* text) override { return list_.InsertItem(index, text); }
  void SetItemText(int item, int subItem, const char* text) override { list_.SetItemText(item, subItem, text); }

 private:
  CListCtrl& list_;
};

}  // namespace

CVinShareServerLogDlg::CVinShareServerLogDlg(CWnd* parent) : CDialog(IDD, parent) {}

BEGIN_MESSAGE_MAP(CVinShareServerLogDlg, CDialog)
  ON_WM_SHOWWINDOW()
  ON_WM_TIMER()
  ON_WM_CLOSE()
  ON_WM_DESTROY()
END_MESSAGE_MAP()

void CVinShareServerLogDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_PAGE_LIST, m_list);
}

BOOL CVinShareServerLogDlg::OnInitDialog() {
  // This runs DoDataExchange, which binds m_list to its control; the columns can be inserted only
  // afterwards. Their titles stay empty until Refresh() sets the language texts.
  CDialog::OnInitDialog();
  m_timer = 0;
  GetDlgItem(IDC_VSLOG_EXPORT)->ShowWindow(SW_HIDE);
  SetDlgItemText(IDC_VSLOG_FROM, "");
  for (int i = 0; i < 3; ++i) m_list.InsertColumn(i, "", LVCFMT_LEFT, 100);
  m_pApp = ConfigApp();
  m_pModel = m_pApp ? m_pApp->Model : nullptr;
  SetPageIcon(*this);
  m_path = ServiceLogPath(m_pModel ? m_pModel->VinShare : VinShareSettings{});
  Refresh();
  return TRUE;
}

BOOL CVinShareServerLogDlg::PreTranslateMessage(MSG* msg) {
  // Left to the dialog, Enter would act as OK and end this child page.
  if (SwallowsPageKey(msg) || IsEnterKey(msg)) return TRUE;
  return CDialog::PreTranslateMessage(msg);
}

void CVinShareServerLogDlg::SetLanguageTexts() {
  m_nLanguage = PageLanguage(m_pApp);
  SetPageTexts(*this, m_nLanguage,
               {{IDC_VSLOG_FROM_LABEL, IDS_VSLOG_FROM}, {IDC_VSLOG_TO_LABEL, IDS_VSLOG_TO},
                {IDC_VSLOG_EXPORT, IDS_VSLOG_EXPORT}});
  SetColumnTitles(m_list, m_nLanguage, {IDS_VSLOG_TIME, IDS_VSLOG_TYPE, IDS_VSLOG_TEXT});
}

// The reader is the process's: it is pointed at this page's file, list and
// module only while it reads, and left as it was for the control panel's
// own log.
void CVinShareServerLogDlg::Refresh() {
  SetLanguageTexts();
  // The time on display tells whether the file has changed since the last look.
  CString shownLast;
  GetDlgItemText(IDC_VSLOG_TO, shownLast);
  std::string created, written;
  std::string ownFile = ActivityLogFile();
  ListView view(m_list);
  SetActivityLogFile(m_path);
  SetActivityLogView(&view);
  SetActivityLogFilter(kVinShareLogModule);
  // A new page reads the file whatever an earlier one saw of it.
  bool ok = ShowActivityLog(m_read, created, written);
  // The view is a local object, so the reader must let go of it before this method ends.
  SetActivityLogView(nullptr);
  SetActivityLogFilter(0);
  SetActivityLogFile(ownFile);
  // Set even if the reading failed: from now on the page no longer counts as new to the reader.
  m_read = true;
  // Without a write time the field is cleared only if the list is empty too; rows still on display
  // keep the time that belongs to them.
  if (written.empty()) {
    if (m_list.GetItemCount() == 0) SetDlgItemText(IDC_VSLOG_TO, "");
  } else if (written != shownLast.GetString()) {
    // The time is stored before the message box opens. The box runs its own message loop, so a
    // timer tick can enter Refresh() again; it then finds the time unchanged and opens no second
    // box. For the same reason a file that stays unreadable is reported once per change, not every
    // ten seconds.
    SetDlgItemText(IDC_VSLOG_TO, written.c_str());
    if (!ok) PageMessage(*this, m_nLanguage, IDS_VSLOG_READ_ERROR, MB_OK | MB_ICONWARNING);
    m_list.AutoSizeColumns(-1, 20);
  }
  if (!created.empty()) SetDlgItemText(IDC_VSLOG_FROM, created.c_str());
  // While the dialog is being set up it may not be visible yet; then OnShowWindow() starts the
  // timer later.
  if (IsWindowVisible()) StartTimer();
  Invalidate();
}

void CVinShareServerLogDlg::StartTimer() {
  // Refresh() comes here on each tick. Without the check, SetTimer would be called again each time
  // and restart the running period.
  if (!m_timer) m_timer = SetTimer(kRefreshTimer, kRefreshMs);
}

void CVinShareServerLogDlg::StopTimer() {
  // Closing and destroying both come here, so a second call must do nothing. The zero also lets
  // StartTimer() work again.
  if (m_timer) KillTimer(kRefreshTimer);
  m_timer = 0;
}

void CVinShareServerLogDlg::OnShowWindow(BOOL show, UINT status) {
  CDialog::OnShowWindow(show, status);
  // Showing starts the timer but does not read, so a page shown again keeps its old rows until the
  // first tick, ten seconds later.
  if (show)
    StartTimer();
  else
    StopTimer();
}

void CVinShareServerLogDlg::OnTimer(UINT_PTR id) {
  if (id == kRefreshTimer) Refresh();
}

void CVinShareServerLogDlg::OnClose() {
  StopTimer();
  CDialog::OnClose();
}

void CVinShareServerLogDlg::OnDestroy() {
  StopTimer();
  CDialog::OnDestroy();
}

void AddVinShareServerLogDlgResources(mfc::ResourceTable& t) {
  using namespace mfc;
  // The texts are in the order German, English, French, with accented letters as single bytes:
  // \xE9 is é.
  t.AddStrings(IDS_VSLOG_FROM, "Statistik vom:", "Statistics from:", "Statistiques du :");
  t.AddStrings(IDS_VSLOG_TO, "bis:", "to:", "au :");
  t.AddStrings(IDS_VSLOG_TIME, "Datum/Zeit", "Date/Time", "Date/Heure");
  t.AddStrings(IDS_VSLOG_TYPE, "Ereignistyp", "Event Type", "Type d'\xE9v\xE9nement");
  t.AddStrings(IDS_VSLOG_TEXT, "Beschreibung", "Description", "Description");
  t.AddStrings(IDS_VSLOG_EXPORT, "Statistik exportieren", "Export Statistics", "Exporter les statistiques");
  t.AddStrings(IDS_VSLOG_READ_ERROR, "Fehler beim Lesen der Protokolldatei.", "Error reading logfile.",
               "Erreur de lecture du fichier journal.");
  DialogTemplate d;
  d.id = IDD_VINSHARE_LOG;
  d.style = kChildDialogStyle;
  d.cx = 241;
  d.cy = 220;
  d.Add(LText("Statistik vom:", IDC_VSLOG_FROM_LABEL, 7, 9, 50, 8))
      .Add(LText("", IDC_VSLOG_FROM, 60, 7, 174, 12, SS_SUNKEN))
      .Add(LText("bis:", IDC_VSLOG_TO_LABEL, 7, 25, 50, 8))
      .Add(LText("", IDC_VSLOG_TO, 60, 23, 174, 12, SS_SUNKEN))
      .Add(Control("", IDC_PAGE_LIST, WC_LISTVIEW, LVS_REPORT | LVS_SINGLESEL | WS_BORDER | WS_TABSTOP, 7, 40, 227,
                   152))
      .Add(PushButton("Statistik exportieren", IDC_VSLOG_EXPORT, 154, 198, 80, 14));
  t.AddDialog(d);
}
