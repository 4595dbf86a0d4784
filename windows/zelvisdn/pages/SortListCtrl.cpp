/*
 * Extends the list control with sorting by column kind, automatic column widths and its own row
 * painting. Header clicks and SortColumn both lead to SortByClick, which sorts only columns that
 * were given a kind, and both first require SetSortable to have switched sorting on. The sorted
 * column and its direction are remembered between calls, so sorting the same column again reverses
 * it. A highlight type above the normal one makes the control owner-drawn, and DrawItem then
 * paints each row. The focus and paint handlers invalidate the areas whose look DrawItem makes
 * dependent on focus or window width.
 */
#include "windows/zelvisdn/pages/SortListCtrl.h"

#include <cstdlib>
#include <cstring>
#include <new>

// The header is a child of the list, so its notifications arrive here with the header's id, 0. It
// may send the ANSI or the Unicode form, hence two entries.
BEGIN_MESSAGE_MAP(CSortListCtrl, CListCtrl)
  ON_NOTIFY(HDN_ITEMCLICKA, 0, &CSortListCtrl::OnHeaderClicked)
  ON_NOTIFY(HDN_ITEMCLICKW, 0, &CSortListCtrl::OnHeaderClicked)
  ON_WM_PAINT()
  ON_WM_SETFOCUS()
  ON_WM_KILLFOCUS()
  ON_WM_LBUTTONDOWN()
END_MESSAGE_MAP()

namespace {

int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// The text's value as the C library's integer conversion reads it, held in
// 64 bits so that no comparison overflows.
long long IntegerValue(const CString& text) { return std::strtoll(text, nullptr, 10); }

}  // namespace

CSortListCtrl::CSortListCtrl() { m_reference.SetStatus(COleDateTime::invalid); }

CSortListCtrl::~CSortListCtrl() = default;

// Returns the previous type; a value out of range changes nothing. The owner-draw style is added
// but not removed, so after a return to the normal type DrawItem still paints the rows, using its
// default case.
BYTE CSortListCtrl::SetHighlightType(BYTE type) {
  BYTE old = m_nHighlight;
  if (type > HIGHLIGHT_ROW) return old;
  m_nHighlight = type;
  if (type > HIGHLIGHT_NORMAL) ModifyStyle(0, LVS_OWNERDRAWFIXED);
  Invalidate();
  return old;
}

BOOL CSortListCtrl::SetSortable(BOOL sortable) {
  BOOL old = m_bSortable;
  m_bSortable = sortable;
  return old;
}

// The old kinds are dropped before the new ones are checked, so after a FALSE no column can be
// sorted. A count of zero is valid and has the same effect. Running out of memory is reported as
// FALSE, not as an exception.
BOOL CSortListCtrl::SetColumnKinds(const int* kinds, int count) {
  m_kinds.clear();
  if (count < 0 || (count > 0 && !kinds)) return FALSE;
  for (int i = 0; i < count; ++i)
    if (kinds[i] < SORT_STRING || kinds[i] > SORT_DATETIME_REF) return FALSE;
  try {
    m_kinds.assign(kinds, kinds + count);
  } catch (const std::bad_alloc&) {
    m_kinds.clear();
    return FALSE;
  }
  return TRUE;
}

// Widens the bytes and uses the int version. A null pointer or a count below one becomes an empty
// set, which clears the kinds and returns TRUE.
BOOL CSortListCtrl::SetColumnKinds(const BYTE* kinds, int count) {
  std::vector<int> wide(kinds && count > 0 ? kinds : nullptr, kinds && count > 0 ? kinds + count : nullptr);
  return SetColumnKinds(wide.data(), static_cast<int>(wide.size()));
}

BOOL CSortListCtrl::SetColumnKinds(std::initializer_list<int> kinds) {
  return SetColumnKinds(kinds.begin(), static_cast<int>(kinds.size()));
}

int CSortListCtrl::ColumnCount() const {
  CHeaderCtrl* header = GetHeaderCtrl();
  return header ? header->GetItemCount() : 0;
}

// ---- rows -----------------------------------------------------------------------

