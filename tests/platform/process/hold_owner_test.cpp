// Holds that outlive their owner, and a bucket of the hold table filled up: processes of an
// ordinary user held by root's programs must never stay frozen for good.
#include "ChildProcess.h"
#include "HoldMethodFixture.h"
#include "TempMachine.h"
#include "WaitUntil.h"

#include "platform/files/MachineRoot.h"
#include "platform/process/ProcFs.h"
#include "platform/process/ProcessHold.h"
#include "platform/process/ProcessHoldTable.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// A process of the nobody account that echoes every byte it is sent.
class CNobodyEcho
{
  public:
    CNobodyEcho()
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        m_pid = ForkNobodyChild(
            [&]
            {
                close(in[1]);
                close(out[0]);
                char c;
                while (read(in[0], &c, 1) == 1)
                    if (write(out[1], &c, 1) != 1)
                        return 1;
                return 0;
            });
        close(in[0]);
        close(out[1]);
        m_to = in[1];
        m_from = out[0];
        m_handle = OpenProcess(PROCESS_ALL_ACCESS, static_cast<DWORD>(m_pid));
    }
    ~CNobodyEcho()
    {
        close(m_to);
        close(m_from);
        if (m_pid > 0)
        {
            kill(m_pid, SIGKILL);
            WaitChild(m_pid);
        }
    }
    CNobodyEcho(const CNobodyEcho&) = delete;
    CNobodyEcho& operator=(const CNobodyEcho&) = delete;

    pid_t Pid() const { return m_pid; }
    const CProcessHandle& Handle() const { return m_handle; }

    // Sends a byte and waits for its echo for at most ms.
    bool Echoes(int ms = 10000)
    {
        const char c = 'e';
        if (write(m_to, &c, 1) != 1)
            return false;
        pollfd p{m_from, POLLIN, 0};
        char back;
        return poll(&p, 1, ms) == 1 && read(m_from, &back, 1) == 1 && back == c;
    }
    // Stopped by a signal or inside a frozen hold group: it runs no instruction.
    bool Stopped() const
    {
        const auto st = ReadProcStat(static_cast<DWORD>(m_pid));
        if (st && (st->state == 'T' || st->state == 't'))
            return true;
        std::ifstream cg("/proc/" + std::to_string(m_pid) + "/cgroup");
        std::string line, group;
        while (std::getline(cg, line))
            if (line.rfind("0::", 0) == 0)
                group = line.substr(3);
        if (group.find("/qv-hold.") == std::string::npos)
            return false;
        std::ifstream mounts("/proc/self/mounts");
        std::string dev, point, type, rest, mount;
        while (mounts >> dev >> point >> type && std::getline(mounts, rest))
            if (type == "cgroup2")
                mount = point;
        std::ifstream events(mount + group + "/cgroup.events");
        const std::string text((std::istreambuf_iterator<char>(events)), {});
        return text.find("frozen 1") != std::string::npos;
    }

  private:
    pid_t m_pid = -1;
    int m_to = -1;
    int m_from = -1;
    CProcessHandle m_handle;
};

// The guardian a program started for its holds: its child of that name.
pid_t GuardianOf(pid_t owner)
{
    for (DWORD pid : ListProcPids())
    {
        const auto st = ReadProcStat(pid);
        if (st && st->ppid == static_cast<DWORD>(owner) && st->comm == "qv-hold-guard")
            return static_cast<pid_t>(pid);
    }
    return -1;
}

bool Gone(pid_t pid)
{
    const auto st = ReadProcStat(static_cast<DWORD>(pid));
    return !st || st->state == 'Z';
}

class HoldOwnerTest : public CHoldMethodTest
{
  protected:
    void TearDown() override
    {
        if (m_owner > 0)
        {
            kill(m_owner, SIGKILL);
            WaitChild(m_owner);
        }
    }

