/*
 * Runs the installation check for the chosen program and starts its log where it has one. The
 * order differs by program, because a refusal must have somewhere to go: the log for the service,
 * ShowError for the others.
 */
#include "common/registry/ProgramStart.h"

#include "common/log/Log.h"
#include "common/registry/InstallationCheck.h"

#include <cstdio>
#include <string>

namespace
{
constexpr const char* PROGRAM_NAME = "Quillorvane";

// The service's log is its own; the console and the notification centre of every user
// share theirs.
void StartLog(const char* logName, EObjectAccess access)
{
    // A failed log start is only reported on stderr; it does not change the exit code.
    std::string reason;
    if (!LogInit(PROGRAM_NAME, logName, nullptr, &reason, access))
        std::fprintf(stderr, "Failed to initialize log. Reason: \n\"%s\"\n", reason.c_str());
}
} // namespace

int RunProgramStart(EProgram program)
{
    // Starts as a refusal, so a value that matches no case ends with exit code 1.
    BOOL passed = FALSE;
    switch (program)
    {
    case EProgram::Service:
        // The log must be running first, as OWNER_LOG_ONLY sends the refusal there.
        StartLog("QuillorvaneSrv", EObjectAccess::Creator);
        passed = CheckApplicationPath(OWNER_LOG_ONLY, nullptr);
        break;
    case EProgram::Console:
        passed = CheckApplicationPath(OWNER_NONE, nullptr);
        // A refused program does not open the shared log.
        if (passed)
            StartLog(nullptr, EObjectAccess::Installation);
        break;
    case EProgram::Tray:
        passed = CheckApplicationPath(OWNER_NONE, "QVTray");
        break;
    case EProgram::NotificationCentre:
        passed = CheckApplicationPath(OWNER_NONE, "QVProcs");
        if (passed)
            StartLog(nullptr, EObjectAccess::Installation);
        break;
    }
    return passed ? 0 : 1;
}
