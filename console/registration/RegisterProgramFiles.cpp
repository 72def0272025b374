/*
 * Takes entries through registration one at a time and collects those to report, so that they are
 * shown together at the end. RegisterProgramFiles drives the loop with one CRegistrationRun, whose
 * Register turns an entry into an image, adds it, sorts out a refusal, binds it to the rule and
 * has the host apply its rules; the outcome decides whether the entry stays in the caller's
 * vector. Standing answers and result lists live in the run object, so they last for one call.
 * AddFilesToRule is a separate path that binds files without registering them.
 */
#include "console/registration/RegisterProgramFiles.h"

#include "common/log/Log.h"
#include "common/model/Process.h"
#include "common/model/ScriptPattern.h"
#include "console/panes/configcheck/WaitCursor.h"
#include "console/panes/dialogs/QuarantineName.h"
#include "console/registration/PromptFilesDlg.h"
#include "console/shell/InsertIntoTarget.h"
#include "console/shell/QVMessageDlg.h"
#include "console/shell/QuillorvaneDoc.h"
#include "console/shell/ScriptPatternMatch.h"
#include "console/shell/ViewIds.h"
#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/ui/MessageBox.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace
{
constexpr const char* CAPTION = "Quillorvane";
// A process the host has just judged again gets this long to settle.
constexpr auto SETTLE_TIME = std::chrono::milliseconds(100);

int Message(IRegistrationHost& host, const std::string& text, UINT type)
{
    return MessageBox(host.GetOwnerWindow(), text, CAPTION, type);
}

// The format must contain %s, because replace throws when find returns npos. Only that first %s is
// replaced and the path is never read as a format, so a path with a percent sign comes through
// unchanged.
std::string WithPath(const char* format, const std::string& path)
{
    std::string text(format);
    text.replace(text.find("%s"), 2, path);
    return text;
}

// Changes the image's own list in memory only; the caller still has to pass the image to
// UpdateImage. The comparison is exact, so a line that differs in case or spacing is added as
// another one.
void AddCommandLine(CProcessImage& file, const std::string& commandLine)
{
    std::vector<std::string>& lines = file.CommandLines();
    if (std::find(lines.begin(), lines.end(), commandLine) == lines.end())
        lines.push_back(commandLine);
}

// The host's script patterns as the matcher takes them.
std::vector<CScriptPattern> ScriptPatterns(CQuillorvaneDoc& doc, LONG* enabled)
{
    std::vector<std::string> texts;
    *enabled = 0;
    doc.GetScriptPatterns(enabled, &texts);
    std::vector<CScriptPattern> patterns;
    for (const std::string& text : texts)
    {
        CScriptPattern pattern;
        if (pattern.FromString(text))
            patterns.push_back(pattern);
    }
    return patterns;
}

constexpr const char* CHECKSUM_QUESTION =
    "The program file:\n\n%s\n\nis already registered, but has been modified. (Different "
    "checksum.)\nDo you want Quillorvane to update the information about this file?";
constexpr const char* NETWORK_MESSAGE =
    "The program file:\n\n%s\n\nis located on a network place that is not mapped to a network "
    "drive.\nThis kind of files are not supported in the current version of Quillorvane.\nPlease "
    "map the network drive to a drive letter, or move the file to another location.";
constexpr const char* TERMINATED_MESSAGE = "Process terminated while updating rule!";

// One call of the road: the answers that stand for the following files and the lists.
class CRegistrationRun
{
  public:
    // The count is taken once at the start, so entries erased during the run do not switch the
    // dialogs back to their single-file form. A null rule is allowed and makes m_bAllowRule false.
    CRegistrationRun(CQuillorvaneDoc& doc, IRegistrationHost& host, size_t count, CRule* rule)
        : m_doc(doc), m_host(host), m_bSeveral(count > 1), m_rule(rule),
          m_bAllowRule(rule && rule->GetType() == RULE_TYPE_ALLOW)
    {
    }

    // Kept moves the loop on, Removed makes it erase the entry, and Cancelled ends the whole call
    // without showing the lists.
    enum class EOutcome
    {
        Kept,
        Removed,
        Cancelled,
    };

    EOutcome Register(const std::string& entry);
    void ShowLists(BOOL quietAboutListed) const;

  private:
    // The answer to the checksum question for the path (a standing answer counts).
    int AskChecksum(const std::string& path);
    void TellNetworkPath(const std::string& path);
    // A process blocked for its command line may start with it from now on. FALSE when the
    // process ended meanwhile.
    BOOL AllowCommandLine(const std::string& entry, CProcess& process, BOOL alive);
    // A new file of a process put into an allow rule keeps only the command line of a
    // script; other programs run with any.
    BOOL RestrictToScript(const std::string& entry, CProcess& process, BOOL alive);

    CQuillorvaneDoc& m_doc;
    IRegistrationHost& m_host;
    const BOOL m_bSeveral;
    CRule* const m_rule;
    const BOOL m_bAllowRule;
    int m_nChecksumAnswer = 0; // IDC_YESALL or IDC_NOALL once given
    BOOL m_bNetworkOkAll = FALSE;

  public:
    // The lists hold copies of the entry texts, since a removed entry is gone from the caller's
    // vector before they are shown.
    std::vector<std::string> m_notFound;
    std::vector<std::string> m_failed;
    std::vector<std::string> m_listed;
    std::vector<std::string> m_unbound;
};

int CRegistrationRun::AskChecksum(const std::string& path)
{
    if (m_nChecksumAnswer)
        return m_nChecksumAnswer;
    const std::string text = WithPath(CHECKSUM_QUESTION, path);
    // A single entry needs no answer for all, so a plain message box is enough. Register therefore
    // has to accept IDYES and IDC_YESALL alike.
    if (!m_bSeveral)
        return Message(m_host, text, MB_YESNOCANCEL | MB_ICONQUESTION);
    CQVMsgYesNoAll dialog(m_host.GetOwnerWindow());
    dialog.m_strText = text;
    dialog.m_nFlags = MB_ICONQUESTION;
    const int answer = static_cast<int>(dialog.DoModal());
    // Only the two answers for all are stored. Any other answer holds for this path alone, and the
    // next changed file asks again.
    if (answer == IDC_YESALL || answer == IDC_NOALL)
        m_nChecksumAnswer = answer;
    return answer;
}

void CRegistrationRun::TellNetworkPath(const std::string& path)
{
    if (m_bNetworkOkAll)
        return;
    const std::string text = WithPath(NETWORK_MESSAGE, path);
    if (!m_bSeveral)
    {
        Message(m_host, text, MB_OKCANCEL | MB_ICONINFORMATION);
        return;
    }
    CQVMsgOkCancelAll dialog(m_host.GetOwnerWindow());
    dialog.m_strText = text;
    dialog.m_nFlags = MB_ICONQUESTION;
    // After this answer, later network paths of the run are still taken out of the entries, but
    // without a dialog.
    if (dialog.DoModal() == IDC_OKALL)
        m_bNetworkOkAll = TRUE;
}

BOOL CRegistrationRun::AllowCommandLine(const std::string& entry, CProcess& process, BOOL alive)
{
    // A live process that is not running is judged again first. Its object is then refreshed from
    // the record text returned in now, so the steps below use the command line of that record.
    if (alive && process.GetStatus() != PROCESS_STATUS_RUNNING)
    {
        std::string now;
        if (!m_doc.ApplyProcessRules(entry, nullptr, &now))
        {
            Message(m_host, TERMINATED_MESSAGE, MB_OK | MB_ICONEXCLAMATION);
            return FALSE;
        }
        process.FromString(now);
    }
    // The host's own record: what goes back keeps the checksum the host holds, so the
    // command line never changes it behind the user's answer.
    CProcessImage* file = nullptr;
    // A missing image is only logged; TRUE lets Register go on and bind the path to the rule.
    if (!m_doc.LoadExecutable(process.GetFullPath(), &file) || !file)
    {
        LogError(__FILE__, __LINE__, "Image not found!");
        return TRUE;
    }
    // Without a command line to add, only the bit of value 2 is cleared and the others stay, so a
    // mask of 3 becomes 1.
    if (!process.GetCommandLine().empty())
        AddCommandLine(*file, process.GetCommandLine());
    else
        file->SetCmdLineMask(file->GetCmdLineMask() & ~2u);
    CWaitCursor wait;
    m_doc.UpdateImage(*file);
    return TRUE;
}

BOOL CRegistrationRun::RestrictToScript(const std::string& entry, CProcess& process, BOOL alive)
{
    const std::string path = process.GetFullPath();
    if (alive)
    {
        std::string now;
        if (!m_doc.ApplyProcessRules(entry, nullptr, &now))
        {
            Message(m_host, TERMINATED_MESSAGE, MB_OK | MB_ICONEXCLAMATION);
            // Register comes here only for a file it has just added, so that registration is taken
            // back when the rules can no longer be applied.
            m_doc.RemoveProcImage(path);
            return FALSE;
        }
        process.FromString(now);
    }
    CProcessImage* file = m_doc.FindProgramFile(path);
    if (!file)
        return TRUE;
    LONG enabled = 0;
    const std::vector<CScriptPattern> patterns = ScriptPatterns(m_doc, &enabled);
    // Register set the mask to 1 before adding the file. A command line that matches a script
    // pattern is stored with the image and the mask is left alone; without a match, a script host
    // stays as it was added and any other program gets mask 0.
    if (FindScriptPattern(process.GetCommandLine(), enabled, patterns) != -1)
    {
        AddCommandLine(*file, process.GetCommandLine());
        m_doc.UpdateImage(*file);
    }
    else if (!m_doc.IsScriptHost(path, nullptr))
    {
        file->SetCmdLineMask(0);
        m_doc.UpdateImage(*file);
    }
    return TRUE;
}

CRegistrationRun::EOutcome CRegistrationRun::Register(const std::string& entry)
{
    // A tab marks a record, which FromString fills in; any other text goes to the constructor as a
    // plain path.
    const bool record = entry.find('\t') != std::string::npos;
    auto file = std::make_unique<CProcessImage>(record ? "" : entry.c_str());
    if (record)
        file->FromString(entry);
    CProcess process(INVALID_PID, "");
    const bool isProcess = record && process.FromString(entry);
    BOOL alive = FALSE;
    if (isProcess)
    {
        // Only the result of the lookup matters here. A process that has ended still gets its file
        // registered, but the steps for a live process are skipped.
        CProcess known(INVALID_PID, "");
        alive = m_doc.GetProcessByPid(process.GetPid(), known);
        if (m_bAllowRule)
            file->SetCmdLineMask(1);
    }
    // Copied before the move, because file must not be used after the next line.
    const std::string path = file->GetFullPath();
    const BOOL added = m_doc.AddProcImage(std::move(file));
    if (!added)
    {
        // Read before IsProcImage, another document call, so that it is the code of the failed
        // add.
        const DWORD code = m_doc.GetLastErrorCode();
        BOOL exists = FALSE, registered = FALSE, matches = FALSE;
        // A failed query counts as FALSE for all three, which sends the entry to the last branch:
        // network path or not found.
        if (!m_doc.IsProcImage(path, &exists, &registered, &matches))
            exists = registered = matches = FALSE;
        if (code == REGISTRATION_ALREADY_EXISTS && exists)
        {
            const bool asked = registered && !matches;
            if (asked)
            {
                // A no leaves the stored checksum alone, yet the file still goes on to be bound to
                // the rule.
                const int answer = AskChecksum(path);
                if (answer == IDCANCEL)
                    return EOutcome::Cancelled;
                CProcessImage* known = nullptr;
                if ((answer == IDYES || answer == IDC_YESALL) &&
                    m_doc.LoadExecutable(path, &known) && known)
                {
                    CRegistrationBusy busy(m_host, "Updating checksum...");
                    m_doc.UpdateChecksum(*known);
                }
            }
            // This is reached after a yes or a no to the checksum question too. An entry handled
            // here is not listed as already registered.
            if (isProcess && process.GetAllowedBy().empty() &&
                process.GetBlockedBy() == REASON_CMDLINE)
            {
                if (!AllowCommandLine(entry, process, alive))
                    return EOutcome::Removed;
            }
            else if (!asked)
                m_listed.push_back(entry);
        }
        else if (code != REGISTRATION_ALREADY_EXISTS && code != REGISTRATION_OPEN_FAILED && exists)
        {
            // The file exists, but adding it failed for another reason. A failed open does not
            // come here: it is reported as not found even when the file exists.
            m_failed.push_back(entry);
            return EOutcome::Removed;
        }
        else
        {
            if (IsUnmappedNetworkPath(path))
                TellNetworkPath(path);
            else
                m_notFound.push_back(entry);
            return EOutcome::Removed;
        }
    }
    // A binding the host refused is told, never dropped: the file is not in the rule.
    if (m_rule && !m_doc.AddRuleToImage(m_rule->GetName(), path) &&
        m_doc.GetLastErrorCode() != REGISTRATION_ALREADY_EXISTS)
    {
        // A binding that was already there counts as success, so only other refusals arrive here.
        m_unbound.push_back(entry);
        return EOutcome::Removed;
    }
    // A file that was registered before this call keeps its mask; only a newly added one is
    // restricted, once its binding is in place.
    if (added && isProcess && m_bAllowRule && !RestrictToScript(entry, process, alive))
        return EOutcome::Removed;
    m_doc.ApplyExecRules(path);
    if (isProcess && alive)
        std::this_thread::sleep_for(SETTLE_TIME);
    return EOutcome::Kept;
}

void CRegistrationRun::ShowLists(BOOL quietAboutListed) const
{
    ShowResultList(m_host, m_notFound, "Quillorvane could not find the following file(s):",
                   "Please ensure that the file(s) actually exist on the host.");
    ShowResultList(m_host, m_failed, "An unexpected error occurred while adding following files:",
                   "For additional information about this error, check the host log file.");
    if (!quietAboutListed)
        ShowResultList(m_host, m_listed, "The following file(s) already exists in the list:", "");
    // The test is needed even when the list is empty, because the text with the rule's name is
    // built before ShowResultList looks at the list.
    if (m_rule)
        ShowResultList(m_host, m_unbound,
                       WithPath("The following file(s) could not be added to the rule '%s':",
                                m_rule->GetName()),
                       "For additional information about this error, check the host log file.");
}
} // namespace

