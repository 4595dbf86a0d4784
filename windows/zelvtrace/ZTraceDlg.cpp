/*
 * Runs the main window: it keeps one set of trace settings for each of the four drivers, shows one
 * set at a time and turns button clicks into requests to the driver's device. The start, read,
 * mask and stop handlers first call TakeFields(), which copies the fields into m_sets[m_nShown];
 * Port(), Mask() and Bufsize() then work from that set. m_nStarted holds one bit per driver and
 * steers the buttons, while m_nRunning decides whether closing asks first. The settings come from
 * the registry when the window opens and go back there in OnOK().
 */
#include "windows/zelvtrace/ZTraceDlg.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "platform/mfc/AfxDlgs.h"
#include "platform/win32/File.h"
#include "platform/win32/Handles.h"
#include "platform/win32/Loader.h"
#include "platform/win32/Registry.h"
#include "platform/win32/System.h"
#include "platform/win32/WinError.h"
#include "windows/include/ZelvCapiIoctl.h"
#include "windows/zelvtrace/AboutDlg.h"
#include "windows/zelvtrace/LogDlg.h"
#include "windows/zelvtrace/MaskDlg.h"
#include "windows/zelvtrace/ZTrace.h"

// The index of a row is the driver number used for m_sets, m_nShown and the bits of m_nStarted,
// and kSettingsOrder and StopAllTraces() name rows by it, so rows cannot be moved alone. The file
// pattern goes to snprintf and has to hold just one %s, for the controller text.
const TraceDriver kTraceDriverTable[kTraceDrivers] = {
    {IDC_NDIS, zelv::kTraceDriverNdis, "NDIS", "NDIS_", "ndis_%s.log", "1", "00E1C1CF"},
    {IDC_COM, zelv::kTraceDriverCom, "COM", "COM_", "com_%s.log", "3", "0000C0CF"},
    {IDC_CAPI, zelv::kTraceDriverCapi, "CAPI", "CAPI_", "capi_%s.log", "1", "0000C003"},
    {IDC_CARD, zelv::kTraceDriverFirmware, "FW", "FW_", "fw_%s.log", "1", "CC000000"},
};

namespace {

constexpr const char* kSettingsKey = "Software\\Zelvanour\\Trace";
constexpr const char* kDllKey = "Software\\Zelvanour\\Trace\\CapiDLL";
constexpr int kSettingsOrder[kTraceDrivers] = {1, 0, 2, 3};  // COM_, NDIS_, CAPI_, FW_
constexpr int kMaxPort = 64;
constexpr int kMaxCardPort = 16;
constexpr const char* kStillRunning =
    "Es sind noch Trace-Ausgaben gestartet, die beim Beenden des Programmes automatisch beendet werden.\n\n"
    "Wollen Sie das Programm trotzdem beenden?\n";

std::string Text(CWnd* dlg, int id) {
  char text[512] = {};
  dlg->GetDlgItemText(id, text, sizeof text);
  return text;
}

// Leaves out as it was when the value is missing, too long or not a REG_SZ.
bool ReadValue(HKEY key, const std::string& name, CString& out) {
  char text[260] = {};
  DWORD size = sizeof text - 1, type = 0;
  if (RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(text), &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    return false;
  out = text;
  return true;
}

bool WriteValue(HKEY key, const std::string& name, const CString& value) {
  // The length counts the closing zero, as REG_SZ wants: the text "COM" is written as 4 bytes.
  return RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.GetString()),
                        static_cast<DWORD>(value.GetLength() + 1)) == ERROR_SUCCESS;
}

HKEY CreateKey(HKEY parent, const char* path) {
  HKEY key = nullptr;
  return RegCreateKeyExA(parent, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr) ==
                 ERROR_SUCCESS
             ? key
             : nullptr;
}

