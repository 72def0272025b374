#include "platform/services/ServiceWatcher.h"

#include "platform/base/Errors.h"
#include "platform/files/MachineRoot.h"
#include "platform/files/SafeFiles.h"
#include "platform/process/ExecSupport.h"
#include "platform/services/ServiceControl.h"
#include "platform/services/ServiceRecords.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// The watcher and the program's child are forks of a caller that may run many threads:
// between the fork and the exec (or the watcher's end) they make system calls only, on
// what was prepared before the fork.
namespace
{
constexpr int REPORT_WAIT_MS = 10000;

struct CReport
{
    int32_t pid;
    int32_t error;
};

// Appends the decimal digits of v to the buffer at *at (at most end).
void PutNumber(char* buffer, size_t& at, size_t size, unsigned long long v)
{
    char digits[24];
    int n = 0;
    do
    {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v && n < 24);
    while (n > 0 && at + 1 < size)
        buffer[at++] = digits[--n];
}

void PutText(char* buffer, size_t& at, size_t size, const char* text)
{
    for (; *text && at + 1 < size; ++text)
        buffer[at++] = *text;
}

// Reads the unsigned decimal at *p, skipping blanks before it; false when none.
bool TakeNumber(const char*& p, unsigned long long& v)
{
    while (*p == ' ')
        ++p;
    if (*p < '0' || *p > '9')
        return false;
    v = 0;
    while (*p >= '0' && *p <= '9')
        v = v * 10 + static_cast<unsigned>(*p++ - '0');
    return true;
}

bool SameToken(const char* p, const char* token)
{
    while (*p == ' ')
        ++p;
    const size_t n = std::strlen(token);
    return std::strncmp(p, token, n) == 0 && (p[n] == '\n' || p[n] == '\0' || p[n] == ' ');
}

// How the program ended, into its state record (see LaunchWatchedService).
void RecordEnd(const char* path, const char* boot, pid_t child, const siginfo_t& info)
{
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const int fd = ::open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            return; // no record: nobody counts the program as running
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR)
        {
        }
        struct stat a
        {
        }, b{};
        if (::fstat(fd, &a) != 0 || ::stat(path, &b) != 0 || a.st_ino != b.st_ino ||
            a.st_dev != b.st_dev)
        {
            ::close(fd);
            continue; // replaced meanwhile: take the new one
        }
        char text[512];
        const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
        text[n > 0 ? n : 0] = '\0';
        unsigned long long f[8] = {};
        const char* p = text;
        bool parsed = true;
        for (auto& v : f)
            parsed = parsed && TakeNumber(p, v);
        if (parsed && SameToken(p, boot) && f[0] != SERVICE_STOPPED &&
            f[5] == static_cast<unsigned long long>(child))
        {
            const int status = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
            const bool asked = f[0] == SERVICE_STOP_PENDING;
            const bool clean =
                info.si_code == CLD_EXITED ? info.si_status == 0 : info.si_status == SIGTERM;
            if (asked && clean)
                ::unlink(path); // stopped, no exit codes: no record
            else
            {
                char out[160];
                size_t at = 0;
                PutText(out, at, sizeof out, "1 ");
                PutNumber(out, at, sizeof out, ERROR_PROCESS_ABORTED);
                PutText(out, at, sizeof out, " ");
                PutNumber(out, at, sizeof out, static_cast<unsigned>(status));
                PutText(out, at, sizeof out, " 0 0 0 0 0 ");
                PutText(out, at, sizeof out, boot);
                PutText(out, at, sizeof out, "\n");
                if (::ftruncate(fd, 0) == 0) [[maybe_unused]]
                    const ssize_t w = ::pwrite(fd, out, at, 0);
            }
        }
        ::close(fd);
        return;
    }
}

struct CPrepared
{
    const char* program;
    char* const* argv;
    char* const* envp;
    const char* statePath;
    const char* boot;
    int nullFd;
    int outFd;
    int report;   // write end
    int execFail; // write end
};

[[noreturn]] void RunProgramChild(const CPrepared& p)
{
    ::setsid();
    ::dup2(p.nullFd, 0);
    ::dup2(p.outFd >= 0 ? p.outFd : p.nullFd, 1);
    ::dup2(p.outFd >= 0 ? p.outFd : p.nullFd, 2);
    // Nothing of the caller's descriptors but the report of a failed exec (close-on-exec).
    const int keep = p.execFail;
    if (keep > 3)
        ::syscall(SYS_close_range, 3u, static_cast<unsigned>(keep - 1), 0u);
    ::syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0u, 0u);
    if (::chdir("/") != 0)
    {
    }
    ::execve(p.program, p.argv, p.envp);
    const int error = errno;
    [[maybe_unused]] const ssize_t w = ::write(p.execFail, &error, sizeof error);
    ::_exit(127);
}

