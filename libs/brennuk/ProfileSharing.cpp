// Profile sharing over the profile list and the loaded hives, and the static-driver entry.
#include "libs/brennuk/Internal.h"

#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/process/Accounts.h"

#include <cctype>
#include <cstring>

namespace
{
// Points a user's profile-list entry at a folder shared with other accounts, undoes that on
// uninstalling, and registers a static driver under the VxD key. At logon SelectUserProfile takes
// the SID from the token, lets SelectProfileImagePath find the shared folder, checks for another
// loaded user of it and has SetProfilePath write the entry. SetProfilePath keeps the earlier
// values under "Original" names before overwriting them, and UninstallSharing relies on these
// copies. Win9xInstallZORPVX stands apart: it copies the VxD tree away, deletes it, creates its
// own key and brings the rest back.
constexpr const char* PROFILE_LIST = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
constexpr const char* SHARING_KEY = "SOFTWARE\\Mervantel\\SolvendaManager\\PROFILE_SHARING";
constexpr const char* VXD_KEY = "SYSTEM\\CurrentControlSet\\Services\\VxD";
constexpr const char* ZORPVX_KEY = "SYSTEM\\CurrentControlSet\\Services\\VxD\\ZORPVX";
constexpr const char* PREFIX = "PROFILE:";

void Log(int level, const std::string& text, const std::string& detail = {})
{
    BrennukLog().LogPrefixedDetail(PREFIX, text.c_str(), detail.c_str(), level);
}

// Asks for the size first, then the data, and cuts at the first zero byte, so it also reads
// strings WriteText stored without a terminator. text and type change only on success; error codes
// pass through, and SetProfilePath depends on ERROR_FILE_NOT_FOUND.
LONG ReadText(HKEY key, const char* name, std::string& text, DWORD* type = nullptr)
{
    DWORD t = 0, size = 0;
    LONG rc = RegQueryValueEx(key, name, &t, nullptr, &size);
    if (rc != ERROR_SUCCESS)
        return rc;
    std::string data(size, '\0');
    rc = RegQueryValueEx(key, name, &t, reinterpret_cast<BYTE*>(data.data()), &size);
    if (rc != ERROR_SUCCESS)
        return rc;
    text = data.substr(0, data.find('\0'));
    if (type)
        *type = t;
    return ERROR_SUCCESS;
}

// Strings are written without their terminator.
LONG WriteText(HKEY key, const char* name, const std::string& text, DWORD type)
{
    return RegSetValueEx(key, name, type, reinterpret_cast<const BYTE*>(text.data()),
                         static_cast<DWORD>(text.size()));
}

// A profile folder: a drive path, a UNC path or one that starts with an environment
// variable ("%SystemDrive%\..."), with no control characters.
bool LooksLikeFolder(const std::string& path)
{
    if (path.empty() || path.size() > 259)
        return false;
    // As plain char, bytes from 0x80 up could be negative, and folders with accented letters would
    // be refused as control characters.
    for (const unsigned char c : path)
        if (c < 0x20)
            return false;
    // The length test comes first so the indexes are valid. "C:\" is the shortest match; "C:" and
    // "C:temp" are refused.
    const bool drive = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) &&
                       path[1] == ':' && path[2] == '\\';
    const bool unc = path.size() > 2 && path[0] == '\\' && path[1] == '\\';
    // Starts at 1 so the opening percent sign is not taken for the closing one.
    const auto close = path.find('%', 1);
    // In "%SystemDrive%\Users" the closing sign is at 12 and the backslash at 13, so it passes.
    // "%%\x" closes at 1, an empty name, and fails.
    const bool variable = path[0] == '%' && close != std::string::npos && close > 1 &&
                          close + 1 < path.size() && path[close + 1] == '\\';
    return drive || unc || variable;
}

