/*
 * Loads capi2032.dll from the system directory, works out whose CAPI it is and builds a list of
 * its controllers with names and port kinds. LoadCapi binds the entry points and reads
 * manufacturer, version and global profile; InitControllerUtil runs it first, then fetches a
 * profile per controller and has CompleteEntry match it with the adapter table. The queries
 * afterwards search that list by controller number and answer with zero, empty or false when it
 * isn't there. Some failures come as return codes and others as CapiException, so callers have to
 * handle both.
 */
#include "windows/zelvisdn/model/CapiLib.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/win32/Loader.h"
#include "platform/win32/System.h"
#include "windows/zelvisdn/model/ConfigApp.h"
#include "windows/zelvisdn/model/Exceptions.h"

namespace {

// Puts the value together byte by byte, low byte first, so the profile needs no alignment: 14 00
// 01 00 gives 0x00010014.
DWORD Get32(const std::uint8_t* p) { return p[0] | DWORD{p[1]} << 8 | DWORD{p[2]} << 16 | DWORD{p[3]} << 24; }
WORD Get16(const std::uint8_t* p) { return static_cast<WORD>(p[0] | p[1] << 8); }

// Byte offsets into a profile as CAPI_GET_PROFILE fills it.
constexpr std::size_t kOffsetBChannels = 2;
constexpr std::size_t kOffsetB1 = 8, kOffsetB2 = 12, kOffsetB3 = 16;
constexpr std::size_t kOffsetFeatures = 52, kOffsetAdapterId = 56, kOffsetNetcard = 60;
constexpr DWORD kRemoteBits = 0x02 | 0x04 | 0x08 | 0x10;
// These two are return values, in the same DWORD as the codes that CAPI_INSTALLED gives back.
constexpr DWORD kNoController = 0x1000;
constexpr DWORD kNoGlobalProfile = 85;

// The adapter table: family word, model suffixes of the first (or only)
// and the second port, port kind and channels.
struct AdapterRow {
  // Unused places are 0. RowOf skips them, so an adapter id of 0 finds no row.
  DWORD ids[3];
  const char* family;
  const char* suffix;
  // Read only for rows of kind kPortFirstOfTwo; the second port takes its name from the first
  // port's row.
  const char* secondSuffix;
  DWORD portKind;
  DWORD channels;
};
constexpr AdapterRow kAdapters[] = {
    {{0x00010010, 0x00010014, 0}, "Vintorra", "PCI2A", "PCI2B", kPortFirstOfTwo, 2},
    {{0x00010017, 0, 0}, "Vintorra", "PX2A", "PX2B", kPortFirstOfTwo, 2},
    {{0x00010011, 0x00010013, 0}, "Vintorra", "PCI", "", kPortSingle, 2},
    {{0x00010012, 0x00010016, 0}, "Vintorra", "PCIL", "", kPortSingle, 2},
    {{0x00010015, 0x00020111, 0}, "Vintorra", "PCIS", "", kPortSingle, 2},
    {{0x00020101, 0x00020102, 0x00040015}, "Orvalith", "V3", "", kPortSingle, 2},
    {{0x00040014, 0x00040017, 0}, "Orvalith", "V3DA", "V3DB", kPortFirstOfTwo, 2},
    {{kAdapterRouter, 0, 0}, "Fennowagon", "", "", kPortSingle, 2},
    {{0x00060301, 0x00060302, 0}, "Brisotta", "PRI30", "", kPortPrimaryRate, 30},
    {{0x00070001, 0, 0}, "Vintorra USB", "U1", "", kPortSingle, 2},
    {{0x00070002, 0, 0}, "Vintorra USB", "U2A", "U2B", kPortFirstOfTwo, 2},
    {{0x00070003, 0, 0}, "Fennowagon", "II", "", kPortSingle, 2},
    {{0x00080001, 0, 0}, "Brindel", "SL", "", kPortSingle, 2},
    {{0x00080002, 0, 0}, "Orvalith", "SLX", "", kPortSingle, 2},
};

int RowOf(DWORD id) {
  for (std::size_t r = 0; r < std::size(kAdapters); ++r)
    for (DWORD candidate : kAdapters[r].ids)
      if (candidate && candidate == id) return static_cast<int>(r);
  return -1;
}

// Gives "Vintorra PCI2A  ( 1 )" for controller 1. An empty suffix still leaves its space, so such
// a name has three before the bracket.
std::string EntryName(const char* family, const char* suffix, DWORD controller) {
  char text[96];
  std::snprintf(text, sizeof text, "%s %s  ( %u )", family, suffix, static_cast<unsigned>(controller));
  return text;
}

// A text of the library, at most 64 bytes with its end forced.
std::string LibraryText(DWORD (*fn)(char*)) {
  // The function's result isn't looked at. As the buffer starts zeroed, a call that writes nothing
  // gives an empty text.
  char text[kCapiProfileSize] = {};
  fn(text);
  text[sizeof text - 1] = 0;
  return text;
}

// The number ends up in the exception and tells the caller which entry point is missing; the later
// ones share the number 6.
template <class Fn>
Fn Bind(HMODULE module, const char* name, DWORD number) {
  auto proc = GetProcAddress(module, name);
  if (!proc) throw CapiException(number, std::string("GetProcAddress-Error: ") + name);
  return reinterpret_cast<Fn>(proc);
}

}  // namespace

