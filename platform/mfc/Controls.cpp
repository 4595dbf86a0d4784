// The built-in window classes: the shared window procedure, default message
// handling, and the button, static and edit controls.
#include <algorithm>
#include <cstring>

#include "platform/mfc/Internal.h"
#include "platform/mfc/Resources.h"
#include "platform/mfc/UiMessages.h"

namespace mfc::detail {

// These sit outside the unnamed namespace to keep external linkage. Their signature has to match
// ClassEntry::make, since kClasses stores their addresses.
std::unique_ptr<ControlImpl> MakeComboBox(Window& w);
std::unique_ptr<ControlImpl> MakeListBox(Window& w);
std::unique_ptr<ControlImpl> MakeListView(Window& w);
std::unique_ptr<ControlImpl> MakeHeader(Window& w);
std::unique_ptr<ControlImpl> MakeTreeView(Window& w);
std::unique_ptr<ControlImpl> MakeIpAddress(Window& w);
std::unique_ptr<ControlImpl> MakeDialog(Window& w);

namespace {

// Fallback for class names that kClasses does not list. It keeps no state, so such a window
// behaves exactly as DefaultProc says.
class GenericImpl : public ControlImpl {
 public:
  LRESULT Proc(Window& w, UINT message, WPARAM wParam, LPARAM lParam) override {
    return DefaultProc(w, message, wParam, lParam);
  }
};

// ---- buttons ------------------------------------------------------------------

class ButtonImpl : public ControlImpl {
 public:
  // The button kind is read from the style for every message, so a change through BM_SETSTYLE
  // takes effect at once. A press and its release are two separate messages joined by pushed_, and
  // both mouse and keyboard end in Clicked.
  LRESULT Proc(Window& w, UINT message, WPARAM wParam, LPARAM lParam) override {
    DWORD type = w.style & BS_TYPEMASK;
    switch (message) {
      case BM_GETCHECK: return IsCheckable(type) ? check_ : 0;
      // Setting the check from code sends no notification to the parent. UncheckGroup relies on
      // that: clearing the neighbours must not look like clicks on them.
      case BM_SETCHECK:
        if (IsCheckable(type)) {
          check_ = static_cast<UINT>(wParam) & 3;
          // Two-state kinds have no third state, so a request for indeterminate on a BS_CHECKBOX
          // is stored as checked.
          if (type != BS_3STATE && type != BS_AUTO3STATE && check_ == BST_INDETERMINATE) check_ = BST_CHECKED;
          Invalidate(w);
        }
        return 0;
      case BM_GETSTATE: return (IsCheckable(type) ? check_ : 0) | (pushed_ ? BST_PUSHED : 0) | (focus_ ? BST_FOCUS : 0);
      case BM_SETSTATE:
        pushed_ = wParam != 0;
        Invalidate(w);
        return 0;
      case BM_SETSTYLE:
        // Only the low 16 bits, where the button styles live, are replaced; the WS_ bits above
        // them survive. The stored check state is left alone.
        w.style = (w.style & 0xFFFF0000u) | LOWORD(wParam);
        if (lParam) Invalidate(w);
        return 0;
      case BM_CLICK: {
        // Taking the focus during the press can run application code that destroys this window, so
        // the handle is saved and looked up again before the release is sent. On a disabled button
        // the press is ignored, pushed_ stays false, and the release then does nothing.
        HWND h = w.Handle();
        SendTo(w, WM_LBUTTONDOWN, MK_LBUTTON, 0);
        if (FromHandle(h)) SendTo(w, WM_LBUTTONUP, 0, 0);
        return 0;
      }
      case WM_LBUTTONDOWN:
      case WM_LBUTTONDBLCLK:
        if (type == BS_GROUPBOX || (w.style & WS_DISABLED)) return 0;
        // Set before SetFocus, so that losing the focus again during that call clears the flag and
        // cancels the click.
        pushed_ = true;
        SetFocus(w.Handle());
        Invalidate(w);
        return 0;
      case WM_LBUTTONUP:
        if (!pushed_) return 0;
        // Cleared before Clicked, because the parent's handler may destroy the button and nothing
        // may touch its members afterwards.
        pushed_ = false;
        Invalidate(w);
        Clicked(w);
        return 0;
      case WM_KEYDOWN:
        // The key press only arms the button and the release clicks it. Auto-repeat sets the flag
        // again without further effect, so holding the space bar yields one click.
        if (static_cast<int>(wParam) == VK_SPACE && type != BS_GROUPBOX) pushed_ = true;
        return 0;
      case WM_KEYUP:
        if (static_cast<int>(wParam) == VK_SPACE && pushed_) {
          pushed_ = false;
          Clicked(w);
        }
        return 0;
      case WM_SETFOCUS:
        focus_ = true;
        Invalidate(w);
        if (w.style & BS_NOTIFY) NotifyParentCommand(w, BN_SETFOCUS);
        return 0;
      case WM_KILLFOCUS:
        focus_ = false;
        // Losing the focus cancels a half-finished press; a release that arrives later finds
        // pushed_ false and is ignored.
        pushed_ = false;
        Invalidate(w);
        if (w.style & BS_NOTIFY) NotifyParentCommand(w, BN_KILLFOCUS);
        return 0;
      case WM_GETDLGCODE:
        // The dialog code uses this answer to find the default button and to move among radio
        // buttons. Check boxes match no case and report a plain DLGC_BUTTON.
        switch (type) {
          case BS_PUSHBUTTON: return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
          case BS_DEFPUSHBUTTON: return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
          case BS_RADIOBUTTON:
          case BS_AUTORADIOBUTTON: return DLGC_BUTTON | DLGC_RADIOBUTTON;
          case BS_GROUPBOX: return DLGC_STATIC;
        }
        return DLGC_BUTTON;
      case WM_ENABLE: Invalidate(w); return 0;
      case WM_PAINT: Paint(w); return 0;
    }
    return DefaultProc(w, message, wParam, lParam);
  }

