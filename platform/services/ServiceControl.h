// The service control manager: service records in the HKLM hive
// ("SYSTEM\CurrentControlSet\Services\<name>"), their run state in the machine root's run
// folder, so that every program of the machine sees the same services. A kernel-driver
// service runs when the kernel facility behind its device is there. Own-process services
// are run by one of two backends, chosen by the machine setting "ServiceManager":
//   layer    the layer's own manager: StartService runs the program (its full path, with
//            the record's command line) as its own session under a watcher that sees its
//            end through a pidfd; its dispatcher takes controls over a socket of root's
//            services folder; states are the run folder's state records.
//   systemd  a generated unit (Type=notify) in the setting "SystemdUnitFolder" (default
//            /etc/systemd/system), started, stopped and queried over systemd's D-Bus API;
//            status reports are sd_notify messages and SIGTERM is the stop control.
//   auto     (default) systemd when PID 1 is systemd and the machine root is the
//            system's own (/var/lib/quillorvane), else the layer's own.
// The service side (StartServiceCtrlDispatcher and its kin) is ServiceDispatcher.h.
#pragma once

#include "platform/base/Errors.h"
#include "platform/base/Types.h"

#include <string>
#include <string_view>
#include <vector>

constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002;
constexpr DWORD SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
constexpr DWORD SC_MANAGER_LOCK = 0x0008;
constexpr DWORD SC_MANAGER_QUERY_LOCK_STATUS = 0x0010;
constexpr DWORD SC_MANAGER_MODIFY_BOOT_CONFIG = 0x0020;
constexpr DWORD SC_MANAGER_ALL_ACCESS = 0x000F003F;

constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001;
constexpr DWORD SERVICE_CHANGE_CONFIG = 0x0002;
constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
constexpr DWORD SERVICE_ENUMERATE_DEPENDENTS = 0x0008;
constexpr DWORD SERVICE_START = 0x0010;
constexpr DWORD SERVICE_STOP = 0x0020;
constexpr DWORD SERVICE_PAUSE_CONTINUE = 0x0040;
constexpr DWORD SERVICE_INTERROGATE = 0x0080;
constexpr DWORD SERVICE_USER_DEFINED_CONTROL = 0x0100;
constexpr DWORD SERVICE_ALL_ACCESS = 0x000F01FF;
// DELETE (0x00010000) and READ_CONTROL (0x00020000) come from platform/registry.

constexpr DWORD SERVICE_KERNEL_DRIVER = 0x00000001;
constexpr DWORD SERVICE_FILE_SYSTEM_DRIVER = 0x00000002;
constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x00000010;
constexpr DWORD SERVICE_WIN32_SHARE_PROCESS = 0x00000020;
constexpr DWORD SERVICE_INTERACTIVE_PROCESS = 0x00000100;

constexpr DWORD SERVICE_BOOT_START = 0;
constexpr DWORD SERVICE_SYSTEM_START = 1;
constexpr DWORD SERVICE_AUTO_START = 2;
constexpr DWORD SERVICE_DEMAND_START = 3;
constexpr DWORD SERVICE_DISABLED = 4;

constexpr DWORD SERVICE_ERROR_IGNORE = 0;
constexpr DWORD SERVICE_ERROR_NORMAL = 1;
constexpr DWORD SERVICE_ERROR_SEVERE = 2;
constexpr DWORD SERVICE_ERROR_CRITICAL = 3;

constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;
constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
constexpr DWORD SERVICE_PAUSE_PENDING = 6;
constexpr DWORD SERVICE_PAUSED = 7;

constexpr DWORD SERVICE_CONTROL_STOP = 1;
constexpr DWORD SERVICE_CONTROL_PAUSE = 2;
constexpr DWORD SERVICE_CONTROL_CONTINUE = 3;
constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
constexpr DWORD SERVICE_CONTROL_SHUTDOWN = 5;
// Controls 128 to 255 are the service's own (SERVICE_USER_DEFINED_CONTROL).
constexpr DWORD SERVICE_CONTROL_USER_FIRST = 128;
constexpr DWORD SERVICE_CONTROL_USER_LAST = 255;

constexpr DWORD SERVICE_ACCEPT_STOP = 0x1;
constexpr DWORD SERVICE_ACCEPT_PAUSE_CONTINUE = 0x2;
constexpr DWORD SERVICE_ACCEPT_SHUTDOWN = 0x4;

constexpr DWORD SC_STATUS_PROCESS_INFO = 0;
constexpr DWORD SERVICE_CONFIG_DESCRIPTION = 1;

// The program of a service did not connect to the service control manager.
constexpr DWORD ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;

struct SERVICE_STATUS
{
    DWORD dwServiceType = 0;
    DWORD dwCurrentState = 0;
    DWORD dwControlsAccepted = 0;
    DWORD dwWin32ExitCode = 0;
    DWORD dwServiceSpecificExitCode = 0;
    DWORD dwCheckPoint = 0;
    DWORD dwWaitHint = 0;
};

// SERVICE_STATUS followed by the process id and flags, as the layout has them.
struct SERVICE_STATUS_PROCESS : SERVICE_STATUS
{
    DWORD dwProcessId = 0;
    DWORD dwServiceFlags = 0;
};
static_assert(sizeof(SERVICE_STATUS_PROCESS) == 36);

struct SERVICE_DESCRIPTION
{
    const char* lpDescription = nullptr;
};

// What QueryServiceConfig and QueryServiceConfig2 give of a record.
struct CServiceConfig
{
    DWORD serviceType = 0;
    DWORD startType = 0;
    DWORD errorControl = 0;
    std::string binaryPathName;
    std::string displayName;
    std::string description;
    std::vector<std::string> dependencies;
    std::string serviceStartName; // the account
};

