#include "platform/devices/ScriptedProcDetBackend.h"

#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/files/RunFolder.h"

#include <algorithm>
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
// A batch: a header of this kind whose sequence is the number of notices, then each notice
// as its header, its text length and its text. The answer is one code per notice.
constexpr DWORD PUSH_BATCH_KIND = 0xFFFFFFFFu;
constexpr size_t BATCH_ENTRY_SIZE = sizeof(CPushHeader) + sizeof(DWORD);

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
    // Root's folder: nobody else can bind there, nor leave a socket that passes for it.
    const std::string folder = GetRunFolder(ERunFolder::Devices);
    return folder.empty() ? folder : folder + "/" + PROCDET_DRIVER_NAME + ".push";
}

CScriptedProcDetBackend::~CScriptedProcDetBackend()
{
    Close();
}

DWORD CScriptedProcDetBackend::Open(IProcDetSink& sink)
{
    m_sink = &sink;
    m_path = GetProcDetPushPath();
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

DWORD CScriptedProcDetBackend::DeliverText(DWORD kind, DWORD sequence, const char* text,
                                           size_t size)
{
    CProcDetNotice notice;
    notice.kind = kind;
    notice.sequence = sequence;
    notice.text = Utf8ToUtf16(std::string_view(text, size));
    return m_sink->Deliver(notice);
}

std::vector<DWORD> CScriptedProcDetBackend::Answer(bool mayPush, const char* msg, size_t size)
{
    const DWORD refused = mayPush ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED;
    CPushHeader h{};
    if (size < sizeof h)
        return {refused};
    std::memcpy(&h, msg, sizeof h);
    if (h.kind != PUSH_BATCH_KIND)
        return {mayPush && size <= MAX_PUSH_SIZE
                    ? DeliverText(h.kind, h.sequence, msg + sizeof h, size - sizeof h)
                    : refused};
    // A refused peer, or a batch whose entries do not fill its message as they claim, gets
    // its answers with nothing delivered from the fault on.
    const size_t count = std::min<size_t>(h.sequence, size / BATCH_ENTRY_SIZE);
    std::vector<DWORD> replies(count, refused);
    size_t at = sizeof h;
    for (size_t k = 0; mayPush && size <= MAX_PUSH_SIZE && k < count; ++k)
    {
        CPushHeader e{};
        DWORD length = 0;
        if (size - at < BATCH_ENTRY_SIZE)
            break;
        std::memcpy(&e, msg + at, sizeof e);
        std::memcpy(&length, msg + at + sizeof e, sizeof length);
        at += BATCH_ENTRY_SIZE;
        if (length > size - at)
            break;
        replies[k] = DeliverText(e.kind, e.sequence, msg + at, length);
        at += length;
    }
    return replies;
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
            if (n <= 0)
            {
                close(c);
                clients[i - 2].fd = -1;
                continue;
            }
            const auto replies = Answer(clients[i - 2].mayPush, buf.data(), static_cast<size_t>(n));
            send(c, replies.data(), replies.size() * sizeof(DWORD), MSG_NOSIGNAL);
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

DWORD CProcDetPusher::PushBatch(const std::vector<CProcDetPush>& notices,
                                std::vector<DWORD>* results)
{
    if (results)
        results->assign(notices.size(), ERROR_SUCCESS);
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
    for (size_t k = 0; k < notices.size();)
    {
        if (m_fd < 0)
        {
            const DWORD rc = Connect();
            if (rc != ERROR_SUCCESS)
            {
                for (; k < notices.size(); ++k)
                    note(k, rc);
                break;
            }
        }
        // As many as fit one message; one that fits none is refused here.
        msg.assign(sizeof(CPushHeader), 0);
        const size_t begin = k;
        for (; k < notices.size(); ++k)
        {
            const CProcDetPush& n = notices[k];
            if (msg.size() + BATCH_ENTRY_SIZE + n.text.size() > MAX_PUSH_SIZE)
                break;
            const CPushHeader e{n.kind, n.sequence};
            const DWORD length = static_cast<DWORD>(n.text.size());
            const size_t at = msg.size();
            msg.resize(at + BATCH_ENTRY_SIZE + n.text.size());
            std::memcpy(msg.data() + at, &e, sizeof e);
            std::memcpy(msg.data() + at + sizeof e, &length, sizeof length);
            std::memcpy(msg.data() + at + BATCH_ENTRY_SIZE, n.text.data(), n.text.size());
        }
        if (k == begin)
        {
            note(k++, ERROR_INVALID_PARAMETER);
            continue;
        }
        const CPushHeader h{PUSH_BATCH_KIND, static_cast<DWORD>(k - begin)};
        std::memcpy(msg.data(), &h, sizeof h);
        replies.assign(k - begin, 0);
        const ssize_t want = static_cast<ssize_t>(replies.size() * sizeof(DWORD));
        if (send(m_fd, msg.data(), msg.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(msg.size()) ||
            recv(m_fd, replies.data(), static_cast<size_t>(want), 0) != want)
        {
            Disconnect();
            for (size_t j = begin; j < notices.size(); ++j)
                note(j, ERROR_BROKEN_PIPE);
            break;
        }
        for (size_t j = begin; j < k; ++j)
            note(j, replies[j - begin]);
    }
    return first;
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
