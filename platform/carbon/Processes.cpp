/*
 * Keeps a table of applications for each emulated machine and answers the Process Manager, Apple
 * event and Launch Services calls from it. No event is delivered and no item is launched here:
 * AESend appends a record to the target's entry and LSOpenFSRef appends a path to a list, and
 * AppleEventsReceived and ItemsOpened read them back. Functions that touch the table hold its
 * mutex throughout, while the helpers inside it take no lock and rely on their caller's. A program
 * of the emulation gets its entry the first time it asks about itself, which may be through a call
 * that otherwise only reads.
 */
#include "platform/carbon/AppleEvents.h"
#include "platform/carbon/LaunchServices.h"
#include "platform/carbon/Processes.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/cf/CoreFoundation.h"
#include "platform/cf/MacFileSystem.h"
#include "platform/world/World.h"

namespace carbon {
namespace {

struct Application {
  RunningApplication info;
  // Current matches on this pointer, so an entry made by StartApplication, where it is null, is
  // never taken for a running program.
  const emu::Process* process = nullptr;  // for the emulation's own programs
  std::vector<ReceivedAppleEvent> received;
};

// The machine's applications, in the order they started.
struct ApplicationTable {
  std::mutex mutex;
  std::vector<Application> apps;
  // Starts above the reserved numbers 0 and 2 and only counts up, so the number of an application
  // that quit is not handed out again to a later one.
  UInt32 nextPsn = 1000;
  // A serial number and not a pointer, because adding to or erasing from apps moves the entries.
  ProcessSerialNumber front{0, kNoProcess};
  std::vector<std::string> opened;

