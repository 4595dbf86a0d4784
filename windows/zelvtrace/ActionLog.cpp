/*
 * Keeps the log text in memory and adds this run's entries to the file on Save. Load comes before
 * the first Add, because it replaces the whole text but not the entries still waiting to be saved.
 * Add feeds both the text and those entries, and Save writes only the latter.
 */
#include "windows/zelvtrace/ActionLog.h"

#include <cstdio>
#include <vector>

#include "platform/win32/File.h"
#include "platform/win32/Handles.h"
#include "platform/win32/System.h"
#include "platform/win32/Time.h"

namespace {

std::string ReadAll(const std::string& path) {
  // Sharing for writing lets the file be opened while another instance has it open to append.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  std::string text(GetFileSize(h, nullptr), '\0');
  DWORD got = 0;
  if (!text.empty()) ReadFile(h, text.data(), static_cast<DWORD>(text.size()), &got, nullptr);
  CloseHandle(h);
  // Cut to the bytes really read, so a failed read gives an empty text and not a run of zeros.
  text.resize(got);
  return text;
}

bool WriteWhole(const std::string& path, const std::string& text, DWORD disposition, DWORD access) {
  HANDLE h = CreateFileA(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = text.empty() || WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(h);
  return ok && written == text.size();
}

}  // namespace

CActionLog::CActionLog() {
  char dir[MAX_PATH] = {};
  GetSystemDirectoryA(dir, sizeof dir);
  path_ = std::string(dir) + "\\ZTrace.log";
}

void CActionLog::Load() {
  // Line by line: every line ends with CR LF.
  std::string file = ReadAll(path_);
  text_.clear();
  std::size_t at = 0;
  while (at < file.size()) {
    std::size_t nl = file.find('\n', at);
    std::string line = file.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A last line without a line end gets one here, so the next entry starts on its own line in
    // the window.
    text_ += line + "\r\n";
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
}

std::string CActionLog::Prefix() {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  char time[32];
  std::snprintf(time, sizeof time, "%02u:%02u:%02u", t.wHour, t.wMinute, t.wSecond);
  char prefix[40];
  std::snprintf(prefix, sizeof prefix, "%.8s -> ", time);
  return prefix;
}

void CActionLog::Add(const std::string& entry) {
  text_ += entry;
  added_ += entry;
}

void CActionLog::Save() {
  if (added_.empty()) return;
  if (!WriteWhole(path_, added_, OPEN_ALWAYS, FILE_APPEND_DATA)) return;
  // Reached only after a successful write; otherwise the entries stay and a later Save can try
  // again.
  added_.clear();
  std::string file = ReadAll(path_);
  if (file.size() <= kMaxFileSize) return;
  // The newest lines, whole, in three quarters of the limit.
  std::size_t cut = file.size() - kMaxFileSize * 3 / 4;
  // The cut usually falls inside a line, so the kept part starts after the next line feed. With
  // 1,100,000 bytes the cut is at 313,568, leaving at most 786,432.
  std::size_t nl = file.find('\n', cut);
  if (nl != std::string::npos) WriteWhole(path_, file.substr(nl + 1), CREATE_ALWAYS, GENERIC_WRITE);
}
