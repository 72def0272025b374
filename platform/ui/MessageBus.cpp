#include "platform/ui/MessageBus.h"

#include "platform/base/Errors.h"
#include "platform/files/MachineRoot.h"
#include "platform/ui/GuiThread.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace QvUi
{
namespace
{
constexpr DWORD kMagic = 0x55425651; // "QVBU"
constexpr DWORD kBlockSize = 256;
constexpr DWORD kMaxBlock = 0xFFFFFF;
constexpr DWORD kMaxData = 16 * 1024 * 1024;
constexpr DWORD kTransportMarginMs = 5000;

struct CWireRequest
{
    DWORD magic;
    DWORD op;
    DWORD hwnd;
    DWORD message;
    ULONGLONG wParam;
    LONGLONG lParam;
    DWORD timeoutMs;
    DWORD dataLen;
};

struct CWireReply
{
    DWORD magic;
    DWORD status;
    LONGLONG result;
    DWORD dataLen;
    DWORD reserved;
};

bool MakeSharedFolder(const std::string& path)
{
    if (::mkdir(path.c_str(), 01777) == 0)
        ::chmod(path.c_str(), 01777);
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string BusFolder()
{
    const std::string folder = GetRunFolder() + "/uibus";
    MakeSharedFolder(folder);
    MakeSharedFolder(folder + "/blocks");
    return folder;
}

bool WriteAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0)
    {
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, void* data, size_t size)
{
    char* p = static_cast<char*>(data);
    while (size > 0)
    {
        const ssize_t n = ::recv(fd, p, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void SetReadTimeout(int fd, DWORD milliseconds)
{
    timeval tv{};
    tv.tv_sec = milliseconds / 1000;
    tv.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

bool GetPeer(int fd, ucred* cred)
{
    socklen_t len = sizeof *cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, cred, &len) == 0;
}

bool WriteReply(int fd, const CBusReply& reply)
{
    CWireReply wire{kMagic, reply.status, reply.result, static_cast<DWORD>(reply.data.size()), 0};
    return WriteAll(fd, &wire, sizeof wire) && WriteAll(fd, reply.data.data(), reply.data.size());
}

// One connection of a sender: its credentials decide before anything is read.
void ServeConnection(int fd)
{
    ucred peer{};
    if (!GetPeer(fd, &peer) || (peer.uid != ::geteuid() && peer.uid != 0))
    {
        CBusReply refused;
        refused.status = ERROR_ACCESS_DENIED;
        WriteReply(fd, refused);
        ::close(fd);
        return;
    }
    SetReadTimeout(fd, kTransportMarginMs);
    CWireRequest wire{};
    if (ReadAll(fd, &wire, sizeof wire) && wire.magic == kMagic && wire.dataLen <= kMaxData)
    {
        CBusRequest request;
        request.op = static_cast<EBusOp>(wire.op);
        request.hwnd = wire.hwnd;
        request.message = wire.message;
        request.wParam = wire.wParam;
        request.lParam = wire.lParam;
        request.timeoutMs = wire.timeoutMs;
        request.data.resize(wire.dataLen);
        if (ReadAll(fd, request.data.data(), request.data.size()))
            WriteReply(fd, ServeBusRequest(request));
    }
    ::close(fd);
}

void AcceptLoop(int listenFd)
{
    for (;;)
    {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
        {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            break; // shut down: the process moved to another machine root
        }
        // One thread per sender: a send that waits must not hold up the others.
        std::thread(ServeConnection, fd).detach();
    }
    ::close(listenFd);
}

class CBus
{
  public:
    bool EnsureListening()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return EnsureListeningLocked();
    }

    DWORD Allocate()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!EnsureListeningLocked())
            return 0;
        if (m_block == 0 || m_next >= kBlockSize)
        {
            m_block = NewBlock();
            m_next = 1;
            if (m_block == 0)
                return 0;
        }
        return m_block * kBlockSize + m_next++;
    }

  private:
    bool EnsureListeningLocked()
    {
        const std::string folder = BusFolder();
        if (folder == m_folder && m_listenFd >= 0)
            return true;
        if (m_listenFd >= 0)
        {
            ::shutdown(m_listenFd, SHUT_RDWR);
            ::unlink(m_socketPath.c_str());
            m_listenFd = -1;
        }
        m_block = 0;
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = folder + "/" + std::to_string(::getpid());
        if (path.size() >= sizeof addr.sun_path)
        {
            ::close(fd);
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return false;
        }
        std::strcpy(addr.sun_path, path.c_str());
        ::unlink(path.c_str());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::chmod(path.c_str(), 0777) != 0 || ::listen(fd, 64) != 0)
        {
            SetLastError(Win32ErrorFromErrno(errno));
            ::close(fd);
            return false;
        }
        // Everybody may connect: the sender check is done on each connection.
        m_folder = folder;
        m_socketPath = path;
        m_listenFd = fd;
        std::thread(AcceptLoop, fd).detach();
        return true;
    }

    DWORD NewBlock()
    {
        const std::string counter = m_folder + "/next";
        const int fd = ::open(counter.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
            return 0;
        ::fchmod(fd, 0666);
        DWORD block = 0;
        if (::flock(fd, LOCK_EX) == 0)
        {
            char text[32] = {};
            const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
            unsigned long value = n > 0 ? std::strtoul(text, nullptr, 10) : 0;
            for (int attempt = 0; attempt < 1000 && block == 0; ++attempt)
            {
                if (value < 1 || value > kMaxBlock)
                    value = 1;
                const std::string file = m_folder + "/blocks/" + std::to_string(value);
                const int bf = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                if (bf >= 0)
                {
                    const std::string pid = std::to_string(::getpid());
                    [[maybe_unused]] const auto w = ::write(bf, pid.data(), pid.size());
                    ::close(bf);
                    block = static_cast<DWORD>(value);
                }
                ++value;
            }
            const std::string next = std::to_string(value);
            [[maybe_unused]] const auto t = ::ftruncate(fd, 0);
            [[maybe_unused]] const auto w = ::pwrite(fd, next.data(), next.size(), 0);
            ::flock(fd, LOCK_UN);
        }
        ::close(fd);
        return block;
    }

    std::mutex m_lock;
    std::string m_folder;
    std::string m_socketPath;
    int m_listenFd = -1;
    DWORD m_block = 0;
    DWORD m_next = 0;
};

CBus& Bus()
{
    static CBus* bus = new CBus; // lives as long as its detached threads
    return *bus;
}

// The owner recorded for a block, with the file's owner, so that a socket of another
// user cannot pass for the window's process.
bool ReadBlockOwner(DWORD block, DWORD* pid, uid_t* uid)
{
    const std::string file = GetRunFolder() + "/uibus/blocks/" + std::to_string(block);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st{};
    char text[32] = {};
    const bool ok = ::fstat(fd, &st) == 0 && ::read(fd, text, sizeof text - 1) > 0;
    ::close(fd);
    if (!ok)
        return false;
    *pid = static_cast<DWORD>(std::strtoul(text, nullptr, 10));
    *uid = st.st_uid;
    return *pid != 0;
}
} // namespace

DWORD AllocateWindowHandle()
{
    return Bus().Allocate();
}

bool EnsureBusListening()
{
    return Bus().EnsureListening();
}

DWORD GetHandleOwner(DWORD hwnd)
{
    DWORD pid = 0;
    uid_t uid = 0;
    if (hwnd < kBlockSize || !ReadBlockOwner(hwnd / kBlockSize, &pid, &uid))
        return 0;
    return pid;
}

std::vector<DWORD> ListBusProcesses()
{
    std::vector<DWORD> pids;
    const std::string folder = GetRunFolder() + "/uibus";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return pids;
    while (dirent* e = ::readdir(dir))
    {
        char* end = nullptr;
        const unsigned long pid = std::strtoul(e->d_name, &end, 10);
        if (pid != 0 && end && *end == '\0')
            pids.push_back(static_cast<DWORD>(pid));
    }
    ::closedir(dir);
    return pids;
}

BOOL BusCall(DWORD pid, const CBusRequest& request, CBusReply* reply)
{
    CBusReply local;
    CBusReply& out = reply ? *reply : local;
    if (pid == static_cast<DWORD>(::getpid()))
    {
        out = ServeBusRequest(request);
        if (out.status != ERROR_SUCCESS)
        {
            SetLastError(out.status);
            return FALSE;
        }
        return TRUE;
    }
    const std::string path = GetRunFolder() + "/uibus/" + std::to_string(pid);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path)
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    std::strcpy(addr.sun_path, path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        SetLastError(Win32ErrorFromErrno(errno));
        return FALSE;
    }
    ucred peer{};
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        !GetPeer(fd, &peer) || static_cast<DWORD>(peer.pid) != pid)
    {
        ::close(fd);
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (request.hwnd >= kBlockSize)
    {
        DWORD owner = 0;
        uid_t ownerUid = 0;
        if (!ReadBlockOwner(request.hwnd / kBlockSize, &owner, &ownerUid) || owner != pid ||
            ownerUid != peer.uid)
        {
            ::close(fd);
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
    }
    CWireRequest wire{kMagic,
                      static_cast<DWORD>(request.op),
                      request.hwnd,
                      request.message,
                      request.wParam,
                      request.lParam,
                      request.timeoutMs,
                      static_cast<DWORD>(request.data.size())};
    // A refusing receiver may close before it reads: its answer is read all the same.
    WriteAll(fd, &wire, sizeof wire) && WriteAll(fd, request.data.data(), request.data.size());
    const DWORD wait = request.timeoutMs == INFINITE ? INFINITE : request.timeoutMs + kTransportMarginMs;
    CWireReply answer{};
    if (!WaitReadableAnswering(fd, wait))
    {
        ::close(fd);
        SetLastError(ERROR_TIMEOUT);
        return FALSE;
    }
    SetReadTimeout(fd, kTransportMarginMs);
    bool ok = ReadAll(fd, &answer, sizeof answer) && answer.magic == kMagic &&
              answer.dataLen <= kMaxData;
    if (ok)
    {
        out.status = answer.status;
        out.result = answer.result;
        out.data.resize(answer.dataLen);
        ok = ReadAll(fd, out.data.data(), out.data.size());
    }
    ::close(fd);
    if (!ok)
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (out.status != ERROR_SUCCESS)
    {
        SetLastError(out.status);
        return FALSE;
    }
    return TRUE;
}
} // namespace QvUi
