#pragma once
// Resource forks of files on the machine's disk, in the Resource Manager's
// file layout (big-endian: header, resource data, resource map with its type
// list, reference lists and names). A Mac file's resource fork is kept
// beside its data in the host file "<name>.rsrc-fork" (see ResourceForkHostPath).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/carbon/Files.h"
#include "platform/carbon/Resources.h"


// Opens the file's resource fork (only reading is supported) on top of the
// chain and makes it current; -1 with ResError (fnfErr, eofErr, mapReadErr)
// when it cannot be opened.
SInt16 FSpOpenResFile(const FSSpec* spec, SInt8 permission);

namespace carbon {

constexpr OSErr kMapReadErr = -199;

// The fork in file layout, and back; nullopt for data that is not a whole
// and consistent resource fork.
std::vector<UInt8> EncodeResourceFork(const ResourceFork& fork);
std::optional<ResourceFork> DecodeResourceFork(const std::vector<UInt8>& data);
// Where the resource fork of the Mac file lives on the host.
std::filesystem::path ResourceForkHostPath(std::string_view macPath);
// Writes a file with that resource fork (and an empty data fork when it has none).
bool WriteResourceFile(std::string_view macPath, const ResourceFork& fork);

}  // namespace carbon
