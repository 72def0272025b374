// The document's lists: loads from the host and local look-ups.
#include "common/collections/HashTable.h"
#include "common/log/Log.h"
#include "console/shell/QuillorvaneDoc.h"
#include "platform/base/Strings.h"

#include <cstring>
#include <type_traits>

namespace
{
constexpr int RULE_TABLE_BUCKETS = 256;
constexpr size_t COMMAND_LINE_BYTES = 261;

// A name array as the stub of a procedure takes it (the array may hold one byte more than
// the field, for the terminator of a name that fills it).
template <class F> struct CArgs;
template <class R, class... A> struct CArgs<R (*)(A...)>
{
    template <size_t I>
    using Arg = std::remove_reference_t<std::tuple_element_t<I, std::tuple<A...>>>;
};
using RuleNameArray = CArgs<decltype(&RPC_GetFirstImageRule)>::Arg<2>;
constexpr size_t RULE_NAME_FIELD = 32;

// Stops at the first zero byte or at size, whichever comes first, so a field filled to the end is
// not read past.
std::string Text(const char* buffer, size_t size)
{
    return std::string(buffer, strnlen(buffer, size));
}
} // namespace

namespace
{
// The answer of procedures 30 and 31: 1 an item (into text), 0 the end. Anything else is
// neither (a host without the procedure answers 120): it becomes the last error, and the
// caller gets a negative answer.
LONG ListItemAnswer(LONG result, const char (&item)[1024], std::string& text, DWORD& lastError)
{
    if (result == 1)
        text = Text(item, sizeof item);
    else if (result != 0)
    {
        lastError = static_cast<DWORD>(result);
        // Positive codes turn negative so that loops testing for result > 0 stop: 120 is kept as
        // the last error and returned as -1, while -5 is returned as it is.
        return result < 0 ? result : -1;
    }
    return result;
}
} // namespace

// Begins a walk over one of the host's lists. A positive answer means an item in text, 0 the end,
// a negative one a failure with its reason in m_dwLastError. Text changes only when there is an
// item.
LONG CQuillorvaneDoc::GetFirstListItem(LONG listId, LONG (&cursor)[2], std::string& text)
{
    char item[1024] = {};
    LONG result = 0;
    if (!Guard([&] { return RPC_GetFirstListItem(m_hBinding, listId, cursor, item); }, &result))
        return -1;
    return ListItemAnswer(result, item, text, m_dwLastError);
}

// Needs the same listId and the cursor as the previous call left it, since the cursor carries the
// position from call to call.
LONG CQuillorvaneDoc::GetNextListItem(LONG listId, LONG (&cursor)[2], std::string& text)
{
    char item[1024] = {};
    LONG result = 0;
    if (!Guard([&] { return RPC_GetNextListItem(m_hBinding, listId, cursor, item); }, &result))
        return -1;
    return ListItemAnswer(result, item, text, m_dwLastError);
}

// Replaces a process list with the host's items. The old entries are gone before the first call,
// so a failure midway returns FALSE and leaves just the items read up to then.
template <class List>
BOOL CQuillorvaneDoc::LoadProcessList(List& list, CCriticalSection& lock, LONG listId)
{
    // The monitor thread writes these lists too: the load holds the lock throughout.
    CCriticalSectionLock guard(lock);
    list.clear();
    LONG cursor[2] = {0, 0};
    std::string text;
    LONG result = GetFirstListItem(listId, cursor, text);
    while (result > 0)
    {
        auto process = std::make_unique<CProcess>(INVALID_PID, "");
        // An item that cannot be parsed is dropped without ending the walk, so the list may be
        // shorter than the host's.
        if (process->FromString(text))
            list.push_back(std::move(process));
        result = GetNextListItem(listId, cursor, text);
    }
    return result == 0;
}

BOOL CQuillorvaneDoc::LoadCurrentList()
{
    return LoadProcessList(m_current, m_csCurrent, LIST_CURRENT);
}

BOOL CQuillorvaneDoc::LoadSuspendedList()
{
    return LoadProcessList(m_suspended, m_csSuspended, LIST_SUSPENDED);
}

BOOL CQuillorvaneDoc::LoadRecordedList()
{
    return LoadProcessList(m_recorded, m_csRecorded, LIST_RECORDED);
}

BOOL CQuillorvaneDoc::LoadProcessLog()
{
    return LoadProcessList(m_log, m_csLog, LIST_LOGGED);
}

