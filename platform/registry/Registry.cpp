#include "platform/registry/Registry.h"

#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/process/Accounts.h"
#include "platform/registry/Hive.h"
#include "platform/registry/KeyAccess.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr size_t MAX_KEY_NAME = 255;       // characters of one key name
constexpr size_t MAX_VALUE_NAME = 16383;   // characters of a value name
constexpr REGSAM ALL_ALLOWED = 0x02000000; // MAXIMUM_ALLOWED

using Names = std::vector<std::string_view>;

size_t CodePoints(std::string_view s)
{
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++n)
        DecodeUtf8(s, i);
    return n;
}

// "A\B\C" into its names; one trailing backslash is allowed, empty names are not.
LONG SplitPath(std::string_view path, Names& names)
{
    names.clear();
    if (path.empty())
        return ERROR_SUCCESS;
    if (path.front() == '\\')
        return ERROR_BAD_PATHNAME;
    if (path.back() == '\\')
        path.remove_suffix(1);
    while (true)
    {
        const auto slash = path.find('\\');
        const std::string_view name = path.substr(0, slash);
        if (name.empty())
            return ERROR_BAD_PATHNAME;
        if (name.find('\0') != std::string_view::npos || CodePoints(name) > MAX_KEY_NAME)
            return ERROR_INVALID_PARAMETER;
        names.push_back(name);
        if (slash == std::string_view::npos)
            return ERROR_SUCCESS;
        path.remove_prefix(slash + 1);
    }
}

std::string FoldPath(const Names& names)
{
    std::string path;
    for (const auto name : names)
    {
        if (!path.empty())
            path += '\\';
        path += CaseFold(name);
    }
    return path;
}