    // A program of root (as the service) that holds both processes, keeps the second held
    // for a verdict, and then waits: until it is killed, or it ends when told to.
    void StartOwner(CNobodyEcho& pending, CNobodyEcho& blocked)
    {
        int ready[2], stop[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(stop), 0);
        const pid_t a = pending.Pid(), b = blocked.Pid();
        m_owner = ForkChild(
            [&]
            {
                close(ready[0]);
                close(stop[1]);
                const CProcessHandle ha = OpenProcess(PROCESS_ALL_ACCESS, static_cast<DWORD>(a));
                const CProcessHandle hb = OpenProcess(PROCESS_ALL_ACCESS, static_cast<DWORD>(b));
                if (SuspendProcessThreads(ha) != 0 || SuspendProcessThreads(hb) != 0 ||
                    SuspendProcessThreads(hb) != 1 || !KeepProcessHold(hb))
                    return 1;
                if (write(ready[1], "r", 1) != 1)
                    return 2;
                char c;
                return read(stop[0], &c, 1) >= 0 ? 0 : 3;
            });
        close(ready[1]);
        close(stop[0]);
        m_stop = stop[1];
        char c = 0;
        ASSERT_EQ(read(ready[0], &c, 1), 1) << "the owner could not hold: " << WaitChild(m_owner);
        close(ready[0]);
        // It names itself once it has started.
        ASSERT_TRUE(WaitUntil([&] { return (m_guardian = GuardianOf(m_owner)) > 0; }))
            << "no guardian watches the owner";
    }
    void EndOwner(bool kill9)
    {
        if (kill9)
            kill(m_owner, SIGKILL);
        close(m_stop);
        EXPECT_EQ(WaitChild(m_owner), kill9 ? 128 + SIGKILL : 0);
        m_owner = -1;
    }

    pid_t m_owner = -1;
    pid_t m_guardian = -1;
    int m_stop = -1;
};

TEST_P(HoldOwnerTest, AHoldEndsWithItsOwnerUnlessAVerdictKeepsIt)
{
    for (const bool kill9 : {true, false})
    {
        SCOPED_TRACE(kill9 ? "owner killed" : "owner ended");
        CNobodyEcho pending, blocked;
        ASSERT_TRUE(pending.Echoes() && blocked.Echoes());
        StartOwner(pending, blocked);
        ASSERT_TRUE(pending.Stopped() && blocked.Stopped());
        EndOwner(kill9);

        // The guardian releases what no verdict keeps, then ends.
        EXPECT_TRUE(WaitUntil([&] { return Gone(m_guardian); }, 20000));
        EXPECT_TRUE(pending.Echoes());
        EXPECT_EQ(GetProcessHoldCount(pending.Handle()), 0u);
        // The kept one stays held for the next start, which takes it over.
        EXPECT_TRUE(blocked.Stopped());
        EXPECT_EQ(GetProcessHoldCount(blocked.Handle()), 2u);
        EXPECT_EQ(ResumeProcessThreads(blocked.Handle()), 2u);
        EXPECT_EQ(ResumeProcessThreads(blocked.Handle()), 1u);
        EXPECT_TRUE(blocked.Echoes());
    }
}

