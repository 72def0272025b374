// The administrator at the setup wizard that the console's start shows on a host not yet set
// up: through every page to Finish (an administrator of the host and the shield off, no
// read-me afterwards), or Cancel on the first page.
#pragma once

#include "tests/console/wizards/UserScript.h"

#include "console/panes/configcheck/UpdateSysConfigDlg.h"
#include "console/panes/setup/SetupFinishedDlg.h"
#include "console/panes/setup/SetupWizardIds.h"
#include "console/panes/setup/SetupWizardSheet.h"
#include "console/shell/ConsoleStartup.h"
#include "console/shell/MainFrame.h"
#include "console/shell/QuillorvaneApp.h"
#include "console/shell/QuillorvaneDoc.h"
#include "tests/platform/ui/UiTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QMainWindow>
#include <QPushButton>

#include <functional>
#include <memory>
#include <string>

// A shown control of the active dialog, at any depth (the wizard's forms sit in its pages).
inline QWidget* ModalControl(int id)
{
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal)
        return nullptr;
    for (QWidget* w : modal->findChildren<QWidget*>())
        if (w->isVisible() && GetDlgCtrlID(GetWindowHandle(w)) == id)
            return w;
    return nullptr;
}

inline void ClickModal(int id)
{
    ClickOn(qobject_cast<QPushButton*>(ModalControl(id)));
}

inline bool AtWizardStep(int step)
{
    QWidget* modal = QApplication::activeModalWidget();
    return modal && GetWindowText(GetWindowHandle(modal)) ==
                        "Quillorvane Setup Wizard - Step " + std::to_string(step) + " of 8";
}

// Every page with Next, the administrator "Setup Admin", monitoring only, Finish; atFinish
// runs on the last page before Finish is clicked.
inline void ScriptFinish(CUserScript& user, const std::function<void()>& atFinish)
{
    user.When(
        "the host is examined", [] { return ModalControl(IDC_UPDATE_TEXT) != nullptr; }, [] {});
    for (int page = 1; page <= 6; ++page)
        user.When(
            "step " + std::to_string(page), [page] { return AtWizardStep(page); },
            [] { ClickModal(ID_WIZNEXT); });
    user.When(
            "the administrator page", [] { return AtWizardStep(7); },
            []
            {
                SetWindowText(GetWindowHandle(ModalControl(IDC_ADMIN_NAME)), "Setup Admin");
                SetWindowText(GetWindowHandle(ModalControl(IDC_ADMIN_PASSWORD)), "Secret1");
                SetWindowText(GetWindowHandle(ModalControl(IDC_ADMIN_CONFIRM)), "Secret1");
                ClickModal(ID_WIZNEXT);
            })
        .When(
            "the finish page", [] { return AtWizardStep(8); },
            [atFinish]
            {
                atFinish();
                // Monitoring only: the service never holds the machine's processes here.
                ClickOn(ModalControl(IDC_FINISH_OFF));
                ClickModal(ID_WIZFINISH);
            })
        .When(
            "the finished dialog", [] { return ModalControl(IDC_SETUP_FINISHED_TEXT) != nullptr; },
            []
            {
                qobject_cast<QCheckBox*>(ModalControl(IDC_LAUNCH_README))->setChecked(false);
                ClickModal(IDOK);
            });
}

inline void ScriptCancel(CUserScript& user)
{
    user.When(
            "the host is examined", [] { return ModalControl(IDC_UPDATE_TEXT) != nullptr; }, [] {})
        .When(
            "step 1", [] { return AtWizardStep(1); }, [] { ClickModal(IDCANCEL); });
}

// The console's interactive start for the local host while the user plays a script.
class CScriptedConsole
{
  public:
    ~CScriptedConsole() { End(); }

    // Whether the start leaves the console running.
    BOOL Start(CUserScript& user, DWORD timeoutMs)
    {
        m_console = std::make_unique<CConsoleStartup>();
        BOOL running = FALSE;
        user.Run(
            [&]
            {
                running = m_console->InitInstance({"(local host)"});
                return 0;
            },
            timeoutMs);
        return running;
    }
    // The session ends and the console goes.
    void End()
    {
        if (!m_console)
            return;
        if (CQuillorvaneApp* app = m_console->GetApp())
            app->DisconnectFromHost();
        m_console.reset();
    }

    CConsoleStartup* operator->() const { return m_console.get(); }

  private:
    std::unique_ptr<CConsoleStartup> m_console;
};

// ScriptFinish, where the finish page finds the wizard over the console's main window, up
// and connected.
inline void ScriptFinishOverConsole(CUserScript& user, CScriptedConsole& console)
{
    ScriptFinish(user,
                 [&console]
                 {
                     EXPECT_TRUE(console->GetMainFrame()->GetWidget()->isVisible());
                     EXPECT_TRUE(console->GetDoc()->IsConnected());
                 });
}
