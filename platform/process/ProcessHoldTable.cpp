/*
 * Keeps a fixed-size hash table of hold entries in a file that is mapped shared into the programs
 * using it. Get opens the file, or creates it for root, checks its header and caches the mapping;
 * a CLocked then picks the bucket from the pid, and its Find and Add work on the mapped entries in
 * place. Each bucket is guarded twice, by a mutex between threads and by a file range lock between
 * programs. An entry pointer is good only while the lock object that gave it lives.
 */
#include "platform/process/ProcessHoldTable.h"

#include "platform/process/ProcessHoldGuard.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr char TABLE_MAGIC[8] = {'Q', 'V', 'H', 'O', 'L', 'D', '0', '2'};
// The layout before owners were kept: root's table of it is replaced.
constexpr char OLD_TABLE_MAGIC[8] = {'Q', 'V', 'H', 'O', 'L', 'D', '0', '1'};
// The header fills 20 of these 64 bytes. With 40-byte entries a bucket takes 640 bytes, and the
// whole file 64 + 1024 * 640 = 655424.
constexpr size_t HEADER_SIZE = 64;
constexpr size_t BUCKET_SIZE = CHoldTable::BUCKET_ENTRIES * sizeof(CHoldEntry);
constexpr size_t TABLE_SIZE = HEADER_SIZE + CHoldTable::BUCKETS * BUCKET_SIZE;

// Stands at offset 0 and is compared byte for byte, so a changed bucket count or entry size makes
// existing files fail the check.
struct CHeader
{
    char magic[8];
    uint32_t buckets;
    uint32_t bucketEntries;
    uint32_t entrySize;
};

CHeader OurHeader()
{
    CHeader h{};
    std::memcpy(h.magic, TABLE_MAGIC, sizeof h.magic);
    h.buckets = CHoldTable::BUCKETS;
    h.bucketEntries = CHoldTable::BUCKET_ENTRIES;
    h.entrySize = sizeof(CHoldEntry);
    return h;
}

// A table this program may rely on: root's, of our layout, and root's alone to open (a
// lock that another user could take on it would stall every hold).
bool Trusted(int fd)
{
    struct stat st
    {
    };
    // The size must match exactly: touching a mapped page beyond the end of a shorter file raises
    // SIGBUS.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 ||
        static_cast<size_t>(st.st_size) != TABLE_SIZE)
        return false;
    if ((st.st_mode & 077) && fchmod(fd, 0600) != 0)
        return false;
    CHeader h{};
    const CHeader ours = OurHeader();
    return pread(fd, &h, sizeof h, 0) == static_cast<ssize_t>(sizeof h) &&
           std::memcmp(&h, &ours, sizeof h) == 0;
}

// Made whole under a private name, then linked into place: nobody sees a half-made table.
int CreateTable(const std::string& folder, const std::string& path)
{
    const std::string temp = folder + "/.table." + std::to_string(getpid());
    // A leftover from an earlier program with the same pid would make O_EXCL fail.
    unlink(temp.c_str());
    const int fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -1;
    const CHeader h = OurHeader();
    // ftruncate fills the file with zeros, so each entry starts with count 0, which means free.
    const bool made = fchmod(fd, 0600) == 0 && ftruncate(fd, TABLE_SIZE) == 0 &&
                      pwrite(fd, &h, sizeof h, 0) == static_cast<ssize_t>(sizeof h);
    // Unlike a plain rename, link fails with EEXIST when the path is taken; OpenForRoot tests for
    // that errno.
    const bool linked = made && link(temp.c_str(), path.c_str()) == 0;
    unlink(temp.c_str());
    if (!linked)
    {
        close(fd);
        return -1;
    }
    return fd;
}

int OpenForRoot(const std::string& folder, const std::string& path)
{
    // A further round follows a lost creation race or the removal of a rejected file; the bound
    // keeps this from looping forever.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0 && errno == ENOENT)
        {
            fd = CreateTable(folder, path);
            if (fd < 0 && errno == EEXIST)
                continue; // another program made it first
        }
        if (fd < 0 && errno != ELOOP)
            return -1;
        if (fd >= 0 && Trusted(fd))
            return fd;
        struct stat st
        {
        };
        // A negative fd can only mean ELOOP here: O_NOFOLLOW met a symbolic link.
        const bool planted = fd < 0 || (fstat(fd, &st) == 0 && st.st_uid != 0);
        char magic[sizeof OLD_TABLE_MAGIC] = {};
        const bool older =
            fd >= 0 && !planted &&
            pread(fd, magic, sizeof magic, 0) == static_cast<ssize_t>(sizeof magic) &&
            std::memcmp(magic, OLD_TABLE_MAGIC, sizeof magic) == 0;
        if (fd >= 0)
            close(fd);
        // Another user's file or link in its place (the folder is everyone's) goes, and so
        // does root's table of the older layout; a table of an unknown layout stays for the
        // programs that made it.
        if (!planted && !older)
            return -1;
        unlink(path.c_str());
    }
    return -1;
}
} // namespace

