// The live process-creation device on real execs: the gate on a tmpfs of the test's own,
// the notices, the counted hold taken over by the reader, release, terminate, the end
// notices, and what is never gated.
#include "ChildProcess.h"
#include "WaitUntil.h"
#include "live_gate_fixture.h"

#include "platform/devices/ProcDetBackends.h"
#include "platform/devices/ProcessHelperLib.h"
#include "platform/process/ProcessHold.h"

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <sys/syscall.h>
#include <thread>

namespace
{
// The reader's side of a new process, as the service takes it: a handle and its hold.
struct CTaken
{
    CProcessHandle process;
    DWORD previous = HOLD_FAILED;
};

CTaken Take(pid_t pid)
{
    CTaken t;
    t.process = OpenProcess(PROCESS_ALL_ACCESS, static_cast<DWORD>(pid));
    if (t.process)
        t.previous = SuspendProcessThreads(t.process);
    return t;
}

// `program 5` started at the gate, and its hold taken over by the reader from the device.
void StartTakenOver(CNoticeReader& reader, const std::string& program,
                    std::unique_ptr<CGateChild>& child, CTaken& t)
{
    child = CGateChild::Start({program, "5"});
    ASSERT_TRUE(child);
    ASSERT_TRUE(reader.WaitFor(child->pid, PROCDET_NOTICE_IMAGE_LOADED));
    t = Take(child->pid);
    ASSERT_EQ(t.previous, 0u);
}

// The device's answers to the kernel, held back while armed: an exec the device has let
// through then cannot complete.
struct CAnswerGate
{
    std::mutex cs;
    std::condition_variable changed;
    bool armed = false;
    int waiting = 0;
};
CAnswerGate g_answers;

void HoldAnswer(int)
{
    std::unique_lock lock(g_answers.cs);
    ++g_answers.waiting;
    g_answers.changed.notify_all();
    g_answers.changed.wait(lock, [] { return !g_answers.armed; });
    --g_answers.waiting;
}

// Holds the device's answers back from its making to its end.
class CHeldAnswers
{
  public:
    CHeldAnswers()
    {
        {
            std::lock_guard lock(g_answers.cs);
            g_answers.armed = true;
        }
        SetExecAnswerHook(HoldAnswer);
    }
    ~CHeldAnswers()
    {
        {
            std::lock_guard lock(g_answers.cs);
            g_answers.armed = false;
        }
        g_answers.changed.notify_all();
        SetExecAnswerHook(nullptr);
    }
    // Whether an answer is held back within `ms`.
    bool WaitHeld(int ms)
    {
        std::unique_lock lock(g_answers.cs);
        return g_answers.changed.wait_for(lock, std::chrono::milliseconds(ms),
                                          [] { return g_answers.waiting > 0; });
    }
};

// The program path and the command line the helper library reads of the process (path
// empty and the errors set when it reads nothing).
struct CRead
{
    std::string path;
    DWORD status = 0;
    std::string commandLine;
    DWORD commandLineError = 0;
};

CRead ReadThroughHelper(const CProcessHandle& process)
{
    CRead r;
    WCHAR buf[2048] = {};
    if (const WCHAR* p = GetProcessImagePath(process, buf, sizeof buf, &r.status))
        r.path = Utf16ToUtf8(p);
    DWORD size = sizeof buf;
    buf[0] = 0;
    r.commandLineError = GetProcessCommandLine(process, buf, &size);
    if (r.commandLineError == 0)
        r.commandLine = Utf16ToUtf8(buf);
    return r;
}
} // namespace

TEST_F(CLiveGateTest, AnExecIsReportedWithBothNoticesInOneReadAndRunsOnlyAfterTheResume)
{
    OpenLiveDevice();
    auto child = CGateChild::Start({Program("echo"), "hello"});
    ASSERT_TRUE(child);
    const auto created = m_reader->WaitFor(child->pid, PROCDET_NOTICE_CREATED);
    ASSERT_TRUE(created);
    const auto image = m_reader->WaitFor(child->pid, PROCDET_NOTICE_IMAGE_LOADED);
    ASSERT_TRUE(image);
    EXPECT_EQ(created->read, image->read);
    EXPECT_EQ(image->sequence, created->sequence + 1);
    EXPECT_EQ(created->status, "RUNNING");
    EXPECT_EQ(created->name, "echo.exe");
    EXPECT_EQ(created->ppid, static_cast<DWORD>(getpid()));
    EXPECT_TRUE(image->name.empty());
    EXPECT_TRUE(EqualNoCase(image->path, WindowsProgram("echo"))) << image->path;

    // The reader's first hold is the device's, taken over: "was running, now held".
    CTaken t = Take(child->pid);
    ASSERT_TRUE(t.process);
    EXPECT_EQ(t.previous, 0u);
    EXPECT_EQ(GetProcessHoldCount(t.process), 1u);
    // Held past the settling time, the hold becomes a real one and the exec completes:
    // the new image is in place and has not run.
    WaitUntil([&] { return ReadProcExe(child->pid) == Program("echo"); }, 2000);
    EXPECT_EQ(ReadProcExe(child->pid), Program("echo"));
    EXPECT_EQ(child->Output(300), "");
    EXPECT_EQ(GetProcessHoldCount(t.process), 1u);
    // A second hold counts; one resume leaves it held.
    EXPECT_EQ(SuspendProcessThreads(t.process), 1u);
    EXPECT_EQ(ResumeProcessThreads(t.process), 2u);
    EXPECT_EQ(child->Output(200), "");

    EXPECT_EQ(ResumeProcessThreads(t.process), 1u);
    EXPECT_EQ(child->Output(10000), "hello\n");
    EXPECT_EQ(child->Wait(10000), 0);
    const auto ended = m_reader->WaitFor(static_cast<DWORD>(t.process.Pid()), PROCDET_NOTICE_ENDED);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->status, "TERMINATED");
}

