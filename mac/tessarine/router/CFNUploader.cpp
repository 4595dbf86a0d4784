/*
 * Writes firmware to the router by one of two routes and reads the version it runs. UploadFirmware
 * is a state machine meant to be called repeatedly: one call loads the images and starts a task,
 * later calls poll the task's status, and a last one returns kUploadFinished. The task sends the
 * images through the CAPI bundle or over the serial device and shares a reference-counted
 * TUploadParams with the uploader. A serial port is closed in a further task whose state is kept
 * per process, so that a caller can wait for it or leave it behind.
 */
#include "mac/tessarine/router/CFNUploader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include <fcntl.h>

#include "mac/capibundle/CapiBundle.h"
#include "mac/tessarine/app/ApplicationState.h"
#include "platform/carbon/Events.h"
#include "platform/carbon/ResourceFile.h"
#include "platform/cf/CFBundle.h"
#include "platform/cf/CoreFoundation.h"
#include "platform/macsys/IOKitLib.h"
#include "platform/macsys/Multiprocessing.h"
#include "platform/macsys/SerialDevice.h"
#include "platform/macsys/BsdFiles.h"
#include "platform/world/World.h"

namespace tessarine {

namespace cb = capibundle;

// The task's parameter block; the task holds it as long as it runs, so an
// uploader that goes meanwhile leaves it valid.
struct CFNUploader::TUploadParams {
  // Detached resources, locked while the task sends from them. The resource file no longer owns
  // them, so the destructor disposes of them as plain handles.
  Handle first = nullptr;
  Handle second = nullptr;
  SInt32 status = kStatusRunning;  // written once, by the task at its end
  MPSemaphoreID pause = 0;
  ~TUploadParams() {
    if (first) DisposeHandle(first);
    if (second) DisposeHandle(second);
    if (pause) MPDeleteSemaphore(pause);
  }
};

namespace {

constexpr ResType kImageType = FourCC("FLM_");
constexpr ResIDT kVersionList = 128;
constexpr UInt32 kPollLimitTicks = 3600;
constexpr Duration kTwoSeconds = 2000;
constexpr Duration kPollPause = 17;  // about a tick between status polls

void Pause(MPSemaphoreID pause, Duration ms) { MPWaitOnSemaphore(pause, ms); }  // nothing signals it

// Sends one image in blocks and the empty block that ends it; the codes of a
// failing block and a failing end.
OSStatus SendImage(int image, Handle h, UInt32 refusedToo, OSStatus blockErr, OSStatus endErr) {
  // The master pointer is read once for the whole transfer, so the handle must be locked;
  // DoInitUpload does that.
  const UInt8* data = reinterpret_cast<const UInt8*>(*h);
  UInt32 size = static_cast<UInt32>(GetHandleSize(h));
  for (UInt32 at = 0; at < size; at += CFNUploader::kBlockSize) {
    UInt32 state = 0;
    // The last block is shorter when the size is no multiple of kBlockSize: two full blocks plus
    // 10 bytes give a third block of 10.
    UInt32 length = std::min(CFNUploader::kBlockSize, size - at);
    if (cb::SendFirmwareBlock(image, data + at, length, &state) != noErr || state == 5 || state == refusedToo)
      return blockErr;
  }
  UInt32 state = 0;
  // An image of size 0 skips the loop and sends just this closing block.
  if (cb::SendFirmwareBlock(image, nullptr, 0, &state) != noErr || state == 5 || state == refusedToo) return endErr;
  return noErr;
}

// Polls the router while it is busy (6), for at most 3,600 ticks.
OSStatus PollState(MPSemaphoreID pause, UInt32 wanted, OSStatus callErr, OSStatus stateErr) {
  UInt32 start = TickCount();
  // Starts as busy, so the result depends on what the router answers.
  UInt32 state = 6;
  while (true) {
    if (cb::GetFirmwareUploadStatus(&state) != noErr) return callErr;
    // At 60 ticks a second the limit is about one minute. A timeout leaves the state at 6, which
    // is not a wanted state for either caller, so it comes back as stateErr.
    if (state != 6 || TickCount() - start > kPollLimitTicks) break;
    Pause(pause, kPollPause);
  }
  return state == wanted ? OSStatus{noErr} : stateErr;
}

OSStatus DRVUpload(CFNUploader::TUploadParams& p) {
  UInt32 state = 0;
  // State 5 counts as a refusal here and in every block; each image has one further refusing
  // state, 1 for the first and 3 for the second.
  if (cb::StartFirmwareUpload(&state) != noErr || state == 5) return CFNUploader::kErrDRVStart;
  Pause(p.pause, kTwoSeconds);
  if (OSStatus e = SendImage(1, p.first, 1, CFNUploader::kErrDRVFirstBlock, CFNUploader::kErrDRVFirstEnd)) return e;
  // The second image may not be sent until the router has left the busy state and reports 2; after
  // the second image the expected state is 0.
  if (OSStatus e = PollState(p.pause, 2, CFNUploader::kErrDRVFirstPoll, CFNUploader::kErrDRVFirstState)) return e;
  Pause(p.pause, kTwoSeconds);
  if (OSStatus e = SendImage(2, p.second, 3, CFNUploader::kErrDRVSecondBlock, CFNUploader::kErrDRVSecondEnd)) return e;
  if (OSStatus e = PollState(p.pause, 0, CFNUploader::kErrDRVSecondPoll, CFNUploader::kErrDRVSecondState)) return e;
  return noErr;
}

OSStatus DRVUploadThread(void* param) {
  // Takes over the heap-allocated reference made by DoInitUpload. It is released on every return,
  // and if the uploader is gone by then, that also frees the images.
  std::unique_ptr<std::shared_ptr<CFNUploader::TUploadParams>> hold(
      static_cast<std::shared_ptr<CFNUploader::TUploadParams>*>(param));
  CFNUploader::TUploadParams& p = **hold;
  OSStatus e = DRVUpload(p);
  // A failure is stored as the status itself, so error codes must differ from kStatusRunning and
  // kStatusDone. Nothing may change the block after this, since the uploader acts on the value as
  // soon as it sees it.
  p.status = e == noErr ? CFNUploader::kStatusDone : e;
  return noErr;
}

// The close task's state, one per process.
struct TCloseState {
  MPSemaphoreID semaphore = 0;  // signalled when the close returned
  bool running = false;         // a close task that nobody has waited for
};
TCloseState& CloseState() { return emu::CurrentProcess()->Local<TCloseState>("tessarine.serial-close"); }

// The close task's parameter carries the descriptor and the semaphore
// itself, so that a task the world never ran leaves nothing behind.
static_assert(sizeof(std::uintptr_t) >= 8);
void* CloseParam(int fd, MPSemaphoreID semaphore) {
  // The semaphore goes into the upper 32 bits and the descriptor into the lower: semaphore 7 and
  // descriptor 12 give 0x000000070000000C. The inner cast to 32 bits keeps a sign extension out of
  // the upper half.
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(semaphore) << 32 | static_cast<std::uint32_t>(fd));
}

OSStatus CDCCloseThread(void* param) {
  auto bits = reinterpret_cast<std::uintptr_t>(param);
  // Closing a serial device can block while output drains, which is why it happens in a task of
  // its own.
  bsd::close(static_cast<int>(static_cast<std::uint32_t>(bits)));
  MPSignalSemaphore(static_cast<MPSemaphoreID>(bits >> 32));  // a semaphore deleted meanwhile is no error here
  return noErr;
}

constexpr std::size_t kAnswerBuffer = 254;

// Reads one answer: until a read returns nothing or what came so far ends
// with a carriage return or line feed; the bytes, or -1 on a read error.
ssize_t ReadAnswer(int fd, char* buffer, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = bsd::read(fd, buffer + got, size - got);
    if (n < 0) return -1;
    // With the settings from OpenSerialPort a read returns 0 after a second of silence, so this
    // ends the answer and is no error.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (buffer[got - 1] == '\r' || buffer[got - 1] == '\n') break;
  }
  return static_cast<ssize_t>(got);
}

