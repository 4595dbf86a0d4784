/*
 * Runs a user interface on a thread of the emulated world and drives it as a person would, with
 * clicks, keys and choices, then reads back what the windows show. An action first checks that its
 * window can take input, then posts messages or runs a closure on the interface thread, and waits
 * in Settle until that thread is idle again or has ended. Problems go to ReportFailure, after
 * which the action returns early. The free functions at the end read control contents through
 * ordinary window messages. The ThreadState is shared with the list in Ui() and carries the focus,
 * the pending work and the quit flag.
 */
#include "platform/mfc/UiThread.h"

#include <array>
#include <cstring>

#include "platform/mfc/AfxWin.h"
#include "platform/mfc/Internal.h"
#include "platform/mfc/UiMessages.h"

namespace mfc {

using namespace detail;

namespace {

// Aborts instead of returning null, because the constructor binds the result to a reference.
emu::World& CurrentWorld() {
  emu::World* w = emu::World::Current();
  if (!w) {
    std::fprintf(stderr, "mfc: a user-interface thread needs a world\n");
    std::abort();
  }
  return *w;
}

void DestroyWindowsOf(ThreadState* ts) {
  auto& ui = Ui();
  // The handles are gathered first, since destroying a window changes the list being walked. They
  // are then destroyed last to first, each tested again because an earlier destruction may have
  // taken it along.
  std::vector<HWND> mine;
  for (Window* t : ui.topLevel)
    if (t->thread == ts) mine.push_back(t->Handle());
  for (auto it = mine.rbegin(); it != mine.rend(); ++it)
    if (IsWindow(*it)) DestroyWindow(*it);
}

// Middle of the client area in client coordinates: a size of 101 by 21 gives (50, 10).
POINT Center(HWND hwnd) {
  RECT r;
  GetClientRect(hwnd, &r);
  return POINT{(r.right - r.left) / 2, (r.bottom - r.top) / 2};
}

std::string Brief(HWND hwnd) {
  Window* w = FromHandle(hwnd);
  if (!w) return "(no window)";
  std::string d = w->className;
  if (w->id) d += Cat(" #", std::to_string(w->id));
  if (!w->text.empty()) d += Cat(" ", Quote(w->text));
  return d;
}

// Follows a path such as "Root/Child" level by level with exact, case-sensitive matches; the first
// sibling that fits wins. A text that itself contains a slash cannot be reached. Returns null as
// soon as one part is missing.
HTREEITEM FindTreeItem(HWND tree, std::string_view path) {
  HTREEITEM parent = nullptr;
  std::size_t start = 0;
  // The equal case matters: an empty path, or one ending in a slash, still yields one empty part
  // to look up.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    std::string part(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    HTREEITEM item = reinterpret_cast<HTREEITEM>(
        SendMessage(tree, TVM_GETNEXTITEM, parent ? TVGN_CHILD : TVGN_ROOT, reinterpret_cast<LPARAM>(parent)));
    HTREEITEM found = nullptr;
    for (; item; item = reinterpret_cast<HTREEITEM>(SendMessage(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item)))) {
      if (part == detail::TreeItemText(tree, item)) {
        found = item;
        break;
      }
    }
    if (!found) return nullptr;
    parent = found;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parent;
}

}  // namespace

UiThread::UiThread(std::string name) : UiThread(std::move(name), nullptr) {}

// Starts the thread and returns once it is idle or finished, so windows created at the start of
// the body can be used right away. Without a body the thread just pumps messages.
UiThread::UiThread(std::string name, std::function<void()> body) : world_(CurrentWorld()) {
  state_ = std::make_shared<ThreadState>();
  state_->name = name;
  // Registered before the thread starts, so the state is already listed when the body runs.
  Ui().threads.push_back(state_);
  // The body gets a plain pointer, so the ThreadState must outlive the thread.
  ThreadState* ts = state_.get();
  thread_ = &world_.StartThread(name, [ts, body = std::move(body)] {
    BindThread(ts);
    if (body) {
      body();
    } else {
      while (AfxPumpMessage()) {
      }
    }
    // Windows go while the thread is still bound to its state; only then is the binding removed.
    DestroyWindowsOf(ts);
    BindThread(nullptr);
  });
  world_.RunUntil([this] { return Idle() || Finished(); }, 0);
}

