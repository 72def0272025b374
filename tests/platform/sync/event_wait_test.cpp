/*
 * Tests waiting on events, on sets of wait objects and on critical sections, within one process.
 * An event keeps its state without a descriptor until GetWaitFd asks for one; from then on the
 * descriptor has to mirror each set, reset, take and close. Several tests start a thread that
 * blocks, change the state from outside and join the thread before judging the result it stored. A
 * fake object without a descriptor covers waits that have nothing to poll.
 */
#include "platform/base/Errors.h"
#include "platform/sync/CriticalSection.h"
#include "platform/sync/Event.h"
#include "platform/sync/Wait.h"

#include <atomic>
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <thread>
#include <vector>

namespace
{
// The zero timeout makes this a look at the present state. poll also counts a descriptor that
// reports an error or hang-up, and skips a negative one, which then reads as false.
bool FdReadable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}
// Descriptors open in this process.
int OpenFdCount()
{
    // The count includes the descriptor that opendir itself uses. Both counts in a comparison
    // contain it, so it cancels out. Skipping names that start with a dot leaves out "." and "..".
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd"))
    {
        while (const dirent* entry = readdir(d))
            n += entry->d_name[0] != '.';
        closedir(d);
    }
    return n;
}
} // namespace

TEST(EventTest, ManualResetStaysSignalledUntilReset)
{
    CEvent e(TRUE, FALSE);
    ASSERT_TRUE(e.IsOpen());
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(e));
    // Setting an event that is already set succeeds and changes nothing.
    ASSERT_TRUE(SetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(ResetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(CEvent(TRUE, TRUE), 0), WAIT_OBJECT_0);
}

TEST(EventTest, AutoResetIsTakenByOneWaitAndSetsDoNotCount)
{
    CEvent e(FALSE, TRUE);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    // Two sets before a wait leave one signal, not two: the first wait takes it and the second
    // times out.
    e.Set();
    e.Set();
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
}

TEST(EventTest, DescriptorIsReadableExactlyWhileSignalled)
{
    // A poll loop over sockets and events relies on this.
    CEvent manual(TRUE, FALSE);
    CEvent automatic(FALSE, FALSE);
    EXPECT_FALSE(FdReadable(manual.GetWaitFd()));
    EXPECT_FALSE(FdReadable(automatic.GetWaitFd()));
    manual.Set();
    automatic.Set();
    EXPECT_TRUE(FdReadable(manual.GetWaitFd()));
    EXPECT_TRUE(FdReadable(automatic.GetWaitFd()));
    manual.Reset();
    // A successful wait takes the automatic event, and that must empty its descriptor just as
    // Reset does for the manual one.
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    EXPECT_FALSE(FdReadable(manual.GetWaitFd()));
    EXPECT_FALSE(FdReadable(automatic.GetWaitFd()));
}

TEST(EventTest, WaitsBetweenThreadsMakeNoDescriptor)
{
    // Every thread of the service makes and waits on several events: none of that may cost
    // a descriptor (and its system calls) unless a poll loop asks for one.
    const int before = OpenFdCount();
    {
        std::vector<CEvent> events;
        // Odd indexes become manual-reset events and even ones auto-reset, so both kinds are
        // covered.
        for (int i = 0; i < 16; ++i)
            events.emplace_back(i % 2 ? TRUE : FALSE, FALSE);
        std::thread setter(
            [&]
            {
                for (auto& e : events)
                    e.Set();
            });
        // Stays unset and sits at index 0, which forces a wait on two objects; the event under
        // test must then answer as index 1.
        CEvent never(TRUE, FALSE);
        for (auto& e : events)
            EXPECT_EQ(WaitForMultipleObjects({&never, &e}, FALSE, 10000), WAIT_OBJECT_0 + 1)
                << &e - events.data();
        setter.join();
        // Counted while the events are still alive, since destroying them would also give back any
        // descriptors they had made.
        EXPECT_EQ(OpenFdCount(), before);
    }
}