  // The pointer leads into apps: it holds only until the next Add or erase, and only under the
  // mutex.
  Application* Find(const ProcessSerialNumber& psn) {
    for (Application& a : apps)
      if (a.info.psn.lowLongOfPSN == psn.lowLongOfPSN && a.info.psn.highLongOfPSN == psn.highLongOfPSN) return &a;
    return nullptr;
  }
  // When several applications share a signature, the one that started first is found.
  Application* FindSignature(OSType signature) {
    for (Application& a : apps)
      if (a.info.signature == signature) return &a;
    return nullptr;
  }
  // Appends an entry, and puts it in front when nothing is there yet. In an empty table the first
  // application gets {0, 1000} and the front; the second gets {0, 1001} and leaves the front
  // alone. The reference returned is good until apps next changes.
  Application& Add(std::string name, OSType signature, const emu::Process* process) {
    Application a;
    a.info.psn = ProcessSerialNumber{0, nextPsn++};
    a.info.name = std::move(name);
    a.info.signature = signature;
    a.process = process;
    apps.push_back(std::move(a));
    if (front.lowLongOfPSN == kNoProcess) front = apps.back().info.psn;
    return apps.back();
  }
};

ApplicationTable& Table(emu::Machine& m) { return m.Local<ApplicationTable>("carbon.applications"); }
ApplicationTable& Table() { return Table(emu::ThisMachine()); }

// Finds the calling program's entry by its process pointer, or adds one. The signature counts only
// for a new entry; changing an existing one is left to RegisterCurrentApplication.
Application& Current(ApplicationTable& t, OSType signature) {
  const emu::Process* p = emu::CurrentProcess();
  for (Application& a : t.apps)
    if (p && a.process == p) return a;
  return t.Add(p ? p->Name() : "unknown", signature, p);
}

// The application object an event's descriptor carries.
struct EventData {
  AEEventClass eventClass;
  AEEventID eventID;
  // The address descriptor's type and raw bytes, kept as given. AESend resolves them, so an event
  // may be built before its target is running.
  DescType targetType;
  std::vector<UInt8> target;
  std::map<AEKeyword, std::pair<DescType, std::vector<UInt8>>> params;
};
// The handle's bytes are a pointer to the EventData, not the event itself, so the pointer is
// copied out of them. Null for a descriptor of another type or without a handle, which callers
// turn into paramErr.
EventData* EventOf(const AEDesc* d) {
  if (!d || d->descriptorType != typeAppleEvent || !d->dataHandle) return nullptr;
  EventData* e = nullptr;
  std::memcpy(&e, *d->dataHandle, sizeof e);
  return e;
}

}  // namespace

ProcessSerialNumber StartApplication(emu::Machine& machine, const std::string& name, OSType signature) {
  ApplicationTable& t = Table(machine);
  std::lock_guard lock(t.mutex);
  return t.Add(name, signature, nullptr).info.psn;
}

void QuitApplication(emu::Machine& machine, const ProcessSerialNumber& psn) {
  ApplicationTable& t = Table(machine);
  std::lock_guard lock(t.mutex);
  // The low half is enough to compare, since Add gives every entry a high half of 0.
  std::erase_if(t.apps, [&](const Application& a) { return a.info.psn.lowLongOfPSN == psn.lowLongOfPSN; });
  // Quitting the front application passes the front to the earliest started one left: with 1000,
  // 1001 and 1002 running and 1001 in front, quitting 1001 brings 1000 forward. Quitting another
  // leaves the front as it is.
  if (t.front.lowLongOfPSN == psn.lowLongOfPSN)
    t.front = t.apps.empty() ? ProcessSerialNumber{0, kNoProcess} : t.apps.front().info.psn;
}

ProcessSerialNumber RegisterCurrentApplication(OSType signature) {
  ApplicationTable& t = Table();
  std::lock_guard lock(t.mutex);
  Application& a = Current(t, signature);
  // A program that first asked through GetCurrentProcess was entered with signature 0; this gives
  // that same entry its real one. Passing 0 keeps what is there.
  if (signature) a.info.signature = signature;
  return a.info.psn;
}

std::vector<RunningApplication> RunningApplications(emu::Machine& machine) {
  ApplicationTable& t = Table(machine);
  std::lock_guard lock(t.mutex);
  std::vector<RunningApplication> out;
  for (const Application& a : t.apps) out.push_back(a.info);
  return out;
}

std::string FrontApplication(emu::Machine& machine) {
  ApplicationTable& t = Table(machine);
  std::lock_guard lock(t.mutex);
  Application* a = t.Find(t.front);
  return a ? a->info.name : std::string();
}

std::vector<ReceivedAppleEvent> AppleEventsReceived(emu::Machine& machine, const std::string& application) {
  ApplicationTable& t = Table(machine);
  std::lock_guard lock(t.mutex);
  // The first application of that name answers. Its events are copied out, so the caller can read
  // them after the lock is gone.
  for (const Application& a : t.apps)
    if (a.info.name == application) return a.received;
  return {};
}

std::vector<std::string> ItemsOpened(emu::Machine& machine) {
  ApplicationTable& t = Table(machine);
  std::lock_guard lock(t.mutex);
  return t.opened;
}

}  // namespace carbon

using carbon::Table;

// The serial number passed in is the cursor. With 1000 and 1001 running, {0, 0} becomes 1000, then
// 1001, then {0, 0} again with procNotFound, so a further call starts over. A number not in the
// table gives procNotFound and is left unchanged.
OSErr GetNextProcess(ProcessSerialNumber* psn) {
  if (!psn) return paramErr;
  auto& t = Table();
  std::lock_guard lock(t.mutex);
  if (psn->highLongOfPSN == 0 && psn->lowLongOfPSN == kNoProcess) {
    if (t.apps.empty()) return procNotFound;
    *psn = t.apps.front().info.psn;
    return noErr;
  }
  for (std::size_t i = 0; i < t.apps.size(); ++i)
    if (t.apps[i].info.psn.lowLongOfPSN == psn->lowLongOfPSN) {
      if (i + 1 == t.apps.size()) {
        *psn = ProcessSerialNumber{0, kNoProcess};
        return procNotFound;
      }
      *psn = t.apps[i + 1].info.psn;
      return noErr;
    }
  return procNotFound;
}

