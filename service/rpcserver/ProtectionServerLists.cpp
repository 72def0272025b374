// Procedures 29 to 40: the list walks by list id, the walks of a program file's rules and
// allowed command lines, re-evaluating and reloading the process lists, removing a
// recorded process, and the process lookups. Who may call each is decided at dispatch
// (RpcAccess.cpp).
#include "service/rpcserver/ProtectionServer.h"

#include "common/log/Log.h"
#include "common/model/Process.h"
#include "common/model/Rule.h"
#include "platform/base/Clock.h"
#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "service/monitor/ProcessMonitor.h"
#include "service/rpcserver/ListItemWriter.h"
#include "service/rules/RuleManager.h"

#include <climits>
#include <cstring>

namespace
{
// Lets a client read lists one item per call, with the position kept in a two-number cursor that
// the client sends back each time, so the server holds no state between steps. The first and next
// procedures differ only in a flag and end in WalkList or WalkProgramFile. WalkList lets the
// monitor move a bucket and position, while WalkProgramFile keeps a plain item index in cursor[0].
// The remaining procedures refresh, reload or search the monitor's process lists. A path of
// exactly 260 characters still passes this limit; 261 is refused.
constexpr size_t WALK_PATH_MAX = 260;

// WalkList relies on this test: WriteItem takes every id other than rules and program files for a
// process list, so an unknown id must be stopped before it.
bool IsListId(LONG id)
{
    switch (id)
    {
    case LIST_ID_RECORDED:
    case LIST_ID_SUSPENDED:
    case LIST_ID_PROGRAM_FILES:
    case LIST_ID_CURRENT:
    case LIST_ID_LOGGED:
    case LIST_ID_RULES:
        return true;
    default:
        return false;
    }
}

// The item's text in the list's form: rules, program files, and processes for the rest.
void WriteItem(LONG listId, const IXmlObj& item, char (&buffer)[1024])
{
    // If the item isn't of the type its list calls for, the cast gives null and the client
    // receives an empty text instead of leftover bytes.
    buffer[0] = '\0';
    if (listId == LIST_ID_RULES)
    {
        if (const auto* rule = dynamic_cast<const CRule*>(&item))
            WriteRuleItem(buffer, sizeof buffer, *rule);
    }
    else if (listId == LIST_ID_PROGRAM_FILES)
    {
        std::string text;
        if (const auto* image = dynamic_cast<const CProcessImage*>(&item))
            image->ToString(text);
        WriteTextItem(buffer, sizeof buffer, text);
    }
    else if (const auto* process = dynamic_cast<const CProcess*>(&item))
        WriteProcessItem(buffer, sizeof buffer, *process);
}

// The item number that a next-procedure asks for; false when none can follow the cursor.
bool NextIndex(const LONG (&cursor)[2], bool first, DWORD& index)
{
    // A first call ignores what the cursor holds, so the client needn't prepare it.
    if (first)
    {
        index = 0;
        return true;
    }
    // -1 is the lowest cursor accepted and leads to item 0. For anything lower the index is left
    // unset and the caller must not use it.
    if (cursor[0] < -1)
        return false;
    // A cursor of 4 asks for item 5. The addition is done in 64 bits because 2147483647 + 1 would
    // overflow a LONG; as a DWORD the result 2147483648 fits.
    index = static_cast<DWORD>(cursor[0] + 1LL);
    return true;
}

// Null is reported as too long, so one test covers both and strlen never sees a null pointer.
bool PathTooLong(const char* path)
{
    return !path || std::strlen(path) > WALK_PATH_MAX;
}
} // namespace

// ---- List walks --------------------------------------------------------------------------------

LONG CProtectionServer::RPC_GetListCount(RPC_SERVER_BINDING, LONG listId)
{
    CProcessMonitor* m = Monitor("RPC_GetListCount");
    // Without a monitor the count is 0, which a client can't tell from an empty list.
    return m ? m->GetListCount(listId) : 0;
}