// SelectProfileImagePath.
bool SelectProfileImagePath(const std::string& sid, std::string& folder)
{
    Log(SDM_LOG_USER, "User logging in, SID = ", sid);
    CRegKey members;
    const std::string membersPath = std::string(SHARING_KEY) + "\\members";
    // The members key is the switch for sharing: without it no account is redirected.
    if (members.Open(HKEY_LOCAL_MACHINE, membersPath, KEY_READ) != ERROR_SUCCESS)
    {
        Log(SDM_LOG_USER, "Share user profiles not enabled -> ", membersPath);
        return false;
    }
    std::string sharing;
    CRegKey group;
    // The first hit wins: a setting for everyone, then the value named after this SID, then a
    // groups key of this SID, which marks an account whose own profile is shared. The empty
    // branches need no code because ReadText has already filled sharing.
    if (ReadText(members, "SHARE_EVERYONE", sharing) == ERROR_SUCCESS && !sharing.empty())
    {
    }
    else if (ReadText(members, sid.c_str(), sharing) == ERROR_SUCCESS && !sharing.empty())
    {
    }
    else if (group.Open(HKEY_LOCAL_MACHINE, std::string(SHARING_KEY) + "\\groups\\" + sid,
                        KEY_READ) == ERROR_SUCCESS)
    {
        Log(SDM_LOG_USER, "This accounts profile is being shared with other accounts");
        sharing = sid;
    }
    else
        return false;
    // Limits the stored text before it becomes part of a key path.
    if (sharing.size() > BK_NAME_LIMIT)
        sharing.resize(BK_NAME_LIMIT);
    Log(SDM_LOG_USER, "Use profile for account: ", sharing);
    CRegKey entry;
    const std::string entryPath = std::string(PROFILE_LIST) + "\\" + sharing;
    if (entry.Open(HKEY_LOCAL_MACHINE, entryPath, KEY_READ) != ERROR_SUCCESS)
    {
        Log(SDM_LOG_WARNING, "Windows profile is missing", entryPath);
        return false;
    }
    // The folder comes from the sharing account's SDMProfileImagePath, not from its
    // ProfileImagePath, which SetProfilePath overwrites.
    if (ReadText(entry, "SDMProfileImagePath", folder) != ERROR_SUCCESS)
    {
        Log(SDM_LOG_ERROR, "SDMProfileImagePath Key is missing under: ", entryPath);
        return false;
    }
    // folder already holds the refused text at this point, so a caller may use it only when the
    // result is true.
    if (!LooksLikeFolder(folder))
    {
        Log(SDM_LOG_ERROR, "SDMProfileImagePath is no folder: ", folder);
        return false;
    }
    Log(SDM_LOG_USER, "User profile path: ", folder);
    return true;
}

