// The blocked-process dialog over the real process monitor and the scripted device: real
// child processes held by the rules are shown one after the other, newest first, and
// resumed or ended by the user's answer, while the start of every other process goes on.
#include "ResTermFixture.h"

#include "service/resterm/ResTermAdapters.h"
#include "tests/service/monitor/MonitorFixture.h"

#include <future>

namespace
{
const char* ALLOW_RULE = "LetRun\t0\t0\t0\t\t\t\t0\t0";

class ResTermMonitorTest : public CMonitorTest, public CResTermDriver
{
  protected:
    void SetUp() override
    {
        EnsureServiceGuiThread();
        CMonitorTest::SetUp();
        ASSERT_TRUE(ProductValue::MonitorFlags.Set(MONITOR_FLAG_BLOCK_DIALOG));
        ASSERT_EQ(m_rules->AddRule(ALLOW_RULE), 0u);
        m_desktop.SetTaskbarPresent(true);
        m_desktop.SetTaskbarRect(RECT{0, Screen().bottom - 40, Screen().right, Screen().bottom});
        ASSERT_NO_FATAL_FAILURE(StartMonitor(MONITOR_AND_SUSPEND));
        m_processes = std::make_unique<CMonitorProcesses>(*m_monitor, *m_rules);
        m_dlg = std::make_unique<CResumeTerminateDlg>(*m_processes, m_desktop, m_launcher, m_stop,
                                                      m_app);
        m_monitor->SetBlockedProcessQueue(m_dlg.get());
        ASSERT_TRUE(m_dlg->Start());
    }

    void TearDown() override
    {
        // As the service does it: the dialog's threads first (they call into the monitor),
        // then the monitor (its threads call into the dialog), then the dialog itself.
        m_stop.Set();
        if (m_dlg)
        {
            EXPECT_TRUE(m_dlg->Stop(10000));
        }
        CMonitorTest::TearDown();
        m_dlg.reset();
    }

    // A program the rules do not know: held BLOCKED and queued for the dialog.
    CChild& StartBlocked(const std::string& name)
    {
        CChild& c = StartChild(name);
        PushStart(c);
        EXPECT_TRUE(m_subscriber.WaitFor(c.pid, PROCESS_STATUS_BLOCKED)) << name;
        return c;
    }

    bool IsSuspended(DWORD pid)
    {
        CProcess out(INVALID_PID, "");
        return m_monitor->FindProcess(LIST_ID_SUSPENDED, pid, out) != FALSE;
    }

