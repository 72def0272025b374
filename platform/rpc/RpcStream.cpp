/*
 * Carries frames over connected sockets, plain or TLS, and creates the listening and connecting
 * sockets for both ends. The listen and connect functions hand back a descriptor and a status; a
 * stream made over a connected descriptor then owns and closes it. A stream's Read and Write move
 * the whole size asked for or fail, and the frame functions rely on that: a header is read and
 * checked first, its length then drives the payload read. Failure of a stream is final, since part
 * of a frame may already have been moved.
 */
#include "platform/rpc/RpcStream.h"

#include "platform/rpc/RpcReadSpin.h"

#include <algorithm>
#include <chrono>

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
// How long a TLS handshake may take before the connection is dropped.
constexpr int HANDSHAKE_SECONDS = 10;

// OpenSSL writes with write(2); a peer that has gone would raise SIGPIPE in the process.
// The signal is blocked on this thread for the write and a pending one is consumed.
class CSigPipeGuard
{
  public:
    CSigPipeGuard()
    {
        // Notes whether a SIGPIPE was pending before the write, so that the destructor does not
        // swallow one that the write did not raise.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        m_wasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &set, &m_old);
    }
    ~CSigPipeGuard()
    {
        // Standard signals do not queue: if one was pending already, a new one has merged with it
        // and must be left alone.
        if (!m_wasPending)
        {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGPIPE);
            const timespec zero{0, 0};
            // The zero timeout makes this return at once when nothing is pending. It must run
            // before the old mask is restored, or the signal would be delivered on unblocking.
            while (sigtimedwait(&set, nullptr, &zero) > 0)
            {
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }

  private:
    sigset_t m_old{};
    bool m_wasPending = false;
};

// Drains this thread's OpenSSL error queue, oldest first, into one line joined by "; ". The queue
// can be empty after a failure in the socket itself, hence the fixed text.
std::string OpenSslError()
{
    std::string text;
    unsigned long e;
    while ((e = ERR_get_error()) != 0)
    {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!text.empty())
            text += "; ";
        text += buf;
    }
    return text.empty() ? "TLS handshake failed" : text;
}

// Whether a read of the socket would not block (bytes, the end or an error).
bool IsReadable(int fd)
{
    // Peeking leaves the byte for OpenSSL to read. The end of the stream and real errors count as
    // readable, so that the read that follows reports them.
    BYTE b;
    const ssize_t n = recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
    return n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
}

class CFdStream : public IRpcStream
{
  public:
    explicit CFdStream(int fd) : m_fd(fd) {}
    ~CFdStream() override { close(m_fd); }

    // Reads through a small buffer: a frame's header and a short payload then cost one
    // receive, not two. Reads of at least a buffer's size go straight to the caller.
    bool Read(void* buffer, size_t size) override
    {
        // Example: a read of 20 bytes on an empty buffer receives 50, copies 20 and leaves m_pos
        // at 20; a following read of 30 needs no receive.
        auto* p = static_cast<BYTE*>(buffer);
        while (size > 0)
        {
            // Buffered bytes go out first, however large the read, or the stream would be
            // delivered out of order.
            if (m_pos < m_end)
            {
                const size_t n = std::min(size, m_end - m_pos);
                std::memcpy(p, m_buffer.data() + m_pos, n);
                m_pos += n;
                p += n;
                size -= n;
                continue;
            }
            // The buffer is empty here, so bypassing it keeps the order. With 100 bytes buffered,
            // a read of 10000 copies those, then receives up to 9900 directly; if 8000 arrive, the
            // last 1900 go through the buffer.
            const bool direct = size >= BUFFER;
            const ssize_t n = SpinThenRecv(direct ? p : m_buffer.data(), direct ? size : BUFFER);
            if (n > 0 && direct)
            {
                p += n;
                size -= static_cast<size_t>(n);
            }
            else if (n > 0)
            {
                m_pos = 0;
                m_end = static_cast<size_t>(n);
            }
            else if (n < 0 && errno == EINTR)
                continue;
            else
                return false;
        }
        return true;
    }

