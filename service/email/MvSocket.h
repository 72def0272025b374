// The small TCP client of the service's e-mail notification: resolving, a non-blocking
// connect with its polls, and sends and receives that never wait longer than their limits.
#pragma once

#include "platform/base/Types.h"
#include "platform/net/Socket.h"
#include "platform/sync/Waitable.h"

#include <string_view>

// Host names of this length or more are refused.
constexpr size_t MV_SOCKET_MAX_HOST = 80;
// One poll of a pending connect.
constexpr DWORD MV_SOCKET_CONNECT_POLL_MS = 500;
// The longest wait of one send or receive for the socket to be ready.
constexpr DWORD MV_SOCKET_IO_TIMEOUT_MS = 5000;

class CMvSocket
{
  public:
    CMvSocket() = default;
    virtual ~CMvSocket();
    CMvSocket(const CMvSocket&) = delete;
    CMvSocket& operator=(const CMvSocket&) = delete;

    // A manual-reset event that ends every wait of the socket (a connect, send or receive
    // then fails with ERROR_OPERATION_ABORTED); nullptr for none. The event must outlive
    // the socket's use.
    void SetCancelEvent(const CWaitable* cancel) { m_cancel = cancel; }

    // Resolves the host (fewer than 80 characters; IPv4 first, IPv6 when the name has
    // only that), takes the port of the service name when the system knows it, else
    // `port` when not 0, else that of "http", and connects within 2 x timeoutSeconds polls
    // of 500 ms. A limit of 0 accepts only a connect that succeeds at once. FALSE (the
    // socket closed, GetLastSocketError set) on any failure.
    BOOL Connect(const char* host, const char* service, int port, int timeoutSeconds);
    // Sends every byte of the text, waiting at most 5 seconds each time for the socket to
    // take more. FALSE on a time-out, an error or a cancel.
    BOOL Send(std::string_view text);
    BOOL Send(const char* text) { return Send(std::string_view(text ? text : "")); }
    // Waits at most 5 seconds for data and receives at most *size bytes into buffer,
    // which holds *size + 1 bytes: they end with a NUL and *size is their number. FALSE
    // (and *size 0) on a time-out, an error, a cancel or a connection the peer closed.
    BOOL Receive(char* buffer, int* size);
    void Close();

    BOOL IsConnected() const { return m_socket.IsValid(); }
    // The WSA code of the last failure.
    DWORD GetLastSocketError() const { return m_lastError; }
    // Where this end of the connection is.
    BOOL GetLocalAddress(CSocketAddress& address) const;

  private:
    BOOL Fail(DWORD error, BOOL close);

    CSocket m_socket;
    const CWaitable* m_cancel = nullptr;
    DWORD m_lastError = 0;
};
