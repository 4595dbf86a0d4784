#pragma once
// ZelvISDN.cpl: the control-panel applet. The control panel loads it from
// the system folder and drives CPlApplet; other programs call
// ZelvanourConfig. Both run the start routine: start-up switches, activity
// log, rights probe, the model for the running Windows, the connection
// mode, the load, the main window.
#include "platform/mfc/WinDef.h"
#include "platform/win32/ControlPanel.h"
#include "platform/world/Machine.h"

class CConfigApp;
class DataBrowser;

namespace zelvisdn {
inline constexpr const char* kModuleName = "ZelvISDN.cpl";
emu::ModuleImage ZelvIsdnModule();
}  // namespace zelvisdn

// The applet object that CPlApplet dispatches to (the library's one).
class CApplet {
 public:
  virtual ~CApplet() = default;
  virtual LONG DblClk(HWND window, UINT applet, LONG_PTR data) { return 0; }
  virtual LONG Exit() { return 0; }
  virtual LONG GetCount() { return 1; }
  virtual LONG Init() { return 1; }
  virtual LONG NewInquire(UINT applet, NEWCPLINFOA* info) { return 0; }
  virtual LONG Select(UINT applet, LONG_PTR data) { return 1; }
  virtual LONG Stop(UINT applet, LONG_PTR data) { return 1; }
};

class CConfigApplet : public CApplet {
 public:
  explicit CConfigApplet(CConfigApp& app) : app_(app) {}
  LONG DblClk(HWND window, UINT applet, LONG_PTR data) override;
  LONG NewInquire(UINT applet, NEWCPLINFOA* info) override;

 private:
  CConfigApp& app_;
};

// The exports.
LONG CPlApplet(HWND hwndCPl, UINT msg, LPARAM lParam1, LPARAM lParam2);
LONG ZelvanourConfig();
BOOL ZelvIsdnDllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

// The start routine.
void RunConfiguration(CConfigApp& app, bool useCapi);
// Whether the user may write the machine's registry (warns when not).
bool ProbeRegistryRights(CConfigApp& app);
// Settles how this computer reaches CAPI; false when it could not be.
bool SettleConnectionMode(CConfigApp& app, DataBrowser& model);
// The sharing-server search; true on OK.
bool SelectVinShareServer(CConfigApp& app, DataBrowser& model);
