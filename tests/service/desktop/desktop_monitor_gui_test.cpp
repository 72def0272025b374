// The desktop monitor, the post-logon thread and the hidden dialog on the scripted session:
// desktop switches with their callbacks, the console started for held processes when no
// taskbar comes after a logon, and the end of a session, with a process monitor that
// holds real processes.
#include "../monitor/MonitorFixture.h"
#include "ChildProcess.h"
#include "FileText.h"
#include "TestGuiThread.h"
#include "WaitUntil.h"
#include "collections/LogLines.h"

#include "common/ui/UiHost.h"
#include "platform/files/MachineRoot.h"
#include "platform/session/SessionModel.h"
#include "platform/session/SessionWatch.h"
#include "platform/ui/Window.h"
#include "service/module/ServiceModule.h"

#include <atomic>
#include <csignal>
#include <sstream>
#include <sys/stat.h>

namespace
{
// Gets back the pointer that was registered with it, here the address of a test's counter. The
// counter is atomic because the test reads it while the module's threads run.
void CountSwitch(void* object)
{
    ++*static_cast<std::atomic<int>*>(object);
}

// The shell user is the same on every desktop, so a switch changes nothing but the desktop and the
// taskbar. This user's uid is the one the console is later expected to run under.
CSessionState Session(const char* desktop, bool taskbar)
{
    CSessionState s;
    s.inputDesktop = desktop;
    s.taskbar = taskbar;
    s.shellUser = CShellUser{NOBODY, NOBODY, "nobody"};
    return s;
}
} // namespace

// Runs the module's session threads against a scripted session with shortened times. Tests change
// the session with SwitchTo and follow the threads through their log lines, since most effects
// come from other threads and cannot be checked right after a switch.
class DesktopMonitorTest : public CMonitorTest
{
  protected:
    // The order matters: the scripted model, the first session state and the short times are in
    // place before the threads that read them start. The hidden window has to exist before the
    // desktop monitor is started.
    void SetUp() override
    {
        CMonitorTest::SetUp();
        ASSERT_TRUE(StartTestGuiThread());
        SetMachineSetting("SessionModel", "scripted");
        CRegKey key;
        ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, PRODUCT_KEY, KEY_READ | KEY_WRITE), ERROR_SUCCESS);
        ASSERT_EQ(key.SetStringValue("ApplicationPath", m_app), ERROR_SUCCESS);
        // The console of the installation folder: it tells who started it with what, and waits.
        const std::string out = m_machine.Path("out");
        // The script runs as the session's user and not as root, so it could not create its file
        // in a folder that only root may write. The mode is set by chmod because the umask does
        // not apply to it.
        std::filesystem::create_directories(out);
        ::chmod(out.c_str(), 0777);
        // The shell's $$ stays right after exec, as sleep takes over the same process; the pid in
        // the file can therefore be probed and killed. Each start overwrites the file, so a second
        // console would show as another pid.
        WriteFileText(m_machine.Path("app/Quillorvane"), "#!/bin/sh\necho \"$(id -u) $$ $*\" > " +
                                                             out + "/console.txt\nexec sleep 60\n");
        ::chmod(m_machine.Path("app/Quillorvane").c_str(), 0755);
        ::chmod(m_machine.Path("app").c_str(), 0755);
        // The session starts on the default desktop with a taskbar, so no logon is under way when
        // a test begins.
        ASSERT_TRUE(SetScriptedSession(Session(DESKTOP_DEFAULT, true)));

        // A reference into the module, changed before its threads start. The tests rely on these
        // sizes: the 600 ms in which no second console may appear span three retries of 200 ms.
        CDesktopTimes& t = m_module.GetDesktopTimes();
        t.taskbarWaitMs = 300;
        t.consoleRetryMs = 200;
        t.taskbarPollMs = 20;
        t.switchPollMs = 20;
        t.adminGuiCloseMs = 500;
        ASSERT_TRUE(StartSessionWatch());
        ASSERT_TRUE(m_module.StartShutdownMonitor(20000));
        ASSERT_NE(m_module.GetHiddenWindow(), 0u);
        ASSERT_TRUE(m_module.StartDesktopMonitor());
        // Without this wait a test could switch the desktop before the monitor is running, and the
        // change from Default would go unseen.
        ASSERT_TRUE(WaitUntil([&] { return m_log.Count("Desktop Monitor: Started.") == 1; }));
    }

    // The stop event comes first, since the threads are then asked to end. The global pointer is
    // cleared once they are stopped and before the base fixture's TearDown runs.
    void TearDown() override
    {
        m_module.SetStopEventForTests();
        EXPECT_TRUE(m_module.StopSessionThreads());
        StopSessionWatch();
        g_pProcessMonitor = nullptr;
        // A test that ended early can leave the console asleep for up to a minute. A pid of 0
        // means none was started, and must not reach kill, where 0 stands for the test's own
        // process group.
        if (const pid_t console = ConsolePid())
            ::kill(console, SIGKILL);
        CMonitorTest::TearDown();
    }

    // A failed ASSERT leaves only this helper; the test itself goes on and fails at its next wait.
    void SwitchTo(const char* desktop, bool taskbar = false)
    {
        ASSERT_TRUE(SetScriptedSession(Session(desktop, taskbar)));
    }
    // Waits for at least count lines with the text since the log began. A line logged earlier
    // satisfies it at once, so waiting for a repetition needs a higher count.
    bool WaitForLog(const std::string& text, int count = 1)
    {
        return WaitUntil([&] { return m_log.Count(text) >= count; });
    }

    // What the console wrote: its uid, pid and arguments.
    std::vector<std::string> ConsoleWords()
    {
        std::istringstream in(ReadFileText(m_machine.Path("out/console.txt")));
        std::vector<std::string> words;
        std::string w;
        while (in >> w)
            words.push_back(w);
        return words;
    }
    // The second word of the console's line: "1000 4242 /Y" gives 4242. With no file yet, or fewer
    // than two words, it gives 0.
    pid_t ConsolePid()
    {
        const auto w = ConsoleWords();
        return w.size() > 1 ? static_cast<pid_t>(std::stol(w[1])) : 0;
    }
    // Signal 0 only asks whether the process exists. One that has ended but was not yet waited for
    // still counts as alive, so waiting for false also waits until it is reaped.
    static bool Alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

    // A process held by the monitor in shield mode 10.
    CChild& Blocked(const std::string& name)
    {
        // Needs a monitor started with MONITOR_AND_SUSPEND. It returns once the subscriber has
        // seen the process blocked, so the desktop can then be switched with the process surely
        // held.
        CChild& c = StartChild(name);
        PushStart(c);
        EXPECT_TRUE(m_subscriber.WaitFor(c.pid, PROCESS_STATUS_BLOCKED));
        return c;
    }

    // Declared before the module and so destroyed after it: the log spans the module's whole life.
    CLogLines m_log;
    CServiceModule m_module;
};

