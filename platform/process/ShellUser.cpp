/*
 * Finds the account at the interactive desktop and lets one thread act as that account on files.
 * The user comes from a machine setting, or else from the first login-manager record that is
 * graphical, active and on the seat, and is completed from the account database. CImpersonation
 * saves the thread's file-system ids and groups, switches them, reads the ids back to learn
 * whether the switch took, and restores everything in Revert.
 */
#include "platform/process/ShellUser.h"

#include "platform/base/Errors.h"
#include "platform/files/MachineRoot.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <grp.h>
#include <map>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
// Copies the name, because pw's strings lie in the caller's local buffer.
std::optional<CShellUser> UserFromPasswd(const passwd* pw)
{
    if (!pw)
        return std::nullopt;
    return CShellUser{pw->pw_uid, pw->pw_gid, pw->pw_name};
}

std::optional<CShellUser> LookupUser(const std::string& nameOrUid)
{
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* result = nullptr;
    char* end = nullptr;
    const unsigned long uid = std::strtoul(nameOrUid.c_str(), &end, 10);
    // strtoul also leaves end at the terminator for an empty string, hence the first test. "1000"
    // is looked up as a uid; "1000a" stops at the a and is looked up as a name.
    if (!nameOrUid.empty() && end && *end == '\0')
        getpwuid_r(static_cast<uid_t>(uid), &pw, buffer.data(), buffer.size(), &result);
    else
        getpwnam_r(nameOrUid.c_str(), &pw, buffer.data(), buffer.size(), &result);
    // An unknown account and a failed lookup both leave result null and so give nullopt.
    return UserFromPasswd(result);
}

// One session record of the login manager: KEY=VALUE lines.
std::map<std::string, std::string> ReadSessionRecord(const std::string& path)
{
    std::map<std::string, std::string> fields;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
    {
        // Splits at the first '=', so a value may hold further ones; a repeated key keeps its last
        // value.
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
}

// The record of the active graphical session on seat0 (empty when there is none).
std::map<std::string, std::string> ActiveGraphicalSession()
{
    const std::string folder = GetMachineSetting("SessionsFolder", "/run/systemd/sessions");
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return {};
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.')
            names.emplace_back(entry->d_name);
    ::closedir(dir);
    // readdir promises no order; sorting makes the choice stable when several sessions qualify.
    // The names compare as text, so "10" comes before "2".
    std::sort(names.begin(), names.end());
    for (const auto& name : names)
    {
        auto fields = ReadSessionRecord(folder + "/" + name);
        // The reference survives the lookups below: inserting into a std::map moves no element.
        const std::string& type = fields["TYPE"];
        const bool graphical = type == "x11" || type == "wayland" || type == "mir";
        const bool active = fields["ACTIVE"] == "1" || fields["STATE"] == "active";
        // A record that names no seat counts as being on seat0.
        const bool onSeat = fields["SEAT"].empty() || fields["SEAT"] == "seat0";
        if (graphical && active && onSeat && !fields["UID"].empty())
            return fields;
    }
    return {};
}

std::optional<CShellUser> ActiveGraphicalSessionUser()
{
    auto fields = ActiveGraphicalSession();
    if (fields.empty())
        return std::nullopt;
    return LookupUser(fields["UID"]);
}

// The kernel keeps credentials per thread; the raw call changes only the caller's, where
// the C library's setgroups would change every thread of the process.
bool SetThreadGroups(const std::vector<gid_t>& groups)
{
    return ::syscall(SYS_setgroups, groups.size(), groups.data()) == 0;
}
} // namespace

std::optional<CShellUser> FindShellUser()
{
    const std::string setting = GetMachineSetting("ShellUser");
    if (setting == "none")
        return std::nullopt;
    // A configured name that is unknown gives nullopt; the session records are not tried in its
    // place.
    if (!setting.empty())
        return LookupUser(setting);
    return ActiveGraphicalSessionUser();
}

std::string FindShellDisplay()
{
    auto fields = ActiveGraphicalSession();
    return fields.empty() ? std::string() : fields["DISPLAY"];
}

BOOL CImpersonation::Impersonate(const CShellUser& user)
{
    // Without this a second call would save the first user's ids as the ones to go back to.
    Revert();
    // -1 is no valid id, so the call changes nothing and returns the current one.
    m_savedUid = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)));
    m_savedGid = static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1)));
    // Supplementary groups decide access to group-readable files as much as the user does.
    if (::geteuid() == 0)
    {
        const int count = ::getgroups(0, nullptr);
        if (count >= 0)
        {
            m_savedGroups.resize(static_cast<size_t>(count));
            if (::getgroups(count, m_savedGroups.data()) == count)
            {
                int n = 64;
                std::vector<gid_t> groups(static_cast<size_t>(n));
                // On a short buffer getgrouplist returns -1 and puts the needed count in n: with
                // 70 groups n goes from 64 to 70, and the second call fills the grown list.
                if (::getgrouplist(user.name.c_str(), user.gid, groups.data(), &n) < 0)
                {
                    groups.resize(static_cast<size_t>(n));
                    ::getgrouplist(user.name.c_str(), user.gid, groups.data(), &n);
                }
                groups.resize(static_cast<size_t>(std::max(n, 0)));
                if (groups.empty())
                    groups.push_back(user.gid);
                m_groupsChanged = SetThreadGroups(groups);
            }
        }
    }
    ::setfsgid(user.gid);
    ::setfsuid(user.uid);
    // setfsuid and setfsgid report no failure, so the ids are read back and compared.
    const bool uidTaken = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) == user.uid;
    const bool gidTaken = static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))) == user.gid;
    // Set before the check, since Revert does nothing while m_active is false.
    m_active = true;
    if (!uidTaken || !gidTaken)
    {
        Revert();
        SetLastError(ERROR_PRIVILEGE_NOT_HELD);
        return FALSE;
    }
    return TRUE;
}

void CImpersonation::Revert()
{
    if (!m_active)
        return;
    ::setfsuid(m_savedUid);
    ::setfsgid(m_savedGid);
    if (m_groupsChanged)
        SetThreadGroups(m_savedGroups);
    m_groupsChanged = false;
    m_savedGroups.clear();
    m_active = false;
}
