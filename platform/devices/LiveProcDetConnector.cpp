// The live backend's process connector: on a thread of its own, the ends of the machine's
// processes and the completion of the execs the gate let through; the backstop for execs the
// gate did not see (LiveProcDetBackend.h).
#include "platform/devices/LiveProcDetBackend.h"

#include "platform/devices/DeviceLog.h"
#include "platform/devices/ProcConnector.h"
#include "platform/process/ProcFs.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/stat.h>
#include <vector>

namespace
{
std::atomic<CONNECTOR_BATCH_HOOK> g_batchHook{nullptr};
std::atomic<CONNECTOR_END_HOOK> g_endHook{nullptr};
} // namespace

void SetConnectorBatchHook(CONNECTOR_BATCH_HOOK hook)
{
    g_batchHook.store(hook);
}

void SetConnectorEndHook(CONNECTOR_END_HOOK hook)
{
    g_endHook.store(hook);
}

void CLiveProcDetBackend::RunConnector()
{
    for (;;)
    {
        int timeout = -1;
        {
            std::lock_guard lock(m_cs);
            if (!m_pendingEnds.empty())
                timeout = static_cast<int>(std::clamp<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(m_endsDue - CClock::now())
                            .count() +
                        1,
                    0, std::chrono::milliseconds(END_GATHER_TIME).count()));
        }
        pollfd fds[] = {{m_connectorWake, POLLIN, 0}, {m_connector->Fd(), POLLIN, 0}};
        const int ready = poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR)
            break;
        if (fds[0].revents)
        {
            std::lock_guard lock(m_cs);
            if (m_closing)
                break;
        }
        if (ready > 0 && fds[1].revents)
        {
            if (const auto hook = g_batchHook.load())
                hook();
            if (!m_connector->ReadEvents([this](const CProcConnectorEvent& ev)
                                         { OnConnectorEvent(ev); }))
                DeviceLog(EDeviceLogLevel::Warning,
                          "%s: the process connector dropped events (its buffer was full)",
                          PROCDET_DRIVER_NAME);
        }
        // Ends wait a little for more ends, or for the next notice of the gate's, so that
        // the reader wakes once for them all; never longer than END_GATHER_TIME.
        std::lock_guard lock(m_cs);
        if (m_pendingEnds.empty())
            continue;
        const auto now = CClock::now();
        if (!m_endsGathering)
        {
            m_endsGathering = true;
            m_endsDue = now + END_GATHER_TIME;
        }
        if (now >= m_endsDue || m_pendingEnds.size() >= END_GATHER_LIMIT)
            FlushEndsLocked();
    }
}

bool CLiveProcDetBackend::IsTrackedLocked(DWORD pid) const
{
    const auto has = [pid](const auto& byKey)
    {
        const auto it = byKey.lower_bound({pid, 0});
        return it != byKey.end() && it->first.first == pid;
    };
    return m_gatedExecs.count(pid) || m_execsSeen.count(pid) || has(m_unfinished) || has(m_held);
}

void CLiveProcDetBackend::OnConnectorEvent(const CProcConnectorEvent& ev)
{
    if (ev.kind == CProcConnectorEvent::Exec)
        OnConnectorExec(ev.pid);
    else if (ev.tid == ev.pid)
        OnConnectorExit(ev.pid, ev.ppid);
}

void CLiveProcDetBackend::OnConnectorExec(DWORD pid)
{
    // What the process runs now, looked at once for the questions below, and not under the
    // lock that the gate's thread and the reader wait for.
    CExeLook exe(pid);
    bool unseen = false;
    for (bool looked = false;;)
    {
        std::unique_lock lock(m_cs);
        if (!IsTrackedLocked(pid))
        {
            // No exec of it was gated: nothing waits for this one, and nothing is counted
            // (an exec of a process the gate has not seen is the backstop's to look at).
            unseen = m_started;
            break;
        }
        const auto g = m_gatedExecs.find(pid);
        const auto u = m_unfinished.lower_bound({pid, 0});
        if (!looked &&
            (g != m_gatedExecs.end() || (u != m_unfinished.end() && u->first.first == pid)))
        {
            lock.unlock();
            exe.Get();
            looked = true;
            continue;
        }
        ++m_execsSeen[pid];
        for (auto it = m_unfinished.lower_bound({pid, 0});
             it != m_unfinished.end() && it->first.first == pid;)
            it = ExecCompletedLocked(it->first, it->second, &exe) ? m_unfinished.erase(it)
                                                                  : std::next(it);
        if (auto gated = m_gatedExecs.find(pid); gated != m_gatedExecs.end())
        {
            unseen = m_started && !WasGated(gated->second, exe);
            m_gatedExecs.erase(gated);
        }
        else
            unseen = m_started;
        m_changed.notify_all();
        break;
    }
    if (unseen)
        Backstop(pid, exe);
}

void CLiveProcDetBackend::OnConnectorExit(DWORD pid, DWORD ppid)
{
    // The process ended: what waited for it goes, and its end notice is queued.
    CProcDetNotice notice = EndNotice(pid, ppid);
    std::vector<int> fds;
    bool kept = false;
    {
        std::lock_guard lock(m_cs);
        for (auto it = m_held.lower_bound({pid, 0}); it != m_held.end() && it->first.first == pid;)
        {
            if (!it->second.converting)
            {
                fds.insert(fds.end(), it->second.gateFds.begin(), it->second.gateFds.end());
                it = m_held.erase(it);
            }
            else
                ++it;
        }
        m_gatedExecs.erase(pid);
        m_execsSeen.erase(pid);
        for (auto it = m_converted.lower_bound({pid, 0});
             it != m_converted.end() && it->first.first == pid;)
            it = m_converted.erase(it);
        for (auto it = m_unfinished.lower_bound({pid, 0});
             it != m_unfinished.end() && it->first.first == pid;)
            it = m_unfinished.erase(it);
        if (m_started)
        {
            // An exec of it that the gate's thread is reporting goes out first; else it goes
            // with the other ends of this batch of the connector's.
            if (auto flight = m_inFlight.find(pid); flight != m_inFlight.end())
                flight->second.ends.push_back(std::move(notice));
            else
            {
                m_pendingEnds.push_back({pid, std::move(notice)});
                kept = true;
            }
        }
        m_changed.notify_all();
    }
    Answer(fds);
    if (const auto hook = g_endHook.load(); hook && kept)
        hook(pid);
}

bool CLiveProcDetBackend::OnWatchedMount(dev_t dev) const
{
    return std::find(m_devices.begin(), m_devices.end(), dev) != m_devices.end();
}

void CLiveProcDetBackend::Backstop(DWORD pid, CExeLook& exe)
{
    const struct stat* st = exe.Get();
    if (!st || !OnWatchedMount(st->st_dev))
        return;
    CProcessHandle process = OpenProcess(PROCESS_ALL_ACCESS, pid);
    if (!process)
        return;
    // Its exec already ran past the gate: stop it now, then report it like any other.
    PidfdSendSignal(process.PollFd(), SIGSTOP);
    DeviceLog(EDeviceLogLevel::Warning,
              "%s: exec of pid %lu was not seen by the gate; held through the process connector",
              PROCDET_DRIVER_NAME, static_cast<unsigned long>(pid));
    const auto ps = ReadProcStat(pid);
    if (ps && ps->startTicks == process.StartTicks())
        ReportAndHold(*ps, process, ReadProcExe(pid), {}, nullptr, false, false);
    else
        PidfdSendSignal(process.PollFd(), SIGCONT);
}
