// Creation times of processes. A process identity is (pid, creation time); every
// creation time of the system comes from GetProcessCreationTime, so that two readings of
// one process, in one program or in two, always compare equal.
#pragma once

#include "platform/base/Types.h"

#include <string>

// The creation time (UTC) of a process from its start after boot; false when the process
// does not exist.
bool GetProcessCreationTime(DWORD pid, FILETIME* creation);
// The creation time of a process that started startTicks clock ticks after boot.
FILETIME StartTicksToFileTime(ULONGLONG startTicks);
// The boot time (UTC). It is read once per boot and machine root and kept in the run
// folder, so that a clock step between two programs' readings cannot change identities.
ULONGLONG GetBootFileTime();
// Clock ticks (USER_HZ) as 100-nanosecond intervals.
ULONGLONG ClockTicksToFileTimeSpan(ULONGLONG ticks);
// The kernel's id of this boot (/proc/sys/kernel/random/boot_id), read once; empty when
// the kernel does not give one.
const std::string& GetBootId();
// The boot time as the kernel gives it (seconds since 1970, /proc/stat "btime").
long long GetKernelBootSeconds();
