#include "platform/devices/LiveFileDetBackend.h"

#include "platform/base/Clock.h"
#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/devices/DeviceLog.h"
#include "platform/devices/Fanotify.h"
#include "platform/files/DriveMap.h"
#include "platform/process/ProcFs.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace
{
std::atomic<FILE_NOTICES_HOOK> g_noticesHook{nullptr};

constexpr uint64_t NOTICE_MASK = FAN_ACCESS | FAN_MODIFY;
// How long notices gather between two reads: what the record's time may lag behind the
// request.
constexpr int GATHER_MS = 10;

// A bounded queue: when it overflows the kernel says so, and the records tell the loss.
int OpenGroup(std::string& reason, DWORD& rc)
{
    const int fd = fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK,
                                 O_RDONLY | O_CLOEXEC | O_LARGEFILE);
    rc = fd < 0 ? FanotifyInitError(errno, "notification groups", reason) : ERROR_SUCCESS;
    return fd;
}

char DriveLetterOf(const std::string& windowsPath)
{
    if (windowsPath.size() < 2 || windowsPath[1] != ':')
        return 0;
    return static_cast<char>(std::toupper(static_cast<unsigned char>(windowsPath[0])));
}
} // namespace

DWORD CheckLiveFileDet(std::string& reason)
{
    reason.clear();
    if (geteuid() != 0)
    {
        reason = "the live file-activity device needs root";
        return ERROR_ACCESS_DENIED;
    }
    DWORD rc = ERROR_SUCCESS;
    const int fd = OpenGroup(reason, rc);
    if (fd >= 0)
        close(fd);
    return rc;
}

CLiveFileDetBackend::~CLiveFileDetBackend()
{
    Close();
}

void SetFileNoticesHook(FILE_NOTICES_HOOK hook)
{
    g_noticesHook = hook;
}

DWORD CLiveFileDetBackend::Open(IFileDetSink& sink)
{
    std::string reason;
    DWORD rc = ERROR_SUCCESS;
    if (geteuid() != 0)
    {
        reason = "the live file-activity device needs root";
        rc = ERROR_ACCESS_DENIED;
    }
    else
        m_fanotify = OpenGroup(reason, rc);
    if (rc != ERROR_SUCCESS)
    {
        DeviceLog(EDeviceLogLevel::Error, "%s: %s", FILEDET_DRIVER_NAME, reason.c_str());
        return rc;
    }
    m_sink = &sink;
    // No notice comes before the group exists.
    GetSystemTimeAsFileTime(&m_quietSince);
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_thread = std::thread([this] { Run(); });
    return ERROR_SUCCESS;
}

DWORD CLiveFileDetBackend::SetClientPid(DWORD)
{
    // The client's own requests are reported like any other: the client drops them.
    return ERROR_SUCCESS;
}

DWORD CLiveFileDetBackend::Attach(char letter)
{
    const auto drive = FindDrive(letter);
    struct stat st
    {
    };
    if (!drive || stat(drive->folder.c_str(), &st) != 0)
        return ERROR_PATH_NOT_FOUND;
    std::lock_guard lock(m_cs);
    if (m_attached.count(drive->letter))
        return ERROR_SUCCESS;
    if (m_marks[st.st_dev] == 0 && fanotify_mark(m_fanotify, FAN_MARK_ADD | FAN_MARK_FILESYSTEM,
                                                 NOTICE_MASK, AT_FDCWD, drive->folder.c_str()) != 0)
    {
        const int err = errno;
        m_marks.erase(st.st_dev);
        DeviceLog(EDeviceLogLevel::Error, "%s: fanotify cannot watch '%s' (%c:): %s",
                  FILEDET_DRIVER_NAME, drive->folder.c_str(), drive->letter, std::strerror(err));
        return err == EINVAL || err == EOPNOTSUPP || err == ENODEV ? ERROR_NOT_SUPPORTED
                                                                   : Win32ErrorFromErrno(err);
    }
    ++m_marks[st.st_dev];
    m_attached[drive->letter] = st.st_dev;
    return ERROR_SUCCESS;
}