TEST_P(HoldOwnerTest, TheNextProgramToHoldReleasesTheHoldsOfAnOwnerWhoseGuardianDidNot)
{
    CNobodyEcho pending, blocked, next;
    StartOwner(pending, blocked);
    kill(m_guardian, SIGKILL);
    ASSERT_TRUE(WaitUntil([&] { return Gone(m_guardian); }));
    EndOwner(true);
    // Nobody released them: both stay held until a program that holds sweeps.
    EXPECT_TRUE(pending.Stopped());
    EXPECT_EQ(GetProcessHoldCount(pending.Handle()), 1u);
    // The service's next start: its first hold sweeps the folder first.
    const DWORD pid = static_cast<DWORD>(next.Pid());
    EXPECT_EQ(RunChild(
                  [pid]
                  {
                      const CProcessHandle h = OpenProcess(PROCESS_ALL_ACCESS, pid);
                      return SuspendProcessThreads(h) == 0 && ResumeProcessThreads(h) == 1 ? 0 : 1;
                  }),
              0);
    EXPECT_TRUE(pending.Echoes());
    EXPECT_EQ(GetProcessHoldCount(pending.Handle()), 0u);
    EXPECT_TRUE(blocked.Stopped());
    EXPECT_EQ(GetProcessHoldCount(blocked.Handle()), 2u);
    // A hold of a living owner is none of a sweep's business.
    ASSERT_EQ(SuspendProcessThreads(pending.Handle()), 0u);
    SweepProcessHolds();
    EXPECT_TRUE(pending.Stopped());
    EXPECT_EQ(ResumeProcessThreads(pending.Handle()), 1u);
    EXPECT_TRUE(pending.Echoes());
}

TEST_P(HoldOwnerTest, OnlyAHeldProcessCanBeKept)
{
    CNobodyEcho echo;
    SetLastError(0);
    EXPECT_FALSE(KeepProcessHold(echo.Handle()));
    EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
    EXPECT_FALSE(KeepProcessHold(CProcessHandle()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // Another user may not mark root's hold.
    ASSERT_EQ(SuspendProcessThreads(echo.Handle()), 0u);
    const DWORD pid = static_cast<DWORD>(echo.Pid());
    EXPECT_EQ(RunNobodyChild(
                  [pid]
                  {
                      const CProcessHandle own = OpenProcess(PROCESS_ALL_ACCESS, pid);
                      return !KeepProcessHold(own) && GetLastError() == ERROR_ACCESS_DENIED ? 0 : 1;
                  }),
              0);
    EXPECT_EQ(ResumeProcessThreads(echo.Handle()), 1u);
    EXPECT_TRUE(echo.Echoes());
}

INSTANTIATE_TEST_SUITE_P(Methods, HoldOwnerTest, ::testing::Values("signal", "freezer"));

// A program of root that holds under a machine root of its own (its own hold table), one
// step at a time as the test asks: 'h' holds the process, 'r' releases it.
class CForeignHolder
{
  public:
    explicit CForeignHolder(pid_t target)
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        m_pid = ForkChild(
            [&]
            {
                close(in[1]);
                close(out[0]);
                CTempMachine machine;
                SetMachineSetting("ProcessHoldMethod", "freezer");
                const CProcessHandle h =
                    OpenProcess(PROCESS_ALL_ACCESS, static_cast<DWORD>(target));
                for (char c; read(in[0], &c, 1) == 1;)
                {
                    const DWORD previous =
                        c == 'h' ? SuspendProcessThreads(h) : ResumeProcessThreads(h);
                    const char answer = previous == HOLD_FAILED ? 'n' : 'y';
                    if (write(out[1], &answer, 1) != 1)
                        return 1;
                }
                return 0;
            });
        close(in[0]);
        close(out[1]);
        m_to = in[1];
        m_from = out[0];
    }
    ~CForeignHolder()
    {
        close(m_to);
        close(m_from);
        if (m_pid > 0)
            WaitChild(m_pid);
    }
    CForeignHolder(const CForeignHolder&) = delete;
    CForeignHolder& operator=(const CForeignHolder&) = delete;

    bool Hold() { return Ask('h'); }
    bool Release() { return Ask('r'); }

  private:
    bool Ask(char c)
    {
        char answer = 0;
        return write(m_to, &c, 1) == 1 && read(m_from, &answer, 1) == 1 && answer == 'y';
    }
    pid_t m_pid = -1;
    int m_to = -1;
    int m_from = -1;
};

class HoldFreezerTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        SetMachineSetting("ProcessHoldMethod", "freezer");
        if (GetProcessHoldMethod() != EHoldMethod::Freezer)
            GTEST_SKIP() << "the kernel offers no writable cgroup v2 freezer here";
    }
    CTempMachine m_machine;
};

