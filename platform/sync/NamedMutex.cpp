#include "platform/sync/NamedMutex.h"

#include "platform/base/Errors.h"
#include "platform/files/RunFolder.h"
#include "platform/sync/NamedObjectFiles.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

// How a named mutex is shared. Each name is one file of the run folder, with
// open-file-description locks (F_OFD_SETLK) on single bytes of it:
//   byte 0  write-locked by the process whose thread owns the mutex;
//   byte 1  read-locked by every process that has a handle open (so that OpenMutex and
//           ERROR_ALREADY_EXISTS know whether the mutex exists);
//   byte 2  write-locked for a moment while a process opens the mutex.
// The kernel drops these locks when the process ends, which releases the mutex of a
// holder that died. The file's first bytes say whether the owner released it: a new owner
// that finds "held" there gets WAIT_ABANDONED_0.
//
// Where the file lives is the access its creator gives: a mutex of the creator's alone is
// a 0600 file in the creator's own folder (root's in run/mutex), which no other user can
// open, let alone lock; one meant for the installation is a 0660 file of the installation
// group in the shared folder (see RunFolder.h). Each place is a namespace of its own:
// OpenMutex looks in the caller's own place first, then in the shared one.
//
// Why not a process-shared robust pthread mutex in a shared memory file: glibc links a held
// robust mutex into the owner thread's list through pointers kept inside the mutex itself;
// a user who may write the memory could make root write through pointers of the user's
// choosing. With file locks the kernel keeps all lock state; a user who may open a shared
// mutex file can at most fake or hide an "abandoned" report and, like any process allowed
// to wait, hold the mutex: so no wait of this layer's own on bytes 1 and 2 is without limit.
//
// Within a process one state object per file carries the thread ownership (owner thread,
// recursion count); the file lock is taken when the first thread takes the mutex and given
// back when the last level is released.

namespace
{
constexpr off_t OWNER_BYTE = 0;
constexpr off_t PRESENCE_BYTE = 1;
constexpr off_t CREATE_BYTE = 2;
constexpr char MARK_HELD = 'H';
constexpr char MARK_FREE = '-';

// Cross-process waits poll the file lock (a lock wait cannot be timed or interrupted);
// the pause grows from the first to the last value.
constexpr auto FIRST_PAUSE = std::chrono::microseconds(100);
constexpr auto LAST_PAUSE = std::chrono::microseconds(2000);
// How long an open waits for the bytes that others lock only for a moment; a process that
// keeps them longer is not waited for (the open goes on without them).
constexpr auto BYTE_WAIT = std::chrono::milliseconds(1000);

pid_t CurrentThread()
{
    return ::gettid(); // not cached: a forked child's thread has a new id
}

void WriteMark(int fd, bool held)
{
    char record[24];
    const int n = held ? std::snprintf(record, sizeof record, "%c %d\n", MARK_HELD, getpid())
                       : std::snprintf(record, sizeof record, "%c\n", MARK_FREE);
    (void)::pwrite(fd, record, static_cast<size_t>(n), 0);
}

bool ReadMarkHeld(int fd)
{
    char c = 0;
    return ::pread(fd, &c, 1, 0) == 1 && c == MARK_HELD;
}

class CMutexState;

// The mutexes the current thread owns; when the thread ends still owning some, they are
// abandoned (their next owner gets WAIT_ABANDONED_0).
struct SThreadOwnership
{
    std::vector<std::weak_ptr<CMutexState>> owned;
    ~SThreadOwnership();
};
thread_local SThreadOwnership t_ownership;

class CMutexState : public std::enable_shared_from_this<CMutexState>
{
  public:
    // fd -1: a mutex of this process only.
    explicit CMutexState(int fd) : m_fd(fd), m_pid(getpid()) {}
    ~CMutexState()
    {
        // Closing the file drops the locks of this process; a mutex still owned stays
        // marked held, so the next owner learns that it was abandoned.
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CMutexState(const CMutexState&) = delete;
    CMutexState& operator=(const CMutexState&) = delete;

    pid_t Pid() const { return m_pid; }

    EWaitState TryAcquire()
    {
        const pid_t self = CurrentThread();
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_owner == self)
        {
            ++m_count;
            return EWaitState::Acquired;
        }
        if (m_owner != 0)
            return EWaitState::NotSignalled;
        bool abandoned = false;
        if (m_fd >= 0)
        {
            if (!TryLockByte(m_fd, OWNER_BYTE, F_WRLCK))
                return EWaitState::NotSignalled;
            abandoned = ReadMarkHeld(m_fd);
            WriteMark(m_fd, true);
        }
        else
        {
            abandoned = m_abandoned;
            m_abandoned = false;
        }
        m_owner = self;
        m_count = 1;
        t_ownership.owned.push_back(weak_from_this());
        return abandoned ? EWaitState::Abandoned : EWaitState::Acquired;
    }

