#include "ChildProcess.h"
#include "TempMachine.h"
#include "platform/base/Errors.h"
#include "platform/files/MachineRoot.h"
#include "platform/sync/Event.h"
#include "platform/sync/NamedMutex.h"
#include "platform/sync/Wait.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
// A child process of the test, with a pipe each way to step it through a scenario.
class CChild
{
  public:
    // body runs in the child with its two ends; its result is the child's exit code.
    template <typename F> explicit CChild(F body)
    {
        int toChild[2], toParent[2];
        if (pipe(toChild) != 0 || pipe(toParent) != 0)
            throw std::runtime_error("pipe");
        m_pid = ForkChild(
            [&]
            {
                close(toChild[1]);
                close(toParent[0]);
                m_in = toChild[0];
                m_out = toParent[1];
                return body(*this);
            });
        close(toChild[0]);
        close(toParent[1]);
        m_out = toChild[1];
        m_in = toParent[0];
    }
    ~CChild()
    {
        close(m_in);
        close(m_out);
        if (m_pid > 0)
            Wait();
    }

    void Send(char c) const { ASSERT_EQ(write(m_out, &c, 1), 1); }
    // The next character from the other side; 0 when it closed its end.
    char Receive() const
    {
        char c = 0;
        return read(m_in, &c, 1) == 1 ? c : 0;
    }
    // The child's exit code (128 + the signal when one ended it).
    int Wait()
    {
        const int code = WaitChild(m_pid);
        m_pid = -1;
        return code;
    }

  private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
};

std::string MutexFile(const char* name)
{
    return GetRunFolder() + "/mutex." + name;
}
} // namespace

class NamedMutexTest : public ::testing::Test
{
  protected:
    CTempMachine m_machine;
};

TEST_F(NamedMutexTest, CreateOpenAndExistence)
{
    CNamedMutex missing = OpenMutex(SYNCHRONIZE, FALSE, "QvTestCreate");
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    CNamedMutex first = CreateMutex(FALSE, "QvTestCreate");
    ASSERT_TRUE(first.IsOpen());
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CNamedMutex second = CreateMutex(TRUE, "QvTestCreate");
    ASSERT_TRUE(second.IsOpen());
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // An existing mutex is not taken by initialOwner: another thread can have it.
    std::thread(
        []
        {
            CNamedMutex m = OpenMutex(SYNCHRONIZE, FALSE, "QvTestCreate");
            ASSERT_TRUE(m.IsOpen());
            EXPECT_EQ(m.Wait(0), WAIT_OBJECT_0);
            EXPECT_TRUE(m.Release());
        })
        .join();

    // Another process sees it while this one has it open, and not after.
    CChild seesIt([](CChild&)
                  { return OpenMutex(SYNCHRONIZE, FALSE, "QvTestCreate").IsOpen() ? 0 : 1; });
    EXPECT_EQ(seesIt.Wait(), 0);
    first.Close();
    second.Close();
    CChild goneNow(
        [](CChild&)
        {
            CNamedMutex m = OpenMutex(SYNCHRONIZE, FALSE, "QvTestCreate");
            return !m.IsOpen() && GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : 1;
        });
    EXPECT_EQ(goneNow.Wait(), 0);

    // The shared file is usable by every user of the machine.
    CNamedMutex again = CreateMutex(FALSE, "QvTestCreate");
    struct stat st
    {
    };
    ASSERT_EQ(stat(MutexFile("QvTestCreate").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
}

TEST_F(NamedMutexTest, OwnedRecursivelyByOneThread)
{
    CNamedMutex m = CreateMutex(TRUE, "QvTestRecursive");
    ASSERT_TRUE(m.IsOpen());
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);

    std::thread other(
        []
        {
            CNamedMutex h = OpenMutex(SYNCHRONIZE, FALSE, "QvTestRecursive");
            EXPECT_EQ(h.Wait(30), WAIT_TIMEOUT);
            EXPECT_FALSE(ReleaseMutex(h));
            EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
        });
    other.join();

    // Three levels taken, three released, then the fourth release is refused.
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(ReleaseMutex(m));
    std::thread(
        []
        {
            CNamedMutex h = OpenMutex(SYNCHRONIZE, FALSE, "QvTestRecursive");
            EXPECT_EQ(h.Wait(30), WAIT_TIMEOUT);
        })
        .join();
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    std::thread(
        []
        {
            CNamedMutex h = OpenMutex(SYNCHRONIZE, FALSE, "QvTestRecursive");
            EXPECT_EQ(h.Wait(0), WAIT_OBJECT_0);
            EXPECT_TRUE(h.Release());
        })
        .join();
}

TEST_F(NamedMutexTest, WaiterInThisProcessGetsItWhenReleased)
{
    CNamedMutex m = CreateMutex(TRUE, "QvTestHandOver");
    std::atomic<DWORD> result{0xDEAD};
    std::thread waiter(
        [&]
        {
            CNamedMutex h = OpenMutex(SYNCHRONIZE, FALSE, "QvTestHandOver");
            result = h.Wait(INFINITE);
            h.Release();
        });
    // The waiter cannot have it before the release.
    EXPECT_EQ(result.load(), 0xDEADu);
    ASSERT_TRUE(m.Release());
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_OBJECT_0);
}

