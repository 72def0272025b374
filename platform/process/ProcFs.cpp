#include "platform/process/ProcFs.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string_view>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
constexpr unsigned long PF_KTHREAD = 0x00200000;

// "/proc/<pid>/<entry>" into a buffer of the caller's: every new process has several of
// these looked at, so no string is made for them.
struct CProcPath
{
    CProcPath(DWORD pid, std::string_view entry)
    {
        char* const end = text + sizeof text;
        std::memcpy(text, "/proc/", 6);
        char* at = std::to_chars(text + 6, end, pid).ptr;
        *at++ = '/';
        const size_t n = std::min(entry.size(), static_cast<size_t>(end - at - 1));
        std::memcpy(at, entry.data(), n);
        at[n] = '\0';
    }
    char text[64];
};

ssize_t ReadSome(int fd, char* buf, size_t size)
{
    ssize_t n;
    do
        n = read(fd, buf, size);
    while (n < 0 && errno == EINTR);
    return n;
}

// Reads a whole (small) /proc file; nullopt when it cannot be read. A read of these files
// that gives less than was asked has given all there is (the kernel makes each in one go),
// so a file that fits the first buffer costs a single read.
std::optional<std::string> ReadSmallFile(DWORD pid, const char* entry)
{
    const int fd = open(CProcPath(pid, entry).text, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string out;
    char buf[4096];
    for (;;)
    {
        const ssize_t n = ReadSome(fd, buf, sizeof buf);
        if (n < 0)
        {
            const int err = errno;
            close(fd);
            errno = err;
            return std::nullopt;
        }
        out.append(buf, static_cast<size_t>(n));
        if (static_cast<size_t>(n) < sizeof buf)
            break;
    }
    close(fd);
    return out;
}
} // namespace

bool CProcStat::IsKernelThread() const
{
    // kthreadd (pid 2) and everything it starts carry PF_KTHREAD.
    return (flags & PF_KTHREAD) != 0 || pid == 2 || ppid == 2;
}

bool ParseProcStat(std::string_view text, CProcStat& st)
{
    // "pid (comm) state ppid ...": comm may hold anything, so the last ')' ends it. Every
    // new process has this read: the fields are taken in place, nothing is allocated (the
    // name fits the string's own buffer).
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return false;
    st = CProcStat{};
    std::from_chars(text.data(), text.data() + open, st.pid);
    st.comm.assign(text.substr(open + 1, close - open - 1));
    // Field 3 (state) onwards; the fields the layer uses, by number.
    constexpr int LAST_FIELD = 52;
    unsigned long long values[LAST_FIELD + 1] = {};
    int field = 2;
    const char* p = text.data() + close + 1;
    const char* const end = text.data() + text.size();
    while (field < LAST_FIELD)
    {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n'))
            ++p;
        if (p == end)
            break;
        const char* word = p;
        while (p < end && *p != ' ' && *p != '\t' && *p != '\n')
            ++p;
        ++field;
        if (field == 3)
            st.state = *word;
        else
            std::from_chars(word, p, values[field]);
    }
    if (field < 22)
        return false;
    st.ppid = static_cast<DWORD>(values[4]);
    st.flags = static_cast<unsigned long>(values[9]);
    st.threads = static_cast<long>(values[20]);
    st.userTicks = values[14];
    st.kernelTicks = values[15];
    st.startTicks = values[22];
    st.exitCode = static_cast<int>(values[52]);
    return true;
}

std::optional<CProcStat> ParseProcStat(const std::string& text)
{
    CProcStat st;
    if (!ParseProcStat(std::string_view(text), st))
        return std::nullopt;
    return st;
}

