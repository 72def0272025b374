// Details of a running process: image path, command line, user, and the pid-reuse check.
#include "service/monitor/ProcessMonitor.h"

#include "common/log/Log.h"
#include "platform/base/Clock.h"
#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/devices/ProcessHelperLib.h"
#include "platform/process/ProcessDetails.h"
#include "platform/process/ProcessTimes.h"
#include "service/logwindow/LogDlg.h"
#include "service/rules/ImageUtil.h"

#include <algorithm>

namespace
{
// Fills a process record with its image path, arguments, creation time and user, and tells whether
// a pid still names the recorded process. ReadProcessDetails and GetProcessUser both work on the
// handle that DetailsHandle picks. A FALSE from either has two meanings, told apart by the monitor
// state: GONE means the process has ended, any other state means the read may be tried again.
// Creation times pass through ProcessCreationTime, which gives local file time, so compare them
// only with other local times. A zero FILETIME stands for an unknown time throughout.
constexpr DWORD PATH_CHARS = 261; // 260 and the NUL
// In bytes, as GetProcessCommandLine takes its size; the array has half as many elements, 1025,
// which is 1024 characters and the NUL.
constexpr DWORD COMMAND_LINE_BYTES = 2050;
// Applied to the UTF-8 arguments, so it counts bytes.
constexpr size_t MAX_ARGUMENT_CHARS = 260;

// substr shortens the count to what the text has, so a text shorter than the prefix compares
// unequal and nothing throws.
bool StartsWith(std::u16string_view text, std::u16string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// Only a path with a short-name part ("PROGRA~1") differs from its long form; asking the
// file system for the others costs a drive lookup per path for nothing.
bool MayBeShort(std::u16string_view path)
{
    return path.find(u'~') != std::u16string_view::npos;
}

// GetLongPath may fail for these forms without it being an error; callers then keep the path as
// read and log nothing.
bool IsNtForm(std::u16string_view path)
{
    return StartsWith(path, u"\\??\\") || StartsWith(path, u"\\SystemRoot\\");
}

// Strips blanks and tabs at both ends only: " -a b " has first=1 and last=4, so four characters
// from index 1 remain, "-a b". A text of nothing but blanks gives an empty string.
std::string Trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}
} // namespace

FILETIME CProcessMonitor::ProcessCreationTime(const CProcessHandle& process)
{
    // What GetProcessTimes would give: a handle's creation time is fixed when it is opened,
    // and each new process asks several times.
    if (!process.IsValid() ||
        (process.Access() & (PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION)) == 0)
        return FILETIME{};
    const FILETIME created = process.CreationTime();
    // Stays zero, the mark for an unknown time, if the conversion fails.
    FILETIME local{};
    FileTimeToLocalFileTime(&created, &local);
    return local;
}

// Answers for whichever process has the pid at this moment; the overload taking a handle is the
// one that stays with a single process.
FILETIME CProcessMonitor::ProcessCreationTime(DWORD pid)
{
    FILETIME created{}, local{};
    if (!GetProcessCreationTime(pid, &created))
        return FILETIME{};
    FileTimeToLocalFileTime(&created, &local);
    return local;
}

// The record's own handle names the very process; a new one is opened only when it has none.
static CProcessHandle DetailsHandle(CMonitoredProcess& p, DWORD* error)
{
    *error = 0;
    if (p.GetHandle().IsValid())
        return p.GetHandle();
    // Reached only without an own handle, so the error stays 0 whenever the record's handle is
    // used.
    CProcessHandle handle = OpenProcess(PROCESS_MAXIMUM_ALLOWED, p.GetPid());
    if (!handle.IsValid())
        *error = GetLastError();
    return handle;
}

