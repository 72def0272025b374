// The report of the named threads, with their times and held locks.
#pragma once

#include "platform/base/Types.h"

#include <string>
#include <vector>

// GetThreadTimes of a thread of this process (by its id): kernel and user time.
BOOL GetThreadTimes(DWORD threadId, FILETIME* kernel, FILETIME* user);
// "H:MM:SS" of a time span, rounded to seconds.
std::string FormatTimeSpan(const FILETIME& span);
// The lines of the report, the count line last.
std::vector<std::string> BuildThreadInfoLines();
