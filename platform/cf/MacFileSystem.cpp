/*
 * Maps Mac paths to places below the emulated machine's disk folder, decides who may write where,
 * and replaces files in one step. NormalizeMacPath is the base for the rest: both the mapping and
 * the permission checks run on its output, so different spellings of one path get the same answer.
 * The permission check looks only at the path and the current user, without touching the disk.
 * WriteFileAtomically takes a host path and checks no permission, so callers ask MayWrite first.
 */
#include "platform/cf/MacFileSystem.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/world/World.h"

namespace cf {

emu::Machine* CurrentMacMachine() { return emu::CurrentMachine(); }

std::string NormalizeMacPath(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  // Runs up to and including the end, where an empty last part is dropped; j + 1 then passes the
  // end and stops the loop.
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  // /private/tmp, /private/var and /private/etc are /tmp, /var and /etc.
  std::size_t first = 0;
  // Tested after ".." is resolved, so "/private/x/../tmp/a" also becomes "/tmp/a". "/private"
  // alone is kept.
  if (parts.size() >= 2 && parts[0] == "private" && (parts[1] == "tmp" || parts[1] == "var" || parts[1] == "etc")) first = 1;
  std::string out;
  for (std::size_t k = first; k < parts.size(); ++k) {
    out.push_back('/');
    out.append(parts[k].data(), parts[k].size());
  }
  if (out.empty()) out.push_back('/');
  return out;
}

std::filesystem::path HostPathOf(const emu::Machine& machine, std::string_view macPath) {
  std::string p = NormalizeMacPath(macPath);
  if (p == "/") return machine.Disk();
  // The leading slash must go: appending an absolute path with / would replace the disk folder
  // instead of extending it.
  return machine.Disk() / p.substr(1);
}

std::filesystem::path HostPathOf(std::string_view macPath) {
  emu::Machine* m = CurrentMacMachine();
  return m ? HostPathOf(*m, macPath) : std::filesystem::path();
}

std::string HomeFolderOf(std::string_view userName) {
  if (userName == "root") return "/var/root";
  return "/Users/" + std::string(userName);
}

MacUser CurrentMacUser() {
  MacUser u;
  emu::Process* p = emu::CurrentProcess();
  if (p) {
    u.name = p->GetUser().name;
    u.admin = p->GetUser().admin;
  } else {
    u.name = "root";
    u.admin = true;
  }
  u.root = u.name == "root";
  // Root counts as an admin whatever the process's user record says.
  if (u.root) u.admin = true;
  u.home = HomeFolderOf(u.name);
  return u;
}

namespace {
// The folder itself counts as below. The test for a slash keeps "/Library2" from passing as part
// of "/Library".
bool Below(const std::string& path, std::string_view folder) {
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            path[folder.size()] == '/');
}
}  // namespace

bool IsTemporaryPath(std::string_view macPath) {
  std::string p = NormalizeMacPath(macPath);
  // The temporary folders themselves are excluded; only what lies in them qualifies.
  return (Below(p, "/tmp") && p != "/tmp") || (Below(p, "/var/tmp") && p != "/var/tmp");
}

bool MayWrite(std::string_view macPath) {
  std::string p = NormalizeMacPath(macPath);
  MacUser u = CurrentMacUser();
  if (u.root) return true;
  if (IsTemporaryPath(p)) return true;
  if (Below(p, u.home) && p != u.home) return true;
  if (!u.admin) return false;
  // Must come before the next test, which would allow it as part of /Library.
  if (Below(p, "/Library/Preferences/SystemConfiguration")) return false;
  return (Below(p, "/Library") && p != "/Library") || (Below(p, "/Applications") && p != "/Applications") ||
         (Below(p, "/Users/Shared") && p != "/Users/Shared");
}

int WriteFileAtomically(const std::filesystem::path& hostPath, const void* data, std::size_t size, mode_t mode) {
  // The temporary file sits beside the target because rename can't cross file systems.
  std::string tmpl = hostPath.string() + ".XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  // mkstemp fills in the X's in place, hence the writable copy of the name.
  int fd = ::mkstemp(name.data());
  if (fd < 0) return errno;
  const char* p = static_cast<const char*>(data);
  std::size_t left = size;
  int err = 0;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    // A write may take only part of the data, so the loop goes on from where it stopped.
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // mkstemp creates the file with mode 0600, so the wanted mode is set before the file appears
  // under its final name.
  if (!err && ::fchmod(fd, mode) != 0) err = errno;
  // Close can report a late write error; an earlier error is kept over it.
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && std::rename(name.data(), hostPath.c_str()) != 0) err = errno;
  // After a failure the target is untouched and only the temporary file is removed.
  if (err) ::unlink(name.data());
  return err;
}

}  // namespace cf
