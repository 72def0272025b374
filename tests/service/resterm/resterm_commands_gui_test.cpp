// What each button, link and key of the blocked-process dialog starts (recorded by the
// launcher) and how it ends: the results the item thread carries out.
#include "ResTermFixture.h"

#include "collections/LogLines.h"
#include "service/resterm/ResTermCommands.h"

namespace
{
// Drives the dialog with simulated clicks, keys and window messages, then compares what the
// launcher, process and desktop recorders saw with the expected outcome. A typical case makes a
// process with Blocked, puts up its dialog with Show, sends one input and waits for the recorded
// effect before asserting. The recorders keep adding up within a test, so expectations are running
// totals or differences from counts taken beforehand. A table row that leaves its dialog open
// closes it and waits for that before the next Show.
const std::string SETUP = "C:\\Downloads\\My Setup (1).exe";
const std::string BROWSER = "C:\\Program Files\\Web Browser\\browser.exe";

class ResTermCommandsTest : public CResTermTest
{
  protected:
    void SetUp() override
    {
        CResTermTest::SetUp();
        // The program that opens web pages.
        SetDefault("SOFTWARE\\Classes\\.htm", "htmlfile");
        // The quotes keep the blanks in the path inside the program name; the tests expect the
        // bare path as the program and the address as a separate argument.
        SetDefault("SOFTWARE\\Classes\\htmlfile\\shell\\open\\command", "\"" + BROWSER + "\" %1");
        Start();
    }

    // A failed ASSERT leaves this helper only: SetUp carries on, with the failure recorded.
    static void SetDefault(const std::string& key, const std::string& value)
    {
        CRegKey k;
        ASSERT_EQ(k.Create(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS), ERROR_SUCCESS);
        ASSERT_EQ(k.SetStringValue("", value), ERROR_SUCCESS);
    }

    // The packed screen position of the link "Insert ..." that the console gets.
    std::string LinkPosition()
    {
        RECT r{};
        // The rectangle is in screen coordinates and depends on where the dialog stands, so it
        // must be read while that dialog is still open.
        GetWindowRect(GetDlgItem(m_dlg->GetWindow(), IDC_RT_INSERT_RULE), &r);
        return std::to_string(PackScreenPosition(r.left, r.top));
    }
    std::string Hwnd() { return std::to_string(m_dlg->GetWindow()); }

    // Waits until the launcher has seen n starts as the shell user.
    std::vector<CLaunchCall> WaitUserCalls(size_t n)
    {
        // The wait's own result is dropped: after a timeout the caller gets the shorter list, and
        // its size check reports the failure. Calls beyond n are returned too, so an equality
        // check also catches a start too many.
        WaitUntil([&] { return m_launcher.UserCalls().size() >= n; });
        return m_launcher.UserCalls();
    }

