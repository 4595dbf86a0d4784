#pragma once
// ZelvTrace ("ZTrace.exe"): the dialog program that switches the drivers'
// traces through the CAPI driver's device, copies their trace buffers into
// log files and sets the trace of capi2032.
//
// Modules: ZTrace (the application), ZTraceDlg (the main window), MaskDlg,
// LogDlg, AboutDlg, ActionLog (its own log), TraceDevice (the device and
// the trace requests), TraceResources, Module (the program as the system
// starts it).
#include "platform/mfc/AfxWin.h"
#include "windows/zelvtrace/ActionLog.h"

class CZTraceApp : public CWinApp {
 public:
  CZTraceApp();
  BOOL InitInstance() override;
  int ExitInstance() override;

  int m_nLanguage = 1;  // 0 German, 1 English, 2 French
  int m_nExitCode = 0;
  CActionLog m_log;
};

// The language of the user's locale (HKCU\Control Panel\International,
// Locale): 0 German, 2 French, 1 any other; 0 when the key cannot be opened.
int TraceLanguage();
// A text of the string table in the program's language.
CString TraceText(UINT id);

// The program's start routine: its exit status.
int ZTraceMain();
