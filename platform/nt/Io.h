#pragma once
// The I/O manager: device objects with names and symbolic links, file
// objects, IRPs with their stack locations, buffered, direct (MDL) and
// neither I/O, completion routines, cancel routines and the cancel spin
// lock, StartIo queues, and the requestor of an IRP with its token.
//
// Kernel code sees the names of the NT interface. The user side (Win32 file
// functions on "\\.\" names) reaches devices through IoUser.h; the start of
// service drivers from the registry is in ServiceLoader.h.
//
// Rule violations that stop a real system (an IRP completed twice or with
// its cancel routine still set, a cancel routine that keeps the cancel spin
// lock, IoCallDriver without a stack location left) are kernel assertions.
#include <cstddef>
#include <cstdint>

#include "platform/nt/DevIoCtl.h"
#include "platform/nt/DriverObject.h"
#include "platform/nt/Ke.h"
#include "platform/nt/NtDef.h"

using ACCESS_MASK = ULONG;
using DEVICE_TYPE = ULONG;
using CCHAR = char;
using HANDLE = void*;
using PACCESS_TOKEN = PVOID;

// ---- status values of the I/O manager ----
inline constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = Status(0x80000005);
inline constexpr NTSTATUS STATUS_INVALID_HANDLE = Status(0xC0000008);
inline constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = Status(0xC000000E);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = Status(0xC0000010);
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = Status(0xC0000022);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_INVALID = Status(0xC0000033);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = Status(0xC0000035);
inline constexpr NTSTATUS STATUS_DELETE_PENDING = Status(0xC0000056);
inline constexpr NTSTATUS STATUS_ILLEGAL_FUNCTION = Status(0xC00000AF);
inline constexpr NTSTATUS STATUS_INVALID_USER_BUFFER = Status(0xC00000E8);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_STATE = Status(0xC0000184);
inline constexpr NTSTATUS STATUS_NOT_A_DIRECTORY = Status(0xC0000103);
inline constexpr NTSTATUS STATUS_OPEN_FAILED = Status(0xC0000136);
inline constexpr NTSTATUS STATUS_DEVICE_BUSY = Status(0x80000011);
// Errors and warnings (not success, not information).
constexpr bool NT_ERROR(NTSTATUS s) { return (static_cast<std::uint32_t>(s) >> 30) == 3; }
constexpr bool NT_WARNING(NTSTATUS s) { return (static_cast<std::uint32_t>(s) >> 30) == 2; }

// ---- object types (the CSHORT at the start of each object) ----
inline constexpr CSHORT IO_TYPE_DRIVER = 4;
inline constexpr CSHORT IO_TYPE_DEVICE = 3;
inline constexpr CSHORT IO_TYPE_FILE = 5;
inline constexpr CSHORT IO_TYPE_IRP = 6;

inline constexpr CCHAR IO_NO_INCREMENT = 0;

// ---- requestor: process, thread and token ----
struct EPROCESS;
struct ETHREAD;
using PEPROCESS = EPROCESS*;
using PETHREAD = ETHREAD*;

PEPROCESS PsGetCurrentProcess();
PEPROCESS IoGetCurrentProcess();
HANDLE PsGetCurrentProcessId();
PETHREAD PsGetCurrentThread();
// The process that sent the IRP (the system process for kernel requests).
PEPROCESS IoGetRequestorProcess(struct IRP* irp);
ULONG IoGetRequestorProcessId(struct IRP* irp);
PACCESS_TOKEN PsReferencePrimaryToken(PEPROCESS process);
VOID PsDereferencePrimaryToken(PACCESS_TOKEN token);
// TRUE when the token's user is an administrator (the system is one).
BOOLEAN SeTokenIsAdmin(PACCESS_TOKEN token);

struct SECURITY_SUBJECT_CONTEXT {
  PACCESS_TOKEN ClientToken;
  PACCESS_TOKEN PrimaryToken;
};
struct ACCESS_STATE {
  SECURITY_SUBJECT_CONTEXT SubjectSecurityContext;
  ACCESS_MASK RemainingDesiredAccess;
  ACCESS_MASK PreviouslyGrantedAccess;
  ACCESS_MASK OriginalDesiredAccess;
};
using PACCESS_STATE = ACCESS_STATE*;
struct IO_SECURITY_CONTEXT {
  PACCESS_STATE AccessState;
  ACCESS_MASK DesiredAccess;
  ULONG FullCreateOptions;
};
using PIO_SECURITY_CONTEXT = IO_SECURITY_CONTEXT*;

