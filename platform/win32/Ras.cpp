// Remote access: the phone book, the dial-up connections over TAPI and
// NDISWAN with the PPP engine, the dial-in server, and ICMP echo over the
// links.
#include "platform/win32/Ras.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/ndis/NdisTapi.h"
#include "platform/ndis/Ndiswan.h"
#include "platform/ppp/Ppp.h"
#include "platform/registry/Hive.h"
#include "platform/win32/ObjectsInternal.h"
#include "platform/win32/ProcessState.h"
#include "platform/win32/WinError.h"
#include "platform/world/World.h"

namespace emu::win32 {

namespace {

using emu::ndis::Ndiswan;
using emu::ppp::Ending;
using emu::ppp::Ipv4Address;
using emu::ppp::PppEngine;

// ---- the phone book ----
struct PhoneBookEntry {
  std::string name;
  // Sorted by key, so a rewritten book lists an entry's values in key order, whatever order they
  // were read in.
  std::map<std::string, std::string> values;  // key -> value, keys as written
};

// The phone book's file on the machine's disk; empty for a path that would
// lead out of it.
std::filesystem::path PhoneBookPath(Machine& m, LPCSTR phonebook) {
  // A null or empty name means the default book below the system folder.
  if (!phonebook || !*phonebook) return m.SystemDir() / "Ras" / "rasphone.pbk";
  std::string text(phonebook, strnlen(phonebook, 260));
  std::replace(text.begin(), text.end(), '\\', '/');
  // Looks at one path component at a time and rejects only an exact "..": "C:\Ras\..\x" splits
  // into "C:", "Ras", ".." and gives the empty path, while a file named "a..b" passes. The
  // backslashes were turned into slashes first, so one separator is enough here.
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find('/', at);
    if (text.substr(at, end == std::string::npos ? std::string::npos : end - at) == "..") return {};
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return m.HostPath(text);
}

// Parses "[name]" lines as the start of an entry and "key=value" lines as values of the latest
// entry. Anything else, including values ahead of the first entry, is dropped and so is lost at
// the next write. An empty path or a file that can't be opened gives an empty list, which callers
// treat as a book without entries.
std::vector<PhoneBookEntry> ReadPhoneBook(const std::filesystem::path& path) {
  std::vector<PhoneBookEntry> entries;
  if (path.empty()) return entries;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      entries.push_back({line.substr(1, line.size() - 2), {}});
      continue;
    }
    auto eq = line.find('=');
    if (eq == std::string::npos || entries.empty()) continue;
    // Splits at the first '=' only, so "a=b=c" gives key "a" and value "b=c". A key that comes
    // twice in an entry keeps its last value.
    entries.back().values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return entries;
}

// Replaces the whole file with the given entries, so callers read the book, change the list and
// write it back. The empty path of a rejected book name fails here, which callers report as
// ERROR_CANNOT_OPEN_PHONEBOOK.
bool WritePhoneBook(const std::filesystem::path& path, const std::vector<PhoneBookEntry>& entries) {
  if (path.empty()) return false;
  std::error_code ec;
  // The error code is ignored because opening the file right after fails too when the folder could
  // not be made.
  std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::trunc);
  if (!out) return false;
  for (const auto& e : entries) {
    out << "[" << e.name << "]\r\n";
    for (const auto& [k, v] : e.values) out << k << "=" << v << "\r\n";
    out << "\r\n";
  }
  return static_cast<bool>(out);
}

// Compares names without regard to case and returns the first match. The pointer leads into the
// vector, so it is good only until the vector grows or shrinks.
PhoneBookEntry* FindEntry(std::vector<PhoneBookEntry>& entries, const std::string& name) {
  for (auto& e : entries)
    if (registry::EqualNoCase(e.name, name)) return &e;
  return nullptr;
}

// A text that can stand in the phone book: no line breaks, and for names
// no section brackets.
bool Storable(const std::string& text, bool name) {
  // A line break inside a value would be read back as a line of its own, and a bracket in a name
  // would blur where the section name ends. Values may be empty, names may not.
  for (char c : text)
    if (c == '\r' || c == '\n' || c == 0 || (name && (c == '[' || c == ']'))) return false;
  return !name || !text.empty();
}

// Fixed-size fields filled by a program may lack a terminating zero, so the length is cut at the
// field's size. The pointer must not be null.
std::string Bounded(const char* text, std::size_t size) { return std::string(text, strnlen(text, size)); }

// Cuts the text to the array and terminates it in every case: 20 characters copied into a CHAR[17]
// leave the first 16 and a zero.
template <std::size_t N>
void CopyText(CHAR (&dest)[N], const std::string& text) {
  std::size_t n = std::min(text.size(), N - 1);
  std::memcpy(dest, text.data(), n);
  dest[n] = 0;
}

// Passwords of the phone book's entries: kept off the disk.
struct SecretStore {
  // Keyed by SecretKey and held in the machine's local storage, so the processes of one machine
  // share it.
  std::map<std::string, std::string> secrets;
};
// Lowercases the book's path and the entry name together, so that "Office" and "OFFICE" reach the
// same password, in step with FindEntry's matching.
std::string SecretKey(const std::filesystem::path& book, const std::string& entry) {
  std::string key = book.string() + "|" + entry;
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
  return key;
}

// ---- the machine's IP interfaces over the links ----
struct IpInterface {
  // Both hold the first address byte in the top bits, the form IcmpSendEcho converts its
  // destination to.
  Ipv4Address local = 0, peer = 0;
  // Returns false when the datagram could not go out, for instance because the connection or
  // session behind the interface is gone.
  std::function<bool(std::span<const UCHAR>)> send;
  std::uint64_t echoesAnswered = 0;
};

// One echo request waiting for its answer. It is a local variable of IcmpSendEcho, and the stack
// only borrows a pointer to it for as long as that call runs.
struct PendingEcho {
  std::uint16_t identifier = 0, sequence = 0;
  bool answered = false;
  std::vector<UCHAR> data;
  Ipv4Address from = 0;
};

struct IpStack {
  // Ordered by number, and numbers climb, so the last element is the newest interface.
  std::map<std::uint32_t, IpInterface> interfaces;
  // Starts at 1 because an ipInterface of 0 means "no interface" in connections and sessions.
  std::uint32_t nextInterface = 1;
  std::vector<PendingEcho*> pending;
  std::uint16_t nextIdentifier = 0x100;
};
IpStack& Stack(Machine& m) { return m.Local<IpStack>(); }

