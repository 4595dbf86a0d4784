#pragma once
// I/O work items: a routine run once at PASSIVE_LEVEL on a system worker
// thread for a device object. The item is a pool block; it may be queued
// again once its routine has started, and must not be freed while queued.
#include "platform/nt/Ex.h"
#include "platform/nt/Io.h"

struct IO_WORKITEM;
using PIO_WORKITEM = IO_WORKITEM*;
using PIO_WORKITEM_ROUTINE = VOID (*)(PDEVICE_OBJECT deviceObject, PVOID context);

// Null when the pool refuses.
PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT deviceObject);
// Queuing an item that is queued already is a kernel assertion.
VOID IoQueueWorkItem(PIO_WORKITEM item, PIO_WORKITEM_ROUTINE routine, WORK_QUEUE_TYPE queueType, PVOID context);
VOID IoFreeWorkItem(PIO_WORKITEM item);
