// The console's profile: per-user values under HKEY_CURRENT_USER
// "Software\Mervantel\Quillorvane\<section>", as the application's profile functions read
// and write them (integers as REG_DWORD; the keys are made on writing).
#pragma once

#include "common/registry/ProductValues.h" // CONSOLE_PROFILE_KEY
#include "platform/base/Types.h"

constexpr const char* PROFILE_SETTINGS = "Settings";

// GetProfileInt: the REG_DWORD value as a signed number, else the default.
int GetAppProfileInt(const char* section, const char* entry, int defaultValue);
// WriteProfileInt: TRUE on success.
BOOL WriteAppProfileInt(const char* section, const char* entry, int value);