// Takes a datagram that came in over a link. An echo request for the interface's address is
// answered over the same interface; an echo reply is handed to the IcmpSendEcho call waiting for
// it; everything else is dropped.
void IpInput(Machine& m, std::uint32_t id, std::span<const UCHAR> datagram) {
  IpStack& s = Stack(m);
  auto it = s.interfaces.find(id);
  if (it == s.interfaces.end()) return;
  if (auto reply = emu::ppp::EchoReplyFor(datagram, it->second.local)) {
    if (it->second.send(*reply)) ++it->second.echoesAnswered;
    return;
  }
  auto d = emu::ppp::ParseIpv4(datagram);
  if (!d || d->protocol != emu::ppp::kIpProtocolIcmp || d->destination != it->second.local) return;
  auto echo = emu::ppp::ParseIcmpEcho(d->payload);
  if (!echo || !echo->reply) return;
  // Identifier and sequence must both match, since several handles may be waiting at once. The
  // first answer wins, so a duplicate reply can't replace data already taken. The data is copied
  // because the datagram is only a view of the caller's bytes.
  for (PendingEcho* p : s.pending)
    if (p->identifier == echo->identifier && p->sequence == echo->sequence && !p->answered) {
      p->answered = true;
      p->data = echo->data;
      p->from = d->source;
    }
}

// Turns the PPP engine's reason for stopping into a RAS error. A close asked for by this side
// counts as no error, so a graceful hang-up reports Disconnected with 0.
DWORD ErrorOfEnding(Ending e) {
  switch (e) {
    case Ending::kClosed: return 0;
    case Ending::kPeerTerminated: return ERROR_REMOTE_DISCONNECTION;
    case Ending::kNegotiationFailed: return ERROR_PPP_TIMEOUT;
    case Ending::kAuthFailed: return ERROR_AUTHENTICATION_FAILURE;
    case Ending::kPeerSilent: return ERROR_PPP_LCP_TERMINATED;
    case Ending::kLowerDown: return ERROR_PORT_DISCONNECTED;
  }
  return ERROR_PORT_DISCONNECTED;
}

// Used only while no PPP engine exists yet, when the mode still tells why the call failed: a busy
// line gives ERROR_LINE_BUSY. A mode not listed becomes ERROR_NO_CARRIER.
DWORD ErrorOfDisconnectMode(ULONG mode) {
  switch (mode) {
    case LINEDISCONNECTMODE_BUSY: return ERROR_LINE_BUSY;
    case LINEDISCONNECTMODE_NOANSWER: return ERROR_NO_ANSWER;
    case LINEDISCONNECTMODE_NORMAL: return ERROR_REMOTE_DISCONNECTION;
    default: return ERROR_NO_CARRIER;
  }
}

// Framing bits of what LCP agreed on.
void ApplyFraming(Ndiswan& wan, ULONG link, const emu::ppp::PppFraming& f) {
  // Each direction has its own bits, as the two ends may agree on different compression. With
  // sendAcfc set and sendPfc clear, the send side gets PPP_FRAMING and
  // PPP_COMPRESS_ADDRESS_CONTROL only.
  ULONG send = PPP_FRAMING | (f.sendAcfc ? PPP_COMPRESS_ADDRESS_CONTROL : 0) |
               (f.sendPfc ? PPP_COMPRESS_PROTOCOL_FIELD : 0);
  ULONG recv = PPP_FRAMING | (f.recvAcfc ? PPP_COMPRESS_ADDRESS_CONTROL : 0) |
               (f.recvPfc ? PPP_COMPRESS_PROTOCOL_FIELD : 0);
  wan.SetLinkFraming(link, send, recv, f.sendAccm, f.recvAccm, f.recvMru, [](NDIS_STATUS) {});
}

// Runs fn in the machine's context after the current event.
void Later(Machine& m, std::function<void()> fn) {
  // Without a current world nothing is scheduled and fn is dropped unrun. The machine is held by
  // reference and must outlive the event.
  World* w = World::Current();
  if (!w) return;
  w->Schedule(0, [&m, fn = std::move(fn)] {
    ContextScope scope(&m);
    fn();
  });
}

// ---- dial-up connections ----
struct Connection {
  // Also the value of the HRASCONN. Callbacks capture this number rather than a pointer and look
  // the connection up again, so one that arrives late finds nothing instead of a destroyed object.
  std::uint32_t id = 0;
  Process* owner = nullptr;
  RASDIALFUNC notifier = nullptr;
  std::string entry, number, device, user, password;
  DWORD options = 0;
  // A successful dial runs OpenPort, PortOpened, ConnectDevice, DeviceConnected,
  // AllDevicesConnected, then Authenticate, AuthNotify and Authenticated if the link
  // authenticates, then Projected and Connected. Disconnected can follow at any point.
  RASCONNSTATE state = RASCS_OpenPort;
  DWORD error = 0;
  ULONG lineDevice = 0;
  // Tells Teardown whether there is a line to close; it is set only after OpenLine has succeeded.
  bool lineOpen = false;
  ULONG call = 0;
  ULONG link = 0;
  std::unique_ptr<PppEngine> ppp;
  Ipv4Address local = 0, server = 0;
  // 0 while no IP interface stands for this connection.
  std::uint32_t ipInterface = 0;
  bool ended = false;      // Disconnected was reported
  // Keeps a second scheduled Teardown from starting while the first still waits for NDISWAN's
  // completions.
  bool tearingDown = false;
  bool hungUp = false;     // RasHangUp came: the handle goes with the teardown
  RasConnectionTrace trace;
};

struct RasManager {
  // Connections are held by pointer so that their addresses stay put while others are added or
  // removed.
  std::map<std::uint32_t, std::unique_ptr<Connection>> connections;
  std::map<std::uint32_t, RasConnectionTrace> ended;  // traces of the connections that went
  std::uint32_t next = 0x5A0001;
};
RasManager& Manager(Machine& m) { return m.Local<RasManager>(); }

// The handle is a number and not an address, so an unknown or null one is simply not found and
// nothing is dereferenced.
Connection* FindConnection(Machine& m, HRASCONN h) {
  auto id = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(h));
  auto& all = Manager(m).connections;
  auto it = all.find(id);
  return it == all.end() ? nullptr : it->second.get();
}

// Records the step before telling the program, so a notifier that asks for the status sees the new
// state. The notifier runs in the context of the process that dialled, and is skipped once that
// process has ended. It may hang up from inside the call: removal is left to a later event, so the
// callers' reference to the connection stays good.
void SetState(Machine& m, Connection& c, RASCONNSTATE state, DWORD error = 0) {
  c.state = state;
  c.error = error;
  c.trace.states.push_back(state);
  if (c.notifier && c.owner && c.owner->Alive()) {
    ContextScope scope(&m, c.owner);
    c.notifier(WM_RASDIALEVENT, state, error);
  }
}

void Teardown(Machine& m, std::uint32_t id);

void Forget(Machine& m, std::uint32_t id) {
  auto& all = Manager(m).connections;
  auto it = all.find(id);
  if (it == all.end()) return;
  if (it->second->ipInterface) Stack(m).interfaces.erase(it->second->ipInterface);
  // The trace is copied out before the erase so that RasTraceOf can still answer for a handle that
  // is gone.
  Manager(m).ended[id] = it->second->trace;
  all.erase(it);
}

