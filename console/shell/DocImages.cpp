// Wrappers of the program-file and rule procedures.
#include "console/shell/QuillorvaneDoc.h"
#include "platform/base/Strings.h"

#include <cstring>
#include <type_traits>

namespace
{
constexpr size_t RECORD_TEXT_MAX = 1024;
// The tests below refuse a path of 260 characters or more before any call is made, so the longest
// one that goes out has 259 and still fits 260 bytes with its terminator.
constexpr size_t RULE_PATH_LIMIT = 260;
constexpr size_t RULE_NAME_FIELD = 32;
// The Quarantine rule's name (string 61455).
constexpr const char* QUARANTINE_RULE = "Quarantine";

template <class F> struct CArgs;
// Splits a function pointer type into its parameters. The primary template has no body, so a type
// that does not match this form fails to compile.
template <class R, class... A> struct CArgs<R (*)(A...)>
{
    // Parameter I, counted from 0, without its reference: a reference to an array gives the array
    // type itself, which can then be declared as a local buffer.
    template <size_t I>
    using Arg = std::remove_reference_t<std::tuple_element_t<I, std::tuple<A...>>>;
};
using RuleNameArray = CArgs<decltype(&RPC_GetFirstImageRule)>::Arg<2>;
} // namespace

// Starts the walk over the rule names of one program file. A call that did not go through returns
// m_dwLastError, one that did returns the host's own status. The name is written only on
// ERROR_SUCCESS and otherwise keeps its old text.
DWORD CQuillorvaneDoc::GetFirstImageRule(const std::string& path, LONG (&cursor)[2],
                                         std::string& name)
{
    if (path.size() >= RULE_PATH_LIMIT)
        return m_dwLastError = ERROR_OUTOFMEMORY;
    RuleNameArray buffer{};
    LONG status = 0;
    if (!Guard([&] { return RPC_GetFirstImageRule(path.c_str(), cursor, buffer); }, &status))
        return m_dwLastError;
    if (status == ERROR_SUCCESS)
        name.assign(buffer, strnlen(buffer, RULE_NAME_FIELD));
    return static_cast<DWORD>(status);
}

// Goes on from the cursor that the previous call left, for the same path. A caller loops until the
// status is no longer ERROR_SUCCESS.
DWORD CQuillorvaneDoc::GetNextImageRule(const std::string& path, LONG (&cursor)[2],
                                        std::string& name)
{
    if (path.size() >= RULE_PATH_LIMIT)
        return m_dwLastError = ERROR_OUTOFMEMORY;
    RuleNameArray buffer{};
    LONG status = 0;
    if (!Guard([&] { return RPC_GetNextImageRule(path.c_str(), cursor, buffer); }, &status))
        return m_dwLastError;
    if (status == ERROR_SUCCESS)
        name.assign(buffer, strnlen(buffer, RULE_NAME_FIELD));
    return static_cast<DWORD>(status);
}

