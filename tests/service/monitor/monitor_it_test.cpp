// The road of real new processes through the monitor with the scripted device: held,
// judged, then resumed, kept held or ended, and published.
#include "MonitorFixture.h"

#include "WaitUntil.h"
#include "collections/LogLines.h"
#include "common/collections/SafeHashTable.h"
#include "common/threads/ThreadApi.h"
#include "platform/devices/DeviceIo.h"
#include "platform/process/ProcFs.h"

#include <fstream>
#include <set>

namespace
{
// The three rule texts differ only in their name and the two fields after it: 0 and 0 for the rule
// that lets a program run, 1 and 1 for the one that keeps it held, 1 and 2 for the one that ends
// it. The name is what GetAllowedBy and GetBlockedBy give back in the tests below.
const char* ALLOW_RULE = "LetRun\t0\t0\t0\t\t\t\t0\t0";
const char* SUSPEND_RULE = "HoldIt\t1\t1\t0\t\t\t\t0\t0";
const char* KILL_RULE = "EndIt\t1\t2\t0\t\t\t\t0\t0";
} // namespace

// How many registered threads bear the name.
int ThreadsNamed(const std::string& name)
{
    // Threads may come and go while this loop runs: the count is read again in each round, and an
    // index whose thread cannot be read is passed over. The result is exact only while no thread
    // starts or ends.
    int n = 0;
    for (int i = 0; i < GetThreadCount(); ++i)
    {
        std::string threadName;
        if (GetThreadInfo(i, nullptr, nullptr, &threadName, nullptr) && threadName == name)
            ++n;
    }
    return n;
}

// Puts the three rules into the rule store but registers no program, so a program a test starts
// counts as unregistered until that test calls Register for it.
class MonitorPipelineTest : public CMonitorTest
{
  protected:
    static std::string CatPath()
    {
        // The link is resolved first because /bin is itself a link to /usr/bin on many systems,
        // and a running program is known by its real path. Registered and observed paths would
        // differ otherwise.
        return *ProgramPathToWindows(std::filesystem::canonical("/bin/cat").string());
    }
    // cat run by a user the account database does not know: its user cannot be read.
    CChild& StartStranger()
    {
        const std::string setpriv = *ProgramPathToWindows("/usr/bin/setpriv");
        // setpriv changes the user and then executes cat in its own place, so the pid stays the
        // same and the child is cat from then on. That is why cat's path is given as the child's
        // program though setpriv is what gets started. Changing to another user id needs a
        // privileged test run.
        return StartCommand(CatPath(), setpriv,
                            "\"" + setpriv +
                                "\" --reuid=12345 --regid=12345 --clear-groups /bin/cat");
    }

    void SetUp() override
    {
        // The base set-up comes first because the rules below go into m_rules, which it has to
        // have made ready.
        CMonitorTest::SetUp();
        for (const char* rule : {ALLOW_RULE, SUSPEND_RULE, KILL_RULE})
            ASSERT_EQ(m_rules->AddRule(rule), 0u);
    }
};

TEST_F(MonitorPipelineTest, ShieldMode10HoldsAnUnregisteredProgramUntilTheAdministratorResumesIt)
{
    ASSERT_NO_FATAL_FAILURE(StartMonitor(MONITOR_AND_SUSPEND));
    CChild& c = StartChild("unknown-cat");
    PushStart(c);
    auto blocked = m_subscriber.WaitFor(c.pid, PROCESS_STATUS_BLOCKED);
    ASSERT_TRUE(blocked);
    // No registration exists for this program, so the reason is the fixed "not found" one and not
    // the name of a rule.
    EXPECT_EQ(blocked->GetBlockedBy(), REASON_NOTFOUND);
    EXPECT_EQ(blocked->GetFullPath(), c.windowsPath);
    EXPECT_FALSE(blocked->GetUser().empty());
    EXPECT_EQ(ListCount(LIST_ID_SUSPENDED), 1);
    // Really stopped: held by the service, and what it is given does not come back.
    EXPECT_GT(GetProcessHoldCount(c.handle), 0u);
    // Nothing is expected to come back, so the short limit is waited out in full. The byte stays
    // in the pipe of the held cat, where Collect finds it after the resume without writing it
    // again.
    EXPECT_FALSE(c.Echo('x', 300));

    DWORD flags = 0;
    CProcess out(INVALID_PID, "");
    // FALSE asks for a resume. A return of 0 is success, and the flags tell whether the record in
    // out was filled with the details of the process.
    ASSERT_EQ(m_monitor->SuspendProcess(c.pid, FALSE, nullptr, &flags, &out), 0u);
    EXPECT_TRUE(flags & PM_FLAG_DETAILS_READ);
    auto resumed = m_subscriber.WaitFor(c.pid, PROCESS_STATUS_RUNNING);
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->GetAllowedBy(), REASON_ADMIN);
    // The byte given while it was held comes out now.
    EXPECT_TRUE(c.Collect('x', 10000));
    EXPECT_EQ(GetProcessHoldCount(c.handle), 0u);
    EXPECT_EQ(ListCount(LIST_ID_CURRENT) > 0, true);
    EXPECT_EQ(ListCount(LIST_ID_SUSPENDED), 0);
}

