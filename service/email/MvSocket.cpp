/*
 * Connects to a server by host name and moves bytes over a non-blocking TCP socket, so that each
 * wait has a limit and the cancel event can cut it short. Errors pass through one helper, which
 * records the code and returns FALSE. A failed connect also closes the socket, whereas a failed
 * send or receive leaves it open for the owner to close.
 */
#include "service/email/MvSocket.h"

#include "platform/base/Errors.h"
#include "platform/net/Resolver.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace
{
constexpr USHORT HTTP_PORT = 80;
} // namespace

CMvSocket::~CMvSocket()
{
    Close();
}

void CMvSocket::Close()
{
    m_socket.Close();
}

BOOL CMvSocket::Fail(DWORD error, BOOL close)
{
    m_lastError = error;
    if (close)
        Close();
    // Set after Close, so that closing the socket cannot replace the code the caller is about to
    // read.
    WSASetLastError(error);
    return FALSE;
}

BOOL CMvSocket::GetLocalAddress(CSocketAddress& address) const
{
    return m_socket.GetLocalAddress(address);
}

BOOL CMvSocket::Connect(const char* host, const char* service, int port, int timeoutSeconds)
{
    Close();
    if (!host || std::strlen(host) >= MV_SOCKET_MAX_HOST)
        return Fail(WSAEINVAL, TRUE);
    std::vector<CSocketAddress> addresses;
    if (!GetHostByName(host, addresses))
        return Fail(WSAGetLastError(), TRUE);
    // Only the first address is tried; a host with several is not tried further when that one
    // fails.
    CSocketAddress to = addresses.front();

    USHORT number = 0;
    // An unknown service name falls through to the port, and a port outside 1 to 65535 falls
    // through to "http": no service with port 70000 ends at the http port.
    if (service && *service && GetServByName(service, "tcp", number))
        to.SetPort(number);
    else if (port > 0 && port <= 0xFFFF)
        to.SetPort(static_cast<USHORT>(port));
    else
        to.SetPort(GetServByName("http", "tcp", number) ? number : HTTP_PORT);

    if (!m_socket.Create(to.GetFamily()) || !m_socket.SetNonBlocking(TRUE))
        return Fail(WSAGetLastError(), TRUE);
    // The socket stays non-blocking: every later send and receive waits within its limit.
    if (m_socket.Connect(to))
        return TRUE;
    const DWORD error = WSAGetLastError();
    if ((error != WSAEWOULDBLOCK && error != WSAEINPROGRESS) || timeoutSeconds <= 0)
        return Fail(error, TRUE);

    // Two polls of 500 ms make a second, so a limit of 10 gives 20 polls.
    for (int poll = 0; poll < 2 * timeoutSeconds; ++poll)
    {
        switch (m_socket.WaitWritable(MV_SOCKET_CONNECT_POLL_MS, m_cancel))
        {
        case ESocketWait::Ready:
        {
            // Writable means only that the connect has finished, even when it was refused; the
            // pending error tells which.
            const DWORD pending = m_socket.GetPendingError();
            if (pending != 0)
                return Fail(pending, TRUE);
            m_lastError = 0;
            return TRUE;
        }
        case ESocketWait::TimedOut:
            break;
        case ESocketWait::Cancelled:
        case ESocketWait::Failed:
            return Fail(WSAGetLastError(), TRUE);
        }
    }
    return Fail(WSAETIMEDOUT, TRUE);
}

BOOL CMvSocket::Send(std::string_view text)
{
    if (!m_socket.IsValid())
        return Fail(WSAENOTSOCK, FALSE);
    while (!text.empty())
    {
        // The 5 seconds start anew on each pass, so a long text may take longer in total.
        const ESocketWait ready = m_socket.WaitWritable(MV_SOCKET_IO_TIMEOUT_MS, m_cancel);
        if (ready != ESocketWait::Ready)
            return Fail(WSAGetLastError(), FALSE);
        const int n = m_socket.Send(text.data(), static_cast<int>(text.size()));
        if (n == SOCKET_ERROR)
        {
            if (WSAGetLastError() == WSAEWOULDBLOCK)
                continue;
            return Fail(WSAGetLastError(), FALSE);
        }
        // A send may take a part only: when 600 of 1000 bytes go out, the next pass sends the
        // other 400.
        text.remove_prefix(static_cast<size_t>(n));
    }
    return TRUE;
}

BOOL CMvSocket::Receive(char* buffer, int* size)
{
    if (!buffer || !size || *size <= 0)
        return Fail(WSAEFAULT, FALSE);
    // The room is kept before *size becomes 0, so that the failures below report no bytes.
    const int room = *size;
    *size = 0;
    buffer[0] = '\0';
    if (!m_socket.IsValid())
        return Fail(WSAENOTSOCK, FALSE);
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(MV_SOCKET_IO_TIMEOUT_MS);
    for (;;)
    {
        // One deadline spans the retries. Rounding up turns 0.4 ms into a wait of 1 ms instead of
        // a busy loop, and the lower bound of 0 keeps a negative rest from becoming a huge DWORD.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        const ESocketWait ready = m_socket.WaitReadable(
            static_cast<DWORD>(std::max<long long>(left.count(), 0)), m_cancel);
        if (ready != ESocketWait::Ready)
            return Fail(WSAGetLastError(), FALSE);
        const int n = m_socket.Receive(buffer, room);
        if (n > 0)
        {
            buffer[n] = '\0';
            *size = n;
            return TRUE;
        }
        if (n == 0)
            return Fail(WSAENOTCONN, FALSE); // the peer closed the connection
        if (WSAGetLastError() != WSAEWOULDBLOCK)
            return Fail(WSAGetLastError(), FALSE);
    }
}
