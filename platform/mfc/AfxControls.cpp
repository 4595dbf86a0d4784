// The class library's control classes.
#include <cstring>

#include "platform/mfc/AfxCmn.h"
#include "platform/mfc/AfxWin.h"
#include "platform/mfc/Internal.h"

// Each control class here is a thin layer over a Windows control: Create passes the window class
// name to CWnd::Create, and later calls turn arguments into a structure or message for the
// control's handle. The item overloads with loose arguments fill a zeroed LVITEM, TVITEM or
// TVINSERTSTRUCT and hand it to the overload taking a pointer, where the mask tells the control
// which fields to read. The controls hold the items, texts and states, so the wrappers cache
// nothing and need m_hWnd to be a live window. Failure comes back as the control's own result,
// such as -1 or FALSE.
BOOL CButton::Create(LPCTSTR caption, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CWnd::Create("Button", caption, style, rect, parent, id);
}
BOOL CStatic::Create(LPCTSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CWnd::Create("Static", text, style, rect, parent, id);
}
BOOL CEdit::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) { return CWnd::Create("Edit", "", style, rect, parent, id); }
BOOL CComboBox::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CWnd::Create("ComboBox", "", style, rect, parent, id);
}
BOOL CListBox::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CWnd::Create("ListBox", "", style, rect, parent, id);
}
BOOL CListCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CWnd::Create(WC_LISTVIEW, "", style, rect, parent, id);
}
BOOL CTreeCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CWnd::Create(WC_TREEVIEW, "", style, rect, parent, id);
}
BOOL CIPAddressCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CWnd::Create(WC_IPADDRESS, "", style, rect, parent, id);
}

// EM_GETSEL can also pack both ends into its return value, but at 16 bits apiece. Passing two
// DWORD pointers yields the full positions in long texts. With no selection, start and end both
// equal the caret position.
void CEdit::GetSel(int& start, int& end) const {
  DWORD s = 0, e = 0;
  ::SendMessage(m_hWnd, EM_GETSEL, reinterpret_cast<WPARAM>(&s), reinterpret_cast<LPARAM>(&e));
  start = static_cast<int>(s);
  end = static_cast<int>(e);
}

// The length is asked for first, so the buffer fits the item. A negative length means the index
// names no item, and text is then emptied rather than left with its old content.
void CComboBox::GetLBText(int index, CString& text) const {
  int n = GetLBTextLen(index);
  if (n < 0) {
    text.Empty();
    return;
  }
  // The extra byte is for the terminator the control writes: a 5-character item needs a 6-byte
  // buffer.
  std::string buf(static_cast<std::size_t>(n) + 1, '\0');
  GetLBText(index, buf.data());
  text = CString(buf.c_str());
}

// Works like the combo box version: a bad index gives a negative length and an empty text,
// otherwise the buffer gets one byte more than the length.
void CListBox::GetText(int index, CString& text) const {
  int n = GetTextLen(index);
  if (n < 0) {
    text.Empty();
    return;
  }
  std::string buf(static_cast<std::size_t>(n) + 1, '\0');
  GetText(index, buf.data());
  text = CString(buf.c_str());
}

// ---- list control ---------------------------------------------------------------

int CListCtrl::InsertItem(int item, LPCTSTR text) {
  LVITEM it{};
  it.mask = LVIF_TEXT;
  it.iItem = item;
  // LVITEM serves reading and writing alike, so its text pointer is not const. The cast only
  // satisfies the type, since an insert reads the text.
  it.pszText = const_cast<LPTSTR>(text);
  return InsertItem(&it);
}

int CListCtrl::InsertItem(int item, LPCTSTR text, int image) {
  LVITEM it{};
  it.mask = LVIF_TEXT | LVIF_IMAGE;
  it.iItem = item;
  it.pszText = const_cast<LPTSTR>(text);
  it.iImage = image;
  return InsertItem(&it);
}

