#include "platform/process/ProcessHold.h"

#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/files/MachineRoot.h"
#include "platform/files/RunFolder.h"
#include "platform/process/LockedRecordFile.h"
#include "platform/process/ProcFs.h"
#include "platform/process/ProcessHoldGroups.h"
#include "platform/process/ProcessHoldGuard.h"
#include "platform/process/ProcessHoldTable.h"
#include "platform/process/ProcessTimes.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sched.h>
#include <set>
#include <shared_mutex>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
constexpr auto STOP_WAIT_LIMIT = std::chrono::seconds(2);
// SuspendThread's MAXIMUM_SUSPEND_COUNT and the error (ERROR_SIGNAL_REFUSED) past it.
constexpr DWORD MAXIMUM_HOLD_COUNT = 127;
constexpr DWORD HOLD_LIMIT_ERROR = 156;

// Hold records name processes by pid and start ticks, which a later boot gives again: the
// records of a folder belong to the boot that its "boot" file names. Root makes them so
// before it uses the folder: records of another boot go, and so do those last changed
// before this boot in a folder that names no boot yet (made by an older build).
constexpr const char* BOOT_FILE = "boot";

bool IsRecordName(const std::string& name)
{
    const auto dot = name.find('.');
    return dot != std::string::npos && dot > 0 && dot + 1 < name.size() &&
           name.find_first_not_of("0123456789.") == std::string::npos &&
           name.find('.', dot + 1) == std::string::npos;
}

// The folder's boot file as it stands, without its line end; nullopt when there is none
// (or none of root's).
std::optional<std::string> ReadFolderBoot(int fd)
{
    char text[128] = {};
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return std::nullopt;
    std::string id(text, static_cast<size_t>(n));
    id.erase(id.find_last_not_of("\n") + 1);
    return id;
}

void DiscardOtherBoots(const std::string& folder, bool named)
{
    const long long booted = GetKernelBootSeconds();
    for (const auto& n : ListFolderNames(folder))
    {
        if (!IsRecordName(n) && n != "table")
            continue;
        const std::string path = folder + "/" + n;
        struct stat st
        {
        };
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (named || st.st_mtime < booted)
            unlink(path.c_str());
    }
}

// Root: the folder's records are of this boot once this returns true.
bool MakeFolderOfThisBoot(const std::string& folder)
{
    const std::string& bootId = GetBootId();
    if (bootId.empty())
        return true; // nothing to tell boots apart by
    const std::string path = folder + "/" + BOOT_FILE;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    struct stat st
    {
    };
    // Programs of root that start together: one looks, the others wait for its verdict.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || flock(fd, LOCK_EX) != 0)
    {
        close(fd);
        return false;
    }
    const auto named = ReadFolderBoot(fd);
    bool ok = true;
    if (!named || *named != bootId)
    {
        DiscardOtherBoots(folder, named.has_value());
        const std::string line = bootId + "\n";
        ok = ftruncate(fd, 0) == 0 &&
             pwrite(fd, line.data(), line.size(), 0) == static_cast<ssize_t>(line.size());
    }
    close(fd);
    return ok;
}

