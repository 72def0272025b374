// The error text: entries in order, growth in 1024-byte steps, clearing, the system form,
// one text per thread and its cap.
#include "libs/brennuk/Brennuk.h"
#include "libs/brennuk/ErrorText.h"
#include "platform/base/Errors.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>

TEST(BrennukErrorText, EntriesAppendInOrderAndClearToEmpty)
{
    BK32ClearErrorBuffer();
    EXPECT_STREQ(BK32GetLastError(), "");
    EXPECT_EQ(BK32SetLastError("a"), 1);
    EXPECT_EQ(BK32SetLastError("b"), 1);
    EXPECT_STREQ(BK32GetLastError(), "\nError: a\nError: b");
    EXPECT_EQ(BK32ClearErrorBuffer(), 1);
    ASSERT_NE(BK32GetLastError(), nullptr);
    EXPECT_STREQ(BK32GetLastError(), "");

    SetLastError(2);
    BK32SetFormatedSystemLastError("t");
    EXPECT_EQ(std::string(BK32GetLastError()), "\nError: t - " + GetErrorText(2) + "\r\n");
}

TEST(BrennukErrorText, GrowsInStepsAndStopsAtItsCap)
{
    BK32ClearErrorBuffer();
    const size_t start = ErrorTextCapacity();
    EXPECT_GE(start, ERROR_TEXT_INITIAL);
    EXPECT_EQ(BK32SetLastError("first"), 1);
    // One entry of 3000 characters needs several steps in one call.
    const std::string big(3000, 'x');
    EXPECT_EQ(BK32SetLastError(big.c_str()), 1);
    EXPECT_EQ(std::string(BK32GetLastError()), "\nError: first\nError: " + big);
    EXPECT_EQ((ErrorTextCapacity() - ERROR_TEXT_INITIAL) % ERROR_TEXT_STEP, 0u);
    EXPECT_GT(ErrorTextCapacity(), 3000u + 22u);

    // Clearing keeps the room.
    const size_t grown = ErrorTextCapacity();
    BK32ClearErrorBuffer();
    EXPECT_EQ(ErrorTextCapacity(), grown);

    // Entries past the cap are refused; what was there stays.
    const std::string chunk(10000, 'y');
    int accepted = 0;
    while (BK32SetLastError(chunk.c_str()) == 1)
        ++accepted;
    EXPECT_EQ(accepted, 6);
    const std::string before = BK32GetLastError();
    EXPECT_EQ(BK32SetLastError(chunk.c_str()), 0);
    EXPECT_EQ(BK32GetLastError(), before);
    EXPECT_LE(ErrorTextCapacity(), ERROR_TEXT_CAP);
    BK32ClearErrorBuffer();
}

TEST(BrennukErrorText, EachThreadHasItsOwnText)
{
    BK32ClearErrorBuffer();
    BK32SetLastError("main");
    std::string other;
    std::thread t(
        [&]
        {
            BK32SetLastError("worker");
            other = BK32GetLastError();
        });
    t.join();
    EXPECT_EQ(other, "\nError: worker");
    EXPECT_STREQ(BK32GetLastError(), "\nError: main");
}
