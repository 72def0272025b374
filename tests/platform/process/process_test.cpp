/*
 * Runs the process layer against real Linux processes; the parts that change users, owners or
 * cgroups need root. Many tests start a child that copies its input back, act on it through a
 * handle, and judge by its behaviour: an echo shows that it runs, silence that it is held. What
 * another program or user would do happens in a forked child that reports through its exit code.
 * Boot time, exit codes and hold counts are shared through files in the run folder, so tests
 * plant, replace or chown those files to see which ones are believed.
 */
#include "ChildFixture.h"
#include "ChildProcess.h"
#include "HoldMethodFixture.h"
#include "TempMachine.h"
#include "WaitUntil.h"

#include "platform/base/Clock.h"
#include "platform/base/Errors.h"
#include "platform/files/DriveMap.h"
#include "platform/files/MachineRoot.h"
#include "platform/files/RunFolder.h"
#include "platform/process/Accounts.h"
#include "platform/process/CommandLine.h"
#include "platform/process/ProcFs.h"
#include "platform/process/ProcessDetails.h"
#include "platform/process/ProcessHold.h"
#include "platform/process/ProcessTable.h"
#include "platform/process/ProcessTimes.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>

namespace
{
// With no arguments cat copies its input to its output and waits for more, so it stays alive until
// told otherwise and answers just when it is allowed to run.
constexpr const char* CAT = "C:\\bin\\cat";

class ProcessTest : public ::testing::Test
{
  protected:
    // GoogleTest builds a new fixture object for each test, so each one starts with a machine of
    // its own and finds no files of an earlier test.
    CTempMachine m_machine;
};

// The Windows path the layer gives a Linux program file.
std::string WindowsProgram(const char* linuxPath)
{
    // Links are followed first because the kernel reports the file really run: where /bin/sh links
    // to another shell, the image path names that shell. A path with no Windows form gives an
    // empty string, which then fails the comparison.
    return ProgramPathToWindows(std::filesystem::canonical(linuxPath).string()).value_or("");
}
} // namespace

TEST_F(ProcessTest, SnapshotFindsAChildWithItsParentAndFileName)
{
    CPipedChild child(CAT);
    ASSERT_TRUE(child.Started()) << GetLastError();
    std::vector<CProcessEntry> entries;
    ASSERT_TRUE(CreateProcessSnapshot(entries));
    // Points into entries, so the vector must not change while it is in use.
    const CProcessEntry* found = nullptr;
    for (const auto& e : entries)
    {
        EXPECT_NE(e.pid, 2u) << "kernel threads are left out";
        if (e.pid == child.Pid())
            found = &e;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->parentPid, GetCurrentProcessId());
    EXPECT_EQ(found->exeFile, "cat.exe");
    EXPECT_EQ(found->threads, 1u);
    EXPECT_EQ(GetProcessFileName(child.Pid()), "cat.exe");
}

// A machine root may stand for a machine of its own: its processes are those of one cgroup
// (the test's, here), and a service that applies its rules to the running processes sees
// no other.
TEST_F(ProcessTest, TheMachinesProcessesAreThoseOfItsCgroupWhenOneIsNamed)
{
    const char* named = std::getenv("QV_MACHINE_CGROUP");
    if (!named)
        GTEST_SKIP() << "the test runs in no cgroup of its own (not root, or no cgroup v2)";
    // Copied before the variable is removed below, because the pointer from getenv need not stay
    // valid after unsetenv.
    const std::string group = named;
    CPipedChild child(CAT);
    ASSERT_TRUE(child.Started()) << GetLastError();
    auto pids = []
    {
        std::vector<CProcessEntry> entries;
        EXPECT_TRUE(CreateProcessSnapshot(entries));
        std::set<DWORD> out;
        for (const auto& e : entries)
            out.insert(e.pid);
        return out;
    };
    const auto inside = pids();
    EXPECT_TRUE(inside.count(child.Pid()));
    EXPECT_TRUE(inside.count(GetCurrentProcessId()));
    EXPECT_FALSE(inside.count(1)) << "init is not the test's";
    EXPECT_TRUE(IsMachineProcess(child.Pid()));
    EXPECT_FALSE(IsMachineProcess(1));
    // The variable is gone for a single snapshot and put back before anything is checked, so later
    // tests in this program still find it. Without it the snapshot covers the whole system, init
    // included, and must be larger.
    unsetenv("QV_MACHINE_CGROUP");
    const auto all = pids();
    setenv("QV_MACHINE_CGROUP", group.c_str(), 1);
    EXPECT_TRUE(all.count(1) && all.count(child.Pid()));
    EXPECT_GT(all.size(), inside.size());
}

TEST_F(ProcessTest, CreationTimeIsStableAndIdentityTellsProcessesApart)
{
    CPipedChild first(CAT);
    ASSERT_TRUE(first.Started());
    FILETIME a{}, b{};
    ASSERT_TRUE(GetProcessCreationTime(first.Pid(), &a));
    // The time must come from fixed values. One worked out as the present minus the process's age
    // would shift by a little from call to call, and pid and creation time could no longer
    // identify a process.
    for (int i = 0; i < 50; ++i)
    {
        ASSERT_TRUE(GetProcessCreationTime(first.Pid(), &b));
        ASSERT_EQ(FileTimeToU64(a), FileTimeToU64(b));
    }
    EXPECT_EQ(FileTimeToU64(first.Process().CreationTime()), FileTimeToU64(a));
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    EXPECT_LE(FileTimeToU64(a), FileTimeToU64(now));
    // With the line before, this puts the creation time within the last 60 seconds, which a wrong
    // unit or a wrong epoch would miss by far.
    EXPECT_GT(FileTimeToU64(a) + 60 * FILETIME_TICKS_PER_SECOND, FileTimeToU64(now));

    // A later process has another identity even if it had the same pid.
    CPipedChild second(CAT);
    ASSERT_TRUE(second.Started());
    // Equal times are allowed: start times are counted in ticks of a hundredth of a second, and
    // two children started one after the other may share one. The pair with the pid still differs.
    EXPECT_GE(FileTimeToU64(second.Process().CreationTime()), FileTimeToU64(a));
    EXPECT_NE(std::make_pair(first.Pid(), FileTimeToU64(a)),
              std::make_pair(second.Pid(), FileTimeToU64(second.Process().CreationTime())));
    EXPECT_FALSE(GetProcessCreationTime(0x7FFFFFF0u, &b));
}