bool Contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

// Writes all bytes in one write: the write error, the short-write error or 0.
OSStatus WriteAll(int fd, const void* data, std::size_t size, OSStatus writeErr, OSStatus shortErr) {
  ssize_t n = bsd::write(fd, data, size);
  if (n < 0) return writeErr;
  // A short write is not continued; the transfer fails instead.
  return static_cast<std::size_t>(n) < size ? shortErr : OSStatus{noErr};
}

OSStatus CDCUpload(CFNUploader::TUploadParams& p, int fd) {
  bool ready = false;
  // Repeats the command until an answer contains the expected text, at most five times; a silent
  // router costs about a second per attempt.
  for (int attempt = 0; attempt < 5 && !ready; ++attempt) {
    if (OSStatus e = WriteAll(fd, "AT**\r", 5, CFNUploader::kErrDownloadWrite, CFNUploader::kErrDownloadShortWrite))
      return e;
    char answer[kAnswerBuffer];
    ssize_t n = ReadAnswer(fd, answer, sizeof answer);
    if (n < 0) return CFNUploader::kErrDownloadRead;
    ready = Contains(std::string_view(answer, static_cast<std::size_t>(n)), "Download Init");
  }
  if (!ready) return CFNUploader::kErrNoDownloadInit;
  // The images may follow only after the router has announced that it is ready, and a pause
  // precedes each of them.
  Pause(p.pause, kTwoSeconds);
  if (OSStatus e = WriteAll(fd, *p.first, static_cast<std::size_t>(GetHandleSize(p.first)),
                            CFNUploader::kErrFirstImageWrite, CFNUploader::kErrFirstImageShortWrite))
    return e;
  Pause(p.pause, kTwoSeconds);
  if (OSStatus e = WriteAll(fd, *p.second, static_cast<std::size_t>(GetHandleSize(p.second)),
                            CFNUploader::kErrSecondImageWrite, CFNUploader::kErrSecondImageShortWrite))
    return e;
  // The report is searched in a window of the last answers, so a router
  // that prints much progress first is still understood.
  std::string report;
  // A silent router is given about 45 seconds: 30 rounds of a one-second read and a 500 ms pause.
  for (int attempt = 0; attempt < 30; ++attempt) {
    char answer[kAnswerBuffer];
    ssize_t n = ReadAnswer(fd, answer, sizeof answer);
    if (n < 0) return CFNUploader::kErrReportRead;
    report.append(answer, static_cast<std::size_t>(n));
    // Keeps the newest 254 bytes: 200 held and 100 new make 300, so the oldest 46 are dropped.
    if (report.size() > kAnswerBuffer) report.erase(0, report.size() - kAnswerBuffer);
    if (Contains(report, "Device suc")) return noErr;
    Pause(p.pause, 500);
  }
  return CFNUploader::kErrNoSuccessReport;
}

