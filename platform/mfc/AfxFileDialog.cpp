/*
 * Replies to a file dialog from a queue instead of showing a window. The constructor points m_ofn
 * at the object's own buffer and strings, and callers may change m_ofn before DoModal. DoModal
 * records the request, takes the answer and keeps the chosen path in m_strPath, from which the Get
 * methods cut their parts.
 */
#include <cstring>

#include "platform/mfc/AfxDlgs.h"
#include "platform/mfc/Internal.h"

CFileDialog::CFileDialog(BOOL openFileDialog, LPCTSTR defaultExtension, LPCTSTR fileName, DWORD flags, LPCTSTR filter,
                         CWnd* parent)
    : m_bOpen(openFileDialog), m_strDefExt(defaultExtension), m_strFileName(fileName), m_strFilter(filter) {
  m_pParentWnd = parent;
  m_ofn.lStructSize = sizeof m_ofn;
  m_ofn.Flags = flags;
  m_ofn.lpstrFile = m_szFile;
  m_ofn.nMaxFile = sizeof m_szFile;
  m_ofn.lpstrDefExt = m_strDefExt.IsEmpty() ? nullptr : m_strDefExt.GetString();
  m_ofn.lpstrFilter = m_strFilter.IsEmpty() ? nullptr : m_strFilter.GetString();
  std::snprintf(m_szFile, sizeof m_szFile, "%s", fileName ? fileName : "");
}

INT_PTR CFileDialog::DoModal() {
  mfc::FileDialogRecord rec;
  rec.open = m_bOpen != FALSE;
  rec.defaultExtension = m_strDefExt.str();
  rec.fileName = m_ofn.lpstrFile ? m_ofn.lpstrFile : "";
  rec.initialDir = m_ofn.lpstrInitialDir ? m_ofn.lpstrInitialDir : "";
  rec.filter = m_strFilter.str();
  mfc::FileDialogAnswer answer;
  bool taken = mfc::detail::TakeFileDialogAnswer(&answer, (m_bOpen ? "open " : "save as ") + rec.fileName);
  // With nothing queued the dialog counts as cancelled, and the record is still stored.
  if (!taken) answer.ok = false;
  rec.answer = answer;
  mfc::detail::Ui().fileDialogs.push_back(rec);
  if (!answer.ok) return IDCANCEL;
  m_strPath = answer.path.c_str();
  int slash = m_strPath.ReverseFind('\\');
  // ReverseFind gives -1 without a backslash, so the search then starts at 0. Only the name is
  // searched for a dot: C:\a.b\log with extension txt becomes C:\a.b\log.txt.
  if (!m_strDefExt.IsEmpty() && m_strPath.Mid(slash + 1).Find('.') == -1) m_strPath += "." + m_strDefExt;
  if (m_ofn.lpstrFile && m_ofn.nMaxFile) std::snprintf(m_ofn.lpstrFile, m_ofn.nMaxFile, "%s", m_strPath.GetString());
  return IDOK;
}

CString CFileDialog::GetFileName() const { return m_strPath.Mid(m_strPath.ReverseFind('\\') + 1); }

CString CFileDialog::GetFileExt() const {
  CString name = GetFileName();
  int dot = name.ReverseFind('.');
  return dot == -1 ? CString() : name.Mid(dot + 1);
}

CString CFileDialog::GetFileTitle() const {
  CString name = GetFileName();
  // The last dot decides, so a.tar.gz has the title a.tar and the extension gz.
  int dot = name.ReverseFind('.');
  return dot == -1 ? name : name.Left(dot);
}

CString CFileDialog::GetFolderPath() const {
  int slash = m_strPath.ReverseFind('\\');
  return slash == -1 ? CString() : m_strPath.Left(slash);
}
