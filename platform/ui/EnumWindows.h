// EnumWindows over the top-level windows of the machine: this process's own and those of
// every other process on the message bus that accepts the caller (its own user's programs;
// every user's for root).
#pragma once

#include "platform/ui/Window.h"

#include <functional>
#include <string>

// One top-level window as EnumWindows shows it, with what GetWindowThreadProcessId,
// GetClassName, GetWindowText, GetWindowLong(GWL_STYLE) and GetWindowRect would give.
struct CEnumWindowInfo
{
    HWND hwnd = 0;
    DWORD pid = 0;
    std::string className;
    std::string text;
    DWORD style = 0;
    RECT rect{}; // screen coordinates, frame included
};

// Called once per window; FALSE ends the enumeration.
using WNDENUMPROC = std::function<BOOL(const CEnumWindowInfo& window)>;

// EnumWindows: this process's windows first, then those of the other processes (a process
// that does not answer within two seconds is passed over). TRUE when every window was
// given; FALSE when the callback ended it (the last error is what the callback left), and
// FALSE with the last error when the machine's message bus cannot be reached.
BOOL EnumWindows(const WNDENUMPROC& proc);
