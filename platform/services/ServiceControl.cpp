/*
 * Checks each service call against its handle and the stored record, then acts on the record or
 * passes the work on. A manager handle leads to service handles, which carry a name and granted
 * rights but no copy of the record, so later calls read the record again. Drivers are handled
 * here, through a locked state file per service, while own-process services go to the backend that
 * the machine setting selects. Internal helpers return an error code, which the public functions
 * turn into FALSE or a closed handle plus the last error. A running service that is deleted stays
 * marked until a stop is recorded, and the code that records the stop removes it.
 */
#include "platform/services/ServiceControl.h"

#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/devices/DeviceIo.h"
#include "platform/files/MachineRoot.h"
#include "platform/process/LockedRecordFile.h"
#include "platform/process/ProcFs.h"
#include "platform/registry/Registry.h"
#include "platform/services/ServiceBackends.h"
#include "platform/services/ServiceRecords.h"

#include <cstring>
#include <systemd/sd-daemon.h>
#include <unistd.h>

namespace
{
// The cast matters where char is signed: the UTF-8 byte 0xC3 would be -61 there, below 0x20, and
// accented names would be refused. Tabs and line breaks count as control characters, DEL (0x7F)
// does not.
bool HasControlCharacters(std::string_view text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20)
            return true;
    return false;
}
} // namespace

