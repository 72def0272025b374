#include "platform/process/CreateProcessAsUser.h"

#include "platform/base/Errors.h"
#include "platform/files/DriveMap.h"
#include "platform/process/CommandLine.h"
#include "platform/process/ExecSupport.h"

#include <cctype>
#include <cerrno>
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
constexpr int EXEC_REPORT_WAIT_MS = 10000;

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
    char buffer[4096];
    if (getpwuid_r(user.uid, &pw, buffer, sizeof buffer, &found) == 0 && found)
    {
        if (found->pw_dir && *found->pw_dir)
            a.home = found->pw_dir;
        if (found->pw_shell && *found->pw_shell)
            a.shell = found->pw_shell;
        int count = 16;
        a.groups.resize(static_cast<size_t>(count));
        if (getgrouplist(found->pw_name, user.gid, a.groups.data(), &count) < 0)
        {
            a.groups.resize(static_cast<size_t>(count));
            getgrouplist(found->pw_name, user.gid, a.groups.data(), &count);
        }
        a.groups.resize(static_cast<size_t>(count));
    }
    if (a.groups.empty())
        a.groups.push_back(user.gid);
    return a;
}

} // namespace

std::vector<std::string> UserEnvironment(const CShellUser& user)
{
    const CAccount a = AccountOf(user);
    return {"HOME=" + a.home, "USER=" + user.name, "LOGNAME=" + user.name, "SHELL=" + a.shell,
            "PATH=/usr/local/bin:/usr/bin:/bin"};
}

BOOL CreateProcessAsUser(const CShellUser& user, std::string_view applicationName,
                         std::string_view commandLine, const CStartupInfo& startup,
                         CProcessHandle& process)
{
    process.Close();
    if (::geteuid() != 0 && ::geteuid() != user.uid)
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::string path;
    std::vector<std::string> argv;
    if (!ResolveProgram(applicationName, commandLine, path, argv))
        return FALSE;
    const CAccount account = AccountOf(user);
    std::string cwd = account.home;
    if (!startup.currentDirectory.empty())
    {
        const auto folder = WindowsPathToLinux(startup.currentDirectory);
        if (!folder)
        {
            SetLastError(ERROR_DIRECTORY);
            return FALSE;
        }
        cwd = *folder;
    }
    std::vector<std::string> env = UserEnvironment(user);
    if (startup.environment)
        env.insert(env.end(), startup.environment->begin(), startup.environment->end());
    std::vector<char*> args = ExecStrings(argv);
    std::vector<char*> envp = ExecStrings(env);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
    {
        SetLastError(Win32ErrorFromErrno(errno));
        return FALSE;
    }
    // Between fork and exec only system calls on what is prepared here: the caller may run
    // many threads.
    const pid_t pid = ::fork();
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
        int error = 0;
        if (::setgroups(account.groups.size(), account.groups.data()) != 0 && ::geteuid() == 0)
            error = errno;
        if (!error && ::setresgid(user.gid, user.gid, user.gid) != 0)
            error = errno;
        if (!error && ::setresuid(user.uid, user.uid, user.uid) != 0)
            error = errno;
        if (!error && ::chdir(cwd.c_str()) != 0 && ::chdir("/") != 0)
            error = errno;
        if (!error)
        {
            ::execve(path.c_str(), args.data(), envp.data());
            error = errno;
        }
        [[maybe_unused]] const ssize_t w = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    if (pid < 0)
    {
        const int error = errno;
        ::close(report[0]);
        SetLastError(Win32ErrorFromErrno(error));
        return FALSE;
    }
    // The report ends (no bytes) once the exec went through.
    int error = 0;
    pollfd p{report[0], POLLIN, 0};
    ssize_t got = 0;
    if (::poll(&p, 1, EXEC_REPORT_WAIT_MS) == 1)
        got = ::read(report[0], &error, sizeof error);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof error))
    {
        ::waitpid(pid, nullptr, 0);
        SetLastError(ExecErrorFromErrno(error));
        return FALSE;
    }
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
