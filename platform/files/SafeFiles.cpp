#include "platform/files/SafeFiles.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// What stands at the name cannot be used: removed when the rule says so and the caller may.
bool TakeBack(const std::string& path, const CFileRule& rule)
{
    if (!rule.takeBackName || !rule.create)
        return false;
    struct stat st
    {
    };
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT; // gone meanwhile: make it
    if (S_ISDIR(st.st_mode))
        return false;
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

int Refuse(int fd, int error)
{
    if (fd >= 0)
        ::close(fd);
    errno = error;
    return -1;
}

bool WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size())
    {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}
} // namespace

bool OwnerAccepted(uid_t owner, EOwnerRule rule, uid_t uid)
{
    switch (rule)
    {
    case EOwnerRule::Caller:
        return owner == ::geteuid();
    case EOwnerRule::RootOrCaller:
        return owner == 0 || owner == ::geteuid();
    case EOwnerRule::Anyone:
        return true;
    case EOwnerRule::Exactly:
        return owner == uid;
    }
    return false;
}

int OpenSafeFile(const std::string& path, int flags, const CFileRule& rule)
{
    const bool truncate = (flags & O_TRUNC) != 0;
    const int base = (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        // First without O_CREAT: with it the kernel may refuse another user's file in a
        // sticky folder, which a shared place must be able to open.
        int fd = ::open(path.c_str(), base);
        if (fd < 0 && errno == ENOENT && rule.create)
        {
            fd = ::open(path.c_str(), base | O_CREAT | O_EXCL, rule.mode & 07777);
            if (fd < 0 && errno == EEXIST)
                continue; // made by another meanwhile: open that one
            if (fd < 0)
                return -1;
            // Just made by us: the mode exactly, and the group, before anyone else uses it.
            if ((rule.group != NO_GROUP && ::fchown(fd, NO_USER, rule.group) != 0) ||
                ::fchmod(fd, rule.mode & 07777) != 0)
            {
                const int error = errno;
                ::unlink(path.c_str());
                return Refuse(fd, error);
            }
            return fd;
        }
        if (fd < 0)
        {
            // A link (ELOOP) or a FIFO without a reader (ENXIO) at the name.
            const int error = errno;
            if ((error == ELOOP || error == ENXIO) && TakeBack(path, rule))
                continue;
            errno = error == ENXIO ? EINVAL : error;
            return -1;
        }
        struct stat st
        {
        };
        if (::fstat(fd, &st) != 0)
            return Refuse(fd, errno);
        int problem = 0;
        if (!S_ISREG(st.st_mode) || st.st_nlink != 1)
            problem = EINVAL;
        else if (!OwnerAccepted(st.st_uid, rule.owner, rule.uid))
            problem = EACCES;
        if (problem == 0)
        {
            if (truncate && ::ftruncate(fd, 0) != 0)
                return Refuse(fd, errno);
            return fd;
        }
        ::close(fd);
        if (!TakeBack(path, rule))
            return Refuse(-1, problem);
    }
    return Refuse(-1, EAGAIN);
}

bool ReplaceSafeFile(const std::string& path, const std::string& text, const CFileRule& rule)
{
    // A name nobody can foresee, so that no file of another user waits there for it.
    static std::atomic<unsigned> counter{0};
    unsigned random = 0;
    if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random))
        random = static_cast<unsigned>(::time(nullptr));
    const std::string temp = path + ".tmp." + std::to_string(::getpid()) + "." +
                             std::to_string(++counter) + "." + std::to_string(random);
    CFileRule own = rule;
    own.owner = EOwnerRule::Caller;
    own.create = true;
    own.takeBackName = true;
    const int fd = OpenSafeFile(temp, O_WRONLY | O_TRUNC, own);
    if (fd < 0)
        return false;
    bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temp.c_str(), path.c_str()) == 0)
        return true;
    const int error = errno;
    ::unlink(temp.c_str());
    errno = error;
    return false;
}

bool CheckSafeFolder(const std::string& path, const CFolderRule& rule, uid_t* ownerOut)
{
    struct stat st
    {
    };
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    if (S_ISLNK(st.st_mode))
    {
        errno = ELOOP;
        return false;
    }
    if (!S_ISDIR(st.st_mode))
    {
        errno = ENOTDIR;
        return false;
    }
    if (ownerOut)
        *ownerOut = st.st_uid;
    const mode_t writable = st.st_mode & 0022;
    const bool tooOpen = (writable & ~rule.mode) != 0 || (writable != 0 && !(st.st_mode & S_ISVTX));
    const bool otherGroup =
        (st.st_mode & 0020) != 0 && rule.group != NO_GROUP && st.st_gid != rule.group;
    if (!OwnerAccepted(st.st_uid, rule.owner, rule.uid) || tooOpen || otherGroup)
    {
        errno = EACCES;
        return false;
    }
    return true;
}

bool MakeSafeFolder(const std::string& path, const CFolderRule& rule)
{
    // Private first; opened up to the mode once it is known to be ours.
    if (::mkdir(path.c_str(), 0700) != 0)
        return errno == EEXIST && CheckSafeFolder(path, rule);
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st
    {
    };
    bool ok = fd >= 0 && ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid();
    ok = ok && (rule.group == NO_GROUP || ::fchown(fd, NO_USER, rule.group) == 0);
    ok = ok && ::fchmod(fd, rule.mode & 07777) == 0;
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    if (ok)
        return true;
    ::rmdir(path.c_str());
    errno = error;
    return false;
}