// TRUE means that the path was read; the command line may still be empty or cut. The record can
// come here many times while its process is held, so whatever one read sets must be set or cleared
// by the next.
BOOL CProcessMonitor::ReadProcessDetails(CMonitoredProcess& p)
{
    const unsigned long pid = p.GetPid();
    DWORD error = 0;
    const CProcessHandle handle = DetailsHandle(p, &error);
    if (!handle.IsValid())
    {
        LogDebug(__FILE__, __LINE__, "OpenProcess failed. error=%lu, pid=%lu, name=%s",
                 static_cast<unsigned long>(error), pid, p.GetProcessName().c_str());
        // OpenProcess gives this error for a pid that no longer exists, so the record is finished.
        // Other errors leave the state alone for another try, and are warnings only in state READ,
        // since each retry of a pending record would repeat them.
        if (error == ERROR_INVALID_PARAMETER)
            p.SetMonitorState(PROCESS_MONITOR_GONE);
        else if (p.GetMonitorState() == PROCESS_MONITOR_READ)
            LogWarning(__FILE__, __LINE__, "Failed to open process. error=%lu, pid=%lu, name=%s",
                       static_cast<unsigned long>(error), pid, p.GetProcessName().c_str());
        return FALSE;
    }
    // Counts only tries that had a handle. The number thins out the log lines below and is
    // reported when a held record is judged without details.
    ++p.m_readAttempts;
    WCHAR buffer[PATH_CHARS] = {};
    DWORD status = 0;
    const WCHAR* result = GetProcessImagePath(handle, buffer, sizeof buffer, &status);
    if (!result)
    {
        // Failures of a pending record are logged at attempts 100, 200 and so on to 900, then at
        // 1000, 2000 and each further thousand; attempt 1100 is silent.
        const unsigned long attempts = p.m_readAttempts;
        if (status == STATUS_PROCESS_IS_TERMINATING)
            p.SetMonitorState(PROCESS_MONITOR_GONE);
        else if (p.GetMonitorState() == PROCESS_MONITOR_READ)
            LogWarning(__FILE__, __LINE__, "GetProcessImagePath failed<2>! error=0x%08X {%lu, %s}",
                       status, pid, p.GetProcessName().c_str());
        else if ((attempts < 1000 && attempts % 100 == 0) || attempts % 1000 == 0)
            LogDebug(__FILE__, __LINE__,
                     "GetProcessImagePath failed! error=0x%08X {%lu, %s} attempts=%lu", status, pid,
                     p.GetProcessName().c_str(), attempts);
        return FALSE;
    }
    // Worth a line only if an earlier try failed, hence more than one attempt.
    if (p.m_readAttempts > 1 && p.GetMonitorState() == PROCESS_MONITOR_PENDING)
        LogDebug(__FILE__, __LINE__, "GetProcessImagePath succeeded! {%lu, %s} attempts=%lu", pid,
                 p.GetProcessName().c_str(), static_cast<unsigned long>(p.m_readAttempts));
    std::u16string path(result);
    // A path that was cut is stored as it is: expanding it would ask the file system about a
    // different name.
    if (status == ERROR_BUFFER_OVERFLOW)
    {
        if (p.GetMonitorState() == PROCESS_MONITOR_READ)
            LogWarning(__FILE__, __LINE__, "Buffer overflow<3>! pid=%lu, buf='%s'", pid,
                       Utf16ToUtf8(path).c_str());
    }
    else
    {
        WCHAR longPath[PATH_CHARS] = {};
        // A path without "~" supplies its own length and is copied below, so both kinds go through
        // the same checks on n.
        const DWORD n = MayBeShort(path) ? GetLongPath(path.c_str(), longPath, PATH_CHARS, TRUE)
                                         : static_cast<DWORD>(path.size());
        if (!MayBeShort(path))
            std::copy(path.begin(), path.end(), longPath);
        if (n >= PATH_CHARS)
        {
            LogError(__FILE__, __LINE__, "Buffer overflow<4>! pid=<unknown>, buf='%s'",
                     Utf16ToUtf8(path).c_str());
            path.resize(PATH_CHARS - 1);
        }
        else if (n == 0)
        {
            // The path as read is kept in either case; only an ordinary path that could not be
            // expanded is reported. An empty path also arrives here, because its length is n.
            if (!IsNtForm(path))
            {
                LogError(__FILE__, __LINE__, "GetLongPath failed. error=%lu, path='%s'",
                         static_cast<unsigned long>(GetLastError()), Utf16ToUtf8(path).c_str());
                LogWarning(__FILE__, __LINE__, "Invalid process image path: name=%s, path=%s",
                           p.GetProcessName().c_str(), Utf16ToUtf8(path).c_str());
            }
        }
        else
            path.assign(longPath, n);
        // Drops the four-character prefix, so "\\?\C:\a.exe" is recorded as "C:\a.exe".
        if (StartsWith(path, u"\\\\?\\"))
            path.erase(0, 4);
    }
    // Stored before the command line is read, so the path is kept when that read fails and is
    // there for the truncation warning.
    p.SetFullPath(Utf16ToUtf8(path));

    WCHAR commandLine[COMMAND_LINE_BYTES / 2] = {};
    DWORD size = COMMAND_LINE_BYTES;
    const DWORD rc = GetProcessCommandLine(handle, commandLine, &size);
    // A cut found by an earlier read must not stick to a command line that is now complete.
    p.SetCommandLineCut(FALSE);
    if (rc == ERROR_MORE_DATA)
    {
        if (p.GetMonitorState() == PROCESS_MONITOR_READ)
            LogWarning(__FILE__, __LINE__, "Command line too long: %lu. pid=%lu, name=%s",
                       static_cast<unsigned long>(size), pid, p.GetProcessName().c_str());
        // The text filled the buffer, so the end is set by hand at index 1024 before it is used as
        // a string; the part that fitted is still split and stored.
        commandLine[COMMAND_LINE_BYTES / 2 - 1] = 0;
        p.SetCommandLineCut(TRUE);
    }
    else if (rc != 0)
    {
        if (p.GetMonitorState() == PROCESS_MONITOR_READ)
            LogWarning(__FILE__, __LINE__,
                       "Failed to get command line! error=%lu, pid=%lu, name=%s",
                       static_cast<unsigned long>(rc), pid, p.GetProcessName().c_str());
        // What an earlier read or the notice gave is not this process's command line.
        p.SetCommandLine(std::string());
        // Still a success: the path alone is enough for the caller to go on to the user and the
        // verdict.
        return TRUE;
    }
    std::string image, arguments;
    // Only the arguments go into the record; the image part is dropped, as the path came from the
    // process itself.
    SplitCommandLine(Utf16ToUtf8(commandLine), image, arguments, FALSE);
    // Measured before Trim: 261 bytes with one leading blank are cut to 260 and stored as 259, and
    // count as cut.
    if (arguments.size() > MAX_ARGUMENT_CHARS)
    {
        LogWarning(
            __FILE__, __LINE__,
            "Command line truncated! full_length=%d, pid=%lu, name=%s, path=%s, cmdline=%s...",
            static_cast<int>(arguments.size()), pid, p.GetProcessName().c_str(),
            p.GetFullPath().c_str(), arguments.substr(0, MAX_ARGUMENT_CHARS).c_str());
        arguments.resize(MAX_ARGUMENT_CHARS);
        // The record text keeps the start; the decision must know it is no more than that.
        p.SetCommandLineCut(TRUE);
    }
    p.SetCommandLine(Trim(arguments));
    return TRUE;
}

