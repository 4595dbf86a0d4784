// The text print of window trees, and window lookups for tests.
#include "platform/mfc/Internal.h"

namespace mfc::detail {
namespace {

// Prints one line per window and calls itself for the children with two more spaces, so a
// grandchild of the start window begins at column 4. State words are added only for hidden,
// disabled or focused windows.
void DumpInto(Window& w, std::string& out, int indent) {
  // Returns before the recursion below, so a list view's header vanishes together with its own
  // children. A header under another kind of parent is still printed.
  if (w.className == WC_HEADER && w.parent && w.parent->className == WC_LISTVIEW) return;
  out += std::string(static_cast<std::size_t>(indent), ' ');
  out += w.className;
  if ((w.style & WS_CHILD) && w.id) out += Cat(" #", std::to_string(w.id));
  if (!w.text.empty() || w.className == "Edit" || w.isDialog) out += Cat(" ", Quote(w.text));
  if (!(w.style & WS_VISIBLE)) out += " hidden";
  if (w.style & WS_DISABLED) out += " disabled";
  if (w.thread && w.thread->focus == w.Handle()) out += " has-focus";
  // Runs before the newline is added, so whatever the control appends first continues the window's
  // own line.
  if (w.impl) w.impl->Dump(w, out, indent);
  out += "\n";
  if (w.systemMenu) {
    out += std::string(static_cast<std::size_t>(indent + 2), ' ') + "system menu:";
    for (const auto& item : w.systemMenu->items)
      out += (item.flags & MF_SEPARATOR) ? std::string(" -") : Cat(" ", Quote(item.text), "=", std::to_string(item.id));
    out += "\n";
  }
  for (Window* c : w.children) DumpInto(*c, out, indent + 2);
}

}  // namespace
}  // namespace mfc::detail

namespace mfc {

using namespace detail;

std::string DumpWindow(HWND hwnd) {
  Window* w = FromHandle(hwnd);
  if (!w) return "(no window)\n";
  std::string out;
  DumpInto(*w, out, 0);
  return out;
}

std::string DumpAllWindows() {
  std::string out;
  for (Window* t : Ui().topLevel) {
    if (t->className == "#32769") continue;
    DumpInto(*t, out, 0);
  }
  if (out.empty()) out = "(no windows)\n";
  return out;
}

std::vector<HWND> TopLevelWindows() {
  std::vector<HWND> out;
  for (Window* t : Ui().topLevel)
    if (t->className != "#32769") out.push_back(t->Handle());
  return out;
}

HWND FindDialogByTemplate(int templateId) {
  auto& ui = Ui();
  std::vector<Window*> all;
  for (Window* t : ui.topLevel) {
    all.push_back(t);
    for (Window* d : Descendants(*t)) all.push_back(d);
  }
  // The list holds parents before their descendants and older top-level windows first, so walking
  // it backwards meets the newest top-level window first. Windows being destroyed are passed over.
  for (auto it = all.rbegin(); it != all.rend(); ++it)
    if ((*it)->isDialog && (*it)->templateId == templateId && !(*it)->destroying) return (*it)->Handle();
  return nullptr;
}

HWND FindDescendant(HWND parent, int id) {
  Window* p = FromHandle(parent);
  if (!p) return nullptr;
  for (Window* d : Descendants(*p))
    if (d->id == id && (d->style & WS_CHILD) && !d->destroying) return d->Handle();
  return nullptr;
}

HWND ActiveModalWindow() {
  auto& top = Ui().topLevel;
  // The list is in creation order, so the reverse walk starts at the newest. An owner disabled
  // while its dialog runs is skipped by the style test.
  for (auto it = top.rbegin(); it != top.rend(); ++it) {
    Window* w = *it;
    if (w->className == "#32769" || w->destroying) continue;
    if ((w->style & WS_VISIBLE) && !(w->style & WS_DISABLED)) return w->Handle();
  }
  return nullptr;
}

}  // namespace mfc
