// A hive's file: where hives live, the schema, opening and preparing the database, its
// transactions and the process's one connection per file (renewed after fork()).
#include "platform/registry/Hive.h"

#include "platform/registry/HiveStatement.h"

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

// Every statement can be run again (IF NOT EXISTS, OR IGNORE), so two processes that both find an
// unfilled file may both run the script. On a file it runs in one transaction, so a user_version
// other than 0 means that the tables and the root row, id 1, are there too.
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

// In the order of EStatement, which indexes the prepared copies; Prepare() checks only the count,
// so two swapped entries would go unnoticed and run the wrong SQL. Writing an existing value takes
// the ON CONFLICT branch, which changes type and data alone: the row keeps its id, and so its
// place in creation order, and the name it was first given.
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
// Guards g_cache, g_cacheGeneration and g_abandoned. Get() holds it while opening too, so two
// threads asking for one path end up with the same connection.
std::mutex g_cacheLock;
std::map<std::string, std::shared_ptr<CHive>> g_cache;
unsigned g_cacheGeneration = 0;
// Connections inherited over fork are never used or closed again (closing could drop
// locks the parent still relies on); they stay reachable here.
std::vector<std::shared_ptr<CHive>> g_abandoned;

// The first handler takes the lock before the process is copied, so no other thread can be halfway
// through changing the map at that moment. Parent and child each release their copy; the child
// also raises the generation, which makes inherited hives fail Current() and the next Get() set
// them aside.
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

// A steady clock, so that setting the system time neither cuts a wait short nor prolongs it.
std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// "a/b.db" gives "a"; a bare "b.db" gives ".", the working folder.
std::string FolderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}
} // namespace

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

// One folder per SID, since SQLite puts the rollback journal beside the database and its writer
// must be able to create files there.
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
    // mkdir() applies the umask: with 022 the mode would end as 01755 and users could not add
    // their folders. Only the process that made the folder sets the mode again.
    if (mkdir(users.c_str(), 01777) == 0)
        chmod(users.c_str(), 01777);
}

CHive::~CHive()
{
    // Statements go before the connection, which would otherwise linger until the last of them is
    // finalized. Entries never prepared are null, which finalize accepts, so a hive whose Open()
    // failed midway is cleaned up here as well.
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

// SQLite calls this each time it finds the file locked, with count starting at 0 for every new
// wait; that first call starts the clock. Returning 0 gives up, and the caller gets SQLITE_BUSY,
// which Fail() turns into ERROR_BUSY; returning 1 tries again.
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
    // The low byte is the primary code, so extended codes fall into the same cases: 517
    // (SQLITE_BUSY_SNAPSHOT) & 0xFF is 5, SQLITE_BUSY.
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

// BEGIN IMMEDIATE takes the write lock at once, so waiting for another writer happens here, before
// anything was read or changed. When it fails, no transaction is open.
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
        // The inner scope resets the COMMIT statement before Rollback() runs its own. A failed
        // commit can leave the transaction open, and the write lock with it, so it has to be ended
        // here.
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
    // SQLite ends the transaction itself after some errors, such as a full disk; a ROLLBACK would
    // then only fail. Autocommit being on again tells that case.
    if (!sqlite3_get_autocommit(m_db))
    {
        CStatement s(m_statements[S_ROLLBACK]);
        Exec(s);
    }
}

// Checks or makes the folder (user hives only), then the file, connects, fills an empty database
// and prepares the statements. On failure the object may be half set up; Get() drops it and the
// destructor releases what was opened.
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
        // lstat() does not follow a symbolic link, so a link in the folder's place fails the
        // S_ISDIR test below.
        if (lstat(folder.c_str(), &st) != 0)
        {
            if (errno != ENOENT)
                return Win32ErrorFromErrno(errno);
            if (!create)
                return ERROR_FILE_NOT_FOUND;
            EnsureRegistryFolders();
            // EEXIST means another process made the folder in the meantime; the checks below then
            // judge it like any existing one.
            if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
                return Win32ErrorFromErrno(errno);
            if (me != m_owner.owner && chown(folder.c_str(), m_owner.owner, -1) != 0)
                return Win32ErrorFromErrno(errno);
            if (lstat(folder.c_str(), &st) != 0)
                return Win32ErrorFromErrno(errno);
        }
        // Mode 0755 passes, 0775 does not: 0775 & 022 is 020, write access for the group. A folder
        // owned by root is accepted as well.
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
            // O_EXCL lets exactly one process make the file, and only that one sets mode and
            // owner. The others get EEXIST and go on with the file they find.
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
                    // Left in place, the file would keep the wrong owner and be taken for an
                    // existing hive next time.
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
        // Get() compares these with the path's current file to notice that it was replaced.
        m_dev = st.st_dev;
        m_ino = st.st_ino;
        // AT_EACCESS asks for the effective user, whom open() goes by too; plain access() would
        // ask for the real one.
        m_readOnly = faccessat(AT_FDCWD, m_path.c_str(), W_OK, AT_EACCESS) != 0;
        // No SQLITE_OPEN_CREATE: a file that vanished since the check is an error, not a new
        // database with default mode. NOMUTEX leaves it to the hive's own mutex to keep threads
        // apart.
        const int flags = (m_readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                          SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX;
        const int rc = sqlite3_open_v2(m_path.c_str(), &m_db, flags, nullptr);
        // Even a failed open normally leaves a handle in m_db; Fail() reads the system error from
        // it and the destructor closes it.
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
                // The in-memory database below reuses m_db, and m_file pointed into the connection
                // just closed. As a placeholder never matches an existing file in Get(), the next
                // Get() looks at the file again.
                m_db = nullptr;
                m_file = nullptr;
                m_placeholder = true;
            }
            else
            {
                // Another process may have seen version 0 as well; it waits at BEGIN IMMEDIATE and
                // then finds everything made.
                const std::string script = std::string("BEGIN IMMEDIATE;") + SCHEMA + "COMMIT;";
                const int r = sqlite3_exec(m_db, script.c_str(), nullptr, nullptr, nullptr);
                if (r != SQLITE_OK)
                {
                    // sqlite3_exec() stops at the first error, which can leave the transaction
                    // open.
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
        // The flag is for the hive's users; the database itself is opened writable because the
        // schema has to be put into it.
        m_readOnly = true;
        if (sqlite3_open_v2(":memory:", &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK ||
            sqlite3_exec(m_db, SCHEMA, nullptr, nullptr, nullptr) != SQLITE_OK)
            return ERROR_REGISTRY_IO_FAILED;
    }
    return Prepare();
}

// Must follow the schema, since preparing a statement fails when its tables are missing.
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
        // Moved rather than dropped: clearing the map with the last reference in it would run the
        // destructor and close the parent's connection.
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
        // Same device and inode means the same file. A placeholder is not reused once a file
        // exists, nor, below, when the caller wants the file made.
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
        // Erasing only gives up the map's reference; a caller still holding the hive keeps its
        // connection open.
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
    // Only a fully opened hive is stored, so a failed attempt is repeated by the next call. This
    // also replaces the entry of a file that was exchanged.
    g_cache[path] = hive;
    return hive;
}

void CHive::Forget(const std::string& path)
{
    std::lock_guard lock(g_cacheLock);
    g_cache.erase(path);
}
