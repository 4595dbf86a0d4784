/*
 * Fetches trace lines from a bundle in a separate task and shows them in a text view. TraceOn
 * opens the log file, switches the trace on and starts the task, which writes a line to the log
 * first and then appends it to a pending buffer. SpendTime drains that buffer through the filter
 * into the view. Task and tracer share one Run: its critical region guards changes to the buffer,
 * the room semaphore wakes a task that waits for space, and ended tells that the task has left.
 * TraceTerminate switches the trace off, sets the stop flag, waits a bounded time and closes the
 * log.
 */
#include "mac/tessarine/trace/CTracer.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

#include "mac/capibundle/PascalStrings.h"
#include "mac/tessarine/app/ApplicationState.h"
#include "platform/carbon/Events.h"
#include "platform/carbon/Resources.h"
#include "platform/macsys/Folders.h"
#include "platform/world/World.h"

namespace tessarine {

namespace cb = capibundle;

namespace {

struct FollowState {
  bool on = true;
};
FollowState& Follow() { return emu::CurrentProcess()->Local<FollowState>("tessarine.followend"); }

// Both texts begin with the "Lumetrace:" prefix, and their letters in the controller, tag and mark
// columns match nothing, so LinePasses lets them through under any filter setting.
const char kTaskWriteError[] = "Lumetrace: I/O Error in TraceThread() FSWrite\r";
const char kTaskAborted[] = "Lumetrace: I have aborted fetching data\r";

// The CR at both ends puts the banner on a line of its own, even after text that lacks a line end.
// It has no colons in the marked columns, so LinePasses rejects it when log text is filtered.
std::string Banner(cb::EBundleType type, const char* what, int dashes) {
  return std::string("\r-----  ") + (type == cb::kRouterBundle ? "Fennowagon" : "Zelvanour") + " log " + what + "  " +
         std::string(static_cast<std::size_t>(dashes), '-') + "\r";
}

}  // namespace

bool FollowEnd() { return Follow().on; }
void SetFollowEnd(bool on) { Follow().on = on; }

// What the trace task and the tracer share. The task holds it too: a task
// still inside the bundle when the tracer goes finds the stop flag set and
// touches nothing else.
struct CTracer::Run {
  std::unique_ptr<char[]> pending;
  UInt32 used = 0;
  // Lets SpendTime return without entering the region when there is nothing to drain.
  bool empty = true;
  MPCriticalRegionID region = 0;
  MPSemaphoreID ended = 0;
  // Signalled after the buffer is emptied, and by TraceTerminate so that a waiting task sees the
  // stop flag at once.
  MPSemaphoreID room = 0;
  // Zero means no log file: the task then skips its writes and still fills the pending buffer.
  SInt16 logFile = 0;
  cb::EBundleType type = cb::kISDNBundle;
  bool stop = false;
  bool done = false;
};

CTracer::CTracer(WTextView* view, TTessarData* data) {
  ThrowIfNil_(view);
  ThrowIfNil_(data);
  SetTextView(view);
  mBundleType = data->deviceKind == kDeviceRouter ? cb::kRouterBundle : cb::kISDNBundle;
  mRun = std::make_shared<Run>();
  mRun->pending.reset(new (std::nothrow) char[kPendingBufferSize]());
  mFilterBuffer.reset(new (std::nothrow) char[kFilterBufferSize]());
  if (!mRun->pending || !mFilterBuffer) Throw_(FourCC("nilP"));
  mRun->type = mBundleType;
  mLastDrain = TickCount();
  // The region has to exist before TraceOn starts the task that enters it.
  MPCreateCriticalRegion(&mRun->region);
  TraceOn();
}

CTracer::~CTracer() {
  TraceTerminate();
  if (mRun->region) MPDeleteCriticalRegion(mRun->region);
}

bool CTracer::HasLogFile() const { return mRun && mRun->logFile != 0; }

std::string CTracer::LogName() const {
  FSSpec spec;
  return GetFSSpec(&spec) ? cb::PToString(spec.name) : std::string();
}

UInt32 CTracer::PendingBytes() const { return mRun ? mRun->used : 0; }

// ---- the log file ---------------------------------------------------------------------------

OSErr CTracer::FSpEnterDirectory(FSSpec* spec) {
  SInt32 dirID = 0;
  Boolean isDirectory = false;
  if (OSErr e = FSpGetDirectoryID(spec, &dirID, &isDirectory)) return e;
  if (!isDirectory) return dirNFErr;
  // Inside the folder: items are named in it from now on.
  spec->parID = dirID;
  spec->name[0] = 0;
  return noErr;
}

// The spec must already point inside the parent folder. On success it names the child but is not
// yet inside it, so CreateLogfile calls FSpEnterDirectory next; on an error it is left as it was.
// A plain file of that name is found without error here and is refused there with dirNFErr.
OSErr CTracer::FSpGetCreateFolder(ConstStringPtr folderName, FSSpec* spec, bool create) {
  SInt32 parent = spec->parID;
  FSSpec inside;
  OSErr e = FSMakeFSSpec(spec->vRefNum, parent, folderName, &inside);
  if (e == fnfErr && create) e = FSpDirCreate(&inside, 0, nullptr);
  if (e != noErr) return e;
  *spec = inside;
  return noErr;
}

// Just the volume and parent of spec are used; fnfErr is the good answer, since it means the name
// is free. If "Zelvanour.log" is taken, the loop tries "Zelvanour#2.log", then "#3", and so on.
OSErr CTracer::FSpGetNumberedName(FSSpec* spec, StringPtr name) {
  FSSpec probe;
  OSErr e = FSMakeFSSpec(spec->vRefNum, spec->parID, name, &probe);
  if (e == fnfErr) return noErr;
  if (e != noErr) return e;
  std::string base = cb::PToString(name);
  // The part from the last '.' goes; a name without one keeps all of it.
  if (std::size_t dot = base.rfind('.'); dot != std::string::npos) base.erase(dot);
  for (int n = 2; n < 10000; ++n) {
    std::string number = "#" + std::to_string(n) + ".log";
    // The base is cut, not the number: with a limit of 31, "#2.log" leaves 25 characters for it
    // and "#9999.log" leaves 22.
    std::string candidate = base.substr(0, std::min(base.size(), kHFSMaxNameLength - number.size())) + number;
    Str255 t;
    cb::StringToP(candidate, t, 255);
    e = FSMakeFSSpec(spec->vRefNum, spec->parID, t, &probe);
    if (e == fnfErr) {
      std::memcpy(name, t, t[0] + 1u);
      return noErr;
    }
    if (e != noErr) return e;
  }
  return dupFNErr;
}

OSErr CTracer::CreateLogfile() {
  FSRef library;
  if (OSErr e = FSFindFolder(kUserDomain, kDomainLibraryFolderType, kCreateFolder, &library)) return e;
  FSSpec spec;
  if (OSErr e = FSGetCatalogInfo(&library, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr)) return e;
  if (OSErr e = FSpEnterDirectory(&spec)) return e;
  // The leading byte is the Pascal string length, 4 and 9. Each folder is entered before the next
  // is looked up, so Zelvanour ends up inside Logs.
  for (const char* folder : {"\x04Logs", "\x09Zelvanour"}) {
    if (OSErr e = FSpGetCreateFolder(reinterpret_cast<ConstStringPtr>(folder), &spec, true)) return e;
    if (OSErr e = FSpEnterDirectory(&spec)) return e;
  }
  Str255 name;
  GetIndString(name, MapResID(kTraceStrings, FourCC("STR#")), mBundleType == cb::kRouterBundle ? 3 : 4);
  if (name[0] == 0 || name[0] > kHFSMaxNameLength) return bdNamErr;
  FSSpec file;
  OSErr e = FSMakeFSSpec(spec.vRefNum, spec.parID, name, &file);
  if (e != noErr && e != fnfErr) return e;
  // Deleting the old file frees its name, so the numbering below then keeps the plain name.
  if (CPreferences::Vars().sOverwriteExisting && e == noErr) {
    if (OSErr d = FSpDelete(&file); d != noErr && d != fnfErr) return d;
  }
  if (OSErr n = FSpGetNumberedName(&file, name)) return n;
  // The name may have changed to a numbered one, so the spec is made again. The result is ignored
  // because fnfErr is expected for a file not yet created.
  FSMakeFSSpec(spec.vRefNum, spec.parID, name, &file);
  if (OSErr c = FSpCreate(&file, kLogCreator, FourCC("TEXT"), 0)) return c;
  SInt16 ref = 0;
  if (FSpOpenDF(&file, fsRdWrPerm, &ref) != noErr) ref = 0;
  mRun->logFile = ref;
  SetFSSpec(file);
  return noErr;
}

// ---- trace on and off ------------------------------------------------------------------------

void CTracer::InsertAtEnd(const char* text, UInt32 length) {
  WTextView* v = GetTextView();
  bool readOnly = v->IsReadOnly();
  v->SetReadOnly(false);
  v->SetSelection(v->GetTextLength(), v->GetTextLength());
  v->Insert(text, static_cast<SInt32>(length));
  v->SetReadOnly(readOnly);
  v->Refresh();
}

void CTracer::TraceOn() {
  CreateLogfile();  // without a log file the trace still shows
  ClearView();
  std::string view = Banner(mBundleType, "started", 6);
  InsertAtEnd(view.data(), static_cast<UInt32>(view.size()));
  mDisplayStopped = false;
  if (mRun->logFile) {
    std::string file = Banner(mBundleType, "started", 7);
    SInt32 n = static_cast<SInt32>(file.size());
    FSWrite(mRun->logFile, &n, file.data());
  }
  // The two masks differ in one bit, 0x100, which is set when data lines are chosen.
  mTraceing = cb::SwitchTraceOn(mBundleType, CPreferences::Vars().sTracePrefs.DataChoosen ? 0x1CFFF : 0x1CEFF) == noErr;
  // A maximum of 1 keeps repeated signals from piling up. Both semaphores are made before the task
  // that uses them.
  MPCreateSemaphore(1, 0, &mRun->ended);
  MPCreateSemaphore(1, 0, &mRun->room);
  // The task gets its own reference on the heap, because its parameter is a bare pointer.
  // TraceThread deletes it; if the task can't be created, it is deleted here.
  auto* held = new std::shared_ptr<Run>(mRun);
  if (MPCreateTask(&CTracer::TraceThread, held, 0, 0, nullptr, nullptr, 0, &mTaskID) != noErr) {
    delete held;
    mTaskID = 0;
    mTraceing = false;
    return;
  }
  StartIdling();
}

// Trace off comes first, since it makes the task's outstanding request return. A second call, such
// as the destructor's after an explicit one, finds the task ID and log file zero, so it neither
// waits nor writes the banner again.
void CTracer::TraceTerminate() {
  if (!mRun) return;
  cb::SwitchTraceOff(mBundleType);
  StopIdling();
  mTraceing = false;
  CancelReRead();
  mRun->stop = true;
  if (mRun->room) MPSignalSemaphore(mRun->room);
  // The task ends when its pending request fails after trace off; a bundle
  // that no longer answers is waited for a few seconds only.
  if (mTaskID && std::uncaught_exceptions() == 0) {
    // At most 100 waits of 50 ms, so 5 seconds. The wait is skipped during exception unwinding.
    for (int i = 0; i < 100 && !mRun->done && MPTaskIsRunning(mTaskID); ++i) MPWaitOnSemaphore(mRun->ended, 50);
  }
  mTaskID = 0;
  if (mRun->logFile) {
    std::string end = Banner(mBundleType, "terminated", 7);
    SInt32 n = static_cast<SInt32>(end.size());
    FSWrite(mRun->logFile, &n, end.data());
    FSClose(mRun->logFile);
    mRun->logFile = 0;
  }
  // A task still inside the bundle keeps the run (and its semaphores) alive.
  if (mRun->done) {
    if (mRun->ended) MPDeleteSemaphore(mRun->ended);
    if (mRun->room) MPDeleteSemaphore(mRun->room);
    mRun->ended = mRun->room = 0;
  }
}

OSStatus CTracer::TraceThread(void* param) {
  std::unique_ptr<std::shared_ptr<Run>> held(static_cast<std::shared_ptr<Run>*>(param));
  Run& run = **held;
  // Declared after held and therefore destroyed before it, so the Run is still alive when done is
  // set and ended is signalled, whichever way the loop is left.
  struct Done {
    Run& run;
    ~Done() {
      run.done = true;
      if (run.ended) MPSignalSemaphore(run.ended);
    }
  } done{run};
  for (;;) {
    // Only with room for a full line: the next drain makes room.
    while (!run.stop && run.used + 256 > kPendingBufferSize) MPWaitOnSemaphore(run.room, 100);
    if (run.stop) break;
    cb::TraceEntry entry;
    if (cb::GetNextTraceLine(run.type, 0, &entry) != noErr || run.stop) {
      // A bundle that stops answering while the trace runs: the view says so.
      if (!run.stop) {
        MPEnterCriticalRegion(run.region, kDurationForever);
        std::size_t n = sizeof kTaskAborted - 1;
        if (run.used + n <= kPendingBufferSize) {
          std::memcpy(run.pending.get() + run.used, kTaskAborted, n);
          run.used += static_cast<UInt32>(n);
          run.empty = false;
        }
        MPExitCriticalRegion(run.region);
      }
      break;
    }
    // The message may fill its field without a NUL, so the length stops at 255. With the CR that
    // makes 256, exactly the room checked at the top of the loop.
    std::size_t length = strnlen(entry.messageStr, traceline::kMaxLine);
    bool aborted = false;
    // The log is written before the pending buffer. ReReadStarting depends on this order: it
    // discards pending lines because the log already has them.
    if (run.logFile) {
      SInt32 n = static_cast<SInt32>(length);
      OSErr lineErr = FSWrite(run.logFile, &n, entry.messageStr);
      bool shortLine = lineErr != noErr || n != static_cast<SInt32>(length);
      SInt32 one = 1;
      OSErr crErr = FSWrite(run.logFile, &one, "\r");
      // A failed line does not end the trace by itself. If the CR still goes out, an error note is
      // tried in the log; the task gives up when the CR or that note fails too.
      if (shortLine) {
        if (crErr != noErr || one != 1) {
          aborted = true;
        } else {
          SInt32 m = sizeof kTaskWriteError - 1;
          if (FSWrite(run.logFile, &m, kTaskWriteError) != noErr || m != sizeof kTaskWriteError - 1) {
            aborted = true;
            SInt32 k = sizeof kTaskAborted - 1;
            FSWrite(run.logFile, &k, kTaskAborted);
          }
        }
      }
    }
    MPEnterCriticalRegion(run.region, kDurationForever);
    if (aborted) {
      // The two texts take 46 and 40 bytes, 86 together, and fit in the 256 reserved above.
      for (const char* m : {kTaskWriteError, kTaskAborted}) {
        std::size_t n = std::strlen(m);
        std::memcpy(run.pending.get() + run.used, m, n);
        run.used += static_cast<UInt32>(n);
      }
    } else {
      std::memcpy(run.pending.get() + run.used, entry.messageStr, length);
      run.used += static_cast<UInt32>(length);
      run.pending[run.used++] = '\r';
    }
    run.empty = false;
    MPExitCriticalRegion(run.region);
    if (aborted) break;
  }
  return noErr;
}

// ---- the drain -----------------------------------------------------------------------------

void CTracer::ReReadStarting() {
  // The pending lines are in the log file already: the re-read shows them.
  MPEnterCriticalRegion(mRun->region, kDurationForever);
  mRun->used = 0;
  mRun->empty = true;
  MPExitCriticalRegion(mRun->region);
  if (mRun->room) MPSignalSemaphore(mRun->room);
}

void CTracer::SpendTime(const EventRecord&) {
  UInt32 now = TickCount();
  // At 60 ticks a second this is a drain every second and a half. The unsigned difference stays
  // right when the tick count wraps to zero.
  if (now - mLastDrain <= 90) return;
  mLastDrain = now;
  // The drains wait while a re-read fills the view, so that the order holds.
  if (mRun->empty || IsReReading()) return;
  MPEnterCriticalRegion(mRun->region, kDurationForever);
  // While the display is stopped, the pending lines are still discarded below, so the task keeps
  // running and those lines go to the log alone.
  if (!mDisplayStopped) {
    WTextView* v = GetTextView();
    SInt32 selStart = 0, selEnd = 0;
    v->GetSelection(&selStart, &selEnd);
    // A selected range means the user is looking at something: following ends, and the range is
    // restored after the insertion.
    if (selStart != selEnd) SetFollowEnd(false);
    UInt32 written = 0;
    FilterBuffer(mRun->pending.get(), mFilterBuffer.get(), mRun->used, &written);
    if (written) InsertAtEnd(mFilterBuffer.get(), written);
    if (FollowEnd()) {
      v->SetSelection(v->GetTextLength(), v->GetTextLength());
      v->ScrollToEnd();
    } else {
      v->SetSelection(selStart, selEnd);
    }
  }
  mRun->empty = true;
  mRun->used = 0;
  MPExitCriticalRegion(mRun->region);
  if (mRun->room) MPSignalSemaphore(mRun->room);
  GetTextView()->Refresh();
}

}  // namespace tessarine