  void Dump(const Window& w, std::string& out, int) const override {
    DWORD type = w.style & BS_TYPEMASK;
    if (IsCheckable(type)) out += check_ == BST_CHECKED ? " checked" : check_ == BST_INDETERMINATE ? " indeterminate" : " unchecked";
    if (type == BS_DEFPUSHBUTTON) out += " default";
    if (type == BS_GROUPBOX) out += " group-box";
  }

 private:
  // The kinds are numbers under BS_TYPEMASK, not flags, so each one has to be compared in full.
  static bool IsCheckable(DWORD type) {
    return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON ||
           type == BS_3STATE || type == BS_AUTO3STATE;
  }

  // Updates the check state first and notifies last, so a BN_CLICKED handler that asks for the
  // state already gets the new one. Only the automatic kinds change by themselves; for
  // BS_CHECKBOX, BS_RADIOBUTTON and BS_3STATE the parent has to send BM_SETCHECK.
  void Clicked(Window& w) {
    DWORD type = w.style & BS_TYPEMASK;
    HWND h = w.Handle();
    if (type == BS_AUTOCHECKBOX) {
      check_ = check_ == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
    } else if (type == BS_AUTO3STATE) {
      // Cycles unchecked, checked, indeterminate and back: 0, 1, 2, 0.
      check_ = (check_ + 1) % 3;
    } else if (type == BS_AUTORADIOBUTTON) {
      check_ = BST_CHECKED;
      UncheckGroup(w);
    }
    // UncheckGroup sends messages to other windows, so the handle is checked again before this
    // window is used.
    if (FromHandle(h)) NotifyParentCommand(w, BN_CLICKED);
  }

  // Unchecks the other automatic radio buttons of the group (from the
  // nearest WS_GROUP control before this one up to the next WS_GROUP control).
  static void UncheckGroup(Window& w) {
    if (!w.parent) return;
    auto& sib = w.parent->children;
    auto self = std::find(sib.begin(), sib.end(), &w);
    if (self == sib.end()) return;
    // The backward search includes this button, so one that carries WS_GROUP starts its own group.
    // With children A (WS_GROUP), B, C, D (WS_GROUP), a click on B gives the range A to C.
    auto first = self;
    while (first != sib.begin() && !((*first)->style & WS_GROUP)) --first;
    // Starts one past this button; otherwise its own WS_GROUP would end the range immediately.
    auto last = self + 1;
    while (last != sib.end() && !((*last)->style & WS_GROUP)) ++last;
    // This walks the parent's live child list while sending messages, so handling BM_SETCHECK must
    // not add or remove siblings.
    for (auto it = first; it != last; ++it) {
      Window* c = *it;
      // The class is checked before the style because the low style bits mean something different
      // for other classes: a label between two radio buttons could otherwise match by accident.
      if (c == &w || !EqualNoCase(c->className, "Button")) continue;
      if ((c->style & BS_TYPEMASK) == BS_AUTORADIOBUTTON) SendTo(*c, BM_SETCHECK, BST_UNCHECKED, 0);
    }
  }