    BOOL Release()
    {
        const pid_t self = CurrentThread();
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_owner != self || m_pid != getpid())
            {
                SetLastError(ERROR_NOT_OWNER);
                return FALSE;
            }
            if (--m_count > 0)
                return TRUE;
            GiveBack(false);
        }
        auto& owned = t_ownership.owned;
        owned.erase(std::remove_if(owned.begin(), owned.end(),
                                   [this](const std::weak_ptr<CMutexState>& w)
                                   {
                                       const auto s = w.lock();
                                       return !s || s.get() == this;
                                   }),
                    owned.end());
        return TRUE;
    }

    // The owner thread ends without releasing.
    void Abandon(pid_t thread)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_owner == thread && m_pid == getpid())
            GiveBack(true);
    }

    DWORD Generation()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_generation;
    }

    // Waits until the state changes (a release or close in this process) or the pause ends.
    void WaitForChange(DWORD generation, std::chrono::microseconds pause)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait_for(guard, pause, [&] { return m_generation != generation; });
    }

    void Changed()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            ++m_generation;
        }
        m_changed.notify_all();
    }

  private:
    // With m_lock held.
    void GiveBack(bool abandoned)
    {
        m_owner = 0;
        m_count = 0;
        if (m_fd >= 0)
        {
            if (!abandoned)
                WriteMark(m_fd, false);
            TryLockByte(m_fd, OWNER_BYTE, F_UNLCK);
        }
        else
        {
            m_abandoned = abandoned;
        }
        ++m_generation;
        m_changed.notify_all();
    }

    const int m_fd;
    const pid_t m_pid;
    std::mutex m_lock;
    std::condition_variable m_changed;
    pid_t m_owner = 0;
    LONG m_count = 0;
    bool m_abandoned = false; // unnamed mutexes only; named ones keep it in the file
    DWORD m_generation = 0;
};

SThreadOwnership::~SThreadOwnership()
{
    const pid_t self = CurrentThread();
    for (auto& w : owned)
    {
        if (auto state = w.lock())
            state->Abandon(self);
    }
}

// The process's state of each named mutex. Never destroyed, so that static objects of other
// files may use mutexes while the program starts and ends.
CProcessObjects<CMutexState>& States()
{
    static auto* states = new CProcessObjects<CMutexState>;
    return *states;
}

// Where a named mutex lives: its file and the rule it is opened with.
struct CMutexPlace
{
    std::string path; // empty: a mutex of this process only
    CFileRule rule;
};