std::shared_ptr<CHoldTable> CHoldTable::Get(const std::string& folder)
{
    static std::mutex cs;
    static std::string openedFolder;
    static std::shared_ptr<CHoldTable> opened;
    std::lock_guard lock(cs);
    // A forked child needs a lock of its own: open-file locks belong to the open file.
    if (opened && openedFolder == folder && opened->m_owner == HoldProgramPid())
        return opened;
    // Only the cache's reference goes; callers still holding the old table keep its mapping. A
    // failure below leaves the cache empty, so the next call tries again.
    opened.reset();
    openedFolder = folder;
    const std::string path = folder + "/table";
    const bool root = geteuid() == 0;
    int fd =
        root ? OpenForRoot(folder, path) : open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return nullptr;
    if (!root && !Trusted(fd))
    {
        close(fd);
        return nullptr;
    }
    std::shared_ptr<CHoldTable> table(new CHoldTable);
    if (!table->Map(fd, root))
        return nullptr;
    opened = table;
    return table;
}

// Takes over the descriptor: it is closed here on failure and by the destructor otherwise. It must
// stay open after mmap because the bucket locks are taken on it.
bool CHoldTable::Map(int fd, bool writable)
{
    void* base =
        mmap(nullptr, TABLE_SIZE, PROT_READ | (writable ? PROT_WRITE : 0), MAP_SHARED, fd, 0);
    if (base == MAP_FAILED)
    {
        close(fd);
        return false;
    }
    m_fd = fd;
    m_writable = writable;
    m_owner = HoldProgramPid();
    m_base = base;
    m_size = TABLE_SIZE;
    return true;
}

CHoldTable::~CHoldTable()
{
    if (m_base)
        munmap(m_base, m_size);
    if (m_fd >= 0)
        close(m_fd);
}

CHoldEntry& CHoldTable::Entry(size_t bucket, size_t index)
{
    auto* entries = reinterpret_cast<CHoldEntry*>(static_cast<char*>(m_base) + HEADER_SIZE);
    return entries[bucket * BUCKET_ENTRIES + index];
}

bool CHoldTable::LockBuckets(size_t first, size_t count, bool lock)
{
    struct flock fl
    {
    };
    // A read-only descriptor cannot take a write lock, so readers share theirs.
    fl.l_type = static_cast<short>(!lock ? F_UNLCK : m_writable ? F_WRLCK : F_RDLCK);
    fl.l_whence = SEEK_SET;
    // Pid 1030 falls in bucket 6, whose range starts at 64 + 6 * 640 = 3904 and is 640 bytes long.
    fl.l_start = static_cast<off_t>(HEADER_SIZE + first * BUCKET_SIZE);
    fl.l_len = static_cast<off_t>(count * BUCKET_SIZE);
    for (;;)
    {
        if (fcntl(m_fd, F_OFD_SETLKW, &fl) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

CHoldTable::CLocked::CLocked(CHoldTable& table, DWORD pid) : m_table(table), m_bucket(pid % BUCKETS)
{
    // The mutex comes first because threads share one open file, so its range lock would not make
    // them wait for each other.
    m_table.m_bucketLocks[m_bucket].lock();
    m_table.LockBuckets(m_bucket, 1, true);
    std::atomic_thread_fence(std::memory_order_acquire);
}

CHoldTable::CLocked::~CLocked()
{
    std::atomic_thread_fence(std::memory_order_release);
    // The file lock goes before the mutex: in the other order, the next thread could lock the
    // range and then lose it to this unlock.
    m_table.LockBuckets(m_bucket, 1, false);
    m_table.m_bucketLocks[m_bucket].unlock();
}

// Code that runs under this lock, such as the callback of ForEach, must not make a CLocked on the
// same table: the bucket mutexes are not recursive.
CHoldTable::CLockedAll::CLockedAll(CHoldTable& table) : m_table(table)
{
    // In the order of the buckets, as no thread holds one bucket while it waits for another.
    for (auto& m : m_table.m_bucketLocks)
        m.lock();
    m_table.LockBuckets(0, BUCKETS, true);
    std::atomic_thread_fence(std::memory_order_acquire);
}

CHoldTable::CLockedAll::~CLockedAll()
{
    std::atomic_thread_fence(std::memory_order_release);
    m_table.LockBuckets(0, BUCKETS, false);
    for (auto& m : m_table.m_bucketLocks)
        m.unlock();
}

CHoldEntry* CHoldTable::CLocked::Find(DWORD pid, ULONGLONG startTicks)
{
    // Looks at the whole bucket, since freed entries leave gaps. The start ticks keep a reused pid
    // from matching an older process's entry.
    for (size_t i = 0; i < BUCKET_ENTRIES; ++i)
    {
        CHoldEntry& e = m_table.Entry(m_bucket, i);
        if (e.count != 0 && e.pid == pid && e.startTicks == startTicks)
            return &e;
    }
    return nullptr;
}

// Does not look for an existing entry, so call Find first under the same lock to avoid duplicates.
// Until the caller sets count, the entry still counts as free and a second Add would return it
// again.
CHoldEntry* CHoldTable::CLocked::Add(DWORD pid, ULONGLONG startTicks)
{
    if (!m_table.m_writable)
        return nullptr;
    for (size_t i = 0; i < BUCKET_ENTRIES; ++i)
    {
        CHoldEntry& e = m_table.Entry(m_bucket, i);
        if (e.count == 0)
        {
            e = CHoldEntry{static_cast<uint32_t>(pid), 0, startTicks, 0, 0, 0, 0, 0};
            return &e;
        }
    }
    return nullptr;
}
