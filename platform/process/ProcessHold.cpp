#include "platform/process/ProcessHold.h"

#include "platform/base/Clock.h"
#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/files/MachineRoot.h"
#include "platform/process/LockedRecordFile.h"
#include "platform/process/ProcFs.h"
#include "platform/process/ProcessHoldTable.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <shared_mutex>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace
{
constexpr const char* HOLD_GROUP_PREFIX = "qv-hold.";
constexpr auto STOP_WAIT_LIMIT = std::chrono::seconds(2);
// SuspendThread's MAXIMUM_SUSPEND_COUNT and the error (ERROR_SIGNAL_REFUSED) past it.
constexpr DWORD MAXIMUM_HOLD_COUNT = 127;
constexpr DWORD HOLD_LIMIT_ERROR = 156;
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

// A small file of /proc or of the cgroup tree read in one go; empty when unreadable.
std::string ReadText(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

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
            char buf[512];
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
        if (m_owner != getpid())
        {
            m_owner = getpid();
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
    const std::string text = ReadText("/proc/" + std::to_string(pid) + "/cgroup");
    for (size_t at = 0; at < text.size();)
    {
        const size_t end = std::min(text.find('\n', at), text.size());
        if (text.compare(at, 3, "0::") == 0)
            return text.substr(at + 3, end - at - 3);
        at = end + 1;
    }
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
        // Root's alone: a count that another user could write would let a process run that
        // root believes held. The run folder is everyone's, so what stands in its place is
        // made root's first.
        if (geteuid() == 0)
        {
            struct stat st
            {
            };
            if (lstat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
                unlink(dir.c_str());
            EnsureLinuxFolder(dir, 0755);
            if (lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                (st.st_uid != 0 || (st.st_mode & 022)))
            {
                chown(dir.c_str(), 0, 0);
                chmod(dir.c_str(), 0755);
            }
        }
        made = dir;
    }
    return dir;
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
        if (m_owner != getpid())
            return;
        // What still holds a process stays: its count lives on in the run folder.
        for (const auto& [parent, slots] : m_parents)
            for (size_t n = 0; n < slots.states.size(); ++n)
                rmdir(GroupPath(parent, Leaf(n)).c_str());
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
                if (p.states[n] == EState::Busy &&
                    KeyValue(CgroupFiles().Read(GroupPath(parent, Leaf(n)) + "/cgroup.events"),
                             "populated") == 0)
                    p.states[n] = EState::Free;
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
        return Leaf(n);
    }

    // A reserved group was used (the process is inside) or is given back unused.
    void Settle(const std::string& parent, const std::string& leaf, bool used)
    {
        Set(parent, leaf, EState::Reserved, used ? EState::Busy : EState::Free);
    }

    // The process held in the group has left it (released or ended).
    void Give(const std::string& parent, const std::string& leaf)
    {
        if (Set(parent, leaf, EState::Busy, EState::Free))
            return;
        // Lent by a program that has ended: nobody else will use it again.
        const auto owner = OwnerOf(leaf);
        if (owner && owner->first != OwnIdentity() && !LiveIdentity(owner->second))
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
        const pid_t self = getpid();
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
        if (known != getpid())
        {
            known = getpid();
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

    // Empty pool groups that ended programs left below a group (rmdir refuses a populated one).
    void RemoveGroupsOfEndedPrograms(const std::string& parent)
    {
        for (const auto& name : ListFolderNames(Cgroup2Mount() + (parent == "/" ? "" : parent)))
        {
            const auto owner = OwnerOf(name);
            if (owner && owner->first != m_identity && !LiveIdentity(owner->second))
                rmdir(GroupPath(parent, name).c_str());
        }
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

// The hold count of one process, locked while the object lives. Root keeps it in the run
// folder's table; a record file "<pid>.<start ticks>" of root ("<count> <method> <own
// cgroup>" and, for a freezer hold, the name of the hold group on a second line) keeps those
// that the table has no room for and those begun before the table. Other users read counts.
class CHoldRecord
{
  public:
    CHoldRecord(const std::string& folder, DWORD pid, ULONGLONG startTicks)
        : m_pid(pid), m_startTicks(startTicks),
          m_path(folder + "/" + ProcessIdentityName(pid, startTicks))
    {
        m_table = CHoldTable::Get(folder);
        if (m_table)
        {
            m_bucket.emplace(*m_table, pid);
            if ((m_entry = m_bucket->Find(pid, startTicks)))
            {
                count = m_entry->count;
                freezer = m_entry->method == HOLD_ENTRY_FREEZER;
                // Only a release needs the group, and the process is inside it.
                if (freezer && count == 1)
                    FindHoldGroup();
                return;
            }
        }
        if (m_root)
        {
            // Only root's record files count: one of another user is not believed.
            struct stat st
            {
            };
            bool present = lstat(m_path.c_str(), &st) == 0;
            if (present && (st.st_uid != 0 || !S_ISREG(st.st_mode)))
            {
                m_untrusted = unlink(m_path.c_str()) != 0;
                present = m_untrusted;
            }
            if (!present && m_table && m_table->IsWritable())
                return;
        }
        OpenFile();
    }
    // Open for changing: only root changes counts (others may read them).
    bool IsOpen() const
    {
        if (!m_root || m_untrusted)
        {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        if (!m_file)
        {
            if (!m_table->IsWritable())
                SetLastError(ERROR_ACCESS_DENIED);
            return m_table->IsWritable();
        }
        if (m_file->IsOpen() && !m_file->IsWritable())
            SetLastError(ERROR_ACCESS_DENIED);
        return m_file->IsWritable();
    }

    void Save()
    {
        if (!m_file)
        {
            if (count == 0)
            {
                if (m_entry)
                    *m_entry = CHoldEntry{};
                return;
            }
            if (!m_entry)
                m_entry = m_bucket->Add(m_pid, m_startTicks);
            if (m_entry)
            {
                m_entry->method = freezer ? HOLD_ENTRY_FREEZER : HOLD_ENTRY_SIGNAL;
                m_entry->count = count;
                return;
            }
            // No room in the table: a record file of its own.
            OpenFile();
        }
        m_file->Write(count == 0 ? std::string()
                      : freezer  ? std::to_string(count) + " freezer " + group + "\n" + leaf + "\n"
                                 : std::to_string(count) + " signal " + group + "\n");
    }

    DWORD count = 0;
    bool freezer = false;
    std::string group; // the process's own cgroup while it is frozen
    std::string leaf;  // the hold group below it

  private:
    void OpenFile()
    {
        m_file.emplace(m_path);
        const std::string& text = m_file->Text();
        const size_t eol = std::min(text.find('\n'), text.size());
        std::istringstream in(text.substr(0, eol));
        std::string method;
        count = 0;
        in >> count >> method;
        std::getline(in >> std::ws, group);
        freezer = method == "freezer";
        if (eol < text.size())
            leaf = text.substr(eol + 1, text.find('\n', eol + 1) - eol - 1);
        // Records written before groups were pooled name no group: it was the process's own.
        if (freezer && leaf.empty())
            leaf = HOLD_GROUP_PREFIX + ProcessIdentityName(m_pid, m_startTicks);
    }

    // The hold group is where the process is now: "<own group>/qv-hold.*".
    void FindHoldGroup()
    {
        const std::string now = ProcessCgroup(m_pid);
        const size_t slash = now.rfind('/');
        if (slash == std::string::npos ||
            now.compare(slash + 1, std::strlen(HOLD_GROUP_PREFIX), HOLD_GROUP_PREFIX) != 0)
            return;
        group = slash == 0 ? "/" : now.substr(0, slash);
        leaf = now.substr(slash + 1);
    }

    bool m_root = geteuid() == 0;
    bool m_untrusted = false; // another user's file stands where root's record would
    DWORD m_pid;
    ULONGLONG m_startTicks;
    std::string m_path;
    std::shared_ptr<CHoldTable> m_table;
    std::optional<CHoldTable::CLocked> m_bucket;
    CHoldEntry* m_entry = nullptr;
    std::optional<CLockedRecordFile> m_file;
};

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

// Waits (bounded) until every thread in the group is frozen or the process has ended. A
// freeze takes effect within microseconds, so the first looks only yield the processor; the
// kernel's notices of cgroup.events come at most every few milliseconds, so they serve only
// a slow freeze.
bool WaitFrozen(const std::string& groupPath, const CProcessHandle& process)
{
    const std::string path = groupPath + "/cgroup.events";
    const auto limit = std::chrono::steady_clock::now() + STOP_WAIT_LIMIT;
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

bool Freeze(const CProcessHandle& process, CHoldRecord& rec, DWORD flags)
{
    const std::string own = ProcessCgroup(process.Pid());
    if (own.empty())
        return false;
    CHoldGroupPool& pool = HoldGroups();
    const std::string leaf = pool.Take(own);
    if (leaf.empty())
        return false;
    const std::string holdPath = CHoldGroupPool::GroupPath(own, leaf);
    // The group is frozen already: the process stops as it enters.
    if (!CgroupFiles().Write(holdPath + "/cgroup.procs", std::to_string(process.Pid())))
    {
        const int err = errno;
        pool.Settle(own, leaf, false);
        errno = err;
        return false;
    }
    if (ProcessEnded(process))
    {
        // The pid may name another process by now: let it go at once.
        CgroupFiles().Write(Cgroup2Mount() + own + "/cgroup.procs", std::to_string(process.Pid()));
        pool.Settle(own, leaf, false);
        errno = ESRCH;
        return false;
    }
    pool.Settle(own, leaf, true);
    rec.freezer = true;
    rec.group = own;
    rec.leaf = leaf;
    if (!(flags & HOLD_NO_WAIT))
        WaitFrozen(holdPath, process);
    return true;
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

void Thaw(DWORD pid, const CHoldRecord& rec)
{
    if (rec.leaf.empty())
        return; // not inside a hold group (any more)
    const std::string holdPath = CHoldGroupPool::GroupPath(rec.group, rec.leaf);
    if (!CHoldGroupPool::IsPoolLeaf(rec.leaf))
    {
        // A group made for this process alone.
        WriteText(holdPath + "/cgroup.freeze", "0");
        MoveHome(pid, rec.group);
        rmdir(holdPath.c_str());
        return;
    }
    if (MoveHome(pid, rec.group))
    {
        HoldGroups().Give(rec.group, rec.leaf);
        return;
    }
    // Nowhere to go: it runs on inside the group, which no hold may use again.
    WriteText(holdPath + "/cgroup.freeze", "0");
    HoldGroups().Retire(rec.group, rec.leaf);
}

// Every thread of the process is stopped (or the process has ended).
bool AllThreadsStopped(DWORD pid)
{
    const auto st = ReadProcStat(pid);
    if (!st || st->state == 'Z')
        return true;
    if (st->state != 'T' && st->state != 't')
        return false;
    if (st->threads <= 1)
        return true;
    // A group stop reaches the other threads one by one.
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& tid : ListFolderNames(tasks))
    {
        const std::string text = ReadText(tasks + "/" + tid + "/stat");
        const auto t = ParseProcStat(text);
        if (t && t->state != 'T' && t->state != 't' && t->state != 'Z' && t->state != 'X')
            return false;
    }
    return true;
}

bool StopWithSignal(const CProcessHandle& process, DWORD flags)
{
    if (PidfdSendSignal(process.PollFd(), SIGSTOP) != 0)
        return false;
    if (!(flags & HOLD_NO_WAIT))
        WaitUntil([&] { return AllThreadsStopped(process.Pid()) || ProcessEnded(process); });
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

std::string RecordName(const CProcessHandle& process)
{
    return ProcessIdentityName(process.Pid(), process.StartTicks());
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
    CHoldRecord rec(HoldFolder(), process.Pid(), process.StartTicks());
    if (!rec.IsOpen())
        return HOLD_FAILED;
    if (ProcessEnded(process))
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
        if (!held && !ProcessEnded(process))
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
    DWORD previous = 0;
    {
        CHoldRecord rec(HoldFolder(), process.Pid(), process.StartTicks());
        if (!rec.IsOpen())
            return HOLD_FAILED;
        previous = rec.count;
        if (previous == 1)
        {
            if (rec.freezer)
                Thaw(process.Pid(), rec);
            else
                PidfdSendSignal(process.PollFd(), SIGCONT);
        }
        rec.count = previous > 0 ? previous - 1 : 0;
        rec.Save();
    }
    // The sweep locks every bucket of the table, the record's among them.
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
    const std::string folder = HoldFolder();
    if (const auto table = CHoldTable::Get(folder))
    {
        CHoldTable::CLocked bucket(*table, process.Pid());
        if (const CHoldEntry* e = bucket.Find(process.Pid(), process.StartTicks()))
            return e->count;
    }
    const std::string path = folder + "/" + RecordName(process);
    struct stat st
    {
    };
    if (lstat(path.c_str(), &st) != 0 || st.st_uid != 0)
        return 0;
    std::ifstream in(path);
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
        CHoldRecord rec(dir, pid, ticks);
        if (!rec.IsOpen())
            continue;
        if (rec.freezer && !rec.group.empty())
        {
            if (CHoldGroupPool::IsPoolLeaf(rec.leaf))
                HoldGroups().Give(rec.group, rec.leaf);
            else
                rmdir(CHoldGroupPool::GroupPath(rec.group, rec.leaf).c_str());
        }
        rec.count = 0;
        rec.Save();
    }
    if (const auto table = CHoldTable::Get(dir); table && table->IsWritable())
        table->ForEach(
            [](CHoldEntry& e)
            {
                const auto st = ReadProcStat(e.pid);
                if (!st || st->startTicks != e.startTicks || st->state == 'Z')
                    e = CHoldEntry{};
            });
}