[[noreturn]] void RunWatcher(const CPrepared& p)
{
    struct sigaction dfl
    {
    };
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP)
            ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::prctl(PR_SET_NAME, "qvsvcwatch", 0, 0, 0);
    // Nothing of the caller's terminal or pipes: the watcher outlives the caller.
    for (int fd = 0; fd < 3; ++fd)
        ::dup2(p.nullFd, fd);

    const pid_t child = ::fork();
    if (child == 0)
        RunProgramChild(p);
    const CReport report{child, child < 0 ? errno : 0};
    ::close(p.execFail);
    const int pidfd = child > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, child, 0)) : -1;
    [[maybe_unused]] const ssize_t w = ::write(p.report, &report, sizeof report);
    ::close(p.report);
    if (child < 0)
        ::_exit(1);
    // Only the pidfd stays open: the watcher holds nothing of the caller's.
    if (pidfd >= 0)
    {
        if (pidfd > 3)
            ::syscall(SYS_close_range, 3u, static_cast<unsigned>(pidfd - 1), 0u);
        ::syscall(SYS_close_range, static_cast<unsigned>(pidfd + 1), ~0u, 0u);
    }
    // The end is recorded before the program is reaped: until then its pid stays its own,
    // and whoever reads the record sees it running or, once told, stopped.
    auto wait = [&](int options, siginfo_t& info)
    {
        int rc;
        do
            rc = pidfd >= 0 ? ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd),
                                       &info, options)
                            : ::waitid(P_PID, static_cast<id_t>(child), &info, options);
        while (rc != 0 && errno == EINTR);
        return rc == 0;
    };
    siginfo_t info{};
    if (wait(WEXITED | WNOWAIT, info))
        RecordEnd(p.statePath, p.boot, child, info);
    siginfo_t reaped{};
    wait(WEXITED, reaped);
    ::_exit(0);
}

// Reads exactly size bytes within the time; the count read (0 at the end of the pipe).
size_t ReadWithin(int fd, void* buffer, size_t size, int ms)
{
    size_t got = 0;
    while (got < size)
    {
        pollfd pf{fd, POLLIN, 0};
        const int rc = ::poll(&pf, 1, ms);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0)
            break;
        const ssize_t n = ::read(fd, static_cast<char*>(buffer) + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    return got;
}

} // namespace

std::vector<std::string> ServiceEnvironment()
{
    std::vector<std::string> env = {
        "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
        "QV_MACHINE=" + GetMachineRoot(), "HOME=/"};
    for (const char* name :
         {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TZ", "LANG", "LC_ALL"})
        if (const char* value = std::getenv(name))
            env.push_back(std::string(name) + "=" + value);
    return env;
}

BOOL LaunchWatchedService(const CServiceLaunch& launch, DWORD& pid)
{
    pid = 0;
    std::vector<std::string> args = launch.argv;
    std::vector<std::string> env = launch.environment;
    std::vector<char*> argv = ExecStrings(args);
    std::vector<char*> envp = ExecStrings(env);
    const std::string boot = CurrentBootId();

    int outFd = -1;
    if (!launch.outputPath.empty())
    {
        CFileRule rule;
        rule.owner = EOwnerRule::Caller;
        rule.create = true;
        rule.mode = 0600;
        rule.takeBackName = true;
        outFd = OpenSafeFile(launch.outputPath, O_WRONLY | O_APPEND, rule);
    }
    const int nullFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    int report[2] = {-1, -1};
    int execFail[2] = {-1, -1};
    auto closeAll = [&]
    {
        for (int fd : {outFd, nullFd, report[0], report[1], execFail[0], execFail[1]})
            if (fd >= 0)
                ::close(fd);
    };
    if (nullFd < 0 || ::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(execFail, O_CLOEXEC) != 0)
    {
        const int error = errno;
        closeAll();
        SetLastError(Win32ErrorFromErrno(error));
        return FALSE;
    }
    // Above the standard descriptors, which the program's child replaces.
    if (execFail[1] < 3)
    {
        const int moved = ::fcntl(execFail[1], F_DUPFD_CLOEXEC, 3);
        ::close(execFail[1]);
        execFail[1] = moved;
    }
    const CPrepared prepared{launch.program.c_str(),
                             argv.data(),
                             envp.data(),
                             launch.statePath.c_str(),
                             boot.c_str(),
                             nullFd,
                             outFd,
                             report[1],
                             execFail[1]};
    const pid_t middle = ::fork();
    if (middle == 0)
    {
        ::close(report[0]);
        ::close(execFail[0]);
        // A session of its own, and a parent that is not the caller: the watcher lives on
        // when the caller ends and never becomes the caller's child to reap.
        ::setsid();
        const pid_t watcher = ::fork();
        if (watcher == 0)
            RunWatcher(prepared);
        ::_exit(watcher < 0 ? 1 : 0);
    }
    if (middle < 0)
    {
        const int error = errno;
        closeAll();
        SetLastError(Win32ErrorFromErrno(error));
        return FALSE;
    }
    ::close(report[1]);
    report[1] = -1;
    ::close(execFail[1]);
    execFail[1] = -1;
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR)
    {
    }
    CReport r{-1, EAGAIN};
    const bool reported = ReadWithin(report[0], &r, sizeof r, REPORT_WAIT_MS) == sizeof r;
    int error = 0;
    // Ends (no bytes) when the exec went through; an errno when it failed.
    const size_t failed =
        reported && r.pid > 0 ? ReadWithin(execFail[0], &error, sizeof error, REPORT_WAIT_MS) : 0;
    closeAll();
    if (!reported || r.pid <= 0)
    {
        SetLastError(Win32ErrorFromErrno(reported ? r.error : EAGAIN));
        return FALSE;
    }
    if (failed == sizeof error)
    {
        SetLastError(ExecErrorFromErrno(error));
        return FALSE;
    }
    pid = static_cast<DWORD>(r.pid);
    return TRUE;
}
