#pragma once
// The Resource Manager on resource forks that programs define in code. A
// process has a chain of open resource files, the newest first; the current
// file is where a search starts (GetResource) or the only file searched
// (Get1Resource). Each resource has one handle while it is loaded; release
// disposes of it, detach hands it to the caller.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/carbon/MacMemory.h"
#include "platform/carbon/QuickDraw.h"
#include "platform/cf/MacTypes.h"

using ResID = SInt16;

enum : OSErr {
  resNotFound = -192,
  resFNotFound = -193,
  resAttrErr = -198,
};

Handle GetResource(ResType type, ResID id);
Handle Get1Resource(ResType type, ResID id);
void ReleaseResource(Handle resource);
void DetachResource(Handle resource);
OSErr ResError();
SInt16 CurResFile();
void UseResFile(SInt16 refNum);
void CloseResFile(SInt16 refNum);
SInt16 Count1Resources(ResType type);
// Item index (from 1) of 'STR#' id; an empty string when either is missing.
void GetIndString(StringPtr text, ResID strListID, SInt16 index);

namespace carbon {

// A resource fork built in code: resources by type and id with their bytes.
class ResourceFork {
 public:
  void Add(ResType type, ResID id, std::vector<UInt8> data, std::string name = {});
  // 'STR#': a big-endian count and the length-prefixed strings.
  void AddStringList(ResID id, const std::vector<std::string>& strings);
  // 'ALRT' with its 'DITL' (same id): the buttons from item 1 (the default)
  // and the message text, which may hold the parameters ^0 to ^3.
  void AddAlert(ResID id, const std::string& text, const std::vector<std::string>& buttons);
  // 'PICT' with that frame and no drawing data.
  void AddPicture(ResID id, const Rect& frame);
  const std::vector<UInt8>* Find(ResType type, ResID id) const;
  std::vector<ResID> IdsOf(ResType type) const;
  std::vector<ResType> Types() const;
  std::string NameOf(ResType type, ResID id) const;

 private:
  struct Resource {
    std::vector<UInt8> data;
    std::string name;
  };
  std::map<std::pair<ResType, ResID>, Resource> resources_;
};

// Sets what ResError answers, for the openers of resource files.
void SetResError(OSErr error);

// Opens the fork as a resource file of the current process on top of the
// chain and makes it the current file; its reference number.
SInt16 OpenResourceFork(std::shared_ptr<const ResourceFork> fork);

// Length-prefixed strings of 'STR#' data, for readers of the format.
std::vector<std::string> ParseStringList(const std::vector<UInt8>& data);

// The parts of an 'ALRT'/'DITL' pair: message text and button titles.
struct AlertTemplate {
  std::string text;
  std::vector<std::string> buttons;
};
bool ReadAlertTemplate(ResID id, AlertTemplate* out);

}  // namespace carbon
