#pragma once
// What the headless window system shows to tests and the lab in place of a
// screen: the window tree as text, what each window last painted, the
// message boxes that were shown and the answers queued for them.
#include <functional>
#include <string>
#include <vector>

#include "platform/mfc/WinDef.h"
#include "platform/screens/Scene.h"

namespace mfc {

class ResourceTable;

// One drawing operation recorded while a window painted.
struct PaintOp {
  enum Kind { kFill, kFrame, kFocusRect, kText, kImage, kIcon } kind = kFill;
  RECT rect{};            // fill, frame, focus rectangle, text rectangle; image position in left/top
  COLORREF color = 0;     // fill colour, or the text colour of text
  COLORREF background = 0;  // the background colour of text
  int backgroundMode = 0;   // OPAQUE or TRANSPARENT
  std::string text;         // text, or the image or icon description
  UINT format = 0;          // DrawText format, or the image-list draw style
  int image = -1;           // image index
  RECT clip{};              // the clip box at the time (empty = none)
};

struct MessageBoxRecord {
  std::string text;
  std::string caption;
  UINT type = 0;
  int answer = 0;
  bool expected = false;
};

// The answer to one file dialog: a path, or cancelled.
struct FileDialogAnswer {
  bool ok = true;
  std::string path;
};

// ---- message boxes ----------------------------------------------------------
// Queues the answer for the next message box of the running process; when
// textContains is given, the box's text must contain it. A message box with
// no queued answer is reported as a failure (see SetFailureHook) and gets
// the answer of its first button.
void ExpectMessageBox(int answer, std::string textContains = {});
const std::vector<MessageBoxRecord>& MessageBoxes();
std::size_t PendingMessageBoxAnswers();
void ClearMessageBoxes();

// File dialogs (CFileDialog) take their answers the same way.
struct FileDialogRecord {
  bool open = true;  // an open dialog, or save-as
  std::string defaultExtension;
  std::string fileName;    // the name it opened with
  std::string initialDir;  // the folder it opened in
  std::string filter;      // as the program gave it ("Text (*.txt)|*.txt||")
  FileDialogAnswer answer;
};
void ExpectFileDialog(FileDialogAnswer answer);
std::size_t PendingFileDialogAnswers();
const std::vector<FileDialogRecord>& FileDialogs();

// Failures found by the window system itself (a message box nobody
// expected, input to a disabled window, a missing string or template) go to
// this hook; without one they go to the standard error stream.
void SetFailureHook(std::function<void(const std::string&)> hook);

// With strict strings on, loading a string id that the resources lack is a failure.
void SetStrictStrings(bool strict);

// ---- resources --------------------------------------------------------------
// Makes a resource table known to the running process and returns its
// instance handle; the first one becomes the class library's resource handle.
HINSTANCE LoadResourceModule(const ResourceTable& table);
// Forgets a module's resources (its library leaves the process).
void FreeResourceModule(HINSTANCE instance);

// ---- input state --------------------------------------------------------------
// Holds a key down (GetKeyState and GetAsyncKeyState report it) or releases it.
void SetKeyDown(int virtualKey, bool down);

// ---- what was painted ---------------------------------------------------------
const std::vector<PaintOp>& LastPaint(HWND hwnd);
int PaintCount(HWND hwnd);
// Paints a window now, as its own thread would, and returns the log.
const std::vector<PaintOp>& PaintNow(HWND hwnd);

// ---- the window tree ----------------------------------------------------------
std::string DumpWindow(HWND hwnd);
std::string DumpAllWindows();
// What the window shows, as a scene for a picture (screens::WritePng).
screens::Node Describe(HWND hwnd);  // every top-level window of the running process
std::vector<HWND> TopLevelWindows();
// The window whose dialog template had that id, the newest first; null when none.
HWND FindDialogByTemplate(int templateId);
// A descendant with that control id (depth first); null when none.
HWND FindDescendant(HWND parent, int id);
// The innermost enabled, visible top-level window: the running modal dialog.
HWND ActiveModalWindow();
// The cursor set last (IDC_WAIT while an operation shows the wait cursor).
bool WaitCursorShown();

}  // namespace mfc
