// The start that every program runs until its own start-up takes over: the log module
// for the programs that log, then the installation check.
#pragma once

enum class EProgram
{
    Service,            // QuillorvaneSrv: log "QuillorvaneSrv"; the refusal goes to the log
    Console,            // Quillorvane: check first, then log "Quillorvane"
    Tray,               // QVTray: check with caption "QVTray"; no log
    NotificationCentre, // QVProcs: check with caption "QVProcs", then log "Quillorvane"
};
// Frontwin, which shows and writes nothing, has no installation check.

// The program's exit code: 0 when the installation check passed, 1 otherwise.
int RunProgramStart(EProgram program);
