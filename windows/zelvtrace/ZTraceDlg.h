#pragma once
// The main window of the trace program: one driver at a time is chosen,
// its settings set (controller or COM port, mask, ring-buffer size, log
// file) and its trace started, read into the file, re-masked and stopped.
#include <string>

#include "platform/mfc/AfxWin.h"
#include "windows/zelvtrace/Resource.h"
#include "windows/zelvtrace/TraceDevice.h"

// What the program knows of one driver.
struct TraceDriver {
  int radio;
  WORD id;                 // the TraceCtlRecord's driver id
  const char* name;        // in the action log
  const char* prefix;      // of its registry values
  const char* file;        // its log file's name, "%s" the controller
  const char* controller;  // default controller (or COM port)
  const char* mask;        // default mask
};
inline constexpr int kTraceDrivers = 4;  // NDIS, COM, CAPI, Card: the started bits 0 to 3
extern const TraceDriver kTraceDriverTable[kTraceDrivers];

// One driver's settings as the fields show them.
struct CTraceSet {
  CString controller;
  CString mask;
  CString bufsize;
  CString filename;
};

class CZTraceDlg : public CDialog {
 public:
  enum { IDD = IDD_ZTRACE_DIALOG };
  static constexpr DWORD kDefaultBufsize = 1000000;
  static constexpr DWORD kMaxBufsize = 16 * 1024 * 1024;  // the largest ring the drivers take

  explicit CZTraceDlg(bool windows9x, CWnd* parent = nullptr);

  // The folder of the default log files: below the system folder, where
  // only administrators write (the traces can hold call data in the clear).
  static std::string TraceFolder();
  // The driver's log file for a controller text.
  static std::string DefaultFile(int driver, const CString& controller);

  int Shown() const { return m_nShown; }
  int Started() const { return m_nStarted; }
  int Running() const { return m_nRunning; }

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  afx_msg void OnDriver(UINT id);
  afx_msg void OnControllerChange();
  afx_msg void OnStart();
  afx_msg void OnRead();
  afx_msg void OnSetMask();
  afx_msg void OnStop();
  afx_msg void OnStopAll();
  afx_msg void OnDefault();
  afx_msg void OnBrowse();
  afx_msg void OnValues();
  afx_msg void OnLogfile();
  afx_msg void OnDllSet();
  afx_msg void OnSysCommand(UINT id, LPARAM lParam);
  afx_msg void OnPaint();
  afx_msg HCURSOR OnQueryDragIcon();
  DECLARE_MESSAGE_MAP()

 private:
  void SetTexts();
  void LoadSettings();
  bool SaveSettings();
  void DefaultSet(int driver, CTraceSet& set) const;
  void TakeFields();
  void ShowSet(int driver);
  void UpdateButtons();
  void EnableFields(bool controller, bool mask, bool bufsize);
  // The shown driver's values, read from its set.
  WORD Port() const;
  DWORD Mask() const;
  DWORD Bufsize();  // a size out of range is put back to the default first
  // Tells the user once when a request was refused for want of rights.
  void CheckAccess(DWORD error);
  bool AskStopAll();  // true: the window may close
  void StopAllTraces();
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));

  bool m_b9x;
  HICON m_hIcon = nullptr;
  CTraceDevice m_device;
  CTraceSet m_sets[kTraceDrivers];
  int m_nShown = 0;
  int m_nStarted = 0;  // bit per driver
  int m_nRunning = 0;
  bool m_bDeniedShown = false;
};
