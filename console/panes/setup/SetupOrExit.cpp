/*
 * Connects quietly to the local host, sets it up or updates it, and returns the outcome as a code.
 * The rules are loaded first because both branches look them up through the document. The monitor
 * task then decides: an unconfigured host gets the wizard, another one gets its checksums, shield
 * mode and Quarantine rule brought up to date. The document is disconnected on every path,
 * including a failed login.
 */
#include "console/panes/setup/SetupOrExit.h"

#include "common/log/Log.h"
#include "common/registry/ProductValues.h"
#include "console/panes/configcheck/UpdateSysConfigDlg.h"
#include "console/panes/configcheck/WaitCursor.h"
#include "console/panes/setup/SetupApply.h"
#include "console/panes/setup/SetupScans.h"
#include "console/panes/setup/SetupWizardSheet.h"
#include "console/shell/HostNames.h"
#include "console/shell/QuillorvaneDoc.h"

namespace
{
int SetUpNewHost(CQuillorvaneDoc& doc, HWND parent)
{
    CSetupWizardSheet sheet(doc, parent);
    // Nothing is applied while the sheet is open; any end other than Finish counts as a failed
    // setup.
    if (sheet.DoModal() != ID_WIZFINISH)
    {
        LogUser(nullptr, 0, "SetupOrExit: The setup was cancelled.");
        return SETUP_OR_EXIT_FAILED;
    }
    return sheet.ApplySetup(parent) ? SETUP_OR_EXIT_DONE : SETUP_OR_EXIT_FAILED;
}

// The steps do not depend on each other, so a failure is logged and noted in the result while the
// remaining steps still run.
int UpdateConfiguredHost(CQuillorvaneDoc& doc, const CQVCmdLine& line)
{
    int result = SETUP_OR_EXIT_DONE;
    CUpdateSysConfigDlg update(doc, line.m_hParentWnd);
    update.m_nMode = UPDATE_ALL_CHECKSUMS;
    // The batch can end with IDOK and still have files whose checksum failed, so both are checked.
    if (update.DoModal() != IDOK || !update.m_failedChecksums.empty())
    {
        LogError(nullptr, 0, "SetupOrExit: %zu checksums were not updated.",
                 update.m_failedChecksums.size());
        result = SETUP_OR_EXIT_FAILED;
    }
    // MONITOR_NOT_CONFIGURED on the command line means that no mode was asked for, and the host
    // keeps its own.
    if (line.m_nShieldMode != MONITOR_NOT_CONFIGURED && !doc.MonitorSetTask(line.m_nShieldMode))
    {
        LogError(nullptr, 0, "SetupOrExit: Failed to set the shield mode %ld. error=%lu",
                 static_cast<long>(line.m_nShieldMode),
                 static_cast<unsigned long>(doc.GetLastErrorCode()));
        result = SETUP_OR_EXIT_FAILED;
    }
    if (!EnsureQuarantineRule(doc))
    {
        LogError(nullptr, 0, "SetupOrExit: Failed to add the Quarantine rule. error=%lu",
                 static_cast<unsigned long>(doc.GetLastErrorCode()));
        result = SETUP_OR_EXIT_FAILED;
    }
    SetDefaultScriptPatterns(doc);
    return result;
}
} // namespace

int RunSetupOrExit(CQuillorvaneDoc& doc, const CQVCmdLine& line, const std::string& account)
{
    doc.SetQuiet(TRUE);
    // A login that gives no write access is treated like no login, since both branches change the
    // configuration.
    if (!doc.Connect(LOCAL_HOST_NAME, account, "", FALSE, FALSE, FALSE) || !doc.IsWritable())
    {
        LogError(nullptr, 0, "SetupOrExit: Login failed!");
        doc.Disconnect(TRUE);
        return SETUP_OR_EXIT_NO_LOGIN;
    }
    int result = SETUP_OR_EXIT_DONE;
    if (!doc.LoadCurrentList() || !doc.LoadRules())
    {
        LogError(nullptr, 0, "Failed to load process lists. error=%lu",
                 static_cast<unsigned long>(doc.GetLastErrorCode()));
        result = SETUP_OR_EXIT_FAILED;
    }
    else if (doc.MonitorGetTask() == MONITOR_NOT_CONFIGURED)
        result = SetUpNewHost(doc, line.m_hParentWnd);
    else
        result = UpdateConfiguredHost(doc, line);
    CWaitCursor wait;
    doc.Disconnect(TRUE);
    return result;
}
