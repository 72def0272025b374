#include "platform/process/ProcessHandle.h"

#include "platform/base/Clock.h"
#include "platform/base/Errors.h"
#include "platform/files/RunFolder.h"
#include "platform/process/ProcFs.h"
#include "platform/process/ProcessHandleInfo.h"
#include "platform/process/ProcessTimes.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

struct CProcessHandle::CState
{
    DWORD pid = 0;
    int pidfd = -1;
    DWORD access = 0;
    ULONGLONG startTicks = 0;
    uid_t ownerUid = 0; // the process's user when the handle was opened
    FILETIME creation{};
    bool ownedChild = false;

    std::mutex cs;
    bool exited = false;
    bool codeKnown = false;
    DWORD exitCode = 0;
    FILETIME exitTime{};
    ULONGLONG userTicks = 0;
    ULONGLONG kernelTicks = 0;

    ~CState();
};

namespace
{
// The process behind the pidfd is not yet reaped (EPERM: it is, but not ours to signal).
bool PidfdAlive(int pidfd)
{
    return PidfdSendSignal(pidfd, 0) == 0 || errno == EPERM;
}

bool PidfdReadable(int pidfd, int timeoutMs)
{
    pollfd p{pidfd, POLLIN, 0};
    for (;;)
    {
        const int r = poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        return r > 0;
    }
}

// Exit codes given to TerminateProcess, kept in the run folder so that every program of
// the machine reports the same code for a process ended that way. Each terminating user
// keeps them in a folder of its own; a record counts only from root's folder or from the
// folder of the process's own user, the only ones who can end it.
void SweepExitRecords(const std::string& dir)
{
    const std::vector<std::string> names = ListFolderNames(dir);
    if (names.size() <= 256)
        return;
    const time_t now = time(nullptr);
    for (const auto& n : names)
    {
        const std::string path = dir + "/" + n;
        struct stat st
        {
        };
        const DWORD pid = static_cast<DWORD>(std::strtoul(n.c_str(), nullptr, 10));
        const auto ps = ReadProcStat(pid);
        const bool alive = ps && ProcessIdentityName(pid, ps->startTicks) == n;
        // Readers ask right after the end; a minute later nobody needs the record.
        if (!alive && lstat(path.c_str(), &st) == 0 && now - st.st_mtime > 60)
            unlink(path.c_str());
    }
}

void WriteExitRecord(DWORD pid, ULONGLONG startTicks, DWORD code)
{
    const std::string dir = GetRunFolder(ERunFolder::ProcessExit);
    if (dir.empty())
        return;
    SweepExitRecords(dir);
    CFileRule rule{EOwnerRule::Caller};
    rule.mode = 0644;
    // The boot goes with it: after a reboot the same pid and start ticks name another process.
    ReplaceSafeFile(dir + "/" + ProcessIdentityName(pid, startTicks),
                    std::to_string(code) + " " + GetBootId() + "\n", rule);
}

bool ReadExitRecordIn(uid_t user, DWORD pid, ULONGLONG startTicks, DWORD* code)
{
    const std::string dir = GetUserRunFolder(ERunFolder::ProcessExit, user);
    if (dir.empty())
        return false;
    CFileRule rule{EOwnerRule::Exactly, user};
    const int fd = OpenSafeFile(dir + "/" + ProcessIdentityName(pid, startTicks), O_RDONLY, rule);
    if (fd < 0)
        return false;
    char text[96] = {};
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (n <= 0 || end == text || *end != ' ')
        return false;
    std::string boot(end + 1);
    boot.erase(boot.find_last_not_of("\n") + 1);
    if (boot != GetBootId())
        return false;
    *code = static_cast<DWORD>(v);
    return true;
}

bool ReadExitRecord(const CProcessHandle::CState& s, DWORD* code)
{
    return ReadExitRecordIn(0, s.pid, s.startTicks, code) ||
           (s.ownerUid != 0 && ReadExitRecordIn(s.ownerUid, s.pid, s.startTicks, code));
}

// Exit codes of children reaped through some handle, so that every other handle of this
// program to the same process reports them too.
struct CReapedTable
{
    std::mutex cs;
    std::map<std::pair<DWORD, ULONGLONG>, DWORD> codes;
};
CReapedTable& Reaped()
{
    static CReapedTable t;
    return t;
}

DWORD CodeFromWaitStatus(const CProcessHandle::CState& s, bool exitedNormally, int value)
{
    DWORD recorded = 0;
    if (!exitedNormally && value == SIGKILL && ReadExitRecord(s, &recorded))
        return recorded;
    return exitedNormally ? static_cast<DWORD>(value) : 128u + static_cast<DWORD>(value);
}

// Learns whether the process ended and, once, its exit code and time. s.cs is held.
void Refresh(CProcessHandle::CState& s)
{
    if (s.exited)
        return;
    if (auto st = ReadProcStat(s.pid); st && st->startTicks == s.startTicks)
    {
        s.userTicks = st->userTicks;
        s.kernelTicks = st->kernelTicks;
    }
    if (!PidfdReadable(s.pidfd, 0))
        return;
    s.exited = true;
    GetSystemTimeAsFileTime(&s.exitTime);

    siginfo_t info{};
    // Our own children are reaped here; other children of the program are only looked at,
    // so that whoever started them can still wait for them.
    const int options = WEXITED | WNOHANG | (s.ownedChild ? 0 : WNOWAIT);
    if (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(s.pidfd), &info, options) == 0 &&
        info.si_pid != 0)
    {
        s.exitCode = CodeFromWaitStatus(s, info.si_code == CLD_EXITED, info.si_status);
        s.codeKnown = true;
        if (s.ownedChild)
        {
            auto& t = Reaped();
            std::lock_guard lock(t.cs);
            if (t.codes.size() > 4096)
                t.codes.erase(t.codes.begin());
            t.codes[{s.pid, s.startTicks}] = s.exitCode;
        }
        return;
    }
    {
        auto& t = Reaped();
        std::lock_guard lock(t.cs);
        if (auto it = t.codes.find({s.pid, s.startTicks}); it != t.codes.end())
        {
            s.exitCode = it->second;
            s.codeKnown = true;
            return;
        }
    }
    // Someone else's child: while it is a zombie its stat still holds the wait status.
    if (auto st = ReadProcStat(s.pid);
        st && st->state == 'Z' && st->startTicks == s.startTicks && PidfdAlive(s.pidfd))
    {
        const int status = st->exitCode;
        s.exitCode = WIFSIGNALED(status) ? CodeFromWaitStatus(s, false, WTERMSIG(status))
                                         : CodeFromWaitStatus(s, true, WEXITSTATUS(status));
        s.codeKnown = true;
        return;
    }
    DWORD recorded = 0;
    if (ReadExitRecord(s, &recorded))
    {
        s.exitCode = recorded;
        s.codeKnown = true;
    }
}

