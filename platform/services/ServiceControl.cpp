#include "platform/services/ServiceControl.h"

#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/devices/DeviceIo.h"
#include "platform/files/MachineRoot.h"
#include "platform/files/RunFolder.h"
#include "platform/process/CommandLine.h"
#include "platform/process/CreateProcess.h"
#include "platform/process/LockedRecordFile.h"
#include "platform/process/ProcFs.h"
#include "platform/registry/Registry.h"

#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace
{
constexpr const char* SERVICES_KEY = "SYSTEM\\CurrentControlSet\\Services";
// What every user may do: connect, enumerate and query (the default security of the
// manager and of services).
constexpr DWORD MANAGER_USER_RIGHTS =
    SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS | READ_CONTROL;
constexpr DWORD SERVICE_USER_RIGHTS = SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS |
                                      SERVICE_ENUMERATE_DEPENDENTS | SERVICE_INTERROGATE |
                                      SERVICE_USER_DEFINED_CONTROL | READ_CONTROL;
constexpr DWORD MAXIMUM_ALLOWED_RIGHT = 0x02000000;

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

bool IsRoot()
{
    return geteuid() == 0;
}

bool ValidName(std::string_view name)
{
    return !name.empty() && name.size() <= 256 &&
           name.find_first_of("\\/") == std::string_view::npos;
}

std::string BootId()
{
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(in, id);
    return id;
}

// The service's record under the services key.
struct CConfig
{
    std::string name; // as stored
    DWORD type = 0;
    DWORD start = SERVICE_DEMAND_START;
    std::string imagePath;
    bool markedForDelete = false;
};

LONG ReadConfig(std::string_view name, CConfig& out)
{
    CRegKey services;
    if (LONG rc = services.Open(HKEY_LOCAL_MACHINE, SERVICES_KEY, KEY_READ); rc != ERROR_SUCCESS)
        return rc == ERROR_FILE_NOT_FOUND ? ERROR_SERVICE_DOES_NOT_EXIST : rc;
    std::vector<std::string> names;
    services.EnumSubKeys(names);
    CRegKey key;
    if (LONG rc = key.Open(services, name, KEY_READ); rc != ERROR_SUCCESS)
        return rc == ERROR_FILE_NOT_FOUND ? ERROR_SERVICE_DOES_NOT_EXIST : rc;
    out.name = std::string(name);
    for (const auto& n : names)
        if (EqualNoCase(n, name))
            out.name = n;
    DWORD flag = 0;
    if (key.QueryDWORDValue("Type", out.type) != ERROR_SUCCESS)
        return ERROR_SERVICE_DOES_NOT_EXIST; // a key without a record is not a service
    key.QueryDWORDValue("Start", out.start);
    key.QueryStringValue("ImagePath", out.imagePath);
    out.markedForDelete = key.QueryDWORDValue("DeleteFlag", flag) == ERROR_SUCCESS && flag != 0;
    return ERROR_SUCCESS;
}

LONG RemoveConfig(std::string_view name)
{
    CRegKey services;
    if (LONG rc = services.Open(HKEY_LOCAL_MACHINE, SERVICES_KEY, KEY_READ | KEY_WRITE);
        rc != ERROR_SUCCESS)
        return rc;
    // A record may carry subkeys of its own (parameters): those go first.
    CRegKey key;
    if (key.Open(services, name, KEY_READ | KEY_WRITE) == ERROR_SUCCESS)
    {
        std::vector<std::string> children;
        key.EnumSubKeys(children);
        for (const auto& c : children)
            key.DeleteSubKey(c);
        key.Close();
    }
    return services.DeleteSubKey(name);
}

// The run state of a service: "<state> <exit> <specific> <checkpoint> <wait hint> <pid>
// <start ticks> <boot id>".
struct CRunState
{
    DWORD state = SERVICE_STOPPED;
    DWORD exitCode = 0;
    DWORD specificExitCode = 0;
    DWORD checkPoint = 0;
    DWORD waitHint = 0;
    DWORD pid = 0;
    ULONGLONG startTicks = 0;
};

// Empty when root's state folder cannot be used.
std::string StatePath(std::string_view name)
{
    const std::string dir = GetRunFolder(ERunFolder::Services);
    return dir.empty() ? dir : dir + "/" + CaseFold(name) + ".state";
}

CRunState ParseState(const std::string& text)
{
    CRunState s;
    std::istringstream in(text);
    std::string boot;
    if (!(in >> s.state >> s.exitCode >> s.specificExitCode >> s.checkPoint >> s.waitHint >>
          s.pid >> s.startTicks >> boot) ||
        boot != BootId())
        return CRunState{}; // nothing of an earlier boot runs now
    return s;
}

std::string FormatState(const CRunState& s)
{
    if (s.state == SERVICE_STOPPED && s.exitCode == 0 && s.specificExitCode == 0)
        return {};
    std::ostringstream out;
    out << s.state << ' ' << s.exitCode << ' ' << s.specificExitCode << ' ' << s.checkPoint << ' '
        << s.waitHint << ' ' << s.pid << ' ' << s.startTicks << ' ' << BootId() << '\n';
    return out.str();
}

bool IsDriver(DWORD type)
{
    return (type & (SERVICE_KERNEL_DRIVER | SERVICE_FILE_SYSTEM_DRIVER)) != 0;
}

bool ProgramAlive(const CRunState& s)
{
    const auto st = ReadProcStat(s.pid);
    return st && st->startTicks == s.startTicks && st->state != 'Z';
}

// The state as it stands now: a service whose program ended has stopped. The record file
// is locked; a marked service that has stopped loses its record.
CRunState CurrentState(const CConfig& cfg, CLockedRecordFile& file)
{
    CRunState s = ParseState(file.Text());
    if (!IsDriver(cfg.type) && s.state != SERVICE_STOPPED && s.pid != 0 && !ProgramAlive(s))
    {
        const bool asked = s.state == SERVICE_STOP_PENDING;
        s = CRunState{};
        if (!asked)
            s.exitCode = ERROR_PROCESS_ABORTED;
        file.Write(FormatState(s));
    }
    if (s.state == SERVICE_STOPPED && cfg.markedForDelete)
    {
        RemoveConfig(cfg.name);
        file.Write({});
    }
    return s;
}

SERVICE_STATUS_PROCESS ToStatus(const CConfig& cfg, const CRunState& s)
{
    SERVICE_STATUS_PROCESS st;
    st.dwServiceType = cfg.type;
    st.dwCurrentState = s.state;
    st.dwControlsAccepted = s.state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    st.dwWin32ExitCode = s.exitCode;
    st.dwServiceSpecificExitCode = s.specificExitCode;
    st.dwCheckPoint = s.checkPoint;
    st.dwWaitHint = s.waitHint;
    st.dwProcessId = IsDriver(cfg.type) || s.state == SERVICE_STOPPED ? 0 : s.pid;
    return st;
}

// A service handle with the right asked, and its record; false with the last error.
bool ServiceWith(const CServiceHandle& service, DWORD right, CConfig& cfg)
{
    if (!service.IsOpen() || service.IsManager())
        return Fail(ERROR_INVALID_HANDLE);
    if ((service.Access() & right) != right)
        return Fail(ERROR_ACCESS_DENIED);
    const LONG rc = ReadConfig(service.Name(), cfg);
    if (rc == ERROR_SERVICE_DOES_NOT_EXIST)
        return Fail(ERROR_SERVICE_MARKED_FOR_DELETE); // removed while the handle was open
    if (rc != ERROR_SUCCESS)
        return Fail(static_cast<DWORD>(rc));
    return true;
}

DWORD GrantServiceRights(DWORD access)
{
    if (access & MAXIMUM_ALLOWED_RIGHT)
        return IsRoot() ? SERVICE_ALL_ACCESS : SERVICE_USER_RIGHTS;
    return access;
}

DWORD StartProgram(const CConfig& cfg, DWORD argc, const char* const* argv, CRunState& s)
{
    std::string line = cfg.imagePath;
    for (DWORD i = 0; i < argc; ++i)
        line += " " + QuoteCommandLineArgument(argv[i]);
    CProcessHandle process;
    if (!CreateProcess("", line, CStartupInfo{}, process))
        return GetLastError();
    s = CRunState{};
    s.state = SERVICE_RUNNING;
    s.pid = process.Pid();
    s.startTicks = process.StartTicks();
    // The handle goes; the layer still reaps the program when it ends.
    return ERROR_SUCCESS;
}
} // namespace

