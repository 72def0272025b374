#include "platform/rpc/RpcReadSpin.h"

#include <atomic>
#include <gtest/gtest.h>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

TEST(RpcReadSpinTest, AStreamWhosePeerDoesNotAnswerStopsSpinningAndTriesAgainLater)
{
    CRpcReadSpin spin;
    int asked = 0;
    auto never = [&]
    {
        ++asked;
        return false;
    };
    // Each miss halves the spin, down to none.
    int misses = 0;
    while (spin.Budget().count() > 0)
    {
        ASSERT_FALSE(spin.Spin(never));
        ASSERT_LT(++misses, 10) << "the spin must end";
    }
    EXPECT_GT(asked, 0);
    const int before = asked;
    for (unsigned i = 1; i < CRpcReadSpin::RETRY_AFTER; ++i)
        EXPECT_FALSE(spin.Spin(never));
    EXPECT_EQ(asked, before) << "a stream that does not spin asks nothing";
    // Then it tries once more, and a peer that answers now has it spin again.
    EXPECT_TRUE(spin.Spin([] { return true; }));
    EXPECT_GE(spin.Budget(), CRpcReadSpin::SHORTEST);
}

TEST(RpcReadSpinTest, APeerThatAnswersAtOnceKeepsAShortSpin)
{
    CRpcReadSpin spin;
    int asked = 0;
    // Each look takes a microsecond of its own clock, whatever the machine's load.
    std::chrono::steady_clock::time_point clock{};
    const auto now = [&] { return clock += std::chrono::microseconds(1); };
    for (int i = 0; i < 100; ++i)
        EXPECT_TRUE(spin.Spin(
            [&]
            {
                // Answers at the third look.
                return ++asked % 3 == 0;
            },
            now));
    EXPECT_GE(spin.Budget(), CRpcReadSpin::SHORTEST);
    EXPECT_LE(spin.Budget(), CRpcReadSpin::LONGEST);
    EXPECT_EQ(asked, 300);
}

TEST(RpcReadSpinTest, NoMoreThreadsSpinAtOnceThanTheLimit)
{
    const unsigned limit = CRpcReadSpin::SpinnerLimit();
    ASSERT_GE(limit, 1u);
    std::latch spinning(limit);
    std::atomic<bool> release{false};
    std::vector<std::thread> spinners;
    // Each allowed spinner stays inside its first look until released.
    for (unsigned i = 0; i < limit; ++i)
        spinners.emplace_back(
            [&]
            {
                CRpcReadSpin spin;
                EXPECT_TRUE(spin.Spin(
                    [&]
                    {
                        spinning.count_down();
                        while (!release)
                            std::this_thread::yield();
                        return true;
                    }));
            });
    spinning.wait();
    CRpcReadSpin extra;
    int asked = 0;
    EXPECT_FALSE(extra.Spin(
        [&]
        {
            ++asked;
            return true;
        }));
    EXPECT_EQ(asked, 0) << "one spinner more than the limit reads blocking at once";
    release = true;
    for (auto& t : spinners)
        t.join();
    // Once they are done, it spins again.
    EXPECT_TRUE(extra.Spin([] { return true; }));
}

// Threads waiting for the answers of their calls: up to the limit a read spins, beyond it
// none does (their servers are busy answering many), and it spins again once they have had
// their answers.
TEST(RpcReadSpinTest, NoReadSpinsWhileMoreCallsWaitForTheirAnswersThanTheLimit)
{
    const unsigned limit = CRpcReadSpin::SpinnerLimit();
    const auto asks = [](CRpcReadSpin& spin)
    {
        int asked = 0;
        spin.Spin(
            [&]
            {
                ++asked;
                return true;
            });
        return asked;
    };
    CRpcReadSpin spin;
    std::vector<std::unique_ptr<CRpcReadSpin::CWaiting>> waiting;
    for (unsigned i = 0; i < limit; ++i)
        waiting.push_back(std::make_unique<CRpcReadSpin::CWaiting>());
    EXPECT_EQ(1, asks(spin)) << limit << " calls wait";
    waiting.push_back(std::make_unique<CRpcReadSpin::CWaiting>());
    EXPECT_EQ(0, asks(spin)) << limit + 1 << " calls wait";
    waiting.pop_back();
    EXPECT_EQ(1, asks(spin)) << "one call has had its answer";
}
