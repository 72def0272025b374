/*
 * Replaces, reads and sets aside whole files for the collections, reporting failures through the
 * last error. Replacing and setting aside map the given path with CollectionLinuxPath first, while
 * both ReadRegularFile overloads expect a Linux path. The overloads share one template reading
 * loop, and a small adapter for each kind of buffer lets that loop grow the caller's storage
 * directly. Nothing is kept between calls.
 */
#include "common/collections/CollectionFile.h"

#include "platform/base/Clock.h"
#include "platform/base/Errors.h"
#include "platform/files/DriveMap.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

std::optional<std::string> CollectionLinuxPath(const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    if (auto linuxPath = WindowsPathToLinux(path))
        return linuxPath;
    SetLastError(ERROR_PATH_NOT_FOUND);
    return std::nullopt;
}

namespace
{
BOOL Fail(int err, bool tempMade, SReplaceFailure* failure)
{
    if (failure)
        *failure = SReplaceFailure{tempMade, err};
    SetLastError(Win32ErrorFromErrno(err));
    return FALSE;
}

// "/a/b.xml" gives "/a", "/b.xml" gives "/" rather than an empty string, and a bare name gives
// ".".
std::string FolderOf(const std::string& file)
{
    size_t slash = file.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : file.substr(0, slash);
}
} // namespace

// ReplaceFile with write-through: temporary file, fsync, rename, fsync of the folder.
BOOL ReplaceFileContents(const std::string& path, const std::string& contents, unsigned mode,
                         SReplaceFailure* failure)
{
    const std::optional<std::string> mapped = CollectionLinuxPath(path);
    if (!mapped)
        return Fail(ENOTDIR, false, failure);
    const std::string& target = *mapped;
    // A rename replaces the target in one step only within one file system, so the temporary file
    // is made in the target's own folder.
    std::string temp = target + ".XXXXXX";
    // mkstemp makes it 0600: nobody else can open it before its mode is set.
    int fd = mkstemp(temp.data());
    if (fd < 0)
        return Fail(errno, false, failure);
    struct stat old
    {
    };
    if (mode == 0)
        mode = stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    const char* p = contents.data();
    size_t left = contents.size();
    int err = 0;
    if (fchmod(fd, static_cast<mode_t>(mode)) != 0)
        err = errno;
    while (!err && left > 0)
    {
        // A write may take fewer bytes than asked, so p and left move by what was taken and the
        // loop writes the rest.
        ssize_t n = write(fd, p, left);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            err = errno;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the target's
    // name on a file with missing contents.
    if (!err && fsync(fd) != 0)
        err = errno;
    if (close(fd) != 0 && !err)
        err = errno;
    if (!err && rename(temp.c_str(), target.c_str()) != 0)
        err = errno;
    if (err)
    {
        // err was saved before this, so the errno of unlink cannot hide the step that failed.
        unlink(temp.c_str());
        return Fail(err, true, failure);
    }
    int dir = open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0)
    {
        fsync(dir);
        close(dir);
    }
    return TRUE;
}

namespace
{
// The text of ReadRegularFile, grown as the bytes come.
struct CTextBuffer
{
    // A reference, because the adapter is passed by value and its resizing must reach the caller's
    // string.
    std::string& text;
    size_t Size() const { return text.size(); }
    char* Data() { return text.data(); }
    void Resize(size_t size) { text.resize(size); }
};

struct CBytesBuffer
{
    SFileBytes& bytes;
    // The allocated size, kept apart from bytes.size, which the reading loop sets to the bytes
    // actually read.
    size_t capacity = 0;
    size_t Size() const { return capacity; }
    char* Data() { return bytes.data.get(); }
    void Resize(size_t size)
    {
        // No zero fill: every byte kept is read first.
        auto grown = std::make_unique_for_overwrite<char[]>(size);
        if (bytes.data)
            std::memcpy(grown.get(), bytes.data.get(), std::min(size, capacity));
        bytes.data = std::move(grown);
        capacity = size;
    }
};

template <class Buffer>
BOOL ReadWholeFile(const std::string& linuxPath, Buffer buffer, size_t& used)
{
    used = 0;
    const int fd = open(linuxPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
    {
        const int err = errno;
        SetLastError(err == ENOENT                                      ? ERROR_FILE_NOT_FOUND
                     : err == ENOTDIR                                   ? ERROR_PATH_NOT_FOUND
                     : (err == EACCES || err == EPERM || err == EISDIR) ? ERROR_ACCESS_DENIED
                                                                        : Win32ErrorFromErrno(err));
        return FALSE;
    }
    struct stat st
    {
    };
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Read straight into the buffer, sized by the file (growing if the file grows).
    buffer.Resize(static_cast<size_t>(st.st_size) + 1);
    // Ends when read returns 0, and the spare byte makes room for that last call. A file of 100
    // bytes gets a buffer of 101: one read may fill 100, the next finds the end without growing.
    // If the file has grown and used reaches 101, the buffer doubles to 202. An empty file starts
    // at 1, so doubling works there too.
    for (;;)
    {
        if (used == buffer.Size())
            buffer.Resize(buffer.Size() * 2);
        const ssize_t n = read(fd, buffer.Data() + used, buffer.Size() - used);
        if (n > 0)
        {
            used += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            close(fd);
            used = 0;
            SetLastError(ERROR_READ_FAULT);
            return FALSE;
        }
        break;
    }
    close(fd);
    return TRUE;
}
} // namespace

BOOL ReadRegularFile(const std::string& linuxPath, std::string& contents)
{
    contents.clear();
    size_t used = 0;
    const BOOL read = ReadWholeFile(linuxPath, CTextBuffer{contents}, used);
    // Cuts off the unused part of the buffer; after a failure used is 0, so no partial text is
    // left.
    contents.resize(used);
    return read;
}

BOOL ReadRegularFile(const std::string& linuxPath, SFileBytes& bytes)
{
    bytes = SFileBytes{};
    const BOOL read = ReadWholeFile(linuxPath, CBytesBuffer{bytes}, bytes.size);
    if (!read)
        bytes = SFileBytes{};
    return read;
}

std::string PutBrokenFileAside(const std::string& path)
{
    const std::optional<std::string> mapped = CollectionLinuxPath(path);
    if (!mapped)
        return std::string();
    const std::string& source = *mapped;
    SYSTEMTIME st{};
    GetLocalTime(&st);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, ".broken-%04d%02d%02d-%02d%02d%02d", st.wYear, st.wMonth,
                  st.wDay, st.wHour, st.wMinute, st.wSecond);
    std::string aside = source + stamp;
    // A second file put aside within the same second gets "-2", the next one "-3".
    for (int n = 2; access(aside.c_str(), F_OK) == 0; ++n)
        aside = source + stamp + "-" + std::to_string(n);
    if (rename(source.c_str(), aside.c_str()) != 0)
    {
        SetLastError(Win32ErrorFromErrno(errno));
        return std::string();
    }
    // The two differ when a Windows path was mapped, and the caller then gets a Windows path back,
    // or the Linux one if it cannot be mapped.
    if (source != path)
        if (auto windowsPath = LinuxPathToWindows(aside))
            return *windowsPath;
    return aside;
}
