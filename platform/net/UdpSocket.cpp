/*
 * Runs UDP operations as BSD socket calls on the handle the base class owns, and reports failures
 * as WSA codes translated from errno. Create must succeed first, since the other methods work on
 * that handle. Sending and receiving go through Transfer, which refuses a negative length and
 * repeats a call that a signal interrupted.
 */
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
    return CallWithAddress(::bind, address);
}

int CUdpSocket::SendTo(const void* data, int length, const CSocketAddress& to)
{
    // An empty address has length 0, which sendto would take as no destination given. It is
    // refused with WSAEINVAL, where Bind reports WSAEFAULT.
    if (to.IsEmpty())
    {
        WSASetLastError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    return Transfer(length,
                    [&](size_t n) {
                        return ::sendto(m_socket, data, n, MSG_NOSIGNAL, to.Get(), to.GetLength());
                    });
}

int CUdpSocket::ReceiveFrom(void* buffer, int length, CSocketAddress* from)
{
    return Transfer(length,
                    [&](size_t n)
                    {
                        sockaddr_storage raw{};
                        // recvfrom overwrites the length, so each attempt sets it anew. A result
                        // of 0 is an empty datagram, not a closed connection.
                        socklen_t rawLength = sizeof raw;
                        const ssize_t got = ::recvfrom(
                            m_socket, buffer, n, 0, reinterpret_cast<sockaddr*>(&raw), &rawLength);
                        if (got >= 0 && from)
                            from->Assign(reinterpret_cast<const sockaddr*>(&raw), rawLength);
                        return got;
                    });
}

ESocketWait CUdpSocket::WaitReadable(ULONGLONG microseconds, const CWaitable* cancel) const
{
    return Wait(POLLIN, Clock::now() + std::chrono::microseconds(microseconds), cancel);
}
