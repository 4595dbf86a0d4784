/*
 * Tests device handles end to end against a small mailbox driver loaded into a test machine. Win32
 * calls made in the name of different processes become IRPs for MailDispatch, whose messages,
 * pending reads and log live in one Mailbox per machine. The tests cover overlapped and blocking
 * reads, cancellation, the requestor's rights and the fate of a read whose process ends.
 * ContextScope selects the process that the calls inside it belong to.
 */
#include "platform/win32/Device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/nt/IoUser.h"
#include "platform/nt/Ntddk.h"
#include "platform/nt/ServiceLoader.h"
#include "platform/win32/Error.h"
#include "platform/win32/File.h"
#include "platform/win32/Handles.h"
#include "platform/win32/WaitObjects.h"
#include "platform/win32/Win32Testing.h"

namespace {

using emu::win32::testing::TestMachine;

constexpr ULONG kIoctlAdmin = CTL_CODE(0x8001, 0x900, METHOD_BUFFERED, FILE_ANY_ACCESS);

// A mailbox device: WRITE leaves a message, READ takes one or pends; the
// pending READ is cancelled at clean-up (unless told otherwise).
struct Mailbox {
  std::vector<std::string> messages;
  std::vector<PIRP> pending;
  std::vector<std::string> log;
  bool keepReadsAtCleanup = false;
};
Mailbox& Box() { return emu::ThisMachine().Local<Mailbox>(); }

// Completes the IRP and returns the status from the argument: after IoCompleteRequest the driver
// no longer owns the IRP and must not read it.
NTSTATUS Finish(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

void Deliver(PIRP irp, const std::string& text) {
  auto* p = static_cast<char*>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
  // A message longer than the reader's buffer is cut to fit, and the rest is lost. "hello" into 32
  // bytes reports 5.
  ULONG n = std::min<ULONG>(static_cast<ULONG>(text.size()), MmGetMdlByteCount(irp->MdlAddress));
  std::memcpy(p, text.data(), n);
  Finish(irp, STATUS_SUCCESS, n);
}

// Entered with the cancel spin lock held. The IRP leaves the list under that lock, which is then
// released with the level saved in the IRP, and completion comes last, outside the lock.
VOID CancelMailRead(PDEVICE_OBJECT, PIRP irp) {
  std::erase(Box().pending, irp);
  IoReleaseCancelSpinLock(irp->CancelIrql);
  Finish(irp, STATUS_CANCELLED);
}

// Takes the oldest pending read that can still be completed, or returns null. The caller then owns
// the IRP and must finish it.
PIRP TakeRead() {
  auto& b = Box();
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  PIRP found = nullptr;
  for (PIRP irp : b.pending) {
    // Clearing the routine returns the previous one. Null means that a cancel has already claimed
    // the IRP or that the routine was cleared before, so this read is passed over.
    if (IoSetCancelRoutine(irp, nullptr)) {
      found = irp;
      break;
    }
  }
  if (found) std::erase(b.pending, found);
  IoReleaseCancelSpinLock(irql);
  return found;
}

NTSTATUS MailDispatch(PDEVICE_OBJECT, PIRP irp) {
  auto& b = Box();
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  switch (stack->MajorFunction) {
    case IRP_MJ_CREATE:
    case IRP_MJ_CLOSE:
      b.log.push_back(stack->MajorFunction == IRP_MJ_CREATE ? "create" : "close");
      return Finish(irp, STATUS_SUCCESS);
    case IRP_MJ_CLEANUP:
      b.log.push_back("cleanup");
      // Cancels the reads still waiting when the handle goes away; otherwise they would keep the
      // file object from closing.
      if (!b.keepReadsAtCleanup)
        while (PIRP read = TakeRead()) Finish(read, STATUS_CANCELLED);
      return Finish(irp, STATUS_SUCCESS);
    case IRP_MJ_WRITE: {
      auto* p = static_cast<char*>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
      std::string text(p, MmGetMdlByteCount(irp->MdlAddress));
      // A waiting reader gets the text directly, so its request completes inside the writer's
      // call. The message is stored just when nobody waits.
      if (PIRP read = TakeRead())
        Deliver(read, text);
      else
        b.messages.push_back(text);
      return Finish(irp, STATUS_SUCCESS, text.size());
    }
    case IRP_MJ_READ:
      if (!b.messages.empty()) {
        Deliver(irp, b.messages.front());
        b.messages.erase(b.messages.begin());
        return STATUS_SUCCESS;
      } else {
        KIRQL irql;
        // Marking, queueing and setting the cancel routine happen under one hold of the lock, so a
        // cancel cannot find the IRP half queued.
        IoAcquireCancelSpinLock(&irql);
        IoMarkIrpPending(irp);
        b.pending.push_back(irp);
        IoSetCancelRoutine(irp, CancelMailRead);
        IoReleaseCancelSpinLock(irql);
        return STATUS_PENDING;
      }
    case IRP_MJ_DEVICE_CONTROL:
      // Judges the process that sent the request, not whichever one is current in the driver.
      if (!SeTokenIsAdmin(PsReferencePrimaryToken(IoGetRequestorProcess(irp)))) return Finish(irp, STATUS_ACCESS_DENIED);
      std::strcpy(static_cast<char*>(irp->AssociatedIrp.SystemBuffer), "yes");
      // With METHOD_BUFFERED the information count says how many bytes go back to the caller:
      // "yes" and its terminator make 4.
      return Finish(irp, STATUS_SUCCESS, 4);
  }
  return Finish(irp, STATUS_INVALID_DEVICE_REQUEST);
}

NTSTATUS MailEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  UNICODE_STRING name, link;
  RtlInitUnicodeString(&name, u"\\Device\\Mailbox0");
  RtlInitUnicodeString(&link, u"\\DosDevices\\Mailbox");
  PDEVICE_OBJECT device;
  NTSTATUS s = IoCreateDevice(driver, 0, &name, 0x8001, 0, FALSE, &device);
  if (!NT_SUCCESS(s)) return s;
  // Direct I/O makes the I/O manager describe read and write buffers by an MDL, which MailDispatch
  // and Deliver depend on.
  device->Flags |= DO_DIRECT_IO;
  IoCreateSymbolicLink(&link, &name);
  for (UCHAR mj : {IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE, IRP_MJ_READ, IRP_MJ_WRITE, IRP_MJ_DEVICE_CONTROL})
    driver->MajorFunction[mj] = MailDispatch;
  return STATUS_SUCCESS;
}

class Devices : public ::testing::Test {
 protected:
  Devices() { EXPECT_EQ(emu::nt::LoadDriver(t.machine, "Mailbox", MailEntry), STATUS_SUCCESS); }

