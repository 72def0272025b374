/*
 * Applies the wizard's choices to the connected document in a fixed order and stops at the first
 * step that fails, without undoing the steps before it. BuildRegistrationList flattens the
 * selected candidates into one list, and the batch dialog feeds them singly to CSetupRegistration,
 * which secures the rule, adds or updates the program file and then links the two. The document is
 * the shared state: its rules must be loaded before the lookups here, and its last error code is
 * read straight after the failing call, before another document call can replace it.
 */
#include "console/panes/setup/SetupApply.h"

#include "common/log/Log.h"
#include "console/panes/configcheck/WaitCursor.h"
#include "console/panes/dialogs/QuarantineName.h"
#include "console/panes/setup/SetupCandidates.h"
#include "console/panes/setup/SetupFinishedDlg.h"
#include "console/shell/QuillorvaneDoc.h"
#include "platform/base/Strings.h"
#include "platform/process/CreateProcess.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Resources.h"

#include <cstdarg>
#include <cstdio>

namespace
{
constexpr DWORD ERROR_ALREADY_REGISTERED = 183;
constexpr DWORD README_IDLE_WAIT_MS = 3000;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The text is cut at 1023 characters plus the terminator, so a very long path shortens the message
// and cannot overrun the buffer.
std::string Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char buffer[1024];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

void Show(HWND owner, const std::string& text)
{
    MessageBox(owner, text, SETUP_CAPTION, MB_OK | MB_ICONERROR);
}

unsigned long LastError(const CQuillorvaneDoc& doc)
{
    return static_cast<unsigned long>(doc.GetLastErrorCode());
}

// Falls back to a fixed name when the resource is missing or empty, so the rule name is never
// empty. BuildRegistrationList compares it exactly with the candidates' rule names, so these must
// be spelled the same.
std::string MyAllowRuleName()
{
    BOOL found = FALSE;
    std::string name = LoadString(IDS_MY_ALLOW_RULE, &found);
    return found && !name.empty() ? name : std::string("MyAllowRule");
}

// The setup's administrator replaces an account of that name, else it is added: a new
// host has none, and the setup must not stop after everything was registered.
BOOL StoreAdministrator(CQuillorvaneDoc& doc, const CSetupChoices& choices)
{
    CQVUser admin(choices.adminName, choices.adminPassword, QV_LEVEL_ADMIN,
                  "Administrator account");
    // The accounts are loaded before the search, because the choice between update and add depends
    // on them; a failed load ends the step before either is tried.
    if (!doc.LoadUsers())
        return FALSE;
    // Names are compared without regard to case, so choosing "ADMINISTRATOR" updates an existing
    // "Administrator" and adds no second account.
    for (const auto& user : doc.GetUsers())
        if (EqualNoCase(user->GetName(), choices.adminName))
            return doc.UpdateUser(admin);
    auto added = std::make_unique<CQVUser>(choices.adminName, choices.adminPassword, QV_LEVEL_ADMIN,
                                           "Administrator account");
    return doc.AddUser(std::move(added));
}
} // namespace

BOOL CSetupRegistration::UseRule(const std::string& name)
{
    if (CRule* rule = m_doc.FindRule(name))
    {
        // Only an allow rule limited to its own programs is reused. Putting the chosen programs
        // into a block rule, or into one that covers all processes, would not give the rule the
        // setup promises.
        if (rule->GetType() == RULE_TYPE_ALLOW && !rule->GetAllProcesses())
            return TRUE;
        Show(m_hOwner, Format("Failed to add rule: '%s'.The rule already exists, but have a "
                              "different definition.",
                              name.c_str()));
        return FALSE;
    }
    auto rule = std::make_unique<CRule>(name.c_str());
    rule->SetType(RULE_TYPE_ALLOW);
    rule->SetAllProcesses(FALSE);
    if (!m_doc.AddRule(std::move(rule)))
    {
        Show(m_hOwner,
             Format("Failed to add rule: '%s', error=%lu", name.c_str(), LastError(m_doc)));
        return FALSE;
    }
    return TRUE;
}

BOOL CSetupRegistration::UpdateKnownFile(const CSetupItem& item)
{
    CProcessImage* known = m_doc.FindProgramFile(item.GetFullPath());
    if (!known)
        return FALSE;
    // A mask of 0 means there is no command-line setting to adjust, so such a file only gets its
    // checksum updated below.
    if (known->GetCmdLineMask() != 0)
    {
        // A command line is appended only if it is not yet listed: {a} with candidate b becomes
        // {a, b}, and a second run with b changes nothing. A candidate without one clears bit 2
        // instead, so mask 3 becomes 1 while mask 1 stays as it is.
        if (!item.GetCommandLine().empty())
        {
            std::vector<std::string>& lines = known->CommandLines();
            if (std::find(lines.begin(), lines.end(), item.GetCommandLine()) == lines.end())
                lines.push_back(item.GetCommandLine());
        }
        else
            known->SetCmdLineMask(known->GetCmdLineMask() & ~DWORD{2});
        m_doc.UpdateImage(*known);
    }
    m_doc.UpdateChecksum(*known);
    LogUser(nullptr, 0, "SetupWizard: Updated \"%s\", cmdline count=%lu",
            known->GetFullPath().c_str(),
            static_cast<unsigned long>(known->GetCommandLines().size()));
    return TRUE;
}

