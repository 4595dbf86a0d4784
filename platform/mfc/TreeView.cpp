// The tree-view control.
#include <algorithm>
#include <cstring>

#include "platform/mfc/Internal.h"
#include "platform/mfc/UiMessages.h"

namespace mfc::detail {

namespace {

// Row height in pixels. Painting, hit testing and item rectangles all divide or multiply by it, so
// they agree on where a row lies.
constexpr int kRowHeight = 16;
constexpr int kIndent = 19;

// One item of the tree. Its address serves as the HTREEITEM given to callers, so a node must never
// be moved or copied once inserted. The parent and children pointers do not own anything; owned_
// does.
struct Node {
  std::string text;
  LPARAM lParam = 0;
  UINT state = 0;
  int image = 0;
  int selectedImage = 0;
  // Child count as claimed by the caller. GetItem reports it only while the node has no real
  // children.
  int cChildren = 0;
  Node* parent = nullptr;
  std::vector<Node*> children;
};

// Tree control whose items hang below a hidden root_. Handles arriving in messages go through Find
// before they are used as nodes. Notifications to the parent run at once and may destroy the
// window, and this object with it; that is why code keeps the HWND beforehand and tests FromHandle
// before it touches members again.
class TreeViewImpl : public ControlImpl {
 public:
  TreeViewImpl() { root_.state = TVIS_EXPANDED; }
  ~TreeViewImpl() override = default;

