#include "platform/registry/Hive.h"

#include "platform/registry/SecurityDescriptor.h"

#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/files/MachineRoot.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr int SCHEMA_VERSION = 1;
// Writers hold a hive only for one short transaction; a caller never sees a busy hive
// unless something is badly stuck.
constexpr std::int64_t BUSY_TIMEOUT_NS = 30'000'000'000;

const char* const SCHEMA = R"(
CREATE TABLE IF NOT EXISTS keys(
    id INTEGER PRIMARY KEY AUTOINCREMENT, -- never reused: a stale handle finds no new key
    parent INTEGER NOT NULL,
    name TEXT NOT NULL,                   -- as created
    fold TEXT NOT NULL,                   -- CaseFold(name)
    path TEXT NOT NULL UNIQUE,            -- folded path from the hive's root
    sd BLOB                               -- security descriptor; NULL: the hive's rules
);
CREATE INDEX IF NOT EXISTS keys_children ON keys(parent, fold);
CREATE TABLE IF NOT EXISTS vals(
    id INTEGER PRIMARY KEY,               -- creation order
    key INTEGER NOT NULL,
    name TEXT NOT NULL,
    fold TEXT NOT NULL,
    type INTEGER NOT NULL,
    data BLOB NOT NULL,
    UNIQUE(key, fold)
);
CREATE INDEX IF NOT EXISTS vals_order ON vals(key, id);
CREATE TABLE IF NOT EXISTS mounts(
    root TEXT NOT NULL,
    fold TEXT NOT NULL,
    name TEXT NOT NULL,
    file TEXT NOT NULL,
    PRIMARY KEY(root, fold)
);
INSERT OR IGNORE INTO keys(id, parent, name, fold, path) VALUES(1, 0, '', '', '');
PRAGMA user_version = 1;
)";

const char* const STATEMENTS[] = {
    "SELECT id, sd FROM keys WHERE path = ?1",
    "SELECT id, sd, NULL FROM keys WHERE path = ?1 UNION ALL "
    "SELECT NULL, NULL, file FROM mounts WHERE root = ?2 AND fold = ?3",
    "SELECT file FROM mounts WHERE root = ?1 AND fold = ?2",
    "SELECT name FROM mounts WHERE root = ?1 ORDER BY fold, name",
    "INSERT INTO mounts(root, fold, name, file) VALUES(?1, ?2, ?3, ?4)",
    "DELETE FROM mounts WHERE root = ?1 AND fold = ?2 RETURNING file",
    "SELECT 1 FROM keys WHERE id = ?1",
    "INSERT INTO keys(parent, name, fold, path, sd) VALUES(?1, ?2, ?3, ?4, ?5)",
    "SELECT count(*) FROM keys WHERE parent = ?1",
    "DELETE FROM keys WHERE id = ?1",
    "DELETE FROM vals WHERE key = ?1",
    "SELECT name FROM keys WHERE parent = ?1 ORDER BY fold, name LIMIT 1 OFFSET ?2",
    "SELECT name FROM keys WHERE parent = ?1 ORDER BY fold, name",
    "SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2",
    "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
    "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data",
    "DELETE FROM vals WHERE key = ?1 AND fold = ?2",
    "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id LIMIT 1 OFFSET ?2",
    "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id",
    "SELECT sd FROM keys WHERE id = ?1",
    "UPDATE keys SET sd = ?2 WHERE id = ?1",
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
};

// Connections do not survive fork(): a child opens its own.
std::atomic<unsigned> g_generation{0};
std::mutex g_cacheLock;
std::map<std::string, std::shared_ptr<CHive>> g_cache;
unsigned g_cacheGeneration = 0;
// Connections inherited over fork are never used or closed again (closing could drop
// locks the parent still relies on); they stay reachable here.
std::vector<std::shared_ptr<CHive>> g_abandoned;

const bool g_atFork = []
{
    pthread_atfork([] { g_cacheLock.lock(); }, [] { g_cacheLock.unlock(); },
                   []
                   {
                       g_generation.fetch_add(1);
                       g_cacheLock.unlock();
                   });
    return true;
}();

