/*
 * Compares the caller's ids with the configured administrators group: root passes at once, then
 * the primary group is tried, then the user's full group list. A lookup that fails answers false.
 */
#include "service/rpcserver/LocalAdmin.h"

#include "platform/process/Accounts.h"

#include <grp.h>
#include <pwd.h>
#include <vector>

bool IsLocalAdministrator(uid_t uid, gid_t gid)
{
    if (uid == 0)
        return true;
    // The value -1 means no user id is known.
    if (uid == static_cast<uid_t>(-1))
        return false;
    const std::string groupName = GetAdministratorsGroupName();
    if (groupName.empty())
        return false;
    std::vector<char> buffer(16384);
    group gr{};
    group* grp = nullptr;
    if (getgrnam_r(groupName.c_str(), &gr, buffer.data(), buffer.size(), &grp) != 0 || !grp)
        return false;
    const gid_t adminGid = grp->gr_gid;
    if (gid == adminGid)
        return true;
    passwd pw{};
    passwd* pwp = nullptr;
    std::vector<char> pwBuffer(16384);
    if (getpwuid_r(uid, &pw, pwBuffer.data(), pwBuffer.size(), &pwp) != 0 || !pwp)
        return false;
    // When 64 entries are too few, getgrouplist fails and stores the needed number in count, so
    // the second attempt has room.
    int count = 64;
    std::vector<gid_t> groups(count);
    if (getgrouplist(pwp->pw_name, gid, groups.data(), &count) < 0)
    {
        groups.resize(count);
        if (getgrouplist(pwp->pw_name, gid, groups.data(), &count) < 0)
            return false;
    }
    for (int i = 0; i < count; ++i)
        if (groups[i] == adminGid)
            return true;
    return false;
}