OSStatus CDCUploadThread(void* param) {
  std::unique_ptr<std::shared_ptr<CFNUploader::TUploadParams>> hold(
      static_cast<std::shared_ptr<CFNUploader::TUploadParams>*>(param));
  CFNUploader::TUploadParams& p = **hold;
  char path[256];
  if (CFNUploader::CheckDeviceCDC(path, sizeof path) != noErr) {
    p.status = CFNUploader::kErrNoRouterDevice;
    return noErr;
  }
  struct ::termios saved {};
  int fd = -1;
  // On failure OpenSerialPort has already closed the descriptor, so there is nothing to clean up
  // here.
  if (CFNUploader::OpenSerialPort(path, &saved, &fd) != noErr) {
    p.status = CFNUploader::kErrSerialOpenUpload;
    return noErr;
  }
  OSStatus e = CDCUpload(p, fd);
  // Runs after success and failure alike, so the port gets its old settings back in both cases.
  CFNUploader::CloseSerialPort(fd, &saved);
  // Success is reported two seconds late, an error at once.
  if (e == noErr) Pause(p.pause, kTwoSeconds);
  p.status = e == noErr ? CFNUploader::kStatusDone : e;
  return noErr;
}

void LoaderString(SInt16 item, Str255 text) { GetIndString(text, MapResID(kLoaderStrings, FourCC("STR#")), item); }

}  // namespace

CFNUploader::CFNUploader() = default;
CFNUploader::~CFNUploader() = default;

// Returns 0 when no upload has been started or the last start failed.
SInt32 CFNUploader::GetStatus() const { return mParams ? mParams->status : 0; }

SInt16 CFNUploader::OpenFirmwareFile(bool chosen, FSSpec& spec, OSStatus* error, OSStatus chosenErr, OSStatus openErr,
                                     OSStatus missingErr) {
  if (!chosen) {
    // The built-in firmware is a resource file in the application's own bundle, and its location
    // replaces whatever spec held.
    CFURLRef url = CFBundleCopyResourceURL(CFBundleGetMainBundle(), CFSTR("FN2Firmware"), CFSTR("srec"), nullptr);
    FSRef ref{};
    bool found = url && CFURLGetFSRef(url, &ref) &&
                 FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr) == noErr;
    // The URL comes from a Copy function, so it has to be released whether or not the file was
    // found.
    if (url) CFRelease(url);
    if (!found) {
      *error = missingErr;
      return -1;
    }
  }
  SInt16 ref = FSpOpenResFile(&spec, fsRdPerm);
  // The error is written on failure only. On success the opened file has become the current
  // resource file, so callers save the old one first and restore it.
  if (ref < 0) *error = chosen ? chosenErr : openErr;
  return ref;
}

