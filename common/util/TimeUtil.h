// Time differences and durations in the system's int units: 64-bit arithmetic, results
// clamped to the signed 32-bit range.
#pragma once

#include "platform/base/Types.h"

// A 100-nanosecond count in FILETIME form as whole seconds, rounded to the nearest.
INT FileTimeToSeconds(const FILETIME& duration);
// a minus b in milliseconds, rounded by adding 5 tenths before the truncating division
// (so 1 ms later gives 1, 1 ms earlier 0, 2 ms earlier -1).
INT SystemTimeDiffMs(const SYSTEMTIME& a, const SYSTEMTIME& b);
INT FileTimeDiffMs(const FILETIME& a, const FILETIME& b);
// a minus b in 100-nanosecond units (for ordering).
INT FileTimeDiff(const FILETIME& a, const FILETIME& b);
