/*
 * Loads an applet library, drives its entry point and frees it again. Open starts the library and
 * records each applet's data; DoubleClick and Send forward to the same entry point; Close, which
 * the destructor and the next Open also run, tells the library to stop before freeing it.
 * CallLibraryExport is separate and gives up its library before it returns.
 */
#include "platform/win32/ControlPanel.h"

#include <cstring>

#include "platform/win32/Loader.h"
#include "platform/win32/System.h"

namespace emu::win32 {

namespace {

std::string SystemFolderPath(std::string_view file) {
  char dir[MAX_PATH];
  GetSystemDirectoryA(dir, MAX_PATH);
  return std::string(dir) + "\\" + std::string(file);
}

// A field filled to its last byte has no terminator, so strnlen stops at its size.
std::string Text(const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); }

}  // namespace

bool ControlPanel::Open(std::string_view cplFile, HWND window) {
  Close();
  HMODULE module = LoadLibraryA(SystemFolderPath(cplFile).c_str());
  if (!module) return false;
  auto proc = reinterpret_cast<APPLET_PROC>(GetProcAddress(module, "CPlApplet"));
  if (!proc || !proc(window, CPL_INIT, 0, 0)) {
    FreeLibrary(module);
    return false;
  }
  // Kept only once CPL_INIT has answered non-zero, so Close never sends CPL_STOP or CPL_EXIT to a
  // library that refused to start.
  module_ = module;
  proc_ = proc;
  window_ = window;
  LONG count = proc_(window_, CPL_GETCOUNT, 0, 0);
  for (LONG i = 0; i < count; ++i) {
    NEWCPLINFOA info{};
    proc_(window_, CPL_NEWINQUIRE, i, reinterpret_cast<LPARAM>(&info));
    Applet a;
    // Handed back to the library with CPL_DBLCLK and CPL_STOP.
    a.data = info.lData;
    a.icon = info.hIcon;
    a.name = Text(info.szName, sizeof info.szName);
    a.info = Text(info.szInfo, sizeof info.szInfo);
    a.helpFile = Text(info.szHelpFile, sizeof info.szHelpFile);
    applets_.push_back(std::move(a));
  }
  return true;
}

LONG ControlPanel::DoubleClick(std::size_t applet) {
  if (!proc_ || applet >= applets_.size()) return 0;
  return proc_(window_, CPL_DBLCLK, static_cast<LPARAM>(applet), applets_[applet].data);
}

LONG ControlPanel::Send(UINT msg, LPARAM lParam1, LPARAM lParam2) {
  return proc_ ? proc_(window_, msg, lParam1, lParam2) : 0;
}

void ControlPanel::Close() {
  if (!module_) return;
  for (std::size_t i = 0; i < applets_.size(); ++i)
    proc_(window_, CPL_STOP, static_cast<LPARAM>(i), applets_[i].data);
  // proc_ points into the library, so the last message has to come before FreeLibrary.
  proc_(window_, CPL_EXIT, 0, 0);
  FreeLibrary(module_);
  module_ = nullptr;
  proc_ = nullptr;
  applets_.clear();
}

bool CallLibraryExport(std::string_view library, std::string_view exportName, LONG* result) {
  HMODULE module = LoadLibraryA(std::string(library).c_str());
  if (!module) return false;
  auto entry = reinterpret_cast<LONG (*)()>(GetProcAddress(module, std::string(exportName).c_str()));
  if (entry) {
    LONG value = entry();
    if (result) *result = value;
  }
  FreeLibrary(module);
  return entry != nullptr;
}

}  // namespace emu::win32