OSStatus CFNUploader::GetFirmwareFileVersion(bool chosen, const FSSpec& chosenSpec, SInt16 kind, Str255 text) {
  SInt16 saved = CurResFile();
  // Works on a copy, because OpenFirmwareFile may overwrite the spec.
  FSSpec spec = chosenSpec;
  OSStatus err = noErr;
  SInt16 ref = OpenFirmwareFile(chosen, spec, &err, kErrFileVersionChosen, kErrFileVersionBuiltIn, kErrFileVersionBuiltIn);
  if (ref < 0) return err;
  // Reads from the file just opened: string 1 for kind 0, string 2 for any other kind.
  GetIndString(text, kVersionList, static_cast<SInt16>(kind == 0 ? 1 : 2));
  CloseResFile(ref);
  UseResFile(saved);
  return noErr;
}

OSStatus CFNUploader::GetFNFirmwareVersionDRV(Str255 text) {
  Str255 answer{};
  if (cb::GetFirmwareVersion(cb::kRouterBundle, 1, answer) != noErr) return kErrVersionRequest;
  // A version of exactly "0" is replaced by a text from the loader's strings.
  if (answer[0] == 1 && answer[1] == '0') {
    LoaderString(13, text);
    return noErr;
  }
  std::string t(reinterpret_cast<const char*>(answer + 1), answer[0]);
  // Cut to 255 characters so that the length fits the Pascal string's length byte; an answer of
  // "123" becomes "123 (DRV) ".
  t = (t + " (DRV) ").substr(0, 255);
  text[0] = static_cast<unsigned char>(t.size());
  std::memcpy(text + 1, t.data(), t.size());
  return noErr;
}

OSStatus CFNUploader::DoInitUpload(bool cdc) {
  if (mParams && mParams->status == kStatusRunning) return kErrUploadTask;  // one upload at a time
  // This drops the uploader's reference only; the task has reported its end but may still hold its
  // own for a moment.
  mParams.reset();  // the previous upload's images go
  SInt16 saved = CurResFile();
  OSStatus err = noErr;
  SInt16 ref = OpenFirmwareFile(mFileChosen, mSpec, &err, kErrChosenFileOpen, kErrBuiltInFileOpen, kErrBuiltInFileMissing);
  if (ref < 0) return err;
  // Held locally until the task runs, so each failure below frees whatever was loaded when the
  // function returns.
  auto params = std::make_shared<TUploadParams>();
  params->first = Get1Resource(kImageType, 128);
  if (!params->first) err = kErrFirstImageMissing;
  if (err == noErr) {
    // Detaching keeps the image alive when the resource file is closed below, and locking keeps it
    // from moving while the task reads it.
    DetachResource(params->first);
    HLock(params->first);
    // Both kinds share the first image, 128; the second is 129 for kind 0 and 130 otherwise.
    params->second = Get1Resource(kImageType, static_cast<ResIDT>(mKind == 0 ? 129 : 130));
    if (!params->second) err = kErrSecondImageMissing;
  }
  if (err == noErr) {
    DetachResource(params->second);
    HLock(params->second);
    params->status = kStatusRunning;
    if (MPCreateSemaphore(1, 0, &params->pause) != noErr) err = kErrPauseSemaphore;
  }
  if (err == noErr) {
    // The task needs a reference of its own, passed through a plain pointer; the task deletes it,
    // or the next lines do if no task was created.
    auto* hold = new std::shared_ptr<TUploadParams>(params);
    MPTaskID task = 0;
    if (MPCreateTask(cdc ? &CDCUploadThread : &DRVUploadThread, hold, 0, 0, nullptr, nullptr, 0, &task) != noErr) {
      delete hold;
      err = kErrUploadTask;
    } else {
      // Set only once the task exists, so after a failed start there is no status left to poll.
      mParams = params;
    }
  }
  // Closing is allowed even while the task runs, since the images no longer belong to the file.
  CloseResFile(ref);
  UseResFile(saved);
  return err;
}

