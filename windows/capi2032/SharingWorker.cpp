// The sharing client's worker: the connection to the server, its
// connection-control state machine, the reading of the server's messages
// and the dispatch of the answers to the callers waiting for them.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/mfc/WinUser.h"
#include "platform/win32/Error.h"
#include "platform/win32/File.h"
#include "platform/win32/Handles.h"
#include "platform/win32/Loader.h"
#include "platform/win32/Process.h"
#include "platform/win32/Registry.h"
#include "platform/win32/System.h"
#include "platform/win32/Time.h"
#include "platform/win32/WaitObjects.h"
#include "windows/capi2032/Capi2032.h"
#include "windows/capi2032/SharingClient.h"
#include "windows/capitrace/Capi.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/include/VinShare.h"
#include "windows/include/ZelvShared.h"

namespace capi2032::sharing {

namespace {

using namespace zelv::vinshare;
using capi::GetU16;
using capi::GetU32;

constexpr const char* kSettingsKey = "Software\\Zelvanour\\VinShare Client\\1.0\\Server";
constexpr const char* kMsnKey = "Software\\Zelvanour\\MSN";
constexpr const char* kCaption = "VinShare Client";
// Measured from nameAsked in the worker's loop; when it runs out with no name answer, the worker
// ends with kNoAnswer.
constexpr DWORD kNameAnswerMs = 20000;
// In milliseconds, set as SO_SNDTIMEO on the connected socket, so it limits how long one blocking
// send() in Send may wait.
constexpr DWORD kSendTimeoutMs = 30000;
// CAPI numbers its controllers from 1 to 127, so a controller list that announces more is refused
// before it is read.
constexpr std::size_t kMaxControllerNumber = 127;

// Tells Send whether the connection itself is gone. Other errors, such as the WSAETIMEDOUT of the
// send timeout, count as kWriteError unless part of the message has already gone out.
bool LostError(int error) {
  switch (error) {
    case WSAENETDOWN:
    case WSAECONNABORTED:
    case WSAECONNRESET:
    case WSAESHUTDOWN:
    case WSAECONNREFUSED:
    case WSAEDISCON:
      return true;
  }
  return false;
}

DWORD ReadDword(HKEY key, const char* name, DWORD otherwise) {
  // ID was written as a DWORD by the control panel and as 2 bytes before it:
  // both are read, as the low bytes of a DWORD.
  DWORD type = 0, value = 0, size = sizeof value;
  // A value longer than four bytes fails with ERROR_MORE_DATA and so gives the default, like a
  // missing one.
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS)
    return otherwise;
  return size == 2 ? (value & 0xFFFF) : value;
}

// Fills the settings at each start of the worker. When the key cannot be opened, the state keeps
// what it held before; when a single value is missing, that field becomes 0. A serverAddress of 0
// later means that no server is configured.
void ReadSettings(ClientState& c) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return;
  c.start = ReadDword(key, "Start", 0);
  c.id = ReadDword(key, "ID", 0) & 0xFFFF;
  c.serverAddress = ReadDword(key, "IPAddress", 0);
  c.port = ReadDword(key, "Port", 0);
  c.trace = ReadDword(key, "Trace", 0);
  // One byte is held back because a registry string may be stored without its terminator; the zero
  // is set below in any case. A failed read, a path that is too long or another value type sets
  // size to 0, which leaves an empty path and so turns ClientLog off.
  DWORD type = 0, size = sizeof c.logFilePath - 1;
  if (RegQueryValueExA(key, "LogFilePath", nullptr, &type, reinterpret_cast<BYTE*>(c.logFilePath), &size) !=
          ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    size = 0;
  c.logFilePath[std::min<DWORD>(size, sizeof c.logFilePath - 1)] = 0;
  RegCloseKey(key);
  DBGPrint(kTraceInfo, "[V-C] read registry dwServerAddr %x Port %x", static_cast<unsigned>(c.serverAddress),
           static_cast<unsigned>(c.port));
}

// The box must not hold the worker: it is shown from a thread of its own.
DWORD BoxThread(LPVOID text) {
  // The thread owns the text from here on and frees it when the box is closed.
  std::unique_ptr<std::string> owned(static_cast<std::string*>(text));
  MessageBoxA(nullptr, owned->c_str(), kCaption, MB_OK | MB_ICONSTOP | MB_SETFOREGROUND);
  return 0;
}

// Copies the text to the heap because the box outlives this call. The new thread takes the copy
// over; it is deleted here only when no thread could be created. Closing the handle does not end
// the thread.
void ShowBox(const char* text) {
  auto* owned = new std::string(text);
  HANDLE t = CreateThread(nullptr, 0, BoxThread, owned, 0, nullptr);
  if (t)
    CloseHandle(t);
  else
    delete owned;
}

// "control.exe zelvisdn.cpl" from the system folder (never found on the
// search path), and not from inside the control panel itself, which loads
// this library too.
void StartControlPanel() {
  if (GetModuleHandleA("zelvisdn.cpl")) {
    DBGPrint(kTraceError, "[V-C] no server configured; the control panel is not started from itself");
    return;
  }
  char dir[MAX_PATH];
  UINT n = GetSystemDirectoryA(dir, sizeof dir);
  // For a buffer that is too small the function returns the size it needs, so n >= sizeof dir
  // means that dir holds no usable path.
  if (n == 0 || n >= sizeof dir) return;
  std::string program = std::string(dir) + "\\control.exe";
  // An array and not a literal, because CreateProcessA takes the command line through a non-const
  // pointer.
  char line[] = "control.exe zelvisdn.cpl";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(program.c_str(), line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    DBGPrint(kTraceError, "[V-C] %s could not be started (error %u)", program.c_str(),
             static_cast<unsigned>(GetLastError()));
    return;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

// Opens the TCP connection and returns 10 on success and 0x10006 on failure; the worker compares
// with 10. conn is changed only after connect has succeeded, so a failure leaves no socket in it.
DWORD CreateSocWithSerInfo(ClientState& c, Connection& conn) {
  // Only a bind that reports WSAEADDRINUSE comes round again. That gives up to 11 attempts, loop
  // 10 down to 0, with 500 ms before each but the first, so about 5 s at most; a failing socket()
  // or connect() ends it at once.
  for (int loop = 10; loop >= 0; --loop) {
    DBGPrint(kTraceInfo, "[V-C]CreateSocWithSerInfo iLoop: %d", loop);
    if (loop < 10) Sleep(500);
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) {
      DBGPrint(kTraceError, " APPNAME create socket failed %d", WSAGetLastError());
      return 0x10006;
    }
    // Address and port stay 0, so the system picks the interface and a free local port.
    // getsockname below reads the chosen port back for the trace.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      int error = WSAGetLastError();
      DBGPrint(kTraceError, "[V-C] bind error %d", error);
      closesocket(s);
      if (error == WSAEADDRINUSE) continue;
      return 0x10006;
    }
    int length = sizeof local;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) == 0)
      DBGPrint(kTraceInfo, "[V-C] local port: %d", ntohs(local.sin_port));
    DBGPrint(kTraceInfo, "[V-C]CreateSocWithSerInfo soc: %d", static_cast<int>(s));
    DBGPrint(kTraceInfo, "[IP-Tool] Server-Address: $%X", static_cast<unsigned>(c.serverAddress));
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<u_short>(c.port));
    // serverAddress is kept in host order with the first octet in the top byte, so 0x7F000001 is
    // the loopback address; htonl brings it into network order.
    server.sin_addr.s_addr = htonl(c.serverAddress);
    if (connect(s, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
      DBGPrint(kTraceError, "socket connect error: %d", WSAGetLastError());
      DBGPrint(kTraceError, "[V-C] IP not connected VCCStatus == VCC_TERMINATE_MS");
      closesocket(s);
      return 0x10006;
    }
    // A full send buffer waits for room, up to the time an answer may take.
    DWORD timeout = kSendTimeoutMs;
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    // Send refuses to write until both fields are set, so they are set last, when the socket is
    // connected and has its timeout.
    conn.socket = s;
    conn.connected = true;
    ClientLog(c, "Connect to Server over IP");
    return 10;
  }
  return 0x10006;
}

