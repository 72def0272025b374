/*
 * Fills the Windows attribute record of a file from one statx call plus the attribute bits of
 * GetFileAttributes. The path is converted once here for the times and size, and again inside
 * GetFileAttributes. The record is built in a local copy and handed over at the end.
 */
#include "platform/files/FileInfo.h"

#include "platform/base/Clock.h"
#include "platform/base/Errors.h"
#include "platform/files/DriveMap.h"
#include "platform/files/FileOps.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace
{
FILETIME FromStatx(const statx_timestamp& t)
{
    return U64ToFileTime(UnixTimeToFileTime(t.tv_sec, static_cast<long>(t.tv_nsec)));
}
} // namespace

BOOL GetFileAttributesEx(std::string_view windowsPath, WIN32_FILE_ATTRIBUTE_DATA* data)
{
    if (!data)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto linuxPath = WindowsPathToLinux(windowsPath);
    if (!linuxPath)
    {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    struct statx sx
    {
    };
    // With no flags, links are followed, as the stat in GetFileAttributes does, so times and
    // attributes both describe the target.
    if (statx(AT_FDCWD, linuxPath->c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    {
        SetLastError(Win32ErrorFromErrno(errno));
        return FALSE;
    }
    const DWORD attributes = GetFileAttributes(windowsPath);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return FALSE; // removed in between; the last error says so
    WIN32_FILE_ATTRIBUTE_DATA out;
    out.dwFileAttributes = attributes;
    out.ftLastAccessTime = FromStatx(sx.stx_atime);
    out.ftLastWriteTime = FromStatx(sx.stx_mtime);
    // The mask tells whether the file system supplied a birth time; without the bit the field
    // holds no usable value.
    if (sx.stx_mask & STATX_BTIME)
        out.ftCreationTime = FromStatx(sx.stx_btime);
    else
        out.ftCreationTime = U64ToFileTime(
            std::min(FileTimeToU64(FromStatx(sx.stx_ctime)), FileTimeToU64(out.ftLastWriteTime)));
    // Folders report size 0, whatever the file system says. The size is split into halves: 5 GiB,
    // 0x140000000, gives high 1 and low 0x40000000.
    const ULONGLONG size = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 0 : sx.stx_size;
    out.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    out.nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
    *data = out;
    return TRUE;
}
