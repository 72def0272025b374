// Waiting for one or several waitable objects, with Win32 results.
#pragma once

#include "platform/base/Types.h"
#include "platform/sync/Waitable.h"

#include <initializer_list>

constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED_0 = 0x80;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// WaitForSingleObject: WAIT_OBJECT_0, WAIT_ABANDONED_0, WAIT_TIMEOUT, or WAIT_FAILED with
// the last error (ERROR_INVALID_HANDLE for a closed handle). Time-outs are real
// milliseconds (INFINITE waits for ever).
DWORD WaitForSingleObject(const CWaitable& handle, DWORD milliseconds);

// WaitForMultipleObjects: waits until one of the objects is signalled and takes the one
// with the lowest index: WAIT_OBJECT_0 + i or WAIT_ABANDONED_0 + i; WAIT_TIMEOUT; or
// WAIT_FAILED with the last error: ERROR_INVALID_PARAMETER for no objects, more than
// MAXIMUM_WAIT_OBJECTS or a null entry, ERROR_INVALID_HANDLE when a handle is (or
// becomes) closed, ERROR_NOT_SUPPORTED for waitAll (no caller waits for all).
DWORD WaitForMultipleObjects(DWORD count, const CWaitable* const* handles, BOOL waitAll,
                             DWORD milliseconds);
DWORD WaitForMultipleObjects(std::initializer_list<const CWaitable*> handles, BOOL waitAll,
                             DWORD milliseconds);