// SetProfilePath: the user's entry points at the shared folder; what it held before is
// kept once in the "Original" values.
bool SetProfilePath(const std::string& sid, const std::string& folder)
{
    const std::string entryPath = std::string(PROFILE_LIST) + "\\" + sid;
    HKEY key = nullptr;
    DWORD disposition = 0;
    LONG rc = RegCreateKeyEx(HKEY_LOCAL_MACHINE, entryPath, BK_FULL_KEY_RIGHTS, &key, &disposition);
    // The fallback reports 1 rather than an error code, so rc is set by hand for the common check
    // below.
    if (rc == ERROR_ACCESS_DENIED &&
        RegCreateAllAccessKey(HKEY_LOCAL_MACHINE, &key, entryPath.c_str(), nullptr) == 1)
        rc = ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS)
    {
        Log(SDM_LOG_ERROR, "Failed to write ProfileImagePath - >", folder);
        return false;
    }
    // The entry owns the handle from here on and closes it on each of the returns below.
    CRegKey entry(key);
    std::string original;
    DWORD type = REG_EXPAND_SZ;
    // Only done while no copy exists. On a later logon ProfileImagePath already names the shared
    // folder, and saving it again would lose the user's own.
    if (ReadText(entry, "OriginalProfileImagePath", original) != ERROR_SUCCESS)
    {
        std::string own;
        rc = ReadText(entry, "ProfileImagePath", own, &type);
        if (rc == ERROR_FILE_NOT_FOUND)
        {
            // A new entry has no folder of its own: an empty original says so, and
            // uninstalling removes the shared folder instead of writing a non-path.
            own.clear();
            type = REG_EXPAND_SZ;
        }
        else if (rc != ERROR_SUCCESS)
        {
            Log(SDM_LOG_ERROR, "Failed to get ProfileImagePath - >");
            return false;
        }
        // The copy must be stored before ProfileImagePath is overwritten; if that fails, the
        // function stops with the path unchanged.
        if (WriteText(entry, "OriginalProfileImagePath", own, type) != ERROR_SUCCESS)
        {
            Log(SDM_LOG_ERROR, "Failed to write OriginalProfileImagePath - >", folder);
            return false;
        }
        Log(SDM_LOG_USER, "This is a new accout save OriginalProfileImagePath.");
    }
    DWORD preferenceType = 0, size = 0;
    // Copies only if there is no saved preference yet and there is one to save. Type and bytes are
    // taken over as they are, since the value need not be text.
    if (RegQueryValueEx(entry, "OriginalUserPreference", nullptr, nullptr, &size) ==
            ERROR_FILE_NOT_FOUND &&
        RegQueryValueEx(entry, "UserPreference", &preferenceType, nullptr, &size) == ERROR_SUCCESS)
    {
        std::string data(size, '\0');
        if (RegQueryValueEx(entry, "UserPreference", &preferenceType,
                            reinterpret_cast<BYTE*>(data.data()), &size) != ERROR_SUCCESS ||
            RegSetValueEx(entry, "OriginalUserPreference", preferenceType,
                          reinterpret_cast<const BYTE*>(data.data()), size) != ERROR_SUCCESS)
        {
            Log(SDM_LOG_ERROR, "Failed to write OriginalUserPreference");
            return false;
        }
    }
    // The expandable type is used because the folder may begin with a variable such as
    // %SystemDrive%.
    if (WriteText(entry, "ProfileImagePath", folder, REG_EXPAND_SZ) != ERROR_SUCCESS)
    {
        Log(SDM_LOG_ERROR, "Failed to write ProfileImagePath - >", folder);
        return false;
    }
    if (entry.SetDWORDValue("UserPreference", 0) != ERROR_SUCCESS)
    {
        Log(SDM_LOG_ERROR, "Failed to write UserPreference");
        return false;
    }
    return true;
}

// A loaded user hive appears directly under HKEY_USERS with the SID as its name, so comparing the
// subkey names is enough.
bool HiveLoaded(const std::string& sid)
{
    std::vector<std::string> names;
    CRegKey users(HKEY_USERS);
    users.EnumSubKeys(names);
    // Keeps the destructor from closing the predefined root.
    users.Detach();
    for (const auto& n : names)
        if (EqualNoCase(n, sid))
            return true;
    return false;
}

// Restores one value from its "Original" copy, removing the copy.
void Restore(HKEY entry, const char* original, const char* value)
{
    DWORD type = 0, size = 0;
    // Without a copy nothing was saved for this value, so it is left as it stands.
    if (RegQueryValueEx(entry, original, &type, nullptr, &size) != ERROR_SUCCESS)
        return;
    std::string data(size, '\0');
    if (RegQueryValueEx(entry, original, &type, reinterpret_cast<BYTE*>(data.data()), &size) !=
        ERROR_SUCCESS)
        return;
    data.resize(size);
    // An empty original path is the mark SetProfilePath leaves for an entry that had no folder;
    // the value is then deleted instead of written back empty. The rule covers ProfileImagePath
    // alone, so other values are restored even when empty.
    const bool emptyPath =
        std::strcmp(value, "ProfileImagePath") == 0 && data.substr(0, data.find('\0')).empty();
    const LONG rc = emptyPath ? RegDeleteValue(entry, value)
                              : RegSetValueEx(entry, value, type,
                                              reinterpret_cast<const BYTE*>(data.data()), size);
    // The copy goes only after the value is restored, or was already gone when it was to be
    // deleted. After another error it stays for a later attempt.
    if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND)
        RegDeleteValue(entry, original);
}
} // namespace