// Access rights are the Win32 ones (FILE_READ_DATA 1, FILE_WRITE_DATA 2,
// GENERIC_READ, GENERIC_WRITE); an IOCTL code that asks for FILE_READ_ACCESS
// or FILE_WRITE_ACCESS needs the handle to hold the matching right.

// ---- memory descriptor lists ----
// One address space is shared by every context here, so a buffer's virtual
// and system addresses are the same; locking pages only marks the list.
struct MDL {
  MDL* Next;
  CSHORT Size;
  CSHORT MdlFlags;
  PVOID MappedSystemVa;
  PVOID StartVa;
  ULONG ByteCount;
  ULONG ByteOffset;
};
using PMDL = MDL*;
inline constexpr CSHORT MDL_MAPPED_TO_SYSTEM_VA = 0x0001;
inline constexpr CSHORT MDL_PAGES_LOCKED = 0x0002;
inline constexpr CSHORT MDL_SOURCE_IS_NONPAGED_POOL = 0x0004;

enum LOCK_OPERATION { IoReadAccess = 0, IoWriteAccess = 1, IoModifyAccess = 2 };
enum MM_PAGE_PRIORITY { LowPagePriority = 0, NormalPagePriority = 16, HighPagePriority = 32 };

// With an IRP: the first list becomes its MdlAddress, a secondary one is
// chained behind the lists it has.
PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN secondaryBuffer, BOOLEAN chargeQuota, IRP* irp);
VOID IoFreeMdl(PMDL mdl);
VOID MmBuildMdlForNonPagedPool(PMDL mdl);
VOID MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE accessMode, LOCK_OPERATION operation);
VOID MmUnlockPages(PMDL mdl);
PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG priority);
PVOID MmGetSystemAddressForMdl(PMDL mdl);
PVOID MmGetMdlVirtualAddress(PMDL mdl);
ULONG MmGetMdlByteCount(PMDL mdl);
ULONG MmGetMdlByteOffset(PMDL mdl);

// ---- device queues (StartIo) ----
struct KDEVICE_QUEUE_ENTRY {
  LIST_ENTRY DeviceListEntry;
  ULONG SortKey;
  BOOLEAN Inserted;
};
using PKDEVICE_QUEUE_ENTRY = KDEVICE_QUEUE_ENTRY*;
struct KDEVICE_QUEUE {
  CSHORT Type;
  CSHORT Size;
  LIST_ENTRY DeviceListHead;
  KSPIN_LOCK Lock;
  BOOLEAN Busy;
};
using PKDEVICE_QUEUE = KDEVICE_QUEUE*;
VOID KeInitializeDeviceQueue(PKDEVICE_QUEUE queue);
// FALSE when the queue was idle: it is busy now and the entry was not queued.
BOOLEAN KeInsertDeviceQueue(PKDEVICE_QUEUE queue, PKDEVICE_QUEUE_ENTRY entry);
// The first entry, or null when the queue is empty (it is idle then).
PKDEVICE_QUEUE_ENTRY KeRemoveDeviceQueue(PKDEVICE_QUEUE queue);
BOOLEAN KeRemoveEntryDeviceQueue(PKDEVICE_QUEUE queue, PKDEVICE_QUEUE_ENTRY entry);

// ---- device objects ----
inline constexpr ULONG DO_VERIFY_VOLUME = 0x00000002;
inline constexpr ULONG DO_BUFFERED_IO = 0x00000004;
inline constexpr ULONG DO_EXCLUSIVE = 0x00000008;
inline constexpr ULONG DO_DIRECT_IO = 0x00000010;
inline constexpr ULONG DO_DEVICE_INITIALIZING = 0x00000080;
inline constexpr ULONG DO_POWER_PAGABLE = 0x00002000;

inline constexpr ULONG FILE_DEVICE_SECURE_OPEN = 0x00000100;