TEST_F(ProcessTest, BootTimeIsTheOneAgreedUnderTheMachineRoot)
{
    // Another program of this boot wrote its reading first: every creation time follows it.
    std::ifstream idFile("/proc/sys/kernel/random/boot_id");
    std::string bootId;
    std::getline(idFile, bootId);
    // The temporary stream is closed at the end of this statement, so the whole line is in the
    // file before GetBootFileTime looks for it.
    std::ofstream(GetRunFolder() + "/boottime") << bootId << " 1000000000\n";
    EXPECT_EQ(GetBootFileTime(), UnixTimeToFileTime(1000000000));
    // 250 ticks at 100 a second are 2.5 seconds, written as 25 tenths to stay in whole numbers: 25
    // * 10000000 / 10 = 25000000 units of 100 ns after the boot time.
    EXPECT_EQ(FileTimeToU64(StartTicksToFileTime(250)),
              UnixTimeToFileTime(1000000000) + 25 * FILETIME_TICKS_PER_SECOND / 10);

    // A file of an earlier boot is replaced by this boot's reading.
    CTempMachine other;
    // The boot id decides whether a reading counts. This one does not match the kernel's, so its
    // time of 5 is dropped and the file must afterwards begin with the present id.
    std::ofstream(GetRunFolder() + "/boottime") << "earlier-boot 5\n";
    EXPECT_NE(GetBootFileTime(), UnixTimeToFileTime(5));
    std::ifstream check(GetRunFolder() + "/boottime");
    std::string id;
    check >> id;
    EXPECT_EQ(id, bootId);
}

TEST_F(ProcessTest, ABootTimeOfAnotherUserIsNotBelievedAndOthersKeepNone)
{
    std::ifstream idFile("/proc/sys/kernel/random/boot_id");
    std::string bootId;
    std::getline(idFile, bootId);
    // Left by another user where it once could write (an older, world-writable run folder).
    const std::string file = GetRunFolder() + "/boottime";
    std::ofstream(file) << bootId << " 5\n";
    // The line carries the right boot id and would be accepted from root, so the owner of the file
    // is the one thing left that can rule it out.
    ASSERT_EQ(chown(file.c_str(), NOBODY, NOBODY), 0);
    EXPECT_NE(GetBootFileTime(), UnixTimeToFileTime(5));
    struct stat st
    {
    };
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // Root's reading has taken the place of the other user's file; ignoring that file and leaving
    // it there would not be enough.
    EXPECT_EQ(st.st_uid, 0u);

    // Before root has agreed one, another user's programs read the kernel's and keep none.
    CTempMachine fresh;
    // Called for its effect: root makes the folder before the child of the nobody account asks for
    // it.
    GetRunFolder();
    EXPECT_EQ(RunNobodyChild([] { return GetBootFileTime() != 0 ? 0 : 1; }), 0);
    EXPECT_FALSE(std::filesystem::exists(GetRunFolder() + "/boottime"));
}