// The connection ends with the error (0 for a hang-up).
void End(Machine& m, Connection& c, DWORD error) {
  // The first ending wins. One failure is often noticed in several places, such as the call state,
  // the link going down and the PPP engine, and only the first sets the error and notifies the
  // program. The flag is set before SetState, so a notifier that causes another ending comes back
  // here without effect.
  if (c.ended) return;
  c.ended = true;
  if (c.ipInterface) {
    Stack(m).interfaces.erase(c.ipInterface);
    c.ipInterface = 0;
  }
  SetState(m, c, RASCS_Disconnected, error);
  std::uint32_t id = c.id;
  // Deferred because callers still use the connection and may be inside a callback of NDISWAN or
  // the PPP engine. Teardown frees the line but leaves the connection in the table until it is
  // hung up, so the program can still read its final state and error.
  Later(m, [&m, id] { Teardown(m, id); });
}

// Clears the call and closes the line; a hung-up connection goes then.
void Teardown(Machine& m, std::uint32_t id) {
  auto& all = Manager(m).connections;
  auto it = all.find(id);
  if (it == all.end() || it->second->tearingDown) return;
  Connection& c = *it->second;
  c.tearingDown = true;
  if (c.ppp && c.ppp->CurrentPhase() != emu::ppp::Phase::kDead) c.ppp->LowerDown();
  Ndiswan* wan = Ndiswan::Of(m);
  // The completion lambdas are copied into each other because they can run after this function has
  // returned.
  auto closeLine = [&m, id, wan] {
    auto& conns = Manager(m).connections;
    auto k = conns.find(id);
    if (k == conns.end()) return;
    auto finish = [&m, id] {
      auto& cs = Manager(m).connections;
      auto j = cs.find(id);
      if (j == cs.end()) return;
      j->second->lineOpen = false;
      // Cleared so that a later hang-up can run Teardown again and remove the connection. If the
      // hang-up came while this teardown was under way, the connection is removed here instead.
      j->second->tearingDown = false;
      if (j->second->hungUp) Forget(m, id);
    };
    if (wan && k->second->lineOpen) {
      wan->CloseLine(k->second->lineDevice, [finish](NDIS_STATUS) { finish(); });
    } else {
      finish();
    }
  };
  if (wan && c.call) {
    ULONG call = c.call;
    // Cleared before the drop so that call states still arriving for this call no longer match,
    // and a second teardown does not drop it again.
    c.call = 0;
    wan->Drop(call, [wan, call, closeLine](NDIS_STATUS) {
      wan->CloseCall(call, [closeLine](NDIS_STATUS) { closeLine(); });
    });
  } else {
    closeLine();
  }
}

// Builds the PPP engine for an open link and ties its events to the connection: packets go out
// through the link, phases become RAS states, and the address agreement creates the IP interface.
void StartPpp(Machine& m, std::uint32_t id) {
  Connection* c = nullptr;
  if (auto it = Manager(m).connections.find(id); it != Manager(m).connections.end()) c = it->second.get();
  if (!c || c->ended) return;
  Ndiswan* wan = Ndiswan::Of(m);
  emu::ppp::PppConfig config;
  config.user = c->user;
  config.password = c->password;
  // The id differs between the machine's connections, which gives each engine its own seed.
  config.magicSeed = id;
  // A connection that asks for encrypted passwords does not send them by PAP.
  config.allowPap = !(c->options & RASEO_RequireEncryptedPw);
  emu::ppp::PppEvents e;
  e.send = [&m, id, wan](std::uint16_t protocol, std::vector<std::uint8_t> packet) {
    auto& all = Manager(m).connections;
    auto it = all.find(id);
    if (it != all.end() && wan) wan->SendFrame(it->second->link, protocol, packet);
  };
  e.phase = [&m, id](emu::ppp::Phase p) {
    auto& all = Manager(m).connections;
    auto it = all.find(id);
    if (it == all.end()) return;
    Connection& k = *it->second;
    k.trace.pppPhases.push_back(emu::ppp::PhaseName(p));
    if (p == emu::ppp::Phase::kAuthenticate) SetState(m, k, RASCS_Authenticate);
    // Only a link that went through authentication reports these two states. If neither end asks
    // for it, the phase reaches the network stage from AllDevicesConnected and the next state
    // reported is Projected.
    if (p == emu::ppp::Phase::kNetwork && k.state == RASCS_Authenticate) {
      SetState(m, k, RASCS_AuthNotify);
      SetState(m, k, RASCS_Authenticated);
    }
  };
  e.framing = [&m, id, wan](const emu::ppp::PppFraming& f) {
    auto& all = Manager(m).connections;
    auto it = all.find(id);
    if (it != all.end() && wan) ApplyFraming(*wan, it->second->link, f);
  };
  e.ipUp = [&m, id](Ipv4Address local, Ipv4Address peer) {
    auto& all = Manager(m).connections;
    auto it = all.find(id);
    if (it == all.end()) return;
    Connection& k = *it->second;
    // Addresses, interface and trace are all in place before Projected and Connected are reported,
    // because the notifier may at once ask for the projection or send an echo.
    k.local = local;
    k.server = peer;
    IpStack& s = Stack(m);
    k.ipInterface = s.nextInterface++;
    // The interface reaches the engine through the id at each send, so it fails with false, and
    // does not touch freed memory, once the connection has gone.
    s.interfaces[k.ipInterface] = {local, peer, [&m, id](std::span<const UCHAR> d) {
                                     auto& cs = Manager(m).connections;
                                     auto j = cs.find(id);
                                     return j != cs.end() && j->second->ppp && j->second->ppp->SendIp(d);
                                   }};
    k.trace.authentication = k.ppp->Authentication() == emu::ppp::AuthProtocol::kPap      ? "PAP"
                             : k.ppp->Authentication() == emu::ppp::AuthProtocol::kChapMd5 ? "CHAP-MD5"
                                                                                          : "";
    SetState(m, k, RASCS_Projected);
    SetState(m, k, RASCS_Connected);
  };
  e.ip = [&m, id](std::span<const std::uint8_t> d) {
    auto& all = Manager(m).connections;
    auto it = all.find(id);
    // Datagrams that arrive before the addresses are agreed have no interface and are dropped.
    if (it != all.end() && it->second->ipInterface) IpInput(m, it->second->ipInterface, d);
  };
  e.finished = [&m, id](Ending ending) {
    // After the engine's own call has returned.
    Later(m, [&m, id, ending] {
      auto& all = Manager(m).connections;
      auto it = all.find(id);
      if (it != all.end()) End(m, *it->second, ErrorOfEnding(ending));
    });
  };
  // The engine must be stored in the connection before LowerUp starts it, because the events it
  // raises find it there: ipUp, for one, asks k.ppp which authentication was used.
  c->ppp = std::make_unique<PppEngine>(config, e);
  c->ppp->LowerUp();
}