  LRESULT Proc(Window& w, UINT message, WPARAM wParam, LPARAM lParam) override {
    switch (message) {
      case TVM_INSERTITEM: return reinterpret_cast<LRESULT>(Insert(w, reinterpret_cast<const TVINSERTSTRUCT*>(lParam)));
      case TVM_DELETEITEM: return Delete(w, reinterpret_cast<HTREEITEM>(lParam)) ? TRUE : FALSE;
      case TVM_EXPAND: {
        Node* n = Find(reinterpret_cast<HTREEITEM>(lParam));
        if (!n) return FALSE;
        // The mask keeps collapse (1), expand (2) and toggle (3) and drops the modifier flags, so
        // 0x8001, collapse with reset, acts as a plain collapse and keeps the children. This path
        // sends no expand notifications; kUiExpandTreeItem does.
        return Expand(w, *n, static_cast<UINT>(wParam) & 3) ? TRUE : FALSE;
      }
      case TVM_GETCOUNT: return static_cast<LRESULT>(owned_.size());
      case TVM_GETNEXTITEM: return reinterpret_cast<LRESULT>(Next(static_cast<UINT>(wParam), reinterpret_cast<HTREEITEM>(lParam)));
      case TVM_SELECTITEM: {
        UINT code = static_cast<UINT>(wParam);
        auto h = reinterpret_cast<HTREEITEM>(lParam);
        // A null handle is allowed and clears the selection or the drop highlight; an unknown one
        // is refused.
        if (h && !Find(h)) return FALSE;
        if (code == TVGN_CARET) return Select(w, Find(h), TVC_UNKNOWN) ? TRUE : FALSE;
        if (code == TVGN_DROPHILITE) {
          drop_ = Find(h);
          Invalidate(w);
          return TRUE;
        }
        // Accepted without effect, because the control keeps no scroll position.
        if (code == TVGN_FIRSTVISIBLE) return TRUE;
        return FALSE;
      }
      case TVM_GETITEM: return GetItem(reinterpret_cast<TVITEM*>(lParam)) ? TRUE : FALSE;
      case TVM_SETITEM: return SetItem(w, reinterpret_cast<const TVITEM*>(lParam)) ? TRUE : FALSE;
      case TVM_SETIMAGELIST: {
        HIMAGELIST old = images_;
        images_ = reinterpret_cast<HIMAGELIST>(lParam);
        Invalidate(w);
        return reinterpret_cast<LRESULT>(old);
      }
      case TVM_GETIMAGELIST: return reinterpret_cast<LRESULT>(images_);
      case TVM_ENSUREVISIBLE: {
        Node* n = Find(reinterpret_cast<HTREEITEM>(lParam));
        if (!n) return FALSE;
        // Making an item visible means opening its ancestors; the item itself is not expanded and
        // no notification is sent.
        for (Node* p = n->parent; p && p != &root_; p = p->parent) p->state |= TVIS_EXPANDED | TVIS_EXPANDEDONCE;
        Invalidate(w);
        return TRUE;
      }
      case TVM_SORTCHILDREN: {
        // A zero lParam sorts the top-level items.
        Node* n = lParam ? Find(reinterpret_cast<HTREEITEM>(lParam)) : &root_;
        if (!n) return FALSE;
        Sort(*n, wParam != 0);
        Invalidate(w);
        return TRUE;
      }
      // Counts whole rows only: a height of 100 gives 6.
      case TVM_GETVISIBLECOUNT: return std::max(0, static_cast<int>((w.rect.bottom - w.rect.top) / kRowHeight));
      case TVM_GETITEMRECT: {
        auto* r = reinterpret_cast<RECT*>(lParam);
        if (!r) return FALSE;
        HTREEITEM h;
        // The caller passes the item handle in the first bytes of the rectangle that receives the
        // answer, so it has to be read out before the rectangle is written.
        std::memcpy(&h, r, sizeof h);
        Node* n = Find(h);
        if (!n) return FALSE;
        std::vector<Node*> rows = Visible();
        auto it = std::find(rows.begin(), rows.end(), n);
        // An item inside a collapsed branch has no row and hence no rectangle.
        if (it == rows.end()) return FALSE;
        // The fourth visible row (index 3) at depth 1 gets y = 48 and x = 19.
        int y = static_cast<int>(it - rows.begin()) * kRowHeight;
        int x = Depth(*n) * kIndent;
        *r = wParam ? RECT{x, y, x + TextWidth(n->text) + 4, y + kRowHeight} : RECT{0, y, w.rect.right - w.rect.left, y + kRowHeight};
        return TRUE;
      }
      // Plays a user's click on an item: focus, then selection, then NM_CLICK. The window is
      // checked after the first two, as handlers of either may destroy it.
      case kUiSelectTreeItem: {
        Node* n = Find(reinterpret_cast<HTREEITEM>(lParam));
        if (!n) {
          ReportFailure(Cat("tree ", std::to_string(w.id), ": no such item"));
          return 0;
        }
        HWND h = w.Handle();
        SetFocus(h);
        if (!FromHandle(h)) return 0;
        // The result is ignored, so NM_CLICK goes out even when the parent refused the new
        // selection.
        Select(w, n, TVC_BYMOUSE);
        if (!FromHandle(h)) return 0;
        NMHDR hdr{};
        NotifyParent(w, hdr, NM_CLICK);
        return 0;
      }
      // Toggles an item as a user would. The parent is asked first and can refuse with a nonzero
      // answer; it is told again after the change.
      case kUiExpandTreeItem: {
        Node* n = Find(reinterpret_cast<HTREEITEM>(lParam));
        if (!n) {
          ReportFailure(Cat("tree ", std::to_string(w.id), ": no such item"));
          return 0;
        }
        NMTREEVIEW nm{};
        // Fixed before the parent is asked, so both notifications carry the same action.
        UINT action = (n->state & TVIS_EXPANDED) ? TVE_COLLAPSE : TVE_EXPAND;
        nm.action = action;
        Fill(nm.itemNew, n);
        HWND h = w.Handle();
        if (NotifyParent(w, nm.hdr, TVN_ITEMEXPANDINGA) || !FromHandle(h)) return 0;
        Expand(w, *n, action);
        NMTREEVIEW done = nm;
        // Filled again so that the second notification shows the state after the change.
        Fill(done.itemNew, n);
        NotifyParent(w, done.hdr, TVN_ITEMEXPANDEDA);
        return 0;
      }
      case WM_LBUTTONDOWN: {
        std::vector<Node*> rows = Visible();
        // Only the vertical position counts: y = 40 hits row 2, whatever x is. A click below the
        // last row just takes the focus.
        int row = GET_Y_LPARAM(lParam) / kRowHeight;
        if (row >= 0 && row < static_cast<int>(rows.size())) return Proc(w, kUiSelectTreeItem, 0, reinterpret_cast<LPARAM>(rows[static_cast<std::size_t>(row)]));
        SetFocus(w.Handle());
        return 0;
      }
      case WM_SETFOCUS: return CommonControlFocus(w, focus_, true);
      case WM_KILLFOCUS: return CommonControlFocus(w, focus_, false);
      case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
      case WM_PAINT: Paint(w); return 0;
    }
    return DefaultProc(w, message, wParam, lParam);
  }