std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string Column(sqlite3_stmt* s, int i)
{
    const auto* p = static_cast<const char*>(sqlite3_column_blob(s, i));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s, i))) : std::string();
}

void BindText(sqlite3_stmt* s, int i, std::string_view text)
{
    sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

std::string FolderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}
} // namespace

// Resets a statement when the call using it ends, whatever the way out.
class CHive::CStatement
{
  public:
    explicit CStatement(sqlite3_stmt* s) : m_s(s) {}
    ~CStatement()
    {
        sqlite3_reset(m_s);
        sqlite3_clear_bindings(m_s);
    }
    CStatement(const CStatement&) = delete;
    CStatement& operator=(const CStatement&) = delete;
    operator sqlite3_stmt*() const { return m_s; }

  private:
    sqlite3_stmt* m_s;
};

std::string GetRegistryFolder()
{
    return MachinePath("registry");
}

std::string GetMachineHivePath()
{
    return GetRegistryFolder() + "/HKLM.db";
}

std::string GetUsersHiveFolder()
{
    return GetRegistryFolder() + "/users";
}

std::string GetUserHivePath(std::string_view sid)
{
    return GetUsersHiveFolder() + "/" + std::string(sid) + "/NTUSER.db";
}

void EnsureRegistryFolders()
{
    if (geteuid() != 0)
        return;
    const std::string users = GetUsersHiveFolder();
    struct stat st
    {
    };
    if (stat(users.c_str(), &st) == 0)
        return;
    EnsureLinuxFolder(GetRegistryFolder(), 0755);
    chmod(GetRegistryFolder().c_str(), 0755);
    if (mkdir(users.c_str(), 01777) == 0)
        chmod(users.c_str(), 01777);
}

CHive::~CHive()
{
    for (auto*& s : m_statements)
    {
        sqlite3_finalize(s);
        s = nullptr;
    }
    if (m_db)
        sqlite3_close_v2(m_db);
}

bool CHive::Current() const
{
    return m_generation == g_generation.load(std::memory_order_relaxed);
}

int CHive::Busy(void* self, int count)
{
    auto* hive = static_cast<CHive*>(self);
    const std::int64_t now = NowNs();
    if (count == 0)
        hive->m_busySince = now;
    if (now - hive->m_busySince > BUSY_TIMEOUT_NS)
        return 0;
    // Short naps first: a writer's transaction takes well under a millisecond.
    usleep(count < 50 ? 50 : count < 500 ? 500 : 5000);
    return 1;
}

LONG CHive::Fail(int rc)
{
    switch (rc & 0xFF)
    {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
        return ERROR_SUCCESS;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return ERROR_BUSY;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return ERROR_ACCESS_DENIED;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return ERROR_REGISTRY_CORRUPT;
    case SQLITE_FULL:
        return ERROR_DISK_FULL;
    case SQLITE_NOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_CANTOPEN:
        return (m_db && sqlite3_system_errno(m_db) == EACCES) ? ERROR_ACCESS_DENIED
                                                              : ERROR_REGISTRY_IO_FAILED;
    default:
        return ERROR_REGISTRY_IO_FAILED;
    }
}

LONG CHive::Exec(sqlite3_stmt* statement)
{
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
    {
    }
    return rc == SQLITE_DONE ? ERROR_SUCCESS : Fail(rc);
}

LONG CHive::Begin()
{
    CStatement s(m_statements[S_BEGIN]);
    return Exec(s);
}

LONG CHive::Commit()
{
    DropCache();
    LONG rc;
    {
        CStatement s(m_statements[S_COMMIT]);
        rc = Exec(s);
    }
    if (rc != ERROR_SUCCESS)
        Rollback();
    return rc;
}

void CHive::Rollback()
{
    DropCache();
    if (!sqlite3_get_autocommit(m_db))
    {
        CStatement s(m_statements[S_ROLLBACK]);
        Exec(s);
    }
}