DWORD CLiveFileDetBackend::Detach(char letter)
{
    std::lock_guard lock(m_cs);
    const auto it = m_attached.find(letter);
    if (it == m_attached.end())
        return ERROR_NOT_FOUND;
    const dev_t dev = it->second;
    m_attached.erase(it);
    if (--m_marks[dev] > 0)
        return ERROR_SUCCESS;
    m_marks.erase(dev);
    // The file system's mark goes with its last volume (one whose folder has gone keeps it
    // until the group closes).
    const auto drive = FindDrive(letter);
    if (drive)
        fanotify_mark(m_fanotify, FAN_MARK_REMOVE | FAN_MARK_FILESYSTEM, NOTICE_MASK, AT_FDCWD,
                      drive->folder.c_str());
    return ERROR_SUCCESS;
}

void CLiveFileDetBackend::Close()
{
    if (m_thread.joinable())
    {
        const std::uint64_t one = 1;
        (void)!write(m_wake, &one, sizeof one);
        m_thread.join();
    }
    // Closing the group ends its marks.
    if (m_fanotify >= 0)
        close(m_fanotify);
    m_fanotify = -1;
    if (m_wake >= 0)
        close(m_wake);
    m_wake = -1;
}

void CLiveFileDetBackend::Run()
{
    for (;;)
    {
        pollfd fds[] = {{m_wake, POLLIN, 0}, {m_fanotify, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents)
            return;
        if (!fds[1].revents)
            continue;
        if (const FILE_NOTICES_HOOK hook = g_noticesHook)
            hook();
        OnNotices();
        // The next notices gather (and the kernel merges those of one file and process)
        // before the next read: a program pays no wake-up of this thread per request.
        pollfd wake{m_wake, POLLIN, 0};
        if (poll(&wake, 1, GATHER_MS) > 0)
            return;
    }
}

void CLiveFileDetBackend::OnNotices()
{
    alignas(fanotify_event_metadata) char buf[65536];
    std::vector<CFileDetRecord> records;
    // Whether each pid of a read has ended by then.
    std::unordered_map<DWORD, bool> ended;
    for (;;)
    {
        FILETIME before{};
        GetSystemTimeAsFileTime(&before);
        ssize_t n = read(m_fanotify, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            // Every notice read from now on was made after this moment.
            m_quietSince = before;
            return;
        }
        FILETIME now{};
        GetSystemTimeAsFileTime(&now);
        ended.clear();
        std::string attached;
        {
            std::lock_guard lock(m_cs);
            for (const auto& [letter, dev] : m_attached)
                attached += letter;
        }
        records.clear();
        for (auto* ev = reinterpret_cast<fanotify_event_metadata*>(buf); FAN_EVENT_OK(ev, n);
             ev = FAN_EVENT_NEXT(ev, n))
        {
            if (ev->vers != FANOTIFY_METADATA_VERSION)
            {
                if (ev->fd >= 0)
                    close(ev->fd);
                continue;
            }
            if (ev->mask & FAN_Q_OVERFLOW)
            {
                m_sink->ReportLoss(FILEDET_FLAG_OVER_ALLOWANCE);
                continue;
            }
            if (ev->fd < 0)
                continue;
            const std::string linuxPath = FanotifyFdPath(ev->fd);
            close(ev->fd);
            const auto windowsPath = LinuxPathToWindows(linuxPath);
            if (!windowsPath || attached.find(DriveLetterOf(*windowsPath)) == std::string::npos)
                continue;
            CFileDetRecord r;
            r.pid = static_cast<DWORD>(ev->pid);
            r.time = now;
            // The kernel tells no time of a notice: it lies between the last empty read and
            // this one. A process that has ended since may have ended before `now`, and its
            // last requests would seem to come after its end: they take the earlier bound.
            auto [known, added] = ended.try_emplace(r.pid, false);
            if (added)
            {
                const auto st = ReadProcStat(r.pid);
                known->second = !st || st->state == 'Z' || st->state == 'X';
            }
            if (known->second)
                r.time = m_quietSince;
            r.name = Utf8ToUtf16(*windowsPath);
            // Notices the kernel merged give a read and a write record.
            if (ev->mask & FAN_ACCESS)
            {
                r.majorFunction = FILEDET_IRP_MJ_READ;
                records.push_back(r);
            }
            if (ev->mask & FAN_MODIFY)
            {
                r.majorFunction = FILEDET_IRP_MJ_WRITE;
                records.push_back(std::move(r));
            }
        }
        if (!records.empty())
            m_sink->Deliver(records);
    }
}
