// Starting a program as another user (the interactive user of the desktop), from a
// Windows command line, as a service starts programs on the user's desktop.
#pragma once

#include "platform/base/Types.h"
#include "platform/process/CreateProcess.h"
#include "platform/process/ShellUser.h"

#include <string>
#include <vector>

// CreateProcessAsUser: CreateProcess (the same command-line and path rules, no search-path
// lookup) with the user's identity: uid, gid and the user's groups. The environment is the
// user's own (HOME, USER, LOGNAME, SHELL, a fixed PATH) plus startup.environment's entries
// when given; the current folder is startup's or the user's home. Needs root for another
// user (ERROR_ACCESS_DENIED otherwise).
BOOL CreateProcessAsUser(const CShellUser& user, std::string_view applicationName,
                         std::string_view commandLine, const CStartupInfo& startup,
                         CProcessHandle& process);

// The environment CreateProcessAsUser gives the user's program (before startup's entries).
std::vector<std::string> UserEnvironment(const CShellUser& user);
