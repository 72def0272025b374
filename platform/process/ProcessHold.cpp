#include "platform/process/ProcessHold.h"

#include "platform/base/Clock.h"
#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/files/MachineRoot.h"
#include "platform/process/LockedRecordFile.h"
#include "platform/process/ProcFs.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace
{
constexpr const char* HOLD_GROUP_PREFIX = "qv-hold.";
constexpr auto STOP_WAIT_LIMIT = std::chrono::seconds(2);
// SuspendThread's MAXIMUM_SUSPEND_COUNT and the error (ERROR_SIGNAL_REFUSED) past it.
constexpr DWORD MAXIMUM_HOLD_COUNT = 127;
constexpr DWORD HOLD_LIMIT_ERROR = 156;

bool WriteText(const std::string& path, const std::string& text)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int err = errno;
    close(fd);
    errno = err;
    return ok;
}

// The mount point of the cgroup v2 hierarchy, empty when there is none.
const std::string& Cgroup2Mount()
{
    static const std::string mount = []
    {
        std::ifstream in("/proc/self/mountinfo");
        std::string line;
        while (std::getline(in, line))
        {
            const auto dash = line.find(" - ");
            if (dash == std::string::npos)
                continue;
            std::istringstream tail(line.substr(dash + 3));
            std::string fstype;
            tail >> fstype;
            if (fstype != "cgroup2")
                continue;
            std::istringstream head(line.substr(0, dash));
            std::string id, parent, dev, root, point;
            head >> id >> parent >> dev >> root >> point;
            return point;
        }
        return std::string();
    }();
    return mount;
}

