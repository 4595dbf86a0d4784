// Dialogs: creation from templates, the dialog manager's default handling,
// keyboard navigation (IsDialogMessage) and EndDialog.
#include <algorithm>

#include "platform/mfc/Internal.h"
#include "platform/mfc/Resources.h"

namespace mfc::detail {

namespace {

// Builds dialogs from templates and gives them their standard behaviour. CreateDialogFromTemplate
// makes the window and its controls, then sends WM_INITDIALOG and sets the first focus. From then
// on IsDialogMessage, called from a message loop, turns Tab, Enter and Escape into focus moves and
// WM_COMMAND, and DialogDefaultProc answers what reaches the dialog itself. They share the default
// button id and the saved focus kept in the Window, and find the next control through
// GetNextDlgTabItem. EndDialog only records the result and hides the window.
class DialogImpl : public ControlImpl {
 public:
  LRESULT Proc(Window& w, UINT message, WPARAM wParam, LPARAM lParam) override {
    return DialogDefaultProc(w, message, wParam, lParam);
  }
  void Dump(const Window& w, std::string& out, int) const override {
    if (w.templateId) out += Cat(" template=", std::to_string(w.templateId));
    if (w.dialogEnded) out += Cat(" ended=", std::to_string(w.dialogResult));
  }
};

// Check boxes, radio buttons and group boxes must not pass: DM_SETDEFID overwrites the button type
// of whatever does.
bool IsPushButton(Window& c) {
  if (!EqualNoCase(c.className, "Button")) return false;
  DWORD t = c.style & BS_TYPEMASK;
  return t == BS_PUSHBUTTON || t == BS_DEFPUSHBUTTON;
}

bool TakesTab(Window& c) {
  return (c.style & WS_TABSTOP) && IsVisibleDeep(c) && IsEnabledDeep(c) && !c.destroying;
}

// Controls of a dialog in tab order, descending into child dialogs (DS_CONTROL pages).
void TabOrder(Window& dlg, std::vector<Window*>& out) {
  for (Window* c : dlg.children) {
    // A child dialog is replaced by its controls at its own place in the order, and a hidden one
    // adds nothing.
    if (c->isDialog && (c->style & WS_CHILD)) {
      if (IsVisibleDeep(*c)) TabOrder(*c, out);
      continue;
    }
    // Controls without a tab stop are listed too; GetNextDlgTabItem filters them out.
    out.push_back(c);
  }
}

Window* FindDefaultButton(Window& dlg) {
  for (Window* c : Descendants(dlg))
    if (EqualNoCase(c->className, "Button") && (c->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) return c;
  return nullptr;
}

void FocusControl(Window& c) {
  SetFocus(c.Handle());
  // Controls that report DLGC_HASSETSEL get their whole text selected (0 to -1), so typing
  // replaces the old content.
  if (FromHandle(c.Handle()) && (SendTo(c, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL))
    SendTo(c, EM_SETSEL, 0, static_cast<LPARAM>(-1));
}

}  // namespace

std::unique_ptr<ControlImpl> MakeDialog(Window&) { return std::make_unique<DialogImpl>(); }

LRESULT DialogDefaultProc(Window& w, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // TRUE asks the creating code to set the focus. A handler that has set it itself returns FALSE
    // instead.
    case WM_INITDIALOG: return TRUE;
    case WM_CLOSE: {
      // Closing is treated as Cancel and does not destroy the window here. A disabled Cancel
      // button blocks it with a beep; without such a button the command is still posted, with a
      // null control.
      HWND cancel = GetDlgItem(w.Handle(), IDCANCEL);
      if (cancel && !IsWindowEnabled(cancel)) {
        MessageBeep(0);
        return 0;
      }
      PostMessage(w.Handle(), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
      return 0;
    }
    // A defId of 0 means none was set, so the button styled as default is used, and IDOK if there
    // is none.
    case DM_GETDEFID: {
      int id = IDOK;
      if (w.defId == 0) {
        if (Window* d = FindDefaultButton(w)) id = d->id;
      } else {
        id = w.defId;
      }
      return MAKELONG(static_cast<WORD>(id), DC_HASDEFID);
    }
    case DM_SETDEFID: {
      int id = static_cast<int>(wParam);
      // Moves the default look as well as the id. Going from 1 to 1009, button 1 becomes plain and
      // 1009 default, while buttons already in the right style get no message.
      for (Window* c : Descendants(w)) {
        if (!IsPushButton(*c)) continue;
        DWORD want = c->id == id ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
        if ((c->style & BS_TYPEMASK) != want) SendTo(*c, BM_SETSTYLE, want, TRUE);
      }
      w.defId = id;
      return TRUE;
    }
    case WM_NEXTDLGCTL: {
      // With lParam set, wParam is the handle of the control to focus. Otherwise wParam only gives
      // the direction, nonzero meaning backwards.
      if (lParam) {
        if (Window* c = FromHandle(reinterpret_cast<HWND>(wParam))) FocusControl(*c);
        return 0;
      }
      HWND next = GetNextDlgTabItem(w.Handle(), GetFocus(), wParam ? TRUE : FALSE);
      if (Window* c = FromHandle(next)) FocusControl(*c);
      return 0;
    }
    case WM_SETFOCUS: {
      Window* saved = FromHandle(w.savedFocus);
      // The dialog hands the focus on to the control that had it, provided that one still belongs
      // to it and can take it, else to the first tab stop. Plain SetFocus is used, so coming back
      // does not select the text of an edit anew.
      if (saved && IsChild(w.Handle(), saved->Handle()) && TakesTab(*saved)) {
        SetFocus(saved->Handle());
        return 0;
      }
      if (Window* first = FromHandle(GetNextDlgTabItem(w.Handle(), nullptr, FALSE))) SetFocus(first->Handle());
      return 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(w.Handle(), &ps);
      RECT r;
      GetClientRect(w.Handle(), &r);
      // The dialog's own procedure may supply the background brush; a null answer means the
      // standard face colour.
      auto brush = reinterpret_cast<HBRUSH>(SendTo(w, WM_CTLCOLORDLG, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(w.Handle())));
      if (!brush) brush = GetSysColorBrush(COLOR_3DFACE);
      FillRect(dc, &r, brush);
      EndPaint(w.Handle(), &ps);
      return 0;
    }
    // Commands and notifications that no handler took end here with 0.
    case WM_COMMAND:
    case WM_NOTIFY: return 0;
  }
  return DefaultProc(w, message, wParam, lParam);
}

HWND CreateDialogFromTemplate(const mfc::DialogTemplate& t, HWND parent, HINSTANCE instance, LPARAM initParam,
                              bool modal, const std::function<void(Window&)>& attach) {
  ThreadState& ts = CurrentThread();
  // The window stays hidden while controls are added and WM_INITDIALOG runs, so no half-built
  // dialog appears.
  DWORD style = t.style & ~WS_VISIBLE;
  int x = DluToPixelX(t.x), y = DluToPixelY(t.y), cx = DluToPixelX(t.cx), cy = DluToPixelY(t.cy);
  bool used = false;
  auto previousHook = ts.createHook;
  ts.createHook = [&](Window& w) {
    // Only the first window created under the hook is the dialog. Others created during the same
    // call must not be marked as one.
    if (used) return;
    used = true;
    w.isDialog = true;
    w.templateId = t.id;
    if (attach) attach(w);
  };
  HWND dlg = CreateWindowEx(t.exStyle, "#32770", t.caption.c_str(), style, x, y, cx, cy, parent, nullptr, instance, nullptr);
  // The hook refers to locals of this function and must not outlive it. Putting back the previous
  // one also allows a dialog to be created while another is being built.
  ts.createHook = previousHook;
  if (!dlg) return nullptr;
  LOGFONT lf{};
  // Converts points to pixels at 96 dpi, rounded to nearest: 8 points give 804 / 72 = 11. The
  // minus sign asks for character height instead of cell height.
  lf.lfHeight = -(t.pointSize * 96 + 36) / 72;
  std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", t.font.c_str());
  HFONT font = CreateFontIndirect(&lf);
  SendMessage(dlg, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  for (const mfc::DialogItem& item : t.items) {
    // One bad item fails the whole dialog: what was built so far is destroyed and the caller gets
    // null.
    if (!IsKnownClass(item.className)) {
      ReportFailure(Cat("dialog ", std::to_string(t.id), std::string(": unknown control class "), Quote(item.className)));
      DestroyWindow(dlg);
      return nullptr;
    }
    DWORD cs = item.style | WS_CHILD | (item.hidden ? 0 : WS_VISIBLE);
    HWND c = CreateWindowEx(item.exStyle, item.className.c_str(), item.text.c_str(), cs, DluToPixelX(item.x),
                            DluToPixelY(item.y), DluToPixelX(item.cx), DluToPixelY(item.cy), dlg,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(item.id)), instance, nullptr);
    if (!c) {
      DestroyWindow(dlg);
      return nullptr;
    }
    SendMessage(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    // Only combo and list boxes take initial entries; 0 stands for no message.
    UINT add = EqualNoCase(item.className, "ComboBox") ? CB_ADDSTRING : EqualNoCase(item.className, "ListBox") ? LB_ADDSTRING : 0;
    if (add)
      for (const std::string& s : item.items) SendMessage(c, add, 0, reinterpret_cast<LPARAM>(s.c_str()));
  }
  // Has to wait until all controls exist, as WM_INITDIALOG passes this handle on.
  HWND first = GetNextDlgTabItem(dlg, nullptr, FALSE);
  LRESULT focusDefault = SendMessage(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), initParam);
  // The handler may have destroyed the dialog or the control, so both are checked again. Child
  // dialogs do not take the focus, which leaves it where it was when a page is created.
  if (!IsWindow(dlg)) return nullptr;
  if (focusDefault && first && IsWindow(first) && !(GetWindowLong(dlg, GWL_STYLE) & WS_CHILD)) {
    if (Window* f = FromHandle(first)) FocusControl(*f);
  }
  if ((t.style & WS_VISIBLE) && !modal) ShowWindow(dlg, SW_SHOWNORMAL);
  return dlg;
}

}  // namespace mfc::detail

using namespace mfc::detail;

// Moves in a circle: from the last of A, B, C forwards to A. A control not in the list, null
// included, gives the first one, or the last when going backwards; creation and WM_SETFOCUS rely
// on this to find the first tab stop.
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
  Window* dlg = FromHandle(dialog);
  if (!dlg) return nullptr;
  std::vector<Window*> order;
  TabOrder(*dlg, order);
  std::vector<Window*> tabbable;
  for (Window* c : order)
    if (TakesTab(*c)) tabbable.push_back(c);
  if (tabbable.empty()) return nullptr;
  Window* cur = FromHandle(control);
  auto it = std::find(tabbable.begin(), tabbable.end(), cur);
  if (it == tabbable.end()) return previous ? tabbable.back()->Handle() : tabbable.front()->Handle();
  if (previous) return it == tabbable.begin() ? tabbable.back()->Handle() : (*(it - 1))->Handle();
  return (it + 1) == tabbable.end() ? tabbable.front()->Handle() : (*(it + 1))->Handle();
}

HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous) {
  Window* dlg = FromHandle(dialog);
  Window* c = FromHandle(control);
  if (!dlg || !c || c->parent != dlg) return nullptr;
  auto& sib = dlg->children;
  auto self = std::find(sib.begin(), sib.end(), c);
  // A group runs from the nearest control with WS_GROUP, the given one included, up to but not
  // including the next one.
  auto first = self;
  while (first != sib.begin() && !((*first)->style & WS_GROUP)) --first;
  auto last = self + 1;
  while (last != sib.end() && !((*last)->style & WS_GROUP)) ++last;
  std::vector<Window*> group(first, last);
  auto it = std::find(group.begin(), group.end(), c);
  for (std::size_t k = 1; k <= group.size(); ++k) {
    std::size_t n = group.size();
    std::size_t idx = static_cast<std::size_t>(it - group.begin());
    // Adding n before subtracting keeps the unsigned value from wrapping: for n = 3, index 0 and k
    // = 1 backwards it picks 2. At k = n it comes back to the start, so a lone usable control
    // returns itself.
    std::size_t pick = previous ? (idx + n - k % n) % n : (idx + k) % n;
    Window* g = group[pick];
    if (IsVisibleDeep(*g) && IsEnabledDeep(*g)) return g->Handle();
  }
  return control;
}

