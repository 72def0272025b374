// The console's "Settings" values read and written in the registry itself, where every
// console keeps them: REG_DWORD values under HKEY_CURRENT_USER
// "Software\Mervantel\Quillorvane\Settings". A test that stores a value here sees what the
// console makes of one an older console wrote, whatever profile functions it uses.
#pragma once

#include "platform/base/Errors.h"
#include "platform/registry/Registry.h"

#include <optional>

namespace StoredSettings
{
inline constexpr const char* KEY = "Software\\Mervantel\\Quillorvane\\Settings";

// The value as a signed number; nothing when it is not there.
inline std::optional<int> Read(const char* entry)
{
    CRegKey key;
    DWORD value = 0;
    if (key.Open(HKEY_CURRENT_USER, KEY, KEY_READ) != ERROR_SUCCESS ||
        key.QueryDWORDValue(entry, value) != ERROR_SUCCESS)
        return std::nullopt;
    return static_cast<int>(value);
}

inline bool Write(const char* entry, int value)
{
    CRegKey key;
    return key.Create(HKEY_CURRENT_USER, KEY) == ERROR_SUCCESS &&
           key.SetDWORDValue(entry, static_cast<DWORD>(value)) == ERROR_SUCCESS;
}
} // namespace StoredSettings
