/*
 * Carries one run of the program from start to exit status. ZTraceMain() loads the resources, then
 * InitInstance() finds the language, reads the action log, shows the main window until it closes
 * and saves the log. The language is set before the window is built, because the window's texts go
 * through TraceText(), which reads it from the application object.
 */
#include "windows/zelvtrace/ZTrace.h"

#include <cctype>
#include <cstdio>
#include <string>

#include "platform/mfc/Headless.h"
#include "platform/win32/Registry.h"
#include "platform/win32/System.h"
#include "platform/win32/WinError.h"
#include "windows/zelvtrace/Resource.h"
#include "windows/zelvtrace/TraceResources.h"
#include "windows/zelvtrace/ZTraceDlg.h"

int TraceLanguage() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Control Panel\\International", 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  char text[64] = {};
  DWORD size = sizeof text - 1, type = 0;
  LONG r = RegQueryValueExA(key, "Locale", nullptr, &type, reinterpret_cast<LPBYTE>(text), &size);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS) return 1;
  std::string locale(text);
  // The digits may be stored in small letters: "00000c07" becomes "00000C07" and counts as German.
  for (char& c : locale) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const char* german : {"00000407", "00000807", "00001407", "00000C07", "00001007"})
    if (locale == german) return 0;
  for (const char* french : {"0000040C", "0000080C", "00000C0C", "0000100C", "00010C0C"})
    if (locale == french) return 2;
  return 1;
}

CString TraceText(UINT id) {
  auto* app = static_cast<CZTraceApp*>(AfxGetApp());
  CString text;
  // Language 2 gives id + 2 * IDS_LANGUAGE_STEP; without an application object the text is
  // English.
  text.LoadString(id + IDS_LANGUAGE_STEP * static_cast<UINT>(app ? app->m_nLanguage : 1));
  return text;
}

CZTraceApp::CZTraceApp() : CWinApp("ZTrace") {}

BOOL CZTraceApp::InitInstance() {
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExA(&version)) {
    std::fputs("unable to get OS Info\n", stderr);
    m_nExitCode = 1;
    return FALSE;
  }
  m_nLanguage = TraceLanguage();
  m_log.Load();
  CZTraceDlg dlg(version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS);
  m_pMainWnd = &dlg;
  dlg.DoModal();
  m_pMainWnd = nullptr;
  // Saved after the window has closed, so that its last entries are in.
  m_log.Save();
  // The modal window was the whole run, so no message loop is wanted.
  return FALSE;
}

int CZTraceApp::ExitInstance() { return m_nExitCode; }

namespace {
const mfc::ResourceTable& Resources() {
  static const mfc::ResourceTable table = [] {
    mfc::ResourceTable t;
    AddTraceResources(t);
    return t;
  }();
  return table;
}
}  // namespace

int ZTraceMain() {
  mfc::LoadResourceModule(Resources());
  CZTraceApp app;
  app.InitInstance();
  return app.ExitInstance();
}