BOOL CSortListCtrl::AddRow(int position, const CSortListCell* cells, int count) {
  // -1 appends. The result is TRUE if at least one cell was written; if all cells are skipped, no
  // row is created.
  if (position == -1) position = GetItemCount();
  int row = -1;
  int column = 0;
  BOOL done = FALSE;
  bool first = true;
  for (int i = 0; i < count; ++i) {
    // A skipped cell does not use up a column: with the cells A, skipped, B, the text B lands in
    // column 1.
    if (cells[i].bSkip) continue;
    if (first) {
      first = false;
      // The first cell creates the row. Later cells use the returned index, which can differ from
      // the requested position if the list keeps itself sorted.
      row = InsertItem(position, cells[i].strText);
      if (row != -1) done = TRUE;
    } else if (SetItemText(row, column, cells[i].strText)) {
      done = TRUE;
    }
    ++column;
  }
  if (row != -1) {
    // The new row becomes the only selected one, and callers rely on this to find it through
    // GetFirstSelectedRow. Searching on from i works although i was just deselected, because the
    // search starts after it.
    for (int i = GetNextItem(-1, LVNI_SELECTED); i != -1; i = GetNextItem(i, LVNI_SELECTED))
      SetItemState(i, 0, LVIS_SELECTED | LVIS_FOCUSED);
    SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    EnsureVisible(row, FALSE);
  }
  // Measures all rows again on every call, so the cost of filling a list grows with the square of
  // its length.
  AutoSizeColumns(-1, 20);
  return done;
}

BOOL CSortListCtrl::AddRow(int position, std::initializer_list<CSortListCell> cells) {
  return AddRow(position, cells.begin(), static_cast<int>(cells.size()));
}

int CSortListCtrl::GetFirstSelectedRow() const { return GetNextItem(-1, LVNI_SELECTED); }

int CSortListCtrl::GetSelectedRows(CArray<int, int>& rows) const {
  rows.RemoveAll();
  for (int i = GetNextItem(-1, LVNI_SELECTED); i != -1; i = GetNextItem(i, LVNI_SELECTED)) rows.Add(i);
  return static_cast<int>(rows.GetSize());
}

int CSortListCtrl::DeleteSelectedRows() {
  CArray<int, int> rows;
  GetSelectedRows(rows);
  // Deletes from the bottom up, because each deletion moves the rows below it. With rows 1 and 3
  // selected, deleting 1 first would turn 3 into 2.
  for (INT_PTR i = rows.GetSize() - 1; i >= 0; --i) DeleteItem(rows[i]);
  return static_cast<int>(rows.GetSize());
}

void CSortListCtrl::AutoSizeColumns(int column, int extraWidth) {
  int count = ColumnCount();
  if (count == 0) return;
  int first = column == -1 ? 0 : column;
  int last = column == -1 ? count - 1 : column;
  if (first < 0 || last >= count) return;
  for (int c = first; c <= last; ++c) {
    // A single requested column and the last of all columns are left to the control, and
    // extraWidth does not apply to them. For the last column, this setting also fills the
    // remaining width of the list.
    if (column != -1 || c == count - 1) {
      SetColumnWidth(c, LVSCW_AUTOSIZE_USEHEADER);
      continue;
    }
    char heading[256] = {};
    LVCOLUMN col{};
    col.mask = LVCF_TEXT;
    col.pszText = heading;
    col.cchTextMax = sizeof heading;
    GetColumn(c, &col);
    // The widest of heading and cells decides: a heading of 40 pixels, a widest cell of 70 and an
    // extra width of 20 give 90.
    int width = GetStringWidth(heading);
    for (int row = 0; row < GetItemCount(); ++row) width = std::max(width, GetStringWidth(GetItemText(row, c)));
    SetColumnWidth(c, width + extraWidth);
  }
}

// ---- sorting --------------------------------------------------------------------

void CSortListCtrl::OnHeaderClicked(NMHDR* header, LRESULT* result) {
  auto* nm = reinterpret_cast<NMHEADER*>(header);
  *result = 0;
  // Button 0 is the left one.
  if (nm->iButton != 0 || !m_bSortable) return;
  SortByClick(nm->iItem);
}

