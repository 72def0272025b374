/*
 * Stores a registry tree in one SQLite database: keys with their security descriptors, values, and
 * the files of hives mounted under a root. Lookups of keys and values first ask a cache that is
 * tied to the database file's change counter, then run a prepared statement and keep the answer.
 * Changes to keys and values go through WriteOnKey, which wraps them in a transaction and checks
 * that the key still exists. The public operations take m_lock; KeyExists and the cache helpers
 * take no lock and rely on their caller holding it.
 */
#include "platform/registry/Hive.h"

#include "platform/registry/HiveStatement.h"
#include "platform/registry/SecurityDescriptor.h"

#include "platform/base/Errors.h"
#include "platform/base/Strings.h"

#include <sqlite3.h>

namespace
{
// SQLite gives a null pointer for NULL and for a zero-length blob, so both become an empty string.
// The blob is fetched before its size, the order SQLite asks for.
std::string Column(sqlite3_stmt* s, int i)
{
    const auto* p = static_cast<const char*>(sqlite3_column_blob(s, i));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s, i))) : std::string();
}

void BindText(sqlite3_stmt* s, int i, std::string_view text)
{
    // SQLITE_TRANSIENT makes SQLite copy the text. Callers pass temporaries such as
    // CaseFold(name), which are gone before the statement is stepped.
    sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}
} // namespace

// The read cache. Every committed write of a rollback-journal database raises the change
// counter in the file's header (offset 24), and a write changes the file only while it
// holds the exclusive lock. So an answer read while the counter had the value C is still
// the database's answer as long as the file shows C: reading those 4 bytes is far cheaper
// than the locks of a read transaction. An answer is kept only when the counter was the
// same before and after it was read.
bool CHive::ReadChangeCounter(std::uint32_t& counter)
{
    // Without an open file and its methods there is no counter, and callers work uncached.
    if (!m_file || !m_file->pMethods)
        return false;
    unsigned char b[4];
    // A file too short to hold the header gives a short-read error, which counts as no counter.
    if (m_file->pMethods->xRead(m_file, b, sizeof(b), 24) != SQLITE_OK)
        return false;
    // The header is big-endian: bytes 0, 0, 1, 2 give 258.
    counter = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) |
              (std::uint32_t(b[2]) << 8) | b[3];
    return true;
}

