#include "common/util/TimeUtil.h"

#include "platform/base/Clock.h"

#include <climits>

namespace
{
INT Clamp(__int128 v)
{
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<INT>(v);
}

// The difference of two FILETIME counts; 128 bits, so that no pair of counts overflows.
__int128 Diff(const FILETIME& a, const FILETIME& b)
{
    return static_cast<__int128>(FileTimeToU64(a)) - static_cast<__int128>(FileTimeToU64(b));
}

// 100-nanosecond units to milliseconds: to tenths of a millisecond, then 5 added and
// divided by 10 (C++ division truncates toward zero, also for negative differences).
INT HundredNsToMs(__int128 d)
{
    return Clamp((d / 1000 + 5) / 10);
}
} // namespace

INT FileTimeToSeconds(const FILETIME& duration)
{
    const __int128 v = FileTimeToU64(duration);
    return Clamp((v / 1000000 + 5) / 10);
}

INT SystemTimeDiffMs(const SYSTEMTIME& a, const SYSTEMTIME& b)
{
    FILETIME fa, fb;
    SystemTimeToFileTime(&a, &fa);
    SystemTimeToFileTime(&b, &fb);
    return HundredNsToMs(Diff(fa, fb));
}

INT FileTimeDiffMs(const FILETIME& a, const FILETIME& b)
{
    return HundredNsToMs(Diff(a, b));
}

INT FileTimeDiff(const FILETIME& a, const FILETIME& b)
{
    return Clamp(Diff(a, b));
}