void CServiceHandle::Close()
{
    m_open = false;
    m_access = 0;
    m_name.clear();
}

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
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        std::string_view m(machineName);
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
    if (!manager.IsManager())
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return {};
    }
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
    const DWORD baseType = serviceType & ~SERVICE_INTERACTIVE_PROCESS;
    const bool driver = IsDriver(baseType);
    if (binaryPath.empty() || startType > SERVICE_DISABLED ||
        errorControl > SERVICE_ERROR_CRITICAL ||
        (baseType != SERVICE_KERNEL_DRIVER && baseType != SERVICE_FILE_SYSTEM_DRIVER &&
         baseType != SERVICE_WIN32_OWN_PROCESS && baseType != SERVICE_WIN32_SHARE_PROCESS) ||
        (!driver && startType < SERVICE_AUTO_START))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return {};
    }
    CConfig existing;
    if (ReadConfig(serviceName, existing) == ERROR_SUCCESS)
    {
        SetLastError(existing.markedForDelete ? ERROR_SERVICE_MARKED_FOR_DELETE
                                              : ERROR_SERVICE_EXISTS);
        return {};
    }
    CRegKey key;
    DWORD disposition = 0;
    const std::string path = std::string(SERVICES_KEY) + "\\" + std::string(serviceName);
    if (LONG rc = key.Create(HKEY_LOCAL_MACHINE, path, KEY_READ | KEY_WRITE, &disposition);
        rc != ERROR_SUCCESS)
    {
        SetLastError(static_cast<DWORD>(rc));
        return {};
    }
    DWORD type = 0;
    if (disposition == REG_OPENED_EXISTING_KEY &&
        key.QueryDWORDValue("Type", type) == ERROR_SUCCESS)
    {
        // Another program created it first.
        SetLastError(ERROR_SERVICE_EXISTS);
        return {};
    }
    key.SetDWORDValue("Type", serviceType);
    key.SetDWORDValue("Start", startType);
    key.SetDWORDValue("ErrorControl", errorControl);
    key.SetStringValue("ImagePath", binaryPath, REG_EXPAND_SZ);
    if (!displayName.empty())
        key.SetStringValue("DisplayName", displayName);
    if (loadOrderGroup && *loadOrderGroup)
        key.SetStringValue("Group", loadOrderGroup);
    if (!dependencies.empty())
        key.SetMultiStringValue("DependOnService", dependencies);
    if (!driver)
        key.SetStringValue("ObjectName", accountName && *accountName ? accountName : "LocalSystem");
    if (tagId)
        *tagId = 0;
    // A record made anew starts stopped, whatever an earlier service of that name left.
    CLockedRecordFile(StatePath(serviceName)).Write({});
    return CServiceHandle::Make(std::string(serviceName), GrantServiceRights(access));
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
    CConfig cfg;
    if (LONG rc = ReadConfig(serviceName, cfg); rc != ERROR_SUCCESS)
    {
        SetLastError(static_cast<DWORD>(rc));
        return {};
    }
    const DWORD granted = GrantServiceRights(access);
    if (!IsRoot() && (granted & ~SERVICE_USER_RIGHTS) != 0)
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return {};
    }
    return CServiceHandle::Make(cfg.name, granted);
}

