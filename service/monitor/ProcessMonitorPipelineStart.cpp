// The road of a new process: Start and Stop of the device, its queues and the threads that
// judge and publish, and the bodies of the "CreateHandler" and "WriteLog" threads.
#include "service/monitor/ProcessMonitor.h"

#include "common/log/Log.h"
#include "common/threads/ThreadApi.h"
#include "platform/base/Clock.h"
#include "platform/base/Errors.h"
#include "platform/devices/ExecVerdictCache.h"
#include "platform/sync/Wait.h"
#include "service/drivers/NtDriverController.h"
#include "service/monitor/FileQueue.h"
#include "service/monitor/FlushBuffer.h"
#include "service/monitor/HoldsAhead.h"
#include "service/monitor/ProcessQueue.h"
#include "service/rules/RuleManager.h"

// ---- start and stop

BOOL CProcessMonitor::Start()
{
    // A second Start is refused and leaves m_startError as it was. The same holds after a Start
    // that failed once m_started was set: Stop has to run first.
    if (m_started)
        return FALSE;
    m_startError = 0;
    // Made anew for each run, so the stop signal of an earlier run does not end the new threads at
    // once.
    m_ownStop.Create(TRUE, FALSE);
    LogUser(__FILE__, __LINE__, "Main: Starting '%s'.", "MVObSrvr1");
    m_procDriver = std::make_unique<CMVObSrvrDriver>(m_modulePath);
    if (!m_procDriver->StartDriver())
    {
        // A failure that left no last error still yields a nonzero code. It is taken before
        // LogCritical, which could change the last error.
        m_startError = GetLastError() ? GetLastError() : ERROR_SERVICE_NOT_ACTIVE;
        LogCritical(__FILE__, __LINE__, "Failed to start '%s'. Exiting program.", "MVObSrvr1");
        m_procDriver.reset();
        return FALSE;
    }
    if (!StartFileMonitor())
    {
        m_procDriver.reset();
        return FALSE;
    }
    LogUser(__FILE__, __LINE__, "Main: Starting event queues.");
    // Empty at every start: nothing judged by an earlier run is taken on trust. The rule
    // manager tells the running monitor of every change of what verdicts rest on.
    m_rules.SetChangeObserver([cache = m_verdictCache] { cache->Invalidate(); });
    // Emptied after the observer is in place: a rule change that falls between the two steps still
    // clears the cache.
    m_verdictCache->Invalidate();
    SetExecVerdictCache(m_verdictCache);
    m_processQueue = std::make_unique<CProcessQueue>(
        [this](const std::string& text) { QueueLogWarning(nullptr, 0, "%s", text.c_str()); });
    if (!m_processQueue->IsDeviceOpen() || !m_processQueue->IsEventOpen())
    {
        // Without the device no process would be held: the service must not run so.
        m_startError = m_processQueue->GetOpenError();
        LogCritical(__FILE__, __LINE__,
                    "Failed to open the process creation device. error=%lu. Exiting program.",
                    static_cast<unsigned long>(m_startError));
        m_processQueue.reset();
        SetExecVerdictCache(nullptr);
        m_rules.SetChangeObserver({});
        StopFileMonitor();
        m_procDriver.reset();
        return FALSE;
    }
    // Up to here a failed step undoes the earlier ones itself. From here on it only returns FALSE
    // and leaves the queues and threads running, and Stop takes them down.
    m_started = TRUE;
    // From now on the scripted device holds new processes on its own thread as it takes
    // their notices; the judge takes those holds over.
    m_holdsAhead = std::make_unique<CHoldsAhead>(m_ownPid);
    // Set before StartRead, so that the first notice read already finds it.
    SetProcDetNoticeAhead(m_holdsAhead.get());
    auto fail = [this](const char* name)
    {
        m_startError = GetLastError() ? GetLastError() : ERROR_NOT_ENOUGH_MEMORY;
        LogCritical(__FILE__, __LINE__, "Failed to start the '%s' thread. error=%lu", name,
                    static_cast<unsigned long>(m_startError));
        return FALSE;
    };
    if (!m_processQueue->StartRead())
    {
        m_startError = GetLastError() ? GetLastError() : ERROR_SERVICE_NOT_ACTIVE;
        LogCritical(__FILE__, __LINE__, "Failed to read the process creation device. error=%lu",
                    static_cast<unsigned long>(m_startError));
        return FALSE;
    }
    if (!m_fileQueue->StartThread())
        return fail("File Queue");
    LogUser(__FILE__, __LINE__, "Main: Starting 'ProcessPublish' thread.");
    // Lowered before the publisher starts. At a stop PublishLoop keeps draining until this flag is
    // up, so a TRUE left by an earlier run would let it leave before the new judge has handed over
    // its last work.
    m_judgeEnded = false;
    m_publishThread = BeginWorkerThread(&PublishThreadProc, this, "ProcessPublish");
    if (!m_publishThread)
    {
        m_judgeEnded = true;
        return fail("ProcessPublish");
    }
    LogUser(__FILE__, __LINE__, "Main: Starting 'CreateHandler' thread.");
    m_createHandlerThread = BeginWorkerThread(&CreateHandlerThread, this, "CreateHandler");
    if (!m_createHandlerThread)
    {
        // No judge will run to raise the flag, and the publisher, already running, would wait for
        // it without end at the stop.
        EndJudging();
        return fail("CreateHandler");
    }
    LogUser(__FILE__, __LINE__, "Main: Starting 'FileMonitor' thread.");
    m_fileMonitorThread = BeginWorkerThread(&FileEventThread, this, "FileMonitor");
    if (!m_fileMonitorThread)
        return fail("FileMonitor");
    LogUser(__FILE__, __LINE__, "Main: Starting 'WriteLog' thread.");
    m_writeLogThread = BeginWorkerThread(&WriteLogThreadProc, this, "WriteLog");
    if (!m_writeLogThread)
        return fail("WriteLog");

    LogUser(__FILE__, __LINE__, "Loading Suspended processes...");
    LoadSuspended();
    LogUser(__FILE__, __LINE__, "Loading Current processes...");
    ClearCurrent();
    LoadCurrent();
    // Start does not look at the outcome: flags and text are dropped, and it returns TRUE either
    // way.
    if (GetMonitorTask() == MONITOR_AND_SUSPEND && m_setup.applyRulesAtStart)
    {
        DWORD flags = 0;
        std::string out;
        ApplyRules(nullptr, nullptr, &flags, &out);
    }
    return TRUE;
}

