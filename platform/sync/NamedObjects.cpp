#include "platform/sync/NamedObjects.h"

#include "platform/base/Errors.h"
#include "platform/files/MachineRoot.h"
#include "platform/files/RunFolder.h"
#include "platform/sync/NamedObjectFiles.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// The file of a named object holds one record (below) and three lock bytes after it, with
// open-file-description locks (F_OFD_SETLK), which the kernel drops when a process ends:
//   PRESENCE  read-locked by every process that has a handle open (so that an opener
//             knows whether the object exists);
//   CREATE    write-locked for a moment while a process opens the object;
//   STATE     write-locked while a process reads and changes the record.
// The record is the whole state: a user who may write the file can at most signal or
// reset the object, which its creator allowed by sharing it.

namespace
{
constexpr off_t PRESENCE_BYTE = 64;
constexpr off_t CREATE_BYTE = 65;
constexpr off_t STATE_BYTE = 66;
constexpr char MAGIC[4] = {'Q', 'V', 'N', 'O'};

struct SRecord
{
    char magic[4];
    LONG count;
    LONG maximum;
    DWORD flags;
};

// How long a lock byte is waited for: another user may hold the bytes of a shared object,
// and no wait on what another user can hold is without limit.
constexpr auto LOCK_WAIT_LIMIT = std::chrono::seconds(1);

bool WriteRecord(int fd, const CNamedCounter::SState& state)
{
    SRecord r{};
    std::memcpy(r.magic, MAGIC, sizeof MAGIC);
    r.count = state.count;
    r.maximum = state.maximum;
    r.flags = state.flags;
    return ::pwrite(fd, &r, sizeof r, 0) == static_cast<ssize_t>(sizeof r);
}

bool ReadRecord(int fd, CNamedCounter::SState& state)
{
    SRecord r{};
    if (::pread(fd, &r, sizeof r, 0) != static_cast<ssize_t>(sizeof r) ||
        std::memcmp(r.magic, MAGIC, sizeof MAGIC) != 0 || r.maximum <= 0 || r.count < 0 ||
        r.count > r.maximum)
        return false;
    state.count = r.count;
    state.maximum = r.maximum;
    state.flags = r.flags;
    return true;
}

// The counters this process holds, by file. Never destroyed, so that static objects of
// other files may use named objects while the program starts and ends.
CProcessObjects<CNamedCounter>& Counters()
{
    static auto* counters = new CProcessObjects<CNamedCounter>;
    return *counters;
}

DWORD OpenFile(const std::string& path, bool create, const CNamedCounter::SState& initial,
               ENamedObjectAccess access, int& fdOut, bool& existed, bool retried = false)
{
    // O_NOFOLLOW and O_NONBLOCK: a link or a FIFO planted at the name must not redirect or
    // block the opener. The file is opened without O_CREAT first, because the kernel
    // refuses O_CREAT on another user's file in a sticky folder.
    constexpr int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    const mode_t mode = access == ENamedObjectAccess::Everyone ? 0666 : 0600;
    int fd = -1;
    bool made = false;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt)
    {
        fd = ::open(path.c_str(), flags);
        if (fd >= 0 || errno != ENOENT)
            break;
        if (!create)
            return ERROR_FILE_NOT_FOUND;
        fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
        if (fd >= 0)
        {
            made = true;
            ::fchmod(fd, mode); // the file just made, not narrowed by the creator's umask
        }
        else if (errno != EEXIST)
            break;
    }
    if (fd < 0)
        return errno == ELOOP || errno == EACCES ? ERROR_ACCESS_DENIED : Win32ErrorFromErrno(errno);
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        ::close(fd);
        return ERROR_INVALID_HANDLE; // the name belongs to something else
    }
    if (!LockByteWithin(fd, CREATE_BYTE, F_WRLCK, LOCK_WAIT_LIMIT))
    {
        const DWORD error = Win32ErrorFromErrno(errno);
        ::close(fd);
        return error;
    }
    existed = !made && ByteLockedByOthers(fd, PRESENCE_BYTE);
    if (!existed && !create)
    {
        ::close(fd);
        return ERROR_FILE_NOT_FOUND;
    }
    // A file that outlived its object is the new object's only when it is ours: one left
    // by another user would keep that user's access. It is removed where we may (root)
    // and made anew; otherwise the name is refused.
    if (!existed && !made && st.st_uid != ::geteuid())
    {
        ::close(fd);
        if (retried || ::unlink(path.c_str()) != 0)
            return ERROR_ACCESS_DENIED;
        return OpenFile(path, create, initial, access, fdOut, existed, true);
    }
    if (!LockByteWithin(fd, PRESENCE_BYTE, F_RDLCK, LOCK_WAIT_LIMIT))
    {
        const DWORD error = Win32ErrorFromErrno(errno);
        ::close(fd);
        return error;
    }
    CNamedCounter::SState current;
    if (!existed || !ReadRecord(fd, current))
    {
        if (!WriteRecord(fd, initial))
        {
            ::close(fd);
            return ERROR_ACCESS_DENIED;
        }
    }
    TryLockByte(fd, CREATE_BYTE, F_UNLCK);
    fdOut = fd;
    return ERROR_SUCCESS;
}
} // namespace

namespace
{
// The object's file name in its folder; empty when it is no object name.
std::string ObjectFileName(std::string_view kind, std::string_view name)
{
    return NamedObjectFileName(std::string(kind) + ".", name);
}

std::string InFolder(const std::string& folder, const std::string& file)
{
    return folder.empty() || file.empty() ? std::string() : folder + "/" + file;
}
} // namespace

