/*
 * Emulates two CAPI driver bundles and a DSL one for programs that load them and call their
 * exports. Installing a bundle writes its folder to the machine's disk, stores a spec in state
 * kept per machine and registers the entry points. A call then finds the state of the machine it
 * runs on, takes the lock and answers from the spec in big-endian records, unless an injected
 * fault gives the result. What callers send is kept so that it can be looked at later. Property
 * lists of kernel extensions and a serial service in the device registry complete the picture.
 */
#include "sim/macbundles/MacBundles.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/macsys/BlockHandles.h"
#include "platform/world/Network.h"
#include "sim/vinshare/VinShareClient.h"
#include "platform/macsys/IOKitLib.h"
#include "platform/world/World.h"

namespace sim::macbundles {

namespace {

constexpr std::size_t kRecordSize = 268;  // the manufacturer request record
constexpr std::size_t kProfileSize = 64;
constexpr std::size_t kStatusSize = 1110;  // _CPL_STRUCT
constexpr std::size_t kConfigSize = 54;    // tCardConfigRec

const char kIsdnName[] = "ZelvanourISDN.bundle";
const char kRouterName[] = "Fennowagon.bundle";
const char kDslName[] = "FennowagonDSL.bundle";

// The records are big-endian whatever the host is, and some 32-bit fields lie at odd offsets such
// as 34, so fields are read and written byte by byte instead of through casts.
std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t Get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
std::string GetText(const std::uint8_t* p, std::size_t room) {
  const char* c = reinterpret_cast<const char*>(p);
  return std::string(c, strnlen(c, room));
}
// Normally cuts the text to room - 1 bytes and fills up with zeros, so it always ends in a zero.
// With unterminated set, the text is repeated over the whole room without a zero: "ABC" in 8 bytes
// gives "ABCABCAB". Callers that rely on a terminator can be tried out this way.
void PutText(std::uint8_t* p, std::size_t room, const std::string& text, bool unterminated = false) {
  std::memset(p, 0, room);
  if (unterminated && !text.empty()) {
    for (std::size_t i = 0; i < room; ++i) p[i] = static_cast<std::uint8_t>(text[i % text.size()]);
    return;
  }
  std::memcpy(p, text.data(), std::min(text.size(), room - 1));
}

// The fields fill the 64 bytes exactly: six words from offset 20 end at 44, and five more from
// there end at 64.
void PutProfile(std::uint8_t* p, const ProfileSpec& s) {
  std::memset(p, 0, kProfileSize);
  Put16(p, s.noControllers);
  Put16(p + 2, s.bChannels);
  Put32(p + 4, s.options);
  Put32(p + 8, s.b1);
  Put32(p + 12, s.b2);
  Put32(p + 16, s.b3);
  for (int i = 0; i < 6; ++i) Put32(p + 20 + 4 * i, s.r[static_cast<std::size_t>(i)]);
  for (int i = 0; i < 5; ++i) Put32(p + 44 + 4 * i, s.m[static_cast<std::size_t>(i)]);
}

// Tells how many bytes of the caller's block Entry may copy for each function. A size of 0 means
// the function is unknown, and it is refused before its block is read or recorded.
std::size_t BlockSize(std::uint32_t function) {
  switch (function) {
    case 1: return 20;
    case 2:
    case 12: return 2;
    case 3:
    case 4: return 6;
    case 6:
    case 8: return 4;
    case 7: return 16;
    case 9: return 8;
    case 10: return kRecordSize;
    default: return 0;
  }
}

}  // namespace

// The machine's address on the world's LAN, if it has one.
std::optional<emu::net::Address> LanHost(emu::Machine& machine) { return machine.GetWorld().Net().AddressOf(machine); }

// Answers the single entry point of a CAPI bundle. Entry records the request, lets injected faults
// go first and handles the plain functions; function 10 goes on to Manufacturer, where a selector
// in the record picks the operation. The lock taken in Entry is passed along, because some
// selectors must release it while they wait or use the network.
struct CapiBundleAccess {
  static std::int32_t Entry(CapiBundleState& s, std::uint32_t function, void* blockPtr) {
    auto* block = static_cast<std::uint8_t*>(blockPtr);
    emu::Machine& machine = emu::ThisMachine();
    std::unique_lock lock(s.mutex_);
    std::size_t size = BlockSize(function);
    if (!block || size == 0) return kErrUnknownRequest;
    // Copied before anything is answered, since many replies are written over the same block.
    // Requests that fail afterwards are therefore in the list too.
    s.requests_.push_back(Request{function, std::vector<std::uint8_t>(block, block + size)});
    // An injected result ends the call here, without filling in any reply.
    if (auto it = s.failingFunctions_.find(function); it != s.failingFunctions_.end()) return it->second;
    const CapiBundleSpec& spec = s.spec_;
    // Controllers are numbered from 1, so 0 is refused here; the requests that accept 0 test for
    // it themselves.
    auto controllerOk = [&](std::uint32_t c) { return c >= 1 && c <= spec.controllers.size(); };
    switch (function) {
      case 1: {  // register: application id 1
        // The caller's block holds a 32-bit handle instead of a pointer, and ResolveBlock turns it
        // into an address with room for the wanted size.
        auto* id = static_cast<std::uint8_t*>(macsys::ResolveBlock(machine, Get32(block + 16), 2));
        if (!id) return kErrBadBlock;
        Put16(id, 1);
        return 0;
      }
      case 2: return 0;
      case 6: {
        auto* text = static_cast<std::uint8_t*>(macsys::ResolveBlock(machine, Get32(block), 64));
        if (!text) return kErrBadBlock;
        PutText(text, 64, "Zelvanour");
        return 0;
      }
      case 7: {
        const std::uint32_t values[4] = {2, 0, 2, 0};
        // Each of the four values has its own handle, at offsets 0, 4, 8 and 12. If one does not
        // resolve, the values before it have already been written.
        for (int i = 0; i < 4; ++i) {
          auto* v = static_cast<std::uint8_t*>(macsys::ResolveBlock(machine, Get32(block + 4 * i), 4));
          if (!v) return kErrBadBlock;
          Put32(v, values[i]);
        }
        return 0;
      }
      case 8: {
        auto* text = static_cast<std::uint8_t*>(macsys::ResolveBlock(machine, Get32(block), 8));
        if (!text) return kErrBadBlock;
        // Eight bytes leave room for seven characters and the zero, which "0004711" fills exactly.
        PutText(text, 8, spec.controllers.empty() ? "" : spec.controllers[0].serialNumber);
        return 0;
      }
      case 9: {
        auto* profile = static_cast<std::uint8_t*>(macsys::ResolveBlock(machine, Get32(block), kProfileSize));
        if (!profile) return kErrBadBlock;
        std::uint32_t c = Get32(block + 4);
        // Controller 0 asks about the bundle as a whole: the reply has the number of controllers
        // and the sharing flag, but no channels.
        if (c == 0) {
          ProfileSpec global;
          global.noControllers = static_cast<std::uint16_t>(spec.controllers.size());
          global.bChannels = 0;
          global.m[4] = spec.sharingAvailable ? 1 : 0;
          PutProfile(profile, global);
          return 0;
        }
        if (!controllerOk(c)) return kErrIllegalController;
        PutProfile(profile, spec.controllers[c - 1].profile);
        return 0;
      }
      case 10: {
        std::uint32_t selector = Get32(block);
        if (auto it = s.failingSelectors_.find(selector); it != s.failingSelectors_.end()) return it->second;
        return Manufacturer(s, machine, lock, selector, Get32(block + 4), block);
      }
      default: return kErrUnknownRequest;
    }
  }

