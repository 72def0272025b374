/*
 * Carries mailslot messages as datagrams over Unix sockets, with one socket file per slot name in
 * the caller's run folder. Reader and writer derive the same path from the name; the reader binds
 * it and the writer connects to it. The reader takes messages only from its own user or root,
 * judged by the credentials the kernel attaches, and drops others without ending the wait. Closing
 * the reader removes the file.
 */
#include "platform/sync/Mailslot.h"

#include "platform/base/Errors.h"
#include "platform/files/MachineRoot.h"
#include "platform/files/RunFolder.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
constexpr std::string_view MAILSLOT_PREFIX = "\\\\.\\mailslot\\";

// Refuses an empty path, which is how GetMailslotPath reports a bad name, and one that leaves no
// room for the closing zero: with the 108 bytes of sun_path on Linux, 107 characters still fit.
bool MakeAddress(const std::string& path, sockaddr_un& addr)
{
    std::memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(addr.sun_path))
        return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

// Folds the ASCII capitals of text only, so prefix has to be given in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
    {
        char a = text[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a - 'A' + 'a');
        if (a != b)
            return false;
    }
    return true;
}
} // namespace

// The prefix is optional and case does not count: "\\.\mailslot\App\Log" and "app\log" both give
// the file "app#log". A '#' in the name itself is refused, so the name "app#log" cannot land on
// that same file.
std::string GetMailslotPath(std::string_view mailslotName)
{
    std::string_view name = mailslotName;
    if (StartsWithNoCase(name, MAILSLOT_PREFIX))
        name.remove_prefix(MAILSLOT_PREFIX.size());
    if (name.empty() || name.size() > 80)
        return {};
    std::string file;
    for (const char c : name)
    {
        // Levels of the name become one file name; nothing in it can leave the folder.
        if (c == '\\')
            file += '#';
        else if (c == '/' || c == '\0' || c == '#')
            return {};
        else
            file += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (file == "." || file == "..")
        return {};
    // The caller's own folder: a reader's name cannot be taken by another user, and a
    // writer reaches the reader of its own user.
    const std::string folder = GetRunFolder(ERunFolder::Mailslots);
    if (folder.empty())
        return {};
    return folder + "/" + file;
}

CMailslotReader::~CMailslotReader()
{
    Close();
}

BOOL CMailslotReader::Create(std::string_view mailslotName, DWORD maxMessageSize)
{
    Close();
    const std::string path = GetMailslotPath(mailslotName);
    sockaddr_un addr;
    if (!MakeAddress(path, addr))
    {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        SetLastError(Win32ErrorFromErrno(errno));
        return FALSE;
    }
    const int on = 1;
    // Set before bind, so that no message can arrive without its sender's credentials; Read drops
    // those that lack them.
    setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on));
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
    {
        // Saved now, as the calls below overwrite errno; it is also the error reported if the
        // second attempt fails.
        const int err = errno;
        struct stat st
        {
        };
        // A socket of ours whose reader is gone: nobody answers on it any more.
        bool stale = false;
        if (err == EADDRINUSE && lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
            st.st_uid == geteuid())
        {
            // Connecting tells a live reader from a leftover file: only ECONNREFUSED counts as
            // stale, and only then is the file unlinked and the bind repeated.
            const int probe = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            stale = probe >= 0 &&
                    connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 &&
                    errno == ECONNREFUSED;
            if (probe >= 0)
                close(probe);
        }
        if (!stale || unlink(path.c_str()) != 0 ||
            bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
        {
            close(fd);
            SetLastError(err == EADDRINUSE ? ERROR_ALREADY_EXISTS : Win32ErrorFromErrno(err));
            return FALSE;
        }
    }
    m_fd = fd;
    m_path = path;
    // Zero selects a limit of 65535 bytes; Read drops a message longer than the limit.
    m_maxMessage = maxMessageSize ? maxMessageSize : 65535;
    return TRUE;
}

void CMailslotReader::Close()
{
    // A reader that is not open owns no file, so nothing is unlinked for it.
    if (m_fd < 0)
        return;
    close(m_fd);
    m_fd = -1;
    unlink(m_path.c_str());
    m_path.clear();
}

BOOL CMailslotReader::Read(std::string& message, DWORD timeoutMs, SMailslotSender* sender)
{
    if (m_fd < 0)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Fixed once, so dropped messages do not prolong the wait: with 500 ms and a foreign message
    // after 200, the next poll gets about 300. An INFINITE wait does not use it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const uid_t me = geteuid();
    while (true)
    {
        int wait = -1;
        if (timeoutMs != INFINITE)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        pollfd p{m_fd, POLLIN, 0};
        const int ready = poll(&p, 1, wait);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
        {
            SetLastError(ready == 0 ? ERROR_SEM_TIMEOUT : Win32ErrorFromErrno(errno));
            return FALSE;
        }
        // Room for the longest message, cut to the received size at the end; the content is
        // meaningful only when TRUE is returned.
        message.assign(m_maxMessage, '\0');
        iovec io{message.data(), message.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        msghdr msg{};
        msg.msg_iov = &io;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        // Does not block if another thread took the message after poll; EAGAIN then goes back to
        // waiting for the time left.
        const ssize_t n = recvmsg(m_fd, &msg, MSG_DONTWAIT);
        if (n < 0)
        {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            SetLastError(Win32ErrorFromErrno(errno));
            return FALSE;
        }
        const ucred* cred = nullptr;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS)
                cred = reinterpret_cast<const ucred*>(CMSG_DATA(c));
        if (!cred || (cred->uid != 0 && cred->uid != me) || (msg.msg_flags & MSG_TRUNC))
            continue; // another user's message, or one too long: dropped
        message.resize(static_cast<size_t>(n));
        if (sender)
            *sender = SMailslotSender{cred->pid, cred->uid, cred->gid};
        return TRUE;
    }
}

BOOL CMailslotWriter::Open(std::string_view mailslotName)
{
    Close();
    sockaddr_un addr;
    if (!MakeAddress(GetMailslotPath(mailslotName), addr))
    {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        SetLastError(Win32ErrorFromErrno(errno));
        return FALSE;
    }
    // Fails at once when no reader is bound; a missing file and a socket file nobody reads both
    // become ERROR_FILE_NOT_FOUND.
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
    {
        const int err = errno;
        close(fd);
        SetLastError(err == ECONNREFUSED || err == ENOENT ? ERROR_FILE_NOT_FOUND
                                                          : Win32ErrorFromErrno(err));
        return FALSE;
    }
    m_fd = fd;
    return TRUE;
}

void CMailslotWriter::Close()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}

BOOL CMailslotWriter::Write(const void* data, DWORD size)
{
    if (m_fd < 0)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    while (true)
    {
        // Never blocks on a reader that does not read: a full queue fails the write.
        if (send(m_fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(size))
            return TRUE;
        if (errno == EINTR)
            continue;
        // The connection is to the reader's socket, not to its path, so once that reader is gone a
        // new one is reached only by calling Open again. The first send then gives ECONNREFUSED
        // and later ones ENOTCONN.
        SetLastError(errno == ECONNREFUSED || errno == ENOTCONN ? ERROR_FILE_NOT_FOUND
                                                                : Win32ErrorFromErrno(errno));
        return FALSE;
    }
}
