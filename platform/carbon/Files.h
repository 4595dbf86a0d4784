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

namespace carbon {
// The Mac path the specification names; empty when its folder id is unknown.
std::string PathOfFSSpec(const FSSpec& spec);
}  // namespace carbon
