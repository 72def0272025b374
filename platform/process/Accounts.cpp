/*
 * Translates between Linux uids and gids, SID strings and account names by arithmetic on the last
 * number of the SID, with no table of assignments. GetMachineSid supplies the prefix that
 * GetUserSid and GetGroupSid extend and that MachineRid strips again for the reverse functions.
 * The lookups by SID and by name try the fixed well-known table first, then users, then groups.
 * g_sidByRoot, guarded by g_sidLock, keeps the prefix per machine root once it is known to be in
 * the machine settings.
 */
#include "platform/process/Accounts.h"

#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/files/MachineRoot.h"
#include "platform/process/AccountsNameCache.h"

#include <charconv>
#include <fstream>
#include <grp.h>
#include <map>
#include <mutex>
#include <pwd.h>
#include <random>
#include <unistd.h>
#include <vector>

namespace
{
constexpr std::string_view LOCAL_PREFIX = "S-1-5-21-";
constexpr const char* NT_AUTHORITY = "NT AUTHORITY";

// Splits "a-b-c..." into unsigned 32-bit numbers; false on anything else.
bool ParseSubAuthorities(std::string_view text, std::vector<DWORD>& out)
{
    out.clear();
    while (true)
    {
        const auto dash = text.find('-');
        const std::string_view part = text.substr(0, dash);
        DWORD v = 0;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
        // The whole part must be one number: "12-34" gives {12, 34}, while "12-", "12-x" and
        // "4294967296" (one above the DWORD range) are refused. On false, out may already hold the
        // parts before the bad one.
        if (part.empty() || ec != std::errc() || end != part.data() + part.size())
            return false;
        out.push_back(v);
        if (dash == std::string_view::npos)
            return true;
        text.remove_prefix(dash + 1);
    }
}

bool IsMachineSid(std::string_view sid)
{
    std::vector<DWORD> parts;
    // Exactly three numbers must follow the prefix: "S-1-5-21-1-2-3" passes, an account SID with a
    // rid behind them does not. GetMachineSid uses this to reject an absent or damaged setting.
    return sid.substr(0, LOCAL_PREFIX.size()) == LOCAL_PREFIX &&
           ParseSubAuthorities(sid.substr(LOCAL_PREFIX.size()), parts) && parts.size() == 3;
}

// One SplitMix64 step, with arithmetic modulo 2^64. The constants shape the derived SID, so
// changing one would change the SID of a machine that has none stored.
std::uint64_t Mix(std::uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// The machine part is derived from the machine's identity and the machine root, so that
// every process computes the same one even before (or without the right to) storing it.
std::string MakeMachineSid(const std::string& root)
{
    std::string identity;
    std::ifstream("/etc/machine-id") >> identity;
    std::uint64_t seed = 0;
    if (identity.empty())
        seed = (static_cast<std::uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}();
    else
    {
        seed = 0xCBF29CE484222325ull; // FNV-1a
        for (unsigned char c : identity + '\n' + root)
            seed = (seed ^ c) * 0x100000001B3ull;
    }
    std::string sid(LOCAL_PREFIX);
    for (int i = 0; i < 3; ++i)
    {
        seed = Mix(seed);
        // Sub-authorities below 2^31 keep every reader's integer parsing happy.
        sid += std::to_string(static_cast<DWORD>(seed) & 0x7FFFFFFFu);
        if (i < 2)
            sid += '-';
    }
    return sid;
}

// The rid of a local account SID of this machine; false for any other SID.
bool MachineRid(std::string_view sid, DWORD& rid)
{
    const std::string machine = GetMachineSid();
    std::vector<DWORD> parts;
    // The dash check keeps a longer number from passing as this machine's: if the machine SID ends
    // in "-12", a SID going on as "-123-2000" has the same leading characters but no dash after
    // them. A further part after the rid is refused too.
    if (sid.size() > machine.size() + 1 && sid.substr(0, machine.size()) == machine &&
        sid[machine.size()] == '-' && ParseSubAuthorities(sid.substr(machine.size() + 1), parts) &&
        parts.size() == 1)
    {
        rid = parts[0];
        return true;
    }
    return false;
}

std::string Lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

struct SWellKnown
{
    const char* sid;
    const char* name;
    const char* domain;
    ESidNameUse use;
};
// Both lookups scan this table before the account database, so a bare "users" gives the BUILTIN
// alias and not the Linux group of that name.
constexpr SWellKnown WELL_KNOWN[] = {
    {SID_LOCAL_SYSTEM, "SYSTEM", NT_AUTHORITY, SidTypeWellKnownGroup},
    {SID_EVERYONE, "Everyone", "", SidTypeWellKnownGroup},
    {SID_AUTHENTICATED_USERS, "Authenticated Users", NT_AUTHORITY, SidTypeWellKnownGroup},
    {SID_BUILTIN_ADMINISTRATORS, "Administrators", "BUILTIN", SidTypeAlias},
    {SID_BUILTIN_USERS, "Users", "BUILTIN", SidTypeAlias},
};

bool FindGroupByName(const std::string& name, gid_t& gid)
{
    std::vector<char> buf(65536);
    group gr{};
    group* found = nullptr;
    if (getgrnam_r(name.c_str(), &gr, buf.data(), buf.size(), &found) != 0 || !found)
        return false;
    gid = found->gr_gid;
    return true;
}

std::mutex g_sidLock;
std::map<std::string, std::string> g_sidByRoot; // machine root -> machine SID
} // namespace

std::string GetMachineSid()
{
    const std::string root = GetMachineRoot();
    std::lock_guard lock(g_sidLock);
    // A changed machine root misses here and gets its own SID. The lock stays held while the
    // setting is read and stored, so two threads can't make the SID at once.
    if (auto it = g_sidByRoot.find(root); it != g_sidByRoot.end())
        return it->second;
    std::string sid = GetMachineSetting("MachineSid");
    if (!IsMachineSid(sid))
    {
        // A SID that could not be stored is also left out of the map, so the next call reads the
        // setting again and picks up one that a root process has stored since.
        sid = MakeMachineSid(root);
        // Only root can write the settings; others use the same derived value meanwhile.
        if (geteuid() != 0 || !SetMachineSetting("MachineSid", sid))
            return sid;
    }
    g_sidByRoot[root] = sid;
    return sid;
}

std::string GetUserSid(uid_t uid)
{
    if (uid == 0)
        return SID_LOCAL_SYSTEM;
    // uid 1000 gets rid 2000. The sum is 64-bit, so a large uid can't wrap round to another user's
    // rid; MachineRid refuses a result above 32 bits.
    return GetMachineSid() + '-' + std::to_string(static_cast<ULONGLONG>(uid) + USER_RID_BASE);
}

std::string GetCurrentUserSid()
{
    return GetUserSid(geteuid());
}

bool GetUidFromSid(std::string_view sid, uid_t& uid)
{
    if (sid == SID_LOCAL_SYSTEM)
    {
        uid = 0;
        return true;
    }
    DWORD rid = 0;
    // The lower bound is exclusive because rid 1000 would mean uid 0, which has SYSTEM's SID
    // instead. Rid 2000 gives uid 1000; from 0x40000000 on, rids belong to groups.
    if (MachineRid(sid, rid) && rid > USER_RID_BASE && rid < GROUP_RID_BASE)
    {
        uid = static_cast<uid_t>(rid - USER_RID_BASE);
        return true;
    }
    SetLastError(ERROR_NONE_MAPPED);
    return false;
}

std::string GetGroupSid(gid_t gid)
{
    return GetMachineSid() + '-' + std::to_string(static_cast<ULONGLONG>(gid) + GROUP_RID_BASE);
}

bool GetGidFromSid(std::string_view sid, gid_t& gid)
{
    DWORD rid = 0;
    if (MachineRid(sid, rid) && rid >= GROUP_RID_BASE)
    {
        gid = static_cast<gid_t>(rid - GROUP_RID_BASE);
        return true;
    }
    SetLastError(ERROR_NONE_MAPPED);
    return false;
}

std::string GetAdministratorsGroupName()
{
    // Empty unless an installation names one: then only root stands for the alias.
    return GetMachineSetting("AdministratorsGroup", "");
}

bool GetAliasGroup(std::string_view aliasSid, std::string& groupName)
{
    if (aliasSid == SID_BUILTIN_ADMINISTRATORS)
        groupName = GetAdministratorsGroupName();
    else if (aliasSid == SID_BUILTIN_USERS)
        groupName = USERS_GROUP_NAME;
    else
        return false;
    gid_t gid = 0;
    return !groupName.empty() && FindGroupByName(groupName, gid);
}

std::string GetAccountDomainName()
{
    // The last byte stays zero even when the name is cut to fit, so the text is terminated.
    // "web01.example.org" becomes "WEB01".
    char host[256] = {};
    if (gethostname(host, sizeof(host) - 1) != 0 || !host[0])
        return "LOCALHOST";
    std::string name(host);
    name = name.substr(0, name.find('.'));
    for (char& c : name)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return name;
}

BOOL LookupAccountSid(std::string_view sid, std::string& name, std::string& domain,
                      ESidNameUse* use)
{
    for (const auto& w : WELL_KNOWN)
        if (sid == w.sid)
        {
            name = w.name;
            domain = w.domain;
            if (use)
                *use = w.use;
            return TRUE;
        }
    uid_t uid = 0;
    gid_t gid = 0;
    // The rid ranges don't overlap, so a SID in the users' range whose uid has no name fails
    // without a group lookup.
    if (GetUidFromSid(sid, uid))
    {
        if (UserNameCache().Find(uid, name))
        {
            domain = GetAccountDomainName();
            if (use)
                *use = SidTypeUser;
            return TRUE;
        }
    }
    else if (GetGidFromSid(sid, gid))
    {
        std::vector<char> buf(65536);
        group gr{};
        group* found = nullptr;
        if (getgrgid_r(gid, &gr, buf.data(), buf.size(), &found) == 0 && found)
        {
            name = found->gr_name;
            domain = GetAccountDomainName();
            if (use)
                *use = SidTypeGroup;
            return TRUE;
        }
    }
    SetLastError(ERROR_NONE_MAPPED);
    return FALSE;
}

// Root goes through the well-known table and comes back as SYSTEM. A uid from 1073740824 on has a
// rid in the groups' range or beyond, so it goes through its SID and gets whatever
// LookupAccountSid says of that.
BOOL LookupUserAccount(uid_t uid, std::string& name, std::string& domain)
{
    if (uid == 0)
        return LookupAccountSid(SID_LOCAL_SYSTEM, name, domain);
    // The SID of a uid names it back unless its rid would leave the users' range.
    if (static_cast<ULONGLONG>(uid) + USER_RID_BASE >= GROUP_RID_BASE)
        return LookupAccountSid(GetUserSid(uid), name, domain);
    if (!UserNameCache().Find(uid, name))
    {
        SetLastError(ERROR_NONE_MAPPED);
        return FALSE;
    }
    domain = GetAccountDomainName();
    return TRUE;
}

BOOL LookupAccountName(std::string_view account, std::string& sid, ESidNameUse* use)
{
    std::string_view user = account;
    std::string_view domain;
    const auto slash = account.find('\\');
    // Without a backslash the text is a bare name. "\name" has an empty domain, which passes as
    // this computer's; "\Everyone" matches too, since its domain in the table is empty.
    if (slash != std::string_view::npos)
    {
        domain = account.substr(0, slash);
        user = account.substr(slash + 1);
    }
    for (const auto& w : WELL_KNOWN)
        if (EqualNoCase(user, w.name) &&
            (slash == std::string_view::npos || EqualNoCase(domain, w.domain)))
        {
            sid = w.sid;
            if (use)
                *use = w.use;
            return TRUE;
        }
    if (!domain.empty() && !EqualNoCase(domain, GetAccountDomainName()))
    {
        SetLastError(ERROR_NONE_MAPPED);
        return FALSE;
    }
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    // Account names compare without case; Linux login names are lower-case by custom.
    std::string name(user);
    // The exact spelling is tried first, so a login name with capitals is found before its
    // lower-case twin. The second try follows only a call that succeeded without a match, not an
    // error.
    if (!name.empty() && getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) == 0 &&
        !found)
    {
        name = Lower(name);
        getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found);
    }
    if (found)
    {
        sid = GetUserSid(found->pw_uid);
        if (use)
            *use = SidTypeUser;
        return TRUE;
    }
    gid_t gid = 0;
    if (!user.empty() &&
        (FindGroupByName(std::string(user), gid) || FindGroupByName(Lower(user), gid)))
    {
        sid = GetGroupSid(gid);
        if (use)
            *use = SidTypeGroup;
        return TRUE;
    }
    SetLastError(ERROR_NONE_MAPPED);
    return FALSE;
}