TEST_F(CLiveGateTest, AReleaseAtTheGateLetsTheExecCompleteWithoutAStop)
{
    OpenLiveDevice();
    std::unique_ptr<CGateChild> child;
    CTaken t;
    ASSERT_NO_FATAL_FAILURE(StartTakenOver(*m_reader, Program("sleep"), child, t));
    // Still at the gate: its old image (this test program, forked) is what /proc shows.
    EXPECT_NE(ReadProcExe(child->pid), Program("sleep"));
    EXPECT_EQ(ResumeProcessThreads(t.process), 1u);
    // Once the resume returns, the exec has completed: /proc speaks of the new image.
    EXPECT_EQ(ReadProcExe(child->pid), Program("sleep"));
    EXPECT_EQ(GetProcessHoldCount(t.process), 0u);
    const char state = ProcState(child->pid);
    EXPECT_NE(state, 'T') << "a process let go at the gate is never stopped";
    // No hold record was written for it.
    EXPECT_FALSE(
        std::filesystem::exists(GetRunFolder() + "/process-hold/" +
                                ProcessIdentityName(t.process.Pid(), t.process.StartTicks())));
}

TEST_F(CLiveGateTest, WhatIsReadOfAnExecLetThroughIsOfTheProgramItOpenedNeverOfTheOneBefore)
{
    enum class ELetThrough
    {
        GateTimer,    // the reader's hold outlasts the settling time: made a real one
        ReaderResume, // the reader lets it go before that
    };
    const struct
    {
        const char* name;
        ELetThrough how;
    } cases[] = {
        {"made a real hold by the gate's timer", ELetThrough::GateTimer},
        {"resumed by its reader", ELetThrough::ReaderResume},
    };
    OpenLiveDevice();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CGateChild> child;
        CTaken t;
        ASSERT_NO_FATAL_FAILURE(StartTakenOver(*m_reader, Program("sleep"), child, t));
        std::jthread resume;
        {
            CHeldAnswers answers;
            if (c.how == ELetThrough::ReaderResume)
                resume = std::jthread([&t] { ResumeProcessThreads(t.process); });
            ASSERT_TRUE(answers.WaitHeld(10000));
            // Let through by the device, its exec has not completed: /proc still names the
            // program before it (this one, forked), and the reader is told to ask again.
            const CRead early = ReadThroughHelper(t.process);
            EXPECT_EQ(early.path, "");
            EXPECT_EQ(early.status, STATUS_RETRY);
            EXPECT_EQ(early.commandLineError, ERROR_BUSY) << early.commandLine;
        }
        // Once the reader's resume returns (of the hold at the gate, or of the real one), the
        // exec has completed.
        if (c.how == ELetThrough::GateTimer)
        {
            EXPECT_EQ(ResumeProcessThreads(t.process), 1u);
        }
        else
            resume.join();
        EXPECT_EQ(ReadProcExe(child->pid), Program("sleep"));
        const CRead late = ReadThroughHelper(t.process);
        EXPECT_TRUE(EqualNoCase(late.path, WindowsProgram("sleep")))
            << late.path << " status " << late.status;
        EXPECT_NE(late.commandLine.find("sleep"), std::string::npos) << late.commandLine;
    }
}

// The thread that lets an exec through gives its answer after its lock; a release that
// waits for that exec to complete counts its limit from the answer, however late it comes.
TEST_F(CLiveGateTest, AReleaseWaitsForItsExecFromTheExecsAnswerHoweverLateThatComes)
{
    OpenLiveDevice();
    std::unique_ptr<CGateChild> child;
    CTaken t;
    ASSERT_NO_FATAL_FAILURE(StartTakenOver(*m_reader, Program("sleep"), child, t));
    std::atomic<bool> released{false};
    std::jthread release;
    {
        CHeldAnswers answers;
        // The gate's timer makes the reader's hold a real one and lets the exec through; its
        // answer is held back.
        ASSERT_TRUE(answers.WaitHeld(10000));
        release = std::jthread(
            [&]
            {
                ResumeProcessThreads(t.process);
                released = true;
            });
        // Longer than a release waits for an exec to complete once it is answered.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_FALSE(released) << "released before its exec was even answered";
    }
    release.join();
    EXPECT_EQ(ReadProcExe(child->pid), Program("sleep"));
}