  void Paint(Window& w) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(w.Handle(), &ps);
    DWORD type = w.style & BS_TYPEMASK;
    RECT r;
    GetClientRect(w.Handle(), &r);
    if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) {
      // Push buttons take their colours straight from the system; the other kinds ask through
      // CtlColor, which lets the parent change them.
      SetTextColor(dc, GetSysColor((w.style & WS_DISABLED) ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
      SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
      FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
      DrawText(dc, w.Text(), -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      if (focus_) DrawFocusRect(dc, &r);
    } else {
      HBRUSH brush = CtlColor(w, dc, WM_CTLCOLORBTN);
      FillRect(dc, &r, brush);
      // Must follow CtlColor, since the reply to that message sets the text colour and would
      // overwrite the grey.
      if (w.style & WS_DISABLED) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
      RECT text = r;
      // Keeps 16 pixels free to the left of the label, except for a group box, whose caption
      // starts at the edge and at the top.
      if (type != BS_GROUPBOX) text.left += 16;
      DrawText(dc, w.Text(), -1, &text, DT_LEFT | (type == BS_GROUPBOX ? DT_TOP : DT_VCENTER) | DT_SINGLELINE);
    }
    EndPaint(w.Handle(), &ps);
  }

  UINT check_ = BST_UNCHECKED;
  bool pushed_ = false;
  bool focus_ = false;
};

// ---- statics ------------------------------------------------------------------

class StaticImpl : public ControlImpl {
 public:
  LRESULT Proc(Window& w, UINT message, WPARAM wParam, LPARAM lParam) override {
    DWORD type = w.style & SS_TYPEMASK;
    switch (message) {
      case WM_CREATE:
        // An image control names its resource in its text: "#128" loads resource 128. The text
        // must therefore be in place before WM_CREATE, and a later change of text loads nothing.
        // The window's own module is searched if it has one, else the current resource module.
        if ((type == SS_ICON || type == SS_BITMAP) && !w.text.empty() && w.text[0] == '#') {
          UINT id = static_cast<UINT>(std::atoi(w.text.c_str() + 1));
          if (type == SS_ICON) icon_ = LoadIcon(w.instance ? w.instance : mfc::CurrentResourceHandle(), MAKEINTRESOURCE(id));
          else bitmap_ = LoadBitmap(w.instance ? w.instance : mfc::CurrentResourceHandle(), MAKEINTRESOURCE(id));
        }
        return 0;
      case STM_SETICON: {
        // The previous handle goes back to the caller. This class never destroys an icon or
        // bitmap, so releasing it is up to whoever owns it.
        HICON old = icon_;
        icon_ = reinterpret_cast<HICON>(wParam);
        Invalidate(w);
        return reinterpret_cast<LRESULT>(old);
      }
      case STM_GETICON: return reinterpret_cast<LRESULT>(icon_);
      case STM_SETIMAGE: {
        LRESULT old;
        // Any type other than IMAGE_ICON is treated as a bitmap. The two handles are stored
        // separately, so setting one leaves the other in place.
        if (wParam == IMAGE_ICON) {
          old = reinterpret_cast<LRESULT>(icon_);
          icon_ = reinterpret_cast<HICON>(lParam);
        } else {
          old = reinterpret_cast<LRESULT>(bitmap_);
          bitmap_ = reinterpret_cast<HBITMAP>(lParam);
        }
        Invalidate(w);
        return old;
      }
      case STM_GETIMAGE:
        return wParam == IMAGE_ICON ? reinterpret_cast<LRESULT>(icon_) : reinterpret_cast<LRESULT>(bitmap_);
      case WM_SETTEXT:
        // Reports success but keeps the old text, so the "#" resource name of an image control is
        // not overwritten.
        if (type == SS_ICON || type == SS_BITMAP) return TRUE;
        break;
      case WM_LBUTTONUP:
        // Clicks reach the parent only with SS_NOTIFY; without it they are swallowed here.
        if (w.style & SS_NOTIFY) NotifyParentCommand(w, STN_CLICKED);
        return 0;
      case WM_LBUTTONDBLCLK:
        if (w.style & SS_NOTIFY) NotifyParentCommand(w, STN_DBLCLK);
        return 0;
      case WM_GETDLGCODE: return DLGC_STATIC;
      case WM_ENABLE: Invalidate(w); return 0;
      case WM_PAINT: Paint(w); return 0;
    }
    return DefaultProc(w, message, wParam, lParam);
  }

  void Dump(const Window& w, std::string& out, int) const override {
    if (icon_) out += Cat(" [", IconName(icon_), "]");
    if (bitmap_) out += Cat(" [", BitmapName(bitmap_), "]");
  }

 private:
  void Paint(Window& w) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(w.Handle(), &ps);
    RECT r;
    GetClientRect(w.Handle(), &r);
    HBRUSH brush = CtlColor(w, dc, WM_CTLCOLORSTATIC);
    DWORD type = w.style & SS_TYPEMASK;
    if (type == SS_ICON) {
      FillRect(dc, &r, brush);
      if (icon_) DrawIcon(dc, 0, 0, icon_);
    } else if (type == SS_BITMAP) {
      if (bitmap_) DrawIcon(dc, 0, 0, reinterpret_cast<HICON>(bitmap_));
    } else if (type == SS_ETCHEDHORZ || type == SS_ETCHEDVERT || type == SS_ETCHEDFRAME || type == SS_BLACKFRAME ||
               type == SS_GRAYFRAME || type == SS_WHITEFRAME) {
      // The six frame kinds are drawn alike, as a border in the shadow colour, and show no text.
      FrameRect(dc, &r, GetSysColorBrush(COLOR_BTNSHADOW));
    } else {
      FillRect(dc, &r, brush);
      if (w.style & WS_DISABLED) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
      UINT fmt = type == SS_CENTER ? DT_CENTER : type == SS_RIGHT ? DT_RIGHT : DT_LEFT;
      // Text wraps unless the kind is SS_SIMPLE or SS_LEFTNOWORDWRAP.
      if (type != SS_SIMPLE && type != SS_LEFTNOWORDWRAP) fmt |= DT_WORDBREAK;
      else fmt |= DT_SINGLELINE;
      if (w.style & SS_NOPREFIX) fmt |= DT_NOPREFIX;
      // DrawText honours vertical centring only for a single line, so the two flags are added
      // together.
      if (w.style & SS_CENTERIMAGE) fmt |= DT_VCENTER | DT_SINGLELINE;
      DrawText(dc, w.Text(), -1, &r, fmt);
    }
    EndPaint(w.Handle(), &ps);
  }

  HICON icon_ = nullptr;
  HBITMAP bitmap_ = nullptr;
};

// ---- edits --------------------------------------------------------------------

// Replaces part of a text, built by appending.
void Splice(std::string& text, std::size_t pos, std::size_t count, const std::string& with) {
  // Needs pos + count to lie within the text; callers ensure this by clamping the selection.
  // Replacing 3 characters at position 2 of "abcdef" with "X" joins "ab", "X" and "f" into "abXf".
  std::string next;
  next.reserve(text.size() - count + with.size());
  next.append(text, 0, pos);
  next.append(with);
  next.append(text, pos + count, std::string::npos);
  text = std::move(next);
}

// Holds an edit's selection, limit and flags, while the text itself lives in w.text. The selection
// runs from start_ up to but not including end_, and equal values mean a bare caret. Editing paths
// clamp it first, change the text, move the caret, and call Changed last because the parent may
// destroy the window in response.
class EditImpl : public ControlImpl {
 public:
  LRESULT Proc(Window& w, UINT message, WPARAM wParam, LPARAM lParam) override {
    switch (message) {
      case WM_SETTEXT: {
        w.text = lParam ? reinterpret_cast<const char*>(lParam) : "";
        // Replacing the text drops the old selection, which might point past the new end, and
        // clears the modified flag. The length limit is not applied here, but the parent is still
        // notified.
        start_ = end_ = 0;
        modified_ = false;
        Invalidate(w);
        Changed(w);
        return TRUE;
      }
      case EM_GETSEL:
        Clamp(w);
        // The pointers receive the full offsets, while the packed result stops at 65535 for each
        // half: a caret at 70000 is exact only through the pointers.
        if (wParam) *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(start_);
        if (lParam) *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(end_);
        return static_cast<LRESULT>(MAKELONG(static_cast<WORD>(std::min<std::size_t>(start_, 0xFFFF)),
                                             static_cast<WORD>(std::min<std::size_t>(end_, 0xFFFF))));
      case EM_SETSEL: {
        long long s = static_cast<long long>(static_cast<INT_PTR>(wParam));
        long long e = static_cast<long long>(lParam);
        long long len = static_cast<long long>(w.text.size());
        // A negative start removes the selection and leaves the caret at its end, ignoring lParam.
        // A negative end means the end of the text, so on "hello" the pair 0, -1 selects 0 to 5,
        // and 4, 2 is swapped to 2 to 4.
        if (s < 0) {
          start_ = end_;
        } else {
          if (e < 0 || e > len) e = len;
          if (s > len) s = len;
          if (s > e) std::swap(s, e);
          start_ = static_cast<std::size_t>(s);
          end_ = static_cast<std::size_t>(e);
        }
        return 0;
      }
      case EM_REPLACESEL: {
        Clamp(w);
        std::string insert = lParam ? reinterpret_cast<const char*>(lParam) : "";
        // Room is counted after the selection is gone. With limit 10, 8 characters and 3 selected,
        // 5 remain and 5 more fit, so a 7-character insert is cut to 5. The comparison comes first
        // because the unsigned subtraction would wrap when the text already exceeds the limit.
        std::size_t room = limit_ > w.text.size() - (end_ - start_) ? limit_ - (w.text.size() - (end_ - start_)) : 0;
        if (insert.size() > room) {
          insert.resize(room);
          NotifyParentCommand(w, EN_MAXTEXT);
        }
        Splice(w.text, start_, end_ - start_, insert);
        start_ = end_ = start_ + insert.size();
        modified_ = true;
        Invalidate(w);
        Changed(w);
        return 0;
      }
      case EM_LIMITTEXT:
        // Zero asks for the largest limit. Existing text is not shortened if it is longer than the
        // new limit.
        limit_ = wParam ? static_cast<std::size_t>(wParam) : 0x7FFFFFFE;
        return 0;
      case EM_GETLIMITTEXT: return static_cast<LRESULT>(limit_);
      case EM_SETREADONLY:
        if (wParam) w.style |= ES_READONLY;
        else w.style &= ~ES_READONLY;
        Invalidate(w);
        return TRUE;
      case EM_GETMODIFY: return modified_ ? TRUE : FALSE;
      case EM_SETMODIFY: modified_ = wParam != 0; return 0;
      // Counts line feeds plus one, so "a\r\nb" has 2 lines and an empty text has 1.
      case EM_GETLINECOUNT: return static_cast<LRESULT>(std::count(w.text.begin(), w.text.end(), '\n') + 1);
      case EM_LINELENGTH: return static_cast<LRESULT>(w.text.size());
      case EM_SCROLLCARET: return TRUE;
      // No undo history is kept, so both requests report failure.
      case EM_CANUNDO:
      case EM_UNDO: return FALSE;
      case EM_SETPASSWORDCHAR:
        password_ = static_cast<char>(wParam);
        Invalidate(w);
        return 0;
      case WM_CHAR: Char(w, static_cast<int>(wParam)); return 0;
      case WM_KEYDOWN: KeyDown(w, static_cast<int>(wParam)); return 0;
      case WM_CLEAR:
      case WM_CUT:
        if (!(w.style & ES_READONLY)) DeleteSelection(w);
        return 0;
      case WM_PASTE:
      case WM_COPY: return 0;
      case WM_LBUTTONDOWN:
        SetFocus(w.Handle());
        start_ = end_ = w.text.size();
        return 0;
      case WM_LBUTTONDBLCLK:
        start_ = 0;
        end_ = w.text.size();
        return 0;
      case WM_SETFOCUS:
        focus_ = true;
        Invalidate(w);
        NotifyParentCommand(w, EN_SETFOCUS);
        return 0;
      case WM_KILLFOCUS:
        focus_ = false;
        Invalidate(w);
        NotifyParentCommand(w, EN_KILLFOCUS);
        return 0;
      case WM_GETDLGCODE: {
        LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
        auto* msg = reinterpret_cast<const MSG*>(lParam);
        // The whole message is claimed only for Return in a multi-line edit with ES_WANTRETURN;
        // otherwise the dialog may use the key for its default button. msg is tested because the
        // query can arrive without a message.
        if ((w.style & ES_MULTILINE) && (w.style & ES_WANTRETURN) && msg && msg->message == WM_KEYDOWN &&
            static_cast<int>(msg->wParam) == VK_RETURN)
          code |= DLGC_WANTMESSAGE;
        return code;
      }
      case WM_ENABLE: Invalidate(w); return 0;
      case WM_PAINT: Paint(w); return 0;
    }
    return DefaultProc(w, message, wParam, lParam);
  }

