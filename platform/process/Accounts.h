// Local accounts and their security identifiers. Root is SYSTEM ("S-1-5-18", and an
// administrator); every other Linux user is a local account of this machine with the SID
// "S-1-5-21-<a>-<b>-<c>-<rid>", rid = 1000 + uid. The machine part is made once per machine
// root and kept as the machine setting "MachineSid".
#pragma once

#include "platform/base/Types.h"

#include <string>
#include <string_view>
#include <sys/types.h>

constexpr const char* SID_LOCAL_SYSTEM = "S-1-5-18";
constexpr const char* SID_BUILTIN_ADMINISTRATORS = "S-1-5-32-544";
// rid of uid 0 if it were an ordinary account; ordinary users get USER_RID_BASE + uid.
constexpr DWORD USER_RID_BASE = 1000;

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

// The computer name as the domain of local accounts: the host name up to its first dot,
// upper-cased (GetComputerName).
std::string GetAccountDomainName();
// LookupAccountSid for local accounts: SYSTEM is "SYSTEM" in "NT AUTHORITY", a user is its
// login name in the computer's domain. FALSE with ERROR_NONE_MAPPED for unknown SIDs.
BOOL LookupAccountSid(std::string_view sid, std::string& name, std::string& domain);
// LookupAccountName: the SID of "name" or "DOMAIN\name" (the domain must be this computer
// or "NT AUTHORITY" for SYSTEM). FALSE with ERROR_NONE_MAPPED for unknown accounts.
BOOL LookupAccountName(std::string_view account, std::string& sid);
