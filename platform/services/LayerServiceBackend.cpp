// The layer's own manager of own-process services: programs under watchers, controls over
// their dispatchers' sockets, states in the run folder's records.
#include "platform/base/Errors.h"
#include "platform/files/DriveMap.h"
#include "platform/process/CommandLine.h"
#include "platform/process/ExecSupport.h"
#include "platform/process/LockedRecordFile.h"
#include "platform/process/ProcFs.h"
#include "platform/services/ServiceBackends.h"
#include "platform/services/ServiceControlChannel.h"
#include "platform/services/ServiceWatcher.h"

#include <cctype>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The program and arguments of the record's command line, plus the start's arguments.
DWORD PrepareLaunch(const CServiceRecord& record, DWORD argc, const char* const* argv,
                    CServiceLaunch& launch)
{
    // The first argument has to be the program itself. An empty command line gives no arguments
    // and is refused together with a relative path.
    std::vector<std::string> args = CommandLineToArgv(record.imagePath);
    if (args.empty() || !IsFullWindowsPath(args[0]))
        return ERROR_BAD_PATHNAME; // services start from a full path, never a search
    const auto program = WindowsPathToLinux(args[0]);
    if (!program)
        return ERROR_PATH_NOT_FOUND;
    struct stat st
    {
    };
    if (::stat(program->c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? ERROR_FILE_NOT_FOUND
                                                   : Win32ErrorFromErrno(errno);
    // A directory or a device node would pass the stat call, so what is not a regular file is
    // refused here, before a watcher is launched for it.
    if (!S_ISREG(st.st_mode))
        return ERROR_ACCESS_DENIED;
    // The program sees its own Linux path as argv[0], while the record keeps the Windows path.
    args[0] = *program;
    // A null entry becomes an empty argument, so the arguments after it keep their positions.
    for (DWORD i = 0; i < argc; ++i)
        args.push_back(argv[i] ? argv[i] : "");
    launch.program = *program;
    launch.argv = std::move(args);
    launch.environment = ServiceEnvironment();
    launch.statePath = ServiceStatePath(record.name);
    launch.outputPath = ServiceOutputPath(record.name);
    return ERROR_SUCCESS;
}

// Holds no state of its own. What it knows of a service is read from the state record under that
// file's lock, so several processes can use the backend side by side.
class CLayerServiceBackend final : public IServiceBackend
{
  public:
    DWORD Created(const CServiceRecord&) override { return ERROR_SUCCESS; }
    DWORD Deleted(const CServiceRecord&) override { return ERROR_SUCCESS; }

    // The lock taken here is held to the return, so of two starts at once the second finds
    // START_PENDING and gets ERROR_SERVICE_ALREADY_RUNNING. A failed preparation or launch leaves
    // the record as it was.
    DWORD Start(const CServiceRecord& record, DWORD argc, const char* const* argv) override
    {
        CLockedRecordFile file(ServiceStatePath(record.name));
        if (!file.IsOpen())
            return GetLastError();
        if (CurrentRunState(record, file).state != SERVICE_STOPPED)
            return ERROR_SERVICE_ALREADY_RUNNING;
        CServiceLaunch launch;
        if (const DWORD rc = PrepareLaunch(record, argc, argv, launch); rc != ERROR_SUCCESS)
            return rc;
        // The record stays locked until it names the program: its dispatcher and its
        // watcher wait for that.
        DWORD pid = 0;
        if (!LaunchWatchedService(launch, pid))
            return GetLastError();
        CRunState s;
        s.state = SERVICE_START_PENDING;
        s.waitHint = 2000;
        s.pid = pid;
        // The start ticks go with the pid, because a pid alone could later belong to another
        // process.
        if (const auto st = ReadProcStat(pid))
            s.startTicks = st->startTicks;
        file.Write(FormatRunState(s));
        return ERROR_SUCCESS;
    }

    DWORD Control(const CServiceRecord& record, DWORD control,
                  SERVICE_STATUS_PROCESS& status) override
    {
        // The lock ends with this block. The dispatcher works with the same record while it
        // handles the control, so holding the lock across the send could keep it from answering.
        CRunState s;
        {
            CLockedRecordFile file(ServiceStatePath(record.name));
            if (!file.IsOpen())
                return GetLastError();
            s = CurrentRunState(record, file);
        }
        status = StatusOfRunState(record, s);
        if (s.state == SERVICE_STOPPED)
            return ERROR_SERVICE_NOT_ACTIVE;
        SERVICE_STATUS answered;
        const DWORD rc = SendServiceControl(record.name, control, answered);
        if (rc == ERROR_SUCCESS)
        {
            // Replaces just the SERVICE_STATUS part with the answer, so the process id filled in
            // from the record stays.
            static_cast<SERVICE_STATUS&>(status) = answered;
            return ERROR_SUCCESS;
        }
        if (rc != ERROR_SERVICE_NOT_ACTIVE)
            return rc;
        // No dispatcher (yet): the program is asked to end.
        if (control == SERVICE_CONTROL_INTERROGATE)
            return ERROR_SUCCESS;
        // Without a dispatcher there is no one to take a service's own control, and a second stop
        // is refused while the first is pending.
        if (control != SERVICE_CONTROL_STOP || s.state == SERVICE_STOP_PENDING)
            return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
        // The record was unlocked during the send, so the state is read again: the program may
        // have ended meanwhile, and a pid from the old copy must not be signalled.
        CLockedRecordFile file(ServiceStatePath(record.name));
        s = CurrentRunState(record, file);
        if (s.state == SERVICE_STOPPED)
        {
            status = StatusOfRunState(record, s);
            return ERROR_SERVICE_NOT_ACTIVE;
        }
        if (ServiceProgramAlive(s))
            ::kill(static_cast<pid_t>(s.pid), SIGTERM);
        // The stop is recorded as pending, with no controls accepted, because SIGTERM does not
        // wait for the program to end.
        s.state = SERVICE_STOP_PENDING;
        s.checkPoint = 0;
        s.waitHint = SERVICE_CONTROL_TIMEOUT_MS;
        s.controlsAccepted = 0;
        file.Write(FormatRunState(s));
        status = StatusOfRunState(record, s);
        return ERROR_SUCCESS;
    }

    DWORD Query(const CServiceRecord& record, SERVICE_STATUS_PROCESS& status) override
    {
        CLockedRecordFile file(ServiceStatePath(record.name));
        if (!file.IsOpen())
            return GetLastError();
        status = StatusOfRunState(record, CurrentRunState(record, file));
        return ERROR_SUCCESS;
    }
};
} // namespace

IServiceBackend& LayerServiceBackend()
{
    // Built on the first call and shared by all callers after it.
    static CLayerServiceBackend backend;
    return backend;
}
