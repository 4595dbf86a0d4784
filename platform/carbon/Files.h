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
struct HFSUniStr255;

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
