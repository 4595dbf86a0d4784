/*
 * Refills a text view from a trace file when the filter changes, without holding up the main
 * thread. ReReadFileAndFilterMessages stops an earlier run, clears the view and starts a task that
 * reads the file in chunks, filters each and has the main thread append the result. Task and
 * mix-in share one ReadTask: a null owner tells the task to stop, and done tells the mix-in that
 * it has. The check marks of the filter menus are also set here, from the same preferences.
 */
#include "mac/tessarine/trace/CFileReadMixIn.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/carbon/Events.h"
#include "platform/carbon/Menus.h"

namespace tessarine {

// ---- the mix-in -------------------------------------------------------------------------------

// What a re-read task and its owner share; the task holds it too, so that a
// cancelled task never reaches a mix-in that is gone.
struct CFileReadMixIn::ReadTask {
  CFileReadMixIn* owner = nullptr;  // null once cancelled
  FSSpec spec{};
  SInt32 chunk = kChunkSize;
  TTraceFilter filter;
  // Points into the task's own buffer and is good only during the remote call that inserts it.
  const char* insert = nullptr;
  UInt32 insertLength = 0;
  bool done = false;
};

CFileReadMixIn::CFileReadMixIn() { SetFilter(CPreferences::Vars().sTracePrefs); }

// Without this the task could still append to a view through a mix-in that no longer exists.
CFileReadMixIn::~CFileReadMixIn() { CancelReRead(); }

// Changes only the mix-in's filter; a task already running keeps the copy it was started with.
void CFileReadMixIn::SetFilter(const TTracePrefs& prefs) {
  mFilter.controllers = prefs.ControllerChoosen;
  mFilter.classes = prefs.FilterChoosen;
  mFilter.errors = prefs.ErrorChoosen;
  mFilter.data = prefs.DataChoosen;
}

void CFileReadMixIn::FilterBuffer(char* text, char* out, UInt32 count, UInt32* outLength) const {
  FilterText(text, out, count, outLength, mFilter);
}

void CFileReadMixIn::ClearView() {
  if (!mTextView) return;
  bool readOnly = mTextView->IsReadOnly();
  // A read-only view would refuse the deletion, so the state is lifted for the change and then put
  // back as it was.
  mTextView->SetReadOnly(false);
  mTextView->SelectAll();
  mTextView->Delete();
  mTextView->SetSelection(mTextView->GetTextLength(), mTextView->GetTextLength());
  mTextView->SetReadOnly(readOnly);
  mTextView->Refresh();
}

bool CFileReadMixIn::IsReReading() const { return mTask && !mTask->done && MPTaskIsRunning(mLastTask); }

void CFileReadMixIn::CancelReRead() {
  if (!mTask) return;
  // Must come before the wait: the task checks owner at each chunk, and without this the wait
  // would last until the whole file was read.
  mTask->owner = nullptr;
  // The task reads a file and calls nothing that blocks for long: it ends at its next chunk.
  while (!mTask->done && MPTaskIsRunning(mLastTask) && std::uncaught_exceptions() == 0) MPYield();
  // Gives up this side's share only. If the wait was skipped because an exception is being
  // unwound, the task's own share keeps the ReadTask alive.
  mTask.reset();
}

void CFileReadMixIn::ReReadFileAndFilterMessages(const TTracePrefs& prefs) {
  // Has to precede ClearView, or the old task could add text under the old filter to the emptied
  // view.
  CancelReRead();
  SetFilter(prefs);
  ClearView();
  ReReadStarting();
  if (!mHasSpec) return;
  auto task = std::make_shared<ReadTask>();
  task->owner = this;
  task->spec = mSpec;
  task->chunk = std::max<SInt32>(mChunk, 2);
  task->filter = mFilter;
  // A task takes a single plain pointer, so a share is put on the heap for it. The task frees it;
  // if the task cannot be created, it is freed here.
  auto* held = new std::shared_ptr<ReadTask>(task);
  if (MPCreateTask(&CFileReadMixIn::FileReadThread, held, 0, 0, nullptr, nullptr, 0, &mLastTask) != noErr) {
    delete held;
    return;
  }
  mTask = task;
}

void* CFileReadMixIn::BeepOnMainThread(void*) {
  SysBeep(1);
  return nullptr;
}

void* CFileReadMixIn::InsertOnMainThread(void* param) {
  auto* t = static_cast<ReadTask*>(param);
  CFileReadMixIn* self = t->owner;
  // The owner may have been cleared after the task's last check, so it is tested again on the main
  // thread before the view is touched.
  if (!self || !self->mTextView || t->insertLength == 0) return nullptr;
  WTextView* v = self->mTextView;
  bool readOnly = v->IsReadOnly();
  v->SetReadOnly(false);
  // Moves to the end first, so that the text is appended wherever the user has clicked meanwhile.
  v->SetSelection(v->GetTextLength(), v->GetTextLength());
  v->Insert(t->insert, static_cast<SInt32>(t->insertLength));
  v->SetReadOnly(readOnly);
  v->Refresh();
  return nullptr;
}

OSStatus CFileReadMixIn::FileReadThread(void* param) {
  // Takes over the share from the heap, so each way out of the function releases it.
  std::unique_ptr<std::shared_ptr<ReadTask>> held(static_cast<std::shared_ptr<ReadTask>*>(param));
  ReadTask& t = **held;
  // Sets done on every return. Declared after held, it is destroyed before it, while the ReadTask
  // still exists.
  struct Done {
    ReadTask& t;
    ~Done() { t.done = true; }
  } done{t};
  SInt16 ref = 0;
  if (FSpOpenDF(&t.spec, fsRdPerm, &ref) != noErr) return noErr;
  std::vector<char> chunk, out;
  try {
    chunk.assign(static_cast<std::size_t>(t.chunk), 0);
    // As large as the input, so FilterText must not write more than it is given.
    out.assign(static_cast<std::size_t>(t.chunk), 0);
  } catch (const std::bad_alloc&) {
    FSClose(ref);
    return noErr;
  }
  SInt32 length = 0;
  // The beep belongs to the main thread.
  if (GetEOF(ref, &length) != noErr) MPRemoteCall(&CFileReadMixIn::BeepOnMainThread, nullptr, kMPOwningProcessRemoteContext);
  // Only what the file held when the re-read began: later lines come with the drains.
  SInt32 position = 0;
  TTraceFilter filter = t.filter;
  while (t.owner && position < length) {
    SInt32 count = std::min(t.chunk, length - position);
    OSErr err = FSRead(ref, &count, chunk.data());
    if (count <= 0) break;
    bool atEnd = position + count >= length;
    SInt32 use = count;
    if (!atEnd) {
      // Cut back to the last line end, so that the next chunk begins with the
      // incomplete line; a chunk without any line end is taken whole.
      SInt32 cut = count;
      while (cut > 0 && chunk[static_cast<std::size_t>(cut - 1)] != '\r' && chunk[static_cast<std::size_t>(cut - 1)] != '\n') --cut;
      // With a chunk of "ab", a return and "cdefg", eight bytes, cut stops at 3: three bytes are
      // used and the next read starts at "c".
      if (cut > 0) use = cut;
    }
    position += use;
    // The read moved the file mark past the whole chunk, so it is set back to the start of the
    // incomplete line.
    if (use != count) SetFPos(ref, fsFromStart, position);
    UInt32 written = 0;
    FilterText(chunk.data(), out.data(), static_cast<UInt32>(use), &written, filter);
    t.insert = out.data();
    t.insertLength = written;
    // Waits until the main thread has inserted the text, which is why the buffers can be reused
    // for the next chunk.
    MPRemoteCall(&CFileReadMixIn::InsertOnMainThread, &t, kMPOwningProcessRemoteContext);
    if (err != noErr && err != eofErr) break;
    MPYield();
  }
  FSClose(ref);
  return noErr;
}

void CFileReadMixIn::AdjustBevelCheckmarks(SInt16 kind, LPopupButton* popup, const TTracePrefs& p, SInt16 controllers) {
  if (!popup || !popup->GetMacMenuH()) return;
  MenuRef m = popup->GetMacMenuH();
  auto mark = [m](int item, bool on) {
    // Items beyond the menu's end are skipped, and the mark is removed as well as set, so no old
    // mark survives.
    if (item >= 1 && item <= CountMenuItems(m)) SetItemMark(m, static_cast<MenuItemIndex>(item), on ? checkMark : noMark);
  };
  switch (kind) {
    case kCheckControllers: {
      bool all = p.ControllerChoosen == traceline::kAllControllers;
      mark(1, all);
      mark(2, p.ControllerChoosen == 0);
      // Bit 0 belongs to item 4: with three controllers a value of 5, bits 0 and 2, marks items 4
      // and 6. When all are chosen, each one listed is marked too.
      for (int c = 0; c < controllers && c < 32; ++c) mark(4 + c, all || (p.ControllerChoosen & (SInt64{1} << c)));
      break;
    }
    case kCheckClasses:
      mark(1, p.FilterChoosen == traceline::kAllClasses);
      mark(2, p.FilterChoosen == 0);
      // The classes start at item 6, so bits 0 to 12 are items 6 to 18.
      for (int b = 0; b <= 12; ++b) mark(6 + b, p.FilterChoosen & (SInt64{1} << b));
      break;
    case kCheckErrors:
      mark(1, p.ErrorChoosen == traceline::kAllErrors);
      mark(2, p.ErrorChoosen == 0);
      for (int b = 0; b <= 2; ++b) mark(4 + b, p.ErrorChoosen & (SInt64{1} << b));
      break;
    case kCheckData: mark(4, p.DataChoosen); break;
    default: break;
  }
}

}  // namespace tessarine