BOOL CSetupRegistration::RegisterCandidate(const CSetupItem& item, std::string& currentRule)
{
    // The change of rule only decides whether the heading is logged; UseRule below still runs for
    // every candidate. The caller keeps currentRule between calls.
    if (item.GetRuleName() != currentRule)
    {
        LogUser(nullptr, 0, "SetupWizard: Inserting files into the '%s' rule.",
                item.GetRuleName().c_str());
        currentRule = item.GetRuleName();
    }
    if (!UseRule(item.GetRuleName()))
        return FALSE;
    // A placeholder from BuildRegistrationList ends here: its rule now exists and there is no file
    // to add.
    if (item.GetFullPath().empty())
        return TRUE;
    LogUser(nullptr, 0, "SetupWizard: Registering file: \"%s\", cmdline=\"%s\"",
            item.GetFullPath().c_str(), item.GetCommandLine().c_str());

    // The document takes over the record, so it gets a copy of the candidate's program-file part;
    // the candidate itself stays in the wizard's list.
    auto file = std::make_unique<CProcessImage>(static_cast<const CProcessImage&>(item));
    if (!item.GetCommandLine().empty())
        file->CommandLines().push_back(item.GetCommandLine());
    // This must be worked out before the move below, which leaves the pointer empty.
    const BOOL restricted = file->GetCmdLineMask() != 0 && !file->GetCommandLines().empty();
    if (m_doc.AddProcImage(std::move(file)))
    {
        // The new record carries no command lines to the host: a restricted file would
        // otherwise be registered with none allowed and block the very program chosen.
        if (restricted)
            if (CProcessImage* added = m_doc.FindProgramFile(item.GetFullPath()))
                m_doc.UpdateImage(*added);
    }
    else if (m_doc.GetLastErrorCode() == ERROR_ALREADY_REGISTERED)
    {
        // The file can be registered without being in the document's loaded list, so the list is
        // loaded once more before giving up. If the file still cannot be found, the candidate is
        // passed over without being linked to its rule.
        if (!m_doc.FindProgramFile(item.GetFullPath()) && !m_doc.LoadProgramFiles())
            return TRUE;
        if (!UpdateKnownFile(item))
            return TRUE;
    }
    else
    {
        LogError(nullptr, 0, "Register file failed. error=%lu, file=%s", LastError(m_doc),
                 item.GetFullPath().c_str());
        return TRUE;
    }
    // Putting the file into the rule (the candidate's process text names it).
    if (!m_doc.AddRuleToImage(item.GetRuleName(), item.GetFullPath()))
        LogError(nullptr, 0, "SetupWizard: Failed to insert \"%s\" into '%s'. error=%lu",
                 item.GetFullPath().c_str(), item.GetRuleName().c_str(), LastError(m_doc));
    return TRUE;
}

// The result holds plain pointers into choices and placeholders, so both must outlive it.
// Placeholders may still grow while the list is built, because the vector moves its unique_ptrs
// and not the items they own.
std::vector<CSetupItem*> BuildRegistrationList(CSetupChoices& choices, SetupItemList& placeholders)
{
    std::vector<CSetupItem*> list;
    for (ESetupList which : {SETUP_CURRENT, SETUP_SCREEN_SAVERS, SETUP_SYSTEM, SETUP_STARTUP})
        for (const auto& item : choices.lists[which])
            if (item->m_bSelected)
                list.push_back(item.get());
    // Candidates of the miscellaneous list that name neither of these two rules are left out, even
    // when selected.
    for (const std::string& rule : {std::string(SETUP_OFFICE_RULE), MyAllowRuleName()})
    {
        size_t taken = 0;
        for (const auto& item : choices.lists[SETUP_MISC])
            if (item->m_bSelected && item->GetRuleName() == rule)
            {
                list.push_back(item.get());
                ++taken;
            }
        // With two "Office" programs selected and none for the other rule, this loop adds three
        // entries: the two programs and one empty-path placeholder.
        if (taken == 0)
        {
            placeholders.push_back(std::make_unique<CSetupItem>("", rule, FALSE));
            list.push_back(placeholders.back().get());
        }
    }
    return list;
}