// Prepares the remembered state so that the click step gives the wanted direction. Mode 2 forgets
// the sorted column, so the result is ascending. Mode 0 pretends that the column is already
// ascending, so the step turns it to descending. Other modes behave like a click.
void CSortListCtrl::SortColumn(int column, int mode) {
  if (!m_bSortable || column < 0 || column >= static_cast<int>(m_kinds.size())) return;
  if (mode == 2) {
    m_nSortedColumn = -1;
  } else if (mode == 0) {
    m_nSortedColumn = column;
    m_bAscending = TRUE;
  }
  SortByClick(column);
}

// The header-click steps. A column for which no kind was given is not sorted.
void CSortListCtrl::SortByClick(int column) {
  if (column < 0 || column >= static_cast<int>(m_kinds.size())) return;
  m_bSorting = TRUE;
  m_bAscending = column == m_nSortedColumn ? !m_bAscending : TRUE;
  m_nSortedColumn = column;
  int rows = GetItemCount();
  // Sized once and not changed afterwards, because the rows will hold pointers to its elements.
  std::vector<SortRecord> records(static_cast<std::size_t>(rows));
  for (int i = 0; i < rows; ++i) {
    SortRecord& r = records[static_cast<std::size_t>(i)];
    r.itemData = static_cast<LPARAM>(GetItemData(i));
    r.text = GetItemText(i, column);
    r.reference = m_reference;
    // The control passes only item data to the comparison, so each row temporarily carries a
    // pointer to its record. The caller's own value waits in the record.
    SetItemData(i, reinterpret_cast<DWORD_PTR>(&r));
  }
  // Packs kind and direction into one parameter; kind 1 ascending becomes 257. CompareRows takes
  // it apart again.
  SortItems(&CSortListCtrl::CompareRows, static_cast<DWORD_PTR>(m_kinds[static_cast<std::size_t>(column)]) * 256 + (m_bAscending ? 1 : 0));
  // The pointers have moved with their rows, so each row gets back its own value at its new
  // position. This has to happen before the records go out of scope, or the rows would keep
  // dangling pointers.
  for (int i = 0; i < rows; ++i) {
    auto* r = reinterpret_cast<SortRecord*>(GetItemData(i));
    SetItemData(i, static_cast<DWORD_PTR>(r->itemData));
  }
  m_bSorting = FALSE;
}

int CALLBACK CSortListCtrl::CompareRows(LPARAM a, LPARAM b, LPARAM param) {
  int kind = static_cast<int>(param / 256);
  // Descending order is the ascending result with its sign reversed.
  int sign = (param & 0xFF) ? 1 : -1;
  return CompareTexts(kind, *reinterpret_cast<const SortRecord*>(a), *reinterpret_cast<const SortRecord*>(b)) * sign;
}

int CSortListCtrl::CompareTexts(int kind, const SortRecord& a, const SortRecord& b) {
  switch (kind) {
    case SORT_STRING: return Sign(std::strcmp(a.text, b.text));
    case SORT_STRING_NOCASE: return Sign(a.text.CompareNoCase(b.text));
    // Compares by value, so "9" comes before "10", which the string kinds would order the other
    // way. Text without a leading number counts as 0.
    case SORT_INTEGER: {
      long long x = IntegerValue(a.text), y = IntegerValue(b.text);
      return x < y ? -1 : x > y ? 1 : 0;
    }
    case SORT_DATETIME:
    case SORT_DATETIME_REF: {
      COleDateTime x, y;
      if (!x.ParseDateTime(a.text) || !y.ParseDateTime(b.text)) return 0;
      return x < y ? -1 : 1;
    }
    case SORT_DOUBLE: return std::atof(b.text) > std::atof(a.text) ? -1 : 1;
  }
  return 0;
}

// ---- drawing --------------------------------------------------------------------

