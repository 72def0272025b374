// Wrappers of the procedures about the host's machine: drives, folders, setup scans, file
// information, diagnostics, e-mail settings, script patterns and pending files.
#include "common/model/ScriptPattern.h"
#include "console/shell/QuillorvaneDoc.h"
#include "platform/base/Strings.h"

#include <cstring>

namespace
{
// Bounds the joined pattern text both ways: it is the size of the buffer QueryScriptPatterns reads
// into and the longest text SetScriptPatterns sends.
constexpr size_t SCRIPT_PATTERNS_MAX = 4096;
// Stands between patterns in the joined text. A pattern that contained it would come back as two.
constexpr char PATTERN_SEPARATOR = '\x0B';

// Reads a fixed buffer that may be full to its last byte: strnlen stops at N, so a char[33]
// without a terminator gives 33 characters and nothing behind it is touched.
template <size_t N> std::string Text(const char (&buffer)[N])
{
    return std::string(buffer, strnlen(buffer, N));
}

// Both records of procedure 102 into the console's file record.
void FillFileInfo(CDiskFileInfo& info, const QV_FILE_ATTR_RECORD& attr,
                  const QV_FILE_VERSION_RECORD& version, DWORD checksum)
{
    info.m_attributes = attr.dwFileAttributes;
    info.m_created = attr.ftCreationTime;
    info.m_accessed = attr.ftLastAccessTime;
    info.m_modified = attr.ftLastWriteTime;
    info.m_sizeHigh = attr.nFileSizeHigh;
    info.m_sizeLow = attr.nFileSizeLow;
    info.m_versionFlags = version.dwFlags;
    info.m_fileVersionMS = version.dwFileVersionMS;
    info.m_fileVersionLS = version.dwFileVersionLS;
    info.m_description = Text(version.szDescription);
    info.m_productName = Text(version.szProductName);
    info.m_productVersion = Text(version.szProductVersion);
    info.m_company = Text(version.szCompanyName);
    info.m_checksum = checksum;
    // GetDiskFileInfo sets this to 0 before it asks, so 1 means that the fields above come from
    // the host's answer. m_path is left as the caller set it.
    info.m_exists = 1;
}
} // namespace

BOOL CQuillorvaneDoc::GetFixedDriveList(std::string& drives)
{
    char letters[32] = {};
    if (!Call([&] { return RPC_GetFixedDrives(letters); }))
        return FALSE;
    // Emptied only after the call succeeded, so a failure leaves the caller's text as it was. The
    // roots follow each other without a separator: the letters "CD" become "C:\D:\".
    drives.clear();
    for (char letter : Text(letters))
    {
        drives += letter;
        drives += ":\\";
    }
    return TRUE;
}

BOOL CQuillorvaneDoc::GetSystemDirectory(std::string& path)
{
    char text[260] = {};
    if (!Call([&] { return RPC_GetSystemDirectory(text); }))
        return FALSE;
    // Reached only on success; on failure path keeps its old value. GetWindowsDirectory works the
    // same way.
    path = Text(text);
    return TRUE;
}

BOOL CQuillorvaneDoc::GetWindowsDirectory(std::string& path)
{
    char text[260] = {};
    if (!Call([&] { return RPC_GetWindowsDirectory(text); }))
        return FALSE;
    path = Text(text);
    return TRUE;
}

// An Enum procedure gives a count and a handle; the Get procedure then gives each item.
template <class E, class G> BOOL CQuillorvaneDoc::Enumerate(E&& enumerate, G&& get)
{
    // Shared by the list wrappers here. enumerate fills the handle and answers the count; get is
    // then called with that handle and the indexes 0 to count - 1, and its item goes wherever the
    // caller's lambda puts it.
    LONG handle = 0;
    LONG count = 0;
    if (!Guard([&] { return enumerate(&handle); }, &count))
        return FALSE;
    // A negative answer is an error code rather than a count, and Status turns it into the result.
    if (count < 0)
        return Status(count);
    // The first item that fails ends the walk. Items fetched before it stay in the caller's list,
    // so a list after FALSE may be partly filled.
    for (LONG i = 0; i < count; ++i)
        if (!get(handle, i))
            return FALSE;
    // With a count of 0 get never runs, so success has to be recorded here.
    m_dwLastError = ERROR_SUCCESS;
    return TRUE;
}