    CScriptedDesktop m_desktop{m_stop};
    CSpyLauncher m_launcher;
    std::unique_ptr<CMonitorProcesses> m_processes;
};

TEST_F(ResTermMonitorTest, BlockedProcessesAreShownNewestFirstAndOthersStartMeanwhile)
{
    CChild& first = StartBlocked("first-cat");
    ASSERT_NE(WaitShowing(first.pid), 0u);
    EXPECT_EQ(Text(IDC_RT_REASON), "Not registered");
    EXPECT_NE(InfoText().find("Path:\t" + first.windowsPath + "\n"), std::string::npos)
        << InfoText();

    // Three more while the dialog is open; the creation handler never waits for it, so a
    // registered program started after them runs at once.
    CChild& a = StartBlocked("a-cat");
    CChild& b = StartBlocked("b-cat");
    CChild& c = StartBlocked("c-cat");
    CChild& good = StartChild("good-cat");
    Register(good.windowsPath, {"LetRun"});
    PushStart(good);
    ASSERT_TRUE(m_subscriber.WaitFor(good.pid, PROCESS_STATUS_RUNNING));
    EXPECT_TRUE(good.Echo('g', 10000)) << "a process allowed meanwhile runs";
    EXPECT_EQ(ListCount(LIST_ID_SUSPENDED), 4) << "the four wait for the user";

    // Each held until the user decides; the newest first.
    for (CChild* held : {&first, &a, &b, &c})
        EXPECT_FALSE(held->Echo('x', 200)) << held->windowsPath;
    const struct
    {
        CChild* child;
        int control;
    } decisions[] = {{&c, IDC_RT_RESUME},
                     {&b, IDC_RT_TERMINATE},
                     {&a, IDC_RT_RESUME},
                     {&first, IDC_RT_TERMINATE}};
    for (const auto& d : decisions)
    {
        SCOPED_TRACE(d.child->windowsPath);
        ASSERT_NE(WaitShowing(d.child->pid), 0u) << "shown: " << ShownPid();
        Click(d.control);
        if (d.control == IDC_RT_RESUME)
        {
            auto resumed = m_subscriber.WaitFor(d.child->pid, PROCESS_STATUS_RUNNING);
            ASSERT_TRUE(resumed);
            EXPECT_EQ(resumed->GetAllowedBy(), REASON_ADMIN);
            // What it was given while held comes out now.
            EXPECT_TRUE(d.child->Collect('x', 10000));
        }
        else
        {
            ASSERT_TRUE(d.child->handle.WaitForExit(20000)) << "ended";
            // The driver tells of its end.
            Push(EndNotice(*d.child, d.child->created), PROCDET_NOTICE_ENDED);
        }
        EXPECT_TRUE(WaitUntil([&] { return !IsSuspended(d.child->pid); }));
    }
    EXPECT_TRUE(WaitClosed());
    EXPECT_EQ(ListCount(LIST_ID_SUSPENDED), 0);
    EXPECT_TRUE(m_dlg->GetQueuedPids().empty());
}

TEST_F(ResTermMonitorTest, AnAdministratorsDecisionOrTheEndOfTheShownProcessClosesTheDialog)
{
    CChild& decided = StartBlocked("decided-cat");
    ASSERT_NE(WaitShowing(decided.pid), 0u);
    // Resumed from elsewhere (the console): the dialog has nothing left to ask.
    DWORD flags = 0;
    CProcess out(INVALID_PID, "");
    ASSERT_EQ(m_monitor->SuspendProcess(decided.pid, FALSE, nullptr, &flags, &out), 0u);
    EXPECT_TRUE(WaitClosed());
    EXPECT_TRUE(decided.Echo('y', 10000)) << "it runs";

    CChild& ending = StartBlocked("ending-cat");
    ASSERT_NE(WaitShowing(ending.pid), 0u);
    ASSERT_TRUE(TerminateProcess(ending.handle, 0));
    ASSERT_TRUE(ending.handle.WaitForExit(20000));
    Push(EndNotice(ending, ending.created), PROCDET_NOTICE_ENDED);
    EXPECT_TRUE(WaitClosed());
    EXPECT_TRUE(m_dlg->GetQueuedPids().empty());
}
// A program started from its quoted path, with or without arguments, from a folder with a
// blank or without: the user reads the command line it was started with.
TEST_F(ResTermMonitorTest, TheCommandLineShownIsTheProgramWithItsArguments)
{
    std::filesystem::create_directories(m_machine.Path("bin/my tools"));
    const struct
    {
        const char* name;
        const char* arguments;
        bool quoted; // the path holds a blank
    } rows[] = {
        {"plain-cat", "", false},
        {"plain-args-cat", "-u -", false},
        {"my tools/spaced-cat", "", true},
        {"my tools/spaced-args-cat", "-u -", true},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        const std::string program = Program(r.name);
        const std::string arguments = *r.arguments ? std::string(" ") + r.arguments : "";
        CChild& c = StartCommand(program, program, "\"" + program + "\"" + arguments);
        PushStart(c);
        ASSERT_TRUE(m_subscriber.WaitFor(c.pid, PROCESS_STATUS_BLOCKED));
        ASSERT_NE(WaitShowing(c.pid), 0u);
        const std::string shown = r.quoted ? "\"" + program + "\"" : program;
        EXPECT_NE(InfoText().find("\nCommand line:\t" + shown + arguments + "\n"),
                  std::string::npos)
            << InfoText();
        Click(IDC_RT_TERMINATE);
        ASSERT_TRUE(c.handle.WaitForExit(20000));
        Push(EndNotice(c, c.created), PROCDET_NOTICE_ENDED);
        ASSERT_TRUE(WaitUntil([&] { return !IsSuspended(c.pid); }));
    }
    EXPECT_TRUE(WaitClosed());
}
} // namespace