LONG CHive::Open(bool create)
{
    const bool userHive = m_owner.hiveClass == EHiveClass::User;
    const uid_t me = geteuid();
    struct stat st
    {
    };
    if (userHive)
    {
        // The hive's own folder holds its journal too: it must be the user's alone, so
        // that nobody else can plant a file that SQLite would trust there.
        const std::string folder = FolderOf(m_path);
        if (lstat(folder.c_str(), &st) != 0)
        {
            if (errno != ENOENT)
                return Win32ErrorFromErrno(errno);
            if (!create)
                return ERROR_FILE_NOT_FOUND;
            EnsureRegistryFolders();
            if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
                return Win32ErrorFromErrno(errno);
            if (me != m_owner.owner && chown(folder.c_str(), m_owner.owner, -1) != 0)
                return Win32ErrorFromErrno(errno);
            if (lstat(folder.c_str(), &st) != 0)
                return Win32ErrorFromErrno(errno);
        }
        if (!S_ISDIR(st.st_mode) || (st.st_uid != m_owner.owner && st.st_uid != 0) ||
            (st.st_mode & 022))
            return ERROR_ACCESS_DENIED;
    }
    if (lstat(m_path.c_str(), &st) != 0)
    {
        if (errno != ENOENT)
            return Win32ErrorFromErrno(errno);
        if (!create)
        {
            if (userHive)
                return ERROR_FILE_NOT_FOUND;
            m_placeholder = true;
        }
        else
        {
            if (!userHive)
                EnsureRegistryFolders();
            const mode_t mode = userHive ? 0600 : 0644;
            const int fd =
                open(m_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (fd < 0 && errno != EEXIST)
                return Win32ErrorFromErrno(errno);
            if (fd >= 0)
            {
                // Exact modes whatever the umask; a user's hive belongs to that user.
                fchmod(fd, mode);
                if (userHive && me != m_owner.owner && fchown(fd, m_owner.owner, -1) != 0)
                {
                    close(fd);
                    unlink(m_path.c_str());
                    return ERROR_ACCESS_DENIED;
                }
                close(fd);
            }
        }
    }
    if (!m_placeholder)
    {
        if (lstat(m_path.c_str(), &st) != 0)
            return Win32ErrorFromErrno(errno);
        if (!S_ISREG(st.st_mode) || (userHive && st.st_uid != m_owner.owner && st.st_uid != 0))
            return ERROR_ACCESS_DENIED;
        m_dev = st.st_dev;
        m_ino = st.st_ino;
        m_readOnly = faccessat(AT_FDCWD, m_path.c_str(), W_OK, AT_EACCESS) != 0;
        const int flags = (m_readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                          SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX;
        const int rc = sqlite3_open_v2(m_path.c_str(), &m_db, flags, nullptr);
        if (rc != SQLITE_OK)
            return Fail(rc);
        sqlite3_extended_result_codes(m_db, 0);
        sqlite3_file_control(m_db, "main", SQLITE_FCNTL_FILE_POINTER, &m_file);
        sqlite3_busy_handler(m_db, &CHive::Busy, this);
        // A rollback journal (not WAL): readers need nothing but read access to the file,
        // so users read HKLM while only root may write it. TRUNCATE keeps the journal file
        // (with the hive's owner and mode) instead of making one per transaction.
        if (!m_readOnly)
            sqlite3_exec(m_db, "PRAGMA journal_mode = TRUNCATE; PRAGMA synchronous = NORMAL",
                         nullptr, nullptr, nullptr);
        int version = 0;
        {
            sqlite3_stmt* s = nullptr;
            int r = sqlite3_prepare_v2(m_db, "PRAGMA user_version", -1, &s, nullptr);
            if (r == SQLITE_OK && (r = sqlite3_step(s)) == SQLITE_ROW)
                version = sqlite3_column_int(s, 0);
            sqlite3_finalize(s);
            if (r != SQLITE_ROW)
                return Fail(r);
        }
        if (version == 0)
        {
            if (m_readOnly)
            {
                // Made but not yet filled by its writer: empty for now.
                sqlite3_close_v2(m_db);
                m_db = nullptr;
                m_file = nullptr;
                m_placeholder = true;
            }
            else
            {
                const std::string script = std::string("BEGIN IMMEDIATE;") + SCHEMA + "COMMIT;";
                const int r = sqlite3_exec(m_db, script.c_str(), nullptr, nullptr, nullptr);
                if (r != SQLITE_OK)
                {
                    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
                    return Fail(r);
                }
            }
        }
        else if (version > SCHEMA_VERSION)
            return ERROR_REGISTRY_CORRUPT;
    }
    if (m_placeholder)
    {
        m_readOnly = true;
        if (sqlite3_open_v2(":memory:", &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK ||
            sqlite3_exec(m_db, SCHEMA, nullptr, nullptr, nullptr) != SQLITE_OK)
            return ERROR_REGISTRY_IO_FAILED;
    }
    return Prepare();
}

LONG CHive::Prepare()
{
    static_assert(sizeof(STATEMENTS) / sizeof(STATEMENTS[0]) == S_COUNT);
    for (int i = 0; i < S_COUNT; ++i)
    {
        const int rc = sqlite3_prepare_v3(m_db, STATEMENTS[i], -1, SQLITE_PREPARE_PERSISTENT,
                                          &m_statements[i], nullptr);
        if (rc != SQLITE_OK)
            return Fail(rc);
    }
    return ERROR_SUCCESS;
}

std::shared_ptr<CHive> CHive::Get(const std::string& path, const SHiveOwner& owner, bool create,
                                  LONG& error)
{
    std::lock_guard lock(g_cacheLock);
    const unsigned generation = g_generation.load();
    if (g_cacheGeneration != generation)
    {
        for (auto& [p, hive] : g_cache)
            g_abandoned.push_back(std::move(hive));
        g_cache.clear();
        g_cacheGeneration = generation;
    }
    struct stat st
    {
    };
    const bool exists = stat(path.c_str(), &st) == 0;
    auto it = g_cache.find(path);
    if (it != g_cache.end())
    {
        const CHive& hive = *it->second;
        if (exists && !hive.m_placeholder && hive.m_dev == st.st_dev && hive.m_ino == st.st_ino)
            return it->second;
        if (!exists && hive.m_placeholder && !create)
            return it->second;
    }
    // A miss: also let go of connections to hives whose files are gone (old machine roots).
    for (auto i = g_cache.begin(); i != g_cache.end();)
    {
        struct stat other
        {
        };
        if (!i->second->m_placeholder && stat(i->first.c_str(), &other) != 0)
            i = g_cache.erase(i);
        else
            ++i;
    }
    std::shared_ptr<CHive> hive(new CHive);
    hive->m_path = path;
    hive->m_owner = owner;
    hive->m_generation = generation;
    error = hive->Open(create);
    if (error != ERROR_SUCCESS)
        return nullptr;
    g_cache[path] = hive;
    return hive;
}

void CHive::Forget(const std::string& path)
{
    std::lock_guard lock(g_cacheLock);
    g_cache.erase(path);
}

// The read cache. Every committed write of a rollback-journal database raises the change
// counter in the file's header (offset 24), and a write changes the file only while it
// holds the exclusive lock. So an answer read while the counter had the value C is still
// the database's answer as long as the file shows C: reading those 4 bytes is far cheaper
// than the locks of a read transaction. An answer is kept only when the counter was the
// same before and after it was read.
bool CHive::ReadChangeCounter(std::uint32_t& counter)
{
    if (!m_file || !m_file->pMethods)
        return false;
    unsigned char b[4];
    if (m_file->pMethods->xRead(m_file, b, sizeof(b), 24) != SQLITE_OK)
        return false;
    counter = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) |
              (std::uint32_t(b[2]) << 8) | b[3];
    return true;
}

bool CHive::CacheCurrent()
{
    std::uint32_t counter = 0;
    if (!ReadChangeCounter(counter))
    {
        DropCache();
        return false;
    }
    if (!m_cacheValid || counter != m_cacheCounter)
    {
        DropCache();
        m_cacheCounter = counter;
        m_cacheValid = true;
    }
    return true;
}

bool CHive::CacheStillCurrent()
{
    std::uint32_t counter = 0;
    return m_cacheValid && ReadChangeCounter(counter) && counter == m_cacheCounter;
}

void CHive::DropCache()
{
    m_keyCache.clear();
    m_valueCache.clear();
    m_cacheValid = false;
}

template <class Map, class Entry>
void CHive::Remember(Map& map, const std::string& key, Entry&& entry)
{
    if (!CacheStillCurrent())
        return;
    if (map.size() >= 4096)
        map.clear();
    map.insert_or_assign(key, std::forward<Entry>(entry));
}

LONG CHive::KeyExists(KeyId key)
{
    CStatement s(m_statements[S_KEY_EXISTS]);
    sqlite3_bind_int64(s, 1, key);
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW)
        return ERROR_SUCCESS;
    return rc == SQLITE_DONE ? ERROR_KEY_DELETED : Fail(rc);
}

LONG CHive::FindKey(const std::string& foldedPath, SKeyRow& row)
{
    std::lock_guard lock(m_lock);
    const bool cached = CacheCurrent();
    const std::string cacheKey = "k\x01" + foldedPath;
    if (cached)
        if (const auto it = m_keyCache.find(cacheKey); it != m_keyCache.end())
        {
            row = it->second.row;
            return it->second.rc;
        }
    LONG result;
    {
        CStatement s(m_statements[S_FIND_KEY]);
        BindText(s, 1, foldedPath);
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_ROW)
        {
            row.id = sqlite3_column_int64(s, 0);
            const std::string sd = Column(s, 1);
            row.descriptor.assign(sd.begin(), sd.end());
            result = ERROR_SUCCESS;
        }
        else if (rc == SQLITE_DONE)
            result = ERROR_FILE_NOT_FOUND;
        else
            return Fail(rc);
    }
    if (cached)
        Remember(m_keyCache, cacheKey, SCachedKey{result, row, {}});
    return result;
}

