// The queue of blocked processes behind the dialog: newest first, never waited on, items
// put back on a desktop switch or a newer item, nothing shown on the logon desktop; and the
// count of resumes below one program that brings the question about its child processes.
#include "ResTermFixture.h"

#include "collections/LogLines.h"
#include "tests/platform/ui/PeerProcess.h"

#include <future>

namespace
{
// Drives the dialog's queue against scripted processes and a scripted desktop, so a test controls
// which processes are suspended, which desktop is active and whether the taskbar exists. A blocked
// process goes in through QueueItem, is shown once the dialog is started, and leaves through a
// click whose effect is read back from the resumed list. The second fixture adds a chain of
// ancestors to each process and starts the dialog itself, so its tests must not call Start. Dialog
// work happens on other threads, hence results are awaited rather than read straight after a
// click.
const std::string TOOL = "C:\\Apps\\tool.exe";

class ResTermQueueTest : public CResTermTest
{
  protected:
    // Decides the open dialog's process with Resume and waits until it is resumed.
    void ResumeShown(DWORD pid)
    {
        // Waiting for this pid first makes sure the click decides the intended process and not one
        // shown before it.
        ASSERT_NE(WaitShowing(pid), 0u);
        Click(IDC_RT_RESUME);
        ASSERT_TRUE(WaitUntil(
            [&]
            {
                const auto r = m_processes.Resumed();
                return std::find(r.begin(), r.end(), pid) != r.end();
            }));
    }

    // Gives the desktop switch test its sign that the worker has reached its wait on the logon
    // desktop, which no window reveals.
    CLogLines m_log;
};

TEST_F(ResTermQueueTest, NewerItemsAreShownFirstAndQueueingNeverWaits)
{
    Start();
    const CProcess first = Blocked(8001, TOOL);
    const CProcess second = Blocked(8002, TOOL);
    const CProcess third = Blocked(8003, TOOL);
    ASSERT_NE(Show(first), 0u);
    // Queued while the dialog is open: each call returns at once.
    for (const CProcess* p : {&second, &third})
    {
        // Run on a second thread so that the wait for the call has a limit. The future is
        // destroyed at the end of each turn, so 8002 is queued before 8003 and the captured
        // pointer outlives its use.
        auto queued = std::async(std::launch::async, [&] { m_dlg->QueueItem(*p); });
        ASSERT_EQ(queued.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
    // The newest first, then the others newest first: each put back behind the newer ones.
    ResumeShown(8003);
    ResumeShown(8002);
    ResumeShown(8001);
    // Comparing the whole list also proves that putting 8001 and 8002 back did not lead to a
    // second resume of either.
    EXPECT_EQ(m_processes.Resumed(), (std::vector<DWORD>{8003, 8002, 8001}));
    EXPECT_TRUE(WaitClosed());
    EXPECT_TRUE(m_dlg->GetQueuedPids().empty());
}

TEST_F(ResTermQueueTest, ItemsOfProcessesNoLongerSuspendedAreDroppedUnshown)
{
    const CProcess gone = Blocked(8101, TOOL);
    const CProcess kept = Blocked(8102, TOOL);
    // The dialog is not started yet, so the queue changes only through the calls made here. The
    // item queued last becomes the head: 8102 then 8101 gives {8101, 8102}.
    m_dlg->QueueItem(kept);
    m_dlg->QueueItem(gone);
    EXPECT_EQ(m_dlg->GetQueuedPids(), (std::vector<DWORD>{8101, 8102}));
    m_processes.Drop(8101);
    DWORD pid = 0;
    std::string name;
    // One call handles just the head: a stale head is removed and FALSE returned without moving on
    // to 8102, so a caller has to ask again.
    EXPECT_FALSE(m_dlg->PopItem(pid, name, FALSE)) << "the head was dropped, nothing given";
    EXPECT_EQ(m_dlg->GetQueuedPids(), std::vector<DWORD>{8102});
    EXPECT_TRUE(m_dlg->PopItem(pid, name, FALSE));
    EXPECT_EQ(pid, 8102u);
    EXPECT_EQ(name, "tool.exe");
    EXPECT_EQ(m_dlg->GetQueuedPids(), std::vector<DWORD>{8102}) << "a look takes nothing";
    Start();
    ResumeShown(8102);
    EXPECT_EQ(m_processes.Resumed(), std::vector<DWORD>{8102});
}

TEST_F(ResTermQueueTest, WithoutTheMonitorFlagNothingIsQueued)
{
    ASSERT_TRUE(ProductValue::MonitorFlags.Set(0));
    // The flag is consulted at each call: 8201 is discarded, not kept for later, and the same
    // dialog object accepts 8202 once the flag is set.
    m_dlg->QueueItem(Blocked(8201, TOOL));
    EXPECT_TRUE(m_dlg->GetQueuedPids().empty());
    ASSERT_TRUE(ProductValue::MonitorFlags.Set(MONITOR_FLAG_BLOCK_DIALOG));
    m_dlg->QueueItem(Blocked(8202, TOOL));
    EXPECT_EQ(m_dlg->GetQueuedPids(), std::vector<DWORD>{8202});
}

TEST_F(ResTermQueueTest, ADesktopSwitchPutsTheItemBackAndTheLogonDesktopShowsNothing)
{
    Start();
    // The switch below reaches the worker through this callback, so it must be registered before
    // the desktop changes.
    ASSERT_TRUE(WaitUntil([&] { return m_desktop.CallbackCount() == 1; }))
        << "the worker registers its callback";
    const CProcess p = Blocked(8301, TOOL);
    const HWND dialog = Show(p);
    ASSERT_NE(dialog, 0u);
    m_desktop.Switch("WinLogon");
    ASSERT_TRUE(WaitClosed());
    // The dialog closes before the worker settles, so the log line is awaited before the queue and
    // the absent window are checked.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return m_log.Count("ResumeTerminateDlg: WinLogon desktop! Waiting for switch...") >= 1;
        }));
    EXPECT_EQ(m_dlg->GetQueuedPids(), std::vector<DWORD>{8301}) << "back in the queue";
    EXPECT_EQ(m_dlg->GetWindow(), 0u) << "nothing on the logon desktop";
    m_desktop.Switch("Default");
    ResumeShown(8301);
}

