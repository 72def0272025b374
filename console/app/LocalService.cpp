/*
 * Brings the local service to the running state and reports whether it got there.
 * EnsureLocalService queries the service and, depending on its state, returns at once, waits, or
 * goes through AskForStart and Start; both waiting paths share WaitShowingProgress and its polling
 * loop. A start in safe mode writes two product values and raises the caller's configuration check
 * flag beforehand, and EnsureLocalService takes these back if the service does not come up. All
 * user messages pass through Message, which the quiet setting diverts to the log.
 */
#include "console/app/LocalService.h"

#include "common/log/Log.h"
#include "common/registry/ProductValues.h"
#include "platform/base/Clock.h"
#include "platform/base/Errors.h"
#include "platform/ui/MessageBox.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace
{
constexpr const char* CAPTION = "Quillorvane";
constexpr const char* STATUS_STARTING = "Starting local server...";
constexpr const char* STATUS_IDLE = "Ready";
constexpr DWORD MIN_POLL_MS = 1000;
constexpr DWORD MAX_POLL_MS = 10000;

// The format must hold exactly one conversion for an unsigned long, such as %lu. Text beyond 511
// characters is cut off.
std::string Format(const char* format, unsigned long value)
{
    char text[512];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Ties the wait cursor to a scope, so that it ends on every way out of the block.
class CWaitCursor
{
  public:
    CWaitCursor() { BeginWaitCursor(); }
    ~CWaitCursor() { EndWaitCursor(); }
};
} // namespace

DWORD ServiceStartPollInterval(DWORD waitHint)
{
    // A hint of 30000 ms gives a pause of 3000 ms; a hint of 0 is raised to 1000, and 200000 would
    // give 20000 and is lowered to 10000.
    return std::clamp<DWORD>(waitHint / 10, MIN_POLL_MS, MAX_POLL_MS);
}

CLocalServiceControl::CLocalServiceControl(BOOL& configCheckDue) : m_bConfigCheckDue(configCheckDue)
{
}

int CLocalServiceControl::Message(const std::string& text, UINT type)
{
    // In quiet mode the text goes to the log and the answer is IDCANCEL, so a caller that tests
    // for IDYES takes it as a refusal.
    if (m_bQuiet)
    {
        LogError(nullptr, 0, "%s", text.c_str());
        return IDCANCEL;
    }
    return MessageBox(m_owner, text, CAPTION, type);
}

BOOL CLocalServiceControl::WaitForServiceStart(const CServiceHandle& service, BOOL* timedOut)
{
    if (timedOut)
        *timedOut = FALSE;
    // The 64-bit tick count does not wrap in practice, so the deadline can be compared directly.
    const ULONGLONG deadline = GetTickCount64() + m_deadlineMs;
    SERVICE_STATUS status;
    if (!QueryServiceStatus(service, &status))
        return FALSE;
    while (status.dwCurrentState != SERVICE_RUNNING)
    {
        // Leaving the pending state for anything but running is a failed start, not a timeout:
        // *timedOut stays FALSE and callers choose their message by it.
        if (status.dwCurrentState != SERVICE_START_PENDING)
            return FALSE;
        // A service that never reports the end of its start must not hold the console.
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline)
        {
            if (timedOut)
                *timedOut = TRUE;
            return FALSE;
        }
        // The last pause is cut to the time left: with 5000 ms to go and an interval of 10000, it
        // sleeps 5000. The result is at most 10000, so the cast to DWORD loses nothing.
        const DWORD pause = static_cast<DWORD>(
            std::min<ULONGLONG>(ServiceStartPollInterval(status.dwWaitHint), deadline - now));
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        if (!QueryServiceStatus(service, &status))
            return FALSE;
    }
    return TRUE;
}

BOOL CLocalServiceControl::WaitShowingProgress(const CServiceHandle& service, BOOL* timedOut)
{
    if (m_status)
        m_status(STATUS_STARTING);
    BOOL running;
    {
        // The inner block ends the wait cursor before the idle text is shown.
        CWaitCursor wait;
        running = WaitForServiceStart(service, timedOut);
    }
    if (m_status)
        m_status(STATUS_IDLE);
    return running;
}

BOOL CLocalServiceControl::AskForStart(DWORD keptStatus, BOOL* safeMode, DWORD* error)
{
    // A kept status other than 0 marks an uncontrolled stop and leads to the safe mode question
    // instead of the plain one.
    if (keptStatus != 0)
    {
        if (Message("The Quillorvane service did not stop in a controlled manner\nand is "
                    "therefore not currently started.\n\nYou are recommended to start the "
                    "service in safe mode and run\na configuration check. This will be done "
                    "automatically if you\npress the Yes button.\n\nDo you want to start the "
                    "Quillorvane service in safe mode?",
                    MB_YESNO | MB_ICONSTOP) != IDYES)
            return FALSE;
        // Only an administrator may change the service's settings: a console that cannot
        // must not start the service in the mode it would have had.
        if (!ProductValue::Status.Set(0) || !ProductValue::MonitorTask.Set(MONITOR_ONLY))
        {
            *error = GetLastError() ? GetLastError() : ERROR_ACCESS_DENIED;
            // The first write may have succeeded before the second failed, so the status is put
            // back. *error was filled beforehand, because this call could change the last error.
            ProductValue::Status.Set(keptStatus);
            Message(Format("The Quillorvane service cannot be prepared for safe mode: its "
                           "settings can only be changed\nby an administrator. error=%lu",
                           *error),
                    MB_OK | MB_ICONSTOP);
            return FALSE;
        }
        *safeMode = TRUE;
        // Raised before the start is tried; EnsureLocalService lowers it again if the service does
        // not run.
        m_bConfigCheckDue = TRUE;
        return TRUE;
    }
    return Message("The local Quillorvane service is not started.\nDo you want to start it now?",
                   MB_YESNO | MB_ICONINFORMATION) == IDYES;
}