// On entry inOutSid names the account to skip; on a result of 1 it holds the SID of the account
// that has the folder loaded. The buffer must have 256 bytes, and it is unchanged when the result
// is 0.
extern "C" BOOL IsOtherLoadedUserUsingSameHIVE(const char* userSid, const char* folder,
                                               char* inOutSid)
{
    if (!folder || !inOutSid)
        return 0;
    // Reads at most 256 characters, so a missing terminator does not lead past the buffer.
    const std::string skip(inOutSid, strnlen(inOutSid, 256));
    CRegKey list;
    if (list.Open(HKEY_LOCAL_MACHINE, PROFILE_LIST, KEY_READ) != ERROR_SUCCESS)
        return 0;
    std::vector<std::string> entries;
    list.EnumSubKeys(entries);
    for (const auto& name : entries)
    {
        if (name.size() > 256 || EqualNoCase(name, skip))
            continue;
        CRegKey entry;
        std::string path;
        // Paths are compared as stored, ignoring case and without expanding variables, so
        // "%SystemDrive%\P" and "C:\P" count as different.
        if (entry.Open(list, name, KEY_READ) != ERROR_SUCCESS ||
            ReadText(entry, "ProfileImagePath", path) != ERROR_SUCCESS || path.size() > 260 ||
            !EqualNoCase(path, folder))
            continue;
        // Many entries may name the same folder; only one whose hive is loaded now is in use.
        if (!HiveLoaded(name))
            continue;
        Log(SDM_LOG_ERROR, "HIVE allready loaded:");
        Log(SDM_LOG_ERROR, "  Path: ", folder);
        Log(SDM_LOG_ERROR, "  Locked by: ", name);
        Log(SDM_LOG_ERROR, "  Login by: ", userSid ? userSid : "");
        std::snprintf(inOutSid, 256, "%s", name.c_str());
        return 1;
    }
    return 0;
}

extern "C" void SelectUserProfile(HTOKEN token, BOOL* restart)
{
    // Set to 0 first so that it is defined on every way out; nothing below asks for a restart.
    if (restart)
        *restart = 0;
    if (!token)
    {
        Log(SDM_LOG_ERROR, "GetTokenInformation<2> = ", std::to_string(ERROR_INVALID_HANDLE));
        return;
    }
    SidBytes sid;
    // The SID is parsed and turned back into text, so malformed text never becomes part of a key
    // path.
    if (!SidFromText(token->user, sid))
    {
        Log(SDM_LOG_ERROR, "INVALID SID");
        return;
    }
    const std::string text = SidToText(sid.data());
    std::string folder;
    // False covers both sharing being off and an unusable folder; in either case the user's entry
    // is not touched.
    if (!SelectProfileImagePath(text, folder))
    {
        Log(SDM_LOG_USER, "Default profile is loaded.");
        return;
    }
    // No account has this name, so no entry is skipped and the match may be the user's own,
    // already redirected entry; the comparison below leaves that one out.
    char other[256] = "S-NONE";
    if (IsOtherLoadedUserUsingSameHIVE(text.c_str(), folder.c_str(), other) &&
        !EqualNoCase(other, text))
    {
        // Nothing is shown here: the question is logged and answered "No", so the logon
        // goes on and nothing is reset behind the user's back.
        Log(SDM_LOG_WARNING,
            "SDM: Share user profiles: the profile is already used by another account; "
            "sharing is not reset",
            other);
    }
    // A failure is only logged, as the function has no result and the logon goes on.
    if (!SetProfilePath(text, folder))
        Log(SDM_LOG_ERROR, "SetProfilePath ->", folder);
}

