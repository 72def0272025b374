// Local accounts and their security identifiers. Root is SYSTEM ("S-1-5-18", and a member
// of the built-in Administrators alias); every other Linux user is a local account of this
// machine with the SID "S-1-5-21-<a>-<b>-<c>-<rid>", rid = 1000 + uid, and every Linux group
// a local group with rid = 0x40000000 + gid. The machine part is derived from
// /etc/machine-id (and the machine root) and kept as the machine setting "MachineSid".
#pragma once

#include "platform/base/Types.h"

#include <string>
#include <string_view>
#include <sys/types.h>

constexpr const char* SID_LOCAL_SYSTEM = "S-1-5-18";
constexpr const char* SID_BUILTIN_ADMINISTRATORS = "S-1-5-32-544";
constexpr const char* SID_BUILTIN_USERS = "S-1-5-32-545";
constexpr const char* SID_EVERYONE = "S-1-1-0";
constexpr const char* SID_AUTHENTICATED_USERS = "S-1-5-11";
// rid of uid 0 if it were an ordinary account; ordinary users get USER_RID_BASE + uid.
constexpr DWORD USER_RID_BASE = 1000;
// Groups get GROUP_RID_BASE + gid, a range no user rid reaches.
constexpr DWORD GROUP_RID_BASE = 0x40000000;

// What an account SID names (SID_NAME_USE).
enum ESidNameUse : DWORD
{
    SidTypeUser = 1,
    SidTypeGroup = 2,
    SidTypeDomain = 3,
    SidTypeAlias = 4,
    SidTypeWellKnownGroup = 5,
};

// The machine's own part of local account SIDs, "S-1-5-21-<a>-<b>-<c>" (machine setting
// "MachineSid"; made and stored on first use).
std::string GetMachineSid();

// The SID of a Linux user as the account database would give it (uid 0 is SYSTEM).
std::string GetUserSid(uid_t uid);
// The SID of the calling process's effective user (what its token would hold).
std::string GetCurrentUserSid();
// The reverse: false with the last error ERROR_NONE_MAPPED when the SID names no local
// account of this machine.
bool GetUidFromSid(std::string_view sid, uid_t& uid);
// The SID of a Linux group, and the reverse (ERROR_NONE_MAPPED for other SIDs).
std::string GetGroupSid(gid_t gid);
bool GetGidFromSid(std::string_view sid, gid_t& gid);

// The Linux groups that stand for the built-in aliases: Administrators is the group the
// machine setting "AdministratorsGroup" names (default "sudo"; empty: root alone), Users is
// "users". Root is always an administrator; the other members of the group are members
// of the alias in the account database, but their processes hold no administrator's
// rights (as a filtered token): their tokens do not carry the alias.
std::string GetAdministratorsGroupName();
constexpr const char* USERS_GROUP_NAME = "users";
// The Linux group of an alias SID ("S-1-5-32-544" or "-545"); false for other SIDs and
// when the group is not configured or missing.
bool GetAliasGroup(std::string_view aliasSid, std::string& groupName);

// The computer name as the domain of local accounts: the host name up to its first dot,
// upper-cased (GetComputerName).
std::string GetAccountDomainName();
// LookupAccountSid for local accounts: SYSTEM is "SYSTEM" in "NT AUTHORITY", a user or a
// group is its Linux name in the computer's domain; the well-known SIDs above have their
// usual names ("Everyone" with an empty domain, "Administrators" and "Users" in
// "BUILTIN", "Authenticated Users" in "NT AUTHORITY"). FALSE with ERROR_NONE_MAPPED for
// unknown SIDs.
BOOL LookupAccountSid(std::string_view sid, std::string& name, std::string& domain,
                      ESidNameUse* use = nullptr);
// LookupAccountSid of the SID of a Linux user (GetUserSid) without making the SID: what
// names the user of every new process. Names are kept per uid (AccountsNameCache.h).
BOOL LookupUserAccount(uid_t uid, std::string& name, std::string& domain);
// LookupAccountName: the SID of "name" or "DOMAIN\name" (users first, then groups; the
// domain must be this computer, or the domain of a well-known name). FALSE with
// ERROR_NONE_MAPPED for unknown accounts.
BOOL LookupAccountName(std::string_view account, std::string& sid, ESidNameUse* use = nullptr);
