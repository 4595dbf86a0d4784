// The start routine of the applet and what it settles before the window
// opens: the start-up switches, the rights probe and the connection mode.
#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

#include "platform/mfc/AfxWin.h"
#include "platform/win32/Registry.h"
#include "platform/win32/System.h"
#include "platform/win32/Version.h"
#include "windows/zelvisdn/Applet.h"
#include "windows/zelvisdn/StandIns.h"
#include "windows/zelvisdn/model/ActivityLog.h"
#include "windows/zelvisdn/model/ConfigApp.h"
#include "windows/zelvisdn/model/DataBrowser.h"
#include "windows/zelvisdn/model/IPUtil.h"
#include "windows/zelvisdn/model/ModelResource.h"
#include "windows/zelvisdn/model/RegStore.h"
#include "windows/zelvisdn/model/VinUtil.h"
#include "windows/zelvisdn/pages/MainDlg.h"
#include "windows/zelvisdn/pages/VinShareSearchDlg.h"

namespace {

constexpr const char* kServicesKey = "System\\CurrentControlSet\\Services";
constexpr const char* kProbeKey = "TestVinCPL";

void ShowException(CConfigApp& app, DWORD number, const std::string& text) {
  // A longer text is cut to fit, because snprintf never writes past the size given.
  char message[512];
  std::snprintf(message, sizeof message, "Throwing Exception in DataBrowser!\nNumber: $%X\nText: %s\n", number,
                text.c_str());
  app.WriteLog(message, 1, "Start");
  ::MessageBox(nullptr, message, AfxGetAppName(), MB_OK | MB_ICONSTOP);
}

// A message box of the mode check, with the application's default caption.
void Tell(CConfigApp& app, UINT id) { ::MessageBox(nullptr, app.LoadText(id).c_str(), AfxGetAppName(), MB_OK); }

// A missing key, a missing value and a number outside the known range all give 0, so the caller
// handles a damaged setting just like an absent one.
DWORD StoredConnectionMode() {
  CRegStore reg;
  DWORD mode = 0;
  if (reg.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zelvanour", KEY_READ) != ERROR_SUCCESS) return 0;
  if (reg.ReadDword("LastConnectionMode", mode) != ERROR_SUCCESS) return 0;
  return mode >= CONNECTION_OWN_ADAPTERS && mode <= CONNECTION_OVER_IP_ONLY ? mode : 0;
}

// Whether the CAPI library of the system folder carries a version resource.
bool CapiLibraryInstalled() {
  char dir[MAX_PATH];
  GetSystemDirectoryA(dir, MAX_PATH);
  std::string file = std::string(dir) + "\\capi2032.dll";
  DWORD size = GetFileVersionInfoSizeA(file.c_str(), nullptr);
  // Zero means that the file is absent or has no version resource.
  if (!size) return false;
  std::vector<char> block(size);
  LPVOID value = nullptr;
  UINT length = 0;
  // The company name is looked up but not compared: finding it in the 040704b0 block (German,
  // Unicode) is the whole test. A library whose strings sit only in another language block counts
  // as not installed.
  return GetFileVersionInfoA(file.c_str(), 0, size, block.data()) &&
         VerQueryValueA(block.data(), "\\StringFileInfo\\040704b0\\CompanyName", &value, &length);
}

// The search dialog for the user's hands.
ServerChoice RunServerSearch(CConfigApp& app) {
  CVinShareSearchDlg search;
  ServerChoice choice;
  choice.ok = search.DoModal() == IDOK;
  // Read after DoModal has returned, so a mode set on the application while the dialog was open is
  // the one passed on.
  choice.mode = app.ConnectionMode;
  search.GetSelectedServer(choice.address, choice.port);
  return choice;
}

}  // namespace

// Finds out the rights by using them: it opens the services key for writing and creates a subkey
// there. A failure of either step ends up in rc and leads to the same warning. The result doesn't
// stop the start; RunConfiguration only records it in Admin.
bool ProbeRegistryRights(CConfigApp& app) {
  HKEY services = nullptr;
  HKEY probe = nullptr;
  DWORD disposition = 0;
  LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kServicesKey, 0, KEY_WRITE, &services);
  if (rc == ERROR_SUCCESS) {
    rc = RegCreateKeyExA(services, kProbeKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &probe,
                         &disposition);
    RegCloseKey(services);
  }
  if (rc != ERROR_SUCCESS) {
    app.ShowMessage(app.LoadText(IDS_NO_REGISTRY_RIGHTS), MB_OK | MB_ICONWARNING);
    return false;
  }
  // Closed before the delete, since a key deleted while a handle is open stays until that handle
  // is closed.
  RegCloseKey(probe);
  // Only a key the probe made goes again.
  if (disposition == REG_CREATED_NEW_KEY)
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, (std::string(kServicesKey) + "\\" + kProbeKey).c_str());
  return true;
}

