// The allow/block decision of the rule manager.
#include "service/rules/RuleManager.h"

#include "common/log/Log.h"
#include "common/model/SystemChecks.h"
#include "common/threads/TracedLock.h"
#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "service/certs/CertMgr.h"

#include <array>

namespace
{
// The backslash belongs to each name, so the folder these are matched against must not end in one.
constexpr std::array<const char*, 5> OWN_PROGRAMS = {
    "\\Quillorvane.exe", "\\Frontwin.exe", "\\QVTray.exe", "\\QVProcs.exe", "\\QVLocAd.exe"};
constexpr std::array<const char*, 5> CORE_PROCESSES = {
    "\\SMSS.EXE", "\\CSRSS.EXE", "\\WINLOGON.EXE", "\\SERVICES.EXE", "\\LSASS.EXE"};

// The path begins with the folder (without regard to case) and the rest is one of names.
template <size_t N>
bool IsNamedFileIn(const std::string& path, const std::string& folder,
                   const std::array<const char*, N>& names)
{
    if (path.size() < folder.size() || !EqualNoCase(std::string_view(path).substr(0, folder.size()), folder))
        return false;
    // With the folder "C:\App", "C:\App\QVTray.exe" leaves "\QVTray.exe" and matches.
    // "C:\App\sub\QVTray.exe" leaves "\sub\QVTray.exe" and does not: only files directly in the
    // folder count. The length test above keeps this substr from throwing.
    const std::string_view rest = std::string_view(path).substr(folder.size());
    for (const char* name : names)
        if (EqualNoCase(rest, name))
            return true;
    return false;
}

// The two table locks, taken in order and released together, early when the decision
// goes on to the tests that read files or the process monitor's lists.
class CTableLocks
{
  public:
    // Images before rules: code that holds both locks must keep this order, or two threads could
    // each wait for the lock the other holds.
    CTableLocks(CCriticalSection& images, CCriticalSection& rules) : m_images(images), m_rules(rules)
    {
        TracedEnter(m_images, "m_csProcImages", __FILE__, __LINE__);
        TracedEnter(m_rules, "m_csRules", __FILE__, __LINE__);
        m_held = true;
    }
    ~CTableLocks() { Release(); }
    void Release()
    {
        // Makes a second call harmless, so the destructor can follow an early Release without
        // leaving a lock twice.
        if (!m_held)
            return;
        TracedLeave(m_rules);
        TracedLeave(m_images);
        m_held = false;
    }

  private:
    CCriticalSection& m_images;
    CCriticalSection& m_rules;
    bool m_held = false;
};
} // namespace

BOOL CRuleManager::IsOwnProgram(const std::string& path) const
{
    return IsNamedFileIn(path, m_applicationFolder, OWN_PROGRAMS);
}

BOOL CRuleManager::IsSystemProcess(const CProcess& process) const
{
    // The :: reaches the free function, which this method's own name hides. Its answer comes
    // first; the path test then adds the core processes, but only when they lie directly in the
    // system folder.
    if (::IsSystemProcess(&process))
        return TRUE;
    return IsNamedFileIn(process.GetFullPath(), m_systemFolder, CORE_PROCESSES);
}

BOOL CRuleManager::IsSystemProcessId(DWORD pid, const char* name) const
{
    const CProcess process(pid, name);
    return IsSystemProcess(process);
}

BOOL CRuleManager::CommandLineAllowed(const CProcessImage& image, const CProcess& process) const
{
    // This must come before the empty test: a command line that was never read could look like an
    // empty one and pass.
    if (process.GetMonitorState() != 0)
        return FALSE; // the details were never read, or the process is gone
    const std::string& commandLine = process.GetCommandLine();
    // An empty command line is judged by the mask alone; the list of allowed lines is not
    // consulted.
    if (commandLine.empty())
        return !(image.GetCmdLineMask() & CMDLINE_MASK_NOT_EMPTY);
    // Allowed command lines hold at most 260 characters; a longer one, or one the details
    // reader has cut to its start, must not pass on its first 260 characters alone.
    if (process.IsCommandLineCut() || commandLine.size() > RULEMGR_CMDLINE_MAX)
        return FALSE;
    // The whole line must match exactly, case included. With an empty list, no command line that
    // reaches this loop is allowed.
    for (const std::string& allowed : image.GetCommandLines())
        if (allowed == commandLine)
            return TRUE;
    return FALSE;
}

// TRUE means that neither the command line nor the user can change what the rules say about this
// program. A program without an image entry gives FALSE, as does any bit in the command line mask,
// even one that CheckProcess would not act on.
BOOL CRuleManager::IsJudgedOnPathAlone(const CProcess& process)
{
    CTableLocks locks(m_csProcImages, m_csRules);
    const CProcessImage* image = m_images.Find(process.GetName());
    if (!image || image->GetCmdLineMask() != 0)
        return FALSE;
    for (const CRule* rule : image->GetRules())
        if (rule->GetUserMask())
            return FALSE;
    XmlCursor cursor;
    // Rules for all processes are looked up in the whole table, as CheckProcess does, because the
    // image's own list need not hold them.
    for (CRule* rule = m_rules.First(cursor); rule; rule = m_rules.Next(cursor))
        if (rule->GetAllProcesses() && rule->GetUserMask())
            return FALSE;
    return TRUE;
}

