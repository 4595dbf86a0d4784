/*
 * Binds driver bundles at run time and turns typed calls into the byte blocks that their entry
 * points take. LoadUserLib stores a bundle and its function pointers in the shared Binding, and
 * the calls below fetch them from there, so loading has to come first. CAPI traffic passes through
 * Call_CAPI_Entry, and most queries go one layer higher, through CAPI_Manufacturer, which sends a
 * selector and gets the reply in the same buffer. DSL queries instead read fixed byte offsets in
 * the block that DSL_GetStatus fills. UnloadUserLib clears the pointers and the cached answers
 * again.
 */
#include "mac/capibundle/CapiBundle.h"

#include <atomic>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mac/capibundle/PascalStrings.h"
#include "platform/cf/CoreFoundation.h"
#include "platform/macsys/BlockHandles.h"
#include "platform/macsys/Folders.h"
#include "platform/world/World.h"

namespace capibundle {

namespace {

using CAPI_InstalledProc = SInt32 (*)();
using CAPI_EntryProc = SInt32 (*)(UInt32 functionCode, void* block);
using DSL_InstalledProc = SInt32 (*)();
using DSL_GetStatusProc = SInt32 (*)(UInt32 kind, void* status);
using DSL_SetConfigProc = SInt32 (*)(const void* config, void* error);

// Indexed by EBundleType, so the order must follow the enum values: 0 ISDN, 1 router, 2 DSL.
const char* const kBundleNames[3] = {"ZelvanourISDN.bundle", "Fennowagon.bundle", "FennowagonDSL.bundle"};

// The module's state: one set per process.
struct Binding {
  // Owned references: a non-null slot is unloaded and released by UnloadUserLib or, at the latest,
  // by the destructor.
  CFBundleRef bundle[3] = {};
  // Two slots are enough because only types 0 and 1 have CAPI entry points. Check CapiType before
  // indexing, as the DSL type (2) would run past the end.
  std::atomic<CAPI_InstalledProc> capiInstalled[2] = {};
  std::atomic<CAPI_EntryProc> capiEntry[2] = {};
  std::atomic<DSL_InstalledProc> dslInstalled{};
  std::atomic<DSL_GetStatusProc> dslGetStatus{};
  std::atomic<DSL_SetConfigProc> dslSetConfig{};

  // Cached result of GetNumberOfPorts for the router; it stays valid until the router bundle is
  // unloaded.
  bool routerPortsKnown = false;
  UInt16 routerPorts = 0;

  // The profile ProtocollAllowed read last, and for which bundle and controller.
  bool protocolProfileValid = false;
  // Together with protocolController this is the cache key; it means nothing while
  // protocolProfileValid is false.
  EBundleType protocolBundle = kISDNBundle;
  UInt16 protocolController = 0;
  CAPIPROFILE protocolProfile;