TEST_F(MonitorPipelineTest, ShieldMode10LetsARegisteredProgramRunAndEndsOneUnderATerminatingRule)
{
    ASSERT_NO_FATAL_FAILURE(StartMonitor(MONITOR_AND_SUSPEND));
    CChild& good = StartChild("good-cat");
    // Registered before the start is pushed, since the verdict is made from the registration found
    // when the notices are judged.
    Register(good.windowsPath, {"LetRun"});
    PushStart(good);
    auto running = m_subscriber.WaitFor(good.pid, PROCESS_STATUS_RUNNING);
    ASSERT_TRUE(running);
    EXPECT_EQ(running->GetAllowedBy(), "LetRun");
    EXPECT_TRUE(running->GetValidChecksum());
    EXPECT_TRUE(good.Echo('y', 10000));
    EXPECT_EQ(GetProcessHoldCount(good.handle), 0u);

    CChild& bad = StartChild("bad-cat");
    // Both rules apply to this program, and the terminating one decides although the allowing one
    // is listed first.
    Register(bad.windowsPath, {"LetRun", "EndIt"});
    PushStart(bad);
    // The test itself does not end this child; its exit can only come from the verdict.
    ASSERT_TRUE(bad.handle.WaitForExit(20000));
    // Starts at 1 so that the 0 expected below must have been written by the call.
    DWORD code = 1;
    EXPECT_TRUE(GetExitCodeProcess(bad.handle, &code));
    EXPECT_EQ(code, 0u);
    // Kept as BLOCKTERM in Suspended; published once, at its end notice.
    CProcess kept(INVALID_PID, "");
    // The exit can be seen here before the monitor has put the record into Suspended, so the
    // lookup is repeated until it succeeds.
    ASSERT_TRUE(
        WaitUntil([&] { return m_monitor->FindProcess(LIST_ID_SUSPENDED, bad.pid, kept); }));
    EXPECT_EQ(kept.GetStatus(), PROCESS_STATUS_BLOCKTERM);
    EXPECT_EQ(kept.GetBlockedBy(), "EndIt");
    // With a limit of 0 this only looks at what has already arrived: the end of the process alone
    // must not have published anything.
    EXPECT_FALSE(m_subscriber.WaitFor(bad.pid, PROCESS_STATUS_BLOCKTERM, 0));
    // The creation time has to be that of the recorded process, as an end notice with another time
    // is taken to be about another process of the same pid.
    Push(EndNotice(bad, bad.created), PROCDET_NOTICE_ENDED);
    auto ended = m_subscriber.WaitFor(bad.pid, PROCESS_STATUS_BLOCKTERM);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ListCount(LIST_ID_SUSPENDED), 0);
}

TEST_F(MonitorPipelineTest, ASuspendingRuleKeepsTheProgramHeldAndEndNoticesPublishTheEnd)
{
    ASSERT_NO_FATAL_FAILURE(StartMonitor(MONITOR_AND_SUSPEND));
    CChild& c = StartChild("held-cat");
    // Both rules apply again; the holding rule decides over the allowing one and is the one named
    // in the published record.
    Register(c.windowsPath, {"LetRun", "HoldIt"});
    PushStart(c);
    auto blocked = m_subscriber.WaitFor(c.pid, PROCESS_STATUS_BLOCKED);
    ASSERT_TRUE(blocked);
    EXPECT_EQ(blocked->GetBlockedBy(), "HoldIt");
    EXPECT_FALSE(c.Echo('z', 300));
    // The name is matched without regard to case and without its extension. A held process can be
    // ended directly, with no resume before it.
    ASSERT_EQ(m_monitor->TerminateProcess(c.pid, "HELD-CAT"), 0u);
    ASSERT_TRUE(c.handle.WaitForExit(20000));
    Push(EndNotice(c, c.created), PROCDET_NOTICE_ENDED);
    // Ended on request and not by a terminating rule, so the status is TERMINATED here and not
    // BLOCKTERM.
    auto ended = m_subscriber.WaitFor(c.pid, PROCESS_STATUS_TERMINATED);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ListCount(LIST_ID_SUSPENDED), 0);
}

