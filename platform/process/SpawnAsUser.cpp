/*
 * Looks up an account's home, shell and groups, and starts a program with a prepared identity,
 * environment and folder. SpawnAsUser readies all memory before the fork; the child then sets
 * signals, descriptors, identity and folder and calls execve. A close-on-exec pipe links the two:
 * a failing child writes its step and errno, while a successful exec closes the pipe silently. The
 * parent turns a report into an error, or wraps the running child in a process handle.
 */
#include "platform/process/SpawnAsUser.h"

#include "platform/base/Errors.h"
#include "platform/process/ExecSupport.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// How long the start waits to learn whether the exec went through.
constexpr int EXEC_REPORT_WAIT_MS = 10000;

// Which step of the child failed.
constexpr int STEP_IDENTITY = 1;
// Also stands for a folder that could not be entered, as its errno is translated the same way.
constexpr int STEP_EXEC = 2;
} // namespace

CUserAccount UserAccountOf(const CShellUser& user)
{
    CUserAccount a;
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // getpwuid_r returns 0 for an unknown uid too, so found must be tested; the defaults of
    // CUserAccount then remain.
    if (::getpwuid_r(user.uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found)
    {
        if (found->pw_dir && *found->pw_dir)
            a.home = found->pw_dir;
        if (found->pw_shell && *found->pw_shell)
            a.shell = found->pw_shell;
        int count = 32;
        a.groups.resize(static_cast<size_t>(count));
        // A return below 0 means the list was too short and count now holds the needed size: for
        // 40 groups it goes from 32 to 40 and the second call fills them.
        if (::getgrouplist(found->pw_name, user.gid, a.groups.data(), &count) < 0)
        {
            a.groups.resize(static_cast<size_t>(count));
            ::getgrouplist(found->pw_name, user.gid, a.groups.data(), &count);
        }
        a.groups.resize(static_cast<size_t>(std::max(count, 0)));
    }
    // The list is never empty, so setting it always leaves the user at least the primary group.
    if (a.groups.empty())
        a.groups.push_back(user.gid);
    return a;
}

BOOL SpawnAsUser(const CUserSpawn& spawn, const CStartupInfo& startup, CProcessHandle& process)
{
    process.Close();
    // Strings and pointer arrays are made before the fork because the child must not allocate:
    // another thread may have held the allocator's lock at that moment.
    std::vector<std::string> argv = spawn.argv;
    std::vector<std::string> env = spawn.env;
    std::vector<char*> argp = ExecStrings(argv);
    std::vector<char*> envp = ExecStrings(env);
    const char* path = spawn.path.c_str();
    const char* folder = spawn.folder.c_str();
    const gid_t* groups = spawn.groups.data();
    const size_t groupCount = spawn.groups.size();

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
        // When the move failed this is -1; the fork is then skipped and the error path below runs.
        report[1] = moved;
    }
    // Between fork and exec only system calls on what is prepared here: the caller runs
    // many threads.
    const pid_t pid = report[1] < 0 ? -1 : ::fork();
    if (pid == 0)
    {
        ::close(report[0]);
        // The signal mask survives exec, so the program would otherwise start with whatever this
        // thread has blocked.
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
        // Which step failed and why.
        int failure[2] = {0, 0};
        // The order matters: groups first, then gid, then uid, because giving up root's uid also
        // gives up the right to change the other two.
        if (spawn.switchIdentity &&
            ((::setgroups(groupCount, groups) != 0 && !spawn.groupsOptional) ||
             ::setresgid(spawn.gid, spawn.gid, spawn.gid) != 0 ||
             ::setresuid(spawn.uid, spawn.uid, spawn.uid) != 0))
            failure[0] = STEP_IDENTITY;
        else if (::chdir(folder) != 0 && ::chdir("/") != 0)
            failure[0] = STEP_EXEC;
        else
        {
            ::execve(path, argp.data(), envp.data());
            // Reached only when execve failed, as it does not return on success.
            failure[0] = STEP_EXEC;
        }
        failure[1] = errno;
        // The 8 bytes are far below the pipe's atomic limit, so the parent never sees half a
        // report.
        [[maybe_unused]] const ssize_t w = ::write(report[1], failure, sizeof failure);
        ::_exit(127);
    }
    // Kept before close can overwrite it.
    const int forkError = errno;
    // While the parent held this end open, the read end would never report the close made by a
    // successful exec.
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
    // A closed pipe wakes poll as well, and read then returns 0. With no report within the wait,
    // got also stays 0 and the start counts as done.
    pollfd p{report[0], POLLIN, 0};
    ssize_t got = 0;
    if (::poll(&p, 1, EXEC_REPORT_WAIT_MS) == 1)
        got = ::read(report[0], failure, sizeof failure);
    ::close(report[0]);
    // The child has failed and is exiting; waiting for it here leaves no zombie.
    if (got == static_cast<ssize_t>(sizeof failure))
    {
        ::waitpid(pid, nullptr, 0);
        SetLastError(failure[0] == STEP_IDENTITY && spawn.identityError
                         ? spawn.identityError
                         : ExecErrorFromErrno(failure[1]));
        return FALSE;
    }
    // The child is ours and not yet reaped, so its pid cannot name anyone else here.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // Without a pidfd no handle can be made, so the program just started is killed and reaped
    // instead of running on unowned.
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
