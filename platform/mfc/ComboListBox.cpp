// Combo boxes and list boxes.
#include <algorithm>
#include <cstring>

#include "platform/mfc/Internal.h"
#include "platform/mfc/UiMessages.h"

namespace mfc::detail {

namespace {

// The selected flag matters only in list boxes with multiple selection. Combo boxes and
// single-selection lists keep an index in cursel_ instead.
struct Entry {
  std::string text;
  LPARAM data = 0;
  bool selected = false;
};

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  // An empty prefix matches every entry.
  if (prefix.size() > text.size()) return false;
  return CompareNoCase(text.substr(0, prefix.size()), prefix) == 0;
}

// Searches from the entry after `start` (-1: from the first), wrapping around.
LRESULT Find(const std::vector<Entry>& items, WPARAM startParam, const char* text, bool exact) {
  // The -1 returned for missing text or no match equals CB_ERR and LB_ERR, so the message handlers
  // can return it unchanged.
  if (!text) return -1;
  std::string s(text);
  int n = static_cast<int>(items.size());
  int start = static_cast<int>(static_cast<INT_PTR>(startParam));
  if (start < -1 || start >= n) start = -1;
  for (int k = 1; k <= n; ++k) {
    // With 4 entries and start 2 the order is 3, 0, 1, 2, so the start entry itself is tried last.
    // Start -1 gives 0, 1, 2, 3. An empty list never enters the loop, which also avoids a modulo
    // by zero.
    int i = (start + k) % n;
    const std::string& t = items[static_cast<std::size_t>(i)].text;
    if (exact ? EqualNoCase(t, s) : StartsWithNoCase(t, s)) return i;
  }
  return -1;
}

// Returns the place before the first greater entry. Because equal texts are passed over,
// duplicates keep their order of arrival: adding "B" to "a", "b", "d" gives position 2.
std::size_t SortedPosition(const std::vector<Entry>& items, const std::string& text) {
  std::size_t pos = 0;
  while (pos < items.size() && CompareNoCase(items[pos].text, text) <= 0) ++pos;
  return pos;
}

std::string DumpEntries(const std::vector<Entry>& items, int cursel, bool multi, int indent) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Multiple selection is stored in the entries and single selection in cursel, so the caller
    // has to say which one counts.
    bool sel = multi ? items[i].selected : static_cast<int>(i) == cursel;
    out += '\n';
    out.append(static_cast<std::size_t>(indent), ' ');
    out += sel ? "> [" : "  [";
    out += std::to_string(i);
    out += "] ";
    out += Quote(items[i].text);
  }
  return out;
}

// ---- combo box ----------------------------------------------------------------