LONG CHive::FindKeyOrMount(const std::string& foldedPath, const char* mountRoot,
                           const std::string& firstFold, SKeyRow& row, std::string& mountFile)
{
    std::lock_guard lock(m_lock);
    const bool cached = CacheCurrent();
    const std::string cacheKey =
        std::string("m\x01") + mountRoot + '\x01' + firstFold + '\x01' + foldedPath;
    if (cached)
        if (const auto it = m_keyCache.find(cacheKey); it != m_keyCache.end())
        {
            row = it->second.row;
            mountFile = it->second.mountFile;
            return it->second.rc;
        }
    mountFile.clear();
    LONG result = ERROR_FILE_NOT_FOUND;
    {
        CStatement s(m_statements[S_FIND_KEY_OR_MOUNT]);
        BindText(s, 1, foldedPath);
        BindText(s, 2, mountRoot);
        BindText(s, 3, firstFold);
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW)
        {
            if (sqlite3_column_type(s, 2) != SQLITE_NULL)
            {
                // A loaded hive hides a key of the same name.
                mountFile = Column(s, 2);
                result = ERROR_SUCCESS;
                break;
            }
            row.id = sqlite3_column_int64(s, 0);
            const std::string sd = Column(s, 1);
            row.descriptor.assign(sd.begin(), sd.end());
            result = ERROR_SUCCESS;
        }
        if (rc != SQLITE_DONE && rc != SQLITE_ROW)
            return Fail(rc);
    }
    if (cached)
        Remember(m_keyCache, cacheKey, SCachedKey{result, row, mountFile});
    return result;
}

