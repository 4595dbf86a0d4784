/*
 * Appends one-line records to a text file and reads them back into a list view, newest first. A
 * write builds the whole record and hands it to the file in a single call, on a handle opened for
 * that record only. A reading goes block by block: ShowActivityLog cuts each block behind its last
 * line feed, ParseChunk splits it into lines, and AddLine filters a line and inserts it at row 0,
 * which turns the file's order round. File name, module id, filter and view sit in one state
 * object per process, so the setters affect the calling process only.
 */
#include "windows/zelvisdn/model/ActivityLog.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/win32/Error.h"
#include "platform/win32/File.h"
#include "platform/win32/Handles.h"
#include "platform/win32/Sync.h"
#include "platform/win32/System.h"
#include "platform/win32/Time.h"
#include "platform/world/World.h"

namespace {

// A block has to hold at least one line feed. Written lines have at most 511 bytes, so a full
// block that begins at a line start holds two of them whole.
constexpr DWORD kChunk = 1024;

// The log's per-process state (the library's data in each process).
struct ActivityLogState {
  ActivityLogState() { InitializeCriticalSection(&lock); }
  ~ActivityLogState() { DeleteCriticalSection(&lock); }
  std::string fileName = "c:\\activitylog.txt";
  BYTE moduleId = 1;
  BYTE filter = 0;
  IActivityLogView* view = nullptr;
  // Stays false until a newer-only showing gets through its read loop. Until then lastShown is not
  // consulted and the file is read whatever its time.
  bool shown = false;
  FILETIME lastShown{};
  CRITICAL_SECTION lock;
};

// Looks the state up at each call, because the current process can change between two calls. A
// reference must not be kept across such a change.
ActivityLogState& State() {
  emu::Process* process = emu::CurrentProcess();
  return process->Local<ActivityLogState>();
}

std::string DefaultFile() {
  char dir[MAX_PATH];
  GetSystemDirectoryA(dir, sizeof dir);
  return std::string(dir) + "\\Zelvanour.log";
}

// One record per line: breaks inside the text become " | ", trailing ones go.
std::string OneLine(const std::string& text) {
  std::size_t end = text.size();
  while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
  std::string out;
  for (std::size_t i = 0; i < end; ++i) {
    char c = text[i];
    if (c != '\r' && c != '\n') {
      out += c;
      continue;
    }
    // CR LF counts as one break: "a\r\nb" becomes "a | b", while "a\n\nb" has two breaks and gets
    // two separators.
    if (c == '\r' && i + 1 < end && text[i + 1] == '\n') ++i;
    out += " | ";
  }
  return out;
}

// "%c" of the C runtime's default locale.
std::string FormatTime(const FILETIME& utc) {
  FILETIME local;
  SYSTEMTIME t;
  FileTimeToLocalFileTime(&utc, &local);
  FileTimeToSystemTime(&local, &t);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02u/%02u/%02u %02u:%02u:%02u", unsigned{t.wMonth}, unsigned{t.wDay},
                unsigned{t.wYear} % 100, unsigned{t.wHour}, unsigned{t.wMinute}, unsigned{t.wSecond});
  return buf;
}

// The length passed in is that of the first field, so a field shorter than two characters is
// rejected without reading past it. "0301" gives 3.
unsigned ModuleOf(const char* line, std::size_t length, bool& valid) {
  valid = length >= 2 && line[0] >= '0' && line[0] <= '9' && line[1] >= '0' && line[1] <= '9';
  return valid ? unsigned(line[0] - '0') * 10 + unsigned(line[1] - '0') : 0;
}

// One line without its end: module and level, then time, category and the
// text, which runs to the end of the line (tabs included).
void AddLine(ActivityLogState& s, const char* line, std::size_t length) {
  std::size_t tab = std::string_view(line, length).find('\t');
  // A line without a tab, such as an empty one, gives no row even when no filter is set.
  if (tab == std::string_view::npos) return;
  if (s.filter != 0) {
    bool valid = false;
    unsigned module = ModuleOf(line, tab, valid);
    if (!valid || module != s.filter) return;
  }
  std::string fields[3];
  std::size_t start = tab + 1;
  // Fields that are missing stay empty. A tab as the last character leaves start equal to length,
  // which still yields an empty field; after that start is length + 1 and the loop ends.
  for (int f = 0; f < 3 && start <= length; ++f) {
    std::size_t end = f < 2 ? std::string_view(line, length).find('\t', start) : std::string_view::npos;
    if (end == std::string_view::npos) end = length;
    fields[f].assign(line + start, end - start);
    start = end + 1;
  }
  if (!s.view) return;
  // The insertion pushes the earlier rows down, so the new row is row 0 for the two calls that
  // follow.
  s.view->InsertItem(0, fields[0].c_str());
  s.view->SetItemText(0, 1, fields[1].c_str());
  s.view->SetItemText(0, 2, fields[2].c_str());
}

