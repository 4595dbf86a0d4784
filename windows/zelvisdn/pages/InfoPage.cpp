/*
 * Provides what the information pages have in common: version formatting, the system group with
 * its values, the tool buttons' actions and the shared strings. A page adds the group and strings
 * while its resources are registered, fills the values when it loads, and sends each button click
 * through one dispatcher. That dispatcher either starts a program from the system folder or calls
 * into the application or model. No state is kept here; everything arrives as a parameter.
 */
#include "windows/zelvisdn/pages/InfoPage.h"

#include <cstdio>

#include "platform/win32/Error.h"
#include "platform/win32/File.h"
#include "platform/win32/Handles.h"
#include "platform/win32/Process.h"
#include "platform/win32/System.h"
#include "windows/zelvisdn/model/ConfigApp.h"
#include "windows/zelvisdn/model/DataBrowser.h"
#include "windows/zelvisdn/model/VinUtil.h"
#include "windows/zelvisdn/pages/ConfigPages.h"

std::string DriverVersionText(const WORD version[4]) {
  if (!version[0] && !version[1] && !version[2] && !version[3]) return {};
  char text[32];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", version[0], version[1], version[2], version[3]);
  return text;
}

void SetSystemInfo(CWnd& page, DataBrowser& model) {
  std::string name, version;
  model.GetOSNameText(name);
  model.GetOSVersionText(version);
  page.SetDlgItemText(IDC_INFO_OS, name.c_str());
  page.SetDlgItemText(IDC_INFO_OS_MORE, version.c_str());
  DWORD os = model.GetOSType();
  // The phonebook button is offered on these three systems only. Both states are set explicitly,
  // so a repeated call gives the right result whatever was shown before. A page without the button
  // yields null and is skipped.
  bool phonebook = os == OSTYPE_NT4 || os == OSTYPE_W2000 || os == OSTYPE_WXP;
  if (CWnd* button = page.GetDlgItem(IDC_INFO_PHONEBOOK)) button->ShowWindow(phonebook ? SW_SHOW : SW_HIDE);
}

namespace {

// Starts a program without waiting for it. The path is passed as the application name, so it must
// be complete: Windows does not search the path folders for it. The error is written only on
// failure, so callers initialise it themselves.
bool Launch(const std::string& path, DWORD& error) {
  char commandLine[1] = {0};
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessA(path.c_str(), commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    // Read immediately, before another system call can replace the value.
    error = GetLastError();
    return false;
  }
  // Closing the handles does not end the program; it only releases this process's hold on it.
  // Keeping them open would leak two handles per start.
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return true;
}

// The folder normally comes without a trailing backslash, so callers insert one:
// C:\Windows\System32 becomes C:\Windows\System32\ZTrace.exe.
std::string SystemFolder() {
  char dir[MAX_PATH] = {0};
  GetSystemDirectoryA(dir, MAX_PATH);
  return dir;
}

}  // namespace

void StartTraceProgram(CWnd& page, CConfigApp& app, int language) {
  char path[MAX_PATH];
  std::snprintf(path, sizeof path, "%s\\%s", SystemFolder().c_str(), "ZTrace.exe");
  // Checking first separates the two failures: a missing file is logged and explained to the user,
  // whereas a file that exists but does not start is only logged.
  if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) {
    app.WriteLogF(1, "LoadParam", "Find Trace App returned error: %u", static_cast<unsigned>(GetLastError()));
    PageMessage(page, language, IDS_TRACE_NOT_FOUND, MB_OK | MB_ICONWARNING);
    return;
  }
  DWORD error = 0;
  if (!Launch(path, error)) app.WriteLogF(1, "LoadParam", "Launch Trace App returned error: %u", static_cast<unsigned>(error));
}

void StartRasPhonebook() {
  DWORD error = 0;
  // The error code is needed for the call but not used afterwards, so a failed start is neither
  // logged nor reported.
  Launch(SystemFolder() + "\\rasphone.exe", error);
}

void SelectConnectionMode(CConfigApp& app) {
  // The application may have no handler set, in which case the button has no effect.
  if (app.SelectServer) app.SelectServer();
}