struct DEVICE_OBJECT {
  CSHORT Type;
  USHORT Size;
  LONG ReferenceCount;  // open file objects and references taken by drivers
  PDRIVER_OBJECT DriverObject;
  PDEVICE_OBJECT NextDevice;      // the next device of the same driver
  PDEVICE_OBJECT AttachedDevice;  // the device attached on top of this one
  PIRP CurrentIrp;                // the IRP StartIo works on
  ULONG Flags;
  ULONG Characteristics;
  PVOID DeviceExtension;  // zero-filled at creation
  DEVICE_TYPE DeviceType;
  CCHAR StackSize;  // stack locations an IRP for this device needs
  ULONG AlignmentRequirement;
  KDEVICE_QUEUE DeviceQueue;
};

// A name given must start with "\" ("\Device\ZelvCAPI"). Devices made
// while the driver's entry point runs lose DO_DEVICE_INITIALIZING when it
// returns; others must clear it themselves before they can be opened.
NTSTATUS IoCreateDevice(PDRIVER_OBJECT driverObject, ULONG deviceExtensionSize, PUNICODE_STRING deviceName,
                        DEVICE_TYPE deviceType, ULONG deviceCharacteristics, BOOLEAN exclusive,
                        PDEVICE_OBJECT* deviceObject);
// The name goes at once; the object itself when its last reference goes.
VOID IoDeleteDevice(PDEVICE_OBJECT deviceObject);
// "\DosDevices\X", "\??\X" and "\GLOBAL??\X" name the same link.
NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING symbolicLinkName, PUNICODE_STRING deviceName);
NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING symbolicLinkName);

// Attaches source on top of the stack that target belongs to and returns
// the device it was attached to (null when target is being deleted).
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT sourceDevice, PDEVICE_OBJECT targetDevice);
VOID IoDetachDevice(PDEVICE_OBJECT targetDevice);
PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT deviceObject);           // top of its stack
PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT deviceObject);  // the same, referenced

// Counts of devices by kind that the system keeps; serial drivers count
// their ports in SerialCount.
struct CONFIGURATION_INFORMATION {
  ULONG DiskCount;
  ULONG FloppyCount;
  ULONG CdRomCount;
  ULONG TapeCount;
  ULONG ScsiPortCount;
  ULONG SerialCount;
  ULONG ParallelCount;
};
using PCONFIGURATION_INFORMATION = CONFIGURATION_INFORMATION*;
PCONFIGURATION_INFORMATION IoGetConfigurationInformation();

NTSTATUS IoRegisterShutdownNotification(PDEVICE_OBJECT deviceObject);
VOID IoUnregisterShutdownNotification(PDEVICE_OBJECT deviceObject);

// ---- file objects ----
inline constexpr ULONG FO_SYNCHRONOUS_IO = 0x00000002;
inline constexpr ULONG FO_CLEANUP_COMPLETE = 0x00004000;

struct FILE_OBJECT {
  CSHORT Type;
  CSHORT Size;
  PDEVICE_OBJECT DeviceObject;  // the device the name led to
  PVOID FsContext;              // the driver's, per open
  PVOID FsContext2;
  BOOLEAN ReadAccess;
  BOOLEAN WriteAccess;
  BOOLEAN DeleteAccess;
  BOOLEAN SharedRead;
  BOOLEAN SharedWrite;
  BOOLEAN SharedDelete;
  ULONG Flags;
  UNICODE_STRING FileName;  // what followed the device's name ("" for none)
  LARGE_INTEGER CurrentByteOffset;
};
using PFILE_OBJECT = FILE_OBJECT*;

// Opens the named device for a kernel client: IRP_MJ_CREATE goes to the
// top of its stack; the file object is referenced (ObDereferenceObject
// sends IRP_MJ_CLEANUP and IRP_MJ_CLOSE).
NTSTATUS IoGetDeviceObjectPointer(PUNICODE_STRING objectName, ACCESS_MASK desiredAccess, PFILE_OBJECT* fileObject,
                                  PDEVICE_OBJECT* deviceObject);
PDEVICE_OBJECT IoGetRelatedDeviceObject(PFILE_OBJECT fileObject);
// Device and file objects.
VOID ObReferenceObject(PVOID object);
VOID ObDereferenceObject(PVOID object);

