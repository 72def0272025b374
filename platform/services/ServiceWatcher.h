// The layer's own manager starts an own-process service's program under a watcher: a small
// process of its own that outlives whoever started the service, waits for the program
// through a pidfd and writes into the service's state record how it ended, also when it was
// killed. The layer's own.
#pragma once

#include "platform/base/Types.h"

#include <string>
#include <vector>

struct CServiceLaunch
{
    std::string program;           // the Linux file to run
    std::vector<std::string> argv; // argv[0] included
    std::vector<std::string> environment;
    std::string statePath;  // the service's state record
    std::string outputPath; // receives standard output and error (empty: /dev/null)
};

// Starts the program as its own session under a new watcher. On success pid names the
// running program (its image is in place) and TRUE; FALSE with the last error of the start
// (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_BAD_EXE_FORMAT, ...).
//
// When the program ends, the watcher takes the record's lock and, unless the record is no
// longer the program's or the program reported its own stop, records it stopped: exit code
// 0 when it was asked to stop (STOP_PENDING) and ended with 0 or SIGTERM, else
// ERROR_PROCESS_ABORTED with the program's exit status (128 + signal) as the specific code.
BOOL LaunchWatchedService(const CServiceLaunch& launch, DWORD& pid);

// The environment a service gets: a fixed search path, the machine root, and the
// sanitizer and locale settings of the caller (the program itself has none of the caller's
// environment beyond these).
std::vector<std::string> ServiceEnvironment();