    bool Write(const void* data, size_t size) override
    {
        const auto* p = static_cast<const BYTE*>(data);
        // The flag describes the latest write only.
        m_refusedWhole = false;
        bool sent = false;
        while (size > 0)
        {
            // MSG_NOSIGNAL turns a vanished peer into EPIPE, so this class needs no signal guard.
            // A send may take only part of the data, hence the loop.
            const ssize_t n = send(m_fd, p, size, MSG_NOSIGNAL);
            if (n > 0)
            {
                p += n;
                size -= static_cast<size_t>(n);
                sent = true;
            }
            else if (n < 0 && errno == EINTR)
                continue;
            else
            {
                // True only when the kernel took no byte and the connection is gone. If 100 of 300
                // bytes went out before EPIPE it stays false, because the peer may have received
                // those.
                m_refusedWhole = !sent && n < 0 && (errno == EPIPE || errno == ECONNRESET);
                return false;
            }
        }
        return true;
    }
    bool RefusedWhole() const override { return m_refusedWhole; }

    int Fd() const override { return m_fd; }
    // Wakes a thread blocked on the socket but keeps the descriptor open until the destructor, so
    // its number cannot be reused meanwhile.
    void Shutdown() override { shutdown(m_fd, SHUT_RDWR); }

  private:
    ssize_t SpinThenRecv(BYTE* p, size_t size)
    {
        // Tries non-blocking receives first. The spin ends on bytes, the end of the stream or a
        // real error, and n then holds that result; otherwise the blocking receive below waits.
        ssize_t n = -1;
        if (m_spin.Spin(
                [&]
                {
                    n = recv(m_fd, p, size, MSG_DONTWAIT);
                    return n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
                }))
            return n;
        return recv(m_fd, p, size, 0);
    }

    static constexpr size_t BUFFER = 4096;
    int m_fd;
    bool m_refusedWhole = false;
    CRpcReadSpin m_spin;
    std::array<BYTE, BUFFER> m_buffer{};
    // Unread bytes are those from m_pos up to m_end; equal values mean the buffer is empty.
    size_t m_pos = 0;
    size_t m_end = 0;
};

class CTlsStream : public IRpcStream
{
  public:
    CTlsStream(SSL* ssl, int fd) : m_ssl(ssl), m_fd(fd) {}
    ~CTlsStream() override
    {
        // SSL_shutdown sends the closing alert. OpenSSL forbids it after a fatal error, and it is
        // pointless once the socket is shut down; m_dead covers both.
        if (!m_dead)
        {
            CSigPipeGuard guard;
            SSL_shutdown(m_ssl);
        }
        // SSL_set_fd does not give the descriptor to OpenSSL, so SSL_free leaves it open and it is
        // closed separately.
        SSL_free(m_ssl);
        close(m_fd);
    }

    bool Read(void* buffer, size_t size) override
    {
        // A read may write too (alerts, shutdown replies).
        CSigPipeGuard guard;
        auto* p = static_cast<BYTE*>(buffer);
        while (size > 0)
        {
            size_t got = 0;
            // Bytes already decrypted inside OpenSSL would not show on the socket, so spinning
            // then would only waste time. The spin's result is ignored because SSL_read_ex blocks
            // if need be.
            if (SSL_pending(m_ssl) == 0)
                m_spin.Spin([this] { return IsReadable(m_fd); });
            if (SSL_read_ex(m_ssl, p, size, &got) != 1)
            {
                // An orderly close by the peer ends here too. The error queue belongs to the
                // thread, and entries left in it could confuse the next OpenSSL call on another
                // connection.
                m_dead = true;
                ERR_clear_error();
                return false;
            }
            p += got;
            size -= got;
        }
        return true;
    }