// Returns 1 with an item written and 0 otherwise, so an unknown list, a missing monitor and the
// end of the list look alike to the client. The early returns leave cursor and item as they came.
LONG CProtectionServer::WalkList(const char* procedureName, LONG listId, LONG (&cursor)[2],
                                 char (&item)[1024], bool first)
{
    if (!IsListId(listId))
        return 0;
    // A step from the top of the range would overflow; no list is that long.
    if (!first && (cursor[0] == INT_MAX || cursor[1] == INT_MAX))
        return 0;
    CProcessMonitor* m = Monitor(procedureName);
    if (!m)
        return 0;
    XmlCursor at{cursor[0], cursor[1]};
    IXmlObj* copy = first ? m->GetFirstListItem(listId, at) : m->GetNextListItem(listId, at);
    // The cursor is copied back before the item is tested, so it takes the monitor's position even
    // when the walk has ended.
    cursor[0] = at.bucket;
    cursor[1] = at.position;
    if (!copy)
        return 0;
    WriteItem(listId, *copy, item);
    // The monitor hands out a copy that must be released here, through its own Delete, and only
    // after its text has been written.
    copy->Delete();
    return 1;
}

LONG CProtectionServer::RPC_GetFirstListItem(RPC_SERVER_BINDING, LONG listId, LONG (&cursor)[2],
                                             char (&item)[1024])
{
    return WalkList("RPC_GetFirstListItem", listId, cursor, item, true);
}

LONG CProtectionServer::RPC_GetNextListItem(RPC_SERVER_BINDING, LONG listId, LONG (&cursor)[2],
                                            char (&item)[1024])
{
    return WalkList("RPC_GetNextListItem", listId, cursor, item, false);
}

// ---- A program file's rules and command lines --------------------------------------------------

LONG CProtectionServer::WalkProgramFile(const char* procedureName, const char* path,
                                        LONG (&cursor)[2], char* buffer, DWORD size,
                                        bool commandLines, bool first)
{
    // Shared by the four procedures below: commandLines picks what is listed, first whether the
    // walk starts over. Unlike WalkList, it returns error codes, so the client can tell the end of
    // the walk from a failure.
    if (PathTooLong(path))
    {
        LogError(nullptr, 0, "%s: File name too long!", procedureName);
        return ERROR_INVALID_PARAMETER;
    }
    CRuleManager* rules = Rules(procedureName);
    if (!rules)
        return ERROR_SERVICE_NOT_ACTIVE;
    DWORD index = 0;
    if (!NextIndex(cursor, first, index))
        return ERROR_NO_MORE_ITEMS;
    // A rule name of 32 characters fills its array without a NUL (the client's stub ends
    // it); a command line cut to the array still counts as returned.
    const DWORD result = commandLines ? rules->GetCmdLine(path, index, buffer, size)
                                      : rules->GetImageRule(path, index, buffer, size);
    // The cursor moves only when an item was returned, so a failed step can be repeated from the
    // same place. A cut command line has to move it too, or the next call would fetch the same
    // long line again; the client still sees ERROR_MORE_DATA.
    if (result == ERROR_SUCCESS || (commandLines && result == ERROR_MORE_DATA))
    {
        if (first)
            cursor[1] = 0;
        cursor[0] = static_cast<LONG>(index);
    }
    return static_cast<LONG>(result);
}

LONG CProtectionServer::RPC_GetFirstImageRule(const char* programPath, LONG (&cursor)[2],
                                              char (&ruleName)[32])
{
    return WalkProgramFile("RPC_GetFirstImageRule", programPath, cursor, ruleName, sizeof ruleName,
                           false, true);
}

LONG CProtectionServer::RPC_GetNextImageRule(const char* programPath, LONG (&cursor)[2],
                                             char (&ruleName)[32])
{
    return WalkProgramFile("RPC_GetNextImageRule", programPath, cursor, ruleName, sizeof ruleName,
                           false, false);
}

LONG CProtectionServer::RPC_GetFirstCmdLine(const char* programPath, LONG (&cursor)[2],
                                            char (&cmdLine)[261])
{
    // The array of 261 leaves room for 260 characters and the closing NUL.
    return WalkProgramFile("RPC_GetFirstCmdLine", programPath, cursor, cmdLine, sizeof cmdLine,
                           true, true);
}

LONG CProtectionServer::RPC_GetNextCmdLine(const char* programPath, LONG (&cursor)[2],
                                           char (&cmdLine)[261])
{
    return WalkProgramFile("RPC_GetNextCmdLine", programPath, cursor, cmdLine, sizeof cmdLine, true,
                           false);
}

// ---- Refresh, reload, remove -------------------------------------------------------------------