OSErr GetProcessInformation(const ProcessSerialNumber* psn, ProcessInfoRec* info) {
  if (!psn || !info) return paramErr;
  auto& t = Table();
  std::lock_guard lock(t.mutex);
  // kCurrentProcess stands for the caller, whose entry is added here with signature 0 if it has
  // none.
  carbon::Application* a = psn->lowLongOfPSN == kCurrentProcess ? &carbon::Current(t, 0) : t.Find(*psn);
  if (!a) return procNotFound;
  info->processNumber = a->info.psn;
  info->processType = FourCC("APPL");
  info->processSignature = a->info.signature;
  // Written as a Pascal string: a length byte, then at most 31 characters, which together fill the
  // 32-byte buffer. "Finder" gives 6 and six letters, with no terminating zero.
  if (info->processName) {
    std::size_t n = std::min<std::size_t>(a->info.name.size(), 31);
    info->processName[0] = static_cast<unsigned char>(n);
    std::memcpy(info->processName + 1, a->info.name.data(), n);
  }
  return noErr;
}

OSErr GetCurrentProcess(ProcessSerialNumber* psn) {
  if (!psn) return paramErr;
  auto& t = Table();
  std::lock_guard lock(t.mutex);
  *psn = carbon::Current(t, 0).info.psn;
  return noErr;
}

OSErr GetFrontProcess(ProcessSerialNumber* psn) {
  if (!psn) return paramErr;
  auto& t = Table();
  std::lock_guard lock(t.mutex);
  // Finds nothing only while no application runs, when the front is kNoProcess.
  if (!t.Find(t.front)) return procNotFound;
  *psn = t.front;
  return noErr;
}

OSErr SetFrontProcess(const ProcessSerialNumber* psn) {
  if (!psn) return paramErr;
  auto& t = Table();
  std::lock_guard lock(t.mutex);
  carbon::Application* a = psn->lowLongOfPSN == kCurrentProcess ? &carbon::Current(t, 0) : t.Find(*psn);
  if (!a) return procNotFound;
  t.front = a->info.psn;
  return noErr;
}

OSErr SameProcess(const ProcessSerialNumber* a, const ProcessSerialNumber* b, Boolean* result) {
  if (!a || !b || !result) return paramErr;
  *result = a->highLongOfPSN == b->highLongOfPSN && a->lowLongOfPSN == b->lowLongOfPSN;
  return noErr;
}

// ---- Apple events -------------------------------------------------------------

OSErr AECreateDesc(DescType type, const void* data, Size size, AEDesc* result) {
  if (!result || size < 0) return paramErr;
  result->descriptorType = type;
  result->dataHandle = nullptr;
  // Empty data is a valid descriptor with a null handle; the data pointer is not looked at and may
  // be null.
  if (size == 0) return noErr;
  return PtrToHand(data, &result->dataHandle, size);
}

OSErr AEDisposeDesc(AEDesc* desc) {
  if (!desc) return paramErr;
  // Has to come before the handle is disposed, since the only pointer to the EventData is read
  // from that handle.
  delete carbon::EventOf(desc);
  DisposeHandle(desc->dataHandle);
  desc->dataHandle = nullptr;
  desc->descriptorType = typeNull;
  return noErr;
}

OSErr AECreateAppleEvent(AEEventClass eventClass, AEEventID eventID, const AEAddressDesc* target, AEReturnID,
                         AETransactionID, AppleEvent* result) {
  if (!target || !result) return paramErr;
  auto* e = new carbon::EventData{eventClass, eventID, target->descriptorType, {}, {}};
  if (target->dataHandle) {
    auto* p = reinterpret_cast<const UInt8*>(*target->dataHandle);
    e->target.assign(p, p + GetHandleSize(target->dataHandle));
  }
  // Copies the pointer's own bytes into the handle, not the event. From here the descriptor owns
  // the EventData, and AEDisposeDesc frees it.
  OSErr err = AECreateDesc(typeAppleEvent, &e, sizeof e, result);
  // No descriptor took the event over, so it is freed here.
  if (err != noErr) delete e;
  return err;
}