LONG CHive::FindMount(const char* mountRoot, const std::string& fold, std::string& file)
{
    std::lock_guard lock(m_lock);
    CStatement s(m_statements[S_FIND_MOUNT]);
    BindText(s, 1, mountRoot);
    BindText(s, 2, fold);
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE)
        return ERROR_FILE_NOT_FOUND;
    if (rc != SQLITE_ROW)
        return Fail(rc);
    file = Column(s, 0);
    return ERROR_SUCCESS;
}

LONG CHive::ListMounts(const char* mountRoot, std::vector<std::string>& names)
{
    std::lock_guard lock(m_lock);
    CStatement s(m_statements[S_LIST_MOUNTS]);
    BindText(s, 1, mountRoot);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW)
        names.push_back(Column(s, 0));
    return rc == SQLITE_DONE ? ERROR_SUCCESS : Fail(rc);
}

LONG CHive::AddMount(const char* mountRoot, std::string_view name, const std::string& file)
{
    std::lock_guard lock(m_lock);
    DropCache();
    if (m_readOnly)
        return ERROR_ACCESS_DENIED;
    CStatement s(m_statements[S_ADD_MOUNT]);
    BindText(s, 1, mountRoot);
    BindText(s, 2, CaseFold(name));
    BindText(s, 3, name);
    BindText(s, 4, file);
    const int rc = sqlite3_step(s);
    if ((rc & 0xFF) == SQLITE_CONSTRAINT)
        return ERROR_ALREADY_EXISTS;
    return rc == SQLITE_DONE ? ERROR_SUCCESS : Fail(rc);
}

