// Starting programs from a Windows command line.
#pragma once

#include "platform/base/Types.h"
#include "platform/process/ProcessHandle.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the child gets besides its command line (STARTUPINFO and the environment and
// folder arguments of CreateProcess).
struct CStartupInfo
{
    // Descriptors that become the child's standard input, output and error; -1 passes on
    // the caller's own.
    int stdInput = -1;
    int stdOutput = -1;
    int stdError = -1;
    // The child's current folder as a Windows path; empty: the caller's.
    std::string currentDirectory;
    // "NAME=value" entries; nullopt: the caller's environment.
    std::optional<std::vector<std::string>> environment;
    // bInheritHandles: false closes every descriptor above the standard three in the child.
    bool inheritHandles = true;
};

// CreateProcess: runs the program file applicationName (a full Windows path; when empty,
// the command line's first token, which must then be one) with the arguments that
// CommandLineToArgv splits the command line into. There is no search-path lookup: a
// name that is not a full path fails with ERROR_BAD_PATHNAME, a missing file with
// ERROR_FILE_NOT_FOUND, one that cannot run with ERROR_ACCESS_DENIED or
// ERROR_BAD_EXE_FORMAT. The first argument the program sees is the Linux path of the
// command line's first token when that token is a Windows path on a drive. On success
// `process` is a handle to the child with every right; it reaps the child when it ends.
BOOL CreateProcess(std::string_view applicationName, std::string_view commandLine,
                   const CStartupInfo& startup, CProcessHandle& process);
