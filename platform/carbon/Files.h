#pragma once
// File Manager file specifications. A specification names a folder by a
// directory id that the machine hands out for the folder's Mac path, and the
// item's name in it.
#include <string>

#include "platform/cf/CFURL.h"
#include "platform/cf/MacTypes.h"

#pragma pack(push, 2)
struct FSSpec {
  SInt16 vRefNum;
  SInt32 parID;
  Str63 name;
};
#pragma pack(pop)
static_assert(sizeof(FSSpec) == 70, "FSSpec is 70 bytes");

using FSCatalogInfoBitmap = UInt32;
enum : FSCatalogInfoBitmap { kFSCatInfoNone = 0 };
struct FSCatalogInfo;
struct HFSUniStr255 {
  UInt16 length;
  UniChar unicode[255];
};
using ItemCount = unsigned long;

// A folder's items, read in passes; the items come in name order (dot-files
// too), as the catalog keeps them.
struct OpaqueFSIterator;
using FSIterator = OpaqueFSIterator*;
using FSIteratorFlags = UInt32;
enum : FSIteratorFlags { kFSIterateFlat = 0 };
enum : OSErr { errFSNoMoreItems = -1417 };
OSErr FSOpenIterator(const FSRef* container, FSIteratorFlags flags, FSIterator* iterator);
OSErr FSCloseIterator(FSIterator iterator);
// Up to maximumObjects items of the next pass; errFSNoMoreItems (with the
// items of this pass counted) once the folder is exhausted. Names are cut to
// 255 UTF-16 units.
OSErr FSGetCatalogInfoBulk(FSIterator iterator, ItemCount maximumObjects, ItemCount* actualObjects,
                           Boolean* containerChanged, FSCatalogInfoBitmap whichInfo, FSCatalogInfo* catalogInfos,
                           FSRef* refs, FSSpec* specs, HFSUniStr255* names);

// Only the specification is filled; the item must exist.
OSErr FSGetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, FSCatalogInfo* catalogInfo,
                       HFSUniStr255* outName, FSSpec* fsSpec, FSRef* parentRef);
// fnfErr (with the specification filled) when the item does not exist.
OSErr FSMakeFSSpec(SInt16 vRefNum, SInt32 dirID, ConstStr255Param fileName, FSSpec* spec);
OSErr FSpMakeFSRef(const FSSpec* spec, FSRef* ref);

// ---- files and folders -------------------------------------------------------------
// Data forks open by reference number, per process; names of files and
// folders that are created keep to HFS's 31 characters. A created file's
// type and creator are its Finder information (platform/carbon/Navigation.h).

enum : SInt16 { fsAtMark = 0, fsFromStart = 1, fsFromLEOF = 2, fsFromMark = 3 };
enum : OSErr { bdNamErr = -37, fnOpnErr = -38, posErr = -40, rfNumErr = -51 };
constexpr std::size_t kHFSMaxNameLength = 31;

OSErr FSpCreate(const FSSpec* spec, OSType creator, OSType fileType, SInt16 scriptTag);
OSErr FSpDirCreate(const FSSpec* spec, SInt16 scriptTag, SInt32* createdDirID);
OSErr FSpDelete(const FSSpec* spec);
// The folder's own directory id, for specifications of items inside it.
OSErr FSpGetDirectoryID(const FSSpec* spec, SInt32* dirID, Boolean* isDirectory);
enum : SInt8 { fsCurPerm = 0, fsRdPerm = 1, fsWrPerm = 2, fsRdWrPerm = 3 };
// permission: fsRdPerm, fsWrPerm or fsRdWrPerm; the mark at the start.
OSErr FSpOpenDF(const FSSpec* spec, SInt8 permission, SInt16* refNum);
OSErr FSClose(SInt16 refNum);
// count in: bytes asked; out: bytes moved. Reading at the end gives eofErr
// with the bytes that were there.
OSErr FSRead(SInt16 refNum, SInt32* count, void* buffer);
OSErr FSWrite(SInt16 refNum, SInt32* count, const void* buffer);
OSErr GetEOF(SInt16 refNum, SInt32* length);
OSErr SetFPos(SInt16 refNum, SInt16 mode, SInt32 offset);
OSErr GetFPos(SInt16 refNum, SInt32* position);

namespace carbon {
// Writes to the file with that reference number fail from now on (a full
// disk), or work again.
void FailFileWrites(SInt16 refNum, bool fail);
// The Mac path the specification names; empty when its folder id is unknown.
std::string PathOfFSSpec(const FSSpec& spec);
}  // namespace carbon
