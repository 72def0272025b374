#include "platform/process/ProcFs.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <string_view>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
constexpr unsigned long PF_KTHREAD = 0x00200000;

// Reads a whole (small) /proc file; nullopt when it cannot be opened.
std::optional<std::string> ReadSmallFile(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string out;
    char buf[4096];
    for (;;)
    {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return out;
}

std::string ProcPath(DWORD pid, const char* entry)
{
    return "/proc/" + std::to_string(pid) + "/" + entry;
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
    char path[32];
    char* const pathEnd = path + sizeof path;
    std::memcpy(path, "/proc/", 6);
    char* at = std::to_chars(path + 6, pathEnd - 6, pid).ptr;
    std::memcpy(at, "/stat", 6);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A stat line is a few hundred bytes; one read takes it whole (fields the kernel may add
    // past those parsed here could only be cut off, never the parsed ones).
    char text[4096];
    ssize_t n;
    do
        n = read(fd, text, sizeof text);
    while (n < 0 && errno == EINTR);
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

std::optional<uid_t> ReadProcEffectiveUid(DWORD pid)
{
    const auto text = ReadSmallFile(ProcPath(pid, "status"));
    if (!text)
        return std::nullopt;
    const auto at = text->find("\nUid:");
    if (at == std::string::npos)
        return std::nullopt;
    std::istringstream in(text->substr(at + 5));
    unsigned long real = 0, effective = 0;
    if (!(in >> real >> effective))
        return std::nullopt;
    return static_cast<uid_t>(effective);
}

std::string ReadProcExe(DWORD pid)
{
    char buf[4096];
    const ssize_t n = readlink(ProcPath(pid, "exe").c_str(), buf, sizeof buf - 1);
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
    const auto text = ReadSmallFile(ProcPath(pid, "cmdline"));
    if (!text)
        return std::nullopt;
    std::vector<std::string> argv;
    size_t pos = 0;
    while (pos < text->size())
    {
        const auto end = text->find('\0', pos);
        if (end == std::string::npos)
        {
            // A process that rewrote its argument area may leave the last one unterminated.
            argv.push_back(text->substr(pos));
            break;
        }
        argv.push_back(text->substr(pos, end - pos));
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
