// Named events and semaphores: kinds and states, existence while a handle is open, sharing
// across processes, and the access the creator gives.
#include "ChildProcess.h"
#include "TempMachine.h"
#include "WaitUntil.h"

#include "platform/base/Errors.h"
#include "platform/files/MachineRoot.h"
#include "platform/sync/NamedEvent.h"
#include "platform/sync/NamedSemaphore.h"
#include "platform/sync/Wait.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

// Each row uses the same name again, so a row also depends on the one before having removed its
// object completely.
TEST(NamedEvent, KindsStatesAndExistence)
{
    CTempMachine machine;
    struct
    {
        BOOL manual;
        BOOL initial;
        DWORD firstWait;  // WaitForSingleObject(0) right after creation
        DWORD secondWait; // and once more
    } const cases[] = {
        {TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0}, // manual: stays signalled
        {FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT}, // auto: one waiter takes it
        {TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
        {FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "manual " << c.manual << " initial " << c.initial);
        // Opening must fail before anything is created: Open does not make an object by itself.
        CNamedEvent missing;
        EXPECT_FALSE(missing.Open("QvTestEvent"));
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
        CNamedEvent event;
        ASSERT_TRUE(event.Create(c.manual, c.initial, "QvTestEvent"));
        // Create succeeds for a new object and for an existing one alike; the last error is what
        // tells the caller which it got.
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
        EXPECT_EQ(WaitForSingleObject(event, 0), c.firstWait);
        EXPECT_EQ(WaitForSingleObject(event, 0), c.secondWait);
        // A second creator gets the same object, its state untouched.
        event.Set();
        CNamedEvent again;
        // Asks for the opposite kind and an unset start. The event is still signalled afterwards,
        // so the arguments of a second creator do not change the state.
        ASSERT_TRUE(again.Create(!c.manual, FALSE, "QvTestEvent"));
        EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
        EXPECT_TRUE(again.IsSignalled());
        // A reset through one handle shows in the other, since both refer to one shared state.
        again.Reset();
        EXPECT_FALSE(event.IsSignalled());
        // Both handles have to be closed before the name disappears.
        event.Close();
        again.Close();
        // Closed everywhere: the object is gone, and a new one starts fresh.
        EXPECT_FALSE(missing.Open("QvTestEvent"));
    }
    // A handle that was never created or opened refuses Set, and Create refuses an empty name.
    CNamedEvent closed;
    EXPECT_FALSE(closed.Set());
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(closed.Create(TRUE, FALSE, ""));
}

TEST(NamedEvent, AnotherProcessSignalsAWaiter)
{
    CTempMachine machine;
    CNamedEvent event;
    // Manual reset matters here. An auto-reset event would be cleared by the parent's wait, and
    // the child could not tell that from the parent's Reset.
    ASSERT_TRUE(event.Create(TRUE, FALSE, "QvCrossEvent"));
    // The child opens the event by name and reports through its exit code: 2 when it cannot open
    // it, 3 when the reset does not show within the time limit, 0 when all went well.
    const pid_t child = ForkChild(
        [&]
        {
            CNamedEvent mine;
            if (!mine.Open("QvCrossEvent"))
                return 2;
            mine.Set();
            // Waits for the parent's reset, which it sees through the shared state.
            return WaitUntil([&] { return !mine.IsSignalled(); }, 10000) ? 0 : 3;
        });
    EXPECT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);
    // Ends the child's wait, so it must come before WaitChild.
    event.Reset();
    EXPECT_EQ(WaitChild(child), 0);
}

TEST(NamedEvent, CreatorDecidesWhoElseMayOpen)
{
    CTempMachine machine;
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    GetRunFolder();
    CNamedEvent mine, shared;
    ASSERT_TRUE(mine.Create(TRUE, FALSE, "QvPrivateEvent", ENamedObjectAccess::CreatorOnly));
    ASSERT_TRUE(shared.Create(TRUE, FALSE, "QvSharedEvent", ENamedObjectAccess::Everyone));
    // Exit code 2 means that the private event opened or failed with some error other than access
    // denied, 3 that Create got at it after all, and 4 that the shared event could not be opened
    // or set.
    EXPECT_EQ(RunNobodyChild(
                  []
                  {
                      CNamedEvent e;
                      if (e.Open("QvPrivateEvent") || GetLastError() != ERROR_ACCESS_DENIED)
                          return 2;
                      if (e.Create(TRUE, TRUE, "QvPrivateEvent"))
                          return 3;
                      if (!e.Open("QvSharedEvent") || !e.Set())
                          return 4;
                      return 0;
                  }),
              0);
    // The child's Set on the shared event is visible here, while its attempt to create the private
    // one as signalled left that event unset.
    EXPECT_TRUE(shared.IsSignalled());
    EXPECT_FALSE(mine.IsSignalled());
}

TEST(NamedEvent, StaleFileOfAnotherUserIsNotTakenOver)
{
    CTempMachine machine;
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    GetRunFolder();
    // nobody leaves a file at the name and ends; root's new event must not be nobody's.
    ASSERT_EQ(RunNobodyChild(
                  []
                  {
                      CNamedEvent e;
                      return e.Create(TRUE, FALSE, "QvStale", ENamedObjectAccess::Everyone) ? 0 : 2;
                  }),
              0);
    // The child made its event open to everyone and has ended, so its file may still lie at this
    // name when root creates an event for the creator alone.
    CNamedEvent event;
    ASSERT_TRUE(event.Create(TRUE, FALSE, "QvStale", ENamedObjectAccess::CreatorOnly));
    struct stat st
    {
    };
    ASSERT_EQ(
        stat(GetNamedObjectPath("event", "QvStale", ENamedObjectAccess::CreatorOnly).c_str(), &st),
        0);
    // Neither the child's ownership nor its wider access may carry over: the file belongs to root
    // and has mode 0600.
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(NamedSemaphore, CountsLimitsAndSharing)
{
    CTempMachine machine;
    CNamedSemaphore bad;
    // A start count of 2 is above the maximum of 1, so nothing is created and the name stays free
    // for the next Create.
    EXPECT_FALSE(bad.Create(2, 1, "QvSem"));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CNamedSemaphore sem;
    ASSERT_TRUE(sem.Create(0, 2, "QvSem"));
    EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_TIMEOUT);
    LONG previous = -1;
    // Raises the count from 0 to 2, which is the maximum, and reports the count before the
    // release.
    EXPECT_TRUE(sem.Release(2, &previous));
    EXPECT_EQ(previous, 0);
    // One more would make 3 against a maximum of 2. The release fails as a whole but still reports
    // the count of 2, and the next three waits confirm it: two succeed and the third times out.
    EXPECT_FALSE(sem.Release(1, &previous));
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    EXPECT_EQ(previous, 2);
    EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_TIMEOUT);
    // A release in another process wakes a waiter here.
    const pid_t child = ForkChild(
        []
        {
            CNamedSemaphore s;
            return s.Open("QvSem") && s.Release(1, nullptr) ? 0 : 2;
        });
    EXPECT_EQ(WaitForSingleObject(sem, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitChild(child), 0);
}
