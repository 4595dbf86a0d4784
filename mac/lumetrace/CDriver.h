#pragma once
// The trace engine of Lumetrace: binds the chosen driver bundle, switches
// its trace on, fetches the lines in a preemptive task, appends each to the
// log beside the application (written on the main thread) and hands them
// to the document's view at most once a second.
#include <cstdio>
#include <memory>
#include <string>

#include "mac/capibundle/CapiBundle.h"
#include "platform/macsys/Multiprocessing.h"
#include "platform/powerplant/LPeriodical.h"
#include "platform/powerplant/WTextView.h"

namespace lumetrace {

// The device traced, program-wide: 0 none, 1 the router, 2 the ISDN adapter.
enum EDeviceKind : SInt16 { kDeviceNone = 0, kDeviceRouter = 1, kDeviceISDN = 2 };
EDeviceKind GetDeviceKind();
void SetDeviceKind(EDeviceKind kind);
const char* BundleNameOf(EDeviceKind kind);  // "Fennowagon.bundle", "ZelvanourISDN.bundle"
const char* LogNameOf(EDeviceKind kind);     // "Fennowagon.log", "Zelvanour.log"

constexpr std::size_t kTraceBufferSize = 65536;

class CDriver : public LPeriodical {
 public:
  CDriver(WTextView* view, LView* scroller);
  ~CDriver() override;

  // 0 when the bundle is bound and its driver installed; -4960 or -2802.
  OSStatus InitAll(const char* bundleName);
  OSStatus LoadCAPILib(const char* bundleName);
  void TraceOn();
  void TraceOff();
  bool IsTraceing() const { return mIsTraceing; }
  bool HasLogFile() const;
  bool TaskRunning() const;
  void SpendTime(const EventRecord& event) override;

 private:
  struct Run;
  static OSStatus TraceThread(void* run);
  static void* WriteLogLine(void* run);
  // Ends the task (trace off makes its request fail) and waits for it.
  void EndTask();
  void Insert(const std::string& text);
  void CloseLog();

  WTextView* mTextView;
  LView* mScroller;
  std::shared_ptr<Run> mRun;
  UInt32 mOldTickCount = 0;
  bool mIsTraceing = false;
  capibundle::EBundleType mBundle = capibundle::kISDNBundle;
  bool mBound = false;
  MPTaskID mTaskID = 0;
};

}  // namespace lumetrace