// The folder part of a path.
std::string FolderOf(const std::string& path) {
  std::size_t slash = path.find_last_of('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

// OnDriver takes the whole id range from IDC_COM to IDC_CAPI, so the other two radio ids have to
// lie between them. OnOK() and OnCancel() are virtual overrides of CDialog and need no entry.
BEGIN_MESSAGE_MAP(CZTraceDlg, CDialog)
  ON_CONTROL_RANGE(BN_CLICKED, IDC_COM, IDC_CAPI, &CZTraceDlg::OnDriver)
  ON_EN_CHANGE(IDC_CONTROLLER, &CZTraceDlg::OnControllerChange)
  ON_BN_CLICKED(IDC_START, &CZTraceDlg::OnStart)
  ON_BN_CLICKED(IDC_READ, &CZTraceDlg::OnRead)
  ON_BN_CLICKED(IDC_SETMASK, &CZTraceDlg::OnSetMask)
  ON_BN_CLICKED(IDC_STOP, &CZTraceDlg::OnStop)
  ON_BN_CLICKED(IDC_STOP_ALL, &CZTraceDlg::OnStopAll)
  ON_BN_CLICKED(IDC_DEFAULT, &CZTraceDlg::OnDefault)
  ON_BN_CLICKED(IDC_BROWSE, &CZTraceDlg::OnBrowse)
  ON_BN_CLICKED(IDC_VALUES, &CZTraceDlg::OnValues)
  ON_BN_CLICKED(IDC_LOGFILE, &CZTraceDlg::OnLogfile)
  ON_BN_CLICKED(IDC_DLL_SET, &CZTraceDlg::OnDllSet)
  ON_WM_SYSCOMMAND()
  ON_WM_PAINT()
  ON_WM_QUERYDRAGICON()
END_MESSAGE_MAP()

CZTraceDlg::CZTraceDlg(bool windows9x, CWnd* parent) : CDialog(IDD, parent), m_b9x(windows9x) {
  m_hIcon = AfxGetApp()->LoadIcon(IDR_MAINFRAME);
}

std::string CZTraceDlg::TraceFolder() {
  char dir[MAX_PATH] = {};
  GetSystemDirectoryA(dir, sizeof dir);
  return std::string(dir) + "\\LogFiles\\ZelvTrace";
}

std::string CZTraceDlg::DefaultFile(int driver, const CString& controller) {
  char name[128];
  std::snprintf(name, sizeof name, kTraceDriverTable[driver].file, controller.GetString());
  return TraceFolder() + "\\" + name;
}

BOOL CZTraceDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);
  SetTexts();
  if (CMenu* menu = GetSystemMenu(FALSE)) {
    menu->AppendMenu(MF_SEPARATOR);
    menu->AppendMenu(MF_STRING, IDM_ABOUTBOX, TraceText(IDS_ABOUTBOX));
  }
  static_cast<CEdit*>(GetDlgItem(IDC_MASK))->LimitText(8);
  LoadSettings();
  CheckRadioButton(IDC_COM, IDC_CAPI, IDC_NDIS);
  // Row 0 is NDIS, the radio button just checked; the two have to agree, since OnDriver() ignores
  // a click on the driver already shown.
  m_nShown = 0;
  ShowSet(0);
  UpdateButtons();
  m_device.Open(m_b9x);
  return TRUE;
}