namespace
{
// What every user may do: connect, enumerate and query (the default security of the
// manager and of services).
constexpr DWORD MANAGER_USER_RIGHTS =
    SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS | READ_CONTROL;
// Together these are 0x2018D. SERVICE_START (0x10) is not among them, so OpenService refuses it to
// a user who is not root.
constexpr DWORD SERVICE_USER_RIGHTS = SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS |
                                      SERVICE_ENUMERATE_DEPENDENTS | SERVICE_INTERROGATE |
                                      SERVICE_USER_DEFINED_CONTROL | READ_CONTROL;
// Asks for whatever the caller may have instead of naming rights. It is replaced by a real set
// before a handle is made.
constexpr DWORD MAXIMUM_ALLOWED_RIGHT = 0x02000000;

// Lets a check set the last error and return in one statement.
BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

BOOL Result(DWORD error)
{
    return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

bool IsRoot()
{
    return geteuid() == 0;
}

// Also used for dependency names. Both slashes are refused because the name becomes part of a
// registry key and of a state file's path, where a slash would start another level.
bool ValidName(std::string_view name)
{
    return !name.empty() && name.size() <= 256 &&
           name.find_first_of("\\/") == std::string_view::npos && !HasControlCharacters(name);
}

// A service handle with the right asked, and its record; false with the last error.
bool ServiceWith(const CServiceHandle& service, DWORD right, CServiceRecord& record)
{
    // A manager handle is open too but has an empty name, so it must be turned away before the
    // name is used to find a record.
    if (!service.IsOpen() || service.IsManager())
        return Fail(ERROR_INVALID_HANDLE);
    // All bits of the right must be present, not just one of them.
    if ((service.Access() & right) != right)
        return Fail(ERROR_ACCESS_DENIED);
    const LONG rc = ReadServiceRecord(service.Name(), record);
    if (rc == ERROR_SERVICE_DOES_NOT_EXIST)
        return Fail(ERROR_SERVICE_MARKED_FOR_DELETE); // removed while the handle was open
    if (rc != ERROR_SUCCESS)
        return Fail(static_cast<DWORD>(rc));
    return true;
}

// The maximum-allowed bit wins over other bits in the same request: a user who passes 0x02000010
// gets the user rights, without SERVICE_START. Other requests come back unchanged, and it is for
// the caller to check them.
DWORD GrantServiceRights(DWORD access)
{
    if (access & MAXIMUM_ALLOWED_RIGHT)
        return IsRoot() ? SERVICE_ALL_ACCESS : SERVICE_USER_RIGHTS;
    return access;
}

// Drivers: running while the kernel facility of their device serves.
DWORD StartDriver(const CServiceRecord& record)
{
    // Held until the return, so two starts cannot both find the driver stopped.
    CLockedRecordFile file(ServiceStatePath(record.name));
    if (!file.IsOpen())
        return GetLastError();
    if (CurrentRunState(record, file).state != SERVICE_STOPPED)
        return ERROR_SERVICE_ALREADY_RUNNING;
    // Asked before anything is written, so a driver whose device cannot serve stays stopped. The
    // reason reaches the caller through the last error.
    if (!IsDeviceBackendAvailable(record.name))
        return GetLastError();
    // There is no process to wait for, so the driver is running at once and its pid stays unset.
    CRunState s;
    s.state = SERVICE_RUNNING;
    file.Write(FormatRunState(s));
    return ERROR_SUCCESS;
}

DWORD QueryDriver(const CServiceRecord& record, SERVICE_STATUS_PROCESS& status)
{
    CLockedRecordFile file(ServiceStatePath(record.name));
    if (!file.IsOpen())
        return GetLastError();
    status = StatusOfRunState(record, CurrentRunState(record, file));
    return ERROR_SUCCESS;
}

// Fills status from the state found before it judges the control, so a refused control still tells
// the caller the state.
DWORD ControlDriver(const CServiceRecord& record, DWORD control, SERVICE_STATUS_PROCESS& status)
{
    CLockedRecordFile file(ServiceStatePath(record.name));
    if (!file.IsOpen())
        return GetLastError();
    CRunState s = CurrentRunState(record, file);
    status = StatusOfRunState(record, s);
    if (s.state == SERVICE_STOPPED)
        return ERROR_SERVICE_NOT_ACTIVE;
    if (control == SERVICE_CONTROL_INTERROGATE)
        return ERROR_SUCCESS;
    // A driver whose state was reported as pending or paused through SetServiceStatus refuses the
    // stop as well.
    if (control != SERVICE_CONTROL_STOP || s.state != SERVICE_RUNNING)
        return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    s = CRunState{};
    // An empty record stands for a stopped service.
    file.Write({});
    status = StatusOfRunState(record, s);
    // Completes an earlier DeleteService that found the driver running. The record has to outlive
    // the status above, which is built from it.
    if (record.markedForDelete)
        RemoveServiceRecord(record.name);
    return ERROR_SUCCESS;
}

// Maps a control to the handle right it needs, before the record is read. Shutdown (5) and the
// codes from 6 to 127 match no branch and are refused, while 128 and 255 are both still the
// service's own. When it returns false, right is left untouched.
bool ValidControl(DWORD control, DWORD& right)
{
    if (control == SERVICE_CONTROL_STOP)
        right = SERVICE_STOP;
    else if (control == SERVICE_CONTROL_INTERROGATE)
        right = SERVICE_INTERROGATE;
    else if (control == SERVICE_CONTROL_PAUSE || control == SERVICE_CONTROL_CONTINUE)
        right = SERVICE_PAUSE_CONTINUE;
    else if (control >= SERVICE_CONTROL_USER_FIRST && control <= SERVICE_CONTROL_USER_LAST)
        right = SERVICE_USER_DEFINED_CONTROL;
    else
        return false;
    return true;
}
} // namespace

EServiceManager GetServiceManager()
{
    // A value other than the two names below, a misspelled one included, behaves like "auto". The
    // setting is asked for on each call, not kept here.
    const std::string setting = GetMachineSetting("ServiceManager", "auto");
    if (EqualNoCase(setting, "systemd"))
        return EServiceManager::Systemd;
    if (EqualNoCase(setting, "layer"))
        return EServiceManager::Layer;
    // A unit of the system's service manager belongs to the system's own machine root only:
    // machine roots of tests and trials keep their services to themselves.
    return sd_booted() > 0 && GetMachineRoot() == QV_DEFAULT_MACHINE_ROOT ? EServiceManager::Systemd
                                                                          : EServiceManager::Layer;
}

IServiceBackend& CurrentServiceBackend()
{
    return GetServiceManager() == EServiceManager::Systemd ? SystemdServiceBackend()
                                                           : LayerServiceBackend();
}

// Shared by drivers and both kinds of backend result. A running driver accepts just the stop,
// whatever its record says. For other services the recorded controls count, except when stopped: a
// leftover mask or pid must not suggest that something still runs.
SERVICE_STATUS_PROCESS StatusOfRunState(const CServiceRecord& record, const CRunState& s)
{
    SERVICE_STATUS_PROCESS st;
    st.dwServiceType = record.type;
    st.dwCurrentState = s.state;
    const bool driver = IsDriverType(record.type);
    st.dwControlsAccepted = driver ? (s.state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0)
                            : s.state == SERVICE_STOPPED ? 0
                                                         : s.controlsAccepted;
    st.dwWin32ExitCode = s.exitCode;
    st.dwServiceSpecificExitCode = s.specificExitCode;
    st.dwCheckPoint = s.checkPoint;
    st.dwWaitHint = s.waitHint;
    st.dwProcessId = driver || s.state == SERVICE_STOPPED ? 0 : s.pid;
    return st;
}

// Clearing the name along with the flag leaves the same state as a default-made handle.
void CServiceHandle::Close()
{
    m_open = false;
    m_access = 0;
    m_name.clear();
}

// An empty name makes a manager handle, so a service handle must be given a name that is not
// empty. Rights are taken as passed, and the callers check them first.
CServiceHandle CServiceHandle::Make(std::string name, DWORD access)
{
    CServiceHandle h;
    h.m_open = true;
    h.m_access = access;
    h.m_name = std::move(name);
    return h;
}

CServiceHandle OpenSCManager(const char* machineName, const char* databaseName, DWORD access)
{
    if (machineName && *machineName)
    {
        // One byte is held back from gethostname and the buffer starts zeroed, so a cut-off host
        // name still ends in a null.
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        std::string_view m(machineName);
        // Accepts the network form of a name: "\\localhost" is compared as "localhost". A name of
        // backslashes alone becomes empty and matches neither "localhost" nor ".".
        while (!m.empty() && m.front() == '\\')
            m.remove_prefix(1);
        if (!EqualNoCase(m, host) && !EqualNoCase(m, "localhost") && m != ".")
        {
            SetLastError(RPC_S_SERVER_UNAVAILABLE);
            return {};
        }
    }
    if (databaseName && *databaseName && !EqualNoCase(databaseName, "ServicesActive"))
    {
        SetLastError(ERROR_INVALID_NAME);
        return {};
    }
    // This comes before the root test below, since the maximum-allowed bit itself lies outside the
    // user rights and would be refused there.
    if (access & MAXIMUM_ALLOWED_RIGHT)
        access = IsRoot() ? SC_MANAGER_ALL_ACCESS | DELETE : MANAGER_USER_RIGHTS;
    if (!IsRoot() && (access & ~MANAGER_USER_RIGHTS) != 0)
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return {};
    }
    return CServiceHandle::Make({}, access);
}