// Opens the mutex file of a place. create: make the mutex when no process has it.
DWORD OpenMutexFile(const CMutexPlace& place, bool create, int& fdOut, bool& existed)
{
    // Not followed through a link, never blocked at a FIFO, only a regular file of an owner
    // the place accepts; what others put at the name is removed where the caller may.
    CFileRule rule = place.rule;
    rule.create = create;
    const int fd = OpenSafeFile(place.path, O_RDWR, rule);
    if (fd < 0)
    {
        if (errno == ENOENT)
            return ERROR_FILE_NOT_FOUND;
        if (errno == EINVAL)
            return ERROR_INVALID_HANDLE; // the name belongs to something else
        return errno == ELOOP ? ERROR_ACCESS_DENIED : Win32ErrorFromErrno(errno);
    }
    // Bytes 1 and 2 are held by others only for a moment; one who keeps them longer makes
    // the existence report uncertain, never the open wait.
    const bool serialised = LockByteWithin(fd, CREATE_BYTE, F_WRLCK, BYTE_WAIT);
    existed = ByteLockedByOthers(fd, PRESENCE_BYTE);
    if (!existed && !create)
    {
        ::close(fd);
        return ERROR_FILE_NOT_FOUND;
    }
    LockByteWithin(fd, PRESENCE_BYTE, F_RDLCK, BYTE_WAIT);
    // A new mutex: what an earlier one of the same name left in the file means nothing.
    if (!existed && serialised)
        WriteMark(fd, false);
    if (serialised)
        TryLockByte(fd, CREATE_BYTE, F_UNLCK);
    fdOut = fd;
    return ERROR_SUCCESS;
}

// The process's state of a named mutex, opened when this process has none.
DWORD GetNamedState(const CMutexPlace& place, bool create, std::shared_ptr<CMutexState>& out,
                    bool& existed)
{
    CProcessObjects<CMutexState>& states = States();
    std::lock_guard<std::mutex> guard(states.Lock());
    if (auto state = states.Find(place.path))
    {
        existed = true;
        out = std::move(state);
        return ERROR_SUCCESS;
    }
    int fd = -1;
    const DWORD error = OpenMutexFile(place, create, fd, existed);
    if (error != ERROR_SUCCESS)
        return error;
    out = std::make_shared<CMutexState>(fd);
    states.Keep(place.path, out);
    return ERROR_SUCCESS;
}

// One handle: its own closed flag over the shared state.
class CMutexHandle final : public IWaitObject
{
  public:
    CMutexHandle(CMutexPlace place, std::shared_ptr<CMutexState> state)
        : m_place(std::move(place)), m_state(std::move(state))
    {
    }

    EWaitState TryAcquire() override
    {
        if (m_closed.load())
            return EWaitState::Closed;
        auto state = State();
        return state ? state->TryAcquire() : EWaitState::Closed;
    }

    int GetWaitFd() const override { return -1; }

    void Close() override
    {
        m_closed.store(true);
        if (auto state = State())
            state->Changed();
    }

    bool Closed() const { return m_closed.load(); }

    // The state of this process: a handle inherited through fork refers to the parent's
    // state, whose file lock belongs to the parent; the child opens its own.
    std::shared_ptr<CMutexState> State()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_state && m_state->Pid() != getpid())
        {
            std::shared_ptr<CMutexState> fresh;
            bool existed = false;
            if (m_place.path.empty())
                fresh = std::make_shared<CMutexState>(-1);
            else if (GetNamedState(m_place, true, fresh, existed) != ERROR_SUCCESS)
                fresh.reset();
            m_state = std::move(fresh);
        }
        return m_state;
    }

  private:
    const CMutexPlace m_place;
    std::atomic<bool> m_closed{false};
    std::mutex m_lock;
    std::shared_ptr<CMutexState> m_state;
};

std::shared_ptr<CMutexHandle> HandleOf(const CWaitable& waitable)
{
    return std::static_pointer_cast<CMutexHandle>(waitable.GetObject());
}

// The place of a file name for the given access; the error when its folder cannot be used.
DWORD PlaceFor(const std::string& fileName, EObjectAccess access, CMutexPlace& place)
{
    const std::string folder = GetRunFolder(
        access == EObjectAccess::Creator ? ERunFolder::Mutexes : ERunFolder::SharedMutexes);
    if (folder.empty())
        return GetLastError();
    place.path = folder + "/" + fileName;
    place.rule = FileRuleFor(access, 0600);
    return ERROR_SUCCESS;
}