void CSortListCtrl::DrawItem(LPDRAWITEMSTRUCT dis) {
  CDC* dc = CDC::FromHandle(dis->hDC);
  int item = static_cast<int>(dis->itemID);
  LVITEM lvi{};
  lvi.mask = LVIF_IMAGE | LVIF_STATE;
  lvi.iItem = item;
  lvi.stateMask = 0xFFFF;
  GetItem(&lvi);
  bool focused = ::GetFocus() == m_hWnd;
  // A drop target is highlighted regardless of focus. A selected row needs the focus unless the
  // list has the style that shows selections permanently.
  bool highlighted = (lvi.state & LVIS_DROPHILITED) ||
                     ((lvi.state & LVIS_SELECTED) && (focused || (GetStyle() & LVS_SHOWSELALWAYS)));

  CRect bounds, label, icon, client;
  GetItemRect(item, bounds, LVIR_BOUNDS);
  GetItemRect(item, label, LVIR_LABEL);
  GetItemRect(item, icon, LVIR_ICON);
  GetClientRect(&client);
  int margin = dc->GetTextExtent(" ", 1).cx * 2;
  CString text = GetItemText(item, 0);

  CRect highlight;
  // The normal type covers just the text of the first column: with the label starting at 20, a
  // text width of 50 and a margin of 8, the highlight ends at 78 unless the label ends earlier.
  // The other types cover all columns or reach to the window's right edge.
  switch (m_nHighlight) {
    case HIGHLIGHT_ALLCOLUMNS: highlight = bounds; break;
    case HIGHLIGHT_ROW:
      highlight = bounds;
      highlight.right = client.right;
      break;
    default: {
      highlight = label;
      int width = dc->GetTextExtent(text).cx + margin;
      if (label.left + width < label.right) highlight.right = label.left + width;
      break;
    }
  }

  COLORREF oldText = dc->GetTextColor();
  COLORREF oldBack = dc->GetBkColor();
  if (highlighted) {
    dc->SetTextColor(::GetSysColor(COLOR_HIGHLIGHTTEXT));
    dc->SetBkColor(::GetSysColor(COLOR_HIGHLIGHT));
    CBrush brush(::GetSysColor(COLOR_HIGHLIGHT));
    dc->FillRect(highlight, &brush);
  } else {
    CBrush brush(::GetSysColor(COLOR_WINDOW));
    dc->FillRect(highlight, &brush);
  }

  // Clips to the first column, so that neither the images nor the text, which is drawn without
  // clipping of its own, run into the next one. RestoreDC lifts the clip before the other columns
  // are drawn.
  int saved = dc->SaveDC();
  int firstWidth = GetColumnWidth(0);
  dc->IntersectClipRect(bounds.left, bounds.top, bounds.left + firstWidth, bounds.bottom);
  if (lvi.state & LVIS_STATEIMAGEMASK) {
    // The state bits hold a number counted from one, with zero for no image, while the image list
    // counts from zero: 0x2000 means number 2, index 1.
    int image = static_cast<int>((lvi.state & LVIS_STATEIMAGEMASK) >> 12) - 1;
    if (CImageList* states = GetImageList(LVSIL_STATE)) states->Draw(dc, image, CPoint(bounds.left, bounds.top), ILD_TRANSPARENT);
  }
  if (CImageList* images = GetImageList(LVSIL_SMALL)) {
    UINT style = ILD_TRANSPARENT | (highlighted ? ILD_BLEND50 : 0) | (lvi.state & LVIS_OVERLAYMASK);
    images->Draw(dc, lvi.iImage, CPoint(icon.left, icon.top), style);
  }
  CRect textRect = label;
  textRect.left += margin / 2;
  textRect.right -= margin;
  dc->DrawText(text, textRect, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP | DT_VCENTER | DT_END_ELLIPSIS);
  dc->RestoreDC(saved);

  // The highlight ended inside the first column, so the remaining columns need the normal colours
  // to be readable on the plain background.
  if (m_nHighlight == HIGHLIGHT_NORMAL) {
    dc->SetTextColor(::GetSysColor(COLOR_WINDOWTEXT));
    dc->SetBkColor(::GetSysColor(COLOR_WINDOW));
  }

  // Starts as column 0 and moves right by one column per step. With widths 50 and 100 and the row
  // starting at 0, column 1 spans 50 to 150. The move comes before the test for empty text, so
  // that an empty cell still takes up its space.
  CRect cell = bounds;
  cell.right = bounds.left + firstWidth;
  int columns = ColumnCount();
  for (int c = 1; c < columns; ++c) {
    LVCOLUMN col{};
    col.mask = LVCF_FMT | LVCF_WIDTH;
    if (!GetColumn(c, &col)) break;
    cell.left = cell.right;
    cell.right += col.cx;
    CString cellText = GetItemText(item, c);
    if (cellText.IsEmpty()) continue;
    UINT align = DT_LEFT;
    switch (col.fmt & LVCFMT_JUSTIFYMASK) {
      case LVCFMT_RIGHT: align = DT_RIGHT; break;
      case LVCFMT_CENTER: align = DT_CENTER; break;
    }
    CRect t = cell;
    t.left += margin;
    t.right -= margin;
    dc->DrawText(cellText, t, align | DT_SINGLELINE | DT_NOPREFIX | DT_VCENTER | DT_END_ELLIPSIS);
  }

  if ((lvi.state & LVIS_FOCUSED) && focused) dc->DrawFocusRect(highlight);
  // The device context belongs to the caller and must get its colours back.
  dc->SetTextColor(oldText);
  dc->SetBkColor(oldBack);
}