// A reader's look: the folder's records are of this boot.
bool IsFolderOfThisBoot(const std::string& folder)
{
    const std::string& bootId = GetBootId();
    if (bootId.empty())
        return true;
    const int fd = open((folder + "/" + BOOT_FILE).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st
    {
    };
    const bool root = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0;
    const auto named = root ? ReadFolderBoot(fd) : std::nullopt;
    close(fd);
    return named && *named == bootId;
}

std::string HoldFolder()
{
    // Looked at once per machine root and program (a forked child is a program of its
    // own): every hold and release asks, and each look costs.
    static std::mutex cs;
    static std::string made;
    static pid_t madeBy = 0;
    const std::string dir = MachinePath("run/process-hold");
    std::lock_guard lock(cs);
    if (dir != made || madeBy != HoldProgramPid() || access(dir.c_str(), F_OK) != 0)
    {
        // Root's alone (a count that another user could write would let a process run that
        // root believes held): the run folder's layout makes it so and sets aside one that
        // another user made or can write.
        if (GetRunFolder(ERunFolder::ProcessHold).empty())
            return dir;
        if (geteuid() == 0 && !MakeFolderOfThisBoot(dir))
            return dir;
        made = dir;
        madeBy = HoldProgramPid();
    }
    return dir;
}

// Where this program froze the processes it holds, so that a release finds the hold group
// without reading the process's cgroup file. Believed only for a hold whose record names
// this program its owner (a later first hold by any other program names that one instead)
// and while the group still lists the process (a program of another machine root may have
// held it in a group below).
class CFrozenHere
{
  public:
    void Remember(DWORD pid, ULONGLONG ticks, const CFreezerHold& hold)
    {
        std::lock_guard lock(m_cs);
        Adopt();
        m_holds[{pid, ticks}] = hold;
    }
    std::optional<CFreezerHold> Find(DWORD pid, ULONGLONG ticks)
    {
        std::lock_guard lock(m_cs);
        Adopt();
        const auto it = m_holds.find({pid, ticks});
        if (it == m_holds.end())
            return std::nullopt;
        return it->second;
    }
    void Forget(DWORD pid, ULONGLONG ticks)
    {
        std::lock_guard lock(m_cs);
        Adopt();
        m_holds.erase({pid, ticks});
    }

  private:
    // A forked child holds nothing of its parent's.
    void Adopt()
    {
        if (m_owner != HoldProgramPid())
        {
            m_owner = HoldProgramPid();
            m_holds.clear();
        }
    }

    std::mutex m_cs;
    pid_t m_owner = 0;
    std::map<std::pair<DWORD, ULONGLONG>, CFreezerHold> m_holds;
};

CFrozenHere& FrozenHere()
{
    static CFrozenHere holds;
    return holds;
}

// The hold count of one process, locked while the object lives. Root keeps it in the run
// folder's table; a record file "<pid>.<start ticks>" of root keeps those that the table
// has no room for and those begun before the table: "<count> <method> <own cgroup>", the
// hold group's name (freezer holds), and "<owner pid>.<owner start ticks> kept|held".
// Other users read counts.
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
                kept = (m_entry->flags & HOLD_FLAG_KEPT) != 0;
                ownerPid = m_entry->ownerPid;
                ownerTicks = m_entry->ownerTicks;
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
        m_file.emplace(m_path);
        Parse(m_file->Text());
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
                m_entry->flags = kept ? HOLD_FLAG_KEPT : 0;
                m_entry->ownerPid = ownerPid;
                m_entry->ownerTicks = ownerTicks;
                m_entry->count = count;
                return;
            }
            // No room in the table: a record file of its own, with this record's values.
            m_file.emplace(m_path);
        }
        if (count == 0)
        {
            m_file->Write(std::string());
            return;
        }
        m_file->Write(std::to_string(count) + (freezer ? " freezer " : " signal ") + hold.group +
                      "\n" + hold.leaf + "\n" + ProcessIdentityName(ownerPid, ownerTicks) +
                      (kept ? " kept\n" : " held\n"));
    }

    // Where a frozen process is held; a table entry learns it from the process itself,
    // while the handle shows that its pid is still its own.
    const CFreezerHold& Hold(const CProcessHandle& process)
    {
        if (freezer && hold.leaf.empty() && process.IsValid())
        {
            if (const auto own = OwnHoldIdentity(); OwnedBy(own.first, own.second))
                if (const auto here = FrozenHere().Find(m_pid, m_startTicks);
                    here && IsInFreezerHold(m_pid, *here))
                    return hold = *here;
        }
        if (freezer && hold.leaf.empty() && process.IsValid())
            if (const auto now = FindFreezerHold(m_pid); now && process.StillOwnsPid())
                hold = *now;
        return hold;
    }

    bool OwnedBy(DWORD pid, ULONGLONG ticks) const
    {
        return ownerPid != 0 && ownerPid == pid && ownerTicks == ticks;
    }
    // The owner is known and has ended.
    bool OwnerEnded() const
    {
        if (ownerPid == 0)
            return false;
        const auto st = ReadProcStat(ownerPid);
        return !st || st->startTicks != ownerTicks || st->state == 'Z';
    }

    DWORD count = 0;
    bool freezer = false;
    CFreezerHold hold; // a frozen process's own cgroup and the hold group below it
    bool kept = false;
    DWORD ownerPid = 0; // 0: a hold of a program that did not say
    ULONGLONG ownerTicks = 0;

  private:
    void Parse(const std::string& text)
    {
        std::istringstream in(text);
        std::string first, owner;
        std::getline(in, first);
        std::getline(in, hold.leaf);
        std::getline(in, owner);
        std::istringstream head(first);
        std::string method;
        count = 0;
        head >> count >> method;
        std::getline(head >> std::ws, hold.group);
        freezer = method == "freezer";
        // Records written before groups were pooled name no group: it was the process's own.
        if (freezer && hold.leaf.empty())
            hold.leaf = SingleProcessHoldLeaf(m_pid, m_startTicks);
        // Records written before owners were kept name none: they stay until released.
        std::istringstream who(owner);
        char dot = 0;
        std::string mark;
        if (who >> ownerPid >> dot >> ownerTicks >> mark && dot == '.')
            kept = mark == "kept";
        else
            ownerPid = 0, ownerTicks = 0;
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
        const std::string text = ReadSmallFile(tasks + "/" + tid + "/stat");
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

// A program's first hold in a folder sweeps it first: holds that a program which ended
// before (a killed service whose guardian went with it) left behind are released when
// the next one starts holding.
void SweepBeforeTheFirstHold(const std::string& folder)
{
    static std::mutex cs;
    static pid_t swept = 0;
    static std::set<std::string> folders;
    {
        std::lock_guard lock(cs);
        if (swept != HoldProgramPid())
        {
            swept = HoldProgramPid();
            folders.clear();
        }
        if (!folders.insert(folder).second)
            return;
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
// Set while a keeper call runs on this thread: what the keeper itself asks of the hold
// functions then goes to the run folder's records.
thread_local bool t_insideKeeper = false;

// Runs one keeper call; false when there is no keeper or the process is not its own.
template <typename F> bool AskKeeper(F call)
{
    if (t_insideKeeper)
        return false;
    std::shared_lock lock(g_keeperLock);
    if (!g_keeper)
        return false;
    t_insideKeeper = true;
    const bool mine = call(*g_keeper);
    t_insideKeeper = false;
    return mine;
}

bool CheckHoldable(const CProcessHandle& process)
{
    if (!process.IsValid())
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if ((process.Access() & PROCESS_SUSPEND_RESUME) == 0 || process.Pid() == 1 ||
        process.Pid() == static_cast<DWORD>(HoldProgramPid()) ||
        IsOwnHoldGuardian(process.Pid(), process.StartTicks()))
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

// Lets the process of a record go whatever its count, and drops the record.
void ReleaseWhole(CHoldRecord& rec, DWORD pid, ULONGLONG ticks)
{
    CProcessHandle h = OpenProcess(PROCESS_SUSPEND_RESUME, pid);
    if (h && h.StartTicks() != ticks)
        h.Close();
    if (rec.freezer)
        ThawProcess(pid, rec.Hold(h));
    else if (h)
        PidfdSendSignal(h.PollFd(), SIGCONT);
    rec.count = 0;
    rec.Save();
    FrozenHere().Forget(pid, ticks);
}

// The processes that have a record in the folder: the table's entries and the files.
std::vector<std::pair<DWORD, ULONGLONG>> RecordedProcesses(const std::string& folder)
{
    std::vector<std::pair<DWORD, ULONGLONG>> out;
    for (const auto& n : ListFolderNames(folder))
    {
        const auto dot = n.find('.');
        if (dot == std::string::npos || n.find_first_not_of("0123456789.") != std::string::npos)
            continue;
        out.emplace_back(static_cast<DWORD>(std::strtoul(n.c_str(), nullptr, 10)),
                         std::strtoull(n.c_str() + dot + 1, nullptr, 10));
    }
    if (const auto table = CHoldTable::Get(folder); table && table->IsWritable())
        table->ForEach([&](CHoldEntry& e) { out.emplace_back(e.pid, e.startTicks); });
    return out;
}

// Every record of the folder that `release` picks goes, its process let run.
template <typename F> void ReleaseRecords(const std::string& folder, F release)
{
    for (const auto& [pid, ticks] : RecordedProcesses(folder))
    {
        CHoldRecord rec(folder, pid, ticks);
        if (rec.IsOpen() && rec.count > 0 && release(rec))
            ReleaseWhole(rec, pid, ticks);
    }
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
    DWORD previous = 0;
    if (AskKeeper([&](IProcessHoldKeeper& k) { return k.KeeperSuspend(process, &previous); }))
        return previous;
    const std::string folder = HoldFolder();
    if (geteuid() == 0)
        SweepBeforeTheFirstHold(folder);
    CHoldRecord rec(folder, process.Pid(), process.StartTicks());
    if (!rec.IsOpen())
        return HOLD_FAILED;
    if (ProcessEnded(process))
    {
        rec.count = 0;
        rec.Save();
        SetLastError(ERROR_INVALID_PARAMETER);
        return HOLD_FAILED;
    }
    previous = rec.count;
    if (previous >= MAXIMUM_HOLD_COUNT)
    {
        SetLastError(HOLD_LIMIT_ERROR);
        return HOLD_FAILED;
    }
    if (previous == 0)
    {
        // The hold is this program's: its guardian must know of it before it exists.
        EnsureHoldGuardian(folder);
        std::tie(rec.ownerPid, rec.ownerTicks) = OwnHoldIdentity();
        rec.kept = false;
        bool held = false;
        if (GetProcessHoldMethod() == EHoldMethod::Freezer)
            if (const auto frozen = FreezeProcess(process, flags))
            {
                rec.freezer = true;
                rec.hold = *frozen;
                held = true;
                FrozenHere().Remember(process.Pid(), process.StartTicks(), *frozen);
            }
        if (!held && !ProcessEnded(process))
        {
            rec.freezer = false;
            rec.hold = CFreezerHold{};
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

bool WaitProcessStopped(const CProcessHandle& process)
{
    if (!process.IsValid())
        return false;
    DWORD kept = 0;
    // An exec kept waiting by the keeper runs nothing until it lets it go.
    if (AskKeeper([&](IProcessHoldKeeper& k) { return k.KeeperCount(process, &kept); }))
        return kept > 0;
    if (const auto here = FrozenHere().Find(process.Pid(), process.StartTicks()))
        return WaitFreezerHold(*here, process);
    bool held = false;
    std::optional<CFreezerHold> frozen;
    {
        CHoldRecord rec(HoldFolder(), process.Pid(), process.StartTicks());
        held = rec.count > 0;
        if (held && rec.freezer)
            frozen = rec.Hold(process);
    }
    if (!held)
        return false;
    if (frozen)
        return WaitFreezerHold(*frozen, process);
    return WaitUntil([&] { return AllThreadsStopped(process.Pid()) || ProcessEnded(process); });
}

DWORD ResumeProcessThreads(const CProcessHandle& process)
{
    if (!CheckHoldable(process))
        return HOLD_FAILED;
    DWORD previous = 0;
    if (AskKeeper([&](IProcessHoldKeeper& k) { return k.KeeperResume(process, &previous); }))
        return previous;
    {
        CHoldRecord rec(HoldFolder(), process.Pid(), process.StartTicks());
        if (!rec.IsOpen())
            return HOLD_FAILED;
        previous = rec.count;
        if (previous == 1)
        {
            if (rec.freezer)
                ThawProcess(process.Pid(), rec.Hold(process));
            else
                PidfdSendSignal(process.PollFd(), SIGCONT);
            FrozenHere().Forget(process.Pid(), process.StartTicks());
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
    DWORD count = 0;
    if (AskKeeper([&](IProcessHoldKeeper& k) { return k.KeeperCount(process, &count); }))
        return count;
    const std::string folder = HoldFolder();
    // Root's look at the folder made it of this boot; another user believes it only then.
    if (geteuid() != 0 && !IsFolderOfThisBoot(folder))
        return 0;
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
    in >> count;
    return count;
}

BOOL KeepProcessHold(const CProcessHandle& process)
{
    if (!CheckHoldable(process))
        return FALSE;
    BOOL result = FALSE;
    if (AskKeeper([&](IProcessHoldKeeper& k) { return k.KeeperKeep(process, &result); }))
        return result;
    CHoldRecord rec(HoldFolder(), process.Pid(), process.StartTicks());
    if (!rec.IsOpen())
        return FALSE;
    if (rec.count == 0)
    {
        SetLastError(ERROR_NOT_FOUND);
        return FALSE;
    }
    rec.kept = true;
    rec.Save();
    return TRUE;
}

void SweepProcessHolds()
{
    const std::string dir = HoldFolder();
    for (const auto& [pid, ticks] : RecordedProcesses(dir))
    {
        CHoldRecord rec(dir, pid, ticks);
        if (!rec.IsOpen() || rec.count == 0)
            continue;
        const auto st = ReadProcStat(pid);
        if (!st || st->startTicks != ticks || st->state == 'Z')
        {
            // Ended: a group made for it alone goes; one lent from a pool is empty now and
            // is found so by its owner (or removed by whoever meets it once its owner ended).
            if (rec.freezer && !rec.hold.leaf.empty())
                ThawProcess(pid, rec.hold);
            rec.count = 0;
            rec.Save();
            FrozenHere().Forget(pid, ticks);
        }
        else if (!rec.kept && rec.OwnerEnded())
            ReleaseWhole(rec, pid, ticks);
    }
}

void ReleaseHoldsOfOwner(const std::string& folder, DWORD ownerPid, ULONGLONG ownerTicks)
{
    ReleaseRecords(folder, [&](const CHoldRecord& rec)
                   { return !rec.kept && rec.OwnedBy(ownerPid, ownerTicks); });
}
