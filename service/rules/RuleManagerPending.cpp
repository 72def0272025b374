// Script patterns, pending file replacements and the recursive-resume list of the rule
// manager.
#include "service/rules/RuleManager.h"

#include "common/registry/ProductValues.h"

#include "common/collections/CollectionFile.h"
#include "common/collections/XML.h"
#include "common/log/Log.h"
#include "common/model/RecordText.h"
#include "common/model/ScriptPattern.h"
#include "common/threads/TracedLock.h"
#include "platform/base/Errors.h"
#include "platform/registry/Registry.h"
#include "service/rules/AppFolder.h"
#include "service/rules/ImageUtil.h"
#include "service/rules/ProcessAncestry.h"

#include <cstdio>
#include <exception>

namespace
{
// This is FFF in hexadecimal, the highest number that the three-digit subkey names written by
// SetScriptPatterns can hold; entry 4096 would need a fourth digit.
constexpr size_t SCRIPT_PATTERNS_MAX = 4095;

struct CRenamePair
{
    std::string source;
    std::string destination;
};

// Source, destination pairs; the walk ends at an empty source, as the session manager's.
std::vector<CRenamePair> PairsOf(const std::vector<std::string>& strings)
{
    // Steps by two so that sources and destinations stay paired. A last source without a partner
    // gets an empty destination. The strings "a", "", "b", "!c", "" give the pairs (a, empty) and
    // (b, !c), and the walk stops at index 4.
    std::vector<CRenamePair> pairs;
    for (size_t i = 0; i < strings.size(); i += 2)
    {
        if (strings[i].empty())
            break;
        pairs.push_back({strings[i], i + 1 < strings.size() ? strings[i + 1] : std::string()});
    }
    return pairs;
}

// A replacement of an existing file: its target (after the "!"), else none.
bool ReplacementTarget(const CRenamePair& pair, std::string& target)
{
    // A deletion (empty destination) and a plain rename (no "!") both end here, with target left
    // as it was.
    if (pair.destination.empty() || pair.destination[0] != '!')
        return false;
    target = pair.destination.substr(1);
    return true;
}
} // namespace

// ---------------------------------------------------------------- script patterns

BOOL CRuleManager::GetScriptPatterns(DWORD& use, std::vector<std::string>& entries)
{
    // Set before the key is opened, so a caller that gets FALSE still reads 0. The entries are
    // appended to the caller's list, which is not cleared.
    use = 0;
    CRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, ScriptPatternsKeyPath(), KEY_READ) != ERROR_SUCCESS)
        return FALSE;
    DWORD value = 0;
    if (key.QueryDWORDValue(USE_SCRIPT_PATTERNS_VALUE, value) == ERROR_SUCCESS)
        use = value;
    std::vector<std::string> names;
    key.EnumSubKeys(names);
    for (const auto& name : names)
    {
        if (name.size() > 127)
            continue;
        CRegKey sub;
        if (sub.Open(key, name, KEY_READ) != ERROR_SUCCESS)
            continue;
        // A subkey without a readable Flags or Pattern is not dropped: it goes out with flags 0 or
        // an empty pattern.
        DWORD flags = 0;
        if (sub.QueryDWORDValue("Flags", flags) != ERROR_SUCCESS)
            flags = 0;
        std::string pattern;
        if (sub.QueryStringValue("Pattern", pattern) != ERROR_SUCCESS)
            pattern.clear();
        if (pattern.size() > 259)
            pattern.resize(259); // read with a 260-byte buffer
        // A break in the text would make the entry's record text fail and go out empty.
        ReplaceRecordBreaks(pattern);
        std::string text;
        // Only bit 0 of Flags counts, the one SetScriptPatterns writes from IsRegex: a stored 3
        // reads as 1, a stored 2 as 0.
        CScriptPattern(pattern, flags & 1).ToString(text);
        entries.push_back(text);
    }
    return TRUE;
}

