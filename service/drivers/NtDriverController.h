// One kernel-driver service as the process monitor needs it: opened, or created when it
// does not exist, started and waited for; removed again when it cannot start, so that the
// next start creates it with the current image path.
#pragma once

#include "platform/base/Types.h"
#include "platform/services/ServiceControl.h"

#include <functional>
#include <string>

// The longest WaitForState polls (the sum of its pauses).
constexpr DWORD DRIVER_STATE_WAIT_LIMIT_MS = 120000;

class CNtDriverController
{
  public:
    // The poll pause of WaitForState: sleeps that many milliseconds (replaceable in tests).
    using SleepFunction = std::function<void(DWORD milliseconds)>;

    // modulePath: the service's own program file (Windows path); empty: the running one.
    CNtDriverController(const char* serviceName, const char* fileName, const char* description,
                        const std::string& modulePath = {});
    virtual ~CNtDriverController();
    CNtDriverController(const CNtDriverController&) = delete;
    CNtDriverController& operator=(const CNtDriverController&) = delete;

    BOOL OpenService();
    // TRUE when the driver runs (started now, or already running).
    BOOL StartDriver();
    // Polls the status until the state is reached (TRUE), a query fails (FALSE) or the
    // pauses add up to DRIVER_STATE_WAIT_LIMIT_MS (FALSE, ERROR_SERVICE_REQUEST_TIMEOUT,
    // logged).
    BOOL WaitForState(DWORD state);
    void CloseHandles();

    // A tenth of the wait hint, at least 1000 and at most 10000 ms.
    static DWORD PollInterval(DWORD waitHint);

    BOOL HasManager() const { return m_manager.IsOpen(); }
    BOOL HasService() const { return m_service.IsOpen(); }
    BOOL GetLastStartResult() const { return m_started; }
    BOOL GetStartFailed() const { return m_startFailed; }
    const std::string& GetServiceName() const { return m_serviceName; }
    const std::string& GetImagePath() const { return m_imagePath; }
    void SetSleepFunction(SleepFunction sleep) { m_sleep = std::move(sleep); }

  private:
    BOOL OpenManager();

    CServiceHandle m_manager;
    CServiceHandle m_service;
    BOOL m_started = FALSE;
    BOOL m_startFailed = FALSE;
    std::string m_serviceName;
    std::string m_description;
    std::string m_imagePath;
    SleepFunction m_sleep;
};

// The process-creation detector "MVObSrvr1".
class CMVObSrvrDriver : public CNtDriverController
{
  public:
    explicit CMVObSrvrDriver(const std::string& modulePath = {})
        : CNtDriverController("MVObSrvr1", "mvobsrvr.sys", "Process creation detector.", modulePath)
    {
    }
};

// The file-activity detector "MVFileSv2".
class CMVFileSvDriver : public CNtDriverController
{
  public:
    explicit CMVFileSvDriver(const std::string& modulePath = {})
        : CNtDriverController("MVFileSv2", "mvfilesv.sys", "File activity detector.", modulePath)
    {
    }
};
