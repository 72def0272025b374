// A request a device completes later: its result once, its event set, its waiters woken.
#include "WaitUntil.h"

#include "platform/base/Errors.h"
#include "platform/devices/DeviceIo.h"
#include "platform/sync/Wait.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace
{
struct CWaitCase
{
    const char* what;
    int waiters;          // threads waiting for the result
    bool completedBefore; // completed before anyone waits
};

class IoRequestTest : public ::testing::TestWithParam<CWaitCase>
{
};

TEST_P(IoRequestTest, EveryWaiterGetsTheFirstResultAndTheEventIsSet)
{
    const auto& c = GetParam();
    CEvent done(TRUE, FALSE);
    char out[8];
    CIoRequest request(out, sizeof out, &done);
    DWORD rc = 0, bytes = 0;
    EXPECT_FALSE(request.Result(false, &rc, &bytes)) << c.what;
    if (c.completedBefore)
        request.Complete(ERROR_SUCCESS, 5);
    std::atomic<int> started{0}, woken{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < c.waiters; ++i)
        threads.emplace_back(
            [&]
            {
                DWORD e = 99, b = 0;
                ++started;
                if (request.Result(true, &e, &b) && e == ERROR_SUCCESS && b == 5)
                    ++woken;
            });
    ASSERT_TRUE(WaitUntil([&] { return started.load() == c.waiters; })) << c.what;
    if (!c.completedBefore)
    {
        EXPECT_EQ(woken.load(), 0) << c.what;
        request.Complete(ERROR_SUCCESS, 5);
    }
    // A later completion changes nothing.
    request.Complete(ERROR_OPERATION_ABORTED, 0);
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(woken.load(), c.waiters) << c.what;
    ASSERT_TRUE(request.Result(false, &rc, &bytes));
    EXPECT_EQ(rc, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(bytes, 5u);
    EXPECT_EQ(WaitForSingleObject(done, 0), WAIT_OBJECT_0) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Waits, IoRequestTest,
                         ::testing::Values(CWaitCase{"completed before the wait", 1, true},
                                           CWaitCase{"one waiter asleep", 1, false},
                                           CWaitCase{"several waiters asleep", 4, false},
                                           CWaitCase{"nobody waits", 0, false}),
                         [](const auto& info) { return std::to_string(info.index); });

TEST(IoRequest, AResultLookedAtOnceTheEventIsSetIsComplete)
{
    // A reader that waits for the event and then asks without waiting must find the result:
    // an auto-reset event, once taken, never comes again for the same request.
    int incomplete = 0;
    for (int i = 0; i < 2000; ++i)
    {
        CEvent done(FALSE, FALSE);
        char out[1];
        CIoRequest request(out, sizeof out, &done);
        std::thread completer([&] { request.Complete(ERROR_SUCCESS, 1); });
        ASSERT_EQ(WaitForSingleObject(done, 10000), WAIT_OBJECT_0);
        DWORD e = 0, b = 0;
        incomplete += request.Result(false, &e, &b) ? 0 : 1;
        completer.join();
    }
    EXPECT_EQ(incomplete, 0);
}

TEST(IoRequest, ManyCompletionsRaceNoWaiterToSleepForEver)
{
    // A completion that comes just as a waiter goes to sleep must still wake it.
    for (int i = 0; i < 2000; ++i)
    {
        char out[1];
        CIoRequest request(out, sizeof out, nullptr);
        std::thread waiter(
            [&]
            {
                DWORD e = 0, b = 0;
                request.Result(true, &e, &b);
            });
        request.Complete(ERROR_SUCCESS, 1);
        waiter.join();
    }
}
} // namespace