// TRUE means the message has been dealt with, including dispatch where needed, so the caller must
// not dispatch it again. FALSE leaves it to the caller.
BOOL IsDialogMessage(HWND dialog, LPMSG msg) {
  Window* dlg = FromHandle(dialog);
  if (!dlg || !msg) return FALSE;
  if (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd)) return FALSE;
  Window* target = FromHandle(msg->hwnd);
  if (!target) return FALSE;
  if (msg->message == WM_KEYDOWN) {
    int vk = static_cast<int>(msg->wParam);
    LRESULT code = SendTo(*target, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg));
    // A control that wants all keys gets them first, so Tab, Enter and Escape do nothing for the
    // dialog there.
    if (code & (DLGC_WANTALLKEYS | DLGC_WANTMESSAGE)) {
      TranslateMessage(msg);
      DispatchMessage(msg);
      return TRUE;
    }
    if (vk == VK_TAB && !(code & DLGC_WANTTAB)) {
      bool back = GetKeyState(VK_SHIFT) < 0;
      HWND next = GetNextDlgTabItem(dialog, msg->hwnd, back ? TRUE : FALSE);
      if (Window* n = FromHandle(next)) FocusControl(*n);
      return TRUE;
    }
    if (vk == VK_RETURN) {
      int id;
      HWND ctl;
      // A focused push button takes Enter for itself; from other controls it goes to the dialog's
      // default button.
      if (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) {
        id = target->id;
        ctl = target->Handle();
      } else {
        LRESULT def = SendMessage(dialog, DM_GETDEFID, 0, 0);
        id = HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK;
        ctl = GetDlgItem(dialog, id);
      }
      // A disabled or hidden button refuses Enter with a beep. If no control has the id, the
      // command is still sent, with a null handle.
      if (ctl && (!IsWindowEnabled(ctl) || !IsWindowVisible(ctl))) {
        MessageBeep(0);
        return TRUE;
      }
      SendMessage(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), reinterpret_cast<LPARAM>(ctl));
      return TRUE;
    }
    if (vk == VK_ESCAPE) {
      HWND ctl = GetDlgItem(dialog, IDCANCEL);
      // Unlike Enter, Escape still works when the button is hidden; only a disabled one stops it.
      if (ctl && !IsWindowEnabled(ctl)) {
        MessageBeep(0);
        return TRUE;
      }
      SendMessage(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(ctl));
      return TRUE;
    }
    TranslateMessage(msg);
    DispatchMessage(msg);
    return TRUE;
  }
  if (msg->message == WM_CHAR) {
    int ch = static_cast<int>(msg->wParam);
    LRESULT code = SendTo(*target, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg));
    // 13, 27 and 9 are the characters of Enter, Escape and Tab. They are swallowed unless the
    // control asked for all keys, so they do not arrive as typed text.
    if ((ch == 13 || ch == 27 || ch == 9) && !(code & (DLGC_WANTALLKEYS | DLGC_WANTMESSAGE))) return TRUE;
    DispatchMessage(msg);
    return TRUE;
  }
  DispatchMessage(msg);
  return TRUE;
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
  Window* w = FromHandle(dialog);
  if (!w) return FALSE;
  // Flag and result are stored before hiding, so code run by ShowWindow already sees them. The
  // window still exists afterwards.
  w->dialogEnded = true;
  w->dialogResult = result;
  ShowWindow(dialog, SW_HIDE);
  return TRUE;
}