void CSortListCtrl::OnPaint() {
  // A full-row highlight extends past the last column, where the control does not repaint by
  // itself when a row changes. The strip is invalidated before the default painting so that it
  // falls into the same pass. The first row is enough to measure, as all rows end at the same
  // column.
  if (m_nHighlight == HIGHLIGHT_ROW && GetItemCount() > 0) {
    CRect bounds, client;
    GetItemRect(0, bounds, LVIR_BOUNDS);
    GetClientRect(&client);
    if (bounds.right < client.right) {
      CRect strip(bounds.right, client.top, client.right, client.bottom);
      InvalidateRect(strip, FALSE);
    }
  }
  Default();
}

// The focused row is repainted because of its focus frame. The selected rows follow only when
// their highlight depends on focus, the same condition that DrawItem tests.
void CSortListCtrl::RepaintSelectedItems() {
  CRect r;
  int focus = GetNextItem(-1, LVNI_FOCUSED);
  if (focus != -1 && GetItemRect(focus, r, LVIR_BOUNDS)) InvalidateRect(r, FALSE);
  if (!(GetStyle() & LVS_SHOWSELALWAYS)) {
    for (int i = GetNextItem(-1, LVNI_SELECTED); i != -1; i = GetNextItem(i, LVNI_SELECTED))
      if (GetItemRect(i, r, LVIR_BOUNDS)) InvalidateRect(r, FALSE);
  }
  UpdateWindow();
}

void CSortListCtrl::OnSetFocus(CWnd* oldWnd) {
  CListCtrl::OnSetFocus(oldWnd);
  // Focus coming from a child of the list, such as the label edit box, does not count as a change.
  // OnKillFocus treats the opposite direction alike.
  if (oldWnd && oldWnd->m_hWnd && ::IsChild(m_hWnd, oldWnd->m_hWnd)) return;
  if ((GetStyle() & LVS_TYPEMASK) == LVS_REPORT) RepaintSelectedItems();
}

void CSortListCtrl::OnKillFocus(CWnd* newWnd) {
  CListCtrl::OnKillFocus(newWnd);
  if (newWnd && newWnd->m_hWnd && ::IsChild(m_hWnd, newWnd->m_hWnd)) return;
  if ((GetStyle() & LVS_TYPEMASK) == LVS_REPORT) RepaintSelectedItems();
}

void CSortListCtrl::OnLButtonDown(UINT flags, CPoint point) {
  UINT hit = 0;
  int item = HitTest(point, &hit);
  // The flag for the state icon shares its value with the one for a point above the list, so a
  // valid item must be checked as well.
  if (item != -1 && (hit & LVHT_ONITEMSTATEICON)) {
    UINT image = GetItemState(item, LVIS_STATEIMAGEMASK) >> 12;
    // Image 2 becomes 1 and anything else becomes 2, as with a check box. The base handler still
    // runs afterwards, so the click also selects as usual.
    SetItemState(item, INDEXTOSTATEIMAGEMASK(image == 2 ? 1 : 2), LVIS_STATEIMAGEMASK);
  }
  CListCtrl::OnLButtonDown(flags, point);
}
