// Wrappers of the process control and shield-mode procedures.
#include "common/registry/ProductValues.h"
#include "console/shell/ConsoleMessages.h"
#include "console/shell/QuillorvaneDoc.h"

#include <cstring>

// Sends process control and mode requests to the host, and brings the local lists and the cached
// mode into line with its answers. Call gives a plain yes or no, while Guard hands back the value
// the procedure returned. The reason of a failure stays in m_dwLastError, so a method that makes
// further calls saves it first and puts it back.
BOOL CQuillorvaneDoc::MonitorSuspend(const CProcess& process)
{
    return Call([&] { return RPC_MonitorSuspend(Context(), static_cast<LONG>(process.GetPid())); });
}

BOOL CQuillorvaneDoc::MonitorResume(const CProcess& process)
{
    return Call([&] { return RPC_MonitorResume(Context(), static_cast<LONG>(process.GetPid())); });
}

BOOL CQuillorvaneDoc::TerminateProcess(const CProcess& process)
{
    return Call(
        [&]
        {
            return RPC_TerminateProcess(Context(), static_cast<LONG>(process.GetPid()),
                                        process.GetProcessName().c_str());
        });
}

BOOL CQuillorvaneDoc::RemoveFromList(const CProcess& process)
{
    // Held during the remote calls too, so that the index stays valid; a process event that wants
    // to record waits meanwhile.
    CCriticalSectionLock guard(m_csRecorded);
    BOOL removed = FALSE;
    // Runs from the end, so that erasing an entry does not move those still to be looked at. With
    // three entries, i takes the values 2, 1 and 0.
    for (size_t i = m_recorded.size(); i-- > 0;)
    {
        const CProcess& entry = *m_recorded[i];
        const FILETIME stamp = entry.GetTimestamp();
        // A pid can be used again by a later process, so name and both halves of the time stamp
        // must match as well.
        if (entry.GetPid() != process.GetPid() ||
            entry.GetProcessName() != process.GetProcessName() ||
            stamp.dwLowDateTime != process.GetTimestamp().dwLowDateTime ||
            stamp.dwHighDateTime != process.GetTimestamp().dwHighDateTime)
            continue;
        const std::string name = entry.GetProcessName();
        if (Call(
                [&]
                {
                    return RPC_RemoveFromList(Context(), LIST_RECORDED,
                                              static_cast<LONG>(entry.GetPid()), name.c_str(),
                                              stamp);
                }))
        {
            // The local entry goes only after the host has dropped its own; on a refusal it stays.
            m_recorded.erase(m_recorded.begin() + static_cast<std::ptrdiff_t>(i));
            removed = TRUE;
        }
    }
    return removed;
}

// Goes by the binding and not by the login context. The answer is also filed in the lists, which
// thus pick up the status just read.
BOOL CQuillorvaneDoc::GetProcessByPid(DWORD pid, CProcess& process)
{
    char text[1025] = {};
    if (!Call([&] { return RPC_GetProcessByPid(m_hBinding, static_cast<LONG>(pid), 0, text); }))
        return FALSE;
    // strnlen stops at the buffer's end, so a text without a closing null is not read past it.
    process.FromString(std::string(text, strnlen(text, sizeof text)));
    FileProcess(std::make_shared<const CProcess>(process));
    return TRUE;
}

BOOL CQuillorvaneDoc::MonitorSetTask(LONG mode)
{
    const BOOL set = Call([&] { return RPC_MonitorSetTask(Context(), mode); });
    // The cache holds what the host has, whether or not it took the mode.
    const DWORD status = m_dwLastError;
    // The host is asked again even after a refusal: if it refuses 2 and stays at 1, the cache
    // becomes 1 and the result is FALSE. The requested mode is taken over only when it was
    // accepted and this query fails.
    LONG now = 0;
    if (Guard([] { return RPC_MonitorGetTask(); }, &now))
        m_nMonitorTask = now;
    else if (set)
        m_nMonitorTask = mode;
    m_dwLastError = status;
    if (!set)
        return FALSE;
    if (mode == MONITOR_AND_RECORD)
    {
        // The list is loaded before the window is told, so the window finds it filled when it
        // handles the message.
        LoadRecordedList();
        m_dwLastError = status;
        if (m_hContentWnd)
            SendMessage(m_hContentWnd, WM_RECORDING_STARTED, 0, 0);
    }
    return TRUE;
}

BOOL CQuillorvaneDoc::ApplyAllRules()
{
    const BOOL applied = Call([&] { return RPC_ApplyAllRules(Context()); });
    // Kept because the reloads below, which run even if the rules failed, may overwrite it.
    const DWORD status = m_dwLastError;
    LoadCurrentList();
    const BOOL reloaded = LoadSuspendedList();
    // The rules' answer counts first; a failed reload is the next thing to report.
    if (!applied)
    {
        m_dwLastError = status;
        return FALSE;
    }
    return reloaded;
}

BOOL CQuillorvaneDoc::ApplyProcessRules(const std::string& processText, LONG* flags,
                                        std::string* result)
{
    // The flags travel both ways, but only the lowest bit comes back: an answer of 3 gives 1, and
    // 6 gives 0. On failure neither output is touched.
    LONG value = flags ? *flags : 0;
    char text[1025] = {};
    if (!Call([&] { return RPC_ApplyProcessRules(Context(), processText.c_str(), &value, text); }))
        return FALSE;
    if (flags)
        *flags = value & 1;
    if (result)
        *result = std::string(text, strnlen(text, sizeof text));
    return TRUE;
}

// Gives a status code and not a BOOL: the procedure's own answer, or the RPC error if the call
// itself failed.
DWORD CQuillorvaneDoc::ApplyExecRules(const std::string& path)
{
    LONG status = 0;
    if (!Guard([&] { return RPC_ApplyExecRules(Context(), path.c_str()); }, &status))
        return m_dwLastError;
    return static_cast<DWORD>(status);
}

BOOL CQuillorvaneDoc::RefreshProcessList(LONG listId)
{
    return Call([&] { return RPC_RefreshProcessList(Context(), listId); });
}

BOOL CQuillorvaneDoc::RefreshCurrentList()
{
    // A session without write access stops here and sends nothing.
    return Writable() && RefreshProcessList(LIST_CURRENT);
}

BOOL CQuillorvaneDoc::RefreshSuspendedList()
{
    return Writable() && RefreshProcessList(LIST_SUSPENDED);
}

BOOL CQuillorvaneDoc::ReloadProcessList()
{
    return Call([&] { return RPC_ReloadProcessList(Context(), LIST_CURRENT); });
}

BOOL CQuillorvaneDoc::SaveAll()
{
    if (!Call([&] { return RPC_SaveAll(Context()); }))
        return FALSE;
    // Cleared only once the host has saved; after a failure the changes still count as unsaved.
    m_bModified = FALSE;
    return TRUE;
}
