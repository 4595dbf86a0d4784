/*
 * Converts resource forks between memory and the classic big-endian layout of header, data and
 * map, and stores them on the host in a file of their own beside the data file. WriteResourceFile
 * encodes a fork and writes that file; FSpOpenResFile reads it, decodes it and hands the result to
 * OpenResourceFork. The decoder checks offsets and lengths from the file before it follows them,
 * and one bad entry rejects the whole fork. Encoder and decoder share the layout constants, so a
 * change to the format has to reach both.
 */
#include "platform/carbon/ResourceFile.h"

#include <fstream>
#include <iterator>
#include <map>
#include <memory>

#include "platform/cf/MacFileSystem.h"

namespace carbon {

namespace {

constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kMapHeaderSize = 28;  // header copy, next map, file ref, attributes, two offsets
constexpr std::size_t kTypeEntrySize = 8;
constexpr std::size_t kRefEntrySize = 12;

// Overwrites bytes that already exist, highest first, so the buffer must reach that far. Only the
// low bytes of v are kept: 0x1234 in 2 bytes gives 12 34.
void Put(std::vector<UInt8>& out, std::size_t at, UInt32 v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out[at++] = static_cast<UInt8>(v >> (8 * i));
}
void Append(std::vector<UInt8>& out, UInt32 v, int bytes) {
  out.resize(out.size() + static_cast<std::size_t>(bytes));
  Put(out, out.size() - static_cast<std::size_t>(bytes), v, bytes);
}

// Reads of big-endian fields inside the data; a read past the end fails.
class Reader {
 public:
  explicit Reader(const std::vector<UInt8>& d) : d_(d) {}
  bool Get(std::size_t at, int bytes, UInt32* v) const {
    // Compares by subtracting, so a huge offset cannot wrap around and pass. On failure *v is left
    // unset.
    if (at > d_.size() || d_.size() - at < static_cast<std::size_t>(bytes)) return false;
    UInt32 r = 0;
    for (int i = 0; i < bytes; ++i) r = r << 8 | d_[at + static_cast<std::size_t>(i)];
    *v = r;
    return true;
  }