CServiceHandle CreateService(const CServiceHandle& manager, std::string_view serviceName,
                             std::string_view displayName, DWORD access, DWORD serviceType,
                             DWORD startType, DWORD errorControl, std::string_view binaryPath,
                             const char* loadOrderGroup, DWORD* tagId,
                             const std::vector<std::string>& dependencies, const char* accountName,
                             const char* password)
{
    (void)password; // services run as the account given; no password is kept
    (void)loadOrderGroup;
    if (!manager.IsManager())
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return {};
    }
    // OpenSCManager grants this right to root alone, so there is no second root test here.
    if (!(manager.Access() & SC_MANAGER_CREATE_SERVICE))
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return {};
    }
    if (!ValidName(serviceName))
    {
        SetLastError(ERROR_INVALID_NAME);
        return {};
    }
    // The interactive flag is dropped for the comparisons only: 0x110 is checked as 0x10, an
    // own-process service, but stored as 0x110.
    const DWORD baseType = serviceType & ~SERVICE_INTERACTIVE_PROCESS;
    const bool driver = IsDriverType(baseType);
    bool validDependencies = true;
    for (const auto& d : dependencies)
        validDependencies = validDependencies && ValidName(d);
    // The last condition keeps boot (0) and system (1) starts for drivers. The text checks keep
    // line breaks out of the stored path and display name.
    if (binaryPath.empty() || HasControlCharacters(binaryPath) ||
        HasControlCharacters(displayName) || startType > SERVICE_DISABLED ||
        errorControl > SERVICE_ERROR_CRITICAL || !validDependencies ||
        (baseType != SERVICE_KERNEL_DRIVER && baseType != SERVICE_FILE_SYSTEM_DRIVER &&
         baseType != SERVICE_WIN32_OWN_PROCESS && baseType != SERVICE_WIN32_SHARE_PROCESS) ||
        (!driver && startType < SERVICE_AUTO_START))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return {};
    }
    // A name stays taken while its deleted service still runs, and the separate error tells the
    // caller that it will become free.
    CServiceRecord existing;
    if (ReadServiceRecord(serviceName, existing) == ERROR_SUCCESS)
    {
        SetLastError(existing.markedForDelete ? ERROR_SERVICE_MARKED_FOR_DELETE
                                              : ERROR_SERVICE_EXISTS);
        return {};
    }
    CServiceRecord record;
    record.name = std::string(serviceName);
    record.type = serviceType;
    record.start = startType;
    record.errorControl = errorControl;
    record.imagePath = std::string(binaryPath);
    record.displayName = std::string(displayName);
    record.dependencies = dependencies;
    // Drivers run under no account, so theirs is left unset.
    if (!driver)
        record.account = accountName && *accountName ? accountName : "LocalSystem";
    if (LONG rc = WriteNewServiceRecord(record); rc != ERROR_SUCCESS)
    {
        SetLastError(static_cast<DWORD>(rc));
        return {};
    }
    // The record is stored first and taken back if the backend refuses, so a failed call leaves no
    // service that can be opened but not run. Drivers have no backend and skip this.
    if (!driver)
        if (const DWORD rc = CurrentServiceBackend().Created(record); rc != ERROR_SUCCESS)
        {
            RemoveServiceRecord(record.name);
            SetLastError(rc);
            return {};
        }
    // Load order groups are ignored, so no tag is assigned and the caller gets 0.
    if (tagId)
        *tagId = 0;
    // A record made anew starts stopped, whatever an earlier service of that name left.
    CLockedRecordFile(ServiceStatePath(serviceName)).Write({});
    return CServiceHandle::Make(record.name, GrantServiceRights(access));
}

