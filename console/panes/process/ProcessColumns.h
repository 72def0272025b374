// The cell texts of the process panes that are more than a field, and the comparisons the
// panes sort their rows with. A comparison gets the records of two rows (CProcessImage or
// CProcess pointers as item data) and the pane's descending flag, and gives the ascending
// result, negated when the flag is set. None has a second key.
#pragma once

#include "platform/base/Types.h"

#include <string>

class CProcess;

// The "Allowed by" text of the current pane and the "Blocked by" text of the suspended one.
std::string AllowedByText(const std::string& allowedBy);
std::string BlockedByText(const std::string& blockedBy);

int CompareFileName(LPARAM a, LPARAM b, LPARAM descending);
int CompareFullPath(LPARAM a, LPARAM b, LPARAM descending);
int CompareRuleList(LPARAM a, LPARAM b, LPARAM descending);
int CompareChecksum(LPARAM a, LPARAM b, LPARAM descending);
// The process comparisons expect CProcess records.
int ComparePid(LPARAM a, LPARAM b, LPARAM descending);
int CompareTimestamp(LPARAM a, LPARAM b, LPARAM descending);
int CompareProcessName(LPARAM a, LPARAM b, LPARAM descending);
int CompareUser(LPARAM a, LPARAM b, LPARAM descending);
int CompareParent(LPARAM a, LPARAM b, LPARAM descending);
int CompareCommandLine(LPARAM a, LPARAM b, LPARAM descending);
int CompareAllowedBy(LPARAM a, LPARAM b, LPARAM descending);
// The suspended pane's "Blocked by" column, by the text it shows.
int CompareBlockedBy(LPARAM a, LPARAM b, LPARAM descending);