bool FreezerUsable()
{
    static const bool usable = []
    {
        const std::string& mount = Cgroup2Mount();
        if (mount.empty() || geteuid() != 0)
            return false;
        // The freezer is a core file of every non-root group; probe with one of our own.
        const std::string probe =
            mount + "/" + HOLD_GROUP_PREFIX + "probe." + std::to_string(getpid());
        if (mkdir(probe.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
        const bool ok = access((probe + "/cgroup.freeze").c_str(), W_OK) == 0;
        rmdir(probe.c_str());
        return ok;
    }();
    return usable;
}

// The cgroup v2 path of a process ("/..." below the mount), empty when unknown.
std::string ProcessCgroup(DWORD pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/cgroup");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 3, "0::") == 0)
            return line.substr(3);
    return {};
}

std::string JoinGroup(const std::string& group, const std::string& child)
{
    return group == "/" ? "/" + child : group + "/" + child;
}

std::string HoldFolder()
{
    // Made once per machine root: every hold and release asks, and each look costs.
    static std::mutex cs;
    static std::string made;
    const std::string dir = MachinePath("run/process-hold");
    std::lock_guard lock(cs);
    if (dir != made || access(dir.c_str(), F_OK) != 0)
    {
        GetRunFolder();
        EnsureLinuxFolder(dir, 01777);
        made = dir;
    }
    return dir;
}

// The hold record of one process ("<count> <method> <own cgroup>"), locked while the
// object lives.
class CHoldRecord
{
  public:
    explicit CHoldRecord(const std::string& path) : m_file(path)
    {
        std::istringstream in(m_file.Text());
        std::string method;
        in >> count >> method;
        std::getline(in >> std::ws, group);
        freezer = method == "freezer";
    }
    // Open for changing: a record that another user's holds keep cannot be changed here.
    bool IsOpen() const
    {
        if (m_file.IsOpen() && !m_file.IsWritable())
            SetLastError(ERROR_ACCESS_DENIED);
        return m_file.IsWritable();
    }

    void Save()
    {
        m_file.Write(count == 0 ? std::string()
                                : std::to_string(count) + (freezer ? " freezer " : " signal ") +
                                      group + "\n");
    }

    DWORD count = 0;
    bool freezer = false;
    std::string group; // the process's own cgroup while it is frozen

  private:
    CLockedRecordFile m_file;
};

bool StillSameProcess(const CProcessHandle& process)
{
    const auto st = ReadProcStat(process.Pid());
    return st && st->startTicks == process.StartTicks() && st->state != 'Z' &&
           process.StillOwnsPid();
}

// Waits (bounded) until a condition holds; true when it did. A stop takes effect within
// microseconds, so the first looks only yield the processor.
template <typename F> bool WaitUntil(F done)
{
    for (int i = 0; i < 50; ++i)
    {
        if (done())
            return true;
        sched_yield();
    }
    const auto limit = std::chrono::steady_clock::now() + STOP_WAIT_LIMIT;
    auto pause = std::chrono::microseconds(20);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(pause);
        if (pause < std::chrono::milliseconds(2))
            pause *= 2;
    }
    return true;
}

bool GroupFrozen(const std::string& groupPath)
{
    std::ifstream in(groupPath + "/cgroup.events");
    std::string key;
    int value = 0;
    while (in >> key >> value)
        if (key == "frozen")
            return value == 1;
    return false;
}

bool Freeze(const CProcessHandle& process, CHoldRecord& rec, DWORD flags)
{
    const std::string& mount = Cgroup2Mount();
    const std::string own = ProcessCgroup(process.Pid());
    if (own.empty())
        return false;
    // The hold group is a child of the process's own group: limits and accounting stay,
    // and whoever watches that group still finds the process inside it.
    const std::string holdGroup = JoinGroup(
        own, HOLD_GROUP_PREFIX + ProcessIdentityName(process.Pid(), process.StartTicks()));
    const std::string holdPath = mount + holdGroup;
    if (mkdir(holdPath.c_str(), 0755) != 0 && errno != EEXIST)
        return false;
    if (!WriteText(holdPath + "/cgroup.freeze", "1") ||
        !WriteText(holdPath + "/cgroup.procs", std::to_string(process.Pid())))
    {
        rmdir(holdPath.c_str());
        return false;
    }
    if (!StillSameProcess(process))
    {
        // The pid now names another process (or ours ended): let it go at once.
        WriteText(mount + own + "/cgroup.procs", std::to_string(process.Pid()));
        WriteText(holdPath + "/cgroup.freeze", "0");
        rmdir(holdPath.c_str());
        errno = ESRCH;
        return false;
    }
    rec.freezer = true;
    rec.group = own;
    if (!(flags & HOLD_NO_WAIT))
        WaitUntil([&] { return GroupFrozen(holdPath) || process.HasExited(); });
    return true;
}

void Thaw(DWORD pid, ULONGLONG startTicks, const CHoldRecord& rec)
{
    const std::string& mount = Cgroup2Mount();
    const std::string holdPath =
        mount + JoinGroup(rec.group, HOLD_GROUP_PREFIX + ProcessIdentityName(pid, startTicks));
    WriteText(holdPath + "/cgroup.freeze", "0");
    // Back into its own group; when that is gone, the nearest ancestor takes it.
    std::string group = rec.group;
    for (;;)
    {
        if (WriteText(mount + group + "/cgroup.procs", std::to_string(pid)) || errno == ESRCH)
            break;
        const auto slash = group.find_last_of('/');
        if (group == "/" || slash == std::string::npos)
            break;
        group = slash == 0 ? "/" : group.substr(0, slash);
    }
    rmdir(holdPath.c_str());
}

bool StopWithSignal(const CProcessHandle& process, DWORD flags)
{
    if (PidfdSendSignal(process.PollFd(), SIGSTOP) != 0)
        return false;
    if (!(flags & HOLD_NO_WAIT))
        WaitUntil(
            [&]
            {
                const auto st = ReadProcStat(process.Pid());
                return !st || st->state == 'T' || st->state == 't' || st->state == 'Z';
            });
    return true;
}

// Records of ended processes are swept after a release, at most every few seconds: a
// sweep reads the whole folder, a release must stay cheap.
void SweepNowAndThen()
{
    static std::mutex cs;
    static std::chrono::steady_clock::time_point last;
    {
        std::lock_guard lock(cs);
        const auto now = std::chrono::steady_clock::now();
        if (now - last < std::chrono::seconds(5))
            return;
        last = now;
    }
    SweepProcessHolds();
}

std::string RecordPath(const CProcessHandle& process)
{
    return HoldFolder() + "/" + ProcessIdentityName(process.Pid(), process.StartTicks());
}

// The keeper of this program, and the lock that keeps it alive while a call is inside.
std::shared_mutex g_keeperLock;
IProcessHoldKeeper* g_keeper = nullptr;

bool CheckHoldable(const CProcessHandle& process)
{
    if (!process.IsValid())
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if ((process.Access() & PROCESS_SUSPEND_RESUME) == 0 || process.Pid() == 1 ||
        process.Pid() == GetCurrentProcessId())
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}
} // namespace