// Two programs with hold tables of their own (two machine roots) hold one process: it stays
// frozen until both have let it go, whichever lets go first.
TEST_F(HoldFreezerTest, AProcessHeldUnderTwoMachineRootsRunsOnlyWhenBothReleaseIt)
{
    for (const bool firstLetsGoFirst : {true, false})
    {
        SCOPED_TRACE(firstLetsGoFirst ? "first holder lets go first" : "second holder first");
        CNobodyEcho echo;
        ASSERT_TRUE(echo.Echoes());
        CForeignHolder first(echo.Pid()), second(echo.Pid());
        ASSERT_TRUE(first.Hold());
        ASSERT_TRUE(second.Hold());
        EXPECT_TRUE(echo.Stopped());
        ASSERT_TRUE(firstLetsGoFirst ? first.Release() : second.Release());
        EXPECT_TRUE(echo.Stopped()) << "one release let the process run while another holds it";
        ASSERT_TRUE(firstLetsGoFirst ? second.Release() : first.Release());
        EXPECT_TRUE(echo.Echoes()) << "the process stays frozen after both released it";
        // Once more, now that the groups of the first round are there to be lent again.
        ASSERT_TRUE(first.Hold());
        EXPECT_TRUE(echo.Stopped());
        ASSERT_TRUE(first.Release());
        EXPECT_TRUE(echo.Echoes());
    }
}

