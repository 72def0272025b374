#include "ChildProcess.h"
#include "HoldingChild.h"
#include "TempMachine.h"
#include "WaitUntil.h"
#include "platform/base/Errors.h"
#include "platform/files/MachineRoot.h"
#include "platform/sync/Event.h"
#include "platform/sync/NamedMutex.h"
#include "platform/sync/Wait.h"

#include <atomic>
#include <fcntl.h>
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

std::string MutexFile(const char* name, EObjectAccess access = EObjectAccess::Creator)
{
    return GetRunFolder(access == EObjectAccess::Creator ? ERunFolder::Mutexes
                                                         : ERunFolder::SharedMutexes) +
           "/" + name;
}

} // namespace

class NamedMutexTest : public ::testing::Test
{
  protected:
    // nobody (gid nogroup) is a member of the installation, OTHER_USER is not.
    void SetUp() override { ASSERT_TRUE(SetMachineSetting("InstallationGroup", "nogroup")); }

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

    // The file is the creator's alone.
    CNamedMutex again = CreateMutex(FALSE, "QvTestCreate");
    struct stat st
    {
    };
    ASSERT_EQ(stat(MutexFile("QvTestCreate").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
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

TEST_F(NamedMutexTest, OtherUsersGetTheAccessTheCreatorGave)
{
    const gid_t nogroup = NOBODY;
    struct Case
    {
        const char* what;
        EObjectAccess access;
        const char* group; // the setting
        mode_t mode;       // of the mutex file
        gid_t fileGroup;
        DWORD member;   // what nobody's OpenMutex gives
        DWORD outsider; // and OTHER_USER's, who cannot even look into the group's folder
    };
    const Case cases[] = {
        {"the creator's alone", EObjectAccess::Creator, "nogroup", 0600, 0, ERROR_FILE_NOT_FOUND,
         ERROR_ACCESS_DENIED},
        {"the installation's", EObjectAccess::Installation, "nogroup", 0660, nogroup, ERROR_SUCCESS,
         ERROR_ACCESS_DENIED},
        {"an installation without a group", EObjectAccess::Installation, "QvNoSuchGroup", 0666, 0,
         ERROR_SUCCESS, ERROR_SUCCESS},
    };
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(SetMachineSetting("InstallationGroup", c.group));
        const std::string name = "QvTestAccess" + std::to_string(++n);
        CNamedMutex m = CreateMutex(TRUE, name.c_str(), c.access);
        ASSERT_TRUE(m.IsOpen()) << GetLastError();
        const std::string file = MutexFile(name.c_str(), c.access);
        struct stat st
        {
        };
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, c.fileGroup);

        // Only a user given access opens it, and then waits like anyone: root holds it now.
        auto attempt = [&](uid_t uid, gid_t gid)
        {
            return RunUserChild(uid, gid,
                                [&]
                                {
                                    // Without the mutex, not even its file opens for a lock.
                                    const int fd = open(file.c_str(), O_RDWR);
                                    CNamedMutex h = OpenMutex(SYNCHRONIZE, FALSE, name.c_str());
                                    const DWORD error = h.IsOpen() ? ERROR_SUCCESS : GetLastError();
                                    if ((fd >= 0) != (error == ERROR_SUCCESS))
                                        return 90;
                                    if (error == ERROR_SUCCESS && h.Wait(0) != WAIT_TIMEOUT)
                                        return 91;
                                    return static_cast<int>(error);
                                });
        };
        EXPECT_EQ(attempt(NOBODY, nogroup), static_cast<int>(c.member));
        EXPECT_EQ(attempt(OTHER_USER, OTHER_USER), static_cast<int>(c.outsider));
        ASSERT_TRUE(m.Release());
    }
}

TEST_F(NamedMutexTest, WhatAnotherUserPutsAtTheNameIsNeverUsed)
{
    // A member of the installation plants things at names of the shared folder.
    const std::string victim = m_machine.Path("victim");
    const std::string folder = GetRunFolder(ERunFolder::SharedMutexes);
    ASSERT_FALSE(folder.empty());
    ASSERT_EQ(RunUserChild(NOBODY, NOBODY,
                           [&]
                           {
                               umask(0);
                               const bool planted =
                                   symlink(victim.c_str(), (folder + "/QvTestLink").c_str()) == 0 &&
                                   mkfifo((folder + "/QvTestFifo").c_str(), 0666) == 0 &&
                                   mkfifo((folder + "/QvTestFifo2").c_str(), 0666) == 0;
                               return planted ? 0 : 1;
                           }),
              0);
    // Root takes the names back: nothing made through the link, no wait at the FIFO.
    for (const char* name : {"QvTestLink", "QvTestFifo"})
    {
        SCOPED_TRACE(name);
        CNamedMutex m = CreateMutex(FALSE, name, EObjectAccess::Installation);
        ASSERT_TRUE(m.IsOpen()) << GetLastError();
        EXPECT_EQ(m.Wait(0), WAIT_OBJECT_0);
        EXPECT_TRUE(m.Release());
        struct stat st
        {
        };
        ASSERT_EQ(lstat((folder + "/" + name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
    }
    struct stat st
    {
    };
    EXPECT_NE(lstat(victim.c_str(), &st), 0);
    // Another member may not remove it: refused, without blocking.
    EXPECT_EQ(RunUserChild(OTHER_USER, NOBODY,
                           []
                           {
                               CNamedMutex m =
                                   CreateMutex(FALSE, "QvTestFifo2", EObjectAccess::Installation);
                               return m.IsOpen() ? 0 : static_cast<int>(GetLastError());
                           }),
              static_cast<int>(ERROR_INVALID_HANDLE));
}

TEST_F(NamedMutexTest, AHolderOfTheOpeningBytesDoesNotBlockOpening)
{
    // A member holds, for good, the bytes that opening takes for a moment.
    CreateMutex(FALSE, "QvTestBytes", EObjectAccess::Installation).Close();
    const std::string file = MutexFile("QvTestBytes", EObjectAccess::Installation);
    CHoldingChild holder(NOBODY, NOBODY,
                         [&] {
                             return LockFileBytes(open(file.c_str(), O_RDWR), {1, 2});
                         });
    ASSERT_TRUE(holder.Holding());
    std::atomic<bool> done{false};
    std::atomic<DWORD> wait{WAIT_FAILED};
    std::thread opener(
        [&]
        {
            CNamedMutex m = CreateMutex(FALSE, "QvTestBytes", EObjectAccess::Installation);
            wait = m.IsOpen() ? m.Wait(0) : WAIT_FAILED;
            if (wait == WAIT_OBJECT_0)
                m.Release();
            done = true;
        });
    const bool opened = WaitUntil([&] { return done.load(); }, 20000);
    EXPECT_EQ(holder.Release(), 0); // also when the test failed, so that the opener ends
    opener.join();
    EXPECT_TRUE(opened);
    EXPECT_EQ(wait.load(), WAIT_OBJECT_0);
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