bool IsStringType(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// String values are handed out with their terminator even when stored without one.
void Terminate(DWORD type, std::string& data)
{
    if (IsStringType(type) && (data.empty() || data.back() != '\0'))
        data += '\0';
}

// An open key: a key of a hive, the HKEY_USERS root, or a key of the merged classes view.
class CKeyObject
{
  public:
    virtual ~CKeyObject() = default;
    REGSAM Granted() const { return m_granted; }

    // Opens (or with create, creates) the key at names below this one.
    virtual LONG OpenSub(const Names& names, REGSAM sam, bool create,
                         std::shared_ptr<CKeyObject>& out, bool& created) = 0;
    // A new object for this same key with the rights sam.
    virtual LONG Reopen(REGSAM sam, std::shared_ptr<CKeyObject>& out) = 0;
    virtual LONG QueryValue(const std::string& fold, DWORD& type, std::string& data) = 0;
    virtual LONG SetValue(std::string_view name, DWORD type, const BYTE* data, DWORD size) = 0;
    virtual LONG DeleteValue(const std::string& fold) = 0;
    virtual LONG ListKeys(std::vector<std::string>& names) = 0;
    virtual LONG ListValues(std::vector<SRegValue>& values) = 0;
    virtual LONG DeleteSelf() = 0;
    // The key's stored descriptor (empty: none of its own) and the hive it lives in.
    virtual LONG GetSecurity(std::basic_string<BYTE>&, SHiveOwner&) { return ERROR_ACCESS_DENIED; }
    virtual LONG SetSecurity(std::basic_string_view<BYTE>) { return ERROR_ACCESS_DENIED; }
    virtual LONG EnumKey(DWORD index, std::string& name)
    {
        std::vector<std::string> names;
        return Pick(ListKeys(names), names, index, name);
    }
    virtual LONG EnumValue(DWORD index, SRegValue& value)
    {
        std::vector<SRegValue> values;
        return Pick(ListValues(values), values, index, value);
    }

  protected:
    // The index-th item of a listing, as an enumeration gives it.
    template <class T> static LONG Pick(LONG listed, std::vector<T>& items, DWORD index, T& item)
    {
        if (listed != ERROR_SUCCESS)
            return listed;
        if (index >= items.size())
            return ERROR_NO_MORE_ITEMS;
        item = std::move(items[index]);
        return ERROR_SUCCESS;
    }

    REGSAM m_granted = 0;
};

using KeyPtr = std::shared_ptr<CKeyObject>;

void SortNames(std::vector<std::string>& names)
{
    std::vector<std::pair<std::string, std::string>> folded;
    for (auto& n : names)
        folded.emplace_back(CaseFold(n), std::move(n));
    std::sort(folded.begin(), folded.end());
    names.clear();
    for (size_t i = 0; i < folded.size(); ++i)
        if (i == 0 || folded[i].first != folded[i - 1].first)
            names.push_back(std::move(folded[i].second));
}

// A key stored in a hive.
class CHiveKey : public CKeyObject
{
  public:
    CHiveKey(std::shared_ptr<CHive> hive, KeyId id, std::string path,
             std::basic_string<BYTE> descriptor, REGSAM granted, const char* mountRoot)
        : m_hive(std::move(hive)), m_id(id), m_path(std::move(path)),
          m_descriptor(std::move(descriptor)), m_mountRoot(mountRoot)
    {
        m_granted = granted;
    }

    // The root key of a hive, with whatever rights the caller has there.
    static LONG Root(std::shared_ptr<CHive> hive, const char* mountRoot, REGSAM sam, KeyPtr& out)
    {
        SKeyRow row;
        LONG rc = hive->FindKey(std::string(), row);
        if (rc != ERROR_SUCCESS)
            return rc;
        REGSAM granted = 0;
        if ((rc = CheckKeyAccess(GetRegCaller(), hive->Owner(), row.descriptor, sam, granted)) !=
            ERROR_SUCCESS)
            return rc;
        out = std::make_shared<CHiveKey>(std::move(hive), HIVE_ROOT_KEY, std::string(),
                                         std::move(row.descriptor), granted, mountRoot);
        return ERROR_SUCCESS;
    }

    LONG OpenSub(const Names& names, REGSAM sam, bool create, KeyPtr& out, bool& created) override
    {
        created = false;
        CHive* hive = Live();
        if (!hive)
            return m_error;
        const std::string sub = FoldPath(names);
        const std::string path = m_path.empty() ? sub : m_path + '\\' + sub;
        SKeyRow row;
        LONG rc;
        if (m_mountRoot)
        {
            std::string mountFile;
            rc = hive->FindKeyOrMount(path, m_mountRoot, CaseFold(names[0]), row, mountFile);
            if (rc == ERROR_SUCCESS && !mountFile.empty())
                return OpenMounted(mountFile, names, sam, create, out, created);
        }
        else
            rc = hive->FindKey(path, row);
        const SRegCaller caller = GetRegCaller();
        if (rc == ERROR_FILE_NOT_FOUND && create)
        {
            if (!(m_granted & KEY_CREATE_SUB_KEY))
                return ERROR_ACCESS_DENIED;
            SKeyCreation how;
            how.creatorSid = caller.Token().user;
            const SHiveOwner owner = hive->Owner();
            how.mayCreate = [&](std::basic_string_view<BYTE> parent)
            {
                REGSAM parentRights = 0;
                return CheckKeyAccess(caller, owner, parent, KEY_CREATE_SUB_KEY, parentRights) ==
                       ERROR_SUCCESS;
            };
            rc = hive->CreateKeys(m_id, m_path, names, how, row, created);
        }
        if (rc != ERROR_SUCCESS)
            return rc;
        REGSAM granted = 0;
        if ((rc = CheckKeyAccess(caller, hive->Owner(), row.descriptor, sam, granted)) !=
            ERROR_SUCCESS)
            return rc;
        out = std::make_shared<CHiveKey>(m_hive, row.id, path, std::move(row.descriptor), granted,
                                         nullptr);
        return ERROR_SUCCESS;
    }

    LONG Reopen(REGSAM sam, KeyPtr& out) override
    {
        CHive* hive = Live();
        if (!hive)
            return m_error;
        std::basic_string<BYTE> descriptor;
        LONG rc = hive->GetDescriptor(m_id, descriptor);
        if (rc != ERROR_SUCCESS)
            return rc;
        REGSAM granted = 0;
        if ((rc = CheckKeyAccess(GetRegCaller(), hive->Owner(), descriptor, sam, granted)) ==
            ERROR_SUCCESS)
            out = std::make_shared<CHiveKey>(m_hive, m_id, m_path, std::move(descriptor), granted,
                                             m_mountRoot);
        return rc;
    }
    LONG GetSecurity(std::basic_string<BYTE>& descriptor, SHiveOwner& owner) override
    {
        CHive* hive = Live();
        if (!hive)
            return m_error;
        owner = hive->Owner();
        return hive->GetDescriptor(m_id, descriptor);
    }
    LONG SetSecurity(std::basic_string_view<BYTE> descriptor) override
    {
        CHive* hive = Live();
        return hive ? hive->SetDescriptor(m_id, descriptor) : m_error;
    }

    LONG QueryValue(const std::string& fold, DWORD& type, std::string& data) override
    {
        CHive* hive = Live();
        return hive ? hive->QueryValue(m_id, fold, type, data) : m_error;
    }
    LONG SetValue(std::string_view name, DWORD type, const BYTE* data, DWORD size) override
    {
        CHive* hive = Live();
        return hive ? hive->SetValue(m_id, name, type, data, size) : m_error;
    }
    LONG DeleteValue(const std::string& fold) override
    {
        CHive* hive = Live();
        return hive ? hive->DeleteValue(m_id, fold) : m_error;
    }
    LONG ListKeys(std::vector<std::string>& names) override
    {
        CHive* hive = Live();
        if (!hive)
            return m_error;
        LONG rc = hive->ListKeys(m_id, names);
        if (rc == ERROR_SUCCESS && m_mountRoot)
        {
            // Hives loaded here show as subkeys.
            const size_t before = names.size();
            if ((rc = hive->ListMounts(m_mountRoot, names)) == ERROR_SUCCESS &&
                names.size() != before)
                SortNames(names);
        }
        return rc;
    }
    LONG ListValues(std::vector<SRegValue>& values) override
    {
        CHive* hive = Live();
        return hive ? hive->ListValues(m_id, values) : m_error;
    }
    LONG EnumKey(DWORD index, std::string& name) override
    {
        if (m_mountRoot)
            return CKeyObject::EnumKey(index, name);
        CHive* hive = Live();
        return hive ? hive->EnumKey(m_id, index, name) : m_error;
    }
    LONG EnumValue(DWORD index, SRegValue& value) override
    {
        CHive* hive = Live();
        return hive ? hive->EnumValue(m_id, index, value) : m_error;
    }
    LONG DeleteSelf() override
    {
        CHive* hive = Live();
        return hive ? hive->DeleteKey(m_id) : m_error;
    }

  private:
    // The process's connection to the hive; after fork() a fresh one.
    CHive* Live()
    {
        if (!m_hive->Current())
        {
            auto fresh = CHive::Get(m_hive->Path(), m_hive->Owner(), false, m_error);
            if (!fresh)
                return nullptr;
            m_hive = std::move(fresh);
        }
        return m_hive.get();
    }

    LONG OpenMounted(const std::string& file, const Names& names, REGSAM sam, bool create,
                     KeyPtr& out, bool& created)
    {
        LONG rc = ERROR_SUCCESS;
        auto mounted = CHive::Get(file, SHiveOwner{EHiveClass::Machine, 0}, false, rc);
        if (!mounted)
            return rc;
        KeyPtr root;
        if (names.size() == 1)
            return Root(mounted, nullptr, sam, out);
        if ((rc = Root(mounted, nullptr, ALL_ALLOWED, root)) != ERROR_SUCCESS)
            return rc;
        return root->OpenSub(Names(names.begin() + 1, names.end()), sam, create, out, created);
    }

    std::shared_ptr<CHive> m_hive;
    KeyId m_id;
    std::string m_path;
    std::basic_string<BYTE> m_descriptor;
    const char* m_mountRoot; // HKLM's root: hives may be loaded below it
    LONG m_error = ERROR_SUCCESS;
};

LONG MachineHive(std::shared_ptr<CHive>& hive)
{
    LONG rc = ERROR_SUCCESS;
    hive = CHive::Get(GetMachineHivePath(), SHiveOwner{EHiveClass::Machine, 0}, geteuid() == 0, rc);
    return hive ? ERROR_SUCCESS : rc;
}

LONG MachineRoot(REGSAM sam, KeyPtr& out)
{
    std::shared_ptr<CHive> hive;
    const LONG rc = MachineHive(hive);
    return rc == ERROR_SUCCESS ? CHiveKey::Root(std::move(hive), MOUNT_ROOT_HKLM, sam, out) : rc;
}

bool LooksLikeSid(std::string_view name)
{
    return name.size() > 2 && (name[0] == 'S' || name[0] == 's') && name[1] == '-' &&
           name.find_first_not_of("0123456789-", 2) == std::string_view::npos;
}

// HKEY_USERS\<name>: a hive loaded there, or the hive of the user with that SID. A user's
// own hive is made on first use; root may make anybody's.
LONG UserHiveRoot(std::string_view name, REGSAM sam, bool create, KeyPtr& out)
{
    std::shared_ptr<CHive> machine;
    LONG rc = MachineHive(machine);
    if (rc != ERROR_SUCCESS)
        return rc;
    std::string mountFile;
    rc = machine->FindMount(MOUNT_ROOT_HKU, CaseFold(name), mountFile);
    if (rc == ERROR_SUCCESS)
    {
        auto hive = CHive::Get(mountFile, SHiveOwner{EHiveClass::Machine, 0}, false, rc);
        return hive ? CHiveKey::Root(std::move(hive), nullptr, sam, out) : rc;
    }
    if (rc != ERROR_FILE_NOT_FOUND)
        return rc;
    uid_t uid = 0;
    if (!LooksLikeSid(name) || !GetUidFromSid(std::string("S") + std::string(name.substr(1)), uid))
        return ERROR_FILE_NOT_FOUND;
    const uid_t me = geteuid();
    const bool make = uid == me || (create && me == 0);
    auto hive =
        CHive::Get(GetUserHivePath(GetUserSid(uid)), SHiveOwner{EHiveClass::User, uid}, make, rc);
    return hive ? CHiveKey::Root(std::move(hive), nullptr, sam, out) : rc;
}

// HKEY_USERS itself: the users' hives and the hives loaded there; it holds no values.
class CUsersRoot : public CKeyObject
{
  public:
    explicit CUsersRoot(REGSAM granted) { m_granted = granted; }

    LONG OpenSub(const Names& names, REGSAM sam, bool create, KeyPtr& out, bool& created) override
    {
        created = false;
        KeyPtr root;
        LONG rc = UserHiveRoot(names[0], names.size() == 1 ? sam : ALL_ALLOWED, create,
                               names.size() == 1 ? out : root);
        if (rc == ERROR_FILE_NOT_FOUND && create)
            return ERROR_ACCESS_DENIED; // no keys of its own
        if (rc != ERROR_SUCCESS || names.size() == 1)
            return rc;
        return root->OpenSub(Names(names.begin() + 1, names.end()), sam, create, out, created);
    }
    LONG Reopen(REGSAM sam, KeyPtr& out) override
    {
        out = std::make_shared<CUsersRoot>(UsersRights(sam));
        return ERROR_SUCCESS;
    }
    LONG QueryValue(const std::string&, DWORD&, std::string&) override
    {
        return ERROR_FILE_NOT_FOUND;
    }
    LONG SetValue(std::string_view, DWORD, const BYTE*, DWORD) override
    {
        return ERROR_ACCESS_DENIED;
    }
    LONG DeleteValue(const std::string&) override { return ERROR_FILE_NOT_FOUND; }
    LONG ListValues(std::vector<SRegValue>& values) override
    {
        values.clear();
        return ERROR_SUCCESS;
    }
    LONG DeleteSelf() override { return ERROR_ACCESS_DENIED; }
    LONG ListKeys(std::vector<std::string>& names) override
    {
        names.clear();
        std::shared_ptr<CHive> machine;
        LONG rc = MachineHive(machine);
        if (rc != ERROR_SUCCESS || (rc = machine->ListMounts(MOUNT_ROOT_HKU, names)))
            return rc;
        if (DIR* dir = opendir(GetUsersHiveFolder().c_str()))
        {
            while (const dirent* e = readdir(dir))
            {
                struct stat st
                {
                };
                if (LooksLikeSid(e->d_name) && stat(GetUserHivePath(e->d_name).c_str(), &st) == 0)
                    names.push_back(e->d_name);
            }
            closedir(dir);
        }
        SortNames(names);
        return ERROR_SUCCESS;
    }

    static REGSAM UsersRights(REGSAM) { return geteuid() == 0 ? KEY_ALL_ACCESS : KEY_READ; }
};

LONG CurrentUserRoot(REGSAM sam, KeyPtr& out)
{
    return UserHiveRoot(GetCurrentUserSid(), sam, true, out);
}

// A key of HKEY_CLASSES_ROOT: the user's HKCU\Software\Classes key over the machine's
// HKLM\SOFTWARE\Classes key of the same path; either may be missing.
class CClassesKey : public CKeyObject
{
  public:
    CClassesKey(KeyPtr user, KeyPtr machine, std::vector<std::string> names, REGSAM granted)
        : m_user(std::move(user)), m_machine(std::move(machine)), m_names(std::move(names))
    {
        m_granted = granted;
    }

    static LONG Open(const std::vector<std::string>& path, REGSAM sam, bool create, KeyPtr& out,
                     bool& created)
    {
        created = false;
        Names user{"Software", "Classes"}, machine{"SOFTWARE", "Classes"};
        for (const auto& n : path)
        {
            user.push_back(n);
            machine.push_back(n);
        }
        KeyPtr userRoot, machineRoot, userKey, machineKey;
        LONG rc = CurrentUserRoot(ALL_ALLOWED, userRoot);
        if (rc == ERROR_SUCCESS)
            rc = Side(userRoot, user, sam, userKey);
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
            return rc;
        rc = MachineRoot(ALL_ALLOWED, machineRoot);
        if (rc == ERROR_SUCCESS)
            rc = Side(machineRoot, machine, sam, machineKey);
        const LONG machineRc = rc;
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND && !userKey)
            return rc;
        if (!userKey && !machineKey)
        {
            if (path.empty())
            {
                // The view itself exists even while both sides are still missing.
                out = std::make_shared<CClassesKey>(nullptr, nullptr, path, Rights(sam));
                return ERROR_SUCCESS;
            }
            if (!create)
                return machineRc == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : machineRc;
            // New classes go to the machine; a key below one of the user's keys to the user.
            std::vector<std::string> parent(path.begin(), path.end() - 1);
            KeyPtr parentKey;
            const bool toUser = userRoot && !parent.empty() &&
                                Side(userRoot, Prefixed(user, parent.size() + 2), ALL_ALLOWED,
                                     parentKey) == ERROR_SUCCESS;
            KeyPtr& root = toUser ? userRoot : machineRoot;
            if (!root)
                return machineRc;
            if ((rc = root->OpenSub(toUser ? user : machine, sam, true,
                                    toUser ? userKey : machineKey, created)) != ERROR_SUCCESS)
                return rc;
        }
        out = std::make_shared<CClassesKey>(userKey, machineKey, path, Rights(sam));
        return ERROR_SUCCESS;
    }

    LONG OpenSub(const Names& names, REGSAM sam, bool create, KeyPtr& out, bool& created) override
    {
        std::vector<std::string> path = m_names;
        for (const auto n : names)
            path.emplace_back(n);
        return Open(path, sam, create, out, created);
    }
    LONG Reopen(REGSAM sam, KeyPtr& out) override
    {
        bool created = false;
        return Open(m_names, sam, false, out, created);
    }
    LONG QueryValue(const std::string& fold, DWORD& type, std::string& data) override
    {
        LONG rc = ERROR_FILE_NOT_FOUND;
        if (m_user && (rc = m_user->QueryValue(fold, type, data)) != ERROR_FILE_NOT_FOUND)
            return rc;
        return m_machine ? m_machine->QueryValue(fold, type, data) : rc;
    }
    LONG SetValue(std::string_view name, DWORD type, const BYTE* data, DWORD size) override
    {
        if (KeyPtr& side = Writable())
            return side->SetValue(name, type, data, size);
        return ERROR_ACCESS_DENIED;
    }
    LONG DeleteValue(const std::string& fold) override
    {
        LONG rc = ERROR_FILE_NOT_FOUND;
        if (m_user && (rc = m_user->DeleteValue(fold)) != ERROR_FILE_NOT_FOUND)
            return rc;
        return m_machine ? m_machine->DeleteValue(fold) : rc;
    }
    LONG ListKeys(std::vector<std::string>& names) override
    {
        names.clear();
        std::vector<std::string> more;
        LONG rc;
        if (m_user && (rc = m_user->ListKeys(names)) != ERROR_SUCCESS)
            return rc;
        if (m_machine && (rc = m_machine->ListKeys(more)) != ERROR_SUCCESS)
            return rc;
        names.insert(names.end(), more.begin(), more.end());
        SortNames(names);
        return ERROR_SUCCESS;
    }
    LONG ListValues(std::vector<SRegValue>& values) override
    {
        values.clear();
        std::vector<SRegValue> more;
        LONG rc;
        if (m_user && (rc = m_user->ListValues(values)) != ERROR_SUCCESS)
            return rc;
        if (m_machine && (rc = m_machine->ListValues(more)) != ERROR_SUCCESS)
            return rc;
        // The user's values hide the machine's of the same name.
        for (auto& v : more)
            if (std::none_of(values.begin(), values.end(),
                             [&](const SRegValue& u) { return EqualNoCase(u.name, v.name); }))
                values.push_back(std::move(v));
        return ERROR_SUCCESS;
    }
    LONG DeleteSelf() override
    {
        if (m_names.empty())
            return ERROR_ACCESS_DENIED;
        if (KeyPtr& side = Writable())
            return side->DeleteSelf();
        return ERROR_KEY_DELETED;
    }
    LONG GetSecurity(std::basic_string<BYTE>& descriptor, SHiveOwner& owner) override
    {
        if (KeyPtr& side = Writable())
            return side->GetSecurity(descriptor, owner);
        return ERROR_ACCESS_DENIED;
    }
    LONG SetSecurity(std::basic_string_view<BYTE> descriptor) override
    {
        if (KeyPtr& side = Writable())
            return side->SetSecurity(descriptor);
        return ERROR_ACCESS_DENIED;
    }

  private:
    // Each side checks its own rights; the view passes on what was asked.
    static REGSAM Rights(REGSAM sam)
    {
        const REGSAM mapped = MapKeyRights(sam);
        return (mapped & ALL_ALLOWED) ? KEY_ALL_ACCESS : mapped & KEY_ALL_ACCESS;
    }

    static Names Prefixed(const Names& names, size_t count)
    {
        return Names(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(count));
    }

    static LONG Side(const KeyPtr& root, const Names& names, REGSAM sam, KeyPtr& out)
    {
        bool created = false;
        return root->OpenSub(names, sam, false, out, created);
    }

    // Changes go where the key is the user's, else to the machine's key.
    KeyPtr& Writable() { return m_user ? m_user : m_machine; }

    KeyPtr m_user;
    KeyPtr m_machine;
    std::vector<std::string> m_names;
};

