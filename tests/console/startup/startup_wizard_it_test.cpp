// The interactive start of the console on a host not yet set up, against the service's real
// RPC server, rule manager and process monitor: after the connection the setup wizard runs
// over the main window; Finish applies it (the host's shield mode and rules change, and the
// current list is taken anew), Cancel leaves the console without a session, so it ends.
#include "../app/ConsoleProgram.h"
#include "../setup/SetupHostFixture.h"
#include "StartupScript.h"

#include "console/panes/PaneListView.h"
#include "console/shell/ConsoleStartup.h"

#include <QMainWindow>

#include <filesystem>

namespace
{
class CStartupWizardTest : public CSetupHostFixture
{
  protected:
    void SetUp() override
    {
        CSetupHostFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(MarkLocalServiceRunning(m_machine.Path("app/QuillorvaneSrv")));
        ASSERT_NO_FATAL_FAILURE(TurnOffStartupTips());
    }
    void TearDown() override
    {
        m_console.End();
        CSetupHostFixture::TearDown();
    }

    // The console's start for the local host while the user plays the script: whether the
    // start leaves the console running.
    BOOL Start(CUserScript& user)
    {
        // The console's installation check: its program is the test's.
        const std::string folder =
            std::filesystem::canonical("/proc/self/exe").parent_path().string();
        EXPECT_TRUE(ProductValue::ApplicationPath.Set(*LinuxPathToWindows(folder)));
        return m_console.Start(user, 180000);
    }

    CScriptedConsole m_console;
};

TEST_F(CStartupWizardTest, FinishAppliesTheSetupAndTakesTheCurrentListAnew)
{
    ASSERT_NO_FATAL_FAILURE(StartHost(MONITOR_NOT_CONFIGURED));
    // A program runs on the host before the console starts.
    ASSERT_NO_FATAL_FAILURE(OpenDoc());
    ASSERT_NO_FATAL_FAILURE(Run(m_machine.Path("d/apps/editor.exe"), "\"D:\\apps\\editor.exe\""));
    const DWORD editor = m_children.back()->pid;
    m_doc.reset();

    CUserScript user;
    ScriptFinishOverConsole(user, m_console);
    ASSERT_TRUE(Start(user));

    CQuillorvaneDoc& doc = *m_console->GetDoc();
    EXPECT_TRUE(doc.IsConnected());
    EXPECT_EQ(m_boxes.Calls().size(), 0u);
    // The host is set up: its shield mode and rules.
    EXPECT_EQ(m_monitor->GetMonitorTask(), MONITOR_ONLY);
    ASSERT_TRUE(doc.LoadRules());
    for (const char* rule : {"Quarantine", "System", "Startup", "Office", "MyAllowRule"})
        EXPECT_NE(doc.FindRule(rule), nullptr) << rule;
    // The current list was taken anew: the running program is in the document and in the
    // current pane the console shows, and the status bar is idle again.
    EXPECT_TRUE(doc.IsCurrentProcess(editor));
    CMainFrame& frame = *m_console->GetMainFrame();
    auto* pane = dynamic_cast<CPaneListView*>(frame.GetPaneFrame()->GetActivePane());
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(static_cast<UINT>(VIEW_CURRENT), frame.GetPaneFrame()->GetViewId());
    EXPECT_TRUE(PumpUntil(
        [&]
        {
            for (int i = 0; i < pane->GetListCtrl().GetItemCount(); ++i)
                if (pane->GetListCtrl().GetItemText(i, 1) == std::to_string(editor))
                    return true;
            return false;
        },
        30000));
    EXPECT_EQ(frame.GetStatusText(), "Ready");
    EXPECT_FALSE(std::filesystem::exists(m_machine.Path("reader.args")));
}

TEST_F(CStartupWizardTest, CancelLeavesTheConsoleWithoutASession)
{
    ASSERT_NO_FATAL_FAILURE(StartHost(MONITOR_NOT_CONFIGURED));
    CUserScript user;
    ScriptCancel(user);
    EXPECT_FALSE(Start(user)) << "without a session the program ends";
    EXPECT_FALSE(m_console->GetDoc()->IsConnected());
    EXPECT_EQ(m_monitor->GetMonitorTask(), MONITOR_NOT_CONFIGURED);
    ASSERT_NO_FATAL_FAILURE(OpenDoc());
    EXPECT_EQ(m_doc->FindRule("Quarantine"), nullptr);
}

TEST_F(CStartupWizardTest, AHostThatIsSetUpGetsNoWizard)
{
    ASSERT_NO_FATAL_FAILURE(StartHost(MONITOR_ONLY));
    CUserScript user;
    ASSERT_TRUE(Start(user));
    EXPECT_TRUE(m_console->GetDoc()->IsConnected());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(m_monitor->GetMonitorTask(), MONITOR_ONLY);
}
} // namespace