  void Dump(const Window& w, std::string& out, int) const override {
    if (w.style & ES_READONLY) out += " read-only";
    if (w.style & ES_MULTILINE) out += " multi-line";
    // Mentions a limit only when it differs from both the default and the largest value.
    if (limit_ < 0x7FFFFFFE && limit_ != kDefaultLimit) out += Cat(" limit=", std::to_string(limit_));
  }

 private:
  static constexpr std::size_t kDefaultLimit = 30000;

  void Clamp(const Window& w) {
    // start_ is clamped first and end_ is then held between it and the text length, so end_ -
    // start_ can never wrap below zero. With 3 characters, a stale 5 to 9 becomes 3 to 3.
    start_ = std::min(start_, w.text.size());
    end_ = std::min(std::max(end_, start_), w.text.size());
  }

  void Changed(Window& w) {
    // The EN_UPDATE handler may destroy the window, so EN_CHANGE goes out only if the saved handle
    // still resolves. Callers must not touch the window after this returns.
    HWND h = w.Handle();
    NotifyParentCommand(w, EN_UPDATE);
    if (FromHandle(h)) NotifyParentCommand(w, EN_CHANGE);
  }

  void DeleteSelection(Window& w) {
    Clamp(w);
    // An empty selection is no edit: the modified flag stays as it was and no notification is
    // sent.
    if (start_ == end_) return;
    w.text.erase(start_, end_ - start_);
    end_ = start_;
    modified_ = true;
    Invalidate(w);
    Changed(w);
  }

