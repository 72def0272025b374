// The open keys: keys of a hive, HKEY_USERS and the merged classes view, and the handles
// standing for them.
#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/process/Accounts.h"
#include "platform/registry/Hive.h"
#include "platform/registry/KeyAccess.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryInternal.h"

#include <algorithm>
#include <dirent.h>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace QvReg;

namespace
{
// Joins the folded names with backslashes into the form the hive lookups take, so names differing
// only in case give the same path. An empty list gives an empty path, which stands for the root of
// a hive.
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

// Orders names by their folded form and keeps one spelling of each. The pairs sort by fold first
// and by spelling second, so {"b", "A", "a"} becomes {"A", "b"}: of two equal folds the spelling
// that sorts first stays.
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
        // Set in the body because m_granted belongs to the base class and can't stand in this
        // class's initializer list.
        m_granted = granted;
    }

    // The root key of a hive, with whatever rights the caller has there.
    static LONG Root(std::shared_ptr<CHive> hive, const char* mountRoot, REGSAM sam, KeyPtr& out)
    {
        // The stored descriptor is read first, since the access check decides on it together with
        // the owner of the hive. out is set only once both steps have succeeded.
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

    // Looks the whole path up in one step and checks sam against the descriptor of the key it ends
    // at, not against those of the keys in between. Names must not be empty on a key with
    // m_mountRoot set, as the first one is used to look for a loaded hive.
    LONG OpenSub(const Names& names, REGSAM sam, bool create, KeyPtr& out, bool& created) override
    {
        created = false;
        CHive* hive = Live();
        if (!hive)
            return m_error;
        const std::string sub = FoldPath(names);
        // The root has an empty m_path, and joining it blindly would put a backslash in front. A
        // key at "a" opening {"b", "c"} looks up the folded a\b\c; the root looks up b\c.
        const std::string path = m_path.empty() ? sub : m_path + '\\' + sub;
        SKeyRow row;
        LONG rc;
        if (m_mountRoot)
        {
            std::string mountFile;
            // One call answers both questions: is there a stored key at the path, or is a hive
            // loaded under its first name? A mount file that comes back filled means the rest of
            // the path lies in that other hive, and row is then not used.
            rc = hive->FindKeyOrMount(path, m_mountRoot, CaseFold(names[0]), row, mountFile);
            if (rc == ERROR_SUCCESS && !mountFile.empty())
                return OpenMounted(mountFile, names, sam, create, out, created);
        }
        else
            rc = hive->FindKey(path, row);
        const SRegCaller caller = GetRegCaller();
        if (rc == ERROR_FILE_NOT_FOUND && create)
        {
            // Creating needs the right on this open key, as granted when it was opened. Without it
            // a missing subkey is reported as access denied rather than as not found.
            if (!(m_granted & KEY_CREATE_SUB_KEY))
                return ERROR_ACCESS_DENIED;
            SKeyCreation how;
            how.creatorSid = caller.Token().user;
            const SHiveOwner owner = hive->Owner();
            // Lets CreateKeys put the same question to a parent's descriptor as it stands in the
            // hive. This comes on top of the check on m_granted, which covers only the key the
            // call started from. The lambda borrows caller and owner, so it must not outlive this
            // call.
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
        // Found and newly created keys both pass this check, so a creator too gets only the rights
        // that the new key's descriptor gives. created may therefore be true although the call
        // returns an error.
        REGSAM granted = 0;
        if ((rc = CheckKeyAccess(caller, hive->Owner(), row.descriptor, sam, granted)) !=
            ERROR_SUCCESS)
            return rc;
        // The new key gets no mount root: only the root of HKLM looks for loaded hives, and keys
        // below it go straight to their own hive.
        out = std::make_shared<CHiveKey>(m_hive, row.id, path, std::move(row.descriptor), granted,
                                         nullptr);
        return ERROR_SUCCESS;
    }

    LONG Reopen(REGSAM sam, KeyPtr& out) override
    {
        CHive* hive = Live();
        if (!hive)
            return m_error;
        // Read again from the hive instead of being taken from m_descriptor, so a change made
        // since this key was opened counts for the new rights.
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
            // Sorting is needed only when mounts were added. It also merges a loaded hive with a
            // stored subkey of the same folded name, so that the name is listed once.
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
        // An index into the hive's own keys would not match ListKeys here, where mounts are mixed
        // in and the list is sorted again. The root of HKLM therefore uses the general version of
        // the base class.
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
            // The same file is opened again for the same owner, without making it if it is gone.
            // m_id, m_path and m_granted carry over unchanged. On failure the old m_hive stays in
            // place, so the next call tries again.
            auto fresh = CHive::Get(m_hive->Path(), m_hive->Owner(), false, m_error);
            if (!fresh)
                return nullptr;
            m_hive = std::move(fresh);
        }
        return m_hive.get();
    }

    // The first name was used up by the mount itself. For {"X", "a", "b"} with a hive loaded at X,
    // the path a\b is opened inside that hive; for {"X"} alone its root is the result, and create
    // has no effect.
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
        // Passing through the root asks for whatever rights the caller has there; sam applies to
        // the key at the end of the path.
        if ((rc = Root(mounted, nullptr, ALL_ALLOWED, root)) != ERROR_SUCCESS)
            return rc;
        return root->OpenSub(Names(names.begin() + 1, names.end()), sam, create, out, created);
    }

    std::shared_ptr<CHive> m_hive;
    KeyId m_id;
    // Folded and relative to the root of the hive; empty for the root itself.
    std::string m_path;
    std::basic_string<BYTE> m_descriptor;
    const char* m_mountRoot; // HKLM's root: hives may be loaded below it
    // Why Live last failed; meaningful only right after it returned null.
    LONG m_error = ERROR_SUCCESS;
};
} // namespace