void CZTraceDlg::SetTexts() {
  struct Label {
    int control;
    UINT text;
  } labels[] = {
      {IDC_GROUP_COMMAND, IDS_COMMAND},        {IDC_START, IDS_START},
      {IDC_READ, IDS_READ},                    {IDC_SETMASK, IDS_MASK},
      {IDC_STOP, IDS_STOP},                    {IDC_GROUP_DRIVER, IDS_DRIVER_CARD},
      {IDC_COM, IDS_COM},                      {IDC_NDIS, IDS_NDIS},
      {IDC_CAPI, IDS_CAPI},                    {IDC_CARD, IDS_CARD},
      {IDC_GROUP_SETTINGS, IDS_SETTINGS},      {IDC_LABEL_CONTROLLER, IDS_LABEL_CONTROLLER},
      {IDC_LABEL_MASK, IDS_LABEL_MASK},        {IDC_LABEL_BUFSIZE, IDS_LABEL_BUFSIZE},
      {IDC_LABEL_FILENAME, IDS_LABEL_FILENAME}, {IDC_LOGFILE, IDS_LOGFILE},
      {IDC_STOP_ALL, IDS_STOP_ALL},            {IDC_VALUES, IDS_VALUES},
      {IDOK, IDS_FINISH},                      {IDC_GROUP_DLL, IDS_DLL_GROUP},
      {IDC_LABEL_DLL_MASK, IDS_LABEL_MASK},    {IDC_DLL_SET, IDS_DLL_SET},
      {IDC_DEFAULT, IDS_DEFAULT},
  };
  SetWindowText(TraceText(IDS_TITLE));
  for (const auto& l : labels) SetDlgItemText(l.control, TraceText(l.text));
}

void CZTraceDlg::DefaultSet(int driver, CTraceSet& set) const {
  const TraceDriver& d = kTraceDriverTable[driver];
  set.controller = d.controller;
  set.mask = d.mask;
  set.bufsize = "1000000";
  set.filename = DefaultFile(driver, d.controller).c_str();
}

void CZTraceDlg::LoadSettings() {
  // The library's mask, then the sixteen values; one missing gives every set its defaults.
  HKEY dll = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDllKey, 0, KEY_READ, &dll) == ERROR_SUCCESS) {
    DWORD value = 0, size = sizeof value, type = 0;
    if (RegQueryValueExA(dll, "Trace", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) == ERROR_SUCCESS &&
        type == REG_DWORD) {
      char text[16];
      std::snprintf(text, sizeof text, "%X", value);
      SetDlgItemText(IDC_DLL_MASK, text);
    }
    RegCloseKey(dll);
  }
  bool complete = false;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    complete = true;
    for (int i : kSettingsOrder) {
      std::string p = kTraceDriverTable[i].prefix;
      CTraceSet& s = m_sets[i];
      // The && chain stops reading at the first missing value. The sets may then be half filled,
      // and the defaults below replace all four of them.
      complete = complete && ReadValue(key, p + "Bufsize", s.bufsize) && ReadValue(key, p + "Controller", s.controller) &&
                 ReadValue(key, p + "Filename", s.filename) && ReadValue(key, p + "Mask", s.mask);
    }
    RegCloseKey(key);
  }
  if (!complete)
    for (int i = 0; i < kTraceDrivers; ++i) DefaultSet(i, m_sets[i]);
}

bool CZTraceDlg::SaveSettings() {
  TakeFields();
  HKEY maker = CreateKey(HKEY_LOCAL_MACHINE, "Software\\Zelvanour");
  if (!maker) return false;
  RegCloseKey(maker);
  HKEY key = CreateKey(HKEY_LOCAL_MACHINE, kSettingsKey);
  if (!key) return false;
  bool ok = true;
  for (int i : kSettingsOrder) {
    std::string p = kTraceDriverTable[i].prefix;
    const CTraceSet& s = m_sets[i];
    ok = ok && WriteValue(key, p + "Bufsize", s.bufsize) && WriteValue(key, p + "Controller", s.controller) &&
         WriteValue(key, p + "Filename", s.filename) && WriteValue(key, p + "Mask", s.mask);
  }
  RegCloseKey(key);
  return ok;
}

// The texts are taken as typed; Port(), Mask() and Bufsize() turn them into numbers later.
void CZTraceDlg::TakeFields() {
  CTraceSet& s = m_sets[m_nShown];
  s.controller = Text(this, IDC_CONTROLLER).c_str();
  s.mask = Text(this, IDC_MASK).c_str();
  s.bufsize = Text(this, IDC_BUFSIZE).c_str();
  s.filename = Text(this, IDC_FILENAME).c_str();
}