CServiceHandle OpenService(const CServiceHandle& manager, std::string_view serviceName,
                           DWORD access)
{
    if (!manager.IsManager())
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return {};
    }
    if (!ValidName(serviceName))
    {
        SetLastError(ERROR_INVALID_NAME);
        return {};
    }
    CServiceRecord record;
    if (LONG rc = ReadServiceRecord(serviceName, record); rc != ERROR_SUCCESS)
    {
        SetLastError(static_cast<DWORD>(rc));
        return {};
    }
    // Rights are settled at opening. Later calls look at the handle's mask and do not test for
    // root again, apart from SetServiceStatus, which takes no handle.
    const DWORD granted = GrantServiceRights(access);
    if (!IsRoot() && (granted & ~SERVICE_USER_RIGHTS) != 0)
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return {};
    }
    // Uses the name from the record, which may differ from the caller's spelling.
    return CServiceHandle::Make(record.name, granted);
}

BOOL StartService(const CServiceHandle& service, DWORD argc, const char* const* argv)
{
    CServiceRecord record;
    if (!ServiceWith(service, SERVICE_START, record))
        return FALSE;
    // A marked service may still be running. Starting it again would compete with its removal,
    // which waits for the stop.
    if (record.markedForDelete)
        return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
    if (record.start == SERVICE_DISABLED)
        return Fail(ERROR_SERVICE_DISABLED);
    if (IsDriverType(record.type))
        return Result(StartDriver(record));
    return Result(CurrentServiceBackend().Start(record, argc, argv));
}

