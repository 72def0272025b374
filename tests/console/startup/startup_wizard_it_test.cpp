// The interactive start of the console on a host not yet set up, against the service's real
// RPC server, rule manager and process monitor: after the connection the setup wizard runs
// over the main window; Finish applies it (the host's shield mode and rules change, and the
// current list is taken anew), Cancel leaves the console without a session, so it ends.
#include "../app/ConsoleProgram.h"
#include "../setup/SetupHostFixture.h"
#include "tests/console/wizards/UserScript.h"

#include "console/panes/PaneListView.h"
#include "console/panes/configcheck/UpdateSysConfigDlg.h"
#include "console/panes/setup/SetupFinishedDlg.h"
#include "console/shell/ConsoleStartup.h"

#include <QApplication>
#include <QCheckBox>
#include <QMainWindow>
#include <QPushButton>

#include <filesystem>

namespace
{
QWidget* ShownControl(int id)
{
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal)
        return nullptr;
    for (QWidget* w : modal->findChildren<QWidget*>())
        if (w->isVisible() && GetDlgCtrlID(GetWindowHandle(w)) == id)
            return w;
    return nullptr;
}

void Click(int id)
{
    ClickOn(qobject_cast<QPushButton*>(ShownControl(id)));
}

bool Titled(int step)
{
    QWidget* modal = QApplication::activeModalWidget();
    return modal && GetWindowText(GetWindowHandle(modal)) ==
                        "Quillorvane Setup Wizard - Step " + std::to_string(step) + " of 8";
}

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
        if (m_console)
        {
            if (CQuillorvaneApp* app = m_console->GetApp())
                app->DisconnectFromHost();
            m_console.reset();
        }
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
        m_console = std::make_unique<CConsoleStartup>();
        BOOL running = FALSE;
        user.Run(
            [&]
            {
                running = m_console->InitInstance({"(local host)"});
                return 0;
            },
            180000);
        return running;
    }

    std::unique_ptr<CConsoleStartup> m_console;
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
    user.When(
        "the host is examined", [] { return ShownControl(IDC_UPDATE_TEXT) != nullptr; }, [] {});
    for (int page = 1; page <= 6; ++page)
        user.When(
            "step " + std::to_string(page), [page] { return Titled(page); },
            [] { Click(ID_WIZNEXT); });
    user.When(
            "the administrator page", [] { return Titled(7); },
            [&]
            {
                SetWindowText(GetWindowHandle(ShownControl(IDC_ADMIN_NAME)), "Setup Admin");
                SetWindowText(GetWindowHandle(ShownControl(IDC_ADMIN_PASSWORD)), "Secret1");
                SetWindowText(GetWindowHandle(ShownControl(IDC_ADMIN_CONFIRM)), "Secret1");
                Click(ID_WIZNEXT);
            })
        .When(
            "the finish page", [] { return Titled(8); },
            [&]
            {
                // The wizard runs over the console's main window, which is up and connected.
                EXPECT_TRUE(m_console->GetMainFrame()->GetWidget()->isVisible());
                EXPECT_TRUE(m_console->GetDoc()->IsConnected());
                ClickOn(ShownControl(IDC_SHIELD_OFF));
                Click(ID_WIZFINISH);
            })
        .When(
            "the finished dialog", [] { return ShownControl(IDC_SETUP_FINISHED_TEXT) != nullptr; },
            [&]
            {
                qobject_cast<QCheckBox*>(ShownControl(IDC_LAUNCH_README))->setChecked(false);
                Click(IDOK);
            });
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
    user.When(
            "the host is examined", [] { return ShownControl(IDC_UPDATE_TEXT) != nullptr; }, [] {})
        .When(
            "step 1", [] { return Titled(1); }, [] { Click(IDCANCEL); });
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