  // Lets go of bundles still held when the state itself goes away. The code is unloaded before the
  // release, because the reference is needed for the unload call.
  ~Binding() {
    for (CFBundleRef& b : bundle)
      if (b) {
        CFBundleUnloadExecutable(b);
        CFRelease(b);
        b = nullptr;
      }
  }
};

// Uses the current process's own set, or the machine's when no process is current. Bundles loaded
// in one of these contexts are therefore not bound in another.
Binding& State() {
  if (emu::Process* p = emu::CurrentProcess()) return p->Local<Binding>("CapiBundle");
  return emu::ThisMachine().Local<Binding>("CapiBundle");
}

// An enum variable can hold a value outside its named constants, so this range check guards the
// three-element arrays.
bool ValidType(EBundleType t) { return t >= kISDNBundle && t <= kDSLBundle; }
// Also serves as the bounds check for the two-element arrays of CAPI pointers.
bool CapiType(EBundleType t) { return t == kISDNBundle || t == kRouterBundle; }

// A text field of a request into a length-prefixed output.
void TextOut(const CAPI_ZelvManufacturerParam& r, std::size_t offset, std::size_t room, StringPtr out, std::size_t outRoom) {
  StringToP(r.Text(offset, room), out, outRoom);
}

// Shared path of the simple text queries: the reply text is taken from 64 bytes at offset 8 of the
// request buffer. The caller's buffer must hold 64 bytes, and it is written only on success.
OSStatus TextRequest(EBundleType type, UInt32 selector, UInt16 controller, StringPtr out) {
  if (!out) return paramErr;
  CAPI_ZelvManufacturerParam r(selector, controller);
  OSStatus err = CAPI_Manufacturer(type, &r);
  if (err == noErr) TextOut(r, 8, 64, out, 64);
  return err;
}

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

// ---- loading ------------------------------------------------------------------

OSStatus LoadFrameworkBundle(CFStringRef bundleName, CFBundleRef* bundle) {
  // On success the caller owns the returned reference and its executable is loaded. The output is
  // nulled before the first step that can fail, so a failed load leaves no stale reference behind.
  if (!bundle) return paramErr;
  *bundle = nullptr;
  FSRef folder;
  // kCreateFolder makes the folder if it is absent, so a missing folder shows up as a missing
  // bundle further down.
  OSErr err = FSFindFolder(kLocalDomain, kApplicationSupportFolderType, kCreateFolder, &folder);
  if (err != noErr) return err;
  OSStatus result = noErr;
  CFURLRef folderURL = CFURLCreateFromFSRef(kCFAllocatorDefault, &folder);
  CFURLRef bundleURL = nullptr;
  CFBundleRef created = nullptr;
  if (!folderURL) result = kErrCoreFoundation;
  if (result == noErr) {
    // The last argument marks the path as a directory, which is what a bundle is on disk.
    bundleURL = CFURLCreateCopyAppendingPathComponent(kCFAllocatorDefault, folderURL, bundleName, true);
    if (!bundleURL) result = kErrCoreFoundation;
  }
  if (result == noErr) {
    created = CFBundleCreate(kCFAllocatorDefault, bundleURL);
    if (!created) result = kErrCoreFoundation;
  }
  // Creating the bundle object does not load its code. Loading it here reports an unusable
  // executable at once instead of at the first symbol lookup.
  if (result == noErr && !CFBundleLoadExecutable(created)) result = kErrCoreFoundation;
  // A bundle that was created but could not be loaded is released here; otherwise its reference
  // passes to the caller.
  if (result != noErr && created) CFRelease(created);
  else if (result == noErr) *bundle = created;
  // The URLs are temporary on success and failure alike. Either may be null after an early
  // failure, and CFRelease must not be given null.
  if (bundleURL) CFRelease(bundleURL);
  if (folderURL) CFRelease(folderURL);
  return result;
}

// Binds in a fixed order and stops at the first missing entry point. The bundle and the pointers
// found so far then stay in the state until the next load or unload of this type. IsBound reports
// false for such a partial binding because it tests the pointer that is stored last.
OSStatus LoadUserLib(EBundleType type) {
  if (!ValidType(type)) return kErrEntryPointMissing;
  Binding& b = State();
  // A bundle still held from an earlier, failed binding is let go first.
  if (b.bundle[type]) UnloadUserLib(type);
  CFStringRef name = CFStringCreateWithCString(kCFAllocatorDefault, kBundleNames[type], kCFStringEncodingMacRoman);
  OSStatus err = LoadFrameworkBundle(name, &b.bundle[type]);
  CFRelease(name);
  if (err != noErr) return err;
  // Yields null when the bundle does not export the name; the callers turn that into
  // kErrEntryPointMissing.
  auto lookup = [&](const char* entry) {
    CFStringRef n = CFStringCreateWithCString(kCFAllocatorDefault, entry, kCFStringEncodingMacRoman);
    void* p = CFBundleGetFunctionPointerForName(b.bundle[type], n);
    CFRelease(n);
    return p;
  };
  // The ISDN and router bundles export the same two names, so their pointers are kept apart by
  // type.
  if (CapiType(type)) {
    void* installed = lookup("CAPI_Installed");
    if (!installed) return kErrEntryPointMissing;
    b.capiInstalled[type] = reinterpret_cast<CAPI_InstalledProc>(installed);
    void* entry = lookup("CAPI_Entry");
    if (!entry) return kErrEntryPointMissing;
    b.capiEntry[type] = reinterpret_cast<CAPI_EntryProc>(entry);
    return noErr;
  }
  void* installed = lookup("DSL_Installed");
  if (!installed) return kErrEntryPointMissing;
  b.dslInstalled = reinterpret_cast<DSL_InstalledProc>(installed);
  void* status = lookup("DSL_GetStatus");
  if (!status) return kErrEntryPointMissing;
  b.dslGetStatus = reinterpret_cast<DSL_GetStatusProc>(status);
  void* config = lookup("DSL_SetConfig");
  if (!config) return kErrEntryPointMissing;
  b.dslSetConfig = reinterpret_cast<DSL_SetConfigProc>(config);
  return noErr;
}

// Can be repeated: with nothing loaded it only clears state that is already empty and returns
// noErr. The pointers are cleared before the code is unloaded, so a call that starts afterwards
// gets an error instead of jumping into unmapped code.
OSStatus UnloadUserLib(EBundleType type) {
  if (!ValidType(type)) return kErrEntryPointMissing;
  Binding& b = State();
  if (CapiType(type)) {
    b.capiInstalled[type] = nullptr;
    b.capiEntry[type] = nullptr;
  } else {
    b.dslInstalled = nullptr;
    b.dslGetStatus = nullptr;
    b.dslSetConfig = nullptr;
  }
  // Cached answers came from the bundle being unloaded; one loaded later may answer differently.
  if (type == kRouterBundle) b.routerPortsKnown = false;
  if (b.protocolBundle == type) b.protocolProfileValid = false;
  if (b.bundle[type]) {
    CFBundleUnloadExecutable(b.bundle[type]);
    CFRelease(b.bundle[type]);
    b.bundle[type] = nullptr;
  }
  return noErr;
}

// Tests the entry point that LoadUserLib stores last for the type, so true means that the earlier
// ones were stored as well.
bool IsBound(EBundleType type) {
  if (!ValidType(type)) return false;
  Binding& b = State();
  if (CapiType(type)) return b.capiEntry[type].load() != nullptr;
  return b.dslSetConfig.load() != nullptr;
}

// Loads a bundle and then tries it out: the installed check must give 0, and the controllers must
// answer for their profile and name. The values read are dropped, only the errors count. The
// bundle stays loaded when a step fails, so the caller decides whether to unload it.
OSStatus LoadAdapter(EBundleType type) {
  OSStatus err = LoadUserLib(type);
  if (err != noErr) return err;
  if (type == kDSLBundle) return DSL_Installed();
  SInt32 installed = CAPI_Installed(type);
  if (installed != 0) return installed;
  CAPIPROFILE global;
  // Controller 0 asks for the overall profile, whose NoControllers is the number of controllers to
  // walk through.
  if ((err = CAPI_GetProfile(type, &global, 0)) != noErr) return err;
  // The test for 0 ends the loop after a count of 65535, where the 16-bit counter wraps to 0 and
  // would still satisfy the first condition.
  for (UInt16 n = 1; n <= global.NoControllers && n != 0; ++n) {
    CAPIPROFILE profile;
    if ((err = CAPI_GetProfile(type, &profile, n)) != noErr) return err;
    // A number whose own profile shows no controllers is passed over without asking for its name.
    if (profile.NoControllers == 0) continue;
    Str63 name;
    if ((err = GetControllerName(type, n, name)) != noErr) return err;
  }
  return noErr;
}

// ---- calls ----------------------------------------------------------------------

OSStatus Call_CAPI_Entry(EBundleType type, UInt32 functionCode, void* block) {
  // Types without CAPI entry points are refused here, so the functions built on this one need no
  // type check of their own.
  if (!CapiType(type)) return kErrBundleNotLoaded;
  // The pointer is read once into a local. Testing and calling the member separately could call
  // null if an unload came in between.
  CAPI_EntryProc entry = State().capiEntry[type];
  if (!entry) return kErrBundleNotLoaded;
  return entry(functionCode, block);
}

SInt32 CAPI_Installed(EBundleType type) {
  if (!CapiType(type)) return 1;
  CAPI_InstalledProc installed = State().capiInstalled[type];
  return installed ? installed() : 1;
}

SInt32 DSL_Installed() {
  DSL_InstalledProc installed = State().dslInstalled;
  return installed ? installed() : 1;
}

OSStatus DSL_GetStatus(UInt32 kind, _CPL_STRUCT* status) {
  if (!status) return paramErr;
  DSL_GetStatusProc entry = State().dslGetStatus;
  if (!entry) return kErrBundleNotLoaded;
  return entry(kind, status->bytes);
}

// The record is encoded into a byte array first, so the bundle sees a fixed layout and not the
// compiler's. A caller that passes no error record still gives the bundle a buffer to write to,
// the local scratch.
OSStatus DSL_SetConfig(const tCardConfigRec* config, tErrorReturn* error) {
  if (!config) return paramErr;
  DSL_SetConfigProc entry = State().dslSetConfig;
  if (!entry) return kErrBundleNotLoaded;
  UInt8 bytes[tCardConfigRec::kSize];
  config->Encode(bytes);
  tErrorReturn scratch;
  return entry(bytes, error ? error->bytes : scratch.bytes);
}

OSStatus CAPI_Register(EBundleType type, UInt32 messageBufferSize, UInt32 maxLogicalConnections, UInt32 maxBDataBlocks,
                       UInt32 maxBDataLen, UInt16* applicationID) {
  if (!applicationID) return paramErr;
  // The bundle writes the new ID here, and it reaches the caller only on success, as a big-endian
  // 16-bit value.
  UInt8 id[2] = {};
  // Block fields are 32 bits wide, so a buffer is passed by handle rather than by address. The
  // handle object has to live until the entry call returns.
  macsys::BlockHandle idBlock(id, sizeof id);
  UInt8 block[20] = {};
  PutBE32(block, messageBufferSize);
  PutBE32(block + 4, maxLogicalConnections);
  PutBE32(block + 8, maxBDataBlocks);
  PutBE32(block + 12, maxBDataLen);
  PutBE32(block + 16, idBlock.Handle());
  OSStatus err = Call_CAPI_Entry(type, 1, block);
  if (err == noErr) *applicationID = GetBE16(id);
  return err;
}

OSStatus CAPI_Release(EBundleType type, UInt16 applicationID) {
  UInt8 block[20] = {};
  PutBE16(block, applicationID);
  return Call_CAPI_Entry(type, 2, block);
}

OSStatus CAPI_PutMessage(EBundleType type, UInt16 applicationID, const UInt8* message) {
  if (!message) return paramErr;
  // CAPI messages are little-endian, unlike the blocks built here: first bytes 1E 00 mean 30 bytes
  // in total.
  UInt16 length = static_cast<UInt16>(message[0] | message[1] << 8);
  // A CAPI message header takes 8 bytes, so a shorter length cannot be a message.
  if (length < 8) return paramErr;
  // The handle covers as many bytes as the message claims, so the caller's buffer must really be
  // that long. The const_cast is needed because the handle takes a writable pointer.
  macsys::BlockHandle msg(const_cast<UInt8*>(message), length);
  UInt8 block[20] = {};
  PutBE16(block, applicationID);
  PutBE32(block + 2, msg.Handle());
  return Call_CAPI_Entry(type, 3, block);
}

OSStatus CAPI_GetMessage(EBundleType type, UInt16 applicationID, const UInt8** message) {
  if (!message) return paramErr;
  // The bundle does not copy the message; it stores a 32-bit handle to its own block in this cell.
  UInt8 cell[4] = {};
  macsys::BlockHandle cellBlock(cell, sizeof cell);
  UInt8 block[20] = {};
  PutBE16(block, applicationID);
  PutBE32(block + 2, cellBlock.Handle());
  OSStatus err = Call_CAPI_Entry(type, 4, block);
  if (err != noErr) return err;
  UInt32 handle = GetBE32(cell);
  // Resolved for the 8 header bytes first, because the length has to be read before the whole
  // message can be checked. The second call then resolves the full length, and *message is set
  // only after that.
  auto* head = static_cast<const UInt8*>(macsys::ResolveBlock(handle, 8));
  if (!head) return paramErr;
  UInt16 length = static_cast<UInt16>(head[0] | head[1] << 8);
  if (length < 8 || !macsys::ResolveBlock(handle, length)) return paramErr;
  *message = head;
  return noErr;
}

OSStatus CAPI_WaitForSignal(EBundleType type, UInt16 applicationID) {
  UInt8 block[20] = {};
  PutBE16(block, applicationID);
  return Call_CAPI_Entry(type, 12, block);
}

OSStatus CAPI_GetManufacturer(EBundleType type, StringPtr manufacturer) {
  if (!manufacturer) return paramErr;
  UInt8 text[64] = {};
  macsys::BlockHandle textBlock(text, sizeof text);
  UInt8 block[20] = {};
  PutBE32(block, textBlock.Handle());
  OSStatus err = Call_CAPI_Entry(type, 6, block);
  if (err == noErr) StringToP(FieldText(text, sizeof text), manufacturer, 64);
  return err;
}

OSStatus CAPI_GetVersion(EBundleType type, UInt32* capiMajor, UInt32* capiMinor, UInt32* manufacturerMajor,
                         UInt32* manufacturerMinor) {
  // One cell for each number, as the block carries four separate handles. Callers may pass null
  // for numbers they do not want, since the bundle writes to the cells and not to their variables.
  UInt8 cells[4][4] = {};
  macsys::BlockHandle h0(cells[0], 4), h1(cells[1], 4), h2(cells[2], 4), h3(cells[3], 4);
  UInt8 block[20] = {};
  PutBE32(block, h0.Handle());
  PutBE32(block + 4, h1.Handle());
  PutBE32(block + 8, h2.Handle());
  PutBE32(block + 12, h3.Handle());
  OSStatus err = Call_CAPI_Entry(type, 7, block);
  if (err != noErr) return err;
  UInt32* outs[4] = {capiMajor, capiMinor, manufacturerMajor, manufacturerMinor};
  for (int i = 0; i < 4; ++i)
    if (outs[i]) *outs[i] = GetBE32(cells[i]);
  return noErr;
}

OSStatus CAPI_GetSerialNumber(EBundleType type, StringPtr serial) {
  if (!serial) return paramErr;
  UInt8 text[32] = {};
  macsys::BlockHandle textBlock(text, sizeof text);
  UInt8 block[20] = {};
  PutBE32(block, textBlock.Handle());
  OSStatus err = Call_CAPI_Entry(type, 8, block);
  if (err == noErr) StringToP(FieldText(text, sizeof text), serial, 32);
  return err;
}

OSStatus CAPI_GetProfile(EBundleType type, CAPIPROFILE* profile, UInt32 controller) {
  if (!profile) return paramErr;
  // Decoded only on success, so a failed call leaves the caller's profile as it was.
  UInt8 bytes[CAPIPROFILE::kSize] = {};
  macsys::BlockHandle buffer(bytes, sizeof bytes);
  UInt8 block[20] = {};
  PutBE32(block, buffer.Handle());
  PutBE32(block + 4, controller);
  OSStatus err = Call_CAPI_Entry(type, 9, block);
  if (err == noErr) profile->Decode(bytes);
  return err;
}

OSStatus CAPI_Manufacturer(EBundleType type, CAPI_ZelvManufacturerParam* param) {
  if (!param) return paramErr;
  // The buffer goes to the bundle in place and comes back with the reply over the request. Callers
  // therefore read results from the same object, and a request field at a reply offset is lost.
  return Call_CAPI_Entry(type, 10, param->bytes.data());
}

// ---- queries ----------------------------------------------------------------------

OSStatus GetNumberOfControllers(EBundleType type, UInt16* count) {
  if (!count) return paramErr;
  CAPIPROFILE p;
  OSStatus err = CAPI_GetProfile(type, &p, 0);
  if (err == noErr) *count = p.NoControllers;
  return err;
}

// The answer has a different source for each type: the router's follows from its generation, the
// ISDN bundle is probed port by port, and DSL has none. A controller of 0 means all controllers
// and matters only for ISDN.
OSStatus GetNumberOfPorts(EBundleType type, UInt16* count, UInt16 controller) {
  if (!count) return paramErr;
  Binding& b = State();
  switch (type) {
    case kRouterBundle: {
      if (!b.routerPortsKnown) {
        SInt16 generation = 2;
        // If the generation cannot be found out, 2 is assumed, which gives 3 ports. The result is
        // kept until the router bundle is unloaded.
        if (GetFennowagonVersion(&generation) != noErr) generation = 2;
        b.routerPorts = generation == 1 ? 2 : 3;
        b.routerPortsKnown = true;
      }
      *count = b.routerPorts;
      return noErr;
    }
    case kISDNBundle: {
      UInt16 controllers = 0;
      OSStatus err = GetNumberOfControllers(type, &controllers);
      if (err != noErr) return err;
      // With two controllers, 0 gives the range 1 to 2, while a request for controller 2 gives 2
      // to 2.
      UInt16 first = controller == 0 ? 1 : controller;
      UInt16 last = controller == 0 ? controllers : controller;
      UInt32 total = 0;
      // A 32-bit counter can step past a last value of 65535; a 16-bit one would wrap and loop
      // forever.
      for (UInt32 c = first; c <= last; ++c) {
        UInt16 ports = 0;
        for (UInt16 port = 1; port <= kMaxPortsPerController; ++port) {
          Str31 name, suffix;
          // Ports are numbered from 1 without gaps, and the first failure ends the count: names
          // for ports 1 and 2 and an error for 3 make two ports. The error itself is not passed
          // on.
          if (GetPortName(type, static_cast<UInt16>(c), port, name, suffix) != noErr) break;
          ++ports;
        }
        total += ports;
      }
      *count = static_cast<UInt16>(total);
      return noErr;
    }
    case kDSLBundle:
      *count = 0;
      return noErr;
    default:
      return kErrEntryPointMissing;
  }
}

OSStatus GetControllerName(EBundleType type, UInt16 controller, StringPtr name) {
  return TextRequest(type, 4, controller, name);
}
OSStatus GetCardName(EBundleType type, UInt16 controller, StringPtr name) { return TextRequest(type, 6, controller, name); }
OSStatus GetSerialNumber(EBundleType type, UInt16 controller, StringPtr serial) {
  return TextRequest(type, 7, controller, serial);
}
OSStatus GetSystemName(EBundleType type, UInt16 controller, StringPtr name) { return TextRequest(type, 24, controller, name); }

namespace {
// The DSL bundle's versions come from its status block.
OSStatus DslVersion(std::size_t offset, std::size_t room, StringPtr out) {
  // Checked ahead of the call so that an unbound DSL bundle gives kErrEntryPointMissing here,
  // where DSL_GetStatus would return kErrBundleNotLoaded.
  if (!State().dslGetStatus.load()) return kErrEntryPointMissing;
  _CPL_STRUCT status;
  OSStatus err = DSL_GetStatus(0, &status);
  if (err == noErr) StringToP(FieldText(status.bytes + offset, room), out, 64);
  return err;
}
}  // namespace

OSStatus GetDriverVersion(EBundleType type, UInt16 controller, StringPtr version) {
  if (!version) return paramErr;
  // The two version fields lie side by side in the status block: 33 bytes from offset 8 end where
  // the firmware text begins, at 41. The controller number is not used for DSL.
  if (type == kDSLBundle) return DslVersion(8, 33, version);
  return TextRequest(type, 25, controller, version);
}

OSStatus GetFirmwareVersion(EBundleType type, UInt16 controller, StringPtr version) {
  if (!version) return paramErr;
  if (type == kDSLBundle) return DslVersion(41, 64, version);
  return TextRequest(type, 8, controller, version);
}

OSStatus GetPortName(EBundleType type, UInt16 controller, UInt16 port, StringPtr portName, StringPtr suffix) {
  if (!portName || !suffix) return paramErr;
  CAPI_ZelvManufacturerParam r(22, controller);
  // The port goes in at offset 8. The reply holds two adjoining 32-byte fields, the name at 12 and
  // the suffix at 44.
  r.SetU16(8, port);
  OSStatus err = CAPI_Manufacturer(type, &r);
  if (err != noErr) return err;
  TextOut(r, 12, 32, portName, 32);
  TextOut(r, 44, 32, suffix, 32);
  return noErr;
}

OSStatus GetFennowagonVersion(SInt16* generation) {
  if (!generation) return paramErr;
  Str63 card;
  OSStatus err = GetCardName(kRouterBundle, 1, card);
  if (err != noErr) return err;
  // The longer pattern has to be tried first, because "card/fennowagon_I" is also the beginning of
  // "card/fennowagon_II". A name with "card/fennowagon_II/SN#123456" misses the first test,
  // matches the second and gives 1.
  std::string name = PToString(card);
  // Second-generation routers all report the serial number 000000; a
  // "fennowagon_II" with a serial number of its own is a first-generation one.
  if (Contains(name, "card/fennowagon_II/SN#000000")) *generation = 2;
  else if (Contains(name, "card/fennowagon_I")) *generation = 1;
  else return -1;
  return noErr;
}

OSStatus GetSerialState(EBundleType type, UInt16 controller, UInt16 port, SerialStatus* status) {
  if (!status) return paramErr;
  CAPI_ZelvManufacturerParam r(15, controller);
  r.SetU16(8, port);
  OSStatus err = CAPI_Manufacturer(type, &r);
  // The reply begins at offset 8, over the port number that was sent.
  if (err == noErr) status->Decode(r.bytes.data() + 8);
  return err;
}

// Counts channels from state 2 upward, while GetSerialThruput adds up only those in state 4.
// Channels in states 2, 4 and 4 thus give a count of three but the traffic of two.
UInt16 GetSerialChannels(const SerialStatus& status) {
  UInt16 n = 0;
  for (const SerialState& s : status.MLPchannel)
    if (s.state >= 2) ++n;
  return n;
}

void GetSerialThruput(const SerialStatus& status, UInt32* tx, UInt32* rx) {
  UInt32 t = 0, r = 0;
  for (const SerialState& s : status.MLPchannel) {
    if (s.state != 4) continue;
    t += s.tx;
    r += s.rx;
  }
  if (tx) *tx = t;
  if (rx) *rx = r;
}

OSStatus GetInterfaceInfo(StringPtr bsdName, StringPtr macText) {
  if (!bsdName || !macText) return paramErr;
  _CPL_STRUCT status;
  OSStatus err = DSL_GetStatus(0, &status);
  if (err != noErr) return err;
  // The 32-byte interface name at 1072 is followed directly by the six address bytes at 1104.
  StringToP(FieldText(status.bytes + 1072, 32), bsdName, 256);
  const UInt8* m = status.bytes + 1104;
  char text[32];
  // Six pairs of lower-case hex digits and five colons make 17 characters, such as
  // 00:1a:2b:3c:4d:5e, well within the 32-byte buffer.
  std::snprintf(text, sizeof text, "%02hx:%02hx:%02hx:%02hx:%02hx:%02hx", static_cast<unsigned short>(m[0]),
                static_cast<unsigned short>(m[1]), static_cast<unsigned short>(m[2]), static_cast<unsigned short>(m[3]),
                static_cast<unsigned short>(m[4]), static_cast<unsigned short>(m[5]));
  StringToP(text, macText, 256);
  return noErr;
}

Boolean DeviceAvailable(EDeviceType kind) {
  // These are matched as substrings of the card name. A card named with "pci_s2m" therefore counts
  // as a PCI device too, but a plain "pci" card is not a primary rate device.
  const char* part = kind == kPCIDevice ? "pci" : kind == kUSBDevice ? "usb" : kind == kPrimaryRateDevice ? "pci_s2m" : nullptr;
  if (!part) return 0;
  UInt16 controllers = 0;
  if (GetNumberOfControllers(kISDNBundle, &controllers) != noErr) return 0;
  for (UInt16 n = 1; n <= controllers && n != 0; ++n) {
    Str63 card, name;
    CAPIPROFILE profile;
    // A controller that fails one of these requests is skipped, so it does not hide a matching
    // card with a higher number.
    if (GetCardName(kISDNBundle, n, card) != noErr || CAPI_GetProfile(kISDNBundle, &profile, n) != noErr ||
        GetControllerName(kISDNBundle, n, name) != noErr || profile.NoControllers == 0)
      continue;
    if (Contains(PToString(card), part)) return 1;
  }
  return 0;
}

Boolean PCIDeviceAvailable() { return DeviceAvailable(kPCIDevice); }
Boolean USBDeviceAvailable() { return DeviceAvailable(kUSBDevice); }

Boolean VinShareAvailable() {
  CAPIPROFILE p;
  // The overall profile is asked here and bit 0 of M5 tested; VinShareController asks one
  // controller's profile and tests bit 0 of M3 instead.
  return CAPI_GetProfile(kISDNBundle, &p, 0) == noErr && (p.M5 & 1);
}

Boolean VinShareController(UInt16 controller) {
  CAPIPROFILE p;
  return CAPI_GetProfile(kISDNBundle, &p, controller) == noErr && (p.M3 & 1);
}

OSStatus GetVinShareAddresses(UInt16 controller, Boolean* none, Boolean* firstPresent, Boolean* secondPresent,
                              StringPtr first, StringPtr second) {
  if (!none || !firstPresent || !secondPresent || !first || !second) return paramErr;
  CAPI_ZelvManufacturerParam r(31, controller);
  OSStatus err = CAPI_Manufacturer(kISDNBundle, &r);
  if (err != noErr) return err;
  // Two 44-byte fields, one after the other: 10 + 44 = 54. An empty text means that the address is
  // absent, and the three flags follow from that alone.
  std::string a = r.Text(10, 44), b = r.Text(54, 44);
  *none = a.empty() && b.empty();
  *firstPresent = !a.empty();
  *secondPresent = !b.empty();
  StringToP(a, first, 32);
  StringToP(b, second, 32);
  return noErr;
}

Boolean ProtocollAllowed(EBundleType type, UInt16 controller, SInt16 menuItem) {
  Binding& b = State();
  // One profile is remembered, so testing several menu items for the same controller costs a
  // single bundle call. Another bundle or controller replaces it; a failed read returns 0 and
  // leaves the old entry in place.
  if (!b.protocolProfileValid || b.protocolBundle != type || b.protocolController != controller) {
    CAPIPROFILE p;
    if (CAPI_GetProfile(type, &p, controller) != noErr) return 0;
    b.protocolProfile = p;
    b.protocolBundle = type;
    b.protocolController = controller;
    b.protocolProfileValid = true;
  }
  const CAPIPROFILE& p = b.protocolProfile;
  if (type == kISDNBundle) {
    // Each item tests one bit of the profile. With B1Protocols at 0x81, items 3 and 10 are allowed
    // and item 9 is not; numbers without a case, such as 4 and 8, are refused.
    switch (menuItem) {
      case 1: return (p.R2 & 1) != 0;
      case 2: return (p.B2Protocols & 1) != 0;
      case 3: return (p.B1Protocols & 1) != 0;
      case 5:
      case 6: return (p.B3Protocols & 4) != 0;
      case 7: return (p.R2 & 0x40) != 0;
      case 9: return (p.B1Protocols & 4) != 0;
      case 10: return (p.B1Protocols & 0x80) != 0;
      default: return 0;
    }
  }
  // Item numbers count per bundle: router item 1 tests the bit that item 2 tests for ISDN.
  if (type == kRouterBundle) {
    if (menuItem == 1) return (p.B2Protocols & 1) != 0;
    if (menuItem == 2) return (p.B1Protocols & 1) != 0;
  }
  return 0;
}

OSStatus CanCallBumping(EBundleType type, UInt16 controller, Boolean* flag) {
  if (!flag) return paramErr;
  CAPIPROFILE p;
  OSStatus err = CAPI_GetProfile(type, &p, controller);
  // Only the top bit counts: 0x80000000 gives true, 0x7FFFFFFF gives false.
  if (err == noErr) *flag = (p.Options >> 31) != 0;
  return err;
}

OSStatus DriverSupportsFWUpload(EBundleType type, Boolean* flag) {
  if (!flag) return paramErr;
  *flag = 0;
  Str63 version;
  OSStatus err = GetDriverVersion(type, 0, version);
  if (err != noErr) return err;
  std::string text = PToString(version);
  std::size_t dot1 = text.find('.');
  // Without a point dot1 is npos, and substr then takes the whole text. Text that does not start
  // with a number gives 0, which means no support.
  long major = std::atol(text.substr(0, dot1).c_str());
  long minor = 0;
  if (dot1 != std::string::npos) {
    std::size_t dot2 = text.find('.', dot1 + 1);
    // Only the characters between the two points are taken: in "1.12.0" the points are at 1 and 4,
    // so two characters, "12", are read.
    if (dot2 != std::string::npos) minor = std::atol(text.substr(dot1 + 1, dot2 - dot1 - 1).c_str());
  }
  // Both the major and the minor number must be 1 or more: 1.1.0 allows the
  // upload through the driver, 2.0.5 and 1.1 (no second point) do not.
  *flag = major >= 1 && minor >= 1;
  return noErr;
}

OSStatus WriteMSN(EBundleType type, const TDeviceSetup* setup) {
  if (!setup) return paramErr;
  CAPI_ZelvManufacturerParam r(16, setup->controllerId);
  // acceptAllCalls takes precedence: when it is set, accept is 1 whatever byMSN and bySubAddress
  // say.
  ControllerMSN m;
  m.portIndex = static_cast<UInt16>(setup->portId);
  m.ownMSN = PToString(setup->msn).substr(0, 31);
  m.ownSub = PToString(setup->subAddress).substr(0, 31);
  m.defaultProtocol = static_cast<UInt16>(setup->protocol);
  // Selected calls by MSN, by subaddress or both; 0 answers none.
  m.accept = setup->acceptAllCalls ? 1 : (setup->byMSN || setup->bySubAddress) ? 2 : 0;
  m.Encode(r.bytes.data() + 8);
  return CAPI_Manufacturer(type, &r);
}

OSStatus WriteSerialOptions(EBundleType type, UInt16 controller, const SerialOptions& options) {
  CAPI_ZelvManufacturerParam r(14, controller);
  options.Encode(r.bytes.data() + 8);
  return CAPI_Manufacturer(type, &r);
}

OSStatus WriteVSServerIP(const vinShareConfig* config) {
  if (!config) return paramErr;
  CAPI_ZelvManufacturerParam r(29, 0);
  // Bit 0 is the enabled flag and bit 1 the guest flag, so both together give 3.
  r.SetU16(10, static_cast<UInt16>((config->enabled ? 1 : 0) | (config->guest ? 2 : 0)));
  r.SetU16(12, static_cast<UInt16>(config->port));
  // The address is copied as four bytes in the order given, without the byte order conversion that
  // the number setters handle.
  std::memcpy(r.bytes.data() + 16, config->address, 4);
  // Cut to 31 characters, which leaves a byte for the NUL in the 32-byte field.
  r.SetText(32, 32, FieldText(reinterpret_cast<const UInt8*>(config->userName), 32).substr(0, 31));
  r.SetText(64, 32, FieldText(reinterpret_cast<const UInt8*>(config->password), 32).substr(0, 31));
  return CAPI_Manufacturer(kISDNBundle, &r);
}

OSStatus GetVinShareServerInfo(const UInt8 address[4], UInt16 port, serverInfo* info) {
  if (!address || !info) return paramErr;
  CAPI_ZelvManufacturerParam r(30, 0);
  r.SetU16(10, port);
  std::memcpy(r.bytes.data() + 12, address, 4);
  OSStatus err = CAPI_Manufacturer(kISDNBundle, &r);
  if (err != noErr) return err;
  info->kind = r.U16(32);
  info->firstVersion = r.U32(34);
  info->answered = r.U16(38);
  info->secondVersion = r.U32(40);
  // The name runs from offset 114 to the end of the buffer; at most 31 characters of it are kept.
  std::string name = r.Text(114, CAPI_ZelvManufacturerParam::kSize - 114).substr(0, 31);
  std::memset(info->name, 0, sizeof info->name);
  std::memcpy(info->name, name.data(), name.size());
  // The question is stored beside the answer, so the record shows which server it describes.
  std::memcpy(info->addressAsked, address, 4);
  info->portAsked = port;
  return noErr;
}

OSStatus GetVinShareState(EVSError* state) {
  if (!state) return paramErr;
  CAPI_ZelvManufacturerParam r(33, 0);
  OSStatus err = CAPI_Manufacturer(kISDNBundle, &r);
  if (err == noErr) *state = r.U32(8);
  return err;
}

OSStatus ToggleDataMessages(EBundleType type, Boolean showData) {
  // The two filters differ only in bit 0x100. Either choice goes through SwitchTraceOn, so this
  // call also starts a trace that was off.
  return SwitchTraceOn(type, showData ? 0x3CFFF : 0x3CEFF);
}

OSStatus SwitchTraceOn(EBundleType type, UInt32 preFilter) {
  CAPI_ZelvManufacturerParam r(13, 0);
  TraceOpt opt;
  opt.flags = 1;
  opt.preFilter = preFilter;
  opt.Encode(r.bytes.data() + 8);
  return CAPI_Manufacturer(type, &r);
}

OSStatus SwitchTraceOff(EBundleType type) {
  CAPI_ZelvManufacturerParam r(13, 0);
  // Uses the same selector as switching on; a default-constructed TraceOpt takes the place of one
  // with flags set to 1.
  TraceOpt().Encode(r.bytes.data() + 8);
  return CAPI_Manufacturer(type, &r);
}

OSStatus GetNextTraceLine(EBundleType type, UInt32 controller, TraceEntry* entry) {
  if (!entry) return paramErr;
  CAPI_ZelvManufacturerParam r(12, controller);
  OSStatus err = CAPI_Manufacturer(type, &r);
  if (err == noErr) entry->Decode(r.bytes.data() + 8);
  return err;
}

OSStatus SetBlacklistNumbers(EBundleType type, UInt16 controller, UInt16 count, const ConstStringPtr* numbers) {
  // A null list is accepted when count is 0, and an empty list is then sent.
  if (count > 0 && !numbers) return paramErr;
  constexpr std::size_t kFirst = 10;
  std::size_t room = CAPI_ZelvManufacturerParam::kSize - kFirst;
  std::size_t need = 0;
  for (UInt16 i = 0; i < count; ++i) {
    if (!numbers[i]) return paramErr;
    // The extra byte stands for the closing NUL. Everything is added up before the request is
    // built, so a list that is too long is turned down before anything is copied.
    need += numbers[i][0] + 1u;
  }
  if (need > room) return paramErr;
  CAPI_ZelvManufacturerParam r(32, controller);
  r.SetU16(8, count);
  std::size_t at = kFirst;
  for (UInt16 i = 0; i < count; ++i) {
    // Skips the length byte and copies only the characters. "123" and "45" start at offsets 10 and
    // 14 and take 4 + 3 = 7 bytes.
    std::memcpy(r.bytes.data() + at, numbers[i] + 1, numbers[i][0]);
    at += numbers[i][0] + 1u;  // the NUL is already there
  }
  return CAPI_Manufacturer(type, &r);
}

OSStatus GetADSLState(TADSLState* state) {
  if (!state) return paramErr;
  _CPL_STRUCT status;
  OSStatus err = DSL_GetStatus(0, &status);
  if (err != noErr) return err;
  // Byte 3 of the status block holds the line state. Values 0 and 9 both count as idle, and values
  // not listed become kADSLUnknown instead of an error.
  switch (status.bytes[3]) {
    case 0:
    case 9: *state = kADSLIdle; break;
    case 1: *state = kADSLTraining; break;
    case 2: *state = kADSLLineUp; break;
    case 8: *state = kADSLFailed; break;
    default: *state = kADSLUnknown; break;
  }
  return noErr;
}

OSStatus GetADSLStatistics(TADSLStatistics* statistics) {
  if (!statistics) return paramErr;
  _CPL_STRUCT status;
  // Asks for status kind 1, while the state, version and interface queries use kind 0.
  OSStatus err = DSL_GetStatus(1, &status);
  if (err != noErr) return err;
  const UInt8* s = status.bytes;
  statistics->traffic1 = GetBE32(s + 1064);
  statistics->traffic2 = GetBE32(s + 1068);
  // The field counts in steps of 32, so 250 becomes 8000. The result is stored in 16 bits, which
  // holds fields up to 2047 (65504).
  statistics->rate1 = static_cast<UInt16>(GetBE16(s + 388) * 32u);
  statistics->rate2 = static_cast<UInt16>(GetBE16(s + 396) * 32u);
  // The copy lengths come from the destination arrays, so changing an array's size in
  // TADSLStatistics also changes how much of the status block is read.
  std::memcpy(statistics->downstreamBins, s + 46, sizeof statistics->downstreamBins);
  std::memcpy(statistics->upstreamBins, s + 302, sizeof statistics->upstreamBins);
  std::memcpy(statistics->snr, s + 500, sizeof statistics->snr);
  return noErr;
}

OSStatus SetADSLConfig(const tCardConfigRec* config) {
  // Receives the bundle's error record, which is dropped; the caller sees only the result code.
  tErrorReturn error;
  return DSL_SetConfig(config, &error);
}

OSStatus StartFirmwareUpload(UInt32* state) {
  if (!state) return paramErr;
  CAPI_ZelvManufacturerParam r(18, 1);
  OSStatus err = CAPI_Manufacturer(kRouterBundle, &r);
  if (err == noErr) *state = r.U32(8);
  return err;
}

OSStatus SendFirmwareBlock(int image, const UInt8* block, UInt32 length, UInt32* state) {
  // An empty block may come with a null pointer, but a non-empty one may not. All arguments are
  // checked before a handle is made.
  if (!state || (image != 1 && image != 2) || length > 4096 || (length > 0 && !block)) return paramErr;
  CAPI_ZelvManufacturerParam r(image == 1 ? 19 : 20, 1);
  // Declared outside the condition so that the handle lives until the bundle has returned. With
  // length 0 none is made, and 0 is sent in its place.
  std::unique_ptr<macsys::BlockHandle> handle;
  if (length > 0) handle = std::make_unique<macsys::BlockHandle>(const_cast<UInt8*>(block), length);
  r.SetU32(8, handle ? handle->Handle() : 0);
  r.SetU32(12, length);
  OSStatus err = CAPI_Manufacturer(kRouterBundle, &r);
  // Offset 8 carried the block's handle on the way in and holds the upload state on the way back.
  if (err == noErr) *state = r.U32(8);
  return err;
}

OSStatus GetFirmwareUploadStatus(UInt32* state) {
  if (!state) return paramErr;
  CAPI_ZelvManufacturerParam r(21, 1);
  OSStatus err = CAPI_Manufacturer(kRouterBundle, &r);
  if (err == noErr) *state = r.U32(8);
  return err;
}

}  // namespace capibundle
