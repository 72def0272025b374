// Starting programs on the user's desktop for the service: on the input desktop (as the
// service itself, on the session's display) or as the shell user, from a full path with
// an argument vector, optionally waiting until the new program is idle for input.
#pragma once

#include "platform/process/ShellUserProcess.h"

#include <functional>
#include <string>
#include <vector>

// Where the desktop session comes from: the service's start-up sets its session model.
// Without a source the machine's: the shell user of FindShellUser on the display of the
// active graphical session (FindShellDisplay) with the user's authority file when there is
// one, else on the process's own display.
using DESKTOP_SESSION_SOURCE = std::function<CDesktopSession()>;
void SetDesktopSessionSource(DESKTOP_SESSION_SOURCE source);
CDesktopSession GetDesktopSession();

// A process without a display of its own (the service) takes the desktop session's, so that
// the GUI thread it starts next opens its windows there: DISPLAY and XAUTHORITY are set.
// TRUE when the process has a display now; FALSE when there is none (windows are then drawn
// offscreen). Call it before the GUI thread and other threads start (it changes the
// environment).
BOOL UseDesktopSessionDisplay();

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
