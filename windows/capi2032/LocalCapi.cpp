// The local back end: every application opens its own handle on the CAPI
// device; PUT is a write, GET takes the read that is always posted.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/win32/Device.h"
#include "platform/win32/Error.h"
#include "platform/win32/File.h"
#include "platform/win32/Handles.h"
#include "platform/win32/Sync.h"
#include "platform/win32/WaitObjects.h"
#include "platform/world/World.h"
#include "windows/capi2032/CapiDll.h"
#include "windows/capitrace/Capi.h"
#include "windows/capitrace/CapiMessage.h"

namespace capi2032 {

namespace {

using namespace capi;

// OVERLAPPED.Internal holds this value while a request is still with the driver. Get and
// CloseSession compare against it to tell a read in flight from a finished one.
constexpr DWORD kStatusPending = 0x103;
// DATA_B3_IND blocks kept per connection at most (the CAPI window).
constexpr std::size_t kMaxWindow = 7;
// Upper bound for heldLimit whatever the application registers: a window of 7 over 100 connections
// would give 700 blocks and is cut to 256.
constexpr std::size_t kMaxHeldBlocks = 256;

// The platform id decides how messages travel: 2 means ReadFile and WriteFile on the device,
// anything else means DeviceIoControl with the VXD codes.
bool Windows9x() {
  SharedSection* s = Shared();
  return s && s->platformId != 2;
}

const char* DevicePath() { return Windows9x() ? kWin9xDevice : Shared()->devicePath; }

// The handle has to be overlapped, because a read stays posted on it while control requests and
// writes go through the same handle.
HANDLE OpenDevice() {
  return CreateFileA(DevicePath(), Windows9x() ? 0 : GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

// Reads the final status straight from the OVERLAPPED, so Get can poll a posted read without
// waiting and without depending on GetLastError.
DWORD StatusOf(const OVERLAPPED& ov) { return static_cast<DWORD>(ov.Internal); }

// One control request on an overlapped handle, waited for: the final NT
// status (0 on success) and the bytes returned.
DWORD Control(HANDLE device, DWORD code, const void* in, DWORD inLength, void* out, DWORD outLength,
              DWORD* returned) {
  OVERLAPPED ov{};
  ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD n = 0;
  BOOL ok = DeviceIoControl(device, code, const_cast<void*>(in), inLength, out, outLength, &n, &ov);
  // The wait must be a blocking one: ov and usually the caller's buffers live on the stack, and
  // the driver may write to them until the request ends.
  if (!ok && GetLastError() == static_cast<DWORD>(ERROR_IO_PENDING)) ok = GetOverlappedResult(device, &ov, &n, TRUE);
  // A call refused before it reached the driver can leave Internal at pending or 0. Both become
  // 0xC0000001, so a failure never reads as success or as still running.
  DWORD status = ok ? 0 : (StatusOf(ov) == kStatusPending ? 0xC0000001 : StatusOf(ov));
  if (!ok && status == 0) status = 0xC0000001;
  CloseHandle(ov.hEvent);
  if (returned) *returned = n;
  return status;
}

// The CAPI info a failed device request stands for.
DWORD InfoOf(DWORD status, DWORD otherwise) {
  return zelv::IsCapiInfoStatus(status) ? zelv::CapiInfoOfStatus(status) : otherwise;
}

// Works by pointer distance, so s must be an element of the sessions array and not a copy.
int IndexOf(const CapiSession& s) { return static_cast<int>(&s - Dll().sessions.data()); }

// Free slots carry applId 0, which is why 0 never matches. The search takes no lock, so Put, Get
// and Release check the session again once they hold its lock.
CapiSession* Find(DWORD applId) {
  for (auto& s : Dll().sessions)
    if (s.applId == applId && applId != 0) return &s;
  return nullptr;
}

// Serialises Put, Get and Release on one session; other sessions are not held up. WaitForSignal
// must stay outside it, or a waiting thread would block the Get and Release calls that it depends
// on.
struct Lock {
  explicit Lock(CapiSession& s) : session(s) { EnterCriticalSection(&session.lock); }
  ~Lock() { LeaveCriticalSection(&session.lock); }
  CapiSession& session;
};

// ---- receive buffers ----

RxBuffer* FreeBuffer(SessionIo& io) {
  // Buffers are chosen in three steps: a free one, then a new one while the application is below
  // its limit, then the oldest held block. The result is null only if none of these exists.
  for (auto& b : io.buffers)
    if (b->use == RxBuffer::Use::kFree) return b.get();
  std::size_t held = 0;
  for (auto& b : io.buffers) held += b->use == RxBuffer::Use::kHeld;
  // The two extra places are for buffers that are not held: the one being read into and the one
  // handed out with an ordinary message.
  if (held < io.heldLimit && io.buffers.size() < kMaxHeldBlocks + 2) {
    io.buffers.push_back(std::make_unique<RxBuffer>());
    return io.buffers.back().get();
  }
  // The application holds more data blocks than it registered for: the
  // oldest goes back into use.
  RxBuffer* oldest = nullptr;
  // heldSince comes from a counter that grows with each data block, so the smallest value marks
  // the block the application has had longest.
  for (auto& b : io.buffers)
    if (b->use == RxBuffer::Use::kHeld && (!oldest || b->heldSince < oldest->heldSince)) oldest = b.get();
  if (oldest) {
    DBGPrint(kTraceError, "ERROR: More than %u DATA_B3_IND blocks held, the oldest (NCCI $%08X Hdl %u) is reused.",
             static_cast<unsigned>(io.heldLimit), oldest->ncci, oldest->handle);
    // From here the application's pointer to this block is stale: PostRead takes the buffer at
    // once and the next message overwrites it.
    oldest->use = RxBuffer::Use::kFree;
  }
  return oldest;
}

void ReleaseHeld(SessionIo& io, std::uint32_t ncci, bool anyHandle, std::uint16_t handle) {
  // Several blocks can match, and each of them is freed. A response that matches nothing changes
  // nothing, so a repeated answer has no effect.
  for (auto& b : io.buffers)
    if (b->use == RxBuffer::Use::kHeld && b->ncci == ncci && (anyHandle || b->handle == handle))
      b->use = RxBuffer::Use::kFree;
}

// Posts the read into a free buffer: 0, or the error that kept it from going.
DWORD PostRead(CapiSession& s) {
  SessionIo& io = *s.io;
  // Runs with io.reading empty: there is one readOv per session, so only one read can be
  // outstanding.
  RxBuffer* b = FreeBuffer(io);
  if (!b) return static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY);
  b->use = RxBuffer::Use::kReading;
  io.reading = b;
  // The event is manual-reset and still signalled from the previous read. Left set, it would make
  // WaitForSignal return before a new message is there.
  ResetEvent(io.readOv.hEvent);
  BOOL ok;
  DWORD n = 0;
  if (Windows9x()) {
    // The message lands 8 bytes into the buffer. A DATA_B3_IND head grows from 22 to 30 octets in
    // Get, and the gap lets the head move forward while the data stays in place.
    ok = DeviceIoControl(s.device, zelv::IOCTL_CAPI_GET_MESSAGE_VXD, nullptr, 0, b->bytes + 8,
                         static_cast<DWORD>(zelv::kReadBufferSize), &n, &io.readOv);
  } else {
    ok = ReadFile(s.device, b->bytes + 8, static_cast<DWORD>(zelv::kReadBufferSize), &n, &io.readOv);
  }
  if (ok) {
    // WaitForSignal watches this event, so a read that completes at once must leave it signalled;
    // on this path the code sets it itself.
    if (Windows9x()) {
      DBGPrint(kTraceInfo, "Win95: Set Event");
      SetEvent(io.readOv.hEvent);
    } else {
      DBGPrint(kTraceInfo, "IO Complete immediately with new message $%02X%02X.", b->bytes[8 + kOffsetSubcommand],
               b->bytes[8 + kOffsetCommand]);
    }
    // A read that completed at once is treated like a pending one: the buffer stays in io.reading
    // and the next Get collects it by its status.
    return 0;
  }
  DWORD error = GetLastError();
  if (error == static_cast<DWORD>(ERROR_IO_PENDING)) return 0;
  // Undoing both marks returns the buffer to the pool, and the empty io.reading tells a later Get
  // to post the read again.
  b->use = RxBuffer::Use::kFree;
  io.reading = nullptr;
  // The result 0 means posted, so a failure that left no error code is given one.
  return error ? error : static_cast<DWORD>(ERROR_GEN_FAILURE);
}

void CloseSession(CapiSession& s) {
  // The device handle is closed first, because that is what makes the driver end the outstanding
  // read; only then does the status below tell whether the read's memory can be freed.
  if (s.device != INVALID_HANDLE_VALUE) {
    CloseHandle(s.device);
    s.device = INVALID_HANDLE_VALUE;
  }
  if (s.io) {
    for (HANDLE h : {s.io->readOv.hEvent, s.io->writeOv.hEvent})
      if (h) CloseHandle(h);
    // A read the driver did not end at the close keeps its memory for the
    // process's life.
    if (s.io->reading && StatusOf(s.io->readOv) == kStatusPending)
      emu::CurrentProcess()->Local<std::vector<std::unique_ptr<SessionIo>>>("capi2032 held I/O")
          .push_back(std::move(s.io));
    // Does nothing if the I/O state was moved away above. Otherwise it frees the buffers, and with
    // them every message pointer the application still has from this session.
    s.io.reset();
  }
  if (s.releaseEvent) CloseHandle(s.releaseEvent);
  s.releaseEvent = nullptr;
  // Clearing inUse makes the slot available to Register again. The critical section is left alone,
  // since it belongs to the slot and lasts from Attach to Detach.
  s.inUse = 0;
  s.applId = 0;
  s.byteCount = 0;
}

// ---- the exports ----

void Attach() {
  SharedSection* shared = Shared();
  if (shared && !shared->attached) shared->initialised = 1;
  // The locks are created once for all slots here, so Register can reuse a slot without touching
  // its lock.
  for (auto& s : Dll().sessions) {
    s.inUse = 0;
    InitializeCriticalSection(&s.lock);
  }
}

void Detach() {
  // Applications still registered are released: their reads must not run
  // into the library's data once it is gone.
  for (auto& s : Dll().sessions) {
    if (s.inUse && s.device != INVALID_HANDLE_VALUE) {
      // The release goes out while the handle is still open, and Control waits for it, so the
      // driver has answered before CloseSession closes the handle.
      Control(s.device, zelv::IOCTL_CAPI_RELEASE, nullptr, 0, nullptr, 0, nullptr);
      if (s.releaseEvent) SetEvent(s.releaseEvent);
    }
    CloseSession(s);
    DeleteCriticalSection(&s.lock);
  }
}

// There is no per-thread state to set up or drop, but the back end table needs an entry.
void Thread(bool) {}

DWORD Register(DWORD messageBufferSize, DWORD maxLogicalConnection, DWORD maxBDataBlocks, DWORD maxBDataLen,
               DWORD* applIdOut) {
  DBGPrint(kTraceInfo, "CAPI_REGISTER ");
  CapiDll& dll = Dll();
  // Takes the lowest free slot, so a released slot is the first to be used again.
  auto it = std::find_if(dll.sessions.begin(), dll.sessions.end(), [](const CapiSession& s) { return !s.inUse; });
  if (it == dll.sessions.end()) {
    DBGPrint(kTraceError, "CAPI Register: Too many applications.");
    return kInfoTooManyApplications;
  }
  CapiSession& s = *it;
  int index = IndexOf(s);
  DWORD result = 0;
  // Every exit after the slot is chosen goes through here to be logged. s is captured by
  // reference, so after CloseSession the line shows ApplID 0.
  auto finish = [&](DWORD r) {
    DBGPrint(r ? kTraceError : kTraceInfo, "CAPI_REGISTER (session %d ApplID: %d) result = $%08X.", index, s.applId,
             static_cast<unsigned>(r));
    return r;
  };
  // Checked before the device is opened, so there is no handle to give back on this path.
  if (!applIdOut) return finish(kOsResource);
  s.device = OpenDevice();
  if (s.device == INVALID_HANDLE_VALUE) {
    DBGPrint(kTraceError, "CAPI Register: Could not open CAPI driver.");
    return finish(kNotInstalled);
  }
  auto params = zelv::CapiRegisterParams::FromApplication(messageBufferSize, maxLogicalConnection, maxBDataBlocks,
                                                         maxBDataLen);
  std::uint8_t in[zelv::CapiRegisterParams::kSize];
  params.Encode(in);
  std::uint8_t out[zelv::kApplIdSize] = {};
  DWORD returned = 0;
  if (Control(s.device, zelv::IOCTL_CAPI_REGISTER, in, sizeof in, out, sizeof out, &returned) != 0) {
    CloseSession(s);
    return finish(kOsResource);
  }
  DBGPrint(kTraceInfo, "CAPI_REGISTER driver handle =$%08X.",
           static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(s.device)));
  // The device's ApplID counts only if all its bytes came back and it is not 0. Otherwise the
  // counter moves on by one: after a device value of 5, the next registration without one gets 6.
  std::uint16_t fromDevice = returned >= zelv::kApplIdSize ? GetU16(out) : 0;
  if (fromDevice)
    dll.applIdCounter = fromDevice;
  else
    ++dll.applIdCounter;
  s.applId = static_cast<WORD>(dll.applIdCounter);
  DBGPrint(kTraceInfo, "CAPI_REGISTER appl id = %d.", s.applId);
  *applIdOut = s.applId;

  s.io = std::make_unique<SessionIo>();
  SessionIo& io = *s.io;
  // The window is kept between 1 and 7 and multiplied by the connections, with at least one. Seven
  // blocks and two connections allow 14 held blocks; 0 and 0 still allow one.
  std::size_t window = std::clamp<std::size_t>(params.maxBDataBlocks, 1, kMaxWindow);
  io.heldLimit = std::min(kMaxHeldBlocks, window * std::max<std::size_t>(params.maxLogicalConnection, 1));
  // Two buffers are the minimum: the application keeps the message from one while the next read
  // runs into the other.
  for (int i = 0; i < 2; ++i) io.buffers.push_back(std::make_unique<RxBuffer>());
  // Manual reset keeps the event signalled until PostRead clears it, so a wait does not use up the
  // signal and Get still finds the message.
  io.readOv.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  io.writeOv.hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  // Manual reset again, so that one release wakes every thread waiting on this session.
  s.releaseEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  s.inUse = 1;
  // Without a posted read the application could not receive anything, so the registration is
  // withdrawn from the driver as well.
  if (PostRead(s) != 0) {
    DBGPrint(kTraceError, "ERROR: Register failed.");
    Control(s.device, zelv::IOCTL_CAPI_RELEASE, nullptr, 0, nullptr, 0, nullptr);
    CloseSession(s);
    return finish(kOsResource);
  }
  return finish(result);
}

DWORD Release(DWORD applId) {
  CapiSession* s = Find(applId);
  DBGPrint(kTraceInfo, "CAPI_RELEASE (session %d ApplID: %d).", s ? IndexOf(*s) : -1, static_cast<int>(applId));
  DWORD result = 0;
  // First check without the lock, for an id that is plainly unknown. The second one, under the
  // lock, catches a session released or reused in between.
  if (!s || !s->inUse) {
    result = kInfoIllegalApplId;
  } else if (Lock lock(*s); !s->inUse || s->applId != applId) {
    result = kInfoIllegalApplId;
  } else {
    // The Lock declared in the condition lives to the end of the whole if chain, so this branch
    // runs locked. A refusal by the driver is only logged; the session is closed and the call
    // succeeds.
    if (DWORD status = Control(s->device, zelv::IOCTL_CAPI_RELEASE, nullptr, 0, nullptr, 0, nullptr))
      DBGPrint(kTraceError, "ERROR: Release failed Error=%u.", static_cast<unsigned>(status));
    SetEvent(s->releaseEvent);
    // Cleared before the pause so that Find gives this session to no new call while it is being
    // closed.
    s->applId = 0;
    // The pause gives threads woken by the release event time to leave their wait before
    // CloseSession closes the events.
    Sleep(10);
    CloseSession(*s);
  }
  DBGPrint(result ? kTraceError : kTraceInfo, "CAPI_RELEASE result $%08X", static_cast<unsigned>(result));
  return result;
}

DWORD Put(DWORD applId, const std::uint8_t* message) {
  CapiSession* s = Find(applId);
  DBGPrint(kTraceInfo, "CAPI_PUT_MESSAGE (session %d ApplID: %d).", s ? IndexOf(*s) : -1, static_cast<int>(applId));
  // The id is checked before the message pointer, so an unknown application with a null message
  // gets the ApplID error.
  if (!s || !s->inUse || s->device == INVALID_HANDLE_VALUE) return kInfoIllegalApplId;
  if (!message) return kInfoIllegalCommand;
  Lock lock(*s);
  if (!s->inUse || s->applId != applId) return kInfoIllegalApplId;  // released while we waited for the lock
  SessionIo& io = *s->io;
  std::size_t length = GetU16(message + kOffsetLength);
  std::uint16_t command = CommandWord(message[kOffsetCommand], message[kOffsetSubcommand]);
  std::size_t total;
  // The length is the message's own claim. It is tested before anything is copied, and the upper
  // bounds follow separately for data and other messages.
  if (length < kMinMessageLength) {
    DBGPrint(kTraceError, "ERROR: Message length %u too short.", static_cast<unsigned>(length));
    return kInfoIllegalCommand;
  }
  if (command == kDataB3Req) {
    // The application's 64-bit form becomes the device form: the 22 octets
    // with the data behind them.
    DataRef data = ApplicationData(message);
    std::size_t count = GetU16(message + kOffsetDataLength);
    // A null data pointer is accepted only with a count of 0. Requests in the 22-octet form have
    // no 64-bit pointer field and are refused by the length test.
    if (length < kDataB3Length64 || (count && !data.data) || count > zelv::kMaxDataB3Data) {
      DBGPrint(kTraceError, "ERROR: DATA_B3_REQ (length %u, %u data bytes) refused.", static_cast<unsigned>(length),
               static_cast<unsigned>(count));
      return kInfoIllegalCommand;
    }
    std::memcpy(io.writeBuffer, message, kDataB3Length);
    // The length field covers only the head, not the data: a request with 300 data bytes is
    // written as 322 bytes whose length field says 22.
    PutU16(io.writeBuffer + kOffsetLength, kDataB3Length);
    // The 32-bit data field is cleared so that no address of the process goes to the device.
    PutU32(io.writeBuffer + kOffsetData, 0);
    if (count) std::memcpy(io.writeBuffer + kDataB3Length, data.data, count);
    total = kDataB3Length + count;
  } else {
    if (length > zelv::kMaxDeviceMessage) {
      DBGPrint(kTraceError, "ERROR: Message length %u too long.", static_cast<unsigned>(length));
      return kInfoIllegalCommand;
    }
    std::memcpy(io.writeBuffer, message, length);
    total = length;
  }
  // Changed in the copy only; the application's message stays as it was. The device sees the
  // session's ApplID whatever the message carried.
  PutU16(io.writeBuffer + kOffsetApplId, s->applId);
  // The application is done with data it answers.
  if (command == kDataB3Resp && length >= kDataB3RespLength)
    ReleaseHeld(io, GetU32(message + kOffsetAddress), false, GetU16(message + kOffsetConfDataHandle));
  // Blocks are freed before the write, so they are given up even if the write then fails. A
  // disconnect answer frees all blocks of that NCCI, whatever their handles.
  if (command == kDisconnectB3Resp) ReleaseHeld(io, GetU32(message + kOffsetAddress), true, 0);

  BOOL ok;
  DWORD n = 0;
  if (Windows9x()) {
    DBGPrint(kTraceInfo, "Write Message (Win95).");
    ok = DeviceIoControl(s->device, zelv::IOCTL_CAPI_PUT_MESSAGE_VXD, io.writeBuffer, static_cast<DWORD>(total),
                         nullptr, 0, &n, &io.writeOv);
  } else {
    DBGPrint(kTraceInfo, "Write Message (NT).");
    ResetEvent(io.writeOv.hEvent);
    ok = WriteFile(s->device, io.writeBuffer, static_cast<DWORD>(total), &n, &io.writeOv);
  }
  if (!ok && GetLastError() == static_cast<DWORD>(ERROR_IO_PENDING)) {
    // The session lock stays held during this wait, because writeBuffer and writeOv exist once per
    // session and belong to the driver until the write ends.
    WaitForSingleObject(io.writeOv.hEvent, INFINITE);
    ok = GetOverlappedResult(s->device, &io.writeOv, &n, TRUE);
  }
  s->byteCount = n;
  if (ok) return 0;
  DWORD status = StatusOf(io.writeOv);
  // A refusal that carries a CAPI info value is handed on as that value; any other status ends as
  // the operating-system error below.
  if (zelv::IsCapiInfoStatus(status)) return zelv::CapiInfoOfStatus(status);
  DBGPrint(kTraceError, " success = %s, err = %u, %u ret bytes", "FALSE", static_cast<unsigned>(GetLastError()),
           static_cast<unsigned>(n));
  return kOsResource;
}

DWORD Get(DWORD applId, void** messageOut) {
  CapiSession* s = Find(applId);
  DBGPrint(kTraceInfo, "CAPI_GET_MESSAGE (session %d ApplID: %d OS: %d).", s ? IndexOf(*s) : -1,
           static_cast<int>(applId), Windows9x() ? 1 : 2);
  // Cleared ahead of all checks, so whenever the call fails the caller has a null pointer and not
  // an old message.
  if (messageOut) *messageOut = nullptr;
  if (!s) return kInfoIllegalApplId;
  if (!s->inUse) {
    DBGPrint(kTraceError, "ERROR: Application not registered.");
    return kInfoIllegalApplId;
  }
  if (!messageOut) return kInfoIllegalCommand;
  Lock lock(*s);
  if (!s->inUse || s->applId != applId) return kInfoIllegalApplId;
  SessionIo& io = *s->io;
  // Never waits. An empty io.reading means an earlier PostRead failed, and it is tried again here.
  // The call reports an empty queue even if that read finishes at once; the next Get picks it up.
  if (!io.reading || StatusOf(io.readOv) == kStatusPending) {
    if (!io.reading && PostRead(*s) != 0) return kOsResource;
    DBGPrint(kTraceInfo, "ERROR: No message available.");
    return kInfoQueueEmpty;
  }
  RxBuffer* b = io.reading;
  io.reading = nullptr;
  DBGPrint(kTraceInfo, "CAPI_GET_MESSAGE IRP: $%08x", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(b)));
  // An ordinary message stays valid until a later Get finds a completed read. A Get that reports
  // an empty queue returns earlier and leaves it untouched.
  if (io.handedOut) io.handedOut->use = RxBuffer::Use::kFree;
  io.handedOut = nullptr;

