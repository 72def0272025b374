// The two bounded queues of a connection and their drop rules, with the injectable clock.
#include "service/rpcserver/ClientContext.h"

#include "platform/base/Clock.h"

#include <gtest/gtest.h>
#include <thread>

namespace
{
// Drives one client context directly, without a server, under a manual clock installed as the
// global one. A queue takes texts only while its subscription is open; both queues hold 50, but a
// full process queue loses the new text and a full file queue the oldest. Threads borrow the
// fixture's context by reference, so each test joins them before it ends.
class ClientContextTest : public ::testing::Test
{
  protected:
    ClientContextTest() { SetClock(&m_clock); }
    // The destructor body runs before the members go, so the pointer to m_clock is withdrawn while
    // the clock still exists.
    ~ClientContextTest() override { SetClock(nullptr); }

    static std::string Text(int i) { return "event " + std::to_string(i); }

    CManualClock m_clock;
    CClientContext m_ctx{7, "user", "app", "host", CLIENT_LEVEL_READ};
};

TEST_F(ClientContextTest, FullProcessQueueDropsTheNewest)
{
    EXPECT_FALSE(m_ctx.AppendProcessEvent("before the subscription"));
    m_ctx.OpenProcMon();
    // Texts 51 to 60 are dropped although the append still returns true; false is the answer to an
    // append without a subscription.
    for (int i = 1; i <= 60; ++i)
        EXPECT_TRUE(m_ctx.AppendProcessEvent(Text(i)));
    EXPECT_EQ(50u, m_ctx.QueuedProcessEvents());
    std::string text;
    for (int i = 1; i <= 50; ++i)
    {
        ASSERT_TRUE(m_ctx.GetProcessEvent(text));
        EXPECT_EQ(Text(i), text);
    }
    EXPECT_EQ(0u, m_ctx.QueuedProcessEvents());
    // Room again: new texts are taken.
    EXPECT_TRUE(m_ctx.AppendProcessEvent(Text(61)));
    ASSERT_TRUE(m_ctx.GetProcessEvent(text));
    EXPECT_EQ(Text(61), text);
}

TEST_F(ClientContextTest, FullFileQueueDropsTheOldest)
{
    EXPECT_FALSE(m_ctx.AppendFileEvent("before the subscription"));
    m_ctx.OpenFileMon();
    for (int i = 1; i <= 51; ++i)
        EXPECT_TRUE(m_ctx.AppendFileEvent(Text(i)));
    EXPECT_EQ(50u, m_ctx.QueuedFileEvents());
    std::string text;
    ASSERT_TRUE(m_ctx.GetFileEvent(text));
    EXPECT_EQ(Text(2), text);
}

TEST_F(ClientContextTest, FileClientThatStoppedFetchingIsDroppedOnlyWhenFull)
{
    m_ctx.OpenFileMon();
    for (int i = 1; i <= 50; ++i)
        ASSERT_TRUE(m_ctx.AppendFileEvent(Text(i)));
    // Not full: however long since the last fetch, the text is taken.
    m_clock.Advance(600 * 1000);
    std::string text;
    ASSERT_TRUE(m_ctx.GetFileEvent(text)); // fetch at t0 + 600 s
    ASSERT_TRUE(m_ctx.AppendFileEvent("fills it again"));
    // The clock stands at 660 s and the last fetch was at 600 s: exactly 60 s is still within the
    // limit, so the oldest text makes room.
    m_clock.Advance(60 * 1000);
    EXPECT_TRUE(m_ctx.AppendFileEvent("full, 60 s: kept"));
    m_clock.Advance(1000);
    EXPECT_FALSE(m_ctx.AppendFileEvent("full, 61 s: drop the client"));
    EXPECT_EQ(50u, m_ctx.QueuedFileEvents());
    // A fetch makes it a live client again.
    ASSERT_TRUE(m_ctx.GetFileEvent(text));
    EXPECT_TRUE(m_ctx.AppendFileEvent("fetched just now"));
    EXPECT_TRUE(m_ctx.AppendFileEvent("full, fetched just now"));
}

TEST_F(ClientContextTest, ClosingTheSubscriptionEndsAWaitingLoop)
{
    m_ctx.OpenProcMon();
    // No sleep is needed: whether the close comes before or during the wait, the fetch on the
    // empty queue ends with false.
    std::thread loop(
        [&]
        {
            std::string text;
            EXPECT_FALSE(m_ctx.GetProcessEvent(text));
        });
    m_ctx.CloseProcMon();
    loop.join();
    EXPECT_FALSE(m_ctx.AppendProcessEvent("after the close"));
    EXPECT_FALSE(m_ctx.IsProcSubscribed());

    m_ctx.OpenFileMon();
    ASSERT_TRUE(m_ctx.CreateFileLoopEnd());
    std::thread fileLoop(
        [&]
        {
            std::string text;
            EXPECT_FALSE(m_ctx.GetFileEvent(text));
        });
    m_ctx.CancelFileLoop(); // the client has gone
    fileLoop.join();
}

TEST_F(ClientContextTest, DestroyedContextRefusesItsMutex)
{
    ASSERT_TRUE(m_ctx.Lock());
    // The teardown waits for a procedure that holds the mutex, then keeps it.
    std::thread destroyer([&] { EXPECT_TRUE(m_ctx.LockForDestroy()); });
    m_ctx.Unlock();
    destroyer.join();
    EXPECT_TRUE(m_ctx.IsDestroyed());
    std::thread late([&] { EXPECT_FALSE(m_ctx.Lock()); });
    late.join();
    // A second teardown is told false, so just one caller gets to destroy the context.
    EXPECT_FALSE(m_ctx.LockForDestroy());
    m_ctx.Unlock(); // does not give a destroyed context's mutex back
    EXPECT_FALSE(m_ctx.Lock());
}

TEST_F(ClientContextTest, LoopEndEventsTellWhenALoopIsRunning)
{
    EXPECT_TRUE(m_ctx.WaitProcLoopEnd(0)); // no loop
    ASSERT_TRUE(m_ctx.CreateProcLoopEnd());
    // One loop at a time: a second event is refused while the first exists, and a set event still
    // counts as existing until it is forgotten.
    EXPECT_FALSE(m_ctx.CreateProcLoopEnd());
    EXPECT_FALSE(m_ctx.WaitProcLoopEnd(10));
    m_ctx.SetProcLoopEnd();
    EXPECT_TRUE(m_ctx.WaitProcLoopEnd(0));
    EXPECT_TRUE(m_ctx.HasProcLoopEnd());
    m_ctx.ForgetProcLoopEnd();
    EXPECT_FALSE(m_ctx.HasProcLoopEnd());
}
} // namespace