TEST(EventTest, DescriptorAskedForLateShowsTheStateAndFollowsIt)
{
    struct Case
    {
        const char* what;
        BOOL manual;
        BOOL initial;
        bool setFirst;
        bool readable;
    };
    // The descriptor is made after the state was decided, so it must start out readable when the
    // event was created signalled or set earlier.
    const Case cases[] = {
        {"manual, made signalled", TRUE, TRUE, false, true},
        {"manual, set before", TRUE, FALSE, true, true},
        {"manual, never set", TRUE, FALSE, false, false},
        {"auto, made signalled", FALSE, TRUE, false, true},
        {"auto, set before", FALSE, FALSE, true, true},
        {"auto, never set", FALSE, FALSE, false, false},
    };
    for (const auto& c : cases)
    {
        CEvent e(c.manual, c.initial);
        if (c.setFirst)
            e.Set();
        const int fd = e.GetWaitFd();
        ASSERT_GE(fd, 0) << c.what;
        // A poll loop may hold on to the number, so a second call has to return the same
        // descriptor.
        EXPECT_EQ(e.GetWaitFd(), fd) << c.what << ": one descriptor for good";
        EXPECT_EQ(FdReadable(fd), c.readable) << c.what;
        // Taken (auto) or reset (manual): no longer readable; set again: readable.
        if (c.manual)
            e.Reset();
        else
            WaitForSingleObject(e, 0);
        EXPECT_FALSE(FdReadable(fd)) << c.what;
        e.Set();
        EXPECT_TRUE(FdReadable(fd)) << c.what;
        // Clears the signal first, so that being readable after the close can come from the close
        // alone.
        e.Reset();
        // A poll loop must see a close too.
        auto object = e.GetObject();
        // The extra reference in "object" keeps the event's state, and with it the descriptor,
        // alive once the handle is closed.
        e.Close();
        EXPECT_TRUE(FdReadable(fd)) << c.what << ": closed";
    }
}

TEST(EventTest, SetWakesAPollOnItsDescriptor)
{
    // As a socket read with a cancel event waits.
    for (BOOL manual : {TRUE, FALSE})
    {
        CEvent e(manual, FALSE);
        pollfd p{e.GetWaitFd(), POLLIN, 0};
        std::thread setter([&] { e.Set(); });
        // Works whether the set comes before or after poll begins, because the descriptor stays
        // readable until the event is taken or reset.
        EXPECT_EQ(::poll(&p, 1, 10000), 1) << "manual=" << manual;
        setter.join();
        // Polling takes nothing: even the auto-reset event is still there for this wait.
        EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    }
}

TEST(EventTest, ClosedHandleFailsEveryCall)
{
    // Created signalled, so each failure below comes from the closed handle and not from the
    // event's state.
    CEvent e(TRUE, TRUE);
    ASSERT_TRUE(CloseHandle(e));
    EXPECT_FALSE(e.IsOpen());
    EXPECT_EQ(e.GetWaitFd(), -1);
    SetLastError(0);
    EXPECT_FALSE(e.Set());
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseHandle(e));
    // A handle that was never opened fails a wait just as a closed one does.
    EXPECT_EQ(WaitForSingleObject(CEvent(), 0), WAIT_FAILED);
}

TEST(EventTest, WaitInProgressFailsWhenTheHandleIsClosed)
{
    for (BOOL manual : {TRUE, FALSE})
    {
        CEvent e(manual, FALSE);
        std::atomic<DWORD> result{0}, error{0};
        std::thread waiter(
            [&]
            {
                result = WaitForSingleObject(e, INFINITE);
                // The last error belongs to the thread, so the waiter has to read it itself,
                // straight after its wait.
                error = GetLastError();
            });
        // Whether the waiter is already blocked or not, the close must end its wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        e.Close();
        waiter.join();
        EXPECT_EQ(result.load(), WAIT_FAILED) << "manual=" << manual;
        EXPECT_EQ(error.load(), ERROR_INVALID_HANDLE);
    }
}

TEST(EventTest, SetWakesABlockedWaiter)
{
    CEvent e(FALSE, FALSE);
    // WAIT_OBJECT_0 is 0, so the start value must differ from it to show that the waiter stored a
    // result.
    std::atomic<DWORD> result{12345};
    std::thread waiter([&] { result = WaitForSingleObject(e, INFINITE); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    e.Set();
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_OBJECT_0);
    // The blocked waiter took the signal as it woke, so nothing remains for a later wait.
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
}

// Four waiters get three sets, each of which must free exactly one of them. The waiter left over
// ends through "done" at index 1, which is not counted.
TEST(EventTest, AutoResetReleasesOneWaiterPerSet)
{
    constexpr int kWaiters = 4;
    CEvent e(FALSE, FALSE);
    CEvent done(TRUE, FALSE);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i)
        waiters.emplace_back(
            [&]
            {
                if (WaitForMultipleObjects({&e, &done}, FALSE, INFINITE) == WAIT_OBJECT_0)
                    ++woken;
            });
    for (int i = 0; i < kWaiters - 1; ++i)
    {
        e.Set();
        // Waits for each wake-up before the next set. Sets do not add up, so two in quick
        // succession could free a single waiter and leave the count short.
        while (woken.load() < i + 1)
            std::this_thread::yield();
        // The waiter took the event: nothing is left for a second one.
        EXPECT_EQ(woken.load(), i + 1);
    }
    done.Set();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(woken.load(), kWaiters - 1);
}

