#include "platform/process/ProcessHoldGroups.h"

#include "platform/process/ProcFs.h"
#include "platform/process/ProcessHandleInfo.h"
#include "platform/process/ProcessHold.h"
#include "platform/process/ProcessHoldGuard.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace
{
constexpr const char* HOLD_GROUP_PREFIX = "qv-hold.";
constexpr auto FREEZE_WAIT_LIMIT = std::chrono::seconds(2);
// How often a program looks whether groups it lent out were emptied by another program.
constexpr auto POOL_RESCAN_INTERVAL = std::chrono::seconds(1);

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

} // namespace

std::string ReadSmallFile(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

namespace
{

// The value of one "key value" line of a cgroup file such as cgroup.events; -1 when absent.
int KeyValue(std::string_view text, std::string_view key)
{
    for (size_t at = 0; at < text.size();)
    {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        if (line.size() > key.size() + 1 && line.substr(0, key.size()) == key &&
            line[key.size()] == ' ')
            return std::atoi(std::string(line.substr(key.size() + 1)).c_str());
        at = end + 1;
    }
    return -1;
}

// Cgroup files kept open for the next hold and release: opening and closing one costs more
// than the write that moves a process. A kept file of a group removed meanwhile answers
// ENODEV and is opened anew.
class CCgroupFiles
{
  public:
    struct CFile
    {
        explicit CFile(int f) : fd(f) {}
        ~CFile() { close(fd); }
        CFile(const CFile&) = delete;
        CFile& operator=(const CFile&) = delete;
        const int fd;
    };

    // Writes the text in one write; false with errno.
    bool Write(const std::string& path, const std::string& text)
    {
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            const auto file = Get(path, O_WRONLY);
            if (!file)
                return false;
            if (write(file->fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()))
                return true;
            if (!Stale(path))
                return false;
        }
        return false;
    }

    // The file's text (from its start); empty when unreadable.
    std::string Read(const std::string& path)
    {
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            const auto file = Get(path, O_RDONLY);
            if (!file)
                return {};
            char buf[4096];
            const ssize_t n = pread(file->fd, buf, sizeof buf, 0);
            if (n >= 0)
                return std::string(buf, static_cast<size_t>(n));
            if (!Stale(path))
                return {};
        }
        return {};
    }

    // The open file (kept when there is room); nullptr with errno.
    std::shared_ptr<CFile> Get(const std::string& path, int flags)
    {
        std::lock_guard lock(m_cs);
        if (m_owner != HoldProgramPid())
        {
            m_owner = HoldProgramPid();
            m_files.clear();
        }
        const std::string key = path + (flags == O_WRONLY ? "\nw" : "\nr");
        if (const auto it = m_files.find(key); it != m_files.end())
            return it->second;
        const int fd = open(path.c_str(), flags | O_CLOEXEC);
        if (fd < 0)
            return nullptr;
        auto file = std::make_shared<CFile>(fd);
        if (m_files.size() < MAX_KEPT)
            m_files.emplace(key, file);
        return file;
    }

  private:
    static constexpr size_t MAX_KEPT = 512;

    // After a failed call: true when the kept file was of a removed group (and is dropped).
    bool Stale(const std::string& path)
    {
        if (errno != ENODEV && errno != ENOENT && errno != EBADF)
            return false;
        const int err = errno;
        std::lock_guard lock(m_cs);
        m_files.erase(path + "\nw");
        m_files.erase(path + "\nr");
        errno = err;
        return true;
    }

    std::mutex m_cs;
    pid_t m_owner = 0;
    std::unordered_map<std::string, std::shared_ptr<CFile>> m_files;
};

CCgroupFiles& CgroupFiles()
{
    static CCgroupFiles files;
    return files;
}

std::string JoinGroup(const std::string& group, const std::string& child)
{
    return group == "/" ? "/" + child : group + "/" + child;
}