// Opens the NDISWAN link over the connected call and starts PPP once the link's number is known.
// Frames that come in while there is no engine are dropped.
void OpenLink(Machine& m, std::uint32_t id) {
  auto& all = Manager(m).connections;
  auto it = all.find(id);
  Ndiswan* wan = Ndiswan::Of(m);
  if (it == all.end() || !wan) return;
  emu::ndis::WanLinkEvents events;
  events.frame = [&m, id](std::uint16_t protocol, std::span<const UCHAR> information) {
    auto& cs = Manager(m).connections;
    auto j = cs.find(id);
    if (j != cs.end() && j->second->ppp) j->second->ppp->Input(protocol, information);
  };
  events.down = [&m, id] {
    auto& cs = Manager(m).connections;
    auto j = cs.find(id);
    if (j == cs.end()) return;
    // The link is forgotten first, as it no longer exists. A finished event that LowerDown raises
    // is only scheduled, so the End below comes first and ERROR_PORT_DISCONNECTED is the error
    // that stays.
    j->second->link = 0;
    if (j->second->ppp) j->second->ppp->LowerDown();
    End(m, *j->second, ERROR_PORT_DISCONNECTED);
  };
  wan->OpenLink(it->second->call, events, [&m, id](NDIS_STATUS s, ULONG link) {
    auto& cs = Manager(m).connections;
    auto j = cs.find(id);
    // The connection may have been hung up or have failed while the link was opening; then no PPP
    // is started on it.
    if (j == cs.end() || j->second->ended) return;
    if (s != NDIS_STATUS_SUCCESS || !link) return End(m, *j->second, ERROR_PORT_NOT_AVAILABLE);
    j->second->link = link;
    StartPpp(m, id);
  });
}

// Runs the dial as a chain of completions: open the line, make the call, wait for the call state
// CONNECTED, then go on in OpenLink. Failures on the way lead to End, which reports Disconnected
// and schedules the teardown.
void Dial(Machine& m, std::uint32_t id) {
  auto& all = Manager(m).connections;
  auto it = all.find(id);
  if (it == all.end()) return;
  Connection& c = *it->second;
  SetState(m, c, RASCS_OpenPort);
  Ndiswan* wan = Ndiswan::Of(m);
  // An optional, so that a missing line can be told apart from a device number of 0. If several
  // lines bear the name, the last one is taken.
  std::optional<ULONG> device;
  if (wan)
    for (const auto& line : wan->Lines())
      if (registry::EqualNoCase(line.name, c.device)) device = line.deviceId;
  if (!device) return End(m, c, ERROR_PORT_NOT_AVAILABLE);
  c.lineDevice = *device;
  emu::ndis::TapiEvents events;
  events.callState = [&m, id](ULONG call, ULONG state, ULONG param) {
    auto& cs = Manager(m).connections;
    auto j = cs.find(id);
    // States of other calls on the same line are not this connection's business, and after the end
    // further states change nothing: an IDLE that follows DISCONNECTED stops here.
    if (j == cs.end() || j->second->call != call || j->second->ended) return;
    Connection& k = *j->second;
    // The state check lets only the first CONNECTED open a link; a repeated one finds the
    // connection already past ConnectDevice.
    if (state == LINECALLSTATE_CONNECTED && k.state == RASCS_ConnectDevice) {
      SetState(m, k, RASCS_DeviceConnected);
      SetState(m, k, RASCS_AllDevicesConnected);
      OpenLink(m, id);
    } else if (state == LINECALLSTATE_DISCONNECTED || state == LINECALLSTATE_IDLE) {
      // Read before End so the error fits the stage. Without an engine the call never got as far
      // as PPP, and the disconnect mode tells why: busy gives ERROR_LINE_BUSY. With an engine the
      // call had been up, and the error is ERROR_PORT_DISCONNECTED whatever the mode.
      bool before = !k.ppp;
      if (k.ppp) k.ppp->LowerDown();
      End(m, k, before ? ErrorOfDisconnectMode(param) : ERROR_PORT_DISCONNECTED);
    }
  };
  wan->OpenLine(*device, events, [&m, id, wan](NDIS_STATUS s) {
    auto& cs = Manager(m).connections;
    auto j = cs.find(id);
    if (j == cs.end() || j->second->ended) return;
    Connection& k = *j->second;
    if (s != NDIS_STATUS_SUCCESS) return End(m, k, ERROR_PORT_NOT_AVAILABLE);
    k.lineOpen = true;
    SetState(m, k, RASCS_PortOpened);
    SetState(m, k, RASCS_ConnectDevice);
    wan->MakeCall(k.lineDevice, k.number, [&m, id](NDIS_STATUS s2, ULONG call) {
      auto& cs2 = Manager(m).connections;
      auto l = cs2.find(id);
      if (l == cs2.end()) return;
      if (s2 != NDIS_STATUS_SUCCESS) return End(m, *l->second, ERROR_PORT_NOT_AVAILABLE);
      // The number is stored even if the connection ended in the meantime, since Teardown needs it
      // to drop the call. An earlier teardown could not know the call, so another one is
      // scheduled.
      l->second->call = call;
      if (l->second->ended || l->second->hungUp) Later(m, [&m, id] { Teardown(m, id); });
    });
  });
}

// ---- the dial-in server ----
struct ServerSession {
  // A link of 0 means none is open yet, which is also what keeps a repeated CONNECTED from opening
  // a second one.
  ULONG device = 0, call = 0, link = 0;
  std::unique_ptr<PppEngine> ppp;
  std::uint32_t ipInterface = 0;
  RasServerSession info;
  // Set once the call is being cleared. The session stays in the table until the call is closed,
  // and this flag makes further endings and call states pass it by.
  bool dropping = false;
};

struct RasServer {
  bool running = false;
  RasServerConfig config;
  std::vector<ULONG> lines;
  std::map<ULONG, std::unique_ptr<ServerSession>> sessions;  // by call
  // What remains of sessions whose calls have been closed, in the order they closed.
  std::vector<RasServerSession> history;
  std::uint32_t nextAddress = 0;
};
RasServer& Server(Machine& m) { return m.Local<RasServer>(); }

// Ends a session once, whatever notices the end first: the call state, the link, the PPP engine or
// StopRasServer. The session leaves the table only when both the drop and the close have
// completed, and its record then moves to the history.
void ServerDrop(Machine& m, ULONG call, DWORD error) {
  RasServer& srv = Server(m);
  auto it = srv.sessions.find(call);
  if (it == srv.sessions.end() || it->second->dropping) return;
  ServerSession& s = *it->second;
  s.dropping = true;
  s.info.ended = true;
  if (!s.info.error) s.info.error = error;
  if (s.ipInterface) {
    // The count lives in the interface, so it is taken over before the interface is erased.
    s.info.echoesAnswered = Stack(m).interfaces[s.ipInterface].echoesAnswered;
    Stack(m).interfaces.erase(s.ipInterface);
  }
  if (s.ppp && s.ppp->CurrentPhase() != emu::ppp::Phase::kDead) s.ppp->LowerDown();
  Ndiswan* wan = Ndiswan::Of(m);
  if (!wan) return;
  wan->Drop(call, [&m, wan, call](NDIS_STATUS) {
    wan->CloseCall(call, [&m, call](NDIS_STATUS) {
      RasServer& srv2 = Server(m);
      auto k = srv2.sessions.find(call);
      if (k == srv2.sessions.end()) return;
      srv2.history.push_back(k->second->info);
      srv2.sessions.erase(k);
    });
  });
}