// Walks the whole profile list and then switches sharing off in the product key. The result is 1
// even if entries could not be opened or restored.
extern "C" BOOL UninstallSharing()
{
    CRegKey list;
    if (list.Open(HKEY_LOCAL_MACHINE, PROFILE_LIST, KEY_READ) == ERROR_SUCCESS)
    {
        std::vector<std::string> entries;
        list.EnumSubKeys(entries);
        for (const auto& name : entries)
        {
            CRegKey entry;
            if (entry.Open(list, name, BK_FULL_KEY_RIGHTS) != ERROR_SUCCESS)
                continue;
            Restore(entry, "OriginalUserPreference", "UserPreference");
            DWORD size = 0;
            // The saved path marks an entry that was redirected. This has to be tested before
            // Restore, which deletes the copy; SDMProfileImagePath is removed only from such
            // entries.
            if (RegQueryValueEx(entry, "OriginalProfileImagePath", nullptr, nullptr, &size) ==
                ERROR_SUCCESS)
            {
                Restore(entry, "OriginalProfileImagePath", "ProfileImagePath");
                entry.DeleteValue("SDMProfileImagePath");
            }
        }
    }
    CRegKey product;
    if (product.Open(HKEY_LOCAL_MACHINE, SDM_PRODUCT_KEY, BK_FULL_KEY_RIGHTS) == ERROR_SUCCESS)
    {
        const BYTE off[4] = {0, 0, 0, 0};
        RegSetValueEx(product, "EnableProfileSharing", REG_BINARY, off, sizeof(off));
    }
    return 1;
}

// Returns 1 only if the export, the new key and the import all succeeded; after a failed export
// the new key may still have been created.
extern "C" BOOL Win9xInstallZORPVX(const char* backupPath, const char* driverFile)
{
    if (!backupPath || !driverFile)
        return 0;
    const std::string backup = std::string(backupPath) + "\\VxD";
    // Clears an earlier copy, so that the later import brings back only what this run exported.
    RegAccessDeletePath(HKEY_LOCAL_MACHINE, backup.c_str());
    // Removed before the export, so an old driver key is not in the copy and cannot come back over
    // the new one.
    RegAccessDeletePath(HKEY_LOCAL_MACHINE, ZORPVX_KEY);
    REG_EXPORT_INFO info{};
    info.RootKey = HKEY_LOCAL_MACHINE;
    info.SourceRoot = HKEY_LOCAL_MACHINE;
    info.Mode = REG_EXPORT_TO_REGISTRY;
    info.DestPath = backup.c_str();
    info.SourcePath = VXD_KEY;
    const BOOL exported = RegExport(&info, 1, 1, nullptr);
    // Without a copy of the tree nothing of it may be deleted.
    if (exported && !RegAccessDeletePath(HKEY_LOCAL_MACHINE, VXD_KEY))
    {
        // The deletion may have stopped halfway, so the copy is imported to bring back what is
        // already gone.
        RegImportFromRegistry(HKEY_LOCAL_MACHINE, backup.c_str(), 1);
        return 0;
    }
    HKEY key = nullptr;
    // After a successful export the tree is empty here, so this key is created before the others
    // return.
    BOOL created = RegCreateAllAccessKey(HKEY_LOCAL_MACHINE, &key, ZORPVX_KEY, nullptr) == 1;
    if (created)
    {
        CRegKey k(key);
        const BYTE start = 0;
        created = k.SetStringValue("StaticVxD", driverFile) == ERROR_SUCCESS &&
                  RegSetValueEx(k, "Start", REG_BINARY, &start, 1) == ERROR_SUCCESS;
    }
    BOOL restored = 1;
    // Runs even if creating the key failed, because the other entries of the tree exist only in
    // the copy by now.
    if (exported)
        restored = RegImportFromRegistry(HKEY_LOCAL_MACHINE, backup.c_str(), 1);
    return exported && created && restored ? 1 : 0;
}