// Parses the complete lines of a chunk (a line ends at CR LF, LF or CR) and
// returns the bytes consumed.
std::size_t ParseChunk(ActivityLogState& s, const char* data, std::size_t size, bool fileStart) {
  std::size_t i = 0;
  // The byte pair FF FE counts as a mark only at the start of the file. Left in place, it would
  // stand where the module digits are expected and a filter would drop the first line.
  if (fileStart && size >= 2 && static_cast<unsigned char>(data[0]) == 0xFF &&
      static_cast<unsigned char>(data[1]) == 0xFE)
    i = 2;
  std::size_t consumed = i;
  while (i < size) {
    std::size_t end = i;
    while (end < size && data[end] != '\r' && data[end] != '\n') ++end;
    if (end == size) break;
    AddLine(s, data + i, end - i);
    i = end + 1;
    if (data[end] == '\r' && i < size && data[i] == '\n') ++i;
    consumed = i;
  }
  return consumed;
}

}  // namespace

CActivityLogException::CActivityLogException(DWORD error) : number_(error) {
  char buf[512];
  // No arguments are passed, so placeholders in the system's text have to stay as they are. When
  // no text is found the length is 0 and text_ is empty.
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, buf,
                           sizeof buf, nullptr);
  text_.assign(buf, n);
}

void InitActivityLog(const std::string& fileName, BYTE moduleId) {
  auto& s = State();
  s.fileName = fileName.empty() ? DefaultFile() : fileName;
  if (moduleId != 0) s.moduleId = moduleId;
}

void SetActivityLogFile(const std::string& fileName) {
  State().fileName = fileName.empty() ? DefaultFile() : fileName;
}

// Rows already shown stay. After a change the caller needs ShowActivityLog(false, ...), since a
// newer-only call leaves an unchanged file unread.
void SetActivityLogFilter(BYTE moduleId) { State().filter = moduleId; }

// The view is not owned. It has to outlive the showings that follow, or be replaced with null
// first.
void SetActivityLogView(IActivityLogView* view) { State().view = view; }

const std::string& ActivityLogFile() { return State().fileName; }

void WriteActivityLog(const std::string& text, unsigned level, const std::string& category) {
  auto& s = State();
  // Held from taking the time until the file is closed, so that lines from threads of one process
  // stand in the order of their times.
  EnterCriticalSection(&s.lock);
  SYSTEMTIME t;
  GetLocalTime(&t);
  char head[96];
  std::snprintf(head, sizeof head, "%.2u%.2u\t%.2u.%.2u.%.4u %.2u:%.2u:%.2u\t", unsigned{s.moduleId}, level,
                unsigned{t.wDay}, unsigned{t.wMonth}, unsigned{t.wYear}, unsigned{t.wHour}, unsigned{t.wMinute},
                unsigned{t.wSecond});
  std::string line = head + OneLine(category) + "\t" + OneLine(text);
  // Cut long messages at their end and keep the line end.
  if (line.size() > kMaxActivityLogLine - 2) line.resize(kMaxActivityLogLine - 2);
  // The cut above kept two bytes free for this: 509 + 2 = 511.
  line += "\r\n";
  // Appending handles write at the end of the file even when other
  // processes append at the same time.
  HANDLE file = CreateFileA(s.fileName.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    // The line and its end go out in one call; with several, another process's record could land
    // in between.
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
  }
  LeaveCriticalSection(&s.lock);
}

bool ShowActivityLog(bool newerOnly, std::string& created, std::string& lastWritten) {
  auto& s = State();
  HANDLE file = CreateFileA(s.fileName.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    created.clear();
    lastWritten.clear();
    if (s.view) s.view->DeleteAllItems();
    return true;
  }
  auto close = [file] {
    if (!CloseHandle(file)) throw CActivityLogException(GetLastError());
  };
  FILETIME creation{}, written{};
  // Taken before the contents are read: a line appended during the reading makes the file newer
  // than this time, so the next newer-only call reads it again.
  GetFileTime(file, &creation, nullptr, &written);
  if (newerOnly && s.shown && CompareFileTime(&written, &s.lastShown) <= 0) {
    close();
    return true;
  }
  created = FormatTime(creation);
  lastWritten = FormatTime(written);
  if (s.view) s.view->DeleteAllItems();

  DWORD size = GetFileSize(file, nullptr);
  DWORD offset = 0;
  std::vector<char> chunk(kChunk);
  while (offset < size) {
    DWORD got = 0;
    // Each block begins behind the last whole line of the one before, so a line cut by the block's
    // end is read again in full. If the last line feed is byte 1000, the next block starts at
    // offset 1000.
    SetFilePointer(file, static_cast<LONG>(offset), nullptr, FILE_BEGIN);
    if (!ReadFile(file, chunk.data(), kChunk, &got, nullptr) || got == 0) break;
    std::size_t length = got;
    while (length > 0 && chunk[length - 1] != '\n') --length;
    // Also reached by a file whose last line has no line feed, however short that line is.
    // lastShown is not updated, so the next newer-only call tries again.
    if (length == 0) {
      close();
      return false;
    }
    std::size_t consumed = ParseChunk(s, chunk.data(), length, offset == 0);
    if (consumed == 0) {
      close();
      return false;
    }
    offset += static_cast<DWORD>(consumed);
  }
  // A full showing does not move the mark that newer-only calls compare with.
  if (newerOnly) {
    s.lastShown = written;
    s.shown = true;
  }
  close();
  return true;
}

bool ShowActivityLog(std::string& created, std::string& lastWritten) {
  return ShowActivityLog(true, created, lastWritten);
}
