// The service control manager: service records in the HKLM hive
// ("SYSTEM\CurrentControlSet\Services\<name>"), their run state in the machine root's run
// folder, so that every program of the machine sees the same services. A kernel-driver
// service runs when the kernel facility behind its device is there; starting an
// own-process service starts its program with its command line.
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

constexpr DWORD SERVICE_ACCEPT_STOP = 0x1;

constexpr DWORD SC_STATUS_PROCESS_INFO = 0;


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
// service the error of starting its program.
BOOL StartService(const CServiceHandle& service, DWORD argc = 0, const char* const* argv = nullptr);
// QueryServiceStatus / QueryServiceStatusEx (SC_STATUS_PROCESS_INFO; a buffer smaller
// than SERVICE_STATUS_PROCESS gives ERROR_INSUFFICIENT_BUFFER with the size needed).
BOOL QueryServiceStatus(const CServiceHandle& service, SERVICE_STATUS* status);
BOOL QueryServiceStatusEx(const CServiceHandle& service, DWORD infoLevel, BYTE* buffer,
                          DWORD bufferSize, DWORD* bytesNeeded);
// ControlService: SERVICE_CONTROL_STOP (a driver stops at once; an own-process service
// is asked to end and is STOP_PENDING until its program has ended) and
// SERVICE_CONTROL_INTERROGATE. ERROR_SERVICE_NOT_ACTIVE for a service that does not run,
// ERROR_INVALID_SERVICE_CONTROL for other controls, ERROR_ACCESS_DENIED.
BOOL ControlService(const CServiceHandle& service, DWORD control, SERVICE_STATUS* status);
// DeleteService: removes a stopped service's record at once; a running one is marked and
// removed when it stops. ERROR_SERVICE_MARKED_FOR_DELETE when marked already,
// ERROR_ACCESS_DENIED without DELETE.
BOOL DeleteService(const CServiceHandle& service);
// CloseServiceHandle.
BOOL CloseServiceHandle(CServiceHandle& handle);

// SetServiceStatus: a service (or, for a kernel driver, the stand-in of its driver)
// reports its state; every program then sees it. Needs root.
BOOL SetServiceStatus(std::string_view serviceName, const SERVICE_STATUS& status);