  // The record has the selector at offset 0, the controller at 4 and its data from 8 on; replies
  // overwrite that data. The lock is held on entry and must be held again on return. A selector
  // that releases it has to reread whatever another thread may have changed.
  static std::int32_t Manufacturer(CapiBundleState& s, emu::Machine& machine, std::unique_lock<std::mutex>& lock,
                                   std::uint32_t selector, std::uint32_t c, std::uint8_t* r) {
    CapiBundleSpec& spec = s.spec_;
    bool raw = spec.unterminatedTexts;
    auto controllerOk = [&](std::uint32_t n) { return n >= 1 && n <= spec.controllers.size(); };
    // Points into the spec, whose controllers Unplug takes away. The selectors that release the
    // lock therefore do not use it afterwards.
    const ControllerSpec* ctl = controllerOk(c) ? &spec.controllers[c - 1] : nullptr;
    switch (selector) {
      case 4:
      case 6:
      case 7:
      case 8:
        if (!ctl) return kErrIllegalController;
        PutText(r + 8, 64,
                selector == 4   ? ctl->controllerName
                : selector == 6 ? ctl->cardName
                : selector == 7 ? ctl->serialNumber
                                : ctl->firmwareVersion,
                raw);
        return 0;
      case 24:
        if (c != 0 && !ctl) return kErrIllegalController;
        // Controller 0 is allowed and gets the bundle's system name, as does a controller that has
        // no name of its own.
        PutText(r + 8, 64, ctl && !ctl->systemName.empty() ? ctl->systemName : spec.systemName, raw);
        return 0;
      case 25:
        if (c != 0 && !ctl) return kErrIllegalController;
        PutText(r + 8, 64, spec.driverVersion, raw);
        return 0;
      case 12: {
        // Waits for a trace line with the lock released: the condition takes the same mutex, and
        // so does whoever adds a line. Turning the trace off also ends the wait.
        lock.unlock();
        machine.GetWorld().BlockUntil([&] {
          std::lock_guard g(s.mutex_);
          return !s.traceLines_.empty() || !s.traceOn_;
        });
        lock.lock();
        // Lines left over after the trace was turned off are still handed out one per call; the
        // error comes once none remain.
        if (s.traceLines_.empty()) return kErrTraceOff;
        // This is a copy of the entry, so the text survives the erase below.
        auto [flags, text] = s.traceLines_.front();
        s.traceLines_.erase(s.traceLines_.begin());
        Put32(r + 8, flags);
        // The text takes the rest of the 268-byte record from offset 12, which leaves room for a
        // full 255-character trace line and its zero.
        PutText(r + 12, 256, text, raw);
        return 0;
      }
      case 13:
        s.traceOn_ = (Get32(r + 8) & 1) != 0;
        s.preFilter_ = Get32(r + 12);
        return 0;
      case 14:
      case 15:
      case 16:
      case 22: {
        if (!ctl) return kErrIllegalController;
        std::uint16_t port = Get16(r + 8);
        // Ports count from 1. Only selector 22 may go past the listed ones, and only if the spec
        // asks for it.
        bool portOk = port >= 1 && (port <= ctl->ports.size() || (selector == 22 && spec.answerEveryPort));
        if (!portOk) return kErrIllegalPort;
        if (selector == 14) {
          // Keeps 13 bytes from the port field on, so the stored options begin with the port
          // number.
          s.serialOptions_[{c, port}] = std::vector<std::uint8_t>(r + 8, r + 8 + 13);
        } else if (selector == 15) {
          // The status takes 100 bytes: port and flag in 4, then eight channels of 12 bytes, which
          // end at offset 108.
          std::memset(r + 8, 0, 100);
          Put16(r + 8, port);
          if (spec.countsAmounts) Put16(r + 10, 1);
          for (std::size_t i = 0; i < 8; ++i) {
            std::uint8_t* ch = r + 12 + 12 * i;
            SerialChannel& sc = s.spec_.controllers[c - 1].channels[i];
            ch[0] = sc.edss1Cause;
            ch[1] = sc.pppCause;
            ch[2] = sc.res1;
            ch[3] = sc.state;
            Put32(ch + 4, sc.tx);
            Put32(ch + 8, sc.rx);
            // With amounts, every read starts the counters again: after 100 and then 50 bytes, two
            // reads give 100 and 50. Without them the second read gives the total, 150.
            if (spec.countsAmounts) sc.tx = sc.rx = 0;
          }
        } else if (selector == 16) {
          // Three numbers of up to 44 bytes lie at offsets 10, 54 and 98 and need no terminating
          // zero if they fill their room; three 16-bit values follow at 142.
          s.msns_[{c, port}] = CapiBundleState::Msn{GetText(r + 10, 44), GetText(r + 54, 44), GetText(r + 98, 44),
                                                    Get16(r + 142), Get16(r + 144), Get16(r + 146)};
        } else {
          // A port beyond the list gets a made-up answer: port 7 is called "Port 7" with the
          // suffix "COM".
          PortSpec ps = port <= ctl->ports.size() ? ctl->ports[port - 1u] : PortSpec{"Port " + std::to_string(port), "COM"};
          PutText(r + 12, 32, ps.name, raw);
          PutText(r + 44, 32, ps.suffix, raw);
        }
        return 0;
      }
      case 18:
        // Starts an upload and drops the images of the one before. The phase then goes from 1
        // (first image) to 2 (first image complete), 3 (second image arriving) and 4 (second image
        // complete).
        s.images_ = {};
        s.uploadPhase_ = 1;
        Put32(r + 8, 0);
        return 0;
      case 19:
      case 20: {
        int image = selector == 19 ? 0 : 1;
        // Blocks of the first image are taken only in phase 1, those of the second in phases 2 and
        // 3. Out of order, the call itself still returns 0 and the refusal is code 5 in the
        // record.
        if (s.uploadPhase_ != (image == 0 ? 1 : 2) && s.uploadPhase_ != (image == 0 ? 1 : 3)) {
          Put32(r + 8, 5);
          return 0;
        }
        std::uint32_t handle = Get32(r + 8), length = Get32(r + 12);
        // A block with neither handle nor length ends the image. The next status polls then report
        // busy as often as the spec says.
        if (handle == 0 && length == 0) {
          s.uploadPhase_ = image == 0 ? 2 : 4;
          s.busyLeft_ = spec.uploadBusyPolls;
          Put32(r + 8, 0);
          return 0;
        }
        auto* data = static_cast<std::uint8_t*>(macsys::ResolveBlock(machine, handle, length));
        // A block that does not resolve or is longer than 4096 bytes is refused without changing
        // the phase, so the caller can send another one.
        if (!data || length > 4096) {
          Put32(r + 8, 5);
          return 0;
        }
        if (image == 1) s.uploadPhase_ = 3;
        s.images_[static_cast<std::size_t>(image)].insert(s.images_[static_cast<std::size_t>(image)].end(), data,
                                                           data + length);
        Put32(r + 8, 0);
        return 0;
      }
      case 21:
        // With two busy polls set, the caller gets 6, 6 and then the real status. A spec that
        // hangs after the first image keeps answering 6 in phase 2, and the counter is not taken
        // below zero.
        if (s.busyLeft_ > 0 || (spec.uploadHangsAfterFirstImage && s.uploadPhase_ == 2)) {
          if (s.busyLeft_ > 0) --s.busyLeft_;
          Put32(r + 8, 6);
        } else {
          // Code 2 asks for the second image, 0 reports the upload as done, and 5 is the answer in
          // other phases.
          Put32(r + 8, s.uploadPhase_ == 2 ? 2 : s.uploadPhase_ == 4 ? 0 : 5);
          if (s.uploadPhase_ == 4 && !spec.controllers.empty()) {
            // The new firmware names its own version, which later version requests then report. If
            // none is found in the second image, the old version stays.
            std::string v = FirmwareVersionIn(s.images_[1]);
            if (!v.empty()) spec.controllers[0].firmwareVersion = v;
            s.uploadPhase_ = 0;
          }
        }
        return 0;
      case 29: {
        s.sharingConfig_.assign(r + 8, r + 96);
        // The bundle's sharing client logs on to the server now; the
        // connection before goes.
        if (s.sharingLink_) s.sharingLink_->Close();
        s.sharingLink_.reset();
        std::uint16_t flags = Get16(r + 10);
        std::uint32_t server = Get32(r + 16);
        auto own = LanHost(machine);
        // The logon needs bit 0 of the flags, a server address and a place on the LAN. Without one
        // of them the old connection is still gone and the call succeeds.
        if (!(flags & 1) || server == 0 || !own) return 0;
        // Bit 1 of the flags selects the guest logon; otherwise the user name is read from offset
        // 32, at most 31 bytes.
        std::string user = (flags & 2) ? "guest" : std::string(reinterpret_cast<const char*>(r + 32), strnlen(reinterpret_cast<const char*>(r + 32), 31));
        std::uint16_t port = Get16(r + 12);
        // The logon talks to another host over the world's network, so the lock is released
        // meanwhile; other callers of the bundle would otherwise wait for the server.
        lock.unlock();
        auto link = vinshare::LogOn(machine.GetWorld().Net(), *own, server, port, machine.Name(), user);
        lock.lock();
        s.sharingLink_ = std::move(link);
        return 0;
      }
      case 30: {
        std::uint16_t port = Get16(r + 10);
        std::uint8_t address[4];
        std::memcpy(address, r + 12, 4);
        // Clears the reply first, so a server that is not found shows as zeros from offset 32 on
        // while the call still returns 0.
        std::memset(r + 32, 0, kRecordSize - 32);
        bool listed = false;
        for (const SharingServer& sv : spec.servers) {
          if (std::memcmp(sv.address, address, 4) != 0 || sv.port != port) continue;
          Put16(r + 32, sv.kind);
          Put32(r + 34, sv.version1);
          Put16(r + 38, 1);
          Put32(r + 40, sv.version2);
          PutText(r + 114, kRecordSize - 114, sv.name, raw);
          listed = true;
        }
        // Without a listed answer, the servers of the LAN are asked.
        auto own = LanHost(machine);
        // The LAN is asked only if the spec lists no servers at all. With a list, an address that
        // is not on it counts as unknown and the reply stays zero.
        if (listed || !spec.servers.empty() || !own) return 0;
        lock.unlock();
        auto info = vinshare::QueryServerInfo(machine.GetWorld().Net(), *own, Get32(address), port);
        lock.lock();
        if (!info) return 0;
        Put16(r + 32, info->osType);
        Put32(r + 34, info->osVersion);
        Put16(r + 38, 1);
        Put32(r + 40, info->serverVersion);
        PutText(r + 114, kRecordSize - 114, info->name, raw);
        return 0;
      }
      case 31:
        if (!ctl) return kErrIllegalController;
        PutText(r + 10, 44, ctl->sharingAddress1, raw);
        PutText(r + 54, 44, ctl->sharingAddress2, raw);
        return 0;
      case 32: {
        if (!ctl) return kErrIllegalController;
        std::uint16_t count = Get16(r + 8);
        std::vector<std::string> numbers;
        std::size_t at = 10;
        // Reads zero-terminated numbers that lie one behind the other: "12" at offset 10 puts the
        // next at 13, and "345" there puts the one after at 17.
        for (std::uint16_t i = 0; i < count; ++i) {
          if (at >= kRecordSize) return kErrBadParameter;
          std::size_t len = strnlen(reinterpret_cast<const char*>(r + at), kRecordSize - at);
          // A number that runs to the end of the record without a zero is refused. The list is
          // stored only after the loop, so the former one stays in force.
          if (at + len >= kRecordSize) return kErrBadParameter;
          numbers.emplace_back(reinterpret_cast<const char*>(r + at), len);
          at += len + 1;
        }
        s.blocked_[c] = numbers;
        return 0;
      }
      case 33:
        Put32(r + 8, spec.sharingState);
        return 0;
      default: return kErrUnknownRequest;
    }
  }
};

// Answers the status and configuration calls of the DSL bundle. Both work under the state's lock
// and can be made to return a result set beforehand; the caller's buffers must have the full size
// of their block, as no length is passed.
struct DslBundleAccess {
  static std::int32_t Status(DslBundleState& s, std::uint32_t kind, void* p) {
    std::lock_guard lock(s.mutex_);
    if (!p) return kErrBadParameter;
    if (s.statusResult_) return s.statusResult_;
    auto* b = static_cast<std::uint8_t*>(p);
    const DslBundleSpec& spec = s.spec_;
    // Kind 0 writes the line state, texts and MAC address at their places in the 1110-byte block
    // and leaves the bytes in between as the caller had them.
    if (kind == 0) {
      b[3] = spec.lineState;
      PutText(b + 8, 33, spec.driverVersion);
      PutText(b + 41, 32, spec.firmwareVersion);
      PutText(b + 1072, 32, spec.bsdName);
      static_assert(1104 + 6 == kStatusSize, "the MAC address ends the status block");
      std::memcpy(b + 1104, spec.mac.data(), 6);
      return 0;
    }
    if (kind == 1) {
      // The tables are filled from their index, so a reader that is off by one entry sees a
      // different value: the words from offset 500 run 100, 101, 102 and so on.
      for (int i = 0; i < 256; ++i) b[46 + i] = static_cast<std::uint8_t>(i % 16);
      for (int i = 0; i < 64; ++i) b[302 + i] = static_cast<std::uint8_t>(i % 8);
      Put16(b + 388, spec.rate1);
      Put16(b + 396, spec.rate2);
      for (int i = 0; i < 256; ++i) Put16(b + 500 + 2 * i, static_cast<std::uint16_t>(100 + i));
      Put32(b + 1064, spec.counter1);
      Put32(b + 1068, spec.counter2);
      return 0;
    }
    return kErrBadParameter;
  }
  static std::int32_t Config(DslBundleState& s, const void* config, void* error) {
    std::lock_guard lock(s.mutex_);
    if (!config) return kErrBadParameter;
    auto* c = static_cast<const std::uint8_t*>(config);
    // Recorded before the result is chosen, so a configuration that gets refused can be looked at
    // as well.
    s.configs_.emplace_back(c, c + kConfigSize);
    if (s.configResult_ && error) PutText(static_cast<std::uint8_t*>(error), 16, "config refused");
    return s.configResult_;
  }
};

namespace {

// The exports are plain function pointers and carry no context. The template argument tells the
// two CAPI bundles apart, and the machine comes from the caller, so each machine has its own state
// for each bundle.
template <int Which>
CapiBundleState& StateOf(emu::Machine& m) {
  return m.Local<CapiBundleState>(Which == 0 ? kIsdnName : kRouterName);
}

template <int Which>
std::int32_t CapiInstalledEntry() {
  CapiBundleState& s = StateOf<Which>(emu::ThisMachine());
  std::lock_guard lock(s.Mutex());
  return s.Spec().installedResult;
}

template <int Which>
std::int32_t CapiEntryEntry(std::uint32_t function, void* block) {
  return CapiBundleAccess::Entry(StateOf<Which>(emu::ThisMachine()), function, block);
}

DslBundleState& DslOf(emu::Machine& m) { return m.Local<DslBundleState>(kDslName); }

std::int32_t DslInstalledEntry() {
  DslBundleState& s = DslOf(emu::ThisMachine());
  std::lock_guard lock(s.Mutex());
  return s.Spec().installedResult;
}
std::int32_t DslGetStatusEntry(std::uint32_t kind, void* status) {
  return DslBundleAccess::Status(DslOf(emu::ThisMachine()), kind, status);
}
std::int32_t DslSetConfigEntry(const void* config, void* error) {
  return DslBundleAccess::Config(DslOf(emu::ThisMachine()), config, error);
}

void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Writes the folder a program finds when it searches for the bundle. The executable named in
// Info.plist must match the file under MacOS, so both come from the same argument.
void LayOutBundle(emu::Machine& machine, const std::string& folder, const std::string& executable,
                  const std::string& identifier, const std::string& version) {
  auto root = machine.Disk() / "Library/Application Support" / folder / "Contents";
  WriteText(root / "Info.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
            "\t<key>CFBundleExecutable</key>\n\t<string>" + executable + "</string>\n"
            "\t<key>CFBundleIdentifier</key>\n\t<string>" + identifier + "</string>\n"
            "\t<key>CFBundlePackageType</key>\n\t<string>BNDL</string>\n"
            "\t<key>CFBundleVersion</key>\n\t<string>" + version + "</string>\n"
            "</dict>\n</plist>\n");
  WriteText(root / "MacOS" / executable, "emulated driver bundle\n");
}

// A name listed in missingExports is left out of the module, which plays a driver that lacks that
// function.
template <class Spec>
void Export(emu::ModuleImage& image, const Spec& spec, const char* name, emu::ProcAddress p) {
  if (!spec.missingExports.count(name)) image.exports.emplace_back(name, p);
}

// Puts the spec in place before the module is installed, so the first call through an export
// already finds its answers. Only the spec is replaced; recorded requests and settings stay if a
// bundle is installed again.
template <int Which>
void InstallCapiBundle(emu::Machine& machine, const CapiBundleSpec& spec, const char* folder, const char* exe,
                       const char* id) {
  LayOutBundle(machine, folder, exe, id, spec.driverVersion);
  CapiBundleState& s = StateOf<Which>(machine);
  {
    std::lock_guard lock(s.Mutex());
    s.Spec() = spec;
  }
  emu::ModuleImage image{folder, {}, {}};
  Export(image, spec, "CAPI_Installed", emu::AsProc(&CapiInstalledEntry<Which>));
  Export(image, spec, "CAPI_Entry", emu::AsProc(&CapiEntryEntry<Which>));
  machine.InstallModule(image);
}

// Builds one driver entry of a kext's property list. The match argument is finished XML and goes
// in unchanged; a negative dChannel leaves the DChannelProto key out.
std::string Personality(const std::string& name, const std::string& ioClass, const std::string& provider,
                        const std::string& match, int dChannel) {
  std::string p = "\t\t<key>" + name + "</key>\n\t\t<dict>\n"
                  "\t\t\t<key>CFBundleIdentifier</key>\n\t\t\t<string>com.zelvanour.driver.ZelvanourISDN</string>\n";
  if (dChannel >= 0) p += "\t\t\t<key>DChannelProto</key>\n\t\t\t<integer>" + std::to_string(dChannel) + "</integer>\n";
  p += "\t\t\t<key>IOClass</key>\n\t\t\t<string>" + ioClass + "</string>\n" + match +
       "\t\t\t<key>IOProviderClass</key>\n\t\t\t<string>" + provider + "</string>\n\t\t</dict>\n";
  return p;
}

std::string KextInfo(const std::string& exe, const std::string& id, const std::string& personalities) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n"
         "\t<key>CFBundleExecutable</key>\n\t<string>" + exe + "</string>\n"
         "\t<key>CFBundleIdentifier</key>\n\t<string>" + id + "</string>\n"
         "\t<key>CFBundlePackageType</key>\n\t<string>KEXT</string>\n"
         "\t<key>CFBundleVersion</key>\n\t<string>2.0.5</string>\n"
         "\t<key>IOKitPersonalities</key>\n\t<dict>\n" + personalities + "\t</dict>\n"
         "\t<key>OSBundleLibraries</key>\n\t<dict>\n\t\t<key>com.apple.kernel.iokit</key>\n\t\t<string>6.0</string>\n\t</dict>\n"
         "</dict>\n</plist>\n";
}

}  // namespace

