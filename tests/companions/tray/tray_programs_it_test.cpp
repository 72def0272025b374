// The real programs: QVTray runs once per user, answers the end of the session, opens the
// real notification centre, which registers with it, and closes it again with "Close and
// Exit".
#include "ChildProcess.h"
#include "TempMachine.h"
#include "WaitUntil.h"

#include "common/registry/ProductRegistry.h"
#include "common/tray/TrayHostValues.h"
#include "common/tray/TrayProtocol.h"
#include "companions/tray/TrayResources.h"
#include "platform/base/Errors.h"
#include "platform/files/DriveMap.h"
#include "platform/registry/Registry.h"
#include "platform/ui/MessageBus.h"
#include "platform/ui/Window.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
struct CProgram
{
    pid_t pid = -1;
    int err = -1;
};

CProgram Start(const std::vector<std::string>& args)
{
    int err[2];
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    CProgram p;
    CExecSpec run{args.at(0), {args.begin() + 1, args.end()}};
    run.dups = {{err[1], 2}};
    p.pid = ForkExec(run);
    ::close(err[1]);
    p.err = err[0];
    return p;
}

class TrayProgramTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        CRegKey product;
        ASSERT_EQ(product.Create(HKEY_LOCAL_MACHINE, PRODUCT_KEY), ERROR_SUCCESS);
        ASSERT_EQ(product.SetStringValue("ApplicationPath", LinuxPathToWindows(QV_BIN_DIR).value()),
                  ERROR_SUCCESS);
        ASSERT_TRUE(QvUi::EnsureBusListening());
    }
    void TearDown() override
    {
        if (m_tray.pid > 0)
        {
            ::kill(m_tray.pid, SIGKILL);
            WaitChild(m_tray.pid);
        }
        if (m_tray.err >= 0)
            ::close(m_tray.err);
    }

    HWND WaitForWindow(const char* className, const char* title)
    {
        HWND found = 0;
        WaitUntil([&] { return (found = FindWindow(className, title)) != 0; }, 30000);
        return found;
    }

    std::string Tray() const { return std::string(QV_BIN_DIR) + "/QVTray"; }

    CTempMachine m_machine;
    CProgram m_tray;
};

TEST_F(TrayProgramTest, OneTrayRunsUntilTheSessionEnds)
{
    m_tray = Start({Tray()});
    const HWND tray = WaitForWindow(TRAY_WINDOW_CLASS, TRAY_WINDOW_TITLE);
    ASSERT_NE(tray, 0u);
    EXPECT_EQ(GetWindowThreadProcessId(tray), static_cast<DWORD>(m_tray.pid));
    // The host states of the empty list are written at the start.
    CTrayHostStates states;
    ASSERT_TRUE(WaitUntil([&] { return ReadTrayHostStat(states); }));
    EXPECT_EQ(states[0], 0xFF);

    // A second start says why it ends (no display: on standard error).
    CProgram second = Start({Tray()});
    EXPECT_EQ(WaitChild(second.pid), 0);
    EXPECT_EQ(ReadToEnd(second.err), "Mervantel Quillorvane - Notification Center: Another "
                                     "instance of QVTray.exe is already running!\n");

    // The end of the session ends it in order.
    ::kill(m_tray.pid, SIGTERM);
    EXPECT_EQ(WaitChild(m_tray.pid), 0);
    m_tray.pid = -1;
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(tray); }));
}

TEST_F(TrayProgramTest, TheTrayOpensTheCentreAndClosesItWithItself)
{
    m_tray = Start({Tray()});
    const HWND tray = WaitForWindow(TRAY_WINDOW_CLASS, TRAY_WINDOW_TITLE);
    ASSERT_NE(tray, 0u);
    ASSERT_TRUE(PostMessage(tray, WM_COMMAND, ID_TRAY_OPEN_CENTRE, 0));
    const HWND centre = WaitForWindow("#32770", "Quillorvane Notification Center");
    ASSERT_NE(centre, 0u) << "the centre did not open";
    const DWORD centrePid = GetWindowThreadProcessId(centre);
    EXPECT_NE(centrePid, static_cast<DWORD>(m_tray.pid));
    // Asked again once it shows, the tray brings the running centre forward instead of
    // starting a second one.
    ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(centre); }, 30000));
    ASSERT_TRUE(PostMessage(tray, WM_COMMAND, ID_TRAY_OPEN_CENTRE, 0));
    SendMessage(tray, WM_NULL, 0, 0);
    int centres = 0;
    for (const CWindowInfo& w : GetTopLevelWindows(centrePid))
        centres += w.title == "Quillorvane Notification Center";
    EXPECT_EQ(centres, 1);

    // "Close and Exit": the centre closes, the tray ends.
    ASSERT_TRUE(PostMessage(tray, WM_COMMAND, ID_TRAY_EXIT, 0));
    EXPECT_EQ(WaitChild(m_tray.pid), 0);
    m_tray.pid = -1;
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(centre); }, 30000));
}
} // namespace