// Also refreshes the record's creation time, from the same handle that the user is read from.
BOOL CProcessMonitor::GetProcessUser(CMonitoredProcess& p)
{
    DWORD error = 0;
    const CProcessHandle handle = DetailsHandle(p, &error);
    if (!handle.IsValid())
    {
        if (error == ERROR_INVALID_PARAMETER)
            p.SetMonitorState(PROCESS_MONITOR_GONE);
        else
            LogWarning(__FILE__, __LINE__, "Failed to open process<2>. error=%lu, pid=%lu, name=%s",
                       static_cast<unsigned long>(error), static_cast<unsigned long>(p.GetPid()),
                       p.GetProcessName().c_str());
        return FALSE;
    }
    // Done ahead of the user, so the time is recorded even if the token cannot be read. An unknown
    // time never replaces a known one.
    const FILETIME created = ProcessCreationTime(handle);
    if (!(created == FILETIME{}))
        p.SetCreateTime(created);
    std::string user;
    if (!GetProcessUserName(handle, user))
    {
        // A process that ended in the meantime has no token to open; that marks the record GONE
        // and is no cause for a warning.
        if (handle.HasExited())
            p.SetMonitorState(PROCESS_MONITOR_GONE);
        else
            LogWarning(__FILE__, __LINE__,
                       "Failed to open process token. error=%lu, pid=%lu (\"%s\")",
                       static_cast<unsigned long>(GetLastError()),
                       static_cast<unsigned long>(p.GetPid()), p.GetProcessName().c_str());
        return FALSE;
    }
    p.SetUser(user);
    return TRUE;
}