BOOL StartService(const CServiceHandle& service, DWORD argc, const char* const* argv)
{
    CConfig cfg;
    if (!ServiceWith(service, SERVICE_START, cfg))
        return FALSE;
    if (cfg.markedForDelete)
        return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
    if (cfg.start == SERVICE_DISABLED)
        return Fail(ERROR_SERVICE_DISABLED);
    CLockedRecordFile file(StatePath(cfg.name));
    if (!file.IsOpen())
        return FALSE;
    CRunState s = CurrentState(cfg, file);
    if (s.state != SERVICE_STOPPED)
        return Fail(ERROR_SERVICE_ALREADY_RUNNING);
    if (IsDriver(cfg.type))
    {
        if (!IsDeviceBackendAvailable(cfg.name))
            return FALSE;
        s = CRunState{};
        s.state = SERVICE_RUNNING;
    }
    else if (const DWORD rc = StartProgram(cfg, argc, argv, s); rc != ERROR_SUCCESS)
        return Fail(rc);
    file.Write(FormatState(s));
    return TRUE;
}

BOOL QueryServiceStatusEx(const CServiceHandle& service, DWORD infoLevel, BYTE* buffer,
                          DWORD bufferSize, DWORD* bytesNeeded)
{
    if (infoLevel != SC_STATUS_PROCESS_INFO)
        return Fail(ERROR_INVALID_LEVEL);
    if (bytesNeeded)
        *bytesNeeded = sizeof(SERVICE_STATUS_PROCESS);
    if (!buffer || bufferSize < sizeof(SERVICE_STATUS_PROCESS))
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    CConfig cfg;
    if (!ServiceWith(service, SERVICE_QUERY_STATUS, cfg))
        return FALSE;
    CLockedRecordFile file(StatePath(cfg.name));
    if (!file.IsOpen())
        return FALSE;
    const SERVICE_STATUS_PROCESS st = ToStatus(cfg, CurrentState(cfg, file));
    std::memcpy(buffer, &st, sizeof st);
    return TRUE;
}

BOOL QueryServiceStatus(const CServiceHandle& service, SERVICE_STATUS* status)
{
    if (!status)
        return Fail(ERROR_INVALID_PARAMETER);
    SERVICE_STATUS_PROCESS st;
    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&st),
                              sizeof st, nullptr))
        return FALSE;
    *status = st;
    return TRUE;
}