  // Writes the tree as indented text, one line for each item, with collapsed branches included.
  void Dump(const Window& w, std::string& out, int indent) const override {
    DumpChildren(root_, out, indent + 2);
  }

 private:
  // Compares addresses without ever dereferencing h, so a stale or foreign handle simply gives
  // null. root_ is not in owned_ and is therefore never found.
  Node* Find(HTREEITEM h) const {
    auto* n = reinterpret_cast<Node*>(h);
    for (const auto& o : owned_)
      if (o.get() == n) return n;
    return nullptr;
  }
  static HTREEITEM H(Node* n) { return reinterpret_cast<HTREEITEM>(n); }

  // Stops at the hidden root: a top-level item has depth 0, its child 1.
  static int Depth(const Node& n) {
    int d = 0;
    for (const Node* p = n.parent; p && p->parent; p = p->parent) ++d;
    return d;
  }

  // A null node yields an empty item, which is how notifications express "no selection". The text
  // pointer leads into the node itself and holds only until that text changes or the node goes
  // away.
  void Fill(TVITEM& item, Node* n) const {
    item = TVITEM{};
    if (!n) return;
    item.mask = TVIF_HANDLE | TVIF_PARAM | TVIF_STATE | TVIF_TEXT;
    item.hItem = H(n);
    item.lParam = n->lParam;
    item.state = n->state;
    item.pszText = const_cast<char*>(n->text.c_str());
    item.cchTextMax = static_cast<int>(n->text.size()) + 1;
  }

  // Adds an item and returns its node, or null for a missing structure or an unknown parent. Only
  // the fields named in the mask are taken over.
  Node* Insert(Window& w, const TVINSERTSTRUCT* ins) {
    if (!ins) return nullptr;
    Node* parent = (!ins->hParent || ins->hParent == TVI_ROOT) ? &root_ : Find(ins->hParent);
    if (!parent) return nullptr;
    auto node = std::make_unique<Node>();
    Node* n = node.get();
    const TVITEM& item = ins->item;
    if (item.mask & TVIF_TEXT) n->text = item.pszText ? item.pszText : "";
    if (item.mask & TVIF_PARAM) n->lParam = item.lParam;
    // The selected bit is filtered out because it must match selected_, which only Select sets to
    // a node.
    if (item.mask & TVIF_STATE) n->state = item.state & item.stateMask & ~TVIS_SELECTED;
    if (item.mask & TVIF_IMAGE) n->image = item.iImage;
    if (item.mask & TVIF_SELECTEDIMAGE) n->selectedImage = item.iSelectedImage;
    if (item.mask & TVIF_CHILDREN) n->cChildren = item.cChildren;
    n->parent = parent;
    auto& kids = parent->children;
    std::size_t pos = kids.size();
    if (ins->hInsertAfter == TVI_FIRST) {
      pos = 0;
    } else if (ins->hInsertAfter == TVI_SORT) {
      // Passes equal texts as well, so a new item lands behind its equals: "b" inserted into "a",
      // "B", "c" goes to position 2.
      pos = 0;
      while (pos < kids.size() && CompareNoCase(kids[pos]->text, n->text) <= 0) ++pos;
    } else if (ins->hInsertAfter && ins->hInsertAfter != TVI_LAST) {
      Node* after = Find(ins->hInsertAfter);
      // If the given item is not among the children of this parent, the position stays at the end.
      auto it = std::find(kids.begin(), kids.end(), after);
      if (it != kids.end()) pos = static_cast<std::size_t>(it - kids.begin()) + 1;
    }
    kids.insert(kids.begin() + static_cast<std::ptrdiff_t>(pos), n);
    // The unique_ptr moves but the node stays where it is, so n remains valid even when the vector
    // grows.
    owned_.push_back(std::move(node));
    Invalidate(w);
    return n;
  }