// Appends to names without clearing it, so a caller can gather several folders in one list and
// must empty it for a fresh one.
BOOL CQuillorvaneDoc::EnumSubFolders(const std::string& folder, std::vector<std::string>& names)
{
    return Enumerate([&](LONG* handle) { return RPC_EnumSubFolders(folder.c_str(), handle); },
                     [&](LONG handle, LONG i)
                     {
                         char name[260] = {};
                         if (!Call([&] { return RPC_GetSubFolder(handle, i, name); }))
                             return FALSE;
                         names.push_back(Text(name));
                         return TRUE;
                     });
}

BOOL CQuillorvaneDoc::EnumExecutables(const std::string& folder, const std::string& patterns,
                                      std::vector<std::string>& paths)
{
    // Cleared before the call, so after a failure no paths of an earlier scan are left.
    paths.clear();
    return Enumerate([&](LONG* handle)
                     { return RPC_EnumExecutables(folder.c_str(), patterns.c_str(), handle); },
                     [&](LONG handle, LONG i)
                     {
                         char path[260] = {};
                         if (!Call([&] { return RPC_GetExecutable(handle, i, path); }))
                             return FALSE;
                         paths.push_back(Text(path));
                         return TRUE;
                     });
}

// Appends to paths, where EnumExecutables starts afresh; the results of several folders can be
// collected in one list.
BOOL CQuillorvaneDoc::EnumExecRecur(const std::string& folder, const std::string& patterns,
                                    std::vector<std::string>& paths)
{
    return Enumerate([&](LONG* handle)
                     { return RPC_EnumExecRecur(folder.c_str(), patterns.c_str(), handle); },
                     [&](LONG handle, LONG i)
                     {
                         char path[260] = {};
                         if (!Call([&] { return RPC_GetExecRecur(handle, i, path); }))
                             return FALSE;
                         paths.push_back(Text(path));
                         return TRUE;
                     });
}

// Fills two parallel lists: the text and the origin at the same index belong together. Neither is
// cleared, so they must have equal lengths when they are passed in.
BOOL CQuillorvaneDoc::EnumAutoStart(std::vector<std::string>& processTexts,
                                    std::vector<std::string>& origins)
{
    return Enumerate(
        [&](LONG* handle) { return RPC_EnumAutoStart(handle); },
        [&](LONG handle, LONG i)
        {
            char program[261] = {}, command[261] = {}, origin[261] = {};
            if (!Call([&] { return RPC_GetAutoStart(handle, i, program, command, origin); }))
                return FALSE;
            // Nothing is running for this entry, hence INVALID_PID; the object serves only to put
            // program and command line into the text form of a process.
            CProcess process(INVALID_PID, Text(program).c_str());
            std::string line = Text(command);
            // Tabs become blanks before the command line enters the process text, so it brings
            // none of its own into that text.
            for (char& c : line)
                if (c == '\t')
                    c = ' ';
            process.SetCommandLine(line);
            std::string text;
            process.ToString(text);
            processTexts.push_back(text);
            origins.push_back(Text(origin));
            return TRUE;
        });
}

// Paths and names are parallel as well, and appended to: one entry goes into both or, when the
// fetch fails, into neither.
BOOL CQuillorvaneDoc::EnumSuiteApps(std::vector<std::string>& paths,
                                    std::vector<std::string>& names)
{
    return Enumerate([&](LONG* handle) { return RPC_EnumSuiteApps(handle); },
                     [&](LONG handle, LONG i)
                     {
                         char path[261] = {}, name[33] = {};
                         if (!Call([&] { return RPC_GetSuiteApp(handle, i, path, name); }))
                             return FALSE;
                         paths.push_back(Text(path));
                         names.push_back(Text(name));
                         return TRUE;
                     });
}

BOOL CQuillorvaneDoc::GetExtensionProgram(const std::string& extension, std::string& program)
{
    char path[260] = {};
    LONG associated = 0;
    // The answer says whether a program is associated and is not a status, so it is taken raw
    // through Guard and compared with 0 below.
    if (!Guard([&] { return RPC_GetExtensionProgram(extension.c_str(), path); }, &associated))
        return FALSE;
    // No association gives FALSE just like a failed call, and program is unchanged in both cases.
    if (associated == 0)
        return FALSE;
    program = Text(path);
    return TRUE;
}

BOOL CQuillorvaneDoc::GetMailClient(std::string& program)
{
    char path[260] = {};
    LONG associated = 0;
    // Same pattern as GetExtensionProgram: an answer of 0 means that there is no mail client, and
    // program is then left alone.
    if (!Guard([&] { return RPC_GetMailClient(path); }, &associated))
        return FALSE;
    if (associated == 0)
        return FALSE;
    program = Text(path);
    return TRUE;
}