// Cancel returns before anything is saved. On OK the mode is stored first, then the server data.
// RunConfiguration also hands this function to the application as SelectServer, so it can run
// again while the window is open.
bool SelectVinShareServer(CConfigApp& app, DataBrowser& model) {
  AppletStandIns& s = StandIns();
  ++s.searchesRun;
  ServerChoice choice = s.serverSearch ? s.serverSearch(app) : RunServerSearch(app);
  if (!choice.ok) return false;
  app.SetLastConnectionMode(choice.mode);
  bool chosen = choice.mode == CONNECTION_SHARING_TYPE1 || choice.mode == CONNECTION_SHARING_TYPE2;
  // A mode without a sharing server stores address and port as 0, so an earlier server doesn't
  // stay behind in the client data.
  model.VinShare.ClientServerAddress = chosen ? choice.address : 0;
  model.VinShare.ClientServerPort = chosen ? choice.port : 0;
  model.SaveVSClientData();
  return true;
}

// Takes the stored mode, or derives one from what is installed, and then checks that it still
// holds. False means that the user cancelled or no usable mode was found, and RunConfiguration
// then ends without opening the window.
bool SettleConnectionMode(CConfigApp& app, DataBrowser& model) {
  DWORD mode = StoredConnectionMode();
  // Nothing usable is stored: an installed sharing client takes precedence over a sharing server
  // or a CAPI library. With none of them the mode stays CONNECTION_NONE and the switch below goes
  // to the server search.
  if (mode == CONNECTION_NONE) {
    if (model.IsProductInstalled(kProductSharingClient))
      mode = CONNECTION_SHARING_UNCONFIRMED;
    else if (model.IsProductInstalled(kProductSharingServer) || CapiLibraryInstalled())
      mode = CONNECTION_OWN_ADAPTERS;
  }
  // Set before the switch, because RunServerSearch reads the mode back from the application.
  app.ConnectionMode = mode;
  bool ok = false;
  auto search = [&](UINT message) {
    if (message) Tell(app, message);
    return SelectVinShareServer(app, model);
  };
  switch (mode) {
    case CONNECTION_OWN_ADAPTERS:
    case CONNECTION_OVER_IP_ONLY:
      ok = true;
      break;
    case CONNECTION_SHARING_UNCONFIRMED:
    case CONNECTION_SHARING_TYPE1:
    case CONNECTION_SHARING_TYPE2: {
      try {
        model.LoadVSClientData();
      } catch (const CDataException&) {
        Tell(app, IDS_VINSHARE_REINSTALL);
        return false;
      }
      DWORD address = model.VinShare.ClientServerAddress;
      WORD port = model.VinShare.ClientServerPort;
      WORD type = 0;
      // Does the configured server still answer, and as which type?
      auto answers = [&] {
        // An unset address or port counts as no answer, without a query over the network.
        if (!address || !port) return false;
        if (const auto& query = StandIns().serverQuery) return query(address, port, type);
        IPUtil ip;
        return ip.QueryVinShareServer(address, port, type);
      };
      // The mode has to agree with the type the server reports. With CONNECTION_SHARING_TYPE1
      // stored, an answer of type 1 is accepted at once, while type 2 brings the type-changed
      // message and a new search. CONNECTION_SHARING_UNCONFIRMED matches neither type, so even a
      // server that answers with type 1 or 2 leads to the search.
      if (!answers())
        ok = search(IDS_VINSHARE_CHOOSE_SERVER);
      else if (type == 1)
        ok = mode == CONNECTION_SHARING_TYPE1 || search(IDS_VINSHARE_TYPE_CHANGED);
      else if (type == 2)
        ok = mode == CONNECTION_SHARING_TYPE2 || search(IDS_VINSHARE_TYPE_CHANGED);
      break;
    }
    default:
      ok = search(IDS_VINSHARE_CHOOSE_SERVER);
      break;
  }
  if (ok) app.SetLastConnectionMode(app.ConnectionMode);
  return ok;
}

