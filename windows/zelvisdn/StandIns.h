#pragma once
// What the applet's start routine uses of the configuration window, the
// sharing-server search and the server query: the main window as far as
// "the window would open", and a search and a query that a scenario or a
// test may answer for the user and the network. Process-local.
#include <functional>

#include "windows/zelvisdn/model/ConfigApp.h"

// The main configuration window (dialog 1166): OK, Cancel and Apply, Apply
// created disabled.
class CConfigMainDlg : public IConfigMainWindow {
 public:
  explicit CConfigMainDlg(CConfigApp& app) : app_(app) {}
  // Runs the window modally: the stand-in's user, or closes at once with Cancel.
  int DoModal();
  void EnableApply(bool enable) override {
    if (app_.Admin) applyEnabled = enable;
  }
  void EnableOK(bool enable) override { okEnabled = enable; }
  void EnableCancelButton(bool enable) override { cancelEnabled = enable; }

  bool applyEnabled = false;
  bool okEnabled = true;
  bool cancelEnabled = true;

 private:
  CConfigApp& app_;
};

// The server chosen in the sharing-server search.
struct ServerChoice {
  bool ok = false;       // OK, not Cancel
  DWORD mode = 0;        // 5 over IP only, 3 or 4 for a server of type 1 or 2, else 0
  DWORD address = 0;     // first octet in the most significant byte
  WORD port = 0;
};

struct AppletStandIns {
  // The user of the main window; returns IDOK or IDCANCEL.
  std::function<int(CConfigMainDlg&, CConfigApp&)> mainWindow;
  // The user of the server search.
  std::function<ServerChoice(CConfigApp&)> serverSearch;
  // Whether the server answers, and its type. Without one no server answers.
  std::function<bool(DWORD address, WORD port, WORD& type)> serverQuery;
  int windowsOpened = 0;
  int searchesRun = 0;
};
AppletStandIns& StandIns();
