// Windows: creation and destruction, the tree, properties, focus, show and
// enable states, geometry and the keyboard state.
#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>

#include "platform/mfc/Internal.h"

namespace mfc::detail {

namespace {
// The UI thread record bound to the running OS thread. It stays null until BindThread sets it, and
// CurrentThread then falls back to the controller record.
thread_local ThreadState* tlsUiThread = nullptr;

constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;
}  // namespace

// The controller record exists from construction on, so CurrentThread has something to return even
// for a thread that was never bound.
ProcessUi::ProcessUi() : controller(std::make_shared<ThreadState>()) {
  controller->name = "controller";
  threads.push_back(controller);
}

ProcessUi::~ProcessUi() {
  // Pending timer events hold only weak references; nothing to cancel here.
  // Detach class-library objects so that nobody reaches into freed records.
  for (auto& [w, owned] : windows) {
    owned->temporary.reset();
    owned->wnd = nullptr;
  }
}

// A running process takes precedence over the machine, so each process gets its own window table.
// With neither context there is nothing to return by reference, hence the abort.
ProcessUi& Ui() {
  if (emu::Process* p = emu::CurrentProcess()) return p->Local<ProcessUi>();
  if (emu::Machine* m = emu::CurrentMachine()) return m->Local<ProcessUi>();
  std::fprintf(stderr, "mfc: window function called outside any machine context\n");
  std::abort();
}

ThreadState& CurrentThread() {
  if (tlsUiThread) return *tlsUiThread;
  return *Ui().controller;
}

void BindThread(ThreadState* ts) { tlsUiThread = ts; }
ThreadState* BoundThread() { return tlsUiThread; }

// The handle is treated as a record address but is only looked up as a map key, never
// dereferenced, so a handle that is not in the map gives null. A window under destruction is still
// found until Unlink erases it.
Window* FromHandle(HWND hwnd) {
  if (!hwnd) return nullptr;
  auto& ui = Ui();
  auto it = ui.windows.find(reinterpret_cast<Window*>(hwnd));
  return it == ui.windows.end() ? nullptr : it->second.get();
}

void ReportFailure(const std::string& message) {
  auto& ui = Ui();
  if (ui.failureHook) {
    ui.failureHook(message);
  } else {
    std::fprintf(stderr, "mfc: %s\n", message.c_str());
  }
}

// For callers that need a reference. It aborts even when the failure hook returns normally.
Window& Checked(HWND hwnd) {
  Window* w = FromHandle(hwnd);
  if (!w) {
    ReportFailure("invalid window handle");
    std::abort();
  }
  return *w;
}

// A child is visible only if every window up to its top-level ancestor has WS_VISIBLE. The climb
// stops at the first non-child window, so a hidden owner does not hide its pop-up.
bool IsVisibleDeep(const Window& w) {
  for (const Window* p = &w; p; p = (p->style & WS_CHILD) ? p->parent : nullptr) {
    if (!(p->style & WS_VISIBLE)) return false;
    if (!(p->style & WS_CHILD)) break;
  }
  return true;
}

// Unlike IsWindowEnabled, which reads only the window's own bit, this also reports a child as
// disabled when one of its ancestors is.
bool IsEnabledDeep(const Window& w) {
  for (const Window* p = &w; p; p = p->parent) {
    if (p->style & WS_DISABLED) return false;
    if (!(p->style & WS_CHILD)) {
      // A top-level window also takes no input while its owner chain is
      // not the active part (a modal dialog disables its owner instead).
      break;
    }
  }
  return true;
}

Window* TopLevelOf(Window& w) {
  Window* p = &w;
  while ((p->style & WS_CHILD) && p->parent) p = p->parent;
  return p;
}

// Lists the subtree in pre-order without w itself. Children are pushed in reverse so that the
// first one is popped first: with children A (holding A1) and B the result is A, A1, B. The
// pointers are a snapshot and do not follow later destruction.
std::vector<Window*> Descendants(Window& w) {
  std::vector<Window*> out;
  std::vector<Window*> stack(w.children.rbegin(), w.children.rend());
  while (!stack.empty()) {
    Window* c = stack.back();
    stack.pop_back();
    out.push_back(c);
    for (auto it = c->children.rbegin(); it != c->children.rend(); ++it) stack.push_back(*it);
  }
  return out;
}

// The dirty flag keeps a window from being queued again while it is set. A window being destroyed
// is refused because its record is about to be freed, and Unlink drops an entry queued earlier.
void Invalidate(Window& w) {
  if (w.destroying) return;
  if (w.dirty) return;
  w.dirty = true;
  if (w.thread) w.thread->dirty.push_back(&w);
}

// The procedure may destroy w, so a caller that goes on afterwards should look the handle up again
// before touching the record.
LRESULT SendTo(Window& w, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!w.proc) return 0;
  return w.proc(w.Handle(), message, wParam, lParam);
}