class ComboBoxImpl : public ControlImpl {
 public:
  LRESULT Proc(Window& w, UINT message, WPARAM wParam, LPARAM lParam) override {
    switch (message) {
      case CB_ADDSTRING: {
        if (!lParam) return CB_ERR;
        std::string text = reinterpret_cast<const char*>(lParam);
        std::size_t pos = (w.style & CBS_SORT) ? SortedPosition(items_, text) : items_.size();
        return Insert(w, pos, text);
      }
      case CB_INSERTSTRING: {
        if (!lParam) return CB_ERR;
        // The cast through INT_PTR recovers a negative index from the unsigned wParam. -1 appends,
        // an index equal to the count is also valid, and CBS_SORT is ignored here.
        int index = static_cast<int>(static_cast<INT_PTR>(wParam));
        if (index < -1 || index > static_cast<int>(items_.size())) return CB_ERR;
        std::size_t pos = index == -1 ? items_.size() : static_cast<std::size_t>(index);
        return Insert(w, pos, reinterpret_cast<const char*>(lParam));
      }
      case CB_DELETESTRING: {
        int index = static_cast<int>(wParam);
        if (index < 0 || index >= static_cast<int>(items_.size())) return CB_ERR;
        items_.erase(items_.begin() + index);
        // Removing the selected entry clears the selection. A drop-down list also loses its text,
        // which must always come from an entry, while an editable combo keeps what it shows.
        // Removing an earlier entry shifts the index: selection 3 becomes 2 after entry 1 is
        // deleted.
        if (cursel_ == index) {
          cursel_ = -1;
          if (IsDropList(w)) w.text.clear();
        } else if (cursel_ > index) {
          --cursel_;
        }
        Invalidate(w);
        return static_cast<LRESULT>(items_.size());
      }
      case CB_RESETCONTENT:
        items_.clear();
        cursel_ = -1;
        w.text.clear();
        Invalidate(w);
        return CB_OKAY;
      case CB_GETCOUNT: return static_cast<LRESULT>(items_.size());
      case CB_GETCURSEL: return cursel_;
      case CB_SETCURSEL: {
        int index = static_cast<int>(static_cast<INT_PTR>(wParam));
        // An index of -1 is the usual way to clear the selection. CB_ERR is returned for it even
        // though the clearing succeeded.
        if (index < 0 || index >= static_cast<int>(items_.size())) {
          cursel_ = -1;
          w.text.clear();
          Invalidate(w);
          return CB_ERR;
        }
        // Selection by message sends the parent no notification. Only the input paths, UserSelect,
        // Char and the arrow keys, send CBN_SELCHANGE.
        Select(w, index);
        return index;
      }
      case CB_GETLBTEXT: {
        int index = static_cast<int>(wParam);
        if (index < 0 || index >= static_cast<int>(items_.size()) || !lParam) return CB_ERR;
        const std::string& t = items_[static_cast<std::size_t>(index)].text;
        // The caller's buffer must hold the text plus a terminator, one byte more than
        // CB_GETLBTEXTLEN reports.
        std::memcpy(reinterpret_cast<char*>(lParam), t.c_str(), t.size() + 1);
        return static_cast<LRESULT>(t.size());
      }
      case CB_GETLBTEXTLEN: {
        int index = static_cast<int>(wParam);
        if (index < 0 || index >= static_cast<int>(items_.size())) return CB_ERR;
        return static_cast<LRESULT>(items_[static_cast<std::size_t>(index)].text.size());
      }
      case CB_FINDSTRING: return Find(items_, wParam, reinterpret_cast<const char*>(lParam), false);
      case CB_FINDSTRINGEXACT: return Find(items_, wParam, reinterpret_cast<const char*>(lParam), true);
      case CB_SELECTSTRING: {
        LRESULT i = Find(items_, wParam, reinterpret_cast<const char*>(lParam), false);
        // If nothing matches, both the selection and the text stay as they were.
        if (i >= 0) Select(w, static_cast<int>(i));
        return i;
      }
      case CB_SETITEMDATA: {
        int index = static_cast<int>(wParam);
        if (index < 0 || index >= static_cast<int>(items_.size())) return CB_ERR;
        items_[static_cast<std::size_t>(index)].data = lParam;
        return CB_OKAY;
      }
      case CB_GETITEMDATA: {
        int index = static_cast<int>(wParam);
        if (index < 0 || index >= static_cast<int>(items_.size())) return CB_ERR;
        // Stored data equal to CB_ERR can't be told apart from a bad index.
        return items_[static_cast<std::size_t>(index)].data;
      }
      // Zero lifts the limit. Only typing in Char respects it; text that is set or selected may be
      // longer.
      case CB_LIMITTEXT: limit_ = wParam ? static_cast<std::size_t>(wParam) : 0x7FFFFFFE; return TRUE;
      case CB_SHOWDROPDOWN:
        // The parent is told only about real changes, and before dropped_ is updated, so a handler
        // that asks for CB_GETDROPPEDSTATE still gets the old state.
        if (wParam && !dropped_) NotifyParentCommand(w, CBN_DROPDOWN);
        if (!wParam && dropped_) NotifyParentCommand(w, CBN_CLOSEUP);
        dropped_ = wParam != 0;
        return TRUE;
      case CB_GETDROPPEDSTATE: return dropped_ ? TRUE : FALSE;
      // Reports the whole text as selected, from 0 to its length. There is no edit selection to
      // store, so CB_SETEDITSEL is accepted without effect.
      case CB_GETEDITSEL: return MAKELONG(0, static_cast<WORD>(w.text.size()));
      case CB_SETEDITSEL: return TRUE;
      case WM_SETTEXT: {
        std::string text = lParam ? reinterpret_cast<const char*>(lParam) : "";
        if (IsDropList(w)) {
          // A drop-down list can show only one of its entries, so the text must match one in full,
          // ignoring case. Otherwise the call fails and nothing changes.
          LRESULT i = Find(items_, static_cast<WPARAM>(-1), text.c_str(), true);
          if (i < 0) return CB_ERR;
          Select(w, static_cast<int>(i));
          return TRUE;
        }
        w.text = text;
        Invalidate(w);
        return TRUE;
      }
      case WM_CHAR: Char(w, static_cast<int>(wParam)); return 0;
      case WM_KEYDOWN: {
        int vk = static_cast<int>(wParam);
        if ((vk == VK_DOWN || vk == VK_UP) && !items_.empty()) {
          int next = cursel_ + (vk == VK_DOWN ? 1 : -1);
          // With nothing selected, Down gives 0 and Up gives -2, which is clamped to 0, so either
          // key picks the first entry. At the ends of the list next equals cursel_ and no
          // notification is sent.
          next = std::clamp(next, 0, static_cast<int>(items_.size()) - 1);
          if (next != cursel_) {
            Select(w, next);
            NotifyParentCommand(w, CBN_SELCHANGE);
          }
        }
        return 0;
      }
      case kUiSelect: UserSelect(w, static_cast<int>(wParam)); return 0;
      case WM_LBUTTONDOWN: SetFocus(w.Handle()); return 0;
      case WM_SETFOCUS: focus_ = true; NotifyParentCommand(w, CBN_SETFOCUS); return 0;
      case WM_KILLFOCUS:
        focus_ = false;
        // An open list closes when focus leaves, so CBN_CLOSEUP comes before CBN_KILLFOCUS.
        if (dropped_) {
          dropped_ = false;
          NotifyParentCommand(w, CBN_CLOSEUP);
        }
        NotifyParentCommand(w, CBN_KILLFOCUS);
        return 0;
      // Asks a dialog to leave characters and arrow keys to this control. DLGC_HASSETSEL is added
      // only when there is editable text.
      case WM_GETDLGCODE: return DLGC_WANTCHARS | DLGC_WANTARROWS | (IsDropList(w) ? 0 : DLGC_HASSETSEL);
      case WM_ENABLE: Invalidate(w); return 0;
      case WM_PAINT: Paint(w); return 0;
    }
    return DefaultProc(w, message, wParam, lParam);
  }

