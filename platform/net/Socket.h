// TCP stream sockets with Winsock results: a socket handle, its address, waits for
// readiness that a cancel object can end, and the WSA error codes of every failure.
#pragma once

#include "platform/base/Errors.h"
#include "platform/base/Types.h"
#include "platform/sync/Waitable.h"

#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

// WSAGetLastError / WSASetLastError: the thread's last error, which Winsock shares with
// GetLastError.
DWORD WSAGetLastError();
void WSASetLastError(DWORD code);
// The WSA code a Winsock call would report for an errno value of the socket calls (a
// pending non-blocking connect is WSAEWOULDBLOCK, as Winsock reports it).
DWORD WsaErrorFromErrno(int err);

// An IPv4 or IPv6 socket address (SOCKADDR_IN / SOCKADDR_IN6).
class CSocketAddress
{
  public:
    CSocketAddress() = default;
    // From a numeric address text ("127.0.0.1", "::1") and a port; FALSE when the text is
    // not an address (the address is then left empty).
    BOOL FromText(const std::string& text, USHORT port = 0);
    // From a socket call's result.
    void Assign(const sockaddr* address, socklen_t length);

    bool IsEmpty() const { return m_length == 0; }
    int GetFamily() const { return m_length ? m_address.ss_family : AF_UNSPEC; }
    USHORT GetPort() const;
    void SetPort(USHORT port);
    // The numeric address without the port ("127.0.0.1", "::1").
    std::string GetAddressText() const;

    const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&m_address); }
    socklen_t GetLength() const { return m_length; }

  private:
    // The port's place in the address; nullptr for an empty one.
    const in_port_t* PortField() const;

    sockaddr_storage m_address{};
    socklen_t m_length = 0;
};

// What a wait for a socket found.
enum class ESocketWait
{
    Ready,     // the socket can be read (or written)
    TimedOut,  // the time ran out first
    Cancelled, // the cancel object was signalled first
    Failed,    // the wait itself failed (WSAGetLastError says why)
};

// What TCP and UDP sockets share: the handle, closed (closesocket) when it goes, its local
// address and the wait for readiness that a cancel object can end.
class CSocketHandle
{
  public:
    CSocketHandle(const CSocketHandle&) = delete;
    CSocketHandle& operator=(const CSocketHandle&) = delete;

    // closesocket; nothing when closed.
    void Close();
    bool IsValid() const { return m_socket != INVALID_SOCKET; }
    SOCKET Get() const { return m_socket; }
    // getsockname.
    BOOL GetLocalAddress(CSocketAddress& address) const;

  protected:
    using Clock = std::chrono::steady_clock;

    CSocketHandle() = default;
    ~CSocketHandle() { Close(); }
    CSocketHandle(CSocketHandle&& other) noexcept;
    CSocketHandle& operator=(CSocketHandle&& other) noexcept;

    // socket(family, type, protocol) into this handle (a previous socket is closed first);
    // FALSE with the WSA error.
    BOOL Open(int family, int type, int protocol);
    // connect or bind to an address: FALSE with WSAEFAULT for an empty one, else with the
    // WSA error of the call.
    BOOL CallWithAddress(int (*call)(int, const sockaddr*, socklen_t),
                         const CSocketAddress& address);
    // One send or receive of length bytes, called again when a signal cuts it short: the
    // bytes moved, or SOCKET_ERROR with the WSA error (WSAEINVAL for a negative length).
    template <class F> static int Transfer(int length, F call)
    {
        if (length < 0)
        {
            WSASetLastError(WSAEINVAL);
            return SOCKET_ERROR;
        }
        for (;;)
        {
            const ssize_t n = call(static_cast<size_t>(length));
            if (n >= 0)
                return static_cast<int>(n);
            if (errno != EINTR)
                break;
        }
        WSASetLastError(WsaErrorFromErrno(errno));
        return SOCKET_ERROR;
    }
    // poll for the events until end (none: for ever); a cancel object, when given, ends the
    // wait. An error or hang-up of the socket counts as ready.
    ESocketWait Wait(short events, std::optional<Clock::time_point> end,
                     const CWaitable* cancel) const;

    SOCKET m_socket = INVALID_SOCKET;
};

// A TCP stream socket; closesocket when the handle goes.
class CSocket : public CSocketHandle
{
  public:
    CSocket() = default;
    CSocket(CSocket&&) noexcept = default;
    CSocket& operator=(CSocket&&) noexcept = default;

    // socket(family, SOCK_STREAM, IPPROTO_TCP) into this handle (a previous socket is
    // closed first); FALSE with the WSA error.
    BOOL Create(int family);

    // ioctlsocket FIONBIO.
    BOOL SetNonBlocking(BOOL nonBlocking);
    // connect: TRUE when connected; FALSE with the WSA error, WSAEWOULDBLOCK for a
    // non-blocking connect that goes on (wait for writability, then GetPendingError).
    BOOL Connect(const CSocketAddress& to);
    // getsockopt SO_ERROR: the WSA code of a finished non-blocking connect (0 connected).
    DWORD GetPendingError() const;

    // select for readability or writability for at most milliseconds (INFINITE waits
    // for ever); a cancel object (a manual-reset event), when given, ends the wait.
    ESocketWait WaitReadable(DWORD milliseconds, const CWaitable* cancel) const;
    ESocketWait WaitWritable(DWORD milliseconds, const CWaitable* cancel) const;

    // send (never raises SIGPIPE): the bytes taken, or SOCKET_ERROR with the WSA error.
    int Send(const void* data, int length);
    // recv: the bytes read, 0 when the peer closed the connection, or SOCKET_ERROR.
    int Receive(void* buffer, int length);
};
