// The live backend's holds: the device's counted hold of a process at the gate, its taking
// over by the reader, its making into a real hold, and the completion of the execs it lets
// through (LiveProcDetBackend.h).
#include "platform/devices/LiveProcDetBackend.h"

#include "platform/devices/DeviceLog.h"
#include "platform/process/ProcFs.h"
#include "platform/process/ProcessHold.h"

#include <charconv>
#include <csignal>
#include <cstring>
#include <sys/stat.h>

const struct stat* CLiveProcDetBackend::CExeLook::Get()
{
    if (!m_looked)
    {
        m_looked = true;
        char path[32] = "/proc/";
        char* end = std::to_chars(path + 6, path + sizeof path - 5, m_pid).ptr;
        std::memcpy(end, "/exe", 5);
        m_found = stat(path, &m_st) == 0;
    }
    return m_found ? &m_st : nullptr;
}

bool CLiveProcDetBackend::CExeLook::Runs(const CExecFileIdentity& identity)
{
    const struct stat* st = Get();
    return st && st->st_dev == identity.device && st->st_ino == identity.inode;
}

bool CLiveProcDetBackend::WasGated(const std::vector<CGatedExec>& gated, CExeLook& exe)
{
    for (const auto& g : gated)
        if (!g.identified)
            return true;
    if (!exe.Get())
        return true; // gone: nothing of it runs to be held
    for (const auto& g : gated)
        if (exe.Runs(g.identity))
            return true;
    return false;
}

bool CLiveProcDetBackend::IsAlive(const CKey& key)
{
    const auto st = ReadProcStat(key.first);
    return st && st->startTicks == key.second && st->state != 'Z';
}

CLiveProcDetBackend::CHeld* CLiveProcDetBackend::FindSettled(std::unique_lock<std::mutex>& lock,
                                                             const CKey& key)
{
    for (;;)
    {
        auto it = m_held.find(key);
        if (it == m_held.end())
            return nullptr;
        if (!it->second.converting)
            return &it->second;
        // The converting thread itself goes to the record of the run folder.
        if (it->second.converter == std::this_thread::get_id())
            return nullptr;
        m_changed.wait(lock);
    }
}

bool CLiveProcDetBackend::Settle(const CProcessHandle& process)
{
    const CKey key{process.Pid(), process.StartTicks()};
    bool convert = false;
    {
        std::unique_lock lock(m_cs);
        const CHeld* h = FindSettled(lock, key);
        convert = h && h->claimed && !h->gateFds.empty();
    }
    if (convert)
        Convert(key, process);
    std::unique_lock lock(m_cs);
    // Still at the gate (not its reader's, or no real hold could be made yet): /proc tells
    // of the program before the exec.
    if (const CHeld* h = FindSettled(lock, key); h && !h->gateFds.empty())
        return false;
    // Let through, by whichever thread: /proc tells of the new image only once the exec
    // completed.
    return !m_unfinished.count(key) || WaitForExec(lock, key);
}

CLiveProcDetBackend::CExecWait CLiveProcDetBackend::ExecWaitLocked(const CHeld& held)
{
    const DWORD pid = held.key.first;
    CExecWait wait;
    const auto seen = m_execsSeen.find(pid);
    wait.seen = seen != m_execsSeen.end() ? seen->second : 0;
    // The connector shows the execs of a pid in their order: those counted at the gate that
    // it has not shown yet end with this one.
    const auto gated = m_gatedExecs.find(pid);
    wait.shown = wait.seen + (gated != m_gatedExecs.end() && !gated->second.empty()
                                  ? static_cast<unsigned>(gated->second.size())
                                  : 1u);
    wait.identified = held.identified;
    wait.identity = held.identity;
    return wait;
}

bool CLiveProcDetBackend::ExecCompletedLocked(const CKey& key, const CExecWait& wait, CExeLook* exe)
{
    // Not shown yet: only its end completes it (looked at last, as the cheap answers come first).
    return ExecShownLocked(key, wait, exe) || !IsAlive(key);
}

bool CLiveProcDetBackend::ExecShownLocked(const CKey& key, const CExecWait& wait, CExeLook* exe)
{
    const auto it = m_execsSeen.find(key.first);
    const unsigned seen = it != m_execsSeen.end() ? it->second : 0;
    // An exec shown late (one the gate never saw, or one before this) must not pass for this
    // one: the file it opened names it. The counts alone serve only where it is unknown.
    if (!wait.identified)
    {
        if (seen >= wait.shown)
            return true;
    }
    else if (seen > wait.seen)
    {
        CExeLook own(key.first);
        if ((exe ? *exe : own).Runs(wait.identity))
            return true;
    }
    return false;
}

void CLiveProcDetBackend::ExecAnswered(const CKey& key)
{
    std::lock_guard lock(m_cs);
    if (const auto it = m_unfinished.find(key); it != m_unfinished.end() && !it->second.answeredAt)
        it->second.answeredAt = CClock::now();
    m_changed.notify_all();
}

