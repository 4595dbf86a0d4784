#pragma once
// The sharing client's data in one process: the settings, the connection to
// the server with its worker thread, the remote application table and the
// answers the callers wait for.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "platform/win32/Sync.h"
#include "platform/win32/Win32Types.h"
#include "platform/win32/Winsock.h"
#include "windows/capi2032/CapiDll.h"

namespace capi2032::sharing {

inline constexpr std::size_t kApps = 6;
inline constexpr std::size_t kMaxCapiMessage = 4104;    // the CAPI message of a GET answer
inline constexpr std::size_t kMaxServerMessage = 8192;  // longer ones the server cannot mean
inline constexpr std::size_t kMaxControllers = 8;       // controller records kept
inline constexpr std::size_t kMaxMsns = 10;             // MSN texts kept per controller
inline constexpr std::size_t kMaxCalls = 16;            // calls of an application known at a time
inline constexpr std::size_t kMaxNccis = 4;             // B3 connections per call known
inline constexpr DWORD kAnswerTimeoutMs = 30000;        // a server answers within this or the connection is lost

// Why a worker ended.
enum class Reason { kNone, kNoServer, kNoAccess, kNoAnswer, kLost, kEnded };

// A call of an application as the messages from the server showed it: a
// lost connection ends it with DISCONNECT_B3_IND and DISCONNECT_IND.
struct KnownCall {
  std::uint32_t plci = 0;
  std::array<std::uint32_t, kMaxNccis> nccis{};
};

// One entry of the remote application table.
struct RemoteApp {
  DWORD applId = 0;
  WORD inUse = 0;
  WORD released = 0;
  DWORD registerAnswer[6] = {};  // the four values, ApplID, result
  DWORD releaseResult = 0, putResult = 0, getResult = 0, waitResult = 0;
  HANDLE releaseEvent = nullptr, putEvent = nullptr, getEvent = nullptr, waitEvent = nullptr;
  CRITICAL_SECTION putLock{}, getLock{}, waitLock{};  // one call of each kind at a time
  RxPool pool;                     // the messages of GET answers
  std::uint8_t* message = nullptr;  // of the last GET answer
  std::array<KnownCall, kMaxCalls> calls{};
  // The connection went while the application was registered: what it still
  // gets are the disconnects of its calls, then errors.
  bool lost = false;
  std::deque<std::array<std::uint8_t, 32>> local;
  std::array<std::uint8_t, 32> localMessage{};  // the last local one given out
  std::vector<std::uint8_t> wire;               // a PUT request being built
};

struct ControllerRecord {
  char name[64] = {};
  char msns[kMaxMsns][32] = {};
  std::size_t msnCount = 0;
};

// One connection to the server and the worker thread that reads it.
struct Connection {
  SOCKET socket = INVALID_SOCKET;
  bool connected = false;
  HANDLE thread = nullptr;
  HANDLE ready = nullptr;  // manual reset: the controllers are known, or the worker ended
  HANDLE left = nullptr;   // manual reset: the worker ended
  bool isReady = false;
  bool forApplications = false;  // started (or taken over) for registered applications
  bool ending = false;           // release or detach sent: no new request goes on it
  bool nameExpected = false;
  DWORD nameAsked = 0;  // tick count of the name request
  Reason reason = Reason::kNone;
  WORD clientId = 0;
  WORD counter = 0;
  std::vector<std::uint8_t> in;  // bytes of a message not yet whole
  std::vector<std::uint8_t> out;
};

// The calling process's client.
struct ClientState {
  bool initialised = false;
  // settings
  DWORD start = 0, id = 0, serverAddress = 0, port = 0, trace = 0;
  char logFilePath[MAX_PATH] = {};
  char serverName[256] = {};
  DWORD serverAddr = 0;
  WORD serverPort = 0, serverFamily = 0;
  bool usable = true;
  bool noServer = false;
  bool winsock = false;
  std::shared_ptr<Connection> connection;
  CRITICAL_SECTION workerLock{}, sendLock{}, registerLock{}, oneShotLock{}, tableLock{};
  std::array<RemoteApp, kApps> apps;
  bool registerPending = false;
  int registerEntry = -1;  // the entry the last successful answer filled
  HANDLE registerEvent = nullptr, installedEvent = nullptr, manufacturerEvent = nullptr, versionEvent = nullptr,
         serialEvent = nullptr, profileEvent = nullptr;
  DWORD registerResult = 0, installedResult = 0, manufacturerResult = 0, versionResult = 0, serialResult = 0,
        profileResult = 0;
  char manufacturer[64] = {};
  DWORD version[4] = {};
  DWORD serial[2] = {};
  std::uint8_t profile[64] = {};
  std::array<ControllerRecord, kMaxControllers> controllers;
  std::size_t controllerCount = 0;

  void Init();     // events and locks, in the process
  void Destroy();  // their handles
};

// The calling process's client.
ClientState& Client();

// ---- the worker side (SharingWorker.cpp) ----
DWORD ViCaClientMainThread(LPVOID connection);
// Sends one message (the header made here); 0xF003 sent, 12 connection
// lost, 0xF007 another failure or no connection.
DWORD Send(ClientState& c, Connection& conn, std::uint32_t messageId, std::uint32_t function,
           std::span<const std::uint8_t> payload);
inline constexpr DWORD kSent = 0xF003;
inline constexpr DWORD kConnectionLost = 12;
inline constexpr DWORD kWriteError = 0xF007;
// Handles the bytes the server sent: every whole message, keeping a part.
// False when the server sent what the protocol does not have (the
// connection is then to be closed).
bool Receive(ClientState& c, Connection& conn, std::span<const std::uint8_t> bytes);
// Ends the connection (its worker sees it go).
void CloseConnection(Connection& conn);
// The application's lost calls as local DISCONNECT_B3_IND and DISCONNECT_IND.
void QueueDisconnects(RemoteApp& app);
// What the server's messages tell of an application's calls.
void TrackCall(RemoteApp& app, const std::uint8_t* message, std::size_t length);
// A line of the client log (the activity-log form, module 2).
void ClientLog(const ClientState& c, const char* text);

}  // namespace capi2032::sharing
