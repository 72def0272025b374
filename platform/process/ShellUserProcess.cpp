/*
 * Starts a program in the desktop session of a user. The environment is built from nothing out of
 * the account and the session, with a runtime folder and bus socket named only after their
 * ownership was checked. The start itself first settles whether the caller may become the user,
 * then fills a CUserSpawn and leaves fork and exec to SpawnAsUser.
 */
#include "platform/process/ShellUserProcess.h"

#include "platform/base/Errors.h"
#include "platform/process/ExecSupport.h"
#include "platform/process/SpawnAsUser.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// A folder or socket of the user's own that no other user may change.
bool OwnedByUser(const std::string& path, uid_t uid, bool socket)
{
    struct stat st
    {
    };
    // lstat does not follow links, so a symbolic link fails the type tests below even when its
    // target would pass.
    if (::lstat(path.c_str(), &st) != 0 || st.st_uid != uid)
        return false;
    if (socket)
        return S_ISSOCK(st.st_mode);
    // Mode 0700 passes; 0750 leaves 050 under the mask and is refused.
    return S_ISDIR(st.st_mode) && (st.st_mode & 077) == 0;
}

} // namespace

std::vector<std::string> DesktopSessionEnvironment(const CDesktopSession& session)
{
    std::vector<std::string> env;
    if (!session.user)
        return env;
    const CShellUser& user = *session.user;
    const CUserAccount account = UserAccountOf(user);
    // Of the caller's own environment only QV_MACHINE is carried over, below.
    env = {"HOME=" + account.home, "USER=" + user.name, "LOGNAME=" + user.name,
           "SHELL=" + account.shell, "PATH=/usr/local/bin:/usr/bin:/bin"};
    // Our programs find the machine they belong to.
    if (const char* machine = std::getenv("QV_MACHINE"); machine && *machine)
        env.push_back(std::string("QV_MACHINE=") + machine);
    if (!session.display.empty())
        env.push_back("DISPLAY=" + session.display);
    if (!session.xauthority.empty())
        env.push_back("XAUTHORITY=" + session.xauthority);
    // For uid 1000 the default is /run/user/1000.
    const std::string runtime = session.runtimeFolder.empty()
                                    ? "/run/user/" + std::to_string(user.uid)
                                    : session.runtimeFolder;
    // The bus is looked for only inside an accepted folder; when the folder is refused, both
    // variables stay out.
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
    // A caller that already runs as the user needs no switch, so root is required only for a
    // different uid.
    const bool switching = ::geteuid() != user.uid;
    if (switching && ::geteuid() != 0)
    {
        SetLastError(ERROR_PRIVILEGE_NOT_HELD);
        return FALSE;
    }
    const auto linuxPath = LinuxProgramPath(program);
    if (!linuxPath)
        return FALSE;
    const CUserAccount account = UserAccountOf(user);
    CUserSpawn spawn;
    spawn.path = *linuxPath;
    // The program sees its Linux path as argv[0]; args holds only what follows it.
    spawn.argv = {*linuxPath};
    spawn.argv.insert(spawn.argv.end(), args.begin(), args.end());
    spawn.env = DesktopSessionEnvironment(session);
    spawn.folder = account.home;
    spawn.switchIdentity = switching;
    spawn.uid = user.uid;
    spawn.gid = user.gid;
    spawn.groups = account.groups;
    // A refused identity change in the child thus gives the same error as the check above, instead
    // of one derived from errno.
    spawn.identityError = ERROR_PRIVILEGE_NOT_HELD;
    return SpawnAsUser(spawn, startup, process);
}
