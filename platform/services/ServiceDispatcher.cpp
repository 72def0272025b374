/*
 * Runs a service's main function on a second thread while the calling thread polls an eventfd, the
 * stop signals and the control socket, and turns what arrives into handler calls. Both threads
 * share one CDispatcher under its mutex. Status reports are stored there first, then go to systemd
 * or to the service's state file, as chosen at the start. Registering a handler and reporting a
 * status work only while StartServiceCtrlDispatcher is active.
 */
#include "platform/services/ServiceDispatcher.h"

#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/process/LockedRecordFile.h"
#include "platform/process/ProcFs.h"
#include "platform/services/ServiceControlChannel.h"
#include "platform/services/ServiceRecords.h"
#include "platform/services/SystemdUnit.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <systemd/sd-daemon.h>
#include <thread>
#include <unistd.h>

namespace
{
// Nonzero, because 0 means no handle; one value is enough for one dispatcher per process.
constexpr SERVICE_STATUS_HANDLE DISPATCHER_HANDLE = 0x5156;

// The one dispatcher of the process.
struct CDispatcher
{
    // Not recursive: it must be free while the handler runs, since a handler normally calls
    // SetServiceStatus, which locks it.
    std::mutex cs;
    bool active = false;
    bool systemd = false;
    std::string name;
    CServiceRecord record;
    LPHANDLER_FUNCTION handler = nullptr;
    // The latest report; Deliver judges by its state and accepted controls whether a control may
    // pass.
    SERVICE_STATUS last;
    bool stopWaiting = false; // a stop signal came before the handler was registered
    int wake = -1;            // eventfd: the main function ended, or a handler came
};

CDispatcher& Dispatcher()
{
    static CDispatcher d;
    return d;
}

// Together with the pid this identifies the process, as a pid alone can be reused. 0 when the stat
// cannot be read.
ULONGLONG OwnStartTicks()
{
    const auto st = ReadProcStat(static_cast<DWORD>(::getpid()));
    return st ? st->startTicks : 0;
}

// The layer's manager: the record of this program's run.
DWORD JoinLayerManager(const CServiceRecord& record)
{
    CLockedRecordFile file(ServiceStatePath(record.name));
    if (!file.IsWritable())
        return ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
    // A record left by a program that has died comes back as stopped, so it does not block this
    // start.
    CRunState s = CurrentRunState(record, file);
    const DWORD self = static_cast<DWORD>(::getpid());
    const ULONGLONG ticks = OwnStartTicks();
    // A record that already holds this process is kept as it is. With 400 recorded and 512 as our
    // own pid, the service belongs to another program and the start is refused.
    if (s.state != SERVICE_STOPPED)
    {
        // Started by the manager for this program, or run by another one.
        if (s.pid != self || (s.startTicks != 0 && s.startTicks != ticks))
            return ERROR_SERVICE_ALREADY_RUNNING;
        return ERROR_SUCCESS;
    }
    // Starts from defaults so that the exit codes of the previous run do not carry over.
    s = CRunState{};
    s.state = SERVICE_START_PENDING;
    s.waitHint = 2000;
    s.pid = self;
    s.startTicks = ticks;
    file.Write(FormatRunState(s));
    return ERROR_SUCCESS;
}

BOOL ReportToLayer(const CDispatcher& d, const SERVICE_STATUS& status)
{
    CLockedRecordFile file(ServiceStatePath(d.name));
    if (!file.IsWritable())
        return FALSE;
    CRunState s;
    TakeReportedStatus(s, status);
    // A stopped service has no process, so pid and start ticks keep their defaults.
    if (s.state != SERVICE_STOPPED)
    {
        s.pid = static_cast<DWORD>(::getpid());
        s.startTicks = OwnStartTicks();
    }
    file.Write(FormatRunState(s));
    if (s.state == SERVICE_STOPPED)
    {
        // Read again from the registry, because the delete mark may have been set while the
        // service was running. The stop is the moment when the postponed deletion can happen.
        CServiceRecord now;
        if (ReadServiceRecord(d.name, now) == ERROR_SUCCESS && now.markedForDelete)
        {
            RemoveServiceRecord(now.name);
            file.Write({});
        }
    }
    return TRUE;
}

std::string SystemdMessage(const SERVICE_STATUS& status)
{
    std::string m;
    const DWORD state = status.dwCurrentState;
    if (state == SERVICE_RUNNING)
        m += "READY=1\n";
    else if (state == SERVICE_STOP_PENDING)
        m += "STOPPING=1\n";
    // The exit code shown is the service's own when the Win32 code is
    // ERROR_SERVICE_SPECIFIC_ERROR, otherwise the Win32 code.
    m += "STATUS=" +
         SystemdStatusText(state, status.dwCheckPoint, status.dwWaitHint,
                           status.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR
                               ? status.dwServiceSpecificExitCode
                               : status.dwWin32ExitCode) +
         "\n";
    // The hint is in milliseconds and systemd wants microseconds: 2000 becomes 2000000. The wide
    // type keeps hints above about 4.29 million from overflowing 32 bits.
    if ((state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING) && status.dwWaitHint)
        m += "EXTEND_TIMEOUT_USEC=" + std::to_string(ULONGLONG(status.dwWaitHint) * 1000) + "\n";
    return m;
}

// The eventfd keeps its count until it is read, so a wake sent before the loop reaches poll is not
// lost.
void Wake(const CDispatcher& d)
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(d.wake, &one, sizeof one);
}

