#include "platform/devices/ProcDetBackends.h"

#include "platform/base/Errors.h"
#include "platform/devices/ScriptedProcDetBackend.h"

DWORD CreateProcDetBackend(std::unique_ptr<IProcDetBackend>& backend)
{
    backend = std::make_unique<CScriptedProcDetBackend>();
    return ERROR_SUCCESS;
}

DWORD ProcDetBackendAvailable()
{
    // The scripted backend needs nothing from the kernel.
    return ERROR_SUCCESS;
}
