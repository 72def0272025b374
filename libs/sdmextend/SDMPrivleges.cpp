/*
 * Decides whether the current user may use a component, from the user's token and the entries
 * under SDM_USER_PRIV_KEY. That key's values hold the SIDs of listed users, and its subkeys, named
 * by SID, hold one key per component with a "GrantLevel". CheckPrivleges accepts a local
 * administrator at once; others must be listed and, if a component is named, not be restricted for
 * it. The user's own entry is consulted before those of the user's groups. The token reads here go
 * through ReadToken, whose source SetSdmTokenSource replaces for the whole process.
 */
#include "libs/sdmextend/SDMPrivleges.h"

#include "libs/brennuk/Brennuk.h"
#include "libs/brennuk/SDMLog.h"
#include "libs/sdmextend/SdmFrame.h"
#include "platform/base/Errors.h"
#include "platform/base/Strings.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
constexpr DWORD SID_TEXT_LENGTH = 128;

bool ProcessToken(SAccessToken& token)
{
    token = GetCurrentProcessToken();
    // A token without a user SID counts as a failed read.
    return !token.user.empty();
}

// Null selects the process's own token. Atomic because one thread may set the source while another
// reads it.
std::atomic<SdmTokenSource> g_tokenSource{nullptr};

bool ReadToken(SAccessToken& token)
{
    // Loaded once, so the null test and the call use the same pointer even if the source is
    // replaced in between.
    const SdmTokenSource source = g_tokenSource.load();
    return source ? source(token) : ProcessToken(token);
}

// The user's SID read back through its binary form, as the registry library writes it.
bool ReadUserSid(std::string& sid)
{
    char text[SID_TEXT_LENGTH];
    if (!CSDMPrivleges::GetCurrentUserSID(text, sizeof text))
        return false;
    sid = text;
    return true;
}

bool ReadDword(HKEY root, const std::string& path, const char* name, DWORD& value)
{
    CRegKey key;
    return key.Open(root, path, KEY_READ) == ERROR_SUCCESS &&
           key.QueryDWORDValue(name, value) == ERROR_SUCCESS;
}

bool KeyExists(const std::string& path)
{
    CRegKey key;
    return key.Open(HKEY_LOCAL_MACHINE, path, KEY_READ) == ERROR_SUCCESS;
}

std::string EntryPath(const std::string& sid)
{
    return std::string(SDM_USER_PRIV_KEY) + "\\" + sid;
}

// The restriction an entry (a user's or a group's) puts on the component: -1 no entry for
// it, 1 restricted, 0 granted.
int EntryRestriction(const std::string& sid, const char* component, DWORD level)
{
    const std::string path = EntryPath(sid) + "\\" + component;
    if (!KeyExists(path))
        return -1;
    DWORD grant = 0;
    // An entry whose "GrantLevel" is missing or unreadable restricts the component at every level.
    if (!ReadDword(HKEY_LOCAL_MACHINE, path, "GrantLevel", grant))
        return 1;
    // The requested level must reach the grant level: with "GrantLevel" 2, level 1 is restricted
    // and level 2 is granted.
    return level < grant ? 1 : 0;
}

bool IsValidComponentName(const char* component)
{
    // The name is appended to a registry path, so a backslash in it would address a deeper key
    // than the component's own.
    return component && *component && !std::strchr(component, '\\');
}
} // namespace

void SetSdmTokenSource(SdmTokenSource source)
{
    g_tokenSource.store(source);
}

BOOL CSDMPrivleges::GetRegValue(HKEY root, const char* path, const char* name, BYTE* buffer,
                                DWORD size)
{
    CRegKey key;
    if (!path || key.Open(root, path, KEY_READ) != ERROR_SUCCESS)
        return 0;
    DWORD type = 0;
    // The size is this function's own copy, so the caller does not learn how many bytes were read;
    // data larger than the buffer gives 0.
    return RegQueryValueEx(key, name, &type, buffer, &size) == ERROR_SUCCESS ? 1 : 0;
}

BOOL CSDMPrivleges::GetCurrentUserSID(char* buffer, DWORD length)
{
    if (!buffer || length == 0)
        return 0;
    buffer[0] = '\0';
    SAccessToken token;
    SidBytes sid;
    if (!ReadToken(token) || !SidFromText(token.user, sid))
        return 0;
    DWORD size = length;
    return GetTextualSid(sid.data(), buffer, &size) ? 1 : 0;
}