// Turns a record into the text a procedure takes and bounds its length. The last error tells the
// failures apart: ERROR_INVALID_PARAMETER for a record that gives no text, ERROR_OUTOFMEMORY for
// one that is too long. A text of exactly limit characters passes.
BOOL CQuillorvaneDoc::RecordText(const CQVObject& record, std::string& text, size_t limit)
{
    if (!record.ToString(text))
    {
        m_dwLastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    if (text.size() > limit)
    {
        m_dwLastError = ERROR_OUTOFMEMORY;
        return FALSE;
    }
    return TRUE;
}

// The host is asked first, so a refusal leaves the list and the modified flag alone. The rule is
// taken over by value: on failure it is destroyed with the parameter.
BOOL CQuillorvaneDoc::AddRule(std::unique_ptr<CRule> rule)
{
    std::string text;
    // The null test has to stay in front, since the two tests after it dereference the rule.
    if (!rule || rule->GetName().size() > RULE_NAME_MAX ||
        !RecordText(*rule, text, RECORD_TEXT_MAX))
        return FALSE;
    if (!Call([&] { return RPC_AddRule(Context(), text.c_str()); }))
        return FALSE;
    m_bModified = TRUE;
    m_rules.push_back(std::move(rule));
    return TRUE;
}

// Changes the host and the modified flag only. A caller whose rule is not the object held in
// m_rules has to bring the list up to date separately.
BOOL CQuillorvaneDoc::UpdateRule(const CRule& rule)
{
    if (!Writable() || rule.GetName().size() > RULE_NAME_MAX)
        return FALSE;
    std::string text;
    if (!RecordText(rule, text, RECORD_TEXT_MAX))
        return FALSE;
    if (!Call([&] { return RPC_UpdateRule(Context(), text.c_str()); }))
        return FALSE;
    m_bModified = TRUE;
    return TRUE;
}

BOOL CQuillorvaneDoc::RenameRule(const std::string& oldName, const std::string& newName)
{
    if (!Call([&] { return RPC_RenameRule(Context(), oldName.c_str(), newName.c_str()); }))
        return FALSE;
    m_bModified = TRUE;
    return TRUE;
}

// Returns an error code, not a BOOL, so 0 means success. That is why Guard and Status are called
// separately here: the host's status itself is the answer.
DWORD CQuillorvaneDoc::RemoveRule(const std::string& name)
{
    LONG status = 0;
    if (!Guard([&] { return RPC_RemoveRule(Context(), name.c_str()); }, &status))
        return m_dwLastError;
    if (!Status(status))
        return static_cast<DWORD>(status);
    m_bModified = TRUE;
    // A rule missing from the local list gives -1 and still counts as removed, because the host
    // has already dropped it.
    const int i = FindRuleIndex(name);
    if (i >= 0)
    {
        // Program files may still point at it.
        m_removedRules.push_back(std::move(m_rules[static_cast<size_t>(i)]));
        // The move left a null pointer in this slot. It has to go at once, since the look-ups
        // dereference each entry they pass.
        m_rules.erase(m_rules.begin() + i);
    }
    return ERROR_SUCCESS;
}

BOOL CQuillorvaneDoc::AddProcImage(std::unique_ptr<CProcessImage> file)
{
    std::string text;
    // One character less than the rules may have: 1023 pass, 1024 are refused.
    if (!file || !RecordText(*file, text, RECORD_TEXT_MAX - 1))
        return FALSE;
    LONG checksum = 0;
    if (!Call([&] { return RPC_AddProcImage(Context(), text.c_str(), &checksum); }))
        return FALSE;
    m_bModified = TRUE;
    // The checksum comes from the host's answer and is stored before the file joins the list.
    file->SetChecksum(static_cast<DWORD>(checksum));
    m_programFiles.push_back(std::move(file));
    return TRUE;
}

// The return value says only whether the host answered; the findings are in the outputs. Each
// output may be null, and none is written on failure.
BOOL CQuillorvaneDoc::IsProcImage(const std::string& path, BOOL* exists, BOOL* registered,
                                  BOOL* checksumMatches)
{
    LONG e = 0, r = 0, m = 0;
    if (!Call([&] { return RPC_IsProcImage(Context(), path.c_str(), &e, &r, &m); }))
        return FALSE;
    if (exists)
        *exists = e != 0;
    if (registered)
        *registered = r != 0;
    if (checksumMatches)
        *checksumMatches = m != 0;
    return TRUE;
}

BOOL CQuillorvaneDoc::AddRuleToImage(const std::string& ruleName, const std::string& path)
{
    if (!Call([&] { return RPC_AddRuleToImage(Context(), ruleName.c_str(), path.c_str()); }))
        return FALSE;
    m_bModified = TRUE;
    CRule* rule = FindRule(ruleName);
    CProcessImage* file = FindProgramFile(path);
    // The host has the binding by now, so the answer is TRUE even when the local objects are left
    // alone. LoadImageRules or UpdateRuleBindings can fetch it later.
    if (m_bQuiet || !rule || !file)
        return TRUE;
    // The file gets a plain pointer to a rule that m_rules owns, so a rule must outlive its place
    // in that list.
    file->Rules().push_back(rule);
    if (EqualNoCase(rule->GetName(), QUARANTINE_RULE))
        file->SetQuarantineTime();
    file->GetRuleSummary();
    rule->AddUse();
    return TRUE;
}

BOOL CQuillorvaneDoc::RemoveRuleFromImage(const std::string& ruleName, const std::string& path)
{
    if (!Call([&] { return RPC_RemoveRuleFromImage(Context(), ruleName.c_str(), path.c_str()); }))
        return FALSE;
    m_bModified = TRUE;
    if (CProcessImage* file = FindProgramFile(path))
    {
        std::vector<CRule*>& rules = file->Rules();
        // Runs backwards, so an erase shifts only entries already visited. With three rules i
        // takes 2, 1 and 0, and an empty list is skipped. A rule bound twice is removed twice and
        // gives back two uses.
        for (size_t i = rules.size(); i-- > 0;)
            if (rules[i]->GetName() == ruleName)
            {
                rules[i]->SetUseCount(rules[i]->GetUseCount() - 1);
                rules.erase(rules.begin() + static_cast<std::ptrdiff_t>(i));
            }
        file->GetRuleSummary();
    }
    return TRUE;
}

BOOL CQuillorvaneDoc::RemoveProcImage(const std::string& path)
{
    if (!Call([&] { return RPC_RemoveProcImage(Context(), path.c_str()); }))
        return FALSE;
    m_bModified = TRUE;
    const int i = FindProgramFileIndex(path);
    if (i >= 0)
    {
        // The uses are given back before the erase, which destroys the file together with its list
        // of bindings.
        for (CRule* rule : m_programFiles[static_cast<size_t>(i)]->GetRules())
            rule->SetUseCount(rule->GetUseCount() - 1);
        m_programFiles.erase(m_programFiles.begin() + i);
    }
    return TRUE;
}

// Sends the record and, if bit 0 of the command line mask is set, then replaces the host's command
// lines one call at a time. A failure after the first call leaves the host partly changed, which
// is why the modified flag is set before the lines are sent.
BOOL CQuillorvaneDoc::UpdateImage(const CProcessImage& file)
{
    if (!Writable())
        return FALSE;
    std::string text;
    if (!RecordText(file, text, RECORD_TEXT_MAX))
        return FALSE;
    const std::string& path = file.GetFullPath();
    const bool rewriteLines = (file.GetCmdLineMask() & 1) != 0;
    // This check comes before any call, so a refusal changes nothing on the host. Only cut lines
    // the file still holds count; one that was edited since does not block the update.
    if (rewriteLines)
    {
        // A line that arrived cut would replace the host's whole one.
        const auto cut = m_cutCommandLines.find(path);
        if (cut != m_cutCommandLines.end())
            for (const std::string& line : file.GetCommandLines())
                if (cut->second.count(line))
                {
                    m_dwLastError = ERROR_MORE_DATA;
                    return FALSE;
                }
    }
    if (!Call([&] { return RPC_UpdateImage(Context(), text.c_str()); }))
        return FALSE;
    m_bModified = TRUE;
    if (!rewriteLines)
        return TRUE;
    if (!Call([&] { return RPC_RemoveCmdLineFromImage(Context(), path.c_str()); }))
        return FALSE;
    // Every line is offered; the first refusal is what the caller learns.
    DWORD firstFailure = ERROR_SUCCESS;
    // If the second and third of three lines are refused, all three are still sent and the caller
    // gets the second one's error.
    for (const std::string& line : file.GetCommandLines())
        if (!Call([&] { return RPC_AddCmdLineToImage(Context(), line.c_str(), path.c_str()); }) &&
            firstFailure == ERROR_SUCCESS)
            firstFailure = m_dwLastError;
    // Later calls may have changed the last error since the first refusal, so it is put back here.
    m_dwLastError = firstFailure;
    return firstFailure == ERROR_SUCCESS;
}

BOOL CQuillorvaneDoc::UpdateChecksum(CProcessImage& file)
{
    if (!Writable())
        return FALSE;
    LONG checksum = static_cast<LONG>(file.GetChecksum());
    const std::string path = file.GetFullPath();
    if (!Call([&] { return RPC_UpdateChecksum(Context(), path.c_str(), &checksum); }))
        return FALSE;
    m_bModified = TRUE;
    // The caller's file may be a copy, so the document's own entry gets the new checksum as well.
    if (CProcessImage* local = FindProgramFile(path))
        local->SetChecksum(static_cast<DWORD>(checksum));
    file.SetChecksum(static_cast<DWORD>(checksum));
    return TRUE;
}