BOOL CRuleManager::SetScriptPatterns(DWORD use, const std::vector<std::string>& entries)
{
    // Checked before the key is touched, so a list that is too long leaves the stored patterns as
    // they are.
    if (entries.size() > SCRIPT_PATTERNS_MAX)
    {
        LogError(__FILE__, __LINE__, "Too many script patterns: %lu",
                 static_cast<unsigned long>(entries.size()));
        return FALSE;
    }
    CRegKey key;
    if (key.Create(HKEY_LOCAL_MACHINE, ScriptPatternsKeyPath(), KEY_ALL_ACCESS) != ERROR_SUCCESS)
        return FALSE;
    if (key.SetDWORDValue(USE_SCRIPT_PATTERNS_VALUE, use) != ERROR_SUCCESS)
        return FALSE;
    // An old pattern that stays behind would come back with the next read: the save has
    // failed then, though the new patterns are still written.
    std::vector<std::string> old;
    // The names are all gathered before the first delete, so that deleting does not disturb the
    // enumeration. A failed enumeration already makes the whole save count as failed.
    bool cleared = key.EnumSubKeys(old) == ERROR_SUCCESS;
    for (const auto& name : old)
        if (key.DeleteSubKey(name) != ERROR_SUCCESS)
            cleared = false;
    // Numbers start at 1 and become hexadecimal names: entry 1 is "001", entry 10 "00a", entry 256
    // "100". If entry 2 cannot be parsed, entry 3 is still "003" and "002" is missing.
    for (size_t i = 1; i <= entries.size(); ++i)
    {
        CScriptPattern pattern;
        if (!pattern.FromString(entries[i - 1]))
            continue; // the entry still uses up its number
        char name[16];
        std::snprintf(name, sizeof name, "%03zx", i);
        CRegKey sub;
        if (sub.Create(key, name, KEY_ALL_ACCESS) != ERROR_SUCCESS)
            return FALSE; // the writing stops here, and the save has failed
        // A pattern that cannot be written is a failed save, not a silent loss.
        if (sub.SetDWORDValue("Flags", pattern.IsRegex() ? 1 : 0) != ERROR_SUCCESS ||
            sub.SetStringValue("Pattern", pattern.GetPattern()) != ERROR_SUCCESS)
            return FALSE;
    }
    return cleared ? TRUE : FALSE;
}

// ---------------------------------------------------------------- pending replacements

std::optional<std::vector<std::string>> CRuleManager::ReadPendingRenames()
{
    // Asks for the size first and then for the data. A missing value, one of another type and a
    // failed read all give nullopt, which the callers treat alike as nothing pending; only the
    // failures are logged.
    CRegKey key;
    LONG ret = key.Open(HKEY_LOCAL_MACHINE, SESSION_MANAGER_KEY, KEY_QUERY_VALUE);
    if (ret != ERROR_SUCCESS)
    {
        LogError(__FILE__, __LINE__, "Failed to open Session Manager key! ret=%lu",
                 static_cast<unsigned long>(ret));
        return std::nullopt;
    }
    DWORD type = 0, size = 0;
    ret = RegQueryValueEx(key, "PendingFileRenameOperations", &type, nullptr, &size);
    if (ret == ERROR_FILE_NOT_FOUND || (ret == ERROR_SUCCESS && type != REG_MULTI_SZ))
        return std::nullopt;
    if (ret != ERROR_SUCCESS)
    {
        LogError(__FILE__, __LINE__, "Query<1> 'PendingFileRenameOperations' failed! ret=%lu",
                 static_cast<unsigned long>(ret));
        return std::nullopt;
    }
    std::vector<BYTE> data;
    try
    {
        data.resize(size);
    }
    catch (const std::exception&) // bad_alloc, or a size beyond what a vector holds
    {
        LogError(__FILE__, __LINE__, "Out of memory!");
        return std::nullopt;
    }
    // The value can change between the two queries, so result and type are tested again: one that
    // has vanished or changed type by now counts as absent.
    ret = RegQueryValueEx(key, "PendingFileRenameOperations", &type, data.data(), &size);
    if (ret == ERROR_FILE_NOT_FOUND || (ret == ERROR_SUCCESS && type != REG_MULTI_SZ))
        return std::nullopt;
    if (ret != ERROR_SUCCESS)
    {
        LogError(__FILE__, __LINE__, "Query<2> 'PendingFileRenameOperations' failed! ret=%lu",
                 static_cast<unsigned long>(ret));
        return std::nullopt;
    }
    // The raw strings, empty ones included (a deletion has an empty destination).
    data.resize(size);
    std::vector<std::string> strings;
    size_t start = 0;
    // Each NUL ends one string, so two NULs in a row yield an empty one and the pairing holds. The
    // bytes a, NUL, NUL, b, NUL, !c, NUL, NUL give "a", "", "b", "!c", "". The last empty string
    // is the end of the list, where PairsOf stops.
    for (size_t i = 0; i < data.size(); ++i)
    {
        if (data[i] == 0)
        {
            strings.emplace_back(reinterpret_cast<const char*>(data.data()) + start, i - start);
            start = i + 1;
        }
    }
    // Text after the last NUL is kept as a string too, so data without a closing NUL does not lose
    // its end.
    if (start < data.size())
        strings.emplace_back(reinterpret_cast<const char*>(data.data()) + start, data.size() - start);
    return strings;
}