  // Only a read that ended well with one whole message is a message.
  DWORD status = StatusOf(io.readOv);
  std::size_t bytes = io.readOv.InternalHigh;
  std::uint8_t* raw = b->bytes + 8;
  // The size computed from the message must equal the bytes received, so both a cut message and
  // one with extra bytes are turned down.
  bool whole = status == 0 && bytes > 0 && bytes <= zelv::kReadBufferSize &&
               zelv::DeviceMessageSize({raw, bytes}) == bytes;
  std::uint8_t* message = nullptr;
  if (!whole) {
    DBGPrint(kTraceError, "ERROR: Read ended with status $%08X and %u bytes, no message.", static_cast<unsigned>(status),
             static_cast<unsigned>(bytes));
    b->use = RxBuffer::Use::kFree;
  } else if (raw[kOffsetCommand] == kDataB3 && raw[kOffsetSubcommand] == kInd) {
    // The 64-bit form: the data stays where it arrived, behind the 30 octets.
    std::memmove(b->bytes, raw, kDataB3Length);
    // The 22-octet head moved from offset 8 to 0, two ranges that overlap. The data began at 8 +
    // 22 = 30, exactly where the 30-octet form ends, so it needs no copy.
    message = b->bytes;
    PutU16(message + kOffsetLength, kDataB3Length64);
    PutU32(message + kOffsetData, 0);
    PutU64(message + kOffsetData64, reinterpret_cast<std::uintptr_t>(b->bytes + kDataB3Length64));
    b->use = RxBuffer::Use::kHeld;
    b->ncci = GetU32(message + kOffsetAddress);
    b->handle = GetU16(message + kOffsetDataHandle);
    // The running number gives FreeBuffer its order of age; this block is now the newest and so
    // the last in line for reuse.
    b->heldSince = ++io.heldCount;
  } else {
    // Ordinary messages need no wider head and are returned where they arrived, 8 bytes into the
    // buffer.
    message = raw;
    b->use = RxBuffer::Use::kHandedOut;
    io.handedOut = b;
  }
  if (message) PutU16(message + kOffsetApplId, s->applId);
  // The next read is posted before the message is returned. If that fails, the message is dropped
  // and the caller gets an error, while a later Get posts the read again.
  if (DWORD error = PostRead(*s)) {
    DBGPrint(kTraceError, "ERROR: Sending new IRP (session %d) failed Error=$%08X. No message returned.", IndexOf(*s),
             static_cast<unsigned>(error));
    if (message && b->use == RxBuffer::Use::kHeld) b->use = RxBuffer::Use::kFree;
    return kOsResource;
  }
  // The broken read is reported only now, after its successor was posted, so one bad read does not
  // stop reception.
  if (!message) return kOsResource;
  *messageOut = message;
  return 0;
}

DWORD WaitForSignal(DWORD applId) {
  CapiSession* s = Find(applId);
  int index = s ? IndexOf(*s) : -1;
  DBGPrint(kTraceInfo, "CAPI_WAIT_FOR_SIGNAL (session %d ApplID: %d).", index, static_cast<int>(applId));
  if (!s || !s->inUse) return kInfoIllegalApplId;
  HANDLE events[2] = {s->releaseEvent, s->io->readOv.hEvent};
  // With both events signalled the lower index wins, so a release takes precedence over a waiting
  // message.
  DWORD r = WaitForMultipleObjects(2, events, FALSE, INFINITE);
  if (r == WAIT_OBJECT_0 + 1) {
    DBGPrint(kTraceInfo, "Wait for signal (session %d ApplID: %d): Message available.", index, static_cast<int>(applId));
    return 0;
  }
  // Any result other than the read event ends here, including a failed wait.
  DBGPrint(kTraceInfo, "Wait for signal (session %d ApplID: %d): CAPI_RELEASE called.", index, static_cast<int>(applId));
  return kInfoQueueEmpty;
}

DWORD GetManufacturer(char* text) {
  DBGPrint(kTraceInfo, "CAPI_GET_MANUFACTURER");
  HANDLE device = OpenDevice();
  if (device == INVALID_HANDLE_VALUE) {
    DBGPrint(kTraceError, "CAPI Get Manufacturer: Could not open CAPI driver.");
    return kNotInstalled;
  }
  std::uint8_t out[zelv::kManufacturerSize] = {};
  DWORD returned = 0;
  // On success with text from the device the return value is the byte count, not 0. The caller's
  // buffer must hold kManufacturerSize bytes, as the whole block is copied.
  DWORD status = Control(device, zelv::IOCTL_CAPI_GET_MANUFACTURER, nullptr, 0, out, sizeof out, &returned);
  CloseHandle(device);
  if (status) return InfoOf(status, kOsResource);
  if (returned == 0) {
    std::snprintf(text, zelv::kManufacturerSize, "%s", kFixedManufacturer);
    return 0;
  }
  out[sizeof out - 1] = 0;  // the text ends inside the caller's 64 bytes
  std::memcpy(text, out, sizeof out);
  return returned;
}

DWORD GetVersion(DWORD* capiMajor, DWORD* capiMinor, DWORD* manufacturerMajor, DWORD* manufacturerMinor) {
  // Answered from constants without opening the device; null pointers are skipped one by one.
  if (capiMajor) *capiMajor = 2;
  if (capiMinor) *capiMinor = 0;
  if (manufacturerMajor) *manufacturerMajor = kManufacturerMajor;
  if (manufacturerMinor) *manufacturerMinor = kManufacturerMinor;
  return 0;
}

DWORD GetSerialNumber(char* text) {
  if (!text) return 0;
  // Only the last seven digits are kept and leading zeros are lost: 123456789 gives "3456789" and
  // 20000005 gives "5". A serial number of 0 gives an empty text.
  DWORD serial = Shared()->serialNumber;
  if (serial)
    std::snprintf(text, zelv::kSerialSize, "%u", static_cast<unsigned>(serial % 10000000));
  else
    text[0] = 0;
  return 0;
}

DWORD GetProfile(void* profile, DWORD controller) {
  DBGPrint(kTraceInfo, "CAPI_GET_PROFILE (controller = %u).", static_cast<unsigned>(controller));
  DWORD result = 0;
  if (!profile) {
    result = kInfoBlockSizeTooSmall;
  } else if (HANDLE device = OpenDevice(); device == INVALID_HANDLE_VALUE) {
    DBGPrint(kTraceError, "CAPI Get Profile: Could not open driver. Err=%u", static_cast<unsigned>(GetLastError()));
    result = kOsResource;
  } else {
    std::uint8_t in[zelv::kProfileInputSize];
    PutU32(in, controller);
    std::uint8_t out[zelv::kProfileSize] = {};
    DWORD returned = 0;
    DWORD status = Control(device, zelv::IOCTL_CAPI_GET_PROFILE, in, sizeof in, out, sizeof out, &returned);
    CloseHandle(device);
    DBGPrint(kTraceInfo, "success = %s, %u bytes returned.", status == 0 ? "TRUE" : "FALSE",
             static_cast<unsigned>(returned));
    // The caller's profile is written only when the device returned it in full; on any failure it
    // stays unchanged.
    if (status == 0 && returned >= zelv::kProfileSize)
      std::memcpy(profile, out, zelv::kProfileSize);
    else
      result = InfoOf(status, kOsResource);
  }
  DBGPrint(result ? kTraceError : kTraceInfo, "CAPI_GET_PROFILE result = $%08X.", static_cast<unsigned>(result));
  return result;
}

DWORD Installed() {
  // Reports success without opening the device; a driver that cannot be opened shows up in
  // Register.
  DBGPrint(kTraceInfo, "CAPI_INSTALLED (%s).", "TRUE");
  return 0;
}

}  // namespace

// Initialised by position, so the order here must match the members of CapiBackEnd.
const CapiBackEnd kLocalBackEnd = {Attach,        Detach,          Thread,     Register,        Release,
                                   Put,           Get,             WaitForSignal, GetManufacturer, GetVersion,
                                   GetSerialNumber, GetProfile,    Installed};

}  // namespace capi2032
