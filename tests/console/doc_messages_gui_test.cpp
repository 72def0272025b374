// What the session tells the user-interface thread: process and file events as objects the
// receiving window owns, the lost connection once, the end of the program when the process
// monitor cannot subscribe, and the start of recording to the content pane.
#include "FakeHost.h"

#include "collections/LogLines.h"
#include "console/shell/ConsoleMessages.h"
#include "platform/ui/GuiThread.h"

#include <QWidget>

namespace
{
// Three plain windows stand in for the main window, the file pane and the content pane. Each
// message they receive becomes one line in m_seen, so a test drives the host or the document and
// then compares those lines, order included.
class CDocMessagesTest : public CFakeHostTest
{
  protected:
    void SetUp() override
    {
        // Passes too when this thread is already the user-interface thread.
        ASSERT_TRUE(QvUi::AttachGuiThread() || QvUi::IsGuiThread());
        CFakeHostTest::SetUp();
        for (HWND* hwnd : {&m_main, &m_files, &m_content})
        {
            // The handler keeps a pointer to the member instead of the handle, because the handle
            // is known only once RegisterWindow has returned.
            const HWND self = *hwnd = RegisterWindow(new QWidget, "QVConsoleTest",
                                                     [this, hwnd](CWindowMessage& msg) -> LRESULT
                                                     {
                                                         Record(*hwnd, msg);
                                                         return 0;
                                                     });
            ASSERT_NE(0u, self);
        }
        m_doc->SetMainWindow(m_main);
        m_doc->SetFileActivityWindow(m_files);
        m_doc->SetContentWindow(m_content);
    }
    void TearDown() override
    {
        // The base goes first, so the windows still exist while it tears down.
        CFakeHostTest::TearDown();
        for (HWND hwnd : {m_main, m_files, m_content})
            DestroyWindow(hwnd);
    }

    void Record(HWND hwnd, CWindowMessage& msg)
    {
        // Messages are written as their distance from WM_USER, which gives numbers such as 100 for
        // a process and 160 for the lost connection.
        std::string what = std::to_string(msg.message - WM_USER);
        if (msg.message == WM_PROCESS_NOTIFY)
        {
            // The object is taken out of the message, so it belongs to this handler and ends with
            // the block. A handler that skipped this would leave the object unclaimed.
            auto p = msg.TakeObject<CProcess>();
            what += " pid " + std::to_string(p->GetPid()) + " " + p->GetStatusName();
        }
        else if (msg.message == WM_FILE_EVENT)
            what += " " + msg.TakeObject<CFileEvent>()->m_file;
        else if (msg.message == WM_QUIT_CONSOLE)
            what = "quit";
        m_seen.push_back((hwnd == m_main    ? "main: "
                          : hwnd == m_files ? "files: "
                                            : "content: ") +
                         what);
    }

    // The window handlers run on this thread, so waiting has to process its events between the
    // tries; a plain sleep would never let m_seen grow.
    bool Until(const std::function<bool()>& f, int ms = 10000)
    {
        return PollUntil(f, ms, [] { QvUi::ProcessGuiEvents(5); });
    }