// 0 stands for a review that is still open; 1 is written by SetReviewDone once the list is saved.
DWORD CRuleManager::ReadReviewFlag()
{
    return ProductValue::ConfCheckStat.Get();
}

void CRuleManager::WriteReviewFlag(DWORD value)
{
    // Like every product value, written only into an existing product key.
    ProductValue::ConfCheckStat.Set(value);
}

// Compares the replacements that are pending now with m_pending, pair by pair and in order. It is
// more than a query: it empties the list when nothing is pending and sets the flag back to 0 when
// the two differ.
BOOL CRuleManager::IsReviewNeeded()
{
    const DWORD flag = ReadReviewFlag();
    const auto renames = ReadPendingRenames();
    if (!renames)
    {
        ClearPendingList();
        return FALSE;
    }
    bool needed = false;
    size_t i = 0;
    {
        // m_csProcImages is taken before m_cs, as in BuildPendingList. Both places must keep the
        // same order, or two threads could each wait for the other's lock.
        MV_TRACED_LOCK(m_csProcImages, "m_csProcImages");
        MV_TRACED_LOCK(m_cs, "m_cs");
        try
        {
            for (const auto& pair : PairsOf(*renames))
            {
                std::string target;
                if (!ReplacementTarget(pair, target))
                    continue;
                const CFullName targetName(target);
                // Replacements of files not found in m_images are passed over without raising i,
                // as BuildPendingList leaves them out of the list as well.
                if (!m_images.Find(targetName))
                    continue;
                const CFullName source(pair.source);
                // The bound is tested first because the other two comparisons index m_pending with
                // i.
                if (i >= m_pending.size() || targetName.GetPath() != m_pending[i]->m_target.GetPath() ||
                    source.GetPath() != m_pending[i]->m_newFile.GetPath())
                {
                    needed = true;
                    break;
                }
                ++i;
            }
            // The loop finds new or changed pairs; this finds lost ones. With A and B in the list
            // and only A still pending, i ends at 1 against a size of 2, and a review is needed.
            // An i of 0 is left to the test further down.
            if (!needed && i != 0 && i != m_pending.size())
                needed = true;
        }
        catch (...)
        {
            LogCritical(__FILE__, __LINE__, "Unexpected error!");
        }
    }
    if (needed)
    {
        // Stored so that the review stays open after the list is rebuilt: the next call finds no
        // difference, but the flag of 0 still makes it return TRUE.
        WriteReviewFlag(0);
        return TRUE;
    }
    if (i == 0)
        return FALSE;
    // The list matches what is pending, so the answer depends on whether this same list has been
    // reviewed already.
    return flag == 0;
}