  static HANDLE Open(DWORD flags = FILE_FLAG_OVERLAPPED) {
    return CreateFileA("\\\\.\\Mailbox", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, flags, nullptr);
  }

  // The machine's initial process runs without administrator rights; tests that need them start a
  // process of their own.
  TestMachine t{emu::OsKind::kWin2000, {}, emu::win32::testing::AsUser(false)};
};

TEST_F(Devices, OverlappedReadPendsUntilAnotherProcessWrites) {
  HANDLE reader = Open();
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  OVERLAPPED ov{};
  // Manual-reset and already signalled, so the timeout checked below can come about just because
  // the request reset the event.
  ov.hEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  char buffer[32] = {};
  EXPECT_FALSE(ReadFile(reader, buffer, sizeof buffer, nullptr, &ov));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  EXPECT_FALSE(HasOverlappedIoCompleted(&ov));
  EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_TIMEOUT);  // reset when the request started
  DWORD n = 0;
  EXPECT_FALSE(GetOverlappedResult(reader, &ov, &n, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE));

  auto& writerProcess = t.StartProcess("writer.exe", false);
  {
    emu::ContextScope scope(&t.machine, &writerProcess);
    HANDLE writer = Open(0);
    DWORD written = 0;
    // This write completes the pending read before it returns, so the event can be checked without
    // running the world.
    EXPECT_TRUE(WriteFile(writer, "hello", 5, &written, nullptr));
    EXPECT_EQ(written, 5u);
    CloseHandle(writer);
  }
  EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(HasOverlappedIoCompleted(&ov));
  EXPECT_TRUE(GetOverlappedResult(reader, &ov, &n, FALSE));
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(std::string(buffer), "hello");
  EXPECT_FALSE(ReadFile(reader, buffer, sizeof buffer, nullptr, nullptr));  // overlapped handle needs the record
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  CloseHandle(ov.hEvent);
  CloseHandle(reader);
  // The writer's handle is closed first, so its cleanup and close precede those of the reader.
  EXPECT_EQ(Box().log, (std::vector<std::string>{"create", "create", "cleanup", "close", "cleanup", "close"}));
}