LRESULT NotifyParentCommand(Window& w, UINT code) {
  Window* parent = w.parent;
  if (!parent || !(w.style & WS_CHILD)) return 0;
  // The id goes in the low word and the code in the high word: id 5 with code 2 is sent as
  // 0x00020005.
  return SendTo(*parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(w.id), static_cast<WORD>(code)),
                reinterpret_cast<LPARAM>(w.Handle()));
}

// The header is filled in place and its address is sent, so a control can pass the NMHDR at the
// start of a larger notification structure.
LRESULT NotifyParent(Window& w, NMHDR& header, UINT code) {
  header.hwndFrom = w.Handle();
  header.idFrom = static_cast<UINT_PTR>(w.id);
  header.code = code;
  Window* parent = w.parent;
  if (!parent) return 0;
  return SendTo(*parent, WM_NOTIFY, static_cast<WPARAM>(w.id), reinterpret_cast<LPARAM>(&header));
}

// The caller's flag changes before the parent is told, so a handler that queries the control sees
// the new state. The parent's answer is ignored.
LRESULT CommonControlFocus(Window& w, bool& focus, bool gained) {
  focus = gained;
  Invalidate(w);
  NMHDR hdr{};
  NotifyParent(w, hdr, gained ? NM_SETFOCUS : NM_KILLFOCUS);
  return 0;
}

bool EqualNoCase(const std::string& a, const std::string& b) { return CompareNoCase(a, b) == 0; }

// Compares lowercased bytes, and a prefix sorts first: "ab" against "ABC" gives -1. The casts to
// unsigned char matter because tolower is undefined for negative values other than EOF.
int CompareNoCase(const std::string& a, const std::string& b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    int ca = std::tolower(static_cast<unsigned char>(a[i]));
    int cb = std::tolower(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c == '"') out += "\\\"";
    else out += c;
  }
  return out + "\"";
}

// Dialog units use a fixed base of 6 by 13 pixels. Multiplying before dividing keeps the
// precision, and the remainder is cut off: 50 across gives 300 / 4 = 75, and 14 down gives 182 / 8
// = 22.
int DluToPixelX(int dlu) { return (dlu * 6) / 4; }
int DluToPixelY(int dlu) { return (dlu * 13) / 8; }

namespace {

// The scheduled event is cancelled before its entry is erased, since the entry holds the event
// needed for the cancel.
void KillTimersOf(Window& w) {
  if (!w.thread) return;
  auto& timers = w.thread->timers;
  for (auto it = timers.begin(); it != timers.end();) {
    if (it->hwnd == w.Handle()) {
      if (emu::World* world = emu::World::Current()) world->Cancel(it->event);
      it = timers.erase(it);
    } else {
      ++it;
    }
  }
}

// Sends all destruction messages for w and its subtree but frees no record of that subtree, so
// handlers can still use these handles. Setting destroying first makes a nested DestroyWindow on
// the same window return FALSE.
void DestroyRecursive(Window& w) {
  w.destroying = true;
  // Owned pop-ups go first.
  auto& ui = Ui();
  // Gathered into a separate list first, because DestroyWindow erases entries from topLevel and
  // would upset a loop running over it.
  std::vector<Window*> owned;
  for (Window* t : ui.topLevel)
    if (t->owner == &w && !t->destroying) owned.push_back(t);
  for (Window* o : owned) DestroyWindow(o->Handle());

  ThreadState* ts = w.thread;
  if (ts && ts->focus) {
    Window* f = FromHandle(ts->focus);
    // Climbs from the focused window, so focus is dropped when it lies on w or anywhere below it.
    // This happens before WM_DESTROY and sends no WM_KILLFOCUS.
    for (Window* p = f; p; p = p->parent) {
      if (p == &w) {
        ts->focus = nullptr;
        break;
      }
    }
  }
  if (ts && ts->active == w.Handle()) ts->active = nullptr;
  if (ts && ts->capture == w.Handle()) ts->capture = nullptr;
  SendTo(w, WM_DESTROY, 0, 0);
  // A copy, because a handler that destroys one of the children changes w.children during the
  // loop.
  std::vector<Window*> kids = w.children;
  for (Window* c : kids) {
    if (FromHandle(c->Handle())) DestroyRecursive(*c);
  }
  // Done after WM_DESTROY so that a timer started by that handler is cancelled too.
  KillTimersOf(w);
  SendTo(w, WM_NCDESTROY, 0, 0);
}

// Removes the subtree from every list and frees the records, children first. Each child's parent
// is cleared beforehand because its list has already been swapped out and needs no erasing.
void Unlink(Window& w) {
  auto& ui = Ui();
  std::vector<Window*> kids;
  kids.swap(w.children);
  for (Window* c : kids) {
    c->parent = nullptr;
    Unlink(*c);
  }
  if (w.parent) std::erase(w.parent->children, &w);
  std::erase(ui.topLevel, &w);
  if (w.thread) std::erase(w.thread->dirty, &w);
  // The map owns the record, so w is gone after this line and must not be touched.
  ui.windows.erase(&w);
}

}  // namespace

}  // namespace mfc::detail