TEST_F(ProcessTest, AnExitCodeCountsOnlyFromRootOrTheProcessesOwnUser)
{
    GetRunFolder();
    struct Case
    {
        const char* what;
        uid_t processUser; // whose process is ended (its effective user)
        uid_t realUser;    // its real user, when another
        uid_t recorder;    // who claims an exit code for it
        bool recorderEnds; // through TerminateProcess; else root ends it with SIGKILL
        bool otherBoot;    // the claim names another boot
        // 4242 where the recorded code is believed. Otherwise the code follows from the signal:
        // 128 + 9 = 137.
        DWORD expected;
    };
    const Case cases[] = {
        {"another user claims a code for root's process", 0, 0, NOBODY, false, false,
         128 + SIGKILL},
        {"another user claims a code for nobody's process", NOBODY, NOBODY, OTHER_USER, false,
         false, 128 + SIGKILL},
        {"the process's own user ends it", NOBODY, NOBODY, NOBODY, true, false, 4242},
        // The owner is the effective user, not the real one.
        {"its effective user ends it", NOBODY, OTHER_USER, NOBODY, true, false, 4242},
        {"its real user claims a code for it", NOBODY, OTHER_USER, OTHER_USER, false, false,
         128 + SIGKILL},
        {"root's code of the same identity recorded in another boot", NOBODY, NOBODY, 0, false,
         true, 128 + SIGKILL},
        {"root's code of this boot", NOBODY, NOBODY, 0, false, false, 4242},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const pid_t child = ForkChild(
            [&]
            {
                // The groups go first, because once setresuid has given up root the process may no
                // longer change them. The effective and saved ids are both set to processUser, so
                // only the real one can differ.
                if (c.processUser != 0 &&
                    (setgroups(0, nullptr) != 0 || setgid(c.processUser) != 0 ||
                     setresuid(c.realUser, c.processUser, c.processUser) != 0))
                    return 97;
                for (;;)
                    pause();
            });
        ASSERT_GT(child, 0);
        // Until the child has changed its user it still belongs to root, and a claim or a
        // TerminateProcess by its later owner would be judged against the wrong user.
        ASSERT_TRUE(WaitUntil([&] { return ReadProcEffectiveUid(child) == c.processUser; }));
        CProcessHandle h = OpenProcess(PROCESS_ALL_ACCESS, static_cast<DWORD>(child));
        ASSERT_TRUE(h);
        // The claim is filed under this name, made from the pid and the start ticks, so a later
        // process with the same pid does not inherit it.
        const std::string identity = ProcessIdentityName(h.Pid(), h.StartTicks());
        const int rc = RunUserChild(
            c.recorder, c.recorder,
            [&]
            {
                if (c.recorderEnds)
                {
                    // The recorder opens a handle of its own, since h was opened by root with all
                    // rights and would not show what this user may do.
                    CProcessHandle own = OpenProcess(PROCESS_TERMINATE, h.Pid());
                    return own && TerminateProcess(own, 4242) ? 0 : 1;
                }
                const std::string folder = GetRunFolder(ERunFolder::ProcessExit);
                // Pid and start ticks can repeat after a restart, so the record also names its
                // boot. A claim from a different boot must not count, even when root wrote it.
                const std::string boot =
                    c.otherBoot ? "00000000-1111-2222-3333-444444444444" : GetBootId();
                // Success here says only that the claim was written. Whether it is believed shows
                // later, in the code read through h.
                return !folder.empty() && ReplaceSafeFile(folder + "/" + identity,
                                                          "4242 " + boot + "\n", CFileRule{})
                           ? 0
                           : 2;
            });
        // Also makes sure that the claim is in place before the process is ended and its exit code
        // is asked for.
        ASSERT_EQ(rc, 0);
        if (!c.recorderEnds)
        {
            ASSERT_EQ(kill(child, SIGKILL), 0);
        }
        ASSERT_TRUE(h.WaitForExit(10000));
        DWORD code = 0;
        ASSERT_TRUE(GetExitCodeProcess(h, &code));
        EXPECT_EQ(code, c.expected);
        int status = 0;
        waitpid(child, &status, 0);
    }
}

TEST_F(ProcessTest, OpenProcessFailsForGonePidsAndKernelThreads)
{
    // Clears the error first, so that the code checked after the first call cannot be one left
    // from earlier.
    SetLastError(0);
    EXPECT_FALSE(OpenProcess(PROCESS_QUERY_INFORMATION, 0x7FFFFFF0u).IsValid());
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(OpenProcess(PROCESS_QUERY_INFORMATION, 2).IsValid());
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(OpenProcess(PROCESS_QUERY_INFORMATION, 0).IsValid());
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(ProcessTest, OtherUsersGetOnlyQueryRights)
{
    CPipedChild child(CAT);
    ASSERT_TRUE(child.Started());
    const DWORD pid = child.Pid();
    // The user is given up in a child, because the test program could not become root again. Each
    // step has its own exit code, from 10 to 14, so a failure names the step.
    const int rc = InChild(
        [pid]
        {
            // The group must change while the process is still root; after setuid it would be
            // refused.
            if (setgid(65534) != 0 || setuid(65534) != 0)
                return 10;
            if (OpenProcess(PROCESS_TERMINATE, pid).IsValid())
                return 11;
            if (GetLastError() != ERROR_ACCESS_DENIED)
                return 12;
            // Asking for the maximum allowed gives a handle with fewer rights where a request for
            // PROCESS_TERMINATE by name is denied. The conditions run from left to right, so the
            // error checked next comes from TerminateProcess.
            CProcessHandle h = OpenProcess(PROCESS_MAXIMUM_ALLOWED, pid);
            if (!h || (h.Access() & PROCESS_TERMINATE) || TerminateProcess(h, 1))
                return 13;
            if (GetLastError() != ERROR_ACCESS_DENIED)
                return 14;
            return 0;
        });
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(child.Process().HasExited());
}

TEST_F(ProcessTest, TerminateGivesTheExitCodeToEveryHandle)
{
    CPipedChild child(CAT);
    ASSERT_TRUE(child.Started());
    // Opened by pid, apart from the handle that came with the child's creation; the exit code has
    // to reach both.
    CProcessHandle other = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE, child.Pid());
    ASSERT_TRUE(other);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(other, &code));
    EXPECT_EQ(code, PROCESS_STILL_ACTIVE);
    FILETIME created{}, exited{}, kernel{}, user{};
    ASSERT_TRUE(GetProcessTimes(other, &created, &exited, &kernel, &user));
    // While the process runs, the call succeeds and gives an exit time of zero.
    EXPECT_EQ(FileTimeToU64(exited), 0u);

    ASSERT_TRUE(TerminateProcess(other, 42));
    ASSERT_TRUE(child.Process().WaitForExit(10000));
    ASSERT_TRUE(GetExitCodeProcess(child.Process(), &code));
    EXPECT_EQ(code, 42u);
    // The creator's handle has already been waited on and read, and that must not use up the code
    // for this one.
    ASSERT_TRUE(other.WaitForExit(10000));
    ASSERT_TRUE(GetExitCodeProcess(other, &code));
    EXPECT_EQ(code, 42u);
    ASSERT_TRUE(GetProcessTimes(other, &created, &exited, &kernel, &user));
    EXPECT_GE(FileTimeToU64(exited), FileTimeToU64(created));
    // An ended process cannot be ended again.
    EXPECT_FALSE(TerminateProcess(other, 1));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(ProcessTest, ExitCodesOfChildrenThatEndOnTheirOwn)
{
    CPipedChild normal("C:\\bin\\sh -c \"exit 3\"");
    ASSERT_TRUE(normal.Started());
    ASSERT_TRUE(normal.Process().WaitForExit(10000));
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(normal.Process(), &code));
    EXPECT_EQ(code, 3u);

    // The shell replaces $$ with its own pid and so ends itself by SIGTERM, which reads as 128 +
    // 15 = 143, the way shells report it.
    CPipedChild signalled("C:\\bin\\sh -c \"kill -TERM $$\"");
    ASSERT_TRUE(signalled.Started());
    ASSERT_TRUE(signalled.Process().WaitForExit(10000));
    ASSERT_TRUE(GetExitCodeProcess(signalled.Process(), &code));
    EXPECT_EQ(code, 128u + SIGTERM);
}