// What the controller name may be as a registry key: no path, no control
// characters, bounded, and none of the control panel's own adapter keys.
bool StartsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix)
    if (std::toupper(static_cast<unsigned char>(*text)) != std::toupper(static_cast<unsigned char>(*prefix)))
      return false;
  return true;
}

bool SafeKeyName(const char* name) {
  std::size_t n = std::strlen(name);
  // The name comes from the server and becomes one part of a registry path. An empty name would
  // leave that part out, and "adapter1" is refused like "Adapter1" because the comparison ignores
  // case.
  if (n == 0 || n > 32 || StartsWithNoCase(name, "Adapter")) return false;
  for (const char* p = name; *p; ++p)
    if (*p == '\\' || *p == '/' || static_cast<unsigned char>(*p) < 0x20) return false;
  return true;
}

// The controllers' MSNs under MSN\<controller>\CAPI: only those values.
void MirrorMsns(const ClientState& c) {
  for (std::size_t i = 0; i < c.controllerCount && i < kMaxControllers; ++i) {
    const ControllerRecord& r = c.controllers[i];
    if (!SafeKeyName(r.name)) {
      DBGPrint(kTraceError, "[V-C] controller name not taken for the MSN keys");
      continue;
    }
    std::string path = std::string(kMsnKey) + "\\" + r.name + "\\CAPI";
    HKEY key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
      DBGPrint(kTraceError, "[V-C] MSN key of %s cannot be written", r.name);
      continue;
    }
    // Old MSN values go first.
    for (DWORD index = 0;;) {
      char value[32];
      DWORD length = sizeof value;
      if (RegEnumValueA(key, index, value, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      if (StartsWithNoCase(value, "MSN") && RegDeleteValueA(key, value) == ERROR_SUCCESS) continue;
      ++index;
    }
    for (std::size_t m = 0; m < r.msnCount; ++m) {
      char value[16];
      // The values are numbered from 1: msns[0] becomes MSN1. The length given to the registry
      // includes the terminating zero, as REG_SZ expects.
      std::snprintf(value, sizeof value, "%s%d", "MSN", static_cast<int>(m + 1));
      RegSetValueExA(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(r.msns[m]),
                     static_cast<DWORD>(std::strlen(r.msns[m]) + 1));
    }
    RegCloseKey(key);
  }
}

// Cuts the text to what fits and always terminates it: with size 8, a text of 10 characters leaves
// 7 and the zero. size must be at least 1, since size - 1 would wrap around at 0. An empty view
// may have a null pointer, hence the test before memcpy.
void CopyText(char* to, std::size_t size, std::string_view text) {
  std::size_t n = std::min(text.size(), size - 1);
  if (n) std::memcpy(to, text.data(), n);
  to[n] = 0;
}

// ---- answers of the server ----

void SendControl(ClientState& c, Connection& conn, std::uint32_t function, std::span<const std::uint8_t> payload) {
  // Send closes the connection itself when the writing fails, but not when it turns the message
  // down beforehand; this call covers that case too. Closing twice does no harm, and the worker
  // leaves its loop when it finds the socket gone.
  if (Send(c, conn, kMessageControl, function, payload) != kSent) CloseConnection(conn);
}

void SendClientId(ClientState& c, Connection& conn, std::uint32_t function) {
  std::uint8_t p[2];
  capi::PutU16(p, conn.clientId);
  SendControl(c, conn, function, p);
}

// Runs the logon as a chain in which each answer sends the next request: server name, protocol,
// user, controllers, and then the connection is ready. Receive calls it on the worker thread with
// tableLock held. Returning false refuses the message, which makes the worker end the connection;
// a refused logon of the user returns true and ends it through conn.reason instead.
bool ControlMessage(ClientState& c, Connection& conn, std::uint32_t function, std::span<const std::uint8_t> payload) {
  VinShareReader r(payload);
  switch (function) {
    case kAnswerServerName: {
      // The name answer is taken once, and only after the worker has asked for it; a second one
      // would change the client ID in the middle of the session.
      if (!conn.nameExpected) return false;
      DBGPrint(kTraceInfo, "[V-C] VINSHARE_CON_SVRNAME");
      WORD clientId = r.U16();
      DWORD address = r.U32();
      r.U16();
      WORD family = r.U16();
      WORD port = r.U16();
      std::size_t length = r.U8();
      auto name = r.Bytes(length);
      // The fields are read into locals first, so an answer that is too short changes neither conn
      // nor c.
      if (!r.Ok()) return false;
      conn.clientId = clientId;
      // Send numbers messages with the client ID in the high half and this counter in the low
      // half: with client ID 5, the protocol request sent below goes out as 0x00050001.
      conn.counter = 1;
      conn.nameExpected = false;
      c.serverAddr = address;
      c.serverPort = port;
      c.serverFamily = family;
      CopyText(c.serverName, sizeof c.serverName, {reinterpret_cast<const char*>(name.data()), name.size()});
      DBGPrint(kTraceInfo, "szServerName %s dwServerAddr %x Port %x ClientID %d", c.serverName,
               static_cast<unsigned>(address), port, clientId);
      ClientLog(c, "VinShare server answered");
      DBGPrint(kTraceInfo, "[V-C] state: VINSHARESVR_CONNECT");
      std::uint8_t p[8] = {};
      capi::PutU16(p, conn.clientId);
      capi::PutU16(p + 2, 1);
      SendControl(c, conn, kRequestProtocol, p);
      return true;
    }
    case kAnswerProtocol: {
      if (conn.nameExpected || conn.clientId == 0) return false;
      DBGPrint(kTraceInfo, "[V-C] VINSHARE_CON_PROTOCON");
      // Every connection logs its user on, so that the server can check who
      // it serves.
      char user[256] = {};
      DWORD size = sizeof user;
      if (!GetUserNameA(user, &size)) user[0] = 0;
      DBGPrint(kTraceInfo, "[V-C] Req user: %s", user);
      // Room for the 16-byte header, the client ID, the length byte and a name of up to 255
      // characters, which is as much as user can hold before its zero.
      std::uint8_t out[16 + 2 + 1 + 255];
      VinShareWriter w(out);
      w.U16(conn.clientId).Counted(user);
      std::size_t total = w.Finish(0, 0, 0);
      // Send puts its own header in front, so the 16 bytes the writer reserves for one are left
      // out and only the body is passed on.
      SendControl(c, conn, kRequestUser, std::span(out).subspan(16, total - 16));
      return true;
    }
    case kAnswerUser: {
      r.U16();
      WORD result = r.U16();
      if (!r.Ok()) return false;
      DBGPrint(kTraceInfo, "[V-C] VINSHARE_CON_USER");
      if (result == kUserNoAccess) {
        ClientLog(c, "User has no access");
        // A set reason stops the loops in Receive and in the worker, and EndWorker keeps it
        // instead of its own. kNoAccess also makes EndWorker clear c.usable.
        conn.reason = Reason::kNoAccess;
        ShowBox("User has no access");
        return true;
      }
      ClientLog(c, "User logged on");
      SendClientId(c, conn, kRequestControllers);
      return true;
    }
    case kAnswerLogOff:
      DBGPrint(kTraceInfo, "[V-C] VINSHARE_CON_LOGOFF");
      ClientLog(c, "User logged off");
      // The connection is not closed yet: the detach request goes out first, and the server's
      // kAnswerDetached then sets kEnded.
      conn.ending = true;
      SendClientId(c, conn, kRequestDetach);
      return true;
    case kAnswerControllers: {
      // The list is taken once per connection, since CAPI answers are accepted and callers
      // released on the strength of it.
      if (conn.isReady) return false;
      r.U16();
      DWORD count = r.U32();
      if (!r.Ok() || count > kMaxControllerNumber) return false;
      DBGPrint(kTraceInfo, "[V-C] VINSHARE_CON_CONTR_INFO");
      DBGPrint(kTraceInfo, "Cnt Controller: %d", static_cast<int>(count));
      c.controllerCount = 0;
      for (DWORD i = 0; i < count; ++i) {
        std::string_view name = r.Text();
        // Controllers beyond kMaxControllers are still read, only not stored. Their texts have to
        // be consumed, or the next name would be read from the wrong place.
        ControllerRecord* rec = i < kMaxControllers ? &c.controllers[i] : nullptr;
        if (rec) {
          *rec = ControllerRecord{};
          CopyText(rec->name, sizeof rec->name, name);
        }
        // The MSNs of a controller follow its name as texts, and an empty text ends them. "A",
        // "11", "12", "" gives controller A with two MSNs. Those beyond kMaxMsns are read and
        // dropped.
        for (std::string_view msn = r.Text(); r.Ok() && !msn.empty(); msn = r.Text())
          if (rec && rec->msnCount < kMaxMsns) CopyText(rec->msns[rec->msnCount++], sizeof rec->msns[0], msn);
        if (!r.Ok()) return false;  // a text without its end
        if (rec) {
          // Raised after a record has been read completely, so a list that breaks off leaves only
          // whole records counted.
          c.controllerCount = i + 1;
          DBGPrint(kTraceInfo, "ContrNr: %d Name: %s", static_cast<int>(i + 1), rec->name);
        }
      }
      MirrorMsns(c);
      // The list and the flag are in place before the event is set, so a caller woken by it finds
      // them complete.
      conn.isReady = true;
      SetEvent(conn.ready);
      return true;
    }
    case kAnswerDetached:
      DBGPrint(kTraceInfo, "[V-C] VINSHARE_CON_SESS_DET");
      ClientLog(c, "VINSHARE_CON_SESS_DET");
      conn.reason = Reason::kEnded;
      return true;
    default:
      DBGPrint(kTraceError, "ReadViCapiServerInfo Error: VINSHARE_UNKNOWN_MSG");
      return false;
  }
}

// inUse has to be tested as well, because an entry keeps its old ApplID after its release.
RemoteApp* AppOf(ClientState& c, DWORD applId) {
  for (auto& a : c.apps)
    if (a.inUse && a.applId == applId) return &a;
  return nullptr;
}

// The ApplID and result that begin an answer, and the application's entry
// (null when the answer is too short or the application is not registered).
RemoteApp* AnsweredApp(ClientState& c, VinShareReader& r, DWORD& applId, DWORD& result) {
  applId = r.U32();
  result = r.U32();
  return r.Ok() ? AppOf(c, applId) : nullptr;
}

// The application must be an element of c.apps itself and not a copy, since the index is the
// distance from the start of the array.
int IndexOf(const ClientState& c, const RemoteApp& a) { return static_cast<int>(&a - c.apps.data()); }

// The message of a GET answer into the application's buffers, in the form
// the application gets it.
bool TakeMessage(RemoteApp& app, std::span<const std::uint8_t> m) {
  if (m.size() < capi::kMinMessageLength) return false;
  std::size_t length = GetU16(m.data());
  bool dataInd = m[capi::kOffsetCommand] == capi::kDataB3 && m[capi::kOffsetSubcommand] == capi::kInd;
  if (dataInd) {
    std::size_t count = m.size() >= capi::kDataB3Length ? GetU16(m.data() + capi::kOffsetDataLength) : 0;
    // In DATA_B3_IND the message's own length covers the CAPI part alone and the data follows it:
    // with 128 bytes of data the payload must be exactly kDataB3Length + 128. In other messages
    // the length field must match the whole payload.
    if (length != capi::kDataB3Length || count > zelv::kMaxDataB3Data || m.size() != capi::kDataB3Length + count) {
      DBGPrint(kTraceError, " [V-C]<- CAPI DATA_B3_IND Error capiDataLen: %u + 16 + CAPI len: %u != ViCaLen: %u",
               static_cast<unsigned>(count), static_cast<unsigned>(length), static_cast<unsigned>(m.size() + 24));
      return false;
    }
  } else if (length < capi::kMinMessageLength || length > kMaxCapiMessage || length != m.size()) {
    return false;
  }
  RxBuffer* b = app.pool.Free();
  if (!b) return false;
  std::memcpy(b->bytes + 8, m.data(), m.size());
  app.message = app.pool.GiveOut(b, static_cast<std::uint16_t>(app.applId));
  if (dataInd)
    DBGPrint(kTraceInfo, " [V-C]<- CAPI Data Len: %u Hdl: %u copied to buf no. %d",
             static_cast<unsigned>(m.size() - capi::kDataB3Length), GetU16(m.data() + capi::kOffsetDataHandle),
             static_cast<int>(b - app.pool.buffers.front().get()));
  TrackCall(app, m.data(), length);
  return true;
}

// Hands an answer to the caller waiting for it: the result is stored first and the matching event
// set after it, so that the woken caller reads the new value. It runs on the worker thread with
// tableLock held. False ends the connection, as for an answer that is too short.
bool CapiAnswer(ClientState& c, Connection& conn, const VinShareHeader& h, std::span<const std::uint8_t> payload) {
  DBGPrint(kTraceInfo, "[V-C]<- MsgID: %x Func: %x Len: %d MsgNr: %d", static_cast<unsigned>(h.messageId),
           static_cast<unsigned>(h.function), static_cast<int>(h.totalLength), static_cast<int>(h.messageNumber));
  // No CAPI call can be answered before the controller list has completed the logon.
  if (!conn.isReady) return false;
  VinShareReader r(payload);
  switch (h.function) {
    case kCapiAnswer + kCapiRegister: {
      DWORD values[6];
      for (DWORD& v : values) v = r.U32();
      // One registration may be outstanding at a time. The flag is cleared below, so a second
      // answer to the same request is refused.
      if (!r.Ok() || !c.registerPending) return false;
      DBGPrint(kTraceInfo, "[V-C]<- VINSHARE_CON_REGISTER AID: %d", static_cast<int>(values[4]));
      DBGPrint(kTraceInfo, "   MsgBufSize: %d maxLogCon: %d maxBDataBl %d maxBDataLn: %d ", static_cast<int>(values[0]),
               static_cast<int>(values[1]), static_cast<int>(values[2]), static_cast<int>(values[3]));
      DBGPrint(kTraceInfo, "ApplID %d Ret %lx", static_cast<int>(values[4]), static_cast<unsigned long>(values[5]));
      c.registerPending = false;
      c.registerResult = values[5];
      // Only a successful registration takes an entry.
      if (values[5] == 0) {
        // ApplIDs in CAPI messages are 16 bits wide and 0 marks none here. An ID already in the
        // table is refused, as AppOf would find only the first of two entries.
        if (values[4] == 0 || values[4] > 0xFFFF || AppOf(c, values[4])) return false;
        auto free = std::find_if(c.apps.begin(), c.apps.end(), [](const RemoteApp& a) { return !a.inUse; });
        if (free == c.apps.end()) return false;
        // The entry may have served an earlier application, so its lost flag, queued disconnects,
        // calls and message are reset before it is used again.
        RemoteApp& a = *free;
        std::copy(std::begin(values), std::end(values), a.registerAnswer);
        a.applId = values[4];
        a.inUse = 1;
        a.released = 0;
        a.lost = false;
        a.local.clear();
        a.calls = {};
        a.message = nullptr;
        // Limited and not merely cast: 0x10000 becomes 0xFFFF, where a plain cast would give 0.
        a.pool.Init(2, static_cast<std::uint16_t>(std::min<DWORD>(values[1], 0xFFFF)),
                    static_cast<std::uint16_t>(std::min<DWORD>(values[2], 0xFFFF)));
        c.registerEntry = IndexOf(c, a);
      }
      SetEvent(c.registerEvent);
      return true;
    }
    case kCapiAnswer + kCapiRelease: {
      DWORD applId, result;
      RemoteApp* a = AnsweredApp(c, r, applId, result);
      // The answer is accepted only for an application that has asked for its release; one that
      // arrives unasked would drop a live entry.
      if (!a || !a->released) return false;
      DBGPrint(kTraceInfo, "[V-C]<- VINSHARE_CON_RELEASE AID: %d AplIDX: %d", static_cast<int>(applId), IndexOf(c, *a));
      DBGPrint(kTraceInfo, "ApplID %d Ret %lx   ", static_cast<int>(applId), static_cast<unsigned long>(result));
      a->releaseResult = result;
      // Cleared before the search below, which would otherwise count this application and never
      // find the table empty.
      a->inUse = 0;
      bool last = std::none_of(c.apps.begin(), c.apps.end(), [](const RemoteApp& x) { return x.inUse; });
      if (last && conn.forApplications) {
        // The release event is set when the worker has left.
        DBGPrint(kTraceInfo, "[V-C] VINSHARE_RELEASE");
        conn.ending = true;
        SendClientId(c, conn, kRequestRelease);
      } else {
        SetEvent(a->releaseEvent);
      }
      return true;
    }
    case kCapiAnswer + kCapiPutMessage: {
      DWORD applId, result;
      RemoteApp* a = AnsweredApp(c, r, applId, result);
      if (!a) return false;
      DBGPrint(kTraceInfo, " [V-C]<- VINSHARE_CON_PUT_MSG AID: %d", static_cast<int>(applId));
      a->putResult = result;
      SetEvent(a->putEvent);
      return true;
    }
    case kCapiAnswer + kCapiGetMessage: {
      DWORD applId, result;
      RemoteApp* a = AnsweredApp(c, r, applId, result);
      if (!a) return false;
      DBGPrint(kTraceInfo, " [V-C]<- VINSHARE_CON_GET_MSG AID: %d", static_cast<int>(applId));
      // Done for every GET answer, with or without a message. message is cleared too, so that a
      // result other than 0 does not leave the previous message standing.
      a->pool.NextGet();
      a->message = nullptr;
      if (result == 0) {
        auto m = r.Bytes(r.Left());
        if (!TakeMessage(*a, m)) return false;
        DBGPrint(kTraceInfo, "[V-C]<- CAPILen: %d ApplID: %d Cmd: %x Sub: %x ", GetU16(m.data()),
                 static_cast<int>(applId), m[4], m[5]);
      }
      DBGPrint(kTraceInfo, "Ret %lx", static_cast<unsigned long>(result));
      a->getResult = result;
      SetEvent(a->getEvent);
      return true;
    }
    case kCapiAnswer + kCapiWaitForSignal: {
      DWORD applId = r.U32(), result = r.U32();
      if (!r.Ok()) return false;
      RemoteApp* a = AppOf(c, applId);
      // A wait can still be open at the server when the application is released, so a late answer
      // is normal here and is passed over, not refused as in the other calls.
      if (!a || a->released) {
        DBGPrint(kTraceInfo, "[V-C]<- VINSHARE_CON_WAITFSIG after CAPI_RELEASE AID: %d", static_cast<int>(applId));
        return true;
      }
      DBGPrint(kTraceInfo, "[V-C]<- VINSHARE_CON_WAITFSIG AID: %d", static_cast<int>(applId));
      DBGPrint(kTraceInfo, "ApplID %d Ret %lx    ", static_cast<int>(applId), static_cast<unsigned long>(result));
      a->waitResult = result;
      SetEvent(a->waitEvent);
      return true;
    }
    case kCapiAnswer + kCapiGetManufacturer: {
      auto text = r.Bytes(64);
      DWORD result = r.U32();
      if (!r.Ok()) return false;
      // The field is 64 bytes wide and may be filled without a terminating zero, so strnlen stops
      // at 64 and CopyText adds the zero.
      CopyText(c.manufacturer, sizeof c.manufacturer,
               {reinterpret_cast<const char*>(text.data()), strnlen(reinterpret_cast<const char*>(text.data()), 64)});
      DBGPrint(kTraceInfo, "[V-C] -> VINSHARE_CON_GET_MANU ");
      DBGPrint(kTraceInfo, "Manu: %s  Ret %lx    ", c.manufacturer, static_cast<unsigned long>(result));
      c.manufacturerResult = result;
      SetEvent(c.manufacturerEvent);
      return true;
    }
    case kCapiAnswer + kCapiGetVersion: {
      for (DWORD& v : c.version) v = r.U32();
      DWORD result = r.U32();
      if (!r.Ok()) return false;
      DBGPrint(kTraceInfo, "[V-C] -> VINSHARE_CON_GET_VERS ");
      DBGPrint(kTraceInfo, " %d.%d.%d.%d ", static_cast<int>(c.version[0]), static_cast<int>(c.version[1]),
               static_cast<int>(c.version[2]), static_cast<int>(c.version[3]));
      c.versionResult = result;
      SetEvent(c.versionEvent);
      return true;
    }
    case kCapiAnswer + kCapiGetSerialNumber: {
      c.serial[0] = r.U32();
      c.serial[1] = r.U32();
      DWORD result = r.U32();
      if (!r.Ok()) return false;
      DBGPrint(kTraceInfo, "[V-C] -> VINSHARE_CON_GET_SENO ");
      DBGPrint(kTraceInfo, "%d %d %d %d ", static_cast<int>(c.serial[0] & 0xFFFF), static_cast<int>(c.serial[0] >> 16),
               static_cast<int>(c.serial[1] & 0xFFFF), static_cast<int>(c.serial[1] >> 16));
      c.serialResult = result;
      SetEvent(c.serialEvent);
      return true;
    }
    case kCapiAnswer + kCapiGetProfile: {
      DWORD controller = r.U32();
      auto profile = r.Bytes(64);
      DWORD result = r.U32();
      if (!r.Ok()) return false;
      // Copies as much as c.profile holds out of the 64 bytes read, so c.profile must not be
      // larger than 64 bytes.
      std::memcpy(c.profile, profile.data(), sizeof c.profile);
      DBGPrint(kTraceInfo, "[V-C] -> VINSHARE_CON_GET_PROF ");
      DBGPrint(kTraceInfo, "CntrNr %d Anz %d AnzBCh %d ", static_cast<int>(controller), GetU16(c.profile),
               GetU16(c.profile + 2));
      c.profileResult = result;
      SetEvent(c.profileEvent);
      return true;
    }
    case kCapiAnswer + kCapiInstalled: {
      DWORD result = r.U32();
      if (!r.Ok()) return false;
      DBGPrint(kTraceInfo, "[V-C] -> VINSHARE_CON_INSTALLED ");
      DBGPrint(kTraceInfo, "Ret %x ", static_cast<unsigned>(result));
      c.installedResult = result;
      SetEvent(c.installedEvent);
      return true;
    }
    default:
      DBGPrint(kTraceError, "[V-C] -> VINSHARE_UNKNOWN_MSG ");
      return false;
  }
}

// The worker has ended: the callers waiting on the connection wake, the
// applications registered over it have lost their calls.
void EndWorker(ClientState& c, Connection& conn, Reason reason) {
  if (conn.reason == Reason::kNone) conn.reason = reason;
  if (conn.socket != INVALID_SOCKET) closesocket(conn.socket);
  conn.socket = INVALID_SOCKET;
  conn.connected = false;
  // These reasons mean that a server could not be reached, did not answer or turned the user away.
  // A connection lost later or ended in the regular way leaves usable as it was.
  if (conn.reason == Reason::kNoServer || conn.reason == Reason::kNoAccess || conn.reason == Reason::kNoAnswer)
    c.usable = false;
  EnterCriticalSection(&c.tableLock);
  for (auto& a : c.apps) {
    // An application already marked lost has had its disconnects queued and is not treated again.
    if (!a.inUse || a.lost) continue;
    a.lost = true;
    // Queued before waitEvent is set, so that a caller woken from its wait finds the messages
    // already there.
    QueueDisconnects(a);
    DBGPrint(kTraceError, "[V-C] ApplID %d lost its connection, %u disconnects for its calls", static_cast<int>(a.applId),
             static_cast<unsigned>(a.local.size()));
    SetEvent(a.waitEvent);
  }
  c.registerPending = false;
  LeaveCriticalSection(&c.tableLock);
  ResetEvent(conn.ready);
  DBGPrint(kTraceInfo, "[V-C] Leaving ViCaClientMainThread ");
  // Set last: whoever waits for the worker's end then sees the socket closed and the table
  // settled.
  SetEvent(conn.left);
}

}  // namespace

