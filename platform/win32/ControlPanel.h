#pragma once
// The control panel's side of an applet library (".cpl"): control.exe
// loads the library from the system folder and drives its "CPlApplet"
// export with the CPL_ messages; other programs call a library's exports
// directly.
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/Win32Types.h"

struct HWND__;
using HWND = HWND__*;
struct HICON__;
using HICON = HICON__*;
using LPARAM = LONG_PTR;

constexpr UINT CPL_INIT = 1;
constexpr UINT CPL_GETCOUNT = 2;
constexpr UINT CPL_INQUIRE = 3;
constexpr UINT CPL_SELECT = 4;
constexpr UINT CPL_DBLCLK = 5;
constexpr UINT CPL_STOP = 6;
constexpr UINT CPL_EXIT = 7;
constexpr UINT CPL_NEWINQUIRE = 8;

// The applet's description for CPL_NEWINQUIRE (lParam2 points to it).
struct NEWCPLINFOA {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwHelpContext;
  LONG_PTR lData;
  HICON hIcon;
  CHAR szName[32];
  CHAR szInfo[64];
  CHAR szHelpFile[128];
};

using APPLET_PROC = LONG (*)(HWND hwndCPl, UINT msg, LPARAM lParam1, LPARAM lParam2);

namespace emu::win32 {

// control.exe in the calling process: one applet library at a time.
class ControlPanel {
 public:
  struct Applet {
    LONG_PTR data = 0;
    HICON icon = nullptr;
    std::string name, info, helpFile;
  };

  ControlPanel() = default;
  ~ControlPanel() { Close(); }
  ControlPanel(const ControlPanel&) = delete;
  ControlPanel& operator=(const ControlPanel&) = delete;

  // Loads the library from the system folder, binds "CPlApplet", sends
  // CPL_INIT, CPL_GETCOUNT and CPL_NEWINQUIRE for each applet. False (and
  // nothing stays loaded) when the library or its entry point is missing
  // or CPL_INIT answers 0.
  bool Open(std::string_view cplFile, HWND window = nullptr);
  bool IsOpen() const { return module_ != nullptr; }
  const std::vector<Applet>& Applets() const { return applets_; }
  // The user's double click on an applet (CPL_DBLCLK); returns its answer.
  LONG DoubleClick(std::size_t applet);
  // Any message, as the panel sends it.
  LONG Send(UINT msg, LPARAM lParam1 = 0, LPARAM lParam2 = 0);
  // CPL_STOP for each applet, CPL_EXIT, and the library is freed.
  void Close();

 private:
  HMODULE module_ = nullptr;
  APPLET_PROC proc_ = nullptr;
  HWND window_ = nullptr;
  std::vector<Applet> applets_;
};

// Another program's call of a library export that takes no arguments and
// returns a 32-bit value: LoadLibrary, GetProcAddress, the call,
// FreeLibrary. False when the library or the export is missing.
bool CallLibraryExport(std::string_view library, std::string_view exportName, LONG* result = nullptr);

}  // namespace emu::win32
