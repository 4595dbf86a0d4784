#pragma once
// The control panel's application object: its start-up flags, the model
// and the main window while they exist, the connection mode, and the
// services the window, its pages and the model call on it.
#include <functional>
#include <string>

#include "platform/mfc/AfxWin.h"

class DataBrowser;

// The main configuration window as the application reaches its buttons.
class IConfigMainWindow {
 public:
  virtual ~IConfigMainWindow() = default;
  virtual void EnableApply(bool enable) = 0;  // acts only when the application's Admin flag is set
  virtual void EnableOK(bool enable) = 0;
  virtual void EnableCancelButton(bool enable) = 0;
};

// Connection modes ("LastConnectionMode" under HKLM\SOFTWARE\Zelvanour).
enum ConnectionMode : DWORD {
  CONNECTION_NONE = 0,
  CONNECTION_OWN_ADAPTERS = 1,
  CONNECTION_SHARING_UNCONFIRMED = 2,
  CONNECTION_SHARING_TYPE1 = 3,
  CONNECTION_SHARING_TYPE2 = 4,
  CONNECTION_OVER_IP_ONLY = 5,
};

// Installed-product bits of the model.
constexpr DWORD kProductSharingServer = 2;
constexpr DWORD kProductSharingClient = 4;

class CConfigApp : public CWinApp {
 public:
  CConfigApp();
  ~CConfigApp() override;

  int Language = -1;  // -1: from the locale; 0 German, 1 English, 2 French
  BYTE Admin = 0;
  BYTE UseCapi = 1;
  BYTE PTP = 0;
  BYTE Trace = 0;
  BYTE ShowAll = 0;
  int CurrentController = 0;  // the controller index every per-controller page shows
  BYTE TerminateFlag = 0;     // set by the model when the drivers do not run
  DWORD TerminateCode = 0;
  DWORD ConnectionMode = CONNECTION_NONE;
  DataBrowser* Model = nullptr;             // while the main window runs
  IConfigMainWindow* MainWindow = nullptr;  // while it exists
  std::string LogText;                      // the last line handed to the activity log
  // The sharing-server search (true after OK), set by the start routine.
  std::function<bool()> SelectServer;

  // With Trace on: keeps the text and appends one activity-log line.
  void WriteLog(const std::string& text, unsigned level, const std::string& category);
  void WriteLogF(unsigned level, const char* category, const char* format, ...)
      __attribute__((format(printf, 4, 5)));

  void SetModified(bool modified);
  void EnableCancel(bool enable);
  // Sets the mode and stores it; false when the key cannot be opened or written.
  bool SetLastConnectionMode(DWORD mode);

  // The language of the texts (the locale's for -1) and a text of the
  // string table in it (id + 100 x language).
  int ResolvedLanguage() const;
  std::string LoadText(UINT id) const;
  // A message box with the applet's name (string 3025) as its caption.
  int ShowMessage(const std::string& text, UINT type);

  int ExitInstance() override;
};

// The application object of the calling process; null before the applet
// library has made it.
CConfigApp* ConfigApp();