// The caller chooses the mask, so an argument whose LVIF bit is missing is ignored by the control.
// State bits also need their counterpart in stateMask to take effect.
int CListCtrl::InsertItem(UINT mask, int item, LPCTSTR text, UINT state, UINT stateMask, int image, LPARAM lParam) {
  LVITEM it{};
  it.mask = mask;
  it.iItem = item;
  it.pszText = const_cast<LPTSTR>(text);
  it.state = state;
  it.stateMask = stateMask;
  it.iImage = image;
  it.lParam = lParam;
  return InsertItem(&it);
}

// LVM_SETITEMTEXT takes the row in wParam and reads just the column and the text from the
// structure, which is why neither mask nor iItem is filled in.
BOOL CListCtrl::SetItemText(int item, int subItem, LPCTSTR text) {
  LVITEM it{};
  it.iSubItem = subItem;
  it.pszText = const_cast<LPTSTR>(text);
  return static_cast<BOOL>(SendMessage(LVM_SETITEMTEXT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&it)));
}

// The length counts the terminator, so at most length - 1 characters arrive. The result is the
// number of characters copied, which the CString overload uses to detect a cut text.
int CListCtrl::GetItemText(int item, int subItem, LPTSTR text, int length) const {
  LVITEM it{};
  it.iSubItem = subItem;
  it.pszText = text;
  it.cchTextMax = length;
  return static_cast<int>(::SendMessage(m_hWnd, LVM_GETITEMTEXT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&it)));
}

CString CListCtrl::GetItemText(int item, int subItem) const {
  std::string buf(256, '\0');
  for (;;) {
    int n = GetItemText(item, subItem, buf.data(), static_cast<int>(buf.size()));
    // A count of size - 1 may mean that the text fitted exactly or that it was cut, so the loop
    // tries again with twice the room. With 256 bytes, 254 characters are accepted at once, while
    // 255 cause a second read with 512.
    if (n < static_cast<int>(buf.size()) - 1) return CString(buf.c_str());
    buf.assign(buf.size() * 2, '\0');
  }
}

BOOL CListCtrl::SetItem(int item, int subItem, UINT mask, LPCTSTR text, int image, UINT state, UINT stateMask, LPARAM lParam) {
  LVITEM it{};
  it.mask = mask;
  it.iItem = item;
  it.iSubItem = subItem;
  it.pszText = const_cast<LPTSTR>(text);
  it.iImage = image;
  it.state = state;
  it.stateMask = stateMask;
  it.lParam = lParam;
  return SetItem(&it);
}

BOOL CListCtrl::SetItemData(int item, DWORD_PTR data) {
  LVITEM it{};
  it.mask = LVIF_PARAM;
  it.iItem = item;
  it.lParam = static_cast<LPARAM>(data);
  return SetItem(&it);
}

// The zeroed structure makes the result 0 when GetItem fails, so a failed read looks the same as a
// stored 0.
DWORD_PTR CListCtrl::GetItemData(int item) const {
  LVITEM it{};
  it.mask = LVIF_PARAM;
  it.iItem = item;
  GetItem(&it);
  return static_cast<DWORD_PTR>(it.lParam);
}

// Bits outside mask keep their present value. To clear a state, pass its bit in mask and leave it
// out of state.
BOOL CListCtrl::SetItemState(int item, UINT state, UINT mask) {
  LVITEM it{};
  it.state = state;
  it.stateMask = mask;
  return SetItemState(item, &it);
}

// A POSITION here is the item index plus one, so that index 0 differs from the null that ends a
// loop. GetNextItem returns -1 when nothing is selected, which becomes 0, that is null.
POSITION CListCtrl::GetFirstSelectedItemPosition() const {
  return reinterpret_cast<POSITION>(static_cast<INT_PTR>(1 + GetNextItem(-1, LVNI_SELECTED)));
}

// Returns the item pos stands for and moves pos to the next selected one. With items 0 and 4
// selected, pos starts at 1; the first call returns 0 and sets pos to 5, the second returns 4 and
// sets pos to null. Calling it with a null pos gives -1 and starts the search from the top again.
int CListCtrl::GetNextSelectedItem(POSITION& pos) const {
  int i = static_cast<int>(reinterpret_cast<INT_PTR>(pos)) - 1;
  pos = reinterpret_cast<POSITION>(static_cast<INT_PTR>(1 + GetNextItem(i, LVNI_SELECTED)));
  return i;
}