// Sends one message with its header, from the worker or from a caller's thread. sendLock covers
// the shared buffer conn.out, the counter and the whole write, so messages cannot mix and go out
// in the order of their numbers. ControlMessage gets here with tableLock held, so tableLock must
// not be taken while sendLock is held.
DWORD Send(ClientState& c, Connection& conn, std::uint32_t messageId, std::uint32_t function,
           std::span<const std::uint8_t> payload) {
  if (!conn.connected || conn.socket == INVALID_SOCKET) return kWriteError;
  if (payload.size() > kMaxServerMessage) return kWriteError;
  EnterCriticalSection(&c.sendLock);
  conn.out.resize(VinShareHeader::kSize + payload.size());
  std::uint32_t number = static_cast<std::uint32_t>(conn.clientId) << 16 | conn.counter++;
  VinShareHeader{messageId, function, number, static_cast<std::uint32_t>(conn.out.size())}.Encode(conn.out);
  if (!payload.empty()) std::memcpy(conn.out.data() + VinShareHeader::kSize, payload.data(), payload.size());
  // The whole message or nothing: a part would put the stream out of step.
  std::size_t sent = 0;
  DWORD result = kSent;
  while (sent < conn.out.size()) {
    int n = send(conn.socket, reinterpret_cast<const char*>(conn.out.data() + sent),
                 static_cast<int>(conn.out.size() - sent), 0);
    if (n > 0) {
      // send() may take fewer bytes than offered; of 100 bytes it may take 60, and the next round
      // offers the remaining 40.
      sent += static_cast<std::size_t>(n);
      continue;
    }
    int error = WSAGetLastError();
    // Once part of a message has gone out, any error counts as a lost connection, since the server
    // would read what follows as the rest of that message.
    result = LostError(error) || sent > 0 ? kConnectionLost : kWriteError;
    DBGPrint(kTraceError, "[V-C] send error %d after %u of %u bytes", error, static_cast<unsigned>(sent),
             static_cast<unsigned>(conn.out.size()));
    break;
  }
  LeaveCriticalSection(&c.sendLock);
  if (result == kWriteError) DBGPrint(kTraceError, "[V-C] VINSHARE_WRITE_MS_ERROR");
  if (result != kSent) CloseConnection(conn);
  return result;
}