TEST_F(CLiveGateTest, AProcessThatExecsAgainIsJudgedAgainAndCanBeTerminatedThere)
{
    OpenLiveDevice();
    auto child =
        CGateChild::Start({Program("sh"), "-c", "echo first; exec " + Program("echo") + " second"});
    ASSERT_TRUE(child);
    ASSERT_TRUE(m_reader->WaitFor(child->pid, PROCDET_NOTICE_IMAGE_LOADED));
    CTaken first = Take(child->pid);
    ASSERT_EQ(first.previous, 0u);
    EXPECT_EQ(ResumeProcessThreads(first.process), 1u);
    EXPECT_EQ(child->OutputUntil("first\n", 10000), "first\n");

    // The second exec, of the same process, is reported and held again.
    const auto again = m_reader->WaitFor(child->pid, PROCDET_NOTICE_IMAGE_LOADED);
    ASSERT_TRUE(again);
    EXPECT_TRUE(EqualNoCase(again->path, WindowsProgram("echo"))) << again->path;
    CTaken second = Take(child->pid);
    ASSERT_EQ(second.previous, 0u);
    EXPECT_EQ(child->Output(300), "");
    ASSERT_TRUE(TerminateProcess(second.process, 0));
    EXPECT_EQ(child->Output(5000), "");
    const int code = child->Wait(10000);
    EXPECT_TRUE(code >= 128 || code == 0) << code; // ended by a signal or exited with 0
    EXPECT_TRUE(m_reader->WaitFor(static_cast<DWORD>(second.process.Pid()), PROCDET_NOTICE_ENDED));
}

TEST_F(CLiveGateTest, ExecsOutsideTheWatchedMountAreNeverGatedButTheirEndsAreReported)
{
    OpenLiveDevice();
    auto child = CGateChild::Start({"/bin/echo", "outside"});
    ASSERT_TRUE(child);
    const DWORD pid = static_cast<DWORD>(child->pid);
    // Nobody takes anything over, and it runs at once.
    EXPECT_EQ(child->Output(10000), "outside\n");
    EXPECT_EQ(child->Wait(10000), 0);
    ASSERT_TRUE(m_reader->WaitFor(pid, PROCDET_NOTICE_ENDED));
    for (const auto& n : m_reader->About(pid))
        EXPECT_EQ(n.kind, PROCDET_NOTICE_ENDED);
}

TEST_F(CLiveGateTest, AForkThatNeverExecsGivesOnlyItsEndNotice)
{
    OpenLiveDevice();
    const pid_t pid = ForkChild([] { return 3; });
    ASSERT_EQ(WaitChild(pid), 3);
    const auto ended = m_reader->WaitFor(static_cast<DWORD>(pid), PROCDET_NOTICE_ENDED);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->status, "TERMINATED");
    EXPECT_EQ(m_reader->About(static_cast<DWORD>(pid)).size(), 1u);
}

namespace
{
// Keeps the connector's thread before its next batch while the test gathers events.
std::atomic<bool> g_holdBatches{false};
std::atomic<bool> g_batchHeld{false};
void HoldBatch()
{
    if (!g_holdBatches.load())
        return;
    g_batchHeld.store(true);
    WaitUntil([] { return !g_holdBatches.load(); }, 30000);
    g_batchHeld.store(false);
}
} // namespace

TEST_F(CLiveGateTest, EndsThatComeTogetherReachTheReaderInOneRead)
{
    OpenLiveDevice();
    struct CRelease
    {
        ~CRelease()
        {
            g_holdBatches.store(false);
            SetConnectorBatchHook(nullptr);
        }
    } release;
    SetConnectorBatchHook(&HoldBatch);
    g_holdBatches.store(true);
    // Any event of the machine brings the connector's thread to its next batch; one of ours
    // makes sure it comes.
    ASSERT_EQ(WaitChild(ForkExec(CExecSpec("/bin/true"))), 0);
    const bool held = WaitUntil([] { return g_batchHeld.load(); });
    const size_t before = m_reader->Drain(); // a read is posted now, and nothing is queued
    constexpr int ENDS = 8;
    std::vector<pid_t> children;
    for (int i = 0; i < ENDS; ++i)
        children.push_back(ForkExec(CExecSpec("/bin/true")));
    for (const pid_t c : children)
        EXPECT_EQ(WaitChild(c), 0);
    g_holdBatches.store(false);
    ASSERT_TRUE(held);
    for (const pid_t c : children)
        ASSERT_TRUE(m_reader->WaitFor(static_cast<DWORD>(c), PROCDET_NOTICE_ENDED)) << c;
    // The posted read is completed by the whole batch, not by its first end alone.
    size_t endsInFirst = 0;
    for (const auto& n : m_reader->Notices())
        if (n.read == before + 1 && n.kind == PROCDET_NOTICE_ENDED)
            ++endsInFirst;
    EXPECT_GE(endsInFirst, 2u);
    // Each child's end came once.
    for (const pid_t c : children)
    {
        size_t ends = 0;
        for (const auto& n : m_reader->Notices())
            ends += n.pid == static_cast<DWORD>(c) && n.kind == PROCDET_NOTICE_ENDED;
        EXPECT_EQ(ends, 1u) << c;
    }
}

