// Access tokens: who a process is for access checks. A Linux process's token is its
// effective user and groups: the user's SID (SYSTEM for root), Everyone, Authenticated
// Users, the built-in Users alias, the SID of each of its groups, and for root the built-in
// Administrators alias. Privileges stand for the Linux capabilities that give the same
// power; a privilege is held when its capability is permitted and enabled when it is
// effective.
#pragma once

#include "platform/base/Types.h"

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

constexpr DWORD SE_GROUP_ENABLED = 0x4;

struct SAccessToken
{
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string user;                // the user's SID
    std::vector<std::string> groups; // SIDs of the groups, all enabled
};

// OpenProcessToken of the calling process (its effective ids).
SAccessToken GetCurrentProcessToken();
// OpenProcessToken of another process, read from /proc; FALSE with the last error
// ERROR_INVALID_PARAMETER when the process does not exist.
BOOL OpenProcessToken(pid_t pid, SAccessToken& token);
// Whether the token holds the SID as its user or as one of its groups.
bool TokenHasSid(const SAccessToken& token, std::string_view sid);

// LookupPrivilegeValue: the capability number that stands for a privilege name such as
// "SeBackupPrivilege"; FALSE with ERROR_NO_SUCH_PRIVILEGE for a name this system does not
// know. Privileges every process holds (SeChangeNotifyPrivilege) give -1.
BOOL LookupPrivilegeValue(std::string_view name, int& capability);
// AdjustTokenPrivileges for one privilege of the calling thread's token: enables or
// disables its capability in the effective set. TRUE when the call went through; the last
// error is then ERROR_SUCCESS, or ERROR_NOT_ALL_ASSIGNED when the privilege is not held.
// A token of another process gives FALSE with ERROR_ACCESS_DENIED.
BOOL AdjustTokenPrivilege(const SAccessToken& token, int capability, bool enable);
// Whether the calling thread has the privilege's capability effective.
bool IsPrivilegeEnabled(int capability);
