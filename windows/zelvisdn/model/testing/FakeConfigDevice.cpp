/*
 * Loads a small driver into an emulated machine that records configuration requests, chooses their
 * status and completes them at once, a millisecond later or on cancellation. The driver routines
 * and the tests share one FakeState per machine: the former reach it through State(), the latter
 * get its control part from FakeConfigOf. InstallFakeConfigDevice has to store the device name
 * before it loads the driver, because Entry builds the device and link names from it. After a
 * test, RequestLines turns the recorded blocks into text that can be compared.
 */
#include "windows/zelvisdn/model/testing/FakeConfigDevice.h"

#include <cstring>

#include "platform/nt/EventLog.h"
#include "platform/nt/Ntddk.h"
#include "platform/nt/ServiceLoader.h"
#include "platform/world/World.h"
#include "windows/include/DriverConfig.h"
#include "windows/include/ZelvCapiIoctl.h"

namespace zelvisdn::testing {

namespace {

// The name is read when the driver loads and again when it unloads, so it must stay the same in
// between; otherwise Unload would look for a link that Entry did not create.
struct FakeState {
  FakeConfigControl control;
  std::string name;
  PDEVICE_OBJECT device = nullptr;
};

FakeState& State() { return emu::ThisMachine().Local<FakeState>(); }

// The status block must be filled before IoCompleteRequest, which gives the request back to the
// I/O manager. After that call the irp may be gone, so the return value comes from the parameter
// and not from the irp.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// The result points into s and owns nothing, so s must outlive it and keep its size. Lengths are
// in bytes: "\Device\ZelvCAPI" has 16 characters and gets 32.
UNICODE_STRING Unicode(std::u16string& s) {
  return UNICODE_STRING{static_cast<USHORT>(s.size() * 2), static_cast<USHORT>(s.size() * 2), s.data()};
}

VOID CancelHeld(PDEVICE_OBJECT, PIRP irp) {
  // The I/O manager calls a cancel routine with the cancel spin lock held, and the routine must
  // release it, at the IRQL saved in the irp, before completing the request.
  IoReleaseCancelSpinLock(irp->CancelIrql);
  ++State().control.cancelled;
  Complete(irp, STATUS_CANCELLED);
}

// The request is recorded before any check, so refused and short ones show up in the list too. The
// checks then run in a fixed order: administrator, block size, the status set for the function,
// and the decide callback.
NTSTATUS Configure(PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  auto& p = stack->Parameters.DeviceIoControl;
  auto* buffer = static_cast<std::uint8_t*>(irp->AssociatedIrp.SystemBuffer);
  auto& c = State().control;
  ConfigRequestRecord r;
  r.admin = SeTokenIsAdmin(PsReferencePrimaryToken(IoGetRequestorProcess(irp)));
  r.outputLength = p.OutputBufferLength;
  if (buffer) r.block.assign(buffer, buffer + p.InputBufferLength);
  c.requests.push_back(r);
  if (!r.admin) return Complete(irp, STATUS_ACCESS_DENIED);
  if (p.InputBufferLength < zelv::kDriverConfigBlockSize) return Complete(irp, STATUS_INVALID_PARAMETER);
  auto answer = c.answers.find(r.Fctn());
  NTSTATUS status = answer == c.answers.end() ? STATUS_SUCCESS : answer->second;
  // The callback is asked only while the status is still a success, so an error set in answers
  // wins and the callback never sees that request.
  if (NT_SUCCESS(status) && c.decide) status = c.decide(r.Fctn(), buffer);
  ULONG_PTR information = 0;
  // The answer is written over the request in the same system buffer; the record made above is a
  // copy and keeps the block as it was sent. With an output buffer shorter than a block nothing is
  // written, and the request can still succeed with 0 bytes returned.
  if (NT_SUCCESS(status) && p.OutputBufferLength >= zelv::kDriverConfigBlockSize) {
    // The preset result word goes in first so that writeBack can replace it, as FakeRouter does.
    zelv::detail::Put16(buffer + zelv::kCfgResult, c.resultWord);
    if (c.writeBack) c.writeBack(r.Fctn(), buffer);
    information = zelv::kDriverConfigBlockSize;
  }
  // Holding takes precedence over pend. The status worked out above is dropped, though decide and
  // writeBack have already run, and CancelHeld completes the request.
  if (c.hold) {
    IoMarkIrpPending(irp);
    IoSetCancelRoutine(irp, CancelHeld);
    return STATUS_PENDING;
  }
  if (!c.pend) return Complete(irp, status, information);
  IoMarkIrpPending(irp);
  // The status and length are captured by value because this function has returned by the time the
  // completion runs. The irp is marked pending before that, to match the STATUS_PENDING returned
  // below.
  emu::World::Current()->Schedule(emu::kMillisecond, [irp, status, information] { Complete(irp, status, information); });
  return STATUS_PENDING;
}

// Cleanup and close requests reach the default branch and succeed; they do not lower the opens
// count, which therefore counts all opens so far.
NTSTATUS Dispatch(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  switch (stack->MajorFunction) {
    case IRP_MJ_CREATE:
      ++State().control.opens;
      return Complete(irp, STATUS_SUCCESS);
    case IRP_MJ_DEVICE_CONTROL:
      if (stack->Parameters.DeviceIoControl.IoControlCode == zelv::IOCTL_PRIVATE_CONFIG) return Configure(irp);
      return Complete(irp, STATUS_INVALID_PARAMETER);
    default:
      return Complete(irp, STATUS_SUCCESS);
  }
}

VOID Unload(PDRIVER_OBJECT driver) {
  std::u16string link = u"\\DosDevices\\" + emu::nt::Widen(State().name);
  UNICODE_STRING l = Unicode(link);
  IoDeleteSymbolicLink(&l);
  IoDeleteDevice(driver->DeviceObject);
}

NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  FakeState& s = State();
  std::u16string name = u"\\Device\\" + emu::nt::Widen(s.name);
  std::u16string link = u"\\DosDevices\\" + emu::nt::Widen(s.name);
  UNICODE_STRING n = Unicode(name), l = Unicode(link);
  NTSTATUS status = IoCreateDevice(driver, 0, &n, zelv::kCapiDeviceType, 0, FALSE, &s.device);
  if (!NT_SUCCESS(status)) return status;
  s.device->Flags |= DO_BUFFERED_IO;
  if (NTSTATUS st = IoCreateSymbolicLink(&l, &n); !NT_SUCCESS(st)) {
    // The unload routine is not called for a driver whose entry fails, so the device has to be
    // removed here.
    IoDeleteDevice(s.device);
    return st;
  }
  for (UCHAR mj : {IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE, IRP_MJ_DEVICE_CONTROL}) driver->MajorFunction[mj] = Dispatch;
  driver->DriverUnload = Unload;
  return STATUS_SUCCESS;
}

// Returns null for a code that is not listed; RequestLines then prints FCTN and the number, so a
// new function is still readable in a test's output.
const char* FunctionName(std::uint16_t f) {
  switch (f) {
    case zelv::CFG_FCTN_START: return "START";
    case zelv::CFG_FCTN_STOP: return "STOP";
    case zelv::CFG_FCTN_BPROT: return "BPROT";
    case zelv::CFG_FCTN_MSN_IN: return "MSN_IN";
    case zelv::CFG_FCTN_CALLERID: return "CALLERID";
    case zelv::CFG_FCTN_COMPORT: return "COMPORT";
    case zelv::CFG_FCTN_POTS_MSN_IN: return "POTS_MSN_IN";
    case zelv::CFG_FCTN_CHECK_LOCK: return "CHECK_LOCK";
    case zelv::CFG_FCTN_DPROT: return "DPROT";
    case zelv::CFG_FCTN_DROP_CW: return "DROP_CW";
    case zelv::CFG_FCTN_SMS: return "SMS";
    case zelv::CFG_FCTN_AC_START: return "AC_START";
    case zelv::CFG_FCTN_AC_STOP: return "AC_STOP";
    case zelv::CFG_FCTN_AC_ENTRY: return "AC_ENTRY";
    case zelv::CFG_FCTN_AC_MODE: return "AC_MODE";
    case zelv::CFG_FCTN_ADD_PORT: return "ADD_PORT";
    case zelv::CFG_FCTN_DEL_PORT: return "DEL_PORT";
    case zelv::CFG_FCTN_RESET_CARD: return "RESET_CARD";
    case zelv::CFG_FCTN_ROM_VERSION: return "ROM_VERSION";
    case zelv::CFG_FCTN_UPDATE_ROM: return "UPDATE_ROM";
    case zelv::CFG_FCTN_ROUTING_STATE: return "ROUTING_STATE";
    case zelv::CFG_FCTN_ROUTING_DIAL: return "ROUTING_DIAL";
    case zelv::CFG_FCTN_ROUTING_DROP: return "ROUTING_DROP";
    case zelv::CFG_FCTN_ACCOUNT_STATE: return "ACCOUNT_STATE";
    case zelv::CFG_FCTN_ACCOUNT_RESET: return "ACCOUNT_RESET";
    case zelv::CFG_FCTN_ROUTING_REPLACE: return "ROUTING_REPLACE";
    case zelv::CFG_FCTN_ROUTING_ADD: return "ROUTING_ADD";
    case zelv::CFG_FCTN_ROUTING_DELETE: return "ROUTING_DELETE";
    default: return nullptr;
  }
}

// Reading stops at a zero byte, at the end of the field or at the end of the block, whichever
// comes first, so a text that fills its field needs no terminator.
std::string Text(const std::vector<std::uint8_t>& b, std::size_t offset, std::size_t size) {
  std::string t;
  for (std::size_t i = offset; i < b.size() && i < offset + size && b[i]; ++i) t += static_cast<char>(b[i]);
  return t;
}

}  // namespace