// Makes the cache fit the file before a lookup, and returns whether it may be used at all. If the
// cache was filled at counter 7 and the file now shows 8, both maps are emptied and the cache
// starts again at 8.
bool CHive::CacheCurrent()
{
    std::uint32_t counter = 0;
    if (!ReadChangeCounter(counter))
    {
        // With the counter unknown, nothing kept earlier can be trusted to match the file.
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

// The second half of the check, made after an answer was read. Unlike CacheCurrent it changes
// nothing: a moved counter only means that this answer is not kept, and the next lookup empties
// the maps.
bool CHive::CacheStillCurrent()
{
    std::uint32_t counter = 0;
    return m_cacheValid && ReadChangeCounter(counter) && counter == m_cacheCounter;
}

void CHive::DropCache()
{
    m_keyCache.clear();
    m_valueCache.clear();
    // Also stops Remember from storing anything until CacheCurrent has recorded a counter again.
    m_cacheValid = false;
}

template <class Map, class Entry>
void CHive::Remember(Map& map, const std::string& key, Entry&& entry)
{
    // A write between CacheCurrent and here may have come before or after the answer was read, so
    // the answer cannot be assigned to either counter.
    if (!CacheStillCurrent())
        return;
    // Bounds the memory: at 4096 entries the whole map is emptied, with no record of which entries
    // were used last.
    if (map.size() >= 4096)
        map.clear();
    map.insert_or_assign(key, std::forward<Entry>(entry));
}

// Lets callers tell a missing row from a missing key: ERROR_SUCCESS when the key is there,
// ERROR_KEY_DELETED when it is gone, otherwise the database's error.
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
    // The leading k keeps these entries apart from those of FindKeyOrMount, which share m_keyCache
    // and start with m.
    const std::string cacheKey = "k\x01" + foldedPath;
    if (cached)
        if (const auto it = m_keyCache.find(cacheKey); it != m_keyCache.end())
        {
            row = it->second.row;
            // A cached "not found" is answered from here too, without touching the database.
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
    // The \x01 between the parts keeps them distinct: "ab" with "c" and "a" with "bc" give
    // different entries.
    const std::string cacheKey =
        std::string("m\x01") + mountRoot + '\x01' + firstFold + '\x01' + foldedPath;
    if (cached)
        if (const auto it = m_keyCache.find(cacheKey); it != m_keyCache.end())
        {
            row = it->second.row;
            mountFile = it->second.mountFile;
            return it->second.rc;
        }
    // The caller tells the two outcomes apart by mountFile: empty on success means that row holds
    // a key of this hive.
    mountFile.clear();
    LONG result = ERROR_FILE_NOT_FOUND;
    {
        CStatement s(m_statements[S_FIND_KEY_OR_MOUNT]);
        BindText(s, 1, foldedPath);
        BindText(s, 2, mountRoot);
        BindText(s, 3, firstFold);
        int rc;
        // A key's row does not end the loop, because a mount row may still follow and takes
        // precedence whatever the order.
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
        // SQLITE_ROW is left over from the break on a mount and is no failure.
        if (rc != SQLITE_DONE && rc != SQLITE_ROW)
            return Fail(rc);
    }
    if (cached)
        Remember(m_keyCache, cacheKey, SCachedKey{result, row, mountFile});
    return result;
}

// Asks the database each time, without the cache; file is changed only on success.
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
    // Names are appended; what the list held before stays in it.
    while ((rc = sqlite3_step(s)) == SQLITE_ROW)
        names.push_back(Column(s, 0));
    return rc == SQLITE_DONE ? ERROR_SUCCESS : Fail(rc);
}

LONG CHive::AddMount(const char* mountRoot, std::string_view name, const std::string& file)
{
    std::lock_guard lock(m_lock);
    // Mounts are part of the answers FindKeyOrMount has cached, so the cache goes before the table
    // changes.
    DropCache();
    if (m_readOnly)
        return ERROR_ACCESS_DENIED;
    CStatement s(m_statements[S_ADD_MOUNT]);
    BindText(s, 1, mountRoot);
    BindText(s, 2, CaseFold(name));
    BindText(s, 3, name);
    BindText(s, 4, file);
    const int rc = sqlite3_step(s);
    // Extended result codes keep the primary code in the low byte: a unique violation, 2067, is 8
    // * 256 + 19, and 19 is SQLITE_CONSTRAINT. Here it means that the name is already mounted
    // under this root.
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
    // Copied before the statement is run on, since a column's bytes are valid only until the next
    // step.
    file = Column(s, 0);
    return Exec(s);
}

// One write transaction on an existing key: ERROR_KEY_DELETED when it is gone, nothing
// changed unless body succeeds.
template <class Body> LONG CHive::WriteOnKey(KeyId key, Body&& body)
{
    std::lock_guard lock(m_lock);
    // Refused before a transaction is begun, so there is nothing to roll back.
    if (m_readOnly)
        return ERROR_ACCESS_DENIED;
    LONG rc = Begin();
    if (rc != ERROR_SUCCESS)
        return rc;
    // Checked inside the transaction, so no other program can delete the key between the check and
    // body. body runs with m_lock held.
    if ((rc = KeyExists(key)) == ERROR_SUCCESS)
        rc = body();
    // Covers a deleted key and an error from body alike; whatever body had already written is
    // undone.
    if (rc != ERROR_SUCCESS)
    {
        Rollback();
        return rc;
    }
    return Commit();
}

// Walks down from base one name at a time, opening a key that exists and inserting one that does
// not, all in one transaction. parent, sd and path describe the key reached so far. A failure at
// any level removes the keys made above it in this call; with no names, row is base itself.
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
                // The full folded path is the lookup key. From the root's empty path, folded names
                // a and b give "a" and then "a\b", with no leading separator.
                path = path.empty() ? fold : path + '\\' + fold;
                CStatement find(m_statements[S_FIND_KEY]);
                BindText(find, 1, path);
                int r = sqlite3_step(find);
                if (r == SQLITE_ROW)
                {
                    parent = sqlite3_column_int64(find, 0);
                    sd = Column(find, 1);
                    // created thus speaks of the last name only, not of the levels passed on the
                    // way.
                    created = false;
                    continue;
                }
                if (r != SQLITE_DONE)
                    return Fail(r);
                // A view into sd, valid until sd is replaced at the end of this round.
                const std::basic_string_view<BYTE> parentSd(
                    reinterpret_cast<const BYTE*>(sd.data()), sd.size());
                // The right to create is asked of the direct parent, which may be a key inserted
                // in the round before. It is not asked for keys that already exist.
                if (how.mayCreate && !how.mayCreate(parentSd))
                    return LONG(ERROR_ACCESS_DENIED);
                std::string childSd;
                SSecurityDescriptor parentDescriptor, child;
                // A parent without a descriptor, or with one that cannot be parsed or inherited
                // from, leaves childSd empty, and parameter 5 is then not bound.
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
                // SQLITE_STATIC makes no copy; childSd is declared before insert and so outlives
                // it.
                if (!childSd.empty())
                    sqlite3_bind_blob(insert, 5, childSd.data(), static_cast<int>(childSd.size()),
                                      SQLITE_STATIC);
                if ((r = sqlite3_step(insert)) != SQLITE_DONE)
                    return Fail(r);
                // Read straight after the insert, as the next insert on this connection replaces
                // it. The new key becomes the parent for the following name.
                parent = sqlite3_last_insert_rowid(m_db);
                sd = childSd;
                created = true;
            }
            return LONG(ERROR_SUCCESS);
        });
    if (rc != ERROR_SUCCESS)
        return rc;
    // Filled only after the commit, so a failed call leaves row as it was.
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
    // No row means the key is gone. A key without a descriptor does have a row and gives an empty
    // one.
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
                          // The caller's bytes are bound without a copy, which holds because Exec
                          // runs before this call returns.
                          if (!descriptor.empty())
                              sqlite3_bind_blob(s, 2, descriptor.data(),
                                                static_cast<int>(descriptor.size()), SQLITE_STATIC);
                          return Exec(s);
                      });
}

