#pragma once
// The activity log: a text file of one-line records that the control panel
// (module 3) and the sharing side (module 2) append to, and the reader that
// shows one module's lines in a list view, newest first.
//
// Line: "%.2u%.2u\t%s\t%s\t%s\r\n" with module id, level, local time
// ("%.2u.%.2u.%.4u %.2u:%.2u:%.2u": day, month, year, hour, minute, second),
// category and text; at most 511 characters with the line end. The state
// (file, module id, filter, view) is per process.
#include <string>

#include "platform/win32/Win32Types.h"

// Raised by the reader when the log file cannot be closed; carries the
// Win32 error and the system's text for it.
class CActivityLogException {
 public:
  explicit CActivityLogException(DWORD error);
  DWORD GetNumber() const { return number_; }
  const std::string& GetText() const { return text_; }

 private:
  DWORD number_;
  std::string text_;
};

// The part of a list control that the reader fills: rows are inserted at
// index 0 and get column 0 (time), 1 (category) and 2 (text).
class IActivityLogView {
 public:
  virtual ~IActivityLogView() = default;
  virtual void DeleteAllItems() = 0;
  virtual int InsertItem(int index, const char* text) = 0;
  virtual void SetItemText(int item, int subItem, const char* text) = 0;
};

constexpr unsigned kMaxActivityLogLine = 511;

// Empty name: "Zelvanour.log" in the system directory. A module id of 0
// keeps the current one (1 until the log is started).
void InitActivityLog(const std::string& fileName, BYTE moduleId);
void SetActivityLogFile(const std::string& fileName);  // empty: as InitActivityLog
void SetActivityLogFilter(BYTE moduleId);               // 0 = every module
void SetActivityLogView(IActivityLogView* view);
const std::string& ActivityLogFile();

// Appends one line with the current module id. Line breaks inside the text
// become " | " and every line ends in CR LF, so that one record stays one
// line. A file that cannot be opened loses the line silently.
void WriteActivityLog(const std::string& text, unsigned level, const std::string& category);

// Fills the view from the file. A file that is missing or cannot be opened
// gives an empty view, empty texts and true. With newerOnly, a file whose
// last-write time is not later than at the previous newer-only showing
// leaves the view and both texts alone and returns true. Otherwise the
// creation and last-write times come back in the form of "%c" and the view
// holds the filter's lines; false when a block of 1,024 bytes holds no line
// feed (the rows read so far stay).
bool ShowActivityLog(bool newerOnly, std::string& created, std::string& lastWritten);
bool ShowActivityLog(std::string& created, std::string& lastWritten);  // newer-only
