// The version of the running system in the numbers a Windows program reads.
#pragma once

#include "platform/base/Types.h"

constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct CSystemVersion
{
    DWORD majorVersion = 0;
    DWORD minorVersion = 0;
    DWORD buildNumber = 0;
    DWORD platformId = VER_PLATFORM_WIN32_NT;
};

// GetVersionEx in place: the layer is an NT-family system whose version is the kernel's
// release "major.minor.patch" (major, minor and build). FALSE with the last error when the
// release cannot be read.
BOOL GetSystemVersion(CSystemVersion& version);