std::shared_ptr<CProcessHandle::CState> MakeState(DWORD pid, int pidfd, DWORD access)
{
    // The pidfd pins the process; reading its stat afterwards and finding it still not
    // reaped proves the stat belonged to it and not to a later owner of the pid.
    const auto st = ReadProcStat(pid);
    // The user through the pidfd itself, which answers only while the process is not reaped;
    // a kernel that cannot tell has it read from /proc and the pidfd probed.
    std::optional<uid_t> uid;
    bool alive = false;
    if (const auto facts = ReadPidfdFacts(pidfd))
    {
        uid = facts->effectiveUid;
        alive = true;
    }
    else if (errno != ESRCH)
    {
        uid = ReadProcEffectiveUid(pid);
        alive = PidfdAlive(pidfd);
    }
    if (!st || !alive)
    {
        close(pidfd);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (st->IsKernelThread())
    {
        close(pidfd);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto s = std::make_shared<CProcessHandle::CState>();
    s->pid = pid;
    s->pidfd = pidfd;
    s->access = access;
    s->startTicks = st->startTicks;
    s->ownerUid = uid.value_or(0);
    s->creation = StartTicksToFileTime(st->startTicks);
    s->userTicks = st->userTicks;
    s->kernelTicks = st->kernelTicks;
    return s;
}

// The rights the calling program holds on a process: root and the process's own user may
// do everything, others may only query and wait.
DWORD GrantableRights(DWORD pid)
{
    const uid_t me = geteuid();
    if (me == 0)
        return PROCESS_ALL_ACCESS;
    const auto owner = ReadProcEffectiveUid(pid);
    if (owner && *owner == me)
        return PROCESS_ALL_ACCESS;
    return PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_SYNCHRONIZE;
}
} // namespace

CProcessHandle::CState::~CState()
{
    if (pidfd < 0)
        return;
    if (ownedChild && !exited)
    {
        // A child nobody holds any more is still reaped when it ends, so that it never
        // lingers as a zombie.
        const int fd = pidfd;
        std::thread(
            [fd]
            {
                siginfo_t info{};
                while (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(fd), &info,
                              WEXITED) != 0 &&
                       errno == EINTR)
                {
                }
                close(fd);
            })
            .detach();
        return;
    }
    if (ownedChild && exited && !codeKnown)
    {
        siginfo_t info{};
        waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG);
    }
    close(pidfd);
}

DWORD CProcessHandle::Pid() const
{
    return m_state ? m_state->pid : 0;
}

