// The application's profile: per-user settings under HKEY_CURRENT_USER
// "Software\<company>\<application>", one key per section, as an application that set its
// registry key keeps them.
#pragma once

#include "platform/base/Types.h"

#include <string>
#include <string_view>

// SetRegistryKey with the application's name: the profile's root from now on (process-wide).
void SetProfileRoot(std::string_view company, std::string_view application);
// "Software\<company>\<application>", empty before SetProfileRoot.
std::string GetProfileRoot();

// GetProfileInt: the REG_DWORD value of the section, else the default.
UINT GetProfileInt(std::string_view section, const char* entry, UINT defaultValue);
// WriteProfileInt: FALSE when the key cannot be made or written.
BOOL WriteProfileInt(std::string_view section, const char* entry, UINT value);
std::string GetProfileString(std::string_view section, const char* entry,
                             std::string_view defaultValue = {});
BOOL WriteProfileString(std::string_view section, const char* entry, std::string_view value);
// Deletes the section's key with everything below it; TRUE also when it did not exist.
BOOL DeleteProfileSection(std::string_view section);