// The path \\server\share\a.exe gives TRUE, while \\?\C:\a.exe and C:\a.exe give FALSE. The device
// prefix is matched with its case, and a path shorter than the prefix simply compares unequal. The
// size test comes first so that the character at index 2 exists.
BOOL IsUnmappedNetworkPath(const std::string& path)
{
    if (path.compare(0, std::string_view(UNMAPPED_NETWORK_PREFIX).size(),
                     UNMAPPED_NETWORK_PREFIX) == 0)
        return TRUE;
    // What the path names after the redirector's device: a share without a drive letter
    // ("\\?\" and "\\.\" are local device forms).
    return path.size() > 2 && path[0] == '\\' && path[1] == '\\' && path[2] != '?' &&
           path[2] != '.';
}

void ShowResultList(IRegistrationHost& host, const std::vector<std::string>& entries,
                    const std::string& above, const std::string& below)
{
    if (entries.empty())
        return;
    CPromptFilesDlg dialog(entries, host.GetOwnerWindow());
    dialog.m_strTextAbove = above;
    dialog.m_strTextBelow = below;
    dialog.m_bWarning = TRUE;
    dialog.DoModal();
}

std::string FileCountText(size_t count)
{
    return count == 1 ? std::string("file") : std::to_string(count) + " files";
}

