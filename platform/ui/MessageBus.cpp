#include "platform/ui/MessageBus.h"

#include "platform/base/Errors.h"
#include "platform/files/RunFolder.h"
#include "platform/files/SafeFiles.h"
#include "platform/process/ProcFs.h"
#include "platform/ui/GuiThread.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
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
// Handles stay below 0x7FFFFF00: positive also where a handle is read as an int.
constexpr DWORD kMaxBlock = 0x7FFFFE;
constexpr DWORD kMaxData = 16 * 1024 * 1024;
constexpr DWORD kTransportMarginMs = 5000;
// Blocks tried for a new claim: taken or planted ones are passed over.
constexpr int kClaimAttempts = 4096;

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

// The process is the one that started at startTicks and has not ended.
bool ProcessLives(DWORD pid, ULONGLONG startTicks)
{
    const auto st = ReadProcStat(pid);
    return st && st->startTicks == startTicks && st->state != 'Z';
}

// A process of that pid lives (whatever started it).
bool PidLives(DWORD pid)
{
    const auto st = ReadProcStat(pid);
    return st && st->state != 'Z';
}

// A block of handles is claimed by a file named after it in the shared claims folder: made
// with O_EXCL by the process that takes the block, holding "<pid> <start ticks>"; its owner
// is the process's user. Nothing is locked, so no user can hold up another's claims.
struct CClaim
{
    DWORD pid = 0;
    ULONGLONG startTicks = 0;
    uid_t uid = 0;
    ino_t file = 0;
};

bool ReadClaim(const std::string& file, CClaim& claim)
{
    const int fd = OpenSafeFile(file, O_RDONLY, CFileRule{EOwnerRule::Anyone});
    if (fd < 0)
        return false;
    struct stat st
    {
    };
    char text[64] = {};
    const bool ok = ::fstat(fd, &st) == 0 && ::read(fd, text, sizeof text - 1) > 0;
    ::close(fd);
    unsigned long pid = 0;
    unsigned long long start = 0;
    if (!ok || std::sscanf(text, "%lu %llu", &pid, &start) != 2 || pid == 0)
        return false;
    claim.pid = static_cast<DWORD>(pid);
    claim.startTicks = start;
    claim.uid = st.st_uid;
    claim.file = st.st_ino;
    return true;
}

// Removes a claim the caller may remove (its own user's, or any for root) whose process is
// gone. The claim is first moved aside, so that one made anew at the name meanwhile (after
// another remover) is not taken for the one judged: that one goes back.
bool RemoveStaleClaim(const std::string& folder, const std::string& name)
{
    static std::atomic<unsigned> counter{0};
    const std::string file = folder + "/" + name;
    CClaim claim;
    if (!ReadClaim(file, claim) || (claim.uid != ::geteuid() && ::geteuid() != 0) ||
        ProcessLives(claim.pid, claim.startTicks))
        return false;
    // A dot name: never read as a claim.
    const std::string aside =
        folder + "/.gone." + std::to_string(::getpid()) + "." + std::to_string(++counter);
    if (::rename(file.c_str(), aside.c_str()) != 0)
        return false;
    struct stat st
    {
    };
    if (::lstat(aside.c_str(), &st) == 0 && st.st_ino == claim.file)
        return ::unlink(aside.c_str()) == 0;
    if (::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) != 0)
        ::unlink(aside.c_str());
    return false;
}

// Removes what the caller may of the claims of ended processes.
void SweepClaims(const std::string& folder)
{
    for (const std::string& name : ListFolderNames(folder))
        RemoveStaleClaim(folder, name);
}

// Removes the sockets in one's own bus folder whose processes are gone: a pid given out
// again then finds its name free, and lists stay short.
void SweepSockets(const std::string& folder)
{
    for (const std::string& name : ListFolderNames(folder))
    {
        char* end = nullptr;
        const unsigned long pid = std::strtoul(name.c_str(), &end, 10);
        struct stat st
        {
        };
        const std::string path = folder + "/" + name;
        if (pid != 0 && *end == '\0' && !PidLives(static_cast<DWORD>(pid)) &&
            ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
            ::unlink(path.c_str());
    }
}

DWORD RandomBlock()
{
    DWORD r = 0;
    if (::getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r))
        r = static_cast<DWORD>(::getpid()) * 2654435761u;
    return r % kMaxBlock + 1;
}

