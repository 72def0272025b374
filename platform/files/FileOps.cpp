/*
 * Carries out basic file operations by converting the Windows path to a Linux one, making the
 * system call and turning a failure's errno into the last error. A path on no drive ends with
 * ERROR_PATH_NOT_FOUND before any system call on the file.
 */
#include "platform/files/FileOps.h"

#include "platform/base/Errors.h"
#include "platform/files/DriveMap.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

DWORD GetFileAttributes(std::string_view windowsPath)
{
    const auto lp = WindowsPathToLinux(windowsPath);
    if (!lp)
    {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    struct stat st{};
    if (stat(lp->c_str(), &st) != 0)
    {
        SetLastError(Win32ErrorFromErrno(errno));
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD attrs = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    // Asks whether this process may write, not what the mode bits say. Failures other than EACCES,
    // such as a read-only file system, do not set the flag.
    if (access(lp->c_str(), W_OK) != 0 && errno == EACCES)
        attrs |= FILE_ATTRIBUTE_READONLY;
    const auto slash = lp->find_last_of('/');
    // A name starting with a dot counts as hidden. The length test covers "/", which has no name
    // after its slash.
    if (slash != std::string::npos && slash + 1 < lp->size() && (*lp)[slash + 1] == '.')
        attrs |= FILE_ATTRIBUTE_HIDDEN;
    return attrs;
}

BOOL PathFileExists(std::string_view windowsPath)
{
    return GetFileAttributes(windowsPath) != INVALID_FILE_ATTRIBUTES;
}

BOOL CreateDirectory(std::string_view windowsPath)
{
    const auto lp = WindowsPathToLinux(windowsPath);
    if (!lp)
    {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    if (mkdir(lp->c_str(), 0755) != 0)
    {
        // ENOENT from mkdir means that the parent is missing, so it is reported as a path error.
        SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL DeleteFile(std::string_view windowsPath)
{
    const auto lp = WindowsPathToLinux(windowsPath);
    if (!lp)
    {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    if (unlink(lp->c_str()) != 0)
    {
        SetLastError(Win32ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}