// TRUE means that the host answered, not that the file exists: callers have to look at m_exists
// too.
BOOL CQuillorvaneDoc::GetDiskFileInfo(const std::string& path, CDiskFileInfo& info)
{
    QV_FILE_ATTR_RECORD attr{};
    QV_FILE_VERSION_RECORD version{};
    LONG checksum = 0;
    LONG status = 0;
    // Reset before the call, so a record used a second time does not keep an old 1 when the call
    // fails.
    info.m_exists = 0;
    if (!Guard([&] { return RPC_GetDiskFileInfo(path.c_str(), attr, version, &checksum); },
               &status))
        return FALSE;
    // A missing file is a valid answer. It gives TRUE with m_exists at 0 and the reason in
    // m_dwLastError, while the other fields keep what they held before.
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND)
    {
        m_dwLastError = static_cast<DWORD>(status);
        return TRUE;
    }
    if (!Status(status))
        return FALSE;
    FillFileInfo(info, attr, version, static_cast<DWORD>(checksum));
    return TRUE;
}

BOOL CQuillorvaneDoc::GetVolumeInfo(const std::string& root, std::string& name, DWORD* serial,
                                    DWORD* maxComponent, DWORD* flags)
{
    char volume[33] = {};
    LONG s = 0, m = 0, f = 0;
    if (!Call([&] { return RPC_GetVolumeInfo(root.c_str(), volume, &s, &m, &f); }))
        return FALSE;
    name = Text(volume);
    // The three numbers are optional, and a null pointer skips one; the name is always delivered.
    if (serial)
        *serial = static_cast<DWORD>(s);
    if (maxComponent)
        *maxComponent = static_cast<DWORD>(m);
    if (flags)
        *flags = static_cast<DWORD>(f);
    return TRUE;
}

BOOL CQuillorvaneDoc::DiagEnumHashDisp(LONG tableId, std::vector<LONG>& counts)
{
    counts.clear();
    return Enumerate([&](LONG* handle) { return RPC_DiagEnumHashDisp(tableId, handle); },
                     [&](LONG handle, LONG i)
                     {
                         LONG length = 0;
                         if (!Call([&] { return RPC_DiagGetHashDisp(handle, i, &length); }))
                             return FALSE;
                         // One number per index, in index order, so the position in counts is the
                         // index the host was asked for.
                         counts.push_back(length);
                         return TRUE;
                     });
}

BOOL CQuillorvaneDoc::EnumFmCache(BOOL all, DWORD pid, const std::string& path,
                                  std::vector<std::unique_ptr<CFileEvent>>& events)
{
    return Enumerate(
        [&](LONG* handle)
        { return RPC_EnumFmCache(all ? 1 : 0, static_cast<LONG>(pid), path.c_str(), handle); },
        [&](LONG handle, LONG i)
        {
            char line[1024] = {};
            if (!Call([&] { return RPC_GetFmCacheItem(handle, i, line); }))
                return FALSE;
            auto event = std::make_unique<CFileEvent>();
            // A line that cannot be parsed is skipped and does not end the walk, so events may
            // grow by less than the host's count. New events are appended, and the list owns them.
            if (event->FromString(Text(line)))
                events.push_back(std::move(event));
            return TRUE;
        });
}

BOOL CQuillorvaneDoc::GetEmailNotify(DWORD* flags, std::string* from, std::string* server,
                                     std::string* subject, std::string* recipients)
{
    LONG value = 0;
    char texts[4][260] = {};
    LONG ignored = 0;
    // The five reads share one Guard. When it fails, the function returns before it writes an
    // output, so the caller does not get old and new settings mixed. The lambda's 0 is there
    // because Guard expects an answer.
    const BOOL ok = Guard(
        [&]
        {
            RPC_GetEmailNotifyFlags(&value);
            RPC_GetEmailNotifyFrom(texts[0]);
            RPC_GetEmailNotifySmtpSrv(texts[1]);
            RPC_GetEmailNotifySubject(texts[2]);
            RPC_GetEmailNotifySendList(texts[3]);
            return 0;
        },
        &ignored);
    if (!ok)
        return FALSE;
    m_dwLastError = ERROR_SUCCESS;
    if (flags)
        *flags = static_cast<DWORD>(value);
    // Same order as the texts array above, so texts[0] goes to from and texts[3] to recipients. A
    // null pointer means that the caller does not want that value.
    std::string* outs[4] = {from, server, subject, recipients};
    for (int i = 0; i < 4; ++i)
        if (outs[i])
            *outs[i] = Text(texts[i]);
    return TRUE;
}

