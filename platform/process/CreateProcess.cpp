#include "platform/process/CreateProcess.h"

#include "platform/base/Errors.h"
#include "platform/files/DriveMap.h"
#include "platform/process/CommandLine.h"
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
bool IsFullWindowsPath(std::string_view p)
{
    return p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' &&
           (p[2] == '\\' || p[2] == '/');
}

DWORD SpawnError(int err)
{
    switch (err)
    {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOEXEC:
        return ERROR_BAD_EXE_FORMAT;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    default:
        return Win32ErrorFromErrno(err);
    }
}

// posix_spawn returns while the kernel is still setting up the new image (the arguments
// come last). Windows hands back a process whose image and command line are in place, and
// callers read them at once: wait for that, or for the child's end.
void WaitForNewImage(const CProcessHandle& process)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < limit)
    {
        const auto argv = ReadProcArgv(process.Pid());
        if ((argv && !argv->empty()) || process.HasExited())
            return;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

// posix_spawn wants mutable C strings.
std::vector<char*> CStrings(std::vector<std::string>& items)
{
    std::vector<char*> out;
    for (auto& s : items)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}
} // namespace

BOOL CreateProcess(std::string_view applicationName, std::string_view commandLine,
                   const CStartupInfo& startup, CProcessHandle& process)
{
    process.Close();
    std::vector<std::string> argv = CommandLineToArgv(commandLine);
    const std::string program(applicationName.empty() && !argv.empty() ? std::string_view(argv[0])
                                                                       : applicationName);
    if (!IsFullWindowsPath(program))
    {
        SetLastError(ERROR_BAD_PATHNAME);
        return FALSE;
    }
    const auto linuxPath = WindowsPathToLinux(program);
    if (!linuxPath)
    {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    struct stat st
    {
    };
    if (stat(linuxPath->c_str(), &st) != 0)
    {
        SetLastError(SpawnError(errno));
        return FALSE;
    }
    if (!S_ISREG(st.st_mode))
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (argv.empty())
        argv.push_back(program);
    if (IsFullWindowsPath(argv[0]))
        if (const auto first = WindowsPathToLinux(argv[0]))
            argv[0] = *first;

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
    if (!startup.inheritHandles)
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    std::vector<std::string> envCopy = startup.environment.value_or(std::vector<std::string>{});
    std::vector<char*> envp = CStrings(envCopy);
    std::vector<char*> args = CStrings(argv);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, linuxPath->c_str(), &actions, nullptr, args.data(),
                               startup.environment ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
    {
        SetLastError(SpawnError(rc));
        return FALSE;
    }
    // The child is ours and not yet reaped, so its pid cannot name anyone else here.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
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
