// File activity through the monitor with the scripted devices: records of real processes
// are matched with them, logged in their program's files and broadcast to the file clients
// whose filter they pass.
#include "FileActivityFixture.h"
#include "FileText.h"
#include "MonitorFixture.h"
#include "WaitUntil.h"

#include "common/threads/ThreadApi.h"
#include "platform/sync/Wait.h"
#include "service/monitor/FlushBuffer.h"

#include <atomic>
#include <thread>

namespace
{
// The UTC time of a local FILETIME of a record.
FILETIME Utc(const FILETIME& local)
{
    FILETIME utc{};
    LocalFileTimeToFileTime(&local, &utc);
    return utc;
}

// The current system time in UTC, the same form Utc returns, so either can be shifted with
// ShiftedTime and used as a record's stamp.
FILETIME UtcNow()
{
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return now;
}

// Lower-cases byte by byte. The cast to unsigned char is needed because tolower is undefined for
// the negative values a plain char may hold. The tests use it to show that a program's path is
// matched whatever its case.
std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
} // namespace

// Each test starts the monitor, gets its processes from Running, pushes file records through
// m_files, and then looks at what the clients, the log files or GetFmRecords give back. The
// monitor has to be started before Running is called, since that waits for a verdict to be
// published.
class MonitorFilesTest : public CMonitorTest
{
  protected:
    // A program name no other program of the machine has (every running one is watched).
    static std::string Unique(const std::string& name)
    {
        // The pid is that of the test process: "worker" becomes "worker-4242" in process 4242. The
        // same name asked for twice in one test gives the same program, which the tests with two
        // processes of one program rely on.
        return name + "-" + std::to_string(::getpid());
    }
    // A running child in Current, published as RUNNING.
    CChild& Running(const std::string& name)
    {
        CChild& c = StartChild(Unique(name));
        PushStart(c);
        // Waiting here lets the tests push file records straight afterwards for a process the
        // monitor already knows. It is EXPECT because gtest's ASSERT macros cannot be used in a
        // function that returns a value, so a failed wait does not end the test.
        EXPECT_TRUE(m_subscriber.WaitFor(c.pid, PROCESS_STATUS_RUNNING));
        return c;
    }
    void PushFiles(const std::vector<CFileDetPush>& records)
    {
        // A failure here leaves only this helper; the test itself goes on until one of its own
        // waits fails.
        ASSERT_EQ(m_files.Push(records), ERROR_SUCCESS);
    }
    // The program's first log file, as text.
    std::string LogFile(const std::string& display)
    {
        // The display name is the target name with its number, such as "worker-4242(1)".
        return ReadFileText(m_machine.Path("app/ProcessLog/" + display + "_FSL.txt"));
    }
    static std::string Program(const CChild& c) { return FileName(c); }

    CFileDetPusher m_files;
};