// Loads new rule objects but does not bind them: program files keep pointing at the old ones until
// UpdateRuleBindings runs.
BOOL CQuillorvaneDoc::LoadRules()
{
    // Program files and panes may still point at the old rules: they stay alive.
    for (auto& rule : m_rules)
        m_removedRules.push_back(std::move(rule));
    // The moves left null pointers behind, which the look-ups would dereference.
    m_rules.clear();
    LONG cursor[2] = {0, 0};
    std::string text;
    LONG result = GetFirstListItem(LIST_RULES, cursor, text);
    while (result > 0)
    {
        auto rule = std::make_unique<CRule>("");
        if (rule->FromString(text))
            m_rules.push_back(std::move(rule));
        result = GetNextListItem(LIST_RULES, cursor, text);
    }
    return result == 0;
}

// Appends the host's command lines to the file without clearing it first, so it suits a newly
// built file. ERROR_MORE_DATA still delivers a line, only a cut one, so the walk goes on;
// UpdateImage consults the mark made for it. Lines read before a failure stay in the file.
BOOL CQuillorvaneDoc::LoadCommandLines(CProcessImage& file)
{
    const std::string path = file.GetFullPath();
    LONG cursor[2] = {0, 0};
    char line[COMMAND_LINE_BYTES] = {};
    LONG status = 0;
    if (!Guard([&] { return RPC_GetFirstCmdLine(path.c_str(), cursor, line); }, &status))
        return FALSE;
    while (status == ERROR_SUCCESS || status == ERROR_MORE_DATA)
    {
        const std::string text = Text(line, sizeof line);
        file.CommandLines().push_back(text);
        // A cut line must never be written back as the file's command line.
        if (status == ERROR_MORE_DATA)
            m_cutCommandLines[path].insert(text);
        if (!Guard([&] { return RPC_GetNextCmdLine(path.c_str(), cursor, line); }, &status))
            return FALSE;
    }
    // Only this status proves that the walk reached its end; any other is kept as the error.
    if (status == ERROR_NO_MORE_ITEMS)
        return TRUE;
    m_dwLastError = static_cast<DWORD>(status);
    return FALSE;
}

// Runs two walks inside each other, with a cursor of their own: the command lines of a file are
// read to the end before the next file is asked for. The marks of cut lines are dropped along with
// the files they describe. A failure leaves the files loaded so far, the current one included.
BOOL CQuillorvaneDoc::LoadProgramFiles()
{
    m_programFiles.clear();
    m_cutCommandLines.clear();
    LONG cursor[2] = {0, 0};
    std::string text;
    LONG result = GetFirstListItem(LIST_PROGRAM_FILES, cursor, text);
    while (result > 0)
    {
        auto file = std::make_unique<CProcessImage>("");
        file->FromString(text);
        // The reference is to the object on the heap, not to the vector's slot, so it stays valid
        // when the vector grows.
        CProcessImage& added = *m_programFiles.emplace_back(std::move(file));
        if (!LoadCommandLines(added))
            return FALSE;
        result = GetNextListItem(LIST_PROGRAM_FILES, cursor, text);
    }
    return result == 0;
}

// Answers from the list if the path is known, without asking the host. Otherwise the file joins
// the list only after its command lines are read, so a failure adds nothing. The pointer handed
// out belongs to the document; file may be null and is not written on failure.
BOOL CQuillorvaneDoc::LoadExecutable(const std::string& path, CProcessImage** file)
{
    if (CProcessImage* known = FindProgramFile(path))
    {
        if (file)
            *file = known;
        return TRUE;
    }
    char text[1025] = {};
    if (!Call([&] { return RPC_GetProcImage(path.c_str(), 0, text); }))
        return FALSE;
    auto loaded = std::make_unique<CProcessImage>("");
    loaded->FromString(Text(text, sizeof text));
    if (!LoadCommandLines(*loaded))
        return FALSE;
    CProcessImage& added = *m_programFiles.emplace_back(std::move(loaded));
    if (file)
        *file = &added;
    return TRUE;
}

// TRUE means only that the calls went through. The caller must still check that status is
// ERROR_NO_MORE_ITEMS, the sign of a complete list. The names are appended, so callers clear them
// first, and status must not be null because the loop reads it.
BOOL CQuillorvaneDoc::LoadRuleNames(CProcessImage& file, LONG* status)
{
    const std::string path = file.GetFullPath();
    LONG cursor[2] = {0, 0};
    RuleNameArray name{};
    if (!Guard([&] { return RPC_GetFirstImageRule(path.c_str(), cursor, name); }, status))
        return FALSE;
    while (*status == ERROR_SUCCESS)
    {
        // A name of 32 characters fills the field without a terminator.
        file.RuleNames().push_back(Text(name, RULE_NAME_FIELD));
        if (!Guard([&] { return RPC_GetNextImageRule(path.c_str(), cursor, name); }, status))
            return FALSE;
    }
    return TRUE;
}