TEST_F(CLiveGateTest, TheSameFilesMountedElsewhereAreGatedToo)
{
    char pattern[] = "/tmp/qvgatebind.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string bind = pattern;
    ASSERT_EQ(mount(m_mount.c_str(), bind.c_str(), nullptr, MS_BIND, nullptr), 0);
    OpenLiveDevice();
    auto child = CGateChild::Start({bind + "/echo", "bound"});
    ASSERT_TRUE(child);
    EXPECT_TRUE(m_reader->WaitFor(child->pid, PROCDET_NOTICE_IMAGE_LOADED));
    CTaken t = Take(child->pid);
    EXPECT_EQ(t.previous, 0u);
    EXPECT_EQ(child->Output(300), "");
    EXPECT_EQ(ResumeProcessThreads(t.process), 1u);
    EXPECT_EQ(child->Output(10000), "bound\n");
    child.reset();
    CloseLiveDevice();
    umount2(bind.c_str(), MNT_DETACH);
    rmdir(bind.c_str());
}

namespace
{
// The verdict cache of a test, knowing one program; taken away again at the test's end.
class CCachedProgram
{
  public:
    explicit CCachedProgram(const std::string& linuxPath)
    {
        const int fd = open(linuxPath.c_str(), O_RDONLY | O_CLOEXEC);
        CExecFileIdentity identity;
        m_known = fd >= 0 && GetExecFileIdentity(fd, identity) &&
                  m_cache->Remember(identity, linuxPath, m_cache->Generation());
        if (fd >= 0)
            close(fd);
        SetExecVerdictCache(m_cache);
    }
    ~CCachedProgram() { SetExecVerdictCache(nullptr); }
    bool IsKnown() const { return m_known; }

  private:
    std::shared_ptr<CExecVerdictCache> m_cache = std::make_shared<CExecVerdictCache>();
    bool m_known = false;
};

// Holds a thread of the device at one of its test hooks (for one pid, or for any), until the
// test lets it go on, at most 10 s.
class CHookLatch
{
  public:
    // From now on the hook holds the pid's thread (0: any pid's).
    void Arm(DWORD pid)
    {
        std::lock_guard lock(m_cs);
        m_pid = pid;
        m_held = 0;
        m_go = false;
    }
    // The hook's side.
    void Arrive(DWORD pid)
    {
        std::unique_lock lock(m_cs);
        if (m_go || (m_pid != 0 && pid != m_pid))
            return;
        m_held = pid;
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_go; });
    }
    // Whether the hook holds the pid's thread within 10 s.
    bool WaitHeld(DWORD pid)
    {
        std::unique_lock lock(m_cs);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_held == pid; });
    }
    void LetGo()
    {
        {
            std::lock_guard lock(m_cs);
            m_go = true;
        }
        m_changed.notify_all();
    }

  private:
    std::mutex m_cs;
    std::condition_variable m_changed;
    DWORD m_pid = 0;
    DWORD m_held = 0;
    bool m_go = false;
};

// The gate's thread just after it let an exec of the cache go.
CHookLatch g_afterAnswer;
void WaitAfterAnswer(pid_t pid)
{
    g_afterAnswer.Arrive(static_cast<DWORD>(pid));
}
} // namespace

TEST_F(CLiveGateTest, AnExecTheCacheLetsGoIsReportedWithItsStartAndParent)
{
    CCachedProgram cached(Program("true"));
    ASSERT_TRUE(cached.IsKnown());
    OpenLiveDevice();
    auto child = CGateChild::Start({Program("true")});
    ASSERT_TRUE(child);
    const DWORD pid = static_cast<DWORD>(child->pid);
    const auto image = m_reader->WaitFor(pid, PROCDET_NOTICE_IMAGE_ANSWERED);
    ASSERT_TRUE(image) << "let go by the cache, reported as answered";
    EXPECT_EQ(child->Wait(10000), 0);
    const auto created = m_reader->WaitFor(pid, PROCDET_NOTICE_CREATED);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->ppid, static_cast<DWORD>(getpid()));
    EXPECT_NE(created->created, "0:0");
    EXPECT_EQ(image->created, created->created);
    EXPECT_TRUE(EqualNoCase(image->path, WindowsProgram("true"))) << image->path;
}

