#pragma once
// Starting programs: CreateProcessA runs a program installed on the
// machine (InstallProgram) in a new process of the caller's user, its entry
// on the new process's first thread; the process ends when the entry
// returns. Every start is noted, so tests see which program was started
// with which command line.
#include <string>
#include <vector>

#include "platform/win32/Win32Types.h"

struct STARTUPINFOA {
  DWORD cb;
  LPSTR lpReserved;
  LPSTR lpDesktop;
  LPSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
using LPSTARTUPINFOA = STARTUPINFOA*;

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;  // wShowWindow holds an SW_ value

// The program is lpApplicationName or else the command line's first word
// (quoted or up to a blank); a name without a folder is looked for in the
// system folder, then the Windows folder. An unknown program fails with
// ERROR_FILE_NOT_FOUND. The handles are signalled when the entry returns.
BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES lpProcessAttributes,
                    LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags,
                    LPVOID lpEnvironment, LPCSTR lpCurrentDirectory, LPSTARTUPINFOA lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation);

namespace emu {
class Machine;
}

namespace emu::win32 {

// A program's entry: the command line, the exit code.
using ProgramEntry = DWORD (*)(LPCSTR commandLine);
// Installs a program file (a Windows path such as "C:\WINNT\System32\control.exe").
void InstallProgram(Machine& machine, const std::string& path, ProgramEntry entry);

struct ProgramStart {
  std::string program;      // the program file that ran
  std::string commandLine;  // as given
  std::string parent;       // the process that started it
};
std::vector<ProgramStart> ProgramStarts(Machine& machine);

}  // namespace emu::win32