// Sets a trace line in fixed columns, so that the text starts at offset 26 as long as the tag and
// mark are padded or cut to 4 and 2 characters. The time is in nanoseconds: 3723004000000 on
// controller 1 begins "001:02:03:004  01 ".
std::string TraceLine(std::int64_t at, unsigned controller, std::string_view tag, std::string_view mark, bool hash,
                      std::string_view text) {
  std::int64_t ms = at / 1000000;
  char head[32];
  std::snprintf(head, sizeof head, "%03d:%02d:%02d:%03d  %02u ", static_cast<int>(ms / 3600000 % 1000),
                static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000),
                controller % 100);
  std::string line = head;
  line.append(std::string(tag.substr(0, 4)) + std::string(4 - std::min<std::size_t>(tag.size(), 4), ' '));
  line += hash ? '#' : ' ';
  line.append(std::string(mark.substr(0, 2)) + std::string(2 - std::min<std::size_t>(mark.size(), 2), ' '));
  line += ' ';
  line.append(text);
  // Keeps the line within the 256 bytes that selector 12 has for it, including the zero.
  if (line.size() > 255) line.resize(255);
  return line;
}

// Counts function 10 requests by the selector in the first four bytes of the recorded block.
// Requests that ended in an error are included.
std::size_t CapiBundleState::CountRequests(std::uint32_t selector) const {
  return static_cast<std::size_t>(std::count_if(requests_.begin(), requests_.end(), [&](const Request& r) {
    return r.function == 10 && r.block.size() >= 4 && Get32(r.block.data()) == selector;
  }));
}

