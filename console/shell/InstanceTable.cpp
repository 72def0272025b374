/*
 * Keeps a small table of running consoles in a file that the consoles of a user share. Each
 * operation builds a locked table object, which takes the mutex, opens the file and loads the
 * slots; it works on that copy, writes back the one slot it changed, and lets go of file and mutex
 * on leaving the function. A slot counts as taken only while its process lives and owns the
 * recorded window, so entries of consoles that died are reused without any cleaning up.
 */
#include "console/shell/InstanceTable.h"

#include "common/log/Log.h"
#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/files/RunFolder.h"
#include "platform/sync/NamedMutex.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace
{
constexpr const char* TABLE_MUTEX = "QUILLORVANE_SHARED_DATA_MTX";
constexpr const char* TABLE_FILE = "QuillorvaneInstances";
// Only consoles of the same user hold the mutex, and only for a read or a write.
constexpr DWORD TABLE_WAIT_MS = 10000;

// One slot as it is stored: window, owner pid, host with its NUL.
struct CStoredSlot
{
    DWORD hwnd;
    DWORD pid;
    char host[INSTANCE_HOST_CHARS + 1];
};
// 4 + 4 + 32 bytes. The size fixes where each slot lies in the file, so a change would make
// consoles with different layouts misread each other.
static_assert(sizeof(CStoredSlot) == 40);

// The table locked and open for one operation.
class CLockedTable
{
  public:
    // Each step that fails returns early with m_fd at -1, so callers must ask IsOpen before they
    // use a slot. The destructor undoes just the steps that succeeded.
    CLockedTable()
    {
        if (!m_mutex.Create(FALSE, TABLE_MUTEX))
            return;
        const DWORD wait = m_mutex.Wait(TABLE_WAIT_MS);
        // An abandoned mutex is held by this caller too: its former owner ended without releasing
        // it.
        if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED_0)
            return;
        m_locked = true;
        const std::string folder = GetRunFolder(ERunFolder::Objects);
        if (folder.empty())
            return;
        CFileRule rule{EOwnerRule::Caller};
        rule.create = true;
        // Only the owning user may read or write the file.
        rule.mode = 0600;
        m_fd = OpenSafeFile(folder + "/" + TABLE_FILE, O_RDWR, rule);
        if (m_fd < 0)
            return;
        std::memset(m_slots, 0, sizeof m_slots);
        // A new (short) file reads as zeros: every slot free.
        const ssize_t n = ::pread(m_fd, m_slots, sizeof m_slots, 0);
        if (n < 0)
        {
            ::close(m_fd);
            m_fd = -1;
        }
        // Puts a NUL at the end of each host whatever the file held, since ToSlot reads the host
        // up to its NUL.
        for (CStoredSlot& slot : m_slots)
            slot.host[INSTANCE_HOST_CHARS] = '\0';
    }
    ~CLockedTable()
    {
        // The file is closed while the mutex is still held.
        if (m_fd >= 0)
            ::close(m_fd);
        if (m_locked)
            m_mutex.Release();
    }
    CLockedTable(const CLockedTable&) = delete;
    CLockedTable& operator=(const CLockedTable&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    CStoredSlot& operator[](size_t i) { return m_slots[i]; }

    // Slots are written whole.
    bool Write(size_t i)
    {
        // Slot 3, for example, starts at byte 120. A short write counts as a failure.
        return ::pwrite(m_fd, &m_slots[i], sizeof(CStoredSlot),
                        static_cast<off_t>(i * sizeof(CStoredSlot))) ==
               static_cast<ssize_t>(sizeof(CStoredSlot));
    }

  private:
    CNamedMutex m_mutex;
    bool m_locked = false;
    int m_fd = -1;
    CStoredSlot m_slots[INSTANCE_SLOTS];
};

CInstanceSlot ToSlot(const CStoredSlot& stored)
{
    return CInstanceSlot{stored.hwnd, stored.pid, stored.host};
}

void Store(CStoredSlot& slot, HWND hwnd, const std::string& host)
{
    slot.hwnd = hwnd;
    slot.pid = static_cast<DWORD>(::getpid());
    // Clearing first leaves nothing of a longer old name, and with at most 31 characters copied
    // the last byte stays NUL.
    std::memset(slot.host, 0, sizeof slot.host);
    std::memcpy(slot.host, host.data(), std::min(host.size(), INSTANCE_HOST_CHARS));
}
} // namespace