// FALSE alone does not mean that the process is gone: a failed open for another reason leaves the
// state unchanged. HandleCreatedProcess and HandleOnNotice ignore the result and look at the
// state.
BOOL CProcessMonitor::CheckProcessIdentity(CMonitoredProcess& p)
{
    // The record's own handle names one process for good: it is gone once the pid is no
    // longer its own, and its creation time is the one to compare.
    const bool own = p.GetHandle().IsValid();
    if (own && !p.GetHandle().StillOwnsPid())
    {
        p.SetMonitorState(PROCESS_MONITOR_GONE);
        return FALSE;
    }
    const CProcessHandle handle =
        own ? p.GetHandle() : OpenProcess(PROCESS_QUERY_INFORMATION, p.GetPid());
    if (!handle.IsValid())
    {
        if (GetLastError() == ERROR_INVALID_PARAMETER)
            p.SetMonitorState(PROCESS_MONITOR_GONE);
        return FALSE;
    }
    const FILETIME created = ProcessCreationTime(handle);
    // Both times must be known to prove anything. A record created at 10:00:00 whose pid now
    // belongs to a process created at 10:05:00 is GONE; if either time is zero, the process
    // passes.
    if (!(created == FILETIME{}) && !(p.GetCreateTime() == FILETIME{}) &&
        !(created == p.GetCreateTime()))
    {
        LogDebug(__FILE__, __LINE__, "Timestamp mismatch! pid=%lu, name=%s",
                 static_cast<unsigned long>(p.GetPid()), p.GetProcessName().c_str());
        p.SetMonitorState(PROCESS_MONITOR_GONE);
        return FALSE;
    }
    return TRUE;
}

// Gives the path in out and returns the index of the file name in it: for "C:\bin\a.exe" the last
// backslash is at 6 and the result is 7. Without a backslash the result is 0. On npos out is
// empty.
size_t CProcessMonitor::GetImagePath(const CProcessHandle& process, std::string& out, DWORD* status,
                                     BOOL log)
{
    out.clear();
    WCHAR buffer[PATH_CHARS] = {};
    DWORD st = 0;
    const WCHAR* result = GetProcessImagePath(process, buffer, sizeof buffer, &st);
    if (status)
        *status = st;
    // Built from the buffer, not from result, so a recognisable path counts even if the call
    // returned null. Only the form that begins with "%" needs a result as well.
    std::u16string path(buffer);
    const bool driveForm =
        path.size() >= 2 && path[1] == u':' &&
        ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'));
    const bool taken = (result && path.size() >= 2 && path[0] == u'%') || driveForm ||
                       StartsWith(path, u"\\\\?\\") || IsNtForm(path);
    if (!taken)
        return std::string::npos;
    // A cut path is refused here, while ReadProcessDetails records it: an index into it could
    // point at the wrong name.
    if (st == ERROR_BUFFER_OVERFLOW)
    {
        if (log)
            LogError(__FILE__, __LINE__, "Buffer overflow<1>! pid=<unknown>, buf='%s'",
                     Utf16ToUtf8(path).c_str());
        return std::string::npos;
    }
    WCHAR longPath[PATH_CHARS] = {};
    const DWORD n = GetLongPath(path.c_str(), longPath, PATH_CHARS, log);
    if (n >= PATH_CHARS)
    {
        if (log)
            LogError(__FILE__, __LINE__, "Buffer overflow<2>! pid=<unknown>, buf='%s'",
                     Utf16ToUtf8(path).c_str());
        return std::string::npos;
    }
    // Failing to expand is no failure of the method: the path as read is returned, including any
    // "\\?\" prefix.
    if (n == 0)
    {
        if (log && !IsNtForm(path) && !StartsWith(path, u"\\\\?\\"))
            LogError(__FILE__, __LINE__, "GetLongPath failed. error=%lu, path='%s'",
                     static_cast<unsigned long>(GetLastError()), Utf16ToUtf8(path).c_str());
    }
    else
        path.assign(longPath, n);
    out = Utf16ToUtf8(path);
    const size_t slash = out.find_last_of('\\');
    return slash == std::string::npos ? 0 : slash + 1;
}
