// The choice of the backend behind "\\.\MVObSrvr1": the live one when the machine setting
// "ProcDetWatchMounts" names mounts to watch, else the scripted one.
#pragma once

#include "platform/devices/ProcDet.h"

#include <memory>
#include <string>

// The backend for a device being opened now; an error code when none can serve.
DWORD CreateProcDetBackend(std::unique_ptr<IProcDetBackend>& backend);
// Whether the backend that an open would choose can serve on this machine
// (ERROR_SUCCESS), else the reason: its code, a line in the device log, and the text from
// GetProcDetBackendProblem.
DWORD ProcDetBackendAvailable();
// Why the last ProcDetBackendAvailable of this program failed (empty after a success).
std::string GetProcDetBackendProblem();