TEST_F(MonitorPipelineTest, TerminateProcessChecksTheNameAgainstThePath)
{
    ASSERT_NO_FATAL_FAILURE(StartMonitor(MONITOR_ONLY));
    CChild& c = StartChild("named-cat");
    // The name guards against ending the wrong process when a pid has passed to another one. A
    // mismatch is refused, and the echo after it shows that the child was left alone.
    EXPECT_EQ(m_monitor->TerminateProcess(c.pid, "somebody-else"), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(c.Echo('n', 10000));
    // The process the monitor runs in, here the test itself, must be refused, and so must pid 4,
    // the System process on Windows.
    EXPECT_EQ(m_monitor->TerminateProcess(::getpid(), "monitor"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(m_monitor->TerminateProcess(4, "System"), ERROR_ACCESS_DENIED);
    // No start notice was pushed for this child, so the call must work for a process the monitor
    // was not told about by the device.
    EXPECT_EQ(m_monitor->TerminateProcess(c.pid, "Named-Cat"), 0u);
    EXPECT_TRUE(c.handle.WaitForExit(20000));
}

TEST_F(MonitorPipelineTest, ShieldMode20LetsBlockedProgramsRunAndRecordsEachPathAndCommandLineOnce)
{
    ASSERT_NO_FATAL_FAILURE(StartMonitor(MONITOR_AND_RECORD));
    CChild& a = StartChild("recorded-cat");
    PushStart(a);
    auto running = m_subscriber.WaitFor(a.pid, PROCESS_STATUS_RUNNING);
    ASSERT_TRUE(running);
    // In this mode the verdict is still worked out and kept in the record, but not carried out:
    // the process runs with a blocking reason and with nobody named as having allowed it.
    EXPECT_EQ(running->GetBlockedBy(), REASON_NOTFOUND);
    EXPECT_EQ(running->GetAllowedBy(), "");
    EXPECT_TRUE(a.Echo('r', 10000));
    // A second process of the same program with the same command line: it gets its own event but
    // must not add a second entry to Recorded.
    CChild& b = StartChild("recorded-cat");
    PushStart(b);
    ASSERT_TRUE(m_subscriber.WaitFor(b.pid, PROCESS_STATUS_RUNNING));
    CChild& allowed = StartChild("allowed-cat");
    Register(allowed.windowsPath, {"LetRun"});
    PushStart(allowed);
    ASSERT_TRUE(m_subscriber.WaitFor(allowed.pid, PROCESS_STATUS_RUNNING));
    // Read only after all three verdicts were published. The single entry proves two things: the
    // repeated start was merged with the first, and the allowed program was not recorded.
    const auto recorded = ListItems(LIST_ID_RECORDED);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].GetFullPath(), a.windowsPath);
    // Setting the mode again empties Recorded.
    ASSERT_TRUE(m_monitor->SetMonitorTask(MONITOR_AND_RECORD));
    EXPECT_EQ(ListCount(LIST_ID_RECORDED), 0);
}

TEST_F(MonitorPipelineTest, ShieldMode30LetsEveryProgramRunAndRecordsNothing)
{
    ASSERT_NO_FATAL_FAILURE(StartMonitor(MONITOR_ONLY));
    CChild& c = StartChild("free-cat");
    // Under MONITOR_AND_SUSPEND this registration would end the process. Here EndIt is only named
    // in the record and the process keeps running.
    Register(c.windowsPath, {"LetRun", "EndIt"});
    PushStart(c);
    auto running = m_subscriber.WaitFor(c.pid, PROCESS_STATUS_RUNNING);
    ASSERT_TRUE(running);
    EXPECT_EQ(running->GetBlockedBy(), "EndIt");
    EXPECT_TRUE(c.Echo('f', 10000));
    EXPECT_EQ(ListCount(LIST_ID_RECORDED), 0);
    EXPECT_GE(ListCount(LIST_ID_LOGGED), 1);
}

TEST_F(MonitorPipelineTest, EverySubscriberSeesTheEventsInPublicationOrderAndAGoneOneIsDropped)
{
    ASSERT_NO_FATAL_FAILURE(StartMonitor(MONITOR_ONLY));
    CFakeSubscriber second, gone;
    // A subscriber that reports itself gone is still added like any other; it is found out and
    // dropped at the first broadcast.
    gone.SetAlive(false);
    m_monitor->AddPmClient(&second);
    m_monitor->AddPmClient(&gone);
    // Pointers to the children are kept while more are started, so the references that StartChild
    // gives must stay valid.
    std::vector<CChild*> children;
    for (int i = 0; i < 6; ++i)
        children.push_back(&StartChild("order-cat-" + std::to_string(i)));
    // All starts are pushed before the first end, so six children give twelve events: texts 0 to 5
    // are the starts and 6 to 11 the ends.
    for (CChild* c : children)
        PushStart(*c);
    for (CChild* c : children)
        Push(EndNotice(*c, c->created), PROCDET_NOTICE_ENDED);
    ASSERT_TRUE(m_subscriber.WaitFor(children.back()->pid, PROCESS_STATUS_TERMINATED));
    // The broadcast may still be on its way to the later subscribers.
    ASSERT_TRUE(second.WaitForCount(12));
    const auto first = m_subscriber.Texts();
    ASSERT_EQ(first.size(), 12u);
    EXPECT_EQ(second.Texts(), first);
    // The gone subscriber got the first text only and was dropped.
    EXPECT_EQ(gone.Count(), 1u);
    EXPECT_FALSE(m_monitor->RemovePmClient(&gone));
    // Removal gives true for a subscriber still on the list and false for one already dropped.
    // This one is a local object that dies before the monitor, so it has to be taken off the list
    // here.
    EXPECT_TRUE(m_monitor->RemovePmClient(&second));
    // Starts in notice order, each followed later by its end; Logged holds the same order.
    for (size_t i = 0; i < children.size(); ++i)
    {
        CProcess p(INVALID_PID, "");
        ASSERT_TRUE(p.FromString(first[i]));
        EXPECT_EQ(p.GetPid(), children[i]->pid);
        EXPECT_EQ(p.GetStatus(), PROCESS_STATUS_RUNNING);
    }
    // Comparing whole texts checks that each logged record turns into the same text as the one
    // that was broadcast, besides being in the same place.
    const auto logged = ListItems(LIST_ID_LOGGED);
    ASSERT_EQ(logged.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i)
    {
        std::string text;
        logged[i].ToString(text);
        EXPECT_EQ(text, first[i]) << i;
    }
}

TEST_F(MonitorPipelineTest, NoNoticeIsLostBetweenTheDeviceAndTheThreadThatJudges)
{
    // Each row builds one batch of notices. The fillers make it long: 40 names of 904 characters
    // are over 36000 characters before the first start is reached.
    const struct
    {
        const char* name;
        int fillers;    // long end notices of unknown processes queued before the starts
        bool cancelled; // the read that waits at the device is cancelled first
    } cases[] = {
        {"a burst longer than one read", 40, false},
        {"the waiting read cancelled", 0, true},
        {"both", 40, true},
    };
    ASSERT_NO_FATAL_FAILURE(StartMonitor(MONITOR_ONLY));
    // A second handle to the device, used only to cancel the waiting read. It shares reading and
    // writing so that it can be open beside other handles.
    CDeviceHandle device = OpenDevice(PROCDET_DEVICE_PATH, GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_FLAG_OVERLAPPED);
    ASSERT_TRUE(device.IsOpen()) << GetLastError();
    // Counts on across the rows, giving burst-cat-0 to burst-cat-8, so that no two rows start a
    // program of the same path.
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<CChild*> children;
        for (int i = 0; i < 3; ++i)
            children.push_back(&StartChild("burst-cat-" + std::to_string(n++)));
        std::vector<std::string> texts;
        std::vector<DWORD> kinds;
        for (int i = 0; i < c.fillers; ++i)
        {
            CProcess gone(900000 + static_cast<DWORD>(i), "");
            gone.SetStatus(PROCESS_STATUS_TERMINATED);
            gone.SetProcessName(std::string(900, 'f') + ".exe");
            texts.emplace_back();
            gone.ToString(texts.back());
            kinds.push_back(PROCDET_NOTICE_ENDED);
        }
        // Within the batch each child's creation notice comes directly before its image notice,
        // and all of them follow the fillers, where a cut at the end of a read would hit them.
        for (const CChild* child : children)
        {
            texts.push_back(CreationNotice(*child));
            kinds.push_back(PROCDET_NOTICE_CREATED);
            texts.push_back(ImageNotice(*child));
            kinds.push_back(PROCDET_NOTICE_IMAGE_LOADED);
        }
        if (c.cancelled)
        {
            ASSERT_TRUE(CancelIo(device));
        }
        // Built only when texts has stopped growing: a growing vector moves its strings, and an
        // entry that referred to one would be left dangling.
        std::vector<CProcDetPush> batch;
        for (size_t i = 0; i < texts.size(); ++i)
            batch.push_back({texts[i], kinds[i], 0});
        ASSERT_EQ(m_pusher.PushBatch(batch), ERROR_SUCCESS);
        for (const CChild* child : children)
        {
            // The image notice is what brings the verdict, so a child with no RUNNING record here
            // means that its notice did not reach the judge.
            const auto published = m_subscriber.WaitFor(child->pid, PROCESS_STATUS_RUNNING);
            ASSERT_TRUE(published) << child->windowsPath;
            EXPECT_EQ(published->GetFullPath(), child->windowsPath);
        }
    }
}

