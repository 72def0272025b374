// Procedures 17 to 28: the shield mode, applying the rules, saving and the modified test,
// the log window, and the administrator's suspend, resume and terminate. Who may call each
// is decided at dispatch (RpcAccess.cpp); they work without the context mutex.
#include "service/rpcserver/ProtectionServer.h"

#include "common/log/Log.h"
#include "common/model/FullName.h"
#include "common/model/Process.h"
#include "common/model/SystemChecks.h"
#include "common/users/UserManager.h"
#include "platform/base/Errors.h"
#include "platform/process/ProcFs.h"
#include "service/certs/CertMgr.h"
#include "service/monitor/ProcessMonitor.h"
#include "service/rpcserver/ListItemWriter.h"
#include "service/rules/RuleManager.h"

namespace
{
// Forwards remote calls to the process monitor and the other managers the server points to, and
// hands their answers back as return codes. The manager pointers are the shared state, and each
// may be null: a method copies the member to a local, tests the copy and calls through it. Where
// the monitor is required, Monitor() logs its absence and the caller returns
// ERROR_SERVICE_NOT_ACTIVE; saving and the modified test just skip a missing manager. Suspend,
// resume and terminate meet in ControlProcess, which refuses protected pids before it turns to the
// monitor.
constexpr DWORD ANY_CHANGE = 0xFFFF;
constexpr DWORD INIT_PID = 1;

// Processes no administrator may hold or end: the service itself, init, the idle and
// system pids and the kernel's threads (the hold layer refuses the first two anyway).
bool IsProtectedProcess(DWORD pid)
{
    // These tests need no process data, so a stat is read just for the pids that pass them.
    if (pid == GetCurrentProcessId() || pid == INIT_PID || IsSystemPid(pid))
        return true;
    const auto stat = ReadProcStat(pid);
    // A pid whose stat can't be read counts as not protected here; what becomes of it is then up
    // to the monitor.
    return stat && stat->IsKernelThread();
}
} // namespace

// Null means not started, and the log line names the calling procedure. Callers must test the
// result before use.
CProcessMonitor* CProtectionServer::Monitor(const char* procedureName) const
{
    // The member is read once, so the pointer that is tested is also the one returned.
    CProcessMonitor* m = m_monitor;
    if (!m)
        LogError(nullptr, 0, "%s: Process monitor not started!", procedureName);
    return m;
}

CRuleManager* CProtectionServer::Rules(const char* procedureName) const
{
    CRuleManager* r = m_rules;
    if (!r)
        LogError(nullptr, 0, "%s: Rule manager not started!", procedureName);
    return r;
}

// ---- Shield mode -------------------------------------------------------------------------------

LONG CProtectionServer::RPC_MonitorGetTask()
{
    CProcessMonitor* m = Monitor("RPC_MonitorGetTask");
    // The mode and the error share one return value: without a monitor the caller gets 1062 where
    // it would otherwise get a mode.
    return m ? m->GetMonitorTask() : static_cast<LONG>(ERROR_SERVICE_NOT_ACTIVE);
}