LONG ClassesRoot(REGSAM sam, KeyPtr& out)
{
    bool created = false;
    return CClassesKey::Open({}, sam, false, out, created);
}

// Open handles: numbers standing for key objects, checked on every call.
std::mutex g_handleLock;
std::map<std::uintptr_t, KeyPtr> g_handles;
std::uintptr_t g_nextHandle = 0x1000;

const bool g_handleAtFork = []
{
    pthread_atfork([] { g_handleLock.lock(); }, [] { g_handleLock.unlock(); },
                   [] { g_handleLock.unlock(); });
    return true;
}();

HKEY Register(KeyPtr key)
{
    std::lock_guard lock(g_handleLock);
    const std::uintptr_t handle = g_nextHandle;
    g_nextHandle += 4;
    g_handles.emplace(handle, std::move(key));
    return reinterpret_cast<HKEY>(handle);
}

LONG Resolve(HKEY key, KeyPtr& out)
{
    if (key == HKEY_LOCAL_MACHINE)
        return MachineRoot(ALL_ALLOWED, out);
    if (key == HKEY_CURRENT_USER)
        return CurrentUserRoot(ALL_ALLOWED, out);
    if (key == HKEY_CLASSES_ROOT)
        return ClassesRoot(ALL_ALLOWED, out);
    if (key == HKEY_USERS)
    {
        out = std::make_shared<CUsersRoot>(CUsersRoot::UsersRights(ALL_ALLOWED));
        return ERROR_SUCCESS;
    }
    std::lock_guard lock(g_handleLock);
    const auto it = g_handles.find(reinterpret_cast<std::uintptr_t>(key));
    if (it == g_handles.end())
        return ERROR_INVALID_HANDLE;
    out = it->second;
    return ERROR_SUCCESS;
}

