#pragma once
// Internal records of the headless window system. Not for the system's code.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/mfc/CommCtrl.h"
#include "platform/mfc/Headless.h"
#include "platform/mfc/WinGdi.h"
#include "platform/mfc/WinUser.h"
#include "platform/world/World.h"

class CWnd;

namespace mfc {
class ResourceTable;
struct DialogTemplate;
}

namespace mfc::detail {

struct Window;
struct ThreadState;

// The built-in behaviour of one window class (button, edit, list view, ...).
class ControlImpl {
 public:
  virtual ~ControlImpl() = default;
  virtual LRESULT Proc(Window& w, UINT message, WPARAM wParam, LPARAM lParam) = 0;
  // Extra lines for the window-tree print (indent given in spaces).
  virtual void Dump(const Window& w, std::string& out, int indent) const {}
};

struct Timer {
  HWND hwnd = nullptr;
  UINT_PTR id = 0;
  emu::Ticks period = 0;
  TIMERPROC proc = nullptr;
  emu::Ticks due = 0;
  bool ready = false;
  emu::World::EventId event = 0;
  std::uint64_t serial = 0;
};

// A menu (the system menu of a window): its items in order.
struct MenuItem {
  UINT flags = 0;  // MF_SEPARATOR, MF_GRAYED
  UINT_PTR id = 0;
  std::string text;
};
struct Menu {
  std::vector<MenuItem> items;
  std::shared_ptr<void> mfcWrapper;  // the class library's object handed out by FromHandle
  HMENU Handle() { return reinterpret_cast<HMENU>(this); }
};

// One window: the record an HWND points at.
struct Window {
  std::string className;
  std::string text;
  DWORD style = 0;
  DWORD exStyle = 0;
  int id = 0;
  Window* parent = nullptr;
  Window* owner = nullptr;
  std::vector<Window*> children;
  RECT rect{};  // in the parent's client coordinates (screen for top-level windows)
  WNDPROC proc = nullptr;
  std::unique_ptr<ControlImpl> impl;
  CWnd* wnd = nullptr;               // attached class-library object
  std::shared_ptr<CWnd> temporary;   // wrapper handed out by CWnd::FromHandle
  LONG_PTR userData = 0;
  LONG_PTR dialogResultSlot = 0;     // DWLP_MSGRESULT
  LONG_PTR dialogUser = 0;           // DWLP_USER
  ThreadState* thread = nullptr;
  HINSTANCE instance = nullptr;
  HICON iconBig = nullptr;
  HICON iconSmall = nullptr;
  HFONT font = nullptr;
  bool destroying = false;
  bool dirty = false;
  int paintCount = 0;
  std::vector<PaintOp> lastPaint;
  // dialogs
  bool isDialog = false;
  int templateId = 0;
  bool dialogEnded = false;
  INT_PTR dialogResult = 0;
  HWND savedFocus = nullptr;
  int defId = 0;  // set by DM_SETDEFID
  std::unique_ptr<Menu> systemMenu;  // made by the first GetSystemMenu

  HWND Handle() { return reinterpret_cast<HWND>(this); }
  const char* Text() const { return text.c_str(); }
};

// Message queue and window timers of one user-interface thread.
struct ThreadState : std::enable_shared_from_this<ThreadState> {
  std::deque<MSG> posted;
  std::vector<Timer> timers;
  std::vector<Window*> dirty;  // windows to paint, in the order they became invalid
  bool quit = false;
  int quitCode = 0;
  HWND focus = nullptr;
  HWND active = nullptr;
  HWND capture = nullptr;
  bool waiting = false;  // blocked in GetMessage with nothing to do
  std::uint64_t nextTimerSerial = 1;
  UINT_PTR nextThreadTimerId = 0x7F00;
  std::map<std::uint64_t, std::function<void()>> closures;
  std::uint64_t nextClosure = 1;
  std::string name;
  // Called for every window created on this thread before its first message
  // (the class library attaches its object here).
  std::function<void(Window&)> createHook;
  MSG lastSent{};  // the message the class library is handling (for CWnd::Default)

  bool HasWork() const;
};

struct GdiObject {
  enum Kind { kBrush, kPen, kFont, kBitmap, kRegion } kind = kBrush;
  COLORREF color = 0;
  bool nullBrush = false;
  bool stock = false;
  LOGFONT font{};
  int width = 0, height = 0;  // bitmaps
  UINT resourceId = 0;
  std::shared_ptr<void> mfcWrapper;  // the class library's object handed out by FromHandle
};

struct Dc {
  struct State {
    COLORREF textColor, bkColor;
    int bkMode;
    HGDIOBJ brush, pen, font, bitmap;
    RECT clip;
    bool hasClip;
  };
  Window* window = nullptr;
  bool fromBeginPaint = false;
  std::vector<PaintOp> ops;
  State s{};
  std::vector<State> saved;
  std::shared_ptr<void> mfcWrapper;
};

struct ImageList {
  int cx = 16, cy = 16;
  UINT flags = 0;
  std::vector<std::string> images;  // a description of each image (its source)
  std::shared_ptr<void> mfcWrapper;
};

struct MessageBoxExpectation {
  int answer = IDOK;
  std::string textContains;
};

// Everything of the window side that belongs to one process.
struct ProcessUi {
  ProcessUi();
  ~ProcessUi();

