#pragma once
// A stand-in for ZelvCAPI's device, for the tests of capi2032 and of CAPI
// applications: a kernel driver on the I/O manager that keeps the device
// contract of windows/include/ZelvCapiIoctl.h and behaves as one CAPI
// controller that connects calls between its own applications (a call to
// any number reaches the first other application listening for the CIP),
// with DATA_B3 flow per connection bounded by the receiver's maxBDataBlocks.
// A READ shorter than the message it would get fails with
// STATUS_BUFFER_TOO_SMALL and the message stays queued.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/nt/NtDef.h"
#include "platform/world/Machine.h"
#include "platform/world/Time.h"

namespace capi2032::testing {

struct FakeCapiOptions {
  std::string deviceName = "ZelvCAPI";  // "\Device\<name>" and "\DosDevices\<name>"
  std::string manufacturer = "Zelvanour AG";  // the CAPI20 entry's Manufacturer
  bool writeCapi20Entry = true;               // HKLM\SOFTWARE\CAPI20\1
};

// What tests see of the device and what they can make it do.
struct FakeCapiControl {
  // Counts of IRPs.
  int creates = 0, cleanups = 0, closes = 0, registers = 0, releases = 0;
  int cancelledReads = 0;
  std::vector<std::vector<std::uint8_t>> written;  // every WRITE as it arrived
  std::vector<std::uint32_t> writeStatus;          // and how it completed
  // The register values the device received, by ApplID.
  struct Registration {
    std::uint16_t applId;
    std::uint16_t messageBufferSize, maxLogicalConnection, maxBDataBlocks, maxBDataLen;
  };
  std::vector<Registration> registrations;
  // The next READ completes with this status (and no message) instead.
  NTSTATUS failNextRead = STATUS_SUCCESS;
  // The next READ completes with success and only this many octets of its message.
  std::size_t cutNextRead = 0;
  // The next READ is refused at once with this status, before it could pend.
  NTSTATUS refuseNextRead = STATUS_SUCCESS;
  // The next WRITE completes with this status.
  NTSTATUS failNextWrite = STATUS_SUCCESS;
  // WRITEs pend and complete this long after they arrive (virtual time).
  emu::Ticks writeDelay = 0;
  // The next IRP_MJ_CREATE fails with this status.
  NTSTATUS failNextCreate = STATUS_SUCCESS;
  // GET_MANUFACTURER answers with no bytes.
  bool emptyManufacturer = false;
  // IRP_MJ_CREATE pends and completes a millisecond later.
  bool pendCreates = false;
};

// Writes the CAPI20 entry (when asked) and loads the fake driver as the
// service "ZelvCAPI". Returns the driver's entry status.
NTSTATUS InstallFakeCapiDevice(emu::Machine& machine, FakeCapiOptions options = {});
FakeCapiControl& FakeCapiOf(emu::Machine& machine);
// Queues a message (device form) for the application as if the controller
// sent it; completes a waiting READ at once.
bool FakeCapiDeliver(emu::Machine& machine, std::uint16_t applId, std::vector<std::uint8_t> message);
// Messages queued and not yet read, for the application.
std::size_t FakeCapiQueued(emu::Machine& machine, std::uint16_t applId);

}  // namespace capi2032::testing