BOOL CQuillorvaneDoc::SetEmailNotify(DWORD flags, const std::string& from,
                                     const std::string& server, const std::string& subject,
                                     const std::string& recipients)
{
    if (!Writable())
        return FALSE;
    // Each setter answers 1 when the host wrote the value, 0 when it could not, and an error
    // code (87) for a value it refused: only 1 is a success.
    const auto written = [this](LONG answer)
    {
        m_dwLastError = answer == 1   ? ERROR_SUCCESS
                        : answer == 0 ? ERROR_WRITE_FAULT
                                      : static_cast<DWORD>(answer);
        return answer == 1;
    };
    LONG answer = 0;
    // The operands run from left to right, so written always judges the answer of the setter just
    // before it. The first failure stops the chain with its error in place; settings written
    // before it stay on the host.
    return Guard([&] { return RPC_SetEmailNotifyFlags(Context(), static_cast<LONG>(flags)); },
                 &answer) &&
           written(answer) &&
           Guard([&] { return RPC_SetEmailNotifyFrom(Context(), from.c_str()); }, &answer) &&
           written(answer) &&
           Guard([&] { return RPC_SetEmailNotifySmtpSrv(Context(), server.c_str()); }, &answer) &&
           written(answer) &&
           Guard([&] { return RPC_SetEmailNotifySubject(Context(), subject.c_str()); }, &answer) &&
           written(answer) &&
           Guard([&] { return RPC_SetEmailNotifySendList(Context(), recipients.c_str()); },
                 &answer) &&
           written(answer);
}

// Reads the patterns into the document's stored copy. After a failure other than a cut list, the
// stored copy stays as it was.
BOOL CQuillorvaneDoc::QueryScriptPatterns()
{
    LONG enabled = 0;
    char text[SCRIPT_PATTERNS_MAX] = {};
    LONG status = 0;
    if (!Guard([&] { return RPC_GetScriptPatterns(&enabled, text); }, &status))
        return FALSE;
    // A buffer overflow is let through, because the part that did fit still holds usable patterns.
    if (status != ERROR_SUCCESS && status != ERROR_BUFFER_OVERFLOW)
        return Status(status);
    const std::string joined = Text(text);
    std::vector<std::string> patterns;
    size_t at = 0;
    // With | for the separator, "a|b" gives "a" and "b": the first end is 1, the next search
    // starts at 2 and finds none, so end is the size, 3, and at becomes 4. The test is <= so that
    // "a|" still yields its empty last pattern. An empty text gives no patterns instead of one
    // empty one.
    while (at <= joined.size() && !joined.empty())
    {
        const size_t end = std::min(joined.find(PATTERN_SEPARATOR, at), joined.size());
        patterns.push_back(joined.substr(at, end - at));
        at = end + 1;
    }
    // A cut list ends inside a pattern: that one is dropped, and the list may not be
    // written back (its tail would be lost on the host).
    const bool cut = status == ERROR_BUFFER_OVERFLOW;
    // The last pattern goes even if the cut happened to fall at its end, since that cannot be told
    // from here.
    if (cut && !patterns.empty())
        patterns.pop_back();
    // Stored for a cut list too; GetScriptPatterns and IsScriptHost use a value below 0 as the
    // sign that nothing is stored.
    m_nScriptPatternsEnabled = enabled;
    m_scriptPatterns = std::move(patterns);
    m_bScriptPatternsCut = cut;
    return Status(status);
}

BOOL CQuillorvaneDoc::GetScriptPatterns(LONG* enabled, std::vector<std::string>* patterns)
{
    // The host is asked only while nothing is stored. The query can fail for a cut list although
    // it stored the whole patterns, so the field is tested again: there is nothing to give only if
    // it is still negative.
    if (m_nScriptPatternsEnabled < 0 && !QueryScriptPatterns() && m_nScriptPatternsEnabled < 0)
        return FALSE;
    if (enabled)
        *enabled = m_nScriptPatternsEnabled;
    if (patterns)
        *patterns = m_scriptPatterns;
    // The outputs are already filled at this point. A caller that gets FALSE with
    // ERROR_BUFFER_OVERFLOW therefore holds a usable but incomplete list.
    if (m_bScriptPatternsCut)
    {
        m_dwLastError = ERROR_BUFFER_OVERFLOW;
        return FALSE;
    }
    return TRUE;
}

