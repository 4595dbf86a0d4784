#pragma once
// The trace filter and the re-reading of a trace log through it, shared by
// the live trace and the log viewer.
#include <cstddef>
#include <memory>

#include "mac/tessarine/prefs/CPreferences.h"
#include "mac/tessarine/trace/TraceFilter.h"
#include "platform/carbon/Files.h"
#include "platform/macsys/Multiprocessing.h"
#include "platform/powerplant/LControl.h"
#include "platform/powerplant/WTextView.h"

namespace tessarine {

// Popup kinds of AdjustBevelCheckmarks.
enum : SInt16 { kCheckControllers = 3, kCheckClasses = 4, kCheckErrors = 5, kCheckData = 6 };

class CFileReadMixIn {
 public:
  static constexpr SInt32 kChunkSize = 10240000;

  CFileReadMixIn();
  virtual ~CFileReadMixIn();
  CFileReadMixIn(const CFileReadMixIn&) = delete;
  CFileReadMixIn& operator=(const CFileReadMixIn&) = delete;

  // Appends the lines of text[0, count) that pass to out; LF ends a line
  // too and is rewritten as CR. A last piece without terminator is no line.
  void FilterBuffer(char* text, char* out, UInt32 count, UInt32* outLength) const;
  // Takes the record's filter, clears the view and re-reads the whole file
  // (a re-read still running is cancelled first).
  void ReReadFileAndFilterMessages(const TTracePrefs& prefs);
  bool IsReReading() const;
  // Cancels a running re-read and waits for its task.
  void CancelReRead();
  static void AdjustBevelCheckmarks(SInt16 kind, LPopupButton* popup, const TTracePrefs& prefs, SInt16 controllers);

  void SetFSSpec(const FSSpec& spec) {
    mSpec = spec;
    mHasSpec = true;
  }
  bool GetFSSpec(FSSpec* spec) const {
    if (spec && mHasSpec) *spec = mSpec;
    return mHasSpec;
  }
  void SetTextView(WTextView* view) { mTextView = view; }
  WTextView* GetTextView() const { return mTextView; }
  void SetNumberOfControllers(UInt16 n) { mControllers = n; }
  UInt16 GetNumberOfControllers() const { return mControllers; }
  const TTraceFilter& Filter() const { return mFilter; }
  void SetFilter(const TTracePrefs& prefs);
  // Smaller chunks, for tests of the chunk borders.
  void SetChunkSize(SInt32 size) { mChunk = size; }

 protected:
  // Called before the re-read starts (the live trace drops its pending lines).
  virtual void ReReadStarting() {}
  // Clears the view as the trace windows do: read-only lifted for the change.
  void ClearView();

 private:
  struct ReadTask;
  static OSStatus FileReadThread(void* task);
  static void* InsertOnMainThread(void* task);
  static void* BeepOnMainThread(void*);

  WTextView* mTextView = nullptr;
  FSSpec mSpec{};
  bool mHasSpec = false;
  SInt16 mFileRef = 0;
  UInt16 mControllers = 0;
  TTraceFilter mFilter;
  SInt32 mChunk = kChunkSize;
  MPTaskID mLastTask = 0;
  std::shared_ptr<ReadTask> mTask;
};

}  // namespace tessarine