// Rebuilds the bindings of all loaded files: the host supplies the names and the table turns them
// into rule objects. A file that fails does not stop the others; it only makes the result FALSE.
BOOL CQuillorvaneDoc::UpdateRuleBindings()
{
    CHashTable table(RULE_TABLE_BUCKETS);
    for (auto& rule : m_rules)
    {
        // Counts start from zero before the first file is bound, or the uses of an earlier round
        // would be counted again.
        rule->SetUseCount(0);
        table.Add(rule.get());
    }
    BOOL all = TRUE;
    for (auto& file : m_programFiles)
    {
        file->RuleNames().clear();
        LONG status = 0;
        if (LoadRuleNames(*file, &status) && status == ERROR_NO_MORE_ITEMS)
        {
            file->BindRules(table);
            continue;
        }
        // A call that failed outright may leave the status at 0, so the reason is then taken from
        // the last error. A status of 5 shows as <ERROR: 5>.
        if (status == 0)
            status = static_cast<LONG>(m_dwLastError);
        all = FALSE;
        file->RuleNames().clear();
        // The old bindings go too, so the file does not show rules that could not be confirmed.
        file->Rules().clear();
        file->SetRuleListText("<ERROR: " + std::to_string(status) + ">");
    }
    return all;
}

// Does for one file what UpdateRuleBindings does for all. The other files' uses must survive, so
// the counts are adjusted, not zeroed. On failure the file loses its rule names but keeps its
// bindings and their counts.
BOOL CQuillorvaneDoc::LoadImageRules(CProcessImage& file)
{
    CHashTable table(RULE_TABLE_BUCKETS);
    for (auto& rule : m_rules)
        table.Add(rule.get());
    file.RuleNames().clear();
    LONG status = 0;
    if (!LoadRuleNames(file, &status) || status != ERROR_NO_MORE_ITEMS)
    {
        // ERROR_SUCCESS here means that the call itself failed, and its reason is already in
        // m_dwLastError.
        if (status != ERROR_SUCCESS && status != ERROR_NO_MORE_ITEMS)
            m_dwLastError = static_cast<DWORD>(status);
        file.RuleNames().clear();
        return FALSE;
    }
    // The host names every rule of the file: the ones bound so far are counted anew.
    for (CRule* rule : file.GetRules())
        rule->SetUseCount(rule->GetUseCount() - 1);
    // Has to follow the loop above, which needs the old bindings. A rule with 3 uses drops to 2
    // there and is back at 3 if the host still names it.
    file.BindRules(table);
    return TRUE;
}

namespace
{
// A list the host hands out by count and index, as record texts: the list is replaced only
// once the count is known, and a failed read ends the load.
template <class Record, class Count, class Get>
BOOL LoadRecords(Count&& count, Get&& get, std::vector<std::unique_ptr<Record>>& list)
{
    LONG n = 0;
    if (!count(&n))
        return FALSE;
    list.clear();
    // A count of 0 gives an empty list and TRUE. If index 2 of 5 fails, records 0 and 1 stay in
    // the list and the load returns FALSE.
    for (LONG i = 0; i < n; ++i)
    {
        char text[1024] = {};
        if (!get(i, text))
            return FALSE;
        auto record = std::make_unique<Record>();
        record->FromString(Text(text, sizeof text));
        list.push_back(std::move(record));
    }
    return TRUE;
}
} // namespace

// The count goes through Guard because the procedure's result is the number itself, while each
// record goes through Call, which judges the result as a status.
BOOL CQuillorvaneDoc::LoadUsers()
{
    return LoadRecords([this](LONG* n) { return Guard([] { return RPC_GetUserCount(); }, n); },
                       [this](LONG i, char(&text)[1024])
                       { return Call([&] { return RPC_GetUser(i, text); }); },
                       m_users);
}

BOOL CQuillorvaneDoc::LoadCertificates()
{
    return LoadRecords([this](LONG* n) { return Guard([] { return RPC_GetCertCount(); }, n); },
                       [this](LONG i, char(&text)[1024])
                       { return Call([&] { return RPC_GetCert(i, text); }); },
                       m_certificates);
}

namespace
{
// Copies the processes under the lock, so the caller can use them without it while the monitor
// thread goes on writing. The copies are added to whatever out already holds.
template <class List> void CopyList(const List& list, CCriticalSection& lock, ProcessList& out)
{
    CCriticalSectionLock guard(lock);
    for (const auto& p : list)
        out.push_back(std::make_unique<CProcess>(*p));
}

// The number is exact only while the lock is held; the list may have changed by the time the
// caller uses it.
template <class List> size_t CountOf(const List& list, CCriticalSection& lock)
{
    CCriticalSectionLock guard(lock);
    return list.size();
}

// Gives the first match as a pointer into the list, so the caller must hold that list's lock for
// as long as it uses the result.
const CProcess* FindPid(const std::vector<ProcessRecord>& list, DWORD pid)
{
    for (const auto& p : list)
        if (p->GetPid() == pid)
            return p.get();
    return nullptr;
}
} // namespace

