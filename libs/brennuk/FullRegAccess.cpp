// Registry access with full rights: where a key's list keeps an administrator out, the
// library grants Administrators and SYSTEM access and tries once more.
#include "libs/brennuk/Internal.h"

#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/process/Accounts.h"

#include <algorithm>
#include <cstring>

namespace
{
// Opens, reads, deletes, copies and rewrites registry keys with the full key rights, answering a
// denied access by adding access-allowed entries for Administrators and SYSTEM and trying once
// more. GrantKey is the common step behind that retry: under HKEY_LOCAL_MACHINE it goes through
// RegGrantAdminKeyAllAccess, under other roots it edits the list itself. Trees are deleted from
// the leaves up, because RemovePath takes one key without subkeys. RegAccessGetValue saves the
// list before granting and writes it back after the read, while grants made by RegOpenAllAccessKey
// stay.
const SDM_SID_AUTH ADMINISTRATORS = {{0, 0, 0, 0, 0, 5}, 2, {32, 544, 0, 0}};
// The number after the authority says how many of the four places count: 1 here gives S-1-5-18,
// while 2 with 32 and 545 below gives S-1-5-32-545.
const SDM_SID_AUTH SYSTEM = {{0, 0, 0, 0, 0, 5}, 1, {18, 0, 0, 0}};
const SDM_SID_AUTH USERS = {{0, 0, 0, 0, 0, 5}, 2, {32, 545, 0, 0}};
const SDM_SID_AUTH EVERYONE = {{0, 0, 0, 0, 0, 1}, 1, {0, 0, 0, 0}};

// What everybody may do with a key opened to every user: read and change its values and
// make subkeys, but neither delete it nor change its security.
constexpr DWORD EVERYBODY_MASK = KEY_READ | KEY_WRITE;

// Grants Administrators and SYSTEM on root\path (the key the caller named).
BOOL GrantKey(HKEY root, const char* path)
{
    // The machine root takes the longer way, which first secures the right to change the list and
    // reopens the key.
    if (root == HKEY_LOCAL_MACHINE)
        return RegGrantAdminKeyAllAccess(path);
    CRegKey key;
    // READ_CONTROL is needed beside WRITE_DAC because an entry is added to the existing list,
    // which has to be read first.
    if (key.Open(root, path, WRITE_DAC | READ_CONTROL) != ERROR_SUCCESS)
        return 0;
    BOOL ok =
        RegAddAccessAllowedACE_AUTH(key, &ADMINISTRATORS, BK_GRANT_MASK, CONTAINER_INHERIT_ACE, 0);
    // With &= the SYSTEM entry is attempted even when the first one failed, and one failure makes
    // the result 0.
    ok &= RegAddAccessAllowedACE_AUTH(key, &SYSTEM, BK_GRANT_MASK, CONTAINER_INHERIT_ACE, 0);
    return ok;
}

// RegAccessRemovePath: deletes one key that has no subkeys.
BOOL RemovePath(HKEY root, const std::string& path)
{
    LONG rc = RegDeleteKey(root, path);
    // Only a denial leads to a grant; other errors, a missing key among them, go straight to the
    // report below.
    if (rc == ERROR_ACCESS_DENIED)
    {
        if (!GrantKey(root, path.c_str()))
        {
            AppendError("RegAccessDeletePath->RegGrantKeyAllAccess");
            return 0;
        }
        // Replaces the first result, so the check below judges and reports the last attempt.
        rc = RegDeleteKey(root, path);
    }
    if (rc != ERROR_SUCCESS)
    {
        AppendError("RegDeleteKey(%s), #%d", path.c_str(), static_cast<int>(rc));
        return 0;
    }
    return 1;
}

// A value's bytes, whatever their size.
LONG ReadValue(HKEY key, DWORD index, std::string& name, DWORD& type, std::string& data)
{
    // The longest name and the largest data among the key's values, so the buffers below fit
    // whichever index is asked for.
    DWORD maxName = 0, maxData = 0;
    LONG rc = RegQueryInfoKey(key, nullptr, nullptr, nullptr, &maxName, &maxData);
    if (rc != ERROR_SUCCESS)
        return rc;
    // The reported length leaves out the terminator: a longest name of 11 characters needs 12
    // places.
    std::vector<char> n(maxName + 1);
    data.assign(maxData, '\0');
    DWORD cch = static_cast<DWORD>(n.size()), cb = maxData;
    rc = RegEnumValue(key, index, n.data(), &cch, &type, reinterpret_cast<BYTE*>(data.data()), &cb);
    // ERROR_NO_MORE_ITEMS also leaves here; callers that step through the indexes take it as the
    // end.
    if (rc != ERROR_SUCCESS)
        return rc;
    name.assign(n.data(), cch);
    // The buffer was sized for the largest value and is cut to this one: with a maximum of 40 and
    // a value of 6 bytes, 6 remain.
    data.resize(cb);
    return ERROR_SUCCESS;
}

// Cuts at the first zero byte. Data without one is returned whole, so text stored with or without
// its terminator compares alike.
std::string AsText(const std::string& data)
{
    return data.substr(0, data.find('\0'));
}

std::vector<std::string> SubkeyNames(HKEY key)
{
    std::vector<std::string> names;
    CRegKey k(key);
    k.EnumSubKeys(names);
    // The handle belongs to the caller; without the detach, k would close it on return.
    k.Detach();
    return names;
}
} // namespace