BOOL ControlService(const CServiceHandle& service, DWORD control, SERVICE_STATUS* status)
{
    DWORD right = 0;
    if (control == SERVICE_CONTROL_STOP)
        right = SERVICE_STOP;
    else if (control == SERVICE_CONTROL_INTERROGATE)
        right = SERVICE_INTERROGATE;
    else if (control == SERVICE_CONTROL_PAUSE || control == SERVICE_CONTROL_CONTINUE)
        right = SERVICE_PAUSE_CONTINUE;
    else
        return Fail(ERROR_INVALID_SERVICE_CONTROL);
    CConfig cfg;
    if (!ServiceWith(service, right, cfg))
        return FALSE;
    CLockedRecordFile file(StatePath(cfg.name));
    if (!file.IsOpen())
        return FALSE;
    CRunState s = CurrentState(cfg, file);
    auto give = [&]
    {
        if (status)
        {
            *status = ToStatus(cfg, s);
        }
    };
    if (s.state == SERVICE_STOPPED)
    {
        give();
        return Fail(ERROR_SERVICE_NOT_ACTIVE);
    }
    if (control == SERVICE_CONTROL_INTERROGATE)
    {
        give();
        return TRUE;
    }
    if (control != SERVICE_CONTROL_STOP || s.state != SERVICE_RUNNING)
    {
        give();
        return Fail(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    }
    if (IsDriver(cfg.type))
        s = CRunState{};
    else
    {
        // The program is asked to end; it is stopped once it has.
        kill(static_cast<pid_t>(s.pid), SIGTERM);
        s.state = SERVICE_STOP_PENDING;
        s.checkPoint = 0;
        s.waitHint = 30000;
    }
    file.Write(FormatState(s));
    if (s.state == SERVICE_STOPPED && cfg.markedForDelete)
        RemoveConfig(cfg.name);
    give();
    return TRUE;
}

BOOL DeleteService(const CServiceHandle& service)
{
    CConfig cfg;
    if (!ServiceWith(service, DELETE, cfg))
        return FALSE;
    if (cfg.markedForDelete)
        return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
    CLockedRecordFile file(StatePath(cfg.name));
    if (!file.IsOpen())
        return FALSE;
    const CRunState s = CurrentState(cfg, file);
    if (s.state == SERVICE_STOPPED)
    {
        file.Write({});
        if (LONG rc = RemoveConfig(cfg.name); rc != ERROR_SUCCESS)
            return Fail(static_cast<DWORD>(rc));
        return TRUE;
    }
    CRegKey key;
    const std::string path = std::string(SERVICES_KEY) + "\\" + cfg.name;
    if (LONG rc = key.Open(HKEY_LOCAL_MACHINE, path, KEY_READ | KEY_WRITE); rc != ERROR_SUCCESS)
        return Fail(static_cast<DWORD>(rc));
    key.SetDWORDValue("DeleteFlag", 1);
    return TRUE;
}

BOOL CloseServiceHandle(CServiceHandle& handle)
{
    if (!handle.IsOpen())
        return Fail(ERROR_INVALID_HANDLE);
    handle.Close();
    return TRUE;
}

BOOL SetServiceStatus(std::string_view serviceName, const SERVICE_STATUS& status)
{
    if (!IsRoot())
        return Fail(ERROR_ACCESS_DENIED);
    if (status.dwCurrentState < SERVICE_STOPPED || status.dwCurrentState > SERVICE_PAUSED)
        return Fail(ERROR_INVALID_DATA);
    CConfig cfg;
    if (LONG rc = ReadConfig(serviceName, cfg); rc != ERROR_SUCCESS)
        return Fail(static_cast<DWORD>(rc));
    CLockedRecordFile file(StatePath(cfg.name));
    if (!file.IsOpen())
        return FALSE;
    CRunState s = ParseState(file.Text());
    s.state = status.dwCurrentState;
    s.exitCode = status.dwWin32ExitCode;
    s.specificExitCode = status.dwServiceSpecificExitCode;
    s.checkPoint = status.dwCheckPoint;
    s.waitHint = status.dwWaitHint;
    if (!IsDriver(cfg.type) && s.pid == 0 && status.dwCurrentState != SERVICE_STOPPED)
    {
        // A service program reporting for itself.
        s.pid = static_cast<DWORD>(getpid());
        if (const auto st = ReadProcStat(s.pid))
            s.startTicks = st->startTicks;
    }
    if (status.dwCurrentState == SERVICE_STOPPED)
    {
        s.pid = 0;
        s.startTicks = 0;
    }
    file.Write(FormatState(s));
    if (s.state == SERVICE_STOPPED && cfg.markedForDelete)
        RemoveConfig(cfg.name);
    return TRUE;
}
