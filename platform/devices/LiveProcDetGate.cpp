// The live backend's gate: the kernel's exec permission events, read on the gate's thread and
// answered there when the verdict cache allows the file, else reported and held
// (LiveProcDetBackend.h).
#include "platform/devices/LiveProcDetBackend.h"

#include "platform/devices/DeviceLog.h"
#include "platform/devices/Fanotify.h"
#include "platform/files/DriveMap.h"
#include "platform/process/ProcFs.h"
#include "platform/process/ProcessHandleInfo.h"

#include <atomic>
#include <cerrno>
#include <sys/fanotify.h>
#include <unistd.h>

namespace
{
std::atomic<EXEC_ANSWER_HOOK> g_answerHook{nullptr};
std::atomic<EXEC_EVENT_HOOK> g_eventHook{nullptr};
std::atomic<EXEC_ANSWERED_HOOK> g_answeredHook{nullptr};
} // namespace

void SetExecAnsweredHook(EXEC_ANSWERED_HOOK hook)
{
    g_answeredHook.store(hook);
}

void SetExecAnswerHook(EXEC_ANSWER_HOOK hook)
{
    g_answerHook.store(hook);
}

void SetExecEventHook(EXEC_EVENT_HOOK hook)
{
    g_eventHook.store(hook);
}
void CLiveProcDetBackend::OnFanotify()
{
    alignas(fanotify_event_metadata) char buf[16384];
    for (;;)
    {
        ssize_t n = read(m_fanotify, buf, sizeof buf);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        for (auto* ev = reinterpret_cast<fanotify_event_metadata*>(buf); FAN_EVENT_OK(ev, n);
             ev = FAN_EVENT_NEXT(ev, n))
        {
            if (ev->vers != FANOTIFY_METADATA_VERSION)
            {
                if (ev->fd >= 0)
                    Answer({ev->fd});
                continue;
            }
            if (ev->mask & FAN_Q_OVERFLOW)
            {
                // The queue is unlimited; should it ever overflow, the execs it lost are
                // found by the process connector, held and reported there.
                DeviceLog(EDeviceLogLevel::Warning,
                          "%s: the fanotify queue overflowed; execs are taken from the process "
                          "connector",
                          PROCDET_DRIVER_NAME);
                continue;
            }
            if (ev->fd < 0)
                continue;
            if (ev->mask & FAN_OPEN_EXEC_PERM)
                OnExecPermission(ev->fd, ev->pid);
            else
                close(ev->fd);
        }
        // A read that did not fill the buffer took what was queued; what came since wakes the
        // poll again, so no read is spent on learning that the queue is empty.
        if (static_cast<size_t>(n) < sizeof buf - FAN_EVENT_METADATA_LEN)
            return;
    }
}

void CLiveProcDetBackend::Answer(const std::vector<int>& fds)
{
    for (const int fd : fds)
    {
        if (const auto hook = g_answerHook.load())
            hook(fd);
        fanotify_response r{fd, FAN_ALLOW};
        (void)!write(m_fanotify, &r, sizeof r);
        close(fd);
    }
}

void CLiveProcDetBackend::OnExecPermission(int fd, pid_t pid)
{
    const DWORD id = static_cast<DWORD>(pid);
    const auto hook = g_eventHook.load();
    if (id == m_ownPid || (hook && !hook(pid)))
    {
        Answer({fd});
        return;
    }
    const auto cache = GetExecVerdictCache();
    CExecFileIdentity identity;
    const bool identified = GetExecFileIdentity(fd, identity);
    {
        std::lock_guard lock(m_cs);
        if (!m_started)
        {
            Answer({fd});
            return;
        }
        // Counted before any answer: the connector shows the exec only once it completed.
        m_gatedExecs[id].push_back({identified, identity});
        ++m_inFlight[id].count;
    }
    if (!m_driveMap->IsWatching())
        FollowDriveMap();
    const std::string linuxPath = FanotifyFdPath(fd);
    const bool cached =
        cache && identified && !linuxPath.empty() && cache->Allows(identity, linuxPath);
    if (cached && AnswerFromCache(fd, id, linuxPath))
        return;
    // One read of the process, handed along with its notices; no handle is opened unless a
    // real hold needs one.
    CProcStat st;
    if (!ReadProcStat(id, st) || st.state == 'Z')
    {
        LetEndedExecGo(fd, id);
        return;
    }
    if (cached)
    {
        Answer({fd});
        ReportAnswered(st, linuxPath);
        return;
    }
    // Only a file that cannot change unseen any more may be remembered after its verdict.
    const bool rememberable =
        cache && identified && !linuxPath.empty() && IsSettledIdentity(identity);
    ReportAndHold(st, CProcessHandle(), linuxPath, {fd}, identified ? &identity : nullptr,
                  rememberable, true);
}

void CLiveProcDetBackend::LetEndedExecGo(int fd, DWORD pid)
{
    Answer({fd});
    std::lock_guard lock(m_cs);
    FinishInFlightLocked(pid);
}

bool CLiveProcDetBackend::AnswerFromCache(int fd, DWORD pid, const std::string& linuxPath)
{
    // The first look at a new process under /proc costs more than all the rest of the gate's
    // work: the exec goes first, and its stat is read afterwards. What that read needs in case
    // the process has run, ended and been reaped by then is asked of its pidfd while the exec
    // still waits (a kernel that cannot tell takes the other road: read first, then answer).
    if (!PidfdFactsAnswered())
        return false;
    const int pidfd = PidfdOpen(pid);
    const auto before = pidfd >= 0 ? ReadPidfdFacts(pidfd) : std::nullopt;
    if (!before)
    {
        if (pidfd >= 0)
            close(pidfd);
        return false;
    }
    if (PidfdHasEnded(pidfd))
    {
        close(pidfd);
        LetEndedExecGo(fd, pid);
        return true;
    }
    Answer({fd});
    if (const auto hook = g_answeredHook.load())
        hook(static_cast<pid_t>(pid));
    CProcStat st;
    // Not reaped after the read: what was read is of this process, not of a later owner of
    // its pid.
    const bool read = ReadProcStat(pid, st) && ReadPidfdFacts(pidfd).has_value();
    close(pidfd);
    if (!read)
    {
        // Gone already: reported all the same, its start unknown.
        st = CProcStat{};
        st.pid = pid;
        st.ppid = static_cast<DWORD>(before->parentPid);
    }
    ReportAnswered(st, linuxPath, read);
    return true;
}

void CLiveProcDetBackend::FollowDriveMap()
{
    // Paths were named, and verdicts given, by the map as it was: neither is kept past it.
    const ULONGLONG count = m_driveMap->Update();
    {
        std::lock_guard lock(m_pathsCs);
        if (count == m_pathStamp)
            return;
        m_pathStamp = count;
        m_paths.clear();
    }
    if (const auto cache = GetExecVerdictCache())
        cache->Invalidate();
}

std::string CLiveProcDetBackend::WindowsPath(const std::string& linuxPath)
{
    // Reading the drive map costs a look at the settings file; an exec must not pay that, so
    // the answers are kept until the map changes (FollowDriveMap).
    std::lock_guard lock(m_pathsCs);
    if (m_paths.size() > 4096)
        m_paths.clear();
    auto it = m_paths.find(linuxPath);
    if (it == m_paths.end())
        it = m_paths.emplace(linuxPath, ProgramPathToWindows(linuxPath).value_or(linuxPath)).first;
    return it->second;
}
