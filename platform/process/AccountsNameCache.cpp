#include "platform/process/AccountsNameCache.h"

#include <pwd.h>
#include <sys/stat.h>
#include <vector>

namespace
{
// Kept names are few (the users of one machine); a bound keeps a flood of uids from growing it.
constexpr size_t MAX_NAMES = 1024;
} // namespace

bool ReadUserName(uid_t uid, std::string& name)
{
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found)
        return false;
    name = found->pw_name;
    return true;
}

CAccountsNameCache::CAccountsNameCache(std::string databaseFile, LOOKUP lookup)
    : m_file(std::move(databaseFile)), m_lookup(std::move(lookup))
{
}

CAccountsNameCache::CFileStamp CAccountsNameCache::Stamp() const
{
    CFileStamp s;
    struct stat st
    {
    };
    if (stat(m_file.c_str(), &st) != 0)
        return s;
    s.exists = true;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = st.st_size;
    s.modified = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    s.changed = st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
    return s;
}

bool CAccountsNameCache::Find(uid_t uid, std::string& name)
{
    const CFileStamp stamp = Stamp();
    {
        std::lock_guard lock(m_cs);
        if (!(stamp == m_stamp))
        {
            m_names.clear();
            m_stamp = stamp;
        }
        else if (const auto it = m_names.find(uid); it != m_names.end())
        {
            name = it->second;
            return true;
        }
    }
    // Looked up outside the lock: the lookup may be slow (another source of accounts).
    std::string found;
    if (!m_lookup(uid, found))
        return false;
    name = found;
    // Kept only when the database is still the one it was read from: a change meanwhile
    // may have made the name stale already.
    std::lock_guard lock(m_cs);
    if (stamp.exists && stamp == m_stamp)
    {
        if (m_names.size() >= MAX_NAMES)
            m_names.clear();
        m_names[uid] = std::move(found);
    }
    return true;
}

void CAccountsNameCache::Forget()
{
    std::lock_guard lock(m_cs);
    m_names.clear();
    m_stamp = CFileStamp{};
}

CAccountsNameCache& UserNameCache()
{
    static CAccountsNameCache cache("/etc/passwd", ReadUserName);
    return cache;
}
