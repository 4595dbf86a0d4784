/*
 * Answers the control panel's messages and a direct export call by running one shared
 * configuration routine on a single application object. State() holds that object together with
 * the resources and the applet, and DllMain touches it at process attach so that it exists before
 * an export is called. CPlApplet turns each message into a virtual call on the current applet,
 * while ZelvanourConfig goes to the routine directly. Both entry points stop exceptions from
 * leaving the library.
 */
#include "windows/zelvisdn/Applet.h"

#include <cstring>
#include <memory>

#include "platform/mfc/AfxWin.h"
#include "platform/mfc/Headless.h"
#include "platform/win32/Loader.h"
#include "windows/zelvisdn/model/ConfigApp.h"
#include "windows/zelvisdn/model/ModelResource.h"
#include "windows/zelvisdn/model/ModelResources.h"
#include "windows/zelvisdn/pages/PageResources.h"
#include "windows/zelvisdn/pages/Resource.h"

namespace {

// The library's data in one process: its resources, the application
// object and the applet.
struct AppletState {
  // The resources must be filled before the module is loaded from them, and the application needs
  // its instance handle before the applet, which keeps a reference to it, is made.
  AppletState() {
    AddPageResources(resources);
    AddModelResources(resources);
    instance = mfc::LoadResourceModule(resources);
    app = std::make_unique<CConfigApp>();
    app->m_hInstance = instance;
    applet = std::make_unique<CConfigApplet>(*app);
    current = applet.get();
  }
  // Runs in reverse: the applet refers to the application, and the application to the module
  // handle, which is freed last.
  ~AppletState() {
    applet.reset();
    app.reset();
    mfc::FreeResourceModule(instance);
  }
  mfc::ResourceTable resources;
  HINSTANCE instance = nullptr;
  std::unique_ptr<CConfigApp> app;
  std::unique_ptr<CConfigApplet> applet;
  CApplet* current = nullptr;  // the applet CPlApplet dispatches to
};

AppletState& State() { return emu::win32::ModuleLocal<AppletState>(zelvisdn::kModuleName); }

// Cuts text that does not fit and still ends it with a zero; size must be at least 1, or size - 1
// wraps. "Corvano" in the 32-byte szName copies 7 bytes and puts the zero at index 7.
void CopyText(char* field, std::size_t size, const std::string& text) {
  std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(field, text.data(), n);
  field[n] = 0;
}

}  // namespace

LONG CConfigApplet::DblClk(HWND, UINT, LONG_PTR) {
  RunConfiguration(app_, true);
  return 0;
}

LONG CConfigApplet::NewInquire(UINT, NEWCPLINFOA* info) {
  if (!info) return 0;
  *info = NEWCPLINFOA{};
  info->dwSize = sizeof *info;
  info->hIcon = ::LoadIcon(State().instance, MAKEINTRESOURCE(IDI_CPL));
  CopyText(info->szName, sizeof info->szName, app_.LoadText(IDS_CAPTION));
  CopyText(info->szInfo, sizeof info->szInfo, app_.LoadText(IDS_APPLET_INFO));
  return 0;
}

LONG CPlApplet(HWND hwndCPl, UINT msg, LPARAM lParam1, LPARAM lParam2) {
  CApplet* applet = State().current;
  if (!applet) return msg == CPL_INQUIRE ? 0 : 1;
  // Nothing the applet raises may reach the control panel.
  try {
    switch (msg) {
      case CPL_INIT: return applet->Init();
      case CPL_GETCOUNT: return applet->GetCount();
      case CPL_INQUIRE: return 0;
      case CPL_SELECT: return applet->Select(static_cast<UINT>(lParam1), lParam2);
      case CPL_DBLCLK: return applet->DblClk(hwndCPl, static_cast<UINT>(lParam1), lParam2);
      case CPL_STOP: return applet->Stop(static_cast<UINT>(lParam1), lParam2);
      case CPL_EXIT: return applet->Exit();
      case CPL_NEWINQUIRE: return applet->NewInquire(static_cast<UINT>(lParam1), reinterpret_cast<NEWCPLINFOA*>(lParam2));
      default: return 1;
    }
  } catch (...) {
    return 0;
  }
}

LONG ZelvanourConfig() {
  CConfigApp& app = *State().app;
  try {
    // Set before the run so that the activity log is on without any key held.
    app.Trace = 1;
    RunConfiguration(app, true);
  } catch (...) {
  }
  // Callers get 1 even when the run ended in an exception.
  return 1;
}

BOOL ZelvIsdnDllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) State();
  if (reason == DLL_PROCESS_DETACH) State().app->ExitInstance();
  return TRUE;
}

namespace zelvisdn {

emu::ModuleImage ZelvIsdnModule() {
  emu::ModuleImage image;
  image.name = kModuleName;
  image.exports = {{"DllMain", emu::AsProc(ZelvIsdnDllMain)},
                   {"CPlApplet", emu::AsProc(CPlApplet)},
                   {"ZelvanourConfig", emu::AsProc(ZelvanourConfig)}};
  image.version = emu::ModuleVersion{"040704b0", {{"CompanyName", "Zelvanour AG"}, {"FileVersion", "3, 0, 0, 67"}}};
  return image;
}

}  // namespace zelvisdn