  void Dump(const Window& w, std::string& out, int indent) const override {
    if (!IsDropList(w) && !(w.style & CBS_SORT)) out += " editable";
    if (w.style & CBS_SORT) out += " sorted";
    out += Cat(" sel=", std::to_string(cursel_));
    out += DumpEntries(items_, cursel_, false, indent + 2);
  }

 private:
  // The combo type is a number in the two lowest style bits, not a set of flags. CBS_DROPDOWNLIST
  // has both bits set, so testing for any bit would also match the other types.
  static bool IsDropList(const Window& w) { return (w.style & 3) == CBS_DROPDOWNLIST; }

  LRESULT Insert(Window& w, std::size_t pos, const std::string& text) {
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(pos), Entry{text, 0, false});
    // An entry inserted at or before the selected one pushes it down: selection 2 becomes 3 after
    // an insert at 2. With no selection, -1 is below every position and stays.
    if (cursel_ >= static_cast<int>(pos)) ++cursel_;
    Invalidate(w);
    return static_cast<LRESULT>(pos);
  }

  // The index must already be valid. The shown text is copied from the entry, so later changes to
  // the list don't alter it.
  void Select(Window& w, int index) {
    cursel_ = index;
    w.text = items_[static_cast<std::size_t>(index)].text;
    Invalidate(w);
  }

  void UserSelect(Window& w, int index) {
    // Plays a user's choice as one sequence: focus, drop down, select, close up, confirm. Each
    // notification runs parent code that may destroy this window, so the handle is copied first
    // and looked up again before w or a member is used.
    HWND h = w.Handle();
    if (index < 0 || index >= static_cast<int>(items_.size())) {
      ReportFailure(Cat("combo box ", std::to_string(w.id), std::string(" has no entry "), std::to_string(index)));
      return;
    }
    SetFocus(h);
    if (!FromHandle(h)) return;
    dropped_ = true;
    NotifyParentCommand(w, CBN_DROPDOWN);
    if (!FromHandle(h)) return;
    // A CBN_DROPDOWN handler may refill or shorten the list, so the index is checked again.
    if (index < static_cast<int>(items_.size())) Select(w, index);
    NotifyParentCommand(w, CBN_SELCHANGE);
    if (!FromHandle(h)) return;
    dropped_ = false;
    NotifyParentCommand(w, CBN_CLOSEUP);
    if (!FromHandle(h)) return;
    NotifyParentCommand(w, CBN_SELENDOK);
  }

  void Char(Window& w, int ch) {
    if (IsDropList(w)) {
      if (ch < 32 || items_.empty()) return;
      std::string prefix(1, static_cast<char>(ch));
      // The search starts after the current entry, so typing the same letter again cycles through
      // the matches. With "Apple", "Avocado" and "Beet" and entry 0 selected, "a" moves to 1 and a
      // second "a" wraps to 0. Each key is looked up alone; letters don't build up a longer
      // prefix.
      LRESULT i = Find(items_, static_cast<WPARAM>(cursel_), prefix.c_str(), false);
      if (i >= 0 && i != cursel_) {
        Select(w, static_cast<int>(i));
        NotifyParentCommand(w, CBN_SELCHANGE);
      }
      return;
    }
    // Backspace removes the last character, because editing happens only at the end of the text.
    // Other control characters are ignored.
    if (ch == 8) {
      if (w.text.empty()) return;
      w.text.pop_back();
    } else if (ch >= 32 && ch <= 255) {
      if (w.text.size() >= limit_) return;
      w.text.push_back(static_cast<char>(ch));
    } else {
      return;
    }
    // Edited text no longer counts as a choice from the list, even if it happens to equal an
    // entry.
    cursel_ = -1;
    Invalidate(w);
    // The CBN_EDITUPDATE handler may destroy the window, so the second notification depends on the
    // handle still being known.
    HWND h = w.Handle();
    NotifyParentCommand(w, CBN_EDITUPDATE);
    if (FromHandle(h)) NotifyParentCommand(w, CBN_EDITCHANGE);
  }

  void Paint(Window& w) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(w.Handle(), &ps);
    RECT r;
    GetClientRect(w.Handle(), &r);
    HBRUSH brush = CtlColor(w, dc, WM_CTLCOLOREDIT);
    FillRect(dc, &r, brush);
    // Set after CtlColor, so the disabled grey replaces any text colour chosen there.
    if (w.style & WS_DISABLED) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    DrawText(dc, w.Text(), -1, &r, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    EndPaint(w.Handle(), &ps);
  }

  std::vector<Entry> items_;
  // Either -1 for no selection or a valid index into items_. Insertion, deletion and reset all
  // keep it that way.
  int cursel_ = -1;
  // Only a state for notifications and queries; Paint draws no open list.
  bool dropped_ = false;
  bool focus_ = false;
  std::size_t limit_ = 0x7FFFFFFE;
};

