// One hive file: a SQLite database with one connection per process (shared by all the
// process's threads under a mutex) and its prepared statements. Keys are rows with their
// folded full path, values rows in creation order. All functions return Win32 codes.
#pragma once

#include "platform/registry/KeyAccess.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_file;
struct sqlite3_stmt;

using KeyId = std::int64_t;
constexpr KeyId HIVE_ROOT_KEY = 1;

// Where HKEY_USERS and HKEY_LOCAL_MACHINE mounts are recorded (the mounts table of HKLM).
constexpr const char* MOUNT_ROOT_HKLM = "HKLM";
constexpr const char* MOUNT_ROOT_HKU = "HKU";

struct SRegValue
{
    std::string name;
    DWORD type = REG_NONE;
    std::string data;
};

// A key row as a lookup finds it.
struct SKeyRow
{
    KeyId id = 0;
    std::basic_string<BYTE> descriptor; // reserved for per-key security descriptors
};

// How new keys are made: whether the caller may create a subkey below a key with the
// given stored descriptor (empty: none), and who owns what a new key inherits.
struct SKeyCreation
{
    std::function<bool(std::basic_string_view<BYTE> parentDescriptor)> mayCreate;
    std::string creatorSid;
};

class CHive
{
  public:
    ~CHive();
    CHive(const CHive&) = delete;
    CHive& operator=(const CHive&) = delete;

    const std::string& Path() const { return m_path; }
    const SHiveOwner& Owner() const { return m_owner; }
    bool ReadOnly() const { return m_readOnly; }

    // The key at a folded path ("" is the hive's root); ERROR_FILE_NOT_FOUND when missing.
    LONG FindKey(const std::string& foldedPath, SKeyRow& row);
    // The same, or the hive file mounted at mountRoot\firstFold when there is one.
    LONG FindKeyOrMount(const std::string& foldedPath, const char* mountRoot,
                        const std::string& firstFold, SKeyRow& row, std::string& mountFile);
    LONG FindMount(const char* mountRoot, const std::string& fold, std::string& file);
    LONG ListMounts(const char* mountRoot, std::vector<std::string>& names);
    LONG AddMount(const char* mountRoot, std::string_view name, const std::string& file);
    LONG RemoveMount(const char* mountRoot, const std::string& fold, std::string& file);

    // Creates the missing keys of names below the key at basePath (in one transaction);
    // created tells whether the last one is new. Each new key gets what its parent's
    // descriptor passes on to subkeys.
    LONG CreateKeys(KeyId base, const std::string& basePath,
                    const std::vector<std::string_view>& names, const SKeyCreation& how,
                    SKeyRow& row, bool& created);
    // The key's stored security descriptor as it is now (empty: none of its own).
    LONG GetDescriptor(KeyId key, std::basic_string<BYTE>& descriptor);
    LONG SetDescriptor(KeyId key, std::basic_string_view<BYTE> descriptor);
    // Deletes a key without subkeys, with its values.
    LONG DeleteKey(KeyId key);

    LONG QueryValue(KeyId key, const std::string& fold, DWORD& type, std::string& data);
    LONG SetValue(KeyId key, std::string_view name, DWORD type, const BYTE* data, DWORD size);
    LONG DeleteValue(KeyId key, const std::string& fold);
    // The index-th subkey (case-insensitive order) or value (creation order).
    LONG EnumKey(KeyId key, DWORD index, std::string& name);
    LONG EnumValue(KeyId key, DWORD index, SRegValue& value);
    LONG ListKeys(KeyId key, std::vector<std::string>& names);
    LONG ListValues(KeyId key, std::vector<SRegValue>& values);

    // The connection of this process to a hive file, opened on first use and kept;
    // reopened when the file was replaced or after fork. create: make the file (and its
    // folder) when missing, owned by owner.uid for user hives. A machine hive that does
    // not exist yet and cannot be created reads as an empty hive.
    static std::shared_ptr<CHive> Get(const std::string& path, const SHiveOwner& owner, bool create,
                                      LONG& error);
    // Forgets the process's connection to a file (after unloading it).
    static void Forget(const std::string& path);
    // True when this object is still the process's connection (not stale after fork).
    bool Current() const;

  private:
    class CStatement;
    CHive() = default;
    LONG Open(bool create);
    LONG Prepare();
    LONG KeyExists(KeyId key);
    template <class Body> LONG WriteOnKey(KeyId key, Body&& body);
    template <class Take> LONG StepIndexed(int statement, KeyId key, DWORD index, Take&& take);
    LONG Begin();
    LONG Commit();
    void Rollback();
    LONG Exec(sqlite3_stmt* statement);
    LONG Fail(int rc);
    static int Busy(void* self, int count);

    // Reads are answered from memory while the file's change counter (which every
    // committed write of any process raises) stays the same; see Hive.cpp.
    struct SCachedKey
    {
        LONG rc;
        SKeyRow row;
        std::string mountFile;
    };
    struct SCachedValue
    {
        LONG rc;
        DWORD type;
        std::string data;
    };
    bool ReadChangeCounter(std::uint32_t& counter);
    bool CacheCurrent();
    bool CacheStillCurrent();
    void DropCache();
    template <class Map, class Entry>
    void Remember(Map& map, const std::string& key, Entry&& entry);

    std::mutex m_lock;
    sqlite3* m_db = nullptr;
    std::string m_path;
    SHiveOwner m_owner;
    bool m_readOnly = false;
    bool m_placeholder = false; // an empty in-memory hive standing for a missing file
    dev_t m_dev = 0;
    ino_t m_ino = 0;
    unsigned m_generation = 0;
    std::int64_t m_busySince = 0;
    sqlite3_file* m_file = nullptr; // the database file as the connection has it open
    bool m_cacheValid = false;
    std::uint32_t m_cacheCounter = 0;
    std::unordered_map<std::string, SCachedKey> m_keyCache;     // by lookup
    std::unordered_map<std::string, SCachedValue> m_valueCache; // by key id and name

    enum EStatement
    {
        S_FIND_KEY,
        S_FIND_KEY_OR_MOUNT,
        S_FIND_MOUNT,
        S_LIST_MOUNTS,
        S_ADD_MOUNT,
        S_REMOVE_MOUNT,
        S_KEY_EXISTS,
        S_INSERT_KEY,
        S_CHILD_COUNT,
        S_DELETE_KEY,
        S_DELETE_KEY_VALUES,
        S_ENUM_KEY,
        S_LIST_KEYS,
        S_QUERY_VALUE,
        S_SET_VALUE,
        S_DELETE_VALUE,
        S_ENUM_VALUE,
        S_LIST_VALUES,
        S_GET_DESCRIPTOR,
        S_SET_DESCRIPTOR,
        S_BEGIN,
        S_COMMIT,
        S_ROLLBACK,
        S_COUNT
    };
    sqlite3_stmt* m_statements[S_COUNT] = {};
};

// Hive files of the machine root.
std::string GetRegistryFolder();
std::string GetMachineHivePath();
std::string GetUserHivePath(std::string_view sid);
// Folder of the users' hives: sticky and writable by all, so that each user can make the
// own hive's folder (owner-only) there.
std::string GetUsersHiveFolder();
// Creates the registry folders (root only; others find them made or do without).
void EnsureRegistryFolders();