OSErr AEPutParamPtr(AppleEvent* event, AEKeyword keyword, DescType type, const void* data, Size size) {
  carbon::EventData* e = carbon::EventOf(event);
  if (!e || size < 0 || (size > 0 && !data)) return paramErr;
  auto* p = static_cast<const UInt8*>(data);
  // A second put under the same keyword replaces the first, type and bytes both.
  e->params[keyword] = {type, std::vector<UInt8>(p, p + size)};
  return noErr;
}

OSErr AEGetParamPtr(const AppleEvent* event, AEKeyword keyword, DescType desiredType, DescType* actualType, void* data,
                    Size maximumSize, Size* actualSize) {
  carbon::EventData* e = carbon::EventOf(event);
  if (!e) return paramErr;
  auto it = e->params.find(keyword);
  if (it == e->params.end()) return errAEDescNotFound;
  // Nothing is converted: the type asked for must be the one stored, or the wildcard '****'.
  if (desiredType != FourCC("****") && desiredType != it->second.first) return errAEWrongDataType;
  if (actualType) *actualType = it->second.first;
  Size n = static_cast<Size>(it->second.second.size());
  // The full stored size, even when less is copied. For 10 stored bytes and a maximumSize of 4,
  // data gets 4 bytes, actualSize says 10 and the result is still noErr. A caller can pass null
  // data first to learn the size.
  if (actualSize) *actualSize = n;
  if (data) std::memcpy(data, it->second.second.data(), static_cast<std::size_t>(std::min(n, maximumSize)));
  return noErr;
}

OSErr AESend(const AppleEvent* event, AppleEvent* reply, AESendMode sendMode, AESendPriority, SInt32, void*, void*) {
  carbon::EventData* e = carbon::EventOf(event);
  if (!e) return paramErr;
  // Emptied before the target is looked up, so the caller holds an empty descriptor also when
  // procNotFound comes back. No answer is ever filled in.
  if (reply) *reply = AEDesc{};
  auto& t = Table();
  std::lock_guard lock(t.mutex);
  carbon::Application* target = nullptr;
  // The size is checked because the copy below reads exactly that many bytes from the target.
  if (e->targetType == typeProcessSerialNumber && e->target.size() == sizeof(ProcessSerialNumber)) {
    ProcessSerialNumber psn;
    std::memcpy(&psn, e->target.data(), sizeof psn);
    target = t.Find(psn);
  } else if (e->targetType == typeApplSignature && e->target.size() == sizeof(OSType)) {
    OSType sig;
    std::memcpy(&sig, e->target.data(), sizeof sig);
    target = t.FindSignature(sig);
  }
  if (!target) return procNotFound;
  const emu::Process* p = emu::CurrentProcess();
  // The parameters are copied, so the sender may dispose of the event right after sending.
  target->received.push_back(
      carbon::ReceivedAppleEvent{p ? p->Name() : std::string(), e->eventClass, e->eventID, sendMode, e->params});
  return noErr;
}

// ---- Launch Services ------------------------------------------------------------

OSStatus LSOpenFSRef(const FSRef* item, FSRef* launched) {
  if (!item) return paramErr;
  // The length is bounded by the array, since a path that fills it has no terminator.
  std::string path(item->macPath, strnlen(item->macPath, sizeof item->macPath));
  std::error_code ec;
  // With the error code passed, a failed lookup counts as not existing instead of throwing.
  if (!std::filesystem::exists(cf::HostPathOf(path), ec)) return fnfErr;
  auto& t = Table();
  std::lock_guard lock(t.mutex);
  t.opened.push_back(cf::NormalizeMacPath(path));
  if (launched) *launched = *item;
  return noErr;
}

OSStatus LSOpenCFURLRef(CFURLRef item, CFURLRef* launched) {
  FSRef ref;
  if (!item || !CFURLGetFSRef(item, &ref)) return fnfErr;
  OSStatus err = LSOpenFSRef(&ref, nullptr);
  // The caller gets its own reference to the URL and must release it.
  if (err == noErr && launched) *launched = static_cast<CFURLRef>(CFRetain(item));
  return err;
}