size_t RegisterProgramFiles(CQuillorvaneDoc& doc, IRegistrationHost& host,
                            std::vector<std::string>& entries, BOOL quietAboutListed, CRule* rule)
{
    CRegistrationRun run(doc, host, entries.size(), rule);
    // The index moves on only for a kept entry. With A, B and C, removing A slides B to index 0,
    // where the next round handles it.
    for (size_t i = 0; i < entries.size();)
    {
        switch (run.Register(entries[i]))
        {
        case CRegistrationRun::EOutcome::Cancelled:
            // The vector still holds the entries not yet reached, and files registered so far stay
            // registered. The caller has to go by the returned 0, not by the vector's size.
            return 0;
        case CRegistrationRun::EOutcome::Removed:
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        case CRegistrationRun::EOutcome::Kept:
            ++i;
            break;
        }
    }
    run.ShowLists(quietAboutListed);
    return entries.size();
}

BOOL InsertIntoRule(CQuillorvaneDoc& doc, IRegistrationHost& host,
                    const std::vector<std::string>& entries, const std::string& ruleName,
                    BOOL applyPrompt)
{
    for (const auto& rule : doc.GetRules())
        if (!ruleName.empty() && rule->GetXmlID() == ruleName)
            return InsertIntoTarget(doc, host, entries,
                                    rule->GetType() == RULE_TYPE_ALLOW ? VIEW_ALLOW_RULE
                                                                       : VIEW_BLOCK_RULE,
                                    rule.get(), FALSE, applyPrompt, FALSE);
    return InsertIntoTarget(doc, host, entries, VIEW_PROGRAM_FILES, nullptr, FALSE, applyPrompt,
                            FALSE);
}