bool MoveHome(DWORD pid, std::string group);
void MoveStraysHome(const std::string& holdPath, const std::string& group, bool pooled);
// Freezer groups kept frozen and lent to held processes one at a time: a hold moves the
// process into a free group (it stops there at once), a release moves it back into its own
// group. Making and removing a cgroup per hold costs more than the moves themselves.
// Groups are named "qv-hold.<owner pid>.<owner start ticks>.<slot>" below the group of the
// processes they hold, so that limits and accounting stay and a watcher of that group still
// finds them. Another program may release a process held here; the owner finds such groups
// empty when it looks again. Groups of programs that ended are removed by whoever meets them
// empty.
class CHoldGroupPool
{
  public:
    ~CHoldGroupPool()
    {
        std::lock_guard lock(m_cs);
        if (m_owner != HoldProgramPid())
            return;
        // What still holds a process stays: its count lives on in the run folder. Groups
        // that programs forked from this one left (they end without this) go too.
        for (const auto& [parent, slots] : m_parents)
        {
            for (size_t n = 0; n < slots.states.size(); ++n)
                rmdir(GroupPath(parent, Leaf(n)).c_str());
            RemoveGroupsOfEndedPrograms(parent);
        }
    }

    // A frozen group below `parent` for one process (its leaf name), reserved until Settle;
    // empty when none can be made (errno set).
    std::string Take(const std::string& parent)
    {
        std::lock_guard lock(m_cs);
        AdoptAfterFork();
        auto [it, added] = m_parents.try_emplace(parent);
        CParent& p = it->second;
        if (added)
            RemoveGroupsOfEndedPrograms(parent);
        if (std::string leaf = Reserve(p); !leaf.empty())
            return leaf;
        const auto now = std::chrono::steady_clock::now();
        if (now - p.rescanned >= POOL_RESCAN_INTERVAL)
        {
            p.rescanned = now;
            for (size_t n = 0; n < p.states.size(); ++n)
            {
                if (p.states[n] != EState::Busy)
                    continue;
                const std::string path = GroupPath(parent, Leaf(n));
                // The process lent the group has ended while held: what it left inside were
                // children it forked as it was moved in, which nobody holds.
                if (!p.lent[n].empty() && LiveIdentity(static_cast<DWORD>(std::strtoul(
                                              p.lent[n].c_str(), nullptr, 10))) != p.lent[n])
                    MoveStraysHome(path, parent, true);
                if (KeyValue(CgroupFiles().Read(path + "/cgroup.events"), "populated") == 0)
                    p.states[n] = EState::Free;
            }
            if (std::string leaf = Reserve(p); !leaf.empty())
                return leaf;
        }
        const size_t n = p.states.size();
        const std::string path = GroupPath(parent, Leaf(n));
        if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
            return {};
        if (!WriteText(path + "/cgroup.freeze", "1"))
        {
            const int err = errno;
            rmdir(path.c_str());
            errno = err;
            return {};
        }
        p.states.push_back(EState::Reserved);
        p.lent.emplace_back();
        return Leaf(n);
    }

    // A reserved group was used (the process of the identity is inside) or is given back
    // unused.
    void Settle(const std::string& parent, const std::string& leaf, bool used,
                const std::string& identity = {})
    {
        if (Set(parent, leaf, EState::Reserved, used ? EState::Busy : EState::Free))
        {
            std::lock_guard lock(m_cs);
            m_parents[parent].lent[SlotOf(leaf)] = used ? identity : std::string();
        }
    }

    // The process held in the group has left it (released or ended).
    void Give(const std::string& parent, const std::string& leaf)
    {
        if (Set(parent, leaf, EState::Busy, EState::Free))
            return;
        // Lent by a program that has ended: nobody else will use it again.
        const auto owner = OwnerOf(leaf);
        if (owner && owner->first != OwnIdentity() && LiveIdentity(owner->second) != owner->first)
            rmdir(GroupPath(parent, leaf).c_str());
    }

    // The group could not be emptied and was thawed with the process inside: never lent again.
    void Retire(const std::string& parent, const std::string& leaf)
    {
        Set(parent, leaf, EState::Busy, EState::Retired);
    }

    static std::string GroupPath(const std::string& parent, const std::string& leaf)
    {
        return Cgroup2Mount() + JoinGroup(parent, leaf);
    }

    // Whether a hold group's name is one of a pool (and not a group made for one process).
    static bool IsPoolLeaf(const std::string& leaf) { return OwnerOf(leaf).has_value(); }

  private:
    enum class EState
    {
        Free,
        Reserved,
        Busy,
        Retired,
    };
    struct CParent
    {
        std::vector<EState> states;
        std::vector<std::string> lent; // the identity of the process each group holds
        std::chrono::steady_clock::time_point rescanned{};
    };

