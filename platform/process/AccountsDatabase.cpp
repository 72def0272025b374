/*
 * Changes group membership and local users by running the system's account tools, after checking
 * the request against the account database. Resolve turns the alias and member SIDs into names or
 * an error code, and InGroup tells whether the membership already stands. The functions that
 * change something make these checks before they test for root, so a caller without rights still
 * gets the more precise code. RunAccountTool starts the tool, waits for it and drops the cached
 * user names.
 */
#include "platform/process/AccountsDatabase.h"

#include "platform/base/Errors.h"
#include "platform/process/Accounts.h"
#include "platform/process/AccountsNameCache.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
constexpr const char* GPASSWD = "/usr/bin/gpasswd";
constexpr const char* USERADD = "/usr/sbin/useradd";
constexpr const char* USERDEL = "/usr/sbin/userdel";
constexpr const char* CHPASSWD = "/usr/sbin/chpasswd";
constexpr const char* NOLOGIN = "/usr/sbin/nologin";

// The member's login name and the alias's group, or the code that refuses them.
DWORD Resolve(std::string_view aliasSid, std::string_view memberSid, std::string& user, uid_t& uid,
              std::string& group)
{
    gid_t gid = 0;
    if (GetGidFromSid(memberSid, gid))
        return ERROR_INVALID_MEMBER; // Linux groups hold users only
    if (!GetUidFromSid(memberSid, uid) || !ReadUserName(uid, user))
        return ERROR_NO_SUCH_MEMBER;
    // user and uid are already set when this fails. AddAliasMember and IsAliasMember rely on that
    // to recognise root when no group stands for Administrators.
    if (!GetAliasGroup(aliasSid, group))
        return NERR_GroupNotFound;
    return ERROR_SUCCESS;
}

bool InGroup(const std::string& user, uid_t uid, const std::string& groupName)
{
    std::vector<char> buf(65536);
    group gr{};
    group* found = nullptr;
    if (getgrnam_r(groupName.c_str(), &gr, buf.data(), buf.size(), &found) != 0 || !found)
        return false;
    // The member list can leave out users who have the group only as their primary one, so those
    // are found by pw_gid below.
    for (char** m = found->gr_mem; m && *m; ++m)
        if (user == *m)
            return true;
    std::vector<char> pbuf(16384);
    passwd pw{};
    passwd* p = nullptr;
    return getpwuid_r(uid, &pw, pbuf.data(), pbuf.size(), &p) == 0 && p &&
           p->pw_gid == found->gr_gid;
}

// Names useradd takes as they are: what a portable login name may hold.
bool PortableName(std::string_view name)
{
    // The tools would read a leading dash as an option. Capitals are refused as well, so "Bob"
    // fails while "bob-2" passes.
    if (name.empty() || name.size() > 32 || name[0] == '-')
        return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) {
                           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                                  c == '-' || c == '.';
                       });
}
} // namespace

int RunAccountTool(const std::vector<std::string>& argv, std::string_view input)
{
    if (argv.empty())
        return -1;
    // A socket pair, not a pipe: a tool that stops reading early gives EPIPE, not SIGPIPE.
    int in[2];
    // Close-on-exec keeps the tool from holding the writing end itself; with that open it would
    // never see the end of its input. The copy made on descriptor 0 stays open in the tool.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copy. Were this one still open, send could wait for ever on a full
    // buffer after the tool has gone.
    close(in[0]);
    if (rc != 0)
    {
        close(in[1]);
        return -1;
    }
    for (size_t done = 0; done < input.size();)
    {
        const ssize_t n = send(in[1], input.data() + done, input.size() - done, MSG_NOSIGNAL);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno != EINTR)
            break;
    }
    close(in[1]);
    int status = 0;
    pid_t waited;
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR)
    {
    }
    // Whatever the tool managed, the accounts may be other ones now.
    UserNameCache().Forget();
    if (waited < 0)
        return -1;
    // A tool ended by a signal gives -1, so callers that compare with 0 take it as a failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

