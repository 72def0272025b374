/*
 * Splits the running kernel's release text into version numbers.
 */
#include "service/rpcserver/OsVersion.h"

#include "platform/base/Errors.h"

#include <cerrno>
#include <cstdio>
#include <sys/utsname.h>

BOOL GetOsVersion(COsVersion& version)
{
    utsname u{};
    if (uname(&u) != 0)
    {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    unsigned major = 0, minor = 0, patch = 0;
    // Two numbers are enough: "7.2-x" gives major 7, minor 2 and build 0. Fewer count as a
    // failure.
    if (std::sscanf(u.release, "%u.%u.%u", &major, &minor, &patch) < 2)
    {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    version.Major = major;
    version.Minor = minor;
    version.Build = patch;
    version.PlatformId = VER_PLATFORM_WIN32_NT_ID;
    return TRUE;
}
