// The console's engine against the service's real RPC server, rule manager, user database
// and process monitor on the scripted process-creation device: logins by the local
// channel's credentials (as root, as a member of the administrators group, refused for
// another user), over TCP with TLS and a password, version checks, take-over, the sixth
// client, live copies of the process lists fed by real processes, and a connection lost
// mid-stream. Consoles of other users and concurrent consoles are qvconsole processes.
#include "ConsoleProcess.h"
#include "ConsoleServiceFixture.h"
#include "FileText.h"

#include "common/registry/ProductValues.h"
#include "console/shell/ConsoleMessages.h"
#include "console/shell/DocumentCallbacks.h"
#include "console/shell/QuillorvaneApp.h"
#include "console/shell/QuillorvaneDoc.h"
#include "platform/devices/ScriptedProcDetBackend.h"
#include "platform/ui/GuiThread.h"
#include "platform/ui/MessageBox.h"

#include <QWidget>

namespace
{
constexpr gid_t NOGROUP = 65534;

class CConsoleItTest : public CConsoleServiceFixture
{
  protected:
    void SetUp() override
    {
        CConsoleServiceFixture::SetUp();
        if (HasFatalFailure())
            return;
        // The console's day log below the root.
        ASSERT_NO_FATAL_FAILURE(UseServiceLogFolder(m_machine));
    }

    void TearDown() override
    {
        m_doc.reset();
        // Messages still queued for the window must not reach this fixture once it is gone.
        if (m_window)
            DestroyWindow(m_window);
        StopConsoleService();
        CConsoleServiceFixture::TearDown();
    }

    // The service's parts with the monitor on the scripted device; TCP too with a port.
    void StartService(int mode = MONITOR_ONLY, USHORT tcpPort = 0)
    {
        if (tcpPort)
        {
            ASSERT_TRUE(ProductValue::StartupFlags.Set(STARTUP_FLAG_TCPIP));
            SetMachineSetting("RpcTcpPort", std::to_string(tcpPort));
            SetMachineSetting("RpcTcpAddress", "127.0.0.2");
        }
        ASSERT_NO_FATAL_FAILURE(StartConsoleService(mode));
    }

    // A document of this process with a main window that records what reaches it.
    void OpenDocument()
    {
        ASSERT_TRUE(QvUi::AttachGuiThread() || QvUi::IsGuiThread());
        m_window = RegisterWindow(new QWidget, "QVConsoleTest",
                                  [this](CWindowMessage& msg) -> LRESULT
                                  {
                                      if (msg.message == WM_PROCESS_NOTIFY)
                                          m_notified.push_back(*msg.TakeObject<CProcess>());
                                      else if (msg.message == WM_CONNECTION_LOST)
                                          ++m_lost;
                                      return 0;
                                  });
        ASSERT_NE(0u, m_window);
        m_doc = std::make_unique<CQuillorvaneDoc>();
        m_doc->SetMainWindow(m_window);
    }

    // Waits for a condition while the window's messages are handled.
    bool Until(const std::function<bool()>& f, int ms = 30000)
    {
        return PollUntil(f, ms, [] { QvUi::ProcessGuiEvents(5); });
    }

    // What reached the window and the log, for a failure's message.
    std::string Seen()
    {
        std::string text;
        for (const CProcess& p : m_notified)
            text += std::to_string(p.GetPid()) + " " + p.GetStatusName() + "\n";
        for (const auto& line : m_log.Lines())
            text += line + "\n";
        return text;
    }

    std::string LogText() { return ServiceLogText(m_machine); }

