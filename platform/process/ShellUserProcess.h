// Starting a program as the user of the desktop session (CreateProcessAsUser with the
// shell user's token): the user's uid, primary and supplementary groups, home folder and
// the session's environment (display, runtime folder, session bus).
#pragma once

#include "platform/base/Types.h"
#include "platform/process/CreateProcess.h"
#include "platform/process/ShellUser.h"

#include <optional>
#include <string>
#include <vector>

// The desktop session a program is started into.
struct CDesktopSession
{
    std::optional<CShellUser> user; // nobody at the desktop: none
    std::string display;            // X11 display (":0"); empty when none
    std::string xauthority;         // the authority file for that display
    // The user's runtime folder; empty: /run/user/<uid>. It counts only when it is a folder
    // of the user's that nobody else may enter.
    std::string runtimeFolder;
};

// The environment of the user's program: HOME, USER, LOGNAME, SHELL and PATH of the account,
// the machine root (QV_MACHINE) when the caller has one, DISPLAY and XAUTHORITY of the
// session, XDG_RUNTIME_DIR for a valid runtime folder and DBUS_SESSION_BUS_ADDRESS for the
// user's bus socket in it.
std::vector<std::string> DesktopSessionEnvironment(const CDesktopSession& session);

// Starts program (a full Windows path, no search) with the arguments args as the session's
// user, in the user's home folder (or "/"), with DesktopSessionEnvironment and no descriptor
// of the caller but the standard ones (startup's, -1: the caller's own). Never as root for
// another user: ERROR_NO_SUCH_LOGON_SESSION without a user, ERROR_PRIVILEGE_NOT_HELD when
// the caller may not become the user; ERROR_BAD_PATHNAME, ERROR_FILE_NOT_FOUND,
// ERROR_ACCESS_DENIED, ERROR_BAD_EXE_FORMAT as CreateProcess gives them.
BOOL CreateProcessAsSessionUser(const CDesktopSession& session, const std::string& program,
                                const std::vector<std::string>& args, const CStartupInfo& startup,
                                CProcessHandle& process);

constexpr DWORD ERROR_NO_SUCH_LOGON_SESSION = 1312;