// Best effort: neither result is passed on, so a caller that has to know the outcome needs
// RegGrantAdminKeyAllAccess or GrantKey.
void GrantAdministratorsAndSystem(HKEY key)
{
    RegAddAccessAllowedACE_AUTH(key, &ADMINISTRATORS, BK_GRANT_MASK, CONTAINER_INHERIT_ACE, 0);
    RegAddAccessAllowedACE_AUTH(key, &SYSTEM, BK_GRANT_MASK, CONTAINER_INHERIT_ACE, 0);
}

// Works in two steps: Administrators first get the right to read and change the list, then the key
// is reopened and both accounts get the grant mask. Returns 1 only if both final entries were
// added.
extern "C" BOOL RegGrantAdminKeyAllAccess(const char* path)
{
    if (!path)
        return 0;
    BK_LOG_USER("RegGrantAdminKeyAllAccess(%s)", path);
    HKEY key = nullptr;
    LONG first = RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, WRITE_DAC | READ_CONTROL, &key);
    if (first != ERROR_SUCCESS)
    {
        // Without READ_CONTROL the list cannot be read, so nothing can be added to it.
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, WRITE_DAC, &key) == ERROR_SUCCESS)
        {
            // This second open only finds out which right was missing, so its handle is dropped at
            // once; the message carries the error of the first open.
            RegCloseKey(key);
            AppendError("RegOpenKeyEx(%s), Error #%d<1>\n", path, static_cast<int>(first));
            return 0;
        }
        AppendError("RegOpenKeyEx(%s), Error #%d<2-WRITE_DAC>\n", path, static_cast<int>(first));
        return 0;
    }
    CRegKey k(key);
    // First the right to read and change the list itself, inherited by subkeys.
    if (!RegAddAccessAllowedACE_AUTH(k, &ADMINISTRATORS, WRITE_DAC | READ_CONTROL,
                                     CONTAINER_INHERIT_ACE, 0))
        return 0;
    // The reopen is checked against the list as it now stands; if that fails, the wider entries
    // are not attempted.
    k.Close();
    if (k.Open(HKEY_LOCAL_MACHINE, path, WRITE_DAC | READ_CONTROL) != ERROR_SUCCESS)
    {
        AppendError("RegOpenKeyEx(%s), Error #%d<1>\n", path, static_cast<int>(GetLastError()));
        return 0;
    }
    BOOL result =
        RegAddAccessAllowedACE_AUTH(k, &ADMINISTRATORS, BK_GRANT_MASK, CONTAINER_INHERIT_ACE, 0);
    result &= RegAddAccessAllowedACE_AUTH(k, &SYSTEM, BK_GRANT_MASK, CONTAINER_INHERIT_ACE, 0);
    return result;
}

