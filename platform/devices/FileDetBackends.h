// The choice of the backend behind "\\.\MVFileSv2": the live one when the machine setting
// "FileDetBackend" is "live", else the scripted one.
#pragma once

#include "platform/devices/FileDet.h"

#include <memory>
#include <string>

constexpr const char* FILEDET_BACKEND_SETTING = "FileDetBackend";

// Whether the setting asks for the live backend.
bool IsFileDetLive();
// The backend for a device being opened now.
DWORD CreateFileDetBackend(std::unique_ptr<IFileDetBackend>& backend);
// Whether the backend that an open would choose can serve on this machine
// (ERROR_SUCCESS), else the reason: its code, a line in the device log, and the text from
// GetFileDetBackendProblem.
DWORD FileDetBackendAvailable();
// Why the last FileDetBackendAvailable of this program failed (empty after a success).
std::string GetFileDetBackendProblem();