LONG CProtectionServer::RPC_MonitorSetTask(RPC_SERVER_CONTEXT, LONG shieldMode)
{
    CProcessMonitor* m = Monitor("RPC_MonitorSetTask");
    if (!m)
        return ERROR_SERVICE_NOT_ACTIVE;
    // The range of valid modes is the monitor's to judge; a mode it turns down comes back as
    // ERROR_INVALID_PARAMETER.
    return m->SetMonitorTask(shieldMode) ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

// ---- Applying the rules ------------------------------------------------------------------------

LONG CProtectionServer::RPC_ApplyAllRules(RPC_SERVER_CONTEXT)
{
    CProcessMonitor* m = Monitor("RPC_ApplyAllRules");
    if (!m)
        return ERROR_SERVICE_NOT_ACTIVE;
    // With neither an image path nor a process given, nothing narrows the run, so the rules are
    // applied to all processes.
    return static_cast<LONG>(m->ApplyRules(nullptr, nullptr, nullptr, nullptr));
}

// The flags go both ways: the caller's value is handed to the monitor and replaced by what it
// leaves there. On the early returns neither the flags nor the output text is touched.
LONG CProtectionServer::RPC_ApplyProcessRules(RPC_SERVER_CONTEXT, const char* process, LONG* flags,
                                              char (&processOut)[1025])
{
    // Without a process that the text names, the monitor would apply the rules to all.
    CProcess named(INVALID_PID, "");
    // The parsed object serves as a test only; the monitor is given the original text.
    if (!process || !named.FromString(process))
    {
        LogError(nullptr, 0, "RPC_ApplyProcessRules: Invalid process info!");
        return ERROR_INVALID_PARAMETER;
    }
    CProcessMonitor* m = Monitor("RPC_ApplyProcessRules");
    if (!m)
        return ERROR_SERVICE_NOT_ACTIVE;
    DWORD applied = static_cast<DWORD>(*flags);
    std::string updated;
    const DWORD result = m->ApplyRules(nullptr, process, &applied, &updated);
    *flags = static_cast<LONG>(applied);
    // Both outputs are written whatever the result, so a caller that gets an error code may still
    // find changed flags and text.
    WriteTextItem(processOut, sizeof processOut, updated);
    return static_cast<LONG>(result);
}

LONG CProtectionServer::RPC_ApplyExecRules(RPC_SERVER_CONTEXT, const char* imagePath)
{
    if (!imagePath)
    {
        LogError(nullptr, 0, "RPC_ApplyExecRules: No image path!");
        return ERROR_INVALID_PARAMETER;
    }
    CProcessMonitor* m = Monitor("RPC_ApplyExecRules");
    if (!m)
        return ERROR_SERVICE_NOT_ACTIVE;
    // Records carry normalised paths.
    const CFullName image(imagePath);
    return static_cast<LONG>(m->ApplyRules(image.GetPath().c_str(), nullptr, nullptr, nullptr));
}

LONG CProtectionServer::RPC_NotImplemented(RPC_SERVER_CONTEXT, LONG)
{
    return ERROR_CALL_NOT_IMPLEMENTED;
}

// ---- Saving ------------------------------------------------------------------------------------

LONG CProtectionServer::RPC_SaveAll(RPC_SERVER_CONTEXT)
{
    // Every store is saved even when one fails; a store that could not be written stays
    // modified, and the caller learns of the failure.
    bool failed = false;
    // Takes the outcome of one save, logs a failure under the store's name and remembers it. The
    // flag is set and never cleared, so a later success can't hide an earlier failure.
    const auto report = [&](bool saved, const char* what)
    {
        if (saved)
            return;
        LogError(nullptr, 0, "RPC_SaveAll: Failed to save the %s.", what);
        failed = true;
    };
    CRuleManager* rules = m_rules;
    CCertMgr* certs = m_certs;
    CUserManager* users = m_users;
    CProcessMonitor* monitor = m_monitor;
    // The save runs while the argument is evaluated, before report is entered, so an earlier
    // failure can't skip it. A manager that doesn't exist has nothing to save and counts as saved.
    report(!rules || rules->Save(), "rules and program files");
    report(!certs || certs->Save(), "trusted signers");
    report(!users || users->Save(), "users");
    report(!monitor || monitor->SaveLists(), "process lists");
    return failed ? ERROR_WRITE_FAULT : ERROR_SUCCESS;
}

LONG CProtectionServer::RPC_IsModified(LONG)
{
    CRuleManager* rules = m_rules;
    CCertMgr* certs = m_certs;
    CUserManager* users = m_users;
    CProcessMonitor* monitor = m_monitor;
    // The first manager with unsaved changes settles the answer and the rest aren't asked. A
    // missing manager counts as unmodified, so with none started the result is 0.
    const bool modified = (rules && rules->IsModified(ANY_CHANGE)) ||
                          (certs && certs->IsModified()) || (users && users->IsModified()) ||
                          (monitor && monitor->IsModified());
    return modified ? 1 : 0;
}

// ---- Log window --------------------------------------------------------------------------------

LONG CProtectionServer::RPC_ShowLogWindow()
{
    std::function<BOOL()> show;
    {
        // The lock covers just the copying of the callback. It is called after the lock is
        // released, so a slow window doesn't block others that need the mutex, and a callback that
        // takes it can't deadlock.
        std::lock_guard<std::mutex> guard(m_logWindowCs);
        show = m_showLogWindow;
    }
    if (!show)
    {
        LogError(nullptr, 0, "RPC_ShowLogWindow: No log window in this service!");
        return ERROR_SERVICE_NOT_ACTIVE;
    }
    if (!show())
    {
        LogError(nullptr, 0, "RPC_ShowLogWindow: The log window could not be opened.");
        return ERROR_GEN_FAILURE;
    }
    return ERROR_SUCCESS;
}

// ---- Process control ---------------------------------------------------------------------------

LONG CProtectionServer::ControlProcess(const char* procedureName, LONG pid, EProcessAction action,
                                       const char* name)
{
    const DWORD id = static_cast<DWORD>(pid);
    // This comes before the monitor is looked up, so a protected pid gets ERROR_ACCESS_DENIED even
    // when no monitor runs. Resume is refused for such pids too.
    if (IsProtectedProcess(id))
    {
        LogWarning(nullptr, 0, "%s: Access denied. Protected process: pid=%lu", procedureName,
                   static_cast<unsigned long>(id));
        return ERROR_ACCESS_DENIED;
    }
    CProcessMonitor* m = Monitor(procedureName);
    if (!m)
        return ERROR_SERVICE_NOT_ACTIVE;
    // The name is used by this branch alone, which is why suspend and resume pass null for it.
    if (action == EProcessAction::Terminate)
        return static_cast<LONG>(m->TerminateProcess(id, name));
    // Resume is the same monitor call with the flag FALSE.
    const BOOL suspend = action == EProcessAction::Suspend;
    return static_cast<LONG>(m->SuspendProcess(id, suspend, nullptr, nullptr, nullptr));
}

LONG CProtectionServer::RPC_MonitorSuspend(RPC_SERVER_CONTEXT, LONG pid)
{
    return ControlProcess("RPC_MonitorSuspend", pid, EProcessAction::Suspend, nullptr);
}

LONG CProtectionServer::RPC_MonitorResume(RPC_SERVER_CONTEXT, LONG pid)
{
    return ControlProcess("RPC_MonitorResume", pid, EProcessAction::Resume, nullptr);
}

LONG CProtectionServer::RPC_TerminateProcess(RPC_SERVER_CONTEXT, LONG pid, const char* processName)
{
    // An empty name would pass the monitor's check that the pid still runs that program.
    if (!processName || !*processName)
    {
        // The cast through DWORD keeps the logged pid to 32 bits: -1 is shown as 4294967295, where
        // widening it directly to a 64-bit unsigned long would give 18446744073709551615.
        LogError(nullptr, 0, "RPC_TerminateProcess: No process name! pid=%lu",
                 static_cast<unsigned long>(static_cast<DWORD>(pid)));
        return ERROR_INVALID_PARAMETER;
    }
    return ControlProcess("RPC_TerminateProcess", pid, EProcessAction::Terminate, processName);
}