  void Char(Window& w, int ch) {
    Clamp(w);
    if (w.style & ES_READONLY) return;
    if (ch == 8) {
      // Without a selection, Backspace selects the character before the caret and deletes that: a
      // caret at 3 becomes 2 to 3. At position 0 there is nothing to delete.
      if (start_ == end_) {
        if (start_ == 0) return;
        --start_;
      }
      DeleteSelection(w);
      return;
    }
    std::string insert;
    if (ch == '\r') {
      if (!(w.style & ES_MULTILINE)) return;
      // Return stores two characters, and both count towards the limit.
      insert = "\r\n";
    } else if (ch == '\t') {
      if (!(w.style & ES_MULTILINE)) return;
      insert = "\t";
    } else if (ch < 32 || ch > 255) {
      return;
    } else {
      char c = static_cast<char>(ch);
      // The digit rule covers typed characters only; WM_SETTEXT and EM_REPLACESEL do not check it.
      if ((w.style & ES_NUMBER) && (c < '0' || c > '9')) {
        MessageBeep(0);
        return;
      }
      // The cast to unsigned char matters for characters above 127, which may be negative as char
      // and are not valid arguments for toupper and tolower.
      if (w.style & ES_UPPERCASE) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (w.style & ES_LOWERCASE) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      insert.assign(1, c);
    }
    // Typed input fits whole or is refused, unlike EM_REPLACESEL, which cuts. With limit 5 and 4
    // characters, Return would give 6, so it is rejected and no lone carriage return is left
    // behind.
    if (w.text.size() - (end_ - start_) + insert.size() > limit_) {
      NotifyParentCommand(w, EN_MAXTEXT);
      return;
    }
    Splice(w.text, start_, end_ - start_, insert);
    start_ = end_ = start_ + insert.size();
    modified_ = true;
    Invalidate(w);
    Changed(w);
  }

