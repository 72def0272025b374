// After the verdict: the "ProcessPublish" thread takes what the thread that judges hands over,
// in its order (a new record stored in Current or Suspended, an end taken out of them), and
// publishes it: the Logged and Recorded lists, the subscribers, e-mail, the blocked-process
// dialog, and for an end its log's last lines and its exit time. So the judge is free for the
// next exec while the last one is published.
#include "service/monitor/ProcessMonitor.h"

#include "common/log/Log.h"
#include "common/registry/ProductRegistry.h"
#include "platform/base/Clock.h"
#include "platform/base/Errors.h"
#include "platform/sync/Wait.h"
#include "service/logwindow/LogDlg.h"
#include "service/monitor/FlushBuffer.h"
#include "service/monitor/MonitorLocks.h"

UINT CProcessMonitor::PublishThreadProc(void* param)
{
    return RunLoopThread(param, &CProcessMonitor::PublishLoop, "ProcessPublish");
}

void CProcessMonitor::PublishLoop()
{
    for (;;)
    {
        const DWORD rc =
            WaitForMultipleObjects({&m_stopEvent, &m_ownStop, &m_publishEvent}, FALSE, INFINITE);
        if (rc == WAIT_OBJECT_0 + 2)
        {
            PublishQueued();
            continue;
        }
        if (rc != WAIT_OBJECT_0 && rc != WAIT_OBJECT_0 + 1)
        {
            LogCritical(__FILE__, __LINE__,
                        "Unexpected wait status: %lu. Terminating ProcessPublish thread.",
                        static_cast<unsigned long>(rc));
            return;
        }
        // The judge hands over what it still settles at its stop: all of it is published.
        while (!m_judgeEnded)
        {
            WaitForSingleObject(m_publishEvent, INFINITE);
            PublishQueued();
        }
        PublishQueued();
        LogDebug(__FILE__, __LINE__, "ProcessPublish: Stop event -> Exiting thread.");
        return;
    }
}

void CProcessMonitor::EndJudging()
{
    m_judgeEnded = true;
    m_publishEvent.Set();
}

void CProcessMonitor::QueuePublication(CPublication pub)
{
    CCriticalSectionLock lock(m_csPublish);
    // Set while anything waits: the publisher resets it only once it found the queue empty.
    if (m_publications.empty())
        m_publishEvent.Set();
    m_publications.push_back(std::move(pub));
}

void CProcessMonitor::PublishQueued()
{
    for (;;)
    {
        std::deque<CPublication> batch;
        {
            CCriticalSectionLock lock(m_csPublish);
            batch.swap(m_publications);
            if (batch.empty())
            {
                m_publishEvent.Reset();
                return;
            }
        }
        for (CPublication& pub : batch)
            Publish(pub);
    }
}

void CProcessMonitor::Publish(CPublication& pub)
{
    if (pub.started)
    {
        // Allowed while held ahead: it runs before anyone hears that it does.
        if (pub.release)
            ReleaseHeld(pub.release, pub.started->GetPid());
        const CProcess& copy = *pub.started;
        if (copy.GetStatus() != PROCESS_STATUS_BLOCKTERM)
            PublishProcessEvent(copy);
        if (copy.GetStatus() == PROCESS_STATUS_BLOCKED && m_blockedDialog &&
            (ProductValue::MonitorFlags.Get() & MONITOR_FLAG_BLOCK_DIALOG))
            m_blockedDialog->QueueItem(copy);
        return;
    }
    if (!pub.ended)
        return;
    CMonitoredProcess& p = *pub.ended;
    // A normal end: the program's last lines are written first. Out of the array, the
    // buffer is nobody else's.
    DisposeFlushBuffer(pub.released, TRUE);
    pub.released = nullptr;
    if (!GetProcessExitTime(p))
    {
        FILETIME utc, local;
        GetSystemTimeAsFileTime(&utc);
        FileTimeToLocalFileTime(&utc, &local);
        p.SetTimestamp(local);
    }
    p.SetExitTime(p.GetTimestamp());
    p.CloseProcessHandle();
    LogDebug(__FILE__, __LINE__, "Process terminated: {%lu, %s}",
             static_cast<unsigned long>(p.GetPid()), p.GetProcessName().c_str());
    PublishProcessEvent(p);
    if (m_blockedDialog)
        m_blockedDialog->ProcessEnded(p.GetPid());
}

