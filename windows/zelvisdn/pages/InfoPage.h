#pragma once
// What the three information pages share: the version texts, the system
// lines and the tool buttons (trace program, dial-up phonebook, settings
// printout, connection mode).
#include <string>

#include "platform/mfc/AfxWin.h"
#include "platform/mfc/Resources.h"

class CConfigApp;
class DataBrowser;

// Controls of the information pages.
constexpr int IDC_INFO_VERSION_GROUP = 1046;
constexpr int IDC_INFO_MAIN_LABEL = 1214;
constexpr int IDC_INFO_MAIN = 1069;
constexpr int IDC_INFO_DATE_LABEL = 1215;
constexpr int IDC_INFO_DATE = 1070;
constexpr int IDC_INFO_WAN_LABEL = 1213;
constexpr int IDC_INFO_WAN = 1062;
constexpr int IDC_INFO_CAPI_LABEL = 1057;
constexpr int IDC_INFO_CAPI = 1063;
constexpr int IDC_INFO_COM_LABEL = 1059;
constexpr int IDC_INFO_COM = 1064;
constexpr int IDC_INFO_FIRMWARE_LABEL = 1067;
constexpr int IDC_INFO_FIRMWARE = 1068;
constexpr int IDC_INFO_CAPIDLL_LABEL = 1060;
constexpr int IDC_INFO_CAPIDLL = 1066;
constexpr int IDC_INFO_CPL_LABEL = 1061;
constexpr int IDC_INFO_CPL = 1065;
constexpr int IDC_INFO_SYSTEM_GROUP = 1203;
constexpr int IDC_INFO_OS_LABEL = 1211;
constexpr int IDC_INFO_OS = 1056;
constexpr int IDC_INFO_OS_MORE_LABEL = 1101;
constexpr int IDC_INFO_OS_MORE = 1102;
constexpr int IDC_INFO_TOOLS_GROUP = 1204;
constexpr int IDC_INFO_TRACE = 1049;
constexpr int IDC_INFO_PHONEBOOK = 1020;
constexpr int IDC_INFO_PRINT = 1051;
constexpr int IDC_INFO_CONNECTION = 1021;
constexpr int IDC_INFO_CAPI_GROUP = 1084;
constexpr int IDC_INFO_CAPI_VERSION_LABEL = 1086;
constexpr int IDC_INFO_CAPI_VERSION = 1092;
constexpr int IDC_INFO_CAPI_MAKER_LABEL = 1085;
constexpr int IDC_INFO_CAPI_MAKER = 1091;

// The tool buttons lie in this range of ids.
constexpr int IDC_INFO_FIRST_TOOL = 1020;
constexpr int IDC_INFO_LAST_TOOL = 1051;

// Strings of the information pages.
constexpr UINT IDS_INFO_TOOLS = 6007;
constexpr UINT IDS_INFO_CONNECTION = 3049;
constexpr UINT IDS_TRACE_NOT_FOUND = 3031;

// "%d.%d.%d.%d", or empty when all four are 0.
std::string DriverVersionText(const WORD version[4]);

// The system lines (1056, 1102) and the phonebook button, shown on NT 4,
// 2000 and XP only.
void SetSystemInfo(CWnd& page, DataBrowser& model);
// A tool button of an information page (trace program, phonebook,
// printout, connection mode); other ids do nothing.
void RunInfoTool(CWnd& page, UINT id, CConfigApp* app, DataBrowser* model, int language);
// ZTrace.exe from the system folder, not waited for; message 3031 when it is missing.
void StartTraceProgram(CWnd& page, CConfigApp& app, int language);
// The system's dial-up phonebook program.
void StartRasPhonebook();
// The sharing-server search of the application.
void SelectConnectionMode(CConfigApp& app);

// The controls and texts the three templates share.
void AddSystemGroup(mfc::DialogTemplate& d, int y);
void AddInfoStrings(mfc::ResourceTable& t);