    std::string Reserve(CParent& p)
    {
        for (size_t n = 0; n < p.states.size(); ++n)
            if (p.states[n] == EState::Free)
            {
                p.states[n] = EState::Reserved;
                return Leaf(n);
            }
        return {};
    }

    // The slot of one of this program's leaves (checked by Set before).
    size_t SlotOf(const std::string& leaf) const
    {
        return std::strtoul(leaf.c_str() + leaf.rfind('.') + 1, nullptr, 10);
    }

    bool Set(const std::string& parent, const std::string& leaf, EState from, EState to)
    {
        std::lock_guard lock(m_cs);
        AdoptAfterFork();
        const std::string prefix = HOLD_GROUP_PREFIX + m_identity + ".";
        if (leaf.compare(0, prefix.size(), prefix) != 0)
            return false;
        const auto it = m_parents.find(parent);
        const size_t n = std::strtoul(leaf.c_str() + prefix.size(), nullptr, 10);
        if (it == m_parents.end() || n >= it->second.states.size() || it->second.states[n] != from)
            return false;
        it->second.states[n] = to;
        return true;
    }

    // A forked child starts with a pool of its own: the parent's groups stay the parent's.
    void AdoptAfterFork()
    {
        const pid_t self = HoldProgramPid();
        if (m_owner == self)
            return;
        m_owner = self;
        m_identity = OwnIdentity();
        m_parents.clear();
    }

    static std::string OwnIdentity()
    {
        static thread_local pid_t known = 0;
        static thread_local std::string identity;
        if (known != HoldProgramPid())
        {
            known = HoldProgramPid();
            identity = LiveIdentity(static_cast<DWORD>(known)).value_or(std::to_string(known));
        }
        return identity;
    }

    std::string Leaf(size_t n) const
    {
        return HOLD_GROUP_PREFIX + m_identity + "." + std::to_string(n);
    }

    // "qv-hold.<pid>.<ticks>.<slot>": the owner's identity and pid; nullopt for other names.
    static std::optional<std::pair<std::string, DWORD>> OwnerOf(const std::string& leaf)
    {
        const size_t prefix = std::strlen(HOLD_GROUP_PREFIX);
        if (leaf.compare(0, prefix, HOLD_GROUP_PREFIX) != 0)
            return std::nullopt;
        const size_t last = leaf.rfind('.');
        const std::string identity = leaf.substr(prefix, last - prefix);
        if (last <= prefix || std::count(identity.begin(), identity.end(), '.') != 1 ||
            identity.find_first_not_of("0123456789.") != std::string::npos ||
            leaf.find_first_not_of("0123456789", last + 1) != std::string::npos)
            return std::nullopt;
        return std::make_pair(identity,
                              static_cast<DWORD>(std::strtoul(identity.c_str(), nullptr, 10)));
    }

    // Empty pool groups that ended programs left below a group (rmdir refuses a populated one),
    // with the hold groups that holds of their processes made inside them (a process held in
    // two machine roots at once): a group with children is not removed, and would be met again
    // by every program's first hold.
    void RemoveGroupsOfEndedPrograms(const std::string& parent)
    {
        RemoveEndedBelow(Cgroup2Mount() + (parent == "/" ? "" : parent), 0);
    }

    void RemoveEndedBelow(const std::string& path, int depth)
    {
        for (const auto& name : ListFolderNames(path))
        {
            const auto owner = OwnerOf(name);
            if (!owner || owner->first == m_identity || LiveIdentity(owner->second) == owner->first)
                continue;
            RemoveEmptyTree(path + "/" + name, depth);
        }
    }

    // A group of an ended program with what was made below it while processes were held
    // there; rmdir leaves whatever still has a process.
    static void RemoveEmptyTree(const std::string& group, int depth)
    {
        if (depth < 32)
            for (const auto& name : ListFolderNames(group))
                if (name.compare(0, 7, "cgroup.") != 0)
                    RemoveEmptyTree(group + "/" + name, depth + 1);
        rmdir(group.c_str());
    }

    std::mutex m_cs;
    pid_t m_owner = 0;
    std::string m_identity;
    std::map<std::string, CParent> m_parents;
};

CHoldGroupPool& HoldGroups()
{
    static CHoldGroupPool pool;
    return pool;
}