std::string GetNamedObjectPath(std::string_view kind, std::string_view name,
                               ENamedObjectAccess access)
{
    return InFolder(GetRunFolder(access == ENamedObjectAccess::Everyone ? ERunFolder::SharedObjects
                                                                        : ERunFolder::Objects),
                    ObjectFileName(kind, name));
}

CNamedCounter::CNamedCounter(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}

CNamedCounter::~CNamedCounter()
{
    ::close(m_fd); // drops this process's presence
}

DWORD CNamedCounter::Open(std::string_view kind, std::string_view name, bool create,
                          const SState& initial, ENamedObjectAccess access,
                          std::shared_ptr<CNamedCounter>& counter, bool& existed)
{
    existed = false;
    const std::string file = ObjectFileName(kind, name);
    if (file.empty())
        return name.empty() ? ERROR_INVALID_NAME : ERROR_FILENAME_EXCED_RANGE;
    // Where the object may already live: the caller's own folder, the shared one, and
    // root's own (whose objects only root opens: another user learns that the name is
    // taken). A new object goes where its access puts it.
    std::vector<std::string> places = {InFolder(GetRunFolder(ERunFolder::Objects), file),
                                       InFolder(GetRunFolder(ERunFolder::SharedObjects), file)};
    if (::geteuid() != 0)
        places.push_back(InFolder(GetUserRunFolder(ERunFolder::Objects, 0), file));
    const std::string target = places[access == ENamedObjectAccess::Everyone ? 1 : 0];
    CProcessObjects<CNamedCounter>& counters = Counters();
    std::lock_guard<std::mutex> guard(counters.Lock());
    std::string path;
    int fd = -1;
    for (const std::string& place : places)
    {
        if (place.empty())
            continue;
        if (auto held = counters.Find(place))
        {
            existed = true;
            counter = std::move(held);
            return ERROR_SUCCESS;
        }
        const DWORD error = OpenFile(place, false, initial, access, fd, existed);
        if (error == ERROR_SUCCESS)
        {
            path = place;
            break;
        }
        if (error != ERROR_FILE_NOT_FOUND)
            return error;
    }
    if (path.empty())
    {
        if (!create)
            return ERROR_FILE_NOT_FOUND;
        if (target.empty())
            return GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_PATH_NOT_FOUND;
        const DWORD error = OpenFile(target, true, initial, access, fd, existed);
        if (error != ERROR_SUCCESS)
            return error;
        path = target;
    }
    counter.reset(new CNamedCounter(fd, path));
    counters.Keep(path, counter);
    return ERROR_SUCCESS;
}

bool CNamedCounter::Lock(SState& state)
{
    m_cs.lock();
    if (!LockByteWithin(m_fd, STATE_BYTE, F_WRLCK, LOCK_WAIT_LIMIT))
    {
        m_cs.unlock();
        return false;
    }
    if (!ReadRecord(m_fd, state))
    {
        TryLockByte(m_fd, STATE_BYTE, F_UNLCK);
        m_cs.unlock();
        return false;
    }
    return true;
}

bool CNamedCounter::Unlock(const SState& state, const SState& before)
{
    const bool changed = state.count != before.count || state.maximum != before.maximum ||
                         state.flags != before.flags;
    const bool ok = !changed || WriteRecord(m_fd, state);
    TryLockByte(m_fd, STATE_BYTE, F_UNLCK);
    m_cs.unlock();
    return ok;
}

namespace
{
class CNamedWaitObject final : public IWaitObject
{
  public:
    explicit CNamedWaitObject(std::shared_ptr<CNamedCounter> counter)
        : m_counter(std::move(counter))
    {
    }

    EWaitState TryAcquire() override
    {
        if (m_closed.load())
            return EWaitState::Closed;
        const bool taken = m_counter->Update(
            [](CNamedCounter::SState& s)
            {
                if (s.count <= 0)
                    return false;
                if (!(s.flags & NAMED_COUNTER_MANUAL))
                    --s.count;
                return true;
            });
        return taken ? EWaitState::Acquired : EWaitState::NotSignalled;
    }

    // Changes come from other processes through the file: waits look again every few
    // milliseconds.
    int GetWaitFd() const override { return -1; }

    void Close() override { m_closed.store(true); }

    std::shared_ptr<CNamedCounter> Counter() const { return m_closed.load() ? nullptr : m_counter; }

  private:
    std::shared_ptr<CNamedCounter> m_counter;
    std::atomic<bool> m_closed{false};
};
} // namespace

std::shared_ptr<IWaitObject> MakeNamedWaitObject(std::shared_ptr<CNamedCounter> counter)
{
    return std::make_shared<CNamedWaitObject>(std::move(counter));
}

std::shared_ptr<CNamedCounter> GetNamedCounter(const CWaitable& handle)
{
    const auto object = std::dynamic_pointer_cast<CNamedWaitObject>(handle.GetObject());
    return object ? object->Counter() : nullptr;
}

BOOL CNamedCounterHandle::OpenCounter(std::string_view kind, const char* name, bool create,
                                      const CNamedCounter::SState& initial,
                                      ENamedObjectAccess access)
{
    CWaitable::Reset(nullptr);
    std::shared_ptr<CNamedCounter> counter;
    bool existed = false;
    const DWORD error =
        CNamedCounter::Open(kind, name ? name : "", create, initial, access, counter, existed);
    if (error != ERROR_SUCCESS)
    {
        SetLastError(error);
        return FALSE;
    }
    CWaitable::Reset(MakeNamedWaitObject(std::move(counter)));
    SetLastError(create && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return TRUE;
}