void CZTraceDlg::ShowSet(int driver) {
  // Set before the fields change, because the new controller text calls OnControllerChange(),
  // which builds the file name for m_nShown.
  m_nShown = driver;
  CTraceSet s = m_sets[driver];
  // The controller first: a changed controller text renames the file,
  // which the set's own file name then replaces.
  SetDlgItemText(IDC_CONTROLLER, s.controller);
  SetDlgItemText(IDC_MASK, s.mask);
  SetDlgItemText(IDC_BUFSIZE, s.bufsize);
  SetDlgItemText(IDC_FILENAME, s.filename);
}

void CZTraceDlg::UpdateButtons() {
  // With only NDIS started, m_nStarted is 1. While COM is shown the test is 1 & 2, so Read and
  // Stop are grey, but Stop all stays enabled.
  bool started = m_nStarted & (1 << m_nShown);
  GetDlgItem(IDC_READ)->EnableWindow(started);
  GetDlgItem(IDC_STOP)->EnableWindow(started);
  GetDlgItem(IDC_STOP_ALL)->EnableWindow(m_nStarted != 0);
}

void CZTraceDlg::EnableFields(bool controller, bool mask, bool bufsize) {
  GetDlgItem(IDC_CONTROLLER)->EnableWindow(controller);
  GetDlgItem(IDC_MASK)->EnableWindow(mask);
  GetDlgItem(IDC_BUFSIZE)->EnableWindow(bufsize);
}

void CZTraceDlg::OnDriver(UINT id) {
  int driver = -1;
  for (int i = 0; i < kTraceDrivers; ++i)
    if (kTraceDriverTable[i].radio == static_cast<int>(id)) driver = i;
  if (driver < 0 || driver == m_nShown) return;
  // Has to come before ShowSet(), which moves m_nShown and overwrites the fields, or the edits of
  // the old driver would be lost.
  TakeFields();
  ShowSet(driver);
  UpdateButtons();
}

void CZTraceDlg::OnControllerChange() {
  std::string text = Text(this, IDC_CONTROLLER);
  // Empty text or letters give 0 and fall outside 1 to 64, so the field turns to "1" at once.
  long value = std::strtol(text.c_str(), nullptr, 10);
  if (value < 1 || value > kMaxPort) {
    SetDlgItemText(IDC_CONTROLLER, "1");  // comes back here with "1"
    return;
  }
  SetDlgItemText(IDC_FILENAME, DefaultFile(m_nShown, text.c_str()).c_str());
}

// Reads the stored set and not the field, so TakeFields() has to run first; the same holds for
// Mask() and Bufsize().
WORD CZTraceDlg::Port() const {
  return static_cast<WORD>(std::strtoul(m_sets[m_nShown].controller.GetString(), nullptr, 10));
}

DWORD CZTraceDlg::Mask() const {
  return static_cast<DWORD>(std::strtoul(m_sets[m_nShown].mask.GetString(), nullptr, 16));
}

DWORD CZTraceDlg::Bufsize() {
  CTraceSet& s = m_sets[m_nShown];
  char* end = nullptr;
  unsigned long value = std::strtoul(s.bufsize.GetString(), &end, 10);
  // An empty text, one with other characters after the number, 0 or a size above the limit gives
  // the default. It is written to the set and the field, so that the user sees the size really
  // used.
  if (s.bufsize.IsEmpty() || *end || value < 1 || value > kMaxBufsize) {
    char text[16];
    std::snprintf(text, sizeof text, "%u", kDefaultBufsize);
    s.bufsize = text;
    SetDlgItemText(IDC_BUFSIZE, text);
    return kDefaultBufsize;
  }
  return static_cast<DWORD>(value);
}