void CapiBundleState::PushTraceLine(std::uint32_t flags, const std::string& text) {
  std::lock_guard lock(mutex_);
  PushTraceLineLocked(flags, text);
}

// For callers that already hold the mutex, as it cannot be taken twice. A program waiting in
// selector 12 gets the line once its condition is checked again.
void CapiBundleState::PushTraceLineLocked(std::uint32_t flags, const std::string& text) {
  traceLines_.emplace_back(flags, text);
}

// From now on the selector returns this result without doing its work, so even a result of 0
// leaves the record unanswered. The requests are still recorded.
void CapiBundleState::FailSelector(std::uint32_t selector, std::int32_t result) {
  std::lock_guard lock(mutex_);
  failingSelectors_[selector] = result;
}

// Plays the adapter being pulled out: the controllers, with their counters and states, are set
// aside and the bundle reports that it is not installed. A second call must do nothing, or it
// would overwrite what was saved with the empty state.
void CapiBundleState::Unplug() {
  std::lock_guard lock(mutex_);
  if (unplugged_) return;
  unplugged_ = true;
  pluggedControllers_ = std::move(spec_.controllers);
  spec_.controllers.clear();
  pluggedInstalledResult_ = spec_.installedResult;
  spec_.installedResult = kErrNotInstalled;
}