TEST_F(MonitorFilesTest, AReadAndAWriteReachTheClientsWhoseFilterTheyPassAndTheProgramsLog)
{
    ASSERT_NO_FATAL_FAILURE(StartMonitor());
    CChild& c = Running("worker");
    CFakeFileSubscriber all, byPath, byPid, otherPid, otherPath, last;
    ASSERT_EQ(m_monitor->AddFsClient(0, "", FS_CLIENT_ALL, &all), 0u);
    // The path in another case and with blanks around it still names the program.
    ASSERT_EQ(m_monitor->AddFsClient(0, (" " + Lower(c.windowsPath) + " ").c_str(), FS_CLIENT_IMAGE,
                                     &byPath),
              0u);
    ASSERT_EQ(m_monitor->AddFsClient(c.pid, "", FS_CLIENT_PID, &byPid), 0u);
    ASSERT_EQ(m_monitor->AddFsClient(c.pid + 1, "", FS_CLIENT_PID, &otherPid), 0u);
    ASSERT_EQ(m_monitor->AddFsClient(0, "C:\\other\\worker", FS_CLIENT_IMAGE, &otherPath), 0u);
    // This one has to stay the last to subscribe. Its having a record is what gives meaning to the
    // zero counts of otherPid and otherPath below; without it they could be zero merely because
    // the broadcast had not reached them yet.
    ASSERT_EQ(m_monitor->AddFsClient(0, "", FS_CLIENT_ALL, &last), 0u);

    // Pushed as one batch, read before write, so the events can be checked by index.
    PushFiles({FileRecord(c.pid, "C:\\data\\in.txt"),
               FileRecord(c.pid, "C:\\data\\out.txt", FILEDET_IRP_MJ_WRITE)});
    // The last client has both: every client before it was visited.
    ASSERT_TRUE(last.WaitFor("C:\\data\\out.txt"));
    for (CFakeFileSubscriber* s : {&all, &byPath, &byPid})
    {
        const auto events = s->Events();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].m_file, "C:\\data\\in.txt");
        EXPECT_EQ(events[0].m_request, "IRP_MJ_READ");
        EXPECT_EQ(events[1].m_request, "IRP_MJ_WRITE");
        for (const auto& e : events)
        {
            EXPECT_EQ(e.m_pid, c.pid);
            EXPECT_EQ(e.m_processName, Program(c));
            EXPECT_EQ(e.m_imagePath.GetPath(), c.windowsPath);
            EXPECT_EQ(e.m_misc, "Offset: 0 Length: 0");
        }
    }
    EXPECT_EQ(otherPid.Count(), 0u);
    EXPECT_EQ(otherPath.Count(), 0u);

    // The program's target names its log files; the lines reach the first one.
    CProcessImage image(c.windowsPath.c_str());
    EXPECT_EQ(m_monitor->GetMonitorTargetName(image), Program(c) + "(1)");
    // The tabs on both sides make the whole pid field match: pid 123 is not found inside 4123.
    const std::string pid = "\t" + std::to_string(c.pid) + "\t";
    // The lines are polled for because a client having an event does not mean that its line is in
    // the file yet.
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            const std::string log = LogFile(Program(c) + "(1)");
            return log.find(pid + "C:\\data\\in.txt\tIRP_MJ_READ\tOffset: 0 Length: 0\r\n") !=
                       std::string::npos &&
                   log.find(pid + "C:\\data\\out.txt\tIRP_MJ_WRITE\tOffset: 0 Length: 0\r\n") !=
                       std::string::npos;
        }));
    EXPECT_TRUE(LogFile(Program(c) + "(1)")
                    .starts_with("#\r\n# Target image file:  " + c.windowsPath + "\r\n"));

    // Unsubscribed clients get no more.
    EXPECT_TRUE(m_monitor->RemoveFsClient(&byPid));
    // The second removal finds nothing to remove and says so.
    EXPECT_FALSE(m_monitor->RemoveFsClient(&byPid));
    PushFiles({FileRecord(c.pid, "C:\\data\\third.txt")});
    ASSERT_TRUE(last.WaitFor("C:\\data\\third.txt"));
    // The pid client stays at its two events while the path client, still subscribed, goes from
    // two to three. Waiting for the last client first makes sure the third record has been handed
    // round.
    EXPECT_EQ(byPid.Count(), 2u);
    EXPECT_EQ(byPath.Count(), 3u);
}

TEST_F(MonitorFilesTest, ARepeatWithin500MsIsLoggedAndBroadcastOnce)
{
    ASSERT_NO_FATAL_FAILURE(StartMonitor());
    CChild& c = Running("repeater");
    CFakeFileSubscriber all;
    m_monitor->AddFsClient(0, "", FS_CLIENT_ALL, &all);
    const FILETIME now = UtcNow();
    // Relative to now, in milliseconds: the read at 100 names the same file as the read at 0, in
    // another case, and is dropped. The write at 200 is another request, so it is kept. The write
    // at 900 comes 700 after the previous write, beyond the 500 limit, and is kept too. With the
    // closing record, four of the five remain.
    PushFiles({FileRecord(c.pid, "C:\\r.txt", FILEDET_IRP_MJ_READ, now),
               FileRecord(c.pid, "C:\\R.TXT", FILEDET_IRP_MJ_READ, ShiftedTime(now, 100)),
               FileRecord(c.pid, "C:\\r.txt", FILEDET_IRP_MJ_WRITE, ShiftedTime(now, 200)),
               FileRecord(c.pid, "C:\\r.txt", FILEDET_IRP_MJ_WRITE, ShiftedTime(now, 900)),
               FileRecord(c.pid, "C:\\end.txt")});
    ASSERT_TRUE(all.WaitFor("C:\\end.txt"));
    std::vector<std::string> seen;
    for (const auto& e : all.Events())
        seen.push_back(e.m_file + " " + e.m_request);
    EXPECT_EQ(seen,
              (std::vector<std::string>{"C:\\r.txt IRP_MJ_READ", "C:\\r.txt IRP_MJ_WRITE",
                                        "C:\\r.txt IRP_MJ_WRITE", "C:\\end.txt IRP_MJ_READ"}));
    // Once the closing record is in the log, whatever was to be logged before it is there as well,
    // so the missing repeat is not just late.
    ASSERT_TRUE(WaitUntil(
        [&] { return LogFile(Program(c) + "(1)").find("C:\\end.txt") != std::string::npos; }));
    const std::string log = LogFile(Program(c) + "(1)");
    // The search is case-sensitive, so only the repeat's own spelling, in capitals, could match.
    EXPECT_EQ(log.find("C:\\R.TXT"), std::string::npos);
}

