#pragma once
// The Setup API of Windows 2000 as device installation and a co-installer
// see it: device information sets and their elements, the class installer
// called with the DIF codes (co-installers before it and, when they ask,
// again after it), the device's driver and hardware keys, the class key,
// INF files with their sections and target folders, and file queues.
//
// The class installer is Setup's own for the classes it knows (the network
// class): its default actions copy the driver's files (DIF_INSTALLDEVICEFILES),
// register the co-installers the INF names (DIF_REGISTER_COINSTALLERS),
// write the driver key, install the services and start the device
// (DIF_INSTALLDEVICE), change its state (DIF_PROPERTYCHANGE) and remove it
// (DIF_REMOVE). The Plug and Play side that drives a whole installation is
// in Pnp.h.
//
// Calls run in the calling process (its registry rights and loaded DLLs).
#include <cstdint>

#include "platform/win32/Registry.h"
#include "platform/win32/Win32Types.h"

struct HWND__;
typedef HWND__* HWND;
struct _PSP;
typedef _PSP* HPROPSHEETPAGE;

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
constexpr bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}
inline constexpr GUID GUID_DEVCLASS_NET = {0x4D36E972, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

using HDEVINFO = void*;
using HINF = void*;
using HSPFILEQ = void*;
using UINT_PTR = std::uintptr_t;
using PINT = int*;
using PUINT = UINT*;

// ---- install functions ----
using DI_FUNCTION = UINT;
constexpr DI_FUNCTION DIF_SELECTDEVICE = 0x01;
constexpr DI_FUNCTION DIF_INSTALLDEVICE = 0x02;
constexpr DI_FUNCTION DIF_ASSIGNRESOURCES = 0x03;
constexpr DI_FUNCTION DIF_PROPERTIES = 0x04;
constexpr DI_FUNCTION DIF_REMOVE = 0x05;
constexpr DI_FUNCTION DIF_FIRSTTIMESETUP = 0x06;
constexpr DI_FUNCTION DIF_DESTROYPRIVATEDATA = 0x0C;
constexpr DI_FUNCTION DIF_PROPERTYCHANGE = 0x12;
constexpr DI_FUNCTION DIF_INSTALLDEVICEFILES = 0x15;
constexpr DI_FUNCTION DIF_SELECTBESTCOMPATDRV = 0x17;
constexpr DI_FUNCTION DIF_ALLOW_INSTALL = 0x18;
constexpr DI_FUNCTION DIF_NEWDEVICEWIZARD_FINISHINSTALL = 0x1E;
constexpr DI_FUNCTION DIF_INSTALLINTERFACES = 0x20;
constexpr DI_FUNCTION DIF_REGISTER_COINSTALLERS = 0x22;

// ---- Setup API errors (GetLastError, co-installer results) ----
constexpr DWORD ERROR_EXPECTED_SECTION_NAME = 0xE0000000;
constexpr DWORD ERROR_BAD_SECTION_NAME_LINE = 0xE0000001;
constexpr DWORD ERROR_WRONG_INF_STYLE = 0xE0000100;
constexpr DWORD ERROR_SECTION_NOT_FOUND = 0xE0000101;
constexpr DWORD ERROR_LINE_NOT_FOUND = 0xE0000102;
constexpr DWORD ERROR_NO_ASSOCIATED_CLASS = 0xE0000200;
constexpr DWORD ERROR_CLASS_MISMATCH = 0xE0000201;
constexpr DWORD ERROR_NO_DRIVER_SELECTED = 0xE0000203;
constexpr DWORD ERROR_KEY_DOES_NOT_EXIST = 0xE0000204;
constexpr DWORD ERROR_INVALID_DEVINST_NAME = 0xE0000205;
constexpr DWORD ERROR_INVALID_CLASS = 0xE0000206;
constexpr DWORD ERROR_DEVINST_ALREADY_EXISTS = 0xE0000207;
constexpr DWORD ERROR_NO_SUCH_DEVINST = 0xE000020B;
constexpr DWORD ERROR_DI_DO_DEFAULT = 0xE000020E;
constexpr DWORD ERROR_NO_CLASSINSTALL_PARAMS = 0xE0000215;
constexpr DWORD ERROR_DI_POSTPROCESSING_REQUIRED = 0xE0000226;
constexpr DWORD ERROR_NO_COMPAT_DRIVERS = 0xE0000228;

// ---- device information ----
struct SP_DEVINFO_DATA {
  DWORD cbSize;
  GUID ClassGuid;
  DWORD DevInst;
  ULONG_PTR Reserved;
};
using PSP_DEVINFO_DATA = SP_DEVINFO_DATA*;

struct SP_CLASSINSTALL_HEADER {
  DWORD cbSize;
  DI_FUNCTION InstallFunction;
};
using PSP_CLASSINSTALL_HEADER = SP_CLASSINSTALL_HEADER*;

// DIF_PROPERTYCHANGE.
constexpr DWORD DICS_ENABLE = 1;
constexpr DWORD DICS_DISABLE = 2;
constexpr DWORD DICS_PROPCHANGE = 3;
constexpr DWORD DICS_START = 4;
constexpr DWORD DICS_STOP = 5;
constexpr DWORD DICS_FLAG_GLOBAL = 1;
constexpr DWORD DICS_FLAG_CONFIGSPECIFIC = 2;
struct SP_PROPCHANGE_PARAMS {
  SP_CLASSINSTALL_HEADER ClassInstallHeader;
  DWORD StateChange;
  DWORD Scope;
  DWORD HwProfile;
};
static_assert(sizeof(SP_PROPCHANGE_PARAMS) == 20);

constexpr DWORD MAX_INSTALLWIZARD_DYNAPAGES = 20;
struct SP_NEWDEVICEWIZARD_DATA {
  SP_CLASSINSTALL_HEADER ClassInstallHeader;
  DWORD Flags;
  HPROPSHEETPAGE DynamicPages[MAX_INSTALLWIZARD_DYNAPAGES];
  DWORD NumDynamicPages;
  HWND hwndWizardDlg;
};

constexpr DWORD DI_NEEDRESTART = 0x00000080;
constexpr DWORD DI_NEEDREBOOT = 0x00000100;
constexpr DWORD DI_QUIETINSTALL = 0x00800000;
constexpr DWORD DI_NOFILECOPY = 0x01000000;
struct SP_DEVINSTALL_PARAMS_A {
  DWORD cbSize;
  DWORD Flags;
  DWORD FlagsEx;
  HWND hwndParent;
  PVOID InstallMsgHandler;
  PVOID InstallMsgHandlerContext;
  HSPFILEQ FileQueue;
  ULONG_PTR ClassInstallReserved;
  DWORD Reserved;
  CHAR DriverPath[MAX_PATH];
};
using PSP_DEVINSTALL_PARAMS_A = SP_DEVINSTALL_PARAMS_A*;

// The co-installer's context of one call (the same record in its pre- and
// post-processing call of one install function).
struct COINSTALLER_CONTEXT_DATA {
  BOOL PostProcessing;
  DWORD InstallResult;
  PVOID PrivateData;
};
using PCOINSTALLER_CONTEXT_DATA = COINSTALLER_CONTEXT_DATA*;
// The export a co-installer names in CoInstallers32 ("Dll,Export").
using PCOINSTALLER_PROC = DWORD (*)(DI_FUNCTION InstallFunction, HDEVINFO DeviceInfoSet,
                                    PSP_DEVINFO_DATA DeviceInfoData, PCOINSTALLER_CONTEXT_DATA Context);

HDEVINFO SetupDiCreateDeviceInfoList(const GUID* ClassGuid, HWND hwndParent);
// Sends DIF_DESTROYPRIVATEDATA to the loaded co-installers and frees them.
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet);
// Adds the device node of that instance id ("Root\LEGACY_X\0000").
BOOL SetupDiOpenDeviceInfoA(HDEVINFO DeviceInfoSet, PCSTR DeviceInstanceId, HWND hwndParent, DWORD OpenFlags,
                            PSP_DEVINFO_DATA DeviceInfoData);
