/*
 * Provides named shared memory through the file mapping API. A mapping handle and every view share
 * ownership of one zeroed block, so the block lasts until the last of them is gone. Views are
 * pointers straight into it, recorded per process so that unmapping can find them.
 */
#include "platform/win32/Section.h"

#include <cstring>
#include <map>
#include <memory>

#include "platform/win32/ObjectsInternal.h"

namespace emu::win32 {
namespace {

class SectionObject : public KernelObject {
 public:
  // Allocating in max_align_t units aligns the base for any ordinary type. The count is rounded
  // up: with 16-byte units, 20 bytes take (20 + 15) / 16 = 2 units.
  explicit SectionObject(std::size_t size)
      : size_(size), memory_(new std::max_align_t[(size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t)]) {
    std::memset(static_cast<void*>(memory_.get()), 0, size);
  }
  std::uint8_t* Base() { return reinterpret_cast<std::uint8_t*>(memory_.get()); }
  std::size_t Size() const { return size_; }

 private:
  std::size_t size_;
  std::unique_ptr<std::max_align_t[]> memory_;
};

// The views of a process: each keeps its mapping alive.
struct Views {
  // A multimap, because mapping the same offset twice yields the same address and each mapping
  // needs its own unmap.
  std::multimap<const void*, std::shared_ptr<SectionObject>> views;
};

}  // namespace
}  // namespace emu::win32

using namespace emu::win32;

HANDLE CreateFileMappingA(HANDLE hFile, LPSECURITY_ATTRIBUTES, DWORD flProtect, DWORD dwMaximumSizeHigh,
                          DWORD dwMaximumSizeLow, LPCSTR lpName) {
  if (hFile != INVALID_HANDLE_VALUE) return Fail(ERROR_NOT_SUPPORTED, HANDLE{nullptr});
  if (flProtect != PAGE_READWRITE && flProtect != PAGE_READONLY) return Fail(ERROR_INVALID_PARAMETER, HANDLE{nullptr});
  std::uint64_t size = (std::uint64_t{dwMaximumSizeHigh} << 32) | dwMaximumSizeLow;
  // Sizes from 1 byte to 1 GiB are accepted.
  if (size == 0 || size > (std::uint64_t{1} << 30)) return Fail(ERROR_INVALID_PARAMETER, HANDLE{nullptr});
  return CreateNamed<SectionObject>(lpName, [size] { return std::make_shared<SectionObject>(size); });
}

HANDLE OpenFileMappingA(DWORD, BOOL, LPCSTR lpName) { return OpenNamed<SectionObject>(lpName); }

LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD, DWORD dwFileOffsetHigh, DWORD dwFileOffsetLow,
                     SIZE_T dwNumberOfBytesToMap) {
  auto section = CallingProcessState().Get<SectionObject>(hFileMappingObject);
  if (!section) return Fail(ERROR_INVALID_HANDLE, LPVOID{nullptr});
  std::uint64_t offset = (std::uint64_t{dwFileOffsetHigh} << 32) | dwFileOffsetLow;
  // Testing the offset first keeps the subtraction from wrapping. With 4096 bytes and offset 4000,
  // up to 96 bytes may be asked for.
  if (offset >= section->Size() || dwNumberOfBytesToMap > section->Size() - offset)
    return Fail(ERROR_ACCESS_DENIED, LPVOID{nullptr});
  std::uint8_t* view = section->Base() + offset;
  CallingProcess().Local<Views>().views.emplace(view, section);
  return view;
}

BOOL UnmapViewOfFile(LPCVOID lpBaseAddress) {
  auto& views = CallingProcess().Local<Views>().views;
  auto it = views.find(lpBaseAddress);
  if (it == views.end()) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  // Holds the section until the entry is erased, so a last release happens after that.
  auto keep = std::move(it->second);
  views.erase(it);
  return TRUE;
}
