/*
 * Reads, writes and deletes per-user settings in the registry below one key held for the whole
 * process. SetProfileKey has to run first: while the key is empty, reads give the caller's default
 * and writes and deletions return FALSE. Each access builds its path through SectionPath, then
 * opens the registry key anew, so nothing is cached between calls.
 */
#include "platform/ui/Profile.h"

#include "platform/base/Errors.h"
#include "platform/registry/Registry.h"

#include <mutex>

namespace
{
std::mutex g_lock;
// Never destroyed, so code running during static destruction can still use it. Hold g_lock for as
// long as the reference is used.
std::string& Key()
{
    static auto* key = new std::string;
    return *key;
}

// With the key "Software\A\B", section "Main" gives "Software\A\B\Main" and an empty section gives
// the key itself. The result is a copy, so registry calls run without the lock.
std::string SectionPath(const std::string& section)
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (Key().empty())
        return {};
    return section.empty() ? Key() : Key() + "\\" + section;
}
} // namespace

void SetProfileKey(const std::string& keyPath)
{
    std::lock_guard<std::mutex> guard(g_lock);
    Key() = keyPath;
}

std::string GetProfileKey()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return Key();
}

std::string GetProfileString(const std::string& section, const std::string& entry,
                             const std::string& defaultValue)
{
    const std::string path = SectionPath(section);
    CRegKey key;
    std::string value;
    if (path.empty() || key.Open(HKEY_CURRENT_USER, path, KEY_READ) != ERROR_SUCCESS ||
        key.QueryStringValue(entry.c_str(), value) != ERROR_SUCCESS)
        return defaultValue;
    return value;
}

BOOL WriteProfileString(const std::string& section, const std::string& entry,
                        const std::string& value)
{
    const std::string path = SectionPath(section);
    CRegKey key;
    return !path.empty() && key.Create(HKEY_CURRENT_USER, path) == ERROR_SUCCESS &&
           key.SetStringValue(entry.c_str(), value) == ERROR_SUCCESS;
}

UINT GetProfileInt(const std::string& section, const std::string& entry, UINT defaultValue)
{
    const std::string path = SectionPath(section);
    CRegKey key;
    DWORD value = 0;
    if (path.empty() || key.Open(HKEY_CURRENT_USER, path, KEY_READ) != ERROR_SUCCESS ||
        key.QueryDWORDValue(entry.c_str(), value) != ERROR_SUCCESS)
        return defaultValue;
    return value;
}

BOOL WriteProfileInt(const std::string& section, const std::string& entry, UINT value)
{
    const std::string path = SectionPath(section);
    CRegKey key;
    return !path.empty() && key.Create(HKEY_CURRENT_USER, path) == ERROR_SUCCESS &&
           key.SetDWORDValue(entry.c_str(), value) == ERROR_SUCCESS;
}

BOOL DeleteProfileEntry(const std::string& section, const std::string& entry)
{
    const std::string path = SectionPath(section);
    CRegKey key;
    if (path.empty())
        return FALSE;
    // Opened, not created, so deleting from a missing section does not make it.
    const LONG opened = key.Open(HKEY_CURRENT_USER, path, KEY_READ | KEY_WRITE);
    if (opened == ERROR_FILE_NOT_FOUND)
        return TRUE;
    if (opened != ERROR_SUCCESS)
        return FALSE;
    const LONG deleted = key.DeleteValue(entry.c_str());
    return deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND;
}

BOOL DeleteProfileSection(const std::string& section)
{
    const std::string path = SectionPath(section);
    // An empty section would resolve to the profile's own key, so it is refused.
    if (path.empty() || section.empty())
        return FALSE;
    const LONG deleted = RegDeleteKey(HKEY_CURRENT_USER, path);
    return deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND;
}