LONG CHive::DeleteKey(KeyId key)
{
    // The root is refused before any transaction, even when it has no children.
    if (key == HIVE_ROOT_KEY)
        return ERROR_ACCESS_DENIED;
    return WriteOnKey(key,
                      [&]
                      {
                          {
                              // Counted in the transaction that deletes, so no child can be added
                              // between the count and the delete.
                              CStatement count(m_statements[S_CHILD_COUNT]);
                              sqlite3_bind_int64(count, 1, key);
                              const int r = sqlite3_step(count);
                              if (r != SQLITE_ROW)
                                  return Fail(r);
                              // Only leaf keys may go, as on Windows.
                              if (sqlite3_column_int64(count, 0) != 0)
                                  return LONG(ERROR_ACCESS_DENIED);
                          }
                          // The values go together with their key: if either statement fails,
                          // WriteOnKey rolls back both.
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
    // The id is all digits, so the first \x01 ends it: id 1 with name "23" and id 12 with name "3"
    // stay apart.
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
    // No row can mean a missing value or a missing key. KeyExists decides: ERROR_FILE_NOT_FOUND
    // when the key is there, ERROR_KEY_DELETED when it is not.
    if (result != ERROR_SUCCESS)
    {
        const LONG rc = KeyExists(key);
        if (rc != ERROR_SUCCESS && rc != ERROR_KEY_DELETED)
            return rc;
        result = rc == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : rc;
        // Clears what the caller passed in, so that neither the caller nor the cache entry keeps
        // old contents under a failed result.
        type = REG_NONE;
        data.clear();
    }
    // Both kinds of "not found" are kept as well. The counter check in Remember spans the two
    // statements, so a write between them keeps the combined answer out of the cache.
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
                          // The name is stored twice: as given, for listings, and folded, for
                          // lookups that ignore case.
                          BindText(s, 2, name);
                          BindText(s, 3, CaseFold(name));
                          // Bound as 64 bits because a DWORD above 2147483647 does not fit
                          // SQLite's 32-bit int.
                          sqlite3_bind_int64(s, 4, type);
                          // Binding a null pointer as a blob would store NULL. The zero-length
                          // blob records empty data as data, and data may be null when size is 0.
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
                          // A DELETE that matches no row still succeeds in SQLite, so the number
                          // of changed rows tells whether the value was there. The error returned
                          // here makes WriteOnKey roll back.
                          return rc == ERROR_SUCCESS && sqlite3_changes(m_db) == 0
                                     ? LONG(ERROR_FILE_NOT_FOUND)
                                     : rc;
                      });
}

// The index-th row of a listing statement of a key; ERROR_NO_MORE_ITEMS past its end.
template <class Take> LONG CHive::StepIndexed(int statement, KeyId key, DWORD index, Take&& take)
{
    // Each call runs the listing afresh and keeps no position, so a caller that changes the key
    // while enumerating may skip or repeat entries.
    std::lock_guard lock(m_lock);
    {
        CStatement s(m_statements[statement]);
        sqlite3_bind_int64(s, 1, key);
        sqlite3_bind_int64(s, 2, index);
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_ROW)
        {
            // take must copy what it needs, because the columns are valid only while the statement
            // stands on this row.
            take(static_cast<sqlite3_stmt*>(s));
            return ERROR_SUCCESS;
        }
        if (rc != SQLITE_DONE)
            return Fail(rc);
    }
    // No row means either that the index is past the end or that the key is gone; only the first
    // may end an enumeration normally.
    const LONG rc = KeyExists(key);
    return rc == ERROR_SUCCESS ? ERROR_NO_MORE_ITEMS : rc;
}

LONG CHive::EnumKey(KeyId key, DWORD index, std::string& name)
{
    return StepIndexed(S_ENUM_KEY, key, index, [&](sqlite3_stmt* s) { name = Column(s, 0); });
}

// value is filled only when a row was found; on an error or at the end it keeps its former
// contents.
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

// Reads all names with one statement, so writes by other programs cannot shift the list midway as
// they can between EnumKey calls.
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
        // The names read before the failure stay in the list, so it counts only on success.
        if (rc != SQLITE_DONE)
            return Fail(rc);
    }
    // Only an empty list needs the second look: a key with no subkeys gives ERROR_SUCCESS, a
    // deleted one ERROR_KEY_DELETED.
    return names.empty() ? KeyExists(key) : ERROR_SUCCESS;
}

// The counterpart of ListKeys for values, with the same single pass and the same check when
// nothing was found.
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
