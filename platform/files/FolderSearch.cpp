/*
 * Lists a folder as Windows would show it, one entry per call. Open must succeed first; it leaves
 * an open directory stream and the folder's device and inode numbers, and Next then reads from
 * that stream until it reports ERROR_NO_MORE_FILES. Entries are examined relative to the open
 * directory, not by path, so renaming the folder during a search does not redirect it. Executable
 * files without an extension get ".exe" added to their name.
 */
#include "platform/files/FolderSearch.h"

#include "platform/base/Errors.h"
#include "platform/files/DriveMap.h"
#include "platform/files/FileOps.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr mode_t ANY_EXEC_BIT = S_IXUSR | S_IXGRP | S_IXOTH;

DWORD OpenError(int err)
{
    switch (err)
    {
    case ENOENT:
        return ERROR_PATH_NOT_FOUND;
    case ENOTDIR:
    case ELOOP: // a link, opened without following it
        return ERROR_DIRECTORY;
    default:
        return Win32ErrorFromErrno(err);
    }
}

// An ELF header or a "#!" line at the start of an open file.
bool StartsLikeProgram(int fd)
{
    // pread leaves the file position alone. Files shorter than the mark they are tested for give
    // false.
    char head[4];
    const ssize_t n = pread(fd, head, sizeof head, 0);
    if (n >= 4 && std::memcmp(head,
                              "\x7f"
                              "ELF",
                              4) == 0)
        return true;
    return n >= 2 && head[0] == '#' && head[1] == '!';
}

bool HasExtension(const char* name)
{
    return std::strchr(name, '.') != nullptr;
}

DIR* AsDir(void* p)
{
    return static_cast<DIR*>(p);
}
} // namespace

// Ends an earlier search first, so one object can be used again; after a failure it holds no
// folder. The identity is taken from the opened descriptor, so it belongs to the very folder that
// Next reads.
BOOL CFolderSearch::Open(std::string_view windowsFolder, bool followLinks)
{
    Close();
    const auto linuxPath = WindowsPathToLinux(windowsFolder);
    if (!linuxPath)
    {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
    const int fd = ::open(linuxPath->c_str(), flags);
    if (fd < 0)
    {
        SetLastError(OpenError(errno));
        return FALSE;
    }
    struct stat st
    {
    };
    if (fstat(fd, &st) != 0)
    {
        // Saved before close, which may overwrite errno.
        const int err = errno;
        ::close(fd);
        SetLastError(Win32ErrorFromErrno(err));
        return FALSE;
    }
    DIR* dir = fdopendir(fd);
    if (!dir)
    {
        const int err = errno;
        ::close(fd);
        SetLastError(Win32ErrorFromErrno(err));
        return FALSE;
    }
    // From here the stream owns the descriptor, and closedir in Close releases both.
    m_dir = dir;
    m_identity = {st.st_dev, st.st_ino};
    return TRUE;
}

void CFolderSearch::Close()
{
    if (m_dir)
        closedir(AsDir(m_dir));
    m_dir = nullptr;
    m_identity = {};
}

// Opens the file first and then tests that descriptor, so type, mode and content belong to the
// same file even if the name is replaced meanwhile. O_NONBLOCK keeps the open from waiting should
// the name turn out to be a pipe. A file that cannot be read does not count as a program.
bool CFolderSearch::IsProgram(const char* name) const
{
    const int dirFd = dirfd(AsDir(m_dir));
    const int fd = openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st
    {
    };
    const bool program = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                         (st.st_mode & ANY_EXEC_BIT) != 0 && StartsLikeProgram(fd);
    ::close(fd);
    return program;
}

BOOL CFolderSearch::Next(CFolderEntry& entry, bool followLinks)
{
    if (!m_dir)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const int dirFd = dirfd(AsDir(m_dir));
    for (;;)
    {
        // readdir returns null both at the end and on an error; errno tells them apart only when
        // cleared before the call.
        errno = 0;
        const dirent* e = readdir(AsDir(m_dir));
        if (!e)
        {
            SetLastError(errno ? Win32ErrorFromErrno(errno) : ERROR_NO_MORE_FILES);
            return FALSE;
        }
        const char* name = e->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        unsigned char type = e->d_type;
        // Some file systems do not fill in the type, so it is looked up without following a link.
        if (type == DT_UNKNOWN)
        {
            struct stat st
            {
            };
            if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue; // gone meanwhile
            type = S_ISDIR(st.st_mode)   ? DT_DIR
                   : S_ISREG(st.st_mode) ? DT_REG
                   : S_ISLNK(st.st_mode) ? DT_LNK
                                         : DT_UNKNOWN;
        }
        DWORD attributes = name[0] == '.' ? FILE_ATTRIBUTE_HIDDEN : 0;
        if (type == DT_DIR)
            attributes |= FILE_ATTRIBUTE_DIRECTORY;
        else if (type == DT_REG)
            attributes |= FILE_ATTRIBUTE_ARCHIVE;
        else if (type == DT_LNK)
        {
            // A link is marked as such in either case. When followed, one to a folder also gets
            // the directory bit; a dangling link stays in the list with the link mark alone.
            attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
            struct stat st
            {
            };
            if (followLinks && fstatat(dirFd, name, &st, 0) == 0)
                attributes |= S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : 0;
        }
        else
            continue; // devices, pipes and sockets are no files of Windows
        entry.attributes = attributes;
        entry.name = name;
        // Applies to regular files, so a link keeps its plain name even if it leads to a program.
        // The cheap tests come first, since IsProgram opens and reads the file.
        if (type == DT_REG && !HasExtension(name) && IsProgram(name))
            entry.name += ".exe";
        return TRUE;
    }
}
