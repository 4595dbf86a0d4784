/*
 * Runs user and kernel requests through an emulated NT I/O manager and checks what a loop-back
 * driver, a filter above it and the caller each see. User calls reach Dispatch as IRPs; a READ
 * that finds no data is parked on a list until a DPC, a cleanup or a cancel completes it. Driver
 * state belongs to the machine, so test bodies read and change it directly between calls. In the
 * fixture's tests, kernel assertions are collected in failures_, which lets a test break a rule
 * and go on. A queued DPC takes effect once the world is run, hence the RunUntilIdle calls after
 * queueing.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/nt/EventLog.h"
#include "platform/nt/IoUser.h"
#include "platform/nt/Ntddk.h"
#include "platform/nt/ServiceLoader.h"
#include "platform/world/World.h"

namespace {

using emu::nt::UserFile;

constexpr ULONG kDeviceType = 0x8123;
// The method packed into the code decides where Dispatch finds its buffers: SystemBuffer for
// buffered, an MDL for the output of METHOD_OUT_DIRECT, and the caller's raw pointers for
// METHOD_NEITHER.
constexpr ULONG kIoctlReverse = CTL_CODE(kDeviceType, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kIoctlAdminOnly = CTL_CODE(kDeviceType, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS);
// The access bits are part of the code itself. Dispatch does not test them, so a refusal for lack
// of write access has to come before the driver is called.
constexpr ULONG kIoctlNeedsWrite = CTL_CODE(kDeviceType, 0x802, METHOD_BUFFERED, FILE_WRITE_ACCESS);
constexpr ULONG kIoctlFillDirect = CTL_CODE(kDeviceType, 0x803, METHOD_OUT_DIRECT, FILE_ANY_ACCESS);
constexpr ULONG kIoctlNeither = CTL_CODE(kDeviceType, 0x804, METHOD_NEITHER, FILE_ANY_ACCESS);
constexpr ULONG kIoctlOverReport = CTL_CODE(kDeviceType, 0x805, METHOD_BUFFERED, FILE_ANY_ACCESS);

// A small loop-back driver: WRITE queues data, READ takes it or pends with a
// cancel routine; its state lives in the machine like any driver's.
struct LoopDriver {
  PDEVICE_OBJECT device = nullptr;
  std::vector<std::string> log;
  std::vector<std::vector<std::uint8_t>> data;
  // Circular list head: it must go through InitializeListHead before the first walk or insert,
  // which LoopEntry does.
  LIST_ENTRY pending;  // READ IRPs, through Tail.Overlay.ListEntry
  KSPIN_LOCK lock = 0;
  KDPC dpc;
  // Makes CancelRead return with the cancel spin lock still held, to provoke the assertion about
  // it.
  bool keepCancelLock = false;
  // Makes cleanup leave parked READs alone, so a file can have its handle closed while a request
  // is outstanding.
  bool ignoreCleanup = false;
  bool lastCreateAdmin = false;
  ULONG lastRequestorPid = 0;
  std::u16string lastFileName;
  bool unloaded = false;
};
// Looked up through the current machine, so a machine must be in context; in the fixture scope_
// provides it for the test bodies.
LoopDriver& Loop() { return emu::ThisMachine().Local<LoopDriver>(); }

void Log(const std::string& line) { Loop().log.push_back(line); }

// The status block must be filled before IoCompleteRequest, after which the IRP may be gone. That
// is why the result comes from the parameter and not from the IRP.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// Moves queued data into a READ; the IRP must be off the pending list.
void FillRead(PIRP irp) {
  // The queue must not be empty, since front() on an empty vector is undefined; both callers check
  // first.
  auto& d = Loop();
  auto chunk = std::move(d.data.front());
  d.data.erase(d.data.begin());
  auto* buffer = static_cast<std::uint8_t*>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
  // What does not fit is dropped, because the chunk has already left the queue: "hello" read with
  // a 3-byte buffer gives "hel", and "lo" is lost.
  ULONG n = std::min<ULONG>(static_cast<ULONG>(chunk.size()), MmGetMdlByteCount(irp->MdlAddress));
  std::memcpy(buffer, chunk.data(), n);
  Complete(irp, STATUS_SUCCESS, n);
}

// Entered with the cancel spin lock held, which keeps TakePendingRead off the list while the IRP
// is unlinked. The lock goes back before completion, using the IRQL saved in the IRP, which cannot
// be read once the IRP is completed.
VOID CancelRead(PDEVICE_OBJECT, PIRP irp) {
  Log("cancel");
  RemoveEntryList(&irp->Tail.Overlay.ListEntry);
  if (!Loop().keepCancelLock) IoReleaseCancelSpinLock(irp->CancelIrql);
  Complete(irp, STATUS_CANCELLED, 0);
}

// Takes the first pending READ whose cancel routine could still be cleared.
PIRP TakePendingRead(PFILE_OBJECT file) {
  // A null file matches any READ. The IRP returned is off the list and no longer cancellable, so
  // the caller owns it and must complete it.
  auto& d = Loop();
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  for (PLIST_ENTRY e = d.pending.Flink; e != &d.pending; e = e->Flink) {
    PIRP irp = CONTAINING_RECORD(e, IRP, Tail.Overlay.ListEntry);
    if (file && IoGetCurrentIrpStackLocation(irp)->FileObject != file) continue;
    // The exchange returns the previous routine. Null means a cancel has already claimed this IRP
    // and CancelRead will unlink and complete it, so the walk moves on.
    if (IoSetCancelRoutine(irp, nullptr)) {
      RemoveEntryList(e);
      IoReleaseCancelSpinLock(irql);
      return irp;
    }
  }
  IoReleaseCancelSpinLock(irql);
  return nullptr;
}

VOID DeliverDpc(PKDPC, PVOID, PVOID, PVOID) {
  // Data is checked before a READ is taken: once taken, a READ has no list entry and no cancel
  // routine, and nothing would complete it. One run of the DPC serves at most one READ.
  if (Loop().data.empty()) return;
  if (PIRP irp = TakePendingRead(nullptr)) FillRead(irp);
}

NTSTATUS Dispatch(PDEVICE_OBJECT, PIRP irp) {
  // Each path either completes the IRP or, for a READ without data, parks it and returns
  // STATUS_PENDING. After Complete or FillRead the IRP is not touched again.
  auto& d = Loop();
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  switch (stack->MajorFunction) {
    case IRP_MJ_CREATE: {
      d.lastFileName = std::u16string(stack->FileObject->FileName.Buffer,
                                      stack->FileObject->FileName.Length / sizeof(WCHAR));
      d.lastCreateAdmin =
          SeTokenIsAdmin(stack->Parameters.Create.SecurityContext->AccessState->SubjectSecurityContext.PrimaryToken);
      d.lastRequestorPid = IoGetRequestorProcessId(irp);
      Log("create");
      if (d.lastFileName == u"\\refuse") return Complete(irp, STATUS_ACCESS_DENIED, 0);
      return Complete(irp, STATUS_SUCCESS, 0);
    }
    case IRP_MJ_CLEANUP:
      Log("cleanup");
      // Takes the READs of this file one by one until none is left; those of other handles stay
      // parked. Their cancel routine is cleared on the way, so CancelRead does not run and
      // "cancel" is not logged.
      if (!d.ignoreCleanup)
        while (PIRP read = TakePendingRead(stack->FileObject)) Complete(read, STATUS_CANCELLED, 0);
      return Complete(irp, STATUS_SUCCESS, 0);
    case IRP_MJ_CLOSE:
      Log("close");
      return Complete(irp, STATUS_SUCCESS, 0);
    case IRP_MJ_WRITE: {
      auto* p = static_cast<std::uint8_t*>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
      // The bytes are copied because the MDL is not ours after completion. A WRITE does not wake a
      // parked READ; that takes a run of the DPC.
      d.data.emplace_back(p, p + MmGetMdlByteCount(irp->MdlAddress));
      return Complete(irp, STATUS_SUCCESS, MmGetMdlByteCount(irp->MdlAddress));
    }
    case IRP_MJ_READ: {
      if (!d.data.empty()) {
        // FillRead completes the IRP, so the status returned here is a constant rather than a read
        // of its status block.
        FillRead(irp);
        return STATUS_SUCCESS;
      }
      KIRQL irql;
      IoAcquireCancelSpinLock(&irql);
      // Marking, queueing and setting the cancel routine happen under one hold of the cancel lock,
      // so neither TakePendingRead nor a cancel can meet a half-parked IRP. The mark must go
      // together with returning STATUS_PENDING.
      IoMarkIrpPending(irp);
      InsertTailList(&d.pending, &irp->Tail.Overlay.ListEntry);
      IoSetCancelRoutine(irp, CancelRead);
      IoReleaseCancelSpinLock(irql);
      return STATUS_PENDING;
    }
    case IRP_MJ_DEVICE_CONTROL: {
      auto& p = stack->Parameters.DeviceIoControl;
      auto* sys = static_cast<std::uint8_t*>(irp->AssociatedIrp.SystemBuffer);
      d.lastRequestorPid = IoGetRequestorProcessId(irp);
      switch (p.IoControlCode) {
        case kIoctlReverse: {
          // Buffered input and output share one system buffer, so the whole input is reversed in
          // place and the reported count limits what goes back. Input 1 2 3 4 with room for 2
          // returns 4 3.
          ULONG n = std::min(p.InputBufferLength, p.OutputBufferLength);
          std::reverse(sys, sys + p.InputBufferLength);
          return Complete(irp, STATUS_SUCCESS, n);
        }
        case kIoctlAdminOnly:
          // The token is checked for user-mode requests alone; a request made in kernel mode
          // passes without it.
          if (irp->RequestorMode == UserMode &&
              !SeTokenIsAdmin(PsReferencePrimaryToken(IoGetRequestorProcess(irp))))
            return Complete(irp, STATUS_ACCESS_DENIED, 0);
          return Complete(irp, STATUS_SUCCESS, 0);
        case kIoctlNeedsWrite:
          return Complete(irp, STATUS_SUCCESS, 0);
        case kIoctlFillDirect: {
          auto* out = static_cast<std::uint8_t*>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
          std::memset(out, 0x5A, MmGetMdlByteCount(irp->MdlAddress));
          // Fills the whole buffer but reports half, so a test can tell written bytes from
          // reported ones: of 10 filled, 5 count.
          return Complete(irp, STATUS_SUCCESS, MmGetMdlByteCount(irp->MdlAddress) / 2);
        }
        case kIoctlNeither: {
          // Both pointers are the caller's own, with no system buffer between, so the result byte
          // is stored straight into the caller's variable.
          auto* in = static_cast<const std::uint8_t*>(p.Type3InputBuffer);
          auto* out = static_cast<std::uint8_t*>(irp->UserBuffer);
          out[0] = static_cast<std::uint8_t>(in[0] + 1);
          return Complete(irp, STATUS_SUCCESS, 1);
        }
        case kIoctlOverReport:
          // Claims ten bytes more than there is room for, 14 for a 4-byte output, which the I/O
          // manager is expected to report as an assertion.
          return Complete(irp, STATUS_SUCCESS, p.OutputBufferLength + 10);
      }
      return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
  }
  return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
}

int unloadCount = 0;  // survives the machine's shut-down, for the test that checks it

// Undoes LoopEntry in reverse: the link goes before the device it names. Both must go, or loading
// the driver again would collide with the old names.
VOID LoopUnload(PDRIVER_OBJECT driver) {
  auto& d = Loop();
  ++unloadCount;
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, u"\\DosDevices\\Loop");
  IoDeleteSymbolicLink(&link);
  IoDeleteDevice(driver->DeviceObject);
  d.unloaded = true;
}

NTSTATUS LoopEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  auto& d = Loop();
  Log("entry " + emu::nt::Narrow(std::u16string_view(registryPath->Buffer, registryPath->Length / 2)));
  // The list and the DPC are made ready before the device exists, because requests may arrive as
  // soon as it can be opened.
  InitializeListHead(&d.pending);
  KeInitializeDpc(&d.dpc, DeliverDpc, nullptr);
  UNICODE_STRING name, link;
  RtlInitUnicodeString(&name, u"\\Device\\Loop");
  RtlInitUnicodeString(&link, u"\\DosDevices\\Loop");
  NTSTATUS s = IoCreateDevice(driver, 16, &name, kDeviceType, 0, FALSE, &d.device);
  if (!NT_SUCCESS(s)) return s;
  // Makes READ and WRITE carry an MDL, which FillRead and the WRITE case depend on. Control
  // requests are unaffected, as their method is in the code.
  d.device->Flags |= DO_DIRECT_IO;
  if (NTSTATUS l = IoCreateSymbolicLink(&link, &name); !NT_SUCCESS(l)) {
    // A driver whose entry fails gets no unload call, so the device has to be deleted here.
    IoDeleteDevice(d.device);
    return l;
  }
  for (UCHAR mj : {IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE, IRP_MJ_READ, IRP_MJ_WRITE, IRP_MJ_DEVICE_CONTROL})
    driver->MajorFunction[mj] = Dispatch;
  driver->DriverUnload = LoopUnload;
  return STATUS_SUCCESS;
}

// Process id and counter keep parallel runs and successive fixtures apart. Leftovers under the
// name are removed, but the directory itself is not created here.
std::filesystem::path FreshDisk(const char* name) {
  static int counter = 0;
  auto dir = std::filesystem::temp_directory_path() /
             ("zelv_io_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" + name);
  std::filesystem::remove_all(dir);
  return dir;
}

// Records how a request ended. An empty status means the callback has not run, which is how tests
// recognise a request still pending. The callback captures this object's address, so it must
// outlive the request.
struct Done {
  std::optional<NTSTATUS> status;
  ULONG_PTR information = 0;
  emu::nt::UserIoDone Callback() {
    return [this](NTSTATUS s, ULONG_PTR i) {
      status = s;
      information = i;
    };
  }
};

// Member order matters. The disk path and the world must exist before the machine, and the machine
// before its processes and scope_. The assertion handler comes after failures_, which it appends
// to, and is therefore removed before that vector is destroyed.
class IoTest : public ::testing::Test {
 protected:
  IoTest()
      : disk_(FreshDisk("io")),
        machine_(world_.AddMachine({"pc", emu::OsKind::kWin2000, disk_})),
        user_(machine_.StartProcess("app.exe", {"anna", false})),
        admin_(machine_.StartProcess("tool.exe", {"root", true})),
        scope_(&machine_),
        asserts_([this](const std::string& what) { failures_.push_back(what); }) {
    // EXPECT is used because gtest's ASSERT macros return from the function, which a constructor
    // does not allow.
    EXPECT_EQ(emu::nt::LoadDriver(machine_, "Loop", LoopEntry, "loop.sys"), STATUS_SUCCESS);
  }
  ~IoTest() override {
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    std::filesystem::remove_all(disk_, ec);
  }

  // Gives null when the open is refused and leaves the reason in last_, which the next open
  // overwrites.
  std::unique_ptr<UserFile> Open(emu::Process& p, const char* name = "\\??\\Loop", ULONG access = 0xC0000000) {
    std::unique_ptr<UserFile> f;
    last_ = emu::nt::OpenUserFile(machine_, &p, name, access, 3, false, f);
    return f;
  }

  std::filesystem::path disk_;
  emu::World world_;
  emu::Machine& machine_;
  emu::Process& user_;
  emu::Process& admin_;
  emu::ContextScope scope_;
  std::vector<std::string> failures_;
  emu::nt::ScopedAssertHandler asserts_;
  NTSTATUS last_ = 0;
};

TEST_F(IoTest, NamesLinksAndTheRequestorReachTheDriver) {
  EXPECT_EQ(Loop().log.front(), "entry \\Registry\\Machine\\System\\CurrentControlSet\\Services\\Loop");
  // Link, device and directory names match regardless of case, so the four spellings reach the
  // same device. Each handle closes at the end of its round, which keeps the count of open files
  // below at one.
  for (const char* name : {"\\??\\Loop", "\\DosDevices\\LOOP", "\\Device\\Loop", "\\GLOBAL??\\loop\\x"}) {
    auto f = Open(user_, name);
    ASSERT_TRUE(f) << name;
    EXPECT_FALSE(Loop().lastCreateAdmin);
    EXPECT_EQ(Loop().lastRequestorPid, user_.Pid());
  }
  EXPECT_EQ(Loop().lastFileName, u"\\x");
  auto f = Open(admin_);
  EXPECT_TRUE(Loop().lastCreateAdmin);
  EXPECT_FALSE(Open(user_, "\\??\\Nothing"));
  EXPECT_EQ(last_, STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_FALSE(Open(user_, "\\??\\Loop\\refuse"));
  EXPECT_EQ(last_, STATUS_ACCESS_DENIED);
  EXPECT_EQ(emu::nt::OpenFileObjects(machine_), 1u);  // the refused open left nothing behind

  // A second device or link of the same name is refused.
  PDEVICE_OBJECT dup = nullptr;
  // Differs from the existing name in case alone and must still collide.
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"\\Device\\LOOP");
  EXPECT_EQ(IoCreateDevice(Loop().device->DriverObject, 0, &name, 0, 0, FALSE, &dup), STATUS_OBJECT_NAME_COLLISION);
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, u"\\??\\Loop");
  EXPECT_EQ(IoCreateSymbolicLink(&link, &name), STATUS_OBJECT_NAME_COLLISION);
  EXPECT_TRUE(failures_.empty());
}

TEST_F(IoTest, DirectBufferedAndNeitherTransfers) {
  auto f = Open(user_);
  const char text[] = "hello";
  Done w;
  EXPECT_EQ(f->Write(text, 5, 0, w.Callback()), STATUS_SUCCESS);
  EXPECT_EQ(w.information, 5u);
  char in[8] = {};
  Done r;
  // Asks for 3 of the 5 queued bytes. The zeroed 8-byte array supplies the terminator for the
  // string compare.
  EXPECT_EQ(f->Read(in, 3, 0, r.Callback()), STATUS_SUCCESS);
  EXPECT_EQ(r.information, 3u);
  EXPECT_EQ(std::string(in), "hel");

  std::uint8_t input[4] = {1, 2, 3, 4}, output[8] = {};
  Done c;
  EXPECT_EQ(f->DeviceControl(kIoctlReverse, input, 4, output, 2, c.Callback()), STATUS_SUCCESS);
  EXPECT_EQ(c.information, 2u);
  EXPECT_EQ(output[0], 4);
  EXPECT_EQ(output[1], 3);
  EXPECT_EQ(output[2], 0);  // only the reported bytes come back

  std::uint8_t direct[10] = {};
  Done o;
  // The driver fills all 10 bytes, yet byte 5 must stay 0. So the MDL has to describe a copy of
  // the caller's memory, from which the reported 5 bytes are brought back.
  f->DeviceControl(kIoctlFillDirect, nullptr, 0, direct, 10, o.Callback());
  EXPECT_EQ(o.information, 5u);
  EXPECT_EQ(direct[4], 0x5A);
  EXPECT_EQ(direct[5], 0);

  std::uint8_t one = 41, answer = 0;
  f->DeviceControl(kIoctlNeither, &one, 1, &answer, 1, nullptr);
  EXPECT_EQ(answer, 42);

  // A driver that reports more buffered output than there is room for.
  std::uint8_t small[4] = {};
  f->DeviceControl(kIoctlOverReport, nullptr, 0, small, 4, nullptr);
  ASSERT_EQ(failures_.size(), 1u);
  EXPECT_NE(failures_[0].find("more buffered output"), std::string::npos);
  // The over-reporting request must be cleaned up like the others: after the assertion its IRP may
  // not linger.
  EXPECT_EQ(emu::nt::LiveIrps(machine_), 0u);
  EXPECT_EQ(emu::nt::LiveMdls(machine_), 0u);
}

TEST_F(IoTest, AccessRightsOfTheHandleAndOfTheRequestor) {
  auto readOnly = Open(user_, "\\??\\Loop", 0x80000000);
  Done d;
  // A refusal on the handle's rights is both returned and delivered to the callback, though the
  // driver sees no request.
  EXPECT_EQ(readOnly->Write("x", 1, 0, d.Callback()), STATUS_ACCESS_DENIED);
  EXPECT_EQ(d.status, STATUS_ACCESS_DENIED);
  EXPECT_EQ(readOnly->DeviceControl(kIoctlNeedsWrite, nullptr, 0, nullptr, 0, nullptr), STATUS_ACCESS_DENIED);
  auto noRights = Open(user_, "\\??\\Loop", 0);
  // FILE_ANY_ACCESS codes pass even on a handle opened with no rights, whereas a READ on the same
  // handle is refused. With no output buffer the reported count is min(2, 0) = 0.
  EXPECT_EQ(noRights->DeviceControl(kIoctlReverse, "ab", 2, nullptr, 0, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(noRights->Read(nullptr, 0, 0, nullptr), STATUS_ACCESS_DENIED);

  auto user = Open(user_);
  auto admin = Open(admin_);
  // Both handles were opened with the same access, so what differs here is the token of the
  // requesting process.
  EXPECT_EQ(user->DeviceControl(kIoctlAdminOnly, nullptr, 0, nullptr, 0, nullptr), STATUS_ACCESS_DENIED);
  EXPECT_EQ(admin->DeviceControl(kIoctlAdminOnly, nullptr, 0, nullptr, 0, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(Loop().lastRequestorPid, admin_.Pid());
}

TEST_F(IoTest, PendingReadsCompleteFromADpcOrAreCancelled) {
  auto f = Open(user_);
  char first[8] = {}, second[8] = {};
  Done a, b;
  // With no data queued, both READs park in order of arrival, and the scan from the head serves
  // the first one first.
  EXPECT_EQ(f->Read(first, 8, 0, a.Callback()), STATUS_PENDING);
  EXPECT_EQ(f->Read(second, 8, 0, b.Callback()), STATUS_PENDING);
  // Data arrives later; a DPC completes the first READ.
  Loop().data.push_back({'o', 'k'});
  KeInsertQueueDpc(&Loop().dpc, nullptr, nullptr);
  world_.RunUntilIdle();
  EXPECT_EQ(a.status, STATUS_SUCCESS);
  EXPECT_EQ(std::string(first), "ok");
  // There was one chunk and one DPC run, so the second READ is still parked and can be cancelled.
  EXPECT_FALSE(b.status);

  f->CancelRequests();
  EXPECT_EQ(b.status, STATUS_CANCELLED);
  EXPECT_EQ(second[0], 0);  // nothing copied for a failed request
  // The first READ had its cancel routine cleared when it was taken, so just the second one went
  // through CancelRead.
  EXPECT_EQ(std::count(Loop().log.begin(), Loop().log.end(), "cancel"), 1);
  EXPECT_EQ(emu::nt::LiveIrps(machine_), 0u);
  EXPECT_TRUE(failures_.empty());
}

TEST_F(IoTest, CancelAndCompletionRulesAreChecked) {
  auto f = Open(user_);
  char buffer[4];
  // A cancel routine that keeps the cancel spin lock.
  Loop().keepCancelLock = true;
  f->Read(buffer, 4, 0, nullptr);
  f->CancelRequests();
  ASSERT_EQ(failures_.size(), 1u);
  EXPECT_NE(failures_[0].find("holding the cancel spin lock"), std::string::npos);
  // The I/O manager must recover from the kept lock and bring the IRQL back down, or the rest of
  // the test would run raised.
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  Loop().keepCancelLock = false;

  // Completing an IRP whose cancel routine is still set, then once more.
  f->Read(buffer, 4, 0, nullptr);
  // Takes the one parked READ straight off the list instead of through TakePendingRead, so its
  // cancel routine stays set when it is completed.
  PIRP irp = CONTAINING_RECORD(Loop().pending.Flink, IRP, Tail.Overlay.ListEntry);
  RemoveEntryList(&irp->Tail.Overlay.ListEntry);
  Complete(irp, STATUS_SUCCESS, 0);
  IoCompleteRequest(irp, IO_NO_INCREMENT);  // the IRP is gone: only its address is looked at
  ASSERT_EQ(failures_.size(), 3u);
  EXPECT_NE(failures_[1].find("cancel routine is still set"), std::string::npos);
  EXPECT_NE(failures_[2].find("not live"), std::string::npos);
}

TEST_F(IoTest, CloseWaitsForOutstandingRequests) {
  Loop().ignoreCleanup = true;
  auto f = Open(user_);
  char buffer[4] = {};
  Done r;
  f->Read(buffer, 4, 0, r.Callback());
  // Closing the handle sends the cleanup, but the close has to wait for the READ. The buffer and r
  // must therefore stay alive past this line.
  f.reset();
  EXPECT_EQ(Loop().log.back(), "cleanup");  // no close while the READ is outstanding
  Loop().data.push_back({'z'});
  KeInsertQueueDpc(&Loop().dpc, nullptr, nullptr);
  world_.RunUntilIdle();
  EXPECT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_EQ(buffer[0], 'z');
  // Completing the last outstanding request is what lets the close through and frees the file
  // object.
  EXPECT_EQ(Loop().log.back(), "close");
  EXPECT_EQ(emu::nt::OpenFileObjects(machine_), 0u);
}

TEST_F(IoTest, ARunDownProcessNoLongerReceivesData) {
  Loop().ignoreCleanup = true;
  auto f = Open(user_);
  auto buffer = std::make_unique<char[]>(4);
  Done r;
  f->Read(buffer.get(), 4, 0, r.Callback());
  EXPECT_EQ(emu::nt::OutstandingUserRequests(machine_, user_), 1u);
  // Has to come before the buffer is freed. The READ stays with the driver, but its result is no
  // longer copied to the process or reported to the callback.
  emu::nt::AbandonProcessIo(machine_, user_);
  buffer.reset();  // the process's memory is gone
  f.reset();
  Loop().data.push_back({'z'});
  KeInsertQueueDpc(&Loop().dpc, nullptr, nullptr);
  world_.RunUntilIdle();
  // The DPC did complete the READ, as the IRP count of zero shows; the process was just not told.
  EXPECT_FALSE(r.status);
  EXPECT_EQ(emu::nt::LiveIrps(machine_), 0u);

  // Cancelling first is what a process end does.
  Loop().ignoreCleanup = false;
  auto g = Open(admin_);
  char b2[4];
  Done r2;
  g->Read(b2, 4, 0, r2.Callback());
  emu::nt::CancelProcessIo(machine_, admin_);
  EXPECT_EQ(r2.status, STATUS_CANCELLED);
}

// ---- a filter above the loop device ----------------------------------------------

struct Filter {
  PDEVICE_OBJECT device = nullptr;
  PDEVICE_OBJECT lower = nullptr;
  std::vector<PDEVICE_OBJECT> completionDevices;
  bool pendingSeen = false;
  int startIo = 0;
  std::vector<PIRP> started;
};
Filter& TheFilter() { return emu::ThisMachine().Local<Filter>(); }

// Serves two uses, chosen by the context. Without one it lets completion continue upward; with an
// event it signals the event and stops completion, so the IRP stays with whoever allocated it.
NTSTATUS FilterCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
  auto& f = TheFilter();
  f.completionDevices.push_back(device);
  if (irp->PendingReturned) {
    f.pendingSeen = true;
    // The pending mark is kept per stack location and has to be passed up by hand. FilterDispatch
    // returned STATUS_PENDING from below, and the level above needs the matching mark.
    IoMarkIrpPending(irp);
  }
  if (context) {
    KeSetEvent(static_cast<PKEVENT>(context), 0, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
  }
  return STATUS_SUCCESS;
}

NTSTATUS FilterDispatch(PDEVICE_OBJECT, PIRP irp) {
  // The copy comes first because the completion routine is stored in the next location, which the
  // copy prepares. Returning the lower driver's status unchanged agrees with the mark made in
  // FilterCompletion.
  IoCopyCurrentIrpStackLocationToNext(irp);
  IoSetCompletionRoutine(irp, FilterCompletion, nullptr, TRUE, TRUE, TRUE);
  return IoCallDriver(TheFilter().lower, irp);
}

// Records the packet without completing it, so the device stays busy until the test calls
// IoStartNextPacket.
VOID FilterStartIo(PDEVICE_OBJECT, PIRP irp) {
  ++TheFilter().startIo;
  TheFilter().started.push_back(irp);
}

NTSTATUS FilterEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  auto& f = TheFilter();
  NTSTATUS s = IoCreateDevice(driver, 0, nullptr, kDeviceType, 0, FALSE, &f.device);
  if (!NT_SUCCESS(s)) return s;
  // Needs the loop driver to be loaded already. The filter's device has no name and is reached
  // through this attachment.
  f.lower = IoAttachDeviceToDeviceStack(f.device, Loop().device);
  // Must match the device below: buffers are set up by the flags of the top device, and the loop
  // driver expects an MDL.
  f.device->Flags |= DO_DIRECT_IO;
  for (int mj = 0; mj <= IRP_MJ_MAXIMUM_FUNCTION; ++mj) driver->MajorFunction[mj] = FilterDispatch;
  driver->DriverStartIo = FilterStartIo;
  return STATUS_SUCCESS;
}

TEST_F(IoTest, LayeredDevicesCompleteUpwardThroughCompletionRoutines) {
  ASSERT_EQ(emu::nt::LoadDriver(machine_, "Filter", FilterEntry), STATUS_SUCCESS);
  auto& flt = TheFilter();
  EXPECT_EQ(flt.lower, Loop().device);
  // One location for the loop device plus one for the filter.
  EXPECT_EQ(flt.device->StackSize, 2);
  EXPECT_EQ(IoGetAttachedDevice(Loop().device), flt.device);

  // A user open of the loop's name goes to the top of the stack.
  auto f = Open(user_);
  char buffer[4] = {};
  Done r;
  EXPECT_EQ(f->Read(buffer, 4, 0, r.Callback()), STATUS_PENDING);
  Loop().data.push_back({'u', 'p'});
  KeInsertQueueDpc(&Loop().dpc, nullptr, nullptr);
  world_.RunUntilIdle();
  EXPECT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_EQ(std::string(buffer), "up");
  EXPECT_TRUE(flt.pendingSeen);
  ASSERT_FALSE(flt.completionDevices.empty());
  EXPECT_EQ(flt.completionDevices.back(), flt.device);

  // A kernel request with a completion routine that keeps the IRP.
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  // The allocation holds one location for each device in the stack and none for the sender itself.
  PIRP irp = IoAllocateIrp(flt.device->StackSize, FALSE);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = kIoctlNeedsWrite;
  IoSetCompletionRoutine(irp, FilterCompletion, &done, TRUE, TRUE, TRUE);
  IoCallDriver(flt.device, irp);
  EXPECT_TRUE(KeReadStateEvent(&done));
  EXPECT_EQ(flt.completionDevices.back(), nullptr);  // the top location has no device
  // The status can still be read because FilterCompletion kept the IRP; for the same reason the
  // test has to free it.
  EXPECT_EQ(irp->IoStatus.Status, STATUS_SUCCESS);
  IoFreeIrp(irp);

  // IoBuildDeviceIoControlRequest: buffered output copied back, status block set.
  std::uint8_t in[3] = {7, 8, 9}, out[3] = {};
  IO_STATUS_BLOCK iosb{};
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  // This IRP belongs to the I/O manager, which copies the output, fills the status block, sets the
  // event and frees it. The test therefore does not free it, and the live count must still reach
  // zero. Input 7 8 9 comes back as 9 8 7.
  irp = IoBuildDeviceIoControlRequest(kIoctlReverse, flt.device, in, 3, out, 3, FALSE, &event, &iosb);
  EXPECT_EQ(IoCallDriver(flt.device, irp), STATUS_SUCCESS);
  EXPECT_TRUE(KeReadStateEvent(&event));
  EXPECT_EQ(iosb.Information, 3u);
  EXPECT_EQ(out[0], 9);
  EXPECT_EQ(IoGetRequestorProcess(nullptr), nullptr);
  EXPECT_EQ(emu::nt::LiveIrps(machine_), 0u);
  EXPECT_TRUE(failures_.empty());
}

TEST_F(IoTest, StartIoTakesOnePacketAtATime) {
  ASSERT_EQ(emu::nt::LoadDriver(machine_, "Filter", FilterEntry), STATUS_SUCCESS);
  auto& flt = TheFilter();
  PIRP a = IoAllocateIrp(2, FALSE), b = IoAllocateIrp(2, FALSE), c = IoAllocateIrp(2, FALSE);
  for (PIRP irp : {a, b, c}) {
    // A newly allocated IRP has no current location, so one is made current before its device is
    // filled in.
    IoSetNextIrpStackLocation(irp);
    IoGetCurrentIrpStackLocation(irp)->DeviceObject = flt.device;
    IoStartPacket(flt.device, irp, nullptr, nullptr);
  }
  // The first packet found the device idle and started at once; the other two wait in the device
  // queue.
  EXPECT_EQ(flt.startIo, 1);
  EXPECT_EQ(flt.device->CurrentIrp, a);
  IoStartNextPacket(flt.device, FALSE);
  EXPECT_EQ(flt.device->CurrentIrp, b);
  IoStartNextPacket(flt.device, FALSE);
  // The third call finds the queue empty, which clears the current IRP and the busy flag.
  IoStartNextPacket(flt.device, FALSE);
  EXPECT_EQ(flt.device->CurrentIrp, nullptr);
  EXPECT_FALSE(flt.device->DeviceQueue.Busy);
  EXPECT_EQ(flt.started, (std::vector<PIRP>{a, b, c}));
  for (PIRP irp : {a, b, c}) IoFreeIrp(irp);
}

// IRP packets come back from the lookaside list and the I/O manager's
// records are reused: nothing a driver left in them reaches the next IRP,
// and a freed IRP stays dead for the checks.
TEST_F(IoTest, ReusedIrpsStartCleanAndFreedOnesStayDead) {
  char buffer[16];
  PIRP a = IoAllocateIrp(3, FALSE);
  // The IRP is dirtied in its header, its next stack location and its MDL field, matching the
  // checks made on the reused packet below.
  a->Cancel = TRUE;
  a->IoStatus.Status = STATUS_CANCELLED;
  a->IoStatus.Information = 7;
  IoSetCompletionRoutine(a, nullptr, buffer, TRUE, TRUE, TRUE);
  IoGetNextIrpStackLocation(a)->MajorFunction = IRP_MJ_READ;
  // Naming the IRP ties the MDL to it, and the test expects IoFreeIrp to release both.
  IoAllocateMdl(buffer, sizeof buffer, FALSE, FALSE, a);
  IoFreeIrp(a);
  EXPECT_EQ(emu::nt::LiveMdls(machine_), 0u);

  PIRP b = IoAllocateIrp(3, FALSE);
  ASSERT_EQ(b, a);  // the same packet, from the lookaside list
  EXPECT_FALSE(b->Cancel);
  EXPECT_EQ(b->IoStatus.Status, STATUS_SUCCESS);
  EXPECT_EQ(b->IoStatus.Information, 0u);
  EXPECT_EQ(b->MdlAddress, nullptr);
  EXPECT_EQ(b->StackCount, 3);
  // One past the last of 3 locations, meaning none is current yet.
  EXPECT_EQ(b->CurrentLocation, 4);
  EXPECT_EQ(IoGetNextIrpStackLocation(b)->MajorFunction, 0);
  EXPECT_EQ(IoGetNextIrpStackLocation(b)->Context, nullptr);
  PIRP c = IoAllocateIrp(1, FALSE);
  EXPECT_EQ(c->Size, IoSizeOfIrp(1));
  EXPECT_EQ(emu::nt::LiveIrps(machine_), 2u);

  IoFreeIrp(b);
  EXPECT_TRUE(failures_.empty());
  // The handler returns after recording, so the two misuses give two separate entries in
  // failures_.
  IoFreeIrp(b);
  IoCompleteRequest(b, IO_NO_INCREMENT);
  ASSERT_EQ(failures_.size(), 2u);
  EXPECT_NE(failures_[0].find("freed twice"), std::string::npos);
  EXPECT_NE(failures_[1].find("not live"), std::string::npos);
  IoFreeIrp(c);
  EXPECT_EQ(emu::nt::LiveIrps(machine_), 0u);

  // A user request after a refused one: the record keeps no done callback of the last.
  auto f = Open(user_);
  int first = 0, second = 0;
  f->Read(buffer, 4, 0, [&](NTSTATUS, ULONG_PTR) { ++first; });
  f->CancelRequests();
  // If the record still held the first callback, first would reach 2 here.
  f->Read(buffer, 4, 0, [&](NTSTATUS, ULONG_PTR) { ++second; });
  f->CancelRequests();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
}

// ---- services ------------------------------------------------------------------

TEST(ServiceLoaderTest, KernelDriverServicesStartAtBootAndUnloadAtShutdown) {
  auto disk = FreshDisk("services");
  emu::World world;
  auto& m = world.AddMachine({"pc", emu::OsKind::kWin2000, disk});
  // Exports LoopEntry as the module's DriverEntry, so the service loader can find it through the
  // installed image.
  emu::ModuleImage image{"loop.sys", {{"DriverEntry", emu::AsProc(LoopEntry)}}, {}};
  m.InstallModule(image);
  emu::nt::InstallDriverService(m, "Loop", "loop.sys");
  // No module of this name is installed, so the start fails and leaves an event naming the
  // service, while Loop still loads.
  emu::nt::InstallDriverService(m, "Ghost", "ghost.sys");
  // Uses an installed image but is started on demand, so it must not be among the drivers loaded
  // at boot.
  emu::nt::InstallDriverService(m, "Later", "loop.sys", emu::nt::SERVICE_DEMAND_START);
  emu::nt::AddDriverServiceLoader(m);
  ASSERT_FALSE(m.Boot());
  EXPECT_EQ(emu::nt::LoadedDrivers(m), std::vector<std::string>{"Loop"});
  ASSERT_EQ(emu::nt::EventLogOf(m).Count(0xC0001B58), 1u);
  EXPECT_EQ(emu::nt::EventLogOf(m).Entries()[0].String(0), "Ghost");

  // A process with an open handle: the driver cannot unload, but a shut-down
  // ends the process first.
  auto& p = m.StartProcess("app.exe");
  std::unique_ptr<UserFile> f;
  ASSERT_EQ(emu::nt::OpenUserFile(m, &p, "\\??\\Loop", 0xC0000000, 3, false, f), STATUS_SUCCESS);
  EXPECT_EQ(emu::nt::UnloadDriver(m, "Loop"), STATUS_INVALID_DEVICE_STATE);
  emu::ContextScope scope(&m, &p);
  // Closes the handle as the process ends; while it is open the driver cannot unload, as just
  // shown.
  p.AtExit([&f] { f.reset(); });
  // Compared as a difference, because other tests in the same run may already have raised the
  // counter.
  int unloads = unloadCount;
  m.Shutdown();
  EXPECT_FALSE(p.Alive());
  EXPECT_EQ(unloadCount, unloads + 1);
  std::error_code ec;
  std::filesystem::remove_all(disk, ec);
}

}  // namespace