bool IsPredefined(HKEY key)
{
    return key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER || key == HKEY_CLASSES_ROOT ||
           key == HKEY_USERS;
}

// The key object of a handle and the names of a path below it.
LONG Locate(HKEY key, std::string_view subKey, KeyPtr& parent, Names& names)
{
    const LONG rc = SplitPath(subKey, names);
    return rc == ERROR_SUCCESS ? Resolve(key, parent) : rc;
}

LONG OpenOrCreate(HKEY key, std::string_view subKey, REGSAM sam, HKEY* result, bool create,
                  DWORD* disposition)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    Names names;
    KeyPtr parent, opened;
    LONG rc = Locate(key, subKey, parent, names);
    if (rc != ERROR_SUCCESS)
        return rc;
    bool created = false;
    rc = names.empty() ? parent->Reopen(sam, opened)
                       : parent->OpenSub(names, sam, create, opened, created);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (disposition)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = Register(std::move(opened));
    return ERROR_SUCCESS;
}

// The key object of a handle, when the handle was opened with the right needed.
LONG Use(HKEY key, REGSAM needed, KeyPtr& out)
{
    const LONG rc = Resolve(key, out);
    if (rc != ERROR_SUCCESS)
        return rc;
    return (out->Granted() & needed) == needed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// Copies a name into a caller's buffer of *cch characters (with the NUL).
LONG PutName(const std::string& name, char* buffer, DWORD* cch)
{
    if (!buffer || !cch)
        return ERROR_INVALID_PARAMETER;
    if (*cch <= name.size())
    {
        *cch = static_cast<DWORD>(name.size());
        return ERROR_MORE_DATA;
    }
    std::memcpy(buffer, name.data(), name.size());
    buffer[name.size()] = '\0';
    *cch = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// Copies value data with the ERROR_MORE_DATA rule.
LONG PutData(const std::string& data, BYTE* buffer, DWORD* cb)
{
    if (buffer && !cb)
        return ERROR_INVALID_PARAMETER;
    if (!cb)
        return ERROR_SUCCESS;
    const DWORD size = static_cast<DWORD>(data.size());
    if (buffer && *cb < size)
    {
        *cb = size;
        return ERROR_MORE_DATA;
    }
    if (buffer)
        std::memcpy(buffer, data.data(), size);
    *cb = size;
    return ERROR_SUCCESS;
}

LONG CheckValueName(const char* name)
{
    return name && CodePoints(name) > MAX_VALUE_NAME ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
}

LONG ParentForMount(HKEY key, const char*& root)
{
    if (key == HKEY_LOCAL_MACHINE)
        root = MOUNT_ROOT_HKLM;
    else if (key == HKEY_USERS)
        root = MOUNT_ROOT_HKU;
    else
        return ERROR_INVALID_PARAMETER;
    return geteuid() == 0 ? ERROR_SUCCESS : ERROR_PRIVILEGE_NOT_HELD;
}
} // namespace

LONG RegOpenKeyEx(HKEY key, std::string_view subKey, REGSAM sam, HKEY* result)
{
    return OpenOrCreate(key, subKey, sam, result, false, nullptr);
}

LONG RegCreateKeyEx(HKEY key, std::string_view subKey, REGSAM sam, HKEY* result, DWORD* disposition)
{
    return OpenOrCreate(key, subKey, sam, result, true, disposition);
}

LONG RegCloseKey(HKEY key)
{
    if (IsPredefined(key))
        return ERROR_SUCCESS;
    KeyPtr last; // released outside the lock
    std::lock_guard lock(g_handleLock);
    const auto it = g_handles.find(reinterpret_cast<std::uintptr_t>(key));
    if (it == g_handles.end())
        return ERROR_INVALID_HANDLE;
    last = std::move(it->second);
    g_handles.erase(it);
    return ERROR_SUCCESS;
}

LONG RegQueryValueEx(HKEY key, const char* valueName, DWORD* type, BYTE* data, DWORD* cbData)
{
    KeyPtr k;
    LONG rc = Use(key, KEY_QUERY_VALUE, k);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (data && !cbData)
        return ERROR_INVALID_PARAMETER;
    DWORD t = REG_NONE;
    std::string bytes;
    if ((rc = k->QueryValue(CaseFold(valueName ? valueName : ""), t, bytes)) != ERROR_SUCCESS)
        return rc;
    Terminate(t, bytes);
    if (type)
        *type = t;
    return PutData(bytes, data, cbData);
}

LONG RegSetValueEx(HKEY key, const char* valueName, DWORD type, const BYTE* data, DWORD cbData)
{
    KeyPtr k;
    LONG rc = Use(key, KEY_SET_VALUE, k);
    if (rc != ERROR_SUCCESS || (rc = CheckValueName(valueName)) != ERROR_SUCCESS)
        return rc;
    if (!data && cbData)
        return ERROR_NOACCESS;
    return k->SetValue(valueName ? valueName : "", type, data, cbData);
}

LONG RegDeleteValue(HKEY key, const char* valueName)
{
    KeyPtr k;
    const LONG rc = Use(key, KEY_SET_VALUE, k);
    return rc == ERROR_SUCCESS ? k->DeleteValue(CaseFold(valueName ? valueName : "")) : rc;
}

LONG RegDeleteKey(HKEY key, std::string_view subKey)
{
    Names names;
    KeyPtr parent, target;
    LONG rc = Locate(key, subKey, parent, names);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (names.empty())
    {
        if (IsPredefined(key) || !(parent->Granted() & DELETE))
            return ERROR_ACCESS_DENIED;
        return parent->DeleteSelf();
    }
    bool created = false;
    if ((rc = parent->OpenSub(names, DELETE, false, target, created)) != ERROR_SUCCESS)
        return rc;
    return target->DeleteSelf();
}

LONG RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* cchName)
{
    KeyPtr k;
    LONG rc = Use(key, KEY_ENUMERATE_SUB_KEYS, k);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (!name || !cchName)
        return ERROR_INVALID_PARAMETER;
    std::string found;
    if ((rc = k->EnumKey(index, found)) != ERROR_SUCCESS)
        return rc;
    return PutName(found, name, cchName);
}