DWORD ControllerEntry::B1Protocols() const { return Get32(Profile.data() + kOffsetB1); }
DWORD ControllerEntry::B2Protocols() const { return Get32(Profile.data() + kOffsetB2); }
DWORD ControllerEntry::B3Protocols() const { return Get32(Profile.data() + kOffsetB3); }
DWORD ControllerEntry::Features() const { return Get32(Profile.data() + kOffsetFeatures); }

CCapiLib::~CCapiLib() {
  // An exception that left the destructor would end the program, so a failing unload is only
  // logged, and only if there is an application object.
  try {
    FreeCapi();
  } catch (const CapiException& e) {
    if (CConfigApp* app = ConfigApp())
      app->WriteLogF(1, "Standard", "Throwing CapiException !\nNumber: $%X\nText: %s\n", e.GetNumber(),
                     e.GetText().c_str());
  }
}

DWORD CCapiLib::LoadCapi(bool load) {
  // Unloads first, which makes repeated calls possible. With load false, unloading and resetting
  // is all that happens.
  FreeCapi();
  flag_ = CAPI_NOT_LOADED;
  controllerCount_ = 0;
  bChannels_ = 0;
  if (!load) {
    devicePath_.clear();
    return 0;
  }
  char dir[MAX_PATH];
  GetSystemDirectoryA(dir, MAX_PATH);
  // The full path pins the library to the system directory instead of leaving the choice to the
  // loader's search order.
  module_ = LoadLibraryA((std::string(dir) + "\\capi2032.dll").c_str());
  if (!module_) throw CapiException(1, "CAPI2032.DLL not loaded");
  // If an entry point is missing, module_ is already set, so the next LoadCapi or the destructor
  // unloads the library.
  getManufacturer_ = Bind<GetManufacturerFn>(module_, "CAPI_GET_MANUFACTURER", 2);
  getVersion_ = Bind<GetVersionFn>(module_, "CAPI_GET_VERSION", 3);
  getSerialNumber_ = Bind<GetSerialNumberFn>(module_, "CAPI_GET_SERIAL_NUMBER", 4);
  getProfile_ = Bind<GetProfileFn>(module_, "CAPI_GET_PROFILE", 5);
  installed_ = Bind<InstalledFn>(module_, "CAPI_INSTALLED", 6);
  register_ = Bind<RegisterFn>(module_, "CAPI_REGISTER", 6);
  release_ = Bind<ReleaseFn>(module_, "CAPI_RELEASE", 6);
  putMessage_ = Bind<PutMessageFn>(module_, "CAPI_PUT_MESSAGE", 6);
  getMessage_ = Bind<GetMessageFn>(module_, "CAPI_GET_MESSAGE", 6);
  waitForSignal_ = Bind<WaitForSignalFn>(module_, "CAPI_WAIT_FOR_SIGNAL", 6);
  // From here on failures are returned, not thrown. flag_ is still CAPI_NOT_LOADED then, while the
  // library itself stays loaded until FreeCapi.
  if (DWORD rc = installed_()) return rc;
  manufacturer_ = LibraryText(getManufacturer_);
  serial_ = LibraryText(getSerialNumber_);
  DWORD v[4] = {};
  getVersion_(&v[0], &v[1], &v[2], &v[3]);
  std::memcpy(version_, v, sizeof v);
  globalProfile_.fill(0);
  // Controller number 0 asks for the global profile, whose first word is the number of
  // controllers.
  if (getProfile_(globalProfile_.data(), 0)) return kNoGlobalProfile;
  controllerCount_ = Get16(globalProfile_.data());
  std::string upper = manufacturer_;
  // Makes the search below independent of case. The cast is needed because toupper is undefined
  // for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The remote bits are read only after the manufacturer matches. One of them is enough: 0x04 in
  // that field means remote, 0x01 alone means local.
  if (upper.find("ZELVANOUR") == std::string::npos)
    flag_ = CAPI_FOREIGN;
  else
    flag_ = Get32(globalProfile_.data() + kOffsetNetcard) & kRemoteBits ? CAPI_ZELVANOUR_REMOTE : CAPI_ZELVANOUR_LOCAL;
  return 0;
}