// Closes the socket but sets no reason and wakes no caller; the worker notices the closed socket,
// and EndWorker does the rest. A second call finds INVALID_SOCKET and returns.
void CloseConnection(Connection& conn) {
  if (conn.socket == INVALID_SOCKET) return;
  SOCKET s = conn.socket;
  conn.socket = INVALID_SOCKET;
  conn.connected = false;
  closesocket(s);
}

// TCP keeps no message limits, so the bytes are collected in conn.in and handled message by
// message. If 30 bytes of a 40-byte message arrive, they wait; 25 more make 55, one message is
// handled, and 15 stay, less than a 16-byte header. False means a message was refused and the
// connection must end.
bool Receive(ClientState& c, Connection& conn, std::span<const std::uint8_t> bytes) {
  conn.in.insert(conn.in.end(), bytes.begin(), bytes.end());
  std::size_t at = 0;
  bool ok = true;
  // A message that sets conn.reason ends the conversation, so whatever follows it in the buffer is
  // not handled.
  while (ok && conn.reason == Reason::kNone && conn.in.size() - at >= VinShareHeader::kSize) {
    VinShareHeader h;
    h.Decode(std::span(conn.in).subspan(at));
    DBGPrint(kTraceInfo, "[V-C] Header read: MsgID: %x Func: %x Len: %d MsgNr: %d", static_cast<unsigned>(h.messageId),
             static_cast<unsigned>(h.function), static_cast<int>(h.totalLength), static_cast<int>(h.messageNumber));
    // Checked before the length is used: below the header size, the subtraction for the payload
    // would wrap around, and above the limit conn.in would go on collecting for a message that is
    // not acceptable.
    if (h.totalLength < VinShareHeader::kSize || h.totalLength > kMaxServerMessage) {
      DBGPrint(kTraceError, "ReadViCapiServerInfo Error reading data ");
      ok = false;
      break;
    }
    if (h.messageId != kMessageCapi && h.messageId != kMessageControl) {
      DBGPrint(kTraceError, "ReadViCapiServerInfo Error: VINSHARE_UNKNOWN_MSG");
      ok = false;
      break;
    }
    if (conn.in.size() - at < h.totalLength) break;
    DBGPrint(kTraceInfo, "[V-C] ViCaMsg received: %d", static_cast<int>(h.totalLength));
    // The payload points into conn.in, so nothing may add to or erase from conn.in while the
    // message is handled. The answers sent meanwhile are built in conn.out.
    auto payload = std::span<const std::uint8_t>(conn.in).subspan(at + VinShareHeader::kSize,
                                                                  h.totalLength - VinShareHeader::kSize);
    EnterCriticalSection(&c.tableLock);
    if (h.messageId == kMessageControl)
      ok = ControlMessage(c, conn, h.function, payload);
    else
      ok = CapiAnswer(c, conn, h, payload);
    LeaveCriticalSection(&c.tableLock);
    if (!ok) DBGPrint(kTraceError, "[V-C] message %x refused, the connection is closed", static_cast<unsigned>(h.function));
    at += h.totalLength;
  }
  // Removes the handled messages in one step after the loop, leaving the start of an unfinished
  // one at the front for the next call.
  conn.in.erase(conn.in.begin(), conn.in.begin() + static_cast<std::ptrdiff_t>(at));
  return ok;
}

