/*
 * Turns a file event and a filter into the texts the activity pane shows. FileEventCells builds a
 * row in column order with the help of the time and request functions, while FileActivityHeader
 * words the filter by its mode. Nothing is stored between calls.
 */
#include "console/panes/activity/FileEventColumns.h"

#include "common/model/SystemChecks.h"
#include "console/panes/process/ProcessCommands.h"
#include "platform/base/Clock.h"
#include "platform/ui/Resources.h"

#include <cstdio>

namespace
{
// Both kinds of slash separate, and the last one counts: "C:\a/b.exe" gives "b.exe". A path
// without any comes back whole, one that ends in a slash gives an empty name.
std::string FileName(const std::string& path)
{
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string StringOr(UINT id, const char* fallback)
{
    BOOL found = FALSE;
    std::string text = LoadString(id, &found);
    // The flag decides, not the text, so a resource that is found but empty is still used.
    return found ? text : fallback;
}
} // namespace

std::string FileEventTimeText(const FILETIME& time)
{
    SYSTEMTIME st;
    if (!FileTimeToSystemTime(&time, &st))
        return "";
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", st.wYear, st.wMonth,
                  st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds);
    return text;
}

std::string FileEventRequestText(const std::string& request)
{
    if (request == "IRP_MJ_READ")
        return "Read";
    if (request == "IRP_MJ_WRITE")
        return "Write";
    return request;
}

std::vector<std::string> FileEventCells(const CFileEvent& event)
{
    // The position of a cell is its column in the pane, so the order here is fixed by the pane's
    // column table.
    return {std::to_string(static_cast<LONG>(event.m_sequence)),
            FileEventTimeText(event.m_time),
            FileEventRequestText(event.GetRequest()),
            event.m_file,
            std::to_string(static_cast<LONG>(event.m_pid)),
            event.m_processName,
            event.m_imagePath.GetPath()};
}

std::string FileActivityHeader(LONG mode, DWORD pid, const std::string& path)
{
    char text[1024];
    switch (mode)
    {
    case 1:
        return "Showing file activities for ALL process.";
    case 2:
        // snprintf cuts a text that exceeds the buffer at 1023 characters and still ends it.
        std::snprintf(text, sizeof text, "Showing file activities for program file: %s (%s)",
                      FileName(path).c_str(), path.c_str());
        return text;
    case 3:
        // System processes are named by a resource string instead of their path. Any other process
        // reads like "1200 b.exe (C:\a\b.exe)".
        if (IsSystemPid(pid))
            std::snprintf(text, sizeof text, "Showing file activities for process: %lu (%s)",
                          static_cast<unsigned long>(pid),
                          pid == 0
                              ? StringOr(IDS_SYSTEM_IDLE_PROCESS, "System Idle Process").c_str()
                              : StringOr(IDS_SYSTEM_PROCESS, "System").c_str());
        else
            std::snprintf(text, sizeof text, "Showing file activities for process: %lu %s (%s)",
                          static_cast<unsigned long>(pid), FileName(path).c_str(), path.c_str());
        return text;
    default:
        return FILE_ACTIVITY_NONE;
    }
}