// Waits (bounded) until every thread in the group is frozen or the process has ended. A
// freeze takes effect within microseconds, so the first looks only yield the processor; the
// kernel's notices of cgroup.events come at most every few milliseconds, so they serve only
// a slow freeze.
bool WaitFrozen(const std::string& groupPath, const CProcessHandle& process)
{
    const std::string path = groupPath + "/cgroup.events";
    const auto limit = std::chrono::steady_clock::now() + FREEZE_WAIT_LIMIT;
    for (int look = 0;; ++look)
    {
        if (KeyValue(CgroupFiles().Read(path), "frozen") == 1 || ProcessEnded(process))
            return true;
        if (look < 50)
        {
            sched_yield();
            continue;
        }
        if (std::chrono::steady_clock::now() > limit)
            return false;
        const auto file = CgroupFiles().Get(path, O_RDONLY);
        pollfd p[2] = {{file ? file->fd : -1, POLLPRI, 0}, {process.PollFd(), POLLIN, 0}};
        poll(p, 2, 1);
    }
}

// Moves the process into its own group again or, when that is gone, the nearest ancestor;
// true when it left the hold group (or has ended).
bool MoveHome(DWORD pid, std::string group)
{
    const std::string& mount = Cgroup2Mount();
    for (;;)
    {
        if (CgroupFiles().Write(mount + group + "/cgroup.procs", std::to_string(pid)) ||
            errno == ESRCH)
            return true;
        const auto slash = group.find_last_of('/');
        if (group == "/" || slash == std::string::npos)
            return false;
        group = slash == 0 ? "/" : group.substr(0, slash);
    }
}

// A process being moved into a hold group in the middle of a fork has its child born in
// there, frozen with it; nobody holds that child. It leaves with the process (or once the
// process has ended), else it would stay frozen for good - and its parent, waiting for it,
// with it.
// A pooled group's list is read through its kept file (every release looks, and finds it
// empty); a group made for one process alone is removed next, so its file is not kept.
void MoveStraysHome(const std::string& holdPath, const std::string& group, bool pooled)
{
    const std::string path = holdPath + "/cgroup.procs";
    // Each pass moves what the group held at its start; a stray that forked meanwhile
    // is found at the next.
    for (int pass = 0; pass < 16; ++pass)
    {
        const std::string procs = pooled ? CgroupFiles().Read(path) : ReadSmallFile(path);
        if (procs.empty())
            return;
        std::istringstream in(procs);
        for (DWORD pid; in >> pid;)
            MoveHome(pid, group);
    }
}

} // namespace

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
    const std::string text = ReadSmallFile("/proc/" + std::to_string(pid) + "/cgroup");
    for (size_t at = 0; at < text.size();)
    {
        const size_t end = std::min(text.find('\n', at), text.size());
        if (text.compare(at, 3, "0::") == 0)
            return text.substr(at + 3, end - at - 3);
        at = end + 1;
    }
    return {};
}

// The process of the handle has ended (its pidfd is readable). While it has not, its pid
// cannot name another process: a pid is given out again only after its process is reaped.
bool ProcessEnded(const CProcessHandle& process)
{
    if (process.PollFd() < 0)
    {
        const auto st = ReadProcStat(process.Pid());
        return !st || st->startTicks != process.StartTicks() || st->state == 'Z';
    }
    return PidfdHasEnded(process.PollFd());
}

// The identity of a live program: "<pid>.<start ticks>" (its own, or nullopt when gone).
std::optional<std::string> LiveIdentity(DWORD pid)
{
    const auto st = ReadProcStat(pid);
    if (!st || st->state == 'Z')
        return std::nullopt;
    return ProcessIdentityName(pid, st->startTicks);
}

namespace
{
// The group of a process about to be held. The kernel names it through the pidfd by its id;
// a group keeps its path while it lives (cgroup v2 renames none) and an id is never given
// again, so a path learned for an id stays true: one call, where reading /proc/<pid>/cgroup
// costs three and the kernel's making of the path.
std::string GroupToHoldIn(const CProcessHandle& process)
{
    static std::mutex cs;
    static std::unordered_map<uint64_t, std::string> known;
    const auto facts = ReadPidfdFacts(process.PollFd(), true);
    if (!facts || facts->cgroupId == 0)
        return ProcessCgroup(process.Pid());
    {
        std::lock_guard lock(cs);
        if (const auto it = known.find(facts->cgroupId); it != known.end())
            return it->second;
    }
    const std::string group = ProcessCgroup(process.Pid());
    // Learned only when the path read is of that very group (the process did not move
    // between the two looks): its folder is the group's.
    struct stat st
    {
    };
    if (!group.empty() && stat((Cgroup2Mount() + group).c_str(), &st) == 0 &&
        static_cast<uint64_t>(st.st_ino) == facts->cgroupId)
    {
        std::lock_guard lock(cs);
        if (known.size() >= 1024)
            known.clear();
        known[facts->cgroupId] = group;
    }
    return group;
}
} // namespace