// The worker thread: reads the settings, connects, asks for the server's name, then passes
// received bytes to Receive until a reason is set, the connection breaks or the name answer is
// overdue. The parameter must be a shared_ptr allocated with new; the thread deletes it and,
// through its own reference, keeps the Connection alive until it returns.
DWORD ViCaClientMainThread(LPVOID parameter) {
  std::unique_ptr<std::shared_ptr<Connection>> owned(static_cast<std::shared_ptr<Connection>*>(parameter));
  std::shared_ptr<Connection> keep = *owned;
  Connection& conn = *keep;
  ClientState& c = Client();
  DBGPrint(kTraceInfo, "[V-C] ViCaClientMainThread entered");
  ReadSettings(c);
  ClientLog(c, "VinShare Client started");
  if (c.serverAddress == 0) {
    StartControlPanel();
    c.noServer = true;
    EndWorker(c, conn, Reason::kNoServer);
    return 0;
  }
  if (CreateSocWithSerInfo(c, conn) != 10) {
    EndWorker(c, conn, Reason::kNoServer);
    return 0;
  }
  DBGPrint(kTraceInfo, "[V-C] state: VCC_SEARCHSVR");
  char computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof computer;
  if (!GetComputerNameA(computer, &size)) computer[0] = 0;
  std::uint8_t request[16 + 1 + 255];
  VinShareWriter w(request);
  w.Counted(computer);
  std::size_t total = w.Finish(0, 0, 0);
  // ControlMessage takes a name answer only while this is set, and the 20 s count from nameAsked,
  // so both are set before the request goes out.
  conn.nameExpected = true;
  conn.nameAsked = GetTickCount();
  DBGPrint(kTraceInfo, "[V-C] WRITE VINSHARE_REQ_SVRNAME");
  ClientLog(c, "Try to contact VinShare server");
  SendControl(c, conn, kRequestServerName, std::span(request).subspan(16, total - 16));

  std::vector<std::uint8_t> buffer(kMaxServerMessage);
  // What EndWorker is told when the loop ends without a better reason, as after a receive error or
  // a refused message.
  Reason reason = Reason::kLost;
  while (conn.reason == Reason::kNone) {
    if (conn.socket == INVALID_SOCKET) break;  // closed by a caller
    // Wait for the server (a blocking wait, not a poll), for the name answer
    // no longer than its 20 s.
    timeval tv{60, 0};
    if (conn.nameExpected) {
      // The unsigned difference stays right when the tick count wraps. After 5500 ms, 14500 are
      // left, which gives a tv of 14 s and 500000 microseconds.
      DWORD elapsed = GetTickCount() - conn.nameAsked;
      DWORD left = elapsed >= kNameAnswerMs ? 0 : kNameAnswerMs - elapsed;
      tv = {static_cast<long>(left / 1000), static_cast<long>(left % 1000) * 1000};
    }
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(conn.socket, &readable);
    // Winsock ignores the first argument, so 0 will do.
    int ready = select(0, &readable, nullptr, nullptr, &tv);
    if (ready == 0) {
      // Without a name answer pending, the 60 s timeout merely takes the loop back to its checks.
      // A wait that ends a little early also goes round again, with the few milliseconds left.
      if (conn.nameExpected && GetTickCount() - conn.nameAsked >= kNameAnswerMs) {
        reason = Reason::kNoAnswer;
        ShowBox("Server does not respond");
        break;
      }
      continue;
    }
    if (ready < 0) break;
    int n = recv(conn.socket, reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()), 0);
    if (n <= 0) {
      // 0: the server closed the connection.
      DBGPrint(kTraceError, "[V-C] connection lost (recv %d, error %d)", n, n < 0 ? WSAGetLastError() : 0);
      break;
    }
    DBGPrint(kTraceInfo, "[V-C] Socket recv ViCaMsg size: %d received: %d", static_cast<int>(buffer.size()), n);
    if (!Receive(c, conn, std::span(buffer).first(static_cast<std::size_t>(n)))) break;
  }
  EndWorker(c, conn, reason);
  return 0;
}