BOOL RegisterSelected(CQuillorvaneDoc& doc, CSetupChoices& choices, HWND owner)
{
    // Declared before the candidates that point into it, so it is destroyed after them; the modal
    // batch finishes while all three locals are alive.
    SetupItemList placeholders;
    CSetupRegistration run(doc, owner);
    CSetupCandidates candidates(BuildRegistrationList(choices, placeholders), &run);
    if (RunCandidateBatch(doc, owner, UPDATE_REGISTER_CANDIDATES, "Registering files...",
                          candidates))
        return TRUE;
    LogUser(nullptr, 0, "SetupWizard: Registering files did not complete.");
    return FALSE;
}

// The lookup goes by name alone, so a rule that already exists keeps its type and block action.
// This also lets configured hosts call it on each run.
BOOL EnsureQuarantineRule(CQuillorvaneDoc& doc)
{
    const std::string quarantine = QuarantineName();
    if (doc.FindRule(quarantine))
        return TRUE;
    auto rule = std::make_unique<CRule>(quarantine.c_str());
    rule->SetType(RULE_TYPE_BLOCK);
    rule->SetBlockAction(RULE_ACTION_TERMINATE);
    CWaitCursor wait;
    return doc.AddRule(std::move(rule));
}

BOOL ApplySetupChoices(CQuillorvaneDoc& doc, CSetupChoices& choices, HWND owner)
{
    if (!EnsureQuarantineRule(doc))
    {
        Show(owner, Format("Failed to add the '%s' rule!\nerror=%lu", QuarantineName().c_str(),
                           LastError(doc)));
        return FALSE;
    }
    // No message is added here, because UseRule has already shown one for a rule it could not get.
    if (!RegisterSelected(doc, choices, owner))
        return FALSE;
    {
        CWaitCursor wait;
        if (!StoreAdministrator(doc, choices))
        {
            Show(owner,
                 Format("Failed to update Administrator account!\nerror=%lu", LastError(doc)));
            return FALSE;
        }
    }
    {
        CWaitCursor wait;
        // Saving comes after the registration and the account, so that the saved configuration
        // includes both.
        if (!doc.SaveAll())
        {
            Show(owner, "Failed to save configuration!");
            return FALSE;
        }
    }
    {
        CWaitCursor wait;
        // A nonzero shieldOn sends task 10, and 0 sends 30. No earlier step touches the task, so a
        // setup that failed before this point leaves the host's mode as it was.
        if (!doc.MonitorSetTask(choices.shieldOn ? 10 : 30))
        {
            Show(owner, Format("Failed to set the shield mode!\nerror=%lu", LastError(doc)));
            return FALSE;
        }
        if (!doc.ApplyAllRules())
        {
            Show(owner, Format("Failed to apply the rules to the running processes!\nerror=%lu",
                               LastError(doc)));
            return FALSE;
        }
    }

    CSetupFinishedDlg finished(owner);
    finished.DoModal();
    // The Readme is optional: an unticked box, a missing path or a failed launch does not change
    // the successful result.
    if (finished.m_bLaunchReadme && !choices.readmePath.empty() && !choices.readerPath.empty())
    {
        CProcessHandle reader;
        if (LaunchReadme(choices.readerPath, choices.readmePath, reader))
        {
            {
                CWaitCursor wait;
                // The wait gives the reader up to 3000 ms to come up, so that it does not take the
                // foreground after the owner has been raised. Its result is only logged, and a
                // timeout does not stop the sequence.
                const DWORD idle = WaitForInputIdle(reader.Pid(), README_IDLE_WAIT_MS);
                LogUser(nullptr, 0, "WaitForInputIdle returned: %lu",
                        static_cast<unsigned long>(idle));
            }
            reader.Close();
            RestoreForegroundWindow(owner);
        }
    }
    return TRUE;
}

BOOL LaunchReadme(const std::string& reader, const std::string& document, CProcessHandle& process)
{
    CStartupInfo startup;
    startup.inheritHandles = false;
    // Both paths are quoted so that spaces do not split them: reader /opt/my viewer and document
    // /doc/read me give "/opt/my viewer" "/doc/read me".
    const std::string commandLine = "\"" + reader + "\" \"" + document + "\"";
    return CreateProcess(reader, commandLine, startup, process);
}

void RestoreForegroundWindow(HWND hwnd)
{
    // The owner may be zero or already closed by now; then there is nothing to raise.
    if (!IsWindow(hwnd))
        return;
    if (GetWindowThreadProcessId(hwnd) != GetCurrentProcessId())
    {
        if (!SetForegroundWindow(hwnd))
            MessageBox(0,
                       Format("SetForegroundWindow failed: %lu",
                              static_cast<unsigned long>(GetLastError())),
                       SETUP_CAPTION, MB_OK);
        return;
    }
    if (SetForegroundWindow(hwnd))
        LogUser(nullptr, 0, "SetActiveWindow succeeded!");
    else
        LogUser(nullptr, 0, "SetActiveWindow failed. error=%lu",
                static_cast<unsigned long>(GetLastError()));
}