  // Removes a subtree; deleting everything moves no selection.
  bool Delete(Window& w, HTREEITEM h) {
    bool all = !h || h == TVI_ROOT;
    Node* n = all ? &root_ : Find(h);
    if (!n) return false;
    HWND hwnd = w.Handle();
    bool selectedInside = false;
    // Walks up from the selection to learn whether it is n or lies below it. For a full delete n
    // is root_, which any selection reaches.
    for (Node* s = selected_; s; s = s->parent)
      if (s == n) selectedInside = true;
    // The selection moves away while the doomed nodes still exist, since its notifications refer
    // to them. The next sibling is preferred, then the previous one, then the parent; a lone
    // top-level item leaves no selection.
    if (selectedInside && !all) {
      Node* parent = n->parent;
      auto& sib = parent->children;
      auto it = std::find(sib.begin(), sib.end(), n);
      Node* next = nullptr;
      if (it + 1 != sib.end()) next = *(it + 1);
      else if (it != sib.begin()) next = *(it - 1);
      else if (parent != &root_) next = parent;
      // The parent may refuse this change; the selection then stays on a doomed node and is
      // cleared in the last loop.
      Select(w, next, TVC_UNKNOWN);
      if (!FromHandle(hwnd)) return false;
    }
    if (selectedInside && all) selected_ = nullptr;
    if (drop_) {
      for (Node* s = drop_; s; s = s->parent)
        if (s == n) drop_ = nullptr;
    }
    std::vector<Node*> doomed;
    Collect(*n, doomed);
    // The hidden root is a member, not an owned node, so it is neither reported nor freed.
    if (all) std::erase(doomed, &root_);
    // All notifications go out before anything is unlinked, so the parent can still query the
    // items and release what it attached through lParam.
    for (Node* d : doomed) {
      NMTREEVIEW nm{};
      Fill(nm.itemOld, d);
      NotifyParent(w, nm.hdr, TVN_DELETEITEMA);
      if (!FromHandle(hwnd)) return false;
    }
    if (all) {
      root_.children.clear();
    } else {
      // Unlinking the top of the subtree is enough; the links further down vanish with their
      // nodes.
      std::erase(n->parent->children, n);
    }
    for (Node* d : doomed) {
      if (selected_ == d) selected_ = nullptr;
      std::erase_if(owned_, [d](const std::unique_ptr<Node>& o) { return o.get() == d; });
    }
    Invalidate(w);
    return true;
  }

  // Lists children before their parent: A with children B and C gives B, C, A.
  static void Collect(Node& n, std::vector<Node*>& out) {
    for (Node* c : n.children) Collect(*c, out);
    out.push_back(&n);
  }

  // Changes the state without asking the parent. The result is true if the state changed or the
  // node has children, so collapsing a closed leaf gives false. TVIS_EXPANDEDONCE stays set after
  // a collapse.
  bool Expand(Window& w, Node& n, UINT code) {
    UINT old = n.state;
    if (code == TVE_EXPAND) n.state |= TVIS_EXPANDED | TVIS_EXPANDEDONCE;
    else if (code == TVE_COLLAPSE) n.state &= ~TVIS_EXPANDED;
    else if (code == TVE_TOGGLE) n.state ^= TVIS_EXPANDED, n.state |= TVIS_EXPANDEDONCE;
    Invalidate(w);
    return old != n.state || !n.children.empty();
  }

