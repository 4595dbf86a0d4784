// Files of the system's drivers folder, opened and mapped whole.
#include <fstream>
#include <iterator>

#include "platform/ndis/NdisState.h"

namespace {

// Length counts bytes, hence the division. The copy stops at an embedded null, and characters from
// 0x80 up become '?'. A null string or buffer gives an empty name, which NdisOpenFile answers with
// file not found.
std::string PlainName(const NDIS_STRING* s) {
  std::string out;
  if (!s || !s->Buffer) return out;
  for (USHORT i = 0; i < s->Length / sizeof(WCHAR); ++i) {
    WCHAR c = s->Buffer[i];
    if (c == 0) break;
    out += c < 0x80 ? static_cast<char>(c) : '?';
  }
  return out;
}

emu::ndis::FileObject* Resolve(NDIS_HANDLE handle) {
  auto& state = emu::ndis::State();
  auto* f = state.machine->Handles().Resolve<emu::ndis::FileObject>(emu::ndis::IdFromHandle(handle),
                                                                   emu::ndis::kFileHandleTag);
  // A closed or unknown handle is counted here, so the callers need only handle the null.
  if (!f) ++state.control.staleHandleUses;
  return f;
}

}  // namespace

VOID NdisOpenFile(PNDIS_STATUS status, PNDIS_HANDLE fileHandle, PUINT fileLength, PNDIS_STRING fileName,
                  NDIS_PHYSICAL_ADDRESS) {
  *status = NDIS_STATUS_FILE_NOT_FOUND;
  *fileHandle = nullptr;
  *fileLength = 0;
  std::string name = PlainName(fileName);
  // Only a bare file name passes; separators, a colon or a dot name could lead out of the drivers
  // folder.
  if (name.empty() || name == "." || name == ".." || name.find_first_of("\\/:") != std::string::npos) return;
  auto& state = emu::ndis::State();
  std::filesystem::path dir = state.machine->DriversDir();
  std::filesystem::path path;
  std::error_code ec;
  // Scanning the folder finds the file whatever its case, even on a case-sensitive host. With the
  // error code, a folder that can't be read yields no entries instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.is_regular_file(ec) && emu::registry::EqualNoCase(entry.path().filename().string(), name)) {
      path = entry.path();
      break;
    }
  }
  if (path.empty()) return;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *status = NDIS_STATUS_ERROR_READING_FILE;
    return;
  }
  auto f = std::make_unique<emu::ndis::FileObject>();
  f->data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // The length is reported through a UINT, so a larger file can't be described.
  if (f->data.size() > 0xFFFFFFFFu) {
    *status = NDIS_STATUS_ERROR_READING_FILE;
    return;
  }
  // The handle table gets a raw pointer while state.files takes ownership. Moving the unique_ptr
  // does not move the object, so the registered pointer stays valid.
  f->id = state.machine->Handles().Add(f.get(), emu::ndis::kFileHandleTag);
  *fileLength = static_cast<UINT>(f->data.size());
  *fileHandle = emu::ndis::HandleFromId(f->id);
  state.files[f->id] = std::move(f);
  ++state.control.openFiles;
  *status = NDIS_STATUS_SUCCESS;
}

VOID NdisCloseFile(NDIS_HANDLE fileHandle) {
  auto* f = Resolve(fileHandle);
  if (!f) return;
  auto& state = emu::ndis::State();
  // The id is copied first because erasing the map entry destroys the object that holds it.
  std::uint32_t id = f->id;
  state.machine->Handles().Remove(id);
  state.files.erase(id);
  --state.control.openFiles;
}

VOID NdisMapFile(PNDIS_STATUS status, PVOID* mappedBuffer, NDIS_HANDLE fileHandle) {
  *mappedBuffer = nullptr;
  auto* f = Resolve(fileHandle);
  if (!f) {
    *status = NDIS_STATUS_FAILURE;
    return;
  }
  // A file has one mapping at a time; a second request fails until NdisUnmapFile clears the flag.
  if (f->mapped) {
    *status = NDIS_STATUS_ALREADY_MAPPED;
    return;
  }
  f->mapped = true;
  // An empty file still maps to a non-null address, that of this static byte.
  static std::uint8_t emptyFile[1];
  *mappedBuffer = f->data.empty() ? emptyFile : f->data.data();
  *status = NDIS_STATUS_SUCCESS;
}

VOID NdisUnmapFile(NDIS_HANDLE fileHandle) {
  if (auto* f = Resolve(fileHandle)) f->mapped = false;
}