bool CLiveProcDetBackend::WaitForExec(std::unique_lock<std::mutex>& lock, const CKey& key,
                                      bool forAnswer)
{
    // The connector's end of the process clears the key too: /proc is asked whether it
    // ended only when none came in time (its notice lost with a full buffer). For a release,
    // the time the exec has to complete runs from its answer, which the thread that let it
    // through gives after its lock: a starved machine may keep that thread from it a while.
    const auto start = CClock::now();
    const auto answerDeadline = start + (forAnswer ? EXEC_ANSWER_LIMIT : EXEC_COMPLETION_LIMIT);
    bool done = false;
    for (;;)
    {
        const auto it = m_unfinished.find(key);
        if (it == m_unfinished.end() || ExecShownLocked(key, it->second, nullptr))
        {
            done = true;
            break;
        }
        const auto deadline = forAnswer && it->second.answeredAt
                                  ? *it->second.answeredAt + EXEC_COMPLETION_LIMIT
                                  : answerDeadline;
        if (CClock::now() >= deadline)
            break;
        m_changed.wait_until(lock, deadline);
    }
    done = done || !IsAlive(key);
    if (done)
        m_unfinished.erase(key);
    return done;
}

void CLiveProcDetBackend::Convert(const CKey& key, const CProcessHandle& given)
{
    CProcessHandle process;
    DWORD count = 0;
    bool stopped = false;
    {
        std::lock_guard lock(m_cs);
        auto it = m_held.find(key);
        if (it == m_held.end() || it->second.converting)
            return;
        it->second.converting = true;
        it->second.converter = std::this_thread::get_id();
        process = it->second.process;
        count = it->second.count;
        // The caller's own handle of the very process serves when it may hold it: opening
        // another costs the exec a handful of reads of /proc.
        if (!process && given.IsValid() && given.StartTicks() == key.second &&
            (given.Access() & PROCESS_SUSPEND_RESUME) != 0)
            process = given;
        if (!process)
        {
            // Opened now for the real hold; still the process at the gate (it cannot end
            // there unseen while its pid is not reaped).
            process = OpenProcess(PROCESS_ALL_ACCESS, key.first);
            if (process && process.StartTicks() != key.second)
                process.Close();
        }
        stopped = it->second.stopped;
    }
    // Applied while the exec still waits: once let through, the new image stops before
    // its first instruction.
    const bool held = SuspendProcessThreads(process, HOLD_NO_WAIT) != HOLD_FAILED;
    for (DWORD i = 1; held && i < count; ++i)
        SuspendProcessThreads(process, HOLD_NO_WAIT);
    bool keep = false;
    {
        std::lock_guard lock(m_cs);
        if (auto it = m_held.find(key); it != m_held.end())
            keep = it->second.keep;
    }
    if (held && keep)
        KeepProcessHold(process);
    if (!held && IsAlive(key))
    {
        // No real hold could be made: the exec keeps waiting at the gate (that holds it
        // too), and the next look tries again.
        std::lock_guard lock(m_cs);
        if (auto it = m_held.find(key); it != m_held.end())
        {
            it->second.converting = false;
            it->second.deadline = CClock::now() + SETTLE_TIME;
        }
        m_changed.notify_all();
        return;
    }
    if (held && stopped && GetProcessHoldMethod() == EHoldMethod::Freezer)
        PidfdSendSignal(process.PollFd(), SIGCONT); // the freezer holds it now
    std::vector<int> fds;
    std::unique_lock lock(m_cs);
    auto it = m_held.find(key);
    if (it != m_held.end())
    {
        fds = std::move(it->second.gateFds);
        if (!fds.empty())
        {
            m_unfinished[key] = ExecWaitLocked(it->second);
            // Its exec goes through under the real hold: the verdict on it may still be
            // remembered while the hold lasts.
            if (held && it->second.rememberable)
            {
                if (m_converted.size() >= 4096)
                    m_converted.clear();
                m_converted[key] = {it->second.identity, std::move(it->second.linuxPath)};
            }
            else
                m_converted.erase(key);
        }
        m_held.erase(it);
    }
    m_changed.notify_all();
    lock.unlock();
    Answer(fds);
    if (!fds.empty())
        ExecAnswered(key);
}

void CLiveProcDetBackend::ReleaseHeld(std::unique_lock<std::mutex>& lock, const CKey& key,
                                      bool waitForExec)
{
    const auto it = m_held.find(key);
    CHeld go = std::move(it->second);
    m_held.erase(it);
    lock.unlock();
    Release(std::move(go), waitForExec);
}