bool ReadProcStat(DWORD pid, CProcStat& st)
{
    if (pid == 0)
        return false;
    const int fd = open(CProcPath(pid, "stat").text, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A stat line is a few hundred bytes; one read takes it whole (fields the kernel may add
    // past those parsed here could only be cut off, never the parsed ones).
    char text[4096];
    const ssize_t n = ReadSome(fd, text, sizeof text);
    close(fd);
    return n > 0 && ParseProcStat(std::string_view(text, static_cast<size_t>(n)), st);
}

std::optional<CProcStat> ReadProcStat(DWORD pid)
{
    CProcStat st;
    if (!ReadProcStat(pid, st))
        return std::nullopt;
    return st;
}

std::optional<uid_t> ParseProcStatusEffectiveUid(std::string_view text)
{
    const auto at = text.find("\nUid:");
    if (at == std::string_view::npos)
        return std::nullopt;
    // "Uid:\t<real>\t<effective>\t<saved>\t<fs>": the second number.
    const char* p = text.data() + at + 5;
    const char* const end = text.data() + text.size();
    uid_t ids[2] = {};
    for (uid_t& id : ids)
    {
        while (p < end && (*p == ' ' || *p == '\t'))
            ++p;
        const auto [next, ec] = std::from_chars(p, end, id);
        if (ec != std::errc() || next == p)
            return std::nullopt;
        p = next;
    }
    return ids[1];
}

std::optional<uid_t> ReadProcEffectiveUid(DWORD pid)
{
    const int fd = open(CProcPath(pid, "status").text, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // "Uid:" is among the first lines: one read of the start of the file holds it.
    char text[4096];
    const ssize_t n = ReadSome(fd, text, sizeof text);
    close(fd);
    if (n <= 0)
        return std::nullopt;
    return ParseProcStatusEffectiveUid(std::string_view(text, static_cast<size_t>(n)));
}

std::string ReadProcExe(DWORD pid)
{
    char buf[4096];
    const ssize_t n = readlink(CProcPath(pid, "exe").text, buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    std::string path(buf, static_cast<size_t>(n));
    constexpr std::string_view deleted = " (deleted)";
    if (path.size() > deleted.size() &&
        path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return path;
}

std::optional<std::vector<std::string>> ReadProcArgv(DWORD pid)
{
    const auto text = ReadSmallFile(pid, "cmdline");
    if (!text)
        return std::nullopt;
    return ParseProcArgv(*text);
}

std::vector<std::string> ParseProcArgv(std::string_view text)
{
    std::vector<std::string> argv;
    argv.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\0')) + 1);
    size_t pos = 0;
    while (pos < text.size())
    {
        const auto end = text.find('\0', pos);
        // A process that rewrote its argument area may leave the last one unterminated.
        argv.emplace_back(text.substr(pos, end == std::string_view::npos ? end : end - pos));
        if (end == std::string_view::npos)
            break;
        pos = end + 1;
    }
    return argv;
}

std::vector<DWORD> ListProcPids()
{
    std::vector<DWORD> pids;
    DIR* dir = opendir("/proc");
    if (!dir)
        return pids;
    while (const dirent* e = readdir(dir))
    {
        const char* n = e->d_name;
        if (*n < '1' || *n > '9')
            continue;
        char* end = nullptr;
        const unsigned long v = std::strtoul(n, &end, 10);
        if (end && *end == '\0')
            pids.push_back(static_cast<DWORD>(v));
    }
    closedir(dir);
    std::sort(pids.begin(), pids.end());
    return pids;
}

std::vector<std::string> ListFolderNames(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return names;
    while (const dirent* e = readdir(dir))
        if (e->d_name[0] != '.')
            names.push_back(e->d_name);
    closedir(dir);
    return names;
}

std::string ProcessIdentityName(DWORD pid, ULONGLONG startTicks)
{
    return std::to_string(pid) + "." + std::to_string(startTicks);
}

int PidfdOpen(DWORD pid)
{
    return static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
}

bool PidfdHasEnded(int pidfd)
{
    pollfd p{pidfd, POLLIN, 0};
    while (poll(&p, 1, 0) < 0 && errno == EINTR)
    {
    }
    return (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

int PidfdSendSignal(int pidfd, int sig)
{
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}
