#pragma once
// String ids of the control panel's application and model (German at the
// id, English at id + 100, French at id + 200).
constexpr unsigned IDS_CAPTION = 3025;  // the applet's name
constexpr unsigned IDS_APPLET_INFO = 3026;
constexpr unsigned IDS_DRIVER_NOT_STARTED = 3039;
constexpr unsigned IDS_CONFIG_LOCKED = 9010;
constexpr unsigned IDS_ACL_INVALID_ENTRY = 9011;  // %1 the entry, %2 the controller
constexpr unsigned IDS_ACL_FILE_FAILED = 9030;    // %1 the path
constexpr unsigned IDS_VINSHARE_REINSTALL = 25009;
constexpr unsigned IDS_VINSHARE_CHOOSE_SERVER = 25010;
constexpr unsigned IDS_VINSHARE_TYPE_CHANGED = 25011;
constexpr unsigned IDS_NO_REGISTRY_RIGHTS = 30001;
constexpr unsigned IDS_COM_PROTOCOL_BASE = 2000;  // + the COM port's protocol code
constexpr unsigned IDS_BOOTROM_NO_LENGTH = 5019;  // %1!s! the image path
constexpr unsigned IDS_BOOTROM_INVALID = 5020;    // %1!s! the image path
constexpr unsigned IDS_BOOTROM_CURRENT = 5021;    // %1!s! the boot ROM's version
constexpr unsigned IDS_NO_BOOTROM_IMAGE = 5022;
constexpr unsigned IDS_DEVICE_TIMEOUT = 5023;
constexpr unsigned IDS_MSN_IN_USE = 3036;               // %1 the MSN, %2 the drivers
constexpr unsigned IDS_DCHANNEL_PROTOCOL_BASE = 12000;  // + the protocol index 0 to 26