// Keeps the table of an application's calls (PLCIs) and their logical connections (NCCIs) from the
// messages it receives, so that QueueDisconnects can end them if the connection is lost. An entry
// with plci 0 is free. The low 16 bits of an NCCI are its PLCI, so NCCI 0x00010101 belongs to call
// 0x0101.
void TrackCall(RemoteApp& app, const std::uint8_t* m, std::size_t length) {
  if (length < 12) return;
  std::uint16_t command = capi::CommandWord(m[capi::kOffsetCommand], m[capi::kOffsetSubcommand]);
  std::uint32_t address = GetU32(m + capi::kOffsetAddress);
  std::uint32_t plci = capi::PlciOf(address);
  // A confirmation too short to hold its info field counts as failed and adds nothing.
  auto info = [&] { return length >= 14 ? GetU16(m + 12) : 1; };
  // Looks for the call first and takes a free entry only when it is not there and add is set, so a
  // repeated message does not fill a second one. Gives null when the table is full, and the call
  // then goes unrecorded.
  auto call = [&](bool add) -> KnownCall* {
    for (auto& k : app.calls)
      if (k.plci == plci) return &k;
    if (!add) return nullptr;
    for (auto& k : app.calls)
      if (k.plci == 0) {
        k = KnownCall{plci, {}};
        return &k;
      }
    return nullptr;
  };
  switch (command) {
    case capi::kConnectConf:
      if (info() == 0) call(true);
      break;
    case capi::kConnectInd:
      call(true);
      break;
    case capi::kConnectB3Conf:
      if (info() != 0) break;
      [[fallthrough]];
    case capi::kConnectB3Ind:
      if (KnownCall* k = call(true)) {
        // This break leaves the switch: the NCCI is already listed and must not take a second
        // slot.
        if (std::find(k->nccis.begin(), k->nccis.end(), address) != k->nccis.end()) break;
        for (auto& n : k->nccis)
          if (n == 0) {
            n = address;
            break;
          }
      }
      break;
    case capi::kDisconnectB3Ind:
      if (KnownCall* k = call(false))
        for (auto& n : k->nccis)
          if (n == address) n = 0;
      break;
    case capi::kDisconnectInd:
      if (KnownCall* k = call(false)) *k = KnownCall{};
      // Clears the whole entry, including NCCIs whose own disconnect did not come, and so frees it
      // for another call.
      break;
    default:
      break;
  }
}

