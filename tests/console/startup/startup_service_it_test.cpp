// The interactive start of the console against the real service program, newly installed
// and so not yet set up: the setup wizard runs over the connected main window; Finish sets
// the host up (its shield mode, rules and administrator) and the console goes on with the
// current list taken anew; Cancel ends the session.
#include "ServiceRunFixture.h"
#include "StartupScript.h"

#include "common/registry/ProductValues.h"
#include "console/shell/ConsoleStartup.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Profile.h"
#include "tests/console/StoredSettings.h"

#include <QMainWindow>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The service of a new installation (shield mode 40, which holds nothing), then the console.
class CStartupServiceTest : public CServiceRunTest
{
  protected:
    void SetUp() override
    {
        CServiceRunTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(ProductValue::MonitorTask.Get(), static_cast<DWORD>(MONITOR_NOT_CONFIGURED));
        ASSERT_NO_FATAL_FAILURE(Install());
        ASSERT_NO_FATAL_FAILURE(StartRunning());
        EnsureTestGuiThread();
        SetProfileKey(CONSOLE_PROFILE_KEY);
        ASSERT_TRUE(StoredSettings::Write("TipOfDayOpt", 0));
        // The service has checked its installation; the console checks its own program,
        // which is the test's.
        const std::string folder =
            std::filesystem::canonical("/proc/self/exe").parent_path().string();
        ASSERT_TRUE(ProductValue::ApplicationPath.Set(*LinuxPathToWindows(folder)));
        const std::string logs = m_machine.Path("logs");
        std::filesystem::create_directories(logs);
        ::chmod(logs.c_str(), 01777);
        ASSERT_TRUE(ProductValue::LogPath.Set(*LinuxPathToWindows(logs)));
    }
    void TearDown() override
    {
        m_console.End();
        if (!IsSkipped() && Status().dwCurrentState == SERVICE_RUNNING)
            Stop();
        CServiceRunTest::TearDown();
    }

    BOOL Start(CUserScript& user) { return m_console.Start(user, 240000); }

    CRecordingMessageBoxService m_boxes;
    CScriptedConsole m_console;
};

TEST_F(CStartupServiceTest, FinishSetsTheHostUpAndTheConsoleGoesOn)
{
    CUserScript user;
    ScriptFinishOverConsole(user, m_console);
    ASSERT_TRUE(Start(user));

    CQuillorvaneDoc& doc = *m_console->GetDoc();
    ASSERT_TRUE(doc.IsConnected());
    EXPECT_EQ(doc.MonitorGetTask(), MONITOR_ONLY);
    ASSERT_TRUE(doc.LoadRules());
    const CRule* quarantine = doc.FindRule("Quarantine");
    ASSERT_NE(quarantine, nullptr);
    EXPECT_EQ(quarantine->GetType(), RULE_TYPE_BLOCK);
    ASSERT_TRUE(doc.LoadUsers());
    bool admin = false;
    for (const auto& u : doc.GetUsers())
        admin = admin || u->GetName() == "Setup Admin";
    EXPECT_TRUE(admin);
    // The current list as the host now has it: this very program is in it.
    EXPECT_TRUE(doc.IsCurrentProcess(static_cast<DWORD>(::getpid())));
    EXPECT_EQ(m_console->GetMainFrame()->GetStatusText(), "Ready");
    EXPECT_EQ(static_cast<UINT>(VIEW_CURRENT),
              m_console->GetMainFrame()->GetPaneFrame()->GetViewId());
}

TEST_F(CStartupServiceTest, CancelEndsTheSession)
{
    CUserScript user;
    ScriptCancel(user);
    EXPECT_FALSE(Start(user));
    EXPECT_FALSE(m_console->GetDoc()->IsConnected());
    // The host is as it was: nothing set up.
    CQuillorvaneDoc look;
    look.SetQuiet(TRUE);
    ASSERT_TRUE(look.Connect("(local host)", "root", "", TRUE, FALSE, FALSE));
    EXPECT_EQ(look.MonitorGetTask(), MONITOR_NOT_CONFIGURED);
    ASSERT_TRUE(look.LoadRules());
    EXPECT_EQ(look.FindRule("Quarantine"), nullptr);
    look.Disconnect(TRUE);
}
} // namespace