TEST_F(CLiveGateTest, AnExecTheCacheLetsGoIsReportedAlsoWhenItWasReapedBeforeItsProcessWasRead)
{
    CCachedProgram cached(Program("true"));
    ASSERT_TRUE(cached.IsKnown());
    g_afterAnswer.Arm(0);
    SetExecAnsweredHook(WaitAfterAnswer);
    OpenLiveDevice();
    auto child = CGateChild::Start({Program("true")});
    ASSERT_TRUE(child);
    const pid_t pid = child->pid;
    const bool answered = g_afterAnswer.WaitHeld(static_cast<DWORD>(pid));
    // Let go and not yet read by the device: the program runs, ends and is reaped.
    const int code = answered ? child->Wait(10000) : -1;
    g_afterAnswer.LetGo();
    ASSERT_TRUE(answered);
    EXPECT_EQ(code, 0);
    const auto created = m_reader->WaitFor(static_cast<DWORD>(pid), PROCDET_NOTICE_CREATED);
    const auto image = m_reader->WaitFor(static_cast<DWORD>(pid), PROCDET_NOTICE_IMAGE_ANSWERED);
    const auto ended = m_reader->WaitFor(static_cast<DWORD>(pid), PROCDET_NOTICE_ENDED);
    SetExecAnsweredHook(nullptr);
    ASSERT_TRUE(created);
    ASSERT_TRUE(image) << "a program that ran is never left out";
    ASSERT_TRUE(ended);
    EXPECT_EQ(created->ppid, static_cast<DWORD>(getpid()));
    EXPECT_EQ(created->status, "RUNNING");
    EXPECT_EQ(created->created, "0:0") << "its start could not be read";
    EXPECT_TRUE(EqualNoCase(image->path, WindowsProgram("true"))) << image->path;
    EXPECT_LT(image->sequence, ended->sequence) << "its end comes after its start";
}

namespace
{
// The connector's thread just after it kept back an end, for one pid; the hook is set while
// the test's CKeptEnd lives.
CHookLatch g_endKept;
void HoldKeptEnd(DWORD pid)
{
    g_endKept.Arrive(pid);
}

class CKeptEnd
{
  public:
    explicit CKeptEnd(DWORD pid) : m_pid(pid)
    {
        g_endKept.Arm(pid);
        SetConnectorEndHook(HoldKeptEnd);
    }
    ~CKeptEnd()
    {
        LetGo();
        SetConnectorEndHook(nullptr);
    }
    bool WaitHeld() { return g_endKept.WaitHeld(m_pid); }
    void LetGo() { g_endKept.LetGo(); }

  private:
    const DWORD m_pid;
};

// clone3's arguments as far as a chosen pid needs them.
struct CCloneArgs
{
    uint64_t flags = 0, pidfd = 0, childTid = 0, parentTid = 0, exitSignal = SIGCHLD, stack = 0,
             stackSize = 0, tls = 0, setTid = 0, setTidSize = 0;
};

// A child of the pid given (free again: its earlier process was reaped) that runs the program,
// itself or through a child of its own. -1 when the pid cannot be had.
pid_t StartWithPid(pid_t pid, const char* program, bool throughChild)
{
    pid_t tids[1] = {pid};
    CCloneArgs args;
    args.setTid = reinterpret_cast<uintptr_t>(tids);
    args.setTidSize = 1;
    const long got = syscall(SYS_clone3, &args, sizeof args);
    if (got != 0)
        return static_cast<pid_t>(got);
    char* const argv[] = {const_cast<char*>(program), nullptr};
    if (throughChild)
    {
        const pid_t child = fork();
        if (child == 0)
        {
            execv(program, argv);
            _exit(127);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child)
            _exit(126);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 125);
    }
    execv(program, argv);
    _exit(127);
}
} // namespace

