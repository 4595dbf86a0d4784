#pragma once
// String ids of the control panel's application and model (German at the
// id, English at id + 100, French at id + 200).
constexpr unsigned IDS_CAPTION = 3025;  // the applet's name
constexpr unsigned IDS_APPLET_INFO = 3026;
constexpr unsigned IDS_DRIVER_NOT_STARTED = 3039;
constexpr unsigned IDS_CONFIG_LOCKED = 9010;
constexpr unsigned IDS_VINSHARE_REINSTALL = 25009;
constexpr unsigned IDS_VINSHARE_CHOOSE_SERVER = 25010;
constexpr unsigned IDS_VINSHARE_TYPE_CHANGED = 25011;
constexpr unsigned IDS_NO_REGISTRY_RIGHTS = 30001;
constexpr unsigned IDS_COM_PROTOCOL_BASE = 2000;  // + the COM port's protocol code
