// The list-view control (report view) and its header.
#include <algorithm>
#include <cstring>

#include "platform/mfc/Internal.h"
#include "platform/mfc/MergeSort.h"

namespace mfc::detail {

namespace {

// Implements a list view that keeps rows, columns, selection and scroll position in one object,
// and a header child window that holds no columns of its own. The header finds its parent's list
// object and reads or edits the column vector there, so both windows show the same data. A click
// on a header item comes back as WM_NOTIFY, which the list turns into LVN_COLUMNCLICK for its own
// parent. State changes of existing rows pass through ChangeState, where the parent can refuse
// them. Because a notification may destroy the window or alter the rows, much of the code looks up
// the handle again before it continues.
constexpr int kHeaderHeight = 20;
constexpr int kRowHeight = 17;
// Extra pixels added to the measured text when a column sizes itself; painting does not inset the
// text by it.
constexpr int kCellPadding = 12;

constexpr UINT LVKF_ALT = 0x0001;
constexpr UINT LVKF_CONTROL = 0x0002;
constexpr UINT LVKF_SHIFT = 0x0004;

struct Column {
  std::string text;
  int width = 0;
  int fmt = LVCFMT_LEFT;
  // Index into Item::texts, which can differ from the column's position once columns are inserted
  // or deleted. Column 0 shows sub-item 0 whatever is stored here.
  int subItem = 0;
};

struct Item {
  std::vector<std::string> texts;  // by sub-item
  // LVIS_ flags, with the state image number in bits 12 to 15. That number starts at 1, and 0
  // means no image.
  UINT state = 0;
  int image = 0;
  LPARAM lParam = 0;
  int indent = 0;