namespace QvReg
{
// Only root may bring the machine hive into being; for others a missing one is an error. The code
// is returned as is, and callers treat ERROR_FILE_NOT_FOUND differently from the rest.
LONG MachineHive(std::shared_ptr<CHive>& hive)
{
    LONG rc = ERROR_SUCCESS;
    hive = CHive::Get(GetMachineHivePath(), SHiveOwner{EHiveClass::Machine, 0}, geteuid() == 0, rc);
    return hive ? ERROR_SUCCESS : rc;
}
} // namespace QvReg

namespace
{
LONG MachineRoot(REGSAM sam, KeyPtr& out)
{
    std::shared_ptr<CHive> hive;
    const LONG rc = MachineHive(hive);
    return rc == ERROR_SUCCESS ? CHiveKey::Root(std::move(hive), MOUNT_ROOT_HKLM, sam, out) : rc;
}

// Tests the shape only: "S-1-5-18" and "s-1-5-18" pass, while "S-" is too short and
// "S-1-5-18_Classes" has characters other than digits and dashes. Whether it names a user is left
// to GetUidFromSid.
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
    // Loaded hives come first, so one loaded under a user's SID hides that user's own hive. Only a
    // clean "not found" goes on to the users; another error ends the search.
    rc = machine->FindMount(MOUNT_ROOT_HKU, CaseFold(name), mountFile);
    if (rc == ERROR_SUCCESS)
    {
        auto hive = CHive::Get(mountFile, SHiveOwner{EHiveClass::Machine, 0}, false, rc);
        return hive ? CHiveKey::Root(std::move(hive), nullptr, sam, out) : rc;
    }
    if (rc != ERROR_FILE_NOT_FOUND)
        return rc;
    uid_t uid = 0;
    // The shape test must come first: it makes sure there is something after the first letter.
    // That letter is then replaced by a capital S, so "s-1-..." finds the same user as "S-1-...".
    if (!LooksLikeSid(name) || !GetUidFromSid(std::string("S") + std::string(name.substr(1)), uid))
        return ERROR_FILE_NOT_FOUND;
    const uid_t me = geteuid();
    // A user's own hive is made even by a plain open, while root makes another user's only when
    // create is set. Anyone else gets the error of a hive that isn't there.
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
        // With one name the hive's root is the result and must meet sam. With more it is only a
        // step on the way, opened into a local with whatever rights the caller has, and sam is
        // left for the last key.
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
        // The key has no state but its rights, so reopening makes a new object. It succeeds
        // whatever sam asks for, and the rights follow from the effective user at this moment.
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
        // A folder that can't be opened is not an error: the list then holds just the loaded
        // hives. A user counts only if the hive file itself exists, so a folder with a SID for a
        // name is not enough.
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
        // A SID that is both loaded and present in the folder was added twice; this leaves it
        // once.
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

