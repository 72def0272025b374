/*
 * Wraps IPv4 and IPv6 addresses and stream sockets in the manner of Winsock, with errno translated
 * into Winsock codes. A handle holds one descriptor, which Close releases and a move passes on.
 * Waiting is apart from transferring: WaitReadable and WaitWritable turn a time into a fixed end
 * and run one shared poll loop, which also watches an optional cancel object. For a non-blocking
 * connect the order is SetNonBlocking, Connect, which fails with WSAEWOULDBLOCK while under way,
 * WaitWritable, then GetPendingError for the outcome.
 */
#include "platform/net/Socket.h"

#include "platform/sync/Wait.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

DWORD WSAGetLastError()
{
    return GetLastError();
}

void WSASetLastError(DWORD code)
{
    SetLastError(code);
}

DWORD WsaErrorFromErrno(int err)
{
    switch (err)
    {
    case 0:
        return ERROR_SUCCESS;
    case EINTR:
        return WSAEINTR;
    case EBADF:
        return WSAEBADF;
    case EACCES:
    case EPERM:
        return WSAEACCES;
    case EFAULT:
        return WSAEFAULT;
    case EINVAL:
        return WSAEINVAL;
    case EMFILE:
    case ENFILE:
        return WSAEMFILE;
    case EAGAIN:
    // A connect under way on a non-blocking socket gives EINPROGRESS; Winsock callers expect the
    // same code as for a send that would block.
    case EINPROGRESS:
        return WSAEWOULDBLOCK;
    case EALREADY:
        return WSAEALREADY;
    case ENOTSOCK:
        return WSAENOTSOCK;
    case EMSGSIZE:
        return WSAEMSGSIZE;
    case EADDRINUSE:
        return WSAEADDRINUSE;
    case EADDRNOTAVAIL:
        return WSAEADDRNOTAVAIL;
    case ENETDOWN:
        return WSAENETDOWN;
    case ENETUNREACH:
        return WSAENETUNREACH;
    case ECONNABORTED:
        return WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE:
        return WSAECONNRESET;
    case ENOTCONN:
        return WSAENOTCONN;
    case ETIMEDOUT:
        return WSAETIMEDOUT;
    case ECONNREFUSED:
        return WSAECONNREFUSED;
    case EHOSTUNREACH:
    case EHOSTDOWN:
        return WSAEHOSTUNREACH;
    case ENOMEM:
    case ENOBUFS:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return Win32ErrorFromErrno(err);
    }
}

namespace
{
void SetLastErrorFromErrno()
{
    WSASetLastError(WsaErrorFromErrno(errno));
}
} // namespace

// ---- addresses

BOOL CSocketAddress::FromText(const std::string& text, USHORT port)
{
    *this = CSocketAddress();
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    if (::inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1)
    {
        v4.sin_family = AF_INET;
        Assign(reinterpret_cast<const sockaddr*>(&v4), sizeof v4);
    }
    else if (::inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1)
    {
        v6.sin6_family = AF_INET6;
        Assign(reinterpret_cast<const sockaddr*>(&v6), sizeof v6);
    }
    else
        return FALSE;
    // After Assign, since the port's place depends on the family; an address without one would
    // drop the port unnoticed.
    SetPort(port);
    return TRUE;
}

void CSocketAddress::Assign(const sockaddr* address, socklen_t length)
{
    m_address = {};
    m_length = 0;
    // A rejected address leaves this one empty rather than holding the earlier value.
    if (!address || length == 0 || length > sizeof m_address)
        return;
    std::memcpy(&m_address, address, length);
    m_length = length;
}

USHORT CSocketAddress::GetPort() const
{
    const in_port_t* port = PortField();
    return port ? ntohs(*port) : 0;
}

void CSocketAddress::SetPort(USHORT port)
{
    if (const in_port_t* field = PortField())
        *const_cast<in_port_t*>(field) = htons(port);
}

const in_port_t* CSocketAddress::PortField() const
{
    switch (GetFamily())
    {
    case AF_INET:
        return &reinterpret_cast<const sockaddr_in*>(&m_address)->sin_port;
    case AF_INET6:
        return &reinterpret_cast<const sockaddr_in6*>(&m_address)->sin6_port;
    default:
        return nullptr;
    }
}

std::string CSocketAddress::GetAddressText() const
{
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = nullptr;
    switch (GetFamily())
    {
    case AF_INET:
        raw = &reinterpret_cast<const sockaddr_in*>(&m_address)->sin_addr;
        break;
    case AF_INET6:
        raw = &reinterpret_cast<const sockaddr_in6*>(&m_address)->sin6_addr;
        break;
    default:
        return {};
    }
    return ::inet_ntop(GetFamily(), raw, text, sizeof text) ? text : "";
}

// ---- sockets

CSocketHandle::CSocketHandle(CSocketHandle&& other) noexcept : m_socket(other.m_socket)
{
    // The source gives up the descriptor, or two handles would close the same one.
    other.m_socket = INVALID_SOCKET;
}

CSocketHandle& CSocketHandle::operator=(CSocketHandle&& other) noexcept
{
    // Without this test, assigning a handle to itself would close its socket and leave it invalid.
    if (this != &other)
    {
        Close();
        m_socket = other.m_socket;
        other.m_socket = INVALID_SOCKET;
    }
    return *this;
}

BOOL CSocketHandle::Open(int family, int type, int protocol)
{
    Close();
    m_socket = ::socket(family, type | SOCK_CLOEXEC, protocol);
    if (m_socket == INVALID_SOCKET)
    {
        SetLastErrorFromErrno();
        return FALSE;
    }
    return TRUE;
}

