/*
 * Keeps windows as plain heap records whose title, bounds, flags and attributes the calls set and
 * read back. The caller owns a window from CreateNewWindow until DisposeWindow. Screens belong to
 * the machine instead: they lie in one list whose first entry is the main screen, and a GDHandle
 * is a pointer straight into that list.
 */
#include "platform/carbon/MacWindows.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include "platform/world/World.h"

OSStatus CreateNewWindow(WindowClass, WindowAttributes attributes, const Rect* contentBounds, WindowRef* outWindow) {
  if (!outWindow) return paramErr;
  auto* w = new OpaqueWindowPtr;
  w->attributes = attributes;
  if (contentBounds) w->bounds = *contentBounds;
  *outWindow = w;
  return noErr;
}

void DisposeWindow(WindowRef window) { delete window; }
void ShowWindow(WindowRef window) {
  if (window) window->visible = true;
}
void HideWindow(WindowRef window) {
  if (window) window->visible = false;
}
Boolean IsWindowVisible(WindowRef window) { return window && window->visible; }

OSStatus CollapseWindow(WindowRef window, Boolean collapse) {
  if (!window) return paramErr;
  window->collapsed = collapse;
  return noErr;
}

Boolean IsWindowCollapsed(WindowRef window) { return window && window->collapsed; }

OSStatus ChangeWindowAttributes(WindowRef window, WindowAttributes setThese, WindowAttributes clearThese) {
  if (!window) return paramErr;
  // Clearing comes last, so a bit named in both sets ends up clear: attributes 1 with set 8 and
  // clear 9 give 0.
  window->attributes = (window->attributes | setThese) & ~clearThese;
  return noErr;
}

OSStatus GetWindowAttributes(WindowRef window, WindowAttributes* out) {
  if (!window || !out) return paramErr;
  *out = window->attributes;
  return noErr;
}

void SetWTitle(WindowRef window, ConstStr255Param title) {
  if (window && title) window->title.assign(reinterpret_cast<const char*>(title + 1), title[0]);
}

void GetWTitle(WindowRef window, StringPtr title) {
  if (!title) return;
  std::string t = window ? window->title : std::string();
  // The length has to fit the leading byte, so longer titles are cut. The caller's buffer needs
  // room for up to 256 bytes, and no terminator is written.
  std::size_t n = std::min<std::size_t>(t.size(), 255);
  title[0] = static_cast<unsigned char>(n);
  std::memcpy(title + 1, t.data(), n);
}

void MoveWindow(WindowRef window, SInt16 h, SInt16 v, Boolean) {
  if (!window) return;
  // h and v are the new top left corner, while OffsetRect wants a distance: a left edge at 10
  // moved to 50 shifts by 40, and the size is kept.
  OffsetRect(&window->bounds, static_cast<SInt16>(h - window->bounds.left), static_cast<SInt16>(v - window->bounds.top));
}

void SizeWindow(WindowRef window, SInt16 width, SInt16 height, Boolean) {
  if (!window) return;
  // The top left corner stays put: left 50 with width 200 puts the right edge at 250.
  window->bounds.right = static_cast<SInt16>(window->bounds.left + width);
  window->bounds.bottom = static_cast<SInt16>(window->bounds.top + height);
}

namespace {
struct Screens {
  // The rectangle runs top, left, bottom, right, so this is 768 high and 1024 wide.
  std::deque<GDevice> devices{GDevice{Rect{0, 0, 768, 1024}, true}};
};
Screens& ScreensOf() { return emu::ThisMachine().Local<Screens>("carbon.screens"); }
}  // namespace

GDHandle GetDeviceList() {
  auto& s = ScreensOf();
  return s.devices.empty() ? nullptr : &s.devices.front();
}

GDHandle GetNextDevice(GDHandle device) {
  auto& s = ScreensOf();
  // Comparing i + 1 keeps an empty list from wrapping below zero and leaves the last screen
  // without a successor. A pointer that is not in the list also gives null.
  for (std::size_t i = 0; i + 1 < s.devices.size(); ++i)
    if (&s.devices[i] == device) return &s.devices[i + 1];
  return nullptr;
}

GDHandle GetMainDevice() { return GetDeviceList(); }

Boolean TestDeviceAttribute(GDHandle device, SInt16 attribute) {
  return device && attribute == screenActive && device->active;
}

namespace carbon {
void SetScreens(emu::Machine& machine, const std::vector<Rect>& screens) {
  auto& s = machine.Local<Screens>("carbon.screens");
  // This destroys the old devices, so a GDHandle fetched before the call must not be used
  // afterwards.
  s.devices.clear();
  for (const Rect& r : screens) s.devices.push_back(GDevice{r, true});
}
}  // namespace carbon