// Returns 1 with an open key the caller closes, -1 when access stays denied or the grant fails,
// and 0 for null arguments or another error. Compare the result with 1, since -1 also counts as
// true.
extern "C" INT RegOpenAllAccessKey(HKEY root, HKEY* key, const char* path)
{
    if (!key || !path)
        return 0;
    *key = nullptr;
    LONG rc = RegOpenKeyEx(root, path, BK_FULL_KEY_RIGHTS, key);
    if (rc == ERROR_SUCCESS)
        return 1;
    if (rc == ERROR_ACCESS_DENIED)
    {
        if (!GrantKey(root, path))
        {
            AppendError("RegOpenAllAccessKey->RegGrantKeyAllAccess");
            return -1;
        }
        // One retry only, so a grant that changes nothing cannot lead to a loop.
        rc = RegOpenKeyEx(root, path, BK_FULL_KEY_RIGHTS, key);
        if (rc == ERROR_SUCCESS)
            return 1;
        // Another error on the retry, such as a key that has gone meanwhile, falls through to the
        // general message and 0.
        if (rc == ERROR_ACCESS_DENIED)
        {
            AppendError("RegOpenKeyEx(%s), Access Not Allowed", path);
            return -1;
        }
    }
    AppendError("RegOpenKeyEx(%s), #%d", path, static_cast<int>(rc));
    return 0;
}

// Results are those of RegOpenAllAccessKey. A denied create falls back to opening, so that branch
// succeeds only for a key that already exists.
INT RegCreateAllAccessKey(HKEY root, HKEY* key, const char* path, const char* grantPath)
{
    *key = nullptr;
    LONG rc = RegCreateKeyEx(root, path, BK_FULL_KEY_RIGHTS, key);
    INT result = 1;
    if (rc == ERROR_ACCESS_DENIED)
        result = RegOpenAllAccessKey(root, key, path);
    else if (rc != ERROR_SUCCESS)
    {
        AppendError("RegCreateKeyEx(%s), #%d", path, static_cast<int>(rc));
        result = 0;
    }
    // Runs only once the key is open. grantPath is taken under HKEY_LOCAL_MACHINE whatever root
    // is, and a failed grant does not change the result.
    if (result == 1 && grantPath)
        RegGrantAdminKeyAllAccess(grantPath);
    return result;
}

extern "C" BOOL RegAccessGetValue(HKEY root, const char* path, const char* valueName, BYTE* data,
                                  DWORD* size, DWORD* type)
{
    if (!path || !size)
        return 0;
    HKEY key = nullptr;
    LONG rc = RegOpenKeyEx(root, path, BK_FULL_KEY_RIGHTS, &key);
    std::vector<BYTE> saved;
    bool granted = false;
    if (rc == ERROR_ACCESS_DENIED)
    {
        // Only a denied open grants, only on this key, and the grant is taken back.
        CRegKey dac;
        // The order matters: the list must be saved before GrantKey changes it. If it cannot be
        // read, nothing is granted and the first denial stands.
        if (dac.Open(root, path, WRITE_DAC | READ_CONTROL) == ERROR_SUCCESS &&
            RegGetKeySecurity(dac, DACL_SECURITY_INFORMATION, saved) == ERROR_SUCCESS &&
            GrantKey(root, path))
        {
            granted = true;
            rc = RegOpenKeyEx(root, path, BK_FULL_KEY_RIGHTS, &key);
        }
    }
    BOOL result = 0;
    if (rc == ERROR_SUCCESS)
    {
        // RegQueryValueEx overwrites *size, so the caller's buffer size is kept for the comparison
        // below.
        const DWORD given = *size;
        rc = RegQueryValueEx(key, valueName, type, data, size);
        if (rc == ERROR_SUCCESS)
            result = 1;
        else
        {
            AppendError("RegQueryValueEx(%s, %s), #%d", path, valueName ? valueName : "",
                        static_cast<int>(rc));
            // The caller is never told a size below the one it offered: 16 given and 40 needed
            // yields 40.
            if (rc == ERROR_MORE_DATA)
                *size = std::max(*size, given);
        }
        RegCloseKey(key);
    }
    else
        AppendError("RegOpenKeyEx(%s), #%d", path, static_cast<int>(rc));
    // Also runs when the read or the second open failed, because the added entries are on the key
    // either way.
    if (granted)
    {
        CRegKey dac;
        // The whole saved list is written back, so WRITE_DAC is enough here. A failure is logged
        // but leaves the result of the read as it is.
        if (dac.Open(root, path, WRITE_DAC) != ERROR_SUCCESS ||
            RegSetKeySecurity(dac, DACL_SECURITY_INFORMATION, saved.data(),
                              static_cast<DWORD>(saved.size())) != ERROR_SUCCESS)
            AppendError("RegAccessGetValue: the grant on %s could not be taken back", path);
    }
    if (!result)
        AppendError("GetRegValue");
    return result;
}

