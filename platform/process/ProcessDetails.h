// Details of a running process: its image path, its command line and its user.
#pragma once

#include "platform/base/Types.h"
#include "platform/process/ProcessHandle.h"

#include <string>

// QueryFullProcessImageName: the Windows path of the process's program file (".exe"
// added as our program files are named). FALSE with ERROR_INVALID_PARAMETER when the
// process has ended, ERROR_ACCESS_DENIED without the right or when the kernel refuses,
// ERROR_PATH_NOT_FOUND when the file lies on no drive.
BOOL QueryFullProcessImageName(const CProcessHandle& process, std::string& path);
// The Windows command line of the process, rebuilt from its argument vector so that
// CommandLineToArgv gives the vector back; an absolute program path in the first argument
// is given as its Windows path. Errors as QueryFullProcessImageName; a process without
// arguments (ended, not yet reaped) has an empty command line.
BOOL QueryProcessCommandLine(const CProcessHandle& process, std::string& commandLine);
// The user SID of the process's token (its effective user).
BOOL GetProcessUserSid(const CProcessHandle& process, std::string& sid);
// The process's user as "\\DOMAIN\name" (two backslashes, domain, backslash, name) over
// the account lookup of its token user: "\\NT AUTHORITY\SYSTEM" for root, the computer
// name and the login name for other users.
BOOL GetProcessUserName(const CProcessHandle& process, std::string& user);