int CListCtrl::InsertColumn(int col, LPCTSTR heading, int format, int width, int subItem) {
  LVCOLUMN c{};
  c.mask = LVCF_TEXT | LVCF_FMT;
  c.pszText = const_cast<LPTSTR>(heading);
  c.fmt = format;
  // A width or subItem of -1 means not given: its mask bit stays off and the control uses its
  // default instead of reading the zeroed field.
  if (width != -1) c.mask |= LVCF_WIDTH, c.cx = width;
  if (subItem != -1) c.mask |= LVCF_SUBITEM, c.iSubItem = subItem;
  return InsertColumn(col, &c);
}

CHeaderCtrl* CListCtrl::GetHeaderCtrl() const {
  return static_cast<CHeaderCtrl*>(CWnd::FromHandle(reinterpret_cast<HWND>(::SendMessage(m_hWnd, LVM_GETHEADER, 0, 0))));
}

BOOL CListCtrl::GetItemRect(int item, LPRECT rect, UINT code) const {
  // The rectangle is input as well as output: the control reads from left which part of the item
  // to measure, then overwrites all four fields.
  rect->left = static_cast<LONG>(code);
  return static_cast<BOOL>(::SendMessage(m_hWnd, LVM_GETITEMRECT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(rect)));
}

BOOL CListCtrl::GetSubItemRect(int item, int subItem, int area, CRect& rect) const {
  // As with the item rectangle, the request travels in the result: top carries the column and left
  // the area wanted. Both must be set before the message is sent.
  rect.top = subItem;
  rect.left = area;
  return static_cast<BOOL>(::SendMessage(m_hWnd, LVM_GETSUBITEMRECT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&rect)));
}

int CListCtrl::HitTest(CPoint point, UINT* flags) const {
  LVHITTESTINFO info{};
  info.pt = point;
  int i = HitTest(&info);
  // HitTest fills the flags along with the index, so they are copied after the call. Callers that
  // need just the index may pass null.
  if (flags) *flags = info.flags;
  return i;
}

// A null list detaches the current one. The result wraps the list that was set before, not the new
// one.
CImageList* CListCtrl::SetImageList(CImageList* list, int kind) {
  auto old = reinterpret_cast<HIMAGELIST>(
      SendMessage(LVM_SETIMAGELIST, static_cast<WPARAM>(kind), reinterpret_cast<LPARAM>(list ? list->m_hImageList : nullptr)));
  return CImageList::FromHandle(old);
}

CImageList* CListCtrl::GetImageList(int kind) const {
  return CImageList::FromHandle(reinterpret_cast<HIMAGELIST>(::SendMessage(m_hWnd, LVM_GETIMAGELIST, static_cast<WPARAM>(kind), 0)));
}

// An owner-drawn list gets its WM_DRAWITEM back from the parent here. Returning TRUE marks it as
// handled after DrawItem has painted; other messages go on to CWnd.
BOOL CListCtrl::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (message != WM_DRAWITEM) return CWnd::OnChildNotify(message, wParam, lParam, result);
  DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
  if (result) *result = TRUE;
  return TRUE;
}

// ---- tree control ---------------------------------------------------------------

HTREEITEM CTreeCtrl::InsertItem(UINT mask, LPCTSTR text, int image, int selectedImage, UINT state, UINT stateMask,
                                LPARAM lParam, HTREEITEM parent, HTREEITEM after) {
  TVINSERTSTRUCT ins{};
  ins.hParent = parent;
  ins.hInsertAfter = after;
  ins.item.mask = mask;
  ins.item.pszText = const_cast<LPTSTR>(text);
  ins.item.iImage = image;
  ins.item.iSelectedImage = selectedImage;
  ins.item.state = state;
  ins.item.stateMask = stateMask;
  ins.item.lParam = lParam;
  return InsertItem(&ins);
}

// The zeros for images, state and lParam are placeholders: with TVIF_TEXT alone in the mask, the
// control does not read them.
HTREEITEM CTreeCtrl::InsertItem(LPCTSTR text, HTREEITEM parent, HTREEITEM after) {
  return InsertItem(TVIF_TEXT, text, 0, 0, 0, 0, 0, parent, after);
}