// Runs the handler for a control, as the dispatcher thread does; the status after it.
DWORD Deliver(CDispatcher& d, DWORD control, SERVICE_STATUS& status)
{
    LPHANDLER_FUNCTION handler;
    {
        std::lock_guard<std::mutex> guard(d.cs);
        handler = d.handler;
        // Filled before the checks, so a refusal also carries the current status.
        status = d.last;
        const DWORD state = d.last.dwCurrentState;
        if (state == SERVICE_STOPPED)
            return ERROR_SERVICE_NOT_ACTIVE;
        if (!handler)
            return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
        const bool own =
            control >= SERVICE_CONTROL_USER_FIRST && control <= SERVICE_CONTROL_USER_LAST;
        // A stop needs SERVICE_ACCEPT_STOP in the last report and is refused once stopping has
        // begun, so the handler is not asked twice.
        if (control == SERVICE_CONTROL_STOP &&
            (state == SERVICE_STOP_PENDING || !(d.last.dwControlsAccepted & SERVICE_ACCEPT_STOP)))
            return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
        // Interrogate and the user range pass whatever the service accepts; other controls, such
        // as pause, are invalid here.
        if (control != SERVICE_CONTROL_STOP && control != SERVICE_CONTROL_INTERROGATE && !own)
            return ERROR_INVALID_SERVICE_CONTROL;
    }
    // Called on the copied pointer with the mutex released; the status is read again afterwards
    // because the handler may have reported a new one.
    handler(control);
    std::lock_guard<std::mutex> guard(d.cs);
    status = d.last;
    return ERROR_SUCCESS;
}

void OnStopSignal(CDispatcher& d)
{
    {
        std::lock_guard<std::mutex> guard(d.cs);
        if (!d.handler)
        {
            // Kept until RegisterServiceCtrlHandler finds it and wakes the loop, which then calls
            // this function again.
            d.stopWaiting = true;
            return;
        }
    }
    SERVICE_STATUS ignored;
    Deliver(d, SERVICE_CONTROL_STOP, ignored);
}
} // namespace

int OpenStopSignalFd()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    // A signalfd receives only blocked signals; unblocked, SIGTERM would take its default action
    // and end the process.
    if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
        return -1;
    return ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

int TakeStopSignal(int fd)
{
    signalfd_siginfo info{};
    const ssize_t n = ::read(fd, &info, sizeof info);
    // The descriptor is non-blocking, so with nothing pending the read fails and the result is 0.
    return n == static_cast<ssize_t>(sizeof info) ? static_cast<int>(info.ssi_signo) : 0;
}

