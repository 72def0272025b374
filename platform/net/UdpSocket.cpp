#include "platform/net/UdpSocket.h"

#include "platform/sync/Wait.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <unistd.h>

namespace
{
void SetLastErrorFromErrno()
{
    WSASetLastError(WsaErrorFromErrno(errno));
}

BOOL SetFlag(SOCKET s, int option, BOOL on)
{
    const int value = on ? 1 : 0;
    if (::setsockopt(s, SOL_SOCKET, option, &value, sizeof value) == 0)
        return TRUE;
    SetLastErrorFromErrno();
    return FALSE;
}
} // namespace

CUdpSocket::CUdpSocket(CUdpSocket&& other) noexcept : m_socket(other.m_socket)
{
    other.m_socket = INVALID_SOCKET;
}

CUdpSocket& CUdpSocket::operator=(CUdpSocket&& other) noexcept
{
    if (this != &other)
    {
        Close();
        m_socket = other.m_socket;
        other.m_socket = INVALID_SOCKET;
    }
    return *this;
}

BOOL CUdpSocket::Create(int family)
{
    Close();
    m_socket = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (m_socket == INVALID_SOCKET)
    {
        SetLastErrorFromErrno();
        return FALSE;
    }
    return TRUE;
}

void CUdpSocket::Close()
{
    if (m_socket != INVALID_SOCKET)
        ::close(m_socket);
    m_socket = INVALID_SOCKET;
}

BOOL CUdpSocket::SetBroadcast(BOOL allow)
{
    return SetFlag(m_socket, SO_BROADCAST, allow);
}

BOOL CUdpSocket::SetReuseAddress(BOOL allow)
{
    return SetFlag(m_socket, SO_REUSEADDR, allow);
}

BOOL CUdpSocket::Bind(const CSocketAddress& address)
{
    if (address.IsEmpty())
    {
        WSASetLastError(WSAEFAULT);
        return FALSE;
    }
    if (::bind(m_socket, address.Get(), address.GetLength()) == 0)
        return TRUE;
    SetLastErrorFromErrno();
    return FALSE;
}

BOOL CUdpSocket::GetLocalAddress(CSocketAddress& address) const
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

int CUdpSocket::SendTo(const void* data, int length, const CSocketAddress& to)
{
    if (length < 0 || to.IsEmpty())
    {
        WSASetLastError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    for (;;)
    {
        const ssize_t n = ::sendto(m_socket, data, static_cast<size_t>(length), MSG_NOSIGNAL,
                                   to.Get(), to.GetLength());
        if (n >= 0)
            return static_cast<int>(n);
        if (errno != EINTR)
            break;
    }
    SetLastErrorFromErrno();
    return SOCKET_ERROR;
}

int CUdpSocket::ReceiveFrom(void* buffer, int length, CSocketAddress* from)
{
    if (length < 0)
    {
        WSASetLastError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    for (;;)
    {
        sockaddr_storage raw{};
        socklen_t rawLength = sizeof raw;
        const ssize_t n = ::recvfrom(m_socket, buffer, static_cast<size_t>(length), 0,
                                     reinterpret_cast<sockaddr*>(&raw), &rawLength);
        if (n >= 0)
        {
            if (from)
                from->Assign(reinterpret_cast<const sockaddr*>(&raw), rawLength);
            return static_cast<int>(n);
        }
        if (errno != EINTR)
            break;
    }
    SetLastErrorFromErrno();
    return SOCKET_ERROR;
}

ESocketWait CUdpSocket::WaitReadable(ULONGLONG microseconds, const CWaitable* cancel) const
{
    if (m_socket == INVALID_SOCKET)
    {
        WSASetLastError(WSAENOTSOCK);
        return ESocketWait::Failed;
    }
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::microseconds(microseconds);
    const int cancelFd = cancel ? cancel->GetWaitFd() : -1;
    for (;;)
    {
        if (cancel && WaitForSingleObject(*cancel, 0) != WAIT_TIMEOUT)
        {
            WSASetLastError(ERROR_OPERATION_ABORTED);
            return ESocketWait::Cancelled;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
        int slice = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        // A cancel object without a descriptor is looked at every few milliseconds.
        if (cancel && cancelFd < 0 && slice > 10)
            slice = 10;
        pollfd fds[2] = {{m_socket, POLLIN, 0}, {cancelFd, POLLIN, 0}};
        const int n = ::poll(fds, cancelFd >= 0 ? 2 : 1, slice);
        if (n < 0 && errno != EINTR)
        {
            SetLastErrorFromErrno();
            return ESocketWait::Failed;
        }
        if (n > 0 && fds[0].revents)
            return ESocketWait::Ready;
        if (Clock::now() >= end)
        {
            WSASetLastError(WSAETIMEDOUT);
            return ESocketWait::TimedOut;
        }
    }
}
