/*
 * Keeps, per path, the identity of a file whose exec may pass, and lets a later exec go only if
 * path and identity both match. A judge reads Generation first, decides, then calls Remember,
 * which takes the answer only if no Invalidate ran meanwhile. The program-wide cache pointer sits
 * apart, behind a reader-writer lock.
 */
#include "platform/devices/ExecVerdictCache.h"

#include <shared_mutex>
#include <sys/stat.h>
#include <time.h>

bool GetExecFileIdentity(int fd, CExecFileIdentity& identity)
{
    struct stat st
    {
    };
    if (fstat(fd, &st) != 0)
        return false;
    identity.device = st.st_dev;
    identity.inode = st.st_ino;
    identity.size = st.st_size;
    identity.changedSeconds = st.st_ctim.tv_sec;
    identity.changedNanoseconds = st.st_ctim.tv_nsec;
    return true;
}

bool IsSettledIdentity(const CExecFileIdentity& identity)
{
    // The coarse clock is the one the file systems stamp with.
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0)
        return false;
    const timespec changed{identity.changedSeconds, identity.changedNanoseconds};
    // A change at 10.5 s counts as settled from 12.5 s on: a difference of 2 whole seconds also
    // needs the nanoseconds to have caught up.
    return now.tv_sec - changed.tv_sec > EXEC_IDENTITY_SETTLE_SECONDS ||
           (now.tv_sec - changed.tv_sec == EXEC_IDENTITY_SETTLE_SECONDS &&
            now.tv_nsec >= changed.tv_nsec);
}

void CExecVerdictCache::Invalidate()
{
    std::lock_guard lock(m_cs);
    // Raised under the lock that Remember compares it under, so no outdated answer can slip in
    // after the clear.
    m_generation.fetch_add(1, std::memory_order_acq_rel);
    m_entries.clear();
}

BOOL CExecVerdictCache::Remember(const CExecFileIdentity& identity, const std::string& path,
                                 ULONGLONG generation)
{
    std::lock_guard lock(m_cs);
    if (generation != m_generation.load(std::memory_order_relaxed))
        return FALSE;
    if (m_entries.size() >= MAX_ENTRIES && !m_entries.count(path))
        m_entries.clear();
    m_entries[path] = identity;
    return TRUE;
}

bool CExecVerdictCache::Allows(const CExecFileIdentity& identity, std::string_view path) const
{
    std::lock_guard lock(m_cs);
    const auto it = m_entries.find(path);
    if (it == m_entries.end() || !(it->second == identity))
        return false;
    m_answered.fetch_add(1, std::memory_order_relaxed);
    return true;
}

size_t CExecVerdictCache::Count() const
{
    std::lock_guard lock(m_cs);
    return m_entries.size();
}

namespace
{
std::shared_mutex g_cacheLock;
std::shared_ptr<CExecVerdictCache> g_cache;
} // namespace

void SetExecVerdictCache(std::shared_ptr<CExecVerdictCache> cache)
{
    std::unique_lock lock(g_cacheLock);
    g_cache = std::move(cache);
}

std::shared_ptr<CExecVerdictCache> GetExecVerdictCache()
{
    std::shared_lock lock(g_cacheLock);
    // The copy keeps the cache alive for the caller even after a replacement.
    return g_cache;
}
