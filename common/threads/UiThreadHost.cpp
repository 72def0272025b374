/*
 * Passes window work to the GUI thread through one process-wide host pointer, which
 * SetUiThreadHost must have set before.
 */
#include "common/threads/UiThreadHost.h"

#include "platform/base/Errors.h"

#include <atomic>

namespace
{
std::atomic<IUiThreadHost*> g_host{nullptr};
}

void SetUiThreadHost(IUiThreadHost* host)
{
    g_host.store(host);
}

IUiThreadHost* GetUiThreadHost()
{
    return g_host.load();
}

BOOL RunOnUiThread(const std::function<LRESULT()>& work, LRESULT* result)
{
    // Read once, so the check and the call use the same host.
    IUiThreadHost* host = g_host.load();
    if (!host)
    {
        SetLastError(ERROR_INVALID_STATE);
        return FALSE;
    }
    const LRESULT r = host->RunOnGuiThread(work);
    if (result)
        *result = r;
    return TRUE;
}