    bool Write(const void* data, size_t size) override
    {
        CSigPipeGuard guard;
        size_t written = 0;
        if (size == 0)
            return true;
        if (SSL_write_ex(m_ssl, data, size, &written) != 1 || written != size)
        {
            m_dead = true;
            ERR_clear_error();
            return false;
        }
        return true;
    }

    int Fd() const override { return m_fd; }
    void Shutdown() override
    {
        m_dead = true;
        shutdown(m_fd, SHUT_RDWR);
    }
    SSL* Ssl() const { return m_ssl; }

  private:
    SSL* m_ssl;
    int m_fd;
    bool m_dead = false;
    CRpcReadSpin m_spin;
};

// On failure the descriptor is left open for the caller.
std::unique_ptr<IRpcStream> MakeTls(SSL_CTX* ctx, int fd, bool server, const std::string& host,
                                    std::string* error)
{
    SSL* ssl = SSL_new(ctx);
    if (!ssl)
    {
        if (error)
            *error = OpenSslError();
        return nullptr;
    }
    SSL_set_fd(ssl, fd);
    // The server name is sent before the handshake, so that a server with several certificates can
    // choose one.
    if (!server && !host.empty())
        SSL_set_tlsext_host_name(ssl, host.c_str());
    // Bounds each blocking socket call of the handshake: a silent peer makes the call fail, and
    // the handshake with it.
    RpcSetSocketTimeout(fd, HANDSHAKE_SECONDS);
    int rc;
    {
        CSigPipeGuard guard;
        rc = server ? SSL_accept(ssl) : SSL_connect(ssl);
    }
    if (rc != 1)
    {
        if (error)
            *error = OpenSslError();
        ERR_clear_error();
        SSL_free(ssl);
        return nullptr;
    }
    // Zero removes the timeout again; otherwise a quiet connection would fail its next read after
    // ten seconds.
    RpcSetSocketTimeout(fd, 0);
    return std::make_unique<CTlsStream>(ssl, fd);
}

// The strict comparison keeps room for the terminating null: with the 108 bytes Linux gives
// sun_path, 107 characters fit and 108 are refused. When ok is false the address has no path and
// must not be used.
sockaddr_un UnixAddress(const std::string& path, bool* ok)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    *ok = path.size() < sizeof addr.sun_path;
    if (*ok)
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}
} // namespace

std::unique_ptr<IRpcStream> RpcMakeFdStream(int fd)
{
    return std::make_unique<CFdStream>(fd);
}

// After a failure the caller still has to close the descriptor, unlike with the client function
// below, which closes it itself.
std::unique_ptr<IRpcStream> RpcMakeTlsServerStream(SSL_CTX* ctx, int fd, std::string* error)
{
    return MakeTls(ctx, fd, true, {}, error);
}

std::unique_ptr<IRpcStream> RpcMakeTlsClientStream(SSL_CTX* ctx, int fd, const std::string& host,
                                                   std::string* error)
{
    auto stream = MakeTls(ctx, fd, false, host, error);
    if (!stream)
        close(fd);
    return stream;
}