void CCapiLib::GetProfile(DWORD controller, std::array<std::uint8_t, kCapiProfileSize>& profile) {
  profile.fill(0);
  if (!getProfile_) throw CapiException(5, "GET_PROFILE for Controller");
  if (DWORD rc = getProfile_(profile.data(), controller)) throw CapiException(rc, "GET_PROFILE for Controller");
  // A running total that only LoadCapi resets. It is right as long as each controller's profile is
  // fetched once per load.
  bChannels_ += Get16(profile.data() + kOffsetBChannels);
}

void CCapiLib::FreeCapi() {
  if (!module_) return;
  HMODULE module = module_;
  // The members are cleared before FreeLibrary. If that fails and throws, the object already
  // counts as unloaded, and neither the destructor nor a later load frees the module again.
  module_ = nullptr;
  getManufacturer_ = nullptr;
  getVersion_ = nullptr;
  getSerialNumber_ = nullptr;
  getProfile_ = nullptr;
  installed_ = nullptr;
  register_ = nullptr;
  release_ = nullptr;
  putMessage_ = nullptr;
  getMessage_ = nullptr;
  waitForSignal_ = nullptr;
  if (!FreeLibrary(module)) throw CapiException(7, "FreeLibrary CAPI2032.DLL failed");
}

std::string CCapiLib::GetCapiVersionText() const {
  if (!version_[0] && !version_[1] && !version_[2] && !version_[3]) return {};
  char text[64];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", version_[0], version_[1], version_[2], version_[3]);
  return text;
}

DWORD CControllerUtil::InitControllerUtil(bool load) {
  if (DWORD rc = LoadCapi(load)) return rc;
  // Also the result for load == false, since LoadCapi then returns 0 and leaves the count at 0.
  if (controllerCount_ == 0) return kNoController;
  entries_.clear();
  AdapterNumbering numbering;
  DWORD foreignIndex = 1;
  DWORD count = controllerCount_;
  for (DWORD c = 1; c <= count; ++c) {
    ControllerEntry e;
    GetProfile(c, e.Profile);
    e.Controller = c;
    // For a foreign CAPI the adapter fields of the profile aren't interpreted: each controller
    // counts as an adapter of its own with two channels, named "ISDN-Adapter-1" and so on.
    if (IsForeignCapi()) {
      e.AdapterID = 0;
      e.PortKind = kPortForeign;
      e.AdapterIndex = foreignIndex++;
      e.Channels = 2;
      char name[48];
      std::snprintf(name, sizeof name, "%s-%u", "ISDN-Adapter", static_cast<unsigned>(c));
      e.Name = name;
    } else {
      // A controller without B channels is not listed; the others keep their numbers.
      if (Get16(e.Profile.data() + kOffsetBChannels) == 0) continue;
      e.NetcardNumber = Get16(e.Profile.data() + kOffsetNetcard);
      e.AdapterID = Get32(e.Profile.data() + kOffsetAdapterId);
      // Needs the controllers in ascending order, because a second port is recognised by the
      // listed controller just before it.
      CompleteEntry(e, numbering);
    }
    entries_.push_back(e);
  }
  // From here on the count is that of the listed controllers. If the second of three has no B
  // channels, the count is 2 but the numbers are 1 and 3, so entries must be looked up by number,
  // not by position.
  controllerCount_ = static_cast<DWORD>(entries_.size());
  return 0;
}

void CControllerUtil::CompleteEntry(ControllerEntry& e, AdapterNumbering& n) {
  if (n.pendingRow >= 0) {
    const AdapterRow& first = kAdapters[n.pendingRow];
    // Cleared before the comparison, so a first port waits for one controller only.
    n.pendingRow = -1;
    // The netcard number alone decides; the second port's own adapter id isn't looked up.
    if (n.pendingNetcard == e.NetcardNumber) {
      e.PortKind = kPortSecondOfTwo;
      e.AdapterIndex = n.next++;
      e.Channels = 2;
      e.Name = EntryName(first.family, first.secondSuffix, e.Controller);
      return;
    }
    ++n.next;  // the first port's adapter ends without its second port
  }
  int row = RowOf(e.AdapterID);
  e.AdapterIndex = n.next;
  // An adapter that isn't in the table is still listed and uses up an index, but has an empty
  // name.
  if (row < 0) {
    e.PortKind = kPortSingle;
    e.Channels = 2;
    e.Name.clear();
    ++n.next;
    return;
  }
  const AdapterRow& r = kAdapters[row];
  e.PortKind = r.portKind;
  e.Channels = r.channels;
  e.Name = EntryName(r.family, r.suffix, e.Controller);
  // n.next stays as it is here, so that the second port can share the index.
  if (r.portKind == kPortFirstOfTwo) {
    n.pendingRow = row;
    n.pendingNetcard = e.NetcardNumber;
  } else {
    ++n.next;
  }
}