  HTREEITEM Next(UINT code, HTREEITEM h) const {
    Node* n = Find(h);
    // These codes work without an item; those in the second switch need one.
    switch (code) {
      case TVGN_ROOT:
      case TVGN_FIRSTVISIBLE: return root_.children.empty() ? nullptr : H(root_.children.front());
      case TVGN_CARET: return H(selected_);
      case TVGN_DROPHILITE: return H(drop_);
      case TVGN_CHILD: {
        // A null handle asks for the first top-level item, while an unknown handle finds nothing.
        const Node* p = h ? n : &root_;
        if (!p || p->children.empty()) return nullptr;
        return H(p->children.front());
      }
    }
    if (!n) return nullptr;
    switch (code) {
      // The hidden root is never handed out, so a top-level item has no parent for callers.
      case TVGN_PARENT: return n->parent && n->parent != &root_ ? H(n->parent) : nullptr;
      case TVGN_NEXT:
      case TVGN_PREVIOUS: {
        auto& sib = n->parent->children;
        auto it = std::find(sib.begin(), sib.end(), n);
        if (code == TVGN_NEXT) return it + 1 == sib.end() ? nullptr : H(*(it + 1));
        return it == sib.begin() ? nullptr : H(*(it - 1));
      }
      case TVGN_NEXTVISIBLE:
      case TVGN_PREVIOUSVISIBLE: {
        std::vector<Node*> rows = Visible();
        auto it = std::find(rows.begin(), rows.end(), n);
        if (it == rows.end()) return nullptr;
        if (code == TVGN_NEXTVISIBLE) return it + 1 == rows.end() ? nullptr : H(*(it + 1));
        return it == rows.begin() ? nullptr : H(*(it - 1));
      }
    }
    return nullptr;
  }

  // Lists the items in the order they are drawn, so an index in the result is a row number. A
  // collapsed item is included, its children are not.
  std::vector<Node*> Visible() const {
    std::vector<Node*> out;
    std::function<void(const Node&)> walk = [&](const Node& p) {
      for (Node* c : p.children) {
        out.push_back(c);
        if (c->state & TVIS_EXPANDED) walk(*c);
      }
    };
    walk(root_);
    return out;
  }

  // Moves the selection to n, or clears it for null. Returns false if the parent refuses or the
  // window dies during the question. Choosing the current item again succeeds without
  // notifications.
  bool Select(Window& w, Node* n, UINT action) {
    if (n == selected_) return true;
    HWND h = w.Handle();
    NMTREEVIEW nm{};
    nm.action = action;
    Fill(nm.itemOld, selected_);
    Fill(nm.itemNew, n);
    if (NotifyParent(w, nm.hdr, TVN_SELCHANGINGA)) return false;
    if (!FromHandle(h)) return false;
    if (selected_) selected_->state &= ~TVIS_SELECTED;
    selected_ = n;
    if (n) {
      n->state |= TVIS_SELECTED;
      // Opens all ancestors so that the selected item has a row.
      for (Node* p = n->parent; p && p != &root_; p = p->parent) p->state |= TVIS_EXPANDED | TVIS_EXPANDEDONCE;
    }
    Invalidate(w);
    NMTREEVIEW done{};
    done.action = action;
    // Taken from the first notification, so it shows the old item as it was before it lost the
    // selected bit.
    done.itemOld = nm.itemOld;
    Fill(done.itemNew, n);
    NotifyParent(w, done.hdr, TVN_SELCHANGEDA);
    return true;
  }

  bool GetItem(TVITEM* item) const {
    if (!item) return false;
    Node* n = Find(item->hItem);
    if (!n) return false;
    if (item->mask & TVIF_TEXT) {
      if (item->pszText && item->cchTextMax > 0) {
        // One place is kept for the terminator: "Folder" with cchTextMax 4 gives "Fol".
        std::size_t len = std::min(n->text.size(), static_cast<std::size_t>(item->cchTextMax - 1));
        std::memcpy(item->pszText, n->text.data(), len);
        item->pszText[len] = 0;
      }
    }
    if (item->mask & TVIF_PARAM) item->lParam = n->lParam;
    // A zero state mask is read as a request for all bits.
    if (item->mask & TVIF_STATE) item->state = n->state & (item->stateMask ? item->stateMask : 0xFFFFFFFF);
    if (item->mask & TVIF_IMAGE) item->iImage = n->image;
    if (item->mask & TVIF_SELECTEDIMAGE) item->iSelectedImage = n->selectedImage;
    // With real children the answer is 1, not their number.
    if (item->mask & TVIF_CHILDREN) item->cChildren = n->children.empty() ? n->cChildren : 1;
    return true;
  }