// Builds the messages the server can no longer send. CAPI ends the logical connections before the
// call, so a call 0x0101 with NCCIs 0x00010101 and 0x00020101 gives two DISCONNECT_B3_IND and then
// one DISCONNECT_IND. Each call is cleared afterwards, so a second run queues nothing for it.
void QueueDisconnects(RemoteApp& app) {
  auto add = [&](std::uint16_t command, std::uint32_t address, bool b3) {
    std::array<std::uint8_t, 32> m{};
    capi::MessageWriter w(m.data(), m.size());
    w.Begin(static_cast<std::uint16_t>(app.applId), command, zelv::kOwnMessageNumber).U32(address);
    w.U16(capi::kReasonLayer1);
    if (b3) w.EmptyStruct();  // NCPI
    if (w.Finish()) app.local.push_back(m);
  };
  for (auto& k : app.calls) {
    if (!k.plci) continue;
    for (std::uint32_t n : k.nccis)
      if (n) add(capi::kDisconnectB3Ind, n, true);
    add(capi::kDisconnectInd, k.plci, false);
    k = KnownCall{};
  }
}

// Adds one line to the log file, opening and closing it on each call so that it can be read or
// moved between entries. An empty path means no logging, and a file that cannot be opened costs
// the line but does not disturb the caller.
void ClientLog(const ClientState& c, const char* text) {
  if (!c.logFilePath[0]) return;
  SYSTEMTIME t;
  GetLocalTime(&t);
  char line[512];
  int n = std::snprintf(line, sizeof line, "%.2u%.2u\t%.2u.%.2u.%.4u %.2u:%.2u:%.2u\t%s\t%s\r\n", 2u, 1u, t.wDay,
                        t.wMonth, t.wYear, t.wHour, t.wMinute, t.wSecond, "VS-Client", text);
  if (n <= 0) return;
  HANDLE f = CreateFileA(c.logFilePath, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  SetFilePointer(f, 0, nullptr, FILE_END);
  DWORD written = 0;
  // snprintf returns the length the full line would have had, which can exceed the buffer: for 600
  // only the 511 characters really present are written.
  WriteFile(f, line, static_cast<DWORD>(std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1)), &written,
            nullptr);
  CloseHandle(f);
}

}  // namespace capi2032::sharing