// ---- IRPs ----
struct IO_STATUS_BLOCK {
  union {
    NTSTATUS Status;
    PVOID Pointer;
  };
  ULONG_PTR Information;
};
using PIO_STATUS_BLOCK = IO_STATUS_BLOCK*;

struct IO_STACK_LOCATION;
using PIO_STACK_LOCATION = IO_STACK_LOCATION*;
using PIO_COMPLETION_ROUTINE = NTSTATUS (*)(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID context);
using PDRIVER_CANCEL = VOID (*)(PDEVICE_OBJECT deviceObject, PIRP irp);

// Control bits of a stack location.
inline constexpr UCHAR SL_PENDING_RETURNED = 0x01;
inline constexpr UCHAR SL_INVOKE_ON_CANCEL = 0x20;
inline constexpr UCHAR SL_INVOKE_ON_SUCCESS = 0x40;
inline constexpr UCHAR SL_INVOKE_ON_ERROR = 0x80;

// Create options (the low 24 bits of Parameters.Create.Options).
inline constexpr ULONG FILE_DIRECTORY_FILE = 0x00000001;
inline constexpr ULONG FILE_NON_DIRECTORY_FILE = 0x00000040;

// IRP_MJ_QUERY_INFORMATION and IRP_MJ_SET_INFORMATION: the class and its
// record (in the system buffer).
enum FILE_INFORMATION_CLASS : ULONG {
  FileBasicInformation = 4,
  FileStandardInformation = 5,
  FilePositionInformation = 14,
  FileAllocationInformation = 19,
  FileEndOfFileInformation = 20,
};
inline constexpr ULONG kFileStandardInformationSize = 24;  // sizes, end of file, links, flags
inline constexpr ULONG kFilePositionInformationSize = 8;   // current byte offset

struct IO_STACK_LOCATION {
  UCHAR MajorFunction;
  UCHAR MinorFunction;
  UCHAR Flags;
  UCHAR Control;
  union {
    struct {
      PIO_SECURITY_CONTEXT SecurityContext;
      ULONG Options;
      USHORT FileAttributes;
      USHORT ShareAccess;
      ULONG EaLength;
    } Create;
    struct {
      ULONG Length;
      ULONG Key;
      LARGE_INTEGER ByteOffset;
    } Read;
    struct {
      ULONG Length;
      ULONG Key;
      LARGE_INTEGER ByteOffset;
    } Write;
    struct {
      ULONG Length;
      FILE_INFORMATION_CLASS FileInformationClass;
    } QueryFile;
    struct {
      ULONG Length;
      FILE_INFORMATION_CLASS FileInformationClass;
      struct FILE_OBJECT* FileObject;
    } SetFile;
    struct {
      ULONG OutputBufferLength;
      ULONG InputBufferLength;
      ULONG IoControlCode;
      PVOID Type3InputBuffer;
    } DeviceIoControl;
    struct {
      PVOID Argument1;
      PVOID Argument2;
      PVOID Argument3;
      PVOID Argument4;
    } Others;
  } Parameters;
  PDEVICE_OBJECT DeviceObject;
  PFILE_OBJECT FileObject;
  PIO_COMPLETION_ROUTINE CompletionRoutine;
  PVOID Context;
};

// IRP flags set by the I/O manager.
inline constexpr ULONG IRP_NOCACHE = 0x00000001;
inline constexpr ULONG IRP_BUFFERED_IO = 0x00000010;
inline constexpr ULONG IRP_DEALLOCATE_BUFFER = 0x00000020;
inline constexpr ULONG IRP_INPUT_OPERATION = 0x00000040;
inline constexpr ULONG IRP_CREATE_OPERATION = 0x00000080;
inline constexpr ULONG IRP_READ_OPERATION = 0x00000100;
inline constexpr ULONG IRP_WRITE_OPERATION = 0x00000200;
inline constexpr ULONG IRP_CLOSE_OPERATION = 0x00000400;

