/*
 * Checks the thread report behind the log window: how time spans are written, whether thread times
 * can be read, and which lines the report holds. For the report a live worker is kept inside a
 * traced lock while the lines are built, so that its name and its lock must both appear.
 */
#include "common/threads/ThreadApi.h"
#include "platform/base/Errors.h"
#include "platform/sync/Wait.h"
#include "common/threads/TracedLock.h"
#include "service/logwindow/ThreadInfo.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
// Splits a count of 100-nanosecond units into the low and high halves of a FILETIME. The longest
// case below, 3635996000000 units, has 846 in the high half.
FILETIME Span(ULONGLONG units)
{
    return {static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
}

TEST(ThreadInfo, TimesAreRoundedToSeconds)
{
    // Half a second rounds up: 14999999 units give 1 second and 15000000 give 2. In the last case
    // 100:59:59.6 carries through to 101:00:00, and the hours do not wrap into days.
    const struct
    {
        ULONGLONG units;
        const char* text;
    } cases[] = {
        {3725ULL * 10000000, "1:02:05"},
        {0, "0:00:00"},
        {14999999, "0:00:01"},
        {15000000, "0:00:02"},
        {(100ULL * 3600 + 59 * 60 + 59) * 10000000 + 6000000, "101:00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatTimeSpan(Span(c.units)), c.text) << c.units;
}

TEST(ThreadInfo, OwnThreadTimesCanBeRead)
{
    MvxThreadApiInit();
    FILETIME k, u;
    EXPECT_TRUE(GetThreadTimes(static_cast<DWORD>(::gettid()), &k, &u));
    // This id is far above any that Linux hands out, so no such thread can exist.
    EXPECT_FALSE(GetThreadTimes(0x7FFFFFF0u, &k, &u));
}

TEST(ThreadInfo, ReportListsNamedThreadsWithTheirLocks)
{
    MvxThreadApiInit();
    // Static, so the thread function can use them without a capture.
    static CCriticalSection section;
    static CEvent entered(TRUE, FALSE), release(TRUE, FALSE);
    CMVThread* worker = BeginWorkerThread(
        [](void*) -> UINT
        {
            // Taken before entered is set, so once the test sees the event the lock is surely
            // held, and it stays held until release.
            MV_TRACED_LOCK(section, "m_csSample");
            entered.Set();
            WaitForSingleObject(release, INFINITE);
            return 0;
        },
        nullptr, "Sampler");
    ASSERT_NE(worker, nullptr);
    ASSERT_EQ(WaitForSingleObject(entered, 5000), WAIT_OBJECT_0);
    const std::vector<std::string> lines = BuildThreadInfoLines();
    // The worker is released and ended before the checks, so a failing one cannot leave it
    // blocked.
    release.Set();
    worker->WaitForEnd(5000);
    delete worker;

    ASSERT_GE(lines.size(), 3u);
    // Only the thread lines begin with "K="; the lock lines between them must not count towards
    // the total.
    EXPECT_EQ(lines.back(), "(" + std::to_string(std::count_if(lines.begin(), lines.end(),
                                                              [](const std::string& l)
                                                              { return l.rfind("K=", 0) == 0; })) +
                                " threads)");
    auto sampler = std::find_if(lines.begin(), lines.end(), [](const std::string& l)
                                { return l.find("\tSampler\tS=") != std::string::npos; });
    ASSERT_NE(sampler, lines.end());
    EXPECT_EQ(sampler->rfind("K=", 0), 0u);
    EXPECT_NE(sampler->find(", U="), std::string::npos);
    EXPECT_NE(sampler->find("\t0x"), std::string::npos);
    // The lock line must directly follow its thread's line, so the next element has to exist
    // before it is read.
    ASSERT_NE(sampler + 1, lines.end());
    EXPECT_EQ(*(sampler + 1), "Entered: m_csSample");
}
} // namespace
