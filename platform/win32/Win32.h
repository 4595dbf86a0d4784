#pragma once
// The whole user-side Win32 layer, for code that wants it at once.
#include "platform/win32/Error.h"
#include "platform/win32/File.h"
#include "platform/win32/Handles.h"
#include "platform/win32/Locale.h"
#include "platform/win32/Registry.h"
#include "platform/win32/Sync.h"
#include "platform/win32/System.h"
#include "platform/win32/Time.h"
#include "platform/win32/Win32Types.h"