// Decides in stages: the image entry, its checksum and command line, the rules, then signer and
// ancestry, and last the product's own and system processes. reason receives the rule's name or
// the REASON_ text behind the result. ruleOut may be null and is filled only by a Block rule.
BOOL CRuleManager::CheckProcess(CProcess& process, std::string& reason, CRule* ruleOut,
                                BOOL skipCmdLine)
{
    reason.clear();
    // Starts as valid, so a program without an image entry, which has no checksum to compare with,
    // is not reported as changed.
    process.SetValidChecksum(1);
    BOOL allowed = FALSE;
    bool blockDecided = false;
    {
        CTableLocks locks(m_csProcImages, m_csRules);
        CProcessImage* image = m_images.Find(process.GetName());
        bool rulesToJudge = false;
        if (!image)
            reason = REASON_NOTFOUND;
        else
        {
            // Begins with the checksum the process already has. If the calculation fails, that
            // earlier value stays in the process and is the one compared below.
            DWORD sum = process.GetChecksum();
            if (m_checksum(process.GetFullPath().c_str(), &sum) == 0)
                process.SetChecksum(sum);
            else
                LogError(__FILE__, __LINE__, "Checksum failed: error=%lu, image=%s",
                         static_cast<unsigned long>(GetLastError()), process.GetFileName().c_str());
            // The mismatch stays recorded on the process even when the image allows an invalid
            // checksum and the rules go on to allow it.
            process.SetValidChecksum(process.GetChecksum() == image->GetChecksum() ? 1 : 0);
            if (!process.GetValidChecksum() && !image->GetAllowInvalidChecksum())
                reason = REASON_CHECKSUM;
            else if ((image->GetCmdLineMask() & CMDLINE_MASK_LISTED_ONLY) && !skipCmdLine &&
                     !CommandLineAllowed(*image, process))
                reason = REASON_CMDLINE;
            else
                rulesToJudge = true;
        }
        if (rulesToJudge)
        {
            // Returns true when the scan must end. A rule for another user changes nothing, and an
            // Allow rule is noted while the scan goes on, so a later Block rule wins. Allow A,
            // Allow B, Block C ends blocked with reason C; without C it ends allowed with reason
            // B, the last match.
            auto judge = [&](CRule* rule) {
                if (!rule->MatchUser(process))
                    return false;
                reason = rule->GetName();
                if (rule->GetType() != RULE_TYPE_ALLOW)
                {
                    allowed = FALSE;
                    blockDecided = true;
                    if (ruleOut)
                        ruleOut->Copy(*rule);
                    return true; // a Block rule ends the scan
                }
                allowed = TRUE;
                return false;
            };
            XmlCursor cursor;
            bool done = false;
            // Rules for all processes are judged before the image's own, so a Block rule among
            // them ends the decision before any program rule is seen.
            for (CRule* rule = m_rules.First(cursor); rule && !done; rule = m_rules.Next(cursor))
                if (rule->GetAllProcesses())
                    done = judge(rule);
            for (size_t i = 0; !done && i < image->GetRules().size(); ++i)
            {
                CRule* rule = image->GetRules()[i];
                // Rules for all processes had their turn in the first pass and are skipped here.
                if (!rule->GetAllProcesses())
                    done = judge(rule);
            }
            if (!done && !allowed)
                reason.clear();
        }
    }
    // The table locks are released: the signer test reads the file and the certificate
    // store, the ancestry test walks the process monitor's lists under its own locks.
    if (!allowed && !blockDecided)
    {
        // Reached after a missing image, a wrong checksum, a refused command line or no matching
        // rule alike, so the signer can still allow the program. Only a Block rule shuts out this
        // test and the ancestry test.
        if (m_certs)
            m_certs->CheckImage(process.GetFullPath(), allowed, reason);
        if (!allowed && IsRecursiveResumeDescendant(process))
        {
            reason = REASON_ADMIN;
            allowed = TRUE;
        }
    }
    if (!allowed)
    {
        // These exceptions also apply after a Block rule, so no rule can stop the service itself,
        // its own programs or the system processes. The reason is then replaced, while ruleOut may
        // still hold the Block rule: callers must go by the return value. Coming last, they leave
        // the reason of an earlier Allow untouched.
        if (process.GetPid() == m_ownPid)
        {
            reason = REASON_QVSRV;
            allowed = TRUE;
        }
        else if (IsOwnProgram(process.GetFullPath()))
        {
            reason = REASON_QVCLIENT;
            allowed = TRUE;
        }
        else if (IsSystemProcess(process))
        {
            reason = REASON_SYSTEM;
            allowed = TRUE;
        }
    }
    return allowed;
}