// ---- list box -----------------------------------------------------------------

class ListBoxImpl : public ControlImpl {
 public:
  LRESULT Proc(Window& w, UINT message, WPARAM wParam, LPARAM lParam) override {
    // This is the count on entry. LB_DELETESTRING changes the list and therefore reads
    // items_.size() again afterwards.
    int n = static_cast<int>(items_.size());
    // Narrowing to int turns a wParam of -1 negative, so it is rejected like any other bad index.
    auto valid = [&](WPARAM i) { return static_cast<int>(i) >= 0 && static_cast<int>(i) < n; };
    switch (message) {
      case LB_ADDSTRING: {
        if (!lParam) return LB_ERR;
        std::string text = reinterpret_cast<const char*>(lParam);
        std::size_t pos = (w.style & LBS_SORT) ? SortedPosition(items_, text) : items_.size();
        return Insert(w, pos, text);
      }
      case LB_INSERTSTRING: {
        if (!lParam) return LB_ERR;
        int index = static_cast<int>(static_cast<INT_PTR>(wParam));
        if (index < -1 || index > n) return LB_ERR;
        return Insert(w, index == -1 ? items_.size() : static_cast<std::size_t>(index), reinterpret_cast<const char*>(lParam));
      }
      case LB_DELETESTRING: {
        if (!valid(wParam)) return LB_ERR;
        int index = static_cast<int>(wParam);
        items_.erase(items_.begin() + index);
        if (cursel_ == index) cursel_ = -1;
        else if (cursel_ > index) --cursel_;
        // Keeps the caret on an existing row: deleting one of five entries with the caret at 4
        // moves it to 3. In a list that becomes empty it is -1.
        if (caret_ >= static_cast<int>(items_.size())) caret_ = static_cast<int>(items_.size()) - 1;
        Invalidate(w);
        return static_cast<LRESULT>(items_.size());
      }
      case LB_RESETCONTENT:
        items_.clear();
        cursel_ = -1;
        caret_ = 0;
        anchor_ = 0;
        Invalidate(w);
        return LB_OKAY;
      case LB_GETCOUNT: return n;
      // With multiple selection there is no single current entry, so the caret row is reported, or
      // LB_ERR for an empty list. Otherwise cursel_ is returned, whose -1 is LB_ERR.
      case LB_GETCURSEL: return Multi(w) ? (n ? caret_ : LB_ERR) : cursel_;
      case LB_SETCURSEL: {
        if (Multi(w)) return LB_ERR;
        int index = static_cast<int>(static_cast<INT_PTR>(wParam));
        // Any index out of range clears the selection and returns LB_ERR. The caret then stays
        // where it was.
        cursel_ = (index >= 0 && index < n) ? index : -1;
        if (cursel_ >= 0) caret_ = cursel_;
        Invalidate(w);
        return index >= 0 && index < n ? index : LB_ERR;
      }
      case LB_GETSEL:
        if (!valid(wParam)) return LB_ERR;
        return Multi(w) ? (items_[wParam].selected ? 1 : 0) : (static_cast<int>(wParam) == cursel_ ? 1 : 0);
      case LB_SETSEL: {
        if (!Multi(w)) return LB_ERR;
        // Here wParam is the on or off state and lParam the index, unlike the other item messages.
        // -1 addresses all entries and leaves caret and anchor alone; a single entry moves both,
        // so a later Shift click extends from it.
        int index = static_cast<int>(lParam);
        if (index == -1) {
          for (auto& e : items_) e.selected = wParam != 0;
        } else if (index >= 0 && index < n) {
          items_[static_cast<std::size_t>(index)].selected = wParam != 0;
          caret_ = anchor_ = index;
        } else {
          return LB_ERR;
        }
        Invalidate(w);
        return LB_OKAY;
      }
      case LB_SELITEMRANGE: {
        if (!Multi(w)) return LB_ERR;
        // The inclusive range is packed into two 16-bit halves. Low 2 and high 4 cover entries 2,
        // 3 and 4, and an end beyond the list is cut off.
        int first = LOWORD(lParam), last = HIWORD(lParam);
        for (int i = first; i <= last && i < n; ++i) items_[static_cast<std::size_t>(i)].selected = wParam != 0;
        Invalidate(w);
        return LB_OKAY;
      }
      case LB_GETSELCOUNT: {
        if (!Multi(w)) return LB_ERR;
        return std::count_if(items_.begin(), items_.end(), [](const Entry& e) { return e.selected; });
      }
      case LB_GETSELITEMS: {
        if (!Multi(w)) return LB_ERR;
        // The caller's array must have room for wParam integers. Copying stops when it is full,
        // and the number written is returned.
        auto* out = reinterpret_cast<int*>(lParam);
        int max = static_cast<int>(wParam), count = 0;
        for (int i = 0; i < n && count < max; ++i)
          if (items_[static_cast<std::size_t>(i)].selected) out[count++] = i;
        return count;
      }
      case LB_GETTEXT: {
        if (!valid(wParam) || !lParam) return LB_ERR;
        const std::string& t = items_[wParam].text;
        std::memcpy(reinterpret_cast<char*>(lParam), t.c_str(), t.size() + 1);
        return static_cast<LRESULT>(t.size());
      }
      case LB_GETTEXTLEN: return valid(wParam) ? static_cast<LRESULT>(items_[wParam].text.size()) : LB_ERR;
      case LB_FINDSTRING: return Find(items_, wParam, reinterpret_cast<const char*>(lParam), false);
      case LB_FINDSTRINGEXACT: return Find(items_, wParam, reinterpret_cast<const char*>(lParam), true);
      case LB_SELECTSTRING: {
        if (Multi(w)) return LB_ERR;
        LRESULT i = Find(items_, wParam, reinterpret_cast<const char*>(lParam), false);
        // Selection and caret move together, and the parent isn't notified.
        if (i >= 0) cursel_ = caret_ = static_cast<int>(i);
        Invalidate(w);
        return i;
      }
      case LB_SETITEMDATA:
        if (!valid(wParam)) return LB_ERR;
        items_[wParam].data = lParam;
        return LB_OKAY;
      case LB_GETITEMDATA: return valid(wParam) ? items_[wParam].data : LB_ERR;
      case LB_GETTOPINDEX: return top_;
      case LB_SETTOPINDEX:
        if (!valid(wParam)) return LB_ERR;
        top_ = static_cast<int>(wParam);
        return LB_OKAY;
      case LB_SETCARETINDEX:
        if (!valid(wParam)) return LB_ERR;
        caret_ = static_cast<int>(wParam);
        return LB_OKAY;
      case LB_GETCARETINDEX: return caret_;
      case kUiSelect: UserSelect(w, static_cast<int>(wParam), static_cast<WPARAM>(lParam)); return 0;
      case kUiDoubleClick:
        // The row is selected first, without modifier keys, so LBN_SELCHANGE comes before
        // LBN_DBLCLK.
        UserSelect(w, static_cast<int>(wParam), 0);
        if (FromHandle(w.Handle()) && (w.style & LBS_NOTIFY)) NotifyParentCommand(w, LBN_DBLCLK);
        return 0;
      case WM_LBUTTONDOWN: {
        // Rows are kFontHeight tall and start at top_: with top_ at 3, a click in the second
        // visible row gives 3 + 1 = 4. A click below the last entry only takes the focus.
        int index = top_ + GET_Y_LPARAM(lParam) / kFontHeight;
        if (index >= 0 && index < n) UserSelect(w, index, wParam);
        else SetFocus(w.Handle());
        return 0;
      }
      case WM_SETFOCUS:
        // A list box without LBS_NOTIFY stays silent towards its parent, here and for the other
        // notifications.
        if (w.style & LBS_NOTIFY) NotifyParentCommand(w, LBN_SETFOCUS);
        return 0;
      case WM_KILLFOCUS:
        if (w.style & LBS_NOTIFY) NotifyParentCommand(w, LBN_KILLFOCUS);
        return 0;
      case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
      case WM_ENABLE: Invalidate(w); return 0;
      case WM_PAINT: Paint(w); return 0;
    }
    return DefaultProc(w, message, wParam, lParam);
  }