BOOL QueryServiceStatusEx(const CServiceHandle& service, DWORD infoLevel, BYTE* buffer,
                          DWORD bufferSize, DWORD* bytesNeeded)
{
    if (infoLevel != SC_STATUS_PROCESS_INFO)
        return Fail(ERROR_INVALID_LEVEL);
    // The size is given before the handle is looked at, so a first call with a null buffer learns
    // it (36 bytes) along with ERROR_INSUFFICIENT_BUFFER.
    if (bytesNeeded)
        *bytesNeeded = sizeof(SERVICE_STATUS_PROCESS);
    if (!buffer || bufferSize < sizeof(SERVICE_STATUS_PROCESS))
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    CServiceRecord record;
    if (!ServiceWith(service, SERVICE_QUERY_STATUS, record))
        return FALSE;
    SERVICE_STATUS_PROCESS st;
    const DWORD rc = IsDriverType(record.type) ? QueryDriver(record, st)
                                               : CurrentServiceBackend().Query(record, st);
    if (rc != ERROR_SUCCESS)
        return Fail(rc);
    // Copied bytewise because the caller's buffer need not be aligned for the structure.
    std::memcpy(buffer, &st, sizeof st);
    return TRUE;
}

BOOL QueryServiceStatus(const CServiceHandle& service, SERVICE_STATUS* status)
{
    if (!status)
        return Fail(ERROR_INVALID_PARAMETER);
    SERVICE_STATUS_PROCESS st;
    // Asks for the longer structure and hands on its SERVICE_STATUS part, so the process id and
    // flags are dropped.
    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&st),
                              sizeof st, nullptr))
        return FALSE;
    *status = st;
    return TRUE;
}

BOOL ControlService(const CServiceHandle& service, DWORD control, SERVICE_STATUS* status)
{
    DWORD right = 0;
    if (!ValidControl(control, right))
        return Fail(ERROR_INVALID_SERVICE_CONTROL);
    CServiceRecord record;
    if (!ServiceWith(service, right, record))
        return FALSE;
    SERVICE_STATUS_PROCESS st;
    DWORD rc;
    // Drivers know stop and interrogate. Pause and the service's own controls pass the check above
    // but are invalid for a driver.
    if (IsDriverType(record.type))
        rc = control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_INTERROGATE
                 ? ControlDriver(record, control, st)
                 : ERROR_INVALID_SERVICE_CONTROL;
    else if (control == SERVICE_CONTROL_PAUSE || control == SERVICE_CONTROL_CONTINUE)
        rc = CurrentServiceBackend().Query(record, st) == ERROR_SUCCESS &&
                     st.dwCurrentState == SERVICE_STOPPED
                 ? ERROR_SERVICE_NOT_ACTIVE
                 : ERROR_SERVICE_CANNOT_ACCEPT_CTRL; // no service here pauses
    else
        rc = CurrentServiceBackend().Control(record, control, st);
    // Written on failure too. Where no query was made, as for a control invalid for a driver, the
    // caller gets zeros.
    if (status)
        *status = st;
    return Result(rc);
}

// The backend lets go of the service first, and if it fails the record stays as it was. The state
// is then read under the lock, which is held while the record is removed or marked, so a stop
// reported through SetServiceStatus cannot slip in between and leave a marked record behind.
BOOL DeleteService(const CServiceHandle& service)
{
    CServiceRecord record;
    if (!ServiceWith(service, DELETE, record))
        return FALSE;
    if (record.markedForDelete)
        return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
    if (!IsDriverType(record.type))
        if (const DWORD rc = CurrentServiceBackend().Deleted(record); rc != ERROR_SUCCESS)
            return Fail(rc);
    CLockedRecordFile file(ServiceStatePath(record.name));
    if (!file.IsOpen())
        return FALSE;
    if (CurrentRunState(record, file).state == SERVICE_STOPPED)
    {
        file.Write({});
        return Result(static_cast<DWORD>(RemoveServiceRecord(record.name)));
    }
    return Result(static_cast<DWORD>(MarkServiceForDelete(record.name)));
}