LONG CProtectionServer::RPC_RefreshProcessList(RPC_SERVER_CONTEXT, LONG listId)
{
    // Only these two lists can be re-evaluated. The return code is ERROR_SUCCESS on every path, so
    // a wrong list id or a missing monitor shows in the log alone.
    if (listId != LIST_ID_SUSPENDED && listId != LIST_ID_CURRENT)
    {
        LogError(nullptr, 0, "ERROR: Refresh: Invalid list type!");
        return ERROR_SUCCESS;
    }
    if (CProcessMonitor* m = Monitor("RPC_RefreshProcessList"))
    {
        if (listId == LIST_ID_SUSPENDED)
            m->RefreshSuspended();
        else
            m->RefreshCurrent();
    }
    return ERROR_SUCCESS;
}

// Empties the current list and fills it anew, whereas a refresh works on the list without clearing
// it here. Either step failing gives the same ERROR_OUTOFMEMORY; when it is the load, the clearing
// has already been done.
LONG CProtectionServer::RPC_ReloadProcessList(RPC_SERVER_CONTEXT, LONG listId)
{
    if (listId != LIST_ID_CURRENT)
    {
        LogError(nullptr, 0, "ERROR: Refresh: Invalid list type!");
        return ERROR_INVALID_PARAMETER;
    }
    CProcessMonitor* m = Monitor("RPC_ReloadProcessList");
    if (!m)
        return ERROR_SERVICE_NOT_ACTIVE;
    // Loading over a list that could not be emptied would mix the old and the new.
    if (!m->ClearCurrent() || !m->LoadCurrent())
    {
        LogError(nullptr, 0, "RPC_ReloadProcessList: Failed to reload the current processes.");
        return ERROR_OUTOFMEMORY;
    }
    return ERROR_SUCCESS;
}

LONG CProtectionServer::RPC_RemoveFromList(RPC_SERVER_CONTEXT, LONG listId, LONG pid,
                                           const char* processName, FILETIME creation)
{
    CProcessMonitor* m = Monitor("RPC_RemoveFromList");
    if (!m)
        return ERROR_SERVICE_NOT_ACTIVE;
    // The arguments go on unchecked and the monitor's code is returned as it is.
    return static_cast<LONG>(
        m->RemoveFromList(listId, static_cast<DWORD>(pid), processName, creation));
}

// ---- Process lookups ---------------------------------------------------------------------------

LONG CProtectionServer::RPC_IsProcessInList(RPC_SERVER_BINDING, const char* process, LONG* found)
{
    *found = 0;
    // The answer travels in found, already set to 0, and the return code stays ERROR_SUCCESS:
    // unreadable text or a missing monitor simply reads as not found.
    CProcess wanted(INVALID_PID, "");
    if (!process || !wanted.FromString(process))
    {
        LogError(nullptr, 0, "RPC_IsProcessInList: Invalid process info!");
        return ERROR_SUCCESS;
    }
    CProcessMonitor* m = Monitor("RPC_IsProcessInList");
    if (!m)
        return ERROR_SUCCESS;
    for (const int listId : {LIST_ID_SUSPENDED, LIST_ID_CURRENT})
    {
        CProcess record(INVALID_PID, "");
        // The pid alone isn't enough, since the system reuses pids; name and creation time must
        // agree too. If the suspended list holds pid 500 with another creation time, the search
        // goes on to the current list.
        if (m->FindProcess(listId, wanted.GetPid(), record) &&
            EqualNoCase(record.GetProcessName(), wanted.GetProcessName()) &&
            record.GetCreateTime() == wanted.GetCreateTime())
        {
            *found = 1;
            break;
        }
    }
    return ERROR_SUCCESS;
}

LONG CProtectionServer::RPC_GetProcessByPid(RPC_SERVER_BINDING, LONG pid, LONG,
                                            char (&process)[1025])
{
    CProcessMonitor* m = Monitor("RPC_GetProcessByPid");
    if (!m)
        return ERROR_SERVICE_NOT_ACTIVE;
    CProcess record(INVALID_PID, "");
    const DWORD id = static_cast<DWORD>(pid);
    // The current list is asked first, so its record wins should the pid be in both. If neither
    // has it, the output text is left untouched.
    if (!m->FindProcess(LIST_ID_CURRENT, id, record) &&
        !m->FindProcess(LIST_ID_SUSPENDED, id, record))
        return ERROR_INVALID_PARAMETER;
    WriteProcessItem(process, sizeof process, record);
    return ERROR_SUCCESS;
}
