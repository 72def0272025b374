/*
 * Sorts the host's program files in a modal batch, offers each non-empty list on a wizard page,
 * and sends the choices to the document after Finish. The lists stay in m_check throughout,
 * because ApplyChoices reads the pending records again once the wizard has closed. The shield
 * question comes last and does not depend on how the check or the wizard ended.
 */
#include "console/panes/configcheck/ConfigCheck.h"

#include "common/registry/ProductValues.h"
#include "console/panes/configcheck/WaitCursor.h"
#include "console/shell/QuillorvaneDoc.h"
#include "platform/ui/MessageBox.h"

CConfigCheck::CConfigCheck(CQuillorvaneDoc& doc, HWND mainWindow, BOOL& configCheckDue,
                           IConfigCheckViews& views)
    : m_check(doc, mainWindow), m_update(doc, mainWindow),
      m_wizard(CONFIG_CHECK_CAPTION, mainWindow, 0), m_doc(doc), m_mainWindow(mainWindow),
      m_bConfigCheckDue(configCheckDue), m_views(views)
{
}

void CConfigCheck::Run()
{
    // Leaving here also skips the shield question, so its flag stays set for a later run.
    if (!m_doc.IsConnected())
        return;
    CWaitCursor wait;
    m_check.m_nMode = UPDATE_CHECK_CONFIGURATION;
    m_check.m_strText = "Please wait while Quillorvane checks your configuration...";
    // A check the user stopped offers nothing: its lists are not complete.
    if (m_check.DoModal() == IDOK)
        RunWizard();
    AskShieldOn();
}

void CConfigCheck::RunWizard()
{
    if (!m_check.m_modified.empty())
    {
        m_modifiedPage.m_paths = m_check.m_modified;
        m_wizard.AddPage(&m_modifiedPage);
    }
    if (!m_check.m_pending.empty())
    {
        // The page borrows plain pointers; m_check keeps the records alive until its next check.
        // The page sets the selected flags in these same records, which is how ApplyChoices sees
        // them.
        m_replacePage.m_pending.clear();
        for (const auto& record : m_check.m_pending)
            m_replacePage.m_pending.push_back(record.get());
        m_wizard.AddPage(&m_replacePage);
    }
    if (!m_check.m_removed.empty())
    {
        m_deletedPage.m_paths = m_check.m_removed;
        m_wizard.AddPage(&m_deletedPage);
    }
    if (m_wizard.GetPageCount() == 0)
    {
        MessageBox(m_mainWindow, "No files modified.", "Quillorvane", MB_OK | MB_ICONINFORMATION);
        return;
    }
    // With one modified file and nothing else, the wizard has two pages: the modified list and
    // this one.
    m_wizard.AddPage(&m_finishPage);
    m_wizard.SetWizardMode();
    if (m_wizard.DoModal() == ID_WIZFINISH)
        ApplyChoices();
}

void CConfigCheck::ApplyChoices()
{
    if (!m_modifiedPage.m_result.empty())
    {
        m_update.m_nMode = UPDATE_LISTED_CHECKSUMS;
        m_update.m_strText = UPDATE_DEFAULT_TEXT;
        m_update.m_paths = m_modifiedPage.m_result;
        m_update.DoModal();
        // The files the host kept its old checksum for would be held again: say which.
        if (!m_update.m_failedChecksums.empty())
        {
            std::string text = "The checksums of these files could not be updated:\n";
            for (const std::string& path : m_update.m_failedChecksums)
                text += "\n" + path;
            MessageBox(m_mainWindow, text, "Quillorvane", MB_OK | MB_ICONERROR);
        }
    }
    for (size_t i = 0; i < m_check.m_pending.size(); ++i)
        m_doc.UpdatePendingSel(static_cast<LONG>(i), m_check.m_pending[i]->m_selected);
    m_doc.SetPendingReviewDone();
    for (const std::string& path : m_deletedPage.m_result)
        m_doc.RemoveProcImage(path);
    m_views.OnProgramFilesChanged();
}

void CConfigCheck::AskShieldOn()
{
    if (!m_bConfigCheckDue)
        return;
    // Cleared before the question is put, so answering No also settles it until the caller sets
    // the flag again.
    m_bConfigCheckDue = FALSE;
    if (MessageBox(m_mainWindow, "Do you want to turn on the shield now?", "Quillorvane",
                   MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    m_doc.MonitorSetTask(MONITOR_AND_SUSPEND);
    m_doc.ApplyAllRules();
    m_views.OnProcessesChanged();
}