    CRecordingMessageBoxService m_boxes;
    HWND m_window = 0;
    std::vector<CProcess> m_notified;
    int m_lost = 0;
    std::unique_ptr<CQuillorvaneDoc> m_doc;
};

TEST_F(CConsoleItTest, LocalLoginByTheChannelsCredentials)
{
    ASSERT_NO_FATAL_FAILURE(StartService());
    struct CCase
    {
        const char* name;
        uid_t uid;
        const char* adminGroup;
        std::vector<std::string> args;
        int exitCode;
        const char* line; // the session line, or a text of the refusal on stderr
    };
    const CCase cases[] = {
        {"root",
         0,
         "",
         {"--user", "admin", "connect"},
         0,
         "connected\t(local host)\tadmin\twritable"},
        {"a member of the administrators group",
         NOBODY,
         "nogroup",
         {"--user", "admin", "connect"},
         0,
         "connected\t(local host)\tadmin\twritable"},
        {"another user without a password",
         NOBODY,
         "",
         {"--user", "admin", "connect"},
         2,
         "Login failed.\n\nPlease check your user name and password."},
        {"another user reading anonymously",
         NOBODY,
         "",
         {"--anonymous", "connect"},
         0,
         "connected\t(local host)\t(anonymous)\tread-only"},
        {"another user with the password",
         NOBODY,
         "",
         {"--user", "reader", "--password-stdin", "connect"},
         0,
         "connected\t(local host)\treader\tread-only"},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        SetMachineSetting("AdministratorsGroup", c.adminGroup);
        CConsoleProcess console;
        ASSERT_TRUE(console.Start(c.args, c.uid, c.uid ? NOGROUP : 0, "rpw\n"));
        EXPECT_EQ(c.exitCode, console.Wait(60000)) << console.Errors();
        if (c.exitCode == 0)
            EXPECT_NE(std::string::npos, console.Output().find(c.line)) << console.Output();
        else
            EXPECT_NE(std::string::npos, console.Errors().find(c.line)) << console.Errors();
    }
    // Nothing of a password reaches the console's log.
    EXPECT_EQ(std::string::npos, LogText().find("rpw"));
}

TEST_F(CConsoleItTest, RemoteLoginOverTlsWithAPassword)
{
    const USHORT port = FreeTcpPort();
    ASSERT_NO_FATAL_FAILURE(StartService(MONITOR_ONLY, port));
    {
        CConsoleProcess console;
        ASSERT_TRUE(
            console.Start({"--host", "127.0.0.2", "--user", "admin", "--password-stdin", "connect"},
                          NOBODY, NOGROUP, "secret\n"));
        EXPECT_EQ(0, console.Wait(60000)) << console.Errors();
        EXPECT_NE(std::string::npos, console.Output().find("connected\t127.0.0.2\tadmin\twritable"))
            << console.Output();
    }
    {
        CConsoleProcess console;
        ASSERT_TRUE(
            console.Start({"--host", "127.0.0.2", "--user", "admin", "--password-stdin", "connect"},
                          NOBODY, NOGROUP, "wrong\n"));
        EXPECT_EQ(2, console.Wait(60000));
        EXPECT_NE(std::string::npos, console.Errors().find("Login failed."));
    }
    EXPECT_EQ(std::string::npos, LogText().find("secret"));
    EXPECT_EQ(1, m_log.Count("New client: user=admin, app=Quillorvane"));
}

TEST_F(CConsoleItTest, VersionsAreCheckedOnEachSide)
{
    ASSERT_NO_FATAL_FAILURE(StartService());
    ASSERT_NO_FATAL_FAILURE(OpenDocument());
    m_doc->SetVersions(CVersion(1, 1, 0, 10), OLDEST_SERVICE_VERSION);
    EXPECT_FALSE(m_doc->Connect("", "admin", "", FALSE, TRUE, FALSE));
    ASSERT_EQ(1u, m_boxes.Calls().size());
    EXPECT_NE(std::string::npos,
              m_boxes.Calls()[0].text.find("Your current version is 1.1.0.10 and the Quillorvane "
                                           "server you are trying to\nconnect to requires version "
                                           "1.1.0.11 or higher."));
    m_boxes.Clear();
    m_doc->SetVersions(CONSOLE_VERSION, CVersion(1, 1, 0, 16));
    EXPECT_FALSE(m_doc->Connect("", "admin", "", FALSE, TRUE, FALSE));
    ASSERT_EQ(1u, m_boxes.Calls().size());
    EXPECT_NE(std::string::npos,
              m_boxes.Calls()[0].text.find("The current version is 1.1.0.15 and must be of "
                                           "version 1.1.0.16,\nor higher."));
    EXPECT_EQ(0, m_log.Count("New client:"));
    m_boxes.Clear();
    m_doc->SetVersions(CONSOLE_VERSION, OLDEST_SERVICE_VERSION);
    EXPECT_TRUE(m_doc->Connect("", "admin", "", FALSE, TRUE, FALSE));
    EXPECT_TRUE(m_boxes.Calls().empty());
}

TEST_F(CConsoleItTest, TakeOverEndsTheFirstAdministratorsSession)
{
    ASSERT_NO_FATAL_FAILURE(StartService());
    CConsoleProcess first;
    ASSERT_TRUE(first.Start({"--user", "admin", "hold"}));
    ASSERT_NE("", first.WaitLine("connected")) << first.Errors();

    // Without taking over: refused with the administrator's name.
    CConsoleProcess refused;
    ASSERT_TRUE(
        refused.Start({"--user", "admin2", "--password-stdin", "connect"}, 0, 0, "other\n"));
    EXPECT_EQ(2, refused.Wait(60000));
    EXPECT_NE(std::string::npos,
              refused.Errors().find("Administrator 'admin' has already opened a connection for "
                                    "editing"))
        << refused.Errors();

    CConsoleProcess second;
    ASSERT_TRUE(second.Start({"--user", "admin2", "--password-stdin", "--take-over", "hold"}, 0, 0,
                             "other\n"));
    EXPECT_NE("", second.WaitLine("connected\t(local host)\tadmin2\twritable")) << second.Errors();
    // The first console learns it lost its session, and ends cleanly.
    EXPECT_NE("", first.WaitLine("lost", 60000)) << first.Output();
    EXPECT_EQ(4, first.Wait(60000));
    second.CloseInput();
    EXPECT_EQ(0, second.Wait(60000)) << second.Errors();
}

TEST_F(CConsoleItTest, ASixthClientIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(StartService());
    std::vector<std::unique_ptr<CConsoleProcess>> held;
    for (int i = 0; i < 5; ++i)
    {
        held.push_back(std::make_unique<CConsoleProcess>());
        // Four readers of another user, then an administrator (root), who is admitted
        // whatever the count.
        const bool admin = i == 4;
        ASSERT_TRUE(admin ? held.back()->Start({"--user", "admin", "hold"})
                          : held.back()->Start({"--anonymous", "hold"}, NOBODY, NOGROUP));
        ASSERT_NE("", held.back()->WaitLine("connected")) << held.back()->Errors();
    }
    CConsoleProcess sixth;
    ASSERT_TRUE(sixth.Start({"--anonymous", "connect"}, NOBODY, NOGROUP));
    EXPECT_EQ(2, sixth.Wait(60000));
    EXPECT_NE(std::string::npos,
              sixth.Errors().find("The maximum number of connections has been reached."))
        << sixth.Errors();
    EXPECT_EQ(1, m_log.Count("Maximum number of 'Read' connections reached!"));
    // Two readers close: the next is admitted.
    for (int i = 0; i < 2; ++i)
    {
        held[static_cast<size_t>(i)]->CloseInput();
        EXPECT_EQ(0, held[static_cast<size_t>(i)]->Wait(60000));
    }
    ASSERT_TRUE(WaitUntil([&] { return m_log.Count("Disconnected client:") == 2; }));
    CConsoleProcess next;
    ASSERT_TRUE(next.Start({"--anonymous", "connect"}, NOBODY, NOGROUP));
    EXPECT_EQ(0, next.Wait(60000)) << next.Errors();
}

TEST_F(CConsoleItTest, LiveCopiesFollowTheHostsProcesses)
{
    ASSERT_NO_FATAL_FAILURE(StartService(MONITOR_AND_SUSPEND));
    ASSERT_NO_FATAL_FAILURE(OpenDocument());
    ASSERT_EQ(0u, m_rules->AddRule("allowed\t0\t0\t0\t\t\t\t0\t0"));
    const std::string allowed = Program("allowed");
    ASSERT_EQ(0u, m_rules->AddProcImage((allowed + "\t0\t1\t0\t0\t0:0\t\v").c_str(), nullptr));
    ASSERT_EQ(0u, m_rules->AddRuleToImage("allowed", allowed.c_str()));

    // The connect road loads every list in order.
    struct CHooks : IConnectHooks
    {
        std::vector<std::string> status;
        void SetStatusText(const std::string& text) override { status.push_back(text); }
    } hooks;
    CQuillorvaneApp app(*m_doc, hooks);
    ASSERT_TRUE(app.ConnectToHost("(local host)", "admin", "", FALSE));
    EXPECT_EQ((std::vector<std::string>{"Connecting...", "Ready", "Loading processes...",
                                        "Loading recorded list...", "Loading process log...",
                                        "Loading rules...", "Loading program files...",
                                        "Updating rule bindings...", "Loading users...",
                                        "Loading certificates...", "Ready"}),
              hooks.status);
    ASSERT_NE(nullptr, m_doc->FindProgramFile(allowed));
    EXPECT_EQ("allowed", m_doc->FindProgramFile(allowed)->GetRuleListText());
    EXPECT_EQ(1, m_doc->FindRule("allowed")->GetUseCount());
    EXPECT_EQ(3u, m_doc->GetUsers().size());
    EXPECT_TRUE(m_boxes.Calls().empty());
    EXPECT_NE(std::string::npos, ProductValue::HostUsers.Get().find("(local host)=admin"));

    // An unregistered program is held: the suspended list has it.
    CChild& blocked = StartCat("blocked");
    ASSERT_NO_FATAL_FAILURE(PushStart(blocked));
    ASSERT_TRUE(Until([&] { return m_doc->IsSuspendedProcess(blocked.pid); })) << Seen();
    EXPECT_FALSE(m_doc->IsCurrentProcess(blocked.pid));
    // A registered and allowed one runs: the current list.
    CChild& running = StartCat("allowed");
    ASSERT_NO_FATAL_FAILURE(PushStart(running));
    ASSERT_TRUE(Until([&] { return m_doc->IsCurrentProcess(running.pid); }));

    // Resumed by the administrator: from suspended to current.
    ASSERT_TRUE(m_doc->MonitorResume(CProcess(blocked.pid, "")));
    ASSERT_TRUE(Until([&] { return m_doc->IsCurrentProcess(blocked.pid); }));
    EXPECT_FALSE(m_doc->IsSuspendedProcess(blocked.pid));
    EXPECT_TRUE(blocked.Echo('r', 10000));

    // Every event reached the main window as a process the window owns, and the log.
    ASSERT_TRUE(Until([&] { return m_notified.size() >= 3; }));
    EXPECT_LE(m_notified.size(), m_doc->GetLogCount());
    EXPECT_LE(m_doc->GetLogCount(), MAX_LOGGED_PROCESSES);
    EXPECT_NE(nullptr, m_doc->FindLogEntry(blocked.pid, blocked.windowsPath));

    // Recording: a program that would be blocked runs and is recorded once.
    ASSERT_TRUE(m_doc->MonitorSetTask(MONITOR_AND_RECORD));
    EXPECT_EQ(MONITOR_AND_RECORD, m_doc->GetMonitorTask());
    CChild& recorded = StartCat("recorded");
    ASSERT_NO_FATAL_FAILURE(PushStart(recorded));
    ASSERT_TRUE(Until([&] { return m_doc->GetRecordedCount() == 1; }));
    EXPECT_TRUE(m_doc->IsCurrentProcess(recorded.pid));
    EXPECT_TRUE(recorded.Echo('x', 10000));
    ProcessList local;
    m_doc->CopyRecordedList(local);
    ASSERT_TRUE(m_doc->LoadRecordedList());
    ProcessList host;
    m_doc->CopyRecordedList(host);
    ASSERT_EQ(1u, host.size());
    EXPECT_EQ(local[0]->GetPid(), host[0]->GetPid());
    EXPECT_EQ(recorded.pid, host[0]->GetPid());
    EXPECT_EQ(0, m_lost);
}

TEST_F(CConsoleItTest, AConnectionLostMidStream)
{
    ASSERT_NO_FATAL_FAILURE(StartService(MONITOR_ONLY));
    ASSERT_NO_FATAL_FAILURE(OpenDocument());
    ASSERT_TRUE(m_doc->Connect("", "admin", "", FALSE, TRUE, FALSE));
    CConsoleProcess watcher;
    ASSERT_TRUE(watcher.Start({"--user", "admin2", "--password-stdin", "--read-only", "watch"}, 0,
                              0, "other\n"));
    ASSERT_NE("", watcher.WaitLine("watching")) << watcher.Errors();
    ASSERT_TRUE(WaitUntil([&] { return m_publisherOfMonitor && m_log.Count("New client:") == 2; }));

    CChild& a = StartCat("first");
    ASSERT_NO_FATAL_FAILURE(PushStart(a));
    ASSERT_TRUE(Until([&] { return m_doc->IsCurrentProcess(a.pid); }));
    ASSERT_NE("", watcher.WaitLine("event\t" + std::to_string(a.pid) + "\tRUNNING"))
        << watcher.Output();

    // The service goes away while processes are being reported.
    CChild& b = StartCat("second");
    ASSERT_NO_FATAL_FAILURE(PushStart(b));
    StopServer();
    ASSERT_TRUE(Until([&] { return m_lost == 1; }));
    EXPECT_TRUE(m_doc->IsClosing());
    EXPECT_FALSE(m_doc->IsConnected());
    EXPECT_EQ(1, m_log.Count("Process monitor: Connection to host lost."));
    m_doc->Disconnect(TRUE);
    EXPECT_FALSE(m_doc->IsConnected());
    EXPECT_TRUE(m_boxes.Calls().empty());
    // Reported once.
    QvUi::ProcessGuiEvents(50);
    EXPECT_EQ(1, m_lost);
    // The console program says so and ends.
    EXPECT_NE("", watcher.WaitLine("lost", 60000)) << watcher.Output();
    EXPECT_EQ(4, watcher.Wait(60000)) << watcher.Errors();
}
} // namespace
