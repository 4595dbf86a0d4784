#pragma once
// An emulated user-interface thread and the user's hands.
//
// A program's windows live on a UiThread: an emulated thread of the running
// process whose message loop runs whatever is posted to it. A test (or the
// lab) runs code there with Run, and acts as the user does with the input
// functions; each of them waits until the thread is idle again, that is,
// blocked for input in whatever message loop (main window, modal dialog) runs
// there, with nothing queued. Time passes only as far as needed for that.
// The window tree can be read from the test at any time (the thread is
// parked whenever the test runs).
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mfc/CommCtrl.h"
#include "platform/mfc/Headless.h"
#include "platform/world/World.h"

namespace mfc {

namespace detail {
struct ThreadState;
}

class UiThread {
 public:
  // A thread with a message loop that serves Run and Post until it is destroyed.
  explicit UiThread(std::string name = "ui");
  // A thread that runs body (a program's start routine with its own modal
  // loops) and ends with it.
  UiThread(std::string name, std::function<void()> body);
  // Ends the loop (and any modal loops on it), then runs the world until the thread has ended.
  ~UiThread();
  UiThread(const UiThread&) = delete;
  UiThread& operator=(const UiThread&) = delete;

  // Queues fn on the thread; it runs inside whatever message loop runs there.
  void Post(std::function<void()> fn);
  // Post, then Settle.
  bool Run(std::function<void()> fn);
  // Runs the world until the thread waits for input with nothing queued (or
  // has ended). Reports a failure and returns false when that does not happen
  // within the limit of virtual time.
  bool Settle(emu::Ticks limit = 120 * emu::kSecond);
  bool Idle() const;
  bool Finished() const;

  // ---- the user's input; each settles afterwards ------------------------------
  // Keys: MK_CONTROL and MK_SHIFT are held during the action.
  void Click(HWND control, UINT keys = 0);
  void Click(HWND dialog, int id, UINT keys = 0);
  void RightClick(HWND control);
  void ClickAt(HWND window, POINT client, UINT keys = 0);
  void Type(HWND edit, std::string_view text);  // clicks into the field, then types at the end
  void Type(HWND dialog, int id, std::string_view text);
  void ReplaceText(HWND edit, std::string_view text);  // selects everything, then types
  void ReplaceText(HWND dialog, int id, std::string_view text);
  void Key(int virtualKey);  // a key press (down and up) for the window with the focus
  void Select(HWND comboOrList, int index, UINT keys = 0);
  void Select(HWND comboOrList, std::string_view text);
  void Select(HWND dialog, int id, std::string_view text);
  void DoubleClickItem(HWND listBox, int index);
  void ClickRow(HWND listView, int row, UINT keys = 0, int column = 0);
  void DoubleClickRow(HWND listView, int row, int column = 0);
  void ClickStateImage(HWND listView, int row);
  void ClickHeader(HWND listView, int column, bool rightButton = false);
  void SelectTreeItem(HWND tree, std::string_view path);  // captions from the top, joined by "/"
  void ExpandTreeItem(HWND tree, std::string_view path);
  void SetAddress(HWND ipAddress, std::string_view dotted);  // "10.0.0.1"; an empty part stays blank
  void CloseWindow(HWND window);                          // the close box
  void ChooseSystemMenuItem(HWND window, UINT id);         // an entry of the window's system menu

 private:
  bool CanTakeInput(HWND hwnd, const char* what);
  void PostMouse(HWND hwnd, UINT down, UINT up, POINT p, UINT keys, bool dbl = false);
  void HoldKeys(UINT keys, bool down);

  emu::World& world_;
  std::shared_ptr<detail::ThreadState> state_;
  emu::EmuThread* thread_ = nullptr;
};

// ---- reading the screen -------------------------------------------------------

std::string Text(HWND hwnd);
bool Checked(HWND button);
bool Enabled(HWND hwnd);  // the window and every window around it take input
bool Visible(HWND hwnd);
int CurSel(HWND comboOrList);
std::vector<std::string> Items(HWND comboOrList);
int RowCount(HWND listView);
std::string Cell(HWND listView, int row, int column);
std::vector<std::string> Row(HWND listView, int row);
std::vector<int> SelectedRows(HWND listView);
UINT RowState(HWND listView, int row, UINT mask);
std::vector<std::string> Columns(HWND listView);
std::string SelectedTreePath(HWND tree);  // captions from the top, joined by "/"
std::vector<std::string> TreePaths(HWND tree);  // the path of every item, in tree order
std::string Address(HWND ipAddress);      // "a.b.c.d", blank fields empty
// A control of a dialog (searched through child dialogs too); reports a failure when missing.
HWND Control(HWND dialog, int id);

}  // namespace mfc