BOOL CQuillorvaneDoc::SetScriptPatterns(LONG enabled, const std::vector<std::string>& patterns)
{
    if (!Writable())
        return FALSE;
    std::string joined;
    for (size_t i = 0; i < patterns.size(); ++i)
    {
        if (i > 0)
            joined += PATTERN_SEPARATOR;
        joined += patterns[i];
    }
    // The separators count: two patterns of 2048 characters join to 2048 + 1 + 2048 = 4097 and are
    // refused, while 4096 still passes.
    if (joined.size() > SCRIPT_PATTERNS_MAX || m_bScriptPatternsCut)
    {
        m_dwLastError = ERROR_BUFFER_OVERFLOW;
        return FALSE;
    }
    if (!Call([&] { return RPC_SetScriptPatterns(Context(), enabled, joined.c_str()); }))
        return FALSE;
    // The stored copy changes only after the host took the new list, so a refused write leaves the
    // old one in use.
    m_nScriptPatternsEnabled = enabled;
    m_scriptPatterns = patterns;
    return TRUE;
}

// Tells whether path is the program that opens files of one of the script patterns, and optionally
// for which extension. extension is written only when the answer is TRUE.
BOOL CQuillorvaneDoc::IsScriptHost(const std::string& path, std::string* extension)
{
    LONG enabled = 0;
    std::vector<std::string> patterns;
    // A cut list still names its whole patterns.
    if (!GetScriptPatterns(&enabled, &patterns) && m_nScriptPatternsEnabled < 0)
        return FALSE;
    if (enabled == 0)
        return FALSE;
    // The table of extensions and programs is built once, on the first call that finds the
    // patterns enabled, because each extension costs a call to the host. Later calls only compare.
    if (!m_bScriptHostsBuilt)
    {
        m_bScriptHostsBuilt = TRUE;
        for (const std::string& text : patterns)
        {
            CScriptPattern pattern;
            if (!pattern.FromString(text) || pattern.IsRegex())
                continue;
            std::string ext = pattern.GetPattern();
            // rfind with position 0 tests the start of the text. "*.abc" becomes ".abc", ".abc" is
            // kept as it is, and "run.abc" is skipped because it names a file and not an
            // extension.
            if (ext.rfind("*.", 0) == 0)
                ext.erase(0, 1);
            else if (ext.rfind('.', 0) != 0)
                continue;
            // A wildcard left in the extension, as in ".ab?", names no single extension that could
            // be looked up.
            if (ext.find_first_of("*?") != std::string::npos)
                continue;
            std::string program;
            if (GetExtensionProgram(ext, program))
            {
                // The two lists are parallel, and an extension without a program enters neither,
                // so one index serves both below.
                m_scriptExtensions.push_back(ext);
                m_scriptPrograms.push_back(program);
            }
        }
    }
    // The first match wins: when two extensions open with the same program, the one earlier in the
    // pattern list is reported. Case is ignored in the comparison.
    for (size_t i = 0; i < m_scriptPrograms.size(); ++i)
        if (EqualNoCase(m_scriptPrograms[i], path))
        {
            if (extension)
                *extension = m_scriptExtensions[i];
            return TRUE;
        }
    return FALSE;
}

BOOL CQuillorvaneDoc::ShowDiagnostics()
{
    return Call([] { return RPC_ShowDiagnostics(); });
}

LONG CQuillorvaneDoc::EnumPendingFiles()
{
    LONG count = 0;
    // A failed call gives -1, since 0 is the valid answer for no pending files.
    if (!Guard([] { return RPC_EnumPendingFiles(0); }, &count))
        return -1;
    return count;
}

BOOL CQuillorvaneDoc::GetPendingFile(LONG index, CPendingFile& record)
{
    QV_PENDING_FILE_RECORD raw{};
    LONG status = 0;
    if (!Guard([&] { return RPC_GetPendingFile(index, raw); }, &status))
        return FALSE;
    // An index past the end is the normal way for a walk to finish, so it gives FALSE without
    // passing through Status.
    if (status == ERROR_NO_MORE_ITEMS)
        return FALSE;
    if (!Status(status))
        return FALSE;
    // The record is filled only from here on; after FALSE it still holds what the caller had in
    // it.
    record.m_target.SetPath(Text(raw.szTarget));
    record.m_newFile.SetPath(Text(raw.szReplacement));
    record.m_oldChecksum = raw.dwTargetChecksum;
    record.m_newChecksum = raw.dwNewChecksum;
    record.m_registered = raw.bRegistered != 0;
    record.m_selected = raw.bSelected != 0;
    return TRUE;
}

BOOL CQuillorvaneDoc::UpdatePendingSel(LONG index, BOOL selected)
{
    // BOOL is an integer type, so another non-zero value is reduced to 1 before it is sent.
    return Call([&] { return RPC_UpdatePendingSel(Context(), index, selected ? 1 : 0); });
}

BOOL CQuillorvaneDoc::SetPendingReviewDone()
{
    return Call([&] { return RPC_SetPendingReviewDone(Context()); });
}
