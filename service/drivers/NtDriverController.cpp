/*
 * Keeps the manager and service handles of one kernel driver and brings the driver to the running
 * state. The constructor opens the manager and builds the image path, and the other calls depend
 * on that handle, which is opened nowhere else. StartDriver opens or creates the service when no
 * handle is held yet, starts it if needed and leaves the waiting to WaitForState. A refused start
 * deletes the service and drops its handle, so the next StartDriver goes through OpenService
 * again.
 */
#include "service/drivers/NtDriverController.h"

#include "common/log/Log.h"
#include "platform/base/Errors.h"
#include "platform/files/SystemFolders.h"
#include "platform/registry/Registry.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace
{
// DELETE, READ_CONTROL and every manager right.
constexpr DWORD MANAGER_ACCESS = 0x3003F;
// DELETE, READ_CONTROL and every service right.
constexpr DWORD SERVICE_ACCESS = 0x301FF;
} // namespace

CNtDriverController::CNtDriverController(const char* serviceName, const char* fileName,
                                         const char* description, const std::string& modulePath)
{
    m_sleep = [](DWORD ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    // Without a manager the names and the path stay empty; OpenService and StartDriver return
    // FALSE before they would use them.
    if (!OpenManager())
        return;
    m_serviceName = std::string(serviceName).substr(0, 259);
    m_description = std::string(description).substr(0, 259);
    const std::string module = modulePath.empty() ? GetModuleFileNameString() : modulePath;
    const size_t slash = module.find_last_of('\\');
    const std::string folder = slash == std::string::npos ? std::string() : module.substr(0, slash);
    // For the module "C:\App\svc.exe", service "MVObSrvr1" and file "mvobsrvr.sys" this gives
    // "C:\App\Drivers\MVObSrvr1\mvobsrvr.sys".
    m_imagePath = folder + "\\Drivers\\" + m_serviceName + "\\" + fileName;
}

CNtDriverController::~CNtDriverController()
{
    CloseHandles();
}

BOOL CNtDriverController::OpenManager()
{
    m_manager = ::OpenSCManager(nullptr, nullptr, MANAGER_ACCESS);
    return m_manager.IsOpen();
}

BOOL CNtDriverController::OpenService()
{
    if (!m_manager.IsOpen())
        return FALSE;
    m_service = ::OpenService(m_manager, m_serviceName, SERVICE_ACCESS);
    // Only a missing service is created; another error, such as denied access, is just logged
    // below.
    if (!m_service.IsOpen() && GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST)
    {
        LogUser(nullptr, 0, "%s: Driver service does not exists! Creating the driver service.",
                m_serviceName.c_str());
        m_service = ::CreateService(m_manager, m_serviceName, m_serviceName + ": " + m_description,
                                    SERVICE_ACCESS, SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START,
                                    SERVICE_ERROR_NORMAL, m_imagePath);
    }
    if (!m_service.IsOpen())
        LogError(nullptr, 0, "%s: OpenService failed. error=%lu", m_serviceName.c_str(),
                 static_cast<unsigned long>(GetLastError()));
    return m_service.IsOpen();
}

BOOL CNtDriverController::StartDriver()
{
    // Cleared first, so that GetLastStartResult tells of this attempt even after an early return.
    m_started = FALSE;
    if (!m_manager.IsOpen())
        return FALSE;
    if (!m_service.IsOpen() && !OpenService())
        return FALSE;
    SERVICE_STATUS status;
    const BOOL queried = QueryServiceStatus(m_service, &status);
    if (queried && status.dwCurrentState == SERVICE_RUNNING)
        return m_started = TRUE;
    // A start already pending is only waited for. After a failed query the start is still tried,
    // and its own error decides.
    if (!queried || status.dwCurrentState != SERVICE_START_PENDING)
    {
        LogUser(nullptr, 0, "%s: Starting the driver service.", m_serviceName.c_str());
        if (!StartService(m_service))
        {
            // Kept at once, because the logging and the clean-up below may change the last error
            // that the caller is to see.
            const DWORD error = GetLastError();
            LogError(nullptr, 0, "%s: StartService failed. error=%lu. Deleting service.",
                     m_serviceName.c_str(), static_cast<unsigned long>(error));
            DeleteService(m_service);
            m_service.Close();
            m_startFailed = TRUE;
            SetLastError(error);
            return FALSE;
        }
    }
    LogUser(nullptr, 0, "%s: Waiting for SERVICE_RUNNING status.", m_serviceName.c_str());
    m_started = WaitForState(SERVICE_RUNNING);
    return m_started;
}

DWORD CNtDriverController::PollInterval(DWORD waitHint)
{
    // A hint of 30000 gives 3000 ms, 0 gives 1000 and 200000 gives 10000.
    return std::clamp<DWORD>(waitHint / 10, 1000, 10000);
}

BOOL CNtDriverController::WaitForState(DWORD state)
{
    if (!m_service.IsOpen())
        return FALSE;
    // A driver that never gets there does not hold the service's start for ever.
    DWORD waited = 0;
    for (;;)
    {
        SERVICE_STATUS status;
        if (!QueryServiceStatus(m_service, &status))
            return FALSE;
        if (status.dwCurrentState == state)
            return TRUE;
        // Tested after the state, so a state reached during the last pause still counts. The last
        // pause may pass the limit: with pauses of 7000 ms the wait ends at 126000.
        if (waited >= DRIVER_STATE_WAIT_LIMIT_MS)
        {
            LogError(nullptr, 0, "%s: State %lu not reached within %lu ms. Current state=%lu.",
                     m_serviceName.c_str(), static_cast<unsigned long>(state),
                     static_cast<unsigned long>(DRIVER_STATE_WAIT_LIMIT_MS),
                     static_cast<unsigned long>(status.dwCurrentState));
            SetLastError(ERROR_SERVICE_REQUEST_TIMEOUT);
            return FALSE;
        }
        const DWORD pause = PollInterval(status.dwWaitHint);
        m_sleep(pause);
        waited += pause;
    }
}

void CNtDriverController::CloseHandles()
{
    // Closing the handles neither stops nor deletes the driver. Afterwards this object can open or
    // start nothing more.
    m_service.Close();
    m_manager.Close();
}
