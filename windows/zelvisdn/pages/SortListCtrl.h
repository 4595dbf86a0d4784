#pragma once
// The list control of the pages' tables: whole-row highlighting drawn by the
// control itself, sorting by header click, and row helpers.
#include <initializer_list>
#include <vector>

#include "platform/mfc/AfxCmn.h"
#include "platform/mfc/AfxDisp.h"

// One cell of a row to add; a skipped cell takes no column.
struct CSortListCell {
  DWORD dwValue = 0;  // not used by the control
  CString strText;
  BYTE bSkip = 0;

  CSortListCell() = default;
  CSortListCell(LPCTSTR text, BYTE skip = 0) : strText(text), bSkip(skip) {}         // NOLINT
  CSortListCell(const CString& text, BYTE skip = 0) : strText(text), bSkip(skip) {}  // NOLINT
};

class CSortListCtrl : public CListCtrl {
 public:
  // How a selected row is highlighted.
  enum { HIGHLIGHT_NORMAL = 0, HIGHLIGHT_ALLCOLUMNS = 1, HIGHLIGHT_ROW = 2 };
  // What the texts of a column are compared as.
  enum {
    SORT_STRING = 0,
    SORT_STRING_NOCASE = 1,
    SORT_INTEGER = 2,
    SORT_DATETIME = 3,
    SORT_NONE = 4,
    SORT_DOUBLE = 5,
    SORT_DATETIME_REF = 6,
  };

  CSortListCtrl();
  ~CSortListCtrl() override;

  BYTE SetHighlightType(BYTE type);
  BOOL SetSortable(BOOL sortable);
  BOOL SetColumnKinds(const BYTE* kinds, int count);
  BOOL SetColumnKinds(const int* kinds, int count);
  BOOL SetColumnKinds(std::initializer_list<int> kinds);

  BOOL AddRow(int position, const CSortListCell* cells, int count);
  BOOL AddRow(int position, std::initializer_list<CSortListCell> cells);
  int GetFirstSelectedRow() const;
  int GetSelectedRows(CArray<int, int>& rows) const;
  int DeleteSelectedRows();
  void AutoSizeColumns(int column = -1, int extraWidth = 20);
  // Mode 2: ascending by the column (as a first header click); mode 0: the
  // click steps as if the column were sorted ascending already (descending);
  // other modes: the click steps unchanged.
  void SortColumn(int column, int mode);

  BYTE GetHighlightType() const { return m_nHighlight; }
  BOOL IsSortable() const { return m_bSortable; }
  int GetSortedColumn() const { return m_nSortedColumn; }
  BOOL IsAscending() const { return m_bAscending; }
  BOOL IsSorting() const { return m_bSorting; }

 protected:
  void DrawItem(LPDRAWITEMSTRUCT dis) override;
  afx_msg void OnHeaderClicked(NMHDR* header, LRESULT* result);
  afx_msg void OnPaint();
  afx_msg void OnSetFocus(CWnd* oldWnd);
  afx_msg void OnKillFocus(CWnd* newWnd);
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  DECLARE_MESSAGE_MAP()

 private:
  struct SortRecord {
    LPARAM itemData;
    CString text;
    COleDateTime reference;
  };
  static int CALLBACK CompareRows(LPARAM a, LPARAM b, LPARAM param);
  static int CompareTexts(int kind, const SortRecord& a, const SortRecord& b);
  void SortByClick(int column);
  void RepaintSelectedItems();
  int ColumnCount() const;

  BYTE m_nHighlight = HIGHLIGHT_NORMAL;
  BOOL m_bSortable = FALSE;
  std::vector<BYTE> m_kinds;
  int m_nSortedColumn = -1;
  BOOL m_bAscending = TRUE;
  BOOL m_bSorting = FALSE;
  COleDateTime m_reference;
};
