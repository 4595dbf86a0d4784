/*
 * Provides the last-error calls, a lookup of system message texts and the Local memory pair. The
 * last error lives in the calling process's state, where failures in the other functions also
 * leave their code. FormatMessageA finds a fixed text by its error id and copies it into the
 * caller's buffer or into a block from LocalAlloc, which the caller then gives to LocalFree.
 */
#include "platform/win32/Error.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/win32/ProcessState.h"

using namespace emu::win32;

DWORD GetLastError() { return CallingProcessState().LastError(); }

void SetLastError(DWORD dwErrCode) { CallingProcessState().SetLastError(dwErrCode); }

namespace {

struct SystemMessage {
  DWORD id;
  const char* text;
};

// Texts stand without their line end, which FormatMessageA adds. Ids must be distinct: the search
// does not stop at a match, so a later duplicate would win.
const SystemMessage kSystemMessages[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, "Incorrect function."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough storage is available to process this command."},
    {ERROR_INVALID_DATA, "The data is invalid."},
    {ERROR_SHARING_VIOLATION, "The process cannot access the file because it is being used by another process."},
    {ERROR_LOCK_VIOLATION,
     "The process cannot access the file because another process has locked a portion of the file."},
    {ERROR_HANDLE_EOF, "Reached the end of the file."},
    {ERROR_NOT_SUPPORTED, "The request is not supported."},
    {ERROR_FILE_EXISTS, "The file exists."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_DISK_FULL, "There is not enough space on the disk."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
    {ERROR_MORE_DATA, "More data is available."},
    {ERROR_NO_MORE_ITEMS, "No more data is available."},
    {ERROR_BADKEY, "The configuration registry key is invalid."},
    {ERROR_CANTOPEN, "The configuration registry key could not be opened."},
    {ERROR_KEY_DELETED, "Illegal operation attempted on a registry key that has been marked for deletion."},
    {ERROR_SERVICE_ALREADY_RUNNING, "An instance of the service is already running."},
    {ERROR_SERVICE_DISABLED,
     "The service cannot be started, either because it is disabled or because it has no enabled devices associated "
     "with it."},
    {ERROR_SERVICE_DOES_NOT_EXIST, "The specified service does not exist as an installed service."},
    {ERROR_SERVICE_CANNOT_ACCEPT_CTRL, "The service cannot accept control messages at this time."},
    {ERROR_SERVICE_NOT_ACTIVE, "The service has not been started."},
    {ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, "The service process could not connect to the service controller."},
    {ERROR_SERVICE_MARKED_FOR_DELETE, "The specified service has been marked for deletion."},
};

}  // namespace

// Returns the length without the terminator, or 0 with the last error set. Source, language and
// arguments are ignored.
DWORD FormatMessageA(DWORD dwFlags, LPCVOID, DWORD dwMessageId, DWORD, LPSTR lpBuffer, DWORD nSize, va_list*) {
  if (!(dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) || !lpBuffer) return Fail(ERROR_INVALID_PARAMETER, DWORD{0});
  const char* found = nullptr;
  for (const auto& m : kSystemMessages)
    if (m.id == dwMessageId) found = m.text;
  // An id missing from the table is an error of its own, so callers need a fallback text for codes
  // that are not listed.
  if (!found) return Fail(ERROR_MR_MID_NOT_FOUND, DWORD{0});
  std::string text = std::string(found) + "\r\n";
  if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    // When allocating, nSize is a minimum and not a limit: the block grows to hold the whole text
    // and its terminator.
    std::size_t size = std::max<std::size_t>(text.size() + 1, nSize);
    auto* mem = static_cast<char*>(LocalAlloc(LPTR, size));
    if (!mem) return Fail(ERROR_NOT_ENOUGH_MEMORY, DWORD{0});
    // lpBuffer is really the address of the caller's pointer in this mode, so the text goes into
    // the new block and the block's address is stored through lpBuffer.
    std::memcpy(mem, text.c_str(), text.size() + 1);
    *reinterpret_cast<LPSTR*>(lpBuffer) = mem;
    return static_cast<DWORD>(text.size());
  }
  // A text is never cut short. "Access is denied." with CR LF has 19 characters, so nSize must be
  // at least 20 and the result is 19.
  if (text.size() + 1 > nSize) return Fail(ERROR_INSUFFICIENT_BUFFER, DWORD{0});
  std::memcpy(lpBuffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes) {
  // A request for 0 bytes gets one byte, because malloc(0) may return null and that would look
  // like a failure.
  void* p = (uFlags & LMEM_ZEROINIT) ? std::calloc(1, uBytes ? uBytes : 1) : std::malloc(uBytes ? uBytes : 1);
  if (!p) return Fail(ERROR_NOT_ENOUGH_MEMORY, HLOCAL{nullptr});
  return p;
}

// Takes blocks from LocalAlloc, including those handed out by FormatMessageA; null is accepted and
// does nothing.
HLOCAL LocalFree(HLOCAL hMem) {
  std::free(hMem);
  return nullptr;
}