EHoldMethod GetProcessHoldMethod()
{
    const std::string setting = CaseFold(GetMachineSetting("ProcessHoldMethod", "auto"));
    if (setting == "signal")
        return EHoldMethod::Signal;
    if (setting == "freezer")
        return FreezerUsable() ? EHoldMethod::Freezer : EHoldMethod::Signal;
    return FreezerUsable() ? EHoldMethod::Freezer : EHoldMethod::Signal;
}

void SetProcessHoldKeeper(IProcessHoldKeeper* keeper)
{
    std::unique_lock lock(g_keeperLock);
    g_keeper = keeper;
}

DWORD SuspendProcessThreads(const CProcessHandle& process, DWORD flags)
{
    if (!CheckHoldable(process))
        return HOLD_FAILED;
    {
        std::shared_lock lock(g_keeperLock);
        DWORD previous = 0;
        if (g_keeper && g_keeper->KeeperSuspend(process, &previous))
            return previous;
    }
    CHoldRecord rec(RecordPath(process));
    if (!rec.IsOpen())
        return HOLD_FAILED;
    if (!StillSameProcess(process))
    {
        rec.count = 0;
        rec.Save();
        SetLastError(ERROR_INVALID_PARAMETER);
        return HOLD_FAILED;
    }
    const DWORD previous = rec.count;
    if (previous >= MAXIMUM_HOLD_COUNT)
    {
        SetLastError(HOLD_LIMIT_ERROR);
        return HOLD_FAILED;
    }
    if (previous == 0)
    {
        bool held = false;
        if (GetProcessHoldMethod() == EHoldMethod::Freezer)
            held = Freeze(process, rec, flags);
        if (!held && StillSameProcess(process))
        {
            rec.freezer = false;
            rec.group.clear();
            held = StopWithSignal(process, flags);
        }
        if (!held)
        {
            const int err = errno;
            rec.Save();
            SetLastError(err == ESRCH ? ERROR_INVALID_PARAMETER : Win32ErrorFromErrno(err));
            return HOLD_FAILED;
        }
    }
    rec.count = previous + 1;
    rec.Save();
    return previous;
}

DWORD ResumeProcessThreads(const CProcessHandle& process)
{
    if (!CheckHoldable(process))
        return HOLD_FAILED;
    {
        std::shared_lock lock(g_keeperLock);
        DWORD previous = 0;
        if (g_keeper && g_keeper->KeeperResume(process, &previous))
            return previous;
    }
    CHoldRecord rec(RecordPath(process));
    if (!rec.IsOpen())
        return HOLD_FAILED;
    const DWORD previous = rec.count;
    if (previous == 1)
    {
        if (rec.freezer)
            Thaw(process.Pid(), process.StartTicks(), rec);
        else
            PidfdSendSignal(process.PollFd(), SIGCONT);
    }
    rec.count = previous > 0 ? previous - 1 : 0;
    rec.Save();
    if (previous == 1)
        SweepNowAndThen();
    return previous;
}

DWORD GetProcessHoldCount(const CProcessHandle& process)
{
    if (!process.IsValid())
        return 0;
    {
        std::shared_lock lock(g_keeperLock);
        DWORD count = 0;
        if (g_keeper && g_keeper->KeeperCount(process, &count))
            return count;
    }
    std::ifstream in(RecordPath(process));
    DWORD count = 0;
    in >> count;
    return count;
}

void SweepProcessHolds()
{
    const std::string dir = HoldFolder();
    for (const auto& n : ListFolderNames(dir))
    {
        const auto dot = n.find('.');
        if (dot == std::string::npos)
            continue;
        const DWORD pid = static_cast<DWORD>(std::strtoul(n.c_str(), nullptr, 10));
        const ULONGLONG ticks = std::strtoull(n.c_str() + dot + 1, nullptr, 10);
        const auto st = ReadProcStat(pid);
        if (st && st->startTicks == ticks && st->state != 'Z')
            continue;
        CHoldRecord rec(dir + "/" + n);
        if (!rec.IsOpen())
            continue;
        if (rec.freezer && !rec.group.empty())
            rmdir((Cgroup2Mount() + JoinGroup(rec.group, HOLD_GROUP_PREFIX + n)).c_str());
        rec.count = 0;
        rec.Save();
    }
}
