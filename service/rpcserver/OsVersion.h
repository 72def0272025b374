// The version of the system the service runs on, in the four numbers a client expects.
#pragma once

#include "platform/base/Types.h"

constexpr DWORD VER_PLATFORM_WIN32_NT_ID = 2;

struct COsVersion
{
    DWORD Major = 0;
    DWORD Minor = 0;
    DWORD Build = 0;
    DWORD PlatformId = VER_PLATFORM_WIN32_NT_ID;
};

// GetVersionEx in place: the kernel release "major.minor.patch" as major, minor and build.
// FALSE with the last error when the system cannot tell.
BOOL GetOsVersion(COsVersion& version);
