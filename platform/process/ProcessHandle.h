// Process handles: a pidfd (which names the one process it was opened for, whatever
// later reuses its pid), the rights it was opened with, its identity (pid, creation time)
// and what was learned about its end.
#pragma once

#include "platform/base/Errors.h"
#include "platform/base/Types.h"

#include <memory>

constexpr DWORD PROCESS_TERMINATE = 0x0001;
constexpr DWORD PROCESS_VM_READ = 0x0010;
constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
constexpr DWORD PROCESS_SUSPEND_RESUME = 0x0800;
constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
constexpr DWORD PROCESS_SYNCHRONIZE = 0x00100000; // SYNCHRONIZE
constexpr DWORD PROCESS_ALL_ACCESS = 0x001FFFFF;
constexpr DWORD PROCESS_MAXIMUM_ALLOWED = 0x02000000; // MAXIMUM_ALLOWED
// GetExitCodeProcess of a running process.
constexpr DWORD PROCESS_STILL_ACTIVE = STILL_ACTIVE;

class CProcessHandle
{
  public:
    struct CState;

    CProcessHandle() = default;
    explicit CProcessHandle(std::shared_ptr<CState> state) : m_state(std::move(state)) {}

    // Copies share the one pidfd (DuplicateHandle); the last copy closes it.
    bool IsValid() const { return m_state != nullptr; }
    explicit operator bool() const { return IsValid(); }
    void Close() { m_state.reset(); }

    DWORD Pid() const;
    DWORD Access() const;
    FILETIME CreationTime() const;
    ULONGLONG StartTicks() const;
    // The pidfd: readable (poll) once the process has ended. -1 for an invalid handle.
    int PollFd() const;
    // The process has ended (never blocks).
    bool HasExited() const;
    // The pid still names this process (running, or ended and not yet reaped): what was
    // read under /proc/<pid> before this answered true belonged to it.
    bool StillOwnsPid() const;
    // WaitForSingleObject on the process: true when it ended within the time (INFINITE
    // waits without limit).
    bool WaitForExit(DWORD milliseconds) const;

    CState* State() const { return m_state.get(); }

  private:
    std::shared_ptr<CState> m_state;
};

// GetCurrentProcessId.
DWORD GetCurrentProcessId();

// OpenProcess: a handle with the rights asked (PROCESS_MAXIMUM_ALLOWED: every right the
// caller holds). A pid that names no process (or a kernel thread) fails with
// ERROR_INVALID_PARAMETER, rights the caller lacks with ERROR_ACCESS_DENIED; the result is
// then invalid and the last error set.
CProcessHandle OpenProcess(DWORD access, DWORD pid);
// The handle of a child started by this program: its end is reaped through the handle.
CProcessHandle AdoptChildProcess(DWORD pid, int pidfd);

// GetExitCodeProcess: PROCESS_STILL_ACTIVE (STILL_ACTIVE) while it runs; the code given to
// TerminateProcess when it was ended that way (also by another program of the machine); the exit
// status of a child; 128 + signal number for a process killed by a signal. A process that was
// neither our child nor ended through TerminateProcess and is already reaped reports 0.
BOOL GetExitCodeProcess(const CProcessHandle& process, DWORD* exitCode);
// GetProcessTimes: creation and exit time (UTC; the exit time is when the end was first
// seen through the handle, zero while it runs), kernel and user time.
BOOL GetProcessTimes(const CProcessHandle& process, FILETIME* creation, FILETIME* exit,
                     FILETIME* kernel, FILETIME* user);
// TerminateProcess: ends the process at once (SIGKILL) and keeps the exit code for every
// program that asks afterwards. Needs PROCESS_TERMINATE.
BOOL TerminateProcess(const CProcessHandle& process, UINT exitCode);