TEST_F(DesktopMonitorTest, ALogonRunsTheCallbacksAndThePostLogonThreadWhichEndsAtTheTaskbar)
{
    std::atomic<int> switches{0};
    ASSERT_TRUE(m_module.AddDesktopSwitchCallback(&CountSwitch, &switches));
    SwitchTo(DESKTOP_WINLOGON);
    ASSERT_TRUE(WaitForLog("New desktop: WinLogon (Old: Default)"));
    // Checked without a wait: the callbacks have to be through before the "New desktop" line is
    // written.
    EXPECT_EQ(switches, 1);
    EXPECT_EQ(m_log.Count("Desktop switch initiated. Current=Default. Waiting for actual desktop "
                          "switch..."),
              1);
    std::string name;
    ASSERT_TRUE(m_module.GetInputDesktopName(name));
    EXPECT_EQ(name, DESKTOP_WINLOGON);
    // Leaving for WinLogon starts no thread; only the way back from it counts as a logon.
    EXPECT_EQ(m_log.Count("Post Logon thread started."), 0);

    SwitchTo(DESKTOP_DEFAULT, true);
    ASSERT_TRUE(WaitForLog("New desktop: Default (Old: WinLogon)"));
    EXPECT_EQ(switches, 2);
    ASSERT_TRUE(WaitForLog("Post logon thread stopped."));
    EXPECT_EQ(m_log.Count("Post Logon thread started."), 1);
    EXPECT_EQ(m_log.Count("\tUSER\tTask bar created! time="), 1);
    // A wait of 0 ms only reads the event, which has to be set already when the thread reports its
    // end.
    EXPECT_EQ(WaitForSingleObject(m_module.GetTaskbarEvent(), 0), WAIT_OBJECT_0);
    ASSERT_TRUE(m_module.GetInputDesktopName(name));
    EXPECT_EQ(name, DESKTOP_DEFAULT);
}