TEST_F(CLiveGateTest, AnEndKeptBackGoesBehindANewProcessUnlessItIsOfItsPidOrItsParent)
{
    enum class EWhose
    {
        Other,  // a process the new one has nothing to do with
        OwnPid, // an earlier process of the new one's pid
        Parent, // its parent's pid, now a later process's
    };
    const struct
    {
        EWhose whose;
        bool cached; // let go by the verdict cache, or held for the reader
    } cases[] = {{EWhose::Other, false}, {EWhose::Other, true},   {EWhose::OwnPid, false},
                 {EWhose::OwnPid, true}, {EWhose::Parent, false}, {EWhose::Parent, true}};
    const std::string program = Program("true");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "whose " << static_cast<int>(c.whose) << " cached " << c.cached);
        std::optional<CCachedProgram> cache;
        if (c.cached)
        {
            ASSERT_TRUE(cache.emplace(program).IsKnown());
        }
        OpenLiveDevice();
        int go[2];
        ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
        const pid_t ended = ForkChild(
            [&]
            {
                char b;
                return read(go[0], &b, 1) == 1 ? 0 : 1;
            });
        close(go[0]);
        std::optional<CKeptEnd> kept;
        kept.emplace(static_cast<DWORD>(ended));
        ASSERT_EQ(write(go[1], "x", 1), 1);
        close(go[1]);
        ASSERT_EQ(WaitChild(ended), 0);
        ASSERT_TRUE(kept->WaitHeld());
        pid_t started = -1;
        if (c.whose == EWhose::Other)
            started = ForkExec(CExecSpec(program));
        else
        {
            started = StartWithPid(ended, program.c_str(), c.whose == EWhose::Parent);
            if (started < 0 && errno == EEXIST)
            {
                GTEST_SKIP() << "the pid was taken again before the test could have it";
            }
            ASSERT_EQ(started, ended) << strerror(errno);
        }
        ASSERT_GT(started, 0);
        // The new process: the one started, or its child.
        const auto created =
            m_reader->WaitFor(c.whose == EWhose::Parent ? 0 : started, PROCDET_NOTICE_CREATED);
        const auto end = m_reader->WaitFor(static_cast<DWORD>(ended), PROCDET_NOTICE_ENDED);
        kept->LetGo();
        ASSERT_TRUE(created);
        ASSERT_TRUE(end);
        if (c.whose == EWhose::Parent)
        {
            EXPECT_EQ(created->ppid, static_cast<DWORD>(ended));
        }
        if (c.whose == EWhose::Other)
            EXPECT_LT(created->sequence, end->sequence) << "the new process comes first";
        else
            EXPECT_LT(end->sequence, created->sequence) << "the earlier process's end comes first";
        if (!c.cached)
        {
            CTaken t = Take(static_cast<pid_t>(created->pid));
            EXPECT_EQ(t.previous, 0u);
            EXPECT_EQ(ResumeProcessThreads(t.process), 1u);
        }
        EXPECT_EQ(WaitChild(started), 0);
        kept.reset();
        CloseLiveDevice();
    }
}

TEST_F(CLiveGateTest, AStoppedDeviceGatesNothing)
{
    OpenLiveDevice();
    DWORD n = 0;
    ASSERT_TRUE(DeviceIoControl(m_device, IOCTL_PROCDET_STOP, nullptr, 0, nullptr, 0, &n, nullptr));
    auto child = CGateChild::Start({Program("echo"), "free"});
    ASSERT_TRUE(child);
    EXPECT_EQ(child->Output(10000), "free\n");
    EXPECT_EQ(child->Wait(10000), 0);
}

namespace
{
// The pid whose exec events the gate is made to lose (0: none).
std::atomic<pid_t> g_lostPid{0};
bool LoseExecEventsOfOnePid(pid_t pid)
{
    return pid != g_lostPid.load();
}
} // namespace

TEST_F(CLiveGateTest, AnExecTheGateNeverSawIsHeldByTheBackstopAlsoAfterAnExecThatFailedPastTheGate)
{
    const struct
    {
        const char* name;
        bool failedFirst; // an exec of a file that is no program, failing after the gate
        bool lost;        // the gate loses the event of the exec that follows
    } cases[] = {
        {"an exec the gate never saw", false, true},
        {"an exec the gate never saw after one that failed past the gate", true, true},
        {"a gated exec after one that failed past the gate", true, false},
    };
    const std::string junk = Program("junk");
    {
        std::ofstream out(junk);
        out << "no program\n";
    }
    chmod(junk.c_str(), 0755);
    SetExecEventHook(LoseExecEventsOfOnePid);
    struct CUnhook
    {
        ~CUnhook()
        {
            SetExecEventHook(nullptr);
            g_lostPid = 0;
        }
    } unhook;
    OpenLiveDevice();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Everything the child uses is made before the fork. It runs cat, which stays alive
        // until its input ends: the backstop finds only a process that still runs.
        const std::string cat = Program("cat");
        char* junkArgv[] = {const_cast<char*>(junk.c_str()), nullptr};
        char* catArgv[] = {const_cast<char*>(cat.c_str()), nullptr};
        int out[2], in[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
        const bool failedFirst = c.failedFirst;
        CGateChild child;
        child.pid = ForkChild(
            [&]
            {
                dup2(out[1], 1);
                dup2(in[0], 0);
                if (failedFirst && (execv(junkArgv[0], junkArgv) == 0 || errno != ENOEXEC))
                    return 125;
                char byte = 0;
                if (read(0, &byte, 1) != 1)
                    return 126;
                execv(catArgv[0], catArgv);
                return 127;
            });
        close(out[1]);
        close(in[0]);
        child.out = out[0];
        ASSERT_GT(child.pid, 0);
        const DWORD pid = static_cast<DWORD>(child.pid);
        if (c.failedFirst)
        {
            // Gated, reported and let go: its exec fails after the gate.
            const auto image = m_reader->WaitFor(pid, PROCDET_NOTICE_IMAGE_LOADED);
            ASSERT_TRUE(image);
            EXPECT_TRUE(EqualNoCase(image->path, WindowsProgram("junk"))) << image->path;
            CTaken t = Take(child.pid);
            ASSERT_EQ(t.previous, 0u);
            EXPECT_EQ(ResumeProcessThreads(t.process), 1u);
        }
        if (c.lost)
            g_lostPid = child.pid;
        ASSERT_EQ(write(in[1], "g", 1), 1);
        // Held either way before its first instruction: at the gate, or stopped by the
        // backstop once the connector shows the exec.
        const auto image = m_reader->WaitFor(pid, PROCDET_NOTICE_IMAGE_LOADED);
        ASSERT_TRUE(image) << "the exec ran unreported";
        EXPECT_TRUE(EqualNoCase(image->path, WindowsProgram("cat"))) << image->path;
        CTaken t = Take(child.pid);
        ASSERT_TRUE(t.process);
        ASSERT_EQ(t.previous, 0u);
        ASSERT_EQ(write(in[1], "second\n", 7), 7);
        close(in[1]);
        EXPECT_EQ(child.Output(300), "") << "ran before its verdict";
        EXPECT_EQ(ResumeProcessThreads(t.process), 1u);
        EXPECT_EQ(child.OutputUntil("second\n", 10000), "second\n");
        EXPECT_EQ(child.Wait(10000), 0);
        // One report of the exec: a gated one is not reported again by the backstop.
        const auto ended = m_reader->WaitFor(pid, PROCDET_NOTICE_ENDED);
        ASSERT_TRUE(ended);
        size_t images = 0;
        for (const auto& n : m_reader->About(pid))
            images +=
                n.kind == PROCDET_NOTICE_IMAGE_LOADED && EqualNoCase(n.path, WindowsProgram("cat"));
        EXPECT_EQ(images, 1u);
        g_lostPid = 0;
    }
}