// The single entry for all tool buttons. Both pointers are required even for tools that use just
// one of them or neither, and an id in the button range without a case is ignored.
void RunInfoTool(CWnd& page, UINT id, CConfigApp* app, DataBrowser* model, int language) {
  if (!app || !model) return;
  switch (static_cast<int>(id)) {
    case IDC_INFO_TRACE: StartTraceProgram(page, *app, language); break;
    case IDC_INFO_PHONEBOOK: StartRasPhonebook(); break;
    case IDC_INFO_PRINT: model->PrintSettings(); break;
    case IDC_INFO_CONNECTION: SelectConnectionMode(*app); break;
    default: break;
  }
}

// The caller chooses the top edge and the rows follow it: with y = 120 they lie at 131 and 143,
// and the group ends at 158. The value fields start empty and are filled by SetSystemInfo.
void AddSystemGroup(mfc::DialogTemplate& d, int y) {
  using namespace mfc;
  d.Add(GroupBox("System-Informationen", IDC_INFO_SYSTEM_GROUP, 5, y, 231, 38))
      .Add(LText("Betriebssystem", IDC_INFO_OS_LABEL, 12, y + 11, 80, 9))
      .Add(LText("", IDC_INFO_OS, 100, y + 11, 130, 9))
      .Add(LText("zus. Info", IDC_INFO_OS_MORE_LABEL, 12, y + 23, 80, 9))
      .Add(LText("", IDC_INFO_OS_MORE, 100, y + 23, 130, 9));
}

// The texts come in the order German, English, French. Each information page calls this, so the
// same ids are added once per page. Accented letters are single-byte hex escapes; such an escape
// swallows any hex digits that follow, so a letter from a to f directly after one would need a
// split literal.
void AddInfoStrings(mfc::ResourceTable& t) {
  t.AddStrings(6001, "CAPI-Informationen", "CAPI Information", "Informations CAPI");
  t.AddStrings(6002, "Version", "Version", "Version");
  t.AddStrings(6003, "Hersteller", "Manufacturer", "Fabricant");
  t.AddStrings(6004, "System-Informationen", "System Information", "Informations syst\xE8me");
  t.AddStrings(6005, "Betriebssystem", "Operating system", "Syst\xE8me d'exploitation");
  t.AddStrings(6006, "zus. Info", "add. Info", "Info. suppl.");
  t.AddStrings(IDS_INFO_TOOLS, "Werkzeuge", "Tools", "Outils");
  t.AddStrings(6008, "Trace-Programm", "Trace Application", "Programme de trace");
  t.AddStrings(6010, "DF\xDC-Telefonbuch", "DUN-Phonebook", "Annuaire d'acc\xE8s r\xE9seau");
  t.AddStrings(6011, "Einstellungen sichern", "Save Settings", "Enregistrer les param\xE8tres");
  t.AddStrings(6012, "Versions-Informationen", "Version Informations", "Informations de version");
  t.AddStrings(6013, "WAN-Treiber", "WAN Driver", "Pilote WAN");
  t.AddStrings(6014, "CAPI-Treiber", "CAPI Driver", "Pilote CAPI");
  t.AddStrings(6015, "COM-Port-Treiber", "COM-Port Driver", "Pilote des ports COM");
  t.AddStrings(6016, "Firmware", "Firmware", "Firmware");
  t.AddStrings(6017, "CAPI2032-DLL", "CAPI2032-DLL", "CAPI2032-DLL");
  t.AddStrings(6018, "CPL-Version", "CPL Version", "Version CPL");
  t.AddStrings(6021, "Hauptversion", "Main Version", "Version principale");
  t.AddStrings(6022, "Datum", "Date", "Date");
  // The alternative to 6013 for the same label, chosen by the versions page when the NET driver is
  // installed.
  t.AddStrings(6023, "NET-Treiber", "NET Driver", "Pilote NET");
  t.AddStrings(IDS_INFO_CONNECTION, "Verbindungsart", "Connection Mode", "Mode de connexion");
  t.AddStrings(IDS_TRACE_NOT_FOUND,
               "Das Trace-Programm wurde nicht gefunden.\nBitte kopieren Sie die Datei 'ZTrace.exe' von der "
               "Treiber-CD in den Systemordner.",
               "The Trace-Application could not be found.\nPlease copy the file 'ZTrace.exe' from the driver CD to "
               "the system folder.",
               "Le programme de trace est introuvable.\nVeuillez copier le fichier 'ZTrace.exe' du CD des pilotes "
               "dans le dossier syst\xE8me.");
}
