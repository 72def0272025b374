#include "platform/devices/LiveProcDetBackend.h"

#include "platform/base/Clock.h"
#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/devices/DeviceLog.h"
#include "platform/devices/Fanotify.h"
#include "platform/devices/ProcConnector.h"
#include "platform/files/DriveMap.h"
#include "platform/files/MachineRoot.h"
#include "platform/process/ProcFs.h"
#include "platform/process/ProcessTimes.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <shared_mutex>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <tuple>
#include <unistd.h>

namespace
{
std::string SignedText(DWORD v)
{
    return std::to_string(static_cast<std::int32_t>(v));
}

std::string TimeField(const FILETIME& ft)
{
    return SignedText(ft.dwLowDateTime) + ":" + SignedText(ft.dwHighDateTime);
}

// Values from the file system never split a record.
std::string FieldText(std::string text)
{
    for (char& c : text)
        if (c == '\t' || c == '\v' || c == '\r' || c == '\n' || c == '\0')
            c = ' ';
    return text;
}

// A process record text as the driver fills it: the program-file part (path, then
// checksum, flags and mask left 0), then name, pid, status, parent pid and times.
std::u16string ProcessText(const std::string& path, const std::string& name, DWORD pid,
                           const char* status, DWORD ppid, const FILETIME& created,
                           const FILETIME& ended)
{
    const FILETIME zero{};
    std::string t = FieldText(path) + "\t0\t0\t0\t0\t" + TimeField(zero) + "\t\v";
    t += FieldText(name) + "\t" + SignedText(pid) + "\t\t" + status + "\t\t\t\t" +
         SignedText(ppid) + "\t" + TimeField(created) + "\t" + TimeField(ended) + "\t" +
         TimeField(zero) + "\t\t0\t\t";
    return Utf8ToUtf16(t);
}

FILETIME LocalTime(const FILETIME& utc)
{
    FILETIME local{};
    if (utc.dwLowDateTime == 0 && utc.dwHighDateTime == 0)
        return local;
    FileTimeToLocalFileTime(&utc, &local);
    return local;
}

std::string FileNameOf(const std::string& windowsPath)
{
    const auto slash = windowsPath.find_last_of("\\/");
    return slash == std::string::npos ? windowsPath : windowsPath.substr(slash + 1);
}

bool IsMountRoot(const std::string& path)
{
    struct statx st
    {
    };
    return statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS, &st) == 0 &&
           (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
           (st.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

// Opens a fanotify group with exec permission marks on the mounts. Each mark is on the
// mount's file system, so that the same files mounted once more elsewhere (a bind mount,
// also one in another mount namespace) are gated too; a path that is no mount's root
// would mark the file system around it and is refused.
DWORD OpenGate(const std::vector<std::string>& mounts, int& fd, std::string& reason)
{
    for (const auto& m : mounts)
    {
        struct stat st
        {
        };
        if (stat(m.c_str(), &st) != 0)
        {
            reason = "the watched mount '" + m + "' does not exist";
            return ERROR_PATH_NOT_FOUND;
        }
        if (!IsMountRoot(m))
        {
            reason = "'" + m + "' is not a mount point";
            return ERROR_INVALID_PARAMETER;
        }
    }
    fd = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK | FAN_UNLIMITED_QUEUE,
                       O_RDONLY | O_CLOEXEC | O_LARGEFILE);
    if (fd < 0)
        return FanotifyInitError(errno, "permission events", reason);
    for (const auto& m : mounts)
    {
        if (fanotify_mark(fd, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, FAN_OPEN_EXEC_PERM, AT_FDCWD,
                          m.c_str()) == 0)
            continue;
        const int err = errno;
        close(fd);
        fd = -1;
        if (err == ENOENT || err == ENOTDIR)
        {
            reason = "the watched mount '" + m + "' does not exist";
            return ERROR_PATH_NOT_FOUND;
        }
        if (err == EINVAL || err == EOPNOTSUPP)
        {
            reason = "the kernel's fanotify has no exec permission events (mount '" + m + "')";
            return ERROR_NOT_SUPPORTED;
        }
        reason = "fanotify cannot watch '" + m + "': " + std::strerror(err);
        return err == EPERM || err == EACCES ? ERROR_ACCESS_DENIED : Win32ErrorFromErrno(err);
    }
    return ERROR_SUCCESS;
}

DWORD OpenConnector(CProcConnector& connector, std::string& reason)
{
    const DWORD rc = connector.Open();
    if (rc == ERROR_NOT_SUPPORTED)
        reason = "the kernel has no netlink process connector";
    else if (rc == ERROR_ACCESS_DENIED)
        reason = "the netlink process connector refuses this program";
    else if (rc != ERROR_SUCCESS)
        reason =
            "the netlink process connector cannot be opened (error " + std::to_string(rc) + ")";
    return rc;
}
} // namespace

namespace
{
// The open live backend of this program, for the helper library's reads.
std::shared_mutex g_liveLock;
CLiveProcDetBackend* g_live = nullptr;
std::atomic<EXEC_ANSWER_HOOK> g_answerHook{nullptr};
std::atomic<EXEC_EVENT_HOOK> g_eventHook{nullptr};
} // namespace

void SetExecAnswerHook(EXEC_ANSWER_HOOK hook)
{
    g_answerHook.store(hook);
}

void SetExecEventHook(EXEC_EVENT_HOOK hook)
{
    g_eventHook.store(hook);
}

bool SettleLiveProcess(const CProcessHandle& process)
{
    std::shared_lock lock(g_liveLock);
    return g_live && process.IsValid() ? g_live->Settle(process) : true;
}

BOOL RememberExecVerdict(const CProcessHandle& process, ULONGLONG generation)
{
    std::shared_lock lock(g_liveLock);
    return g_live && process.IsValid() ? g_live->RememberVerdict(process, generation) : FALSE;
}

std::vector<std::string> GetProcDetWatchMounts()
{
    std::vector<std::string> out;
    const std::string setting = GetMachineSetting(PROCDET_WATCH_SETTING, "");
    size_t at = 0;
    while (at <= setting.size())
    {
        size_t end = setting.find(';', at);
        if (end == std::string::npos)
            end = setting.size();
        std::string m = setting.substr(at, end - at);
        m.erase(0, m.find_first_not_of(" \t"));
        m.erase(m.find_last_not_of(" \t") + 1);
        if (!m.empty())
            out.push_back(m);
        at = end + 1;
    }
    return out;
}

DWORD CheckLiveProcDet(const std::vector<std::string>& mounts, std::string& reason)
{
    reason.clear();
    if (geteuid() != 0)
    {
        reason = "the live process-creation device needs root";
        return ERROR_ACCESS_DENIED;
    }
    int fd = -1;
    if (const DWORD rc = OpenGate(mounts, fd, reason); rc != ERROR_SUCCESS)
        return rc;
    close(fd);
    CProcConnector connector;
    return OpenConnector(connector, reason);
}

CLiveProcDetBackend::CLiveProcDetBackend(std::vector<std::string> mounts)
    : m_mounts(std::move(mounts)), m_connector(std::make_unique<CProcConnector>())
{
}

CLiveProcDetBackend::~CLiveProcDetBackend()
{
    Close();
}

DWORD CLiveProcDetBackend::Open(IProcDetSink& sink)
{
    std::string reason;
    if (geteuid() != 0)
    {
        DeviceLog(EDeviceLogLevel::Error, "%s: the live process-creation device needs root",
                  PROCDET_DRIVER_NAME);
        return ERROR_ACCESS_DENIED;
    }
    m_sink = &sink;
    m_claimTimeout = std::chrono::milliseconds(
        std::max(1L, std::strtol(GetMachineSetting(PROCDET_CLAIM_TIMEOUT_SETTING, "10000").c_str(),
                                 nullptr, 10)));
    m_devices.clear();
    for (const auto& m : m_mounts)
    {
        struct stat st
        {
        };
        if (stat(m.c_str(), &st) == 0)
            m_devices.push_back(st.st_dev);
    }
    // The connector first: an end that comes while the gate opens is not missed.
    DWORD rc = OpenConnector(*m_connector, reason);
    if (rc == ERROR_SUCCESS)
        rc = OpenGate(m_mounts, m_fanotify, reason);
    if (rc != ERROR_SUCCESS)
    {
        DeviceLog(EDeviceLogLevel::Error, "%s: %s", PROCDET_DRIVER_NAME, reason.c_str());
        m_connector->Close();
        return rc;
    }
    m_ownPid = GetCurrentProcessId();
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_connectorWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_driveMap = std::make_unique<CDriveMapWatch>();
    m_pathStamp = m_driveMap->Count();
    m_paths.clear();
    SetProcessHoldKeeper(this);
    m_keeper = true;
    // Named, so that a look at the program's threads tells the device's two apart.
    m_thread = std::thread(
        [this]
        {
            pthread_setname_np(pthread_self(), "qv-exec-gate");
            Run();
        });
    m_connectorThread = std::thread(
        [this]
        {
            pthread_setname_np(pthread_self(), "qv-proc-conn");
            RunConnector();
        });
    std::unique_lock live(g_liveLock);
    g_live = this;
    return ERROR_SUCCESS;
}

DWORD CLiveProcDetBackend::Setup(const BYTE*, DWORD)
{
    return ERROR_SUCCESS;
}

DWORD CLiveProcDetBackend::Start()
{
    std::lock_guard lock(m_cs);
    m_started = true;
    return ERROR_SUCCESS;
}

DWORD CLiveProcDetBackend::Stop()
{
    // No reader any more: what it has not taken over goes, what it holds stays held.
    std::vector<CHeld> go;
    std::vector<CKey> keep;
    {
        std::lock_guard lock(m_cs);
        m_started = false;
        for (auto it = m_held.begin(); it != m_held.end();)
        {
            if (it->second.converting)
                ++it;
            else if (!it->second.claimed)
            {
                go.push_back(std::move(it->second));
                it = m_held.erase(it);
            }
            else
                keep.push_back((it++)->first);
        }
        m_changed.notify_all();
    }
    for (auto& h : go)
        Release(std::move(h), false);
    for (const auto& k : keep)
        Convert(k);
    return ERROR_SUCCESS;
}

void CLiveProcDetBackend::Close()
{
    {
        std::unique_lock live(g_liveLock);
        if (g_live == this)
            g_live = nullptr;
    }
    if (m_thread.joinable())
    {
        const std::uint64_t one = 1;
        {
            std::lock_guard lock(m_cs);
            m_closing = true;
        }
        (void)!write(m_wake, &one, sizeof one);
        (void)!write(m_connectorWake, &one, sizeof one);
        m_thread.join();
        m_connectorThread.join();
    }
    if (m_fanotify >= 0)
        Stop();
    if (m_keeper)
    {
        SetProcessHoldKeeper(nullptr);
        m_keeper = false;
    }
    // Closing the group lets whatever still waits go.
    if (m_fanotify >= 0)
        close(m_fanotify);
    m_fanotify = -1;
    m_connector->Close();
    for (int* fd : {&m_wake, &m_connectorWake})
    {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    m_driveMap.reset();
}

void CLiveProcDetBackend::Poke()
{
    const std::uint64_t one = 1;
    if (m_wake >= 0)
        (void)!write(m_wake, &one, sizeof one);
}

void CLiveProcDetBackend::Run()
{
    for (;;)
    {
        int timeout = -1;
        {
            std::lock_guard lock(m_cs);
            if (m_closing)
                break;
            const auto now = CClock::now();
            for (const auto& [key, h] : m_held)
            {
                if (h.converting)
                    continue;
                const auto ms =
                    std::chrono::duration_cast<std::chrono::milliseconds>(h.deadline - now).count();
                const int t = static_cast<int>(std::clamp<long long>(
                    ms + 1, 0, std::chrono::milliseconds(SETTLE_TIME).count()));
                timeout = timeout < 0 ? t : std::min(timeout, t);
            }
        }
        pollfd fds[] = {
            {m_wake, POLLIN, 0}, {m_driveMap->Fd(), POLLIN, 0}, {m_fanotify, POLLIN, 0}};
        if (poll(fds, 3, timeout) < 0 && errno != EINTR)
            break;
        if (fds[0].revents)
        {
            std::uint64_t v = 0;
            (void)!read(m_wake, &v, sizeof v);
        }
        // A change of the drive map first: the execs that follow it are named by the new one.
        if (fds[1].revents)
            FollowDriveMap();
        if (fds[2].revents)
            OnFanotify();
        OnTimers();
    }
}

void CLiveProcDetBackend::RunConnector()
{
    for (;;)
    {
        pollfd fds[] = {{m_connectorWake, POLLIN, 0}, {m_connector->Fd(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        if (fds[0].revents)
        {
            std::lock_guard lock(m_cs);
            if (m_closing)
                break;
        }
        if (fds[1].revents && !m_connector->ReadEvents([this](const CProcConnectorEvent& ev)
                                                       { OnConnectorEvent(ev); }))
            DeviceLog(EDeviceLogLevel::Warning,
                      "%s: the process connector dropped events (its buffer was full)",
                      PROCDET_DRIVER_NAME);
    }
}

void CLiveProcDetBackend::OnFanotify()
{
    alignas(fanotify_event_metadata) char buf[16384];
    for (;;)
    {
        ssize_t n = read(m_fanotify, buf, sizeof buf);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        for (auto* ev = reinterpret_cast<fanotify_event_metadata*>(buf); FAN_EVENT_OK(ev, n);
             ev = FAN_EVENT_NEXT(ev, n))
        {
            if (ev->vers != FANOTIFY_METADATA_VERSION)
            {
                if (ev->fd >= 0)
                    Answer({ev->fd});
                continue;
            }
            if (ev->mask & FAN_Q_OVERFLOW)
            {
                // The queue is unlimited; should it ever overflow, the execs it lost are
                // found by the process connector, held and reported there.
                DeviceLog(EDeviceLogLevel::Warning,
                          "%s: the fanotify queue overflowed; execs are taken from the process "
                          "connector",
                          PROCDET_DRIVER_NAME);
                continue;
            }
            if (ev->fd < 0)
                continue;
            if (ev->mask & FAN_OPEN_EXEC_PERM)
                OnExecPermission(ev->fd, ev->pid);
            else
                close(ev->fd);
        }
        // A read that did not fill the buffer took what was queued; what came since wakes the
        // poll again, so no read is spent on learning that the queue is empty.
        if (static_cast<size_t>(n) < sizeof buf - FAN_EVENT_METADATA_LEN)
            return;
    }
}

void CLiveProcDetBackend::Answer(const std::vector<int>& fds)
{
    for (const int fd : fds)
    {
        if (const auto hook = g_answerHook.load())
            hook(fd);
        fanotify_response r{fd, FAN_ALLOW};
        (void)!write(m_fanotify, &r, sizeof r);
        close(fd);
    }
}

void CLiveProcDetBackend::OnExecPermission(int fd, pid_t pid)
{
    const DWORD id = static_cast<DWORD>(pid);
    const auto hook = g_eventHook.load();
    if (id == m_ownPid || (hook && !hook(pid)))
    {
        Answer({fd});
        return;
    }
    const auto cache = GetExecVerdictCache();
    CExecFileIdentity identity;
    const bool identified = GetExecFileIdentity(fd, identity);
    {
        std::lock_guard lock(m_cs);
        if (!m_started)
        {
            Answer({fd});
            return;
        }
        // Counted before any answer: the connector shows the exec only once it completed.
        m_gatedExecs[id].push_back({identified, identity});
        ++m_inFlight[id].count;
    }
    // One read of the process, handed along with its notices; no handle is opened unless a
    // real hold needs one.
    CProcStat st;
    if (!ReadProcStat(id, st) || st.state == 'Z')
    {
        // Ended while its exec waited (a kill): nothing will run.
        Answer({fd});
        std::lock_guard lock(m_cs);
        FinishInFlightLocked(id);
        return;
    }
    if (!m_driveMap->IsWatching())
        FollowDriveMap();
    const std::string linuxPath = FanotifyFdPath(fd);
    if (cache && identified && !linuxPath.empty() && cache->Allows(identity, linuxPath))
    {
        Answer({fd});
        ReportAnswered(st, linuxPath);
        return;
    }
    // Only a file that cannot change unseen any more may be remembered after its verdict.
    const bool rememberable =
        cache && identified && !linuxPath.empty() && IsSettledIdentity(identity);
    ReportAndHold(st, CProcessHandle(), linuxPath, {fd}, identified ? &identity : nullptr,
                  rememberable, true);
}

void CLiveProcDetBackend::FollowDriveMap()
{
    // Paths were named, and verdicts given, by the map as it was: neither is kept past it.
    const ULONGLONG count = m_driveMap->Update();
    {
        std::lock_guard lock(m_pathsCs);
        if (count == m_pathStamp)
            return;
        m_pathStamp = count;
        m_paths.clear();
    }
    if (const auto cache = GetExecVerdictCache())
        cache->Invalidate();
}

std::string CLiveProcDetBackend::WindowsPath(const std::string& linuxPath)
{
    // Reading the drive map costs a look at the settings file; an exec must not pay that, so
    // the answers are kept until the map changes (FollowDriveMap).
    std::lock_guard lock(m_pathsCs);
    if (m_paths.size() > 4096)
        m_paths.clear();
    auto it = m_paths.find(linuxPath);
    if (it == m_paths.end())
        it = m_paths.emplace(linuxPath, ProgramPathToWindows(linuxPath).value_or(linuxPath)).first;
    return it->second;
}

std::vector<CProcDetNotice>
CLiveProcDetBackend::ImageNotices(const CProcStat& st, const std::string& linuxPath, DWORD kind)
{
    const std::string path = WindowsPath(linuxPath);
    const FILETIME created = LocalTime(StartTicksToFileTime(st.startTicks));
    std::vector<CProcDetNotice> notices(2);
    notices[0].kind = PROCDET_NOTICE_CREATED;
    notices[0].text = ProcessText("", FileNameOf(path), st.pid, "RUNNING", st.ppid, created, {});
    notices[1].kind = kind;
    notices[1].text = ProcessText(path, "", st.pid, "RUNNING", st.ppid, created, {});
    return notices;
}

void CLiveProcDetBackend::FinishInFlightLocked(DWORD pid)
{
    auto it = m_inFlight.find(pid);
    if (it == m_inFlight.end() || --it->second.count > 0)
        return;
    for (const auto& end : it->second.ends)
        m_sink->Deliver(end);
    m_inFlight.erase(it);
}

void CLiveProcDetBackend::ReportAnswered(const CProcStat& st, const std::string& linuxPath)
{
    const auto notices = ImageNotices(st, linuxPath, PROCDET_NOTICE_IMAGE_ANSWERED);
    std::lock_guard lock(m_cs);
    // It runs already: its notices go out even when it has ended meanwhile (the end follows).
    const DWORD rc = m_sink->DeliverTogether(notices);
    if (rc != ERROR_SUCCESS && rc != ERROR_INVALID_STATE)
        DeviceLog(EDeviceLogLevel::Warning, "%s: notice of pid %lu could not be queued (error %lu)",
                  PROCDET_DRIVER_NAME, static_cast<unsigned long>(st.pid),
                  static_cast<unsigned long>(rc));
    FinishInFlightLocked(st.pid);
}

bool CLiveProcDetBackend::ReportAndHold(const CProcStat& st, const CProcessHandle& stopped,
                                        const std::string& linuxPath, std::vector<int> gateFds,
                                        const CExecFileIdentity* identity, bool rememberable,
                                        bool inFlight)
{
    const DWORD pid = st.pid;
    const auto notices = ImageNotices(st, linuxPath, PROCDET_NOTICE_IMAGE_LOADED);
    const CKey key{pid, st.startTicks};
    DWORD rc = ERROR_SUCCESS;
    {
        std::lock_guard lock(m_cs);
        const auto flight = m_inFlight.find(pid);
        if (inFlight && flight != m_inFlight.end() && !flight->second.ends.empty())
        {
            // It ended while the exec waited: nothing of it will run, only its end goes out.
            Answer(gateFds);
            FinishInFlightLocked(pid);
            return false;
        }
        auto it = m_held.find(key);
        if (it != m_held.end())
        {
            // Held already (a second exec seen by the backstop first): one hold, one more
            // waiting exec.
            for (const int fd : gateFds)
                it->second.gateFds.push_back(fd);
            gateFds.clear();
        }
        else
        {
            CHeld h;
            h.key = key;
            h.process = stopped;
            h.gateFds = std::move(gateFds);
            h.stopped = stopped.IsValid();
            h.deadline = CClock::now() + m_claimTimeout;
            it = m_held.emplace(key, std::move(h)).first;
        }
        if (identity)
        {
            it->second.identified = true;
            it->second.rememberable = rememberable;
            it->second.identity = *identity;
            it->second.linuxPath = linuxPath;
        }
        // A new image (at the gate, or past it for the backstop): the exec before this one is
        // over, and its file is not what the process runs.
        m_converted.erase(key);
        m_unfinished.erase(key);
        // Queued under the lock: an end of the process is queued after them.
        rc = m_sink->DeliverTogether(notices);
        if (inFlight)
            FinishInFlightLocked(pid);
    }
    if (rc == ERROR_SUCCESS)
        return true;
    // Nobody can read it (the device stopped meanwhile, or a path too long for a record).
    if (rc != ERROR_INVALID_STATE)
        DeviceLog(EDeviceLogLevel::Warning, "%s: notice of pid %lu could not be queued (error %lu)",
                  PROCDET_DRIVER_NAME, static_cast<unsigned long>(pid),
                  static_cast<unsigned long>(rc));
    std::unique_lock lock(m_cs);
    CHeld* h = FindSettled(lock, key);
    if (!h || h->claimed)
        return false;
    CHeld go = std::move(*h);
    m_held.erase(key);
    lock.unlock();
    Release(std::move(go), false);
    return false;
}

void CLiveProcDetBackend::OnConnectorEvent(const CProcConnectorEvent& ev)
{
    if (ev.kind == CProcConnectorEvent::Exec)
    {
        bool unseen = false;
        {
            std::lock_guard lock(m_cs);
            ++m_execsSeen[ev.pid];
            // What the process runs now, looked at once for both questions below.
            CExeLook exe(ev.pid);
            for (auto u = m_unfinished.lower_bound({ev.pid, 0});
                 u != m_unfinished.end() && u->first.first == ev.pid;)
                u = ExecCompletedLocked(u->first, u->second, &exe) ? m_unfinished.erase(u)
                                                                   : std::next(u);
            auto g = m_gatedExecs.find(ev.pid);
            if (g != m_gatedExecs.end())
            {
                unseen = m_started && !WasGated(g->second, exe);
                m_gatedExecs.erase(g);
            }
            else
                unseen = m_started;
            m_changed.notify_all();
        }
        if (unseen)
            Backstop(ev.pid);
        return;
    }
    if (ev.kind != CProcConnectorEvent::Exit || ev.tid != ev.pid)
        return;
    // The process ended: what waited for it goes, and its end notice is queued.
    std::string name;
    FILETIME created{};
    CProcStat st;
    if (ReadProcStat(ev.pid, st))
    {
        name = st.comm;
        created = LocalTime(StartTicksToFileTime(st.startTicks));
    }
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    CProcDetNotice notice;
    notice.kind = PROCDET_NOTICE_ENDED;
    notice.text = ProcessText("", name, ev.pid, "TERMINATED", ev.ppid, created, LocalTime(now));
    std::vector<int> fds;
    {
        std::lock_guard lock(m_cs);
        for (auto it = m_held.begin(); it != m_held.end();)
        {
            if (it->first.first == ev.pid && !it->second.converting)
            {
                fds.insert(fds.end(), it->second.gateFds.begin(), it->second.gateFds.end());
                it = m_held.erase(it);
            }
            else
                ++it;
        }
        m_gatedExecs.erase(ev.pid);
        m_execsSeen.erase(ev.pid);
        for (auto it = m_converted.lower_bound({ev.pid, 0});
             it != m_converted.end() && it->first.first == ev.pid;)
            it = m_converted.erase(it);
        for (auto it = m_unfinished.lower_bound({ev.pid, 0});
             it != m_unfinished.end() && it->first.first == ev.pid;)
            it = m_unfinished.erase(it);
        if (m_started)
        {
            // An exec of it that the gate's thread is reporting goes out first.
            if (auto flight = m_inFlight.find(ev.pid); flight != m_inFlight.end())
                flight->second.ends.push_back(std::move(notice));
            else
                m_sink->Deliver(notice);
        }
        m_changed.notify_all();
    }
    Answer(fds);
}

bool CLiveProcDetBackend::OnWatchedMount(dev_t dev) const
{
    return std::find(m_devices.begin(), m_devices.end(), dev) != m_devices.end();
}

void CLiveProcDetBackend::Backstop(DWORD pid)
{
    struct stat st
    {
    };
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    if (stat(exe.c_str(), &st) != 0 || !OnWatchedMount(st.st_dev))
        return;
    CProcessHandle process = OpenProcess(PROCESS_ALL_ACCESS, pid);
    if (!process)
        return;
    // Its exec already ran past the gate: stop it now, then report it like any other.
    PidfdSendSignal(process.PollFd(), SIGSTOP);
    DeviceLog(EDeviceLogLevel::Warning,
              "%s: exec of pid %lu was not seen by the gate; held through the process connector",
              PROCDET_DRIVER_NAME, static_cast<unsigned long>(pid));
    const auto ps = ReadProcStat(pid);
    if (ps && ps->startTicks == process.StartTicks())
        ReportAndHold(*ps, process, ReadProcExe(pid), {}, nullptr, false, false);
    else
        PidfdSendSignal(process.PollFd(), SIGCONT);
}

void CLiveProcDetBackend::OnTimers()
{
    std::vector<CHeld> go;
    std::vector<CKey> convert;
    {
        std::lock_guard lock(m_cs);
        const auto now = CClock::now();
        for (auto it = m_held.begin(); it != m_held.end();)
        {
            CHeld& h = it->second;
            if (h.converting || h.deadline > now)
            {
                ++it;
                continue;
            }
            // Ends are the connector's to report; a due hold is looked at once more.
            if (!IsAlive(it->first))
            {
                Answer(h.gateFds);
                it = m_held.erase(it);
                continue;
            }
            if (!h.claimed)
            {
                DeviceLog(EDeviceLogLevel::Warning,
                          "%s: pid %lu was not taken over by the reader within %lld ms; let go",
                          PROCDET_DRIVER_NAME, static_cast<unsigned long>(it->first.first),
                          static_cast<long long>(m_claimTimeout.count()));
                go.push_back(std::move(h));
                it = m_held.erase(it);
                continue;
            }
            convert.push_back(it->first);
            ++it;
        }
    }
    for (auto& h : go)
        Release(std::move(h), false);
    for (const auto& k : convert)
        Convert(k);
}