  void Dump(const Window& w, std::string& out, int indent) const override {
    if (w.style & LBS_SORT) out += " sorted";
    if (w.style & LBS_EXTENDEDSEL) out += " extended-selection";
    if (w.style & LBS_MULTIPLESEL) out += " multiple-selection";
    out += DumpEntries(items_, cursel_, Multi(w), indent + 2);
  }

 private:
  // Decides where the selection is kept: in each entry's flag if either style is set, otherwise in
  // cursel_.
  static bool Multi(const Window& w) { return (w.style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0; }

  LRESULT Insert(Window& w, std::size_t pos, const std::string& text) {
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(pos), Entry{text, 0, false});
    if (cursel_ >= static_cast<int>(pos)) ++cursel_;
    Invalidate(w);
    return static_cast<LRESULT>(pos);
  }

  void UserSelect(Window& w, int index, WPARAM keys) {
    HWND h = w.Handle();
    int n = static_cast<int>(items_.size());
    if (index < 0 || index >= n) {
      ReportFailure(Cat("list box ", std::to_string(w.id), std::string(" has no entry "), std::to_string(index)));
      return;
    }
    SetFocus(h);
    // SetFocus can run parent code that destroys the window, hence the lookup before w is read
    // again. With LBS_NOSEL a click takes focus but selects nothing.
    if (!FromHandle(h) || (w.style & LBS_NOSEL)) return;
    if (w.style & LBS_MULTIPLESEL) {
      items_[static_cast<std::size_t>(index)].selected = !items_[static_cast<std::size_t>(index)].selected;
    } else if (w.style & LBS_EXTENDEDSEL) {
      // Shift selects from the anchor to the clicked row and leaves the anchor in place. With the
      // anchor at 2, a Shift click on 5 selects 2 to 5, and another on 0 selects 0 to 2. Holding
      // Control as well keeps what was already selected.
      if (keys & MK_SHIFT) {
        if (!(keys & MK_CONTROL))
          for (auto& e : items_) e.selected = false;
        int a = std::min(anchor_, index), b = std::max(anchor_, index);
        for (int i = a; i <= b && i < n; ++i) items_[static_cast<std::size_t>(i)].selected = true;
      } else if (keys & MK_CONTROL) {
        // Control flips just this row and makes it the new anchor.
        items_[static_cast<std::size_t>(index)].selected = !items_[static_cast<std::size_t>(index)].selected;
        anchor_ = index;
      } else {
        // A plain click leaves exactly one row selected and starts a new range from it.
        for (auto& e : items_) e.selected = false;
        items_[static_cast<std::size_t>(index)].selected = true;
        anchor_ = index;
      }
    } else {
      cursel_ = index;
    }
    caret_ = index;
    Invalidate(w);
    // Sent last, because the handler may destroy the window. It goes out even if the same row was
    // clicked again.
    if (w.style & LBS_NOTIFY) NotifyParentCommand(w, LBN_SELCHANGE);
  }