    CLogLines m_log;
    HWND m_main = 0;
    HWND m_files = 0;
    HWND m_content = 0;
    std::vector<std::string> m_seen;
};

TEST_F(CDocMessagesTest, EventsArePostedAsObjectsTheWindowOwns)
{
    ASSERT_NO_FATAL_FAILURE(ConnectDoc());
    m_host.PushProcess(ProcessText(5, PROCESS_STATUS_RUNNING, "C:\\a.exe"));
    m_host.PushProcess(ProcessText(5, PROCESS_STATUS_SUSPENDED, "C:\\a.exe"));
    // Both process events are out before file monitoring starts, which keeps the order of the
    // lines below fixed.
    ASSERT_TRUE(m_host.WaitSent());
    ASSERT_TRUE(m_doc->StartFileMonitor(FILE_MONITOR_ALL, 0, ""));
    // The file event is pushed only after the host has seen the monitoring call.
    ASSERT_TRUE(WaitUntil([&] { return m_host.CountOf(16) == 1; }));
    m_host.PushFile("1\t1:2\tcat\t5\tIRP_MJ_READ\tC:\\data.txt\t\tC:\\cat.exe");
    // Not an event: dropped.
    m_host.PushFile("not an event");
    ASSERT_TRUE(m_host.WaitSent());
    ASSERT_TRUE(Until([&] { return m_seen.size() == 3; }));
    EXPECT_EQ((std::vector<std::string>{"main: 100 pid 5 RUNNING", "main: 100 pid 5 SUSPENDED",
                                        "files: 101 C:\\data.txt"}),
              m_seen);
    EXPECT_TRUE(m_doc->IsSuspendedProcess(5));
    // Recording starts: the content pane is told.
    EXPECT_TRUE(m_doc->MonitorSetTask(20));
    // Read without waiting, so the message has to arrive during MonitorSetTask itself, unlike the
    // events above.
    EXPECT_EQ("content: 130", m_seen.back());
}

TEST_F(CDocMessagesTest, ALostConnectionIsReportedOnce)
{
    ASSERT_NO_FATAL_FAILURE(ConnectDoc());
    // The host ends the long call while the session is open.
    m_host.EndMonitor();
    // The loss is noticed on the document's side and arrives as a message, so it has to be
    // awaited.
    ASSERT_TRUE(Until([&] { return !m_seen.empty(); }));
    EXPECT_EQ(std::vector<std::string>{"main: 160"}, m_seen);
    EXPECT_TRUE(m_doc->IsClosing());
    EXPECT_FALSE(m_doc->IsConnected());
    EXPECT_EQ(1, m_log.Count("Process monitor: Connection to host lost."));
    // Later events of the host are no longer taken.
    m_doc->OnProcessEvent(ProcessText(9, PROCESS_STATUS_RUNNING, "C:\\a.exe").c_str());
    EXPECT_EQ(0u, m_doc->GetLogCount());
    m_doc->Disconnect(FALSE);
    // Gives a second report the time to arrive; the count must still be 1 after closing a session
    // that was already lost.
    QvUi::ProcessGuiEvents(20);
    EXPECT_EQ(1u, m_seen.size());
    // A lost connection is told by message and log only; the box belongs to the failed
    // subscription.
    EXPECT_TRUE(m_boxes.Calls().empty());
    // A new session works again.
    ASSERT_NO_FATAL_FAILURE(ConnectDoc());
    EXPECT_FALSE(m_doc->IsClosing());
}

TEST_F(CDocMessagesTest, ALongCallThatBreaksIsALostConnection)
{
    // The fault is set before connecting. Connect still succeeds, since the break shows only in
    // the long call that follows, and its number ends up in the log.
    m_host.Fault(12, 1726);
    ASSERT_TRUE(m_doc->Connect("", "admin", "", FALSE, TRUE, FALSE));
    ASSERT_TRUE(Until([&] { return !m_seen.empty(); }));
    EXPECT_EQ(std::vector<std::string>{"main: 160"}, m_seen);
    EXPECT_EQ(1, m_log.Count("PRC error in process monitor: 1726"));
    EXPECT_FALSE(m_doc->IsConnected());
}

TEST_F(CDocMessagesTest, AProcessMonitorThatCannotSubscribeEndsTheProgram)
{
    // The refusal does not make Connect fail either: it reaches the main window as a quit message,
    // without the 160 of a lost connection.
    m_host.Answer(8, 87);
    ASSERT_TRUE(m_doc->Connect("", "admin", "", FALSE, TRUE, FALSE));
    ASSERT_TRUE(Until([&] { return !m_seen.empty(); }));
    EXPECT_EQ(std::vector<std::string>{"main: quit"}, m_seen);
    // Stops the test here if there is no box, since the lines below read the first one.
    ASSERT_EQ(1u, m_boxes.Calls().size());
    EXPECT_EQ("The connection to the server is lost. The program will be terminated.\n",
              m_boxes.Calls()[0].text);
    // The mask leaves only the icon bits, so the choice of buttons does not matter.
    EXPECT_EQ(MB_ICONSTOP, m_boxes.Calls()[0].type & MB_ICONMASK);
    EXPECT_EQ(m_main, m_boxes.Calls()[0].owner);
}
} // namespace