TEST_F(MonitorFilesTest, AnEventBelongsToAProcessOnlyWithinItsLifeAlsoOnceItHasEnded)
{
    ASSERT_NO_FATAL_FAILURE(StartMonitor());
    CChild& c = Running("shortlived");
    CFakeFileSubscriber all;
    m_monitor->AddFsClient(0, "", FS_CLIENT_ALL, &all);
    // It ends; its end notice has not come yet, so its record is still in Current.
    ASSERT_TRUE(TerminateProcess(c.handle, 0));
    ASSERT_TRUE(c.handle.WaitForExit(10000));
    // The child's creation time is local while the records are stamped in UTC. Unconverted, the
    // zone's offset could move the shifted stamps to the wrong side of the process's life.
    const FILETIME created = Utc(c.created);
    // The stamps lie five seconds before the creation, a minute after now (so after the exit) and
    // one millisecond into the life. The valid record goes last: when it arrives, the other two
    // have already been passed over.
    PushFiles(
        {FileRecord(c.pid, "C:\\before-creation", FILEDET_IRP_MJ_READ, ShiftedTime(created, -5000)),
         FileRecord(c.pid, "C:\\after-exit", FILEDET_IRP_MJ_READ, ShiftedTime(UtcNow(), 60000)),
         FileRecord(c.pid, "C:\\in-life", FILEDET_IRP_MJ_READ, ShiftedTime(created, 1))});
    ASSERT_TRUE(all.WaitFor("C:\\in-life"));
    const auto events = all.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].m_imagePath.GetPath(), c.windowsPath);
}

TEST_F(MonitorFilesTest, SystemProcessesGoOutAtOnceAndTheServicesOwnRecordsNever)
{
    ASSERT_NO_FATAL_FAILURE(StartMonitor());
    CFakeFileSubscriber all;
    m_monitor->AddFsClient(0, "", FS_CLIENT_ALL, &all);
    // The monitor runs inside the test process, so getpid names the service's own process.
    // 0x7FFFFFF0 is above the highest pid Linux hands out, so no process can have it. Pids 4 and 8
    // are taken as system processes and need no matching record; the one of pid 8 closes the
    // batch.
    PushFiles({FileRecord(static_cast<DWORD>(::getpid()), "C:\\own.txt"),
               FileRecord(4, "C:\\pagefile.sys", FILEDET_IRP_MJ_WRITE),
               FileRecord(0x7FFFFFF0, "C:\\nobody.txt"), FileRecord(8, "C:\\end.txt")});
    ASSERT_TRUE(all.WaitFor("C:\\end.txt"));
    const auto events = all.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].m_file, "C:\\pagefile.sys");
    EXPECT_EQ(events[0].m_pid, 4u);
    // A system process's event goes out with no program name and no path.
    EXPECT_EQ(events[0].m_processName, "");
    EXPECT_EQ(events[0].m_imagePath.GetPath(), "");
}

