#pragma once
// The Mac file system of an emulated machine: Mac paths ("/Library/...") are
// folders and files below the machine's disk folder. The machine is the
// current one (emu::CurrentMachine); the user is the current process's user
// ("root" without a process).
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace emu {
class Machine;
}

namespace cf {

emu::Machine* CurrentMacMachine();

// An absolute Mac path without ".", ".." or repeated "/" ("/" for the root);
// a relative path counts from "/", and ".." never leaves the root.
std::string NormalizeMacPath(std::string_view path);
// The path's place on the machine's disk ("/private/tmp" is "/tmp", as the
// Mac links them). Empty without a machine.
std::filesystem::path HostPathOf(const emu::Machine& machine, std::string_view macPath);
std::filesystem::path HostPathOf(std::string_view macPath);

struct MacUser {
  std::string name;
  bool admin = false;  // member of the admin group
  bool root = false;
  std::string home;  // "/Users/<name>", "/var/root" for root
};
MacUser CurrentMacUser();
std::string HomeFolderOf(std::string_view userName);

// Whether the current user may create or replace files at the path: root
// everywhere; admin users below /Library (but not its SystemConfiguration
// folder), /Applications and /Users/Shared; everyone in their home and the
// temporary folders. /System belongs to root.
bool MayWrite(std::string_view macPath);
// /tmp, /private/tmp, /var/tmp.
bool IsTemporaryPath(std::string_view macPath);

// Writes data to a new file in the target's folder and renames it over the
// target, so that a reader sees the old file or the new one, never a part.
// 0 or an errno value.
int WriteFileAtomically(const std::filesystem::path& hostPath, const void* data, std::size_t size, mode_t mode = 0644);

}  // namespace cf
