// The running service asks the desktop user about the processes its rules hold: with
// "MonitorFlags" bit 0 its dialog shows a blocked program and Resume lets it run; a process
// blocked while the bit is off is never shown and stays held; the service stops in order
// while its dialog is open.
#include "BlockedDialogRun.h"

namespace
{
class ServiceBlockedDialogTest : public CBlockedDialogRun<CServiceRunTest>
{
  protected:
    void SetUp() override
    {
        CBlockedDialogRun<CServiceRunTest>::SetUp();
        if (!HasFatalFailure())
            SetSession();
    }

    // What the service has of the process and what it logged, for a failure's message.
    std::string Seen(DWORD pid)
    {
        auto r = Record(pid);
        std::string t;
        if (r)
            r->ToString(t);
        return "record: " + t + "\n" + LogText();
    }
    bool Held(const CChild& c) { return GetProcessHoldCount(c.handle) > 0; }
};

TEST_F(ServiceBlockedDialogTest, TheDialogShowsABlockedProgramAndOnlyWhileTheFlagIsSet)
{
    ASSERT_NO_FATAL_FAILURE(StartShielded());
    EXPECT_TRUE(
        InOrder({"Main: Starting the Process Monitor.", "Main: Starting 'ResTermDlg' thread.",
                 "ResumeTerminateDlg: Started.", "Main: Starting the RPC server thread."}));
    EXPECT_EQ(ShownDialog(), 0u) << "nothing is held yet";

    // With the bit: the blocked program is shown.
    SetDialogFlag(true);
    CChild& shown = StartAnnounced("shown-cat");
    ASSERT_TRUE(WaitStatus(shown.pid, PROCESS_STATUS_BLOCKED)) << Seen(shown.pid);
    const HWND dialog = WaitDialog();
    ASSERT_NE(dialog, 0u) << LogText();

    // Without it: two more are held and never queued. The second one's verdict comes after
    // the first one's queueing on the creation handler, so both were judged with the bit off.
    SetDialogFlag(false);
    CChild& quiet1 = StartAnnounced("quiet1-cat");
    ASSERT_TRUE(WaitStatus(quiet1.pid, PROCESS_STATUS_BLOCKED));
    CChild& quiet2 = StartAnnounced("quiet2-cat");
    ASSERT_TRUE(WaitStatus(quiet2.pid, PROCESS_STATUS_BLOCKED));

    // A queued one would have taken the dialog (newest first): the user's Resume would then
    // reach it, not the first program.
    const HWND open = WaitDialog();
    ASSERT_NE(open, 0u);
    Click(open, IDC_RT_RESUME);
    ASSERT_TRUE(WaitStatus(shown.pid, PROCESS_STATUS_RUNNING)) << LogText();
    EXPECT_EQ(Record(shown.pid)->GetAllowedBy(), REASON_ADMIN);
    EXPECT_TRUE(shown.Echo('r', 10000)) << "resumed from the dialog, it runs";
    EXPECT_TRUE(WaitNoDialog()) << "nothing else to ask";

    for (CChild* held : {&quiet1, &quiet2})
    {
        SCOPED_TRACE(held->windowsPath);
        const auto record = Record(held->pid);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->GetStatus(), PROCESS_STATUS_BLOCKED);
        EXPECT_TRUE(Held(*held));
        EXPECT_FALSE(held->Echo('q', 200)) << "still suspended";
    }
    ASSERT_NO_FATAL_FAILURE(StopService());
}

TEST_F(ServiceBlockedDialogTest, TheLockScreenTakesTheDialogAwayAndTheUsersDesktopBringsItBack)
{
    ASSERT_NO_FATAL_FAILURE(StartShielded());
    SetDialogFlag(true);
    CChild& blocked = StartAnnounced("locked-cat");
    ASSERT_TRUE(WaitStatus(blocked.pid, PROCESS_STATUS_BLOCKED));
    ASSERT_NE(WaitDialog(), 0u) << LogText();

    // The desktop monitor tells the dialog of the switch: it puts its item back and closes,
    // and nothing is shown on the logon desktop.
    ASSERT_NO_FATAL_FAILURE(SetSession("", DESKTOP_WINLOGON));
    EXPECT_TRUE(WaitNoDialog());
    ASSERT_TRUE(WaitUntil(
        [&]
        { return CountLog("ResumeTerminateDlg: WinLogon desktop! Waiting for switch...") > 0; }))
        << LogText();
    EXPECT_EQ(ShownDialog(), 0u);
    EXPECT_TRUE(Held(blocked));

    // Back on the user's desktop the same process is asked about again.
    ASSERT_NO_FATAL_FAILURE(SetSession());
    const HWND again = WaitDialog();
    ASSERT_NE(again, 0u) << LogText();
    Click(again, IDC_RT_TERMINATE);
    EXPECT_TRUE(blocked.handle.WaitForExit(20000)) << "ended from the dialog";
    EXPECT_TRUE(WaitNoDialog());
    EXPECT_TRUE(
        InOrder({"New desktop: WinLogon (Old: Default)", "New desktop: Default (Old: WinLogon)"}));
    ASSERT_NO_FATAL_FAILURE(StopService());
}

TEST_F(ServiceBlockedDialogTest, TheServiceStopsInOrderWithTheDialogOpen)
{
    ASSERT_NO_FATAL_FAILURE(StartShielded());
    SetDialogFlag(true);
    CChild& blocked = StartAnnounced("open-cat");
    ASSERT_TRUE(WaitStatus(blocked.pid, PROCESS_STATUS_BLOCKED));
    ASSERT_NE(WaitDialog(), 0u) << LogText();

    ASSERT_NO_FATAL_FAILURE(StopService());
    SERVICE_STATUS st;
    ASSERT_TRUE(QueryServiceStatus(Service(), &st));
    EXPECT_EQ(st.dwWin32ExitCode, 0u);
    // The open dialog ends with the stop event; the worker is stopped before the monitor,
    // whose objects its item threads use.
    EXPECT_TRUE(InOrder({"'Stop' service request received.",
                         "ResumeTerminateDlg: Stop event (1) -> Exiting thread."}));
    EXPECT_TRUE(InOrder({"Saving configuration.", "Shutting down process monitor...",
                         "Main: 'ResTermDlg' thread stopped!", "Done. Exiting program."}))
        << LogText();
    const auto lines = LogLines();
    const auto at = [&](const std::string& end)
    {
        return std::find_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.ends_with(end); }) -
               lines.begin();
    };
    EXPECT_LT(at("Main: 'ResTermDlg' thread stopped!"), at("Main: Shutting down child threads..."));
    EXPECT_EQ(CountLog("Threads of the service still run: its objects are kept."), 0);
    EXPECT_EQ(CountLog("Main: 'ResTermDlg' thread not responding -> Terminated! Wait=258"), 0);
    EXPECT_EQ(ProductValue::Status.Get(), 0u);
    // Nobody decided: the held process is kept in the saved list.
    EXPECT_NE(ReadFileText(m_app + "/Config/QVSuspended.xml").find("open-cat"), std::string::npos);
}
} // namespace
