// What a window shows, as the scene both UI layers draw from: control
// kinds, positions in the window, texts (Windows-1252 turned into UTF-8),
// states, entries and rows.
#include <algorithm>
#include <cstring>

#include "platform/mfc/Internal.h"
#include "platform/mfc/UiThread.h"
#include "platform/screens/Scene.h"

namespace mfc::detail {
namespace {

// Turns a window and everything below it into a tree of scene nodes. Describe resolves the handle
// and DescribeInto fills one node, then calls itself for the child windows with their offsets
// added up. Position, style and caption come straight from the Window, while entries, check states
// and selections are mostly asked for with the control's own messages. Texts pass through Utf8 on
// their way into a node.
std::string Utf8(const std::string& text) {
  std::string out;
  // The unsigned type matters: as a signed char, a byte from 0x80 up would be negative and pass
  // the test for plain ASCII.
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Two bytes carry the upper two and lower six bits: 0xE9 becomes 0xC3 0xA9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Combo boxes and list boxes differ only in their message numbers here, so the caller passes those
// in.
std::vector<std::string> Entries(HWND h, UINT countMessage, UINT lengthMessage, UINT textMessage) {
  std::vector<std::string> entries;
  int count = static_cast<int>(SendMessage(h, countMessage, 0, 0));
  for (int i = 0; i < count; ++i) {
    // An error result of -1 is raised to 0, and one byte is added for the terminator the control
    // writes.
    std::string text(static_cast<std::size_t>(std::max<LRESULT>(0, SendMessage(h, lengthMessage, i, 0))) + 1, '\0');
    SendMessage(h, textMessage, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()));
    // The length message may promise more than the text needs, so the string is cut at the first
    // zero byte.
    text.resize(std::strlen(text.c_str()));
    entries.push_back(Utf8(text));
  }
  return entries;
}

// Lists siblings in a loop and children by recursion, parents first. Expansion is not looked at,
// so items in collapsed nodes get rows too.
void TreeRows(HWND tree, HTREEITEM first, int depth, screens::Node& n, HTREEITEM selected) {
  for (HTREEITEM item = first; item;
       item = reinterpret_cast<HTREEITEM>(SendMessage(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item)))) {
    // Taken before the push, the size is the index of the row about to be added. For A, A1, B with
    // A1 selected it is 1.
    if (item == selected) n.selected = static_cast<int>(n.rows.size());
    n.rows.push_back({std::string(static_cast<std::size_t>(depth) * 4, ' ') + Utf8(TreeItemText(tree, item))});
    TreeRows(tree,
             reinterpret_cast<HTREEITEM>(SendMessage(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(item))),
             depth + 1, n, selected);
  }
}

void DescribeInto(Window& w, int x, int y, screens::Node& n) {
  HWND h = w.Handle();
  n.className = w.className;
  // Top-level windows and children with id 0 get no id; a button 1009 gets "#1009".
  if ((w.style & WS_CHILD) && w.id) n.id = "#" + std::to_string(w.id);
  n.left = x;
  n.top = y;
  n.width = w.rect.right - w.rect.left;
  n.height = w.rect.bottom - w.rect.top;
  n.text = Utf8(w.text);
  n.visible = (w.style & WS_VISIBLE) != 0;
  n.enabled = (w.style & WS_DISABLED) == 0;
  n.focused = w.thread && w.thread->focus == h;
  if (w.isDialog) {
    n.kind = (w.style & WS_CHILD) ? screens::Kind::kGroup : screens::Kind::kWindow;
    // A dialog embedded as a page passes on no caption.
    if (w.style & WS_CHILD) n.text.clear();
  } else if (EqualNoCase(w.className, "Button")) {
    // Button types are numbers within this mask, not separate flags, so they are compared whole.
    DWORD type = w.style & BS_TYPEMASK;
    if (type == BS_GROUPBOX) {
      n.kind = screens::Kind::kGroupBox;
    } else if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE ||
               type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
      n.kind = type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON ? screens::Kind::kRadioButton
                                                                    : screens::Kind::kCheckBox;
      n.value = static_cast<long>(SendMessage(h, BM_GETCHECK, 0, 0));
      n.showValue = true;
    } else {
      n.kind = screens::Kind::kPushButton;
      n.isDefault = type == BS_DEFPUSHBUTTON;
      if (n.text.empty() && (w.style & BS_ICON)) n.text = "[icon]";
    }
  } else if (EqualNoCase(w.className, "Edit")) {
    n.kind = screens::Kind::kEditText;
  } else if (EqualNoCase(w.className, "Static")) {
    DWORD type = w.style & SS_TYPEMASK;
    n.kind = type == SS_ETCHEDHORZ ? screens::Kind::kSeparator
             : type == SS_BITMAP   ? screens::Kind::kPicture
             : type == SS_ICON     ? screens::Kind::kIcon
                                   : screens::Kind::kStaticText;
  } else if (EqualNoCase(w.className, "ComboBox")) {
    n.kind = screens::Kind::kPopup;
    n.height = std::min(n.height, kFontHeight + 9);  // closed: the window's height holds the dropped list
    n.items = Entries(h, CB_GETCOUNT, CB_GETLBTEXTLEN, CB_GETLBTEXT);
    // Without a selection this is -1.
    n.selected = static_cast<int>(SendMessage(h, CB_GETCURSEL, 0, 0));
  } else if (EqualNoCase(w.className, "ListBox")) {
    n.kind = screens::Kind::kTable;
    for (std::string& e : Entries(h, LB_GETCOUNT, LB_GETTEXTLEN, LB_GETTEXT)) n.rows.push_back({e});
    // A node holds one selected row, so of several the first wins: with rows 2 and 3 selected it
    // is 2. The comparison with 0 also rejects the error result.
    for (std::size_t i = 0; i < n.rows.size(); ++i)
      if (SendMessage(h, LB_GETSEL, i, 0) > 0) {
        n.selected = static_cast<int>(i);
        break;
      }
  } else if (EqualNoCase(w.className, WC_LISTVIEW)) {
    n.kind = screens::Kind::kTable;
    for (const std::string& c : Columns(h)) n.columns.push_back(Utf8(c));
    for (int r = 0; r < RowCount(h); ++r) {
      std::vector<std::string> row;
      for (const std::string& cell : Row(h, r)) row.push_back(Utf8(cell));
      n.rows.push_back(row);
    }
    std::vector<int> selected = SelectedRows(h);
    if (!selected.empty()) n.selected = selected.front();
    return;  // the header is a column line, not a child
  } else if (EqualNoCase(w.className, WC_TREEVIEW)) {
    n.kind = screens::Kind::kTable;
    // The caret is the tree's selected item; TreeRows finds its row by comparing handles.
    HTREEITEM caret = reinterpret_cast<HTREEITEM>(SendMessage(h, TVM_GETNEXTITEM, TVGN_CARET, 0));
    TreeRows(h, reinterpret_cast<HTREEITEM>(SendMessage(h, TVM_GETNEXTITEM, TVGN_ROOT, 0)), 0, n, caret);
  } else {
    // Unknown classes still become a node, so their children are not lost.
    n.kind = screens::Kind::kGroup;
  }
  for (Window* c : w.children) {
    screens::Node child;
    // Child rectangles are relative to the parent. A child at 5,7 in a parent at 10,20 lands at
    // 15,27.
    DescribeInto(*c, x + c->rect.left, y + c->rect.top, child);
    n.children.push_back(std::move(child));
  }
}

}  // namespace
}  // namespace mfc::detail

namespace mfc {

// An unknown handle gives a default node. The top window sits at 0,0 wherever it is on the screen.
screens::Node Describe(HWND hwnd) {
  screens::Node n;
  if (detail::Window* w = detail::FromHandle(hwnd)) detail::DescribeInto(*w, 0, 0, n);
  return n;
}

}  // namespace mfc
