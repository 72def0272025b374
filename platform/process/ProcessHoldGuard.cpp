#include "platform/process/ProcessHoldGuard.h"

#include "platform/process/ProcFs.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <set>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
// Names the holder to a program image started as its guardian: "<pid>.<start ticks>".
constexpr const char* GUARDIAN_VARIABLE = "QV_HOLD_GUARDIAN";
// The descriptors a guardian gets: the holder's pidfd, and a pipe on which the holder names
// each hold folder it uses, one per line.
constexpr int GUARDIAN_PIDFD = 3;
constexpr int GUARDIAN_FOLDERS = 4;

// The holder's side: its guardian and the folders told to it. A forked child starts with
// none (the guardian watches the parent, not it).
struct CHolder
{
    std::mutex cs;
    pid_t self = 0;
    pid_t guardian = -1;
    int guardianFd = -1;        // pidfd of the guardian
    int folders = -1;           // write end of the guardian's folder pipe
    std::set<std::string> used; // the hold folders this program has used
};

CHolder& Holder()
{
    // Never destroyed: a hold may be made while the program exits.
    static CHolder* holder = new CHolder;
    return *holder;
}

void Drop(CHolder& h, bool ours)
{
    if (h.guardianFd >= 0)
        close(h.guardianFd);
    if (h.folders >= 0)
        close(h.folders);
    // A guardian of ours that has ended is reaped; one of the parent is the parent's.
    if (ours && h.guardian > 0)
        waitpid(h.guardian, nullptr, WNOHANG);
    h.guardian = -1;
    h.guardianFd = h.folders = -1;
}

bool Tell(CHolder& h, const std::string& folder)
{
    const std::string line = folder + "\n";
    sigset_t pipe, old;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    const ssize_t n = write(h.folders, line.data(), line.size());
    const timespec zero{0, 0};
    while (n < 0 && errno == EPIPE && sigtimedwait(&pipe, nullptr, &zero) > 0)
    {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return n == static_cast<ssize_t>(line.size());
}

// A descriptor at or above 10 (the spawn moves it to its place below).
int High(int fd)
{
    if (fd < 0 || fd >= 10)
        return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    close(fd);
    return moved;
}

// The guardian of this program (0: none yet): known from before it runs its image, so that no
// thread of the program that holds what starts (a monitor of the machine's processes) holds
// it and leaves it frozen, unable to release anything.
// By identity: a pid given out again after the guardian ended names another process.
std::atomic<pid_t> g_guardianOf{0};
std::atomic<pid_t> g_guardianPid{0};
std::atomic<ULONGLONG> g_guardianTicks{0};

bool Spawn(CHolder& h)
{
    const auto [pid, ticks] = OwnHoldIdentity();
    const int self = High(PidfdOpen(getpid()));
    int p[2], go[2];
    if (self < 0 || pipe2(p, O_CLOEXEC) != 0)
    {
        if (self >= 0)
            close(self);
        return false;
    }
    if (pipe2(go, O_CLOEXEC) != 0)
    {
        close(self);
        close(p[0]);
        close(p[1]);
        return false;
    }
    p[0] = High(p[0]);
    // Everything the child uses is made before the fork: it only calls the kernel.
    const std::string who = std::string(GUARDIAN_VARIABLE) + "=" + ProcessIdentityName(pid, ticks);
    std::vector<char*> env;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, GUARDIAN_VARIABLE, std::strlen(GUARDIAN_VARIABLE)) != 0)
            env.push_back(*e);
    env.push_back(const_cast<char*>(who.c_str()));
    env.push_back(nullptr);
    char name[] = "qv-hold-guard";
    char* argv[] = {name, nullptr};
    const pid_t guardian = fork();
    if (guardian == 0)
    {
        // Runs its image only once its parent knows its pid.
        close(go[1]);
        char c;
        while (read(go[0], &c, 1) < 0 && errno == EINTR)
        {
        }
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        for (int fd = 0; fd < 3; ++fd)
            dup2(null, fd);
        dup2(self, GUARDIAN_PIDFD);
        dup2(p[0], GUARDIAN_FOLDERS);
        syscall(SYS_close_range, GUARDIAN_FOLDERS + 1, ~0u, 0);
        struct sigaction dfl
        {
        };
        dfl.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig)
            sigaction(sig, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // A session of its own: a signal to the holder's process group does not reach it.
        setsid();
        execve("/proc/self/exe", argv, env.data());
        _exit(127);
    }
    close(go[0]);
    close(self);
    close(p[0]);
    if (guardian < 0)
    {
        close(go[1]);
        close(p[1]);
        return false;
    }
    // The child waits before its image: its stat is its own.
    const auto st = ReadProcStat(static_cast<DWORD>(guardian));
    g_guardianOf.store(HoldProgramPid());
    g_guardianTicks.store(st ? st->startTicks : 0);
    g_guardianPid.store(guardian);
    close(go[1]);
    fcntl(p[1], F_SETFL, O_NONBLOCK);
    h.guardian = guardian;
    h.guardianFd = PidfdOpen(guardian);
    h.folders = p[1];
    return true;
}

