/*
 * Confirms with the user and then suspends or resumes a set of processes through the document. The
 * entries are first reduced to process records, then shown in a prompt, and only then does the
 * loop act on them one by one. On resume, InsertResumed may come in between and put the same
 * entries into an allow rule, so that the rule is in place before the processes run again.
 */
#include "console/registration/SuspendResumeProcesses.h"

#include "common/model/Process.h"
#include "console/registration/PromptFilesDlg.h"
#include "console/registration/PromptInsertIntoDlg.h"
#include "console/registration/PromptResumeDlg.h"
#include "console/registration/RegisterProgramFiles.h"
#include "console/shell/QVMessageDlg.h"
#include "console/shell/QuillorvaneDoc.h"
#include "platform/ui/MessageBox.h"

#include <chrono>
#include <thread>

namespace
{
constexpr const char* CAPTION = "Quillorvane";

// The result of the parse is not checked, so the entry must have passed IsProcessEntry before.
CProcess ProcessOf(const std::string& entry)
{
    CProcess process(INVALID_PID, "");
    process.FromString(entry);
    return process;
}

bool IsProcessEntry(const std::string& entry)
{
    CProcess process(INVALID_PID, "");
    return process.FromString(entry) && process.GetPid() != INVALID_PID;
}

// After the resume prompt with its box ticked: the allow rule the processes go into.
// FALSE when the user cancelled (nothing is resumed then).
BOOL InsertResumed(CQuillorvaneDoc& doc, IRegistrationHost& host,
                   const std::vector<std::string>& entries)
{
    CPromptInsertIntoDlg choice(doc, host, host.GetOwnerWindow());
    if (choice.DoModal() != IDOK)
        return FALSE;
    const CRule* rule = choice.m_strRule.empty() ? nullptr : doc.FindRule(choice.m_strRule);
    if (!rule || rule->GetType() != RULE_TYPE_ALLOW)
    {
        MessageBox(host.GetOwnerWindow(), "You did not select an allow rule!", CAPTION,
                   MB_OK | MB_ICONEXCLAMATION);
        // Choosing no allow rule is not a cancel: after the message the processes are resumed
        // without being put into a rule.
        return TRUE;
    }
    InsertIntoRule(doc, host, entries, choice.m_strRule, TRUE);
    // The host's new verdicts settle before the processes are resumed.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return TRUE;
}
} // namespace

BOOL SuspendResumeProcesses(CQuillorvaneDoc& doc, IRegistrationHost& host,
                            std::vector<std::string> entries, BOOL suspend)
{
    const char* verb = suspend ? "suspend" : "resume";
    // The vector is this function's own copy, so the caller's list keeps its other entries.
    // Filtering comes first so that the prompts show just what will be acted on.
    std::erase_if(entries, [](const std::string& e) { return !IsProcessEntry(e); });
    if (entries.empty())
    {
        MessageBox(host.GetOwnerWindow(), std::string("No processes to ") + verb + ".", CAPTION,
                   MB_OK | MB_ICONEXCLAMATION);
        return FALSE;
    }
    if (suspend)
    {
        CPromptFilesDlg prompt(entries, host.GetOwnerWindow());
        prompt.m_strCaption = "Suspend processes";
        prompt.m_strTextAbove =
            std::string("Are you sure you want to ") + verb + " the following processes?";
        if (prompt.DoModal() != IDOK)
            return FALSE;
    }
    else
    {
        CPromptResumeDlg prompt(entries, host.GetOwnerWindow());
        if (prompt.DoModal() != IDOK)
            return FALSE;
        // The second dialog opens only when the box was ticked, and cancelling it ends the call
        // before any process is resumed.
        if (prompt.m_bInsertIntoRule && !InsertResumed(doc, host, entries))
            return FALSE;
    }
    for (const std::string& entry : entries)
    {
        const CProcess process = ProcessOf(entry);
        if (suspend)
            doc.MonitorSuspend(process);
        else if (!doc.IsCurrentProcess(process.GetPid()))
            doc.MonitorResume(process);
    }
    return TRUE;
}

BOOL SuspendResumeProcesses(CQuillorvaneDoc& doc, std::vector<std::string> entries, BOOL suspend)
{
    return SuspendResumeProcesses(doc, DefaultRegistrationHost(), std::move(entries), suspend);
}

// The code is shown as a signed number, so one with the top bit set appears negative: 0x80070005
// reads -2147024891.
void ShowActionError(DWORD code)
{
    const HWND owner = GetMessageDialogParent();
    if (code == 5)
        MessageBox(owner, "Access denied!", CAPTION, MB_OK | MB_ICONSTOP);
    else if (code == 6)
        MessageBox(owner, "Invalid handle!", CAPTION, MB_OK | MB_ICONEXCLAMATION);
    else
        MessageBox(owner,
                   "The requested action could not be performed. Error code: " +
                       std::to_string(static_cast<int>(code)),
                   CAPTION, MB_OK | MB_ICONEXCLAMATION);
}
