// Changes to the system's account database, made by the system's own tools (useradd,
// userdel, chpasswd, gpasswd) run from full paths with argument vectors; passwords reach
// them on standard input only. Results are Win32 and network-management codes, as the
// NetUser and NetLocalGroup functions give them. Only root may change accounts.
#pragma once

#include "platform/base/Types.h"

#include <string>
#include <string_view>
#include <vector>

// NetLocalGroupAddMembers for one member: adds the user with memberSid to the Linux group
// that stands for the alias (Accounts.h). ERROR_MEMBER_IN_ALIAS when it already is one
// (root always is an administrator), ERROR_NO_SUCH_MEMBER for an unknown SID,
// ERROR_INVALID_MEMBER for a SID that is no user, NERR_GroupNotFound when the alias has no
// group here, ERROR_ACCESS_DENIED when the caller is not root.
DWORD AddAliasMember(std::string_view aliasSid, std::string_view memberSid);
// NetLocalGroupDelMembers for one member; ERROR_MEMBER_NOT_IN_ALIAS when it is none.
DWORD RemoveAliasMember(std::string_view aliasSid, std::string_view memberSid);
// Whether the user with memberSid belongs to the alias in the account database.
bool IsAliasMember(std::string_view aliasSid, std::string_view memberSid);

// NetUserAdd of a system account that cannot log on interactively (no home folder, no login
// shell), with a comment and a password. NERR_UserExists when the name is taken,
// NERR_PasswordTooShort for an empty password, ERROR_INVALID_PARAMETER for a name the
// system does not accept.
DWORD AddLocalUser(std::string_view name, std::string_view password, std::string_view comment);
// NetUserDel; NERR_UserNotFound when there is no such user.
DWORD DeleteLocalUser(std::string_view name);

// Runs a program (full path) with an argument vector, its standard input fed with input and
// its output discarded; its exit code, or -1 when it could not run or was killed.
int RunAccountTool(const std::vector<std::string>& argv, std::string_view input = {});