// The guardian's life: wait for the holder to end, then release its holds.
int Guard(DWORD pid, ULONGLONG ticks)
{
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE})
        signal(sig, SIG_IGN);
    prctl(PR_SET_NAME, "qv-hold-guard");
    std::set<std::string> folders;
    std::string partial;
    auto take = [&](bool wait)
    {
        char buf[4096];
        for (;;)
        {
            if (!wait)
            {
                pollfd p{GUARDIAN_FOLDERS, POLLIN, 0};
                if (poll(&p, 1, 0) <= 0)
                    return true;
            }
            const ssize_t n = read(GUARDIAN_FOLDERS, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            partial.append(buf, static_cast<size_t>(n));
            for (size_t eol; (eol = partial.find('\n')) != std::string::npos;)
            {
                folders.insert(partial.substr(0, eol));
                partial.erase(0, eol + 1);
            }
            if (wait)
                return true;
        }
    };
    bool open = true;
    for (;;)
    {
        pollfd fds[2] = {{GUARDIAN_PIDFD, POLLIN, 0}, {open ? GUARDIAN_FOLDERS : -1, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents)
            open = take(true);
        if (fds[0].revents)
            break;
    }
    // What the holder told just before it ended.
    if (open)
        take(false);
    for (const std::string& folder : folders)
        ReleaseHoldsOfOwner(folder, pid, ticks);
    return 0;
}

// A program image started as a guardian does nothing else: it guards and ends before main.
// Before the image's own static objects are made: the guardian needs none of them.
__attribute__((constructor(101))) void RunAsHoldGuardianWhenAsked()
{
    const char* who = std::getenv(GUARDIAN_VARIABLE);
    if (!who)
        return;
    char* end = nullptr;
    const unsigned long pid = std::strtoul(who, &end, 10);
    if (!end || *end != '.')
        _exit(2);
    const unsigned long long ticks = std::strtoull(end + 1, nullptr, 10);
    _exit(Guard(static_cast<DWORD>(pid), ticks));
}
} // namespace

namespace
{
std::atomic<pid_t> g_programPid{0};

// Runs in a forked child before fork returns there: it only clears, so that it allocates
// nothing between fork and exec.
void ForgetProgramPid()
{
    g_programPid.store(0, std::memory_order_relaxed);
}
} // namespace

pid_t HoldProgramPid()
{
    pid_t pid = g_programPid.load(std::memory_order_relaxed);
    if (pid != 0)
        return pid;
    static std::once_flag registered;
    std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, ForgetProgramPid); });
    pid = getpid();
    g_programPid.store(pid, std::memory_order_relaxed);
    return pid;
}

bool IsOwnHoldGuardian(DWORD pid, ULONGLONG startTicks)
{
    return pid != 0 && g_guardianPid.load() == static_cast<pid_t>(pid) &&
           g_guardianTicks.load() == startTicks && g_guardianOf.load() == HoldProgramPid();
}

std::pair<DWORD, ULONGLONG> OwnHoldIdentity()
{
    static thread_local pid_t known = 0;
    static thread_local ULONGLONG ticks = 0;
    if (known != HoldProgramPid())
    {
        known = HoldProgramPid();
        const auto st = ReadProcStat(static_cast<DWORD>(known));
        ticks = st ? st->startTicks : 0;
    }
    return {static_cast<DWORD>(known), ticks};
}

void EnsureHoldGuardian(const std::string& folder)
{
    CHolder& h = Holder();
    std::lock_guard lock(h.cs);
    if (h.self != HoldProgramPid())
    {
        Drop(h, false);
        h.used.clear();
        h.self = HoldProgramPid();
    }
    if (h.guardianFd >= 0 && PidfdHasEnded(h.guardianFd))
        Drop(h, true);
    const bool added = h.used.insert(folder).second;
    if (h.guardianFd >= 0)
    {
        // One that cannot be told is replaced at the next hold, which tells it everything.
        if (added && !Tell(h, folder))
            Drop(h, true);
        return;
    }
    if (!Spawn(h))
        return;
    for (const std::string& f : h.used)
        if (!Tell(h, f))
        {
            Drop(h, true);
            return;
        }
}
