#pragma once
// The live trace of the ISDN adapter's or the router's bundle: switches the
// trace on, fetches the lines in a preemptive task, writes every line to a
// log file in the user's Logs folder and shows the lines that pass the
// filter in the trace view, drained from a pending buffer every 90 ticks.
#include <memory>
#include <string>

#include "mac/capibundle/CapiBundle.h"
#include "mac/tessarine/app/TTessarData.h"
#include "mac/tessarine/trace/CFileReadMixIn.h"
#include "platform/powerplant/LBroadcaster.h"
#include "platform/powerplant/LPeriodical.h"

namespace tessarine {

constexpr UInt32 kPendingBufferSize = 6553600;
constexpr UInt32 kFilterBufferSize = 10240000;
constexpr ResIDT kTraceStrings = 129;  // items 3 and 4: the log names of the router and the ISDN adapter
constexpr OSType kLogCreator = FourCC("Vin7");

// Whether the trace view follows the end of the text (one flag per program).
bool FollowEnd();
void SetFollowEnd(bool on);

class CTracer : public LPeriodical, public CFileReadMixIn, public LBroadcaster {
 public:
  CTracer(WTextView* view, TTessarData* data);
  ~CTracer() override;

  void TraceOn();
  void TraceTerminate();
  bool IsTraceing() const { return mTraceing; }
  void StartDisplayTrace() { mDisplayStopped = false; }
  void StopDisplayTrace() { mDisplayStopped = true; }
  bool IsDisplaying() const { return !mDisplayStopped; }
  void SpendTime(const EventRecord& event) override;

  OSErr CreateLogfile();
  // A free name in the folder: the name, or the base with "#2", "#3"...
  // before ".log". name is length-prefixed, at most 31 characters.
  static OSErr FSpGetNumberedName(FSSpec* spec, StringPtr name);
  static OSErr FSpGetCreateFolder(ConstStringPtr folderName, FSSpec* spec, bool create);
  static OSErr FSpEnterDirectory(FSSpec* spec);
  bool HasLogFile() const;
  std::string LogName() const;
  capibundle::EBundleType BundleType() const { return mBundleType; }
  // Bytes waiting for the next drain.
  UInt32 PendingBytes() const;

 protected:
  void ReReadStarting() override;

 private:
  struct Run;
  static OSStatus TraceThread(void* run);
  void InsertAtEnd(const char* text, UInt32 length);

  std::shared_ptr<Run> mRun;
  std::unique_ptr<char[]> mFilterBuffer;
  UInt32 mLastDrain = 0;
  capibundle::EBundleType mBundleType = capibundle::kISDNBundle;
  bool mTraceing = false;
  bool mDisplayStopped = false;
  MPTaskID mTaskID = 0;
};

}  // namespace tessarine