// Calls transfer(offset, left) (a send or a recv) until size bytes went through; false on
// an error or the end of the stream first.
template <class TTransfer> bool TransferAll(size_t size, TTransfer transfer)
{
    size_t done = 0;
    while (done < size)
    {
        const ssize_t n = transfer(done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    return TransferAll(size, [&](size_t at, size_t left)
                       { return ::send(fd, p + at, left, MSG_NOSIGNAL); });
}

bool ReadAll(int fd, void* data, size_t size)
{
    char* p = static_cast<char*>(data);
    return TransferAll(size, [&](size_t at, size_t left) { return ::recv(fd, p + at, left, 0); });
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
        // The caller's own folder (root's: run/uibus), which nobody else can write.
        const std::string folder = GetRunFolder(ERunFolder::Bus);
        if (folder.empty())
            return false;
        if (folder == m_folder && m_listenFd >= 0)
            return true;
        if (m_listenFd >= 0)
        {
            ::shutdown(m_listenFd, SHUT_RDWR);
            ::unlink(m_socketPath.c_str());
            m_listenFd = -1;
        }
        m_block = 0;
        m_claims.clear();
        // Sockets of ended processes go: one's own user's, and every user's for root.
        SweepSockets(folder);
        if (::geteuid() == 0)
            for (const uid_t uid : ListRunFolderUsers())
                if (uid != 0)
                    SweepSockets(GetUserRunFolder(ERunFolder::Bus, uid));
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
        // The socket keeps the mode the umask gives: a sender of another user is refused
        // by it (or by the peer check below), root reaches it always.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fd, 64) != 0)
        {
            SetLastError(Win32ErrorFromErrno(errno));
            ::close(fd);
            return false;
        }
        m_folder = folder;
        m_socketPath = path;
        m_listenFd = fd;
        std::thread(AcceptLoop, fd).detach();
        return true;
    }

    DWORD NewBlock()
    {
        const std::string folder = GetRunFolder(ERunFolder::WindowHandles);
        const auto self = ReadProcStat(static_cast<DWORD>(::getpid()));
        if (folder.empty() || !self)
            return 0;
        if (m_claims != folder)
        {
            SweepClaims(folder);
            m_claims = folder;
        }
        const std::string text =
            std::to_string(::getpid()) + " " + std::to_string(self->startTicks) + "\n";
        const DWORD start = RandomBlock();
        for (int attempt = 0; attempt < kClaimAttempts; ++attempt)
        {
            const DWORD block = (start - 1 + static_cast<DWORD>(attempt)) % kMaxBlock + 1;
            const std::string name = std::to_string(block);
            const std::string file = folder + "/" + name;
            for (int take = 0; take < 2; ++take)
            {
                const int fd = ::open(file.c_str(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
                if (fd >= 0)
                {
                    const bool written =
                        ::fchmod(fd, 0644) == 0 &&
                        ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
                    ::close(fd);
                    if (written)
                        return block;
                    ::unlink(file.c_str());
                    return 0;
                }
                // Taken: by a live process, by a planted file, or by an ended process whose
                // claim the caller may clear.
                if (errno != EEXIST || !RemoveStaleClaim(folder, name))
                    break;
            }
        }
        return 0;
    }

    std::mutex m_lock;
    std::string m_folder;
    std::string m_socketPath;
    std::string m_claims; // the claims folder already swept
    int m_listenFd = -1;
    DWORD m_block = 0;
    DWORD m_next = 0;
};

CBus& Bus()
{
    static CBus* bus = new CBus; // lives as long as its detached threads
    return *bus;
}

// The live process that claimed a block, with its user, so that a socket of another user
// cannot pass for the window's process.
bool ReadBlockOwner(DWORD block, CClaim& claim)
{
    const std::string folder = GetRunFolder(ERunFolder::WindowHandles);
    return !folder.empty() && ReadClaim(folder + "/" + std::to_string(block), claim) &&
           ProcessLives(claim.pid, claim.startTicks);
}

// Where the bus socket of a process is: the folder of its user.
std::string SocketPath(DWORD pid, uid_t uid)
{
    const std::string folder = GetUserRunFolder(ERunFolder::Bus, uid);
    return folder.empty() ? folder : folder + "/" + std::to_string(pid);
}

void ListFolderPids(const std::string& folder, std::vector<DWORD>& pids)
{
    for (const std::string& name : ListFolderNames(folder))
    {
        char* end = nullptr;
        const unsigned long pid = std::strtoul(name.c_str(), &end, 10);
        if (pid != 0 && *end == '\0' && PidLives(static_cast<DWORD>(pid)))
            pids.push_back(static_cast<DWORD>(pid));
    }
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
    CClaim claim;
    if (hwnd < kBlockSize || !ReadBlockOwner(hwnd / kBlockSize, claim))
        return 0;
    return claim.pid;
}

std::vector<DWORD> ListBusProcesses()
{
    // Those that may answer: the caller's own user's; root's sees every user's.
    std::vector<DWORD> pids;
    if (::geteuid() != 0)
    {
        ListFolderPids(GetRunFolder(ERunFolder::Bus), pids);
        return pids;
    }
    for (const uid_t uid : ListRunFolderUsers())
        ListFolderPids(GetUserRunFolder(ERunFolder::Bus, uid), pids);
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
    // The user whose folder holds the receiver's socket: the claimer of the window's
    // block, else the process's own.
    uid_t uid = 0;
    if (request.hwnd >= kBlockSize)
    {
        CClaim claim;
        if (!ReadBlockOwner(request.hwnd / kBlockSize, claim) || claim.pid != pid)
        {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        uid = claim.uid;
    }
    else if (const auto owner = ReadProcEffectiveUid(pid))
    {
        uid = *owner;
    }
    else
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const std::string path = SocketPath(pid, uid);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path)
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
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    {
        const int error = errno;
        ::close(fd);
        // Another user's socket or folder that the caller may not reach refuses it, as the
        // receiver's own check would.
        SetLastError(error == EACCES ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (!GetPeer(fd, &peer) || static_cast<DWORD>(peer.pid) != pid || peer.uid != uid)
    {
        ::close(fd);
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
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
    const DWORD wait =
        request.timeoutMs == INFINITE ? INFINITE : request.timeoutMs + kTransportMarginMs;
    CWireReply answer{};
    if (!WaitReadableAnswering(fd, wait))
    {
        ::close(fd);
        SetLastError(ERROR_TIMEOUT);
        return FALSE;
    }
    SetReadTimeout(fd, kTransportMarginMs);
    bool ok =
        ReadAll(fd, &answer, sizeof answer) && answer.magic == kMagic && answer.dataLen <= kMaxData;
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