  void KeyDown(Window& w, int vk) {
    Clamp(w);
    switch (vk) {
      case VK_DELETE:
        if (w.style & ES_READONLY) return;
        // Mirrors Backspace by extending the selection one character forward; at the end of the
        // text nothing happens.
        if (start_ == end_) {
          if (end_ >= w.text.size()) return;
          ++end_;
        }
        DeleteSelection(w);
        return;
      // Arrow keys collapse a selection and step from its near edge: with 2 to 5 selected, Left
      // goes to 1 and Right to 6 if the text is that long. The test against 0 stops the unsigned
      // offset from wrapping.
      case VK_LEFT: start_ = end_ = start_ > 0 ? start_ - 1 : 0; return;
      case VK_RIGHT: start_ = end_ = std::min(end_ + 1, w.text.size()); return;
      case VK_HOME: start_ = end_ = 0; return;
      case VK_END: start_ = end_ = w.text.size(); return;
    }
  }

  void Paint(Window& w) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(w.Handle(), &ps);
    RECT r;
    GetClientRect(w.Handle(), &r);
    // Read-only and disabled edits ask for their colours as a static does, so a parent handling
    // only WM_CTLCOLOREDIT will not affect them.
    bool grey = (w.style & (ES_READONLY | WS_DISABLED)) != 0;
    HBRUSH brush = CtlColor(w, dc, grey ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT);
    FillRect(dc, &r, brush);
    std::string shown = w.text;
    // Masks a copy, one mark per character, so the stored text stays intact. A password character
    // takes effect even without ES_PASSWORD, and with that style but no character set the mark is
    // '*'.
    if ((w.style & ES_PASSWORD) || password_) shown.assign(shown.size(), password_ ? password_ : '*');
    if (w.style & WS_DISABLED) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    DrawText(dc, shown.c_str(), -1, &r, (w.style & ES_MULTILINE) ? DT_LEFT : (DT_LEFT | DT_SINGLELINE | DT_VCENTER));
    EndPaint(w.Handle(), &ps);
  }