BOOL StartServiceCtrlDispatcher(const SERVICE_TABLE_ENTRY* table)
{
    if (!table || !table[0].lpServiceName || !table[0].lpServiceProc)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    CDispatcher& d = Dispatcher();
    {
        std::lock_guard<std::mutex> guard(d.cs);
        if (d.active)
        {
            SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
            return FALSE;
        }
    }
    CServiceRecord record;
    // A driver record has no main function to run, so it is refused like a missing one.
    if (ReadServiceRecord(table[0].lpServiceName, record) != ERROR_SUCCESS ||
        IsDriverType(record.type))
    {
        SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return FALSE;
    }
    const char* notify = std::getenv("NOTIFY_SOCKET");
    const bool systemd = notify && *notify;
    CServiceControlListener listener;
    if (!systemd)
    {
        if (const DWORD rc = JoinLayerManager(record); rc != ERROR_SUCCESS)
        {
            SetLastError(rc);
            return FALSE;
        }
        // Opened only after the state record is claimed. Under systemd the listener stays closed
        // and its Fd() is -1.
        if (const DWORD rc = listener.Open(record.name); rc != ERROR_SUCCESS)
        {
            // Takes back the start-pending record just written, which would otherwise show this
            // process as starting the service. ReportToLayer finds the file by d.name, so that is
            // set first.
            SERVICE_STATUS stopped;
            stopped.dwServiceType = record.type;
            stopped.dwCurrentState = SERVICE_STOPPED;
            d.name = record.name;
            ReportToLayer(d, stopped);
            SetLastError(rc);
            return FALSE;
        }
    }
    // Must come before the thread is created, which inherits the signal mask.
    const int signals = OpenStopSignalFd();
    {
        // Filled before the main function starts, since that may register its handler at once and
        // needs active and name. The reset also lets a later run in this process begin anew.
        std::lock_guard<std::mutex> guard(d.cs);
        d.active = true;
        d.systemd = systemd;
        d.name = record.name;
        d.record = record;
        d.handler = nullptr;
        d.stopWaiting = false;
        d.last = SERVICE_STATUS{};
        d.last.dwServiceType = record.type;
        d.last.dwCurrentState = SERVICE_START_PENDING;
        d.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    bool ended = false;
    // A copy of its own, because argv needs writable characters.
    std::string name = record.name;
    std::thread main(
        [&]
        {
            char* argv[] = {name.data(), nullptr};
            table[0].lpServiceProc(1, argv);
            {
                std::lock_guard<std::mutex> guard(d.cs);
                // Set before the wake, so that the woken loop sees it and leaves.
                ended = true;
            }
            Wake(d);
        });
    for (;;)
    {
        {
            std::lock_guard<std::mutex> guard(d.cs);
            if (ended)
                break;
        }
        // poll skips a negative descriptor, so the loop also works when the signalfd could not be
        // made.
        pollfd fds[3] = {{d.wake, POLLIN, 0}, {signals, POLLIN, 0}, {listener.Fd(), POLLIN, 0}};
        if (::poll(fds, listener.Fd() >= 0 ? 3 : 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents)
        {
            uint64_t n = 0;
            // Resets the counter; left unread, it would make every following poll return at once.
            [[maybe_unused]] const ssize_t r = ::read(d.wake, &n, sizeof n);
            bool deliver = false;
            {
                std::lock_guard<std::mutex> guard(d.cs);
                // The main function's end wakes the loop too, so both conditions are checked. The
                // flag is cleared under the lock, but OnStopSignal runs after it because it locks
                // again.
                deliver = d.stopWaiting && d.handler;
                if (deliver)
                    d.stopWaiting = false;
            }
            if (deliver)
                OnStopSignal(d);
        }
        if (fds[1].revents && TakeStopSignal(signals) != 0)
            OnStopSignal(d);
        if (listener.Fd() >= 0 && fds[2].revents)
            listener.ServeOne([&](DWORD control, SERVICE_STATUS& status)
                              { return Deliver(d, control, status); });
    }
    // The thread uses locals of this function by reference, so it must end before they do.
    main.join();
    listener.Close();
    SERVICE_STATUS last;
    {
        std::lock_guard<std::mutex> guard(d.cs);
        last = d.last;
    }
    // The main function returned without reporting its stop, so it is reported here with the exit
    // codes kept. This must precede clearing active, or SetServiceStatus would refuse it.
    if (last.dwCurrentState != SERVICE_STOPPED)
    {
        last.dwCurrentState = SERVICE_STOPPED;
        last.dwCheckPoint = 0;
        last.dwWaitHint = 0;
        SetServiceStatus(DISPATCHER_HANDLE, &last);
    }
    std::lock_guard<std::mutex> guard(d.cs);
    d.active = false;
    d.handler = nullptr;
    ::close(d.wake);
    d.wake = -1;
    if (signals >= 0)
        ::close(signals);
    return TRUE;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandler(const char* serviceName,
                                                 LPHANDLER_FUNCTION handler)
{
    CDispatcher& d = Dispatcher();
    std::lock_guard<std::mutex> guard(d.cs);
    if (!d.active || !serviceName || !EqualNoCase(serviceName, d.name) || !handler)
    {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return 0;
    }
    d.handler = handler;
    // The handler is not called here, as the mutex is held; the dispatcher thread delivers the
    // waiting stop.
    if (d.stopWaiting)
        Wake(d);
    return DISPATCHER_HANDLE;
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status)
{
    CDispatcher& d = Dispatcher();
    if (handle != DISPATCHER_HANDLE || !status)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (status->dwCurrentState < SERVICE_STOPPED || status->dwCurrentState > SERVICE_PAUSED)
    {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    // Held through the report, so that reports from several threads go out in the order they are
    // stored.
    std::lock_guard<std::mutex> guard(d.cs);
    if (!d.active)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    d.last = *status;
    if (d.systemd)
    {
        // The first argument leaves NOTIFY_SOCKET in the environment for later reports. The result
        // is positive when sent, 0 when the variable is unset and a negative errno on failure.
        const int rc = sd_notify(0, SystemdMessage(*status).c_str());
        if (rc <= 0)
        {
            SetLastError(rc < 0 ? Win32ErrorFromErrno(-rc) : ERROR_INVALID_HANDLE);
            return FALSE;
        }
        return TRUE;
    }
    return ReportToLayer(d, *status);
}
