/*
 * Opens, runs and shuts down the gate that makes execs on the watched mounts wait, and routes the
 * free helper functions to the open backend. Open acquires the connector, the fanotify group, the
 * wake descriptors and the drive map before it starts two threads, and publishes itself in g_live
 * last. Run sleeps in poll until a wake-up, a drive map change, an exec event or a hold's
 * deadline, and hands each to its handler. Close withdraws g_live, joins both threads, settles
 * what is held through Stop and only then closes the descriptors. The table of holds is shared
 * under m_cs.
 */
#include "platform/devices/LiveProcDetBackend.h"

#include "platform/base/Clock.h"
#include "platform/base/Errors.h"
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
// The attributes mask says whether the kernel reports this attribute at all. Where it does not,
// the answer is false, so a path that cannot be proved a mount point is refused.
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
    // Every path is checked before the group exists, so these early returns leave no descriptor to
    // close and `fd` untouched.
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
    // Permission events need a class above plain notification, hence FAN_CLASS_CONTENT. The
    // unlimited queue keeps a burst of execs from overflowing it, and FAN_NONBLOCK lets a read
    // with nothing waiting return instead of stalling the gate's thread.
    fd = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK | FAN_UNLIMITED_QUEUE,
                       O_RDONLY | O_CLOEXEC | O_LARGEFILE);
    if (fd < 0)
        return FanotifyInitError(errno, "permission events", reason);
    for (const auto& m : mounts)
    {
        if (fanotify_mark(fd, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, FAN_OPEN_EXEC_PERM, AT_FDCWD,
                          m.c_str()) == 0)
            continue;
        // Saved first, because close may overwrite errno. Closing the group also drops the marks
        // already set on earlier mounts, so a failure leaves none behind, and `fd` goes back to -1
        // for the caller.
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

// The open live backend of this program, for the helper library's reads.
std::shared_mutex g_liveLock;
// Not owned. It is written under the exclusive lock and read under the shared one.
CLiveProcDetBackend* g_live = nullptr;
} // namespace

// The shared lock is held for the whole call, so Close, which needs the exclusive one, cannot go
// on to tear the backend down under it. With no open backend or an invalid handle there is no gate
// to wait for, and the answer is true.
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

// Splits at ';', trims blanks and tabs and drops empty parts: " /a ;;/b" gives "/a" and "/b". The
// last part ends at size(), which moves `at` to size() + 1 and ends the loop. A part of blanks
// only is emptied by the first erase; the second then erases from 0, which an empty string allows.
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

// A trial run of what Open needs: the marks are really set, then go with the closed group. Mounts
// are tested before the connector, so a bad path is the reason given when both would fail.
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
    // Text that is no number parses as 0 and is raised to 1 ms, as is a negative value.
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
    // Must exist before the gate's thread starts, since Run polls its descriptor at once.
    m_driveMap = std::make_unique<CDriveMapWatch>();
    m_pathStamp = m_driveMap->Count();
    m_paths.clear();
    // Registered before the threads start, so that the first process reported can already be
    // suspended through this backend.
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

// Sorts the holds under m_cs and acts on them after unlocking, because Release and Convert must be
// called without the lock. A hold that another thread is converting is left to that thread.
// Unclaimed holds are moved out of the table; claimed ones stay there, and only their keys are
// copied.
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

// Can be called again, as the destructor does: joined threads are no longer joinable and closed
// descriptors are -1, so each step is skipped the second time.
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
            // Set before the wake-ups are written, so that the gate's thread finds it when poll
            // returns.
            std::lock_guard lock(m_cs);
            m_closing = true;
        }
        (void)!write(m_wake, &one, sizeof one);
        (void)!write(m_connectorWake, &one, sizeof one);
        m_thread.join();
        m_connectorThread.join();
    }
    // Runs while the group is still open, since the waiting execs are answered through their event
    // descriptors. The guard skips it for a backend that did not open.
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
        // Stays -1, an endless wait, while nothing is held or all holds are being converted.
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
                // The cast drops fractions, so 1 is added to avoid waking just before the
                // deadline: 7.4 ms left becomes 7, then 8. A deadline 3 ms past gives -2, clamped
                // to 0, and one 5 s away is cut to the 20 ms of SETTLE_TIME. The shortest wait of
                // all holds wins.
                const auto ms =
                    std::chrono::duration_cast<std::chrono::milliseconds>(h.deadline - now).count();
                const int t = static_cast<int>(std::clamp<long long>(
                    ms + 1, 0, std::chrono::milliseconds(SETTLE_TIME).count()));
                timeout = timeout < 0 ? t : std::min(timeout, t);
            }
        }
        pollfd fds[] = {
            {m_wake, POLLIN, 0}, {m_driveMap->Fd(), POLLIN, 0}, {m_fanotify, POLLIN, 0}};
        // A signal only cuts the wait short: no descriptor is marked ready, and the timers are
        // still looked at.
        if (poll(fds, 3, timeout) < 0 && errno != EINTR)
            break;
        if (fds[0].revents)
        {
            // Reading resets the eventfd's counter; otherwise each later poll would return at
            // once.
            std::uint64_t v = 0;
            (void)!read(m_wake, &v, sizeof v);
        }
        // A change of the drive map first: the execs that follow it are named by the new one.
        if (fds[1].revents)
            FollowDriveMap();
        if (fds[2].revents)
            OnFanotify();
        // Runs on every round, also after events, so that a steady stream of execs cannot put off
        // expired holds.
        OnTimers();
    }
}