TEST_F(MonitorPipelineTest, WhatTheJudgeStoredOrTookOutBeforeAStopIsPublishedByTheStop)
{
    ASSERT_NO_FATAL_FAILURE(StartMonitor(MONITOR_ONLY));
    std::vector<CChild*> children;
    for (int i = 0; i < 10; ++i)
        children.push_back(&StartChild("stop-cat-" + std::to_string(i)));
    // One judged for sure; the others as far as the judge gets before the stop.
    PushStart(*children[0]);
    // Makes sure that at least one record is stored before the burst, so the checks at the end
    // cannot all pass on empty lists.
    ASSERT_TRUE(m_subscriber.WaitFor(children[0]->pid, PROCESS_STATUS_RUNNING));
    std::vector<std::string> texts;
    std::vector<CProcDetPush> burst;
    // Child 0 has had its start already. Children 1 to 9 add two texts each and the even ones, 0,
    // 2, 4, 6 and 8, an end: 23 texts in all, with the odd children left running.
    for (size_t i = 0; i < children.size(); ++i)
    {
        if (i > 0)
        {
            texts.push_back(CreationNotice(*children[i]));
            texts.push_back(ImageNotice(*children[i]));
        }
        if (i % 2 == 0)
            texts.push_back(EndNotice(*children[i], children[i]->created));
    }
    for (const auto& t : texts)
        burst.push_back({t, PROCDET_NOTICE_UNSPECIFIED, 0});
    ASSERT_EQ(m_pusher.PushBatch(burst), ERROR_SUCCESS);
    m_pusher.Disconnect();
    // The service's stop event stays clear, as in a destructor.
    m_monitor->Stop();

    // Published events are sorted into two sets of pids; a status other than RUNNING counts as an
    // end.
    std::set<DWORD> running, ended;
    for (const auto& text : m_subscriber.Texts())
    {
        CProcess p(INVALID_PID, "");
        ASSERT_TRUE(p.FromString(text));
        (p.GetStatus() == PROCESS_STATUS_RUNNING ? running : ended).insert(p.GetPid());
    }
    // The children started after the monitor: in Current only by the judge's verdict.
    std::set<DWORD> current;
    for (const auto& r : ListItems(LIST_ID_CURRENT))
        current.insert(r.GetPid());
    // Three outcomes are possible. A child in Current must have had its start published. One not
    // in Current whose start was published must have had its end published too. One in neither was
    // not reached before the stop, and nothing is asked of it.
    for (const CChild* c : children)
    {
        if (current.count(c->pid))
        {
            EXPECT_TRUE(running.count(c->pid)) << "stored, never published: " << c->pid;
        }
        else if (running.count(c->pid))
        {
            EXPECT_TRUE(ended.count(c->pid)) << "taken out, its end never published: " << c->pid;
        }
    }
}

TEST_F(MonitorPipelineTest, ListsAreSavedToTheirFilesAndLoadedByTheNextMonitor)
{
    // The recording mode comes first to get an entry into Recorded. The change to the suspending
    // mode must leave that entry in place, as it is looked for after the reload.
    ASSERT_NO_FATAL_FAILURE(StartMonitor(MONITOR_AND_RECORD));
    CChild& recorded = StartChild("saved-cat");
    PushStart(recorded);
    ASSERT_TRUE(m_subscriber.WaitFor(recorded.pid, PROCESS_STATUS_RUNNING));
    ASSERT_TRUE(m_monitor->SetMonitorTask(MONITOR_AND_SUSPEND));
    CChild& held = StartChild("kept-cat");
    PushStart(held);
    ASSERT_TRUE(m_subscriber.WaitFor(held.pid, PROCESS_STATUS_BLOCKED));
    ASSERT_TRUE(m_monitor->SaveLists());
    // Saving clears the modified mark, which holds only while no further event changes a list.
    EXPECT_FALSE(m_monitor->IsModified());
    for (const char* file :
         {"QVSuspended.xml", "QVRecorded.xml", "QVLogged.xml", "QVMonTarget.xml"})
        EXPECT_TRUE(std::filesystem::exists(m_machine.Path(std::string("app/Config/") + file)))
            << file;
    // Taken while the first monitor still exists; the next one must load exactly as many.
    const int logged = ListCount(LIST_ID_LOGGED);
    StopMonitor();

    // The next run: the held process is still the one that was held, and stays held.
    m_subscriber.SetAlive(true);
    ASSERT_NO_FATAL_FAILURE(StartMonitor(MONITOR_AND_SUSPEND));
    EXPECT_EQ(ListCount(LIST_ID_LOGGED), logged);
    const auto rec = ListItems(LIST_ID_RECORDED);
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0].GetFullPath(), recorded.windowsPath);
    CProcess kept(INVALID_PID, "");
    // Asked once, without waiting: the stored lists must be loaded by the time StartMonitor
    // returns.
    ASSERT_TRUE(m_monitor->FindProcess(LIST_ID_SUSPENDED, held.pid, kept));
    EXPECT_EQ(kept.GetStatus(), PROCESS_STATUS_BLOCKED);
    EXPECT_FALSE(held.Echo('k', 300));
    // The flags and the record are optional outputs, so both may be null. The byte written while
    // the process was held by the new monitor is collected after this.
    ASSERT_EQ(m_monitor->SuspendProcess(held.pid, FALSE, nullptr, nullptr, nullptr), 0u);
    EXPECT_TRUE(held.Collect('k', 10000));
}