TEST_F(MonitorFilesTest, AClientWhoseAppendFailsIsDropped)
{
    ASSERT_NO_FATAL_FAILURE(StartMonitor());
    CFakeFileSubscriber gone, all;
    gone.SetAlive(false);
    m_monitor->AddFsClient(0, "", FS_CLIENT_ALL, &gone);
    m_monitor->AddFsClient(0, "", FS_CLIENT_ALL, &all);
    // Two records are needed: the first is the append that fails, the second shows that the client
    // is not tried again. As it subscribed before the other one, it would have been visited first,
    // so its count of 1 is final once the other has the second record.
    PushFiles({FileRecord(4, "C:\\one"), FileRecord(4, "C:\\two")});
    ASSERT_TRUE(all.WaitFor("C:\\two"));
    EXPECT_EQ(gone.Count(), 1u);
    EXPECT_FALSE(m_monitor->RemoveFsClient(&gone));
}

TEST_F(MonitorFilesTest, ABroadcastReachesEveryClientWhileOneOfThemUnsubscribes)
{
    ASSERT_NO_FATAL_FAILURE(StartMonitor());
    CFakeFileSubscriber first, second, third;
    std::atomic<bool> entered{false}, release{false};
    // The hook keeps the broadcast inside the first client until release is set, which gives the
    // removal time to run into it.
    first.SetHook(
        [&]
        {
            entered = true;
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    // The order matters: the client that goes away comes first, so two more are still to be
    // visited when it does.
    for (CFakeFileSubscriber* s : {&first, &second, &third})
        m_monitor->AddFsClient(0, "", FS_CLIENT_ALL, s);
    PushFiles({FileRecord(4, "C:\\one")});
    ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
    // The first client unsubscribes while its text is being handed to it.
    struct CRemove
    {
        CProcessMonitor* monitor;
        CFakeFileSubscriber* client;
        std::atomic<bool> removed{false};
    } job{m_monitor.get(), &first};
    // The removal needs a thread of its own. It waits for the broadcast to leave the client, and
    // the broadcast waits for release, which this thread sets only later; called from here it
    // would never return.
    CMVThread* remover = BeginWorkerThread(
        [](void* p) -> UINT
        {
            auto* j = static_cast<CRemove*>(p);
            j->removed = j->monitor->RemoveFsClient(j->client);
            return 0;
        },
        &job, "Remover");
    ASSERT_TRUE(remover);
    // The thread list shows the remover waiting for m_csFsClients. This proves that the removal
    // really overlaps the broadcast, instead of running before or after it.
    const bool waiting = WaitUntil(
        [&]
        {
            for (int i = 0; i < GetThreadCount(); ++i)
            {
                std::string name, state;
                if (GetThreadInfo(i, nullptr, nullptr, &name, &state) && name == "Remover" &&
                    state.find("Waiting: m_csFsClients") != std::string::npos)
                    return true;
            }
            return false;
        });
    // Released before the result of the wait is asserted: leaving the test earlier would keep the
    // hook spinning and the remover blocked, with job on a stack that is gone.
    release = true;
    EXPECT_EQ(remover->WaitForEnd(10000), WAIT_OBJECT_0);
    delete remover;
    ASSERT_TRUE(waiting);
    const bool removed = job.removed;
    EXPECT_TRUE(removed);
    ASSERT_TRUE(third.WaitFor("C:\\one"));
    // Exactly one: the removal made the broadcast neither skip the next client nor serve it twice.
    EXPECT_EQ(second.Count(), 1u);
    // The hook refers to entered and release, which are destroyed before the client is.
    first.SetHook({});
}

TEST_F(MonitorFilesTest, ProgramsOfOneNameInTwoFoldersGetNumbersOneAndTwoKeptAcrossRestarts)
{
    ASSERT_NO_FATAL_FAILURE(StartMonitor());
    CChild& a = Running("tool");
    std::filesystem::create_directories(m_machine.Path("other"));
    const std::string tool = Program(a);
    // A copy with the same file name in another folder: only the path tells the two programs
    // apart.
    std::filesystem::copy_file("/bin/cat", m_machine.Path("other/" + Unique("tool")));
    const std::string bPath = *ProgramPathToWindows(m_machine.Path("other/" + Unique("tool")));
    CChild& b = StartCommand(bPath, bPath, "\"" + bPath + "\"");
    PushStart(b);
    ASSERT_TRUE(m_subscriber.WaitFor(b.pid, PROCESS_STATUS_RUNNING));
    EXPECT_EQ(m_monitor->GetMonitorTargetName(CProcessImage(a.windowsPath.c_str())), tool + "(1)");
    EXPECT_EQ(m_monitor->GetMonitorTargetName(CProcessImage(b.windowsPath.c_str())), tool + "(2)");
    PushFiles({FileRecord(a.pid, "C:\\of-a"), FileRecord(b.pid, "C:\\of-b")});
    ASSERT_TRUE(
        WaitUntil([&] { return LogFile(tool + "(1)").find("C:\\of-a") != std::string::npos; }));
    ASSERT_TRUE(
        WaitUntil([&] { return LogFile(tool + "(2)").find("C:\\of-b") != std::string::npos; }));
    EXPECT_EQ(LogFile(tool + "(1)").find("C:\\of-b"), std::string::npos);
    // Saved before the monitor stops, so that the next one can read the numbers back.
    ASSERT_TRUE(m_monitor->SaveLists());
    StopMonitor();

    // The next run knows them by the same names; a third gets the next number.
    m_monitor = std::make_unique<CProcessMonitor>(*m_rules, m_stop, MonitorSetup());
    // Asked in the opposite order to the first run. Were the numbers given out afresh, this
    // program would now get (1).
    EXPECT_EQ(m_monitor->GetMonitorTargetName(CProcessImage(b.windowsPath.c_str())), tool + "(2)");
    EXPECT_EQ(m_monitor->GetMonitorTargetName(CProcessImage(a.windowsPath.c_str())), tool + "(1)");
    // This path has never run; asking for its name is enough to give it a number.
    EXPECT_EQ(m_monitor->GetMonitorTargetName(CProcessImage(("C:\\third\\" + tool).c_str())),
              tool + "(3)");
    EXPECT_EQ(m_monitor->GetMonitorTargetName(CProcessImage("")), "");
}

TEST_F(MonitorFilesTest, TwoProcessesOfOneProgramShareOneLogThatStopsWhenTheLastEnds)
{
    ASSERT_NO_FATAL_FAILURE(StartMonitor());
    // Counted first because the programs already running on the machine have buffers too; only the
    // difference belongs to this test.
    const size_t before = m_monitor->GetFlushBufferCount();
    CChild& a = Running("twin");
    CChild& b = Running("twin");
    EXPECT_EQ(m_monitor->GetFlushBufferCount(), before + 1);
    ASSERT_TRUE(TerminateProcess(a.handle, 0));
    ASSERT_TRUE(a.handle.WaitForExit(10000));
    Push(EndNotice(a, a.created), PROCDET_NOTICE_ENDED);
    ASSERT_TRUE(m_subscriber.WaitFor(a.pid, PROCESS_STATUS_TERMINATED));
    EXPECT_EQ(m_monitor->GetFlushBufferCount(), before + 1);
    // Its last lines are written before the log stops.
    PushFiles({FileRecord(b.pid, "C:\\last-words")});
    CFakeFileSubscriber all;
    // Filtered on the second process and waited for below, so its last record has been handled
    // before the process is ended.
    m_monitor->AddFsClient(b.pid, "", FS_CLIENT_PID, &all);
    PushFiles({FileRecord(b.pid, "C:\\very-last")});
    ASSERT_TRUE(all.WaitFor("C:\\very-last"));
    ASSERT_TRUE(TerminateProcess(b.handle, 0));
    ASSERT_TRUE(b.handle.WaitForExit(10000));
    Push(EndNotice(b, b.created), PROCDET_NOTICE_ENDED);
    ASSERT_TRUE(m_subscriber.WaitFor(b.pid, PROCESS_STATUS_TERMINATED));
    EXPECT_EQ(m_monitor->GetFlushBufferCount(), before);
    // Read once, without polling: the lines have to be on disk by the time the buffer is gone, and
    // a wait would hide it if they came later.
    const std::string log = LogFile(Program(a) + "(1)");
    EXPECT_NE(log.find("C:\\last-words"), std::string::npos);
    EXPECT_NE(log.find("C:\\very-last"), std::string::npos);
}

TEST_F(MonitorFilesTest, RecordsComeFromMemoryWhileTheProgramRunsAndFromItsFilesAfterwards)
{
    ASSERT_NO_FATAL_FAILURE(StartMonitor());
    CChild& c = Running("reader");
    CChild& d = Running("reader");
    CFakeFileSubscriber all;
    m_monitor->AddFsClient(0, "", FS_CLIENT_ALL, &all);
    PushFiles({FileRecord(c.pid, "C:\\m1"), FileRecord(d.pid, "C:\\m2"),
               FileRecord(c.pid, "C:\\m3", FILEDET_IRP_MJ_WRITE)});
    ASSERT_TRUE(all.WaitFor("C:\\m3"));
    // Parses the record texts back into events and keeps just the file names, in the order given.
    auto files = [](const std::vector<std::string>& texts)
    {
        std::vector<std::string> out;
        for (const auto& t : texts)
        {
            CFileEvent e;
            e.FromString(t);
            out.push_back(e.m_file);
        }
        return out;
    };
    std::vector<std::string> got;
    // TRUE with pid 0 asks for the records of the whole program, so those of both processes come
    // back in the order they were pushed. FALSE with a pid, below, narrows them to that process:
    // C:\m1 and C:\m3, without C:\m2.
    ASSERT_TRUE(m_monitor->GetFmRecords(TRUE, 0, c.windowsPath.c_str(), got));
    EXPECT_EQ(files(got), (std::vector<std::string>{"C:\\m1", "C:\\m2", "C:\\m3"}));
    got.clear();
    ASSERT_TRUE(m_monitor->GetFmRecords(FALSE, c.pid, Lower(c.windowsPath).c_str(), got));
    EXPECT_EQ(files(got), (std::vector<std::string>{"C:\\m1", "C:\\m3"}));

    // Both have to end, since they share one log that stays in memory as long as either runs.
    for (CChild* p : {&c, &d})
    {
        ASSERT_TRUE(TerminateProcess(p->handle, 0));
        ASSERT_TRUE(p->handle.WaitForExit(10000));
        Push(EndNotice(*p, p->created), PROCDET_NOTICE_ENDED);
        ASSERT_TRUE(m_subscriber.WaitFor(p->pid, PROCESS_STATUS_TERMINATED));
    }
    got.clear();
    ASSERT_TRUE(m_monitor->GetFmRecords(FALSE, d.pid, c.windowsPath.c_str(), got));
    // ASSERT, because got[0] is read next and must exist.
    ASSERT_EQ(files(got), (std::vector<std::string>{"C:\\m2"}));
    CFileEvent e;
    ASSERT_TRUE(e.FromString(got[0]));
    EXPECT_EQ(e.m_imagePath.GetPath(), c.windowsPath);
    EXPECT_EQ(e.m_processName, Program(c));

    // A program the service never watched has none, and asking makes it no target.
    got.clear();
    // An unknown program is a success with an empty list, whereas an empty path is refused.
    EXPECT_TRUE(m_monitor->GetFmRecords(TRUE, 0, "C:\\never\\seen.exe", got));
    EXPECT_TRUE(got.empty());
    EXPECT_FALSE(m_monitor->GetFmRecords(TRUE, 0, "", got));
    // Saving writes the target list out, so a target made by the question above would show in the
    // file.
    ASSERT_TRUE(m_monitor->SaveLists());
    EXPECT_EQ(ReadFileText(m_machine.Path("app/Config/QVMonTarget.xml")).find("seen.exe"),
              std::string::npos);
}

TEST_F(MonitorFilesTest, AFileDeviceThatCannotBeOpenedIsAFailedStartWithItsReason)
{
    // Keeps the file device open so that the monitor's own attempt meets a sharing violation.
    CFileDeviceHolder holder;
    ASSERT_TRUE(holder.IsHolding());
    m_monitor = std::make_unique<CProcessMonitor>(*m_rules, m_stop, MonitorSetup());
    int fatal = 0;
    // Counts the calls of the fatal function: a start that fails is reported by Start's result and
    // GetStartError, and must not be raised as a fatal error as well.
    m_monitor->SetFatalFunction([&](int) { ++fatal; });
    EXPECT_FALSE(m_monitor->Start());
    EXPECT_EQ(m_monitor->GetStartError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(m_monitor->IsStarted());
    EXPECT_EQ(fatal, 0);
    // Destroyed while the holder still has the device, so tearing down after a failed start must
    // work without it.
    m_monitor.reset();
    // Once the other program has let it go, the monitor starts.
}