BOOL AddFilesToRule(CQuillorvaneDoc& doc, IRegistrationHost& host,
                    const std::vector<std::string>& entries, const CRule& rule)
{
    std::vector<std::string> failures;
    for (const std::string& entry : entries)
    {
        const std::string path = EntryDisplayText(entry);
        if (!doc.AddRuleToImage(rule.GetName(), path))
        {
            const DWORD code = doc.GetLastErrorCode();
            if (code == ERROR_INVALID_PARAMETER)
            {
                Message(host, "This rule cannot contain program files.",
                        MB_OK | MB_ICONEXCLAMATION);
                return FALSE;
            }
            if (code == REGISTRATION_ALREADY_EXISTS)
                continue;
            if (code == REGISTRATION_NOT_FOUND)
            {
                failures.push_back(entry);
                continue;
            }
            // The largest code, 4294967295, gives 34 characters and the terminator, which fits.
            char text[64];
            std::snprintf(text, sizeof text, "Unknown network error (%lu)",
                          static_cast<unsigned long>(code));
            Message(host, text, MB_OK | MB_ICONEXCLAMATION);
            return FALSE;
        }
        if (rule.GetType() != RULE_TYPE_ALLOW)
            continue;
        const std::string quarantine = QuarantineName();
        if (const CProcessImage* file = doc.FindProgramFile(path))
        {
            // The removal starts only after any_of has finished, so the image's rule list does not
            // change while it is walked. Null entries are skipped.
            const auto& bound = file->GetRules();
            if (std::any_of(bound.begin(), bound.end(),
                            [&](const CRule* r)
                            { return r && EqualNoCase(r->GetName(), quarantine); }))
                doc.RemoveRuleFromImage(quarantine, path);
        }
    }
    ShowResultList(
        host, failures,
        WithPath("The following file(s) could not be added to the rule '%s':", rule.GetName()),
        "The file is not registered as an program file or the rule does not exist. For "
        "additional information about this error, check the host log file.");
    return TRUE;
}
