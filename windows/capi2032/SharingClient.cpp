// The sharing client: with no local controller of the maker, every CAPI call
// goes over TCP to a sharing server. Callers send their requests and wait
// for the answer of their kind; the worker thread of the process reads the
// server and hands the answers over.
#include "windows/capi2032/SharingClient.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/win32/Handles.h"
#include "platform/win32/Loader.h"
#include "platform/win32/Registry.h"
#include "platform/win32/WaitObjects.h"
#include "windows/capi2032/Capi2032.h"
#include "windows/capitrace/Capi.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/include/VinShare.h"
#include "windows/include/ZelvShared.h"

namespace capi2032 {

namespace sharing {

ClientState& Client() { return emu::win32::ModuleLocal<ClientState>(kModuleName); }

void ClientState::Init() {
  if (initialised) return;
  initialised = true;
  for (CRITICAL_SECTION* cs : {&workerLock, &sendLock, &registerLock, &oneShotLock, &tableLock})
    InitializeCriticalSection(cs);
  for (HANDLE* e : {&registerEvent, &installedEvent, &manufacturerEvent, &versionEvent, &serialEvent, &profileEvent})
    *e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  for (auto& a : apps) {
    for (HANDLE* e : {&a.releaseEvent, &a.putEvent, &a.getEvent, &a.waitEvent})
      *e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    for (CRITICAL_SECTION* cs : {&a.putLock, &a.getLock, &a.waitLock}) InitializeCriticalSection(cs);
  }
}

void ClientState::Destroy() {
  if (!initialised) return;
  initialised = false;
  for (HANDLE* e : {&registerEvent, &installedEvent, &manufacturerEvent, &versionEvent, &serialEvent, &profileEvent}) {
    CloseHandle(*e);
    *e = nullptr;
  }
  for (auto& a : apps)
    for (HANDLE* e : {&a.releaseEvent, &a.putEvent, &a.getEvent, &a.waitEvent}) {
      CloseHandle(*e);
      *e = nullptr;
    }
}

}  // namespace sharing

namespace {

using namespace sharing;
using namespace zelv::vinshare;
using namespace capi;

constexpr const char* kSettingsKey = "Software\\Zelvanour\\VinShare Client\\1.0\\Server";
constexpr DWORD kReadyStepMs = 10000;

struct Lock {
  explicit Lock(CRITICAL_SECTION& cs) : cs(cs) { EnterCriticalSection(&cs); }
  ~Lock() { LeaveCriticalSection(&cs); }
  CRITICAL_SECTION& cs;
};

DWORD Payload32(std::uint8_t* p, std::initializer_list<DWORD> values) {
  DWORD n = 0;
  for (DWORD v : values) PutU32(p + 4 * n++, v);
  return 4 * n;
}

RemoteApp* Find(ClientState& c, DWORD applId) {
  if (applId == 0) return nullptr;
  for (auto& a : c.apps)
    if (a.inUse && a.applId == applId) return &a;
  return nullptr;
}

int IndexOf(ClientState& c, const RemoteApp* a) { return a ? static_cast<int>(a - c.apps.data()) : -1; }

// The worker for a call: the one running, or a new one. A worker whose
// connection is ending (release or detach sent) is waited for first.
std::shared_ptr<Connection> Worker(ClientState& c, bool forApplications) {
  Lock lock(c.workerLock);
  auto conn = c.connection;
  if (conn && conn->reason == Reason::kNone && conn->ending) {
    if (WaitForSingleObject(conn->left, kAnswerTimeoutMs) != WAIT_OBJECT_0) {
      CloseConnection(*conn);
      WaitForSingleObject(conn->left, kAnswerTimeoutMs);
    }
  }
  if (conn && conn->reason == Reason::kNone && !conn->ending) {
    if (forApplications) conn->forApplications = true;
    return conn;
  }
  if (forApplications) {
    if (Shared()->registerState == 18) Shared()->registerState = 19;
  } else {
    DBGPrint(kTraceInfo, "VINSHARE ViCaClientMainThread created for Serverconnect");
  }
  conn = std::make_shared<Connection>();
  conn->ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  conn->left = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  conn->forApplications = forApplications;
  auto* parameter = new std::shared_ptr<Connection>(conn);
  conn->thread = CreateThread(nullptr, 0, ViCaClientMainThread, parameter, 0, nullptr);
  if (!conn->thread) {
    delete parameter;
    return nullptr;
  }
  c.connection = conn;
  return conn;
}

// 0 once the client is ready; 0x1109 when it is not.
DWORD WaitReady(ClientState& c, Connection& conn) {
  HANDLE events[2] = {conn.ready, conn.left};
  for (int i = 0; i < 3 && !conn.isReady && conn.reason == Reason::kNone; ++i)
    if (WaitForMultipleObjects(2, events, FALSE, kReadyStepMs) == WAIT_TIMEOUT)
      DBGPrint(kTraceError, "CAPI_INSTALLED hViCaReady Waittimeout for %d ms", static_cast<int>(kReadyStepMs));
  if (conn.isReady && conn.reason == Reason::kNone) return 0;
  if (conn.reason == Reason::kNoServer || conn.reason == Reason::kNoAccess || conn.reason == Reason::kNoAnswer) {
    DBGPrint(kTraceError, "NO CONNECT TO Server");
    c.usable = false;
  }
  return kInfoNotInstalled;
}

// Waits for an answer: false when the worker ended first, or no answer came
// in time (the connection is given up then).
bool WaitAnswer(Connection& conn, HANDLE event, DWORD timeout = kAnswerTimeoutMs) {
  HANDLE events[2] = {event, conn.left};
  DWORD r = WaitForMultipleObjects(2, events, FALSE, timeout);
  if (r == WAIT_OBJECT_0) return true;
  if (r == WAIT_TIMEOUT) {
    DBGPrint(kTraceError, "[V-C] no answer from the server within %u ms, the connection is given up",
             static_cast<unsigned>(timeout));
    CloseConnection(conn);
  }
  return false;
}

// A worker started for a one-shot call is detached afterwards.
void Detach(ClientState& c, const std::shared_ptr<Connection>& conn) {
  {
    Lock lock(c.workerLock);
    if (conn->forApplications || conn->reason != Reason::kNone) return;
    conn->ending = true;
  }
  DBGPrint(kTraceInfo, "[V-C] VINSHARE_REQ_SESS_DET");
  std::uint8_t p[2];
  PutU16(p, conn->clientId);
  if (Send(c, *conn, kMessageControl, kRequestDetach, p) != kSent ||
      WaitForSingleObject(conn->left, kAnswerTimeoutMs) != WAIT_OBJECT_0)
    CloseConnection(*conn);
  WaitForSingleObject(conn->left, kAnswerTimeoutMs);
}

// One of the calls that need no application: one at a time, on the running
// worker or on one of its own.
template <class Call>
DWORD OneShot(ClientState& c, Call call) {
  Lock lock(c.oneShotLock);
  auto conn = Worker(c, false);
  if (!conn) return kInfoNotInstalled;
  bool own = !conn->forApplications;
  DWORD result = WaitReady(c, *conn);
  if (result == 0) result = call(*conn);
  if (own && result != kInfoNotInstalled) Detach(c, conn);
  return result;
}

// One request of a one-shot call and its answer: 0x1108 when it failed.
bool Ask(ClientState& c, Connection& conn, HANDLE event, std::uint32_t function,
         std::span<const std::uint8_t> payload = {}) {
  ResetEvent(event);
  return Send(c, conn, kMessageCapi, function, payload) == kSent && WaitAnswer(conn, event);
}

bool Usable(const ClientState& c) { return c.usable && !c.noServer; }

// ---- the back end ----

void Attach() {
  ClientState& c = Client();
  c.Init();
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    DBGPrint(kTraceError, "VinShare Client Registry Key not found!");
    Shared()->initialised = 0;
    return;
  }
  RegCloseKey(key);
  WSADATA data;
  c.winsock = WSAStartup(MAKEWORD(1, 1), &data) == 0;
  DBGPrint(kTraceInfo, "VINSHARE DLL_PROCESS_ATTACH");
  Shared()->initialised = 1;
}

void Detach() {
  ClientState& c = Client();
  DBGPrint(kTraceInfo, "VINSHARE DLL_PROCESS_DETACH");
  // The worker must be gone before the library's data goes.
  if (auto conn = c.connection) {
    CloseConnection(*conn);
    WaitForSingleObject(conn->left, INFINITE);
    c.connection.reset();
  }
  DBGPrint(kTraceInfo, "[V-C] Before WSACleanup");
  if (c.winsock) WSACleanup();
  c.winsock = false;
  DBGPrint(kTraceInfo, "[V-C] After WSACleanup");
  c.Destroy();
  DBGPrint(kTraceInfo, "VINSHARE Finished DLL_PROCESS_DETACH");
}

void Thread(bool attach) { DBGPrint(kTraceInfo, attach ? "VINSHARE DLL_THREAD_ATTACH" : "VINSHARE DLL_THREAD_DETACH"); }

DWORD Register(DWORD messageBufferSize, DWORD maxLogicalConnection, DWORD maxBDataBlocks, DWORD maxBDataLen,
               DWORD* applIdOut) {
  DBGPrint(kTraceInfo, "CAPI_REGISTER MBS: %d mLC: %d mBDB: %d mBDL: %d", static_cast<int>(messageBufferSize),
           static_cast<int>(maxLogicalConnection), static_cast<int>(maxBDataBlocks), static_cast<int>(maxBDataLen));
  ClientState& c = Client();
  if (!Usable(c)) return kInfoNotInstalled;
  if (!applIdOut) return kOsResource;
  // One registration at a time: its answer is the one this caller waits for.
  Lock lock(c.registerLock);
  auto conn = Worker(c, true);
  if (!conn) return kInfoNotInstalled;
  if (DWORD r = WaitReady(c, *conn)) return r;
  if (std::all_of(c.apps.begin(), c.apps.end(), [](const RemoteApp& a) { return a.inUse; }))
    return kInfoTooManyApplications;
  std::uint8_t p[16];
  Payload32(p, {messageBufferSize, maxLogicalConnection, maxBDataBlocks, maxBDataLen});
  ResetEvent(c.registerEvent);
  c.registerPending = true;
  c.registerEntry = -1;
  if (Send(c, *conn, kMessageCapi, kCapiRegister, p) != kSent || !WaitAnswer(*conn, c.registerEvent)) {
    c.registerPending = false;
    return kInfoOsResource;
  }
  if (c.registerResult == 0 && c.registerEntry >= 0) *applIdOut = c.apps[static_cast<std::size_t>(c.registerEntry)].applId;
  return c.registerResult;
}

DWORD Release(DWORD applId) {
  DBGPrint(kTraceInfo, "CAPI_RELEASE called AID: %d", static_cast<int>(applId));
  ClientState& c = Client();
  if (!Usable(c)) return kInfoNotInstalled;
  RemoteApp* a = Find(c, applId);
  if (!a || a->released) return kInfoIllegalApplId;
  DWORD result = 0;
  auto conn = c.connection;
  a->released = 1;
  // A CAPI_WAIT_FOR_SIGNAL blocked on the application returns.
  a->waitResult = kInfoIllegalApplId;
  SetEvent(a->waitEvent);
  if (a->lost || !conn || conn->reason != Reason::kNone) {
    // Gone with its connection.
    a->inUse = 0;
  } else {
    std::uint8_t p[4];
    PutU32(p, applId);
    ResetEvent(a->releaseEvent);
    a->releaseResult = kInfoOsResource;
    if (Send(c, *conn, kMessageCapi, kCapiRelease, p) != kSent) {
      result = kInfoOsResource;
      a->inUse = 0;
    } else {
      // The last release waits for the worker to leave.
      WaitAnswer(*conn, a->releaseEvent);
      if (a->inUse) {
        a->inUse = 0;
        result = a->lost ? 0 : kInfoOsResource;
      } else {
        result = a->releaseResult;
      }
    }
  }
  a->released = 0;
  DBGPrint(kTraceInfo, "CAPI_RELEASE returned");
  return result;
}

DWORD Put(DWORD applId, const std::uint8_t* message) {
  ClientState& c = Client();
  if (!c.usable) return kInfoNotInstalled;
  RemoteApp* a = Find(c, applId);
  std::size_t length = message ? GetU16(message + kOffsetLength) : 0;
  DBGPrint(kTraceInfo, "[V-C] CAPI_PUT_MESSAGE AID: %d ApplID: %d Cmd: %x Sub: %x Len %d ", IndexOf(c, a),
           static_cast<int>(applId), message ? message[kOffsetCommand] : 0, message ? message[kOffsetSubcommand] : 0,
           static_cast<int>(length));
  if (!a || a->released) return kInfoIllegalApplId;
  if (!message || length < kMinMessageLength) return kInfoIllegalCommand;
  bool response = message[kOffsetSubcommand] == kResp;
  // The disconnects of a lost connection need no answer that goes anywhere.
  if (a->lost) return response ? 0 : kInfoOsResource;
  Lock lock(a->putLock);
  auto conn = c.connection;
  if (!conn || conn->reason != Reason::kNone || !conn->isReady) return kInfoOsResource;
  std::uint16_t command = CommandWord(message[kOffsetCommand], message[kOffsetSubcommand]);
  std::vector<std::uint8_t>& wire = a->wire;
  wire.assign(8, 0);
  PutU32(wire.data(), applId);
  if (command == kDataB3Req) {
    DataRef data = ApplicationData(message);
    std::size_t count = GetU16(message + kOffsetDataLength);
    if (length < kDataB3Length64 || (count && !data.data) || count > zelv::kMaxDataB3Data) return kInfoIllegalCommand;
    wire.insert(wire.end(), message, message + kDataB3Length);
    PutU16(wire.data() + 8 + kOffsetLength, kDataB3Length);
    PutU32(wire.data() + 8 + kOffsetData, kWireDataOffset);
    if (count) wire.insert(wire.end(), data.data, data.data + count);
    DBGPrint(kTraceInfo, " [V-C]<- CAPI Data Len: %u Hdl: %u copied to VICA message ", static_cast<unsigned>(count),
             GetU16(message + kOffsetDataHandle));
  } else {
    if (length > kMaxCapiMessage) return kInfoIllegalCommand;
    wire.insert(wire.end(), message, message + length);
  }
  PutU16(wire.data() + 8 + kOffsetApplId, static_cast<std::uint16_t>(applId));
  {
    Lock table(c.tableLock);
    a->pool.NoteResponse(message, length);
  }
  ResetEvent(a->putEvent);
  if (Send(c, *conn, kMessageCapi, kCapiPutMessage, wire) != kSent || !WaitAnswer(*conn, a->putEvent))
    return a->lost && response ? 0 : kInfoOsResource;
  return a->putResult;
}

// The next local message of an application whose connection was lost.
DWORD LocalMessage(RemoteApp& a, void** messageOut) {
  if (a.local.empty()) return kInfoOsResource;
  a.localMessage = a.local.front();
  a.local.pop_front();
  *messageOut = a.localMessage.data();
  return 0;
}

DWORD Get(DWORD applId, void** messageOut) {
  DBGPrint(kTraceInfo, "CAPI_GET_MESSAGE AID: %d", static_cast<int>(applId));
  ClientState& c = Client();
  if (messageOut) *messageOut = nullptr;
  RemoteApp* a = Find(c, applId);
  if (!a || a->released) return kInfoIllegalApplId;
  if (!c.usable) return kInfoNotInstalled;
  if (!messageOut) return kInfoIllegalCommand;
  Lock lock(a->getLock);
  if (a->lost) return LocalMessage(*a, messageOut);
  auto conn = c.connection;
  if (!conn || conn->reason != Reason::kNone || !conn->isReady) return kInfoOsResource;
  std::uint8_t p[4];
  PutU32(p, applId);
  ResetEvent(a->getEvent);
  if (Send(c, *conn, kMessageCapi, kCapiGetMessage, p) != kSent || !WaitAnswer(*conn, a->getEvent))
    return a->lost ? LocalMessage(*a, messageOut) : kInfoOsResource;
  if (a->getResult == 0) *messageOut = a->message;
  return a->getResult;
}

DWORD WaitForSignal(DWORD applId) {
  DBGPrint(kTraceInfo, "CAPI_WAIT_FOR_SIGNAL AID: %d", static_cast<int>(applId));
  ClientState& c = Client();
  RemoteApp* a = Find(c, applId);
  if (!a) {
    DBGPrint(kTraceError, "CAPI_WAIT_FOR_SIGNAL AID: %d illegal AID return MSG_ERR_ILLEGAL_APPLID",
             static_cast<int>(applId));
    return kInfoIllegalApplId;
  }
  if (!Usable(c)) return kInfoNotInstalled;
  Lock lock(a->waitLock);
  auto lost = [a] { return a->local.empty() ? kInfoOsResource : DWORD{0}; };
  if (a->lost) return lost();
  if (a->released) return kInfoIllegalApplId;
  auto conn = c.connection;
  if (!conn || conn->reason != Reason::kNone || !conn->isReady) return kInfoOsResource;
  std::uint8_t p[2];
  PutU16(p, static_cast<std::uint16_t>(applId));
  ResetEvent(a->waitEvent);
  if (Send(c, *conn, kMessageCapi, kCapiWaitForSignal, p) != kSent) return a->lost ? lost() : kInfoOsResource;
  // Without limit: the server answers once the application has a message.
  HANDLE events[2] = {a->waitEvent, conn->left};
  DWORD r = WaitForMultipleObjects(2, events, FALSE, INFINITE);
  if (a->lost) return lost();
  return r == WAIT_OBJECT_0 ? a->waitResult : kInfoOsResource;
}

DWORD GetManufacturer(char* text) {
  DBGPrint(kTraceInfo, "CAPI_GET_MANUFACTURER ");
  ClientState& c = Client();
  if (!Usable(c)) return 0;
  return OneShot(c, [&](Connection& conn) -> DWORD {
    if (!Ask(c, conn, c.manufacturerEvent, kCapiGetManufacturer)) return kInfoOsResource;
    std::memcpy(text, c.manufacturer, sizeof c.manufacturer);
    return c.manufacturerResult;
  });
}

DWORD GetVersion(DWORD* capiMajor, DWORD* capiMinor, DWORD* manufacturerMajor, DWORD* manufacturerMinor) {
  DBGPrint(kTraceInfo, "CAPI_GET_VERSION ");
  ClientState& c = Client();
  if (!Usable(c)) return kInfoNotInstalled;
  return OneShot(c, [&](Connection& conn) -> DWORD {
    if (!Ask(c, conn, c.versionEvent, kCapiGetVersion)) return kInfoOsResource;
    DWORD* out[4] = {capiMajor, capiMinor, manufacturerMajor, manufacturerMinor};
    for (int i = 0; i < 4; ++i)
      if (out[i]) *out[i] = c.version[i];
    return c.versionResult;
  });
}

DWORD GetSerialNumber(char* text) {
  DBGPrint(kTraceInfo, "CAPI_GET_SERIAL_NUMBER ");
  ClientState& c = Client();
  if (!Usable(c)) return kInfoNotInstalled;
  return OneShot(c, [&](Connection& conn) -> DWORD {
    if (!Ask(c, conn, c.serialEvent, kCapiGetSerialNumber)) return kInfoOsResource;
    // The answer's serial bytes are only logged: the text is the fixed one.
    if (text) std::memcpy(text, zelv::kSerialNumberText, sizeof zelv::kSerialNumberText);
    return c.serialResult;
  });
}

DWORD GetProfile(void* profile, DWORD controller) {
  DBGPrint(kTraceInfo, "CAPI_GET_PROFILE ");
  ClientState& c = Client();
  if (!Usable(c)) return kInfoNotInstalled;
  if (!profile) return kInfoBlockSizeTooSmall;
  return OneShot(c, [&](Connection& conn) -> DWORD {
    std::uint8_t p[4];
    PutU32(p, controller);
    if (!Ask(c, conn, c.profileEvent, kCapiGetProfile, p)) return kInfoOsResource;
    std::memcpy(profile, c.profile, sizeof c.profile);
    return c.profileResult;
  });
}

DWORD Installed() {
  ClientState& c = Client();
  DWORD result = kInfoNotInstalled;
  if (Usable(c)) {
    result = OneShot(c, [&](Connection& conn) -> DWORD {
      if (!Ask(c, conn, c.installedEvent, kCapiInstalled)) return kInfoNotInstalled;
      return c.installedResult;
    });
  }
  DBGPrint(kTraceInfo, result == 0 ? "CAPI_INSTALLED TRUE" : "CAPI_INSTALLED FALSE");
  return result;
}

}  // namespace

const CapiBackEnd kSharingClient = {Attach,        Detach,          Thread,     Register,        Release,
                                    Put,           Get,             WaitForSignal, GetManufacturer, GetVersion,
                                    GetSerialNumber, GetProfile,    Installed};

}  // namespace capi2032