BOOL SetupDiGetDeviceInstanceIdA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, PSTR DeviceInstanceId,
                                 DWORD DeviceInstanceIdSize, PDWORD RequiredSize);
// The function the class installer and co-installers get, as Setup runs it.
BOOL SetupDiCallClassInstaller(DI_FUNCTION InstallFunction, HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData);

constexpr DWORD DIREG_DEV = 0x00000001;  // the hardware key (Device Parameters)
constexpr DWORD DIREG_DRV = 0x00000002;  // the driver key
// INVALID_HANDLE_VALUE (as HKEY) on failure.
HKEY SetupDiOpenDevRegKey(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Scope, DWORD HwProfile,
                          DWORD KeyType, REGSAM samDesired);
HKEY SetupDiOpenClassRegKey(const GUID* ClassGuid, REGSAM samDesired);

// Properties of the device node (the values of its Enum key).
constexpr DWORD SPDRP_DEVICEDESC = 0x00000000;
constexpr DWORD SPDRP_HARDWAREID = 0x00000001;
constexpr DWORD SPDRP_SERVICE = 0x00000004;
constexpr DWORD SPDRP_CLASS = 0x00000007;
constexpr DWORD SPDRP_CLASSGUID = 0x00000008;
constexpr DWORD SPDRP_DRIVER = 0x00000009;  // the driver key below the class key: "{guid}\0000"
constexpr DWORD SPDRP_MFG = 0x0000000B;
BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                       PDWORD PropertyRegDataType, PBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                       PDWORD RequiredSize);

BOOL SetupDiGetClassInstallParamsA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                   PSP_CLASSINSTALL_HEADER ClassInstallParams, DWORD ClassInstallParamsSize,
                                   PDWORD RequiredSize);