BOOL CSDMPrivleges::IsUserGranted()
{
    std::string sid;
    if (!ReadUserSid(sid))
        return 0;
    CRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, SDM_USER_PRIV_KEY, KEY_READ) != ERROR_SUCCESS)
        return 0;
    std::vector<std::string> names;
    key.EnumValueNames(names);
    for (const std::string& name : names)
    {
        // Only the data is compared, so value names carry no meaning here; a value that cannot be
        // read as a string is skipped.
        std::string data;
        if (key.QueryStringValue(name.c_str(), data) == ERROR_SUCCESS && EqualNoCase(data, sid))
            return 1;
    }
    return 0;
}

BOOL CSDMPrivleges::CheckPrivleges(HWND window, BOOL show, const char* caption,
                                   const char* component, DWORD level)
{
    if (IsMemberOfLocalAdminGroup())
        return 1;
    // Being listed is enough when no component is named; the level then plays no part.
    if (IsUserGranted() &&
        (!component || !*component || !IsCurrentUserRestricted(component, level)))
        return 1;
    if (show)
        ShowRequiredPrivDlg(window, caption);
    return 0;
}

void CSDMPrivleges::ShowRequiredPrivDlg(HWND window, const char* caption)
{
    SdmMessageBox(window, IDS_SDM_REQUIRED_PRIVILEGES, caption, MB_ICONINFORMATION, nullptr, 0);
}

BOOL CSDMPrivleges::IsComponentDisabled(const char* component)
{
    if (!IsValidComponentName(component))
        return 0;
    DWORD disable = 0;
    // Only the value 1 disables a component; a missing value or another number leaves it enabled.
    return ReadDword(HKEY_LOCAL_MACHINE, std::string(SDM_PRODUCT_KEY) + "\\" + component, "Disable",
                     disable) &&
                   disable == 1
               ? 1
               : 0;
}

BOOL CSDMPrivleges::IsCurrentUserRestricted(const char* component, DWORD level)
{
    std::string sid;
    // Without a readable SID or a usable component name the answer is "restricted".
    if (!ReadUserSid(sid) || !IsValidComponentName(component))
        return 1;
    const int own = EntryRestriction(sid, component, level);
    // An own entry is final in both directions, so a grant here outweighs a restricting group.
    // Groups are asked only when the result is -1.
    if (own >= 0)
        return own;
    return IsCurrentUserGroupRestricted(component, level);
}

BOOL CSDMPrivleges::IsCurrentUserGroupRestricted(const char* component, DWORD level)
{
    if (!IsValidComponentName(component))
        return 1;
    SAccessToken token;
    if (!ReadToken(token))
        return 1;
    CRegKey key;
    // Without the key there are no group entries and so no restriction, unlike a failed token
    // read, which restricts.
    if (key.Open(HKEY_LOCAL_MACHINE, SDM_USER_PRIV_KEY, KEY_READ) != ERROR_SUCCESS)
        return 0;
    std::vector<std::string> entries;
    key.EnumSubKeys(entries);
    bool named = false;
    for (const std::string& entry : entries)
    {
        SidBytes parsed;
        // Leaves out subkeys that are not SIDs and the user's own entry, which
        // IsCurrentUserRestricted has already examined.
        if (entry.size() >= SID_TEXT_LENGTH || !SidFromText(entry, parsed) ||
            EqualNoCase(entry, token.user))
            continue;
        bool member = false;
        for (const std::string& group : token.groups)
            member = member || EqualNoCase(group, entry);
        if (!member)
            continue;
        const int restriction = EntryRestriction(entry, component, level);
        // One granting group settles it, whatever the order of the entries. At level 2, a group
        // with "GrantLevel" 3 restricts, but another with 1 still makes the result 0.
        if (restriction == 0)
            return 0;
        named = named || restriction == 1;
    }
    return named ? 1 : 0;
}

BOOL CSDMPrivleges::IsCurrentUserGroupMember(const char* groupSid)
{
    SidBytes sid;
    if (!ConvertTextualSidToBinarySid(groupSid, sid))
    {
        MessageBox(0, "ConvertTextualSidToBinarySid failed", "ERROR", MB_ICONINFORMATION);
        return 0;
    }
    SAccessToken token;
    if (!ReadToken(token))
    {
        MessageBox(0, "OpenProcessToken Error 5", "ERROR", MB_ICONINFORMATION);
        return 0;
    }
    // Comparing the text made from the binary SID, not the caller's spelling, gives the groups one
    // uniform form to match.
    const std::string text = SidToText(sid.data());
    for (const std::string& group : token.groups)
        if (EqualNoCase(group, text))
            return 1;
    return 0;
}

BOOL CSDMPrivleges::ConvertTextualSidToBinarySid(const char* text, SidBytes& sid)
{
    // Cleared first, so a null text leaves an empty SID and not the previous one.
    sid.clear();
    if (!text)
        return 0;
    const std::string copy = text;
    return SidFromText(copy, sid) ? 1 : 0;
}
