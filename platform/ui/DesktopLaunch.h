// Starting programs on the user's desktop for the service: on the input desktop (as the
// service itself, on the session's display) or as the shell user, from a full path with
// an argument vector, optionally waiting until the new program is idle for input.
#pragma once

#include "platform/process/ShellUserProcess.h"

#include <functional>
#include <string>
#include <vector>

// Where the desktop session comes from: the service's start-up sets its session model.
// Without a source the shell user of FindShellUser counts, with no display.
using DESKTOP_SESSION_SOURCE = std::function<CDesktopSession()>;
void SetDesktopSessionSource(DESKTOP_SESSION_SOURCE source);
CDesktopSession GetDesktopSession();

// CreateProcessOnInputDesktop: runs program (a full Windows path) with args as the caller,
// with the caller's environment on the session's display (DISPLAY and XAUTHORITY). With
// waitMs, waits at most that long for the program to be idle for input (WaitForInputIdle).
// FALSE with the last error of CreateProcess.
BOOL CreateProcessOnInputDesktop(const std::string& program, const std::vector<std::string>& args,
                                 DWORD waitMs);
// CreateProcessAsShellUser: the same as the session's user (CreateProcessAsSessionUser):
// never as the service's own identity.
BOOL CreateProcessAsShellUser(const std::string& program, const std::vector<std::string>& args,
                              DWORD waitMs);
