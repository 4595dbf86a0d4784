/*
 * Implements file URLs as objects that hold a normalised Mac path, a folder flag and a ready-made
 * URL string. The functions that create or derive a URL all end in the one constructor, which
 * normalises the path, so the path helpers can count on a leading slash and no trailing one.
 * Functions that touch the disk first map the Mac path to a host path through cf::HostPathOf and
 * fail when that is empty. Writing and deleting also ask cf::MayWrite before they change anything.
 * Results come back as a Boolean plus an optional CFURL error code.
 */
#include "platform/cf/CFURL.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/cf/CFInternal.h"
#include "platform/cf/MacFileSystem.h"

namespace {

constexpr const char* kVolumeName = "Macintosh HD";

}  // namespace

// The URL object behind CFURLRef. The functions here set its fields only at construction, so
// string stays in step with path and isDirectory.
struct __CFURL final : cf::Object {
  static constexpr CFTypeID kTypeID = cf::kTypeURL;
  __CFURL(std::string p, bool dir) : Object(kTypeID, false), path(cf::NormalizeMacPath(p)), isDirectory(dir) {
    // The root is a folder whatever the caller said.
    if (path == "/") isDirectory = true;
    std::u16string s;
    std::string text = "file://localhost" + path + (isDirectory && path != "/" ? "/" : "");
    cf::FromUtf8(text, s);
    string = cf::NewString(std::move(s));
  }
  // Drops the URL's own reference to the string made in the constructor.
  ~__CFURL() override { CFRelease(string); }
  // The cast checks nothing, so other must already be known to be a URL. The same path as a file
  // and as a folder counts as two different URLs.
  bool Equal(const Object& other) const override {
    auto& o = static_cast<const __CFURL&>(other);
    return path == o.path && isDirectory == o.isDirectory;
  }
  // Leaves out isDirectory, which is allowed: equal URLs still hash alike, and a file and a folder
  // URL of one path merely collide.
  CFHashCode Hash() const override { return std::hash<std::string>()(path); }
  std::string Describe() const override { return cf::Utf8Of(string->chars); }

  std::string path;  // normalised Mac path
  bool isDirectory;
  CFStringRef string;
};

namespace {

using cf::Fail;

// fn is the name of the public function called, handed on to cf::Cast.
const __CFURL* Url(CFURLRef u, const char* fn) { return cf::Cast<__CFURL>(u, fn); }

// Needs a normalised path: it has a slash to find and none at the end, so "/Library/Fonts" gives
// "Fonts". The root is its own last component.
std::string LastComponent(const std::string& path) {
  if (path == "/") return "/";
  return path.substr(path.rfind('/') + 1);
}

// The caller owns the new string.
CFStringRef MakeString(const std::string& utf8) {
  std::u16string s;
  cf::FromUtf8(utf8, s);
  return cf::NewString(std::move(s));
}

// An HFS path "Volume:Folder:File" as a POSIX path.
std::string FromHfs(const std::string& hfs) {
  // The volume name is dropped without a check, and a text with no colon becomes "/".
  std::string rest = hfs;
  std::size_t colon = rest.find(':');
  rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
  std::string out = "/";
  // The separators trade places, as a slash is an ordinary character in an HFS name: "Macintosh
  // HD:Docs:a/b" becomes "/Docs/a:b".
  for (char c : rest) out.push_back(c == ':' ? '/' : c == '/' ? ':' : c);
  return out;
}

// The reverse of FromHfs. The leading slash turns into the colon after the volume name, so
// "/Docs/a:b" becomes "Macintosh HD:Docs:a/b".
std::string ToHfs(const std::string& posix) {
  std::string out = kVolumeName;
  if (posix == "/") return out + ":";
  for (char c : posix) out.push_back(c == '/' ? ':' : c == ':' ? '/' : c);
  return out;
}

// Maps an errno value to the nearest CFURL error; whatever has no case of its own becomes the
// unknown error.
SInt32 UrlErrorOf(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR: return kCFURLResourceNotFoundError;
    case EACCES:
    case EPERM:
    case EROFS: return kCFURLResourceAccessViolationError;
    default: return kCFURLUnknownError;
  }
}

}  // namespace

CFTypeID CFURLGetTypeID() { return cf::kTypeURL; }

CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef, CFStringRef filePath, CFURLPathStyle style, Boolean isDirectory) {
  std::string p = cf::Utf8Of(cf::Cast<__CFString>(filePath, "CFURLCreateWithFileSystemPath")->chars);
  // Tested before the HFS conversion, which would turn an empty path into "/".
  if (p.empty()) return nullptr;
  if (style == kCFURLHFSPathStyle) p = FromHfs(p);
  else if (style != kCFURLPOSIXPathStyle) return nullptr;
  return new __CFURL(p, isDirectory);
}

CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef, const UInt8* buffer, CFIndex bufLen, Boolean isDirectory) {
  if (!buffer || bufLen <= 0) return nullptr;
  // The length comes from bufLen, so the buffer needs no terminating NUL.
  std::string p(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(bufLen));
  std::u16string check;
  // Only the verdict matters here and the converted text is dropped. It keeps bytes that are not
  // UTF-8 out of the path, from which the constructor builds the URL string.
  if (!cf::FromUtf8(p, check)) return nullptr;
  return new __CFURL(p, isDirectory);
}

CFURLRef CFURLCreateCopyAppendingPathComponent(CFAllocatorRef, CFURLRef url, CFStringRef component, Boolean isDirectory) {
  const __CFURL* u = Url(url, "CFURLCreateCopyAppendingPathComponent");
  std::string c = cf::Utf8Of(cf::Cast<__CFString>(component, "CFURLCreateCopyAppendingPathComponent")->chars);
  // Below the root this gives a double slash, "//Library", which the constructor's normalising
  // folds into one.
  return new __CFURL(u->path + "/" + c, isDirectory);
}

CFURLRef CFURLCreateCopyDeletingLastPathComponent(CFAllocatorRef, CFURLRef url) {
  const __CFURL* u = Url(url, "CFURLCreateCopyDeletingLastPathComponent");
  // "/Library" has its only slash at 0, so the cut leaves an empty string, replaced by "/" below.
  // The parent of the root is the root.
  std::string p = u->path == "/" ? "/" : u->path.substr(0, u->path.rfind('/'));
  return new __CFURL(p.empty() ? "/" : p, true);
}

CFURLRef CFURLCreateCopyAppendingPathExtension(CFAllocatorRef, CFURLRef url, CFStringRef extension) {
  const __CFURL* u = Url(url, "CFURLCreateCopyAppendingPathExtension");
  std::string e = cf::Utf8Of(cf::Cast<__CFString>(extension, "CFURLCreateCopyAppendingPathExtension")->chars);
  return new __CFURL(u->path + "." + e, u->isDirectory);
}

CFStringRef CFURLCopyFileSystemPath(CFURLRef url, CFURLPathStyle style) {
  const __CFURL* u = Url(url, "CFURLCopyFileSystemPath");
  if (style == kCFURLHFSPathStyle) return MakeString(ToHfs(u->path));
  if (style != kCFURLPOSIXPathStyle) return nullptr;
  return MakeString(u->path);
}

// The second argument is ignored, since the stored path is absolute. The size test counts the NUL,
// so a path of 10 bytes needs a buffer of 11, and nothing is written when it fails.
Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean, UInt8* buffer, CFIndex maxBufLen) {
  const __CFURL* u = Url(url, "CFURLGetFileSystemRepresentation");
  if (!buffer || static_cast<CFIndex>(u->path.size()) + 1 > maxBufLen) return false;
  std::memcpy(buffer, u->path.c_str(), u->path.size() + 1);
  return true;
}

CFStringRef CFURLCopyLastPathComponent(CFURLRef url) {
  return MakeString(LastComponent(Url(url, "CFURLCopyLastPathComponent")->path));
}

CFStringRef CFURLCopyPathExtension(CFURLRef url) {
  std::string last = LastComponent(Url(url, "CFURLCopyPathExtension")->path);
  std::size_t dot = last.rfind('.');
  // A dot at the start marks a hidden name, not an extension: ".profile" has none, while
  // "a.tar.gz" has "gz".
  if (dot == std::string::npos || dot == 0) return nullptr;
  return MakeString(last.substr(dot + 1));
}

// Returns the URL's own string without a new reference, so it lasts only as long as the URL unless
// the caller retains it.
CFStringRef CFURLGetString(CFURLRef url) { return Url(url, "CFURLGetString")->string; }

Boolean CFURLHasDirectoryPath(CFURLRef url) { return Url(url, "CFURLHasDirectoryPath")->isDirectory; }

CFURLRef CFURLCreateFromFSRef(CFAllocatorRef, const FSRef* ref) {
  if (!ref) return nullptr;
  // Bounded by the array size, so a reference without a NUL is not read past its end; the next
  // line then rejects it.
  std::string p(ref->macPath, strnlen(ref->macPath, sizeof ref->macPath));
  if (p.empty() || p.size() >= sizeof ref->macPath) return nullptr;
  std::error_code ec;
  auto host = cf::HostPathOf(p);
  if (host.empty() || !std::filesystem::exists(host, ec)) return nullptr;
  // The folder flag comes from the disk, not from the caller.
  return new __CFURL(p, std::filesystem::is_directory(host, ec));
}

