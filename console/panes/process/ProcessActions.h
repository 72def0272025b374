// What the process panes hand to the console's action roads: suspending and resuming the
// processes of record texts, and the message for a failed host action.
#pragma once

#include "platform/base/Types.h"

#include <string>
#include <vector>

class CQuillorvaneDoc;

// Suspends or resumes the processes of the entries (process record texts) after asking;
// processes already current are not resumed. FALSE when none was left or the user
// declined.
BOOL SuspendResumeProcesses(CQuillorvaneDoc& doc, std::vector<std::string> entries, BOOL suspend);
// "Access denied!", "Invalid handle!" or the code in the general text.
void ShowActionError(DWORD code);