// The three accessors read 16-bit words at offsets 0, 12 and 14 and give 0 when the recorded block
// is too short to contain the word.
std::uint16_t ConfigRequestRecord::Fctn() const { return block.size() >= 2 ? zelv::detail::Get16(block.data()) : 0; }
std::uint16_t ConfigRequestRecord::ApplID() const { return block.size() >= 14 ? zelv::detail::Get16(block.data() + 12) : 0; }
std::uint16_t ConfigRequestRecord::Contr() const { return block.size() >= 16 ? zelv::detail::Get16(block.data() + 14) : 0; }

NTSTATUS InstallFakeConfigDevice(emu::Machine& machine, const std::string& name, bool writeCapi20Entry) {
  // State() works on the current machine, so the given one must be made current before its name is
  // set below.
  emu::ContextScope scope(&machine);
  if (writeCapi20Entry) {
    std::lock_guard lock(machine.Registry().Mutex());
    auto key = machine.Registry().Create("HKEY_LOCAL_MACHINE\\SOFTWARE\\CAPI20\\1");
    key->SetString("Manufacturer", "Zelvanour AG");
    key->SetString("DeviceName", name);
  }
  State().name = name;
  return emu::nt::LoadDriver(machine, "ZelvCAPI", Entry, "ZelvCAPI.sys");
}