// Opens (or creates) the state of a name; ERROR_* on failure. Opening looks in the
// caller's own place, then in the shared one.
DWORD OpenHandle(const char* name, bool create, EObjectAccess access,
                 std::shared_ptr<CMutexHandle>& handle, bool& existed)
{
    existed = false;
    if (!name || !*name)
    {
        if (!create)
            return ERROR_INVALID_PARAMETER;
        handle = std::make_shared<CMutexHandle>(CMutexPlace{}, std::make_shared<CMutexState>(-1));
        return ERROR_SUCCESS;
    }
    const std::string fileName = NamedObjectFileName("", name);
    if (fileName.empty())
        return ERROR_FILENAME_EXCED_RANGE;
    DWORD error = ERROR_FILE_NOT_FOUND;
    for (const EObjectAccess where : {EObjectAccess::Creator, EObjectAccess::Installation})
    {
        if (create && where != access)
            continue;
        CMutexPlace place;
        DWORD placeError = PlaceFor(fileName, where, place);
        std::shared_ptr<CMutexState> state;
        if (placeError == ERROR_SUCCESS)
            placeError = GetNamedState(place, create, state, existed);
        if (placeError == ERROR_SUCCESS)
        {
            handle = std::make_shared<CMutexHandle>(std::move(place), std::move(state));
            return ERROR_SUCCESS;
        }
        // The first reason why none could be opened, unless it is only "not there".
        if (error == ERROR_FILE_NOT_FOUND)
            error = placeError;
    }
    return error;
}
} // namespace

BOOL CNamedMutex::Create(BOOL initialOwner, const char* name, EObjectAccess access)
{
    Reset(nullptr);
    std::shared_ptr<CMutexHandle> handle;
    bool existed = false;
    const DWORD error = OpenHandle(name, true, access, handle, existed);
    if (error != ERROR_SUCCESS)
    {
        SetLastError(error);
        return FALSE;
    }
    if (initialOwner && !existed)
        handle->TryAcquire();
    Reset(handle);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return TRUE;
}

BOOL CNamedMutex::Open(const char* name)
{
    Reset(nullptr);
    std::shared_ptr<CMutexHandle> handle;
    bool existed = false;
    const DWORD error = OpenHandle(name, false, EObjectAccess::Creator, handle, existed);
    if (error != ERROR_SUCCESS)
    {
        SetLastError(error);
        return FALSE;
    }
    Reset(handle);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL CNamedMutex::Release()
{
    const auto handle = HandleOf(*this);
    if (!handle || handle->Closed())
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const auto state = handle->State();
    if (!state)
    {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    return state->Release();
}

DWORD CNamedMutex::Wait(DWORD milliseconds) const
{
    const auto handle = HandleOf(*this);
    if (!handle)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    auto pause = std::chrono::duration_cast<std::chrono::microseconds>(FIRST_PAUSE);
    for (;;)
    {
        const auto state = handle->State();
        const DWORD generation = state ? state->Generation() : 0;
        switch (handle->TryAcquire())
        {
        case EWaitState::Acquired:
            return WAIT_OBJECT_0;
        case EWaitState::Abandoned:
            return WAIT_ABANDONED_0;
        case EWaitState::Closed:
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        case EWaitState::NotSignalled:
            break;
        }
        auto slice = pause;
        if (milliseconds != INFINITE)
        {
            const auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return WAIT_TIMEOUT;
            slice = std::min(slice, left);
        }
        // A release in this process wakes the wait at once; one in another process is
        // seen at the next look.
        state->WaitForChange(generation, slice);
        pause =
            std::min(pause * 2, std::chrono::duration_cast<std::chrono::microseconds>(LAST_PAUSE));
    }
}

CNamedMutex CreateMutex(BOOL initialOwner, const char* name, EObjectAccess access)
{
    CNamedMutex mutex;
    mutex.Create(initialOwner, name, access);
    return mutex;
}

CNamedMutex OpenMutex(DWORD /*desiredAccess*/, BOOL /*inheritHandle*/, const char* name)
{
    CNamedMutex mutex;
    mutex.Open(name);
    return mutex;
}

BOOL ReleaseMutex(CNamedMutex& mutex)
{
    return mutex.Release();
}

DWORD WaitForSingleObject(const CNamedMutex& mutex, DWORD milliseconds)
{
    return mutex.Wait(milliseconds);
}
