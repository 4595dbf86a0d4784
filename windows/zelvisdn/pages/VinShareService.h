#pragma once
// What the control panel relies on of the sharing service "VinShare": its
// name and control codes at the service control manager, the state value it
// keeps, its parameters, its address-list file and its activity log; and
// what the sharing pages share.
#include <initializer_list>
#include <string>

#include "platform/mfc/AfxCmn.h"
#include "platform/mfc/AfxWin.h"

struct VinShareSettings;

inline constexpr const char* kVinShareServiceName = "VinShare";
constexpr DWORD kVinShareQueryStatus = 128;  // answered with the service status record
constexpr DWORD kVinShareReloadParams = 129;  // read the parameters again
// HKLM: the state the service keeps itself (DWORD "Current").
inline constexpr const char* kVinShareStatusKey = "System\\CurrentControlSet\\Services\\VinShare\\Status";
inline constexpr const char* kVinShareStatusValue = "Current";
// The sharing service's module id in the activity log.
constexpr BYTE kVinShareLogModule = 2;

inline constexpr const char* kDefaultAddressListFile = "VinShareIPAddress.txt";
inline constexpr const char* kDefaultServiceLogFile = "Zelvanour.log";

// A file of the server settings, or the default name in the system directory.
std::string AddressListPath(const VinShareSettings& settings);
std::string ServiceLogPath(const VinShareSettings& settings);

// A TCP port typed as decimal digits (blanks around them allowed), 0 to 65535.
bool ParsePortText(const std::string& text, DWORD& port);

// The sharing pages neither close nor default-act on Escape or Enter.
inline bool IsEnterKey(const MSG* msg) {
  return msg->message == WM_KEYDOWN && static_cast<int>(msg->wParam) == VK_RETURN;
}

// The applet's icon as the page's big and small icon.
void SetPageIcon(CWnd& page);
// The titles of a list's columns, once it has as many columns as titles.
void SetColumnTitles(CListCtrl& list, int language, std::initializer_list<UINT> titles);
// An address with its first octet in the most significant byte, as "a.b.c.d".
std::string DottedAddress(DWORD address);