TEST_F(NamedMutexTest, ThreadThatEndsHoldingItAbandonsIt)
{
    CNamedMutex m = CreateMutex(FALSE, "QvTestThreadAbandon");
    std::thread(
        []
        {
            CNamedMutex h = OpenMutex(SYNCHRONIZE, FALSE, "QvTestThreadAbandon");
            ASSERT_EQ(h.Wait(0), WAIT_OBJECT_0);
            ASSERT_EQ(h.Wait(0), WAIT_OBJECT_0); // two levels, none released
        })
        .join();
    EXPECT_EQ(m.Wait(1000), WAIT_ABANDONED_0);
    // Taken once the abandonment was reported: an ordinary mutex of its new owner.
    EXPECT_TRUE(m.Release());
    EXPECT_FALSE(m.Release());
    EXPECT_EQ(m.Wait(0), WAIT_OBJECT_0);
    EXPECT_TRUE(m.Release());

    // The same for a mutex of this process only.
    CNamedMutex local = CreateMutex(FALSE, nullptr);
    std::thread([&] { ASSERT_EQ(WaitForSingleObject(local, 0), WAIT_OBJECT_0); }).join();
    EXPECT_EQ(local.Wait(0), WAIT_ABANDONED_0);
    EXPECT_TRUE(local.Release());
    EXPECT_EQ(local.Wait(0), WAIT_OBJECT_0);
}

TEST_F(NamedMutexTest, SharedBetweenProcessesWithTimedWaits)
{
    CChild holder(
        [](CChild& self)
        {
            CNamedMutex m = CreateMutex(FALSE, "QvTestProcesses");
            if (m.Wait(0) != WAIT_OBJECT_0)
                return 2;
            self.Send('H'); // holding
            self.Receive(); // until told to release
            if (!m.Release())
                return 3;
            self.Send('R');
            self.Receive();
            return 0;
        });
    ASSERT_EQ(holder.Receive(), 'H');
    CNamedMutex m = CreateMutex(FALSE, "QvTestProcesses");
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(m.Wait(0), WAIT_TIMEOUT);
    EXPECT_EQ(m.Wait(50), WAIT_TIMEOUT);
    // The generic wait polls the same state.
    EXPECT_EQ(WaitForMultipleObjects({&m}, FALSE, 30), WAIT_TIMEOUT);
    holder.Send('r');
    ASSERT_EQ(holder.Receive(), 'R');
    EXPECT_EQ(m.Wait(1000), WAIT_OBJECT_0); // released in order: not abandoned
    holder.Send('x');
    EXPECT_EQ(holder.Wait(), 0);
    EXPECT_TRUE(m.Release());
}

TEST_F(NamedMutexTest, ProcessThatDiesHoldingItAbandonsIt)
{
    CNamedMutex m = CreateMutex(FALSE, "QvTestProcessAbandon");
    CChild holder(
        [](CChild& self)
        {
            CNamedMutex h = OpenMutex(SYNCHRONIZE, FALSE, "QvTestProcessAbandon");
            if (h.Wait(0) != WAIT_OBJECT_0)
                return 2;
            self.Send('H');
            self.Receive();
            _exit(9); // dies holding it: no release, no destructors
        });
    ASSERT_EQ(holder.Receive(), 'H');
    EXPECT_EQ(m.Wait(20), WAIT_TIMEOUT);
    holder.Send('x');
    EXPECT_EQ(holder.Wait(), 9);
    EXPECT_EQ(m.Wait(2000), WAIT_ABANDONED_0);
    EXPECT_TRUE(m.Release());
    EXPECT_EQ(m.Wait(0), WAIT_OBJECT_0); // reported once
    EXPECT_TRUE(m.Release());
}

TEST_F(NamedMutexTest, HandleInheritedThroughForkIsTheChildsOwn)
{
    // The child's copy of the handle must not share the parent's ownership.
    CNamedMutex m = CreateMutex(TRUE, "QvTestFork");
    CChild child(
        [&](CChild&)
        {
            if (m.Wait(30) != WAIT_TIMEOUT)
                return 2;
            if (m.Release())
                return 3;
            return 0;
        });
    EXPECT_EQ(child.Wait(), 0);
    ASSERT_TRUE(m.Release());
    CChild taker(
        [&](CChild&)
        {
            if (m.Wait(1000) != WAIT_OBJECT_0)
                return 2;
            return m.Release() ? 0 : 3;
        });
    EXPECT_EQ(taker.Wait(), 0);
    EXPECT_EQ(m.Wait(0), WAIT_OBJECT_0);
}

