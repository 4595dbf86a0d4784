#pragma once
// What a scenario or a test may answer for the user and the network in the
// applet's start routine: the user of the main window acting on the model
// directly, the user of the sharing-server search and the server query.
// Process-local.
#include <functional>

#include "windows/zelvisdn/model/ConfigApp.h"
#include "windows/zelvisdn/pages/ConfigMainDlg.h"

// The server chosen in the sharing-server search.
struct ServerChoice {
  bool ok = false;       // OK, not Cancel
  DWORD mode = 0;        // 5 over IP only, 3 or 4 for a server of type 1 or 2, else 0
  DWORD address = 0;     // first octet in the most significant byte
  WORD port = 0;
};

struct AppletStandIns {
  // A user of the main window who acts once it is open and returns IDOK or
  // IDCANCEL, with which the window closes (nothing more is saved). Without
  // one the window runs for the user's hands (the UI thread's input).
  std::function<int(CConfigMainDlg&, CConfigApp&)> mainWindow;
  // The user of the server search.
  std::function<ServerChoice(CConfigApp&)> serverSearch;
  // Whether the server answers, and its type. Without one the server is
  // asked over the network.
  std::function<bool(DWORD address, WORD port, WORD& type)> serverQuery;
  int windowsOpened = 0;
  int searchesRun = 0;
};
AppletStandIns& StandIns();

// Runs the main window modally on the application's model; the window is
// the application's main window while it runs.
INT_PTR RunMainWindow(CConfigApp& app);