// Shows the message once for each command: the handlers clear m_bDeniedShown at their start, and
// without the flag StopAllTraces() could raise a box for each of its requests.
void CZTraceDlg::CheckAccess(DWORD error) {
  if (error != ERROR_ACCESS_DENIED || m_bDeniedShown) return;
  m_bDeniedShown = true;
  MessageBox(TraceText(IDS_ACCESS_DENIED), TraceText(IDS_TITLE), MB_OK | MB_ICONSTOP);
}

void CZTraceDlg::Log(const char* format, ...) {
  std::string prefix = CActionLog::Prefix();
  va_list args;
  va_start(args, format);
  char body[600];
  std::vsnprintf(body, sizeof body, format, args);
  va_end(args);
  static_cast<CZTraceApp*>(AfxGetApp())->m_log.Add(prefix + body);
}

void CZTraceDlg::OnStart() {
  m_bDeniedShown = false;
  EnableFields(true, true, true);
  TakeFields();
  const TraceDriver& d = kTraceDriverTable[m_nShown];
  WORD port = Port();
  DWORD mask = Mask();
  DWORD size = Bufsize();
  std::string prefix = CActionLog::Prefix();
  // The buffer comes before the mask, so that there is room for output once the mask switches the
  // trace on. The buffer request passes port 0, the mask request the chosen port.
  DWORD error = m_device.Request(zelv::IOCTL_DBGBUF, d.id, 0, size);
  if (!error) {
    error = m_device.Request(zelv::IOCTL_DBGMODE, d.id, port, mask);
    // The outcome of this undoing is dropped, so error still holds why the mask failed.
    if (error) m_device.Request(zelv::IOCTL_DBGBUF, d.id, 0, 0);  // no trace without its mask
  }
  CheckAccess(error);
  if (error) {
    Log("%s START: %s, Port: %d, Mask: $%X, BufSize: %d, Error: %u\r\n", prefix.c_str(), d.name, port, mask,
        static_cast<int>(size), error);
    return;
  }
  Log("%s START: %s, Port: %d, Mask: $%X, BufSize: %d\r\n", prefix.c_str(), d.name, port, mask, static_cast<int>(size));
  m_nStarted |= 1 << m_nShown;
  ++m_nRunning;
  UpdateButtons();
}

void CZTraceDlg::OnRead() {
  m_bDeniedShown = false;
  EnableFields(false, false, true);
  TakeFields();
  const TraceDriver& d = kTraceDriverTable[m_nShown];
  DWORD size = Bufsize();
  std::string file = m_sets[m_nShown].filename.GetString();
  // CreateDirectoryA makes one level at a time, so LogFiles comes before ZelvTrace; when they
  // exist already the calls fail and that is ignored. A folder of the user's own choice is not
  // created.
  if (FolderOf(file) == TraceFolder()) {
    CreateDirectoryA(FolderOf(TraceFolder()).c_str(), nullptr);
    CreateDirectoryA(TraceFolder().c_str(), nullptr);
  }
  // Append access adds the new data at the end of the file, and OPEN_ALWAYS creates it when it is
  // not there.
  HANDLE out = CreateFileA(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) return;
  std::vector<char> buffer;
  try {
    // The size comes from a field and may be more than memory allows; the file then has to be
    // closed on the way out.
    buffer.resize(size);
  } catch (const std::bad_alloc&) {
    CloseHandle(out);
    return;
  }
  DWORD bytes = 0;
  DWORD error = m_device.Request(zelv::IOCTL_DBGREAD, d.id, 0, size, buffer.data(), size, &bytes);
  CheckAccess(error);
  if (!error && bytes) {
    DWORD written = 0;
    WriteFile(out, buffer.data(), bytes, &written, nullptr);
  }
  Log("%s READ: %s, Bytes: %d, Datei: %s\r\n", CActionLog::Prefix().c_str(), d.name, static_cast<int>(error ? 0 : bytes),
      file.c_str());
  CloseHandle(out);
}

