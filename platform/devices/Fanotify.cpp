/*
 * Turns a failed fanotify_init into a Win32 error with a readable reason, and finds the path
 * behind a descriptor by reading its link under /proc/self/fd.
 */
#include "platform/devices/Fanotify.h"

#include "platform/base/Errors.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

DWORD FanotifyInitError(int err, const char* what, std::string& reason)
{
    switch (err)
    {
    case EPERM:
        reason = "fanotify refuses this program (CAP_SYS_ADMIN needed)";
        return ERROR_ACCESS_DENIED;
    case ENOSYS:
        reason = "the kernel has no fanotify";
        return ERROR_NOT_SUPPORTED;
    case EINVAL:
        reason = std::string("the kernel's fanotify has no ") + what;
        return ERROR_NOT_SUPPORTED;
    default:
        reason = std::string("fanotify_init failed: ") + std::strerror(err);
        return Win32ErrorFromErrno(err);
    }
}

// For a file unlinked since it was opened, the kernel appends " (deleted)" to the link's text,
// which is returned as it is.
std::string FanotifyFdPath(int fd)
{
    char buf[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    // readlink adds no NUL, so the returned count gives the string its length.
    return std::string(buf, static_cast<size_t>(n));
}