void CSocketHandle::Close()
{
    if (m_socket != INVALID_SOCKET)
        ::close(m_socket);
    // Marked invalid so that a second Close cannot close a descriptor number the system has given
    // out again.
    m_socket = INVALID_SOCKET;
}

BOOL CSocketHandle::GetLocalAddress(CSocketAddress& address) const
{
    sockaddr_storage raw{};
    socklen_t length = sizeof raw;
    if (::getsockname(m_socket, reinterpret_cast<sockaddr*>(&raw), &length) != 0)
    {
        SetLastErrorFromErrno();
        return FALSE;
    }
    address.Assign(reinterpret_cast<const sockaddr*>(&raw), length);
    return TRUE;
}

BOOL CSocketHandle::CallWithAddress(int (*call)(int, const sockaddr*, socklen_t),
                                    const CSocketAddress& address)
{
    if (address.IsEmpty())
    {
        WSASetLastError(WSAEFAULT);
        return FALSE;
    }
    if (call(m_socket, address.Get(), address.GetLength()) == 0)
        return TRUE;
    SetLastErrorFromErrno();
    return FALSE;
}

ESocketWait CSocketHandle::Wait(short events, std::optional<Clock::time_point> end,
                                const CWaitable* cancel) const
{
    if (m_socket == INVALID_SOCKET)
    {
        WSASetLastError(WSAENOTSOCK);
        return ESocketWait::Failed;
    }
    const int cancelFd = cancel ? cancel->GetWaitFd() : -1;
    for (;;)
    {
        // Looked at before each poll, so a cancel already signalled wins over a socket that is
        // ready. Any result but a timeout, a failed wait included, ends the wait as cancelled.
        if (cancel && WaitForSingleObject(*cancel, 0) != WAIT_TIMEOUT)
        {
            WSASetLastError(ERROR_OPERATION_ABORTED);
            return ESocketWait::Cancelled;
        }
        int slice = -1;
        if (end)
        {
            // Rounded up: 0.4 ms left gives 1, where 0 would keep the loop spinning until the end
            // is reached.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*end - Clock::now()).count();
            slice = left > 0 ? static_cast<int>(left) : 0;
        }
        // A cancel object without a descriptor is looked at every few milliseconds.
        if (cancel && cancelFd < 0 && (slice < 0 || slice > 10))
            slice = 10;
        // The cancel descriptor only wakes poll; its revents are not read, as the next pass asks
        // the object itself.
        pollfd fds[2] = {{m_socket, events, 0}, {cancelFd, POLLIN, 0}};
        const int n = ::poll(fds, cancelFd >= 0 ? 2 : 1, slice);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            SetLastErrorFromErrno();
            return ESocketWait::Failed;
        }
        // An error or hang-up counts as ready: the call that follows reports it.
        if (fds[0].revents)
            return ESocketWait::Ready;
        // Checked after poll, so even a wait of 0 milliseconds looks at the socket once. A 10 ms
        // slice that ran out before the end goes round again.
        if (end && Clock::now() >= *end)
        {
            WSASetLastError(WSAETIMEDOUT);
            return ESocketWait::TimedOut;
        }
    }
}

BOOL CSocket::Create(int family)
{
    return Open(family, SOCK_STREAM, IPPROTO_TCP);
}

BOOL CSocket::SetNonBlocking(BOOL nonBlocking)
{
    const int flags = ::fcntl(m_socket, F_GETFL);
    // The other status flags are kept, since F_SETFL replaces the whole set.
    if (flags < 0 ||
        ::fcntl(m_socket, F_SETFL, nonBlocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) < 0)
    {
        SetLastErrorFromErrno();
        return FALSE;
    }
    return TRUE;
}

BOOL CSocket::Connect(const CSocketAddress& to)
{
    return CallWithAddress(::connect, to);
}

DWORD CSocket::GetPendingError() const
{
    // Reading SO_ERROR clears it: a second call gives ERROR_SUCCESS unless a new error has come.
    // The code is returned, not stored here as the last error.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return WsaErrorFromErrno(errno);
    return WsaErrorFromErrno(error);
}

namespace
{
// The end of a wait of milliseconds; none for INFINITE.
std::optional<std::chrono::steady_clock::time_point> EndOf(DWORD milliseconds)
{
    if (milliseconds == INFINITE)
        return std::nullopt;
    // A fixed point in time: for 500 ms, neither interrupted polls nor slices of 10 ms start the
    // count anew.
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
}
} // namespace

ESocketWait CSocket::WaitReadable(DWORD milliseconds, const CWaitable* cancel) const
{
    return Wait(POLLIN, EndOf(milliseconds), cancel);
}

ESocketWait CSocket::WaitWritable(DWORD milliseconds, const CWaitable* cancel) const
{
    return Wait(POLLOUT, EndOf(milliseconds), cancel);
}

int CSocket::Send(const void* data, int length)
{
    // MSG_NOSIGNAL makes a send to a peer that has closed fail with EPIPE, which maps to
    // WSAECONNRESET; without it SIGPIPE would by default end the process.
    return Transfer(length, [&](size_t n) { return ::send(m_socket, data, n, MSG_NOSIGNAL); });
}

int CSocket::Receive(void* buffer, int length)
{
    return Transfer(length, [&](size_t n) { return ::recv(m_socket, buffer, n, 0); });
}
