// Installing and removing the service and its two drivers.
#include "common/log/Log.h"
#include "common/registry/ProductValues.h"
#include "platform/files/SystemFolders.h"
#include "platform/registry/Registry.h"
#include "platform/services/ServiceControl.h"
#include "platform/ui/MessageBox.h"
#include "service/drivers/NtDriverController.h"
#include "service/module/ServiceModule.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace
{
// The longest Uninstall waits for the service to stop.
constexpr DWORD UNINSTALL_STOP_LIMIT_MS = 120000;

// Installation runs interactively: the box, and the terminal it was started from.
void Tell(const std::string& text, const std::string& caption)
{
    // The box comes last, so the text is already in the log and on the terminal before anyone has
    // to answer it.
    LogError(nullptr, 0, "%s", text.c_str());
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    MessageBox(0, text, caption, MB_OK);
}
} // namespace

std::string CServiceModule::GetModulePath() const
{
    return m_modulePath.empty() ? GetModuleFileNameString() : m_modulePath;
}

// FALSE covers both a service that has no entry and a manager or service that could not be opened.
BOOL CServiceModule::IsInstalled()
{
    CServiceHandle scm = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!scm)
        return FALSE;
    return OpenService(scm, m_name, SERVICE_QUERY_CONFIG).IsOpen();
}

// An existing entry is left as it is, even if it names another program file. To replace it, the
// old one must be removed first, as RegisterServer does.
BOOL CServiceModule::Install()
{
    if (IsInstalled())
        return TRUE;
    CServiceHandle scm = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!scm)
    {
        Tell("Couldn't open service manager", m_name);
        return FALSE;
    }
    // The drivers' services first, the process-creation driver before the other.
    const std::string module = GetModulePath();
    CMVObSrvrDriver processDriver(module);
    CMVFileSvDriver fileDriver(module);
    // A driver whose service cannot be opened ends the installation before the main service gets
    // its entry, because that entry depends on both drivers.
    for (CNtDriverController* driver : {static_cast<CNtDriverController*>(&processDriver),
                                        static_cast<CNtDriverController*>(&fileDriver)})
        if (!driver->OpenService())
        {
            char text[300];
            std::snprintf(text, sizeof text, "Couldn't create '%s' service",
                          driver->GetServiceName().c_str());
            Tell(text, m_name);
            return FALSE;
        }
    // The quotes keep a path with blanks in one piece: C:\My Apps\srv.exe becomes "C:\My
    // Apps\srv.exe" /AsService. The switch stands last because the parser accepts it only there.
    const std::string binaryPath = "\"" + module + "\" /AsService";
    // The two driver names are passed as dependencies, so the service manager starts the drivers
    // before this service.
    CServiceHandle service = CreateService(
        scm, m_name, m_name, SERVICE_ALL_ACCESS,
        SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS, SERVICE_AUTO_START,
        SERVICE_ERROR_NORMAL, binaryPath, nullptr, nullptr,
        {processDriver.GetServiceName(), fileDriver.GetServiceName()}, nullptr, nullptr);
    if (!service)
    {
        Tell("Couldn't create service", m_name);
        return FALSE;
    }
    SERVICE_DESCRIPTION description{QV_SERVICE_DESCRIPTION};
    ChangeServiceConfig2(service, SERVICE_CONFIG_DESCRIPTION, &description);
    return TRUE;
}

BOOL CServiceModule::Uninstall()
{
    if (!IsInstalled())
        return TRUE;
    CServiceHandle scm = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!scm)
    {
        Tell("Couldn't open service manager", m_name);
        return FALSE;
    }
    CServiceHandle service = OpenService(scm, m_name, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE);
    if (!service)
    {
        Tell("Couldn't open service", m_name);
        return FALSE;
    }
    SERVICE_STATUS status;
    // The request fails when the service is not running; the wait is then skipped and the entry
    // deleted directly.
    if (ControlService(service, SERVICE_CONTROL_STOP, &status))
    {
        // Waited for with a limit: a service that never stops does not hold the removal.
        const auto limit =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(UNINSTALL_STOP_LIMIT_MS);
        while (QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED)
        {
            if (std::chrono::steady_clock::now() >= limit)
            {
                LogError(nullptr, 0, "Uninstall: '%s' did not stop within %lu ms.", m_name.c_str(),
                         static_cast<unsigned long>(UNINSTALL_STOP_LIMIT_MS));
                break;
            }
            // A tenth of the service's own wait hint, kept between 1 and 10 seconds: a hint of
            // 30000 gives 3000 ms, a hint of 0 gives 1000 ms. The limit is checked only between
            // pauses, so the wait can overrun it by about one pause.
            const DWORD pause = std::clamp<DWORD>(status.dwWaitHint / 10, 1000, 10000);
            std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        }
    }
    if (!DeleteService(service))
    {
        Tell("Service could not be deleted", m_name);
        return FALSE;
    }
    return TRUE;
}

BOOL CServiceModule::RegisterServer(BOOL install)
{
    // Removing first makes Install write a fresh entry; with the old one in place it would return
    // early and change nothing.
    if (!Uninstall())
        return FALSE;
    // Status 0 reads as a run that ended in order, so the crash guard does not count an earlier
    // unclean end against the next start.
    ProductValue::Status.Set(0);
    return install ? Install() : TRUE;
}

// Unlike RegisterServer(FALSE), this leaves the stored status value untouched.
BOOL CServiceModule::UnregisterServer()
{
    return Uninstall();
}
