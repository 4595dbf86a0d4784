// The library trace: lines to the debugger output or, with bit 31 of the
// trace value, appended to the trace file under the machine-wide mutex.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/win32/Debug.h"
#include "platform/win32/File.h"
#include "platform/win32/Handles.h"
#include "platform/win32/Time.h"
#include "platform/win32/WaitObjects.h"
#include "windows/capi2032/CapiDll.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/capitrace/CapiTrace.h"

namespace capi2032 {

namespace {

// Trace output is filtered by a value in the shared section, so a change there takes effect in
// each process that has the library loaded. DBGPrint formats one bounded line, HexLines feeds it
// dump lines, and DumpCapi_Uli decodes a whole message into the caller's buffer and emits it piece
// by piece. The file path runs in a fixed order: take the mutex, open, append, close, release.
// ApplicationData stands apart and only locates the data block of a message.
constexpr DWORD kMutexWaitMs = 5000;
// Holds the head, the text, CR LF and the NUL together.
constexpr std::size_t kLineSize = 512;

DWORD TraceValue() {
  SharedSection* s = Shared();
  // Before the section is mapped the value is 0, which matches no level, so early calls stay
  // silent.
  return s ? s->traceValue : 0;
}

// "CDLL: T:<thread> hh:mm:ss.mmm " and what follows.
int LineHead(char* buffer, std::size_t size, const char* what) {
  SYSTEMTIME t;
  GetLocalTime(&t);
  char clock[24];
  // The remainders keep each field at two digits, so the clock is exactly eight characters, such
  // as 09:05:07.
  std::snprintf(clock, sizeof clock, "%02u:%02u:%02u", t.wHour % 100u, t.wMinute % 100u, t.wSecond % 100u);
  // The result is the length the head wanted, which can exceed the buffer; a caller with a small
  // buffer has to clamp it.
  return std::snprintf(buffer, size, "CDLL: T:%x %.8s.%.3hu %s", static_cast<unsigned>(GetCurrentThreadId()), clock,
                       t.wMilliseconds, what);
}

// Takes the trace mutex; false (with the complaint sent to the debugger)
// when it cannot be had: the caller then writes nothing and releases nothing.
bool TakeMutex(const char* complaint) {
  HANDLE mutex = Dll().traceMutex;
  DWORD r = mutex ? WaitForSingleObject(mutex, kMutexWaitMs) : WAIT_FAILED;
  // An abandoned mutex still passes to the waiter, so it counts as taken. Treating it as a failure
  // would leave it owned and never released.
  if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED_0) return true;
  OutputDebugStringA(complaint);
  return false;
}

void GiveMutex(const char* complaint) {
  // Call this only after TakeMutex returned true, and on the same thread, since a mutex belongs to
  // the thread that took it.
  if (!ReleaseMutex(Dll().traceMutex)) OutputDebugStringA(complaint);
}

HANDLE OpenTraceFile() {
  // Share mode 0 makes a second open fail while this handle is open, so writers have to take turns
  // through the mutex.
  HANDLE f = CreateFileA(kTraceFile, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  // A fresh handle starts at offset 0, and writing there would overwrite older lines.
  if (f != INVALID_HANDLE_VALUE) SetFilePointer(f, 0, nullptr, FILE_END);
  return f;
}

void Append(HANDLE file, const char* text, std::size_t length) {
  DWORD written = 0;
  WriteFile(file, text, static_cast<DWORD>(length), &written, nullptr);
}

}  // namespace

// Takes no mutex itself; DBGPrint holds it around the call.
void DbgWriteToTraceFile(const char* text) {
  HANDLE f = OpenTraceFile();
  if (f == INVALID_HANDLE_VALUE) {
    OutputDebugStringA("DbgWriteToTraceFile: cannot open Trace File");
    return;
  }
  Append(f, text, std::strlen(text));
  CloseHandle(f);
}

void DBGPrint(DWORD level, const char* format, ...) {
  DWORD trace = TraceValue();
  if (!(level & trace)) return;
  char line[kLineSize];
  int head = LineHead(line, sizeof line, "");
  std::size_t at = head > 0 ? static_cast<std::size_t>(head) : 0;
  // The text is cut so that the line end always fits.
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line + at, sizeof line - at - 2, format, args);
  va_end(args);
  // vsnprintf returns the untruncated length, so it is cut to what was stored. With a head of 30,
  // a text of 2000 becomes 512 - 30 - 3 = 479; CR, LF and NUL then take 509, 510 and 511.
  if (n > 0) at += std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - at - 3);
  line[at++] = '\r';
  line[at++] = '\n';
  line[at] = 0;
  if (!(trace & kTraceToFile)) {
    OutputDebugStringA(line);
    return;
  }
  if (!TakeMutex("DBGPrint: WaitForSingleObject(hMutex) failed")) return;
  DbgWriteToTraceFile(line);
  GiveMutex("DBGPrint: ReleaseMutex failed");
}