// Puts back what Unplug saved, byte counters included. Controllers entered into the spec in the
// meantime are replaced.
void CapiBundleState::PlugIn() {
  std::lock_guard lock(mutex_);
  if (!unplugged_) return;
  unplugged_ = false;
  spec_.controllers = std::move(pluggedControllers_);
  spec_.installedResult = pluggedInstalledResult_;
}

// Checked before the selector faults, so a fault on function 10 covers every manufacturer request.
void CapiBundleState::FailFunction(std::uint32_t function, std::int32_t result) {
  std::lock_guard lock(mutex_);
  failingFunctions_[function] = result;
}

void CapiBundleState::ClearFaults() {
  std::lock_guard lock(mutex_);
  failingSelectors_.clear();
  failingFunctions_.clear();
}

// Gives a copy of what selector 16 stored for this port, or nothing if the program has not set it.
std::optional<CapiBundleState::Msn> CapiBundleState::MsnOf(std::uint32_t controller, std::uint16_t port) const {
  auto it = msns_.find({controller, port});
  if (it == msns_.end()) return std::nullopt;
  return it->second;
}

// Null means that no list was ever sent, while an empty list means that the program sent one with
// a count of 0. The pointer refers to the stored list, which the next selector 32 for this
// controller changes.
const std::vector<std::string>* CapiBundleState::BlockedNumbers(std::uint32_t controller) const {
  auto it = blocked_.find(controller);
  return it == blocked_.end() ? nullptr : &it->second;
}