  std::size_t start_ = 0, end_ = 0;
  std::size_t limit_ = kDefaultLimit;
  bool modified_ = false;
  bool focus_ = false;
  char password_ = 0;
};

// Pairs a class name with the function that builds its behaviour.
struct ClassEntry {
  const char* name;
  std::unique_ptr<ControlImpl> (*make)(Window&);
};

std::unique_ptr<ControlImpl> MakeButton(Window&) { return std::make_unique<ButtonImpl>(); }
std::unique_ptr<ControlImpl> MakeStatic(Window&) { return std::make_unique<StaticImpl>(); }
std::unique_ptr<ControlImpl> MakeEdit(Window&) { return std::make_unique<EditImpl>(); }

// Both lookups below read this table, so one new row makes a class known and creatable. Names are
// matched without regard to case.
const ClassEntry kClasses[] = {
    {"Button", MakeButton},         {"Static", MakeStatic},          {"Edit", MakeEdit},
    {"ComboBox", MakeComboBox},     {"ListBox", MakeListBox},        {WC_LISTVIEW, MakeListView},
    {WC_HEADER, MakeHeader},        {WC_TREEVIEW, MakeTreeView},     {WC_IPADDRESS, MakeIpAddress},
    {"#32770", MakeDialog},
};

}  // namespace

bool IsKnownClass(const std::string& className) {
  for (const auto& c : kClasses)
    if (EqualNoCase(className, c.name)) return true;
  return false;
}

std::unique_ptr<ControlImpl> MakeControl(const std::string& className, Window& w) {
  for (const auto& c : kClasses) {
    if (EqualNoCase(className, c.name)) {
      // Set before the factory runs, so the dialog's implementation can already see the flag while
      // it is being built.
      if (std::strcmp(c.name, "#32770") == 0) w.isDialog = true;
      return c.make(w);
    }
  }
  return std::make_unique<GenericImpl>();
}

LRESULT CALLBACK BuiltinProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Window* w = FromHandle(hwnd);
  // A handle that no longer resolves gets 0. A window without an implementation object still
  // receives the default handling.
  if (!w) return 0;
  if (!w->impl) return DefaultProc(*w, message, wParam, lParam);
  return w->impl->Proc(*w, message, wParam, lParam);
}