LONG CHive::RemoveMount(const char* mountRoot, const std::string& fold, std::string& file)
{
    std::lock_guard lock(m_lock);
    DropCache();
    if (m_readOnly)
        return ERROR_ACCESS_DENIED;
    CStatement s(m_statements[S_REMOVE_MOUNT]);
    BindText(s, 1, mountRoot);
    BindText(s, 2, fold);
    int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE)
        return ERROR_FILE_NOT_FOUND;
    if (rc != SQLITE_ROW)
        return Fail(rc);
    file = Column(s, 0);
    return Exec(s);
}

// One write transaction on an existing key: ERROR_KEY_DELETED when it is gone, nothing
// changed unless body succeeds.
template <class Body> LONG CHive::WriteOnKey(KeyId key, Body&& body)
{
    std::lock_guard lock(m_lock);
    if (m_readOnly)
        return ERROR_ACCESS_DENIED;
    LONG rc = Begin();
    if (rc != ERROR_SUCCESS)
        return rc;
    if ((rc = KeyExists(key)) == ERROR_SUCCESS)
        rc = body();
    if (rc != ERROR_SUCCESS)
    {
        Rollback();
        return rc;
    }
    return Commit();
}

LONG CHive::CreateKeys(KeyId base, const std::string& basePath,
                       const std::vector<std::string_view>& names, const SKeyCreation& how,
                       SKeyRow& row, bool& created)
{
    KeyId parent = base;
    std::string sd;
    created = false;
    const LONG rc = WriteOnKey(
        base,
        [&]
        {
            {
                CStatement get(m_statements[S_GET_DESCRIPTOR]);
                sqlite3_bind_int64(get, 1, base);
                if (const int r = sqlite3_step(get); r != SQLITE_ROW)
                    return Fail(r);
                sd = Column(get, 0);
            }
            std::string path = basePath;
            for (const std::string_view name : names)
            {
                const std::string fold = CaseFold(name);
                path = path.empty() ? fold : path + '\\' + fold;
                CStatement find(m_statements[S_FIND_KEY]);
                BindText(find, 1, path);
                int r = sqlite3_step(find);
                if (r == SQLITE_ROW)
                {
                    parent = sqlite3_column_int64(find, 0);
                    sd = Column(find, 1);
                    created = false;
                    continue;
                }
                if (r != SQLITE_DONE)
                    return Fail(r);
                const std::basic_string_view<BYTE> parentSd(
                    reinterpret_cast<const BYTE*>(sd.data()), sd.size());
                if (how.mayCreate && !how.mayCreate(parentSd))
                    return LONG(ERROR_ACCESS_DENIED);
                std::string childSd;
                SSecurityDescriptor parentDescriptor, child;
                if (!sd.empty() &&
                    ParseSecurityDescriptor(parentSd.data(), parentSd.size(), parentDescriptor) &&
                    InheritDescriptor(parentDescriptor, how.creatorSid, child))
                {
                    const auto bytes = BuildSecurityDescriptor(child);
                    childSd.assign(bytes.begin(), bytes.end());
                }
                CStatement insert(m_statements[S_INSERT_KEY]);
                sqlite3_bind_int64(insert, 1, parent);
                BindText(insert, 2, name);
                BindText(insert, 3, fold);
                BindText(insert, 4, path);
                if (!childSd.empty())
                    sqlite3_bind_blob(insert, 5, childSd.data(), static_cast<int>(childSd.size()),
                                      SQLITE_STATIC);
                if ((r = sqlite3_step(insert)) != SQLITE_DONE)
                    return Fail(r);
                parent = sqlite3_last_insert_rowid(m_db);
                sd = childSd;
                created = true;
            }
            return LONG(ERROR_SUCCESS);
        });
    if (rc != ERROR_SUCCESS)
        return rc;
    row.id = parent;
    row.descriptor.assign(sd.begin(), sd.end());
    return ERROR_SUCCESS;
}

