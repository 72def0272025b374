// Suspending and resuming the processes of record texts after the user's confirmation,
// and the message for a host action that failed.
#pragma once

#include "console/registration/RegistrationHost.h"
#include "platform/base/Types.h"

#include <string>
#include <vector>

class CQuillorvaneDoc;

// Entries that are no process records are dropped first. Suspend asks in the files prompt;
// resume in the resume prompt, which can also put the processes into an allow rule.
// Processes already current are not resumed. FALSE when none was left or the user
// declined.
BOOL SuspendResumeProcesses(CQuillorvaneDoc& doc, IRegistrationHost& host,
                            std::vector<std::string> entries, BOOL suspend);
// The same with the default host.
BOOL SuspendResumeProcesses(CQuillorvaneDoc& doc, std::vector<std::string> entries, BOOL suspend);

// "Access denied!", "Invalid handle!" or the code in the general text.
void ShowActionError(DWORD code);