// Returns the SHA-256 of the peer's certificate as 64 lowercase hex digits, or an empty string for
// a plain stream, a peer without a certificate or a failed digest.
std::string RpcPeerCertFingerprint(IRpcStream& stream)
{
    auto* tls = dynamic_cast<CTlsStream*>(&stream);
    if (!tls)
        return {};
    // This call takes a reference, which is released right after the digest, before either outcome
    // returns.
    X509* cert = SSL_get1_peer_certificate(tls->Ssl());
    if (!cert)
        return {};
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    const bool ok = X509_digest(cert, EVP_sha256(), md, &len) == 1;
    X509_free(cert);
    if (!ok)
        return {};
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i)
    {
        // High half first: the byte 0xA7 becomes "a7".
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

// False with malformed unset means the connection ended or failed; with it set, the header arrived
// but did not decode or announced more than maxPayload. With a maximum of 64, a length of 65 is
// refused before any payload is read.
bool RpcReadFrameHeader(IRpcStream& stream, CRpcFrame& frame, DWORD* length, bool* malformed,
                        DWORD maxPayload)
{
    *malformed = false;
    BYTE header[RPC_FRAME_HEADER_SIZE];
    if (!stream.Read(header, sizeof header))
        return false;
    if (!RpcDecodeHeader(header, frame.Type, frame.CallId, *length) || *length > maxPayload)
    {
        *malformed = true;
        return false;
    }
    return true;
}

bool RpcReadFramePayload(IRpcStream& stream, CRpcFrame& frame, DWORD length)
{
    // A payload is read a piece at a time, so that a header alone (of a client that then
    // says nothing) costs no more than one piece.
    constexpr size_t PIECE = 64 * 1024;
    frame.Payload.clear();
    while (frame.Payload.size() < length)
    {
        // A length of 150000 is read as 65536, 65536 and 18928 bytes; a length of zero reads
        // nothing and succeeds. After a failure the payload is partly filled and must not be used.
        const size_t have = frame.Payload.size();
        const size_t piece = std::min<size_t>(length - have, PIECE);
        frame.Payload.resize(have + piece);
        if (!stream.Read(frame.Payload.data() + have, piece))
            return false;
    }
    return true;
}

bool RpcReadFrame(IRpcStream& stream, CRpcFrame& frame, bool* malformed, DWORD maxPayload)
{
    DWORD length = 0;
    return RpcReadFrameHeader(stream, frame, &length, malformed, maxPayload) &&
           RpcReadFramePayload(stream, frame, length);
}

bool RpcWriteFrame(IRpcStream& stream, ERpcFrame type, DWORD callId,
                   const std::vector<BYTE>& payload)
{
    // Header and payload go out in one Write, so RefusedWhole speaks for the entire frame and a
    // small frame is not split into two sends.
    const std::vector<BYTE> bytes = RpcEncodeFrame(type, callId, payload);
    return stream.Write(bytes.data(), bytes.size());
}

int RpcListenUnix(const std::string& path, RPC_STATUS* status)
{
    bool ok = false;
    const sockaddr_un addr = UnixAddress(path, &ok);
    if (!ok)
    {
        *status = RPC_S_INVALID_ENDPOINT_FORMAT;
        return -1;
    }
    // A socket file that still answers belongs to a running server; one that does not is
    // left over from a server that died and is replaced.
    RPC_STATUS probe = RPC_S_OK;
    // The probe's own status is not passed on: any failure to connect counts as nobody answering.
    const int existing = RpcConnectUnix(path, &probe);
    if (existing >= 0)
    {
        close(existing);
        *status = RPC_S_DUPLICATE_ENDPOINT;
        return -1;
    }
    // bind refuses a path that exists even when nobody listens on it. A path that does not exist
    // makes unlink fail harmlessly.
    unlink(path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        *status = RPC_S_OUT_OF_RESOURCES;
        return -1;
    }
    // errno is read before close, which could change it.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    {
        *status = errno == EADDRINUSE ? RPC_S_DUPLICATE_ENDPOINT : RPC_S_CANT_CREATE_ENDPOINT;
        close(fd);
        return -1;
    }
    // Every local user may connect; the server's own login decides what a caller may do.
    chmod(path.c_str(), 0666);
    // Connections are refused until listen, so the file mode is in place before the first client
    // gets in. If listen fails the socket file remains, and a later call replaces it.
    if (listen(fd, 64) != 0)
    {
        *status = RPC_S_CANT_CREATE_ENDPOINT;
        close(fd);
        return -1;
    }
    *status = RPC_S_OK;
    return fd;
}

