#pragma once
// The configuration window: the tree of pages on the left, one page at a
// time on the right, OK, Cancel and Apply over the whole model.
#include <memory>
#include <vector>

#include "platform/mfc/AfxCmn.h"
#include "platform/mfc/AfxWin.h"
#include "windows/zelvisdn/model/ConfigApp.h"
#include "windows/zelvisdn/pages/ConfigPages.h"
#include "windows/zelvisdn/pages/Resource.h"

class DataBrowser;
class CProgressDlg;
class CWaitDlg;

// Controls of the window.
constexpr int IDC_PAGE_TREE = 1001;
constexpr int IDC_APPLY = 1003;
constexpr int IDC_LANGUAGE_SELECTOR = 1089;
constexpr int IDC_LANGUAGE_SET = 1194;
constexpr int IDC_MAIN_BITMAP = 1090;
constexpr unsigned IDB_MAIN = 1048;

class CConfigMainDlg : public CDialog, public IConfigMainWindow {
 public:
  enum { IDD = IDD_CONFIG_MAIN };

  explicit CConfigMainDlg(CWnd* parent = nullptr);
  ~CConfigMainDlg() override;

  void EnableApply(bool enable) override;
  void EnableOK(bool enable) override;
  void EnableCancelButton(bool enable) override;
  void TransferAllPages();

  // The page of a kind, null while it has not been made.
  CDialog* Page(int kind) const;
  int CurrentKind() const { return m_nCurrentKind; }

  // The dialogs a page runs, one of each at a time (null when none runs).
  CProgressDlg* m_pProgressDlg = nullptr;
  CWaitDlg* m_pWaitDlg = nullptr;

 protected:
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  void OnOK() override;
  void OnCancel() override;
  afx_msg void OnApply();
  afx_msg void OnSelChanged(NMHDR* header, LRESULT* result);
  afx_msg void OnLButtonUp(UINT flags, CPoint point);
  afx_msg void OnSetLanguage();
  afx_msg void OnDestroy();
  DECLARE_MESSAGE_MAP()

 private:
  struct Node {
    HTREEITEM item;
    int kind;
  };
  HTREEITEM AddNode(UINT caption, int kind, HTREEITEM parent = nullptr);
  void FillTree();
  void FillTreeAll();
  void BeginTree();
  void EndTree();
  void ShowPage(int kind);
  void HidePage();
  void DestroyPages();
  std::string Text(UINT id) const;

  CConfigApp* m_pApp = nullptr;
  DataBrowser* m_pModel = nullptr;
  CTreeCtrl m_tree;
  int m_nCurrentKind = -1;
  std::unique_ptr<CDialog> m_pages[PAGE_KIND_LIMIT];
  HTREEITEM m_hSelected = nullptr;
  std::vector<Node> m_nodes;
  HICON m_hIcon = nullptr;
  int m_nLanguage = 0;
  BYTE m_bSelectorShown = 0;
};

void AddConfigMainDlgResources(mfc::ResourceTable& table);
