#pragma once
// The Process Manager: the applications running on the machine, each with
// its serial number, name and signature, one of them in front. Programs of
// the emulation appear when they ask for their own process; the lab starts
// others (the Finder) by name and signature.
#include <string>
#include <vector>

#include "platform/cf/MacTypes.h"

struct ProcessSerialNumber {
  UInt32 highLongOfPSN = 0;
  UInt32 lowLongOfPSN = 0;
};

enum : UInt32 { kNoProcess = 0, kCurrentProcess = 2 };
enum : OSErr { procNotFound = -600 };

struct ProcessInfoRec {
  UInt32 processInfoLength = sizeof(ProcessInfoRec);
  StringPtr processName = nullptr;  // 32 bytes, or null
  ProcessSerialNumber processNumber;
  OSType processType = 0;
  OSType processSignature = 0;
};

// From {0, kNoProcess}: the first process; procNotFound after the last.
OSErr GetNextProcess(ProcessSerialNumber* psn);
OSErr GetProcessInformation(const ProcessSerialNumber* psn, ProcessInfoRec* info);
OSErr GetCurrentProcess(ProcessSerialNumber* psn);
OSErr GetFrontProcess(ProcessSerialNumber* psn);
OSErr SetFrontProcess(const ProcessSerialNumber* psn);
OSErr SameProcess(const ProcessSerialNumber* a, const ProcessSerialNumber* b, Boolean* result);

namespace emu {
class Machine;
}

namespace carbon {

struct RunningApplication {
  ProcessSerialNumber psn;
  std::string name;
  OSType signature = 0;
};

// Starts an application of the world outside (the Finder: "Finder", 'MACS')
// on the machine; its serial number.
ProcessSerialNumber StartApplication(emu::Machine& machine, const std::string& name, OSType signature);
void QuitApplication(emu::Machine& machine, const ProcessSerialNumber& psn);
// The running process's own entry, created with that signature when it
// has none yet.
ProcessSerialNumber RegisterCurrentApplication(OSType signature);
std::vector<RunningApplication> RunningApplications(emu::Machine& machine);
// The name of the application in front, empty when none.
std::string FrontApplication(emu::Machine& machine);

}  // namespace carbon