// Returns the number of items in m_pending. The list is rebuilt only when a review is needed;
// otherwise it stays, with the selections made in it.
DWORD CRuleManager::BuildPendingList()
{
    if (!IsReviewNeeded())
    {
        // The count is copied out in a block of its own, so m_cs is released before SetReviewDone
        // takes it. A count of 0 leaves nothing to decide, so the review is closed at once.
        size_t count;
        {
            MV_TRACED_LOCK(m_cs, "m_cs");
            count = m_pending.size();
        }
        if (count == 0)
            SetReviewDone();
        return static_cast<DWORD>(count);
    }
    ClearPendingList();
    // Read anew, as IsReviewNeeded hands out only its answer. If the value has gone meanwhile, the
    // list stays empty.
    const auto renames = ReadPendingRenames();
    if (!renames)
        return 0;
    MV_TRACED_LOCK(m_csProcImages, "m_csProcImages");
    MV_TRACED_LOCK(m_cs, "m_cs");
    try
    {
        for (const auto& pair : PairsOf(*renames))
        {
            auto item = std::make_unique<CPendingFile>();
            item->m_newFile.SetPath(pair.source);
            std::string target;
            if (!ReplacementTarget(pair, target))
                continue;
            item->m_target.SetPath(target);
            item->m_registered = m_images.Find(item->m_target) != nullptr;
            if (!item->m_registered)
                continue;
            // An item needs both checksums, and a nonzero result means that one could not be had.
            // The new one is what CheckPendingAtStartup later compares with the file on disk.
            if (m_checksum(item->m_target.GetPath().c_str(), &item->m_oldChecksum) != 0 ||
                m_checksum(item->m_newFile.GetPath().c_str(), &item->m_newChecksum) != 0)
                continue;
            // Nothing is accepted by default; SetPendingSelection has to mark the item.
            item->m_selected = FALSE;
            m_pending.push_back(std::move(item));
        }
    }
    catch (...)
    {
        LogCritical(__FILE__, __LINE__, "Unexpected error!");
    }
    return static_cast<DWORD>(m_pending.size());
}

// Indexes start at 0, and FALSE is returned past the end, so a caller can count up until it fails.
// An index holds only until the list is next cleared or rebuilt.
BOOL CRuleManager::GetPendingItem(DWORD index, CPendingFile& record)
{
    try
    {
        MV_TRACED_LOCK(m_cs, "m_cs");
        if (index >= m_pending.size())
            return FALSE;
        record.Copy(*m_pending[index]);
        return TRUE;
    }
    catch (...)
    {
        LogCritical(__FILE__, __LINE__, "Unexpected error!");
        return FALSE;
    }
}

// Changes the item in memory only; SetReviewDone is the step that saves the list.
DWORD CRuleManager::SetPendingSelection(DWORD index, BOOL selected)
{
    MV_TRACED_LOCK(m_cs, "m_cs");
    if (index >= m_pending.size())
        return ERROR_NO_MORE_ITEMS;
    m_pending[index]->m_selected = selected ? TRUE : FALSE;
    return ERROR_SUCCESS;
}

// Saves the list first and sets the flag afterwards. If saving fails, -1 is returned with the flag
// untouched, so an open review remains open.
LONG CRuleManager::SetReviewDone()
{
    {
        MV_TRACED_LOCK(m_cs, "m_cs");
        try
        {
            CXML xml;
            xml.CreateRoot();
            for (const auto& item : m_pending)
            {
                xml.AddElement("FileReplace", item->GetXmlID().c_str());
                item->WriteXml(xml);
            }
            // An unwritten list is no finished review.
            if (!xml.SaveFile(ApplicationFile(m_applicationFolder, "\\Config\\FileReplace.xml")))
            {
                LogCritical(__FILE__, __LINE__, "Unexpected error!");
                return -1;
            }
        }
        catch (...)
        {
            LogCritical(__FILE__, __LINE__, "Unexpected error!");
            return -1;
        }
    }
    WriteReviewFlag(1);
    return 0;
}