HBRUSH CtlColor(Window& w, HDC dc, UINT message) {
  // A child asks its parent for colours, and any other window asks itself. If the reply is no
  // brush, DefaultProc supplies one and sets the text and background colours in dc, so callers
  // should make their own colour changes after this call.
  Window* target = (w.style & WS_CHILD) && w.parent ? w.parent : &w;
  auto brush = reinterpret_cast<HBRUSH>(SendTo(*target, message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(w.Handle())));
  if (!brush) brush = reinterpret_cast<HBRUSH>(DefaultProc(w, message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(w.Handle())));
  return brush;
}

LRESULT DefaultProc(Window& w, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE: return TRUE;
    case WM_CREATE: return 0;
    case WM_SETTEXT:
      w.text = lParam ? reinterpret_cast<const char*>(lParam) : "";
      Invalidate(w);
      return TRUE;
    case WM_GETTEXT: {
      // wParam is the buffer size including the terminator; refusing 0 keeps the subtraction below
      // from wrapping. With size 4, "hello" is copied as "hel" and the result is 3.
      if (!lParam || wParam == 0) return 0;
      auto* buf = reinterpret_cast<char*>(lParam);
      std::size_t n = std::min(w.text.size(), static_cast<std::size_t>(wParam) - 1);
      std::memcpy(buf, w.text.data(), n);
      buf[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(w.text.size());
    case WM_SETFONT:
      w.font = reinterpret_cast<HFONT>(wParam);
      if (lParam) Invalidate(w);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(w.font);
    case WM_SETICON: {
      // Any value other than ICON_BIG addresses the small icon. The replaced handle is returned,
      // not destroyed.
      HICON old = wParam == ICON_BIG ? w.iconBig : w.iconSmall;
      (wParam == ICON_BIG ? w.iconBig : w.iconSmall) = reinterpret_cast<HICON>(lParam);
      return reinterpret_cast<LRESULT>(old);
    }
    case WM_GETICON: return reinterpret_cast<LRESULT>(wParam == ICON_BIG ? w.iconBig : w.iconSmall);
    // Closing destroys the window, so a procedure that wants to keep it open must handle WM_CLOSE
    // before it gets here.
    case WM_CLOSE: DestroyWindow(w.Handle()); return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // Even with nothing to draw, the begin and end pair is needed to mark the area as painted.
      BeginPaint(w.Handle(), &ps);
      EndPaint(w.Handle(), &ps);
      return 0;
    }
    case WM_ERASEBKGND: return 1;
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC: {
      auto dc = reinterpret_cast<HDC>(wParam);
      // Edits and list boxes get the window colour as background; the other kinds get the dialog
      // face colour.
      bool window = message == WM_CTLCOLOREDIT || message == WM_CTLCOLORLISTBOX;
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      SetBkColor(dc, GetSysColor(window ? COLOR_WINDOW : COLOR_3DFACE));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(window ? COLOR_WINDOW : COLOR_3DFACE));
    }
    case WM_SYSCOMMAND:
      // The low four bits of the command are reserved for the system and masked off, so 0xF063
      // counts as 0xF060. WM_CLOSE is sent rather than handled directly, which gives the window's
      // own procedure a chance to answer it.
      if ((wParam & 0xFFF0) == 0xF060) SendTo(w, WM_CLOSE, 0, 0);
      return 0;
    case WM_CONTEXTMENU:
      // Passes the request up one parent at a time until a window handles it or a non-child is
      // reached. wParam is unchanged, so the handler can still see where it began.
      if ((w.style & WS_CHILD) && w.parent) return SendTo(*w.parent, WM_CONTEXTMENU, wParam, lParam);
      return 0;
    case WM_MOUSEACTIVATE: return 1;
    case WM_GETDLGCODE: return 0;
    case kUiSelect:
    case kUiDoubleClick:
      // Selection requests end here only if the window's class did not handle them, so the
      // mismatch is reported with the class name instead of being ignored.
      ReportFailure(Cat("this window takes no item selection: ", w.className));
      return 0;
  }
  return 0;
}

}  // namespace mfc::detail