DWORD CProcessHandle::Access() const
{
    return m_state ? m_state->access : 0;
}

FILETIME CProcessHandle::CreationTime() const
{
    return m_state ? m_state->creation : FILETIME{};
}

ULONGLONG CProcessHandle::StartTicks() const
{
    return m_state ? m_state->startTicks : 0;
}

int CProcessHandle::PollFd() const
{
    return m_state ? m_state->pidfd : -1;
}

bool CProcessHandle::HasExited() const
{
    if (!m_state)
        return true;
    std::lock_guard lock(m_state->cs);
    Refresh(*m_state);
    return m_state->exited;
}

bool CProcessHandle::StillOwnsPid() const
{
    return m_state && PidfdAlive(m_state->pidfd);
}

bool CProcessHandle::WaitForExit(DWORD milliseconds) const
{
    if (!m_state)
        return true;
    const int timeout = milliseconds == INFINITE    ? -1
                        : milliseconds > 0x7FFFFFFF ? 0x7FFFFFFF
                                                    : static_cast<int>(milliseconds);
    if (!PidfdReadable(m_state->pidfd, timeout))
        return false;
    std::lock_guard lock(m_state->cs);
    Refresh(*m_state);
    return true;
}

DWORD GetCurrentProcessId()
{
    return static_cast<DWORD>(getpid());
}

CProcessHandle OpenProcess(DWORD access, DWORD pid)
{
    if (pid == 0)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return {};
    }
    const int fd = PidfdOpen(pid);
    if (fd < 0)
    {
        SetLastError(errno == ESRCH || errno == EINVAL ? ERROR_INVALID_PARAMETER
                                                       : Win32ErrorFromErrno(errno));
        return {};
    }
    const DWORD grantable = GrantableRights(pid);
    DWORD granted = access;
    if (access & PROCESS_MAXIMUM_ALLOWED)
        granted = grantable;
    else if ((access & ~grantable) != 0)
    {
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return {};
    }
    auto state = MakeState(pid, fd, granted);
    if (!state)
        return {};
    return CProcessHandle(std::move(state));
}

CProcessHandle AdoptChildProcess(DWORD pid, int pidfd)
{
    auto state = MakeState(pid, pidfd, PROCESS_ALL_ACCESS);
    if (!state)
        return {};
    state->ownedChild = true;
    return CProcessHandle(std::move(state));
}

namespace
{
// The state of a handle that may query, else nullptr with the last error.
CProcessHandle::CState* QueryState(const CProcessHandle& process)
{
    auto* s = process.State();
    if (!s)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if ((s->access & (PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION)) == 0)
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return s;
}
} // namespace

BOOL GetExitCodeProcess(const CProcessHandle& process, DWORD* exitCode)
{
    auto* s = QueryState(process);
    if (!s)
        return FALSE;
    std::lock_guard lock(s->cs);
    Refresh(*s);
    if (exitCode)
        *exitCode = !s->exited ? PROCESS_STILL_ACTIVE : s->codeKnown ? s->exitCode : 0;
    return TRUE;
}

BOOL GetProcessTimes(const CProcessHandle& process, FILETIME* creation, FILETIME* exit,
                     FILETIME* kernel, FILETIME* user)
{
    auto* s = QueryState(process);
    if (!s)
        return FALSE;
    std::lock_guard lock(s->cs);
    Refresh(*s);
    if (creation)
        *creation = s->creation;
    if (exit)
        *exit = s->exited ? s->exitTime : FILETIME{};
    if (kernel)
        *kernel = U64ToFileTime(ClockTicksToFileTimeSpan(s->kernelTicks));
    if (user)
        *user = U64ToFileTime(ClockTicksToFileTimeSpan(s->userTicks));
    return TRUE;
}

BOOL TerminateProcess(const CProcessHandle& process, UINT exitCode)
{
    auto* s = process.State();
    if (!s)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if ((s->access & PROCESS_TERMINATE) == 0)
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::lock_guard lock(s->cs);
    Refresh(*s);
    if (s->exited)
    {
        // Windows refuses to end a process that has already ended.
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    WriteExitRecord(s->pid, s->startTicks, exitCode);
    {
        auto& t = Reaped();
        std::lock_guard reapedLock(t.cs);
        t.codes[{s->pid, s->startTicks}] = exitCode;
    }
    if (PidfdSendSignal(s->pidfd, SIGKILL) != 0)
    {
        const int err = errno;
        {
            auto& t = Reaped();
            std::lock_guard reapedLock(t.cs);
            t.codes.erase({s->pid, s->startTicks});
        }
        errno = err;
        SetLastError(errno == ESRCH ? ERROR_ACCESS_DENIED : Win32ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}