LONG CHive::GetDescriptor(KeyId key, std::basic_string<BYTE>& descriptor)
{
    std::lock_guard lock(m_lock);
    CStatement s(m_statements[S_GET_DESCRIPTOR]);
    sqlite3_bind_int64(s, 1, key);
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE)
        return ERROR_KEY_DELETED;
    if (rc != SQLITE_ROW)
        return Fail(rc);
    const std::string sd = Column(s, 0);
    descriptor.assign(sd.begin(), sd.end());
    return ERROR_SUCCESS;
}

LONG CHive::SetDescriptor(KeyId key, std::basic_string_view<BYTE> descriptor)
{
    return WriteOnKey(key,
                      [&]
                      {
                          CStatement s(m_statements[S_SET_DESCRIPTOR]);
                          sqlite3_bind_int64(s, 1, key);
                          if (!descriptor.empty())
                              sqlite3_bind_blob(s, 2, descriptor.data(),
                                                static_cast<int>(descriptor.size()), SQLITE_STATIC);
                          return Exec(s);
                      });
}

LONG CHive::DeleteKey(KeyId key)
{
    if (key == HIVE_ROOT_KEY)
        return ERROR_ACCESS_DENIED;
    return WriteOnKey(key,
                      [&]
                      {
                          {
                              CStatement count(m_statements[S_CHILD_COUNT]);
                              sqlite3_bind_int64(count, 1, key);
                              const int r = sqlite3_step(count);
                              if (r != SQLITE_ROW)
                                  return Fail(r);
                              // Only leaf keys may go, as on Windows.
                              if (sqlite3_column_int64(count, 0) != 0)
                                  return LONG(ERROR_ACCESS_DENIED);
                          }
                          for (EStatement which : {S_DELETE_KEY_VALUES, S_DELETE_KEY})
                          {
                              CStatement s(m_statements[which]);
                              sqlite3_bind_int64(s, 1, key);
                              if (const LONG rc = Exec(s); rc != ERROR_SUCCESS)
                                  return rc;
                          }
                          return LONG(ERROR_SUCCESS);
                      });
}

LONG CHive::QueryValue(KeyId key, const std::string& fold, DWORD& type, std::string& data)
{
    std::lock_guard lock(m_lock);
    const bool cached = CacheCurrent();
    const std::string cacheKey = std::to_string(key) + '\x01' + fold;
    if (cached)
        if (const auto it = m_valueCache.find(cacheKey); it != m_valueCache.end())
        {
            type = it->second.type;
            data = it->second.data;
            return it->second.rc;
        }
    LONG result = ERROR_SUCCESS;
    {
        CStatement s(m_statements[S_QUERY_VALUE]);
        sqlite3_bind_int64(s, 1, key);
        BindText(s, 2, fold);
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_ROW)
        {
            type = static_cast<DWORD>(sqlite3_column_int64(s, 0));
            data = Column(s, 1);
        }
        else if (rc != SQLITE_DONE)
            return Fail(rc);
        else
            result = ERROR_FILE_NOT_FOUND;
    }
    if (result != ERROR_SUCCESS)
    {
        const LONG rc = KeyExists(key);
        if (rc != ERROR_SUCCESS && rc != ERROR_KEY_DELETED)
            return rc;
        result = rc == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : rc;
        type = REG_NONE;
        data.clear();
    }
    if (cached)
        Remember(m_valueCache, cacheKey, SCachedValue{result, type, data});
    return result;
}