TEST_F(Devices, SynchronousReadBlocksItsThreadAndClosingCancelsAPendingRead) {
  std::string got;
  t.world.StartThread("blocking reader", [&] {
    HANDLE h = Open(0);
    char buffer[16] = {};
    DWORD n = 0;
    if (ReadFile(h, buffer, sizeof buffer, &n, nullptr)) got.assign(buffer, n);
    CloseHandle(h);
  });
  // Runs the thread up to its blocking ReadFile. got stays empty until a write and another run let
  // the thread go on.
  t.world.RunUntilIdle();
  EXPECT_TRUE(got.empty());
  HANDLE writer = Open(0);
  WriteFile(writer, "abc", 3, nullptr, nullptr);
  t.world.RunUntilIdle();
  EXPECT_EQ(got, "abc");

  OVERLAPPED ov{};
  HANDLE reader = Open();
  char buffer[8];
  ReadFile(reader, buffer, sizeof buffer, nullptr, &ov);
  // CancelMailRead completes the read at once, so the waiting call below finds a finished record.
  CancelIo(reader);
  // Starts at 1 so that the later 0 proves the count was written even though the request failed.
  DWORD n = 1;
  EXPECT_FALSE(GetOverlappedResult(reader, &ov, &n, TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(static_cast<DWORD>(ov.Internal), static_cast<DWORD>(STATUS_CANCELLED));
  CloseHandle(reader);
  CloseHandle(writer);
}

TEST_F(Devices, TheDriverSeesWhoAsks) {
  HANDLE h = Open();
  char answer[8] = {};
  DWORD n = 0;
  OVERLAPPED ov{};
  // The driver refuses immediately, so even an overlapped handle reports the real error here, not
  // ERROR_IO_PENDING.
  EXPECT_FALSE(DeviceIoControl(h, kIoctlAdmin, nullptr, 0, answer, sizeof answer, &n, &ov));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(h);
  auto& admin = t.StartProcess("admin.exe", true);
  emu::ContextScope scope(&t.machine, &admin);
  h = Open(0);
  EXPECT_TRUE(DeviceIoControl(h, kIoctlAdmin, nullptr, 0, answer, sizeof answer, &n, nullptr));
  EXPECT_EQ(n, 4u);
  EXPECT_STREQ(answer, "yes");
  CloseHandle(h);
  EXPECT_EQ(CreateFileA("\\\\.\\Nothing", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// A process that ends with a READ pending: its I/O is cancelled and the
// completion never touches its memory again (AddressSanitizer watches).
struct ProcessBuffers {
  char buffer[16];
  OVERLAPPED ov{};
};

TEST_F(Devices, AProcessEndRunsDownItsIo) {
  auto& app = t.StartProcess("app.exe", false);
  {
    emu::ContextScope scope(&t.machine, &app);
    auto& mine = app.Local<ProcessBuffers>();
    HANDLE h = Open();
    ReadFile(h, mine.buffer, sizeof mine.buffer, nullptr, &mine.ov);
  }
  // Ends the process with its handle still open: the read must be cancelled and both the IRP and
  // the file object released.
  t.machine.EndProcess(app);
  EXPECT_TRUE(Box().pending.empty());
  EXPECT_EQ(emu::nt::LiveIrps(t.machine), 0u);
  EXPECT_EQ(emu::nt::OpenFileObjects(t.machine), 0u);

  // A driver that holds the READ past the clean-up completes it later.
  Box().keepReadsAtCleanup = true;
  auto& late = t.StartProcess("late.exe", false);
  {
    emu::ContextScope scope(&t.machine, &late);
    auto& mine = late.Local<ProcessBuffers>();
    HANDLE h = Open();
    ReadFile(h, mine.buffer, sizeof mine.buffer, nullptr, &mine.ov);
    // The cancel at the process end is refused by a driver that cleared the routine.
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    // Without a routine the cancel at process end has nothing to call, and keepReadsAtCleanup
    // stops the clean-up from finishing the read. The IRP therefore outlives its process.
    IoSetCancelRoutine(Box().pending.front(), nullptr);
    IoReleaseCancelSpinLock(irql);
  }
  t.machine.EndProcess(late);
  ASSERT_EQ(Box().pending.size(), 1u);
  PIRP held = Box().pending.front();
  // Taken off the list before completion, as the pointer is dead once Deliver has finished the
  // IRP.
  Box().pending.clear();
  Deliver(held, "too late");
  // Completing the held read was the last thing the file object waited for, so both counts drop to
  // zero.
  EXPECT_EQ(emu::nt::LiveIrps(t.machine), 0u);
  EXPECT_EQ(emu::nt::OpenFileObjects(t.machine), 0u);
}

}  // namespace
