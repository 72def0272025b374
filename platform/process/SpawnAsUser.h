// The one way a program is started as another user (CreateProcessAsUser and the start on
// the desktop session's user): the account's groups and home, a fork whose child makes
// system calls only, and the exec's outcome reported back through a pipe.
#pragma once

#include "platform/base/Types.h"
#include "platform/process/CreateProcess.h"
#include "platform/process/ProcessHandle.h"
#include "platform/process/ShellUser.h"

#include <string>
#include <sys/types.h>
#include <vector>

// What the account database tells of a user: home folder ("/" when none), shell
// ("/bin/sh" when none) and every group the user belongs to (at least the given gid).
struct CUserAccount
{
    std::string home = "/";
    std::string shell = "/bin/sh";
    std::vector<gid_t> groups;
};
CUserAccount UserAccountOf(const CShellUser& user);

// One start as a user.
struct CUserSpawn
{
    std::string path;              // the Linux file, no search
    std::vector<std::string> argv; // argv[0] first
    std::vector<std::string> env;
    std::string folder; // the current folder; "/" when it cannot be entered
    // The identity: uid, gid and groups when switching, else the caller's stays.
    bool switchIdentity = true;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    // A failed setgroups is passed over (a caller that is not root keeps its own groups).
    bool groupsOptional = false;
    // The error of a failed identity change; 0: the errno's, as for a failed exec.
    DWORD identityError = 0;
};

// Starts spawn with startup's standard descriptors and none of the caller's others. The
// child's failures (identity, folder, exec) come back as Win32 errors (ExecErrorFromErrno);
// on success process owns the child.
BOOL SpawnAsUser(const CUserSpawn& spawn, const CStartupInfo& startup, CProcessHandle& process);
