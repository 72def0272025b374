// The guardian of a program that holds processes (inside the hold layer). A hold belongs to
// the program that made it; when that program ends, SIGKILL included, its guardian - a
// process of its own, the program's image started again in guardian mode before its first
// hold - wakes on the program's pidfd and releases at once every hold the program made that
// no verdict keeps, in every hold folder the program used. So no process stays frozen
// behind a dead program, as the kernel lets the execs go that a dead program's fanotify
// group kept waiting. Holds a verdict keeps stay for the next start to take over.
#pragma once

#include "platform/base/Types.h"

#include <string>
#include <sys/types.h>

// Makes sure a guardian watches this program and knows the folder before a hold is
// recorded there. Quietly does without one when none can be started (the sweep then
// releases the program's holds once it has ended).
void EnsureHoldGuardian(const std::string& folder);

// Releases every hold in the folder that the owner made and no verdict keeps: the
// guardian's work, also done by the sweep for owners that have ended.
void ReleaseHoldsOfOwner(const std::string& folder, DWORD ownerPid, ULONGLONG ownerTicks);

// Whether the process (pid and start ticks) is this program's guardian, known from before the
// guardian runs its image. The program never holds it: frozen, it could release nothing once
// the program ends.
bool IsOwnHoldGuardian(DWORD pid, ULONGLONG startTicks);

// The identity of this program: its pid and start ticks.
std::pair<DWORD, ULONGLONG> OwnHoldIdentity();

// This program's pid, asked of the kernel once per program (a forked child asks anew):
// every hold and release compares it several times.
pid_t HoldProgramPid();
