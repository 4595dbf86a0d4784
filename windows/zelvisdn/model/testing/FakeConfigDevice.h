#pragma once
// A stand-in for ZelvCAPI's configuration request, for the tests of the
// control panel: a device that keeps every DriverConfigBlock it is sent,
// refuses requestors who are no administrators as ZelvCAPI does, answers
// each function with the status a test sets, and can complete requests a
// millisecond later instead of at once.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/nt/NtDef.h"
#include "platform/world/Machine.h"

namespace zelvisdn::testing {

struct ConfigRequestRecord {
  std::vector<std::uint8_t> block;
  bool admin = false;
  std::uint32_t outputLength = 0;
  std::uint16_t Fctn() const;
  std::uint16_t ApplID() const;
  std::uint16_t Contr() const;
};

struct FakeConfigControl {
  std::vector<ConfigRequestRecord> requests;  // the refused ones too
  std::map<std::uint16_t, NTSTATUS> answers;   // per function; success otherwise
  std::uint16_t resultWord = 0;                // written at +18 of an answer read back
  bool pend = false;                           // complete a millisecond later
  bool hold = false;                           // keep the request pending until it is cancelled
  // Writes a driver's answer into a block that is read back (after +18).
  std::function<void(std::uint16_t fctn, std::uint8_t* block)> writeBack;
  // Decides a request's status from its block (after `answers`), when set.
  std::function<NTSTATUS(std::uint16_t fctn, const std::uint8_t* block)> decide;
  int cancelled = 0;
  int opens = 0;
};

// Loads the device "\Device\<name>" (linked as "\DosDevices\<name>") as the
// service ZelvCAPI and, when asked, writes HKLM\SOFTWARE\CAPI20\1 naming it.
NTSTATUS InstallFakeConfigDevice(emu::Machine& machine, const std::string& name = "ZelvCAPI", bool writeCapi20Entry = true);
FakeConfigControl& FakeConfigOf(emu::Machine& machine);

// The requests as lines: the function's name, the controller and its data
// ("START c1", "DPROT c1 128", "MSN_IN c1 4711 2", "COMPORT c1 COM5 0 4711 4711", ...).
std::vector<std::string> RequestLines(const FakeConfigControl& control);

}  // namespace zelvisdn::testing