Boolean CFURLGetFSRef(CFURLRef url, FSRef* ref) {
  const __CFURL* u = Url(url, "CFURLGetFSRef");
  // The path must leave room for a NUL, so 1023 bytes is the longest that fits.
  if (!ref || u->path.size() >= sizeof ref->macPath) return false;
  std::error_code ec;
  auto host = cf::HostPathOf(u->path);
  if (host.empty() || !std::filesystem::exists(host, ec)) return false;
  // Clearing the whole array first supplies the NUL after the copied bytes, which the reader in
  // CFURLCreateFromFSRef looks for.
  std::memset(ref->macPath, 0, sizeof ref->macPath);
  std::memcpy(ref->macPath, u->path.data(), u->path.size());
  return true;
}

Boolean CFURLCreateDataAndPropertiesFromResource(CFAllocatorRef, CFURLRef url, CFDataRef* resourceData,
                                                 CFDictionaryRef* properties, CFArrayRef, SInt32* errorCode) {
  const __CFURL* u = Url(url, "CFURLCreateDataAndPropertiesFromResource");
  // Outputs are cleared before any check, so after a failure the caller holds null and has nothing
  // to release.
  if (properties) *properties = nullptr;
  if (resourceData) *resourceData = nullptr;
  auto fail = [&](SInt32 code) {
    if (errorCode) *errorCode = code;
    return false;
  };
  auto host = cf::HostPathOf(u->path);
  if (host.empty()) return fail(kCFURLUnknownError);
  std::error_code ec;
  auto status = std::filesystem::status(host, ec);
  if (ec || !std::filesystem::exists(status)) return fail(kCFURLResourceNotFoundError);
  // A folder has no data to read, so it is refused here rather than opened as a stream.
  if (std::filesystem::is_directory(status)) return fail(kCFURLUnknownError);
  std::ifstream in(host, std::ios::binary);
  if (!in) return fail(UrlErrorOf(errno));
  std::vector<UInt8> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(kCFURLUnknownError);
  // Ownership of the data passes to the caller. Without resourceData the file is still read and
  // only the result tells of it.
  if (resourceData) *resourceData = new __CFData(std::move(bytes), false);
  if (errorCode) *errorCode = 0;
  return true;
}

Boolean CFURLWriteDataAndPropertiesToResource(CFURLRef url, CFDataRef data, CFDictionaryRef, SInt32* errorCode) {
  const __CFURL* u = Url(url, "CFURLWriteDataAndPropertiesToResource");
  auto fail = [&](SInt32 code) {
    if (errorCode) *errorCode = code;
    return false;
  };
  auto host = cf::HostPathOf(u->path);
  // The root is the machine's whole disk folder and can't be a target.
  if (host.empty() || u->path == "/") return fail(kCFURLUnknownError);
  if (!cf::MayWrite(u->path)) return fail(kCFURLResourceAccessViolationError);
  std::error_code ec;
  // Missing parent folders are not created.
  if (!std::filesystem::is_directory(host.parent_path(), ec)) return fail(kCFURLResourceNotFoundError);
  if (!data) {
    // No data: a folder URL makes the folder, a file URL an empty file.
    if (u->isDirectory) {
      // A folder that already exists sets no error, so making it again counts as success.
      std::filesystem::create_directory(host, ec);
      if (ec) return fail(UrlErrorOf(ec.value()));
      if (errorCode) *errorCode = 0;
      return true;
    }
    // An existing file at this path is replaced by an empty one.
    if (int err = cf::WriteFileAtomically(host, "", 0)) return fail(UrlErrorOf(err));
    if (errorCode) *errorCode = 0;
    return true;
  }
  const __CFData* d = cf::Cast<__CFData>(data, "CFURLWriteDataAndPropertiesToResource");
  if (std::filesystem::is_directory(host, ec)) return fail(kCFURLUnknownError);
  // WriteFileAtomically gives 0 for success, so the branch is entered only with an errno value.
  if (int err = cf::WriteFileAtomically(host, d->bytes.data(), d->bytes.size())) return fail(UrlErrorOf(err));
  if (errorCode) *errorCode = 0;
  return true;
}

Boolean CFURLDestroyResource(CFURLRef url, SInt32* errorCode) {
  const __CFURL* u = Url(url, "CFURLDestroyResource");
  auto host = cf::HostPathOf(u->path);
  // Refusing "/" matters even for root, whom MayWrite lets through: remove_all would empty the
  // machine's disk.
  if (host.empty() || u->path == "/" || !cf::MayWrite(u->path)) {
    if (errorCode) *errorCode = kCFURLResourceAccessViolationError;
    return false;
  }
  std::error_code ec;
  // Removes a folder with all it holds. The count is 0 when nothing was there, which is no error
  // to remove_all but is reported as not found here.
  if (!std::filesystem::remove_all(host, ec) || ec) {
    if (errorCode) *errorCode = ec ? UrlErrorOf(ec.value()) : kCFURLResourceNotFoundError;
    return false;
  }
  if (errorCode) *errorCode = 0;
  return true;
}