using namespace mfc::detail;

// Builds and registers the record first, then sends the creation messages, so handlers can already
// use the handle. Null is returned for a bad parent or when a handler refuses the window.
HWND CreateWindowEx(DWORD exStyle, LPCTSTR className, LPCTSTR windowName, DWORD style, int x, int y, int width,
                    int height, HWND parent, HMENU menuOrId, HINSTANCE instance, LPVOID param) {
  auto& ui = Ui();
  ThreadState& ts = CurrentThread();
  auto owned = std::make_unique<Window>();
  Window* w = owned.get();
  w->className = className ? className : "";
  w->text = windowName ? windowName : "";
  w->style = style;
  w->exStyle = exStyle;
  w->thread = &ts;
  w->instance = instance;
  Window* p = FromHandle(parent);
  // A null parent is acceptable for a top-level window, but a handle that is given and not found
  // is an error in every case.
  if (parent && !p) {
    ReportFailure("CreateWindowEx: bad parent handle");
    return nullptr;
  }
  if (style & WS_CHILD) {
    if (!p) {
      ReportFailure("CreateWindowEx: a child window needs a parent");
      return nullptr;
    }
    w->parent = p;
    // For a child window the menu argument carries the control id instead of a menu.
    w->id = static_cast<int>(reinterpret_cast<UINT_PTR>(menuOrId));
  } else {
    // Ownership is lifted to the top-level window: passing a button as the parent of a pop-up
    // makes the button's dialog the owner.
    w->owner = p ? TopLevelOf(*p) : nullptr;
  }
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  w->rect = RECT{x, y, x + width, y + height};
  w->proc = BuiltinProc;
  w->impl = MakeControl(w->className, *w);
  ui.windows.emplace(w, std::move(owned));
  if (w->parent) {
    w->parent->children.push_back(w);
  } else {
    ui.topLevel.push_back(w);
  }
  // Runs before the first message, so a hook that replaces the window procedure also receives
  // WM_NCCREATE and WM_CREATE.
  if (ts.createHook) ts.createHook(*w);
  // The structure's order puts height before width and y before x. The sizes are the ones already
  // raised to zero, not the raw arguments.
  CREATESTRUCT cs{param, instance, menuOrId, parent, height, width, y, x, static_cast<LONG>(style), windowName,
                  className, exStyle};
  if (!SendTo(*w, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    DestroyWindow(w->Handle());
    return nullptr;
  }
  // The two messages refuse in different ways: WM_NCCREATE refuses with 0, while WM_CREATE refuses
  // with -1 and accepts with 0.
  if (SendTo(*w, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(w->Handle());
    return nullptr;
  }
  if (FromHandle(w->Handle()) && (w->style & WS_VISIBLE)) Invalidate(*w);
  return FromHandle(w->Handle()) ? w->Handle() : nullptr;
}

// Works in two passes: all messages go out while the records are alive, then Unlink frees them. An
// unknown window, or one already being destroyed, gives FALSE.
BOOL DestroyWindow(HWND hwnd) {
  Window* w = FromHandle(hwnd);
  if (!w || w->destroying) return FALSE;
  DestroyRecursive(*w);
  Unlink(*w);
  return TRUE;
}

// Stricter than FromHandle: a window whose destruction has begun already counts as gone.
BOOL IsWindow(HWND hwnd) {
  Window* w = FromHandle(hwnd);
  return w && !w->destroying ? TRUE : FALSE;
}

// True at any depth below the parent, but not for the parent itself. A non-child window on the way
// up ends the search.
BOOL IsChild(HWND parent, HWND hwnd) {
  Window* p = FromHandle(parent);
  Window* w = FromHandle(hwnd);
  if (!p || !w) return FALSE;
  for (Window* q = w; q && (q->style & WS_CHILD); q = q->parent)
    if (q->parent == p) return TRUE;
  return FALSE;
}

HWND GetParent(HWND hwnd) {
  Window* w = FromHandle(hwnd);
  if (!w) return nullptr;
  if (w->style & WS_CHILD) return w->parent ? w->parent->Handle() : nullptr;
  return w->owner ? w->owner->Handle() : nullptr;
}

HWND GetWindow(HWND hwnd, UINT cmd) {
  Window* w = FromHandle(hwnd);
  if (!w) return nullptr;
  if (cmd == GW_CHILD) return w->children.empty() ? nullptr : w->children.front()->Handle();
  if (cmd == GW_OWNER) return w->owner ? w->owner->Handle() : nullptr;
  // Top-level windows are each other's siblings through the process-wide list. The list order
  // defines first, next and last, and stepping past either end gives null.
  const std::vector<Window*>& siblings = w->parent ? w->parent->children : Ui().topLevel;
  auto it = std::find(siblings.begin(), siblings.end(), w);
  if (it == siblings.end()) return nullptr;
  switch (cmd) {
    case GW_HWNDFIRST: return siblings.front()->Handle();
    case GW_HWNDLAST: return siblings.back()->Handle();
    case GW_HWNDNEXT: return (it + 1) == siblings.end() ? nullptr : (*(it + 1))->Handle();
    case GW_HWNDPREV: return it == siblings.begin() ? nullptr : (*(it - 1))->Handle();
  }
  return nullptr;
}

// Searches direct children only. With duplicate ids the first in sibling order wins, and a child
// being destroyed is passed over.
HWND GetDlgItem(HWND dialog, int id) {
  Window* w = FromHandle(dialog);
  if (!w) return nullptr;
  for (Window* c : w->children)
    if (c->id == id && !c->destroying) return c->Handle();
  return nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
  Window* w = FromHandle(hwnd);
  return w ? w->id : 0;
}

int GetClassName(HWND hwnd, LPTSTR buffer, int size) {
  Window* w = FromHandle(hwnd);
  if (!w || !buffer || size <= 0) return 0;
  // One place is kept for the terminator: "Button" with a size of 4 becomes "But" and returns 3.
  int n = std::min<int>(static_cast<int>(w->className.size()), size - 1);
  std::memcpy(buffer, w->className.data(), static_cast<std::size_t>(n));
  buffer[n] = 0;
  return n;
}

LONG_PTR GetWindowLongPtr(HWND hwnd, int index) {
  Window* w = FromHandle(hwnd);
  if (!w) return 0;
  switch (index) {
    case GWL_STYLE: return static_cast<LONG_PTR>(w->style);
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(w->exStyle);
    case GWL_ID: return w->id;
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_USERDATA: return w->userData;
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(GetParent(hwnd));
    case DWLP_MSGRESULT: return w->dialogResultSlot;
    case DWLP_USER: return w->dialogUser;
  }
  return 0;
}

// Returns the previous value. Indexes without a case here, such as GWLP_HINSTANCE, are readable
// but left unchanged. Style bits are stored as they are, so changing WS_VISIBLE or WS_DISABLED
// this way sends no WM_SHOWWINDOW or WM_ENABLE.
LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value) {
  Window* w = FromHandle(hwnd);
  if (!w) return 0;
  LONG_PTR old = GetWindowLongPtr(hwnd, index);
  switch (index) {
    case GWL_STYLE:
      w->style = static_cast<DWORD>(value);
      Invalidate(*w);
      break;
    case GWL_EXSTYLE: w->exStyle = static_cast<DWORD>(value); break;
    case GWL_ID: w->id = static_cast<int>(value); break;
    case GWLP_WNDPROC: w->proc = reinterpret_cast<WNDPROC>(value); break;
    case GWLP_USERDATA: w->userData = value; break;
    case DWLP_MSGRESULT: w->dialogResultSlot = value; break;
    case DWLP_USER: w->dialogUser = value; break;
  }
  return old;
}

LONG GetWindowLong(HWND hwnd, int index) { return static_cast<LONG>(GetWindowLongPtr(hwnd, index)); }
LONG SetWindowLong(HWND hwnd, int index, LONG value) {
  // Goes through an unsigned type to avoid sign extension: where LONG_PTR has 64 bits, -1 is
  // passed on as 0xFFFFFFFF, and GetWindowLong narrows a stored value back to -1.
  return static_cast<LONG>(SetWindowLongPtr(hwnd, index, static_cast<LONG_PTR>(static_cast<std::uint32_t>(value))));
}

LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!proc) return 0;
  return proc(hwnd, message, wParam, lParam);
}

LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Window* w = FromHandle(hwnd);
  if (!w) return 0;
  return DefaultProc(*w, message, wParam, lParam);
}

LRESULT DefDlgProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Window* w = FromHandle(hwnd);
  if (!w) return 0;
  return DialogDefaultProc(*w, message, wParam, lParam);
}

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Window* w = FromHandle(hwnd);
  if (!w) return 0;
  return SendTo(*w, message, wParam, lParam);
}

BOOL SetWindowText(HWND hwnd, LPCTSTR text) {
  return SendMessage(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : "")) ? TRUE : FALSE;
}

int GetWindowText(HWND hwnd, LPTSTR buffer, int size) {
  if (!buffer || size <= 0) return 0;
  // Terminated up front, so the caller reads an empty text even if the window is unknown or does
  // not answer.
  buffer[0] = 0;
  return static_cast<int>(SendMessage(hwnd, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLength(HWND hwnd) { return static_cast<int>(SendMessage(hwnd, WM_GETTEXTLENGTH, 0, 0)); }

BOOL SetDlgItemText(HWND dialog, int id, LPCTSTR text) {
  HWND c = GetDlgItem(dialog, id);
  return c ? SetWindowText(c, text) : FALSE;
}

UINT GetDlgItemText(HWND dialog, int id, LPTSTR buffer, int size) {
  HWND c = GetDlgItem(dialog, id);
  if (!c) {
    if (buffer && size > 0) buffer[0] = 0;
    return 0;
  }
  return static_cast<UINT>(GetWindowText(c, buffer, size));
}

// The same bits are printed either way: 0xFFFFFFFF becomes "-1" when signed and "4294967295" when
// not.
BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
  char buf[32];
  if (isSigned) std::snprintf(buf, sizeof buf, "%d", static_cast<int>(value));
  else std::snprintf(buf, sizeof buf, "%u", value);
  return SetDlgItemText(dialog, id, buf);
}

// Accepts spaces around the digits and, if signed, one leading minus. Anything else returns 0 with
// *translated FALSE, which is the only way to tell a failure from a real zero.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
  char buf[64];
  if (translated) *translated = FALSE;
  if (!GetDlgItemText(dialog, id, buf, sizeof buf) && !GetDlgItem(dialog, id)) return 0;
  const char* p = buf;
  while (*p == ' ') ++p;
  bool negative = false;
  if (isSigned && *p == '-') {
    negative = true;
    ++p;
  }
  if (*p < '0' || *p > '9') return 0;
  unsigned long long v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + static_cast<unsigned>(*p - '0');
    // Checked after each digit, so v cannot overflow however long the text is. The signed limit
    // admits 2147483648 because "-2147483648" is valid; the same number without a minus is turned
    // down after the loop.
    if (v > (isSigned ? 0x80000000ULL : 0xFFFFFFFFULL)) return 0;
    ++p;
  }
  while (*p == ' ') ++p;
  if (*p) return 0;
  if (isSigned && !negative && v > 0x7FFFFFFFULL) return 0;
  if (translated) *translated = TRUE;
  // A negative result is returned as its two's complement bits: "-5" gives 0xFFFFFFFB.
  return negative ? static_cast<UINT>(-static_cast<long long>(v)) : static_cast<UINT>(v);
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND c = GetDlgItem(dialog, id);
  if (!c) return FALSE;
  SendMessage(c, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  HWND c = GetDlgItem(dialog, id);
  return c ? static_cast<UINT>(SendMessage(c, BM_GETCHECK, 0, 0)) : 0;
}

// Ids in the range that have no control are skipped. If check lies outside first to last, the
// whole group ends up unchecked.
BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
  for (int id = first; id <= last; ++id) {
    HWND c = GetDlgItem(dialog, id);
    if (c) SendMessage(c, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
  }
  return TRUE;
}

LRESULT SendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND c = GetDlgItem(dialog, id);
  return c ? SendMessage(c, message, wParam, lParam) : 0;
}