    // Built with the fixture object, so it exists before SetUp calls Start.
    CLogLines m_log;
};

// Selects which field of a case counts: Click uses id and ignores key, CtrlKey uses key and
// ignores id.
enum class EDo
{
    Click,
    CtrlKey,
};

// Shows that an input started nothing without waiting for a timeout: Help is clicked after each
// input, and its start marks the point by which the case's own start must have been recorded. This
// relies on starts being recorded in the order of the inputs.
TEST_F(ResTermCommandsTest, LinksAndKeysStartTheConsoleAsTheShellUser)
{
    const std::string console = RT_APP + "\\Quillorvane.exe";
    const struct
    {
        const char* blockedBy;
        EDo action;
        int id;      // clicked
        Qt::Key key; // or pressed with Ctrl
        // The request's letter part and what follows "/h <hwnd>"; nullptr: nothing starts.
        const char* request;
        // The wait handed to the launcher: 1000 for requests that carry the link position and
        // window handle, 0 for the quarantine request, which carries neither. It is not compared
        // where request is nullptr.
        DWORD waitMs;
    } cases[] = {
        {"/Notfound", EDo::Click, IDC_RT_INSERT_RULE, Qt::Key_unknown, ":i:", 1000},
        {"", EDo::CtrlKey, 0, Qt::Key_I, ":i:", 1000},
        {"/CmdLine", EDo::Click, IDC_RT_INSERT_RULE, Qt::Key_unknown, ":c:", 1000},
        {"/CmdLine", EDo::CtrlKey, 0, Qt::Key_I, ":c:", 1000},
        {"/Checksum", EDo::Click, IDC_RT_INSERT_RULE, Qt::Key_unknown, ":u:", 1000},
        {"/Checksum", EDo::CtrlKey, 0, Qt::Key_I, nullptr, 0},
        {"Office", EDo::CtrlKey, 0, Qt::Key_I, nullptr, 0},
        {"Office", EDo::Click, IDC_RT_QUARANTINE, Qt::Key_unknown, ":q", 0},
        {"/Notfound", EDo::CtrlKey, 0, Qt::Key_Q, ":q", 0},
    };
    DWORD pid = 7000;
    size_t expected = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.blockedBy) + " " + (c.request ? c.request : "nothing"));
        const CProcess p = Blocked(++pid, SETUP, c.blockedBy);
        ASSERT_NE(Show(p), 0u);
        if (c.action == EDo::Click)
            Click(c.id);
        else
            Key(c.key);
        // A second, known start after it: what came before it is the case's own.
        Click(IDC_RT_HELP);
        expected += c.request ? 2 : 1;
        const auto calls = WaitUserCalls(expected);
        // Has to end the test on a mismatch, because back() and the index expected - 2 below need
        // a list of exactly this length.
        ASSERT_EQ(calls.size(), expected);
        EXPECT_EQ(calls.back().program, RT_APP + "\\QVLocAd.exe");
        if (c.request)
        {
            // Help is the last entry, so the case's own start is the one before it.
            const CLaunchCall& call = calls[expected - 2];
            EXPECT_EQ(call.program, console);
            const std::string letters = c.request;
            // The first row gives "(local host)", "/p", "7001:i:" followed by the position, "/h"
            // and the handle. The first quarantine row stops after "7008:q".
            std::vector<std::string> args = {"(local host)", "/p", std::to_string(pid) + letters};
            if (letters != ":q")
            {
                args.back() += LinkPosition();
                args.insert(args.end(), {"/h", Hwnd()});
            }
            EXPECT_EQ(call.args, args);
            EXPECT_EQ(call.waitMs, c.waitMs);
        }
        EXPECT_EQ(m_dlg->GetWindow() != 0, true) << "the dialog stays";
        Click(IDC_RT_CLOSE);
        ASSERT_TRUE(WaitClosed());
    }
}

TEST_F(ResTermCommandsTest, HelpAndTheTaskListStartTheirProgramsAndTheDialogStays)
{
    const CProcess p = Blocked(7101, SETUP);
    ASSERT_NE(Show(p), 0u);
    Click(IDC_RT_HELP);
    Click(IDC_RT_TASK_LIST);
    const auto calls = WaitUserCalls(2);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].program, RT_APP + "\\QVLocAd.exe");
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"/M", "17"}));
    EXPECT_EQ(calls[0].waitMs, 0u);
    // The command registered in SetUp arrives split: the program without its quotes, and the
    // address in place of %1. In the file name the blank becomes %20, "(" becomes %28 and ")"
    // becomes %29.
    EXPECT_EQ(calls[1].program, BROWSER);
    // The image's file name is one query value, whatever it holds.
    EXPECT_EQ(calls[1].args, std::vector<std::string>{ProductValue::TaskListUrl.Get() +
                                                      "?name=My%20Setup%20%281%29.exe"});
    EXPECT_NE(m_dlg->GetWindow(), 0u);

    // Programs that cannot be started leave the dialog as it is.
    m_launcher.SetFailing(true);
    Click(IDC_RT_HELP);
    // Failing starts are recorded as well, so the total still reaches 3. The failing mode stays
    // on, and the fourth start below is counted in the same way.
    WaitUserCalls(3);
    EXPECT_NE(m_dlg->GetWindow(), 0u);
    EXPECT_TRUE(m_processes.Resumed().empty());

    // Without a program for web pages, the link starts nothing.
    CRegKey classes;
    ASSERT_EQ(classes.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes", KEY_ALL_ACCESS), ERROR_SUCCESS);
    // Only the extension's key goes; the class "htmlfile" keeps its open command, so it is the
    // missing way from .htm to the class that stops the link.
    ASSERT_EQ(classes.DeleteSubKey(".htm"), ERROR_SUCCESS);
    Click(IDC_RT_TASK_LIST);
    Click(IDC_RT_HELP);
    // Help is the marker again: four calls with Help as the last mean that the task list click
    // before it added none.
    const auto later = WaitUserCalls(4);
    ASSERT_EQ(later.size(), 4u);
    EXPECT_EQ(later[3].program, RT_APP + "\\QVLocAd.exe");
}