 private:
  // Only a reference: the vector must outlive the reader and keep its contents while it is in use.
  const std::vector<UInt8>& d_;
};

}  // namespace

std::vector<UInt8> EncodeResourceFork(const ResourceFork& fork) {
  std::vector<UInt8> data, names, types, refs;
  std::vector<ResType> typeList = fork.Types();
  // The reference lists follow the 2-byte type count and the 8-byte type entries: with two types
  // the first list starts at 18.
  std::size_t refBase = 2 + kTypeEntrySize * typeList.size();  // from the type list's start
  for (ResType type : typeList) {
    std::vector<ResID> ids = fork.IdsOf(type);
    Append(types, type, 4);
    // Counts are stored less one, so a single resource is written as 0. Each type listed therefore
    // needs at least one ID.
    Append(types, static_cast<UInt32>(ids.size() - 1), 2);
    Append(types, static_cast<UInt32>(refBase + refs.size()), 2);
    for (ResID id : ids) {
      const std::vector<UInt8>& bytes = *fork.Find(type, id);
      std::string name = fork.NameOf(type, id);
      Append(refs, static_cast<UInt16>(id), 2);
      if (name.empty()) {
        // Marks a resource without a name, so an empty name and no name are the same in the file.
        Append(refs, 0xFFFF, 2);
      } else {
        Append(refs, static_cast<UInt32>(names.size()), 2);
        // The length has one byte, so longer names are cut to 255. The next line reads the cut
        // length back from names.back().
        names.push_back(static_cast<UInt8>(std::min<std::size_t>(name.size(), 255)));
        names.insert(names.end(), name.begin(), name.begin() + names.back());
      }
      Append(refs, 0, 1);
      // Where this resource starts, counted from the data area, so it must be taken before its
      // bytes are appended below. With the ID, name offset, attribute byte and four zero bytes,
      // the entry comes to the 12 of kRefEntrySize.
      Append(refs, static_cast<UInt32>(data.size()), 3);
      Append(refs, 0, 4);
      Append(data, static_cast<UInt32>(bytes.size()), 4);
      data.insert(data.end(), bytes.begin(), bytes.end());
    }
  }
  // Starts as zeros. The two offsets at 24 and 26 and the header copy are filled in later, once
  // the sizes are known.
  std::vector<UInt8> map(kMapHeaderSize);
  std::size_t typeListOffset = kMapHeaderSize;
  // No types at all is written as 0xFFFF, which is 0 less one in 16 bits.
  Append(map, typeList.empty() ? 0xFFFF : static_cast<UInt32>(typeList.size() - 1), 2);
  map.insert(map.end(), types.begin(), types.end());
  map.insert(map.end(), refs.begin(), refs.end());
  std::size_t nameListOffset = map.size();
  map.insert(map.end(), names.begin(), names.end());
  Put(map, 24, static_cast<UInt32>(typeListOffset), 2);
  Put(map, 26, static_cast<UInt32>(nameListOffset), 2);

  std::vector<UInt8> out(kHeaderSize);
  // For one unnamed resource of 5 bytes, data is 4 + 5 = 9 bytes, so the map starts at 25. The map
  // takes 28 + 2 + 8 + 12 = 50, and the file ends at 75.
  std::size_t dataOffset = kHeaderSize, mapOffset = kHeaderSize + data.size();
  Put(out, 0, static_cast<UInt32>(dataOffset), 4);
  Put(out, 4, static_cast<UInt32>(mapOffset), 4);
  Put(out, 8, static_cast<UInt32>(data.size()), 4);
  Put(out, 12, static_cast<UInt32>(map.size()), 4);
  // The map opens with a copy of the header, so all four header fields must be in place by now.
  std::copy(out.begin(), out.begin() + kHeaderSize, map.begin());
  out.insert(out.end(), data.begin(), data.end());
  out.insert(out.end(), map.begin(), map.end());
  return out;
}

std::optional<ResourceFork> DecodeResourceFork(const std::vector<UInt8>& file) {
  Reader r(file);
  UInt32 dataOffset, mapOffset, dataLength, mapLength;
  if (!r.Get(0, 4, &dataOffset) || !r.Get(4, 4, &mapOffset) || !r.Get(8, 4, &dataLength) || !r.Get(12, 4, &mapLength))
    return std::nullopt;
  // In 64 bits and by subtraction, so that no pair of 32-bit values from the file can wrap.
  auto inside = [&](UInt64 at, UInt64 len) { return at <= file.size() && len <= file.size() - at; };
  if (!inside(dataOffset, dataLength) || !inside(mapOffset, mapLength) || mapLength < kMapHeaderSize + 2)
    return std::nullopt;
  std::vector<UInt8> map(file.begin() + mapOffset, file.begin() + mapOffset + mapLength);
  Reader m(map);
  UInt32 typeListOffset, nameListOffset, typeCount;
  if (!m.Get(24, 2, &typeListOffset) || !m.Get(26, 2, &nameListOffset) || !m.Get(typeListOffset, 2, &typeCount))
    return std::nullopt;
  ResourceFork fork;
  if (typeCount == 0xFFFF) return fork;  // no resources
  // Runs through typeCount itself because the stored count is one less than the real one; the same
  // goes for refCount below.
  for (UInt32 t = 0; t <= typeCount; ++t) {
    std::size_t entry = typeListOffset + 2 + kTypeEntrySize * t;
    UInt32 type, refCount, refOffset;
    if (!m.Get(entry, 4, &type) || !m.Get(entry + 4, 2, &refCount) || !m.Get(entry + 6, 2, &refOffset))
      return std::nullopt;
    for (UInt32 i = 0; i <= refCount; ++i) {
      std::size_t ref = typeListOffset + refOffset + kRefEntrySize * i;
      UInt32 id, nameOffset, at, length;
      // The 3-byte data offset sits at 5, after the attribute byte at 4, which is not read.
      if (!m.Get(ref, 2, &id) || !m.Get(ref + 2, 2, &nameOffset) || !m.Get(ref + 5, 3, &at)) return std::nullopt;
      // The length field has to lie within the data area and the file. That is why the read below
      // needs no check of its own.
      if (!inside(UInt64{dataOffset} + at, 4) || UInt64{at} + 4 > dataLength) return std::nullopt;
      Reader(file).Get(dataOffset + at, 4, &length);
      if (UInt64{at} + 4 + length > dataLength) return std::nullopt;
      std::string name;
      if (nameOffset != 0xFFFF) {
        UInt32 len;
        if (!m.Get(nameListOffset + nameOffset, 1, &len) || !inside(UInt64{mapOffset} + nameListOffset + nameOffset + 1, len))
          return std::nullopt;
        const UInt8* p = map.data() + nameListOffset + nameOffset + 1;
        if (nameListOffset + nameOffset + 1 + len > map.size()) return std::nullopt;
        name.assign(reinterpret_cast<const char*>(p), len);
      }
      const UInt8* p = file.data() + dataOffset + at + 4;
      // The ID goes through a signed 16-bit type so that negative ones survive: FF FF is -1.
      fork.Add(type, static_cast<ResID>(static_cast<SInt16>(id)), std::vector<UInt8>(p, p + length), name);
    }
  }
  return fork;
}

std::filesystem::path ResourceForkHostPath(std::string_view macPath) {
  std::filesystem::path host = cf::HostPathOf(macPath);
  // Added to the whole file name, extension included, and not as a path component: Icons.txt
  // becomes Icons.txt.rsrc-fork.
  host += ".rsrc-fork";
  return host;
}

bool WriteResourceFile(std::string_view macPath, const ResourceFork& fork) {
  std::filesystem::path data = cf::HostPathOf(macPath);
  std::error_code ec;
  std::filesystem::create_directories(data.parent_path(), ec);
  // FSpOpenResFile wants the data file to exist, so an empty one is made when there is none. An
  // existing one is left untouched.
  if (!std::filesystem::exists(data)) std::ofstream(data, std::ios::binary).flush();
  std::vector<UInt8> bytes = EncodeResourceFork(fork);
  std::ofstream out(ResourceForkHostPath(macPath), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace carbon


SInt16 FSpOpenResFile(const FSSpec* spec, SInt8 permission) {
  if (!spec) return -1;
  std::string path = carbon::PathOfFSSpec(*spec);
  if (path.empty() || !std::filesystem::exists(cf::HostPathOf(path))) {
    carbon::SetResError(fnfErr);
    return -1;
  }
  // A file without a stored fork yields no bytes here, which is reported below as eofErr; bytes
  // that do not decode give kMapReadErr.
  std::ifstream in(carbon::ResourceForkHostPath(path), std::ios::binary);
  std::vector<UInt8> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::optional<carbon::ResourceFork> fork = bytes.empty() ? std::nullopt : carbon::DecodeResourceFork(bytes);
  if (!fork) {
    carbon::SetResError(bytes.empty() ? OSErr{eofErr} : carbon::kMapReadErr);
    return -1;
  }
  (void)permission;
  return carbon::OpenResourceFork(std::make_shared<const carbon::ResourceFork>(std::move(*fork)));
}