LONG CHive::SetValue(KeyId key, std::string_view name, DWORD type, const BYTE* data, DWORD size)
{
    return WriteOnKey(key,
                      [&]
                      {
                          CStatement s(m_statements[S_SET_VALUE]);
                          sqlite3_bind_int64(s, 1, key);
                          BindText(s, 2, name);
                          BindText(s, 3, CaseFold(name));
                          sqlite3_bind_int64(s, 4, type);
                          if (size)
                              sqlite3_bind_blob(s, 5, data, static_cast<int>(size), SQLITE_STATIC);
                          else
                              sqlite3_bind_zeroblob(s, 5, 0);
                          return Exec(s);
                      });
}

LONG CHive::DeleteValue(KeyId key, const std::string& fold)
{
    return WriteOnKey(key,
                      [&]
                      {
                          CStatement s(m_statements[S_DELETE_VALUE]);
                          sqlite3_bind_int64(s, 1, key);
                          BindText(s, 2, fold);
                          const LONG rc = Exec(s);
                          return rc == ERROR_SUCCESS && sqlite3_changes(m_db) == 0
                                     ? LONG(ERROR_FILE_NOT_FOUND)
                                     : rc;
                      });
}

// The index-th row of a listing statement of a key; ERROR_NO_MORE_ITEMS past its end.
template <class Take> LONG CHive::StepIndexed(int statement, KeyId key, DWORD index, Take&& take)
{
    std::lock_guard lock(m_lock);
    {
        CStatement s(m_statements[statement]);
        sqlite3_bind_int64(s, 1, key);
        sqlite3_bind_int64(s, 2, index);
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_ROW)
        {
            take(static_cast<sqlite3_stmt*>(s));
            return ERROR_SUCCESS;
        }
        if (rc != SQLITE_DONE)
            return Fail(rc);
    }
    const LONG rc = KeyExists(key);
    return rc == ERROR_SUCCESS ? ERROR_NO_MORE_ITEMS : rc;
}

LONG CHive::EnumKey(KeyId key, DWORD index, std::string& name)
{
    return StepIndexed(S_ENUM_KEY, key, index, [&](sqlite3_stmt* s) { name = Column(s, 0); });
}

LONG CHive::EnumValue(KeyId key, DWORD index, SRegValue& value)
{
    return StepIndexed(S_ENUM_VALUE, key, index,
                       [&](sqlite3_stmt* s)
                       {
                           value.name = Column(s, 0);
                           value.type = static_cast<DWORD>(sqlite3_column_int64(s, 1));
                           value.data = Column(s, 2);
                       });
}

LONG CHive::ListKeys(KeyId key, std::vector<std::string>& names)
{
    std::lock_guard lock(m_lock);
    names.clear();
    {
        CStatement s(m_statements[S_LIST_KEYS]);
        sqlite3_bind_int64(s, 1, key);
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW)
            names.push_back(Column(s, 0));
        if (rc != SQLITE_DONE)
            return Fail(rc);
    }
    return names.empty() ? KeyExists(key) : ERROR_SUCCESS;
}

LONG CHive::ListValues(KeyId key, std::vector<SRegValue>& values)
{
    std::lock_guard lock(m_lock);
    values.clear();
    {
        CStatement s(m_statements[S_LIST_VALUES]);
        sqlite3_bind_int64(s, 1, key);
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW)
            values.push_back(
                {Column(s, 0), static_cast<DWORD>(sqlite3_column_int64(s, 1)), Column(s, 2)});
        if (rc != SQLITE_DONE)
            return Fail(rc);
    }
    return values.empty() ? KeyExists(key) : ERROR_SUCCESS;
}
