/*
 * Chooses a backend by whether the list of watch mounts is empty, both when a device is opened and
 * when availability is checked, and keeps the check's reason text under a mutex for a later query.
 */
#include "platform/devices/ProcDetBackends.h"

#include "platform/base/Errors.h"
#include "platform/devices/DeviceLog.h"
#include "platform/devices/LiveProcDetBackend.h"
#include "platform/devices/ScriptedProcDetBackend.h"

#include <mutex>

namespace
{
std::mutex g_cs;
std::string g_problem;
} // namespace

DWORD CreateProcDetBackend(std::unique_ptr<IProcDetBackend>& backend)
{
    auto mounts = GetProcDetWatchMounts();
    if (!mounts.empty())
        backend = std::make_unique<CLiveProcDetBackend>(std::move(mounts));
    else
        backend = std::make_unique<CScriptedProcDetBackend>();
    return ERROR_SUCCESS;
}

DWORD ProcDetBackendAvailable()
{
    const auto mounts = GetProcDetWatchMounts();
    // The scripted backend needs nothing from the kernel.
    std::string reason;
    const DWORD rc = mounts.empty() ? ERROR_SUCCESS : CheckLiveProcDet(mounts, reason);
    if (rc != ERROR_SUCCESS)
        DeviceLog(EDeviceLogLevel::Error, "%s cannot start: %s (error %lu)", PROCDET_DRIVER_NAME,
                  reason.c_str(), static_cast<unsigned long>(rc));
    std::lock_guard lock(g_cs);
    // Stored on success too: with no mounts the reason is still empty, which wipes the text of an
    // earlier failure.
    g_problem = reason;
    return rc;
}

std::string GetProcDetBackendProblem()
{
    std::lock_guard lock(g_cs);
    return g_problem;
}