// Sends only the mask and leaves the buffer and the started state alone, so a running trace
// changes its mask without a restart.
void CZTraceDlg::OnSetMask() {
  m_bDeniedShown = false;
  EnableFields(true, true, false);
  TakeFields();
  const TraceDriver& d = kTraceDriverTable[m_nShown];
  CheckAccess(m_device.Request(zelv::IOCTL_DBGMODE, d.id, Port(), Mask()));
  Log("%s MASK: %s, Port: %d, Mask: $%X\r\n", CActionLog::Prefix().c_str(), d.name, Port(), Mask());
}

void CZTraceDlg::OnStop() {
  m_bDeniedShown = false;
  EnableFields(true, false, false);
  TakeFields();
  const TraceDriver& d = kTraceDriverTable[m_nShown];
  m_nStarted &= ~(1 << m_nShown);
  // The mask goes off first, whatever becomes of the buffer.
  CheckAccess(m_device.Request(zelv::IOCTL_DBGMODE, d.id, Port(), 0));
  CheckAccess(m_device.Request(zelv::IOCTL_DBGBUF, d.id, 0, 0));
  Log("%s STOP: %s, Port: %d\r\n", CActionLog::Prefix().c_str(), d.name, Port());
  if (m_nRunning > 0) --m_nRunning;
  UpdateButtons();
  EnableFields(true, true, true);
}

// Does not look at m_nStarted, so it also covers traces that this run of the program did not
// start. The first loop sends 16 * 3 * 2 = 96 requests and the second 64 * 2 = 128.
void CZTraceDlg::StopAllTraces() {
  m_bDeniedShown = false;
  const int others[] = {0, 2, 3};  // NDIS, CAPI, Card
  for (int port = 1; port <= kMaxCardPort; ++port)
    for (int i : others) {
      WORD id = kTraceDriverTable[i].id;
      CheckAccess(m_device.Request(zelv::IOCTL_DBGBUF, id, 0, 0));
      CheckAccess(m_device.Request(zelv::IOCTL_DBGMODE, id, static_cast<WORD>(port), 0));
    }
  // Every COM port the field takes.
  for (int port = 1; port <= kMaxPort; ++port) {
    CheckAccess(m_device.Request(zelv::IOCTL_DBGBUF, zelv::kTraceDriverCom, 0, 0));
    CheckAccess(m_device.Request(zelv::IOCTL_DBGMODE, zelv::kTraceDriverCom, static_cast<WORD>(port), 0));
  }
  m_nStarted = 0;
  m_nRunning = 0;
  UpdateButtons();
  EnableFields(true, true, true);
  Log("%s STOP: All drivers, all ports\r\n", CActionLog::Prefix().c_str());
}

void CZTraceDlg::OnStopAll() { StopAllTraces(); }

// Changes only the fields; the set follows at the next TakeFields(), and the driver learns of the
// values at the next Start or Mask.
void CZTraceDlg::OnDefault() {
  const TraceDriver& d = kTraceDriverTable[m_nShown];
  SetDlgItemText(IDC_CONTROLLER, d.controller);
  SetDlgItemText(IDC_MASK, d.mask);
  SetDlgItemText(IDC_BUFSIZE, "1000000");
  SetDlgItemText(IDC_FILENAME, DefaultFile(m_nShown, d.controller).c_str());
}

void CZTraceDlg::OnBrowse() {
  std::string path = Text(this, IDC_FILENAME);
  std::string folder = FolderOf(path);
  std::string name = path.substr(folder.empty() ? 0 : folder.size() + 1);
  CFileDialog dlg(FALSE, "log", name.c_str(), OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                  "LOG-Dateien (*.LOG)|*.LOG|Alle Dateien (*.*)|*.*||", this);
  // Only the pointer is kept, so folder has to live until DoModal() returns.
  dlg.m_ofn.lpstrInitialDir = folder.c_str();
  if (dlg.DoModal() == IDOK) SetDlgItemText(IDC_FILENAME, dlg.GetPathName());
}