TEST_F(ResTermQueueTest, WithoutTheTaskbarTheDefaultDesktopWaitsForIt)
{
    m_desktop.SetTaskbarPresent(false);
    Start();
    m_dlg->QueueItem(Blocked(8401, TOOL));
    EXPECT_EQ(m_dlg->GetWindow(), 0u);
    // Nothing is queued again: the taskbar's appearance alone must bring up the waiting item.
    m_desktop.SetTaskbarPresent(true);
    ResumeShown(8401);
}

// The shown processes descend from a program with a window (this test process, whose
// dialog is a visible window) through a parent without one.
class ResTermResumeCountTest : public ResTermQueueTest
{
  protected:
    void SetUp() override
    {
        ResTermQueueTest::SetUp();
        // Set before the process is added and before Child copies it, because an ancestor is
        // identified by pid and creation time together.
        m_installer.SetCreateTime(TestTime(1));
        m_processes.AddCurrent(m_installer);
        CProcess helper(9001, "C:\\Setup\\helper.exe");
        helper.SetCreateTime(TestTime(2));
        m_processes.AddCurrent(helper);
        Start();
    }

    CProcess Child(DWORD pid, const CProcess& ancestor)
    {
        const CProcess p = Blocked(pid, "C:\\Setup\\part.exe");
        // Nearest ancestor first: the windowless helper, then the program whose window should be
        // found. Done before the caller queues the process, so the chain is known when the dialog
        // looks for it.
        m_processes.SetAncestors(pid, {CProcessId(9001, TestTime(2), 0),
                                       CProcessId(ancestor.GetPid(), ancestor.GetCreateTime(), 0)});
        return p;
    }

    CProcess m_installer{static_cast<DWORD>(::getpid()), "C:\\Setup\\installer.exe"};
};