// Settles the switches, opens the log, builds the model, settles the connection mode, loads the
// parameters and only then opens the window. Each step needs the ones before it. With Control held
// the trace is switched on and Shift is ignored.
void RunConfiguration(CConfigApp& app, bool useCapi) {
  // GetKeyState sets the high bit for a pressed key, which makes its signed result negative.
  bool shift = ::GetKeyState(VK_SHIFT) < 0;
  bool control = ::GetKeyState(VK_CONTROL) < 0;
  app.UseCapi = useCapi ? 1 : 0;
  if (control) {
    app.Trace = 1;
  } else if (shift) {
    CMainDlg debug;
    if (debug.DoModal() == IDOK) {
      // Cancel in this dialog keeps the flags as they were, including the UseCapi value from the
      // caller.
      CStartFlags f = debug.GetStartFlags();
      app.Trace = f.Trace;
      app.UseCapi = f.UseCapi;
      app.PTP = f.PTP;
      app.Language = f.Language;
      app.ShowAll = f.ShowAll;
    }
  }
  InitActivityLog("", 3);
  app.WriteLog("Corvanis CPL started", 1, "Start");
  // The model and the window exist for this run only, whatever ends it.
  struct RunScope {
    CConfigApp& app;
    ~RunScope() {
      // SelectServer goes first, because it holds a reference to the model deleted next. The scope
      // is declared outside the try block, so this runs after a catch handler has finished and the
      // model still exists while the exception is shown.
      app.SelectServer = nullptr;
      delete app.Model;
      app.Model = nullptr;
      app.MainWindow = nullptr;
    }
  } scope{app};
  try {
    app.Admin = ProbeRegistryRights(app) ? 1 : 0;
    app.WriteLogF(1, "Start", "Trace: %d, UseCapi: %d, Admin: %d, PTP: %d, Language: %d, ShowAll: %d", app.Trace,
                  app.UseCapi, app.Admin, app.PTP, app.Language, app.ShowAll);
    int type = OSTYPE_NONE;
    std::string name, servicePack;
    // A system without a model variant (Win32s, newer ones) ends like a
    // version that cannot be read.
    if (CVinUtil::OSType(type, name, servicePack) != 0 || type == OSTYPE_NONE)
      throw CDataException(61441, "OS Infos could not be browswed");
    // From here the raw pointer in the application owns the model, and RunScope deletes it on
    // every way out.
    app.Model = CreateDataBrowser(type, &app).release();
    app.WriteLogF(1, "Start", "Operating System: %s, Add.Info: %s", name.c_str(), servicePack.c_str());
    if (!SettleConnectionMode(app, *app.Model)) return;
    DataBrowser& model = *app.Model;
    app.SelectServer = [&app, &model] { return SelectVinShareServer(app, model); };
    app.Model->FillSystemInfo();
    app.Model->LoadParams();
    // Tested after loading, so a termination requested by then keeps the window from opening.
    if (app.TerminateFlag) return;
    RunMainWindow(app);
  } catch (const CDataException& e) {
    ShowException(app, e.GetNumber(), e.GetText());
  } catch (const CapiException& e) {
    ShowException(app, e.GetNumber(), e.GetText());
  } catch (const CActivityLogException& e) {
    ShowException(app, e.GetNumber(), e.GetText());
  } catch (const std::exception& e) {
    // A standard exception carries no number, so 0 is shown.
    ShowException(app, 0, e.what());
  }
}
