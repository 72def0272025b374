// Counted holds of whole processes: SuspendThread and ResumeThread applied to every
// thread of a process at once. The count of a process lives in the machine root's run
// folder (in one table of root's), so the service and the live device (or any two
// programs) share it. A hold is the cgroup freezer
// (cgroup v2) where the kernel offers it to us, else SIGSTOP/SIGCONT: a frozen hold moves
// the process into a frozen group below its own, lent from groups kept for the next hold,
// and its release moves it back.
//
// A hold belongs to the program that made it (the first hold of a process; the table
// records that owner). When the owner ends - SIGKILL included - its guardian releases every
// hold of it at once, so that no process stays frozen behind a dead program; only a hold
// that a verdict keeps (KeepProcessHold: the mark lives with the count in the table) stays,
// for the owner's next start to take over. A sweep releases holds of ended owners that
// their guardian missed.
#pragma once

#include "platform/base/Types.h"
#include "platform/process/ProcessHandle.h"

#include <string>

constexpr DWORD HOLD_FAILED = 0xFFFFFFFFu;
// Flags of SuspendProcessThreads.
constexpr DWORD HOLD_NO_WAIT = 0x1; // do not wait until the process has stopped running

enum class EHoldMethod
{
    Freezer,
    Signal,
};

// SuspendThread on every thread of the process: adds one hold and returns the previous
// count (0: the process was running and is stopped now), or HOLD_FAILED with the last
// error (ERROR_ACCESS_DENIED without PROCESS_SUSPEND_RESUME, for pid 1, for this program
// itself and its hold guardian, and for a program not run by root; ERROR_INVALID_PARAMETER for a
// process that has ended). Unless HOLD_NO_WAIT is given, the process runs no further instruction
// once this returns.
DWORD SuspendProcessThreads(const CProcessHandle& process, DWORD flags = 0);
// After a hold made with HOLD_NO_WAIT: waits (bounded) until the process runs no further
// instruction. True when it has stopped (or ended), false when it is not held or did not stop
// in time. A burst of holds is made without waiting and waited on afterwards, when the first
// ones have long stopped.
bool WaitProcessStopped(const CProcessHandle& process);
// ResumeThread on every thread of the process: removes one hold and returns the previous
// count (1: the process runs again; 0: it was not held and nothing changed), or
// HOLD_FAILED with the last error.
DWORD ResumeProcessThreads(const CProcessHandle& process);
// The current count of the process (0 when not held).
DWORD GetProcessHoldCount(const CProcessHandle& process);
// A verdict keeps the process held (a blocked program kept suspended): its hold outlives
// its owner and lasts until the count reaches 0. FALSE with the last error when the process
// is not held (ERROR_NOT_FOUND) or cannot be (as SuspendProcessThreads).
BOOL KeepProcessHold(const CProcessHandle& process);

// The method holds use on this machine: setting "ProcessHoldMethod" (freezer, signal or
// auto; default auto, which takes the freezer when cgroup v2 can be written).
EHoldMethod GetProcessHoldMethod();
// Drops the counts of held processes that have ended (and the groups made for them alone),
// and releases the holds of owners that have ended which no verdict keeps.
void SweepProcessHolds();

// A keeper of this program that holds some processes without stopping them: the live
// process-creation device keeps a new process's exec waiting in the kernel until its
// verdict. The hold functions above ask it first; each call returns true when the keeper
// holds the process and has counted the change itself (*previous as those functions give
// it), false when the process is not its own (the record of the run folder counts).
class IProcessHoldKeeper
{
  public:
    virtual ~IProcessHoldKeeper() = default;
    virtual bool KeeperSuspend(const CProcessHandle& process, DWORD* previous) = 0;
    virtual bool KeeperResume(const CProcessHandle& process, DWORD* previous) = 0;
    virtual bool KeeperCount(const CProcessHandle& process, DWORD* count) = 0;
    // KeepProcessHold: the keeper makes its hold a real one of the run folder first, so
    // that it outlives the keeper too; *result as KeepProcessHold gives it.
    virtual bool KeeperKeep(const CProcessHandle& process, BOOL* result) = 0;
};
// Registers the keeper of this program (nullptr: none). Unregistering waits until no hold
// call is inside the keeper any more.
void SetProcessHoldKeeper(IProcessHoldKeeper* keeper);