TEST_F(ProcessTest, CreateProcessRefusesWhatIsNotAFullPath)
{
    CProcessHandle h;
    CStartupInfo si;
    // With no application name the program is taken from the command line. A bare name is refused
    // instead of being looked up in a search path, and a missing file and a folder each have an
    // error of their own.
    EXPECT_FALSE(CreateProcess("", "cat", si, h));
    EXPECT_EQ(GetLastError(), ERROR_BAD_PATHNAME);
    EXPECT_FALSE(CreateProcess("", "C:\\no\\such\\program.exe", si, h));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(CreateProcess("C:\\bin", "C:\\bin", si, h));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(h.IsValid());
}

TEST_F(ProcessTest, DetailsOfARunningProcess)
{
    // The shell waits in read, which keeps its details readable until a line is sent. The last
    // three arguments become $0, $1 and $2, which the script does not use; they are there for
    // their blank, quote and closing backslash, which must survive quoting and splitting.
    const std::vector<std::string> args = {"-c", "read x; echo \"$x\"", "with space", "quote\"d",
                                           "tail\\"};
    std::string line = "C:\\bin\\sh";
    for (const auto& a : args)
        line += " " + QuoteCommandLineArgument(a);
    CPipedChild child(line);
    ASSERT_TRUE(child.Started()) << GetLastError();

    std::string image;
    ASSERT_TRUE(QueryFullProcessImageName(child.Process(), image));
    EXPECT_EQ(image, WindowsProgram("/bin/sh"));

    std::string cmd;
    ASSERT_TRUE(QueryProcessCommandLine(child.Process(), cmd));
    auto argv = CommandLineToArgv(cmd);
    ASSERT_EQ(argv.size(), args.size() + 1) << cmd;
    // The program started as "C:\bin\sh" reads back as its Windows path.
    EXPECT_EQ(argv[0], ProgramPathToWindows("/bin/sh").value_or(""));
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()), args);

    std::string user;
    ASSERT_TRUE(GetProcessUserName(child.Process(), user));
    EXPECT_EQ(user, "\\\\NT AUTHORITY\\SYSTEM");

    child.Send("bye\n");
    EXPECT_EQ(child.Receive(10000), "bye\n");
    ASSERT_TRUE(child.Process().WaitForExit(10000));
    // The handle is still open, but the details of an ended process can no longer be read, and
    // both queries say so with the same error.
    EXPECT_FALSE(QueryFullProcessImageName(child.Process(), image));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(QueryProcessCommandLine(child.Process(), cmd));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(ProcessTest, UserOfAnOrdinaryAccountReadsComputerAndLoginName)
{
    // The effective user ends up as nobody in each row, so the expected name and SID are the same
    // throughout. What varies is the real user and the moment of the change.
    const struct
    {
        const char* what;
        uid_t realUser;
        bool changesAfterOpen; // becomes nobody only once its handle is open
    } cases[] = {
        {"its own user", NOBODY, false},
        {"the effective one of two", OTHER_USER, false},
        {"the one it became after its handle was opened", NOBODY, true},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.what);
        // Over ready the child tells that it has changed its user; over go the parent lets it do
        // so in the row where the handle must be opened first.
        int ready[2], go[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(go), 0);
        const pid_t pid = fork();
        if (pid == 0)
        {
            char g;
            // The first condition skips the read in the other rows, where nothing is sent and the
            // child would wait in vain.
            if (k.changesAfterOpen && read(go[0], &g, 1) != 1)
                _exit(2);
            if (setgid(NOBODY) != 0 || setresuid(k.realUser, NOBODY, NOBODY) != 0)
                _exit(1);
            close(ready[0]);
            (void)!write(ready[1], "x", 1);
            pause();
            // _exit leaves out the exit handlers and buffered output that the child copied from
            // the test program.
            _exit(0);
        }
        // With the parent's copy closed, a child that ends early makes the read below return 0
        // instead of blocking.
        close(ready[1]);
        close(go[0]);
        // In the last row the child is still root here, as it waits for the byte sent below. A
        // user remembered from the moment of opening would be the wrong one.
        CProcessHandle h = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE, pid);
        ASSERT_TRUE(h);
        if (k.changesAfterOpen)
        {
            ASSERT_EQ(write(go[1], "g", 1), 1);
        }
        char c;
        // From this byte on the change of user is certain, so the queries cannot come too early.
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        close(go[1]);
        std::string user, sid;
        EXPECT_TRUE(GetProcessUserName(h, user));
        EXPECT_TRUE(GetProcessUserSid(h, sid));
        EXPECT_EQ(sid, GetUserSid(NOBODY));
        EXPECT_EQ(user, "\\\\" + GetAccountDomainName() + "\\nobody");
        TerminateProcess(h, 0);
        waitpid(pid, nullptr, 0);
    }
}