LONG RegEnumValue(HKEY key, DWORD index, char* name, DWORD* cchName, DWORD* type, BYTE* data,
                  DWORD* cbData)
{
    KeyPtr k;
    LONG rc = Use(key, KEY_QUERY_VALUE, k);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (!name || !cchName || (data && !cbData))
        return ERROR_INVALID_PARAMETER;
    SRegValue value;
    if ((rc = k->EnumValue(index, value)) != ERROR_SUCCESS)
        return rc;
    Terminate(value.type, value.data);
    if (type)
        *type = value.type;
    if ((rc = PutName(value.name, name, cchName)) != ERROR_SUCCESS)
    {
        if (cbData)
            *cbData = static_cast<DWORD>(value.data.size());
        return rc;
    }
    return PutData(value.data, data, cbData);
}

LONG RegQueryInfoKey(HKEY key, DWORD* subKeys, DWORD* maxSubKeyLen, DWORD* values,
                     DWORD* maxValueNameLen, DWORD* maxValueLen)
{
    KeyPtr k;
    LONG rc = Use(key, KEY_QUERY_VALUE, k);
    if (rc != ERROR_SUCCESS)
        return rc;
    std::vector<std::string> keyNames;
    std::vector<SRegValue> valueList;
    if ((rc = k->ListKeys(keyNames)) != ERROR_SUCCESS ||
        (rc = k->ListValues(valueList)) != ERROR_SUCCESS)
        return rc;
    DWORD longestKey = 0, longestName = 0, longestData = 0;
    for (const auto& n : keyNames)
        longestKey = std::max(longestKey, static_cast<DWORD>(n.size()));
    for (auto& v : valueList)
    {
        Terminate(v.type, v.data);
        longestName = std::max(longestName, static_cast<DWORD>(v.name.size()));
        longestData = std::max(longestData, static_cast<DWORD>(v.data.size()));
    }
    if (subKeys)
        *subKeys = static_cast<DWORD>(keyNames.size());
    if (maxSubKeyLen)
        *maxSubKeyLen = longestKey;
    if (values)
        *values = static_cast<DWORD>(valueList.size());
    if (maxValueNameLen)
        *maxValueNameLen = longestName;
    if (maxValueLen)
        *maxValueLen = longestData;
    return ERROR_SUCCESS;
}