// Takes a numeric IPv4 address only, with no name lookup. Port 0 lets the kernel choose one, which
// RpcLocalPort then reports.
int RpcListenTcp(const std::string& address, USHORT port, RPC_STATUS* status)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1)
    {
        *status = RPC_S_INVALID_NET_ADDR;
        return -1;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        *status = RPC_S_OUT_OF_RESOURCES;
        return -1;
    }
    const int one = 1;
    // Lets a restarted server bind its port while old connections still linger in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    {
        *status = errno == EADDRINUSE ? RPC_S_DUPLICATE_ENDPOINT : RPC_S_CANT_CREATE_ENDPOINT;
        close(fd);
        return -1;
    }
    if (listen(fd, 64) != 0)
    {
        *status = RPC_S_CANT_CREATE_ENDPOINT;
        close(fd);
        return -1;
    }
    *status = RPC_S_OK;
    return fd;
}

int RpcConnectUnix(const std::string& path, RPC_STATUS* status)
{
    bool ok = false;
    const sockaddr_un addr = UnixAddress(path, &ok);
    if (!ok)
    {
        *status = RPC_S_INVALID_ENDPOINT_FORMAT;
        return -1;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        *status = RPC_S_OUT_OF_RESOURCES;
        return -1;
    }
    int rc;
    do
        rc = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    while (rc != 0 && errno == EINTR);
    if (rc != 0)
    {
        close(fd);
        *status = RPC_S_SERVER_UNAVAILABLE;
        return -1;
    }
    *status = RPC_S_OK;
    return fd;
}

int RpcConnectTcp(const std::string& host, USHORT port, RPC_STATUS* status,
                  const std::function<void(int)>& connecting)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0)
    {
        *status = RPC_S_SERVER_UNAVAILABLE;
        return -1;
    }
    int fd = -1;
    // Tries the resolved addresses in order until one connects. A family the machine does not
    // support fails at socket and is skipped.
    for (addrinfo* ai = list; ai && fd < 0; ai = ai->ai_next)
    {
        fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0)
            continue;
        // The callback gets the descriptor before connect blocks, so its receiver can shut it down
        // from another thread to end the wait.
        if (connecting)
            connecting(fd);
        int rc;
        do
            rc = connect(fd, ai->ai_addr, ai->ai_addrlen);
        while (rc != 0 && errno == EINTR);
        // Withdrawn before a failed descriptor is closed, so the receiver does not hold a number
        // that may be reused.
        if (connecting)
            connecting(-1);
        if (rc != 0)
        {
            close(fd);
            // Back to -1, which keeps the loop going and marks failure after the last address.
            fd = -1;
        }
    }
    freeaddrinfo(list);
    if (fd < 0)
    {
        *status = RPC_S_SERVER_UNAVAILABLE;
        return -1;
    }
    const int one = 1;
    // Without this, a small frame could be held back until the peer acknowledges the previous one.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    *status = RPC_S_OK;
    return fd;
}

// Returns the port in host order, or 0 when the call fails or the socket is not an internet one.
USHORT RpcLocalPort(int fd)
{
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0)
        return 0;
    if (ss.ss_family == AF_INET)
        return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    if (ss.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    return 0;
}

bool RpcPeerHasHungUp(int fd)
{
    // POLLRDHUP reports a peer that closed its sending side even while unread bytes remain, and
    // consumes none of them. The other three flags are reported without being asked for. A zero
    // timeout keeps the check from blocking.
    pollfd p{fd, POLLRDHUP, 0};
    if (poll(&p, 1, 0) <= 0)
        return false;
    return (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// For a Unix socket the kernel records these credentials when the connection is made. On failure
// uid is left untouched.
bool RpcPeerUid(int fd, uid_t* uid)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return false;
    *uid = cred.uid;
    return true;
}

void RpcSetSocketTimeout(int fd, int seconds)
{
    // Applies to each receive and send separately; zero seconds means no limit.
    timeval tv{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}