void CLiveProcDetBackend::Release(CHeld held, bool waitForExec)
{
    if (held.gateFds.empty())
    {
        if (held.stopped)
            PidfdSendSignal(held.process.PollFd(), SIGCONT);
        return;
    }
    std::unique_lock lock(m_cs);
    m_unfinished[held.key] = ExecWaitLocked(held);
    lock.unlock();
    Answer(held.gateFds);
    ExecAnswered(held.key);
    if (!waitForExec)
        return;
    lock.lock();
    WaitForExec(lock, held.key, true);
}

bool CLiveProcDetBackend::KeeperSuspend(const CProcessHandle& process, DWORD* previous)
{
    std::unique_lock lock(m_cs);
    CHeld* h = FindSettled(lock, {process.Pid(), process.StartTicks()});
    if (!h)
        return false;
    if (!h->claimed)
    {
        // The reader's first hold is the device's own, taken over.
        h->claimed = true;
        // The gate's thread looks at held processes at least every SETTLE_TIME.
        h->deadline = CClock::now() + SETTLE_TIME;
        *previous = 0;
        return true;
    }
    *previous = h->count++;
    return true;
}

bool CLiveProcDetBackend::KeeperResume(const CProcessHandle& process, DWORD* previous)
{
    const CKey key{process.Pid(), process.StartTicks()};
    std::unique_lock lock(m_cs);
    CHeld* h = FindSettled(lock, key);
    if (!h)
    {
        // A real hold now, its exec let through: that completes under the hold, so that what
        // /proc says once the real hold is released is of the new image, as at the gate.
        if (m_unfinished.count(key))
            WaitForExec(lock, key, true);
        return false;
    }
    if (!h->claimed)
    {
        // The device's own hold is not the caller's to release.
        *previous = 0;
        return true;
    }
    *previous = h->count;
    if (--h->count > 0)
        return true;
    ReleaseHeld(lock, key, true);
    return true;
}

bool CLiveProcDetBackend::KeeperKeep(const CProcessHandle& process, BOOL* result)
{
    const CKey key{process.Pid(), process.StartTicks()};
    {
        std::unique_lock lock(m_cs);
        CHeld* h = FindSettled(lock, key);
        if (!h)
            return false;
        if (!h->claimed)
        {
            // Only the device holds it: there is no hold of the caller's to keep.
            SetLastError(ERROR_NOT_FOUND);
            *result = FALSE;
            return true;
        }
        h->keep = true;
    }
    // The exec that waits at the gate would go with this program: a real hold now. One that
    // cannot be made yet is made, and kept, at the gate's next look.
    Convert(key, process);
    {
        std::unique_lock lock(m_cs);
        if (FindSettled(lock, key))
        {
            *result = TRUE;
            return true;
        }
    }
    *result = KeepProcessHold(process);
    return true;
}

BOOL CLiveProcDetBackend::RememberVerdict(const CProcessHandle& process, ULONGLONG generation)
{
    const auto cache = GetExecVerdictCache();
    if (!cache)
        return FALSE;
    const CKey key{process.Pid(), process.StartTicks()};
    std::unique_lock lock(m_cs);
    if (CHeld* h = FindSettled(lock, key))
        return h->rememberable && !h->gateFds.empty()
                   ? cache->Remember(h->identity, h->linuxPath, generation)
                   : FALSE;
    // Let through under a real hold meanwhile: the image it runs is still the one judged.
    const auto it = m_converted.find(key);
    if (it == m_converted.end())
        return FALSE;
    const BOOL kept = cache->Remember(it->second.identity, it->second.linuxPath, generation);
    m_converted.erase(it);
    return kept;
}

bool CLiveProcDetBackend::KeeperCount(const CProcessHandle& process, DWORD* count)
{
    std::unique_lock lock(m_cs);
    CHeld* h = FindSettled(lock, {process.Pid(), process.StartTicks()});
    if (!h)
        return false;
    *count = h->claimed ? h->count : 0;
    return true;
}

void CLiveProcDetBackend::OnTimers()
{
    std::vector<CHeld> go;
    std::vector<CKey> convert;
    {
        std::lock_guard lock(m_cs);
        const auto now = CClock::now();
        for (auto it = m_held.begin(); it != m_held.end();)
        {
            CHeld& h = it->second;
            if (h.converting || h.deadline > now)
            {
                ++it;
                continue;
            }
            // Ends are the connector's to report; a due hold is looked at once more.
            if (!IsAlive(it->first))
            {
                Answer(h.gateFds);
                it = m_held.erase(it);
                continue;
            }
            if (!h.claimed)
            {
                DeviceLog(EDeviceLogLevel::Warning,
                          "%s: pid %lu was not taken over by the reader within %lld ms; let go",
                          PROCDET_DRIVER_NAME, static_cast<unsigned long>(it->first.first),
                          static_cast<long long>(m_claimTimeout.count()));
                go.push_back(std::move(h));
                it = m_held.erase(it);
                continue;
            }
            convert.push_back(it->first);
            ++it;
        }
    }
    for (auto& h : go)
        Release(std::move(h), false);
    for (const auto& k : convert)
        Convert(k);
}
