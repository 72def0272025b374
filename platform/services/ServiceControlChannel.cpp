/*
 * Carries service controls over a local socket, one request and one reply per connection.
 * SendServiceControl connects, sends a CRequest and waits for a CReply. At the other end,
 * CServiceControlListener must be opened first; its owner then polls Fd() and calls ServeOne,
 * which runs the handler on the calling thread before it answers. Both ends use SOCK_SEQPACKET, so
 * one recv takes one whole message and a size check is enough to reject a short one.
 */
#include "platform/services/ServiceControlChannel.h"

#include "platform/base/Errors.h"
#include "platform/services/ServiceRecords.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
constexpr DWORD CONTROL_MAGIC = 0x51565343; // "QVSC"
constexpr int REQUEST_WAIT_MS = 1000;

// Sent as raw memory, so both ends must share this layout.
struct CRequest
{
    DWORD magic = CONTROL_MAGIC;
    DWORD control = 0;
};

struct CReply
{
    DWORD magic = CONTROL_MAGIC;
    DWORD error = 0;
    SERVICE_STATUS status;
};

// Fails for a path that does not fit with its terminator: with the 108 bytes of Linux, 107
// characters pass and 108 do not.
bool MakeAddress(const std::string& path, sockaddr_un& addr)
{
    addr = sockaddr_un{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A connection to the socket: the descriptor, or -1 with errno.
int Connect(const std::string& path)
{
    sockaddr_un addr;
    if (!MakeAddress(path, addr))
    {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    {
        // close may overwrite errno, and the callers choose their error from it.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// A hangup counts as readable too, so the recv that follows returns at once. An interrupted poll
// starts again with the full time.
bool WaitReadable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    int rc;
    while ((rc = ::poll(&p, 1, ms)) < 0 && errno == EINTR)
    {
    }
    return rc == 1;
}

// The kernel supplies these credentials, so the peer cannot state them itself. Root and the user
// this process runs as are served.
bool PeerServed(int fd)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == 0 || cred.uid == ::geteuid();
}
} // namespace

DWORD SendServiceControl(std::string_view serviceName, DWORD control, SERVICE_STATUS& status,
                         DWORD timeoutMs)
{
    const int fd = Connect(ServiceControlSocketPath(serviceName));
    if (fd < 0)
        return errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_SERVICE_NOT_ACTIVE;
    CRequest request;
    request.control = control;
    // Stays the result when the wait runs out or the reply has the wrong size or magic; status is
    // then left untouched.
    DWORD result = ERROR_SERVICE_REQUEST_TIMEOUT;
    if (::send(fd, &request, sizeof request, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof request))
    {
        CReply reply;
        // A timeout above INT_MAX turns negative here, which poll takes as no limit.
        if (WaitReadable(fd, static_cast<int>(timeoutMs)))
        {
            const ssize_t n = ::recv(fd, &reply, sizeof reply, 0);
            if (n == static_cast<ssize_t>(sizeof reply) && reply.magic == CONTROL_MAGIC)
            {
                status = reply.status;
                result = reply.error;
            }
            else if (n == 0)
                result = ERROR_SERVICE_NOT_ACTIVE; // the dispatcher went away
        }
    }
    else
        result = ERROR_SERVICE_NOT_ACTIVE;
    ::close(fd);
    return result;
}

DWORD CServiceControlListener::Open(std::string_view serviceName)
{
    Close();
    const std::string path = ServiceControlSocketPath(serviceName);
    sockaddr_un addr;
    if (!MakeAddress(path, addr))
        return path.empty() ? ERROR_ACCESS_DENIED : ERROR_BAD_PATHNAME;
    struct stat st
    {
    };
    // A successful connect proves a live listener, whose file must stay. Its ServeOne reads end of
    // stream from this probe and calls no handler.
    if (::lstat(path.c_str(), &st) == 0)
    {
        // Another dispatcher of the service, or what an ended one left.
        const int probe = Connect(path);
        if (probe >= 0)
        {
            ::close(probe);
            return ERROR_SERVICE_ALREADY_RUNNING;
        }
        ::unlink(path.c_str());
    }
    // Non-blocking, so that accept4 in ServeOne returns when the polled connection is already
    // gone.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return Win32ErrorFromErrno(errno);
    // The socket file is made with the socket's own mode: root's alone.
    if (::fchmod(fd, 0600) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0)
    {
        const int error = errno;
        ::close(fd);
        return error == EADDRINUSE ? ERROR_SERVICE_ALREADY_RUNNING : Win32ErrorFromErrno(error);
    }
    // Set only after full success: a failed Open leaves the listener closed, and Close then
    // unlinks nothing.
    m_fd = fd;
    m_path = path;
    return ERROR_SUCCESS;
}

void CServiceControlListener::ServeOne(const Handler& handler)
{
    if (m_fd < 0)
        return;
    const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    CRequest request;
    // The peer is checked before anything is read, and the wait is bounded because a silent client
    // would hold up the dispatcher's loop.
    if (PeerServed(fd) && WaitReadable(fd, REQUEST_WAIT_MS) &&
        ::recv(fd, &request, sizeof request, 0) == static_cast<ssize_t>(sizeof request) &&
        request.magic == CONTROL_MAGIC)
    {
        CReply reply;
        reply.error = handler(request.control, reply.status);
        ::send(fd, &reply, sizeof reply, MSG_NOSIGNAL);
    }
    ::close(fd);
}

void CServiceControlListener::Close()
{
    // Makes a second call harmless: by then the path may belong to another dispatcher.
    if (m_fd < 0)
        return;
    ::close(m_fd);
    m_fd = -1;
    ::unlink(m_path.c_str());
    m_path.clear();
}