BOOL CLocalServiceControl::Start(BOOL* started, DWORD* error)
{
    CServiceHandle scm =
        OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE);
    // The start right is requested only here, once the start has been agreed to; the earlier query
    // handle does not carry it.
    CServiceHandle service =
        scm ? OpenService(scm, LOCAL_SERVICE_NAME, SERVICE_START | SERVICE_QUERY_STATUS)
            : CServiceHandle();
    if (!service)
    {
        *error = GetLastError();
        Message(
            Format("Failed to open the Quillorvane service for service start. error=%lu", *error),
            MB_OK | MB_ICONSTOP);
        return FALSE;
    }
    if (!StartService(service))
    {
        *error = GetLastError();
        // A service that is already running gets no message, since EnsureLocalService turns this
        // error into success. *started stays FALSE in that case.
        if (*error != ERROR_SERVICE_ALREADY_RUNNING)
            Message(Format("Failed to start the Quillorvane service. error=%lu", *error),
                    MB_OK | MB_ICONSTOP);
        return FALSE;
    }
    BOOL timedOut = FALSE;
    if (WaitShowingProgress(service, &timedOut))
    {
        *started = TRUE;
        return TRUE;
    }
    *error = timedOut ? ERROR_SERVICE_REQUEST_TIMEOUT : GetLastError();
    Message(timedOut ? Format("The Quillorvane service did not start within %lu seconds.\nPlease "
                              "check the error log file.",
                              m_deadlineMs / 1000)
                     : std::string("The Quillorvane service could not be started. Please check "
                                   "the error log file."),
            MB_OK | MB_ICONSTOP);
    return FALSE;
}

BOOL CLocalServiceControl::EnsureLocalService(BOOL* started, DWORD* error, BOOL quiet)
{
    m_bQuiet = quiet;
    // Both values are read before AskForStart can overwrite them, as the rollback at the end needs
    // the originals.
    const DWORD keptStatus = ProductValue::Status.Get();
    const DWORD keptMode = ProductValue::MonitorTask.Get();
    BOOL startedHere = FALSE;
    DWORD lastError = 0;
    BOOL running = FALSE;
    BOOL safeMode = FALSE;
    // The steps run in a lambda so that each return leaves only them, and the rollback and the
    // output parameters below are still reached.
    [&]
    {
        CServiceHandle scm =
            OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE);
        if (!scm)
        {
            lastError = GetLastError();
            Message(Format("Failed to open the service control manager! error=%lu", lastError),
                    MB_OK | MB_ICONSTOP);
            return;
        }
        CServiceHandle service = OpenService(scm, LOCAL_SERVICE_NAME, SERVICE_QUERY_STATUS);
        if (!service)
        {
            lastError = GetLastError();
            if (lastError == ERROR_SERVICE_DOES_NOT_EXIST)
                Message("The Quillorvane service not found.\nPlease re-install Quillorvane.",
                        MB_OK | MB_ICONSTOP);
            else
                Message(Format("Failed to open the Quillorvane service for query. error=%lu",
                               lastError),
                        MB_OK | MB_ICONSTOP);
            return;
        }
        SERVICE_STATUS status;
        if (!QueryServiceStatus(service, &status))
        {
            lastError = GetLastError();
            Message("Failed to query QuillorvaneSrv status.", MB_OK | MB_ICONSTOP);
            return;
        }
        switch (status.dwCurrentState)
        {
        // Nothing was waited for, so startedHere stays FALSE and the caller learns that the
        // service was up before.
        case SERVICE_RUNNING:
            running = TRUE;
            return;
        case SERVICE_START_PENDING:
        {
            BOOL timedOut = FALSE;
            if (WaitShowingProgress(service, &timedOut))
            {
                // Counts as started here although another party issued the start, because this
                // call saw the service come up.
                running = startedHere = TRUE;
                return;
            }
            lastError = timedOut ? ERROR_SERVICE_REQUEST_TIMEOUT : lastError;
            Message(timedOut ? Format("The Quillorvane service did not start within %lu "
                                      "seconds.\nPlease check the error log file.",
                                      m_deadlineMs / 1000)
                             : std::string("The Quillorvane service could not be started.\n"
                                           "Please check the error log file."),
                    MB_OK | MB_ICONSTOP);
            return;
        }
        case SERVICE_STOPPED:
            break;
        // Covers states such as paused or stopping. No Win32 call failed, so lastError stays 0
        // although the result is FALSE.
        default:
            Message(Format("The QuillorvaneSrv service could not be started.\nCurrent state is: "
                           "%lu\nPlease try againg later.",
                           status.dwCurrentState),
                    MB_OK | MB_ICONSTOP);
            return;
        }
        // Quiet is tested first, so that a stopped service leads neither to a question nor to a
        // log entry.
        if (quiet || !AskForStart(keptStatus, &safeMode, &lastError))
            return;
        // Start opens its own handle, so the query handle is released first.
        service.Close();
        running = Start(&startedHere, &lastError);
        // Started meanwhile by someone else: it runs, so the connect can go ahead.
        if (!running && lastError == ERROR_SERVICE_ALREADY_RUNNING)
            running = TRUE;
    }();
    // AskForStart sets safeMode only after both values were written, so this undoes a completed
    // preparation and leaves an ordinary start's values alone.
    if (!running && safeMode)
    {
        // The start failed: the service keeps the values it had, its shield mode included.
        ProductValue::Status.Set(keptStatus);
        ProductValue::MonitorTask.Set(keptMode);
        m_bConfigCheckDue = FALSE;
    }
    if (started)
        *started = startedHere;
    if (error)
        *error = lastError;
    return running;
}
