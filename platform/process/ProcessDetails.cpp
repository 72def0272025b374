#include "platform/process/ProcessDetails.h"

#include "platform/base/Errors.h"
#include "platform/files/DriveMap.h"
#include "platform/process/Accounts.h"
#include "platform/process/CommandLine.h"
#include "platform/process/ProcFs.h"
#include "platform/process/ProcessHandleInfo.h"

#include <cerrno>
#include <optional>
#include <utility>

namespace
{
bool CheckQuery(const CProcessHandle& process)
{
    if (!process.IsValid())
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if ((process.Access() & (PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION)) == 0)
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

// After a read under /proc: the read was of this process only while it still owns the
// pid, and it must not have ended (an ended process has no image any more). Both hold while
// its pidfd says it has not ended: a pid is given out again only after its process is reaped.
bool ReadWasOurs(const CProcessHandle& process)
{
    if (process.PollFd() < 0 || PidfdHasEnded(process.PollFd()))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

// The effective user of the process, read while it is still the process of the handle.
std::optional<uid_t> ReadProcessUid(const CProcessHandle& process)
{
    if (!CheckQuery(process))
        return std::nullopt;
    // Asked through the pidfd where the kernel answers: no /proc file made and read.
    std::optional<uid_t> uid;
    if (const auto facts = ReadPidfdFacts(process.PollFd()))
        uid = facts->effectiveUid;
    else if (errno != ESRCH)
        uid = ReadProcEffectiveUid(process.Pid());
    if (!uid || !ReadWasOurs(process))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    return uid;
}

// The Windows path the image path of a process was last given, on this thread: a command
// line read right after it names the same file in its first argument, and is given the same
// path without converting it again (a look at the drive map and two at the file). Taken
// once, and only for the very process.
struct CImageMemo
{
    DWORD pid = 0;
    ULONGLONG startTicks = 0;
    std::string linuxPath;
    std::string windowsPath;
};
thread_local CImageMemo t_image;

std::optional<std::string> ProgramPathOf(const CProcessHandle& process, CImageMemo& memo,
                                         const std::string& linuxPath)
{
    if (memo.pid == process.Pid() && memo.startTicks == process.StartTicks() &&
        memo.linuxPath == linuxPath)
        return std::move(memo.windowsPath);
    return ProgramPathToWindows(linuxPath);
}
} // namespace

BOOL QueryFullProcessImageName(const CProcessHandle& process, std::string& path)
{
    path.clear();
    if (!CheckQuery(process))
        return FALSE;
    t_image = CImageMemo{};
    std::string exe = ReadProcExe(process.Pid());
    const int err = errno;
    if (!ReadWasOurs(process))
        return FALSE;
    if (exe.empty())
    {
        SetLastError(err == EACCES || err == EPERM ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto win = ProgramPathToWindows(exe);
    if (!win)
    {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    path = *win;
    t_image = {process.Pid(), process.StartTicks(), std::move(exe), *win};
    return TRUE;
}

BOOL QueryProcessCommandLine(const CProcessHandle& process, std::string& commandLine)
{
    commandLine.clear();
    CImageMemo memo = std::exchange(t_image, CImageMemo{});
    if (!CheckQuery(process))
        return FALSE;
    auto argv = ReadProcArgv(process.Pid());
    const int err = errno;
    if (!ReadWasOurs(process))
        return FALSE;
    if (!argv)
    {
        SetLastError(err == EACCES || err == EPERM ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!argv->empty() && !(*argv)[0].empty() && (*argv)[0][0] == '/')
        if (auto win = ProgramPathOf(process, memo, (*argv)[0]))
            (*argv)[0] = std::move(*win);
    commandLine = BuildCommandLine(*argv);
    return TRUE;
}

BOOL GetProcessUserSid(const CProcessHandle& process, std::string& sid)
{
    sid.clear();
    const auto uid = ReadProcessUid(process);
    if (!uid)
        return FALSE;
    sid = GetUserSid(*uid);
    return TRUE;
}

BOOL GetProcessUserName(const CProcessHandle& process, std::string& user)
{
    user.clear();
    const auto uid = ReadProcessUid(process);
    if (!uid)
        return FALSE;
    std::string name, domain;
    if (!LookupUserAccount(*uid, name, domain))
        return FALSE;
    user.reserve(domain.size() + name.size() + 3);
    user.append("\\\\").append(domain).append("\\").append(name);
    return TRUE;
}