LONG RegGetKeySecurity(HKEY key, DWORD information, std::vector<BYTE>& descriptor)
{
    descriptor.clear();
    if (information & SACL_SECURITY_INFORMATION)
        return ERROR_PRIVILEGE_NOT_HELD; // keys keep no audit lists
    KeyPtr k;
    LONG rc = Use(key, READ_CONTROL, k);
    if (rc != ERROR_SUCCESS)
        return rc;
    std::basic_string<BYTE> stored;
    SHiveOwner owner;
    if ((rc = k->GetSecurity(stored, owner)) != ERROR_SUCCESS)
        return rc;
    SSecurityDescriptor sd;
    if (stored.empty())
        sd = DefaultKeyDescriptor(owner);
    else if (!ParseSecurityDescriptor(stored.data(), stored.size(), sd))
        return ERROR_INVALID_SECURITY_DESCR;
    if (!(information & OWNER_SECURITY_INFORMATION))
        sd.owner.clear();
    if (!(information & GROUP_SECURITY_INFORMATION))
        sd.group.clear();
    if (!(information & DACL_SECURITY_INFORMATION))
    {
        sd.daclPresent = false;
        sd.dacl.clear();
        sd.control &= static_cast<WORD>(~(SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED));
    }
    descriptor = BuildSecurityDescriptor(sd);
    return ERROR_SUCCESS;
}

