/*
 * The constructor locks the file and reads it into m_text, Write replaces both that copy and the
 * file, and the destructor closes the descriptor, which drops the lock. The lock is advisory, so
 * it holds back only programs that also use flock.
 */
#include "platform/process/LockedRecordFile.h"

#include "platform/base/Errors.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

CLockedRecordFile::CLockedRecordFile(std::string path) : m_path(std::move(path))
{
    // A holder removes the file while locked; whoever waited on the removed file must
    // start again on the new one, or two holders would each have "their" file.
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        m_fd = open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (m_fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
        {
            m_writable = false;
            m_fd = open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
            if (m_fd < 0 && errno == ENOENT)
            {
                // m_fd stays -1, so IsOpen() is true while IsWritable() is false.
                m_missing = true;
                return;
            }
        }
        if (m_fd < 0)
            break;
        while (flock(m_fd, m_writable ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR)
        {
        }
        struct stat a
        {
        }, b{};
        // Inode numbers are unique only within one device, hence both comparisons.
        if (fstat(m_fd, &a) == 0 && stat(m_path.c_str(), &b) == 0 && a.st_ino == b.st_ino &&
            a.st_dev == b.st_dev)
            break;
        close(m_fd);
        m_fd = -1;
    }
    if (m_fd < 0)
    {
        SetLastError(Win32ErrorFromErrno(errno));
        return;
    }
    char buf[4096];
    ssize_t n;
    off_t at = 0;
    // 5000 bytes arrive as 4096, then 904; the next read gives 0 and ends the loop.
    while ((n = pread(m_fd, buf, sizeof buf, at)) > 0)
    {
        m_text.append(buf, static_cast<size_t>(n));
        at += n;
    }
}

CLockedRecordFile::~CLockedRecordFile()
{
    if (m_fd >= 0)
        close(m_fd);
}

void CLockedRecordFile::Write(const std::string& text)
{
    if (!IsWritable())
        return;
    m_text = text;
    if (text.empty())
    {
        unlink(m_path.c_str());
        return;
    }
    // Truncating first keeps a shorter text from leaving the old tail behind it.
    if (ftruncate(m_fd, 0) == 0)
        pwrite(m_fd, text.data(), text.size(), 0);
}