// Returns a reference, so a port without options gets a shared empty vector that outlives the
// call.
const std::vector<std::uint8_t>& CapiBundleState::SerialOptions(std::uint32_t controller, std::uint16_t port) const {
  static const std::vector<std::uint8_t> none;
  auto it = serialOptions_.find({controller, port});
  return it == serialOptions_.end() ? none : it->second;
}

// The common base of the default controllers; callers overwrite what differs. The position in the
// list of ports is the port number, counted from 1.
ControllerSpec IsdnController(const std::string& cardName, const std::string& controllerName) {
  ControllerSpec c;
  c.cardName = cardName;
  c.controllerName = controllerName;
  c.serialNumber = "0004711";
  c.firmwareVersion = "1.40";
  c.profile.noControllers = 1;
  c.profile.bChannels = 2;
  c.profile.options = 0x80000000u;
  c.profile.b1 = 0x87;  // bits 0, 1, 2, 7
  c.profile.b2 = 0x03;
  c.profile.b3 = 0x05;
  c.profile.r[1] = 0x41;  // R2 bits 0 and 6
  c.ports = {{"Zelvanour ISDN 1", "MLPPP"}, {"Zelvanour ISDN 2", "COM"}, {"Zelvanour ISDN 3", "FAX"}};
  return c;
}