LONG RegSetKeySecurity(HKEY key, DWORD information, const BYTE* descriptor, DWORD size)
{
    if (information & SACL_SECURITY_INFORMATION)
        return ERROR_PRIVILEGE_NOT_HELD;
    SSecurityDescriptor given;
    if (!ParseSecurityDescriptor(descriptor, size, given))
        return ERROR_INVALID_SECURITY_DESCR;
    REGSAM needed = 0;
    if (information & DACL_SECURITY_INFORMATION)
        needed |= WRITE_DAC;
    if (information & (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION))
        needed |= WRITE_OWNER;
    if (!needed)
        return ERROR_INVALID_PARAMETER;
    KeyPtr k;
    LONG rc = Use(key, needed, k);
    if (rc != ERROR_SUCCESS)
        return rc;
    std::basic_string<BYTE> stored;
    SHiveOwner owner;
    if ((rc = k->GetSecurity(stored, owner)) != ERROR_SUCCESS)
        return rc;
    SSecurityDescriptor sd;
    if (stored.empty() || !ParseSecurityDescriptor(stored.data(), stored.size(), sd))
        sd = DefaultKeyDescriptor(owner);
    if (information & OWNER_SECURITY_INFORMATION)
    {
        // Only root gives a key away; others may only name themselves or their groups.
        const SRegCaller caller = GetRegCaller();
        if (given.owner.empty())
            return ERROR_INVALID_OWNER;
        if (caller.uid != 0 && !TokenHasSid(caller.Token(), SidToText(given.owner.data())))
            return ERROR_INVALID_OWNER;
        sd.owner = given.owner;
    }
    if (information & GROUP_SECURITY_INFORMATION)
        sd.group = given.group;
    if (information & DACL_SECURITY_INFORMATION)
    {
        sd.daclPresent = given.daclPresent;
        sd.daclNull = given.daclNull;
        sd.dacl = given.dacl;
        WORD control = static_cast<WORD>(sd.control & ~SE_DACL_PROTECTED);
        if ((information & PROTECTED_DACL_SECURITY_INFORMATION) ||
            (!(information & UNPROTECTED_DACL_SECURITY_INFORMATION) &&
             (given.control & SE_DACL_PROTECTED)))
            control |= SE_DACL_PROTECTED;
        sd.control = control;
    }
    const std::vector<BYTE> bytes = BuildSecurityDescriptor(sd);
    return k->SetSecurity(std::basic_string_view<BYTE>(bytes.data(), bytes.size()));
}