// The result is the former disabled state, not success. WM_ENABLE and the redraw happen only when
// the state really changes.
BOOL EnableWindow(HWND hwnd, BOOL enable) {
  Window* w = FromHandle(hwnd);
  if (!w) return FALSE;
  BOOL wasDisabled = (w->style & WS_DISABLED) ? TRUE : FALSE;
  bool nowDisabled = !enable;
  if (static_cast<bool>(wasDisabled) != nowDisabled) {
    if (nowDisabled) w->style |= WS_DISABLED;
    else w->style &= ~WS_DISABLED;
    SendTo(*w, WM_ENABLE, enable ? TRUE : FALSE, 0);
    Invalidate(*w);
  }
  return wasDisabled;
}

BOOL IsWindowEnabled(HWND hwnd) {
  Window* w = FromHandle(hwnd);
  return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

BOOL ShowWindow(HWND hwnd, int cmd) {
  Window* w = FromHandle(hwnd);
  if (!w) return FALSE;
  BOOL wasVisible = (w->style & WS_VISIBLE) ? TRUE : FALSE;
  // Minimizing is treated as hiding; every other command shows the window.
  bool show = cmd != SW_HIDE && cmd != SW_MINIMIZE;
  if (static_cast<bool>(wasVisible) != show) {
    SendTo(*w, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
    // The WM_SHOWWINDOW handler may have destroyed the window, after which w must not be used.
    if (!FromHandle(hwnd)) return wasVisible;
    if (show) {
      w->style |= WS_VISIBLE;
      Invalidate(*w);
      for (Window* c : Descendants(*w)) Invalidate(*c);
    } else {
      w->style &= ~WS_VISIBLE;
      ThreadState* ts = w->thread;
      if (ts && ts->focus) {
        Window* f = FromHandle(ts->focus);
        // If focus is on the hidden window or a child inside it, it moves to the parent, or to
        // nothing for a top-level window.
        for (Window* p = f; p; p = (p->style & WS_CHILD) ? p->parent : nullptr) {
          if (p == w) {
            SetFocus((w->style & WS_CHILD) && w->parent ? w->parent->Handle() : nullptr);
            break;
          }
        }
      }
      if (w->parent) Invalidate(*w->parent);
    }
  }
  // Runs even if the window was already visible, so showing it again activates it unless a
  // no-activate command is given.
  if (show && !(w->style & WS_CHILD) && cmd != SW_SHOWNA && cmd != SW_SHOWNOACTIVATE && w->thread)
    w->thread->active = w->Handle();
  return wasVisible;
}

BOOL IsWindowVisible(HWND hwnd) {
  Window* w = FromHandle(hwnd);
  return w && IsVisibleDeep(*w) ? TRUE : FALSE;
}

// Returns the previous focus, or null if the target is unknown or has WS_DISABLED itself. Passing
// null clears the focus and leaves the active window alone.
HWND SetFocus(HWND hwnd) {
  ThreadState& ts = CurrentThread();
  Window* target = FromHandle(hwnd);
  if (hwnd && !target) return nullptr;
  if (target && (target->style & WS_DISABLED)) return nullptr;
  HWND old = FromHandle(ts.focus) ? ts.focus : nullptr;
  if (old == hwnd) return old;
  // Stored before WM_KILLFOCUS is sent, so GetFocus inside that handler already returns the new
  // window.
  ts.focus = hwnd;
  if (Window* o = FromHandle(old)) SendTo(*o, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  // The WM_KILLFOCUS handler may have destroyed the target or moved the focus elsewhere; in both
  // cases WM_SETFOCUS would be wrong.
  if (target && FromHandle(hwnd) && ts.focus == hwnd) {
    ts.active = TopLevelOf(*target)->Handle();
    SendTo(*target, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  }
  return old;
}

HWND GetFocus() {
  ThreadState& ts = CurrentThread();
  return FromHandle(ts.focus) ? ts.focus : nullptr;
}

HWND GetActiveWindow() {
  ThreadState& ts = CurrentThread();
  return FromHandle(ts.active) ? ts.active : nullptr;
}

HWND SetActiveWindow(HWND hwnd) {
  ThreadState& ts = CurrentThread();
  HWND old = GetActiveWindow();
  if (Window* w = FromHandle(hwnd)) ts.active = TopLevelOf(*w)->Handle();
  return old;
}

// The desktop is created on first request and later found by its class name. It is an ordinary
// entry in the top-level list.
HWND GetDesktopWindow() {
  auto& ui = Ui();
  for (Window* t : ui.topLevel)
    if (t->className == "#32769") return t->Handle();
  HWND d = CreateWindowEx(0, "#32769", "", WS_VISIBLE, 0, 0, kScreenWidth, kScreenHeight, nullptr, nullptr, nullptr,
                          nullptr);
  return d;
}

// Windows have no separate frame here, so the client area is the full window size with its origin
// at 0, 0.
BOOL GetClientRect(HWND hwnd, LPRECT rect) {
  Window* w = FromHandle(hwnd);
  if (!w || !rect) return FALSE;
  *rect = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
  return TRUE;
}

namespace {
// A child's rect is relative to its parent, so the offsets are summed up to the top-level window:
// a button at (10, 20) in a dialog at (100, 50) starts at (110, 70).
POINT OriginOnScreen(const Window& w) {
  POINT p{w.rect.left, w.rect.top};
  for (const Window* q = (w.style & WS_CHILD) ? w.parent : nullptr; q; q = (q->style & WS_CHILD) ? q->parent : nullptr) {
    p.x += q->rect.left;
    p.y += q->rect.top;
  }
  return p;
}
}  // namespace

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
  Window* w = FromHandle(hwnd);
  if (!w || !rect) return FALSE;
  POINT o = OriginOnScreen(*w);
  *rect = RECT{o.x, o.y, o.x + (w->rect.right - w->rect.left), o.y + (w->rect.bottom - w->rect.top)};
  return TRUE;
}

// Applies sibling order, then geometry, then visibility, and redraws last. An insertAfter that is
// neither a special value nor another sibling leaves the order alone.
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  Window* w = FromHandle(hwnd);
  if (!w) return FALSE;
  // A child's place among its siblings is its tab order and drawing order.
  if (!(flags & SWP_NOZORDER) && w->parent && (w->style & WS_CHILD)) {
    auto& sib = w->parent->children;
    Window* after = FromHandle(insertAfter);
    if (insertAfter == HWND_TOP || insertAfter == HWND_BOTTOM || (after && after->parent == w->parent && after != w)) {
      // Removed before the new place is looked up, since the removal shifts positions: moving A
      // behind C in A, B, C gives B, C, A.
      sib.erase(std::find(sib.begin(), sib.end(), w));
      if (insertAfter == HWND_TOP)
        sib.insert(sib.begin(), w);
      else if (insertAfter == HWND_BOTTOM)
        sib.push_back(w);
      else
        sib.insert(std::find(sib.begin(), sib.end(), after) + 1, w);
    }
  }
  RECT r = w->rect;
  if (!(flags & SWP_NOMOVE)) {
    int width = r.right - r.left, height = r.bottom - r.top;
    r = RECT{x, y, x + width, y + height};
  }
  if (!(flags & SWP_NOSIZE)) r.right = r.left + std::max(cx, 0), r.bottom = r.top + std::max(cy, 0);
  // Both comparisons need the old rect, so they come before it is overwritten. The rect is then
  // stored before the messages, and handlers querying the window see the new geometry.
  bool sized = (r.right - r.left) != (w->rect.right - w->rect.left) || (r.bottom - r.top) != (w->rect.bottom - w->rect.top);
  bool moved = r.left != w->rect.left || r.top != w->rect.top;
  w->rect = r;
  if (moved) SendTo(*w, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(r.left), static_cast<WORD>(r.top)));
  if (sized)
    SendTo(*w, WM_SIZE, 0, MAKELPARAM(static_cast<WORD>(r.right - r.left), static_cast<WORD>(r.bottom - r.top)));
  if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, SW_SHOWNA);
  if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
  if ((sized || moved) && !(flags & SWP_NOREDRAW)) Invalidate(*w);
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL ClientToScreen(HWND hwnd, LPPOINT point) {
  Window* w = FromHandle(hwnd);
  if (!w || !point) return FALSE;
  POINT o = OriginOnScreen(*w);
  point->x += o.x;
  point->y += o.y;
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, LPPOINT point) {
  Window* w = FromHandle(hwnd);
  if (!w || !point) return FALSE;
  POINT o = OriginOnScreen(*w);
  point->x -= o.x;
  point->y -= o.y;
  return TRUE;
}

// Shifts by the difference of the two origins, a null handle meaning the screen: from a window at
// (110, 70) to one at (100, 50), each point moves by +10, +20.
int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
  POINT a{0, 0}, b{0, 0};
  if (from) ClientToScreen(from, &a);
  if (to) ClientToScreen(to, &b);
  int dx = a.x - b.x, dy = a.y - b.y;
  for (UINT i = 0; i < count; ++i) {
    points[i].x += dx;
    points[i].y += dy;
  }
  return MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy));
}