TEST_F(MonitorPipelineTest, AFailedSaveIsReportedAndTheListsStayModified)
{
    ASSERT_NO_FATAL_FAILURE(StartMonitor(MONITOR_ONLY));
    // A plain file takes the place of the folder, so no file can be created below it. This also
    // fails for a privileged user, whom missing write permission would not stop.
    std::filesystem::remove_all(m_machine.Path("app/Config"));
    std::ofstream(m_machine.Path("app/Config")) << "not a folder";
    EXPECT_FALSE(m_monitor->SaveLists());
    // The lists must stay marked as modified after the failure, so that a later save knows there
    // is still something to write.
    EXPECT_TRUE(m_monitor->IsModified());
    std::filesystem::remove(m_machine.Path("app/Config"));
    std::filesystem::create_directories(m_machine.Path("app/Config"));
    EXPECT_TRUE(m_monitor->SaveLists());
    EXPECT_FALSE(m_monitor->IsModified());
}

TEST_F(MonitorPipelineTest, AStoredSuspendedRecordWhosePidNowNamesAnotherProcessIsDropped)
{
    CChild& c = StartChild("reused-cat");
    {
        // Writes a Suspended file as an earlier run would have left it, before any monitor exists
        // to load it.
        CSafeHashTable<CProcess> stored(32);
        // Save takes no arguments, so it is this call that gives the table its file and element
        // name.
        stored.Load(m_machine.Path("app/Config/QVSuspended.xml"), "Suspended");
        auto* p = new CProcess(c.pid, c.windowsPath.c_str());
        p->SetStatus(PROCESS_STATUS_BLOCKED);
        // File times count steps of 100 nanoseconds, so 10000000 is one second. Should the low
        // half wrap round, the time would still differ from the real one, which is all this record
        // needs.
        p->SetCreateTime(FILETIME{c.created.dwLowDateTime + 10000000, c.created.dwHighDateTime});
        stored.Add(p);
        auto* same = new CProcess(::getpid(), "C:\\x.exe");
        same->SetStatus(PROCESS_STATUS_BLOCKED);
        // The true creation time of the test process with an invented path. The record must be
        // kept all the same: pid and creation time decide whether it is still the same process,
        // not the path.
        same->SetCreateTime(CProcessMonitor::ProcessCreationTime(::getpid()));
        stored.Add(same);
        ASSERT_TRUE(stored.Save());
        stored.RemoveAll(TRUE);
    }
    ASSERT_NO_FATAL_FAILURE(StartMonitor(MONITOR_ONLY));
    CProcess out(INVALID_PID, "");
    // Looked up at once after the start, because the stale record must have been dropped while the
    // lists were loaded.
    EXPECT_FALSE(m_monitor->FindProcess(LIST_ID_SUSPENDED, c.pid, out));
    EXPECT_TRUE(m_monitor->FindProcess(LIST_ID_SUSPENDED, ::getpid(), out));
}

TEST_F(MonitorPipelineTest, ApplyRulesSuspendsAndResumesRunningProcessesOfAnImage)
{
    ASSERT_NO_FATAL_FAILURE(StartMonitor(MONITOR_ONLY));
    CChild& c = StartChild("applied-cat");
    PushStart(c);
    ASSERT_TRUE(m_subscriber.WaitFor(c.pid, PROCESS_STATUS_RUNNING));
    // The child was let run under the old mode. ApplyRules then judges it again under the new one,
    // where being unregistered means being held.
    ASSERT_TRUE(m_monitor->SetMonitorTask(MONITOR_AND_SUSPEND));
    DWORD flags = 0;
    std::string out;
    // Given a path and no process text, the call covers the running processes of that image. With
    // a null path and a text, as further down, it covers the one process described.
    ASSERT_EQ(m_monitor->ApplyRules(c.windowsPath.c_str(), nullptr, &flags, &out), 0u);
    EXPECT_TRUE(flags & PM_FLAG_DETAILS_READ);
    auto blocked = m_subscriber.WaitFor(c.pid, PROCESS_STATUS_BLOCKED);
    ASSERT_TRUE(blocked);
    EXPECT_EQ(blocked->GetBlockedBy(), REASON_NOTFOUND);
    EXPECT_FALSE(c.Echo('a', 300));

    // Registered only now, so the second call reaches the opposite verdict for the same process
    // and has to resume it.
    Register(c.windowsPath, {"LetRun"});
    // One process given as its text: the answer is its record.
    std::string text;
    ASSERT_TRUE(blocked->ToString(text));
    ASSERT_EQ(m_monitor->ApplyRules(nullptr, text.c_str(), &flags, &out), 0u);
    CProcess back(INVALID_PID, "");
    ASSERT_TRUE(back.FromString(out));
    EXPECT_EQ(back.GetStatus(), PROCESS_STATUS_RUNNING);
    EXPECT_EQ(back.GetAllowedBy(), "LetRun");
    // This is the byte written while the process was held; its return shows that the process runs
    // again.
    EXPECT_TRUE(c.Collect('a', 10000));
}