// The pointer leads into entries_ and is valid only until InitControllerUtil builds the list
// again. Numbers start at 1, so 0 never names a controller.
const ControllerEntry* CControllerUtil::GetControllerEntry(DWORD c) const {
  if (c == 0) return nullptr;
  for (const auto& e : entries_)
    if (e.Controller == c) return &e;
  return nullptr;
}

// 0 doesn't prove that the controller is missing, as entries of a foreign CAPI have the id 0 too.
DWORD CControllerUtil::GetAdapterID(DWORD c) const {
  const auto* e = GetControllerEntry(c);
  return e ? e->AdapterID : 0;
}
DWORD CControllerUtil::GetAdapterIndex(DWORD c) const {
  const auto* e = GetControllerEntry(c);
  return e ? e->AdapterIndex : 0;
}
std::string CControllerUtil::GetControllerNameByNumber(DWORD c) const {
  const auto* e = GetControllerEntry(c);
  return e ? e->Name : std::string();
}
WORD CControllerUtil::GetNetcardNumber(DWORD c) const {
  const auto* e = GetControllerEntry(c);
  return e ? e->NetcardNumber : 0;
}
DWORD CControllerUtil::GetB1Protocols(DWORD c) const {
  const auto* e = GetControllerEntry(c);
  return e ? e->B1Protocols() : 0;
}
DWORD CControllerUtil::GetB2Protocols(DWORD c) const {
  const auto* e = GetControllerEntry(c);
  return e ? e->B2Protocols() : 0;
}
DWORD CControllerUtil::GetB3Protocols(DWORD c) const {
  const auto* e = GetControllerEntry(c);
  return e ? e->B3Protocols() : 0;
}
// kPortNone is given to no listed entry, so this result does tell whether a controller is listed.
DWORD CControllerUtil::GetPortKind(DWORD c) const {
  const auto* e = GetControllerEntry(c);
  return e ? e->PortKind : kPortNone;
}

// Every bit of each mask must be set, not just one. With a b3 mask of 0x4, a B3 value of 0x5
// passes and 0x3 fails.
bool CControllerUtil::Has(DWORD c, DWORD b1, DWORD b2, DWORD b3) const {
  const auto* e = GetControllerEntry(c);
  if (!e) return false;
  return (e->B1Protocols() & b1) == b1 && (e->B2Protocols() & b2) == b2 && (e->B3Protocols() & b3) == b3;
}

// The masks stand in the order B1, B2, B3; all three layers have to match on the same controller.
bool CControllerUtil::SupportsX75(DWORD c) const { return Has(c, 1u << 0, 1u << 0, 1u << 0); }
bool CControllerUtil::SupportsFaxModem(DWORD c) const { return Has(c, 1u << 7, 1u << 7, 1u << 7); }
bool CControllerUtil::SupportsV110(DWORD c) const { return Has(c, 1u << 2, 1u << 1, 1u << 0); }
bool CControllerUtil::SupportsV120(DWORD c) const { return Has(c, 1u << 0, 1u << 9, 1u << 0); }
bool CControllerUtil::SupportsX25(DWORD c) const { return Has(c, 1u << 0, 1u << 0, 1u << 2); }
bool CControllerUtil::SupportsTOnline(DWORD c) const { return Has(c, 1u << 0, 1u << 1, 1u << 0); }
bool CControllerUtil::SupportsChannelBundling(DWORD c) const {
  const auto* e = GetControllerEntry(c);
  return e && (e->Features() & 0x1);
}
bool CControllerUtil::SupportsAutoDetection(DWORD c) const {
  const auto* e = GetControllerEntry(c);
  return e && (e->Features() & 0x2);
}
bool CControllerUtil::SupportsX75Bundling(DWORD c) const {
  const auto* e = GetControllerEntry(c);
  return e && (e->Features() & 0x8);
}
// Searches the listed controllers only, so a router left out for having no B channels doesn't
// count.
bool CControllerUtil::HasRouterController() const {
  for (const auto& e : entries_)
    if (e.AdapterID == kAdapterRouter) return true;
  return false;
}
