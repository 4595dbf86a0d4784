/*
 * Brings the driver's trace lines into a text view and a log file. TraceOn starts a task that
 * fetches lines and appends them to a buffer; SpendTime, called repeatedly on the main thread,
 * moves the buffer into the view about once a second. The task has log lines written by a remote
 * call into the owning process. Both sides meet in the Run object, with a critical region around
 * the buffer and semaphores for "room" and "ended". InitAll has to load the bundle before tracing
 * starts.
 */
#include "mac/lumetrace/CDriver.h"

#include <cstring>
#include <exception>

#include "platform/carbon/Events.h"
#include "platform/cf/CFBundle.h"
#include "platform/cf/CFURL.h"
#include "platform/macsys/BsdFiles.h"
#include "platform/world/World.h"

namespace lumetrace {

namespace cb = capibundle;

namespace {
struct Kind {
  EDeviceKind kind = kDeviceNone;
};
// Kept per process, so each running program has its own kind, starting with kDeviceNone.
Kind& KindState() { return emu::CurrentProcess()->Local<Kind>("lumetrace.kind"); }

// The view breaks lines with '\r', the log file with '\n', hence two forms of each banner.
const char kViewStarted[] = "\r-----  Zelvanour log started  ------\r";
const char kFileStarted[] = "\n-----  Zelvanour log started  -------\n";
const char kViewEnded[] = "\r----- Zelvanour log terminated ------\r";
const char kFileEnded[] = "\n----- Zelvanour log terminated ------\n";

// The folder of the application bundle, with its '/'.
std::string ApplicationFolder() {
  CFURLRef url = CFBundleCopyBundleURL(CFBundleGetMainBundle());
  if (!url) return {};
  UInt8 path[1024] = {0};
  bool ok = CFURLGetFileSystemRepresentation(url, true, path, sizeof path);
  CFRelease(url);
  if (!ok) return {};
  std::string p(reinterpret_cast<const char*>(path));
  // Cuts the bundle's own name but keeps the slash: "/Applications/Some.app" gives
  // "/Applications/". An empty result makes TraceOn go without a log file.
  std::size_t slash = p.rfind('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
}
}  // namespace

EDeviceKind GetDeviceKind() { return KindState().kind; }
void SetDeviceKind(EDeviceKind kind) { KindState().kind = kind; }
// Anything but the router, kDeviceNone included, gets the ISDN name.
const char* BundleNameOf(EDeviceKind kind) { return kind == kDeviceRouter ? "Fennowagon.bundle" : "ZelvanourISDN.bundle"; }
const char* LogNameOf(EDeviceKind kind) { return kind == kDeviceRouter ? "Fennowagon.log" : "Zelvanour.log"; }

// What the task and the driver share; the task keeps it alive.
struct CDriver::Run {
  std::unique_ptr<char[]> buffer;
  // The number of bytes waiting in the buffer, and so also the offset of the next write.
  std::size_t lastEntry = 0;
  bool isEmpty = true;
  MPCriticalRegionID region = 0;
  MPSemaphoreID ended = 0;
  MPSemaphoreID room = 0;  // signalled by each transfer into the view
  std::FILE* log = nullptr;
  cb::EBundleType bundle = cb::kISDNBundle;
  // Holds a line of up to 255 characters and its terminating zero.
  char message[257] = {};  // the line the main thread writes to the log
  bool stop = false;
  bool done = true;
};

CDriver::CDriver(WTextView* view, LView* scroller) : mTextView(view), mScroller(scroller) {
  ThrowIfNil_(view);
  ThrowIfNil_(scroller);
  mRun = std::make_shared<Run>();
  mRun->buffer.reset(new char[kTraceBufferSize]());
  MPCreateCriticalRegion(&mRun->region);
  mOldTickCount = TickCount();
}

CDriver::~CDriver() {
  // Trace off, the task ended, the banner, the log closed: once.
  if (mBound) cb::SwitchTraceOff(mBundle);
  EndTask();
  // After TraceOff both conditions are false, so the closing banner does not appear twice.
  if (mIsTraceing || mRun->log) Insert(kViewEnded);
  mIsTraceing = false;
  StopRepeating();
  CloseLog();
  MPDeleteCriticalRegion(mRun->region);
}

bool CDriver::HasLogFile() const { return mRun->log != nullptr; }
bool CDriver::TaskRunning() const { return mTaskID && !mRun->done && MPTaskIsRunning(mTaskID); }

OSStatus CDriver::InitAll(const char* bundleName) { return LoadCAPILib(bundleName); }

OSStatus CDriver::LoadCAPILib(const char* bundleName) {
  mBundle = std::strcmp(bundleName, "Fennowagon.bundle") == 0 ? cb::kRouterBundle : cb::kISDNBundle;
  OSStatus err = cb::LoadUserLib(mBundle);
  if (err != noErr) return err;
  // A result other than 0 means failure; the library is unloaded again, and mBound stays false so
  // that the destructor does not switch off a trace on it.
  if (cb::CAPI_Installed(mBundle) != 0) {
    cb::UnloadUserLib(mBundle);
    return cb::kErrEntryPointMissing;
  }
  mBound = true;
  return noErr;
}

void CDriver::Insert(const std::string& text) {
  // New lines always go at the end, wherever the user put the insertion point.
  mTextView->SetSelection(mTextView->GetTextLength(), mTextView->GetTextLength());
  mTextView->Insert(text);
  mTextView->Refresh();
}

void CDriver::CloseLog() {
  // Without an open log this does nothing, so callers need not check first.
  if (!mRun->log) return;
  std::fputs(kFileEnded, mRun->log);
  std::fflush(mRun->log);
  std::fclose(mRun->log);
  mRun->log = nullptr;
}

void CDriver::TraceOn() {
  // A run still going (its trace-on was refused, or it was never stopped) ends first.
  EndTask();
  CloseLog();
  EDeviceKind kind = GetDeviceKind();
  std::string folder = ApplicationFolder();
  // Opened for appending, so earlier sessions stay in the file. If no file can be opened, the
  // trace goes to the view alone.
  if (kind != kDeviceNone && !folder.empty()) mRun->log = bsd::fopen((folder + LogNameOf(kind)).c_str(), "a");
  Insert(kViewStarted);
  if (mRun->log) {
    std::fputs(kFileStarted, mRun->log);
    std::fflush(mRun->log);
  }
  mIsTraceing = cb::SwitchTraceOn(mBundle) == noErr;
  mRun->bundle = mBundle;
  mRun->stop = false;
  // Set before the task is created: a task that ended at once would otherwise have its own "done"
  // overwritten.
  mRun->done = false;
  // Made once and reused by later runs. The maximum of 1 keeps repeated signals from piling up.
  if (!mRun->ended) MPCreateSemaphore(1, 0, &mRun->ended);
  if (!mRun->room) MPCreateSemaphore(1, 0, &mRun->room);
  // The task receives its own shared pointer, which keeps the Run alive even if the driver goes
  // first. TraceThread deletes it, or the failure branch below if no task was created.
  auto* held = new std::shared_ptr<Run>(mRun);
  if (MPCreateTask(&CDriver::TraceThread, held, 0, 0, nullptr, nullptr, 0, &mTaskID) != noErr) {
    delete held;
    mRun->done = true;
    mTaskID = 0;
    mIsTraceing = false;
    return;
  }
  StartRepeating();
}

void CDriver::TraceOff() {
  cb::SwitchTraceOff(mBundle);
  mIsTraceing = false;
  // The task is ended before the log is closed, because its lines are written there.
  EndTask();
  Insert(kViewEnded);
  StopRepeating();
  CloseLog();
}

// Waits at most 100 times 50 ms, about five seconds, and not at all while an exception is
// unwinding.
void CDriver::EndTask() {
  if (!mTaskID) return;
  mRun->stop = true;
  // Wakes a task that waits for buffer space, so it sees the stop flag at once.
  if (mRun->room) MPSignalSemaphore(mRun->room);
  // Trace off makes the task's pending request fail; a bundle that hangs is
  // waited for a few seconds, and the task finds the stop flag when it returns.
  if (std::uncaught_exceptions() == 0)
    for (int i = 0; i < 100 && !mRun->done && MPTaskIsRunning(mTaskID); ++i) MPWaitOnSemaphore(mRun->ended, 50);
  mTaskID = 0;
}

void* CDriver::WriteLogLine(void* param) {
  auto* run = static_cast<Run*>(param);
  // Checked again here because a stop may have come between fetching the line and this call.
  if (run->log && !run->stop) {
    std::fprintf(run->log, "%s\n", run->message);
    std::fflush(run->log);
  }
  return nullptr;
}

OSStatus CDriver::TraceThread(void* param) {
  std::unique_ptr<std::shared_ptr<Run>> held(static_cast<std::shared_ptr<Run>*>(param));
  Run& run = **held;
  // Its destructor runs on every way out of the task and reports the end to EndTask. It is
  // declared after held, so it is destroyed first, while the Run still exists.
  struct Done {
    Run& run;
    ~Done() {
      run.done = true;
      if (run.ended) MPSignalSemaphore(run.ended);
    }
  } done{run};
  while (!run.stop) {
    // Only with room for a whole line: the next transfer into the view makes it.
    while (!run.stop && kTraceBufferSize - run.lastEntry < 257) MPWaitOnSemaphore(run.room, 100);
    if (run.stop) break;
    cb::TraceEntry entry;
    // An error ends the task, which is how switching the trace off releases a pending request.
    if (cb::GetNextTraceLine(run.bundle, 0, &entry) != noErr || run.stop) break;
    // At most 255 characters are taken, even without a terminator. With the '\r' that makes 256
    // bytes, within the 257 found free above.
    std::size_t n = strnlen(entry.messageStr, 255);
    MPEnterCriticalRegion(run.region, kDurationForever);
    std::memcpy(run.buffer.get() + run.lastEntry, entry.messageStr, n);
    run.lastEntry += n;
    run.buffer[run.lastEntry++] = '\r';
    run.isEmpty = false;
    MPExitCriticalRegion(run.region);
    std::memcpy(run.message, entry.messageStr, n);
    run.message[n] = 0;
    // The call returns only after the line has been handled, so message can be reused for the next
    // one.
    MPRemoteCall(&CDriver::WriteLogLine, &run, kMPOwningProcessRemoteContext);
  }
  return noErr;
}

void CDriver::SpendTime(const EventRecord&) {
  UInt32 now = TickCount();
  // 60 ticks are about a second. The unsigned difference also holds when the counter wraps: from
  // 0xFFFFFFF0 to 0x2C is 60.
  if (now - mOldTickCount < 60) return;
  mOldTickCount = now;
  if (mRun->isEmpty) return;
  MPEnterCriticalRegion(mRun->region, kDurationForever);
  Insert(std::string(mRun->buffer.get(), mRun->lastEntry));
  mTextView->ScrollToEnd();
  // Reset inside the critical region, so the task's next line starts at the front and none is lost
  // between copying and clearing.
  mRun->lastEntry = 0;
  mRun->isEmpty = true;
  MPExitCriticalRegion(mRun->region);
  // Tells a task that stopped for lack of space that the buffer is empty again.
  if (mRun->room) MPSignalSemaphore(mRun->room);
}

}  // namespace lumetrace