// A process of the nobody account that forks and reaps short-lived children without end,
// counting them in memory the test reads.
class CForkingLoop
{
  public:
    CForkingLoop()
    {
        m_count = static_cast<std::atomic<long>*>(mmap(nullptr, sizeof(std::atomic<long>),
                                                       PROT_READ | PROT_WRITE,
                                                       MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        new (m_count) std::atomic<long>(0);
        m_pid = ForkNobodyChild(
            [this]
            {
                for (;;)
                {
                    const pid_t child = fork();
                    if (child == 0)
                        _exit(0);
                    if (child < 0 || waitpid(child, nullptr, 0) != child)
                        return 1;
                    m_count->fetch_add(1);
                }
            });
        m_handle = OpenProcess(PROCESS_ALL_ACCESS, static_cast<DWORD>(m_pid));
    }
    ~CForkingLoop()
    {
        if (m_pid > 0)
        {
            kill(m_pid, SIGKILL);
            WaitChild(m_pid);
        }
        munmap(m_count, sizeof(std::atomic<long>));
    }
    CForkingLoop(const CForkingLoop&) = delete;
    CForkingLoop& operator=(const CForkingLoop&) = delete;

    const CProcessHandle& Handle() const { return m_handle; }
    long Count() const { return m_count->load(); }
    // It goes on forking: no child of it is left frozen.
    bool Runs() const
    {
        const long before = Count();
        return WaitUntil([&] { return Count() > before + 10; }, 10000);
    }

  private:
    std::atomic<long>* m_count = nullptr;
    pid_t m_pid = -1;
    CProcessHandle m_handle;
};

// A process held in the middle of a fork: its child is born inside the hold group. Released,
// the child must run too - else the process waits for it for good.
TEST_F(HoldFreezerTest, AChildBornWhileItsParentIsHeldRunsOnceTheParentIsReleased)
{
    CForkingLoop loop;
    ASSERT_TRUE(loop.Runs());
    for (int round = 0; round < 300; ++round)
    {
        ASSERT_EQ(SuspendProcessThreads(loop.Handle()), 0u);
        ASSERT_EQ(ResumeProcessThreads(loop.Handle()), 1u);
        if (round % 50 == 49)
        {
            ASSERT_TRUE(loop.Runs()) << "a child stays frozen after round " << round;
        }
    }
    EXPECT_TRUE(loop.Runs());
}

// Forks an echo of the nobody account whose pid falls into the bucket: the next pid is
// chosen through ns_last_pid. Every fork and thread of the machine takes pids too, so one
// that comes between is a miss and the pid is tried again; `tries` counts the forks.
std::unique_ptr<CNobodyEcho> EchoInBucket(size_t bucket, int& tries)
{
    const int fd = open("/proc/sys/kernel/ns_last_pid", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    const long max = []
    {
        std::ifstream in("/proc/sys/kernel/pid_max");
        long v = 0;
        in >> v;
        return v;
    }();
    std::unique_ptr<CNobodyEcho> echo;
    // The bucket's free pids come and go with the machine's other processes and threads (a
    // loaded machine wraps the pid space quickly): the rounds go on until a deadline rather
    // than for a count that a busy moment uses up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int round = 0; !echo && std::chrono::steady_clock::now() < deadline; ++round)
    {
        if (round > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (long pid = static_cast<long>(bucket); !echo && pid < max;
             pid += static_cast<long>(CHoldTable::BUCKETS))
        {
            // The kernel gives out pids below 300 only at its first pass.
            if (pid < 300 || !Gone(static_cast<pid_t>(pid)))
                continue;
            // Programs that set ns_last_pid take this lock by convention.
            flock(fd, LOCK_EX);
            const std::string last = std::to_string(pid - 1);
            const bool set =
                pwrite(fd, last.data(), last.size(), 0) == static_cast<ssize_t>(last.size());
            auto made = set ? std::make_unique<CNobodyEcho>() : nullptr;
            flock(fd, LOCK_UN);
            ++tries;
            if (made && made->Pid() > 0 &&
                static_cast<size_t>(made->Pid()) % CHoldTable::BUCKETS == bucket)
                echo = std::move(made);
        }
    }
    close(fd);
    return echo;
}

class HoldBucketTest : public HoldOwnerTest
{
};

TEST_P(HoldBucketTest, HeldProcessesBeyondAFullBucketAreCountedAndReleased)
{
    if (getuid() != 0)
        GTEST_SKIP() << "choosing pids through ns_last_pid needs root";
    // A bucket that enough free pids fall into.
    const size_t bucket = (static_cast<size_t>(getpid()) * 7 + 301) % CHoldTable::BUCKETS;
    std::vector<std::unique_ptr<CNobodyEcho>> echoes;
    int tries = 0;
    while (echoes.size() < CHoldTable::BUCKET_ENTRIES + 2)
    {
        auto e = EchoInBucket(bucket, tries);
        ASSERT_TRUE(e) << "no more pids of bucket " << bucket << " after " << echoes.size() << " ("
                       << tries << " forks)";
        echoes.push_back(std::move(e));
    }
    for (auto& e : echoes)
    {
        ASSERT_EQ(SuspendProcessThreads(e->Handle()), 0u) << e->Pid();
        ASSERT_EQ(SuspendProcessThreads(e->Handle()), 1u) << e->Pid();
    }
    for (auto& e : echoes)
    {
        EXPECT_EQ(GetProcessHoldCount(e->Handle()), 2u) << e->Pid();
        EXPECT_TRUE(e->Stopped()) << e->Pid();
    }
    for (auto& e : echoes)
    {
        EXPECT_EQ(ResumeProcessThreads(e->Handle()), 2u) << e->Pid();
        EXPECT_TRUE(e->Stopped()) << e->Pid();
        EXPECT_EQ(ResumeProcessThreads(e->Handle()), 1u) << e->Pid();
        EXPECT_TRUE(e->Echoes()) << e->Pid();
        EXPECT_EQ(GetProcessHoldCount(e->Handle()), 0u) << e->Pid();
    }
    // Nothing is left of them: no record file beside the table and the folder's boot.
    for (const auto& name : ListFolderNames(GetRunFolder() + "/process-hold"))
        EXPECT_TRUE(name == "table" || name == "boot") << name;
}

INSTANTIATE_TEST_SUITE_P(Methods, HoldBucketTest, ::testing::Values("signal", "freezer"));
} // namespace
