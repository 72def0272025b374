#include "platform/devices/ScriptedProcDetBackend.h"

#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/files/MachineRoot.h"

#include <cerrno>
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
// One push: the kind and sequence, then the text (UTF-8) up to the end of the message.
struct CPushHeader
{
    DWORD kind;
    DWORD sequence;
};
// The largest text a record can hold, in UTF-8 bytes (up to three per UTF-16 unit).
constexpr size_t MAX_PUSH_SIZE = sizeof(CPushHeader) + 3 * PROCDET_READ_BUFFER_SIZE / 2;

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

std::string GetProcDetPushPath()
{
    return GetRunFolder() + "/devices/" + PROCDET_DRIVER_NAME + ".push";
}

CScriptedProcDetBackend::~CScriptedProcDetBackend()
{
    Close();
}

DWORD CScriptedProcDetBackend::Open(IProcDetSink& sink)
{
    m_sink = &sink;
    m_path = GetProcDetPushPath();
    EnsureLinuxFolder(GetRunFolder() + "/devices", 01777);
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
    m_thread = std::thread([this] { Serve(); });
    return ERROR_SUCCESS;
}

DWORD CScriptedProcDetBackend::Setup(const BYTE*, DWORD)
{
    return ERROR_SUCCESS;
}

DWORD CScriptedProcDetBackend::Start()
{
    return ERROR_SUCCESS;
}

DWORD CScriptedProcDetBackend::Stop()
{
    return ERROR_SUCCESS;
}

void CScriptedProcDetBackend::Close()
{
    if (m_thread.joinable())
    {
        const uint64_t one = 1;
        write(m_wake, &one, sizeof one);
        m_thread.join();
    }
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

void CScriptedProcDetBackend::Serve()
{
    struct CClient
    {
        int fd;
        bool mayPush;
    };
    std::vector<CClient> clients;
    std::vector<char> buf(MAX_PUSH_SIZE + 1);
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
        for (size_t i = 2; i < fds.size(); ++i)
        {
            if (!fds[i].revents)
                continue;
            const int c = fds[i].fd;
            const ssize_t n = recv(c, buf.data(), buf.size(), 0);
            DWORD rc = ERROR_INVALID_PARAMETER;
            if (n <= 0)
            {
                close(c);
                clients[i - 2].fd = -1;
                continue;
            }
            const bool mayPush = clients[i - 2].mayPush;
            if (!mayPush)
                rc = ERROR_ACCESS_DENIED;
            else if (static_cast<size_t>(n) >= sizeof(CPushHeader) &&
                     static_cast<size_t>(n) <= MAX_PUSH_SIZE)
            {
                CPushHeader h{};
                std::memcpy(&h, buf.data(), sizeof h);
                CProcDetNotice notice;
                notice.kind = h.kind;
                notice.sequence = h.sequence;
                notice.text = Utf8ToUtf16(
                    std::string_view(buf.data() + sizeof h, static_cast<size_t>(n) - sizeof h));
                rc = m_sink->Deliver(notice);
            }
            send(c, &rc, sizeof rc, MSG_NOSIGNAL);
        }
        std::erase_if(clients, [](const CClient& x) { return x.fd < 0; });
    }
    for (const auto& c : clients)
        if (c.fd >= 0)
            close(c.fd);
}

CProcDetPusher::~CProcDetPusher()
{
    Disconnect();
}

DWORD CProcDetPusher::Connect()
{
    Disconnect();
    m_fd = ConnectTo(GetProcDetPushPath());
    if (m_fd < 0)
        return errno == ENOENT || errno == ECONNREFUSED ? ERROR_FILE_NOT_FOUND
                                                        : Win32ErrorFromErrno(errno);
    return ERROR_SUCCESS;
}

DWORD CProcDetPusher::Push(std::string_view text, DWORD kind, DWORD sequence)
{
    if (m_fd < 0)
    {
        const DWORD rc = Connect();
        if (rc != ERROR_SUCCESS)
            return rc;
    }
    if (sizeof(CPushHeader) + text.size() > MAX_PUSH_SIZE)
        return ERROR_INVALID_PARAMETER;
    std::vector<char> msg(sizeof(CPushHeader) + text.size());
    const CPushHeader h{kind, sequence};
    std::memcpy(msg.data(), &h, sizeof h);
    std::memcpy(msg.data() + sizeof h, text.data(), text.size());
    DWORD rc = 0;
    if (send(m_fd, msg.data(), msg.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(msg.size()) ||
        recv(m_fd, &rc, sizeof rc, 0) != sizeof rc)
    {
        // A peer that refused us closes the connection without an answer.
        Disconnect();
        return ERROR_BROKEN_PIPE;
    }
    return rc;
}

void CProcDetPusher::Disconnect()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}

DWORD PushProcDetNotice(std::string_view text, DWORD kind, DWORD sequence)
{
    CProcDetPusher pusher;
    return pusher.Push(text, kind, sequence);
}
