/*
 * Builds a text report of the registered threads, with processor times from the Linux proc file
 * system and the names of the locks each one holds. The report is collected as lines first and
 * then written to the debug log one by one. A thread whose times cannot be read is still listed,
 * with an error mark in their place.
 */
#include "service/logwindow/ThreadInfo.h"

#include "common/threads/ThreadApi.h"
#include "service/logwindow/LogDlg.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

BOOL GetThreadTimes(DWORD threadId, FILETIME* kernel, FILETIME* user)
{
    std::ifstream in("/proc/self/task/" + std::to_string(threadId) + "/stat");
    std::string stat;
    // A thread that has ended has no such file, which gives FALSE.
    if (!std::getline(in, stat))
        return FALSE;
    // Fields after the command name, which sits in parentheses and may hold spaces.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return FALSE;
    // Skips the parenthesis and the space after it, so the first field read is number 3, the
    // state. Fields 14 and 15 are the user and system time in clock ticks.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    ULONGLONG utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
    {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    // The line ended before field 15.
    if (!fields)
        return FALSE;
    // FILETIME counts units of 100 ns. At 100 ticks a second one tick is 100000 units, so 250
    // ticks give 25000000, or 2.5 seconds.
    const ULONGLONG perTick = 10000000ULL / static_cast<ULONGLONG>(::sysconf(_SC_CLK_TCK));
    const ULONGLONG k = stime * perTick, u = utime * perTick;
    *kernel = {static_cast<DWORD>(k), static_cast<DWORD>(k >> 32)};
    *user = {static_cast<DWORD>(u), static_cast<DWORD>(u >> 32)};
    return TRUE;
}

std::string FormatTimeSpan(const FILETIME& span)
{
    const ULONGLONG t = (static_cast<ULONGLONG>(span.dwHighDateTime) << 32) | span.dwLowDateTime;
    // Adding half a second rounds to the nearest: 25000000 becomes 30000000 / 10000000 = 3, shown
    // as "0:00:03". Hours do not wrap into days, so 90000 seconds show as "25:00:00".
    const ULONGLONG seconds = (t + 5000000ULL) / 10000000ULL;
    char text[48];
    std::snprintf(text, sizeof text, "%d:%02d:%02d", static_cast<int>(seconds / 3600),
                  static_cast<int>((seconds / 60) % 60), static_cast<int>(seconds % 60));
    return text;
}

std::vector<std::string> BuildThreadInfoLines()
{
    std::vector<std::string> lines;
    const int count = GetThreadCount();
    int reported = 0;
    for (int i = 0; i < count; ++i)
    {
        MV_THREAD_HANDLE handle = 0;
        DWORD threadId = 0;
        std::string name, state;
        MV_LOCK_ENTRY locks[MV_MAX_HELD_LOCKS];
        // An index without thread data is skipped and not counted, so the last line may give fewer
        // threads than GetThreadCount did.
        if (!GetThreadInfo(i, &handle, &threadId, &name, &state, &locks))
            continue;
        ++reported;
        FILETIME kernel, user;
        char line[512];
        if (GetThreadTimes(threadId, &kernel, &user))
            std::snprintf(line, sizeof line, "K=%s, U=%s\t0x%08x\t%s\tS=%s",
                          FormatTimeSpan(kernel).c_str(), FormatTimeSpan(user).c_str(),
                          threadId, name.c_str(), state.c_str());
        else
            std::snprintf(line, sizeof line, "K=<ERROR>, U=<ERROR>\t0x%08x\t%s\tS=%s", threadId,
                          name.c_str(), state.c_str());
        lines.emplace_back(line);
        std::string entered;
        for (const MV_LOCK_ENTRY& lock : locks)
        {
            // An empty slot is passed over and does not end the loop, so locks after a gap are
            // listed too.
            if (!lock.lock)
                continue;
            if (!entered.empty())
                entered += ", ";
            entered += lock.name;
        }
        if (!entered.empty())
            lines.push_back("Entered: " + entered);
    }
    lines.push_back("(" + std::to_string(reported) + " threads)");
    return lines;
}

UINT PrintThreadInfo(void*)
{
    // Passed as an argument of "%s", so a percent sign in a thread name is printed as it is.
    for (const std::string& line : BuildThreadInfoLines())
        LogDebug(nullptr, 0, "%s", line.c_str());
    return 0;
}