// Holds, with each method this machine offers.
class ProcessHoldTest : public CHoldMethodTest
{
};

TEST_P(ProcessHoldTest, CountedHoldsStopTheProcessUntilTheLastResume)
{
    CPipedChild child(CAT);
    ASSERT_TRUE(child.Started());
    CProcessHandle& h = child.Process();
    ASSERT_TRUE(child.Send("1\n"));
    // One echo before the first hold proves that the pipes work, so later silence can be put down
    // to the hold.
    ASSERT_EQ(child.Receive(10000), "1\n");

    // Both calls return the count from before the call: two holds give 0 and 1, two resumes give 2
    // and 1, and a resume that returns 1 has let the process run.
    EXPECT_EQ(SuspendProcessThreads(h), 0u);
    EXPECT_EQ(SuspendProcessThreads(h), 1u);
    EXPECT_EQ(GetProcessHoldCount(h), 2u);
    EXPECT_EQ(ResumeProcessThreads(h), 2u);
    // Still held once: the echo must not come.
    ASSERT_TRUE(child.Send("2\n"));
    EXPECT_EQ(child.Receive(300), "");
    EXPECT_EQ(ResumeProcessThreads(h), 1u);
    // The line sent during the hold was waiting in the pipe and is answered now without being sent
    // again.
    EXPECT_EQ(child.Receive(10000), "2\n");
    // Resuming a process that is not held changes nothing.
    EXPECT_EQ(ResumeProcessThreads(h), 0u);
    ASSERT_TRUE(child.Send("3\n"));
    EXPECT_EQ(child.Receive(10000), "3\n");
    EXPECT_EQ(GetProcessHoldCount(h), 0u);
}

TEST_P(ProcessHoldTest, TheCountIsSharedWithOtherPrograms)
{
    CPipedChild child(CAT);
    ASSERT_TRUE(child.Started());
    ASSERT_EQ(SuspendProcessThreads(child.Process()), 0u);
    const DWORD pid = child.Pid();
    // Another program adds a hold and removes two: it sees our count.
    const int rc = InChild(
        [pid]
        {
            CProcessHandle h = OpenProcess(PROCESS_SUSPEND_RESUME | PROCESS_QUERY_INFORMATION, pid);
            // With our one hold counted, a second returns 1 and takes the count to 2; the two
            // resumes return 2 and 1 and leave 0. The process then runs although this program
            // never released it.
            if (!h || SuspendProcessThreads(h) != 1 || ResumeProcessThreads(h) != 2)
                return 1;
            return ResumeProcessThreads(h) == 1 ? 0 : 2;
        });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(GetProcessHoldCount(child.Process()), 0u);
    ASSERT_TRUE(child.Send("x\n"));
    EXPECT_EQ(child.Receive(10000), "x\n");
}