TEST_F(CLiveGateTest, AnExecNobodyTakesOverIsLetGoAfterTheClaimTime)
{
    SetMachineSetting(PROCDET_CLAIM_TIMEOUT_SETTING, "200");
    OpenLiveDevice();
    auto child = CGateChild::Start({Program("echo"), "late"});
    ASSERT_TRUE(child);
    ASSERT_TRUE(m_reader->WaitFor(child->pid, PROCDET_NOTICE_IMAGE_LOADED));
    EXPECT_EQ(child->Output(10000), "late\n");
    EXPECT_EQ(child->Wait(10000), 0);
}

TEST_F(CLiveGateTest, ClosingTheDeviceLetsUntakenExecsGoAndKeepsTakenOnesHeld)
{
    OpenLiveDevice();
    auto untaken = CGateChild::Start({Program("echo"), "untaken"});
    auto taken = CGateChild::Start({Program("echo"), "taken"});
    ASSERT_TRUE(untaken && taken);
    ASSERT_TRUE(m_reader->WaitFor(untaken->pid, PROCDET_NOTICE_IMAGE_LOADED));
    ASSERT_TRUE(m_reader->WaitFor(taken->pid, PROCDET_NOTICE_IMAGE_LOADED));
    CTaken t = Take(taken->pid);
    ASSERT_EQ(t.previous, 0u);
    CloseLiveDevice();
    EXPECT_EQ(untaken->Output(10000), "untaken\n");
    // What the reader holds stays held after the device has gone, in the run folder's
    // record, until the reader lets it go.
    EXPECT_EQ(taken->Output(300), "");
    EXPECT_EQ(GetProcessHoldCount(t.process), 1u);
    EXPECT_EQ(ResumeProcessThreads(t.process), 1u);
    EXPECT_EQ(taken->Output(10000), "taken\n");
}

TEST_F(CLiveGateTest, WhenTheDevicesProgramDiesTheWaitingExecCompletesAndNothingStaysFrozen)
{
    // The device lives in a program of its own here, which is then killed.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = ForkChild(
        [&ready]() -> int
        {
            close(ready[0]);
            CDeviceHandle d = OpenDevice(PROCDET_DEVICE_PATH, GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_FLAG_OVERLAPPED);
            DWORD n = 0;
            const BYTE setup[PROCDET_SETUP_SIZE] = {};
            const bool ok =
                d.IsOpen() &&
                DeviceIoControl(d, IOCTL_PROCDET_SETUP, setup, sizeof setup, nullptr, 0, &n,
                                nullptr) &&
                DeviceIoControl(d, IOCTL_PROCDET_START, nullptr, 0, nullptr, 0, &n, nullptr);
            (void)!write(ready[1], ok ? "1" : "0", 1);
            for (;;)
                pause();
        });
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    ASSERT_EQ(c, '1');

    auto child = CGateChild::Start({Program("echo"), "released"});
    ASSERT_TRUE(child);
    // It waits at the gate: no output, and its image is still the forked test program.
    EXPECT_EQ(child->Output(300), "");
    EXPECT_NE(ReadProcExe(child->pid), Program("echo"));
    kill(holder, SIGKILL);
    EXPECT_EQ(WaitChild(holder), 128 + SIGKILL);
    EXPECT_EQ(child->Output(10000), "released\n");
    EXPECT_EQ(child->Wait(10000), 0);
    // Nothing of the gate stays in the freezer.
    for (const auto& n : ListFolderNames(GetRunFolder() + "/process-hold"))
        EXPECT_NE(n.substr(0, n.find('.')), std::to_string(child->pid));
}

