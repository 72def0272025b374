/*
 * Turns object names into file names and takes locks on single bytes of an open file.
 * LockByteWithin repeats the non-blocking TryLockByte with growing pauses until its deadline,
 * while ByteLockedByOthers only asks and takes nothing. Both lock functions leave the reason for a
 * failure in errno, so a caller must read it before making another call.
 */
#include "platform/sync/NamedObjectFiles.h"

#include "platform/base/Types.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <thread>

namespace
{
constexpr size_t MAX_FILE_NAME = 255;
// The pause between looks at a held lock grows from the first to the last value.
constexpr auto FIRST_PAUSE = std::chrono::microseconds(50);
constexpr auto LAST_PAUSE = std::chrono::microseconds(2000);

struct flock ByteRange(off_t offset, short type)
{
    // Zeroed because the F_OFD_ commands require l_pid to be 0 and fail with EINVAL otherwise.
    struct flock fl
    {
    };
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = offset;
    fl.l_len = 1;
    return fl;
}
} // namespace

std::string NamedObjectFileName(std::string_view prefix, std::string_view name)
{
    for (std::string_view ns : {"Global\\", "Local\\"})
    {
        // Only one namespace is removed: "Global\Local\x" goes on as "Local\x" and its backslash
        // is then encoded.
        if (name.substr(0, ns.size()) == ns)
        {
            name.remove_prefix(ns.size());
            break;
        }
    }
    if (name.empty() || name.size() > MAX_PATH)
        return {};
    std::string file(prefix);
    for (const unsigned char c : name)
    {
        // A leading '.' would make "." and ".." of some names.
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                           (c == '.' && !file.empty());
        if (plain)
        {
            file += static_cast<char>(c);
            continue;
        }
        char hex[4];
        // '%' is itself encoded, which keeps names apart: "a b" gives "a%20b", but "a%20b" gives
        // "a%2520b".
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        file += hex;
    }
    // Checked again because encoding triples a character: 90 spaces become 270 characters and are
    // refused.
    if (file.size() > MAX_FILE_NAME)
        return {};
    return file;
}

bool TryLockByte(int fd, off_t offset, short type)
{
    struct flock fl = ByteRange(offset, type);
    for (;;)
    {
        if (::fcntl(fd, F_OFD_SETLK, &fl) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

bool LockByteWithin(int fd, off_t offset, short type, std::chrono::milliseconds limit)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    std::chrono::microseconds pause = FIRST_PAUSE;
    while (!TryLockByte(fd, offset, type))
    {
        if (errno != EAGAIN && errno != EACCES)
            return false;
        // Tested after a failed try, so even a limit of 0 gets one attempt.
        if (Clock::now() >= deadline)
        {
            errno = ETIMEDOUT;
            return false;
        }
        std::this_thread::sleep_for(pause);
        // Pauses run 50, 100, 200, 400, 800, 1600 and then stay at 2000 microseconds.
        pause = std::min<std::chrono::microseconds>(pause * 2, LAST_PAUSE);
    }
    return true;
}

bool ByteLockedByOthers(int fd, off_t offset)
{
    struct flock fl = ByteRange(offset, F_WRLCK);
    // F_OFD_GETLK sets l_type to F_UNLCK when nothing conflicts; locks of fd's own description do
    // not count.
    return ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}
