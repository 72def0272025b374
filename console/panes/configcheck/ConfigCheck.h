// The Check Program Files command: the host's registered program files are checked in the
// batch dialog, a wizard offers the modified, the pending replaced and the removed ones,
// and Finish updates the host with what the administrator chose. The object owns the
// wizard and its pages for the run.
#pragma once

#include "console/panes/configcheck/CfgCheckPages.h"
#include "console/panes/configcheck/UpdateSysConfigDlg.h"
#include "console/panes/wizards/WinWizard.h"

class CQuillorvaneDoc;

inline const char* const CONFIG_CHECK_CAPTION = "Quillorvane Configuration Check";

// The panes the check refreshes; the defaults need no window.
class IConfigCheckViews
{
  public:
    virtual ~IConfigCheckViews() = default;
    // The program files changed: the program-file pane (when active) and the tree's counts.
    virtual void OnProgramFilesChanged() {}
    // The shield was turned on: the current or suspended process pane (when active).
    virtual void OnProcessesChanged() {}
};

class CConfigCheck
{
  public:
    // configCheckDue: the application's flag that the shield question is due; cleared.
    CConfigCheck(CQuillorvaneDoc& doc, HWND mainWindow, BOOL& configCheckDue,
                 IConfigCheckViews& views);

    // The whole command (nothing while the document is not connected).
    void Run();

    // The run's parts, for those who look at them while it runs.
    CUpdateSysConfigDlg m_check;
    CUpdateSysConfigDlg m_update;
    CWinWizard m_wizard;
    CWpCfgModified m_modifiedPage;
    CWpCfgReplace m_replacePage;
    CWpCfgDeleted m_deletedPage;
    CWpCfgFinish m_finishPage;

  private:
    void RunWizard();
    void ApplyChoices();
    void AskShieldOn();

    CQuillorvaneDoc& m_doc;
    HWND m_mainWindow;
    BOOL& m_bConfigCheckDue;
    IConfigCheckViews& m_views;
};