// The way back to Default is the same as after a logon except for the desktop left behind, and
// that alone decides whether the post-logon thread starts.
TEST_F(DesktopMonitorTest, TheScreenSaverAndBackAreTwoSwitchesWithoutAPostLogonThread)
{
    SwitchTo(DESKTOP_SCREEN_SAVER);
    ASSERT_TRUE(WaitForLog("New desktop: Screen-saver (Old: Default)"));
    SwitchTo(DESKTOP_DEFAULT, true);
    ASSERT_TRUE(WaitForLog("New desktop: Default (Old: Screen-saver)"));
    EXPECT_EQ(m_log.Count("Post Logon thread started."), 0);
    EXPECT_FALSE(m_module.HasPostLogonThread());
}

TEST_F(DesktopMonitorTest, AtMostFiveSwitchCallbacksAreKept)
{
    std::atomic<int> counts[6] = {};
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(m_module.AddDesktopSwitchCallback(&CountSwitch, &counts[i]));
    // The sixth is refused and not put in place of an older one: after the switch the first five
    // counters stand at 1 and this one at 0.
    EXPECT_FALSE(m_module.AddDesktopSwitchCallback(&CountSwitch, &counts[5]));
    EXPECT_EQ(m_module.GetDesktopSwitchCallbackCount(), 5);
    SwitchTo(DESKTOP_WINLOGON);
    ASSERT_TRUE(WaitForLog("New desktop: WinLogon (Old: Default)"));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(counts[i], 1);
    EXPECT_EQ(counts[5], 0);
}

TEST_F(DesktopMonitorTest, HeldProcessesGetTheConsoleAsTheUserWhenNoTaskbarComesAfterALogon)
{
    ASSERT_NO_FATAL_FAILURE(StartMonitor(MONITOR_AND_SUSPEND));
    // Can only be set once StartMonitor has made the monitor, and comes before the switches so
    // that the session threads find it.
    g_pProcessMonitor = m_monitor.get();
    CChild& held = Blocked("held");
    SwitchTo(DESKTOP_WINLOGON);
    ASSERT_TRUE(WaitForLog("New desktop: WinLogon (Old: Default)"));
    SwitchTo(DESKTOP_DEFAULT, false);
    ASSERT_TRUE(WaitUntil([&] { return ConsoleWords().size() >= 9; }))
        << ReadFileText(m_machine.Path("out/console.txt"));
    const auto words = ConsoleWords();
    EXPECT_EQ(words[0], std::to_string(NOBODY)); // the session's user, never root
    // The uid and pid lead the line, so the arguments start at the third word. The file is split
    // at blanks, which is why "(local host)" shows up as two words.
    const std::vector<std::string> args(words.begin() + 2, words.end());
    EXPECT_EQ(args, (std::vector<std::string>{"(local", "host)", "/Y", "NoTaskbar", "/m",
                                              std::to_string(m_module.GetHiddenWindow()), "/p",
                                              std::to_string(held.pid)}));
    const pid_t console = ConsolePid();
    EXPECT_TRUE(Alive(console));
    EXPECT_TRUE(m_module.IsAdminGuiRunning());
    // While it runs no second one starts.
    EXPECT_FALSE(WaitUntil([&] { return ConsolePid() != console; }, 600))
        << ReadFileText(m_machine.Path("out/console.txt")) << "\n"
        << m_log.Count("Failed to start process") << " "
        << m_log.Count("Post Logon thread started.");

    // The console gave its main window; one that does not close is ended.
    LRESULT ignored = 0;
    // The hidden dialog is given as the console's main window. It logs a WM_CLOSE but stays open,
    // so it plays a console that does not react, and after the 500 ms set in SetUp the process is
    // terminated.
    SendMessageTimeout(m_module.GetHiddenWindow(), WM_ADMIN_MAINWND, 0,
                       static_cast<LPARAM>(m_module.GetHiddenWindow()), SMTO_NORMAL, 5000,
                       &ignored);
    EXPECT_EQ(m_module.GetAdminMainWindow(), m_module.GetHiddenWindow());
    // The desktop stays the same and only the taskbar appears, which the post-logon thread notices
    // by polling.
    SwitchTo(DESKTOP_DEFAULT, true);
    ASSERT_TRUE(WaitForLog("Post logon thread stopped."));
    EXPECT_TRUE(WaitForLog("MonitorDlg: Received a WM_CLOSE message."));
    EXPECT_TRUE(WaitForLog("Admin GUI not responding -> Terminated!"));
    EXPECT_TRUE(WaitForLog("Closing Admin GUI process handle!"));
    EXPECT_TRUE(WaitUntil([&] { return !Alive(console); }));
    EXPECT_FALSE(m_module.HasAdminGuiProcess());
}

