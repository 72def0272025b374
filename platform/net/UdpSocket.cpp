#include "platform/net/UdpSocket.h"

#include <cerrno>
#include <chrono>
#include <poll.h>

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

BOOL CUdpSocket::Create(int family)
{
    return Open(family, SOCK_DGRAM, IPPROTO_UDP);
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
    return Wait(POLLIN, Clock::now() + std::chrono::microseconds(microseconds), cancel);
}