TEST_F(NamedMutexTest, UsableByAnotherUser)
{
    CNamedMutex m = CreateMutex(TRUE, "QvTestUsers");
    ASSERT_TRUE(m.IsOpen());
    CChild nobody(
        [](CChild& self)
        {
            if (!DropToNobody())
                return 2;
            CNamedMutex h = OpenMutex(SYNCHRONIZE, FALSE, "QvTestUsers");
            if (!h.IsOpen())
                return 3;
            if (h.Wait(0) != WAIT_TIMEOUT)
                return 4;
            self.Send('W');
            if (h.Wait(5000) != WAIT_OBJECT_0)
                return 5;
            return h.Release() ? 0 : 6;
        });
    ASSERT_EQ(nobody.Receive(), 'W');
    ASSERT_TRUE(m.Release());
    EXPECT_EQ(nobody.Wait(), 0);
}

TEST_F(NamedMutexTest, LinkOrOtherFileAtTheNameIsRefused)
{
    const std::string target = m_machine.Path("victim");
    ASSERT_EQ(symlink(target.c_str(), MutexFile("QvTestLink").c_str()), 0);
    CNamedMutex link = CreateMutex(FALSE, "QvTestLink");
    EXPECT_FALSE(link.IsOpen());
    struct stat st
    {
    };
    EXPECT_NE(lstat(target.c_str(), &st), 0); // nothing created through the link

    ASSERT_EQ(mkfifo(MutexFile("QvTestFifo").c_str(), 0666), 0);
    CNamedMutex fifo = CreateMutex(FALSE, "QvTestFifo"); // must not block
    EXPECT_FALSE(fifo.IsOpen());
}

TEST_F(NamedMutexTest, NamesAndHandles)
{
    // Any characters make one file name; namespace prefixes name the same mutex.
    CNamedMutex odd = CreateMutex(FALSE, "Global\\Qv Test/Name");
    ASSERT_TRUE(odd.IsOpen());
    CNamedMutex plain = OpenMutex(SYNCHRONIZE, FALSE, "Qv Test/Name");
    EXPECT_TRUE(plain.IsOpen());
    // Names are case-sensitive.
    EXPECT_FALSE(OpenMutex(SYNCHRONIZE, FALSE, "qv test/name").IsOpen());
    EXPECT_FALSE(CreateMutex(FALSE, std::string(300, 'n').c_str()).IsOpen());
    EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);

    // Unnamed mutexes are separate objects.
    CNamedMutex a = CreateMutex(TRUE, nullptr);
    CNamedMutex b = CreateMutex(FALSE, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    std::thread(
        [&]
        {
            EXPECT_EQ(a.Wait(0), WAIT_TIMEOUT);
            EXPECT_EQ(b.Wait(0), WAIT_OBJECT_0);
            EXPECT_TRUE(b.Release());
        })
        .join();

    // A closed handle fails waits and releases.
    CNamedMutex closed = CreateMutex(FALSE, "QvTestClosed");
    closed.Close();
    EXPECT_EQ(closed.Wait(0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(closed.Release());
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(NamedMutexTest, WaitEndsWhenTheHandleIsClosed)
{
    CNamedMutex owner = CreateMutex(TRUE, "QvTestCloseWait");
    CNamedMutex waiting = OpenMutex(SYNCHRONIZE, FALSE, "QvTestCloseWait");
    CEvent started(TRUE, FALSE);
    std::atomic<DWORD> result{0};
    std::atomic<DWORD> error{0};
    std::thread waiter(
        [&]
        {
            // A thread of its own, so the mutex is not already its own.
            started.Set();
            result = waiting.Wait(INFINITE);
            error = GetLastError();
        });
    ASSERT_EQ(WaitForSingleObject(started, 5000), WAIT_OBJECT_0);
    waiting.Close();
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_FAILED);
    EXPECT_EQ(error.load(), ERROR_INVALID_HANDLE);
}

TEST_F(NamedMutexTest, WaitForSeveralObjectsTakesTheMutex)
{
    CEvent event(TRUE, FALSE);
    CNamedMutex m = CreateMutex(FALSE, "QvTestMulti");
    std::thread(
        [&]
        {
            EXPECT_EQ(WaitForMultipleObjects({&event, &m}, FALSE, 1000), WAIT_OBJECT_0 + 1);
            // Owned by this thread now: the process's other threads wait.
        })
        .join();
    // That thread ended holding it.
    EXPECT_EQ(WaitForMultipleObjects({&event, &m}, FALSE, 1000), WAIT_ABANDONED_0 + 1);
    EXPECT_TRUE(m.Release());
}
