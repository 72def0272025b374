#include "platform/process/ShellUserProcess.h"

#include "platform/base/Errors.h"
#include "platform/process/ExecSupport.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// How long the start waits to learn whether the exec went through.
constexpr int EXEC_REPORT_WAIT_MS = 10000;

// What the account database tells of the user.
struct CAccount
{
    std::string home = "/";
    std::string shell = "/bin/sh";
    std::vector<gid_t> groups;
};

CAccount AccountOf(const CShellUser& user)
{
    CAccount a;
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(user.uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found)
    {
        if (found->pw_dir && *found->pw_dir)
            a.home = found->pw_dir;
        if (found->pw_shell && *found->pw_shell)
            a.shell = found->pw_shell;
        int count = 32;
        a.groups.resize(static_cast<size_t>(count));
        if (::getgrouplist(found->pw_name, user.gid, a.groups.data(), &count) < 0)
        {
            a.groups.resize(static_cast<size_t>(count));
            ::getgrouplist(found->pw_name, user.gid, a.groups.data(), &count);
        }
        a.groups.resize(static_cast<size_t>(std::max(count, 0)));
    }
    if (a.groups.empty())
        a.groups.push_back(user.gid);
    return a;
}

// A folder or socket of the user's own that no other user may change.
bool OwnedByUser(const std::string& path, uid_t uid, bool socket)
{
    struct stat st
    {
    };
    if (::lstat(path.c_str(), &st) != 0 || st.st_uid != uid)
        return false;
    if (socket)
        return S_ISSOCK(st.st_mode);
    return S_ISDIR(st.st_mode) && (st.st_mode & 077) == 0;
}

} // namespace

std::vector<std::string> DesktopSessionEnvironment(const CDesktopSession& session)
{
    std::vector<std::string> env;
    if (!session.user)
        return env;
    const CShellUser& user = *session.user;
    const CAccount account = AccountOf(user);
    env = {"HOME=" + account.home, "USER=" + user.name, "LOGNAME=" + user.name,
           "SHELL=" + account.shell, "PATH=/usr/local/bin:/usr/bin:/bin"};
    // Our programs find the machine they belong to.
    if (const char* machine = std::getenv("QV_MACHINE"); machine && *machine)
        env.push_back(std::string("QV_MACHINE=") + machine);
    if (!session.display.empty())
        env.push_back("DISPLAY=" + session.display);
    if (!session.xauthority.empty())
        env.push_back("XAUTHORITY=" + session.xauthority);
    const std::string runtime = session.runtimeFolder.empty()
                                    ? "/run/user/" + std::to_string(user.uid)
                                    : session.runtimeFolder;
    if (OwnedByUser(runtime, user.uid, false))
    {
        env.push_back("XDG_RUNTIME_DIR=" + runtime);
        if (OwnedByUser(runtime + "/bus", user.uid, true))
            env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus");
    }
    return env;
}

BOOL CreateProcessAsSessionUser(const CDesktopSession& session, const std::string& program,
                                const std::vector<std::string>& args, const CStartupInfo& startup,
                                CProcessHandle& process)
{
    process.Close();
    if (!session.user)
    {
        SetLastError(ERROR_NO_SUCH_LOGON_SESSION);
        return FALSE;
    }
    const CShellUser user = *session.user;
    const bool switching = ::geteuid() != user.uid;
    if (switching && ::geteuid() != 0)
    {
        SetLastError(ERROR_PRIVILEGE_NOT_HELD);
        return FALSE;
    }
    const auto linuxPath = LinuxProgramPath(program);
    if (!linuxPath)
        return FALSE;
    const CAccount account = AccountOf(user);
    std::vector<std::string> argv{*linuxPath};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = DesktopSessionEnvironment(session);
    std::vector<char*> argp = ExecStrings(argv);
    std::vector<char*> envp = ExecStrings(env);
    const std::string path = *linuxPath;
    const std::string home = account.home;

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
    {
        SetLastError(Win32ErrorFromErrno(errno));
        return FALSE;
    }
    // The report's end must survive the standard descriptors being set.
    if (report[1] < 3)
    {
        const int moved = ::fcntl(report[1], F_DUPFD_CLOEXEC, 3);
        ::close(report[1]);
        report[1] = moved;
    }
    // Between fork and exec only system calls on what is prepared here: the caller runs
    // many threads.
    const pid_t pid = report[1] < 0 ? -1 : ::fork();
    if (pid == 0)
    {
        ::close(report[0]);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const int wanted[3] = {startup.stdInput, startup.stdOutput, startup.stdError};
        for (int i = 0; i < 3; ++i)
            if (wanted[i] >= 0)
                ::dup2(wanted[i], i);
        // None of the caller's other descriptors reach the user's program.
        if (report[1] > 3)
            ::syscall(SYS_close_range, 3u, static_cast<unsigned>(report[1] - 1), 0u);
        ::syscall(SYS_close_range, static_cast<unsigned>(report[1] + 1), ~0u, 0u);
        // Which step failed (1 the identity, 2 the exec) and why.
        int failure[2] = {0, 0};
        if (switching && (::setgroups(account.groups.size(), account.groups.data()) != 0 ||
                          ::setresgid(user.gid, user.gid, user.gid) != 0 ||
                          ::setresuid(user.uid, user.uid, user.uid) != 0))
            failure[0] = 1;
        else
        {
            if (::chdir(home.c_str()) != 0) [[maybe_unused]]
                const int root = ::chdir("/");
            ::execve(path.c_str(), argp.data(), envp.data());
            failure[0] = 2;
        }
        failure[1] = errno;
        [[maybe_unused]] const ssize_t w = ::write(report[1], failure, sizeof failure);
        ::_exit(127);
    }
    const int forkError = errno;
    if (report[1] >= 0)
        ::close(report[1]);
    if (pid < 0)
    {
        ::close(report[0]);
        SetLastError(Win32ErrorFromErrno(forkError));
        return FALSE;
    }
    // The report closes without a word once the exec went through.
    int failure[2] = {0, 0};
    pollfd p{report[0], POLLIN, 0};
    ssize_t got = 0;
    if (::poll(&p, 1, EXEC_REPORT_WAIT_MS) == 1)
        got = ::read(report[0], failure, sizeof failure);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof failure))
    {
        ::waitpid(pid, nullptr, 0);
        SetLastError(failure[0] == 1 ? ERROR_PRIVILEGE_NOT_HELD : ExecErrorFromErrno(failure[1]));
        return FALSE;
    }
    // The child is ours and not yet reaped, so its pid cannot name anyone else here.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0)
    {
        const int err = errno;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        SetLastError(Win32ErrorFromErrno(err));
        return FALSE;
    }
    process = AdoptChildProcess(static_cast<DWORD>(pid), pidfd);
    return process.IsValid();
}
