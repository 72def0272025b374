#include "platform/ui/Profile.h"

#include "platform/base/Errors.h"
#include "platform/registry/Registry.h"

#include <mutex>
#include <vector>

namespace
{
std::mutex g_lock;
std::string g_root;

std::string SectionKey(std::string_view section)
{
    std::string key = GetProfileRoot();
    if (!section.empty())
        key.append("\\").append(section);
    return key;
}

// Leaf keys only can go, so the children first.
LONG DeleteTree(HKEY parent, const std::string& name)
{
    {
        CRegKey key;
        LONG status = key.Open(parent, name, KEY_READ | KEY_WRITE | DELETE);
        if (status == ERROR_FILE_NOT_FOUND)
            return ERROR_SUCCESS;
        if (status != ERROR_SUCCESS)
            return status;
        std::vector<std::string> children;
        status = key.EnumSubKeys(children);
        if (status != ERROR_SUCCESS)
            return status;
        for (const std::string& child : children)
            if ((status = DeleteTree(key, child)) != ERROR_SUCCESS)
                return status;
    }
    return RegDeleteKey(parent, name);
}
} // namespace

void SetProfileRoot(std::string_view company, std::string_view application)
{
    std::lock_guard lock(g_lock);
    g_root = "Software\\" + std::string(company) + "\\" + std::string(application);
}

std::string GetProfileRoot()
{
    std::lock_guard lock(g_lock);
    return g_root;
}

UINT GetProfileInt(std::string_view section, const char* entry, UINT defaultValue)
{
    CRegKey key;
    DWORD value = 0;
    if (GetProfileRoot().empty() || key.Open(HKEY_CURRENT_USER, SectionKey(section)) ||
        key.QueryDWORDValue(entry, value))
        return defaultValue;
    return value;
}

BOOL WriteProfileInt(std::string_view section, const char* entry, UINT value)
{
    CRegKey key;
    return !GetProfileRoot().empty() && key.Create(HKEY_CURRENT_USER, SectionKey(section)) == 0 &&
           key.SetDWORDValue(entry, value) == 0;
}

std::string GetProfileString(std::string_view section, const char* entry,
                             std::string_view defaultValue)
{
    CRegKey key;
    std::string value;
    if (GetProfileRoot().empty() || key.Open(HKEY_CURRENT_USER, SectionKey(section)) ||
        key.QueryStringValue(entry, value))
        return std::string(defaultValue);
    return value;
}

BOOL WriteProfileString(std::string_view section, const char* entry, std::string_view value)
{
    CRegKey key;
    return !GetProfileRoot().empty() && key.Create(HKEY_CURRENT_USER, SectionKey(section)) == 0 &&
           key.SetStringValue(entry, value) == 0;
}

BOOL DeleteProfileSection(std::string_view section)
{
    if (GetProfileRoot().empty())
        return FALSE;
    return DeleteTree(HKEY_CURRENT_USER, SectionKey(section)) == ERROR_SUCCESS;
}