HTREEITEM CTreeCtrl::InsertItem(LPCTSTR text, int image, int selectedImage, HTREEITEM parent, HTREEITEM after) {
  return InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE, text, image, selectedImage, 0, 0, 0, parent, after);
}

CString CTreeCtrl::GetItemText(HTREEITEM item) const {
  char buf[1024];
  TVITEM it{};
  it.mask = TVIF_TEXT;
  it.hItem = item;
  it.pszText = buf;
  it.cchTextMax = sizeof buf;
  // The terminator is set before the call so that a failed GetItem yields an empty string instead
  // of stack content. The buffer holds 1023 characters plus the terminator.
  buf[0] = 0;
  GetItem(&it);
  return CString(buf);
}

BOOL CTreeCtrl::SetItemText(HTREEITEM item, LPCTSTR text) {
  TVITEM it{};
  it.mask = TVIF_TEXT;
  it.hItem = item;
  it.pszText = const_cast<LPTSTR>(text);
  return SetItem(&it);
}

DWORD_PTR CTreeCtrl::GetItemData(HTREEITEM item) const {
  TVITEM it{};
  it.mask = TVIF_PARAM;
  it.hItem = item;
  GetItem(&it);
  return static_cast<DWORD_PTR>(it.lParam);
}

BOOL CTreeCtrl::SetItemData(HTREEITEM item, DWORD_PTR data) {
  TVITEM it{};
  it.mask = TVIF_PARAM;
  it.hItem = item;
  it.lParam = static_cast<LPARAM>(data);
  return SetItem(&it);
}

UINT CTreeCtrl::GetItemState(HTREEITEM item, UINT mask) const {
  TVITEM it{};
  it.mask = TVIF_STATE;
  it.hItem = item;
  it.stateMask = mask;
  GetItem(&it);
  // The control may return state bits beyond those asked for, so the result is masked again.
  // Callers can then compare it directly with the bits they passed.
  return it.state & mask;
}

BOOL CTreeCtrl::SetItemState(HTREEITEM item, UINT state, UINT mask) {
  TVITEM it{};
  it.mask = TVIF_STATE;
  it.hItem = item;
  it.state = state;
  it.stateMask = mask;
  return SetItem(&it);
}

BOOL CTreeCtrl::ItemHasChildren(HTREEITEM item) const {
  TVITEM it{};
  it.mask = TVIF_CHILDREN;
  it.hItem = item;
  GetItem(&it);
  return it.cChildren != 0;
}

CImageList* CTreeCtrl::SetImageList(CImageList* list, int kind) {
  auto old = reinterpret_cast<HIMAGELIST>(
      SendMessage(TVM_SETIMAGELIST, static_cast<WPARAM>(kind), reinterpret_cast<LPARAM>(list ? list->m_hImageList : nullptr)));
  return CImageList::FromHandle(old);
}

BOOL CTreeCtrl::GetItemRect(HTREEITEM item, LPRECT rect, BOOL textOnly) const {
  // TVM_GETITEMRECT expects the item handle in the first bytes of the rectangle that receives the
  // result. The handle may span more than one field (8 bytes cover left and top), so it is copied
  // as bytes.
  std::memcpy(rect, &item, sizeof item);
  return static_cast<BOOL>(::SendMessage(m_hWnd, TVM_GETITEMRECT, textOnly, reinterpret_cast<LPARAM>(rect)));
}

int CIPAddressCtrl::GetAddress(BYTE& f0, BYTE& f1, BYTE& f2, BYTE& f3) const {
  DWORD v = 0;
  int n = GetAddress(v);
  // The macros take the bytes from the highest down: 0xC0A80001 gives 192, 168, 0 and 1. The value
  // starts at 0, so fields are 0 if the call writes nothing.
  f0 = FIRST_IPADDRESS(v), f1 = SECOND_IPADDRESS(v), f2 = THIRD_IPADDRESS(v), f3 = FOURTH_IPADDRESS(v);
  return n;
}
