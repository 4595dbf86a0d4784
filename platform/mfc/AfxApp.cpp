// The application object, the class library's process-wide functions and
// the wait cursor.
#include "platform/mfc/AfxWin.h"
#include "platform/mfc/Internal.h"
#include "platform/mfc/Resources.h"

using namespace mfc::detail;

int CWinThread::Run() {
  while (PumpMessage()) {
  }
  return ExitInstance();
}

BOOL CWinThread::PumpMessage() { return AfxPumpMessage(); }

// Messages without a window have no window chain to walk, so they go on to normal dispatch.
BOOL CWinThread::PreTranslateMessage(MSG* msg) {
  if (!msg->hwnd) return FALSE;
  return CWnd::WalkPreTranslateTree(nullptr, msg);
}

// m_pszAppName points into appName_, so that string must stay unchanged while the pointer is in
// use. Construction also registers the object for AfxGetApp.
CWinApp::CWinApp(LPCTSTR appName) : appName_(appName ? appName : "") {
  m_pszAppName = appName_.c_str();
  m_hInstance = mfc::CurrentResourceHandle();
  Ui().app = this;
}

// Ui() is consulted only while a process or machine exists, and the entry is cleared only if it
// still names this object, not a later one.
CWinApp::~CWinApp() {
  if (emu::CurrentProcess() || emu::CurrentMachine()) {
    auto& ui = Ui();
    if (ui.app == this) ui.app = nullptr;
  }
}

// Calls nest: only the first saves the cursor, and only the matching last EndWaitCursor puts it
// back. Surplus end calls change nothing.
void CWinApp::BeginWaitCursor() {
  if (waitCount_++ == 0) savedCursor_ = ::SetCursor(::LoadCursor(nullptr, IDC_WAIT));
}

void CWinApp::EndWaitCursor() {
  if (waitCount_ > 0 && --waitCount_ == 0) ::SetCursor(savedCursor_);
}

void CWinApp::RestoreWaitCursor() {
  if (waitCount_ > 0) ::SetCursor(::LoadCursor(nullptr, IDC_WAIT));
}

CWinApp* AfxGetApp() { return static_cast<CWinApp*>(Ui().app); }

CWnd* AfxGetMainWnd() {
  CWinApp* app = AfxGetApp();
  return app ? app->m_pMainWnd : nullptr;
}

LPCTSTR AfxGetAppName() {
  CWinApp* app = AfxGetApp();
  return app && app->m_pszAppName ? app->m_pszAppName : "";
}

HINSTANCE AfxGetResourceHandle() { return mfc::CurrentResourceHandle(); }

HINSTANCE AfxGetInstanceHandle() {
  CWinApp* app = AfxGetApp();
  return app && app->m_hInstance ? app->m_hInstance : mfc::CurrentResourceHandle();
}

void AfxSetResourceHandle(HINSTANCE instance) { mfc::SetCurrentResourceHandle(instance); }

int AfxMessageBox(LPCTSTR text, UINT type, UINT) { return ::MessageBox(::GetActiveWindow(), text, AfxGetAppName(), type); }

// A missing string leaves text empty, and the box is still shown.
int AfxMessageBox(UINT promptId, UINT type, UINT) {
  CString text;
  text.LoadString(promptId);
  return AfxMessageBox(text, type);
}

// Each object saves the cursor it found, independently of the application's count, so nested
// objects must end in reverse order.
CWaitCursor::CWaitCursor() : saved_(::SetCursor(::LoadCursor(nullptr, IDC_WAIT))) {}
CWaitCursor::~CWaitCursor() { ::SetCursor(saved_); }
void CWaitCursor::Restore() { ::SetCursor(::LoadCursor(nullptr, IDC_WAIT)); }