// Asks a running thread to quit and gives it up to 600 seconds of the world's time, then takes the
// state off the shared list.
UiThread::~UiThread() {
  if (!Finished()) {
    state_->quit = true;
    world_.RunUntil([this] { return Finished(); }, 600 * emu::kSecond);
  }
  auto& threads = Ui().threads;
  std::erase(threads, state_);
}

void UiThread::Post(std::function<void()> fn) { PostClosure(*state_, std::move(fn)); }

// Runs fn on the interface thread and waits for it; the result tells whether the thread came to
// rest in time.
bool UiThread::Run(std::function<void()> fn) {
  Post(std::move(fn));
  return Settle();
}

// Both conditions are needed: a thread can still be marked as waiting while newly posted work lies
// in its queue.
bool UiThread::Idle() const { return state_->waiting && !state_->HasWork(); }
bool UiThread::Finished() const { return thread_->Finished(); }

// Lets the world run until the thread is idle. A finished thread also counts as success; on a
// timeout the report includes all windows.
bool UiThread::Settle(emu::Ticks limit) {
  if (world_.RunUntil([this] { return Idle() || Finished(); }, limit)) return true;
  ReportFailure(Cat("the user interface did not come back to its message loop within ", std::to_string(limit / emu::kMillisecond), std::string(" ms\n"), DumpAllWindows()));
  return false;
}

// Refuses what a user could not do: act on a missing, hidden or disabled window. The text in what
// opens the failure report.
bool UiThread::CanTakeInput(HWND hwnd, const char* what) {
  Window* w = FromHandle(hwnd);
  if (!w) {
    ReportFailure(Cat(what, ": no such window"));
    return false;
  }
  if (!IsVisibleDeep(*w)) {
    ReportFailure(Cat(what, ": ", Brief(hwnd), " is not visible\n", DumpAllWindows()));
    return false;
  }
  if (!Enabled(hwnd)) {
    ReportFailure(Cat(what, ": ", Brief(hwnd), " is disabled\n", DumpAllWindows()));
    return false;
  }
  return true;
}

void UiThread::HoldKeys(UINT keys, bool down) {
  if (keys & MK_CONTROL) SetKeyDown(VK_CONTROL, down);
  if (keys & MK_SHIFT) SetKeyDown(VK_SHIFT, down);
}

// Posts a click, waits for its effects and only then lets go of the modifier keys, because
// handlers may ask for the key state while they run. A double click is sent as down, up, double
// click, up.
void UiThread::PostMouse(HWND hwnd, UINT down, UINT up, POINT p, UINT keys, bool dbl) {
  // Each coordinate keeps its low 16 bits, which is how mouse messages carry a position.
  LPARAM at = MAKELPARAM(static_cast<WORD>(p.x), static_cast<WORD>(p.y));
  WPARAM button = down == WM_RBUTTONDOWN ? MK_RBUTTON : MK_LBUTTON;
  HoldKeys(keys, true);
  PostMessage(hwnd, down, button | keys, at);
  // The button is already released in this message, so only the modifier flags remain.
  PostMessage(hwnd, up, keys, at);
  if (dbl) {
    PostMessage(hwnd, down == WM_RBUTTONDOWN ? WM_RBUTTONDBLCLK : WM_LBUTTONDBLCLK, button | keys, at);
    PostMessage(hwnd, up, keys, at);
  }
  Settle();
  HoldKeys(keys, false);
}

void UiThread::Click(HWND control, UINT keys) {
  if (!CanTakeInput(control, "click")) return;
  PostMouse(control, WM_LBUTTONDOWN, WM_LBUTTONUP, Center(control), keys);
}

void UiThread::Click(HWND dialog, int id, UINT keys) { Click(Control(dialog, id), keys); }

void UiThread::RightClick(HWND control) {
  if (!CanTakeInput(control, "right click")) return;
  PostMouse(control, WM_RBUTTONDOWN, WM_RBUTTONUP, Center(control), 0);
}

void UiThread::ClickAt(HWND window, POINT client, UINT keys) {
  if (!CanTakeInput(window, "click")) return;
  PostMouse(window, WM_LBUTTONDOWN, WM_LBUTTONUP, client, keys);
}