// The half hour runs from the latest request, forced or not. Minute 39 is forced because minute 10
// was 29 minutes earlier, minute 70 is not because 31 minutes have passed since 39, and minute 99
// is again 29 minutes after 70.
TEST_F(ResTermCommandsTest, AnUpdateRequestWithinHalfAnHourOfThePreviousOneIsForced)
{
    CManualClock clock(FileTimeToU64(TestTime(1000)), 0);
    SetClock(&clock);
    // Minutes after the first request, and whether that request carries "/F".
    const struct
    {
        ULONGLONG minutes;
        bool forced;
    } requests[] = {{0, false}, {10, true}, {39, true}, {70, false}, {99, true}};
    ULONGLONG last = 0;
    DWORD pid = 7200;
    for (const auto& r : requests)
    {
        SCOPED_TRACE(r.minutes);
        // The table counts from the first request but the clock moves in steps: from minute 10 to
        // 39 it advances 29 * 60 * 1000 = 1740000 ms.
        clock.Advance((r.minutes - last) * 60 * 1000);
        last = r.minutes;
        const CProcess p = Blocked(++pid, SETUP, "/Checksum");
        ASSERT_NE(Show(p), 0u);
        const size_t before = m_launcher.UserCalls().size();
        Click(IDC_RT_INSERT_RULE);
        const auto calls = WaitUserCalls(before + 1);
        ASSERT_EQ(calls.size(), before + 1);
        // A request that is not forced ends with the window handle, as in the links test; a forced
        // one has "/F" as its last argument.
        EXPECT_EQ(calls.back().args.back() == "/F", r.forced);
        Click(IDC_RT_CLOSE);
        ASSERT_TRUE(WaitClosed());
    }
    SetClock(nullptr);
}

TEST_F(ResTermCommandsTest, ButtonsKeysAndMessagesEndTheDialogWithTheirResults)
{
    // The one effect a case may have. Resumes and terminations are also checked not to have grown
    // in the cases that expect something else.
    enum class EEffect
    {
        Nothing,
        Resumed,
        Terminated,
        Logoff,
        Shutdown,
    };
    const struct
    {
        const char* name;
        std::function<void(HWND)> act;
        EEffect effect;
    } cases[] = {
        {"Resume", [&](HWND) { Click(IDC_RT_RESUME); }, EEffect::Resumed},
        {"Terminate", [&](HWND) { Click(IDC_RT_TERMINATE); }, EEffect::Terminated},
        {"close button", [&](HWND) { Click(IDC_RT_CLOSE); }, EEffect::Nothing},
        {"Esc", [&](HWND) { Key(Qt::Key_Escape, Qt::NoModifier); }, EEffect::Nothing},
        {"log-off", [](HWND h) { PostMessage(h, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF); },
         EEffect::Logoff},
        {"shutdown", [](HWND h) { PostMessage(h, WM_ENDSESSION, TRUE, 0); }, EEffect::Shutdown},
        {"handled elsewhere", [&](HWND) { m_dlg->ProcessHandled(ShownPid()); }, EEffect::Nothing},
        {"ended", [&](HWND) { m_dlg->ProcessEnded(ShownPid()); }, EEffect::Nothing},
    };
    DWORD pid = 7300;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const CProcess p = Blocked(++pid, SETUP);
        const HWND dialog = Show(p);
        ASSERT_NE(dialog, 0u);
        const size_t resumed = m_processes.Resumed().size();
        const size_t terminated = m_processes.Terminated().size();
        const size_t logoffs = m_desktop.Logoffs().size();
        c.act(dialog);
        // The window closes first and the item thread carries out the result afterwards, so both
        // waits are needed before the recorders are read.
        ASSERT_TRUE(WaitClosed());
        ASSERT_TRUE(m_dlg->WaitForNoDialog(10000)) << "the item thread has acted";
        EXPECT_TRUE(m_dlg->GetQueuedPids().empty()) << "nothing is put back";
        switch (c.effect)
        {
        case EEffect::Resumed:
            ASSERT_EQ(m_processes.Resumed().size(), resumed + 1);
            EXPECT_EQ(m_processes.Resumed().back(), pid);
            // Resuming also asks for the process to be brought to the front, recorded with the
            // time allowed for it.
            EXPECT_EQ(m_processes.Fronted().back(), std::make_pair(pid, RESUMED_FRONT_WAIT_MS));
            break;
        case EEffect::Terminated:
            ASSERT_EQ(m_processes.Terminated().size(), terminated + 1);
            EXPECT_EQ(m_processes.Terminated().back(),
                      std::make_pair(pid, std::string("My Setup (1).exe")));
            break;
        case EEffect::Logoff:
        case EEffect::Shutdown:
            ASSERT_EQ(m_desktop.Logoffs().size(), logoffs + 1);
            // The end-session flags decide the value: ENDSESSION_LOGOFF is recorded as FALSE,
            // flags of 0 as TRUE for a shutdown.
            EXPECT_EQ(m_desktop.Logoffs().back(), c.effect == EEffect::Shutdown ? TRUE : FALSE);
            break;
        case EEffect::Nothing:
            break;
        }
        if (c.effect != EEffect::Resumed)
        {
            EXPECT_EQ(m_processes.Resumed().size(), resumed);
        }
        if (c.effect != EEffect::Terminated)
        {
            EXPECT_EQ(m_processes.Terminated().size(), terminated);
        }
    }
    EXPECT_EQ(m_log.Count("ResumeTerminateDlg: User is logging off"), 1);
    EXPECT_EQ(m_log.Count("ResumeTerminateDlg: Shutdown"), 1);
}