TEST_P(ProcessHoldTest, HeldProcessesCanBeTerminatedAndTheirHoldsSwept)
{
    CPipedChild child(CAT);
    ASSERT_TRUE(child.Started());
    ASSERT_EQ(SuspendProcessThreads(child.Process()), 0u);
    // SIGKILL ends a stopped or frozen process without its being resumed first.
    ASSERT_TRUE(TerminateProcess(child.Process(), 7));
    ASSERT_TRUE(child.Process().WaitForExit(10000));
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(child.Process(), &code));
    EXPECT_EQ(code, 7u);
    // The count of the ended process stays until a sweep drops it.
    EXPECT_EQ(GetProcessHoldCount(child.Process()), 1u);
    SweepProcessHolds();
    EXPECT_EQ(GetProcessHoldCount(child.Process()), 0u);
    EXPECT_EQ(SuspendProcessThreads(child.Process()), HOLD_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Nothing of it is left: no record file (the shared table and the boot the folder's
    // records belong to stay for the next holds).
    for (const auto& entry : std::filesystem::directory_iterator(GetRunFolder() + "/process-hold"))
        EXPECT_TRUE(entry.path().filename() == "table" || entry.path().filename() == "boot")
            << entry.path();
}

TEST_P(ProcessHoldTest, RefusesWithoutTheRightAndForInitAndItself)
{
    CPipedChild child(CAT);
    ASSERT_TRUE(child.Started());
    CProcessHandle queryOnly = OpenProcess(PROCESS_QUERY_INFORMATION, child.Pid());
    EXPECT_EQ(SuspendProcessThreads(queryOnly), HOLD_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Access denied, not the invalid handle error of the empty handle below: init can be opened,
    // and it is the hold that is refused.
    EXPECT_EQ(SuspendProcessThreads(OpenProcess(PROCESS_ALL_ACCESS, 1)), HOLD_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // A program that stopped itself could not run the call that resumes it.
    EXPECT_EQ(SuspendProcessThreads(OpenProcess(PROCESS_ALL_ACCESS, GetCurrentProcessId())),
              HOLD_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(SuspendProcessThreads(CProcessHandle()), HOLD_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Runs each test of the suite twice, with the method's name as its parameter.
INSTANTIATE_TEST_SUITE_P(Methods, ProcessHoldTest, ::testing::Values("signal", "freezer"));

// The freezer lends frozen groups to held processes and keeps them for the next hold.
class FreezerPoolTest : public CFreezerTest
{
};

TEST_F(FreezerPoolTest, AReleasedProcessLeavesItsGroupWhichStaysFrozenForTheNextHold)
{
    CPipedChild first(CAT), second(CAT);
    ASSERT_TRUE(first.Started() && second.Started());
    const std::string home = GroupOf(first.Pid());
    std::string lent;
    // Three rounds with two children make six holds, one at a time. A single group is enough for
    // them, so each hold after the first must get the same group back.
    for (int round = 0; round < 3; ++round)
    {
        for (CPipedChild* child : {&first, &second})
        {
            ASSERT_EQ(SuspendProcessThreads(child->Process()), 0u);
            const std::string held = GroupOf(child->Pid());
            ASSERT_NE(held, home);
            EXPECT_NE(Events(held).find("frozen 1"), std::string::npos);
            ASSERT_TRUE(child->Send("a\n"));
            EXPECT_EQ(child->Receive(200), "");
            ASSERT_EQ(ResumeProcessThreads(child->Process()), 1u);
            // Home again and running; the group is empty, still frozen, and lent again.
            EXPECT_EQ(GroupOf(child->Pid()), home);
            EXPECT_EQ(child->Receive(10000), "a\n");
            // populated 0 means that no live process is left in the group. A group that stays
            // frozen while empty stops the next process as soon as it is moved in.
            EXPECT_NE(Events(held).find("populated 0"), std::string::npos);
            EXPECT_NE(Events(held).find("frozen 1"), std::string::npos);
            // Empty on the very first hold, when there is no earlier group to compare with.
            if (!lent.empty())
            {
                EXPECT_EQ(held, lent);
            }
            lent = held;
        }
    }
    // Two held at once get groups of their own: a frozen group never holds a stranger.
    ASSERT_EQ(SuspendProcessThreads(first.Process()), 0u);
    ASSERT_EQ(SuspendProcessThreads(second.Process()), 0u);
    EXPECT_NE(GroupOf(first.Pid()), GroupOf(second.Pid()));
    ASSERT_TRUE(first.Send("f\n"));
    // The second is released while the first stays held: its echo and the first one's silence show
    // that the two groups are frozen and emptied apart from each other.
    ASSERT_EQ(ResumeProcessThreads(second.Process()), 1u);
    ASSERT_TRUE(second.Send("b\n"));
    EXPECT_EQ(second.Receive(10000), "b\n");
    EXPECT_EQ(first.Receive(200), "");
    ASSERT_EQ(ResumeProcessThreads(first.Process()), 1u);
    EXPECT_EQ(first.Receive(10000), "f\n");
}

TEST_F(FreezerPoolTest, AGroupOfAnEndedProgramIsRemovedWhenItsProcessIsReleasedElsewhere)
{
    CPipedChild child(CAT);
    ASSERT_TRUE(child.Started());
    const DWORD pid = child.Pid();
    const std::string home = GroupOf(pid);
    // Another program holds it for a verdict and ends: the hold stays counted.
    const int rc = InChild(
        [pid]
        {
            CProcessHandle h = OpenProcess(PROCESS_SUSPEND_RESUME | PROCESS_QUERY_INFORMATION, pid);
            // The hold must be the first one, so suspending returns 0, and it is kept before the
            // program ends. The count of 1 checked below is this one.
            return h && SuspendProcessThreads(h) == 0 && KeepProcessHold(h) ? 0 : 1;
        });
    ASSERT_EQ(rc, 0);
    const std::string held = GroupOf(pid);
    ASSERT_NE(held, home);
    EXPECT_EQ(GetProcessHoldCount(child.Process()), 1u);
    ASSERT_TRUE(child.Send("c\n"));
    EXPECT_EQ(child.Receive(200), "");
    // This program releases it: the process runs at home and the orphaned group is gone.
    ASSERT_EQ(ResumeProcessThreads(child.Process()), 1u);
    EXPECT_EQ(GroupOf(pid), home);
    EXPECT_EQ(child.Receive(10000), "c\n");
    // Group paths begin at the cgroup mount, so the mount point goes in front to make a file path.
    EXPECT_FALSE(std::filesystem::exists(m_mount + held));
    // And this program's own holds still work after another program's.
    ASSERT_EQ(SuspendProcessThreads(child.Process()), 0u);
    ASSERT_TRUE(child.Send("d\n"));
    EXPECT_EQ(child.Receive(200), "");
    ASSERT_EQ(ResumeProcessThreads(child.Process()), 1u);
    EXPECT_EQ(child.Receive(10000), "d\n");
}

// This program knows where it froze its own holds; a hold that another program took since is
// let go from that program's group, which goes with it once that program has ended.
TEST_F(FreezerPoolTest, AReleaseFindsTheGroupOfTheProgramThatHeldTheProcessLast)
{
    CPipedChild child(CAT);
    ASSERT_TRUE(child.Started());
    const DWORD pid = child.Pid();
    const std::string home = GroupOf(pid);
    ASSERT_EQ(SuspendProcessThreads(child.Process()), 0u);
    const std::string ours = GroupOf(pid);
    ASSERT_NE(ours, home);
    // Another program lets it go and holds it again for a verdict that keeps it.
    const int rc = InChild(
        [pid]
        {
            // The order matters: our hold is released, which returns 1, a new first hold is made,
            // which returns 0, and that one is kept. From then on the process sits in the other
            // program's group, and what this program remembers about it is out of date.
            CProcessHandle h = OpenProcess(PROCESS_SUSPEND_RESUME | PROCESS_QUERY_INFORMATION, pid);
            return h && ResumeProcessThreads(h) == 1 && SuspendProcessThreads(h) == 0 &&
                           KeepProcessHold(h)
                       ? 0
                       : 1;
        });
    ASSERT_EQ(rc, 0);
    const std::string theirs = GroupOf(pid);
    ASSERT_NE(theirs, home);
    ASSERT_NE(theirs, ours);
    ASSERT_TRUE(child.Send("g\n"));
    EXPECT_EQ(child.Receive(200), "");
    ASSERT_EQ(ResumeProcessThreads(child.Process()), 1u);
    EXPECT_EQ(GroupOf(pid), home);
    EXPECT_EQ(child.Receive(10000), "g\n");
    EXPECT_FALSE(std::filesystem::exists(m_mount + theirs));
    // Our own group was left when the other program let the process go. It is empty but still
    // there, while the group of the ended program has been removed.
    EXPECT_NE(Events(ours).find("populated 0"), std::string::npos);
    // And our next hold is ours again.
    ASSERT_EQ(SuspendProcessThreads(child.Process()), 0u);
    EXPECT_NE(GroupOf(pid), home);
    ASSERT_TRUE(child.Send("h\n"));
    EXPECT_EQ(child.Receive(200), "");
    ASSERT_EQ(ResumeProcessThreads(child.Process()), 1u);
    EXPECT_EQ(GroupOf(pid), home);
    EXPECT_EQ(child.Receive(10000), "h\n");
}

TEST_F(FreezerPoolTest, AHoldRecordOfAGroupMadeForOneProcessIsStillReleased)
{
    // A record written before groups were lent: the group is named after the process.
    CPipedChild child(CAT);
    ASSERT_TRUE(child.Started());
    const DWORD pid = child.Pid();
    const std::string home = GroupOf(pid);
    const std::string identity =
        std::to_string(pid) + "." + std::to_string(child.Process().StartTicks());
    // A home of "/" is dropped, since it would give a path with two slashes. With a home of "/a"
    // the group is "/a/qv-hold." followed by the identity.
    const std::string own = (home == "/" ? "" : home) + "/qv-hold." + identity;
    ASSERT_TRUE(std::filesystem::create_directory(m_mount + own));
    // Frozen before the process is moved in, so the process stops on arrival. Each temporary
    // stream closes at the end of its statement, which keeps the two writes in this order.
    std::ofstream(m_mount + own + "/cgroup.freeze") << "1";
    std::ofstream(m_mount + own + "/cgroup.procs") << pid;
    std::filesystem::create_directories(GetRunFolder() + "/process-hold");
    // The record holds the count, the method and the group to return to. The release has to work
    // from this line, as this program did not make the hold through SuspendProcessThreads.
    std::ofstream(GetRunFolder() + "/process-hold/" + identity) << "1 freezer " << home << "\n";
    ASSERT_TRUE(child.Send("e\n"));
    EXPECT_EQ(child.Receive(200), "");
    ASSERT_EQ(ResumeProcessThreads(child.Process()), 1u);
    EXPECT_EQ(GroupOf(pid), home);
    EXPECT_EQ(child.Receive(10000), "e\n");
    EXPECT_FALSE(std::filesystem::exists(m_mount + own));
}

// Root keeps its counts in the run folder's table; the owner of a process reads them there
// and keeps its own in a record file that root then shares.
class HoldTableTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        SetMachineSetting("ProcessHoldMethod", "signal");
        // The programs of the nobody account must be able to pass through the machine's root
        // folder to reach the run folder inside it.
        std::filesystem::permissions(m_machine.Root(), std::filesystem::perms(0755));
        GetRunFolder();
    }
    // A process of the nobody account that waits.
    DWORD StartNobody()
    {
        // The child writes a byte once it runs, so the pid is returned only for a process that has
        // started. A result of 0 stands for failure.
        int ready[2];
        if (pipe(ready) != 0)
            return 0;
        m_nobody = ForkNobodyChild(
            [&]
            {
                write(ready[1], "x", 1);
                for (;;)
                    pause();
                return 0;
            });
        // Without this the read below would wait forever if the child ended before writing.
        close(ready[1]);
        char c;
        const bool started = read(ready[0], &c, 1) == 1;
        close(ready[0]);
        return started ? static_cast<DWORD>(m_nobody) : 0;
    }
    void TearDown() override
    {
        // Runs even when an assertion has ended the test early. The check is needed because kill
        // with -1 would signal every process that root may signal.
        if (m_nobody > 0)
        {
            kill(m_nobody, SIGKILL);
            WaitChild(m_nobody);
        }
    }
    // Runs fn(handle of the process) in a program of the nobody account.
    template <typename F> static int AsNobody(DWORD pid, F fn)
    {
        return RunNobodyChild(
            [&]
            {
                // The handle is opened inside the child, with the rights of the nobody account. An
                // open that fails gives 101, which keeps it apart from the small codes that the
                // functions passed in return.
                CProcessHandle own =
                    OpenProcess(PROCESS_SUSPEND_RESUME | PROCESS_QUERY_INFORMATION, pid);
                return own ? fn(own) : 101;
            });
    }
    CTempMachine m_machine;
    pid_t m_nobody = -1;
};

TEST_F(HoldTableTest, TheOwnerCannotTakeRootsHoldAwayNorOpenTheTable)
{
    const DWORD pid = StartNobody();
    ASSERT_NE(pid, 0u);
    CProcessHandle h = OpenProcess(PROCESS_ALL_ACCESS, pid);
    ASSERT_EQ(SuspendProcessThreads(h), 0u);
    EXPECT_TRUE(std::filesystem::exists(GetRunFolder() + "/process-hold/table"));
    const int rc = AsNobody(
        pid,
        [](CProcessHandle& own)
        {
            if (open((GetRunFolder() + "/process-hold/table").c_str(), O_RDONLY) >= 0)
                return 1;
            // The handle does carry the right to suspend and resume, so the refusal comes from the
            // hold's owner and not from the handle.
            if (ResumeProcessThreads(own) != HOLD_FAILED || GetLastError() != ERROR_ACCESS_DENIED)
                return 2;
            return SuspendProcessThreads(own) == HOLD_FAILED ? 0 : 3;
        });
    EXPECT_EQ(rc, 0);
    // The refused calls must not have changed the count in either direction.
    EXPECT_EQ(GetProcessHoldCount(h), 1u);
    EXPECT_EQ(ResumeProcessThreads(h), 1u);
    EXPECT_EQ(GetProcessHoldCount(h), 0u);
}

TEST_F(HoldTableTest, OnlyRootChangesCountsAndARecordOfAnotherUserIsNotBelieved)
{
    const DWORD pid = StartNobody();
    ASSERT_NE(pid, 0u);
    CProcessHandle h = OpenProcess(PROCESS_ALL_ACCESS, pid);
    ASSERT_EQ(SuspendProcessThreads(h), 0u);
    // Held and released once by root, so that the hold folder is in use before the owner tries to
    // write into it.
    ASSERT_EQ(ResumeProcessThreads(h), 1u);
    const std::string folder = GetRunFolder() + "/process-hold";
    const std::string record =
        folder + "/" + std::to_string(pid) + "." + std::to_string(h.StartTicks());
    // The owner may not hold its process, nor write a count root would take for its own.
    EXPECT_EQ(AsNobody(pid,
                       [&](CProcessHandle& own)
                       {
                           if (SuspendProcessThreads(own) != HOLD_FAILED ||
                               GetLastError() != ERROR_ACCESS_DENIED)
                               return 1;
                           return std::ofstream(record) ? 2 : 0;
                       }),
              0);
    EXPECT_FALSE(std::filesystem::exists(record));
    // A record that is not root's (made before the folder was root's) counts for nothing:
    // root's hold really stops the process.
    {
        // The inner block closes the file, so its text is complete before the owner is changed and
        // the count is read.
        std::ofstream(record) << "5 signal /\n";
    }
    ASSERT_EQ(chown(record.c_str(), 65534, 65534), 0);
    EXPECT_EQ(GetProcessHoldCount(h), 0u);
    // If the record were believed, this would return 5 and treat the process as already stopped.
    // Returning 0 marks it as the first hold.
    ASSERT_EQ(SuspendProcessThreads(h), 0u);
    EXPECT_FALSE(std::filesystem::exists(record));
    const auto st = ReadProcStat(pid);
    ASSERT_TRUE(st);
    // The count alone would not prove the hold; the state from the kernel shows that the process
    // is stopped.
    EXPECT_EQ(st->state, 'T');
    EXPECT_EQ(ResumeProcessThreads(h), 1u);
}

TEST_F(HoldTableTest, TheHoldFolderIsRootsEvenWhenAnotherUserMadeItFirst)
{
    // The run folder is root's, so another user can no longer make it; one left by an
    // older layout, where it could, is what root finds.
    const std::string folder = GetRunFolder() + "/process-hold";
    // The child returns 1 if its mkdir succeeds, so the expected 0 means that nobody was refused.
    ASSERT_EQ(RunNobodyChild([&] { return mkdir(folder.c_str(), 0777) == 0 ? 1 : 0; }), 0);
    ASSERT_EQ(chown(folder.c_str(), NOBODY, NOBODY), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    const DWORD pid = StartNobody();
    ASSERT_NE(pid, 0u);
    CProcessHandle h = OpenProcess(PROCESS_ALL_ACCESS, pid);
    ASSERT_EQ(SuspendProcessThreads(h), 0u);
    struct stat st
    {
    };
    // lstat looks at the path itself, so a link to some folder of root's would not pass for the
    // folder.
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    // The mask leaves out the file type. Write permission for group and others must be gone, or
    // another user could still add or replace records.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(ResumeProcessThreads(h), 1u);
}

TEST_F(HoldTableTest, ATableAnotherUserPutInPlaceIsReplacedByRootsOwn)
{
    const std::string folder = GetRunFolder() + "/process-hold";
    std::filesystem::create_directories(folder);
    {
        std::ofstream planted(folder + "/table");
        planted << "QVHOLD01";
    }
    // Owner and mode are changed after the text is written and before the first hold, so root
    // meets a table that another user owns and may write to.
    ASSERT_EQ(chown((folder + "/table").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod((folder + "/table").c_str(), 0666), 0);
    CPipedChild child(CAT);
    ASSERT_TRUE(child.Started());
    ASSERT_EQ(SuspendProcessThreads(child.Process()), 0u);
    struct stat st
    {
    };
    ASSERT_EQ(stat((folder + "/table").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    // The planted file had 0666, so this mode, together with the owner, shows that it is no longer
    // in use as it was.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(GetProcessHoldCount(child.Process()), 1u);
    // The replaced table must also work: the process is silent while held and answers after the
    // resume.
    ASSERT_TRUE(child.Send("t\n"));
    EXPECT_EQ(child.Receive(200), "");
    ASSERT_EQ(ResumeProcessThreads(child.Process()), 1u);
    EXPECT_EQ(child.Receive(10000), "t\n");
}