// The server's counterpart of StartPpp: this end demands authentication, hands the client its
// address and looks sessions up by call number instead of connection id.
void ServerStartPpp(Machine& m, ULONG call) {
  RasServer& srv = Server(m);
  auto it = srv.sessions.find(call);
  Ndiswan* wan = Ndiswan::Of(m);
  if (it == srv.sessions.end() || !wan) return;
  emu::ppp::PppConfig config;
  config.authenticator = true;
  config.authProtocol = emu::ppp::AuthProtocol::kChapMd5;
  // CHAP with MD5 is what the server asks for; PAP is open to a client only where the
  // configuration does not insist on CHAP.
  config.allowPap = !srv.config.requireChap;
  config.name = m.Name();
  // Looked up when the engine asks, from the configuration in force then. An unknown user gives no
  // value, which differs from a known user with an empty password.
  config.passwordOf = [&m](const std::string& user) -> std::optional<std::string> {
    auto& users = Server(m).config.users;
    auto u = users.find(user);
    return u == users.end() ? std::nullopt : std::optional<std::string>(u->second);
  };
  config.localAddress = srv.config.serverAddress;
  config.peerAddress = srv.config.firstClientAddress + srv.nextAddress++;
  config.magicSeed = call;
  emu::ppp::PppEvents e;
  e.send = [&m, call, wan](std::uint16_t protocol, std::vector<std::uint8_t> packet) {
    auto& ss = Server(m).sessions;
    auto j = ss.find(call);
    if (j != ss.end()) wan->SendFrame(j->second->link, protocol, packet);
  };
  e.framing = [&m, call, wan](const emu::ppp::PppFraming& f) {
    auto& ss = Server(m).sessions;
    auto j = ss.find(call);
    if (j != ss.end()) ApplyFraming(*wan, j->second->link, f);
  };
  e.authenticated = [&m, call](const std::string& user) {
    auto& ss = Server(m).sessions;
    if (auto j = ss.find(call); j != ss.end()) j->second->info.user = user;
  };
  e.ipUp = [&m, call](Ipv4Address local, Ipv4Address peer) {
    auto& ss = Server(m).sessions;
    auto j = ss.find(call);
    if (j == ss.end()) return;
    j->second->info.connected = true;
    j->second->info.clientAddress = peer;
    IpStack& s = Stack(m);
    j->second->ipInterface = s.nextInterface++;
    s.interfaces[j->second->ipInterface] = {local, peer, [&m, call](std::span<const UCHAR> d) {
                                              auto& ss2 = Server(m).sessions;
                                              auto k = ss2.find(call);
                                              return k != ss2.end() && k->second->ppp && k->second->ppp->SendIp(d);
                                            }};
  };
  e.ip = [&m, call](std::span<const std::uint8_t> d) {
    auto& ss = Server(m).sessions;
    auto j = ss.find(call);
    if (j != ss.end() && j->second->ipInterface) IpInput(m, j->second->ipInterface, d);
  };
  e.finished = [&m, call](Ending ending) {
    // Deferred, as on the dialling side, so that the session is dropped after the engine's own
    // call has returned.
    Later(m, [&m, call, ending] { ServerDrop(m, call, ErrorOfEnding(ending)); });
  };
  // Stored before LowerUp, since the interface's send and the incoming frames reach the engine
  // through the session.
  it->second->ppp = std::make_unique<PppEngine>(config, e);
  it->second->ppp->LowerUp();
}

// Opens a line for incoming calls and follows each call from the ring to PPP: a new call gets a
// session and is answered, CONNECTED opens the link, and the open link starts PPP. The machine
// must have an NDISWAN, which StartRasServer checks.
void ServerOpenLine(Machine& m, ULONG device) {
  Ndiswan* wan = Ndiswan::Of(m);
  emu::ndis::TapiEvents events;
  events.newCall = [&m, wan, device](ULONG call) {
    RasServer& srv = Server(m);
    if (!srv.running) return;
    auto s = std::make_unique<ServerSession>();
    s->device = device;
    s->call = call;
    // The session is in the table before the call is answered, because the answer's completion and
    // the call states find it by its number.
    srv.sessions[call] = std::move(s);
    wan->Answer(call, [&m, call](NDIS_STATUS st) {
      if (st != NDIS_STATUS_SUCCESS) ServerDrop(m, call, ERROR_PORT_NOT_AVAILABLE);
    });
  };
  events.callState = [&m, wan](ULONG call, ULONG state, ULONG) {
    RasServer& srv = Server(m);
    auto it = srv.sessions.find(call);
    if (it == srv.sessions.end() || it->second->dropping) return;
    if (state == LINECALLSTATE_CONNECTED && !it->second->link) {
      emu::ndis::WanLinkEvents le;
      le.frame = [&m, call](std::uint16_t protocol, std::span<const UCHAR> information) {
        auto& ss = Server(m).sessions;
        auto j = ss.find(call);
        if (j != ss.end() && j->second->ppp) j->second->ppp->Input(protocol, information);
      };
      le.down = [&m, call] { ServerDrop(m, call, ERROR_PORT_DISCONNECTED); };
      wan->OpenLink(call, le, [&m, call](NDIS_STATUS st, ULONG link) {
        auto& ss = Server(m).sessions;
        auto j = ss.find(call);
        if (j == ss.end()) return;
        if (st != NDIS_STATUS_SUCCESS || !link) return ServerDrop(m, call, ERROR_PORT_NOT_AVAILABLE);
        j->second->link = link;
        ServerStartPpp(m, call);
      });
    } else if (state == LINECALLSTATE_DISCONNECTED || state == LINECALLSTATE_IDLE) {
      ServerDrop(m, call, ERROR_PORT_DISCONNECTED);
    }
  };
  wan->OpenLine(device, events, [&m, device](NDIS_STATUS st) {
    // Only lines that really opened are noted, so StopRasServer closes no others.
    if (st == NDIS_STATUS_SUCCESS) Server(m).lines.push_back(device);
  });
}

// ---- ICMP ----
class IcmpObject : public KernelObject {
 public:
  // Identifier and sequence together tell the answers apart: the identifier differs between
  // handles, the sequence between the requests of one handle.
  std::uint16_t identifier = 0;
  std::uint16_t sequence = 0;
};

}  // namespace

// Fails if the server already runs, if the machine has no NDISWAN or if that has no lines. True
// means the lines were asked to open; a line that then fails to open is not reported here.
bool StartRasServer(Machine& machine, RasServerConfig config) {
  ContextScope scope(&machine);
  RasServer& srv = Server(machine);
  Ndiswan* wan = Ndiswan::Of(machine);
  if (srv.running || !wan || wan->Lines().empty()) return false;
  // Set, like the configuration, before the lines are opened, because incoming calls check the
  // flag and PPP reads the configuration.
  srv.running = true;
  srv.config = std::move(config);
  for (const auto& line : wan->Lines()) ServerOpenLine(machine, line.deviceId);
  return true;
}

