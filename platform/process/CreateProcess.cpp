/*
 * Starts a child with posix_spawn and hands it back as a process handle. The command line is first
 * resolved to a Linux file and an argument vector, then the file and folder are checked, and only
 * then is anything spawned. The new pid is turned into a pidfd for the handle, and the call
 * returns once the child's arguments can be read.
 */
#include "platform/process/CreateProcess.h"

#include "platform/base/Errors.h"
#include "platform/files/DriveMap.h"
#include "platform/process/CommandLine.h"
#include "platform/process/ExecSupport.h"
#include "platform/process/ProcFs.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace
{
// posix_spawn returns while the kernel is still setting up the new image (the arguments
// come last). Windows hands back a process whose image and command line are in place, and
// callers read them at once: wait for that, or for the child's end.
void WaitForNewImage(const CProcessHandle& process)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // A child that ends early may never show its arguments, hence the second test. When the time
    // runs out the wait just stops, and the process still counts as started.
    while (std::chrono::steady_clock::now() < limit)
    {
        const auto argv = ReadProcArgv(process.Pid());
        if ((argv && !argv->empty()) || process.HasExited())
            return;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}
} // namespace

BOOL CreateProcess(std::string_view applicationName, std::string_view commandLine,
                   const CStartupInfo& startup, CProcessHandle& process)
{
    // Whatever handle the caller passed in is given up here, even if the start then fails.
    process.Close();
    std::string program;
    std::vector<std::string> argv;
    if (!ResolveProgram(applicationName, commandLine, program, argv))
        return FALSE;
    const std::string* linuxPath = &program;
    struct stat st
    {
    };
    if (stat(linuxPath->c_str(), &st) != 0)
    {
        SetLastError(ExecErrorFromErrno(errno));
        return FALSE;
    }
    if (!S_ISREG(st.st_mode))
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }

    std::optional<std::string> cwd;
    if (!startup.currentDirectory.empty())
    {
        cwd = WindowsPathToLinux(startup.currentDirectory);
        if (!cwd)
        {
            SetLastError(ERROR_DIRECTORY);
            return FALSE;
        }
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int wanted[3] = {startup.stdInput, startup.stdOutput, startup.stdError};
    for (int i = 0; i < 3; ++i)
        if (wanted[i] >= 0)
            posix_spawn_file_actions_adddup2(&actions, wanted[i], i);
    if (cwd)
        posix_spawn_file_actions_addchdir_np(&actions, cwd->c_str());
    // The actions run in the order they were added, so this must follow the dup2 calls, whose
    // source descriptors may be above 2.
    if (!startup.inheritHandles)
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    // The pointer lists refer to the strings in envCopy and argv, so neither may change before
    // posix_spawn returns. An environment that is given but empty starts the child with no
    // variables at all.
    std::vector<std::string> envCopy = startup.environment.value_or(std::vector<std::string>{});
    std::vector<char*> envp = ExecStrings(envCopy);
    std::vector<char*> args = ExecStrings(argv);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, linuxPath->c_str(), &actions, nullptr, args.data(),
                               startup.environment ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number instead of setting errno. It also covers the steps in
    // the child, so a missing current folder ends up as ERROR_FILE_NOT_FOUND.
    if (rc != 0)
    {
        SetLastError(ExecErrorFromErrno(rc));
        return FALSE;
    }
    // The child is ours and not yet reaped, so its pid cannot name anyone else here.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    // Without a pidfd there is no handle to give back, so the child is killed and reaped rather
    // than left running or as a zombie. errno is saved first because the cleanup calls may
    // overwrite it.
    if (pidfd < 0)
    {
        const int err = errno;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        SetLastError(Win32ErrorFromErrno(err));
        return FALSE;
    }
    process = AdoptChildProcess(static_cast<DWORD>(pid), pidfd);
    if (!process.IsValid())
        return FALSE;
    WaitForNewImage(process);
    return TRUE;
}