void UiThread::Type(HWND edit, std::string_view text) {
  if (!CanTakeInput(edit, "type")) return;
  // An edit that has the focus is not clicked again, so typing goes on where the caret stands.
  if (state_->focus != edit) PostMouse(edit, WM_LBUTTONDOWN, WM_LBUTTONUP, Center(edit), 0);
  for (char c : text) {
    // Either character presses Return once, so "\r\n" presses it twice.
    if (c == '\n' || c == '\r') {
      PostMessage(edit, WM_KEYDOWN, VK_RETURN, 1);
      PostMessage(edit, WM_KEYUP, VK_RETURN, 1);
    } else {
      // Without the unsigned step a character above 127 would be sign-extended: 0xE4 would arrive
      // as a huge value.
      PostMessage(edit, WM_CHAR, static_cast<WPARAM>(static_cast<unsigned char>(c)), 1);
    }
  }
  Settle();
}

void UiThread::Type(HWND dialog, int id, std::string_view text) { Type(Control(dialog, id), text); }

// Clicks the field, empties it on the interface thread and types the new text. An empty text
// therefore just clears the field.
void UiThread::ReplaceText(HWND edit, std::string_view text) {
  if (!CanTakeInput(edit, "replace text")) return;
  PostMouse(edit, WM_LBUTTONDOWN, WM_LBUTTONUP, Center(edit), 0);
  Run([edit] {
    // Looked up again because the click may have closed the window.
    Window* w = FromHandle(edit);
    if (!w) return;
    if (EqualNoCase(w->className, "Edit")) {
      // The range 0 to -1 selects the whole text, which the Delete key then removes.
      SendMessage(edit, EM_SETSEL, 0, -1);
      SendMessage(edit, WM_KEYDOWN, VK_DELETE, 1);
    } else {
      // Other classes get one backspace (character 8) for each character. The count is taken
      // beforehand, as the text shrinks during the loop.
      for (std::size_t n = w->text.size(); n > 0; --n) SendMessage(edit, WM_CHAR, 8, 1);
    }
  });
  Type(edit, text);
}

void UiThread::ReplaceText(HWND dialog, int id, std::string_view text) { ReplaceText(Control(dialog, id), text); }

void UiThread::Key(int virtualKey) {
  HWND target = state_->focus && FromHandle(state_->focus) ? state_->focus : nullptr;
  if (!target) {
    // Without a focused window the key goes to the last window in the top-level list that belongs
    // to this thread, is visible and is not disabled.
    for (auto it = Ui().topLevel.rbegin(); it != Ui().topLevel.rend(); ++it)
      if ((*it)->thread == state_.get() && IsVisibleDeep(**it) && !((*it)->style & WS_DISABLED)) {
        target = (*it)->Handle();
        break;
      }
  }
  if (!target) {
    ReportFailure("key: no window to take it");
    return;
  }
  PostMessage(target, WM_KEYDOWN, static_cast<WPARAM>(virtualKey), 1);
  PostMessage(target, WM_KEYUP, static_cast<WPARAM>(virtualKey), 1);
  Settle();
}

void UiThread::Select(HWND comboOrList, int index, UINT keys) {
  if (!CanTakeInput(comboOrList, "select")) return;
  // The keys are held during the message as well as passed in it, so handlers that query the key
  // state see the same picture.
  HoldKeys(keys, true);
  Run([comboOrList, index, keys] { SendMessage(comboOrList, kUiSelect, static_cast<WPARAM>(index), static_cast<LPARAM>(keys)); });
  HoldKeys(keys, false);
}

// Picks the first entry that equals the text exactly, including case, and selects it by index. If
// there is none, the report shows the control.
void UiThread::Select(HWND comboOrList, std::string_view text) {
  std::vector<std::string> items = Items(comboOrList);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i] == text) {
      Select(comboOrList, static_cast<int>(i));
      return;
    }
  }
  ReportFailure(Cat("select: ", Brief(comboOrList), std::string(" has no entry "), Quote(std::string(text)), std::string("\n"), DumpWindow(comboOrList)));
}

void UiThread::Select(HWND dialog, int id, std::string_view text) { Select(Control(dialog, id), text); }

void UiThread::DoubleClickItem(HWND listBox, int index) {
  if (!CanTakeInput(listBox, "double click")) return;
  Run([listBox, index] { SendMessage(listBox, kUiDoubleClick, static_cast<WPARAM>(index), 0); });
}