    // Opens the same path on both sides and pairs what it finds. The user's side must succeed or
    // be missing; the machine's side may fail in other ways too, as long as the user's key is
    // there to stand alone. Only when both are missing does create come into play, so a key
    // present on one side is never added to the other here.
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
            // For .txt\shell the prefix has 1 + 2 names, Software\Classes\.txt; if the user has
            // that key, shell is made below it, otherwise on the machine's side. For .txt alone
            // the parent is empty, so it goes to the machine even if the user has a Classes key.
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
        // The path is built again from the top instead of from m_user and m_machine, so a side
        // that was missing when this key was opened can still supply the subkey.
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
        // The machine's key is asked only when the user's lacks the value. Another failure on the
        // user's side, such as a refused read, is returned, so it can't be mistaken for the
        // machine's value.
        if (m_user && (rc = m_user->QueryValue(fold, type, data)) != ERROR_FILE_NOT_FOUND)
            return rc;
        return m_machine ? m_machine->QueryValue(fold, type, data) : rc;
    }
    LONG SetValue(std::string_view name, DWORD type, const BYTE* data, DWORD size) override
    {
        // A value that so far exists only on the machine's side is written to the user's key when
        // there is one. The machine's value stays and is hidden by the new one.
        if (KeyPtr& side = Writable())
            return side->SetValue(name, type, data, size);
        return ERROR_ACCESS_DENIED;
    }
    LONG DeleteValue(const std::string& fold) override
    {
        LONG rc = ERROR_FILE_NOT_FOUND;
        // Removes the value from one side only. If both had it, the user's goes and the machine's
        // shows through; a second call then reaches that one.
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
        // Keys present on both sides appear twice at this point, and SortNames reduces them to
        // one. The spelling that sorts first wins, whichever side it came from.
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
        // The top of the view can't be deleted, as that would remove a whole Classes key. Further
        // down one side goes, the user's first, and a machine key of the same path appears at the
        // next open.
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
        // A request for whatever is allowed becomes full rights on the view; other requests are
        // cut down to key rights. This widens nothing, because the two side keys were opened with
        // sam itself and keep their own granted rights.
        const REGSAM mapped = MapKeyRights(sam);
        return (mapped & ALL_ALLOWED) ? KEY_ALL_ACCESS : mapped & KEY_ALL_ACCESS;
    }

    // count must not exceed the number of names. The caller's parent.size() + 2 is one less than
    // the full user path, which has two fixed names in front.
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
    // The path below Classes, kept as owned strings because OpenSub and Reopen start from it long
    // after the caller's names are gone.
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
// Handles run 0x1000, 0x1004 and so on. A number isn't given out again after closing, so a stale
// handle is refused instead of reaching some newer key.
std::uintptr_t g_nextHandle = 0x1000;

// The constant exists to run the registration at startup. Fork waits for the lock, so the child
// never inherits a half-changed map or a lock held by a thread it doesn't have; parent and child
// then each unlock their copy.
const bool g_handleAtFork = []
{
    pthread_atfork([] { g_handleLock.lock(); }, [] { g_handleLock.unlock(); },
                   [] { g_handleLock.unlock(); });
    return true;
}();
} // namespace

namespace QvReg
{
HKEY Register(KeyPtr key)
{
    std::lock_guard lock(g_handleLock);
    const std::uintptr_t handle = g_nextHandle;
    g_nextHandle += 4;
    g_handles.emplace(handle, std::move(key));
    return reinterpret_cast<HKEY>(handle);
}

// Predefined keys are opened anew on each call, so they follow the current effective user, and
// this happens before the lock is taken, so hive work doesn't hold up other handles. For the rest,
// out shares ownership: the key stays alive for the caller even if another thread closes the
// handle meanwhile.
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

// Must name the same keys as Resolve. They have no entry in the map, and without this test closing
// one would report an invalid handle.
bool IsPredefined(HKEY key)
{
    return key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER || key == HKEY_CLASSES_ROOT ||
           key == HKEY_USERS;
}
} // namespace QvReg

LONG RegCloseKey(HKEY key)
{
    if (IsPredefined(key))
        return ERROR_SUCCESS;
    KeyPtr last; // released outside the lock
    // Declared after last and so destroyed before it: the mutex is free again by the time the key,
    // and perhaps its hive, is torn down.
    std::lock_guard lock(g_handleLock);
    const auto it = g_handles.find(reinterpret_cast<std::uintptr_t>(key));
    if (it == g_handles.end())
        return ERROR_INVALID_HANDLE;
    last = std::move(it->second);
    g_handles.erase(it);
    return ERROR_SUCCESS;
}