  std::unordered_map<Window*, std::unique_ptr<Window>> windows;
  std::vector<Window*> topLevel;  // in creation order
  std::vector<std::shared_ptr<ThreadState>> threads;
  std::shared_ptr<ThreadState> controller;  // code that runs on the world's controller
  std::map<HINSTANCE, const mfc::ResourceTable*> resources;
  HINSTANCE resourceHandle = nullptr;
  std::uintptr_t nextInstance = 0x10000000;
  BYTE keys[256] = {};
  HCURSOR cursor = nullptr;
  std::map<GdiObject*, std::unique_ptr<GdiObject>> gdi;
  std::map<Dc*, std::unique_ptr<Dc>> dcs;
  std::map<ImageList*, std::unique_ptr<ImageList>> imageLists;
  std::map<int, HBRUSH> sysBrushes;
  std::map<int, HGDIOBJ> stockObjects;
  std::map<std::string, HICON> icons;
  std::deque<MessageBoxExpectation> messageBoxAnswers;
  std::vector<MessageBoxRecord> messageBoxes;
  std::deque<FileDialogAnswer> fileDialogAnswers;
  std::vector<FileDialogRecord> fileDialogs;
  std::function<void(const std::string&)> failureHook;
  bool strictStrings = false;
  void* app = nullptr;         // the class library's application object
  void* threadState = nullptr; // the class library's per-process state
};

ProcessUi& Ui();                 // of the running process (or machine)
ThreadState& CurrentThread();     // the calling user-interface thread
void BindThread(ThreadState* ts); // the calling emulated thread serves ts
ThreadState* BoundThread();        // null on the controller

Window* FromHandle(HWND hwnd);    // null for a stale or foreign handle
Menu* MenuFromHandle(HMENU menu);  // null for a handle that is no menu of a living window
Window& Checked(HWND hwnd);       // reports a failure for a bad handle
void ReportFailure(const std::string& message);

// Notifications to the parent.
LRESULT NotifyParentCommand(Window& w, UINT code);
LRESULT NotifyParent(Window& w, NMHDR& header, UINT code);
// A common control taking or losing the focus: records it, repaints and
// tells the parent (NM_SETFOCUS or NM_KILLFOCUS).
LRESULT CommonControlFocus(Window& w, bool& focus, bool gained);
LRESULT SendTo(Window& w, UINT message, WPARAM wParam, LPARAM lParam);

// A tree view item's text, asked for as a program asks (TVM_GETITEM, at
// most 511 characters).
std::string TreeItemText(HWND tree, HTREEITEM item);

void Invalidate(Window& w);
bool IsVisibleDeep(const Window& w);
bool IsEnabledDeep(const Window& w);
Window* TopLevelOf(Window& w);
std::vector<Window*> Descendants(Window& w);

// Text measure of the headless font.
int TextWidth(const std::string& text);
int TextWidth(const char* text, int count);
constexpr int kFontHeight = 13;

// Dialog-unit conversion (base units 6 x 13).
int DluToPixelX(int dlu);
int DluToPixelY(int dlu);

// Control classes.
std::unique_ptr<ControlImpl> MakeControl(const std::string& className, Window& w);
bool IsKnownClass(const std::string& className);
LRESULT CALLBACK BuiltinProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT DefaultProc(Window& w, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT DialogDefaultProc(Window& w, UINT message, WPARAM wParam, LPARAM lParam);

// Creates a dialog and its controls from a template and sends WM_INITDIALOG.
// `attach` runs for the dialog window before its first message. A modal
// dialog is created hidden (its loop shows it).
HWND CreateDialogFromTemplate(const mfc::DialogTemplate& t, HWND parent, HINSTANCE instance, LPARAM initParam,
                              bool modal, const std::function<void(Window&)>& attach);

// Painting of the built-in controls (records into the window's paint log).
HBRUSH CtlColor(Window& w, HDC dc, UINT message);

// Takes the answer queued for a file dialog; reports a failure (false) when none is.
bool TakeFileDialogAnswer(FileDialogAnswer* answer, const std::string& what);

// The internal thread message that runs a closure (see PostClosure).
constexpr UINT kRunClosureMessage = 0xC0DE;
void PostClosure(ThreadState& ts, std::function<void()> fn);
bool RunClosureMessage(const MSG& msg);

// Device contexts.
HDC MakeDc(Window* w);
Dc* DcFrom(HDC dc);
void FinishDc(HDC dc);
GdiObject* Gdi(HGDIOBJ object);
ImageList* Images(HIMAGELIST list);
std::string IconName(HICON icon);
std::string BitmapName(HBITMAP bitmap);

// Joins texts by appending (no temporaries inserted at the front).
inline void CatAppend(std::string& s, const std::string& p) { s.append(p); }
inline void CatAppend(std::string& s, const char* p) { s.append(p ? p : ""); }
inline void CatAppend(std::string& s, char c) { s.push_back(c); }
template <class... T>
std::string Cat(const T&... parts) {
  std::string s;
  (CatAppend(s, parts), ...);
  return s;
}

bool EqualNoCase(const std::string& a, const std::string& b);
int CompareNoCase(const std::string& a, const std::string& b);
std::string Quote(const std::string& text);

}  // namespace mfc::detail