DWORD AddAliasMember(std::string_view aliasSid, std::string_view memberSid)
{
    std::string user, group;
    uid_t uid = 0;
    DWORD rc = Resolve(aliasSid, memberSid, user, uid, group);
    // Root is an administrator with or without a group for the alias, so both outcomes of Resolve
    // report an existing member.
    if (rc == ERROR_SUCCESS && uid == 0 && aliasSid == SID_BUILTIN_ADMINISTRATORS)
        return ERROR_MEMBER_IN_ALIAS;
    if (rc == NERR_GroupNotFound && uid == 0 && aliasSid == SID_BUILTIN_ADMINISTRATORS)
        return ERROR_MEMBER_IN_ALIAS;
    if (rc != ERROR_SUCCESS)
        return rc;
    if (InGroup(user, uid, group))
        return ERROR_MEMBER_IN_ALIAS;
    if (geteuid() != 0)
        return ERROR_ACCESS_DENIED;
    return RunAccountTool({GPASSWD, "-a", user, group}) == 0 ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

DWORD RemoveAliasMember(std::string_view aliasSid, std::string_view memberSid)
{
    std::string user, group;
    uid_t uid = 0;
    const DWORD rc = Resolve(aliasSid, memberSid, user, uid, group);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (uid == 0 && aliasSid == SID_BUILTIN_ADMINISTRATORS)
        return ERROR_ACCESS_DENIED; // root stays what it is
    if (!InGroup(user, uid, group))
        return ERROR_MEMBER_NOT_IN_ALIAS;
    if (geteuid() != 0)
        return ERROR_ACCESS_DENIED;
    return RunAccountTool({GPASSWD, "-d", user, group}) == 0 ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

bool IsAliasMember(std::string_view aliasSid, std::string_view memberSid)
{
    std::string user, group;
    uid_t uid = 0;
    const DWORD rc = Resolve(aliasSid, memberSid, user, uid, group);
    // uid is still 0 when Resolve fails before setting it; without the tests of rc, an unknown SID
    // or a group's would pass as root.
    if (uid == 0 && aliasSid == SID_BUILTIN_ADMINISTRATORS && rc != ERROR_NO_SUCH_MEMBER &&
        rc != ERROR_INVALID_MEMBER)
        return true;
    return rc == ERROR_SUCCESS && InGroup(user, uid, group);
}

DWORD AddLocalUser(std::string_view name, std::string_view password, std::string_view comment)
{
    if (!PortableName(name) || comment.find_first_of(":\n") != std::string_view::npos)
        return ERROR_INVALID_PARAMETER;
    if (password.empty())
        return NERR_PasswordTooShort;
    if (password.find_first_of("\n\r") != std::string_view::npos)
        return ERROR_INVALID_PARAMETER;
    std::string existing;
    // LookupAccountName also finds groups and well-known names, so "users" is refused even when no
    // user has that name.
    if (LookupAccountName(name, existing))
        return NERR_UserExists;
    if (geteuid() != 0)
        return ERROR_ACCESS_DENIED;
    const std::string n(name);
    if (RunAccountTool({USERADD, "--system", "--no-create-home", "--home-dir", "/nonexistent",
                        "--shell", NOLOGIN, "--comment", std::string(comment), n}) != 0)
        return ERROR_ACCESS_DENIED;
    // chpasswd reads "name:password" lines; the name can hold no colon, but the password may.
    // Passing it as input keeps it out of the tool's arguments, which process listings show. If
    // the password can't be set, the new account is removed again.
    if (RunAccountTool({CHPASSWD}, n + ':' + std::string(password) + '\n') != 0)
    {
        RunAccountTool({USERDEL, n});
        return ERROR_ACCESS_DENIED;
    }
    return ERROR_SUCCESS;
}

DWORD DeleteLocalUser(std::string_view name)
{
    std::string sid;
    uid_t uid = 0;
    // A group's name fails in GetUidFromSid and so counts as not found. "system" resolves to
    // SYSTEM's SID and uid 0, and is refused below just like "root".
    if (!PortableName(name) || !LookupAccountName(name, sid) || !GetUidFromSid(sid, uid))
        return NERR_UserNotFound;
    if (uid == 0)
        return ERROR_ACCESS_DENIED;
    if (geteuid() != 0)
        return ERROR_ACCESS_DENIED;
    return RunAccountTool({USERDEL, std::string(name)}) == 0 ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}