// Returns noErr while there is more to do, kUploadFinished once at the end, or an error. The route
// is used only by the call that starts the task.
OSStatus CFNUploader::UploadFirmware(bool cdc) {
  switch (mUploadState) {
    case 1: {
      OSStatus err = DoInitUpload(cdc);
      // The state stays at 1, so a later call tries the start again.
      if (err != noErr) return err;
      mUploadState = 2;
      return noErr;
    }
    case 2: {
      SInt32 status = GetStatus();
      if (status == kStatusDone) {
        mUploadState = 3;
        return noErr;
      }
      if (status == kStatusRunning) return noErr;
      // Back to the start before the error is returned, so the same uploader can be used for
      // another attempt.
      mUploadState = 1;
      return status;
    }
    // Success is thus reported one call after the task was seen to be done, and the uploader is
    // ready for the next upload.
    default: mUploadState = 1; return kUploadFinished;
  }
}

OSStatus CFNUploader::CheckDeviceCDC(char* path, std::size_t size) {
  CFMutableDictionaryRef matching = IOServiceMatching("IOSerialBSDClient");
  if (!matching) return kErrNoRouterDevice;
  CFDictionarySetValue(matching, CFSTR("IOSerialBSDClientType"), CFSTR("IOModemSerialStream"));
  io_iterator_t services = IO_OBJECT_NULL;
  // This call consumes the reference to the matching dictionary, so it is not released here on
  // either outcome.
  if (IOServiceGetMatchingServices(kIOMasterPortDefault, matching, &services) != KERN_SUCCESS) return kErrNoRouterDevice;
  OSStatus result = kErrNoRouterDevice;
  while (io_object_t service = IOIteratorNext(services)) {
    io_registry_entry_t parent = IO_OBJECT_NULL;
    bool router = false;
    if (IOObjectConformsTo(service, "IOSerialBSDClient") &&
        IORegistryEntryGetParentEntry(service, kIOServicePlane, &parent) == KERN_SUCCESS) {
      // The product name is a property of the parent entry, not of the serial service itself.
      CFTypeRef name = IORegistryEntryCreateCFProperty(parent, CFSTR("Product Name"), nullptr, 0);
      // The type is checked before the cast, and two spellings of the name are accepted.
      router = name && CFGetTypeID(name) == CFStringGetTypeID() &&
               (CFStringCompare(static_cast<CFStringRef>(name), CFSTR("Fennowagon II"), 0) == kCFCompareEqualTo ||
                CFStringCompare(static_cast<CFStringRef>(name), CFSTR("FennoWagon II"), 0) == kCFCompareEqualTo);
      if (name) CFRelease(name);
      IOObjectRelease(parent);
    }
    if (router) {
      CFTypeRef device = IORegistryEntryCreateCFProperty(service, CFSTR("IOCalloutDevice"), nullptr, 0);
      bool ok = device && CFGetTypeID(device) == CFStringGetTypeID();
      // With a null path or size 0 the function just tells whether a router is present; otherwise
      // a path that does not fit the buffer makes this service fail and the search goes on.
      if (ok && path && size)
        ok = CFStringGetCString(static_cast<CFStringRef>(device), path, static_cast<CFIndex>(size), kCFStringEncodingASCII);
      if (device) CFRelease(device);
      if (ok) result = noErr;
    }
    IOObjectRelease(service);
    // The service is released before leaving the loop, so the first router found ends the search
    // without a leak.
    if (result == noErr) break;
  }
  IOObjectRelease(services);
  return result;
}

OSStatus CFNUploader::OpenSerialPort(const char* path, struct ::termios* saved, int* fd) {
  // Non-blocking mode keeps the open itself from waiting for a carrier signal.
  int d = bsd::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (d < 0) return kErrSerialOpen;
  OSStatus err = noErr;
  struct ::termios raw {};
  // Clears the non-blocking flag again, so that reads wait as the timeout below sets it.
  if (bsd::fcntl(d, F_SETFL, 0) < 0) {
    err = kErrSerialBlocking;
  } else if (bsd::tcgetattr(d, saved) < 0) {
    err = kErrSerialGetSettings;
  } else {
    // The changes are made on a copy; the untouched settings stay in saved for CloseSerialPort.
    raw = *saved;
    cfmakeraw(&raw);
    raw.c_cflag |= CREAD | CLOCAL;
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ISIG | ICANON);
    // With a minimum of 0 and a time of 10 tenths, a read returns as soon as bytes arrive, or with
    // 0 after one second. The read loops in this file rely on this to end.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 10;
    if (bsd::tcsetattr(d, TCSANOW, &raw) < 0) err = kErrSerialSetSettings;
  }
  if (err != noErr) {
    bsd::close(d);
    return err;
  }
  *fd = d;
  return noErr;
}