// Works in two steps: it takes over the new checksums of accepted files that have been replaced,
// then drops the list if no rename is pending any more.
void CRuleManager::CheckPendingAtStartup()
{
    std::vector<std::string> accepted;
    {
        MV_TRACED_LOCK(m_cs, "m_cs");
        for (const auto& item : m_pending)
        {
            if (!item->m_selected || !item->m_registered)
                continue;
            DWORD sum = 0;
            // The file must already have the new content. With old checksum 10 and new checksum
            // 20, a target that gives 20 is accepted; one that still gives 10 has not been
            // replaced and is left alone.
            if (m_checksum(item->m_target.GetPath().c_str(), &sum) == 0 && sum == item->m_newChecksum)
                accepted.push_back(item->m_target.GetPath());
        }
    }
    // Done from a copy of the paths, after m_cs has been released, so the lock is not held during
    // the updates.
    for (const auto& target : accepted)
        UpdateChecksum(target.c_str(), nullptr);
    const auto renames = ReadPendingRenames();
    // Any pair left, even one for a file unknown to the rules, keeps the list for a later start.
    if (renames && !PairsOf(*renames).empty())
        return;
    bool empty;
    {
        MV_TRACED_LOCK(m_cs, "m_cs");
        empty = m_pending.empty();
    }
    if (!empty)
    {
        // Cleared first, so that SetReviewDone writes an empty list over the old file.
        ClearPendingList();
        SetReviewDone();
    }
}

void CRuleManager::ClearPendingList()
{
    MV_TRACED_LOCK(m_cs, "m_cs");
    m_pending.clear();
}

// ---------------------------------------------------------------- recursive resume

BOOL CRuleManager::AddRecursiveResume(const CProcess& process, BOOL recursive)
{
    // One entry per process ID, whatever its create time: a second call returns FALSE and leaves
    // the first entry and its flag unchanged.
    MV_TRACED_LOCK(m_cs, "m_cs");
    for (const auto& entry : m_recursiveResume)
        if (entry.m_pid == process.GetPid())
            return FALSE;
    m_recursiveResume.emplace_back(process.GetPid(), process.GetCreateTime(), recursive ? 1u : 0u);
    return TRUE;
}

// The empty list is tested first, which spares collecting the ancestors. The lock is then given up
// and taken again, so the comparison runs on the entries as they are after the collecting.
BOOL CRuleManager::IsRecursiveResumeDescendant(const CProcess& process)
{
    {
        MV_TRACED_LOCK(m_cs, "m_cs");
        if (m_recursiveResume.empty())
            return FALSE;
    }
    if (!m_ancestry)
        return FALSE;
    // Collected with no lock of ours held: the monitor takes its list locks for this.
    const std::vector<CProcessId> ancestors = m_ancestry->GetAncestors(process);
    MV_TRACED_LOCK(m_cs, "m_cs");
    // Compares at most 1001 ancestors (indexes 0 to 1000), which bounds the time under the lock
    // however long the chain is.
    for (size_t step = 0; step < ancestors.size() && step < 1001; ++step)
        for (const auto& entry : m_recursiveResume)
            if (entry.IsSame(ancestors[step]))
                return TRUE;
    return FALSE;
}

BOOL CRuleManager::MatchRecursiveResume(const CProcess& process, BOOL* recursive)
{
    const CProcessId id(process.GetPid(), process.GetCreateTime(), 0);
    MV_TRACED_LOCK(m_cs, "m_cs");
    for (const auto& entry : m_recursiveResume)
    {
        if (entry.IsSame(id))
        {
            // Bit 0 is what AddRecursiveResume stored. The caller may pass null, and its variable
            // is left untouched when no entry matches.
            if (recursive)
                *recursive = (entry.m_flags & 1) ? TRUE : FALSE;
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CRuleManager::RemoveRecursiveResume(const CProcess& process)
{
    const CProcessId id(process.GetPid(), process.GetCreateTime(), 0);
    MV_TRACED_LOCK(m_cs, "m_cs");
    for (auto it = m_recursiveResume.begin(); it != m_recursiveResume.end(); ++it)
    {
        if (it->IsSame(id))
        {
            // Erasing invalidates the iterator, so the method must return here and not go on with
            // the loop.
            m_recursiveResume.erase(it);
            return TRUE;
        }
    }
    return FALSE;
}