struct IRP {
  CSHORT Type;
  USHORT Size;
  PMDL MdlAddress;
  ULONG Flags;
  union {
    IRP* MasterIrp;
    LONG IrpCount;
    PVOID SystemBuffer;
  } AssociatedIrp;
  LIST_ENTRY ThreadListEntry;
  IO_STATUS_BLOCK IoStatus;
  KPROCESSOR_MODE RequestorMode;
  BOOLEAN PendingReturned;
  CHAR StackCount;
  CHAR CurrentLocation;  // StackCount + 1 before the IRP is sent
  BOOLEAN Cancel;
  KIRQL CancelIrql;
  PIO_STATUS_BLOCK UserIosb;
  PKEVENT UserEvent;
  PDRIVER_CANCEL CancelRoutine;
  PVOID UserBuffer;
  union {
    struct {
      union {
        KDEVICE_QUEUE_ENTRY DeviceQueueEntry;
        PVOID DriverContext[4];
      };
      PETHREAD Thread;  // the requestor
      PCHAR AuxiliaryBuffer;
      LIST_ENTRY ListEntry;  // free for the driver that owns the IRP
      PIO_STACK_LOCATION CurrentStackLocation;
      PFILE_OBJECT OriginalFileObject;
    } Overlay;
  } Tail;
};

// An IRP with its stack locations; freed with IoFreeIrp by whoever
// allocated it (a completion routine returning
// STATUS_MORE_PROCESSING_REQUIRED keeps it from the I/O manager).
PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN chargeQuota);
VOID IoFreeIrp(PIRP irp);
VOID IoReuseIrp(PIRP irp, NTSTATUS status);
USHORT IoSizeOfIrp(CCHAR stackSize);
// IRPs the I/O manager builds and frees itself after completion: the
// status block is written and the event set (when given). Buffered output
// is copied back to outputBuffer.
PIRP IoBuildDeviceIoControlRequest(ULONG ioControlCode, PDEVICE_OBJECT deviceObject, PVOID inputBuffer,
                                   ULONG inputBufferLength, PVOID outputBuffer, ULONG outputBufferLength,
                                   BOOLEAN internalDeviceIoControl, PKEVENT event, PIO_STATUS_BLOCK ioStatusBlock);
// IRP_MJ_READ, IRP_MJ_WRITE, IRP_MJ_FLUSH_BUFFERS or IRP_MJ_SHUTDOWN, with
// the buffer handed over as the device's I/O method asks.
PIRP IoBuildSynchronousFsdRequest(ULONG majorFunction, PDEVICE_OBJECT deviceObject, PVOID buffer, ULONG length,
                                  PLARGE_INTEGER startingOffset, PKEVENT event, PIO_STATUS_BLOCK ioStatusBlock);

NTSTATUS IoCallDriver(PDEVICE_OBJECT deviceObject, PIRP irp);
VOID IoCompleteRequest(PIRP irp, CCHAR priorityBoost);

PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP irp);
PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP irp);
VOID IoSetNextIrpStackLocation(PIRP irp);
VOID IoSkipCurrentIrpStackLocation(PIRP irp);
VOID IoCopyCurrentIrpStackLocationToNext(PIRP irp);
VOID IoMarkIrpPending(PIRP irp);
// Sets the routine in the next stack location (the driver below completes
// into it).
VOID IoSetCompletionRoutine(PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context, BOOLEAN invokeOnSuccess,
                            BOOLEAN invokeOnError, BOOLEAN invokeOnCancel);

// ---- cancel ----
VOID IoAcquireCancelSpinLock(PKIRQL irql);
VOID IoReleaseCancelSpinLock(KIRQL irql);
// Exchanges the IRP's cancel routine; returns the one it had.
PDRIVER_CANCEL IoSetCancelRoutine(PIRP irp, PDRIVER_CANCEL cancelRoutine);
// Marks the IRP cancelled and calls its cancel routine (if it has one) with
// the cancel spin lock held; the routine releases it with Irp->CancelIrql.
BOOLEAN IoCancelIrp(PIRP irp);

// ---- StartIo ----
VOID IoStartPacket(PDEVICE_OBJECT deviceObject, PIRP irp, PULONG key, PDRIVER_CANCEL cancelFunction);
VOID IoStartNextPacket(PDEVICE_OBJECT deviceObject, BOOLEAN cancelable);