void CProcessMonitor::Stop()
{
    // Any one of these is enough to go on, so Stop also clears up after a Start that got only part
    // of the way.
    if (!m_started && !m_processQueue && !m_procDriver && !m_fileQueue && !m_fileDriver)
        return;
    m_ownStop.Set();
    LogUser(__FILE__, __LINE__, "Main: Shutting down child threads...");
    // The judge comes before the publisher, which ends only after EndJudging. The table holds the
    // addresses of the members, so the loop can null them.
    struct CNamed
    {
        CMVThread** thread;
        const char* name;
    } threads[] = {{&m_createHandlerThread, "Create Handler"},
                   {&m_publishThread, "Process Publish"},
                   {&m_fileMonitorThread, "File Monitor"},
                   {&m_writeLogThread, "Write Log"}};
    // One second for all four together, not for each. If the judge takes 700 ms, the publisher
    // gets at most 300; once the time is used up, the wait is 0 and only checks whether the thread
    // has ended.
    const ULONGLONG until = GetTickCount64() + 1000;
    for (auto& t : threads)
    {
        if (!*t.thread)
            continue;
        const ULONGLONG now = GetTickCount64();
        const DWORD wait = now < until ? static_cast<DWORD>(until - now) : 0;
        const DWORD rc = (*t.thread)->WaitForEnd(wait);
        // The thread object is deleted only if the wait succeeded or StopOrDetach reports success.
        // Otherwise just the member is nulled, as the thread may still be running.
        if (rc == WAIT_OBJECT_0 || CMVThread::StopOrDetach(*t.thread, 0))
        {
            LogUser(__FILE__, __LINE__, "Main: '%s' thread stopped!", t.name);
            delete *t.thread;
        }
        else
            LogError(__FILE__, __LINE__, "Main: '%s' thread not responding -> Terminated! Wait=%lu",
                     t.name, static_cast<unsigned long>(rc));
        *t.thread = nullptr;
    }
    // Notices that no judge reads any more: what was held for them runs on.
    if (m_holdsAhead)
    {
        // Unhooked before the release: a process held after ReleaseAll would find nobody to let it
        // go.
        SetProcDetNoticeAhead(nullptr);
        m_holdsAhead->ReleaseAll();
    }
    // What a thread that did not end in time left queued.
    PublishQueued();
    LogUser(__FILE__, __LINE__, "Main: Stopping FS monitor buffer threads...");
    // Comes after the last PublishQueued, since publishing the end of a process still disposes of
    // its flush buffer.
    StopFlushBuffers(TRUE);
    LogUser(__FILE__, __LINE__, "Main: Shutting down process queue...");
    if (m_processQueue)
        m_processQueue->Shutdown();
    m_processQueue.reset();
    SetExecVerdictCache(nullptr);
    m_rules.SetChangeObserver({});
    // With the observer gone, later rule changes no longer reach the cache, so no verdict may stay
    // in it.
    m_verdictCache->Invalidate();
    StopFileMonitor();
    LogUser(__FILE__, __LINE__, "Main: Cleaning up objects and handles...");
    m_procDriver.reset();
    // Cleared last, so Start is refused until the teardown is through.
    m_started = FALSE;
}

void CProcessMonitor::Fatal(int exitCode)
{
    if (m_fatal)
        m_fatal(exitCode);
}

// ---- thread bodies

UINT CProcessMonitor::CreateHandlerThread(void* param)
{
    auto* pm = static_cast<CProcessMonitor*>(param);
    try
    {
        pm->RunProcCreateHandler();
        pm->EndJudging();
        return 0;
    }
    catch (...)
    {
        // Raised on this path too, and before Fatal, whose callback may not return; the publisher
        // can then finish what is queued.
        pm->EndJudging();
        LogCritical(__FILE__, __LINE__,
                    "Exception in 'CreateHandler' thread! code=%lu. Thread terminated.", 0ul);
        pm->Fatal(-1);
        return 1;
    }
}

// Shared by the publisher and the log writer. Unlike in the judge's thread, an exception here is
// only logged and ends this one thread, without a call to Fatal.
UINT CProcessMonitor::RunLoopThread(void* param, void (CProcessMonitor::*loop)(), const char* name)
{
    try
    {
        (static_cast<CProcessMonitor*>(param)->*loop)();
        return 0;
    }
    catch (...)
    {
        LogError(__FILE__, __LINE__,
                 "ERROR: Exception in '%s' thread! code=%lu. Thread terminated.", name, 0ul);
        return 1;
    }
}

UINT CProcessMonitor::WriteLogThreadProc(void* param)
{
    return RunLoopThread(param, &CProcessMonitor::WriteLogThread, "Write Log");
}
