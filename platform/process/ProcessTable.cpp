/*
 * Builds the process list from /proc: each listed pid is read in turn, filtered by kernel thread
 * and machine group, and given a file name. An empty machine group turns the group filter off.
 */
#include "platform/process/ProcessTable.h"

#include "platform/base/Errors.h"
#include "platform/files/DriveMap.h"
#include "platform/process/ProcFs.h"
#include "platform/process/ProcessHoldGroups.h"

#include <cstdlib>

#include <cerrno>
#include <unistd.h>

namespace
{
// Cuts at the separator of the form in use: a path with no Windows form, such as "/usr/bin/sleep",
// is cut at '/' and gives "sleep".
std::string FileNameOf(DWORD pid, const std::string& comm)
{
    const std::string exe = ReadProcExe(pid);
    if (exe.empty())
        return comm;
    const auto win = ProgramPathToWindows(exe);
    const std::string& path = win ? *win : exe;
    const auto sep = path.find_last_of(win ? '\\' : '/');
    return sep == std::string::npos ? path : path.substr(sep + 1);
}
} // namespace

std::string MachineProcessCgroup()
{
    const char* env = std::getenv("QV_MACHINE_CGROUP");
    std::string group = env ? env : "";
    // "/a/b//" becomes "/a/b", and a lone "/" becomes empty, which means the whole system.
    while (!group.empty() && group.back() == '/')
        group.pop_back();
    return group;
}

bool IsMachineProcess(DWORD pid)
{
    const std::string machine = MachineProcessCgroup();
    if (machine.empty())
        return true;
    const std::string group = ProcessCgroup(pid);
    // The added '/' keeps "/vm10" out of "/vm1" while "/vm1/x" matches. An unknown, empty group
    // never matches.
    return group == machine || group.rfind(machine + "/", 0) == 0;
}

BOOL CreateProcessSnapshot(std::vector<CProcessEntry>& entries)
{
    entries.clear();
    if (access("/proc/self/stat", R_OK) != 0)
    {
        SetLastError(Win32ErrorFromErrno(errno));
        return FALSE;
    }
    for (const DWORD pid : ListProcPids())
    {
        const auto st = ReadProcStat(pid);
        // A process that ended after the listing has no stat and is skipped.
        if (!st || st->IsKernelThread() || !IsMachineProcess(pid))
            continue;
        CProcessEntry e;
        e.pid = pid;
        e.parentPid = st->ppid;
        e.threads = static_cast<DWORD>(st->threads);
        e.exeFile = FileNameOf(pid, st->comm);
        entries.push_back(std::move(e));
    }
    return TRUE;
}

std::string GetProcessFileName(DWORD pid)
{
    const auto st = ReadProcStat(pid);
    if (!st)
        return {};
    return FileNameOf(pid, st->comm);
}
