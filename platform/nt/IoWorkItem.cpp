/*
 * Wraps an executive work item together with a device, routine and context in one pool block.
 * Allocation ties the block to Run, queuing fills in the routine and context, and Run later calls
 * that routine with the device.
 */
#include "platform/nt/IoWorkItem.h"

struct IO_WORKITEM {
  WORK_QUEUE_ITEM Item;
  PDEVICE_OBJECT DeviceObject;
  PIO_WORKITEM_ROUTINE Routine;
  PVOID Context;
};

namespace {
constexpr ULONG kTag = PoolTag("IoWk");

VOID Run(PVOID parameter) {
  auto* item = static_cast<IO_WORKITEM*>(parameter);
  // Run does not touch the item once the routine has been called, so the routine may queue it
  // again.
  PIO_WORKITEM_ROUTINE routine = item->Routine;
  PVOID context = item->Context;
  PDEVICE_OBJECT device = item->DeviceObject;
  routine(device, context);
}
}  // namespace

PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT deviceObject) {
  auto* item = static_cast<IO_WORKITEM*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(IO_WORKITEM), kTag));
  if (!item) return nullptr;
  item->DeviceObject = deviceObject;
  item->Routine = nullptr;
  item->Context = nullptr;
  ExInitializeWorkItem(&item->Item, Run, item);
  return item;
}

VOID IoQueueWorkItem(PIO_WORKITEM item, PIO_WORKITEM_ROUTINE routine, WORK_QUEUE_TYPE queueType, PVOID context) {
  item->Routine = routine;
  item->Context = context;
  ExQueueWorkItem(&item->Item, queueType);
}

VOID IoFreeWorkItem(PIO_WORKITEM item) { ExFreePoolWithTag(item, kTag); }
