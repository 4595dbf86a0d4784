#pragma once
// The Memory Manager's relocatable blocks: a handle is a pointer to the
// block's master pointer.
#include <cstddef>

#include "platform/cf/MacTypes.h"

using Ptr = char*;
using Handle = char**;
using Size = long;

Handle NewHandle(Size size);
Handle NewHandleClear(Size size);
void DisposeHandle(Handle h);
Size GetHandleSize(Handle h);
void SetHandleSize(Handle h, Size size);
void HLock(Handle h);
void HUnlock(Handle h);
void HLockHi(Handle h);
// memFullErr after a failed allocation, else noErr.
OSErr MemError();
void BlockMoveData(const void* src, void* dst, Size count);
// A new handle holding a copy of the bytes.
OSErr PtrToHand(const void* src, Handle* out, Size size);
