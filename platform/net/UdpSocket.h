// UDP datagram sockets with Winsock results: broadcast permission, binding to a port,
// datagrams sent to and received from an address, and waits for data that a cancel
// object can end.
#pragma once

#include "platform/net/Socket.h"

// A UDP socket; closesocket when the handle goes.
class CUdpSocket : public CSocketHandle
{
  public:
    CUdpSocket() = default;
    CUdpSocket(CUdpSocket&&) noexcept = default;
    CUdpSocket& operator=(CUdpSocket&&) noexcept = default;

    // socket(family, SOCK_DGRAM, IPPROTO_UDP) into this handle; FALSE with the WSA error.
    BOOL Create(int family = AF_INET);

    // setsockopt SO_BROADCAST and SO_REUSEADDR.
    BOOL SetBroadcast(BOOL allow);
    BOOL SetReuseAddress(BOOL allow);
    // bind: WSAEACCES for a privileged port without the right, WSAEADDRINUSE when taken.
    BOOL Bind(const CSocketAddress& address);

    // sendto: the bytes sent, or SOCKET_ERROR with the WSA error.
    int SendTo(const void* data, int length, const CSocketAddress& to);
    // recvfrom: the datagram's bytes (cut to length), or SOCKET_ERROR; from gets the sender.
    int ReceiveFrom(void* buffer, int length, CSocketAddress* from);

    // select for readability for at most microseconds: Ready, TimedOut, Cancelled when
    // the cancel object (when given) is signalled first, or Failed.
    ESocketWait WaitReadable(ULONGLONG microseconds, const CWaitable* cancel = nullptr) const;
};