void CFNUploader::CloseSerialPort(int fd, const struct ::termios* saved) {
  // The settings have to be restored while the descriptor is still open, so this comes before the
  // close task starts.
  bsd::tcsetattr(fd, TCSANOW, saved);
  TCloseState& s = CloseState();
  // A fresh semaphore for every close: a close task left behind signals
  // its own, which is gone.
  if (s.semaphore) MPDeleteSemaphore(s.semaphore);
  s.semaphore = 0;
  MPCreateSemaphore(1, 0, &s.semaphore);
  // From here the task owns the descriptor. If it cannot be created, the port is closed on the
  // spot and the caller may have to wait for that.
  if (MPCreateTask(&CDCCloseThread, CloseParam(fd, s.semaphore), 0, 0, nullptr, nullptr, 0, nullptr) != noErr) {
    bsd::close(fd);
    return;
  }
  s.running = true;
}

bool CFNUploader::CloseTaskRunning() { return CloseState().running; }

// Returns true at once when no close is pending. A timeout leaves the flag set, so the caller may
// wait again.
bool CFNUploader::WaitForCloseTask(Duration timeout) {
  TCloseState& s = CloseState();
  if (!s.running) return true;
  if (MPWaitOnSemaphore(s.semaphore, timeout) != noErr) return false;
  s.running = false;
  return true;
}

// The task itself goes on; its semaphore stays until the next close replaces it.
void CFNUploader::DetachCloseTask() { CloseState().running = false; }

OSStatus CFNUploader::ReadFNFWVersionCDC(int fd, const char* command, Str255 text) {
  char answer[kAnswerBuffer];
  std::size_t got = 0;
  std::size_t length = std::strlen(command);
  // The command is repeated only while nothing at all has come back, four times at most.
  for (int attempt = 0; attempt < 4 && got == 0; ++attempt) {
    ssize_t w = bsd::write(fd, command, length);
    if (w < 0) return -1;
    if (static_cast<std::size_t>(w) < length) return -2;
    // Collects until a second of silence or a full buffer instead of stopping at a line end, so an
    // echoed command does not pass for the whole answer.
    while (got < sizeof answer) {
      ssize_t n = bsd::read(fd, answer + got, sizeof answer - got);
      if (n < 0) return -3;
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
  }
  std::string_view a(answer, got);
  std::size_t dollar = a.find('$');
  if (dollar == std::string_view::npos) return -4;
  // Searching from the dollar sign skips earlier line ends: "ATI3\r$1234\r" gives 1234 and the
  // text "1234 (CDC) ".
  std::size_t cr = a.find('\r', dollar);
  if (cr == std::string_view::npos) return -5;
  unsigned long number = 0;
  // Stops at the first character that is no digit, and after nine digits at most when the number
  // has no leading zeros, so it cannot overflow. A dollar sign with no digit behind it gives 0.
  for (std::size_t i = dollar + 1; i < cr && a[i] >= '0' && a[i] <= '9' && number < 100000000; ++i)
    number = number * 10 + static_cast<unsigned long>(a[i] - '0');
  std::string t = std::to_string(number) + " (CDC) ";
  text[0] = static_cast<unsigned char>(t.size());
  std::memcpy(text + 1, t.data(), t.size());
  return noErr;
}

OSStatus CFNUploader::GetFNFirmwareVersionCDC(Str255 text) {
  char path[256];
  if (CheckDeviceCDC(path, sizeof path) != noErr) return kErrNoRouterDevice;
  struct ::termios saved {};
  int fd = -1;
  if (OpenSerialPort(path, &saved, &fd) != noErr) return kErrSerialOpenVersion;
  OSStatus err = ReadFNFWVersionCDC(fd, "ATI3\r", text);
  // -4 means that no dollar sign came and has a text of its own; the other failures share one.
  if (err == -4) LoaderString(14, text);
  else if (err != noErr) LoaderString(15, text);
  CloseSerialPort(fd, &saved);
  // A failed read still returns noErr with that text in place of a version; errors are returned
  // only when the device is missing or cannot be opened.
  return noErr;
}

}  // namespace tessarine
