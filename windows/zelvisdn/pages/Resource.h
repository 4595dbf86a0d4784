#pragma once
// Resource ids of the control panel's dialogs, controls, strings and icons.
#include "windows/zelvisdn/model/ModelResource.h"

// Dialog templates.
constexpr int IDD_DEBUG = 1002;
constexpr int IDD_PROGRESS = 1045;
constexpr int IDD_WAIT = 1195;
constexpr int IDD_CONFIG_MAIN = 1166;

// Controls.
// Shared by the pages: the controller box and its label, the list buttons.
constexpr int IDC_CONTROLLER = 1500;
constexpr int IDC_CONTROLLER_LABEL = 1501;
constexpr int IDC_ADD = 1009;
constexpr int IDC_REPLACE = 1010;
constexpr int IDC_DELETE = 1011;
constexpr int IDC_WAIT_TEXT = 1107;
constexpr int IDC_DEBUG_PTP = 1168;
constexpr int IDC_DEBUG_NO_CAPI = 1044;
constexpr int IDC_DEBUG_LOG_FILE = 1043;
constexpr int IDC_DEBUG_SHOW_ALL = 1045;
constexpr int IDC_DEBUG_LANGUAGE_GROUP = 1099;
constexpr int IDC_DEBUG_LANGUAGE = 1100;

// Strings (German at the id, English at id + 100, French at id + 200).
constexpr unsigned IDS_ADD = 3000;  // "&Add"
constexpr unsigned IDS_REPLACE = 3001;
constexpr unsigned IDS_DELETE = 3002;
constexpr unsigned IDS_OK = 3003;
constexpr unsigned IDS_CANCEL = 3004;
constexpr unsigned IDS_ADAPTER_LABEL = 3023;  // "ISDN-Adapter"
constexpr unsigned IDS_APPLY = 3024;
constexpr unsigned IDS_CLOSE_UNSAVED = 3029;
constexpr unsigned IDS_PLEASE_WAIT = 3030;
constexpr unsigned IDS_RESTART_REQUIRED = 9012;
constexpr unsigned IDS_DUPLICATE_CAPTION = 30000;
constexpr unsigned IDS_BOOTLOADER_WAIT = 5018;

// Icons.
constexpr unsigned IDI_CPL = 129;