BOOL SetupDiSetClassInstallParamsA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                   PSP_CLASSINSTALL_HEADER ClassInstallParams, DWORD ClassInstallParamsSize);
BOOL SetupDiGetDeviceInstallParamsA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                    PSP_DEVINSTALL_PARAMS_A DeviceInstallParams);
BOOL SetupDiSetDeviceInstallParamsA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                    PSP_DEVINSTALL_PARAMS_A DeviceInstallParams);

// The class installer's default actions, callable by anyone.
BOOL SetupDiChangeState(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData);
BOOL SetupDiInstallDriverFiles(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData);
BOOL SetupDiRegisterCoDeviceInstallers(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData);
BOOL SetupDiInstallDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData);
BOOL SetupDiInstallDevice(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData);
BOOL SetupDiRemoveDevice(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData);
BOOL SetupDiSetSelectedDevice(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData);

// ---- INF files ----
constexpr DWORD INF_STYLE_OLDNT = 0x00000001;
constexpr DWORD INF_STYLE_WIN4 = 0x00000002;
struct INFCONTEXT {
  PVOID Inf;
  PVOID CurrentInf;
  UINT Section;
  UINT Line;
};
using PINFCONTEXT = INFCONTEXT*;

// A name without a folder is looked for in the Windows inf folder.
// INVALID_HANDLE_VALUE on failure (ERROR_FILE_NOT_FOUND, ERROR_CLASS_MISMATCH,
// ERROR_WRONG_INF_STYLE, or a syntax error with its line in ErrorLine).
HINF SetupOpenInfFileA(PCSTR FileName, PCSTR InfClass, DWORD InfStyle, PUINT ErrorLine);
void SetupCloseInfFile(HINF InfHandle);
BOOL SetupFindFirstLineA(HINF InfHandle, PCSTR Section, PCSTR Key, PINFCONTEXT Context);
BOOL SetupFindNextLine(const INFCONTEXT* ContextIn, PINFCONTEXT ContextOut);
BOOL SetupGetStringFieldA(const INFCONTEXT* Context, DWORD FieldIndex, PSTR ReturnBuffer, DWORD ReturnBufferSize,
                          PDWORD RequiredSize);
BOOL SetupGetIntField(const INFCONTEXT* Context, DWORD FieldIndex, PINT IntegerValue);
// The target folder of a section (with Section) or of the context's line's
// section; ERROR_INSUFFICIENT_BUFFER with the size needed when it does not fit.
BOOL SetupGetTargetPathA(HINF InfHandle, const INFCONTEXT* InfContext, PCSTR Section, PSTR ReturnBuffer,
                         DWORD ReturnBufferSize, PDWORD RequiredSize);

// ---- file queues ----
constexpr UINT SPFILENOTIFY_STARTQUEUE = 0x00000001;
constexpr UINT SPFILENOTIFY_ENDQUEUE = 0x00000002;
constexpr UINT SPFILENOTIFY_STARTSUBQUEUE = 0x00000003;
constexpr UINT SPFILENOTIFY_ENDSUBQUEUE = 0x00000004;
constexpr UINT SPFILENOTIFY_STARTDELETE = 0x00000005;
constexpr UINT SPFILENOTIFY_ENDDELETE = 0x00000006;
constexpr UINT SPFILENOTIFY_DELETEERROR = 0x00000007;
constexpr UINT SPFILENOTIFY_STARTCOPY = 0x0000000B;
constexpr UINT SPFILENOTIFY_ENDCOPY = 0x0000000C;
constexpr UINT SPFILENOTIFY_COPYERROR = 0x0000000D;
constexpr UINT FILEOP_DELETE = 2;
constexpr UINT FILEOP_COPY = 0;
constexpr UINT FILEOP_ABORT = 0;
constexpr UINT FILEOP_DOIT = 1;
constexpr UINT FILEOP_SKIP = 2;
constexpr UINT FILEOP_RETRY = FILEOP_DOIT;
struct FILEPATHS_A {
  PCSTR Target;
  PCSTR Source;
  UINT Win32Error;
  DWORD Flags;
};
using PSP_FILE_CALLBACK_A = UINT (*)(PVOID Context, UINT Notification, UINT_PTR Param1, UINT_PTR Param2);

HSPFILEQ SetupOpenFileQueue();
BOOL SetupCloseFileQueue(HSPFILEQ QueueHandle);
// Every line of the section names a file (field 1) in the section's target folder.
BOOL SetupQueueDeleteSectionA(HSPFILEQ QueueHandle, HINF InfHandle, HINF ListInfHandle, PCSTR Section);
// The queued operations in order, each announced to the callback; an error
// is offered to the callback (retry, skip or abort). Retrying the same
// operation more than 1,000 times ends the commit (the real system would
// hang there) with ERROR_OPERATION_ABORTED.
BOOL SetupCommitFileQueueA(HWND Owner, HSPFILEQ QueueHandle, PSP_FILE_CALLBACK_A MsgHandler, PVOID Context);
