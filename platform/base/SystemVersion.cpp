/*
 * Turns the kernel's release string into Windows version numbers, writing the caller's struct only
 * on success.
 */
#include "platform/base/SystemVersion.h"

#include "platform/base/Errors.h"

#include <cstdio>
#include <sys/utsname.h>

BOOL GetSystemVersion(CSystemVersion& version)
{
    utsname u{};
    unsigned major = 0, minor = 0, patch = 0;
    // Two numbers are enough: "6.8-rc1" gives 6, 8 and build 0.
    if (uname(&u) != 0 || std::sscanf(u.release, "%u.%u.%u", &major, &minor, &patch) < 2)
    {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    version = CSystemVersion{major, minor, patch, VER_PLATFORM_WIN32_NT};
    return TRUE;
}
