/*
 * Carries BSD file calls over to the host: the Mac path is translated by cf::HostPathOf and the
 * matching host call does the work. Calls that can change the disk first ask cf::MayWrite, with
 * the Mac path rather than the host one, and give EACCES when refused. Device paths are tried
 * before the disk.
 */
#include "platform/macsys/BsdFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "platform/cf/MacFileSystem.h"

namespace macsys {
int OpenSerialDevice(const char* path, int flags);
}

namespace bsd {

namespace {
// Sets errno before returning false, so callers only return their own failure value.
bool Host(const char* macPath, std::filesystem::path& out) {
  if (!macPath) {
    errno = EFAULT;
    return false;
  }
  out = cf::HostPathOf(macPath);
  if (out.empty()) {
    errno = ENOENT;
    return false;
  }
  return true;
}
}  // namespace

int open(const char* macPath, int flags, mode_t mode) {
  int serial = macsys::OpenSerialDevice(macPath, flags);
  // Only -2 lets the call go on to the disk; any other result, -1 included, is final.
  if (serial != -2) return serial;
  std::filesystem::path host;
  if (!Host(macPath, host)) return -1;
  // O_CREAT counts as writing even with read-only access, since it can add a file.
  if ((flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) && !cf::MayWrite(macPath)) {
    errno = EACCES;
    return -1;
  }
  return ::open(host.c_str(), flags, mode);
}

std::FILE* fopen(const char* macPath, const char* mode) {
  std::filesystem::path host;
  if (!Host(macPath, host) || !mode) return nullptr;
  // "r+" needs the right to write, "rb" does not.
  if (std::string(mode).find_first_of("wa+") != std::string::npos && !cf::MayWrite(macPath)) {
    errno = EACCES;
    return nullptr;
  }
  return std::fopen(host.c_str(), mode);
}

int lstat(const char* macPath, struct ::stat* st) {
  std::filesystem::path host;
  if (!Host(macPath, host)) return -1;
  return ::lstat(host.c_str(), st);
}

int stat(const char* macPath, struct ::stat* st) {
  std::filesystem::path host;
  if (!Host(macPath, host)) return -1;
  return ::stat(host.c_str(), st);
}

int unlink(const char* macPath) {
  std::filesystem::path host;
  if (!Host(macPath, host)) return -1;
  if (!cf::MayWrite(macPath)) {
    errno = EACCES;
    return -1;
  }
  return ::unlink(host.c_str());
}

char* mkdtemp(char* macTemplate) {
  std::filesystem::path host;
  if (!macTemplate || !Host(macTemplate, host)) return nullptr;
  std::string hostText = host.string();
  std::string macText = macTemplate;
  if (macText.size() < 6 || hostText.size() < 6 || macText.compare(macText.size() - 6, 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return nullptr;
  }
  if (!cf::MayWrite(macTemplate)) {
    errno = EACCES;
    return nullptr;
  }
  if (!::mkdtemp(hostText.data())) return nullptr;
  // Copies back just the six chosen letters, so the host folder's prefix stays hidden. The length
  // is unchanged, which keeps the result inside the caller's buffer and its old terminator in
  // place.
  macText.replace(macText.size() - 6, 6, hostText.substr(hostText.size() - 6));
  macText.copy(macTemplate, macText.size());
  return macTemplate;
}

int rmdir(const char* macPath) {
  std::filesystem::path host;
  if (!Host(macPath, host)) return -1;
  if (!cf::MayWrite(macPath)) {
    errno = EACCES;
    return -1;
  }
  return ::rmdir(host.c_str());
}

uid_t getuid() { return ::getuid(); }

}  // namespace bsd
