#pragma once
// The Thread Manager's cooperative threads: a thread is an emulated thread
// of the calling process; it runs when the thread that made it yields or
// waits, as emulated threads run one at a time.
#include "platform/carbon/MacMemory.h"
#include "platform/cf/MacTypes.h"

using ThreadID = UInt32;
using ThreadStyle = UInt32;
using ThreadOptions = UInt32;
using ThreadEntryProcPtr = void* (*)(void* parameter);

enum : ThreadStyle { kCooperativeThread = 1 };
enum : OSErr { threadTooManyReqsErr = -617, threadNotFoundErr = -618 };

OSErr NewThread(ThreadStyle style, ThreadEntryProcPtr entry, void* parameter, Size stackSize, ThreadOptions options,
                void** result, ThreadID* thread);
// Lets the other ready threads run until they wait or yield.
OSErr YieldToAnyThread();
