// Which process records wait for a decision (the tray and the notification centre agree on
// it): BLOCKED or SUSPENDED, or RUNNING with a program file that changed (valid-checksum
// flag 0).
#pragma once

#include "platform/base/Types.h"

#include <string_view>

// Reads the three fields the tray needs from a process record text by their tab index:
// 2 the valid-checksum flag (any number but 0 is 1), 7 the pid (empty or zeros give 0; a
// text that is no number gives -1 and FALSE), 9 the status (one of the five status words
// without regard to case; any other text gives FALSE). Fields after 9 are not read. Each
// output may be nullptr.
BOOL ParseProcessRecord(std::string_view record, int* status, BOOL* validChecksum, DWORD* pid);

// The relevance rule above.
bool IsPendingState(int status, BOOL validChecksum);
// ParseProcessRecord and the relevance rule; a record it refuses is not pending.
bool IsPendingRecord(std::string_view record);
