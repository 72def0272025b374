/*
 * Collects everything a program needs to run under another user's identity into one CUserSpawn and
 * passes it to SpawnAsUser. The command line is resolved as for CreateProcess, while the home
 * folder, shell and groups come from the user's account.
 */
#include "platform/process/CreateProcessAsUser.h"

#include "platform/base/Errors.h"
#include "platform/files/DriveMap.h"
#include "platform/process/CommandLine.h"
#include "platform/process/ExecSupport.h"
#include "platform/process/SpawnAsUser.h"

#include <unistd.h>

std::vector<std::string> UserEnvironment(const CShellUser& user)
{
    const CUserAccount a = UserAccountOf(user);
    return {"HOME=" + a.home, "USER=" + user.name, "LOGNAME=" + user.name, "SHELL=" + a.shell,
            "PATH=/usr/local/bin:/usr/bin:/bin"};
}

BOOL CreateProcessAsUser(const CShellUser& user, std::string_view applicationName,
                         std::string_view commandLine, const CStartupInfo& startup,
                         CProcessHandle& process)
{
    process.Close();
    // A caller that already runs as the user needs no change of identity, so it is let through
    // without root.
    if (::geteuid() != 0 && ::geteuid() != user.uid)
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::string path;
    std::vector<std::string> argv;
    if (!ResolveProgram(applicationName, commandLine, path, argv))
        return FALSE;
    const CUserAccount account = UserAccountOf(user);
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
    // Entries are appended without replacing those of the same name: a given PATH stands in the
    // list after the fixed one.
    if (startup.environment)
        env.insert(env.end(), startup.environment->begin(), startup.environment->end());
    CUserSpawn spawn;
    spawn.path = path;
    spawn.argv = std::move(argv);
    spawn.env = std::move(env);
    spawn.folder = cwd;
    spawn.uid = user.uid;
    spawn.gid = user.gid;
    spawn.groups = account.groups;
    // Setting supplementary groups takes privilege, which a caller running as the user normally
    // lacks.
    spawn.groupsOptional = ::geteuid() != 0;
    return SpawnAsUser(spawn, startup, process);
}