void StopRasServer(Machine& machine) {
  ContextScope scope(&machine);
  RasServer& srv = Server(machine);
  if (!srv.running) return;
  // Cleared first so that calls coming in during the shutdown are not taken.
  srv.running = false;
  // The numbers are copied because ServerDrop's completions erase sessions from the map, which
  // would upset a loop running over it.
  std::vector<ULONG> calls;
  for (auto& [call, s] : srv.sessions) calls.push_back(call);
  for (ULONG call : calls) ServerDrop(machine, call, 0);
  if (Ndiswan* wan = Ndiswan::Of(machine))
    for (ULONG device : srv.lines) wan->CloseLine(device, [](NDIS_STATUS) {});
  srv.lines.clear();
}

std::vector<RasServerSession> RasServerSessions(Machine& machine) {
  ContextScope scope(&machine);
  RasServer& srv = Server(machine);
  // Closed sessions come first, in the order they closed, then those still in the table by call
  // number.
  std::vector<RasServerSession> out = srv.history;
  for (auto& [call, s] : srv.sessions) {
    RasServerSession info = s->info;
    if (s->ipInterface) info.echoesAnswered = Stack(machine).interfaces[s->ipInterface].echoesAnswered;
    out.push_back(info);
  }
  return out;
}

// Looks among the current connections first, then among those already removed; no value means the
// handle was never given out on this machine.
std::optional<RasConnectionTrace> RasTraceOf(Machine& machine, HRASCONN connection) {
  ContextScope scope(&machine);
  if (Connection* c = FindConnection(machine, connection)) return c->trace;
  auto& ended = Manager(machine).ended;
  auto it = ended.find(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(connection)));
  if (it == ended.end()) return std::nullopt;
  return it->second;
}

}  // namespace emu::win32

using namespace emu::win32;

const char* RasConnStateName(RASCONNSTATE state) {
  switch (state) {
    case RASCS_OpenPort: return "OpenPort";
    case RASCS_PortOpened: return "PortOpened";
    case RASCS_ConnectDevice: return "ConnectDevice";
    case RASCS_DeviceConnected: return "DeviceConnected";
    case RASCS_AllDevicesConnected: return "AllDevicesConnected";
    case RASCS_Authenticate: return "Authenticate";
    case RASCS_AuthNotify: return "AuthNotify";
    case RASCS_Authenticated: return "Authenticated";
    case RASCS_Projected: return "Projected";
    case RASCS_Connected: return "Connected";
    case RASCS_Disconnected: return "Disconnected";
  }
  return "?";
}

// Creates or changes an entry. Only the five keys below are set, so an existing entry keeps its
// others, such as the user name stored by RasSetEntryDialParamsA.
DWORD RasSetEntryPropertiesA(LPCSTR lpszPhonebook, LPCSTR lpszEntry, const RASENTRYA* e, DWORD size, LPBYTE,
                             DWORD) {
  if (!lpszEntry || !e) return ERROR_INVALID_PARAMETER;
  if (size < sizeof(RASENTRYA) || e->dwSize != sizeof(RASENTRYA)) return ERROR_INVALID_SIZE;
  emu::Machine& m = CallingMachine();
  std::string name = Bounded(lpszEntry, RAS_MaxEntryName + 1);
  std::string number = Bounded(e->szLocalPhoneNumber, sizeof e->szLocalPhoneNumber);
  std::string type = Bounded(e->szDeviceType, sizeof e->szDeviceType);
  std::string device = Bounded(e->szDeviceName, sizeof e->szDeviceName);
  if (!Storable(name, true) || !Storable(number, false) || !Storable(type, false) || !Storable(device, false))
    return ERROR_INVALID_NAME;
  auto path = PhoneBookPath(m, lpszPhonebook);
  auto entries = ReadPhoneBook(path);
  PhoneBookEntry* entry = FindEntry(entries, name);
  if (!entry) {
    entries.push_back({name, {}});
    // Taken after the push_back, which may move the entries and would leave an earlier pointer
    // dangling.
    entry = &entries.back();
  }
  entry->values["MEDIA"] = type;
  entry->values["DEVICE"] = device;
  entry->values["PhoneNumber"] = number;
  // PPP is stored as a word, any other protocol as its number; RasGetEntryPropertiesA reads back
  // only the word and gives 0 for the rest.
  entry->values["Framing"] = e->dwFramingProtocol == RASFP_Ppp ? "PPP" : std::to_string(e->dwFramingProtocol);
  entry->values["Options"] = std::to_string(e->dwfOptions);
  return WritePhoneBook(path, entries) ? 0 : ERROR_CANNOT_OPEN_PHONEBOOK;
}

DWORD RasGetEntryPropertiesA(LPCSTR lpszPhonebook, LPCSTR lpszEntry, LPRASENTRYA e, LPDWORD size, LPBYTE,
                             LPDWORD deviceInfoSize) {
  if (!size) return ERROR_INVALID_PARAMETER;
  if (deviceInfoSize) *deviceInfoSize = 0;
  // A null buffer or a short size is the way to ask for the size needed. It is answered before the
  // entry name is checked, so a caller can ask without naming an entry.
  if (!e || *size < sizeof(RASENTRYA)) {
    *size = sizeof(RASENTRYA);
    return ERROR_BUFFER_TOO_SMALL;
  }
  if (e->dwSize != sizeof(RASENTRYA)) return ERROR_INVALID_SIZE;
  if (!lpszEntry) return ERROR_INVALID_PARAMETER;
  auto entries = ReadPhoneBook(PhoneBookPath(CallingMachine(), lpszPhonebook));
  PhoneBookEntry* entry = FindEntry(entries, Bounded(lpszEntry, RAS_MaxEntryName + 1));
  if (!entry) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
  // A missing key gives an empty text; the empty value this adds stays in the local copy, which is
  // not written back. Missing options become 0 in the same way.
  CopyText(e->szLocalPhoneNumber, entry->values["PhoneNumber"]);
  CopyText(e->szDeviceType, entry->values["MEDIA"]);
  CopyText(e->szDeviceName, entry->values["DEVICE"]);
  e->dwFramingProtocol = entry->values["Framing"] == "PPP" ? RASFP_Ppp : 0;
  e->dwfOptions = static_cast<DWORD>(std::strtoul(entry->values["Options"].c_str(), nullptr, 10));
  return 0;
}

DWORD RasDeleteEntryA(LPCSTR lpszPhonebook, LPCSTR lpszEntry) {
  if (!lpszEntry) return ERROR_INVALID_PARAMETER;
  emu::Machine& m = CallingMachine();
  auto path = PhoneBookPath(m, lpszPhonebook);
  auto entries = ReadPhoneBook(path);
  std::string name = Bounded(lpszEntry, RAS_MaxEntryName + 1);
  auto it = std::find_if(entries.begin(), entries.end(),
                         [&](const PhoneBookEntry& e) { return emu::registry::EqualNoCase(e.name, name); });
  if (it == entries.end()) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
  entries.erase(it);
  // Without this, a new entry of the same name would inherit the deleted one's password. The name
  // as the caller wrote it will do, because the key ignores case.
  m.Local<SecretStore>().secrets.erase(SecretKey(path, name));
  return WritePhoneBook(path, entries) ? 0 : ERROR_CANNOT_OPEN_PHONEBOOK;
}

