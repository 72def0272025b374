/*
 * Builds access tokens from Linux ids and switches privileges through capabilities. A token starts
 * from the caller's own effective ids or from the status text in /proc, and both routes end in
 * FillGroups, which turns ids into the SIDs that TokenHasSid compares. Privileges take a separate
 * path: LookupPrivilegeValue yields a capability number, which AdjustTokenPrivilege and
 * IsPrivilegeEnabled test against the calling thread's sets, read by GetCaps.
 */
#include "platform/process/AccountsToken.h"

#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/process/Accounts.h"

#include <algorithm>
#include <fstream>
#include <linux/capability.h>
#include <sstream>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
// Reads token.uid and token.gid, so both must be set before the call.
void FillGroups(SAccessToken& token, const std::vector<gid_t>& gids)
{
    token.user = GetUserSid(token.uid);
    token.groups = {SID_EVERYONE, SID_AUTHENTICATED_USERS, SID_BUILTIN_USERS};
    if (token.uid == 0)
        token.groups.push_back(SID_BUILTIN_ADMINISTRATORS);
    std::vector<gid_t> all{token.gid};
    all.insert(all.end(), gids.begin(), gids.end());
    for (const gid_t g : all)
    {
        // The effective group often appears among the supplementary ones too: gid 1000 with groups
        // 1000 and 27 puts 1000 in the list twice, and the second adds nothing.
        std::string sid = GetGroupSid(g);
        if (std::find(token.groups.begin(), token.groups.end(), sid) == token.groups.end())
            token.groups.push_back(std::move(sid));
    }
}

// Privileges by the capability that gives a Linux process the same power.
struct SPrivilege
{
    const char* name;
    // -1 marks a privilege that no capability governs; it must be caught before the number serves
    // as a bit position.
    int capability;
};
constexpr SPrivilege PRIVILEGES[] = {
    {"SeChangeNotifyPrivilege", -1},
    {"SeBackupPrivilege", CAP_DAC_READ_SEARCH},
    {"SeRestorePrivilege", CAP_DAC_OVERRIDE},
    {"SeTakeOwnershipPrivilege", CAP_FOWNER},
    {"SeDebugPrivilege", CAP_SYS_PTRACE},
    {"SeShutdownPrivilege", CAP_SYS_BOOT},
    {"SeSystemtimePrivilege", CAP_SYS_TIME},
    {"SeLoadDriverPrivilege", CAP_SYS_MODULE},
    {"SeSecurityPrivilege", CAP_AUDIT_CONTROL},
    {"SeTcbPrivilege", CAP_SYS_ADMIN},
    {"SeIncreaseQuotaPrivilege", CAP_SYS_RESOURCE},
    {"SeIncreaseBasePriorityPrivilege", CAP_SYS_NICE},
};

// Version 3 spreads the capability bits over two 32-bit words, hence the array of two; pid 0 means
// the calling thread.
bool GetCaps(__user_cap_data_struct (&data)[2])
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capget, &header, data) == 0;
}
} // namespace

SAccessToken GetCurrentProcessToken()
{
    SAccessToken token;
    token.pid = getpid();
    token.uid = geteuid();
    token.gid = getegid();
    // The first call only counts the groups, the second fills the list. A result of -1 is clamped
    // to 0, since as a size_t it would be huge.
    std::vector<gid_t> gids(static_cast<size_t>(std::max(0, getgroups(0, nullptr))));
    const int n = getgroups(static_cast<int>(gids.size()), gids.data());
    gids.resize(static_cast<size_t>(std::max(0, n)));
    FillGroups(token, gids);
    return token;
}

BOOL OpenProcessToken(pid_t pid, SAccessToken& token)
{
    if (pid == getpid())
    {
        token = GetCurrentProcessToken();
        return TRUE;
    }
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    if (!status)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    bool haveUid = false, haveGid = false;
    std::vector<gid_t> gids;
    std::string line;
    while (std::getline(status, line))
    {
        std::istringstream fields(line);
        std::string tag;
        fields >> tag;
        unsigned long real = 0, effective = 0;
        // The real id comes first and the effective one second: "Uid: 1000 0 0 0" gives uid 0.
        if (tag == "Uid:" && (fields >> real >> effective))
        {
            token.uid = static_cast<uid_t>(effective);
            haveUid = true;
        }
        else if (tag == "Gid:" && (fields >> real >> effective))
        {
            token.gid = static_cast<gid_t>(effective);
            haveGid = true;
        }
        else if (tag == "Groups:")
            for (unsigned long g = 0; fields >> g;)
                gids.push_back(static_cast<gid_t>(g));
    }
    // Both ids must have been read, because the default id of 0 would pass for root.
    if (!haveUid || !haveGid)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    token.pid = pid;
    FillGroups(token, gids);
    return TRUE;
}

bool TokenHasSid(const SAccessToken& token, std::string_view sid)
{
    if (EqualNoCase(token.user, sid))
        return true;
    return std::any_of(token.groups.begin(), token.groups.end(),
                       [&](const std::string& g) { return EqualNoCase(g, sid); });
}

BOOL LookupPrivilegeValue(std::string_view name, int& capability)
{
    for (const auto& p : PRIVILEGES)
        if (EqualNoCase(name, p.name))
        {
            capability = p.capability;
            return TRUE;
        }
    SetLastError(ERROR_NO_SUCH_PRIVILEGE);
    return FALSE;
}

BOOL AdjustTokenPrivilege(const SAccessToken& token, int capability, bool enable)
{
    if (token.pid != getpid())
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (capability < 0)
    {
        // Held by every process and always enabled.
        SetLastError(enable ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
        return TRUE;
    }
    __user_cap_data_struct data[2] = {};
    if (!GetCaps(data))
    {
        SetLastError(Win32ErrorFromErrno(errno));
        return FALSE;
    }
    // Capability 21 is bit 21 of word 0; 37 would be bit 5 of word 1. The number must stay below
    // 64, the reach of the two words.
    const unsigned word = static_cast<unsigned>(capability) / 32;
    const __u32 bit = 1u << (static_cast<unsigned>(capability) % 32);
    // The kernel refuses an effective bit that is not permitted. This case still returns TRUE, so
    // callers must look at the last error as well.
    if (!(data[word].permitted & bit))
    {
        SetLastError(ERROR_NOT_ALL_ASSIGNED);
        return TRUE;
    }
    if (enable)
        data[word].effective |= bit;
    else
        data[word].effective &= ~bit;
    // The sets go back as they were read except for one effective bit. The permitted bit stays, so
    // a disabled privilege can be enabled again.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    if (syscall(SYS_capset, &header, data) != 0)
    {
        SetLastError(Win32ErrorFromErrno(errno));
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

bool IsPrivilegeEnabled(int capability)
{
    if (capability < 0)
        return true;
    __user_cap_data_struct data[2] = {};
    return GetCaps(data) && (data[capability / 32].effective & (1u << (capability % 32)));
}