  void Paint(Window& w) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(w.Handle(), &ps);
    RECT r;
    GetClientRect(w.Handle(), &r);
    HBRUSH brush = CtlColor(w, dc, WM_CTLCOLORLISTBOX);
    FillRect(dc, &r, brush);
    // Remembers the colours in force after CtlColor, so that rows drawn after a highlighted one
    // can return to them.
    COLORREF text = GetTextColor(dc), back = GetBkColor(dc);
    int y = 0;
    // The last row is drawn even if only part of it fits, since just its top has to lie above the
    // bottom edge.
    for (std::size_t i = static_cast<std::size_t>(std::max(top_, 0)); i < items_.size() && y < r.bottom; ++i, y += kFontHeight) {
      RECT row{0, y, r.right, y + kFontHeight};
      bool sel = Multi(w) ? items_[i].selected : static_cast<int>(i) == cursel_;
      if (sel) {
        SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
        SetBkColor(dc, GetSysColor(COLOR_HIGHLIGHT));
        // DrawText paints a background only behind the characters, so the full width of the row is
        // filled first.
        FillRect(dc, &row, GetSysColorBrush(COLOR_HIGHLIGHT));
      } else {
        SetTextColor(dc, text);
        SetBkColor(dc, back);
      }
      // DT_NOPREFIX shows an ampersand in an entry as it is instead of underlining the next
      // letter.
      DrawText(dc, items_[i].text.c_str(), -1, &row, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    }
    EndPaint(w.Handle(), &ps);
  }

  std::vector<Entry> items_;
  int cursel_ = -1;
  // The row last clicked or set, kept apart from the selection.
  int caret_ = 0;
  // The fixed end of a Shift range in an extended-selection list.
  int anchor_ = 0;
  // The first row drawn; Paint and the mouse hit test must both count from it to agree.
  int top_ = 0;
};

}  // namespace

// The window isn't needed here, because style bits are read from it on each message rather than
// stored at creation.
std::unique_ptr<ControlImpl> MakeComboBox(Window&) { return std::make_unique<ComboBoxImpl>(); }
std::unique_ptr<ControlImpl> MakeListBox(Window&) { return std::make_unique<ListBoxImpl>(); }

}  // namespace mfc::detail