// Holds made real (past the settling time, or to read the new image) are the dying
// program's too: they end with it, as the waiting execs do, unless its verdict keeps them.
TEST_F(CLiveGateTest, WhenTheDevicesProgramDiesItsRealHoldsEndUnlessAVerdictKeepsThem)
{
    int held[2];
    ASSERT_EQ(pipe(held), 0);
    const pid_t holder = ForkChild(
        [&]() -> int
        {
            close(held[0]);
            OpenLiveDevice();
            if (!m_reader || write(held[1], "r", 1) != 1)
                return 1;
            // Takes over both execs, brings each past its exec under a real hold, and keeps
            // the one whose verdict would block it.
            for (int taken = 0; taken < 2;)
            {
                const auto notice = m_reader->WaitFor(0, PROCDET_NOTICE_IMAGE_LOADED, 20000);
                if (!notice)
                    return 2;
                CTaken t = Take(static_cast<pid_t>(notice->pid));
                if (t.previous != 0)
                    continue;
                SettleLiveProcess(t.process);
                const auto argv = ReadProcArgv(notice->pid);
                if (argv && argv->size() > 1 && argv->at(1) == "kept" &&
                    !KeepProcessHold(t.process))
                    return 3;
                (void)!write(held[1], "h", 1);
                ++taken;
            }
            for (;;)
                pause();
        });
    close(held[1]);
    // The device gates execs once it is open.
    char c[3] = {};
    ASSERT_EQ(read(held[0], c, 1), 1) << WaitChild(holder);
    auto pending = CGateChild::Start({Program("echo"), "pending"}, true);
    auto kept = CGateChild::Start({Program("echo"), "kept"}, true);
    ASSERT_TRUE(pending && kept);
    ASSERT_EQ(read(held[0], c + 1, 1), 1) << WaitChild(holder);
    ASSERT_EQ(read(held[0], c + 2, 1), 1) << WaitChild(holder);
    close(held[0]);
    // Both past their exec, held for real: their new image is in place and runs nothing.
    for (auto* child : {pending.get(), kept.get()})
    {
        EXPECT_TRUE(WaitUntil([&] { return ReadProcExe(child->pid) == Program("echo"); }));
        EXPECT_EQ(child->Output(100), "");
    }

    kill(holder, SIGKILL);
    EXPECT_EQ(WaitChild(holder), 128 + SIGKILL);
    EXPECT_EQ(pending->Output(20000), "pending\n");
    EXPECT_EQ(pending->Wait(10000), 0);
    // The kept one waits for the program's next start, which takes it over.
    const CProcessHandle h = OpenProcess(PROCESS_ALL_ACCESS, static_cast<DWORD>(kept->pid));
    EXPECT_EQ(GetProcessHoldCount(h), 1u);
    EXPECT_EQ(kept->Output(200), "");
    EXPECT_EQ(ResumeProcessThreads(h), 1u);
    EXPECT_EQ(kept->Output(10000), "kept\n");
    EXPECT_EQ(kept->Wait(10000), 0);
}

TEST_F(CLiveGateTest, TheBackendIsChosenByTheSettingAndSaysWhyItCannotServe)
{
    std::string reason_;
    EXPECT_EQ(ProcDetBackendAvailable(), ERROR_SUCCESS);
    EXPECT_TRUE(GetProcDetBackendProblem().empty());
    SetMachineSetting(PROCDET_WATCH_SETTING, m_mount + "/missing");
    EXPECT_EQ(ProcDetBackendAvailable(), ERROR_PATH_NOT_FOUND);
    EXPECT_NE(GetProcDetBackendProblem().find("missing"), std::string::npos);
    EXPECT_FALSE(IsDeviceBackendAvailable(PROCDET_DRIVER_NAME));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    CDeviceHandle d =
        OpenDevice(PROCDET_DEVICE_PATH, GENERIC_READ | GENERIC_WRITE, 0, FILE_FLAG_OVERLAPPED);
    EXPECT_FALSE(d.IsOpen());
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    // A folder that is no mount point would gate the file system around it.
    std::filesystem::create_directory(m_mount + "/sub");
    EXPECT_EQ(CheckLiveProcDet({m_mount + "/sub"}, reason_), ERROR_INVALID_PARAMETER);
    EXPECT_NE(reason_.find("not a mount point"), std::string::npos);

    // Without root the kernel offers nothing of it.
    SetMachineSetting(PROCDET_WATCH_SETTING, m_mount);
    EXPECT_EQ(RunNobodyChild(
                  [this]
                  {
                      std::string reason;
                      return CheckLiveProcDet({m_mount}, reason) == ERROR_ACCESS_DENIED &&
                                     !reason.empty()
                                 ? 0
                                 : 1;
                  }),
              0);

    // No setting: the scripted backend serves, needing nothing.
    SetMachineSetting(PROCDET_WATCH_SETTING, "");
    EXPECT_EQ(ProcDetBackendAvailable(), ERROR_SUCCESS);
}
