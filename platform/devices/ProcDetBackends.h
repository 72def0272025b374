// The choice of the backend behind "\\.\MVObSrvr1". Only the scripted one exists so far;
// the live one will be chosen by a machine setting naming the mounts to watch.
#pragma once

#include "platform/devices/ProcDet.h"

#include <memory>

// The backend for a device being opened now; an error code when none can serve.
DWORD CreateProcDetBackend(std::unique_ptr<IProcDetBackend>& backend);
// Whether the backend that an open would choose can serve on this machine
// (ERROR_SUCCESS), else the reason.
DWORD ProcDetBackendAvailable();
