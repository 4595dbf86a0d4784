// The system menu of a window, and whether a window is minimised.
#include <algorithm>
#include <cstring>

#include "platform/mfc/AfxWin.h"
#include "platform/mfc/Internal.h"

namespace mfc::detail {

namespace {

// Gives each window with WS_SYSMENU a menu that is built on the first GetSystemMenu call and owned
// by that window. The other calls resolve a handle through MenuFromHandle, which searches the open
// windows, so a handle stops resolving once its window leaves that list. Items sit in one vector,
// whose order gives the positions used by the position-based lookups.
void DefaultItems(Window& w, Menu& m) {
  m.items.clear();
  m.items.push_back({MF_STRING, SC_MOVE, "&Move"});
  if (w.style & WS_MINIMIZEBOX) m.items.push_back({MF_STRING, SC_MINIMIZE, "Mi&nimize"});
  m.items.push_back({MF_SEPARATOR, 0, ""});
  m.items.push_back({MF_STRING, SC_CLOSE, "&Close"});
}

}  // namespace

Menu* MenuFromHandle(HMENU menu) {
  if (!menu) return nullptr;
  for (auto& [window, w] : Ui().windows)
    if (w->systemMenu && w->systemMenu->Handle() == menu) return w->systemMenu.get();
  return nullptr;
}

}  // namespace mfc::detail

using namespace mfc::detail;

HMENU GetSystemMenu(HWND hwnd, BOOL revert) {
  Window* w = FromHandle(hwnd);
  if (!w || !(w->style & WS_SYSMENU)) return nullptr;
  // A fresh menu already holds the default items, so revert matters only from the second call on.
  // Reverting refills the same Menu object, which keeps its handle and any CMenu wrapper valid.
  if (!w->systemMenu) {
    w->systemMenu = std::make_unique<Menu>();
    DefaultItems(*w, *w->systemMenu);
  } else if (revert) {
    DefaultItems(*w, *w->systemMenu);
  }
  return w->systemMenu->Handle();
}

BOOL AppendMenu(HMENU menu, UINT flags, UINT_PTR id, LPCTSTR text) {
  Menu* m = MenuFromHandle(menu);
  if (!m) return FALSE;
  // Only the separator and grayed bits are kept. A separator gets id 0 and empty text whatever the
  // caller passed.
  m->items.push_back({flags & (MF_SEPARATOR | MF_GRAYED), (flags & MF_SEPARATOR) ? 0 : id,
                      (flags & MF_SEPARATOR) || !text ? std::string() : std::string(text)});
  return TRUE;
}

int GetMenuItemCount(HMENU menu) {
  Menu* m = MenuFromHandle(menu);
  return m ? static_cast<int>(m->items.size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int position) {
  Menu* m = MenuFromHandle(menu);
  if (!m || position < 0 || position >= static_cast<int>(m->items.size())) return static_cast<UINT>(-1);
  return static_cast<UINT>(m->items[static_cast<std::size_t>(position)].id);
}

int GetMenuString(HMENU menu, UINT item, LPTSTR buffer, int size, UINT flags) {
  Menu* m = MenuFromHandle(menu);
  if (!m) return 0;
  const MenuItem* found = nullptr;
  if (flags & MF_BYPOSITION) {
    if (item < m->items.size()) found = &m->items[item];
  } else {
    // Separators are skipped because their id 0 could match a search for command 0. The loop runs
    // on after a match, so the last of several items sharing an id wins.
    for (const auto& i : m->items)
      if (!(i.flags & MF_SEPARATOR) && i.id == item) found = &i;
  }
  if (!found) return 0;
  int n = static_cast<int>(found->text.size());
  // Without a usable buffer the full length is returned. Otherwise one place is kept for the
  // terminator: "&Close" with size 4 copies "&Cl" and returns 3.
  if (buffer && size > 0) {
    n = std::min(n, size - 1);
    std::memcpy(buffer, found->text.data(), static_cast<std::size_t>(n));
    buffer[n] = 0;
  }
  return n;
}

BOOL IsIconic(HWND hwnd) {
  Window* w = FromHandle(hwnd);
  return w && (w->style & WS_MINIMIZE) ? TRUE : FALSE;
}

CMenu* CMenu::FromHandle(HMENU menu) {
  Menu* m = MenuFromHandle(menu);
  if (!m) return nullptr;
  // The wrapper is made once and owned by the Menu, so repeated calls return the same pointer and
  // callers must not delete it. The deleter casts back to CMenu because the pointer is held as
  // void.
  if (!m->mfcWrapper) {
    auto* wrapper = new CMenu;
    wrapper->m_hMenu = menu;
    m->mfcWrapper = std::shared_ptr<void>(wrapper, [](void* p) { delete static_cast<CMenu*>(p); });
  }
  return static_cast<CMenu*>(m->mfcWrapper.get());
}
