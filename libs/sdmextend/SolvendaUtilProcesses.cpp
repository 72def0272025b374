// Process enumeration, ending programs and closing Explorer windows.
#include "libs/sdmextend/SdmFrame.h"
#include "libs/sdmextend/SdmMessageDlg.h"
#include "libs/sdmextend/SolvendaUtil.h"
#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/process/ProcessHandle.h"
#include "platform/process/ProcessTable.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr WPARAM SC_CLOSE = 0xF060;
// The exit code a program ended by force reports.
constexpr UINT FORCED_EXIT_CODE = 1;

std::string Upper(const std::string& text)
{
    std::string upper = text;
    // The character goes through unsigned char because toupper is undefined for negative values.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper;
}

struct SExplorerScan
{
    std::vector<DWORD> pids;
};

// Callback for EnumProcs, with the address of the scan passed through the user value. It returns 1
// so that the enumeration runs to its end. The name only has to contain the program name, so a
// full path matches too.
BOOL CollectExplorers(DWORD pid, WORD, const char* name, LPARAM user)
{
    auto* scan = reinterpret_cast<SExplorerScan*>(user);
    if (Upper(name ? name : "").find("EXPLORER.EXE") != std::string::npos &&
        IsProcessOfCurrentUser(pid))
        scan->pids.push_back(pid);
    return 1;
}
} // namespace

bool IsProcessOfCurrentUser(DWORD pid)
{
    struct stat st
    {
    };
    // The owner of the /proc entry is compared with this process's effective user. A process that
    // has already ended has no entry and counts as not ours.
    return ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

BOOL CSolvendaUtil::EnumProcs(SDM_ENUM_PROC callback, LPARAM user)
{
    if (!callback)
        return 0;
    std::vector<CProcessEntry> entries;
    if (!CreateProcessSnapshot(entries))
        return 0;
    // The snapshot is complete before the first callback, so a callback may end processes without
    // disturbing the loop. A callback that returns 0 stops it, and the result is still 1.
    for (const CProcessEntry& e : entries)
        if (!callback(e.pid, 0, e.exeFile.c_str(), user))
            break;
    return 1;
}

BOOL CSolvendaUtil::Enum16(DWORD threadId, WORD, WORD task, const char*, const char* fileName,
                           LPARAM user)
{
    // The user value is the address of a variable holding the callback, not the callback itself,
    // and so the callback receives 0 as its own user value.
    const auto callback = reinterpret_cast<SDM_ENUM_PROC*>(user);
    if (!callback || !*callback)
        return 0;
    return (*callback)(threadId, task, fileName, 0);
}

int CSolvendaUtil::TerminateApp(DWORD pid, DWORD milliseconds)
{
    // Returns 1 when the program ended by itself in time, 2 when it was ended by force, and 0 when
    // it couldn't be opened or ended.
    CProcessHandle process = OpenProcess(PROCESS_SYNCHRONIZE | PROCESS_TERMINATE, pid);
    if (!process)
        return 0;
    // A program of this desktop closes on WM_CLOSE to its windows, any other on SIGTERM.
    for (const CWindowInfo& window : GetTopLevelWindows(pid))
        PostMessage(window.hwnd, WM_CLOSE, 0, 0);
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    if (process.WaitForExit(milliseconds))
        return 1;
    return TerminateProcess(process, FORCED_EXIT_CODE) ? 2 : 0;
}

void CSolvendaUtil::CloseExplorer(const char* message)
{
    // A refusal given earlier in the same apply is kept, so neither the scan nor the question is
    // repeated.
    if (IsApplying() && IsCloseExplorerDone())
        return;
    SExplorerScan scan;
    EnumProcs(CollectExplorers, reinterpret_cast<LPARAM>(&scan));
    if (scan.pids.empty())
        return;
    int answer = 0; // 0 not asked, 1 close, 2 leave open
    for (const DWORD pid : scan.pids)
    {
        for (const CWindowInfo& window : GetTopLevelWindows(pid))
        {
            if (window.className != "ExploreWClass")
                continue;
            // The question comes at the first matching window, so nothing is asked when none is
            // open. The answer then holds for the remaining windows of all the processes found.
            if (answer == 0)
                answer = CSdmMessageDlg::AskRemembered("CloseExplorer", message ? message : "",
                                                       MB_YESNO) == IDYES
                             ? 1
                             : 2;
            // The message is posted, not sent, so a window that doesn't respond can't hold up this
            // loop.
            if (answer == 1)
                PostMessage(window.hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        }
    }
    // Only a refusal is recorded. After a yes, the next call scans again and can close windows
    // opened since.
    if (answer == 2)
        SetCloseExplorerDone();
}

int CSolvendaUtil::SolvendaEnumPrinters(const char*, DWORD, DWORD, BYTE** buffer)
{
    if (buffer)
        *buffer = nullptr;
    return 0;
}

BOOL CSolvendaUtil::RemoveAllMappings(DWORD, const std::vector<std::string>*)
{
    return 1;
}