// The counterpart of the test above: no WM_ADMIN_MAINWND is sent, so the window handle is still 0.
// There is nothing to close, and the process is ended directly after the error line.
TEST_F(DesktopMonitorTest, AConsoleWithoutAWindowIsEndedWhenTheTaskbarComes)
{
    ASSERT_NO_FATAL_FAILURE(StartMonitor(MONITOR_AND_SUSPEND));
    g_pProcessMonitor = m_monitor.get();
    Blocked("held2");
    SwitchTo(DESKTOP_WINLOGON);
    ASSERT_TRUE(WaitForLog("New desktop: WinLogon (Old: Default)"));
    SwitchTo(DESKTOP_DEFAULT, false);
    ASSERT_TRUE(WaitUntil([&] { return ConsolePid() != 0; }));
    const pid_t console = ConsolePid();
    SwitchTo(DESKTOP_DEFAULT, true);
    EXPECT_TRUE(WaitForLog("Admin GUI process terminated."));
    EXPECT_EQ(m_log.Count("\tERROR\tInvalid Admin GUI window handle: 0, error="), 1);
    EXPECT_TRUE(WaitUntil([&] { return !Alive(console); }));
}

TEST_F(DesktopMonitorTest, TheEndOfTheSessionEndsEveryHeldProcess)
{
    ASSERT_NO_FATAL_FAILURE(StartMonitor(MONITOR_AND_SUSPEND));
    g_pProcessMonitor = m_monitor.get();
    CChild& first = Blocked("first");
    CChild& second = Blocked("second");
    // Both must be on the list before the notice, or the logoff would have less to end.
    ASSERT_EQ(ListCount(LIST_ID_SUSPENDED), 2);
    ASSERT_TRUE(PostScriptedSessionNotice(ESessionNotice::Logoff));
    ASSERT_TRUE(WaitForLog("MonitorDlg: User is logging off"));
    // The dialog logs the notice before it hands it to the module.
    ASSERT_TRUE(WaitForLog("Logoff/Shutdown in progress: Terminating suspended processes."));
    EXPECT_EQ(m_log.Count("Logoff/Shutdown in progress: Terminating suspended processes."), 1);
    EXPECT_TRUE(first.handle.WaitForExit(20000));
    EXPECT_TRUE(second.handle.WaitForExit(20000));
    // A logoff ends the held processes but does not count as a shutdown; only the second notice
    // below sets that state. The taskbar event is not set either, so a later logon has to wait for
    // a taskbar of its own.
    EXPECT_FALSE(m_module.IsShutdownInProgress());
    EXPECT_EQ(WaitForSingleObject(m_module.GetTaskbarEvent(), 0), WAIT_TIMEOUT);

    ASSERT_TRUE(PostScriptedSessionNotice(ESessionNotice::Shutdown));
    ASSERT_TRUE(WaitForLog("MonitorDlg: Shutdown"));
    EXPECT_TRUE(WaitUntil([&] { return m_module.IsShutdownInProgress() != FALSE; }));
}

TEST_F(DesktopMonitorTest, TheHiddenDialogLivesUntilTheServiceStops)
{
    const HWND dialog = m_module.GetHiddenWindow();
    LRESULT result = 0;
    // WM_MONITORDLG_STOP is among the rows on purpose: while the stop event is not set it must
    // leave the dialog open, and the same message ends it further down.
    struct Row
    {
        UINT message;
        WPARAM wParam;
    } rows[] = {{WM_CLOSE, 0},          {WM_MONITORDLG_STOP, 0},        {WM_MONITORDLG_201, 0},
                {WM_MONITORDLG_203, 0}, {WM_MONITORDLG_ADD_WINDOW, 77}, {WM_MONITORDLG_205, 0}};
    for (const auto& r : rows)
    {
        // A result other than 0 means the message was handled within 5 seconds, so the window
        // check after it sees the dialog's state after the message.
        EXPECT_NE(SendMessageTimeout(dialog, r.message, r.wParam, 0, SMTO_NORMAL, 5000, &result), 0)
            << r.message;
        EXPECT_TRUE(IsWindow(dialog)) << r.message;
    }
    EXPECT_EQ(m_log.Count("MonitorDlg: Received a WM_CLOSE message."), 1);
    EXPECT_EQ(m_log.Count("MonitorDlg: Dialog closed. ret=1"), 0);
    // Once the service stops, WM_USER+202 ends it with 1.
    m_module.SetStopEventForTests();
    ASSERT_TRUE(PostMessage(dialog, WM_MONITORDLG_STOP, 0, 0));
    EXPECT_TRUE(WaitForLog("MonitorDlg: Dialog closed. ret=1"));
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(dialog); }));
}
