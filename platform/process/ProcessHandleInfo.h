// What the kernel tells of a process through its pidfd in one call (Linux 6.13 and later):
// its effective user, its parent and its cgroup, with no file of /proc read. Inside the process
// layer.
#pragma once

#include <cstdint>
#include <optional>
#include <sys/types.h>

struct CPidfdFacts
{
    uid_t effectiveUid = 0;
    pid_t parentPid = 0;
    // The id of its cgroup v2 group (the inode of the group's folder); 0 when not asked.
    uint64_t cgroupId = 0;
};

// The facts of the process of the pidfd; nullopt with errno: ESRCH once it has been reaped
// (so an answer also proves it was not yet), another error where the kernel cannot answer
// (the caller reads /proc instead).
std::optional<CPidfdFacts> ReadPidfdFacts(int pidfd, bool withCgroup = false);
// False once the kernel has shown that it cannot answer ReadPidfdFacts: a caller need not open a
// pidfd only to learn that.
bool PidfdFactsAnswered();