std::optional<CFreezerHold> FreezeProcess(const CProcessHandle& process, DWORD flags)
{
    const std::string own = GroupToHoldIn(process);
    if (own.empty())
        return std::nullopt;
    CHoldGroupPool& pool = HoldGroups();
    const std::string leaf = pool.Take(own);
    if (leaf.empty())
        return std::nullopt;
    const std::string holdPath = CHoldGroupPool::GroupPath(own, leaf);
    // The group is frozen already: the process stops as it enters.
    if (!CgroupFiles().Write(holdPath + "/cgroup.procs", std::to_string(process.Pid())))
    {
        const int err = errno;
        pool.Settle(own, leaf, false);
        errno = err;
        return std::nullopt;
    }
    if (ProcessEnded(process))
    {
        // The pid may name another process by now: let it go at once.
        CgroupFiles().Write(Cgroup2Mount() + own + "/cgroup.procs", std::to_string(process.Pid()));
        pool.Settle(own, leaf, false);
        errno = ESRCH;
        return std::nullopt;
    }
    pool.Settle(own, leaf, true, ProcessIdentityName(process.Pid(), process.StartTicks()));
    if (!(flags & HOLD_NO_WAIT))
        WaitFrozen(holdPath, process);
    return CFreezerHold{own, leaf};
}

bool WaitFreezerHold(const CFreezerHold& hold, const CProcessHandle& process)
{
    if (hold.leaf.empty())
        return ProcessEnded(process);
    return WaitFrozen(CHoldGroupPool::GroupPath(hold.group, hold.leaf), process);
}

void ThawProcess(DWORD pid, const CFreezerHold& rec)
{
    if (rec.leaf.empty())
        return; // not inside a hold group (any more)
    const std::string holdPath = CHoldGroupPool::GroupPath(rec.group, rec.leaf);
    if (!CHoldGroupPool::IsPoolLeaf(rec.leaf))
    {
        // A group made for this process alone.
        WriteText(holdPath + "/cgroup.freeze", "0");
        MoveHome(pid, rec.group);
        MoveStraysHome(holdPath, rec.group, false);
        rmdir(holdPath.c_str());
        return;
    }
    if (MoveHome(pid, rec.group))
    {
        MoveStraysHome(holdPath, rec.group, true);
        HoldGroups().Give(rec.group, rec.leaf);
        return;
    }
    // Nowhere to go: it runs on inside the group, which no hold may use again.
    WriteText(holdPath + "/cgroup.freeze", "0");
    HoldGroups().Retire(rec.group, rec.leaf);
}
bool IsInFreezerHold(DWORD pid, const CFreezerHold& hold)
{
    if (hold.leaf.empty() || !CHoldGroupPool::IsPoolLeaf(hold.leaf))
        return false;
    const std::string procs =
        CgroupFiles().Read(CHoldGroupPool::GroupPath(hold.group, hold.leaf) + "/cgroup.procs");
    std::istringstream in(procs);
    for (DWORD listed; in >> listed;)
        if (listed == pid)
            return true;
    return false;
}

std::optional<CFreezerHold> FindFreezerHold(DWORD pid)
{
    const std::string now = ProcessCgroup(pid);
    const size_t slash = now.rfind('/');
    if (slash == std::string::npos ||
        now.compare(slash + 1, std::strlen(HOLD_GROUP_PREFIX), HOLD_GROUP_PREFIX) != 0)
        return std::nullopt;
    return CFreezerHold{slash == 0 ? "/" : now.substr(0, slash), now.substr(slash + 1)};
}

std::string SingleProcessHoldLeaf(DWORD pid, ULONGLONG startTicks)
{
    return HOLD_GROUP_PREFIX + ProcessIdentityName(pid, startTicks);
}