TEST_F(ResTermCommandsTest, AnotherProcessesEndOrDecisionLeavesTheDialogOpen)
{
    const CProcess p = Blocked(7401, SETUP);
    const HWND dialog = Show(p);
    ASSERT_NE(dialog, 0u);
    // Neither pid is the shown 7401. The same two calls with the shown pid do close the dialog, as
    // the previous test checks.
    m_dlg->ProcessHandled(7402);
    m_dlg->ProcessEnded(7403);
    // What was posted before this send is handled once the send returns.
    SendMessage(dialog, WM_NULL, 0, 0);
    EXPECT_EQ(m_dlg->GetWindow(), dialog);
    // A session that does not end, and the end-session question, leave it too.
    SendMessage(dialog, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
    EXPECT_EQ(m_dlg->GetWindow(), dialog);
    EXPECT_TRUE(m_desktop.Logoffs().empty());
}

TEST_F(ResTermCommandsTest, FrontwinRaisesTheDialogAndTheStopClosesIt)
{
    const CProcess p = Blocked(7501, SETUP);
    const HWND dialog = Show(p);
    ASSERT_NE(dialog, 0u);
    // No input is sent: showing the dialog is enough to start Frontwin. Calls also lists starts
    // that are not made as the shell user, which UserCalls would not show.
    ASSERT_TRUE(WaitUntil([&] { return m_launcher.Calls().size() == 1; }));
    const CLaunchCall frontwin = m_launcher.Calls()[0];
    EXPECT_FALSE(frontwin.asShellUser) << "on the input desktop, as the service";
    EXPECT_EQ(frontwin.program, RT_APP + "\\Frontwin.exe");
    EXPECT_EQ(frontwin.args, std::vector<std::string>{std::to_string(dialog)});
    EXPECT_EQ(frontwin.waitMs, 0u);

    m_stop.Set();
    ASSERT_TRUE(WaitClosed());
    // Comes before the log checks because the line about the stopped thread is looked for at once,
    // without a wait.
    m_dlg->Stop();
    // A stop is no decision about the process, so it must not be resumed.
    EXPECT_TRUE(m_processes.Resumed().empty());
    EXPECT_EQ(m_log.Count("ResumeTerminateDlg: Stop event (1) -> Exiting thread."), 1);
    EXPECT_EQ(m_log.Count("Main: 'ResTermDlg' thread stopped!"), 1);
    EXPECT_EQ(m_launcher.Calls().size(), 1u) << "Frontwin once";
}
} // namespace