// Deletes one value of the key, not the key itself. A denied open may leave grant entries on the
// key.
extern "C" BOOL RegAccessDeleteKey(HKEY root, const char* path, const char* valueName)
{
    HKEY key = nullptr;
    if (RegOpenAllAccessKey(root, &key, path) != 1)
    {
        AppendError("RegAccessDeleteKey->RegOpenAllAccessKey");
        return 0;
    }
    const LONG rc = RegDeleteValue(key, valueName);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS)
    {
        AppendError("Can't delete Key value = [%s %s]", path, valueName ? valueName : "");
        return 0;
    }
    return 1;
}

// Calls itself for each subkey before removing it. A failure stops the walk with 0, and what was
// deleted until then stays deleted.
BOOL RegAccessDeleteSubkeys(HKEY key, HKEY root, const std::string& path)
{
    while (true)
    {
        char name[256];
        DWORD cch = sizeof(name);
        // The index stays 0 because each pass removes the first subkey and the next one moves up;
        // a rising index would skip some.
        const LONG rc = RegEnumKeyEx(key, 0, name, &cch);
        if (rc == ERROR_NO_MORE_ITEMS)
            return 1;
        if (rc != ERROR_SUCCESS)
            return 0;
        const std::string subPath = path + '\\' + name;
        HKEY sub = nullptr;
        // The plain open comes first, so a grant is made only where it fails. If both fail,
        // RemovePath is still tried, which can succeed for a key without subkeys.
        if (RegOpenKeyEx(root, subPath, BK_FULL_KEY_RIGHTS, &sub) == ERROR_SUCCESS ||
            RegOpenAllAccessKey(root, &sub, subPath.c_str()) == 1)
        {
            const BOOL deeper = RegAccessDeleteSubkeys(sub, root, subPath);
            RegCloseKey(sub);
            if (!deeper)
                return 0;
        }
        if (!RemovePath(root, subPath))
            return 0;
    }
}

// Deletes the key with everything below it. The subkeys go first, and if one remains the key
// itself is left alone.
extern "C" BOOL RegAccessDeletePath(HKEY root, const char* path)
{
    // An empty path would be the root itself: everything below it would go.
    if (!path || !*path)
    {
        AppendError("RegOpenKeyEx(%s), #%d", path ? path : "", ERROR_INVALID_PARAMETER);
        return 0;
    }
    HKEY key = nullptr;
    LONG rc = RegOpenKeyEx(root, path, BK_FULL_KEY_RIGHTS, &key);
    // A missing key counts as done, so callers can clear a place without checking whether it
    // exists.
    if (rc == ERROR_FILE_NOT_FOUND)
        return 1;
    if (rc == ERROR_ACCESS_DENIED)
    {
        if (RegOpenAllAccessKey(root, &key, path) != 1)
            return 0;
    }
    else if (rc != ERROR_SUCCESS)
        return 0;
    const BOOL subkeys = RegAccessDeleteSubkeys(key, root, path);
    RegCloseKey(key);
    if (!subkeys || !RemovePath(root, path))
    {
        AppendError("RegAccessDeletePath->RegAccessRemovePath");
        return 0;
    }
    return 1;
}

extern "C" BOOL RegAccessDeleteMachinePath(const char* path)
{
    return RegAccessDeletePath(HKEY_LOCAL_MACHINE, path);
}

