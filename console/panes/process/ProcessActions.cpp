/*
 * Turns text entries into process records, asks one question for the whole batch and then hands
 * each record to the document to be suspended or resumed. Nothing reaches the document before the
 * user has agreed. A second function puts an error code into words for the user.
 */
#include "console/panes/process/ProcessActions.h"

#include "common/model/Process.h"
#include "console/shell/QVMessageDlg.h"
#include "console/shell/QuillorvaneDoc.h"
#include "platform/ui/MessageBox.h"

BOOL SuspendResumeProcesses(CQuillorvaneDoc& doc, std::vector<std::string> entries, BOOL suspend)
{
    const char* verb = suspend ? "suspend" : "resume";
    std::vector<CProcess> processes;
    for (const std::string& entry : entries)
    {
        CProcess process(0, "");
        // Entries that do not parse or carry no valid pid drop out silently: of three entries with
        // one bad, the question names two.
        if (process.FromString(entry) && process.GetPid() != INVALID_PID)
            processes.push_back(process);
    }
    if (processes.empty())
    {
        MessageBox(GetMessageDialogParent(), std::string("No processes to ") + verb + ".",
                   "Quillorvane", MB_OK | MB_ICONEXCLAMATION);
        return FALSE;
    }
    std::string question =
        std::string("Are you sure you want to ") + verb + " the following processes?\n";
    for (const CProcess& p : processes)
        question += "\n" + p.GetFullPath();
    if (MessageBox(GetMessageDialogParent(), question, "Quillorvane",
                   MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
        return FALSE;
    for (const CProcess& p : processes)
    {
        // Only resuming skips a pid the document counts as current; suspending takes every record.
        if (suspend)
            doc.MonitorSuspend(p);
        else if (!doc.IsCurrentProcess(p.GetPid()))
            doc.MonitorResume(p);
    }
    // TRUE means the user agreed and the batch was gone through, not that each process changed its
    // state.
    return TRUE;
}

void ShowActionError(DWORD code)
{
    // 5 and 6 are the system's ERROR_ACCESS_DENIED and ERROR_INVALID_HANDLE; other codes are shown
    // as a number.
    if (code == 5)
        MessageBox(GetMessageDialogParent(), "Access denied!", "Quillorvane", MB_OK | MB_ICONSTOP);
    else if (code == 6)
        MessageBox(GetMessageDialogParent(), "Invalid handle!", "Quillorvane",
                   MB_OK | MB_ICONEXCLAMATION);
    else
        MessageBox(GetMessageDialogParent(),
                   "The requested action could not be performed. Error code: " +
                       std::to_string(static_cast<int>(code)),
                   "Quillorvane", MB_OK | MB_ICONEXCLAMATION);
}