TEST_F(ResTermResumeCountTest, TheThirdResumeBelowOneProgramAsksOnceAndResumeAllAddsIt)
{
    const DWORD installer = m_installer.GetPid();
    for (DWORD pid : {8501u, 8502u})
    {
        m_dlg->QueueItem(Child(pid, m_installer));
        ResumeShown(pid);
        EXPECT_EQ(m_dlg->GetCountedAncestor().m_pid, installer);
    }
    EXPECT_EQ(m_dlg->GetResumeCount(), 2);
    m_dlg->QueueItem(Child(8503, m_installer));
    ASSERT_NE(WaitShowing(8503), 0u);
    Click(IDC_RT_RESUME);
    HWND question = 0;
    ASSERT_TRUE(WaitUntil([&] { return (question = Question()) != 0; }));
    EXPECT_EQ(GetWindowText(question), "Quillorvane");
    // The name is empty because m_installer was given only a pid and a path.
    EXPECT_EQ(RichEditText(question, IDC_ASK_PROCESS_INFO),
              "Process ID:\t" + std::to_string(installer) +
                  "\nName:\t\nPath:\tC:\\Setup\\installer.exe\n");
    EXPECT_TRUE(m_processes.Resumed().size() == 2) << "the resume waits for the answer";
    // A blocked process queued meanwhile waits; the question stays.
    auto queued =
        std::async(std::launch::async, [&] { m_dlg->QueueItem(Child(8504, m_installer)); });
    ASSERT_EQ(queued.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    SendMessage(question, WM_NULL, 0, 0);
    EXPECT_EQ(Question(), question);
    // Posted rather than sent, so the test does not wait inside the handler that closes the
    // question.
    PostMessage(question, WM_COMMAND, MAKEWPARAM(IDC_ASK_RESUME_ALL, BN_CLICKED), 0);
    ASSERT_TRUE(WaitUntil([&] { return m_processes.Resumed().size() == 3; }));
    EXPECT_EQ(m_processes.Resumed().back(), 8503u);
    // FALSE marks an addition made through the question; the dialog's own installation link
    // records TRUE.
    EXPECT_EQ(m_processes.Recursive(), (std::vector<std::pair<DWORD, BOOL>>{{installer, FALSE}}));
    EXPECT_EQ(m_processes.Flags(installer) & PROCESS_FLAG_ASKED_RECURSIVE,
              PROCESS_FLAG_ASKED_RECURSIVE);
    EXPECT_EQ(m_dlg->GetResumeCount(), 0);

    // The next three children are resumed without a question: it was settled.
    ResumeShown(8504);
    for (DWORD pid : {8505u, 8506u})
    {
        m_dlg->QueueItem(Child(pid, m_installer));
        ResumeShown(pid);
    }
    EXPECT_EQ(m_processes.Recursive().size(), 1u);
    EXPECT_EQ(m_dlg->GetResumeCount(), 0) << "cleared again at the third";
}

TEST_F(ResTermResumeCountTest, CancelSettlesTheQuestionWithoutAddingAndAnotherProgramCountsAnew)
{
    // A second program with windows: another process of the machine's message bus.
    CPeerProcess peer;
    ASSERT_TRUE(peer.Started());
    CProcess other(peer.Pid(), "C:\\Other\\setup.exe");
    other.SetCreateTime(TestTime(3));
    m_processes.AddCurrent(other);

    m_dlg->QueueItem(Child(8601, m_installer));
    ResumeShown(8601);
    // The count belongs to one ancestor: 8601 made it 1 for the installer, and 8602 under the
    // other program starts again at 1. 8603 makes 2, so 8604 is the third and asks.
    m_dlg->QueueItem(Child(8602, other));
    ResumeShown(8602);
    EXPECT_EQ(m_dlg->GetCountedAncestor().m_pid, peer.Pid()) << "its window counts";
    EXPECT_EQ(m_dlg->GetResumeCount(), 1) << "a new count";
    for (DWORD pid : {8603u})
    {
        m_dlg->QueueItem(Child(pid, other));
        ResumeShown(pid);
    }
    m_dlg->QueueItem(Child(8604, other));
    ASSERT_NE(WaitShowing(8604), 0u);
    Click(IDC_RT_RESUME);
    HWND question = 0;
    ASSERT_TRUE(WaitUntil([&] { return (question = Question()) != 0; }));
    PostMessage(question, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    // Cancel refuses only the recursive addition; 8604 itself is still resumed, as the fourth.
    ASSERT_TRUE(WaitUntil([&] { return m_processes.Resumed().size() == 4; }));
    EXPECT_TRUE(m_processes.Recursive().empty());
    EXPECT_NE(m_processes.Flags(peer.Pid()) & PROCESS_FLAG_ASKED_RECURSIVE, 0u);
}

TEST_F(ResTermResumeCountTest, AnEndDuringTheQuestionClosesBothAndResumesNothing)
{
    for (DWORD pid : {8701u, 8702u})
    {
        m_dlg->QueueItem(Child(pid, m_installer));
        ResumeShown(pid);
    }
    m_dlg->QueueItem(Child(8703, m_installer));
    ASSERT_NE(WaitShowing(8703), 0u);
    Click(IDC_RT_RESUME);
    ASSERT_TRUE(WaitUntil([&] { return Question() != 0; }));
    // Ends the process while its Resume click is still waiting for the answer; 8701 and 8702 must
    // remain the only resumes.
    m_dlg->ProcessEnded(8703);
    ASSERT_TRUE(WaitClosed());
    ASSERT_TRUE(m_dlg->WaitForNoDialog(10000));
    EXPECT_EQ(Question(), 0u);
    EXPECT_EQ(m_processes.Resumed().size(), 2u);
    EXPECT_TRUE(m_processes.Recursive().empty());
}

TEST_F(ResTermResumeCountTest, ResumeInstallationAddsTheProgramWithAWindowOrTheProcessItself)
{
    m_dlg->QueueItem(Child(8801, m_installer));
    ASSERT_NE(WaitShowing(8801), 0u);
    // This link needs no earlier resumes: the first child already adds the installer.
    Click(IDC_RT_RESUME_RECURSIVE);
    ASSERT_TRUE(WaitUntil([&] { return m_processes.Resumed().size() == 1; }));
    // No program above it has a window: the process itself.
    m_dlg->QueueItem(Blocked(8802, "C:\\Setup\\alone.exe"));
    ASSERT_NE(WaitShowing(8802), 0u);
    Click(IDC_RT_RESUME_RECURSIVE);
    ASSERT_TRUE(WaitUntil([&] { return m_processes.Resumed().size() == 2; }));
    EXPECT_EQ(m_processes.Recursive(),
              (std::vector<std::pair<DWORD, BOOL>>{{m_installer.GetPid(), TRUE}, {8802, TRUE}}));
}
} // namespace