// With a unset and b and c set, the first wait takes b (index 1), the second takes c (index 2),
// and the third finds nothing. Had the first wait taken both, the second would time out.
TEST(WaitTest, LowestSignalledIndexWinsAndOnlyItIsTaken)
{
    CEvent a(FALSE, FALSE), b(FALSE, TRUE), c(FALSE, TRUE), m(TRUE, TRUE);
    EXPECT_EQ(WaitForMultipleObjects({&a, &b, &c}, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects({&a, &b, &c}, FALSE, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects({&a, &b, &c}, FALSE, 0), WAIT_TIMEOUT);
    // A manual-reset event that wins is not reset.
    EXPECT_EQ(WaitForMultipleObjects({&a, &m, &c}, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects({&a, &m}, FALSE, 0), WAIT_OBJECT_0 + 1);
}

TEST(WaitTest, TimesOutWhenNothingIsSignalled)
{
    CEvent a(FALSE, FALSE), b(TRUE, FALSE);
    EXPECT_EQ(WaitForMultipleObjects({&a, &b}, FALSE, 30), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(a, 5), WAIT_TIMEOUT);
}

TEST(WaitTest, WakesForTheObjectSignalledLater)
{
    CEvent a(FALSE, FALSE), b(FALSE, FALSE);
    std::atomic<DWORD> result{0};
    std::thread waiter([&] { result = WaitForMultipleObjects({&a, &b}, FALSE, INFINITE); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Signals the second object while the first stays unset, so the result must be index 1 and
    // differ from the start value 0.
    b.Set();
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_OBJECT_0 + 1);
}

TEST(WaitTest, BadArgumentsFail)
{
    // a is signalled, so a wait that let bad arguments through would succeed at once instead of
    // giving WAIT_FAILED.
    CEvent a(TRUE, TRUE), closed;
    struct Case
    {
        const char* what;
        // Kept apart from the vector's size so that "no objects" can pass a count of 0 along with
        // a valid array.
        DWORD count;
        std::vector<const CWaitable*> handles;
        BOOL waitAll;
        DWORD error;
    };
    // The closed entry stands behind a signalled one: all entries have to be checked before a
    // winner is chosen, or the wait would return index 0.
    const std::vector<Case> cases = {
        {"no objects", 0, {&a}, FALSE, ERROR_INVALID_PARAMETER},
        {"too many", MAXIMUM_WAIT_OBJECTS + 1,
         std::vector<const CWaitable*>(MAXIMUM_WAIT_OBJECTS + 1, &a), FALSE,
         ERROR_INVALID_PARAMETER},
        {"null entry", 2, {&a, nullptr}, FALSE, ERROR_INVALID_PARAMETER},
        {"closed entry after a signalled one", 2, {&a, &closed}, FALSE, ERROR_INVALID_HANDLE},
        {"wait for all", 1, {&a}, TRUE, ERROR_NOT_SUPPORTED},
    };
    for (const auto& c : cases)
    {
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles.data(), c.waitAll, 0), WAIT_FAILED)
            << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
}

namespace
{
// A wait object without a descriptor, as an object backed by a file lock would be.
class CFakeObject final : public IWaitObject
{
  public:
    // Written by the test's thread while the waiter reads it, hence atomic.
    std::atomic<EWaitState> m_next{EWaitState::NotSignalled};
    // Acquired and Abandoned are handed out once and then cleared, as with an auto-reset event.
    // NotSignalled and Closed stay until someone changes them.
    EWaitState TryAcquire() override
    {
        const EWaitState s = m_next.load();
        if (s == EWaitState::Acquired || s == EWaitState::Abandoned)
            m_next = EWaitState::NotSignalled;
        return s;
    }
    // Tells the wait that there is nothing to poll, so it has to call TryAcquire again from time
    // to time.
    int GetWaitFd() const override { return -1; }
    void Close() override { m_next = EWaitState::Closed; }
};
} // namespace

TEST(WaitTest, ObjectsWithoutDescriptorAreLookedAtAgainAndReportAbandonment)
{
    // The test keeps its own reference next to the one in the handle, so it can change the state
    // during the wait.
    auto fake = std::make_shared<CFakeObject>();
    CWaitable handle(fake);
    CEvent never(TRUE, FALSE);
    std::atomic<DWORD> result{0};
    std::thread waiter(
        [&] {
            result = WaitForMultipleObjects({&never, &handle}, FALSE, INFINITE);
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A plain store that wakes nobody: the blocked wait finds the change by looking again. The
    // abandoned object is at index 1, so the result is WAIT_ABANDONED_0 + 1.
    fake->m_next = EWaitState::Abandoned;
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_ABANDONED_0 + 1);
}

TEST(WaitTest, EventSetWakesAWaitThatAlsoPollsAnObjectWithoutDescriptor)
{
    for (BOOL manual : {TRUE, FALSE})
    {
        auto fake = std::make_shared<CFakeObject>();
        CWaitable handle(fake);
        CEvent e(manual, FALSE);
        std::atomic<DWORD> result{0};
        std::thread waiter([&] { result = WaitForMultipleObjects({&handle, &e}, FALSE, 10000); });
        // May run before or after the wait has begun; either way the event at index 1 must end it.
        e.Set();
        waiter.join();
        EXPECT_EQ(result.load(), WAIT_OBJECT_0 + 1) << "manual=" << manual;
        // The wait took the auto-reset event, so it is unset now, while the manual one is still
        // signalled.
        EXPECT_EQ(WaitForSingleObject(e, 0), manual ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
    }
}

TEST(CriticalSectionTest, OwnerEntersAgainOthersWait)
{
    CCriticalSection cs;
    cs.Enter();
    EXPECT_TRUE(cs.TryEnter());
    EXPECT_EQ(cs.GetRecursionCount(), 2);
    // Starts at -1, which is neither TRUE nor FALSE, so the check also shows that the thread ran.
    std::atomic<int> otherGot{-1};
    std::thread other([&] { otherGot = cs.TryEnter(); });
    other.join();
    EXPECT_EQ(otherGot.load(), FALSE);
    // Two entries need two leaves: the count drops from 2 to 1 here, so the second thread is still
    // refused, and the leave after it frees the section.
    EXPECT_TRUE(cs.Leave());
    std::thread other2([&] { otherGot = cs.TryEnter(); });
    other2.join();
    EXPECT_EQ(otherGot.load(), FALSE) << "still held once";
    EXPECT_TRUE(cs.Leave());
    EXPECT_FALSE(cs.IsOwnedByCurrentThread());
    std::thread other3(
        [&]
        {
            // The thread that got in has to leave as well, because ownership belongs to the
            // thread.
            otherGot = cs.TryEnter();
            cs.Leave();
        });
    other3.join();
    EXPECT_EQ(otherGot.load(), TRUE);
}

TEST(CriticalSectionTest, NonOwnerLeavesNothing)
{
    CCriticalSection cs;
    cs.Enter();
    std::atomic<int> left{-1};
    // A leave by a thread that does not own the section returns FALSE and must not lower the
    // owner's count: the owner can still leave once, and a further leave fails.
    std::thread other([&] { left = cs.Leave(); });
    other.join();
    EXPECT_EQ(left.load(), FALSE);
    EXPECT_TRUE(cs.IsOwnedByCurrentThread());
    EXPECT_TRUE(cs.Leave());
    EXPECT_FALSE(cs.Leave());
}

TEST(CriticalSectionTest, SerialisesThreads)
{
    CCriticalSection cs;
    // A plain long, so the section is its sole protection. Lost updates would leave it below 4 *
    // 10000 = 40000.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&]
            {
                for (int i = 0; i < 10000; ++i)
                {
                    CCriticalSectionLock outer(cs);
                    // Enters a second time on the same thread. The destructors leave twice per
                    // round, and other threads can get in after the second leave.
                    CCriticalSectionLock inner(cs);
                    ++counter;
                }
            });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 40000);
}