// Splits the parameters: the user name goes into the phone book, the password only into the
// machine's memory. The entry must exist already.
DWORD RasSetEntryDialParamsA(LPCSTR lpszPhonebook, LPRASDIALPARAMSA p, BOOL fRemovePassword) {
  if (!p) return ERROR_INVALID_PARAMETER;
  if (p->dwSize != sizeof(RASDIALPARAMSA)) return ERROR_INVALID_SIZE;
  emu::Machine& m = CallingMachine();
  auto path = PhoneBookPath(m, lpszPhonebook);
  auto entries = ReadPhoneBook(path);
  std::string name = Bounded(p->szEntryName, sizeof p->szEntryName);
  PhoneBookEntry* entry = FindEntry(entries, name);
  if (!entry) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
  std::string user = Bounded(p->szUserName, sizeof p->szUserName);
  if (!Storable(user, false)) return ERROR_INVALID_NAME;
  entry->values["User"] = user;
  auto& secrets = m.Local<SecretStore>().secrets;
  if (fRemovePassword)
    secrets.erase(SecretKey(path, entry->name));
  else
    secrets[SecretKey(path, entry->name)] = Bounded(p->szPassword, sizeof p->szPassword);
  return WritePhoneBook(path, entries) ? 0 : ERROR_CANNOT_OPEN_PHONEBOOK;
}

DWORD RasGetEntryDialParamsA(LPCSTR lpszPhonebook, LPRASDIALPARAMSA p, LPBOOL lpfPassword) {
  if (!p || !lpfPassword) return ERROR_INVALID_PARAMETER;
  if (p->dwSize != sizeof(RASDIALPARAMSA)) return ERROR_INVALID_SIZE;
  emu::Machine& m = CallingMachine();
  auto path = PhoneBookPath(m, lpszPhonebook);
  auto entries = ReadPhoneBook(path);
  PhoneBookEntry* entry = FindEntry(entries, Bounded(p->szEntryName, sizeof p->szEntryName));
  if (!entry) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
  CopyText(p->szUserName, entry->values["User"]);
  auto& secrets = m.Local<SecretStore>().secrets;
  auto s = secrets.find(SecretKey(path, entry->name));
  *lpfPassword = s != secrets.end();
  CopyText(p->szPassword, s != secrets.end() ? s->second : std::string());
  // Left empty so that parameters passed on to RasDialA make it use the number in the phone book.
  p->szPhoneNumber[0] = 0;
  return 0;
}

// Gathers everything the connection needs, enters it in the table and lets Dial run as a later
// event. Number, user name and password come from the caller if given, otherwise from the phone
// book or the stored password.
DWORD RasDialA(LPVOID, LPCSTR lpszPhonebook, LPRASDIALPARAMSA p, DWORD dwNotifierType, LPVOID lpvNotifier,
               LPHRASCONN lphRasConn) {
  if (!p || !lphRasConn) return ERROR_INVALID_PARAMETER;
  if (p->dwSize != sizeof(RASDIALPARAMSA)) return ERROR_INVALID_SIZE;
  // Only type 0, a plain callback function, is supported for a notifier.
  if (lpvNotifier && dwNotifierType != 0) return ERROR_INVALID_PARAMETER;
  *lphRasConn = nullptr;
  emu::Machine& m = CallingMachine();
  auto path = PhoneBookPath(m, lpszPhonebook);
  auto entries = ReadPhoneBook(path);
  PhoneBookEntry* entry = FindEntry(entries, Bounded(p->szEntryName, sizeof p->szEntryName));
  if (!entry) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
  auto c = std::make_unique<Connection>();
  c->owner = &CallingProcess();
  c->notifier = reinterpret_cast<RASDIALFUNC>(lpvNotifier);
  c->entry = entry->name;
  c->device = entry->values["DEVICE"];
  c->options = static_cast<DWORD>(std::strtoul(entry->values["Options"].c_str(), nullptr, 10));
  c->number = Bounded(p->szPhoneNumber, sizeof p->szPhoneNumber);
  if (c->number.empty()) c->number = entry->values["PhoneNumber"];
  c->user = Bounded(p->szUserName, sizeof p->szUserName);
  if (c->user.empty()) c->user = entry->values["User"];
  c->password = Bounded(p->szPassword, sizeof p->szPassword);
  if (c->password.empty()) {
    auto& secrets = m.Local<SecretStore>().secrets;
    if (auto s = secrets.find(SecretKey(path, entry->name)); s != secrets.end()) c->password = s->second;
  }
  RasManager& mgr = Manager(m);
  std::uint32_t id = mgr.next++;
  c->id = id;
  mgr.connections[id] = std::move(c);
  *lphRasConn = reinterpret_cast<HRASCONN>(static_cast<std::uintptr_t>(id));
  // Scheduled rather than called, so the caller's handle is written before the first state is
  // reported to the notifier.
  Later(m, [&m, id] { Dial(m, id); });
  if (lpvNotifier) return 0;
  // Without a notifier the call returns when the connection is up or has failed.
  emu::World* w = emu::World::Current();
  if (w)
    w->BlockUntil([&m, id] {
      // A connection that was hung up and removed during the wait also ends it, or the caller
      // would block for good.
      Connection* k = FindConnection(m, reinterpret_cast<HRASCONN>(static_cast<std::uintptr_t>(id)));
      return !k || k->state == RASCS_Connected || k->state == RASCS_Disconnected;
    });
  Connection* k = FindConnection(m, *lphRasConn);
  // A failed connection returns its own error and keeps its handle until RasHangUpA. One that has
  // been removed has no error left to read, so ERROR_PORT_DISCONNECTED stands in for it.
  return k && k->state == RASCS_Connected ? 0 : k ? k->error : ERROR_PORT_DISCONNECTED;
}

// Gives the handle up. A second call for it fails, even while the first is still being carried
// out.
DWORD RasHangUpA(HRASCONN h) {
  emu::Machine& m = CallingMachine();
  Connection* c = FindConnection(m, h);
  if (!c || c->hungUp) return ERROR_INVALID_HANDLE;
  c->hungUp = true;
  std::uint32_t id = c->id;
  if (c->ppp && c->state == RASCS_Connected && !c->ended) {
    // A graceful end: LCP terminates, then the call is cleared.
    c->ppp->Close();
    return 0;
  }
  if (!c->ended) {
    // A dial that is broken off ends without a call to the notifier: the fields are set directly
    // instead of through SetState. The flag makes the dial's outstanding completions stop. A
    // connection that had already ended skips this and is only torn down and removed.
    c->ended = true;
    c->state = RASCS_Disconnected;
    c->trace.states.push_back(RASCS_Disconnected);
  }
  Later(m, [&m, id] { Teardown(m, id); });
  return 0;
}

