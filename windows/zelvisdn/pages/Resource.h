#pragma once
// Resource ids of the control panel's dialogs, controls, strings and icons.
#include "windows/zelvisdn/model/ModelResource.h"

// Dialog templates.
constexpr int IDD_DEBUG = 1002;
constexpr int IDD_PROGRESS = 1045;
constexpr int IDD_WAIT = 1195;

// Controls.
constexpr int IDC_WAIT_TEXT = 1107;
constexpr int IDC_DEBUG_PTP = 1168;
constexpr int IDC_DEBUG_NO_CAPI = 1044;
constexpr int IDC_DEBUG_LOG_FILE = 1043;
constexpr int IDC_DEBUG_SHOW_ALL = 1045;
constexpr int IDC_DEBUG_LANGUAGE_GROUP = 1099;
constexpr int IDC_DEBUG_LANGUAGE = 1100;

// Strings (German at the id, English at id + 100, French at id + 200).
constexpr unsigned IDS_PLEASE_WAIT = 3030;
constexpr unsigned IDS_BOOTLOADER_WAIT = 5018;

// Icons.
constexpr unsigned IDI_CPL = 129;