LONG RegLoadKey(HKEY key, std::string_view subKey, const std::string& hiveFile)
{
    const char* mountRoot = nullptr;
    LONG rc = ParentForMount(key, mountRoot);
    Names names;
    if (rc == ERROR_SUCCESS && (rc = SplitPath(subKey, names)) == ERROR_SUCCESS &&
        names.size() != 1)
        rc = ERROR_INVALID_PARAMETER;
    if (rc != ERROR_SUCCESS)
        return rc;
    if (hiveFile.empty())
        return ERROR_INVALID_PARAMETER;
    // Mounts are kept by absolute path: every process must find the same file.
    std::string file = hiveFile;
    if (file[0] != '/')
    {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof(cwd)))
            return ERROR_PATH_NOT_FOUND;
        file = std::string(cwd) + '/' + file;
    }
    std::shared_ptr<CHive> machine;
    if ((rc = MachineHive(machine)) != ERROR_SUCCESS)
        return rc;
    // The name must be free: no key, no loaded hive, no user's hive of that name.
    KeyPtr existing;
    bool created = false;
    KeyPtr parent;
    if ((rc = Resolve(key, parent)) != ERROR_SUCCESS)
        return rc;
    rc = parent->OpenSub(names, 0, false, existing, created);
    if (rc == ERROR_SUCCESS)
        return ERROR_ALREADY_EXISTS;
    if (rc != ERROR_FILE_NOT_FOUND)
        return rc;
    auto hive = CHive::Get(file, SHiveOwner{EHiveClass::Machine, 0}, true, rc);
    if (!hive)
        return rc;
    return machine->AddMount(mountRoot, names[0], file);
}

LONG RegUnLoadKey(HKEY key, std::string_view subKey)
{
    const char* mountRoot = nullptr;
    LONG rc = ParentForMount(key, mountRoot);
    Names names;
    if (rc == ERROR_SUCCESS && (rc = SplitPath(subKey, names)) == ERROR_SUCCESS &&
        names.size() != 1)
        rc = ERROR_INVALID_PARAMETER;
    std::shared_ptr<CHive> machine;
    if (rc != ERROR_SUCCESS || (rc = MachineHive(machine)) != ERROR_SUCCESS)
        return rc;
    std::string file;
    if ((rc = machine->RemoveMount(mountRoot, CaseFold(names[0]), file)) != ERROR_SUCCESS)
        return rc;
    CHive::Forget(file);
    return ERROR_SUCCESS;
}
