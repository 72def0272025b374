/*
 * Reads the console's arguments one at a time into the fields of CQVCmdLine. A flag is remembered
 * in m_cOption, and the next plain argument is taken as its value and clears it, so the order of
 * the arguments matters. A plain argument with no pending option, or after a flag that takes no
 * value, becomes the host.
 */
#include "console/shell/QVCmdLine.h"

#include <cstdlib>

namespace
{
// A decimal number as the C library's %lu reads it: 0 when none.
DWORD ParseNumber(const std::string& text)
{
    return static_cast<DWORD>(std::strtoul(text.c_str(), nullptr, 10));
}

// "%lu:%c:%lu": the fields that are there, in order; the rest keep their defaults.
void ParseProcessParam(const std::string& text, CQVCmdLine& line)
{
    // For example, "1234:u:13107300" gives process 1234, command 'u' and, as 13107300 is 200 *
    // 65536 + 100, the position X 100 and Y 200.
    const char* at = text.c_str();
    char* end = nullptr;
    const unsigned long pid = std::strtoul(at, &end, 10);
    if (end == at)
        return;
    line.m_dwPid = static_cast<DWORD>(pid);
    if (*end != ':' || end[1] == '\0')
        return;
    line.m_cCommand = end[1];
    // end[1] was checked not to be the terminator, so end + 2 is at most the terminator itself and
    // may be read.
    at = end + 2;
    if (*at != ':')
        return;
    ++at;
    const unsigned long position = std::strtoul(at, &end, 10);
    if (end == at)
        return;
    line.m_nPosX = static_cast<WORD>(position & 0xFFFF);
    line.m_nPosY = static_cast<WORD>((position >> 16) & 0xFFFF);
}
} // namespace

HWND GetTopParentWindow(HWND hwnd)
{
    // A chain longer than any real one means a loop.
    for (int depth = 0; depth < 64; ++depth)
    {
        const HWND parent = GetParent(hwnd);
        if (parent == 0 || parent == hwnd)
            break;
        hwnd = parent;
    }
    // Also reached when the 64 steps are used up; the result is then the window the walk had got
    // to.
    return hwnd;
}

void CQVCmdLine::ParseParam(const std::string& argument)
{
    if (!argument.empty() && (argument[0] == '/' || argument[0] == '-'))
    {
        // Just the first letter counts and the rest of the flag is ignored. The flags tested here
        // take effect at once, even if no value follows.
        m_cOption = argument.size() > 1 ? argument[1] : '\0';
        if (m_cOption == 'F')
            m_bCheckFiles = TRUE;
        else if (m_cOption == 'Z')
            m_bSetupOrExit = TRUE;
        else if (m_cOption == 'P')
            m_bPasswordRefused = TRUE;
        return;
    }
    const char option = m_cOption;
    m_cOption = 0;
    switch (option)
    {
    case 'D':
        m_strDebug = argument;
        break;
    case 'P':
        // Dropped: the login asks for it.
        break;
    case 'U':
        m_strUser = argument;
        break;
    case 'Y':
        if (argument == "NoTaskbar")
            m_bNoTaskbar = TRUE;
        else if (argument == "CrashDetected")
            m_bCrashDetected = TRUE;
        else if (argument == "DebugLoadCurrent")
            m_bDebugLoadCurrent = TRUE;
        break;
    case 'Z':
    {
        const LONG mode = static_cast<LONG>(ParseNumber(argument));
        // "/Z 20" gives mode 20, while "/Z 25" or a text without a number gives the default of 40.
        m_nShieldMode = mode == 10 || mode == 20 || mode == 30 ? mode : CMDLINE_DEFAULT_SHIELD_MODE;
        break;
    }
    case 'h':
    {
        m_hParentWnd = ParseNumber(argument);
        if (m_hParentWnd && GetParent(m_hParentWnd))
            m_hParentWnd = GetTopParentWindow(m_hParentWnd);
        break;
    }
    case 'm':
        m_hNotifyWnd = ParseNumber(argument);
        break;
    case 'p':
        ParseProcessParam(argument, *this);
        break;
    default:
        m_strHost = argument;
        break;
    }
}

void CQVCmdLine::ParseCommandLine(const std::vector<std::string>& arguments)
{
    for (const std::string& argument : arguments)
        ParseParam(argument);
}