FakeConfigControl& FakeConfigOf(emu::Machine& machine) { return machine.Local<FakeState>().control; }

std::vector<std::string> RequestLines(const FakeConfigControl& control) {
  std::vector<std::string> lines;
  for (const auto& r : control.requests) {
    // A short block lacks fields that the cases below read, so its size is all that is printed,
    // without a note on a refusal.
    if (r.block.size() < zelv::kDriverConfigBlockSize) {
      lines.push_back("short block of " + std::to_string(r.block.size()));
      continue;
    }
    const auto& b = r.block;
    const char* name = FunctionName(r.Fctn());
    std::string line = (name ? std::string(name) : "FCTN" + std::to_string(r.Fctn())) + " c" + std::to_string(r.Contr());
    // The target appears only when it is not the usual one, which keeps the common lines short.
    if (r.ApplID() != zelv::kConfigTargetWan) line += " to" + std::to_string(r.ApplID());
    switch (r.Fctn()) {
      case zelv::CFG_FCTN_BPROT:
      case zelv::CFG_FCTN_DPROT:
      case zelv::CFG_FCTN_DROP_CW:
        line += " " + std::to_string(zelv::detail::Get32(b.data() + zelv::kCfgValue));
        break;
      case zelv::CFG_FCTN_MSN_IN:
      case zelv::CFG_FCTN_POTS_MSN_IN:
        line += " " + Text(b, zelv::kCfgMsnText, zelv::kCfgMsnTextSize) + " " +
                std::to_string(zelv::detail::Get16(b.data() + zelv::kCfgMsnLineCount));
        break;
      case zelv::CFG_FCTN_CALLERID:
        line += " line" + std::to_string(zelv::detail::Get16(b.data() + zelv::kCfgCallerLine)) + " " +
                Text(b, zelv::kCfgCallerText, zelv::TextRoomFrom(zelv::kCfgCallerText));
        break;
      case zelv::CFG_FCTN_COMPORT: {
        zelv::CfgComPortData d;
        d.Decode(b);
        line += " COM" + std::to_string(d.comNumber) + " " + std::to_string(d.protocol) + " " + d.msn + " " + d.callerId;
        // Both names are printed as soon as one is set, so with only a modem port of COM7 the line
        // ends in " COM7 " with a trailing blank.
        if (d.modemComPort[0] || d.gsmComPort[0]) line += std::string(" ") + d.modemComPort + " " + d.gsmComPort;
        break;
      }
      case zelv::CFG_FCTN_ROUTING_ADD:
      case zelv::CFG_FCTN_ROUTING_REPLACE:
        line += " " + Text(b, zelv::kCfgRouteText, zelv::TextRoomFrom(zelv::kCfgRouteText));
        break;
      case zelv::CFG_FCTN_ROUTING_DELETE:
      case zelv::CFG_FCTN_ROUTING_STATE:
      case zelv::CFG_FCTN_ROUTING_DIAL:
      case zelv::CFG_FCTN_ROUTING_DROP:
      case zelv::CFG_FCTN_ACCOUNT_STATE:
      case zelv::CFG_FCTN_ACCOUNT_RESET:
        line += " " + std::to_string(zelv::detail::Get16(b.data() + zelv::kCfgLineId));
        break;
      case zelv::CFG_FCTN_AC_MODE:
        line += " " + std::to_string(zelv::detail::Get32(b.data() + zelv::kCfgValue)) + " " +
                std::to_string(zelv::detail::Get32(b.data() + zelv::kCfgValue2));
        break;
      case zelv::CFG_FCTN_AC_START:
        // This function's value is read as 16 bits, whereas BPROT and AC_MODE read 32 bits at the
        // same offset.
        line += " " + std::to_string(zelv::detail::Get16(b.data() + zelv::kCfgValue));
        break;
      case zelv::CFG_FCTN_AC_ENTRY:
        line += " " + Text(b, zelv::kCfgAcLine, zelv::TextRoomFrom(zelv::kCfgAcLine));
        if (!line.empty() && line.back() == '\n') line.back() = '$';  // the line feed sent with the line
        break;
      case zelv::CFG_FCTN_ADD_PORT:
        line += " adapter" + std::to_string(zelv::detail::Get16(b.data() + zelv::kCfgAddPortAdapter)) + " Port" +
                std::to_string(zelv::detail::Get16(b.data() + zelv::kCfgAddPortKey));
        break;
      case zelv::CFG_FCTN_DEL_PORT:
        line += " COM" + std::to_string(zelv::detail::Get16(b.data() + zelv::kCfgComNumber));
        break;
      case zelv::CFG_FCTN_SMS:
        // The list ends at the first entry with an empty prefix, so entries behind a gap are not
        // shown. Each one appears as prefix:centre:protocol.
        for (std::size_t i = 0; i < zelv::CfgSmsEntry::kMaxEntries; ++i) {
          zelv::CfgSmsEntry e;
          e.Decode({b.data() + zelv::CfgSmsEntry::OffsetOf(i), zelv::CfgSmsEntry::kSize});
          if (!e.prefix[0]) break;
          line += std::string(" ") + e.prefix + ":" + e.centre + ":" + std::to_string(e.protocol);
        }
        break;
      default:
        break;
    }
    if (!r.admin) line += " (refused: no administrator)";
    lines.push_back(line);
  }
  return lines;
}

}  // namespace zelvisdn::testing