// Also works after a connection has failed, and gives its final state and error until it is hung
// up.
DWORD RasGetConnectStatusA(HRASCONN h, LPRASCONNSTATUSA s) {
  if (!s) return ERROR_INVALID_PARAMETER;
  if (s->dwSize != sizeof(RASCONNSTATUSA)) return ERROR_INVALID_SIZE;
  Connection* c = FindConnection(CallingMachine(), h);
  if (!c) return ERROR_INVALID_HANDLE;
  s->rasconnstate = c->state;
  s->dwError = c->error;
  CopyText(s->szDeviceType, "isdn");
  CopyText(s->szDeviceName, c->device);
  return 0;
}

// Answers for IP only, and only in the Connected state, when both addresses are known. The size
// query comes before the state check, so it can be made on a connection still being dialled.
DWORD RasGetProjectionInfoA(HRASCONN h, DWORD projection, LPVOID info, LPDWORD size) {
  if (!size) return ERROR_INVALID_PARAMETER;
  Connection* c = FindConnection(CallingMachine(), h);
  if (!c) return ERROR_INVALID_HANDLE;
  if (projection != RASP_PppIp) return ERROR_INVALID_PARAMETER;
  if (!info || *size < sizeof(RASPPPIPA)) {
    *size = sizeof(RASPPPIPA);
    return ERROR_BUFFER_TOO_SMALL;
  }
  auto* ip = static_cast<RASPPPIPA*>(info);
  if (ip->dwSize != sizeof(RASPPPIPA)) return ERROR_INVALID_SIZE;
  if (c->state != RASCS_Connected) return ERROR_NO_CONNECTION;
  ip->dwError = 0;
  CopyText(ip->szIpAddress, emu::ppp::FormatAddress(c->local));
  CopyText(ip->szServerIpAddress, emu::ppp::FormatAddress(c->server));
  return 0;
}

HANDLE IcmpCreateFile() {
  auto o = std::make_shared<IcmpObject>();
  IpStack& s = Stack(CallingMachine());
  // Counted per machine, so handles of different processes don't share one: the first two get
  // 0x100 and 0x101.
  o->identifier = s.nextIdentifier++;
  return CallingProcessState().Add(o);
}

BOOL IcmpCloseHandle(HANDLE h) {
  // The typed lookup keeps a handle of another kind, such as a file, from being closed here.
  auto o = CallingProcessState().Get<IcmpObject>(h);
  if (!o) return Fail(ERROR_INVALID_HANDLE, FALSE);
  CallingProcessState().Remove(h);
  return TRUE;
}

// Sends one echo request and blocks until its answer arrives or the timeout passes. Returns the
// number of replies, 1 or 0; when it is 0 for lack of a route or an answer, the reason is in the
// reply's Status and not in the last error.
DWORD IcmpSendEcho(HANDLE h, IPAddr destination, LPVOID requestData, WORD requestSize, IP_OPTION_INFORMATION*,
                   LPVOID replyBuffer, DWORD replySize, DWORD timeout) {
  auto o = CallingProcessState().Get<IcmpObject>(h);
  if (!o) return Fail(ERROR_INVALID_HANDLE, 0u);
  // The buffer must hold the reply header, the echoed data and 8 bytes more: a request of 32 bytes
  // needs sizeof(ICMP_ECHO_REPLY) + 40.
  if (!replyBuffer || replySize < sizeof(ICMP_ECHO_REPLY) + requestSize + 8u || (requestSize && !requestData))
    return Fail(ERROR_INSUFFICIENT_BUFFER, 0u);
  emu::Machine& m = CallingMachine();
  // The address arrives in network order.
  auto* d = reinterpret_cast<const UCHAR*>(&destination);
  Ipv4Address to = static_cast<Ipv4Address>(d[0]) << 24 | d[1] << 16 | d[2] << 8 | d[3];
  auto* reply = static_cast<ICMP_ECHO_REPLY*>(replyBuffer);
  std::memset(reply, 0, sizeof *reply);
  reply->Address = destination;
  IpStack& s = Stack(m);
  // The newest connection to the destination, else the newest of all.
  IpInterface* route = nullptr;
  // Runs to the end without a break; numbers climb, so the last match is the newest.
  for (auto& [id, i] : s.interfaces)
    if (i.peer == to) route = &i;
  if (!route && !s.interfaces.empty()) route = &s.interfaces.rbegin()->second;
  if (!route) {
    reply->Status = IP_DEST_HOST_UNREACHABLE;
    return 0;
  }
  PendingEcho pending;
  pending.identifier = o->identifier;
  // Raised before use, so a handle's first request carries 1 and a late answer to an earlier
  // request does not match this one.
  pending.sequence = ++o->sequence;
  emu::ppp::IcmpEcho echo{false, pending.identifier, pending.sequence,
                          std::vector<UCHAR>(static_cast<const UCHAR*>(requestData),
                                             static_cast<const UCHAR*>(requestData) + requestSize)};
  emu::ppp::Ipv4Datagram datagram{route->local, to, emu::ppp::kIpProtocolIcmp, 128, pending.sequence,
                                  emu::ppp::BuildIcmpEcho(echo)};
  emu::World* w = emu::World::Current();
  emu::Ticks start = w ? w->Now() : 0;
  // Entered before sending, because the answer could come in while send is still running and would
  // find nobody waiting.
  s.pending.push_back(&pending);
  bool sent = route->send(emu::ppp::BuildIpv4(datagram));
  if (sent && w) w->BlockUntil([&pending] { return pending.answered; }, emu::Ticks{timeout} * emu::kMillisecond);
  IpStack& after = Stack(m);
  // Must happen on every way out after the push: the entry points to a local variable, and a late
  // answer would otherwise be written into a dead stack frame.
  after.pending.erase(std::remove(after.pending.begin(), after.pending.end(), &pending), after.pending.end());
  if (!pending.answered) {
    // Datagrams beyond the link's MRU are not fragmented.
    reply->Status = sent ? IP_REQ_TIMED_OUT : IP_PACKET_TOO_BIG;
    return 0;
  }
  reply->Status = IP_SUCCESS;
  reply->RoundTripTime = w ? static_cast<ULONG>((w->Now() - start) / emu::kMillisecond) : 0;
  // The answer decides the data's length, not the request, so it is cut to the room behind the
  // header. Data points into the caller's own buffer, which must live as long as the reply is
  // used.
  std::size_t n = std::min<std::size_t>(pending.data.size(), replySize - sizeof(ICMP_ECHO_REPLY));
  reply->DataSize = static_cast<USHORT>(n);
  reply->Data = static_cast<UCHAR*>(replyBuffer) + sizeof(ICMP_ECHO_REPLY);
  std::memcpy(reply->Data, pending.data.data(), n);
  return 1;
}