BOOL CloseServiceHandle(CServiceHandle& handle)
{
    // Closing a handle twice fails the second time, since the first close cleared its open flag.
    if (!handle.IsOpen())
        return Fail(ERROR_INVALID_HANDLE);
    handle.Close();
    return TRUE;
}

BOOL ChangeServiceConfig2(const CServiceHandle& service, DWORD infoLevel, const void* info)
{
    if (infoLevel != SERVICE_CONFIG_DESCRIPTION)
        return Fail(ERROR_INVALID_LEVEL);
    CServiceRecord record;
    if (!ServiceWith(service, SERVICE_CHANGE_CONFIG, record))
        return FALSE;
    const auto* d = static_cast<const SERVICE_DESCRIPTION*>(info);
    // A null info and a null text both become the empty text, which removes the description.
    const std::string text = d && d->lpDescription ? d->lpDescription : "";
    if (HasControlCharacters(text))
        return Fail(ERROR_INVALID_PARAMETER);
    if (const LONG rc = WriteServiceDescription(record.name, text); rc != ERROR_SUCCESS)
        return Fail(static_cast<DWORD>(rc));
    // systemd shows the description in its unit: write the unit again.
    if (!IsDriverType(record.type) && GetServiceManager() == EServiceManager::Systemd)
    {
        // The record was read before the new text was stored, so it is brought up to date for the
        // unit.
        record.description = text;
        return Result(CurrentServiceBackend().Created(record));
    }
    return TRUE;
}

// Fills config from the stored record, so it needs no backend and works on a stopped service. On
// failure config is left unchanged.
BOOL QueryServiceConfig(const CServiceHandle& service, CServiceConfig& config)
{
    CServiceRecord record;
    if (!ServiceWith(service, SERVICE_QUERY_CONFIG, record))
        return FALSE;
    config.serviceType = record.type;
    config.startType = record.start;
    config.errorControl = record.errorControl;
    config.binaryPathName = record.imagePath;
    config.displayName = record.displayName;
    config.description = record.description;
    config.dependencies = record.dependencies;
    config.serviceStartName = record.account;
    return TRUE;
}

// Works by name, without a handle, so root stands in for the access rights. The reported status is
// merged into the stored state under the lock, which keeps what the report does not carry, such as
// the pid.
BOOL SetServiceStatus(std::string_view serviceName, const SERVICE_STATUS& status)
{
    if (!IsRoot())
        return Fail(ERROR_ACCESS_DENIED);
    // The valid states run without a gap from 1 (stopped) to 7 (paused), so a zeroed status is
    // refused.
    if (status.dwCurrentState < SERVICE_STOPPED || status.dwCurrentState > SERVICE_PAUSED)
        return Fail(ERROR_INVALID_DATA);
    CServiceRecord record;
    if (LONG rc = ReadServiceRecord(serviceName, record); rc != ERROR_SUCCESS)
        return Fail(static_cast<DWORD>(rc));
    CLockedRecordFile file(ServiceStatePath(record.name));
    if (!file.IsOpen())
        return FALSE;
    CRunState s = ParseRunState(file.Text());
    TakeReportedStatus(s, status);
    // With no pid on record, no manager launched this program, so the caller is taken to be the
    // service. A pid already recorded is kept, and drivers get none.
    if (!IsDriverType(record.type) && s.pid == 0 && s.state != SERVICE_STOPPED)
    {
        // A program reporting for itself.
        s.pid = static_cast<DWORD>(getpid());
        if (const auto st = ReadProcStat(s.pid))
            s.startTicks = st->startTicks;
    }
    // A stopped service must not keep a pid that the system may give to another process.
    if (s.state == SERVICE_STOPPED)
    {
        s.pid = 0;
        s.startTicks = 0;
    }
    file.Write(FormatRunState(s));
    // The final stop of a service deleted while it ran: nothing refers to the record any longer,
    // so it goes now.
    if (s.state == SERVICE_STOPPED && record.markedForDelete)
        RemoveServiceRecord(record.name);
    return TRUE;
}
