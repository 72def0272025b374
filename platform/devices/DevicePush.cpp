/*
 * Carries messages and answers over a Unix SOCK_SEQPACKET socket, which keeps message boundaries,
 * so no length prefix is needed. On the device's side, Open claims the path and starts Serve,
 * which polls the listener and its clients on one thread and passes each message to the handler;
 * Close wakes that thread through an eventfd and joins it. On the pushing side, PushBatches packs
 * items into messages and sends each through Exchange, which waits for the answer before the next
 * goes out.
 */
#include "platform/devices/DevicePush.h"

#include "platform/base/Errors.h"
#include "platform/files/RunFolder.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace
{
bool MakeAddress(const std::string& path, sockaddr_un& addr)
{
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

int ConnectTo(const std::string& path)
{
    sockaddr_un addr{};
    if (!MakeAddress(path, addr))
    {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    {
        // close may overwrite errno, and Connect turns the value left by connect into its error
        // code.
        const int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

bool PeerMayPush(int fd)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == 0 || cred.uid == geteuid();
}
} // namespace

std::string GetDevicePushPath(std::string_view driverName)
{
    // Root's folder: nobody else can bind there, nor leave a socket that passes for it.
    const std::string folder = GetRunFolder(ERunFolder::Devices);
    return folder.empty() ? folder : folder + "/" + std::string(driverName) + ".push";
}

CDevicePushEndpoint::~CDevicePushEndpoint()
{
    Close();
}

DWORD CDevicePushEndpoint::Open(std::string_view driverName, size_t maxMessage, Handler handler)
{
    m_handler = std::move(handler);
    m_maxMessage = maxMessage;
    m_path = GetDevicePushPath(driverName);
    if (m_path.empty())
        return GetLastError();
    sockaddr_un addr{};
    if (!MakeAddress(m_path, addr))
        return ERROR_FILENAME_EXCED_RANGE;
    // A socket left by a program that ended is taken over; a live one means another
    // program has the device.
    if (const int probe = ConnectTo(m_path); probe >= 0)
    {
        close(probe);
        return ERROR_SHARING_VIOLATION;
    }
    // bind fails with EADDRINUSE on an existing path even when nobody listens there, so the stale
    // name must go first.
    unlink(m_path.c_str());
    m_listen = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listen < 0)
        return Win32ErrorFromErrno(errno);
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(m_listen, 16) != 0)
    {
        const DWORD rc = errno == EADDRINUSE ? ERROR_SHARING_VIOLATION : Win32ErrorFromErrno(errno);
        close(m_listen);
        m_listen = -1;
        return rc;
    }
    // Other users reach it; the peer check decides who may push.
    chmod(m_path.c_str(), 0666);
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Started last, because Serve reads the handler, the listener and the eventfd without a lock.
    m_thread = std::thread([this] { Serve(); });
    return ERROR_SUCCESS;
}

// May be called again, or without an Open, since each step checks its own member. It must not run
// inside the handler, which executes on the thread joined here.
void CDevicePushEndpoint::Close()
{
    if (m_thread.joinable())
    {
        const std::uint64_t one = 1;
        (void)!write(m_wake, &one, sizeof one);
        // The descriptors are closed only after the join, so Serve cannot poll a number that was
        // closed and reused.
        m_thread.join();
    }
    // m_listen stays set only after a successful bind and listen, so an endpoint whose Open met
    // ERROR_SHARING_VIOLATION leaves the other program's socket in place.
    if (m_listen >= 0)
    {
        close(m_listen);
        unlink(m_path.c_str());
        m_listen = -1;
    }
    if (m_wake >= 0)
        close(m_wake);
    m_wake = -1;
}

void CDevicePushEndpoint::Serve()
{
    struct CClient
    {
        int fd;
        bool mayPush;
    };
    std::vector<CClient> clients;
    // One byte over the limit: recv cuts a longer message to the buffer, so a size of m_maxMessage
    // + 1 tells the handler that it was too long.
    std::vector<char> buf(m_maxMessage + 1);
    for (;;)
    {
        std::vector<pollfd> fds{{m_wake, POLLIN, 0}, {m_listen, POLLIN, 0}};
        for (const auto& c : clients)
            fds.push_back({c.fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0)
        {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents)
            break;
        if (fds[1].revents & POLLIN)
        {
            const int c = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            // A refused peer gets its answer to every push it tries.
            if (c >= 0)
                clients.push_back({c, PeerMayPush(c)});
        }
        // Runs over the clients polled in this round, client j in slot j + 2. With two of them fds
        // has 4 slots; one accepted just now became clients[2], beyond the loop, and waits for the
        // next poll. A closed client is only marked with -1, because erasing it here would shift
        // the i - 2 indexes.
        for (size_t i = 2; i < fds.size(); ++i)
        {
            if (!fds[i].revents)
                continue;
            const int c = fds[i].fd;
            const ssize_t n = recv(c, buf.data(), buf.size(), 0);
            if (n <= 0)
            {
                close(c);
                clients[i - 2].fd = -1;
                continue;
            }
            const std::string answer =
                m_handler(clients[i - 2].mayPush, buf.data(), static_cast<size_t>(n));
            send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
        std::erase_if(clients, [](const CClient& x) { return x.fd < 0; });
    }
    for (const auto& c : clients)
        if (c.fd >= 0)
            close(c.fd);
}

CDevicePushConnection::~CDevicePushConnection()
{
    Disconnect();
}

DWORD CDevicePushConnection::Connect(std::string_view driverName)
{
    Disconnect();
    m_fd = ConnectTo(GetDevicePushPath(driverName));
    if (m_fd < 0)
        return errno == ENOENT || errno == ECONNREFUSED ? ERROR_FILE_NOT_FOUND
                                                        : Win32ErrorFromErrno(errno);
    return ERROR_SUCCESS;
}

long CDevicePushConnection::Exchange(const void* message, size_t size, void* answer,
                                     size_t capacity)
{
    if (m_fd < 0)
        return -1;
    ssize_t got = -1;
    if (send(m_fd, message, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size))
        got = recv(m_fd, answer, capacity, 0);
    // A peer that refused us closes the connection without an answer.
    if (got <= 0)
    {
        Disconnect();
        return -1;
    }
    return static_cast<long>(got);
}

// Fills each message from k onward until the next item would pass maxMessage. With a limit of 100,
// a header of 20 and three items of 30, the first message takes two (80 bytes, as a third would
// make 110) and the second takes one. An open connection is reused, and driverName matters only
// when there is none.
DWORD CDevicePushConnection::PushBatches(std::string_view driverName, const CPushBatch& batch,
                                         std::vector<DWORD>* results)
{
    if (results)
        results->assign(batch.count, ERROR_SUCCESS);
    DWORD first = ERROR_SUCCESS;
    auto note = [&](size_t k, DWORD rc)
    {
        if (results)
            (*results)[k] = rc;
        if (first == ERROR_SUCCESS)
            first = rc;
    };
    std::vector<char> msg;
    std::vector<DWORD> replies;
    for (size_t k = 0; k < batch.count;)
    {
        if (!IsConnected())
        {
            if (const DWORD rc = Connect(driverName); rc != ERROR_SUCCESS)
            {
                for (; k < batch.count; ++k)
                    note(k, rc);
                break;
            }
        }
        // As many as fit one message; one that fits none is refused here.
        msg.assign(batch.headerSize, 0);
        const size_t begin = k;
        for (; k < batch.count; ++k)
        {
            const size_t n = batch.size(k);
            if (msg.size() + n > batch.maxMessage)
                break;
            const size_t at = msg.size();
            msg.resize(at + n);
            batch.write(k, msg.data() + at);
        }
        if (k == begin)
        {
            // Advancing k here keeps an item that fits no message from being tried forever.
            note(k++, ERROR_INVALID_PARAMETER);
            continue;
        }
        batch.header(msg.data(), k - begin);
        replies.assign(k - begin, 0);
        const long want = static_cast<long>(replies.size() * sizeof(DWORD));
        if (Exchange(msg.data(), msg.size(), replies.data(), static_cast<size_t>(want)) != want)
        {
            // It is unknown whether the device took the message, so its items are marked from
            // begin, not resent, along with the ones never sent.
            for (size_t j = begin; j < batch.count; ++j)
                note(j, ERROR_BROKEN_PIPE);
            break;
        }
        for (size_t j = begin; j < k; ++j)
            note(j, replies[j - begin]);
    }
    return first;
}

void CDevicePushConnection::Disconnect()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}
