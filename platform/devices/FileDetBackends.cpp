/*
 * Picks the backend from the machine setting, which is looked up anew at each call, and keeps the
 * text of the latest availability check under a mutex for later queries.
 */
#include "platform/devices/FileDetBackends.h"

#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/devices/DeviceLog.h"
#include "platform/devices/LiveFileDetBackend.h"
#include "platform/devices/ScriptedFileDetBackend.h"
#include "platform/files/MachineRoot.h"

#include <mutex>

namespace
{
std::mutex g_cs;
std::string g_problem;
} // namespace

bool IsFileDetLive()
{
    return EqualNoCase(GetMachineSetting(FILEDET_BACKEND_SETTING, "scripted"), "live");
}

DWORD CreateFileDetBackend(std::unique_ptr<IFileDetBackend>& backend)
{
    if (IsFileDetLive())
        backend = std::make_unique<CLiveFileDetBackend>();
    else
        backend = std::make_unique<CScriptedFileDetBackend>();
    return ERROR_SUCCESS;
}

DWORD FileDetBackendAvailable()
{
    // The scripted backend needs nothing from the kernel.
    std::string reason;
    const DWORD rc = IsFileDetLive() ? CheckLiveFileDet(reason) : ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS)
        DeviceLog(EDeviceLogLevel::Error, "%s cannot start: %s (error %lu)", FILEDET_DRIVER_NAME,
                  reason.c_str(), static_cast<unsigned long>(rc));
    // Taken only now, so the kernel check and the log call run without the lock.
    std::lock_guard lock(g_cs);
    // For the scripted backend reason is still empty, which wipes the text of an earlier failure.
    g_problem = reason;
    return rc;
}

std::string GetFileDetBackendProblem()
{
    std::lock_guard lock(g_cs);
    return g_problem;
}
