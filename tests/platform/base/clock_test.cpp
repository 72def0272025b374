/*
 * Converts times between FILETIME and calendar fields, shifts them between UTC and local time, and
 * checks the clock and the last-error code that the platform functions read. The fixed dates are
 * built into a FILETIME and broken down again, so both directions are tested together. The time
 * zone and the clock are shared by the whole process, so the tests that change them put them back
 * at their end.
 */
#include "platform/base/Clock.h"
#include "platform/base/Errors.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <thread>

TEST(FileTime, BreaksDownAndBuildsBack)
{
    // The weekday is kept apart because the input leaves it at 0 and the conversion must work it
    // out. Sunday is 0, so Thursday, 1 January 1970, gives 4.
    struct Row
    {
        SYSTEMTIME st;
        WORD dayOfWeek;
    } rows[] = {
        {{1601, 1, 0, 1, 0, 0, 0, 0}, 1},
        {{1970, 1, 0, 1, 0, 0, 0, 0}, 4},
        {{2000, 2, 0, 29, 23, 59, 59, 999}, 2},
        {{2004, 5, 0, 6, 12, 30, 15, 250}, 4},
        {{2026, 12, 0, 31, 0, 0, 1, 0}, 4},
    };
    for (const auto& r : rows)
    {
        FILETIME ft;
        ASSERT_TRUE(SystemTimeToFileTime(&r.st, &ft)) << r.st.wYear;
        SYSTEMTIME back;
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
        EXPECT_EQ(back.wYear, r.st.wYear);
        EXPECT_EQ(back.wMonth, r.st.wMonth);
        EXPECT_EQ(back.wDay, r.st.wDay);
        EXPECT_EQ(back.wHour, r.st.wHour);
        EXPECT_EQ(back.wMinute, r.st.wMinute);
        EXPECT_EQ(back.wSecond, r.st.wSecond);
        EXPECT_EQ(back.wMilliseconds, r.st.wMilliseconds);
        EXPECT_EQ(back.wDayOfWeek, r.dayOfWeek) << r.st.wYear;
    }
    FILETIME epoch;
    SYSTEMTIME unix{1970, 1, 0, 1, 0, 0, 0, 0};
    SystemTimeToFileTime(&unix, &epoch);
    EXPECT_EQ(FileTimeToU64(epoch), FILETIME_UNIX_EPOCH);
    // 2001 is not a leap year, so 29 February must be refused.
    SYSTEMTIME bad{2001, 2, 0, 29, 0, 0, 0, 0};
    EXPECT_FALSE(SystemTimeToFileTime(&bad, &epoch));
}

TEST(FileTime, LocalTimeFollowsTheZone)
{
    const char* old = std::getenv("TZ");
    // Copied, because setenv may invalidate the pointer getenv returned.
    const std::string saved = old ? old : "";
    // In this notation the sign is reversed: CET-1 lies one hour ahead of UTC. January is thus
    // shifted by 3600 seconds and July, in summer time, by 7200.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    SYSTEMTIME winter{2004, 1, 0, 15, 12, 0, 0, 0}, summer{2004, 7, 0, 15, 12, 0, 0, 0};
    FILETIME w, s, lw, ls, back;
    SystemTimeToFileTime(&winter, &w);
    SystemTimeToFileTime(&summer, &s);
    FileTimeToLocalFileTime(&w, &lw);
    FileTimeToLocalFileTime(&s, &ls);
    EXPECT_EQ(FileTimeToU64(lw) - FileTimeToU64(w), 3600ull * FILETIME_TICKS_PER_SECOND);
    EXPECT_EQ(FileTimeToU64(ls) - FileTimeToU64(s), 7200ull * FILETIME_TICKS_PER_SECOND);
    LocalFileTimeToFileTime(&ls, &back);
    EXPECT_EQ(FileTimeToU64(back), FileTimeToU64(s));
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(Clock, ManualClockDrivesEveryTimeFunction)
{
    // 86400 seconds are one day, so the clock stands at 2 January 1970 with the tick count at 1000
    // ms. Advancing 1500 ms moves both: 1.5 seconds past midnight and 2500 ticks.
    CManualClock clock(UnixTimeToFileTime(86400), 1000);
    SetClock(&clock);
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    EXPECT_EQ(FileTimeToU64(ft), UnixTimeToFileTime(86400));
    clock.Advance(1500);
    SYSTEMTIME st;
    GetSystemTime(&st);
    EXPECT_EQ(st.wDay, 2);
    EXPECT_EQ(st.wSecond, 1);
    EXPECT_EQ(st.wMilliseconds, 500);
    EXPECT_EQ(GetTickCount64(), 2500u);
    SetClock(nullptr);
    GetSystemTimeAsFileTime(&ft);
    EXPECT_GT(FileTimeToU64(ft), UnixTimeToFileTime(1700000000));
}

TEST(LastError, IsKeptPerThread)
{
    SetLastError(ERROR_ACCESS_DENIED);
    // Starts at 1, so the new thread has to deliver the 0 itself.
    DWORD other = 1;
    std::thread([&] { other = GetLastError(); SetLastError(ERROR_MORE_DATA); }).join();
    EXPECT_EQ(other, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(GetErrorText(ERROR_MORE_DATA), "More data is available.");
    EXPECT_EQ(GetErrorText(987654), "Unknown error 987654");
    EXPECT_EQ(Win32ErrorFromErrno(ENOENT), ERROR_FILE_NOT_FOUND);
}