// Scrolls the row into view, asks the list for the cell's rectangle and clicks inside it.
void UiThread::ClickRow(HWND listView, int row, UINT keys, int column) {
  if (!CanTakeInput(listView, "click row")) return;
  if (row < 0 || row >= RowCount(listView)) {
    ReportFailure(Cat("click row: the list has no row ", std::to_string(row), std::string("\n"), DumpWindow(listView)));
    return;
  }
  SendMessage(listView, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
  RECT r{};
  // The rectangle is also input: left names the wanted part and, for a subitem, top holds the
  // column. Column 0 asks for the label, which leaves out the state image, so the click does not
  // toggle a check box.
  if (column == 0) {
    r.left = LVIR_LABEL;
    SendMessage(listView, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
  } else {
    r.top = column;
    r.left = LVIR_BOUNDS;
    SendMessage(listView, LVM_GETSUBITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
  }
  // Two pixels inside the left edge at half height: left 40, top 32 and bottom 48 give (42, 40).
  PostMouse(listView, WM_LBUTTONDOWN, WM_LBUTTONUP, POINT{r.left + 2, (r.top + r.bottom) / 2}, keys);
}

void UiThread::DoubleClickRow(HWND listView, int row, int column) {
  if (!CanTakeInput(listView, "double click row")) return;
  if (row < 0 || row >= RowCount(listView)) {
    ReportFailure(Cat("double click row: the list has no row ", std::to_string(row), std::string("\n"), DumpWindow(listView)));
    return;
  }
  SendMessage(listView, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
  RECT r{};
  // Only the subitem message reads top; for column 0 the value is ignored.
  r.top = column;
  r.left = column == 0 ? LVIR_LABEL : LVIR_BOUNDS;
  SendMessage(listView, column == 0 ? LVM_GETITEMRECT : LVM_GETSUBITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
  PostMouse(listView, WM_LBUTTONDOWN, WM_LBUTTONUP, POINT{r.left + 2, (r.top + r.bottom) / 2}, 0, true);
}

void UiThread::ClickStateImage(HWND listView, int row) {
  if (!CanTakeInput(listView, "click state image")) return;
  SendMessage(listView, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
  RECT r{};
  // The bounds start at the left edge of the row, where the state image lies, in contrast to the
  // label used by ClickRow.
  r.left = LVIR_BOUNDS;
  // A failed query stands in for the range check that ClickRow makes with RowCount.
  if (!SendMessage(listView, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r))) {
    ReportFailure(Cat("click state image: no row ", std::to_string(row)));
    return;
  }
  PostMouse(listView, WM_LBUTTONDOWN, WM_LBUTTONUP, POINT{r.left + 2, (r.top + r.bottom) / 2}, 0);
}

void UiThread::ClickHeader(HWND listView, int column, bool rightButton) {
  if (!CanTakeInput(listView, "click header")) return;
  auto header = reinterpret_cast<HWND>(SendMessage(listView, LVM_GETHEADER, 0, 0));
  RECT r{};
  if (!header || !SendMessage(header, HDM_GETITEMRECT, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&r))) {
    ReportFailure(Cat("click header: the list has no column ", std::to_string(column)));
    return;
  }
  // The header is a window of its own and must be able to take input too.
  if (!CanTakeInput(header, "click header")) return;
  POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  if (rightButton) PostMouse(header, WM_RBUTTONDOWN, WM_RBUTTONUP, p, 0);
  else PostMouse(header, WM_LBUTTONDOWN, WM_LBUTTONUP, p, 0);
}

void UiThread::SelectTreeItem(HWND tree, std::string_view path) {
  if (!CanTakeInput(tree, "select tree item")) return;
  HTREEITEM item = FindTreeItem(tree, path);
  if (!item) {
    ReportFailure(Cat("select tree item: no item ", Quote(std::string(path)), std::string("\n"), DumpWindow(tree)));
    return;
  }
  // A user cannot click an item hidden in a closed branch, so every ancestor must be expanded;
  // otherwise the selection is refused with a report.
  for (auto p = reinterpret_cast<HTREEITEM>(SendMessage(tree, TVM_GETNEXTITEM, TVGN_PARENT, reinterpret_cast<LPARAM>(item))); p;
       p = reinterpret_cast<HTREEITEM>(SendMessage(tree, TVM_GETNEXTITEM, TVGN_PARENT, reinterpret_cast<LPARAM>(p)))) {
    TVITEM it{};
    it.mask = TVIF_STATE;
    it.hItem = p;
    it.stateMask = TVIS_EXPANDED;
    SendMessage(tree, TVM_GETITEM, 0, reinterpret_cast<LPARAM>(&it));
    if (!(it.state & TVIS_EXPANDED)) {
      ReportFailure(Cat("select tree item: ", Quote(std::string(path)), " is inside a collapsed node"));
      return;
    }
  }
  Run([tree, item] { SendMessage(tree, kUiSelectTreeItem, 0, reinterpret_cast<LPARAM>(item)); });
}

// The message toggles, so an item that is already open gets collapsed. Unlike SelectTreeItem, the
// ancestors are not checked.
void UiThread::ExpandTreeItem(HWND tree, std::string_view path) {
  if (!CanTakeInput(tree, "expand tree item")) return;
  HTREEITEM item = FindTreeItem(tree, path);
  if (!item) {
    ReportFailure(Cat("expand tree item: no item ", Quote(std::string(path))));
    return;
  }
  Run([tree, item] { SendMessage(tree, kUiExpandTreeItem, 0, reinterpret_cast<LPARAM>(item)); });
}

void UiThread::SetAddress(HWND ipAddress, std::string_view dotted) {
  if (!CanTakeInput(ipAddress, "set address")) return;
  // -1 stands for a blank field. "10..3" gives 10, -1, 3, -1; parts after the fourth are ignored.
  std::array<int, 4> fields{-1, -1, -1, -1};
  std::size_t start = 0;
  for (int i = 0; i < 4 && start <= dotted.size(); ++i) {
    std::size_t dot = dotted.find('.', start);
    std::string part(dotted.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (!part.empty()) fields[static_cast<std::size_t>(i)] = std::atoi(part.c_str());
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // The closure holds its own copy of the fields, and SendMessage returns only after the control
  // has handled them, so the pointer stays valid long enough.
  Run([ipAddress, fields] { SendMessage(ipAddress, kUiSetIpFields, 0, reinterpret_cast<LPARAM>(fields.data())); });
}

void UiThread::ChooseSystemMenuItem(HWND window, UINT id) {
  Window* w = FromHandle(window);
  bool found = false;
  if (w && w->systemMenu)
    for (const auto& item : w->systemMenu->items)
      if (!(item.flags & (MF_SEPARATOR | MF_GRAYED)) && item.id == id) found = true;
  if (!found) {
    ReportFailure(Cat("no system menu entry ", std::to_string(id), " to choose\n", mfc::DumpAllWindows()));
    return;
  }
  if (!CanTakeInput(window, "system menu")) return;
  PostMessage(window, WM_SYSCOMMAND, id, 0);
  Settle();
}

void UiThread::CloseWindow(HWND window) {
  if (!CanTakeInput(window, "close")) return;
  // Posted as a system command instead of destroying the window, so the window's own handling
  // decides what happens.
  PostMessage(window, WM_SYSCOMMAND, 0xF060, 0);
  Settle();
}

// ---- reading ---------------------------------------------------------------------

std::string Text(HWND hwnd) {
  Window* w = FromHandle(hwnd);
  if (!w) return {};
  int n = GetWindowTextLength(hwnd);
  // One extra place takes the terminator; the string is then cut to the length really copied.
  std::string buf(static_cast<std::size_t>(n) + 1, '\0');
  int got = GetWindowText(hwnd, buf.data(), n + 1);
  buf.resize(static_cast<std::size_t>(got));
  return buf;
}

// The indeterminate state of a three-state button counts as not checked.
bool Checked(HWND button) { return SendMessage(button, BM_GETCHECK, 0, 0) == BST_CHECKED; }

bool Enabled(HWND hwnd) {
  Window* w = FromHandle(hwnd);
  return w && IsEnabledDeep(*w);
}

bool Visible(HWND hwnd) { return IsWindowVisible(hwnd) != FALSE; }

int CurSel(HWND comboOrList) {
  Window* w = FromHandle(comboOrList);
  if (!w) return -1;
  // Every class other than ComboBox is treated as a list box. Both messages answer -1 when nothing
  // is selected, the same value as for a missing window.
  return static_cast<int>(SendMessage(comboOrList, EqualNoCase(w->className, "ComboBox") ? CB_GETCURSEL : LB_GETCURSEL, 0, 0));
}

std::vector<std::string> Items(HWND comboOrList) {
  std::vector<std::string> out;
  Window* w = FromHandle(comboOrList);
  if (!w) return out;
  bool combo = EqualNoCase(w->className, "ComboBox");
  int n = static_cast<int>(SendMessage(comboOrList, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) {
    auto len = SendMessage(comboOrList, combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
    // An error length is negative and is taken as 0, so the buffer always has at least one byte.
    std::string buf(static_cast<std::size_t>(len > 0 ? len : 0) + 1, '\0');
    SendMessage(comboOrList, combo ? CB_GETLBTEXT : LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf.data()));
    out.emplace_back(buf.c_str());
  }
  return out;
}

int RowCount(HWND listView) { return static_cast<int>(SendMessage(listView, LVM_GETITEMCOUNT, 0, 0)); }

// Returns at most 4095 characters. The buffer starts zeroed, so a cell the list does not fill in
// comes back empty.
std::string Cell(HWND listView, int row, int column) {
  std::string buf(4096, '\0');
  LVITEM it{};
  it.iSubItem = column;
  it.pszText = buf.data();
  it.cchTextMax = static_cast<int>(buf.size());
  SendMessage(listView, LVM_GETITEMTEXT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&it));
  return std::string(buf.c_str());
}

std::vector<std::string> Row(HWND listView, int row) {
  std::vector<std::string> out;
  // A list without columns still has its item text, so at least one cell is read.
  std::size_t n = std::max<std::size_t>(Columns(listView).size(), 1);
  for (std::size_t c = 0; c < n; ++c) out.push_back(Cell(listView, row, static_cast<int>(c)));
  return out;
}

std::vector<int> SelectedRows(HWND listView) {
  std::vector<int> out;
  // The search begins after the given row, so -1 is needed to include row 0. The result is in
  // ascending order.
  for (int i = static_cast<int>(SendMessage(listView, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED)); i >= 0;
       i = static_cast<int>(SendMessage(listView, LVM_GETNEXTITEM, static_cast<WPARAM>(i), LVNI_SELECTED)))
    out.push_back(i);
  return out;
}

UINT RowState(HWND listView, int row, UINT mask) {
  return static_cast<UINT>(SendMessage(listView, LVM_GETITEMSTATE, static_cast<WPARAM>(row), mask));
}

std::vector<std::string> Columns(HWND listView) {
  std::vector<std::string> out;
  // There is no count to ask for; the loop ends at the first column index the list rejects. Titles
  // are cut at 255 characters.
  for (int c = 0;; ++c) {
    char buf[256] = {};
    LVCOLUMN col{};
    col.mask = LVCF_TEXT;
    col.pszText = buf;
    col.cchTextMax = sizeof buf;
    if (!SendMessage(listView, LVM_GETCOLUMN, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&col))) break;
    out.emplace_back(buf);
  }
  return out;
}

namespace {

HTREEITEM NextTreeItem(HWND tree, UINT code, HTREEITEM item) {
  return reinterpret_cast<HTREEITEM>(SendMessage(tree, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
}

// Climbs from the item to the top and puts each text in front: "C", then "B/C", then "A/B/C".
// FindTreeItem reads the same form.
std::string TreeItemPath(HWND tree, HTREEITEM item) {
  std::string path;
  for (; item; item = NextTreeItem(tree, TVGN_PARENT, item)) {
    std::string text = detail::TreeItemText(tree, item);
    path = path.empty() ? text : Cat(text, "/", path);
  }
  return path;
}

// Lists each item before its children and then goes on to the next sibling. Closed branches are
// included, since the child query ignores the expanded state.
void CollectTreePaths(HWND tree, HTREEITEM first, std::vector<std::string>& out) {
  for (HTREEITEM item = first; item; item = NextTreeItem(tree, TVGN_NEXT, item)) {
    out.push_back(TreeItemPath(tree, item));
    CollectTreePaths(tree, NextTreeItem(tree, TVGN_CHILD, item), out);
  }
}

}  // namespace

// Without a selection the walk starts at null and gives an empty string.
std::string SelectedTreePath(HWND tree) { return TreeItemPath(tree, NextTreeItem(tree, TVGN_CARET, nullptr)); }

std::vector<std::string> TreePaths(HWND tree) {
  std::vector<std::string> paths;
  CollectTreePaths(tree, NextTreeItem(tree, TVGN_ROOT, nullptr), paths);
  return paths;
}

std::string Address(HWND ipAddress) { return Text(ipAddress); }

// Finds the control anywhere below the dialog. A missing one is reported with a dump of the dialog
// and returned as null.
HWND Control(HWND dialog, int id) {
  HWND h = FindDescendant(dialog, id);
  if (!h) ReportFailure(Cat("no control ", std::to_string(id), std::string(" in\n"), DumpWindow(dialog)));
  return h;
}

}  // namespace mfc