// Converts in place and ignores the dialog, as the base units are fixed: a right edge of 200
// becomes 300 and a bottom of 100 becomes 162.
BOOL MapDialogRect(HWND, LPRECT rect) {
  if (!rect) return FALSE;
  rect->left = DluToPixelX(rect->left);
  rect->right = DluToPixelX(rect->right);
  rect->top = DluToPixelY(rect->top);
  rect->bottom = DluToPixelY(rect->bottom);
  return TRUE;
}

// The general Shift, Control and Alt codes also count as down when their left or right key is.
// Only the high bit is reported, so a pressed key gives a negative short; codes outside 0 to 255
// read as up.
short GetKeyState(int virtualKey) {
  auto& keys = Ui().keys;
  auto down = [&](int vk) { return vk >= 0 && vk < 256 && keys[vk] != 0; };
  bool d = down(virtualKey);
  if (virtualKey == VK_SHIFT) d = d || down(VK_LSHIFT) || down(VK_RSHIFT);
  if (virtualKey == VK_CONTROL) d = d || down(VK_LCONTROL) || down(VK_RCONTROL);
  if (virtualKey == VK_MENU) d = d || down(VK_LMENU) || down(VK_RMENU);
  return d ? static_cast<short>(0x8000) : 0;
}

short GetAsyncKeyState(int virtualKey) { return GetKeyState(virtualKey); }

BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom) {
  if (!rect) return FALSE;
  *rect = RECT{left, top, right, bottom};
  return TRUE;
}
BOOL SetRectEmpty(LPRECT rect) { return SetRect(rect, 0, 0, 0, 0); }
BOOL CopyRect(LPRECT dst, const RECT* src) {
  if (!dst || !src) return FALSE;
  *dst = *src;
  return TRUE;
}
// Both sides move, so the width grows by twice dx. Negative values shrink the rectangle and can
// leave it empty.
BOOL InflateRect(LPRECT rect, int dx, int dy) {
  if (!rect) return FALSE;
  rect->left -= dx, rect->right += dx, rect->top -= dy, rect->bottom += dy;
  return TRUE;
}
BOOL OffsetRect(LPRECT rect, int dx, int dy) {
  if (!rect) return FALSE;
  rect->left += dx, rect->right += dx, rect->top += dy, rect->bottom += dy;
  return TRUE;
}
BOOL IsRectEmpty(const RECT* rect) { return !rect || rect->right <= rect->left || rect->bottom <= rect->top; }
BOOL IntersectRect(LPRECT dst, const RECT* a, const RECT* b) {
  if (!dst || !a || !b) return FALSE;
  // Computed in a local first, so dst may be the same rectangle as a or b. Rectangles that merely
  // touch, such as 0 to 10 and 10 to 20, do not intersect.
  RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right), std::min(a->bottom, b->bottom)};
  if (IsRectEmpty(&r)) {
    *dst = RECT{0, 0, 0, 0};
    return FALSE;
  }
  *dst = r;
  return TRUE;
}
// An empty rectangle adds nothing, so its coordinates do not stretch the result; the other one is
// copied as it is.
BOOL UnionRect(LPRECT dst, const RECT* a, const RECT* b) {
  if (!dst || !a || !b) return FALSE;
  if (IsRectEmpty(a)) *dst = *b;
  else if (IsRectEmpty(b)) *dst = *a;
  else *dst = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right), std::max(a->bottom, b->bottom)};
  return !IsRectEmpty(dst);
}
// The right and bottom edges are outside: in a rectangle from 0 to 10, x = 9 is a hit and x = 10
// is not.
BOOL PtInRect(const RECT* rect, POINT pt) {
  return rect && pt.x >= rect->left && pt.x < rect->right && pt.y >= rect->top && pt.y < rect->bottom;
}
BOOL EqualRect(const RECT* a, const RECT* b) {
  return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

namespace mfc {
// Stores just the given code for the whole process and ignores codes out of range. Pressing a left
// or right modifier need not set the general one, since GetKeyState combines them when reading.
void SetKeyDown(int virtualKey, bool down) {
  if (virtualKey >= 0 && virtualKey < 256) Ui().keys[virtualKey] = down ? 1 : 0;
}
}  // namespace mfc