BOOL IsLiveInstance(const CInstanceSlot& slot)
{
    if (slot.host.empty() || slot.pid == 0 || slot.hwnd == 0 || slot.hwnd == RELEASED_SLOT)
        return FALSE;
    // Signal 0 sends nothing and only asks whether the process exists. An error other than ESRCH,
    // such as a missing permission, still means that it does.
    if (::kill(static_cast<pid_t>(slot.pid), 0) != 0 && errno == ESRCH)
        return FALSE;
    // Guards against a reused pid: a new process with the old number does not own the recorded
    // window.
    return IsWindow(slot.hwnd) && GetWindowThreadProcessId(slot.hwnd) == slot.pid;
}

HWND FindInstance(const std::string& host)
{
    CLockedTable table;
    if (!table.IsOpen())
        return NO_INSTANCE;
    for (size_t i = 0; i < INSTANCE_SLOTS; ++i)
    {
        const CInstanceSlot slot = ToSlot(table[i]);
        if (!slot.host.empty() && CompareNoCase(slot.host, host) == 0 && IsLiveInstance(slot))
            return slot.hwnd;
    }
    return NO_INSTANCE;
}

BOOL RegisterInstance(HWND frame, const std::string& docHost, const std::string& host)
{
    CLockedTable table;
    if (!table.IsOpen())
    {
        LogError(nullptr, 0, "Console instance table cannot be used. error=%lu",
                 static_cast<unsigned long>(GetLastError()));
        return FALSE;
    }
    const DWORD self = static_cast<DWORD>(::getpid());
    // INSTANCE_SLOTS stands for "none found yet", as it is no valid index.
    size_t free = INSTANCE_SLOTS;
    for (size_t i = 0; i < INSTANCE_SLOTS; ++i)
    {
        const CInstanceSlot slot = ToSlot(table[i]);
        // Our own slot for the document's host: the window is renewed.
        if (!slot.host.empty() && slot.host == docHost && slot.pid == self)
        {
            table[i].hwnd = frame;
            return table.Write(i);
        }
        // The first usable slot is noted but the scan goes on, because this process's own slot may
        // lie further down.
        if (free == INSTANCE_SLOTS && (slot.host.empty() || !IsLiveInstance(slot)))
            free = i;
    }
    if (free == INSTANCE_SLOTS)
    {
        LogError(nullptr, 0, "Console instance table is full: %s is not registered.", host.c_str());
        return FALSE;
    }
    Store(table[free], frame, host);
    return table.Write(free);
}

void UnregisterInstance(HWND frame)
{
    CLockedTable table;
    if (!table.IsOpen())
        return;
    const DWORD self = static_cast<DWORD>(::getpid());
    // The pid is compared as well as the window, so that a console gives up just its own slot. The
    // emptied host is what makes the slot free for RegisterInstance.
    for (size_t i = 0; i < INSTANCE_SLOTS; ++i)
        if (table[i].hwnd == frame && table[i].pid == self && table[i].host[0])
        {
            table[i].hwnd = RELEASED_SLOT;
            std::memset(table[i].host, 0, sizeof table[i].host);
            table.Write(i);
            return;
        }
}

std::vector<CInstanceSlot> ReadInstanceSlots()
{
    CLockedTable table;
    std::vector<CInstanceSlot> slots;
    // A table that cannot be used gives an empty vector, not ten free slots.
    if (table.IsOpen())
        for (size_t i = 0; i < INSTANCE_SLOTS; ++i)
            slots.push_back(ToSlot(table[i]));
    return slots;
}
