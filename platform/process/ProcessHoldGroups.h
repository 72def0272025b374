// The freezer side of counted holds (inside the hold layer): the cgroup v2 groups that keep
// held processes frozen. A frozen hold moves the process into a group below its own,
// "<own group>/qv-hold.<owner pid>.<owner start ticks>.<slot>", lent from groups its owner
// keeps frozen for the next hold; a release moves it back.
#pragma once

#include "platform/base/Types.h"
#include "platform/process/ProcessHandle.h"

#include <optional>
#include <string>

// Where a frozen process is held: its own group and the hold group's name below it.
struct CFreezerHold
{
    std::string group;
    std::string leaf;
};

// A small file of /proc or of the cgroup tree read in one go; empty when unreadable.
std::string ReadSmallFile(const std::string& path);

// The mount point of the cgroup v2 hierarchy, empty when there is none.
const std::string& Cgroup2Mount();
// Whether this program can make frozen holds (root, cgroup v2 with a writable freezer).
bool FreezerUsable();
// The cgroup v2 path of a process ("/..." below the mount), empty when unknown.
std::string ProcessCgroup(DWORD pid);

// The process of the handle has ended (its pidfd is readable). While it has not, its pid
// cannot name another process: a pid is given out again only after its process is reaped.
bool ProcessEnded(const CProcessHandle& process);
// The identity of a live program: "<pid>.<start ticks>" (nullopt when gone).
std::optional<std::string> LiveIdentity(DWORD pid);

// Moves the process into a frozen hold group; where it is held, or nullopt with errno
// (ESRCH when it has ended). Unless HOLD_NO_WAIT is given, it has stopped on return.
std::optional<CFreezerHold> FreezeProcess(const CProcessHandle& process, DWORD flags);
// Waits (bounded) until the process is frozen in its hold group or has ended; true when so.
bool WaitFreezerHold(const CFreezerHold& hold, const CProcessHandle& process);
// Lets a frozen process out of its hold group (home, or thawed in place when it cannot
// leave); nothing when the leaf is empty.
void ThawProcess(DWORD pid, const CFreezerHold& hold);
// Whether the process is in that hold group now (read through the group's kept file).
bool IsInFreezerHold(DWORD pid, const CFreezerHold& hold);
// The hold group the process is in now, nullopt when it is in none.
std::optional<CFreezerHold> FindFreezerHold(DWORD pid);
// The group that records written before groups were pooled name: one of the process alone.
std::string SingleProcessHoldLeaf(DWORD pid, ULONGLONG startTicks);