void CZTraceDlg::OnValues() {
  CMaskDlg dlg(static_cast<DWORD>(std::strtoul(Text(this, IDC_MASK).c_str(), nullptr, 16)), this);
  if (dlg.DoModal() != IDOK) return;
  char text[16];
  // Eight digits with leading zeros, as in the defaults: 0xC003 becomes "0000C003". Only the field
  // changes; the driver gets the mask at the next Start or Mask.
  std::snprintf(text, sizeof text, "%08X", dlg.m_dwMask);
  SetDlgItemText(IDC_MASK, text);
}

void CZTraceDlg::OnLogfile() {
  CLogDlg dlg(static_cast<CZTraceApp*>(AfxGetApp())->m_log.Text().c_str(), this);
  dlg.DoModal();
}

void CZTraceDlg::OnDllSet() {
  DWORD mask = static_cast<DWORD>(std::strtoul(Text(this, IDC_DLL_MASK).c_str(), nullptr, 16));
  HKEY key = CreateKey(HKEY_LOCAL_MACHINE, kDllKey);
  // Kept as a number, not as text: "1F" is stored as the DWORD 31, which LoadSettings() shows
  // again as "1F".
  bool written = key && RegSetValueExA(key, "Trace", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&mask), sizeof mask) ==
                            ERROR_SUCCESS;
  if (key) RegCloseKey(key);
  if (!written) MessageBox("Capi2032.dll Trace value could not be written to the registry", TraceText(IDS_TITLE));
  // Loaded and freed once, the library takes up the new mask.
  char dir[MAX_PATH] = {};
  GetSystemDirectoryA(dir, sizeof dir);
  // The full path takes the library from the system folder and not from the loader's search path.
  std::string path = std::string(dir) + "\\capi2032.dll";
  HMODULE library = LoadLibraryA(path.c_str());
  if (!library) {
    MessageBox("Capi2032.dll could not be loaded", TraceText(IDS_TITLE));
    return;
  }
  FreeLibrary(library);
}

// True means that the window may close: nothing runs, or the user agreed and the stop requests
// were sent.
bool CZTraceDlg::AskStopAll() {
  if (m_nRunning <= 0) return true;
  if (MessageBox(kStillRunning, "Zelvanour Trace", MB_YESNO | MB_ICONSTOP) != IDYES) return false;
  StopAllTraces();
  return true;
}

void CZTraceDlg::OnOK() {
  // Saved before the question, so the settings are kept even when the user says no and the window
  // stays open.
  SaveSettings();
  if (AskStopAll()) EndDialog(IDOK);
}

// Escape and the close box: the settings are not saved, but no trace is
// left running without the user's say.
void CZTraceDlg::OnCancel() {
  if (AskStopAll()) EndDialog(IDCANCEL);
}

void CZTraceDlg::OnSysCommand(UINT id, LPARAM lParam) {
  // Windows uses the low four bits of the id itself, so they are masked off; IDM_ABOUTBOX has to
  // have them clear or it would never match.
  if ((id & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg about(this);
    about.DoModal();
    return;
  }
  CDialog::OnSysCommand(id, lParam);
}

void CZTraceDlg::OnPaint() {
  if (!IsIconic()) {
    CDialog::OnPaint();
    return;
  }
  CPaintDC dc(this);
  CRect rect;
  GetClientRect(&rect);
  constexpr int kIconSize = 32;
  // Centres the icon and rounds up: a width of 37 gives (37 - 32 + 1) / 2 = 3.
  dc.DrawIcon((rect.Width() - kIconSize + 1) / 2, (rect.Height() - kIconSize + 1) / 2, m_hIcon);
}

HCURSOR CZTraceDlg::OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(m_hIcon); }
