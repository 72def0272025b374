/*
 * Implements the handle-based registry calls on top of key objects. A call turns its handle into
 * an object through Resolve, or through Use when the handle must already carry a right, lets the
 * object do the storage work, and copies results out under the Win32 buffer rules. Opening and
 * creating share one path that splits the subkey into names, walks down from the parent object and
 * registers a handle for the result. Loading and unloading a hive instead change the mount list
 * kept in the machine hive, which takes root.
 */
#include "platform/registry/Registry.h"

#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/process/Accounts.h"
#include "platform/registry/Hive.h"
#include "platform/registry/KeyAccess.h"
#include "platform/registry/RegistryInternal.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <unistd.h>

using namespace QvReg;

namespace
{
constexpr size_t MAX_KEY_NAME = 255;     // characters of one key name
constexpr size_t MAX_VALUE_NAME = 16383; // characters of a value name

// Name limits count characters, not bytes: DecodeUtf8 moves i past one character per round while n
// counts the rounds, so "é" counts as one although it takes two bytes.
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
    // The names are views into the caller's path, so that text must outlive them. An empty path
    // gives no names and stands for the key itself.
    names.clear();
    if (path.empty())
        return ERROR_SUCCESS;
    if (path.front() == '\\')
        return ERROR_BAD_PATHNAME;
    // Only one backslash is dropped: "A\B\" gives A and B, while "A\\" leaves an empty second name
    // and is refused below.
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

// The key object of a handle and the names of a path below it.
LONG Locate(HKEY key, std::string_view subKey, KeyPtr& parent, Names& names)
{
    // The path is checked before the handle, so a malformed path is reported even when the handle
    // is bad too.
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
    // An empty path makes a second object for the same key with the rights now asked for; created
    // stays false, so even a create call reports an existing key.
    rc = names.empty() ? parent->Reopen(sam, opened)
                       : parent->OpenSub(names, sam, create, opened, created);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (disposition)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = Register(std::move(opened));
    return ERROR_SUCCESS;
}

// Copies a name into a caller's buffer of *cch characters (with the NUL).
LONG PutName(const std::string& name, char* buffer, DWORD* cch)
{
    if (!buffer || !cch)
        return ERROR_INVALID_PARAMETER;
    // The buffer must also hold the NUL: "Run" needs 4, and with 3 the call fails and reports 3. A
    // caller growing its buffer must therefore add one to the reported length.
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
    // Without a size pointer there is nothing to report, which lets a caller ask for the type or
    // name alone.
    if (!cb)
        return ERROR_SUCCESS;
    const DWORD size = static_cast<DWORD>(data.size());
    // With no buffer this is a size query and succeeds; a buffer that is too small is left
    // untouched and only the needed size is written.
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
    // A null name means the default value and passes.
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
    // Tests the effective user, after the key itself has been found to be one that takes mounts.
    return geteuid() == 0 ? ERROR_SUCCESS : ERROR_PRIVILEGE_NOT_HELD;
}
} // namespace

namespace QvReg
{
// The key object of a handle, when the handle was opened with the right needed.
LONG Use(HKEY key, REGSAM needed, KeyPtr& out)
{
    const LONG rc = Resolve(key, out);
    if (rc != ERROR_SUCCESS)
        return rc;
    // Every bit of needed must have been granted when the key was opened; having some of them is
    // not enough.
    return (out->Granted() & needed) == needed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}
} // namespace QvReg

LONG RegOpenKeyEx(HKEY key, std::string_view subKey, REGSAM sam, HKEY* result)
{
    return OpenOrCreate(key, subKey, sam, result, false, nullptr);
}

LONG RegCreateKeyEx(HKEY key, std::string_view subKey, REGSAM sam, HKEY* result, DWORD* disposition)
{
    return OpenOrCreate(key, subKey, sam, result, true, disposition);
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
    // Lookups go by the case-folded name, with a null name read as the empty one.
    if ((rc = k->QueryValue(CaseFold(valueName ? valueName : ""), t, bytes)) != ERROR_SUCCESS)
        return rc;
    // Must come before the size is taken: "abc" stored as 3 bytes is then reported and copied as
    // 4.
    Terminate(t, bytes);
    // Set before the copy, so the caller learns the type even when the buffer proves too short.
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
    // Null data is accepted only with size zero, which stores an empty value.
    if (!data && cbData)
        return ERROR_NOACCESS;
    // The name goes in unfolded so that its spelling is kept, unlike in the query and delete
    // calls.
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
        // With an empty path the handle's own key is deleted, so the handle itself must hold
        // DELETE; a predefined root is refused whatever its rights.
        if (IsPredefined(key) || !(parent->Granted() & DELETE))
            return ERROR_ACCESS_DENIED;
        return parent->DeleteSelf();
    }
    bool created = false;
    // The right to delete is asked of the target, not of the parent handle. The target never gets
    // a handle of its own and is released on return.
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
    // Done before either copy so that both sizes reported below count the terminator.
    Terminate(value.type, value.data);
    if (type)
        *type = value.type;
    if ((rc = PutName(value.name, name, cchName)) != ERROR_SUCCESS)
    {
        // When the name does not fit, the data size is reported as well, so a caller can enlarge
        // both buffers before the next try.
        if (cbData)
            *cbData = static_cast<DWORD>(value.data.size());
        return rc;
    }
    // This can still fail after the name was copied. By then *cchName holds the name's length, so
    // a caller trying again must set it back to the buffer size.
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
    // Both lists are read in full, value data included, so the cost grows with the contents of the
    // key.
    if ((rc = k->ListKeys(keyNames)) != ERROR_SUCCESS ||
        (rc = k->ListValues(valueList)) != ERROR_SUCCESS)
        return rc;
    DWORD longestKey = 0, longestName = 0, longestData = 0;
    for (const auto& n : keyNames)
        longestKey = std::max(longestKey, static_cast<DWORD>(n.size()));
    for (auto& v : valueList)
    {
        // Measures strings as the read calls return them, so a buffer of the longest data size
        // fits each value listed here. Name lengths are in bytes and leave out the NUL.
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

LONG RegLoadKey(HKEY key, std::string_view subKey, const std::string& hiveFile)
{
    const char* mountRoot = nullptr;
    LONG rc = ParentForMount(key, mountRoot);
    Names names;
    // Each test runs only if the one before passed. A mount sits directly below its root, so "A"
    // is accepted while "A\B" and the empty path are not.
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
        // A relative "a.db" with /srv as the current directory is recorded as "/srv/a.db".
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
    // Probes the name with no rights asked. Only a missing key means the name is free; other
    // errors go back to the caller instead of being taken for a free name.
    rc = parent->OpenSub(names, 0, false, existing, created);
    if (rc == ERROR_SUCCESS)
        return ERROR_ALREADY_EXISTS;
    if (rc != ERROR_FILE_NOT_FOUND)
        return rc;
    // The hive is obtained before the mount is recorded, so a file that cannot be had as a hive
    // leaves no entry behind.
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
    // Past this point names holds exactly one entry, which makes names[0] below valid.
    if (rc != ERROR_SUCCESS || (rc = MachineHive(machine)) != ERROR_SUCCESS)
        return rc;
    std::string file;
    // The caller knows only the mount name, so the removal also hands back the file that the hive
    // was loaded from.
    if ((rc = machine->RemoveMount(mountRoot, CaseFold(names[0]), file)) != ERROR_SUCCESS)
        return rc;
    // Runs only once the mount entry is gone; if the removal fails, the hive is left alone.
    CHive::Forget(file);
    return ERROR_SUCCESS;
}