BOOL CProcessMonitor::GetProcessExitTime(CMonitoredProcess& p)
{
    p.SetTimestamp(FILETIME{});
    const CProcessHandle& handle = p.GetHandle();
    if (!handle.IsValid())
    {
        LogWarning(__FILE__, __LINE__, "NULL process handle! pid=%lu, name=%s",
                   static_cast<unsigned long>(p.GetPid()), p.GetProcessName().c_str());
        return FALSE;
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(handle, &code))
    {
        LogError(__FILE__, __LINE__, "GetExitCodeProcess failed! error=%lu, pid=%lu, name=%s",
                 static_cast<unsigned long>(GetLastError()), static_cast<unsigned long>(p.GetPid()),
                 p.GetProcessName().c_str());
        return FALSE;
    }
    if (code == STILL_ACTIVE)
    {
        LogError(__FILE__, __LINE__,
                 "GetProcessExitTime: Process still active! error=%lu, pid=%lu, name=%s",
                 static_cast<unsigned long>(GetLastError()), static_cast<unsigned long>(p.GetPid()),
                 p.GetProcessName().c_str());
        return FALSE;
    }
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(handle, &created, &exited, &kernel, &user))
    {
        LogError(__FILE__, __LINE__, "Failed to get process exit time! error=%lu, pid=%lu, name=%s",
                 static_cast<unsigned long>(GetLastError()), static_cast<unsigned long>(p.GetPid()),
                 p.GetProcessName().c_str());
        return FALSE;
    }
    FILETIME local;
    FileTimeToLocalFileTime(&exited, &local);
    p.SetTimestamp(local);
    return TRUE;
}

// ---- publication

void CProcessMonitor::PublishProcessEvent(const CProcess& p)
{
    // The lists first: a subscriber that has seen an event finds it in Logged (and
    // Recorded) when it asks, and a save made after it holds it.
    AppendLogged(p);
    if (GetMonitorTask() == MONITOR_AND_RECORD)
    {
        MV_TRACED_LOCK(m_csRecorded, "m_csRecorded");
        if (IsNewForRecorded(p))
            m_recorded.Add(new CProcess(p));
    }
    std::string text;
    p.ToString(text);
    BroadcastProcessEvent(text);
    NotifyByEmail(p);
}

void CProcessMonitor::AppendLogged(const CProcess& p)
{
    MV_TRACED_LOCK(m_csLogged, "m_csLogged");
    m_logged.Add(new CProcess(p));
}

BOOL CProcessMonitor::IsNewForRecorded(const CProcess& p)
{
    if (p.GetStatus() != PROCESS_STATUS_RUNNING || !p.GetAllowedBy().empty())
        return FALSE;
    MV_TRACED_LOCK(m_csRecorded, "m_csRecorded");
    XmlCursor c;
    for (CProcess* r = m_recorded.First(c); r; r = m_recorded.Next(c))
        if (r->GetName().IsEqual(p.GetName()) && r->GetCommandLine() == p.GetCommandLine())
            return FALSE;
    return TRUE;
}

void CProcessMonitor::NotifyByEmail(const CProcess& p)
{
    if (!m_email || m_emailDisabled)
        return;
    if (!m_email->Notify(p))
    {
        LogError(__FILE__, __LINE__,
                 "Email Notify thread is not responding -> Disabling email notification!");
        m_emailDisabled = true;
    }
}