  bool SetItem(Window& w, const TVITEM* item) {
    if (!item) return false;
    Node* n = Find(item->hItem);
    if (!n) return false;
    if (item->mask & TVIF_TEXT) n->text = item->pszText ? item->pszText : "";
    if (item->mask & TVIF_PARAM) n->lParam = item->lParam;
    if (item->mask & TVIF_STATE) {
      UINT mask = item->stateMask & ~TVIS_SELECTED;
      // Only masked bits change. State 0x22 (expanded, selected) set to 0x10 (bold) with mask 0x30
      // becomes 0x12: bold, collapsed and still selected.
      n->state = (n->state & ~mask) | (item->state & mask);
    }
    if (item->mask & TVIF_IMAGE) n->image = item->iImage;
    if (item->mask & TVIF_SELECTEDIMAGE) n->selectedImage = item->iSelectedImage;
    if (item->mask & TVIF_CHILDREN) n->cChildren = item->cChildren;
    Invalidate(w);
    return true;
  }

  // Sorts by text without regard to case; a stable sort keeps equal texts in their former order.
  static void Sort(Node& n, bool recurse) {
    std::stable_sort(n.children.begin(), n.children.end(),
                     [](const Node* a, const Node* b) { return CompareNoCase(a->text, b->text) < 0; });
    if (recurse)
      for (Node* c : n.children) Sort(*c, true);
  }

  void DumpChildren(const Node& p, std::string& out, int indent) const {
    for (const Node* c : p.children) {
      out += '\n';
      out.append(static_cast<std::size_t>(indent), ' ');
      // A leaf gets blanks, an open node a minus and a closed one a plus.
      out += c->children.empty() ? "  " : (c->state & TVIS_EXPANDED) ? "- " : "+ ";
      out += Cat(Quote(c->text), " data=", std::to_string(c->lParam));
      if (c == selected_) out += " selected";
      DumpChildren(*c, out, indent + 2);
    }
  }

  void Paint(Window& w) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(w.Handle(), &ps);
    RECT r;
    GetClientRect(w.Handle(), &r);
    FillRect(dc, &r, GetSysColorBrush(COLOR_WINDOW));
    int y = 0;
    for (Node* n : Visible()) {
      RECT row{Depth(*n) * kIndent, y, Depth(*n) * kIndent + TextWidth(n->text) + 4, y + kRowHeight};
      // Without the focus the selection is highlighted only if the window has TVS_SHOWSELALWAYS.
      bool hl = n == selected_ && (focus_ || (w.style & TVS_SHOWSELALWAYS));
      if (hl) {
        FillRect(dc, &row, GetSysColorBrush(COLOR_HIGHLIGHT));
        SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
        SetBkColor(dc, GetSysColor(COLOR_HIGHLIGHT));
      } else {
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
      }
      DrawText(dc, n->text.c_str(), -1, &row, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
      y += kRowHeight;
    }
    EndPaint(w.Handle(), &ps);
  }

  Node root_;
  // Owns all items in order of insertion; the order of the tree lies in the children lists.
  std::vector<std::unique_ptr<Node>> owned_;
  Node* selected_ = nullptr;
  Node* drop_ = nullptr;
  HIMAGELIST images_ = nullptr;
  bool focus_ = false;
};

}  // namespace

std::unique_ptr<ControlImpl> MakeTreeView(Window&) { return std::make_unique<TreeViewImpl>(); }

// Reads up to 511 characters of an item's text. The buffer starts zeroed, so an unknown item gives
// an empty string.
std::string TreeItemText(HWND tree, HTREEITEM item) {
  char buf[512] = {};
  TVITEM it{};
  it.mask = TVIF_TEXT;
  it.hItem = item;
  it.pszText = buf;
  it.cchTextMax = sizeof buf;
  SendMessage(tree, TVM_GETITEM, 0, reinterpret_cast<LPARAM>(&it));
  return buf;
}

}  // namespace mfc::detail
