/*
 * Reads and writes integers in the console's registry profile, one subkey for each section.
 */
#include "console/shell/AppProfile.h"

#include "platform/base/Errors.h"
#include "platform/registry/Registry.h"

namespace
{
std::string SectionKey(const char* section)
{
    return std::string(CONSOLE_PROFILE_KEY) + "\\" + section;
}
} // namespace

int GetAppProfileInt(const char* section, const char* entry, int defaultValue)
{
    CRegKey key;
    DWORD value = 0;
    if (key.Open(HKEY_CURRENT_USER, SectionKey(section), KEY_READ) != ERROR_SUCCESS ||
        key.QueryDWORDValue(entry, value) != ERROR_SUCCESS)
        return defaultValue;
    // Undoes the cast made on writing: -1 is stored as 0xFFFFFFFF and comes back as -1.
    return static_cast<int>(value);
}

BOOL WriteAppProfileInt(const char* section, const char* entry, int value)
{
    CRegKey key;
    // The value is written only if the key could be opened or made.
    return key.Create(HKEY_CURRENT_USER, SectionKey(section)) == ERROR_SUCCESS &&
           key.SetDWORDValue(entry, static_cast<DWORD>(value)) == ERROR_SUCCESS;
}
