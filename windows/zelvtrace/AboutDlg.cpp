/*
 * Fills the about box from the version block of the running program. OnInitDialog loads the block
 * once and VersionString picks single strings out of it; a missing block or string leaves its text
 * empty and the box still opens.
 */
#include "windows/zelvtrace/AboutDlg.h"

#include <string>
#include <vector>

#include "platform/win32/Loader.h"
#include "platform/win32/Version.h"
#include "windows/zelvtrace/TraceResources.h"
#include "windows/zelvtrace/ZTrace.h"

namespace {
CString VersionString(const std::vector<char>& block, const char* name) {
  std::string path = std::string("\\StringFileInfo\\") + kVersionBlock + "\\" + name;
  LPVOID value = nullptr;
  UINT length = 0;
  // The value found points into the block, so it is copied into a CString before the block goes
  // away.
  if (block.empty() || !VerQueryValueA(block.data(), path.c_str(), &value, &length)) return CString();
  return CString(static_cast<const char*>(value));
}
}  // namespace

BOOL CAboutDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetWindowText(TraceText(IDS_TITLE));
  char file[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, file, sizeof file);
  DWORD handle = 0;
  std::vector<char> block(GetFileVersionInfoSizeA(file, &handle));
  // A failed read empties the block, so that the lookups below do not search a buffer without
  // valid contents.
  if (!block.empty() && !GetFileVersionInfoA(file, handle, static_cast<DWORD>(block.size()), block.data())) block.clear();
  CString version = "Zelvanour Trace , Version: ";
  version += VersionString(block, "FileVersion");
  SetDlgItemText(IDC_ABOUT_VERSION, version);
  SetDlgItemText(IDC_ABOUT_LEGAL, VersionString(block, "LegalCopyright"));
  SetDlgItemText(IDC_ABOUT_COMMENTS, VersionString(block, "Comments"));
  return TRUE;
}