TEST_F(MonitorPipelineTest, ANoticeWithAnotherCreationTimeIsTreatedAsAReusedPid)
{
    ASSERT_NO_FATAL_FAILURE(StartMonitor(MONITOR_AND_SUSPEND));
    CChild& c = StartChild("reuse-cat");
    FILETIME other = c.created;
    // Two seconds in steps of 100 nanoseconds. The low half may wrap: 4294000000 + 20000000 gives
    // 19032704, which is less than before, and the lost carry is then added to the high half.
    other.dwLowDateTime += 20000000;
    if (other.dwLowDateTime < c.created.dwLowDateTime)
        ++other.dwHighDateTime;
    // The creation notice bears the real time and the image notice the other one, so the two
    // contradict each other about which process has the pid.
    Push(CreationNotice(c), PROCDET_NOTICE_CREATED);
    Push(Notice(c, PROCESS_STATUS_RUNNING, "", c.windowsPath, other), PROCDET_NOTICE_IMAGE_LOADED);
    // Not judged as the new process, and the hold taken on the pid is undone.
    auto published = m_subscriber.WaitFor(c.pid, PROCESS_STATUS_RUNNING);
    ASSERT_TRUE(published);
    EXPECT_EQ(published->GetMonitorState(), 0);
    EXPECT_TRUE(c.Echo('p', 10000));
    EXPECT_EQ(GetProcessHoldCount(c.handle), 0u);
    // An end notice of another process of the pid leaves the record alone.
    Push(EndNotice(c, other), PROCDET_NOTICE_ENDED);
    // Pushed after the end notice with the wrong time. Once this end is published, the other must
    // have been dealt with before it.
    Push(EndNotice(c, c.created), PROCDET_NOTICE_ENDED);
    ASSERT_TRUE(m_subscriber.WaitFor(c.pid, PROCESS_STATUS_TERMINATED));
    // One start and one end: the end notice with the other creation time published nothing.
    EXPECT_EQ(m_subscriber.Count(), 2u);
}

TEST_F(MonitorPipelineTest, AnImageLoadWithoutCreationNoticeIsJudgedFromTheProcessItself)
{
    ASSERT_NO_FATAL_FAILURE(StartMonitor(MONITOR_AND_SUSPEND));
    CChild& c = StartChild("lonely-cat");
    // Only the image notice is pushed, so the name and the parent checked below have to be read
    // from the process.
    Push(ImageNotice(c), PROCDET_NOTICE_IMAGE_LOADED);
    auto blocked = m_subscriber.WaitFor(c.pid, PROCESS_STATUS_BLOCKED);
    ASSERT_TRUE(blocked);
    EXPECT_EQ(blocked->GetProcessName(), "lonely-cat.exe");
    // The test process started the child and is therefore its parent.
    EXPECT_EQ(blocked->GetPPid(), static_cast<LONG>(::getpid()));
    EXPECT_FALSE(c.Echo('l', 300));
}

TEST_F(MonitorPipelineTest, AnEndNoticeRemovesAPendingCreationNoticeAndIsNotPublished)
{
    ASSERT_NO_FATAL_FAILURE(StartMonitor(MONITOR_AND_SUSPEND));
    CChild& fork = StartChild("fork-cat");
    CChild& marker = StartChild("marker-cat");
    // A creation notice with no image notice after it, as for a process that forks and ends
    // without running another program.
    Push(CreationNotice(fork), PROCDET_NOTICE_CREATED);
    Push(EndNotice(fork, fork.created), PROCDET_NOTICE_ENDED);
    Register(marker.windowsPath, {"LetRun"});
    // The marker's notices are queued behind those of the fork. Its published start therefore
    // shows that the fork has been dealt with, and the count of events can be checked without a
    // further wait.
    PushStart(marker);
    ASSERT_TRUE(m_subscriber.WaitFor(marker.pid, PROCESS_STATUS_RUNNING));
    // Nothing of the fork was published, and it was never held.
    EXPECT_EQ(m_subscriber.Count(), 1u);
    EXPECT_TRUE(fork.Echo('e', 10000));
}

TEST_F(MonitorPipelineTest, ReaderGapsAndEmptyTextsDoNotLoseTheRecordsAfterThem)
{
    ASSERT_NO_FATAL_FAILURE(StartMonitor(MONITOR_ONLY));
    CChild& a = StartChild("gap-cat-a");
    CChild& b = StartChild("gap-cat-b");
    // The last arguments leave gaps, from 8 to 10 and from 10 to 20, and an empty text stands
    // between the two notices of the first child. Both children must still get their verdict.
    ASSERT_EQ(m_pusher.Push(CreationNotice(a), PROCDET_NOTICE_CREATED, 7), ERROR_SUCCESS);
    ASSERT_EQ(m_pusher.Push("", PROCDET_NOTICE_UNSPECIFIED, 8), ERROR_SUCCESS);
    ASSERT_EQ(m_pusher.Push(ImageNotice(a), PROCDET_NOTICE_IMAGE_LOADED, 10), ERROR_SUCCESS);
    ASSERT_EQ(m_pusher.Push(CreationNotice(b), PROCDET_NOTICE_CREATED, 20), ERROR_SUCCESS);
    Push(ImageNotice(b), PROCDET_NOTICE_IMAGE_LOADED);
    EXPECT_TRUE(m_subscriber.WaitFor(a.pid, PROCESS_STATUS_RUNNING));
    EXPECT_TRUE(m_subscriber.WaitFor(b.pid, PROCESS_STATUS_RUNNING));
}

