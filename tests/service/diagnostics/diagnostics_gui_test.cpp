// Diagnostics from a client in another process: procedure 99 opens the service's log
// window with a report of its threads, and procedure 109's debug lines appear there.
#include "../rpcserver/ClientChild.h"
#include "../rpcserver/RpcServerFixture.h"

#include "common/threads/ThreadApi.h"
#include "common/ui/UiHost.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/ListBox.h"
#include "service/logwindow/LogDlg.h"
#include "tests/platform/ui/UiTestSupport.h"

#include <QTimer>

#include <atomic>

namespace
{
// Runs the RPC server in the test's process with the GUI loop on the test's own thread, while
// clients run as child processes. The log window is a single shared object, so each test has to
// leave it closed for the next.
class DiagnosticsTest : public CRpcServerFixture
{
  protected:
    // The thread host and the dialog's template are in place before the server starts, because a
    // client's call may open the window from then on.
    void SetUp() override
    {
        EnsureTestGuiThread();
        InstallUiThreadHost();
        MvxThreadApiInit();
        CLogDlg::RegisterTemplate();
        CRpcServerFixture::SetUp();
        StartServer();
    }
    void TearDown() override
    {
        // Closes a window left open by a failed test in the way a user would, with the Cancel
        // command. The pump then lets the dialog's loop finish before the server goes down.
        if (const HWND hwnd = CLogDlg::Get().GetWindow())
            SendMessage(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        PumpUntil([] { return !CLogDlg::Get().IsOpen(); });
        CRpcServerFixture::TearDown();
    }

    // Copies the lines out of the list box by the window's current handle. It is meant for the GUI
    // thread, where the timer steps call it.
    static std::vector<std::string> WindowLines()
    {
        std::vector<std::string> lines;
        CListBox list(GetDlgItem(CLogDlg::Get().GetWindow(), IDC_LOG_LIST));
        for (int i = 0; i < list.GetCount(); ++i)
        {
            std::string text;
            list.GetText(i, &text);
            lines.push_back(text);
        }
        return lines;
    }
    // Reads the whole list again on each call, so a later tick sees lines added since. The part
    // may stand anywhere in a line.
    static bool HasLine(const std::string& part)
    {
        for (const auto& l : WindowLines())
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    }
};

TEST_F(DiagnosticsTest, TheLogWindowOpensWithTheThreadReportAndTakesDebugLines)
{
    // Holds the client between its two calls until the report was seen in the window. It is a pipe
    // because the client is another process and shares no variables with the test.
    int go[2];
    ASSERT_EQ(0, pipe(go));
    std::atomic<bool> done{false};
    std::string report;
    std::thread client(
        [&]
        {
            report = RunClientChild("admin", "secret",
                                    [&](CClientChecks& c)
                                    {
                                        c.Eq(0, RPC_ShowDiagnostics(), "show");
                                        char b;
                                        c.True(read(go[0], &b, 1) == 1, "go");
                                        // "three" has five characters and gives the line "String
                                        // length=5"; the null text returns 1 and gives the FAILED
                                        // line. The timer waits for both.
                                        c.Eq(0, RPC_DebugStringLength("three"), "a text");
                                        c.Eq(1, RPC_DebugStringLength(nullptr), "none");
                                    });
            done = true;
        });
    // The dialog's loop runs on this thread, the GUI thread, once the window opens: a timer
    // inside that loop plays the user, one step per tick.
    std::atomic<int> step{0};
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool sawReport = false, sawDebugLines = false, sawServerThread = false;
    QTimer steps;
    QObject::connect(&steps, &QTimer::timeout,
                     [&]
                     {
                         // The line with the number of threads ends the report, so once it is
                         // there the lines of the single threads can be searched as well.
                         if (step == 0 && CLogDlg::Get().GetWindow() && HasLine(" threads)"))
                         {
                             // The window's thread report: a line per named thread, then
                             // their number.
                             sawReport = true;
                             sawServerThread = HasLine("\tRPC server\tS=");
                             // One byte lets the client's read return, and its debug calls follow.
                             [[maybe_unused]] ssize_t n = write(go[1], "g", 1);
                             step = 1;
                         }
                         else if (step == 1 && done && HasLine("String length=5") &&
                                  HasLine("String length FAILED!!"))
                         {
                             sawDebugLines = true;
                             SendMessage(CLogDlg::Get().GetWindow(), WM_COMMAND,
                                         MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
                             step = 2;
                         }
                         else if (std::chrono::steady_clock::now() > giveUp && step < 2)
                         {
                             // Not seen in time: the window closes, so that the test ends.
                             if (step == 0) [[maybe_unused]]
                                 ssize_t n = write(go[1], "g", 1);
                             if (const HWND hwnd = CLogDlg::Get().GetWindow())
                                 SendMessage(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
                             step = 3;
                         }
                     });
    steps.start(5);
    // Waits for three things: the client is through, both kinds of lines were seen and the window
    // has closed. After giving up, step is 3 and this runs into its own limit.
    EXPECT_TRUE(PumpUntil([&] { return done && step == 2 && !CLogDlg::Get().IsOpen(); }, 60000));
    steps.stop();
    // A client still waiting in read would keep join from ever returning. If a byte was sent
    // before, this one just stays in the pipe.
    if (!done) [[maybe_unused]]
        ssize_t n = write(go[1], "g", 1);
    client.join();
    // Read only after the join, since the client thread writes it. An empty report means that no
    // check in the child failed.
    EXPECT_EQ("", report);
    EXPECT_TRUE(sawReport);
    EXPECT_TRUE(sawServerThread);
    EXPECT_TRUE(sawDebugLines);
    close(go[0]);
    close(go[1]);
}

// The call succeeds without a window: it returns 0, opens nothing and leaves no line in the
// service's log either.
TEST_F(DiagnosticsTest, DebugLinesGoNowhereWhileTheWindowIsClosed)
{
    EXPECT_EQ("", RunClientChild("admin", "secret",
                                 [](CClientChecks& c)
                                 { c.Eq(0, RPC_DebugStringLength("quiet"), "a text"); }));
    EXPECT_FALSE(CLogDlg::Get().IsOpen());
    EXPECT_EQ(0, m_log.Count("String length"));
    // A reader does not open windows on the service's desktop.
    EXPECT_EQ("", RunClientChild("reader", "rpw",
                                 [](CClientChecks& c) {
                                     // The reader's call has to end with status 5, which CodeOf
                                     // hands back as a value; the window must not have opened by
                                     // then.
                                     c.Eq(static_cast<RPC_STATUS>(5),
                                          CodeOf([] { RPC_ShowDiagnostics(); }), "show");
                                 }));
    EXPECT_FALSE(CLogDlg::Get().IsOpen());
}
} // namespace
