// The program's profile: per-user settings kept below HKEY_CURRENT_USER
// "Software\<company>\<program>\<section>", the way an application's registry key keeps its
// profile entries (strings and numbers by section and entry).
#pragma once

#include "platform/base/Types.h"

#include <string>

// Names the profile's key ("Software\Mervantel\Quillorvane"); until then the profile reads
// nothing and writes nothing.
void SetProfileKey(const std::string& keyPath);
std::string GetProfileKey();

// GetProfileString: the entry's text, or the default when it has none.
std::string GetProfileString(const std::string& section, const std::string& entry,
                             const std::string& defaultValue = "");
// WriteProfileString: creates the section as needed; FALSE when it cannot be written.
BOOL WriteProfileString(const std::string& section, const std::string& entry,
                        const std::string& value);
UINT GetProfileInt(const std::string& section, const std::string& entry, UINT defaultValue);
BOOL WriteProfileInt(const std::string& section, const std::string& entry, UINT value);
// Removes one entry (TRUE also when it was not there).
BOOL DeleteProfileEntry(const std::string& section, const std::string& entry);
// Removes a section with its entries (a section holding sections of its own is kept).
BOOL DeleteProfileSection(const std::string& section);
