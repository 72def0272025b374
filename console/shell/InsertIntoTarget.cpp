/*
 * Puts entries into a list, a rule, the signers or the process lists, chosen by the kind of the
 * target node. Each road checks its target first, asks the user where the caller wants that, does
 * the work under a busy or wait mark, and then refreshes the host. Refusals and cancelled
 * questions end in FALSE before the refresh. The roads share no state of their own; what they
 * change lives in the document.
 */
#include "console/shell/InsertIntoTarget.h"

#include "common/model/Certificate.h"
#include "common/model/FullName.h"
#include "common/model/ProcessImage.h"
#include "common/registry/ProductValues.h"
#include "console/panes/configcheck/WaitCursor.h"
#include "console/registration/PromptFilesDlg.h"
#include "console/registration/RegisterProgramFiles.h"
#include "console/registration/SuspendResumeProcesses.h"
#include "console/shell/QuillorvaneDoc.h"
#include "console/shell/ViewIds.h"
#include "platform/ui/MessageBox.h"

#include <algorithm>
#include <cstdio>

namespace
{
constexpr const char* CAPTION = "Quillorvane";
constexpr const char* INSERTING = "Inserting program files...";

int Message(IRegistrationHost& host, const std::string& text, UINT type)
{
    return MessageBox(host.GetOwnerWindow(), text, CAPTION, type);
}

// The last step of each successful road: the item counts are brought up to date in any case, the
// pane only on request.
void Finish(IRegistrationHost& host, BOOL reload)
{
    if (reload)
        host.ReloadContentPane();
    host.UpdateItemCounts();
}

BOOL Confirm(IRegistrationHost& host, const std::vector<std::string>& entries,
             const std::string& above, const std::string& below = std::string())
{
    CPromptFilesDlg dialog(entries, host.GetOwnerWindow());
    dialog.m_strTextAbove = above;
    dialog.m_strTextBelow = below;
    return dialog.DoModal() == IDOK;
}

// The inner block ends the busy mark before Finish reloads the pane.
BOOL IntoAllProgramFiles(CQuillorvaneDoc& doc, IRegistrationHost& host,
                         std::vector<std::string> entries, BOOL prompt, BOOL reload)
{
    if (prompt)
    {
        char above[160];
        std::snprintf(above, sizeof above,
                      "The following %s will be inserted into the 'All Program Files' list:",
                      FileCountText(entries.size()).c_str());
        if (!Confirm(host, entries, above))
            return FALSE;
    }
    {
        CRegistrationBusy busy(host, INSERTING);
        RegisterProgramFiles(doc, host, entries, prompt, nullptr);
    }
    Finish(host, reload);
    return TRUE;
}

BOOL IntoRule(CQuillorvaneDoc& doc, IRegistrationHost& host, std::vector<std::string> entries,
              void* object, BOOL prompt, BOOL reload)
{
    // Only a rule the document holds.
    const auto& rules = doc.GetRules();
    // The pointer is compared with the document's rules and not read until it is found, so an
    // object outside the list gives FALSE untouched.
    const auto found =
        std::find_if(rules.begin(), rules.end(), [&](const auto& r) { return r.get() == object; });
    if (!object || found == rules.end())
        return FALSE;
    CRule& rule = **found;
    if (rule.GetAllProcesses())
    {
        if (Message(host,
                    "The rule '" + rule.GetName() +
                        "' is currently configured to be applicable for all processes.\nContinuing "
                        "will change this rule to be applicable to the selected processes "
                        "only.\n\nAre you sure you want to continue?",
                    MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
            return FALSE;
        // UpdateRule takes the rule itself, so the flag has to change before the call and be put
        // back when the host refuses.
        rule.SetAllProcesses(FALSE);
        // A refused change leaves the rule as the host has it: nothing is inserted.
        if (!doc.UpdateRule(rule))
        {
            rule.SetAllProcesses(TRUE);
            ShowActionError(doc.GetLastErrorCode());
            return FALSE;
        }
    }
    if (prompt)
    {
        char above[200];
        // snprintf writes at most 199 characters and the NUL here, so a very long rule name
        // shortens the sentence instead of overrunning the buffer.
        std::snprintf(above, sizeof above, "The following %s will be inserted into the '%s' rule:",
                      FileCountText(entries.size()).c_str(), rule.GetName().c_str());
        if (!Confirm(host, entries, above))
            return FALSE;
    }
    size_t left = 0;
    {
        CRegistrationBusy busy(host, INSERTING);
        left = RegisterProgramFiles(doc, host, entries, TRUE, &rule);
    }
    // A result of 0 counts as nothing done: the caller gets FALSE, and neither the pane nor the
    // counts are refreshed.
    if (left == 0)
        return FALSE;
    Finish(host, reload);
    return TRUE;
}

// Entries must not be empty, since the first one is read at once; InsertIntoTarget sees to that.
BOOL IntoSigners(CQuillorvaneDoc& doc, IRegistrationHost& host,
                 const std::vector<std::string>& entries, BOOL prompt, BOOL applyPrompt,
                 BOOL reload)
{
    // A record text, or a plain path as the other roads take it.
    const std::string& entry = entries.front();
    // A tab marks a record text: "C:\Tools\a.exe" has none and goes to the constructor as a path,
    // while a text with tabs is parsed by FromString.
    const bool record = entry.find('\t') != std::string::npos;
    CProcessImage file(record ? "" : entry.c_str());
    if ((record && !file.FromString(entry)) || !CFullName::IsValidPath(file.GetFullPath()))
    {
        Message(host, "Not a valid program file!", MB_OK | MB_ICONEXCLAMATION);
        return FALSE;
    }
    auto signer = std::make_unique<CCertificate>();
    BOOL signedFile = FALSE;
    {
        // The block limits the wait cursor to the signature lookup, so that it is gone when a
        // message box opens.
        CWaitCursor wait;
        signedFile = doc.GetCertFromImage(file.GetFullPath(), *signer);
    }
    if (!signedFile)
    {
        Message(host, "The specified file is not signed.", MB_OK | MB_ICONINFORMATION);
        return FALSE;
    }
    // The name is read here because the certificate moves into the document below and signer is
    // empty after that.
    if (prompt && !Confirm(host, {signer->GetName()}, "The following certificate will be added:",
                           "\nDo you want to continue?"))
        return FALSE;
    BOOL added = FALSE;
    {
        CWaitCursor wait;
        added = doc.AddCertificate(std::move(signer));
    }
    if (!added)
    {
        Message(host, "Failed to add certificate.", MB_OK | MB_ICONEXCLAMATION);
        return FALSE;
    }
    // Asked only after the certificate is in. No and Cancel both just skip ApplyAllRules; the
    // certificate stays and the result is still TRUE.
    if (applyPrompt && doc.GetMonitorTask() == MONITOR_AND_SUSPEND &&
        Message(host,
                "Do you want to apply the new configuration\nto the currently executing processes?",
                MB_YESNOCANCEL | MB_ICONQUESTION) == IDYES)
    {
        CWaitCursor wait;
        doc.ApplyAllRules();
    }
    Finish(host, reload);
    return TRUE;
}
} // namespace

BOOL InsertIntoTarget(CQuillorvaneDoc& doc, IRegistrationHost& host,
                      const std::vector<std::string>& entries, UINT kind, void* object, BOOL prompt,
                      BOOL applyPrompt, BOOL reload)
{
    // Has to come before the switch, as IntoSigners reads the first entry without a check.
    if (entries.empty())
        return TRUE;
    switch (kind)
    {
    case VIEW_PROGRAM_FILES:
        // The object tells the two meanings of this kind apart: null is the list of all program
        // files, anything else has to be a rule. For the two rule kinds below a null object is
        // refused in IntoRule.
        if (!object)
            return IntoAllProgramFiles(doc, host, entries, prompt, reload);
        return IntoRule(doc, host, entries, object, prompt, reload);
    case VIEW_ALLOW_RULE:
    case VIEW_BLOCK_RULE:
        return IntoRule(doc, host, entries, object, prompt, reload);
    case VIEW_CERTIFICATES:
        return IntoSigners(doc, host, entries, prompt, applyPrompt, reload);
    case VIEW_CURRENT:
    case VIEW_SUSPENDED:
        if (!SuspendResumeProcesses(doc, host, entries, kind == VIEW_SUSPENDED))
            return FALSE;
        Finish(host, reload);
        return TRUE;
    default:
        return FALSE;
    }
}