CapiBundleSpec DefaultIsdnSpec() {
  CapiBundleSpec s;
  s.controllers.push_back(IsdnController("card/vintorra_usb/SN#004711", "Vintorra USB"));
  return s;
}

// Generation 2 has a third port, and any other value gives the first model. The protocol masks b1
// and b2 are cut down to bit 0, unlike those of the ISDN adapter.
CapiBundleSpec DefaultRouterSpec(int generation) {
  CapiBundleSpec s;
  s.driverVersion = "2.1.0";
  s.systemName = "Fennowagon";
  ControllerSpec c = IsdnController(generation == 2 ? "card/fennowagon_II/SN#000000" : "card/fennowagon_I/SN#000815",
                                    generation == 2 ? "Fennowagon II" : "Fennowagon");
  c.systemName = "Fennowagon";
  c.profile.b1 = 0x01;
  c.profile.b2 = 0x01;
  if (generation == 2) c.ports = {{"Fennowagon 1", "MLPPP"}, {"Fennowagon 2", "POTS"}, {"Fennowagon 3", "COM"}};
  else c.ports = {{"Fennowagon 1", "MLPPP"}, {"Fennowagon 2", "COM"}};
  s.controllers.push_back(c);
  return s;
}

void InstallIsdnBundle(emu::Machine& machine, const CapiBundleSpec& spec) {
  InstallCapiBundle<0>(machine, spec, kIsdnName, "ZelvanourISDN", "com.zelvanour.driver.ZelvanourISDN.bundle");
}

void InstallRouterBundle(emu::Machine& machine, const CapiBundleSpec& spec) {
  InstallCapiBundle<1>(machine, spec, kRouterName, "Fennowagon", "com.zelvanour.driver.Fennowagon.bundle");
}

// Follows the same order as the CAPI bundles: folder, spec, then the module whose exports read
// that spec.
void InstallDslBundle(emu::Machine& machine, const DslBundleSpec& spec) {
  LayOutBundle(machine, kDslName, "FennowagonDSL", "com.zelvanour.driver.FennowagonDSL.bundle", spec.driverVersion);
  DslBundleState& s = DslOf(machine);
  {
    std::lock_guard lock(s.Mutex());
    s.Spec() = spec;
  }
  emu::ModuleImage image{kDslName, {}, {}};
  Export(image, spec, "DSL_Installed", emu::AsProc(&DslInstalledEntry));
  Export(image, spec, "DSL_GetStatus", emu::AsProc(&DslGetStatusEntry));
  Export(image, spec, "DSL_SetConfig", emu::AsProc(&DslSetConfigEntry));
  machine.InstallModule(image);
}

CapiBundleState& IsdnBundle(emu::Machine& machine) { return StateOf<0>(machine); }
CapiBundleState& RouterBundle(emu::Machine& machine) { return StateOf<1>(machine); }
DslBundleState& DslBundle(emu::Machine& machine) { return DslOf(machine); }