TEST_F(MonitorPipelineTest, AProcessWhoseDetailsCannotBeReadStaysHeldWithoutHoldingUpTheNextOnes)
{
    // Ten minutes, set before the start of the monitor: the deadline stays out of reach, so only
    // the stop further down can end the stranger's wait.
    m_deadlineMs = 600000;
    ASSERT_NO_FATAL_FAILURE(StartMonitor(MONITOR_AND_SUSPEND));
    CChild& stranger = StartStranger();
    PushStart(stranger);
    CChild& next = StartChild("next-cat");
    Register(next.windowsPath, {"LetRun"});
    PushStart(next);
    // Pushed second but published first: a process waiting for its details must not block those
    // queued behind it.
    ASSERT_TRUE(m_subscriber.WaitFor(next.pid, PROCESS_STATUS_RUNNING));
    EXPECT_TRUE(next.Echo('n', 10000));
    // The stranger waits for its details, held and unpublished.
    EXPECT_EQ(m_subscriber.Count(), 1u);
    EXPECT_GT(GetProcessHoldCount(stranger.handle), 0u);
    EXPECT_FALSE(stranger.Echo('s', 300));
    // A stop judges it one last time without them: unregistered, so it stays held.
    m_monitor->Stop();
    auto blocked = m_subscriber.WaitFor(stranger.pid, PROCESS_STATUS_BLOCKED);
    ASSERT_TRUE(blocked);
    // The user could not be read to the end and stays empty in the record; the verdict is given
    // without it.
    EXPECT_EQ(blocked->GetUser(), "");
    EXPECT_EQ(blocked->GetBlockedBy(), REASON_NOTFOUND);
    EXPECT_GT(GetProcessHoldCount(stranger.handle), 0u);
}

TEST_F(MonitorPipelineTest, AtTheDeadlineAProcessWithoutReadableDetailsGetsItsVerdict)
{
    // Short enough to pass within the test, so here the deadline brings the verdict and no stop is
    // needed.
    m_deadlineMs = 200;
    ASSERT_NO_FATAL_FAILURE(StartMonitor(MONITOR_AND_SUSPEND));
    // Registered under cat's path, since cat is what the stranger runs once setpriv has given way
    // to it.
    Register(CatPath(), {"LetRun"});
    CChild& stranger = StartStranger();
    PushStart(stranger);
    auto running = m_subscriber.WaitFor(stranger.pid, PROCESS_STATUS_RUNNING);
    ASSERT_TRUE(running);
    EXPECT_EQ(running->GetAllowedBy(), "LetRun");
    EXPECT_TRUE(stranger.Echo('d', 10000));
}

TEST_F(MonitorPipelineTest, AStopWithoutTheServicesStopEventEndsEveryThreadOfTheMonitor)
{
    // Made before the monitor so that it catches all the lines the monitor logs.
    CLogLines log;
    ASSERT_NO_FATAL_FAILURE(StartMonitor(MONITOR_ONLY));
    m_pusher.Disconnect();
    for (const char* name : {"CreateHandler", "ProcessPublish", "WriteLog"})
        EXPECT_EQ(ThreadsNamed(name), 1) << name;
    // The device's notices go straight to the thread that judges: no reader between them.
    for (const char* name : {"ProcessMonitor", "Process Queue"})
        EXPECT_EQ(ThreadsNamed(name), 0) << name;
    // Queued just before the stop, so the writing thread must empty its queue before it ends.
    EXPECT_TRUE(m_monitor->QueueLogLine("the last queued line"));
    // The service's stop event stays clear, as after a failed start or in a destructor.
    m_monitor->Stop();
    // The log lines spell the names with spaces, while the threads themselves bear them without.
    for (const char* name : {"Create Handler", "Process Publish", "Write Log"})
    {
        EXPECT_EQ(log.Count(std::string("Main: '") + name + "' thread stopped!"), 1) << name;
        EXPECT_EQ(log.Count(std::string("Main: '") + name + "' thread not responding"), 0) << name;
    }
    for (const char* name : {"CreateHandler", "ProcessPublish", "WriteLog"})
        EXPECT_EQ(ThreadsNamed(name), 0) << name;
    EXPECT_EQ(log.Count("the last queued line"), 1) << "written before the thread ended";
    // Destroyed while the log still exists, and with its threads already ended by the Stop above.
    m_monitor.reset();
}

TEST_F(MonitorPipelineTest, AFullWriteLogQueueLosesItsNewestWaitingLineNeverTheOneAdded)
{
    CLogLines log;
    // Built by hand and not by StartMonitor, as the lines have to be queued before Start creates
    // the thread that takes them out.
    m_monitor = std::make_unique<CProcessMonitor>(*m_rules, m_stop, MonitorSetup());
    // Queued before the "WriteLog" thread exists, so that all of them wait.
    for (int i = 0; i < WRITE_LOG_QUEUE_SIZE; ++i)
        EXPECT_TRUE(m_monitor->QueueLogLine("queued line " + std::to_string(i)));
    // False tells that a line was lost, not that this one was refused: the new line takes the
    // place of the newest one waiting, and the count stays at the limit. The line numbers 99 and
    // 100 in this test rest on a limit of 100.
    EXPECT_FALSE(m_monitor->QueueLogLine("queued line 100"));
    EXPECT_EQ(m_monitor->GetQueuedLogLineCount(), static_cast<size_t>(WRITE_LOG_QUEUE_SIZE));
    ASSERT_TRUE(m_monitor->Start()) << m_monitor->GetStartError();
    ASSERT_TRUE(WaitUntil([&] { return log.Count("queued line 100") == 1; }));
    std::vector<std::string> written;
    for (const auto& line : log.Lines())
        if (line.rfind("queued line ", 0) == 0)
            written.push_back(line);
    std::vector<std::string> expected;
    for (int i = 0; i < WRITE_LOG_QUEUE_SIZE - 1; ++i)
        expected.push_back("queued line " + std::to_string(i));
    expected.push_back("queued line 100"); // in place of 99, the newest that waited
    EXPECT_EQ(written, expected);
    EXPECT_EQ(m_monitor->GetQueuedLogLineCount(), 0u);
}