// Needs a key whose list can already be read and changed by the caller; unlike the functions above
// it does not try a grant when the open is denied.
extern "C" BOOL SDM_SetNamedSecurityInfo(const char* path)
{
    if (!path)
        return 0;
    CRegKey key;
    const LONG rc = key.Open(HKEY_LOCAL_MACHINE, path, WRITE_DAC | READ_CONTROL);
    if (rc != ERROR_SUCCESS)
    {
        AppendError("RegOpenKeyEx(%s), Error #%d<1>\n", path, static_cast<int>(rc));
        char text[1200];
        // A long path is cut to fit the buffer; the AppendError call above gets it in full.
        std::snprintf(text, sizeof(text), "RegOpenKeyEx(%s), Error #%d<1>\n", path,
                      static_cast<int>(rc));
        BrennukLog().LogPrefixedDetail("REG: ", "SDM_SetNamedSecurityInfo ->", text, SDM_LOG_ERROR);
        return 0;
    }
    BOOL result = 1;
    struct
    {
        const SDM_SID_AUTH* sid;
        DWORD mask;
        const char* text;
    } const entries[] = {
        {&EVERYONE, EVERYBODY_MASK, "RegAddAccessAllowedACE_AUTH(\"Everyone\")"},
        {&USERS, EVERYBODY_MASK, "RegAddAccessAllowedACE_AUTH(\"Users\")"},
        {&SYSTEM, BK_GRANT_MASK, "RegAddAccessAllowedACE_AUTH(\"SYSTEM\")"},
    };
    // A failed entry does not stop the loop: the others are still added and the result becomes 0.
    for (const auto& e : entries)
        if (!RegAddAccessAllowedACE_AUTH(key, e.sid, e.mask, CONTAINER_INHERIT_ACE, 0))
        {
            BrennukLog().LogPrefixed("REG: ", e.text, SDM_LOG_ERROR);
            result = 0;
        }
    return result;
}

extern "C" BOOL SetFullRegAccess(const char* path)
{
    return SDM_SetNamedSecurityInfo(path);
}

// Copies the values first, then each subkey by calling itself. Values the destination holds under
// other names stay, so this merges rather than mirrors.
extern "C" BOOL CopyRegSettings(HKEY source, HKEY destination)
{
    BOOL result = 1;
    for (DWORD i = 0;; ++i)
    {
        std::string name, data;
        DWORD type = 0;
        const LONG rc = ReadValue(source, i, name, type, data);
        if (rc != ERROR_SUCCESS)
        {
            // Running out of items is the normal end. Another error ends the values of this key,
            // but its subkeys are still copied and the result is 0.
            if (rc != ERROR_NO_MORE_ITEMS)
            {
                AppendError("Can't read value #%u", i);
                result = 0;
            }
            break;
        }
        if (RegSetValueEx(destination, name.c_str(), type,
                          reinterpret_cast<const BYTE*>(data.data()),
                          static_cast<DWORD>(data.size())) != ERROR_SUCCESS)
        {
            // A failed write abandons this key with its subkeys; the level above notes the 0 and
            // goes on with the next sibling.
            AppendError("Can't set data value = [%s %s]", name.c_str(), AsText(data).c_str());
            return 0;
        }
    }
    for (const std::string& sub : SubkeyNames(source))
    {
        CRegKey from, to;
        if (from.Open(source, sub, KEY_READ) != ERROR_SUCCESS ||
            to.Create(destination, sub, BK_FULL_KEY_RIGHTS) != ERROR_SUCCESS)
        {
            // Nothing is left out silently.
            AppendError("Can't copy key = [%s]", sub.c_str());
            result = 0;
            continue;
        }
        if (!CopyRegSettings(from, to))
            result = 0;
    }
    return result;
}

// Replaces matching data in this key and everything below it. The result is 1 even if nothing
// matched or a write failed; write failures show only in the error text.
extern "C" BOOL FindAndRenameRegData(HKEY key, const char* valueName, const char* oldData,
                                     const char* newData)
{
    if (!valueName || !oldData || !newData)
        return 1;
    for (DWORD i = 0;; ++i)
    {
        std::string name, data;
        DWORD type = 0;
        if (ReadValue(key, i, name, type, data) != ERROR_SUCCESS)
            break;
        // Name and data must match as a whole, ignoring case: for the old data "C:\Old", "c:\old"
        // is replaced and "C:\Old\x" is not.
        if (!EqualNoCase(name, valueName) || !EqualNoCase(AsText(data), oldData))
            continue;
        // The value keeps its type; text is written with its terminator.
        const std::string replaced = std::string(newData) + '\0';
        if (RegSetValueEx(key, name.c_str(), type, reinterpret_cast<const BYTE*>(replaced.data()),
                          static_cast<DWORD>(replaced.size())) != ERROR_SUCCESS)
            AppendError("Can't set data value = [%s %s]", name.c_str(), newData);
    }
    for (const std::string& sub : SubkeyNames(key))
    {
        CRegKey k;
        // Opened without a grant, so a subkey that denies access is passed over with its whole
        // branch.
        if (k.Open(key, sub, BK_FULL_KEY_RIGHTS) == ERROR_SUCCESS)
            FindAndRenameRegData(k, valueName, oldData, newData);
    }
    return 1;
}