// Writes only the property lists of the extensions, under the system's extension folder, for
// programs that read them to learn about the installed drivers. The D channel protocol from the
// spec goes into the three hardware entries but not into the user client's, which has no line.
void InstallKernelExtensions(emu::Machine& machine, const KextSpec& spec) {
  auto ext = machine.Disk() / "System/Library/Extensions";
  if (spec.isdn) {
    auto usbMatch = [](const char* product) {
      return std::string("\t\t\t<key>idProduct</key>\n\t\t\t<integer>") + product +
             "</integer>\n\t\t\t<key>idVendor</key>\n\t\t\t<integer>2689</integer>\n";
    };
    std::string pciMatch = "\t\t\t<key>IOPCIMatch</key>\n\t\t\t<string>0x0b0110ab</string>\n";
    std::string personalities =
        Personality("Brisotta", "ZelvanourBrisotta", "IOPCIDevice", "\t\t\t<key>IOPCIMatch</key>\n\t\t\t<string>0x0c0110ab</string>\n",
                    spec.dChannelProto) +
        Personality("VintorraPCI", "ZelvanourVintorraPCI", "IOPCIDevice", pciMatch, spec.dChannelProto) +
        Personality("VintorraUSB", "ZelvanourVintorraUSB", "IOUSBDevice", usbMatch("4096"), spec.dChannelProto) +
        Personality("ZelvanourUserClient", "ZelvanourISDNUserClient", "IOResources", "", -1);
    WriteText(ext / "ZelvanourISDN.kext/Contents/Info.plist",
              KextInfo("ZelvanourISDN", "com.zelvanour.driver.ZelvanourISDN", personalities));
  }
  if (spec.dsl) {
    // Both annex variants match the same USB device and differ in their folder and bundle
    // identifier, so a program can tell them apart only by these.
    for (const char* annex : {"A", "B"}) {
      std::string personality =
          "\t\t<key>FennowagonDSL</key>\n\t\t<dict>\n"
          "\t\t\t<key>CFBundleIdentifier</key>\n\t\t\t<string>com.zelvanour.driver.FennowagonDSL-" + std::string(annex) +
          "</string>\n\t\t\t<key>IOClass</key>\n\t\t\t<string>FennowagonDSL</string>\n"
          "\t\t\t<key>IOProviderClass</key>\n\t\t\t<string>IOUSBDevice</string>\n"
          "\t\t\t<key>idProduct</key>\n\t\t\t<integer>8192</integer>\n"
          "\t\t\t<key>idVendor</key>\n\t\t\t<integer>2689</integer>\n\t\t</dict>\n";
      WriteText(ext / ("FennowagonDSL-" + std::string(annex) + ".kext/Contents/Info.plist"),
                KextInfo("FennowagonDSL", "com.zelvanour.driver.FennowagonDSL-" + std::string(annex), personality));
    }
  }
}

// False before any logon, after a failed one that left no link, and once the server or the client
// has closed the connection.
bool CapiBundleState::SharingLoggedOn() const { return sharingLink_ && sharingLink_->Connected(); }

// Takes the text between the first '$' and the next carriage return: "$1.41" followed by a
// carriage return gives "1.41". If either mark is missing the result is empty, which the upload
// takes as no version.
std::string FirmwareVersionIn(const std::vector<std::uint8_t>& image) {
  auto dollar = std::find(image.begin(), image.end(), '$');
  if (dollar == image.end()) return {};
  auto cr = std::find(dollar, image.end(), '\r');
  if (cr == image.end()) return {};
  return std::string(dollar + 1, cr);
}

namespace {
// The registry id of the published device, with 0 meaning that none is attached.
struct RouterSerial {
  std::uint32_t device = 0;
};
}  // namespace

// Publishes the router as a USB device with a serial port below it, the way a program finds a
// modem port in the I/O registry. While it is attached, a further call changes nothing, even with
// another device name.
void AttachRouterSerial(emu::Machine& machine, const std::string& calloutDevice) {
  RouterSerial& r = machine.Local<RouterSerial>("sim.macbundles.router-serial");
  if (r.device) return;
  r.device = macsys::PublishService(machine, "IOUSBDevice", 0, {{"Product Name", "Fennowagon II"}, {"idVendor", "2689"}});
  std::uint32_t iface = macsys::PublishService(machine, "IOSerialBSDClient", r.device,
                                               {{"IOSerialBSDClientType", "IOModemSerialStream"},
                                                {"IOCalloutDevice", calloutDevice},
                                                {"IODialinDevice", "/dev/tty." + calloutDevice.substr(calloutDevice.find('.') + 1)}});
  (void)iface;
}

// Clearing the id lets a later attach publish the device again; without an attached device the
// call does nothing.
void DetachRouterSerial(emu::Machine& machine) {
  RouterSerial& r = machine.Local<RouterSerial>("sim.macbundles.router-serial");
  if (!r.device) return;
  macsys::TerminateService(machine, r.device);
  r.device = 0;
}

}  // namespace sim::macbundles