  const std::string& Text(int sub) const {
    // Gives the method something to return by reference when the row has no text for that
    // sub-item; texts may be shorter than the number of columns.
    static const std::string kEmpty;
    return sub >= 0 && sub < static_cast<int>(texts.size()) ? texts[static_cast<std::size_t>(sub)] : kEmpty;
  }
  // Grows texts as needed and leaves the sub-items in between empty. sub must not be negative; the
  // callers check that first.
  void SetText(int sub, std::string text) {
    if (sub >= static_cast<int>(texts.size())) texts.resize(static_cast<std::size_t>(sub) + 1);
    texts[static_cast<std::size_t>(sub)] = std::move(text);
  }
};

// Copies at most size - 1 characters and adds the terminator: "Hello" into a buffer of 4 gives
// "Hel". With a null buffer or a size of zero or less nothing is written.
void CopyOut(const std::string& text, LPSTR buffer, int size) {
  if (!buffer || size <= 0) return;
  std::size_t n = std::min(text.size(), static_cast<std::size_t>(size - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
}

}  // namespace

// Row indexes in messages and notifications are positions in items_, good until the next insert,
// delete or sort. The lParam is what stays with a row when it moves.
class ListViewImpl : public ControlImpl {
 public:
  // HeaderImpl reads this directly. Changes should go through InsertColumn, SetColumn or the LVM_
  // messages, which also repaint both windows.
  std::vector<Column> columns;

  LRESULT Proc(Window& w, UINT message, WPARAM wParam, LPARAM lParam) override {
    switch (message) {
      case WM_CREATE: {
        // The header window is created even when the style hides it, so header_ can be handed out
        // in every view.
        bool shown = (w.style & LVS_TYPEMASK) == LVS_REPORT && !(w.style & LVS_NOCOLUMNHEADER);
        RECT r;
        GetClientRect(w.Handle(), &r);
        header_ = CreateWindowEx(0, WC_HEADER, "", WS_CHILD | (shown ? WS_VISIBLE : 0), 0, 0, r.right, kHeaderHeight,
                                 w.Handle(), nullptr, w.instance, nullptr);
        return 0;
      }
      case WM_SIZE:
        if (header_) SetWindowPos(header_, nullptr, 0, 0, LOWORD(lParam), kHeaderHeight, SWP_NOZORDER | SWP_NOMOVE);
        return 0;
      case LVM_GETHEADER: return reinterpret_cast<LRESULT>(header_);
      case LVM_GETITEMCOUNT: return static_cast<LRESULT>(items_.size());
      case LVM_INSERTCOLUMN: return InsertColumn(w, static_cast<int>(wParam), reinterpret_cast<const LVCOLUMN*>(lParam));
      case LVM_DELETECOLUMN: {
        int c = static_cast<int>(wParam);
        if (c < 0 || c >= static_cast<int>(columns.size())) return FALSE;
        // Only the column goes. The rows keep their texts and the other columns keep their
        // subItem, so they still show the same data as before.
        columns.erase(columns.begin() + c);
        Changed(w);
        return TRUE;
      }
      case LVM_GETCOLUMN: return GetColumn(static_cast<int>(wParam), reinterpret_cast<LVCOLUMN*>(lParam));
      case LVM_SETCOLUMN: return SetColumn(w, static_cast<int>(wParam), reinterpret_cast<const LVCOLUMN*>(lParam));
      case LVM_GETCOLUMNWIDTH: {
        int c = static_cast<int>(wParam);
        return c >= 0 && c < static_cast<int>(columns.size()) ? columns[static_cast<std::size_t>(c)].width : 0;
      }
      // The width is read as a signed short so that the negative LVSCW_ values survive LOWORD.
      case LVM_SETCOLUMNWIDTH: return SetColumnWidth(w, static_cast<int>(wParam), static_cast<short>(LOWORD(lParam)));
      case LVM_INSERTITEM: return InsertItem(w, reinterpret_cast<const LVITEM*>(lParam));
      case LVM_SETITEM: return SetItem(w, reinterpret_cast<const LVITEM*>(lParam));
      case LVM_GETITEM: return GetItem(reinterpret_cast<LVITEM*>(lParam));
      case LVM_SETITEMTEXT: {
        auto* item = reinterpret_cast<const LVITEM*>(lParam);
        int i = static_cast<int>(wParam);
        if (!Valid(i) || !item || item->iSubItem < 0) return FALSE;
        items_[static_cast<std::size_t>(i)].SetText(item->iSubItem, item->pszText ? item->pszText : "");
        Changed(w);
        return TRUE;
      }
      case LVM_GETITEMTEXT: {
        auto* item = reinterpret_cast<LVITEM*>(lParam);
        int i = static_cast<int>(wParam);
        if (!item) return 0;
        // One branch is a temporary string, so the expression yields a copy; binding it to a const
        // reference keeps it alive until the return.
        const std::string& t = Valid(i) ? items_[static_cast<std::size_t>(i)].Text(item->iSubItem) : std::string();
        CopyOut(t, item->pszText, item->cchTextMax);
        // Counts the characters that fit before the terminator: a text of 10 with cchTextMax 8
        // gives 7.
        return static_cast<LRESULT>(std::min<std::size_t>(t.size(), item->cchTextMax > 0 ? static_cast<std::size_t>(item->cchTextMax - 1) : 0));
      }
      case LVM_DELETEITEM: return DeleteItem(w, static_cast<int>(wParam));
      case LVM_DELETEALLITEMS: return DeleteAll(w);
      case LVM_GETNEXTITEM: return NextItem(static_cast<int>(static_cast<INT_PTR>(wParam)), static_cast<UINT>(lParam));
      case LVM_SETITEMSTATE: {
        auto* item = reinterpret_cast<const LVITEM*>(lParam);
        if (!item) return FALSE;
        int i = static_cast<int>(static_cast<INT_PTR>(wParam));
        // Index -1 applies the change to the rows one after another, each with its own
        // notifications.
        if (i == -1) {
          for (int k = 0; k < static_cast<int>(items_.size()); ++k) SetState(w, k, item->state, item->stateMask);
          return TRUE;
        }
        if (!Valid(i)) return FALSE;
        SetState(w, i, item->state, item->stateMask);
        return TRUE;
      }
      case LVM_GETITEMSTATE: {
        int i = static_cast<int>(wParam);
        return Valid(i) ? static_cast<LRESULT>(items_[static_cast<std::size_t>(i)].state & static_cast<UINT>(lParam)) : 0;
      }
      case LVM_GETSELECTEDCOUNT:
        return std::count_if(items_.begin(), items_.end(), [](const Item& it) { return (it.state & LVIS_SELECTED) != 0; });
      case LVM_SORTITEMS: {
        auto cmp = reinterpret_cast<PFNLVCOMPARE>(lParam);
        if (!cmp) return FALSE;
        LPARAM param = static_cast<LPARAM>(wParam);
        // The callback gets the lParam values of the two rows, not their indexes or texts, and
        // wParam as its third argument.
        MergeSort(items_, [&](const Item& a, const Item& b) { return cmp(a.lParam, b.lParam, param); });
        Changed(w);
        return TRUE;
      }
      case LVM_FINDITEM: return FindItem(static_cast<int>(static_cast<INT_PTR>(wParam)), reinterpret_cast<const LVFINDINFO*>(lParam));
      case LVM_GETITEMRECT: {
        auto* r = reinterpret_cast<RECT*>(lParam);
        int i = static_cast<int>(wParam);
        // On entry r->left holds the LVIR_ code that selects the part of the row; the result then
        // overwrites it.
        if (!r || !Valid(i)) return FALSE;
        *r = ItemRect(w, i, r->left);
        return TRUE;
      }
      case LVM_GETSUBITEMRECT: {
        auto* r = reinterpret_cast<RECT*>(lParam);
        int i = static_cast<int>(wParam);
        // On entry r->top is the column and r->left the LVIR_ code. Both are copied out before the
        // result overwrites them. A list without columns still accepts column 0.
        if (!r || !Valid(i) || r->top < 0 || r->top >= static_cast<int>(std::max<std::size_t>(columns.size(), 1))) return FALSE;
        int sub = r->top, code = r->left;
        *r = sub == 0 ? ItemRect(w, i, code) : CellRect(w, i, sub);
        return TRUE;
      }
      case LVM_HITTEST:
      case LVM_SUBITEMHITTEST: {
        auto* info = reinterpret_cast<LVHITTESTINFO*>(lParam);
        if (!info) return -1;
        HitTest(w, *info);
        return info->iItem;
      }
      case LVM_ENSUREVISIBLE: EnsureVisible(w, static_cast<int>(wParam)); return TRUE;
      case LVM_SCROLL: {
        // Pixels turn into whole rows, cut toward zero: 40 moves two rows, 16 moves none. The
        // clamp lets the last row reach the top of the view.
        int rows = static_cast<int>(lParam) / kRowHeight;
        top_ = std::clamp(top_ + rows, 0, std::max(0, static_cast<int>(items_.size()) - 1));
        Invalidate(w);
        return TRUE;
      }
      case LVM_GETTOPINDEX: return top_;
      case LVM_GETCOUNTPERPAGE: return PerPage(w);
      case LVM_GETSTRINGWIDTH: return lParam ? TextWidth(reinterpret_cast<const char*>(lParam)) : 0;
      case LVM_REDRAWITEMS:
      case LVM_UPDATE: Invalidate(w); return TRUE;
      case LVM_SETIMAGELIST: {
        int which = static_cast<int>(wParam);
        if (which < 0 || which > 2) return 0;
        HIMAGELIST old = images_[which];
        images_[which] = reinterpret_cast<HIMAGELIST>(lParam);
        Changed(w);
        return reinterpret_cast<LRESULT>(old);
      }
      case LVM_GETIMAGELIST: {
        int which = static_cast<int>(wParam);
        return which >= 0 && which <= 2 ? reinterpret_cast<LRESULT>(images_[which]) : 0;
      }
      case LVM_SETEXTENDEDLISTVIEWSTYLE: {
        DWORD old = ext_;
        // A mask of zero replaces all the bits; otherwise only masked bits change. Style 0x21 with
        // mask 0x20 and value 0 becomes 0x01.
        DWORD mask = wParam ? static_cast<DWORD>(wParam) : 0xFFFFFFFF;
        ext_ = (ext_ & ~mask) | (static_cast<DWORD>(lParam) & mask);
        Changed(w);
        return old;
      }
      case LVM_GETEXTENDEDLISTVIEWSTYLE: return ext_;
      case LVM_GETBKCOLOR: return bk_;
      case LVM_SETBKCOLOR: bk_ = static_cast<COLORREF>(lParam); Invalidate(w); return TRUE;
      case LVM_GETTEXTCOLOR: return text_;
      case LVM_SETTEXTCOLOR: text_ = static_cast<COLORREF>(lParam); Invalidate(w); return TRUE;
      case LVM_GETTEXTBKCOLOR: return textBk_;
      case LVM_SETTEXTBKCOLOR: textBk_ = static_cast<COLORREF>(lParam); Invalidate(w); return TRUE;
      case LVM_GETSELECTIONMARK: return mark_;
      case LVM_SETSELECTIONMARK: {
        int old = mark_;
        mark_ = static_cast<int>(lParam);
        return old;
      }
      case WM_NOTIFY: {
        auto* hdr = reinterpret_cast<NMHDR*>(lParam);
        // Accepts the click only from this list's own header, in either its ANSI or its wide form.
        if (hdr && hdr->hwndFrom == header_ && (hdr->code == HDN_ITEMCLICKA || hdr->code == HDN_ITEMCLICKW)) {
          auto* nm = reinterpret_cast<NMHEADER*>(lParam);
          // iButton 0 is the left button. The clicked column travels in iSubItem, and iItem is -1
          // because no row is involved.
          if (nm->iButton == 0 && !(w.style & LVS_NOSORTHEADER)) {
            NMLISTVIEW lv{};
            lv.iItem = -1;
            lv.iSubItem = nm->iItem;
            NotifyParent(w, lv.hdr, LVN_COLUMNCLICK);
          }
        }
        return 0;
      }
      case WM_LBUTTONDOWN:
      case WM_RBUTTONDOWN: MouseDown(w, message, wParam, lParam); return 0;
      case WM_LBUTTONUP: {
        // The release that ends a double click would otherwise report an extra NM_CLICK. The flag
        // swallows one release and then clears itself.
        if (suppressClick_) {
          suppressClick_ = false;
          return 0;
        }
        SendActivate(w, NM_CLICK, wParam, lParam);
        return 0;
      }
      case WM_RBUTTONUP: SendActivate(w, NM_RCLICK, wParam, lParam); return 0;
      case WM_LBUTTONDBLCLK: {
        // The double-click message arrives in place of the second button-down, so the press is
        // handled here first. That selects the row and sets pressed_, which SendActivate then
        // reports.
        HWND h = w.Handle();
        MouseDown(w, WM_LBUTTONDOWN, wParam, lParam);
        if (!FromHandle(h)) return 0;
        SendActivate(w, NM_DBLCLK, wParam, lParam);
        suppressClick_ = true;
        return 0;
      }
      case WM_KEYDOWN: KeyDown(w, static_cast<int>(wParam)); return 0;
      case WM_SETFOCUS: return CommonControlFocus(w, focus_, true);
      case WM_KILLFOCUS: return CommonControlFocus(w, focus_, false);
      case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
      case WM_ENABLE: Invalidate(w); return 0;
      case WM_PAINT: Paint(w); return 0;
    }
    return DefaultProc(w, message, wParam, lParam);
  }

  void Dump(const Window& w, std::string& out, int indent) const override {
    std::string pad(static_cast<std::size_t>(indent + 2), ' ');
    if (w.style & LVS_SINGLESEL) out += " single-selection";
    if (w.style & LVS_OWNERDRAWFIXED) out += " owner-draw";
    if (focus_) out += " focused";
    out += Cat("\n", pad, "columns:");
    for (const Column& c : columns) out += Cat(" ", Quote(c.text), std::string("("), std::to_string(c.width), ")");
    for (std::size_t i = 0; i < items_.size(); ++i) {
      const Item& it = items_[i];
      // A selected row is marked with ">", the others with a blank of the same width so that the
      // indexes line up.
      out += Cat("\n", pad, (it.state & LVIS_SELECTED) ? "> [" : "  [", std::to_string(i), "]");
      if (it.state & LVIS_FOCUSED) out += " focus";
      if (UINT s = (it.state & LVIS_STATEIMAGEMASK) >> 12) out += Cat(" state-image=", std::to_string(s));
      out += ":";
      // At least one pass, so that a list without columns still shows sub-item 0 of its rows.
      std::size_t n = std::max<std::size_t>(columns.size(), 1);
      for (std::size_t c = 0; c < n; ++c) {
        int sub = c < columns.size() ? (c == 0 ? 0 : columns[c].subItem) : 0;
        out += Cat(c ? " | " : " ", Quote(it.Text(sub)));
      }
    }
  }

  // Adds up the widths to the left: with widths 50, 80 and 30, column 2 spans 130 to 160. c must
  // be a valid index, which the callers ensure. CellRect relies on the same edges.
  RECT HeaderItemRect(int c) const {
    int x = 0;
    for (int k = 0; k < c; ++k) x += columns[static_cast<std::size_t>(k)].width;
    return RECT{x, 0, x + columns[static_cast<std::size_t>(c)].width, kHeaderHeight};
  }

  LRESULT InsertColumn(Window& w, int index, const LVCOLUMN* col) {
    if (!col) return -1;
    Column c;
    if (col->mask & LVCF_TEXT) c.text = col->pszText ? col->pszText : "";
    if (col->mask & LVCF_WIDTH) c.width = col->cx;
    if (col->mask & LVCF_FMT) c.fmt = col->fmt;
    // An index past the end appends, and a negative one inserts at the front.
    index = std::clamp(index, 0, static_cast<int>(columns.size()));
    // Without LVCF_SUBITEM the column shows the sub-item equal to its clamped position. Columns
    // pushed to the right keep the subItem they had.
    c.subItem = (col->mask & LVCF_SUBITEM) ? col->iSubItem : index;
    columns.insert(columns.begin() + index, c);
    Changed(w);
    return index;
  }

  // Properties not named in the mask keep their values, so a caller can change the width alone. A
  // null pointer or a bad index returns false and changes nothing.
  bool SetColumn(Window& w, int index, const LVCOLUMN* col) {
    if (!col || index < 0 || index >= static_cast<int>(columns.size())) return false;
    Column& c = columns[static_cast<std::size_t>(index)];
    if (col->mask & LVCF_TEXT) c.text = col->pszText ? col->pszText : "";
    if (col->mask & LVCF_WIDTH) c.width = col->cx;
    if (col->mask & LVCF_FMT) c.fmt = col->fmt;
    if (col->mask & LVCF_SUBITEM) c.subItem = col->iSubItem;
    Changed(w);
    return true;
  }

 private:
  bool Valid(int i) const { return i >= 0 && i < static_cast<int>(items_.size()); }

  // The header draws from the same columns, so it is repainted too if its window still exists.
  void Changed(Window& w) {
    Invalidate(w);
    if (Window* h = FromHandle(header_)) Invalidate(*h);
  }

  // Must use the same style test as WM_CREATE, since rows are placed below this height. A mismatch
  // would leave a gap or hide the first row behind the header.
  int HeaderHeight(const Window& w) const {
    return (w.style & LVS_TYPEMASK) == LVS_REPORT && !(w.style & LVS_NOCOLUMNHEADER) ? kHeaderHeight : 0;
  }
  // Counts whole rows only: a height of 200 with the header leaves 180, and 180 / 17 gives 10. A
  // partly visible row is not included.
  int PerPage(const Window& w) const {
    int h = (w.rect.bottom - w.rect.top) - HeaderHeight(w);
    return std::max(0, h / kRowHeight);
  }
  // A state image list decides the width; without one, the check-box style reserves 16 pixels.
  // HitTest and ItemRect both use this, so clicks match the layout.
  int StateWidth() const {
    int cx = 0;
    if (images_[LVSIL_STATE]) ImageList_GetIconSize(images_[LVSIL_STATE], &cx, nullptr);
    else if (ext_ & LVS_EX_CHECKBOXES) cx = 16;
    return cx;
  }
  int IconWidth() const {
    int cx = 0;
    if (images_[LVSIL_SMALL]) ImageList_GetIconSize(images_[LVSIL_SMALL], &cx, nullptr);
    return cx;
  }
  int TotalWidth() const {
    int t = 0;
    for (const Column& c : columns) t += c.width;
    return t;
  }

  // Lays out the first column as state image, icon, then label. Rows scrolled out of view get
  // coordinates too: with a header of 20 and top_ at 5, row 3 starts at 20 - 34 = -14.
  RECT ItemRect(const Window& w, int i, int code) const {
    int top = HeaderHeight(w) + (i - top_) * kRowHeight;
    int col0 = columns.empty() ? TotalWidth() : columns[0].width;
    int stateRight = StateWidth();
    int iconRight = stateRight + IconWidth();
    switch (code) {
      case LVIR_ICON: return RECT{stateRight, top, iconRight, top + kRowHeight};
      // When column 0 is narrower than its images, the maximum keeps the right edge from falling
      // left of the label's start.
      case LVIR_LABEL: return RECT{iconRight, top, std::max(col0, iconRight), top + kRowHeight};
      case LVIR_SELECTBOUNDS: return RECT{stateRight, top, std::max(col0, iconRight), top + kRowHeight};
    }
    // Reached for LVIR_BOUNDS and any code not handled above: the whole row across the columns.
    return RECT{0, top, std::max(TotalWidth(), iconRight), top + kRowHeight};
  }

  // Takes left and right from the header and top and bottom from the row, so cells line up under
  // their header items. c is a column position, not a sub-item.
  RECT CellRect(const Window& w, int i, int c) const {
    int top = HeaderHeight(w) + (i - top_) * kRowHeight;
    RECT r = HeaderItemRect(c);
    return RECT{r.left, top, r.right, top + kRowHeight};
  }

  // Rules out the areas around the rows first, in the order above, below, left and right; each of
  // these returns with iItem still -1.
  void HitTest(const Window& w, LVHITTESTINFO& info) const {
    info.iItem = -1;
    info.iSubItem = 0;
    info.flags = LVHT_NOWHERE;
    int y = info.pt.y - HeaderHeight(w);
    // Must come before the division, because -5 / 17 is 0 in C++ and a point on the header would
    // hit the top row.
    if (y < 0) {
      info.flags = LVHT_ABOVE;
      return;
    }
    // With top_ at 4 and y at 55 below the header, 55 / 17 is 3, so the point is on row 7.
    int row = top_ + y / kRowHeight;
    if (row >= static_cast<int>(items_.size())) {
      info.flags = LVHT_BELOW;
      return;
    }
    int x = info.pt.x;
    if (x < 0) {
      info.flags = LVHT_TOLEFT;
      return;
    }
    // The same right edge as ItemRect gives for the full row, so the images can be hit even when
    // the columns are narrower than they are.
    if (x >= std::max(TotalWidth(), StateWidth() + IconWidth())) {
      info.flags = LVHT_TORIGHT;
      return;
    }
    info.iItem = row;
    int left = 0;
    for (std::size_t c = 0; c < columns.size(); ++c) {
      // An edge shared by two columns belongs to the right one, and a column of width 0 is never
      // hit. iSubItem receives the column's position, not its subItem.
      if (x >= left && x < left + columns[c].width) info.iSubItem = static_cast<int>(c);
      left += columns[c].width;
    }
    // The flag depends on x alone, so a point in a later column past the images also counts as on
    // the label.
    if (x < StateWidth()) info.flags = LVHT_ONITEMSTATEICON;
    else if (x < StateWidth() + IconWidth()) info.flags = LVHT_ONITEMICON;
    else info.flags = LVHT_ONITEMLABEL;
  }

  LRESULT GetColumn(int index, LVCOLUMN* col) const {
    if (!col || index < 0 || index >= static_cast<int>(columns.size())) return FALSE;
    const Column& c = columns[static_cast<std::size_t>(index)];
    if (col->mask & LVCF_TEXT) CopyOut(c.text, col->pszText, col->cchTextMax);
    if (col->mask & LVCF_WIDTH) col->cx = c.width;
    if (col->mask & LVCF_FMT) col->fmt = c.fmt;
    if (col->mask & LVCF_SUBITEM) col->iSubItem = c.subItem;
    return TRUE;
  }

  LRESULT SetColumnWidth(Window& w, int index, int cx) {
    if (index < 0 || index >= static_cast<int>(columns.size())) return FALSE;
    Column& c = columns[static_cast<std::size_t>(index)];
    // The two LVSCW_ values are negative, so they must be recognised before the other branch turns
    // negative widths into 0.
    if (cx == LVSCW_AUTOSIZE || cx == LVSCW_AUTOSIZE_USEHEADER) {
      int sub = index == 0 ? 0 : c.subItem;
      int width = 0;
      for (const Item& it : items_) width = std::max(width, TextWidth(it.Text(sub)) + kCellPadding);
      // Column 0 also holds the state image and the icon, so their room is added to the widest
      // text.
      if (index == 0) width += StateWidth() + IconWidth();
      if (cx == LVSCW_AUTOSIZE_USEHEADER) {
        width = std::max(width, TextWidth(c.text) + kCellPadding);
        // With the header option the last column also fills what is left of the window: 400 wide
        // with the column starting at 250 gives at least 150.
        if (index == static_cast<int>(columns.size()) - 1) {
          int left = HeaderItemRect(index).left;
          int client = w.rect.right - w.rect.left;
          width = std::max(width, client - left);
        }
      }
      c.width = width;
    } else {
      c.width = std::max(cx, 0);
    }
    Changed(w);
    return TRUE;
  }

  LRESULT InsertItem(Window& w, const LVITEM* item) {
    // A new row can only be created through sub-item 0; texts for other sub-items are set on the
    // row once it exists.
    if (!item || item->iSubItem != 0) return -1;
    Item it;
    it.SetText(0, (item->mask & LVIF_TEXT) && item->pszText ? item->pszText : "");
    if (item->mask & LVIF_PARAM) it.lParam = item->lParam;
    if (item->mask & LVIF_IMAGE) it.image = item->iImage;
    if (item->mask & LVIF_INDENT) it.indent = item->iIndent;
    // The initial state is stored directly, without the changing and changed notifications that
    // SetState would cause.
    if (item->mask & LVIF_STATE) it.state = item->state & item->stateMask;
    int index = std::clamp(item->iItem, 0, static_cast<int>(items_.size()));
    if (w.style & (LVS_SORTASCENDING | LVS_SORTDESCENDING)) {
      bool desc = (w.style & LVS_SORTDESCENDING) != 0;
      // A sort style overrides the requested index. The scan stops at the first row that must come
      // after the new one, so equal texts stay in order of insertion. Ascending, "b" goes between
      // "a" and "c" at index 1.
      index = 0;
      while (index < static_cast<int>(items_.size())) {
        int c = CompareNoCase(items_[static_cast<std::size_t>(index)].Text(0), it.Text(0));
        if (desc ? c < 0 : c > 0) break;
        ++index;
      }
    }
    items_.insert(items_.begin() + index, std::move(it));
    // Keeps the mark on the same row: a mark of 4 becomes 5 after an insert at 2. With no mark, -1
    // is below every index and stays.
    if (mark_ >= index) ++mark_;
    Changed(w);
    NMLISTVIEW nm{};
    nm.iItem = index;
    // The notification goes out after the row is stored, so the parent can already query it by
    // this index.
    nm.lParam = items_[static_cast<std::size_t>(index)].lParam;
    NotifyParent(w, nm.hdr, LVN_INSERTITEM);
    return index;
  }

  LRESULT SetItem(Window& w, const LVITEM* item) {
    if (!item || !Valid(item->iItem) || item->iSubItem < 0) return FALSE;
    Item& it = items_[static_cast<std::size_t>(item->iItem)];
    if (item->mask & LVIF_TEXT) it.SetText(item->iSubItem, item->pszText ? item->pszText : "");
    // The lParam, image and indent belong to the whole row, so they are ignored when another
    // sub-item is addressed.
    if (item->iSubItem == 0) {
      if (item->mask & LVIF_PARAM) it.lParam = item->lParam;
      if (item->mask & LVIF_IMAGE) it.image = item->iImage;
      if (item->mask & LVIF_INDENT) it.indent = item->iIndent;
    }
    Changed(w);
    // State comes last because its notifications run parent code that may add or delete rows,
    // after which the reference "it" could dangle.
    if ((item->mask & LVIF_STATE) && item->iSubItem == 0) SetState(w, item->iItem, item->state, item->stateMask);
    return TRUE;
  }

  LRESULT GetItem(LVITEM* item) const {
    if (!item || !Valid(item->iItem)) return FALSE;
    const Item& it = items_[static_cast<std::size_t>(item->iItem)];
    if (item->mask & LVIF_TEXT) CopyOut(it.Text(item->iSubItem), item->pszText, item->cchTextMax);
    if (item->mask & LVIF_PARAM) item->lParam = it.lParam;
    if (item->mask & LVIF_IMAGE) item->iImage = it.image;
    if (item->mask & LVIF_INDENT) item->iIndent = it.indent;
    // Only the bits asked for in stateMask are reported. Apart from the text, the values are the
    // same for every sub-item.
    if (item->mask & LVIF_STATE) item->state = it.state & item->stateMask;
    return TRUE;
  }

  LRESULT DeleteItem(Window& w, int i) {
    if (!Valid(i)) return FALSE;
    NMLISTVIEW nm{};
    nm.iItem = i;
    nm.lParam = items_[static_cast<std::size_t>(i)].lParam;
    HWND h = w.Handle();
    // The parent is told while the row still exists, so it can release what lParam refers to.
    NotifyParent(w, nm.hdr, LVN_DELETEITEM);
    // The handler may have destroyed the window or removed rows itself, so both are checked again
    // before erasing.
    if (!FromHandle(h) || !Valid(i)) return FALSE;
    items_.erase(items_.begin() + i);
    // A mark on the deleted row is dropped, and one below it moves up: deleting row 2 turns a mark
    // of 5 into 4.
    if (mark_ == i) mark_ = -1;
    else if (mark_ > i) --mark_;
    // Deleting at the end can leave top_ past the last row; it then falls back to the last one, or
    // to 0 in an empty list.
    if (top_ >= static_cast<int>(items_.size())) top_ = std::max(0, static_cast<int>(items_.size()) - 1);
    Changed(w);
    return TRUE;
  }

  LRESULT DeleteAll(Window& w) {
    NMLISTVIEW nm{};
    nm.iItem = -1;
    HWND h = w.Handle();
    // A nonzero answer from the parent means it does not want an LVN_DELETEITEM for each row.
    bool quiet = NotifyParent(w, nm.hdr, LVN_DELETEALLITEMS) != 0;
    if (!FromHandle(h)) return FALSE;
    if (!quiet) {
      // The rows stay in place during these notifications and are cleared together afterwards, so
      // the index in each one still matches the list.
      for (std::size_t i = 0; i < items_.size(); ++i) {
        NMLISTVIEW one{};
        one.iItem = static_cast<int>(i);
        one.lParam = items_[i].lParam;
        NotifyParent(w, one.hdr, LVN_DELETEITEM);
        if (!FromHandle(h)) return FALSE;
      }
    }
    items_.clear();
    mark_ = -1;
    top_ = 0;
    Changed(w);
    return TRUE;
  }

  // The search begins after start, so -1 begins at row 0 and passing the last result continues
  // from there. All requested states must be set on the same row; with none requested, the next
  // row matches. Returns -1 at the end.
  LRESULT NextItem(int start, UINT flags) const {
    UINT want = 0;
    if (flags & LVNI_FOCUSED) want |= LVIS_FOCUSED;
    if (flags & LVNI_SELECTED) want |= LVIS_SELECTED;
    if (flags & LVNI_CUT) want |= LVIS_CUT;
    if (flags & LVNI_DROPHILITED) want |= LVIS_DROPHILITED;
    for (int i = std::max(start + 1, 0); i < static_cast<int>(items_.size()); ++i)
      if ((items_[static_cast<std::size_t>(i)].state & want) == want) return i;
    return -1;
  }

  // Looks at the rows after start, so -1 begins at row 0. With 5 rows, start 3 and LVFI_WRAP the
  // order is 4, 0, 1, 2, 3; without wrapping the search ends after row 4.
  LRESULT FindItem(int start, const LVFINDINFO* info) const {
    if (!info) return -1;
    int n = static_cast<int>(items_.size());
    for (int k = 1; k <= n; ++k) {
      int i = start + k;
      if (i >= n) {
        if (!(info->flags & LVFI_WRAP)) return -1;
        i -= n;
      }
      // A start below -1 gives negative positions at first; they are passed over.
      if (i < 0 || i >= n) continue;
      const Item& it = items_[static_cast<std::size_t>(i)];
      // A search by lParam takes precedence, and psz is then ignored.
      if (info->flags & LVFI_PARAM) {
        if (it.lParam == info->lParam) return i;
      } else if (info->psz) {
        std::string s = info->psz;
        if (info->flags & LVFI_PARTIAL) {
          // A partial match is a prefix match without regard to case: "ab" finds "Abc" but not
          // "cab".
          if (it.Text(0).size() >= s.size() && EqualNoCase(it.Text(0).substr(0, s.size()), s)) return i;
        } else if (EqualNoCase(it.Text(0), s)) {
          return i;
        }
      }
    }
    return -1;
  }

  // Changes an item's state with the notifications a real list sends.
  void SetState(Window& w, int i, UINT state, UINT mask) {
    HWND h = w.Handle();
    // In a single-selection list the other rows are deselected first, so the parent hears of the
    // loss before the gain.
    if ((mask & LVIS_SELECTED) && (state & LVIS_SELECTED) && (w.style & LVS_SINGLESEL)) {
      for (int k = 0; k < static_cast<int>(items_.size()); ++k)
        if (k != i && (items_[static_cast<std::size_t>(k)].state & LVIS_SELECTED)) {
          ChangeState(w, k, 0, LVIS_SELECTED);
          if (!FromHandle(h)) return;
        }
    }
    // Focus belongs to one row even when several may be selected, so it is taken from any other
    // row before it is given to this one.
    if ((mask & LVIS_FOCUSED) && (state & LVIS_FOCUSED)) {
      for (int k = 0; k < static_cast<int>(items_.size()); ++k)
        if (k != i && (items_[static_cast<std::size_t>(k)].state & LVIS_FOCUSED)) {
          ChangeState(w, k, 0, LVIS_FOCUSED);
          if (!FromHandle(h)) return;
        }
    }
    // The notifications above may have removed rows, so the index is checked again.
    if (Valid(i)) ChangeState(w, i, state, mask);
    // A newly selected row becomes the anchor for later Shift clicks. Deselecting a row leaves the
    // anchor alone.
    if ((mask & LVIS_SELECTED) && (state & LVIS_SELECTED)) mark_ = i;
  }

  // Sets the bits in mask to those in state and keeps the rest: old 0x3 with state 0 and mask 0x2
  // becomes 0x1. Nothing is sent when the result equals the old state. The caller must pass a
  // valid index.
  void ChangeState(Window& w, int i, UINT state, UINT mask) {
    Item& it = items_[static_cast<std::size_t>(i)];
    UINT old = it.state;
    UINT now = (old & ~mask) | (state & mask);
    if (now == old) return;
    NMLISTVIEW nm{};
    nm.iItem = i;
    nm.uNewState = now;
    nm.uOldState = old;
    nm.uChanged = LVIF_STATE;
    nm.lParam = it.lParam;
    HWND h = w.Handle();
    // A nonzero answer refuses the change: the row keeps its state and no LVN_ITEMCHANGED follows.
    if (NotifyParent(w, nm.hdr, LVN_ITEMCHANGING)) return;
    if (!FromHandle(h) || !Valid(i)) return;
    // The row is looked up again instead of using "it", since the handler may have made items_
    // move its storage.
    items_[static_cast<std::size_t>(i)].state = now;
    Invalidate(w);
    NMLISTVIEW done = nm;
    NotifyParent(w, done.hdr, LVN_ITEMCHANGED);
  }

  // Scrolls no further than needed. With 10 rows per page and top_ at 0, row 12 gives top_ 3,
  // which shows rows 3 to 12.
  void EnsureVisible(Window& w, int i) {
    if (!Valid(i)) return;
    // A window too low for one row counts as one, otherwise the row would be placed just above the
    // view.
    int per = std::max(PerPage(w), 1);
    if (i < top_) top_ = i;
    else if (i >= top_ + per) top_ = i - per + 1;
    Invalidate(w);
  }

  // The cases are tried in order, and apart from the check box each ends the handling: empty area,
  // check box, right button on a selected row, Ctrl, Shift, then the plain click.
  void MouseDown(Window& w, UINT message, WPARAM keys, LPARAM lParam) {
    HWND h = w.Handle();
    SetFocus(h);
    if (!FromHandle(h)) return;
    LVHITTESTINFO info{};
    info.pt = POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    HitTest(w, info);
    // Remembered for SendActivate, which reports the row that was pressed, not the one under the
    // pointer at release.
    pressed_ = info.iItem;
    pressedSub_ = info.iSubItem;
    bool single = (w.style & LVS_SINGLESEL) != 0;
    if (info.iItem < 0) {
      // Pressing on the empty area clears the selection unless Ctrl is held.
      if (!(keys & MK_CONTROL)) SetStateAll(w, 0, LVIS_SELECTED);
      return;
    }
    int i = info.iItem;
    if (message == WM_LBUTTONDOWN && (ext_ & LVS_EX_CHECKBOXES) && info.flags == LVHT_ONITEMSTATEICON) {
      // State image 2 is the checked box and 1 the unchecked one. A 2 becomes 1 and anything else
      // becomes 2; the click then goes on to select the row as usual.
      UINT image = (items_[static_cast<std::size_t>(i)].state & LVIS_STATEIMAGEMASK) >> 12;
      SetState(w, i, INDEXTOSTATEIMAGEMASK(image == 2 ? 1 : 2), LVIS_STATEIMAGEMASK);
      if (!FromHandle(h) || !Valid(i)) return;
    }
    // Only the focus moves here, so a right click on one of several selected rows leaves the
    // selection whole for a context menu.
    if (message == WM_RBUTTONDOWN && (items_[static_cast<std::size_t>(i)].state & LVIS_SELECTED)) {
      SetState(w, i, LVIS_FOCUSED, LVIS_FOCUSED);
      return;
    }
    if (!single && (keys & MK_CONTROL) && message == WM_LBUTTONDOWN) {
      UINT sel = items_[static_cast<std::size_t>(i)].state & LVIS_SELECTED;
      // Ctrl toggles this row and leaves the others alone. The focus bit is in the mask either
      // way, so the row gets the focus even when it is deselected.
      SetState(w, i, (sel ? 0 : LVIS_SELECTED) | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
      return;
    }
    if (!single && (keys & MK_SHIFT) && mark_ >= 0 && message == WM_LBUTTONDOWN) {
      // The range works in both directions: a mark at 6 and a click on 3 select rows 3 to 6 and
      // deselect the rest.
      int a = std::min(mark_, i), b = std::max(mark_, i);
      // Handlers run by these changes may select rows and so move mark_. Putting it back makes the
      // next Shift click extend from the same anchor.
      int keep = mark_;
      for (int k = 0; k < static_cast<int>(items_.size()); ++k) {
        ChangeState(w, k, (k >= a && k <= b) ? LVIS_SELECTED : 0, LVIS_SELECTED);
        if (!FromHandle(h)) return;
      }
      SetState(w, i, LVIS_FOCUSED, LVIS_FOCUSED);
      mark_ = keep;
      return;
    }
    // A plain click deselects the other rows first. The clicked row is left out, so if it was
    // already selected the parent does not see it flicker off and on.
    for (int k = 0; k < static_cast<int>(items_.size()); ++k) {
      if (k == i) continue;
      ChangeState(w, k, 0, LVIS_SELECTED);
      if (!FromHandle(h)) return;
    }
    if (Valid(i)) SetState(w, i, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  }

  void SetStateAll(Window& w, UINT state, UINT mask) {
    HWND h = w.Handle();
    // The size is read again on each pass because a handler may remove rows while the loop runs.
    for (int k = 0; k < static_cast<int>(items_.size()); ++k) {
      ChangeState(w, k, state, mask);
      if (!FromHandle(h)) return;
    }
  }

  void SendActivate(Window& w, UINT code, WPARAM keys, LPARAM lParam) {
    NMITEMACTIVATE nm{};
    // Both values come from the last button-down and are -1 and 0 when it hit no row.
    nm.iItem = pressed_;
    nm.iSubItem = pressedSub_;
    nm.ptAction = POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    if (keys & MK_CONTROL) nm.uKeyFlags |= LVKF_CONTROL;
    if (keys & MK_SHIFT) nm.uKeyFlags |= LVKF_SHIFT;
    // Mouse messages carry Ctrl and Shift in wParam but not Alt, so Alt is asked for separately; a
    // negative result means the key is down.
    if (GetKeyState(VK_MENU) < 0) nm.uKeyFlags |= LVKF_ALT;
    HWND h = w.Handle();
    NotifyParent(w, nm.hdr, code);
    // A double click on a row also activates it, after NM_DBLCLK and only if the window survived
    // that. On the empty area nothing is activated.
    if (code == NM_DBLCLK && FromHandle(h) && pressed_ >= 0) {
      NMITEMACTIVATE act = nm;
      NotifyParent(w, act.hdr, LVN_ITEMACTIVATE);
    }
  }

  void KeyDown(Window& w, int vk) {
    NMLVKEYDOWN nm{};
    nm.wVKey = static_cast<WORD>(vk);
    HWND h = w.Handle();
    // The parent hears of each key before the list acts on it, including keys the list itself
    // ignores.
    NotifyParent(w, nm.hdr, LVN_KEYDOWN);
    if (!FromHandle(h) || items_.empty()) return;
    if (vk != VK_DOWN && vk != VK_UP) return;
    int focus = static_cast<int>(NextItem(-1, LVNI_FOCUSED));
    // Without a focused row either arrow goes to row 0. At the ends the focus stays put: Up on row
    // 0 gives 0 again.
    int next = focus < 0 ? 0 : std::clamp(focus + (vk == VK_DOWN ? 1 : -1), 0, static_cast<int>(items_.size()) - 1);
    for (int k = 0; k < static_cast<int>(items_.size()); ++k) {
      if (k == next) continue;
      ChangeState(w, k, 0, LVIS_SELECTED);
      if (!FromHandle(h)) return;
    }
    // SetState also takes the focus from the old row, so the loop above only has to deal with the
    // selection.
    SetState(w, next, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    EnsureVisible(w, next);
  }

  void Paint(Window& w) {
    PAINTSTRUCT ps;
    HWND h = w.Handle();
    HDC dc = BeginPaint(h, &ps);
    RECT client;
    GetClientRect(h, &client);
    HBRUSH back = CreateSolidBrush(bk_);
    FillRect(dc, &client, back);
    DeleteObject(back);
    // Includes one row more than fits whole, for the part visible at the bottom: with top_ 5 and
    // 10 rows per page, rows 5 to 15 are painted if they exist.
    int first = top_, last = std::min(static_cast<int>(items_.size()), top_ + PerPage(w) + 1);
    bool ownerDraw = (w.style & LVS_OWNERDRAWFIXED) && (w.style & LVS_TYPEMASK) == LVS_REPORT;
    for (int i = first; i < last; ++i) {
      // An owner-draw handler is parent code and may delete rows or the window, so both are
      // checked before each row.
      if (!FromHandle(h) || !Valid(i)) break;
      const Item& it = items_[static_cast<std::size_t>(i)];
      if (ownerDraw) {
        DRAWITEMSTRUCT dis{};
        dis.CtlType = ODT_LISTVIEW;
        dis.CtlID = static_cast<UINT>(w.id);
        dis.itemID = static_cast<UINT>(i);
        dis.itemAction = ODA_DRAWENTIRE;
        if (it.state & LVIS_SELECTED) dis.itemState |= ODS_SELECTED;
        if ((it.state & LVIS_FOCUSED) && focus_) dis.itemState |= ODS_FOCUS;
        dis.hwndItem = h;
        dis.hDC = dc;
        dis.rcItem = ItemRect(w, i, LVIR_BOUNDS);
        dis.itemData = static_cast<ULONG_PTR>(it.lParam);
        // In an owner-draw list the parent draws the entire row; the code below is skipped,
        // including the focus rectangle.
        if (w.parent) SendTo(*w.parent, WM_DRAWITEM, static_cast<WPARAM>(w.id), reinterpret_cast<LPARAM>(&dis));
        continue;
      }
      // A drop target is highlighted regardless of focus. A selected row needs the focus or
      // LVS_SHOWSELALWAYS.
      bool highlighted = (it.state & LVIS_DROPHILITED) ||
                         ((it.state & LVIS_SELECTED) && (focus_ || (w.style & LVS_SHOWSELALWAYS)));
      RECT label = ItemRect(w, i, LVIR_LABEL);
      RECT hl = (ext_ & LVS_EX_FULLROWSELECT) ? ItemRect(w, i, LVIR_BOUNDS) : label;
      if (highlighted) {
        FillRect(dc, &hl, GetSysColorBrush(COLOR_HIGHLIGHT));
        SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
        SetBkColor(dc, GetSysColor(COLOR_HIGHLIGHT));
      } else {
        SetTextColor(dc, text_);
        SetBkColor(dc, textBk_);
      }
      // State images count from 1 and image list entries from 0, hence the - 1 in the draw call.
      if (UINT s = (it.state & LVIS_STATEIMAGEMASK) >> 12; s && images_[LVSIL_STATE])
        ImageList_Draw(images_[LVSIL_STATE], static_cast<int>(s) - 1, dc, 0, label.top, ILD_NORMAL);
      if (images_[LVSIL_SMALL]) ImageList_Draw(images_[LVSIL_SMALL], it.image, dc, StateWidth(), label.top, ILD_TRANSPARENT);
      DrawText(dc, it.Text(0).c_str(), -1, &label, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
      // Without full-row selection the highlight covers only the label, so the normal colours
      // return before the other columns are drawn.
      if (!(ext_ & LVS_EX_FULLROWSELECT)) {
        SetTextColor(dc, text_);
        SetBkColor(dc, textBk_);
      }
      // Column 0 was drawn as the label above, so the cells start at 1.
      for (std::size_t c = 1; c < columns.size(); ++c) {
        RECT cell = CellRect(w, i, static_cast<int>(c));
        const std::string& t = it.Text(columns[c].subItem);
        if (t.empty()) continue;
        UINT align = columns[c].fmt & LVCFMT_RIGHT ? DT_RIGHT : columns[c].fmt & LVCFMT_CENTER ? DT_CENTER : DT_LEFT;
        DrawText(dc, t.c_str(), -1, &cell, align | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
      }
      if ((it.state & LVIS_FOCUSED) && focus_) DrawFocusRect(dc, &hl);
    }
    EndPaint(h, &ps);
  }

  std::vector<Item> items_;
  HWND header_ = nullptr;
  // Indexed by LVSIL_NORMAL, LVSIL_SMALL and LVSIL_STATE. The handles come from the caller and are
  // not destroyed here.
  HIMAGELIST images_[3] = {nullptr, nullptr, nullptr};
  DWORD ext_ = 0;
  COLORREF bk_ = RGB(255, 255, 255);
  COLORREF text_ = RGB(0, 0, 0);
  COLORREF textBk_ = RGB(255, 255, 255);
  // The first visible row, counted in rows and not in pixels.
  int top_ = 0;
  // Anchor row for Shift clicks, or -1 when there is none. Inserting and deleting rows keep it on
  // its row.
  int mark_ = -1;
  int pressed_ = -1;
  int pressedSub_ = 0;
  bool focus_ = false;
  bool suppressClick_ = false;
};

namespace {

class HeaderImpl : public ControlImpl {
 public:
  LRESULT Proc(Window& w, UINT message, WPARAM wParam, LPARAM lParam) override {
    ListViewImpl* list = List(w);
    switch (message) {
      case HDM_GETITEMCOUNT: return list ? static_cast<LRESULT>(list->columns.size()) : 0;
      case HDM_GETITEM: {
        auto* item = reinterpret_cast<HDITEM*>(lParam);
        int c = static_cast<int>(wParam);
        if (!list || !item || c < 0 || c >= static_cast<int>(list->columns.size())) return FALSE;
        const auto& col = list->columns[static_cast<std::size_t>(c)];
        if (item->mask & HDI_TEXT) CopyOut(col.text, item->pszText, item->cchTextMax);
        if (item->mask & HDI_WIDTH) item->cxy = col.width;
        // The justification bits have the same values in LVCFMT_ and HDF_, so they pass over
        // directly; other format bits are dropped.
        if (item->mask & HDI_FORMAT) item->fmt = (col.fmt & LVCFMT_JUSTIFYMASK) | HDF_STRING;
        return TRUE;
      }
      case HDM_SETITEM:
      case HDM_INSERTITEM: {
        auto* item = reinterpret_cast<const HDITEM*>(lParam);
        if (!list || !item || !w.parent) return message == HDM_INSERTITEM ? -1 : FALSE;
        // The request is translated into an LVCOLUMN and carried out by the list. The parent
        // window is passed along because the list repaints it together with the header.
        LVCOLUMN col{};
        if (item->mask & HDI_TEXT) col.mask |= LVCF_TEXT, col.pszText = item->pszText;
        if (item->mask & HDI_WIDTH) col.mask |= LVCF_WIDTH, col.cx = item->cxy;
        if (item->mask & HDI_FORMAT) col.mask |= LVCF_FMT, col.fmt = item->fmt & HDF_JUSTIFYMASK;
        if (message == HDM_INSERTITEM) return list->InsertColumn(*w.parent, static_cast<int>(wParam), &col);
        return list->SetColumn(*w.parent, static_cast<int>(wParam), &col) ? TRUE : FALSE;
      }
      case HDM_DELETEITEM:
        // Sent as a message so that the list's own bounds check and repaint apply.
        return w.parent ? SendTo(*w.parent, LVM_DELETECOLUMN, wParam, 0) : FALSE;
      case HDM_GETITEMRECT: {
        auto* r = reinterpret_cast<RECT*>(lParam);
        int c = static_cast<int>(wParam);
        if (!list || !r || c < 0 || c >= static_cast<int>(list->columns.size())) return FALSE;
        *r = list->HeaderItemRect(c);
        return TRUE;
      }
      case WM_LBUTTONDOWN:
      case WM_RBUTTONDOWN:
        pressed_ = Hit(list, GET_X_LPARAM(lParam));
        return 0;
      case WM_LBUTTONUP:
      case WM_RBUTTONUP: {
        int c = Hit(list, GET_X_LPARAM(lParam));
        // A click counts only when the button is released over the same column where it went down.
        if (c >= 0 && c == pressed_) {
          NMHEADER nm{};
          nm.iItem = c;
          // Button 1 marks the right button. The list ignores it for sorting, and a separate
          // NM_RCLICK follows below.
          nm.iButton = message == WM_LBUTTONUP ? 0 : 1;
          NotifyParent(w, nm.hdr, HDN_ITEMCLICKA);
          if (message == WM_RBUTTONUP && FromHandle(w.Handle())) {
            NMHDR hdr{};
            NotifyParent(w, hdr, NM_RCLICK);
          }
        }
        pressed_ = -1;
        return 0;
      }
      case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(w.Handle(), &ps);
        RECT r;
        GetClientRect(w.Handle(), &r);
        FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
        SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        if (list) {
          for (std::size_t c = 0; c < list->columns.size(); ++c) {
            RECT cell = list->HeaderItemRect(static_cast<int>(c));
            DrawText(dc, list->columns[c].text.c_str(), -1, &cell, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
          }
        }
        EndPaint(w.Handle(), &ps);
        return 0;
      }
    }
    return DefaultProc(w, message, wParam, lParam);
  }

 private:
  // Gives null when there is no parent or its implementation is not a ListViewImpl. The header
  // then reports no columns and paints an empty bar.
  static ListViewImpl* List(Window& w) {
    return w.parent && w.parent->impl ? dynamic_cast<ListViewImpl*>(w.parent->impl.get()) : nullptr;
  }
  // Only x is compared. An edge shared by two columns belongs to the right one, and a point past
  // the last column gives -1.
  static int Hit(ListViewImpl* list, int x) {
    if (!list) return -1;
    for (std::size_t c = 0; c < list->columns.size(); ++c) {
      RECT r = list->HeaderItemRect(static_cast<int>(c));
      if (x >= r.left && x < r.right) return static_cast<int>(c);
    }
    return -1;
  }
  int pressed_ = -1;
};

}  // namespace

std::unique_ptr<ControlImpl> MakeListView(Window&) { return std::make_unique<ListViewImpl>(); }
// No list is bound here; the header looks it up through its parent at each message.
std::unique_ptr<ControlImpl> MakeHeader(Window&) { return std::make_unique<HeaderImpl>(); }

}  // namespace mfc::detail