void CQuillorvaneDoc::CopyCurrentList(ProcessList& out)
{
    CopyList(m_current, m_csCurrent, out);
}

void CQuillorvaneDoc::CopySuspendedList(ProcessList& out)
{
    CopyList(m_suspended, m_csSuspended, out);
}

void CQuillorvaneDoc::CopyRecordedList(ProcessList& out)
{
    CopyList(m_recorded, m_csRecorded, out);
}

// With copy set the caller gets objects of its own. Without it the records are shared: they
// outlive a reload of the log, but a change to one shows on both sides.
void CQuillorvaneDoc::CopyProcessLog(std::vector<ProcessRecord>& out, BOOL copy)
{
    CCriticalSectionLock guard(m_csLog);
    for (const auto& p : m_log)
        out.push_back(copy ? std::make_shared<CProcess>(*p) : p);
}

size_t CQuillorvaneDoc::GetCurrentCount()
{
    return CountOf(m_current, m_csCurrent);
}

size_t CQuillorvaneDoc::GetSuspendedCount()
{
    return CountOf(m_suspended, m_csSuspended);
}

size_t CQuillorvaneDoc::GetRecordedCount()
{
    return CountOf(m_recorded, m_csRecorded);
}

size_t CQuillorvaneDoc::GetLogCount()
{
    return CountOf(m_log, m_csLog);
}

// The inner block releases the first lock before the second is taken, so the two are not held
// together. The text is built under the lock because the process belongs to the list.
BOOL CQuillorvaneDoc::GetProcessText(DWORD pid, std::string& text)
{
    {
        CCriticalSectionLock guard(m_csCurrent);
        if (const CProcess* p = FindPid(m_current, pid))
            return p->ToString(text);
    }
    CCriticalSectionLock guard(m_csSuspended);
    if (const CProcess* p = FindPid(m_suspended, pid))
        return p->ToString(text);
    return FALSE;
}

BOOL CQuillorvaneDoc::IsCurrentProcess(DWORD pid)
{
    CCriticalSectionLock guard(m_csCurrent);
    return FindPid(m_current, pid) != nullptr;
}

BOOL CQuillorvaneDoc::IsSuspendedProcess(DWORD pid)
{
    CCriticalSectionLock guard(m_csSuspended);
    return FindPid(m_suspended, pid) != nullptr;
}

// Searches from the back, so the last of several matches wins. The path is compared as well
// because Windows reuses process ids. The result is a copy that the caller owns, or null.
std::unique_ptr<CProcess> CQuillorvaneDoc::FindLogEntry(DWORD pid, const std::string& path)
{
    CCriticalSectionLock guard(m_csLog);
    for (auto it = m_log.rbegin(); it != m_log.rend(); ++it)
        if ((*it)->GetPid() == pid && (*it)->GetFullPath() == path)
            return std::make_unique<CProcess>(**it);
    return nullptr;
}

// The rule stays owned by the document. The pointer survives RemoveRule and LoadRules, which move
// old rules aside, but it then no longer stands for an entry of m_rules.
CRule* CQuillorvaneDoc::FindRule(const std::string& name) const
{
    const int i = FindRuleIndex(name);
    return i < 0 ? nullptr : m_rules[static_cast<size_t>(i)].get();
}

// Gives the first match without regard to case, or -1. The index holds only until the list
// changes.
int CQuillorvaneDoc::FindRuleIndex(const std::string& name) const
{
    for (size_t i = 0; i < m_rules.size(); ++i)
        if (EqualNoCase(m_rules[i]->GetName(), name))
            return static_cast<int>(i);
    return -1;
}

// Unlike a rule, a program file is destroyed when it is removed or the list is reloaded, so the
// pointer must not be kept across either.
CProcessImage* CQuillorvaneDoc::FindProgramFile(const std::string& path) const
{
    const int i = FindProgramFileIndex(path);
    return i < 0 ? nullptr : m_programFiles[static_cast<size_t>(i)].get();
}

// Case is ignored, so C:\App.exe and c:\app.exe find the same entry.
int CQuillorvaneDoc::FindProgramFileIndex(const std::string& path) const
{
    for (size_t i = 0; i < m_programFiles.size(); ++i)
        if (EqualNoCase(m_programFiles[i]->GetFullPath(), path))
            return static_cast<int>(i);
    return -1;
}