// The backend of own-process services (see the top of this file).
enum class EServiceManager
{
    Layer,
    Systemd,
};
EServiceManager GetServiceManager();

// A handle of the service control manager or of one service (SC_HANDLE). Movable; the
// destructor closes it. Closing never stops a service.
class CServiceHandle
{
  public:
    CServiceHandle() = default;
    CServiceHandle(CServiceHandle&&) noexcept = default;
    CServiceHandle& operator=(CServiceHandle&&) noexcept = default;
    CServiceHandle(const CServiceHandle&) = delete;
    CServiceHandle& operator=(const CServiceHandle&) = delete;

    bool IsOpen() const { return m_open; }
    explicit operator bool() const { return m_open; }
    bool IsManager() const { return m_open && m_name.empty(); }
    DWORD Access() const { return m_access; }
    // The service's name as stored (empty for the manager).
    const std::string& Name() const { return m_name; }
    void Close();

    static CServiceHandle Make(std::string name, DWORD access);

  private:
    bool m_open = false;
    DWORD m_access = 0;
    std::string m_name;
};

// OpenSCManager on the local computer ("" or nullptr; another machine name fails with
// RPC_S_SERVER_UNAVAILABLE) and its active database. Rights beyond connecting,
// enumerating and querying the lock status need root (ERROR_ACCESS_DENIED).
CServiceHandle OpenSCManager(const char* machineName, const char* databaseName, DWORD access);
// CreateService: stores the record and gives a handle with the rights asked. Errors:
// ERROR_ACCESS_DENIED (manager handle without SC_MANAGER_CREATE_SERVICE),
// ERROR_INVALID_NAME, ERROR_INVALID_PARAMETER (no image path, unknown type or start),
// ERROR_SERVICE_EXISTS, ERROR_SERVICE_MARKED_FOR_DELETE.
CServiceHandle CreateService(const CServiceHandle& manager, std::string_view serviceName,
                             std::string_view displayName, DWORD access, DWORD serviceType,
                             DWORD startType, DWORD errorControl, std::string_view binaryPath,
                             const char* loadOrderGroup = nullptr, DWORD* tagId = nullptr,
                             const std::vector<std::string>& dependencies = {},
                             const char* accountName = nullptr, const char* password = nullptr);
// OpenService: ERROR_SERVICE_DOES_NOT_EXIST, ERROR_INVALID_NAME, ERROR_ACCESS_DENIED.
CServiceHandle OpenService(const CServiceHandle& manager, std::string_view serviceName,
                           DWORD access);
// StartService: ERROR_SERVICE_ALREADY_RUNNING, ERROR_SERVICE_DISABLED,
// ERROR_SERVICE_MARKED_FOR_DELETE, ERROR_ACCESS_DENIED; for a driver the reason its device
// cannot serve (ERROR_FILE_NOT_FOUND: this layer has no device for it); for an own-process
// service the error of starting its program. An own-process service is START_PENDING
// when this returns, until its program reports otherwise. The arguments are appended to
// the program's command line. Dependencies are not started: the service starts the drivers
// it needs itself.
BOOL StartService(const CServiceHandle& service, DWORD argc = 0, const char* const* argv = nullptr);
// QueryServiceStatus / QueryServiceStatusEx (SC_STATUS_PROCESS_INFO; a buffer smaller
// than SERVICE_STATUS_PROCESS gives ERROR_INSUFFICIENT_BUFFER with the size needed).
BOOL QueryServiceStatus(const CServiceHandle& service, SERVICE_STATUS* status);
BOOL QueryServiceStatusEx(const CServiceHandle& service, DWORD infoLevel, BYTE* buffer,
                          DWORD bufferSize, DWORD* bytesNeeded);
// ControlService: SERVICE_CONTROL_STOP (a driver stops at once; an own-process service's
// handler gets it, also while it starts when it accepts stop by then, and *status is the
// status it reports after handling it), SERVICE_CONTROL_INTERROGATE and the service's own
// controls 128 to 255 (layer only). A program that has no dispatcher yet is asked to end
// with SIGTERM and is STOP_PENDING until it has. ERROR_SERVICE_NOT_ACTIVE for a service that
// does not run, ERROR_SERVICE_CANNOT_ACCEPT_CTRL when its status does not accept the
// control, ERROR_SERVICE_REQUEST_TIMEOUT when its handler does not answer within 30 s,
// ERROR_INVALID_SERVICE_CONTROL for other controls, ERROR_ACCESS_DENIED.
BOOL ControlService(const CServiceHandle& service, DWORD control, SERVICE_STATUS* status);
// DeleteService: removes a stopped service's record at once; a running one is marked and
// removed when it stops. ERROR_SERVICE_MARKED_FOR_DELETE when marked already,
// ERROR_ACCESS_DENIED without DELETE.
BOOL DeleteService(const CServiceHandle& service);
// CloseServiceHandle.
BOOL CloseServiceHandle(CServiceHandle& handle);
// ChangeServiceConfig2 with SERVICE_CONFIG_DESCRIPTION (nullptr or "" removes it).
// Needs SERVICE_CHANGE_CONFIG.
BOOL ChangeServiceConfig2(const CServiceHandle& service, DWORD infoLevel, const void* info);
// QueryServiceConfig and the description of QueryServiceConfig2. Needs
// SERVICE_QUERY_CONFIG.
BOOL QueryServiceConfig(const CServiceHandle& service, CServiceConfig& config);

// SetServiceStatus by name: the stand-in of a kernel driver reports its driver's state, or
// a program its own service's (without a dispatcher; ServiceDispatcher.h is the service
// program's way); every program then sees it. Needs root.
BOOL SetServiceStatus(std::string_view serviceName, const SERVICE_STATUS& status);