// The details reader keeps the first 260 characters of the arguments; the decision still
// sees that they were more.
TEST_F(MonitorPipelineTest, ALongCommandLineWhoseStartIsAllowedIsBlocked)
{
    ASSERT_NO_FATAL_FAILURE(StartMonitor(MONITOR_AND_SUSPEND));
    const std::string program = Program("restricted-cat");
    // cat reads its input for every "-": 130 of them are 259 characters of arguments.
    std::string allowed = "-";
    for (int i = 1; i < 130; ++i)
        allowed += " -";
    ASSERT_EQ(allowed.size(), 259u);
    // With this mask the program may run only with the command lines listed for it, and the next
    // call lists the single one allowed. The program must be registered before a command line can
    // be added to it.
    Register(program, {"LetRun"}, CMDLINE_MASK_LISTED_ONLY);
    ASSERT_EQ(m_rules->AddCmdLineToImage(allowed.c_str(), program.c_str()), 0u);

    struct
    {
        const char* what;
        std::string arguments;
        int status;
        const char* allowedBy;
        const char* blockedBy;
    } const rows[] = {
        {"the allowed arguments", allowed, PROCESS_STATUS_RUNNING, "LetRun", ""},
        {"more arguments than the record keeps",
         allowed + " - - - - - - - - - - - - - - - - - - - -", PROCESS_STATUS_BLOCKED, "",
         "/CmdLine"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        CChild& c = StartCommand(program, program, "\"" + program + "\" " + row.arguments);
        PushStart(c);
        const auto published = m_subscriber.WaitFor(c.pid, row.status);
        ASSERT_TRUE(published.has_value());
        // The same text is expected in both rows. The first 260 characters of the longer arguments
        // are the allowed ones and one space, so that space must not stay in the record.
        EXPECT_EQ(published->GetCommandLine(), allowed) << "the record keeps the start";
        EXPECT_EQ(published->GetAllowedBy(), row.allowedBy);
        EXPECT_EQ(published->GetBlockedBy(), row.blockedBy);
    }
}

// Two running processes recorded as each other's parent (as pid reuse can make them): the
// walk stops after 1001 ancestors, says where, and gives nothing.
TEST_F(MonitorPipelineTest, AnAncestryThatLoopsEndsAfter1001EntriesWithTheDeadlockLine)
{
    ASSERT_NO_FATAL_FAILURE(StartMonitor(MONITOR_ONLY));
    CChild& a = StartChild("loop-a-cat");
    CChild& b = StartChild("loop-b-cat");
    // Runs twice, with b as the parent of a and then a as the parent of b. The creation notices
    // are built by hand because the false parent has to be written into them.
    for (auto [child, parent] : {std::pair{&a, &b}, std::pair{&b, &a}})
    {
        CProcess notice(child->pid, "");
        notice.SetStatus(PROCESS_STATUS_RUNNING);
        notice.SetProcessName(FileName(*child));
        notice.SetCreateTime(child->created);
        notice.SetPPid(static_cast<LONG>(parent->pid));
        std::string text;
        ASSERT_TRUE(notice.ToString(text));
        Push(text, PROCDET_NOTICE_CREATED);
        Push(ImageNotice(*child), PROCDET_NOTICE_IMAGE_LOADED);
        // Both records must be stored before the ancestors are asked for, or the walk would not
        // find its way round the loop.
        ASSERT_TRUE(m_subscriber.WaitFor(child->pid, PROCESS_STATUS_RUNNING).has_value());
    }
    CLogLines log;
    // A process started after both, whose parent is a.
    CProcess later(4242, "");
    later.SetPPid(static_cast<LONG>(a.pid));
    // One step of the high half is 2^32 steps of 100 nanoseconds, about seven minutes. Added to
    // the larger high half, it gives a time after both starts whatever their low halves are.
    FILETIME after = b.created.dwHighDateTime > a.created.dwHighDateTime ? b.created : a.created;
    after.dwHighDateTime += 1;
    later.SetCreateTime(after);
    // A walk that meets the limit gives an empty list, not the entries gathered up to there.
    EXPECT_TRUE(m_monitor->GetAncestors(later).empty());
    // The 1001st entry is a again (a, b, a, ...), the 1000th b.
    auto id = [](const CChild& c)
    {
        return "{" + std::to_string(c.pid) + ", " + std::to_string(c.created.dwLowDateTime) + ":" +
               std::to_string(c.created.dwHighDateTime) + "}";
    };
    // Names the entry at which the walk stopped and the one before it, each as its pid and the low
    // and high half of its creation time.
    EXPECT_EQ(log.Count("Deadlock: id1=" + id(a) + ", id2=" + id(b)), 1);

    // Started before its parents, the process is nobody's descendant: no walk, no line.
    later.SetCreateTime(FILETIME{1, 0});
    EXPECT_TRUE(m_monitor->GetAncestors(later).empty());
    // The count is still 1, from the first walk, so the second call logged no such line.
    EXPECT_EQ(log.Count("Deadlock: "), 1);
}
