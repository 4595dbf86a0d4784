/*
 * Holds the applet's shared state and the services built on it: trace-gated logging, button
 * control, the stored connection mode, and texts in the user's language. Formatted log lines are
 * rendered first and then go the same way as plain ones, through WriteLog into the activity log. A
 * message box takes its caption from the string table by way of the resolved language.
 */
#include "windows/zelvisdn/model/ConfigApp.h"

#include <cstdarg>
#include <cstdio>

#include "platform/win32/Registry.h"
#include "windows/zelvisdn/model/ActivityLog.h"
#include "windows/zelvisdn/model/DataBrowser.h"
#include "windows/zelvisdn/model/ModelResource.h"
#include "windows/zelvisdn/model/VinUtil.h"

namespace {
constexpr const char* kMakerKey = "SOFTWARE\\Zelvanour";
}

CConfigApp::CConfigApp() : CWinApp("ZelvISDN") {}

CConfigApp::~CConfigApp() {
  // ExitInstance deletes the model too. Both set the pointer to null, so whichever runs second
  // deletes null, which does nothing.
  delete Model;
  Model = nullptr;
}

void CConfigApp::WriteLog(const std::string& text, unsigned level, const std::string& category) {
  if (!Trace) return;
  LogText = text;
  WriteActivityLog(text, level, category);
}

void CConfigApp::WriteLogF(unsigned level, const char* category, const char* format, ...) {
  if (!Trace) return;
  char text[kMaxActivityLogLine + 1];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  WriteLog(text, level, category);
}

void CConfigApp::SetModified(bool modified) {
  if (!MainWindow) return;
  if (Admin) {
    MainWindow->EnableApply(modified);
  } else {
    // Without Admin both buttons are disabled, whatever modified says.
    MainWindow->EnableApply(false);
    MainWindow->EnableOK(false);
  }
}

void CConfigApp::EnableCancel(bool enable) {
  if (MainWindow) MainWindow->EnableCancelButton(enable);
}

bool CConfigApp::SetLastConnectionMode(DWORD mode) {
  // Set before the registry is touched, so the mode holds for this process even when false is
  // returned.
  ConnectionMode = mode;
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kMakerKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                      &key, nullptr) != ERROR_SUCCESS)
    return false;
  // A REG_DWORD is stored low byte first: mode 5 becomes 05 00 00 00.
  const BYTE value[4] = {static_cast<BYTE>(mode), static_cast<BYTE>(mode >> 8), static_cast<BYTE>(mode >> 16),
                         static_cast<BYTE>(mode >> 24)};
  LONG rc = RegSetValueExA(key, "LastConnectionMode", 0, REG_DWORD, value, sizeof value);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

int CConfigApp::ResolvedLanguage() const {
  int language = Language < 0 ? CVinUtil::GetLanguage() : Language;
  // A language outside 0 to 2 falls back to German: 7 gives 0, and so the unshifted string ids.
  return language < LANGUAGE_GERMAN || language > LANGUAGE_FRENCH ? LANGUAGE_GERMAN : language;
}

std::string CConfigApp::LoadText(UINT id) const {
  CString text;
  text.LoadString(id + 100 * static_cast<UINT>(ResolvedLanguage()));
  return std::string(text.GetString());
}

int CConfigApp::ShowMessage(const std::string& text, UINT type) {
  return ::MessageBox(nullptr, text.c_str(), LoadText(IDS_CAPTION).c_str(), type);
}

int CConfigApp::ExitInstance() {
  delete Model;
  Model = nullptr;
  return CWinApp::ExitInstance();
}

CConfigApp* ConfigApp() { return dynamic_cast<CConfigApp*>(AfxGetApp()); }
