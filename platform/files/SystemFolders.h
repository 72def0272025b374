// The Windows and system folders of the machine and the running program's own file.
#pragma once

#include "platform/base/Types.h"

#include <string>

// GetWindowsDirectory: setting "WindowsFolder" (default: the machine root's "Windows"
// folder as a Windows path). Returns the length without the NUL, or the size needed
// (with the NUL) when the buffer is too small; 0 on failure.
UINT GetWindowsDirectory(char* buffer, UINT size);
// GetSystemDirectory: setting "SystemFolder" (default: the Windows folder's "system32").
UINT GetSystemDirectory(char* buffer, UINT size);
std::string GetWindowsFolder();
std::string GetSystemFolder();

// GetModuleFileName of the running program: its Windows path (with ".exe"). Returns the
// characters copied; a path that does not fit is cut, the result is the size and the last
// error ERROR_INSUFFICIENT_BUFFER; 0 on failure.
DWORD GetModuleFileName(char* buffer, DWORD size);
std::string GetModuleFileNameString();
// The running program's Linux file (/proc/self/exe).
std::string GetModuleLinuxPath();