void HexLines(DWORD level, const std::uint8_t* data, std::size_t length) {
  if (!(level & TraceValue()) || !data) return;
  char line[capitrace::kDumpLineSize];
  for (std::size_t offset = 0; offset < length; offset += 16) {
    // The last line may be short: 20 octets give 16 at offset 0 and 4 at offset 16.
    std::size_t count = std::min<std::size_t>(16, length - offset);
    capitrace::FormatDumpLine(line, sizeof line, data + offset, count, offset, 16, true);
    // The text column can contain percent signs, so the line is passed as an argument and not as
    // the format.
    DBGPrint(level, "%s", line);
  }
}

void DumpCapi_Uli(DWORD level, int direction, const std::uint8_t* message, std::size_t available, char* text,
                  std::size_t textSize) {
  DWORD trace = TraceValue();
  if (!(level & trace) || !message || textSize < 2) return;
  int head = LineHead(text, textSize, direction == 1 ? "PUT: " : "GET: ");
  // Leaves at least one character for the decoder, even if the head filled the buffer.
  std::size_t at = head > 0 ? std::min<std::size_t>(static_cast<std::size_t>(head), textSize - 1) : 0;
  // The form feed marks where one piece ends; eachPiece splits there and drops it from the output.
  capitrace::CapiDecodeMsg(message, available, text + at, textSize - at, "", "\r\n\f");
  auto eachPiece = [text](auto&& write) {
    for (char* piece = text; *piece;) {
      char* end = std::strchr(piece, '\f');
      std::size_t length = end ? static_cast<std::size_t>(end - piece) : std::strlen(piece);
      if (length) write(piece, length);
      if (!end) break;
      piece = end + 1;
    }
  };
  if (!(trace & kTraceToFile)) {
    eachPiece([](char* piece, std::size_t length) {
      char keep = piece[length];
      // The debugger call needs a terminated string, so the separator becomes NUL for the call and
      // is then restored, leaving the caller's text intact.
      piece[length] = 0;
      OutputDebugStringA(piece);
      piece[length] = keep;
    });
    return;
  }
  // One hold of the mutex covers all pieces, so lines of other processes cannot land inside a
  // message.
  if (!TakeMutex("DumpCapi_Uli: WaitForSingleObject(hMutex) failed")) return;
  HANDLE f = OpenTraceFile();
  if (f == INVALID_HANDLE_VALUE) {
    OutputDebugStringA("DumpCapi_Uli: cannot open Trace File");
  } else {
    eachPiece([f](char* piece, std::size_t length) { Append(f, piece, length); });
    CloseHandle(f);
  }
  // Reached whether or not the file opened, so the mutex is given back either way.
  GiveMutex("DumpCapi_Uli: ReleaseMutex failed");
}

DataRef ApplicationData(const std::uint8_t* message) {
  if (!message) return {};
  std::size_t length = capi::GetU16(message + capi::kOffsetLength);
  // A shorter message has no 64-bit pointer field, so reading one would run past its end.
  if (length < capi::kDataB3Length64) return {};
  auto pointer = capi::GetU64(message + capi::kOffsetData64);
  std::size_t count = capi::GetU16(message + capi::kOffsetDataLength);
  if (!pointer || count > zelv::kMaxDataB3Data) return {};
  // The result refers to the data where it lies; nothing is copied, so it is valid only as long as
  // that memory is.
  return {reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(pointer)), count};
}

}  // namespace capi2032
