#include "platform/files/RunFolder.h"

#include "platform/base/Errors.h"
#include "platform/files/MachineRoot.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
enum class EPlace
{
    Root,    // run/<name>: root's
    PerUser, // each user's own folder; root's in run/ itself
    Shared,  // run/shared/<name>: root's, where users meet
};

enum class EAudience
{
    Owner,        // the folder's owner writes; others may read and connect
    Installation, // the installation group (or everyone) writes; sticky
    Everyone,     // every user writes; sticky
};

struct CLayoutEntry
{
    ERunFolder folder;
    EPlace place;
    const char* name; // "" : the run folder itself
    mode_t mode;      // for EAudience::Owner
    EAudience audience;
};

// The layout: every folder of the run folder, where it lives and who may write it.
const CLayoutEntry LAYOUT[] = {
    {ERunFolder::Machine, EPlace::Root, "", 0755, EAudience::Owner},
    {ERunFolder::Services, EPlace::Root, "services", 0755, EAudience::Owner},
    {ERunFolder::Rpc, EPlace::Root, "rpc", 0755, EAudience::Owner},
    {ERunFolder::Devices, EPlace::Root, "devices", 0755, EAudience::Owner},
    {ERunFolder::ProcessHold, EPlace::Root, "process-hold", 0755, EAudience::Owner},
    {ERunFolder::ProcessExit, EPlace::PerUser, "process-exit", 0755, EAudience::Owner},
    {ERunFolder::Bus, EPlace::PerUser, "uibus", 0755, EAudience::Owner},
    {ERunFolder::Mutexes, EPlace::PerUser, "mutex", 0700, EAudience::Owner},
    {ERunFolder::SharedMutexes, EPlace::Shared, "mutex", 0, EAudience::Installation},
    {ERunFolder::WindowHandles, EPlace::Shared, "windows", 0, EAudience::Everyone},
    {ERunFolder::Mailslots, EPlace::PerUser, "mailslot", 0755, EAudience::Owner},
    {ERunFolder::Objects, EPlace::PerUser, "objects", 0755, EAudience::Owner},
    {ERunFolder::SharedObjects, EPlace::Shared, "objects", 0, EAudience::Everyone},
};

constexpr const char* SHARED_FOLDER = "shared";
constexpr const char* USERS_FOLDER = "users";
constexpr const char* DEFAULT_INSTALLATION_GROUP = "quillorvane";

const CLayoutEntry& EntryOf(ERunFolder folder)
{
    for (const auto& e : LAYOUT)
        if (e.folder == folder)
            return e;
    return LAYOUT[0];
}

CFolderRule RuleOf(const CLayoutEntry& e)
{
    switch (e.audience)
    {
    case EAudience::Owner:
        return {e.mode, NO_GROUP, EOwnerRule::RootOrCaller, NO_USER};
    case EAudience::Installation:
        return FolderRuleFor(EObjectAccess::Installation);
    case EAudience::Everyone:
        break;
    }
    return {01777, NO_GROUP, EOwnerRule::RootOrCaller, NO_USER};
}

const CFolderRule CONTAINER_RULE{0755, NO_GROUP, EOwnerRule::RootOrCaller, NO_USER};
const CFolderRule USERS_RULE{01777, NO_GROUP, EOwnerRule::RootOrCaller, NO_USER};

std::string RunPath()
{
    return MachinePath("run");
}

std::string PathOf(const CLayoutEntry& e)
{
    const std::string run = RunPath();
    if (e.place == EPlace::Shared)
        return run + "/" + SHARED_FOLDER + "/" + e.name;
    return *e.name ? run + "/" + e.name : run;
}

DWORD ErrorOf(int error)
{
    return error == ENOENT ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED;
}

std::string Fail(int error)
{
    SetLastError(ErrorOf(error));
    return {};
}

// Root, or the owner of a machine root of an ordinary user, makes the layout.
bool MayMakeLayout()
{
    if (::geteuid() == 0)
        return true;
    struct stat st
    {
    };
    return ::stat(GetMachineRoot().c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

// The folder has exactly the rule's mode and group.
bool Conforms(const std::string& path, const CFolderRule& rule)
{
    struct stat st
    {
    };
    return ::lstat(path.c_str(), &st) == 0 && (st.st_mode & 07777) == (rule.mode & 07777) &&
           (rule.group == NO_GROUP || st.st_gid == rule.group);
}

// Makes a folder of the layout, or takes back the one in place: one of the caller's own gets
// the mode and group again (through a handle of what was checked); anything else is set
// aside under another name, and a new folder made. Only for the layout's maker.
bool MakeOrTakeBack(const std::string& path, const CFolderRule& rule)
{
    if (MakeSafeFolder(path, rule))
    {
        if (Conforms(path, rule))
            return true;
    }
    else if (errno == ENOENT)
    {
        return false; // no parent
    }
    struct stat st
    {
    };
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat opened
        {
        };
        const bool repaired = fd >= 0 && ::fstat(fd, &opened) == 0 && opened.st_ino == st.st_ino &&
                              opened.st_uid == ::geteuid() &&
                              (rule.group == NO_GROUP || ::fchown(fd, NO_USER, rule.group) == 0) &&
                              ::fchmod(fd, rule.mode & 07777) == 0;
        if (fd >= 0)
            ::close(fd);
        if (repaired && CheckSafeFolder(path, rule))
            return true;
    }
    static std::atomic<unsigned> counter{0};
    const std::string aside =
        path + ".set-aside." + std::to_string(::getpid()) + "." + std::to_string(++counter);
    if (::rename(path.c_str(), aside.c_str()) != 0)
        return false;
    return MakeSafeFolder(path, rule);
}

struct CLayoutCache
{
    std::mutex cs;
    std::string run;
    dev_t dev = 0;
    ino_t ino = 0;
};

CLayoutCache& LayoutCache()
{
    static CLayoutCache* cache = new CLayoutCache; // outlives static destructors
    return *cache;
}

// The run folder with its layout: made by its maker, checked by everyone else.
bool EnsureLayout()
{
    const std::string run = RunPath();
    CLayoutCache& cache = LayoutCache();
    std::lock_guard lock(cache.cs);
    struct stat st
    {
    };
    if (::lstat(run.c_str(), &st) == 0 && cache.run == run && cache.dev == st.st_dev &&
        cache.ino == st.st_ino)
        return true;
    if (!MayMakeLayout())
        return CheckSafeFolder(run, CONTAINER_RULE);
    EnsureLinuxFolder(GetMachineRoot());
    if (!MakeOrTakeBack(run, CONTAINER_RULE))
        return false;
    const bool root = ::geteuid() == 0;
    bool ok = MakeOrTakeBack(run + "/" + SHARED_FOLDER, CONTAINER_RULE);
    for (const auto& e : LAYOUT)
    {
        // Per-user folders in run/ are root's own; another maker has a user folder too.
        if (*e.name && (e.place != EPlace::PerUser || root))
            ok = MakeOrTakeBack(PathOf(e), RuleOf(e)) && ok;
    }
    ok = MakeOrTakeBack(run + "/" + USERS_FOLDER, USERS_RULE) && ok;
    if (!ok || ::lstat(run.c_str(), &st) != 0)
        return false;
    cache.run = run;
    cache.dev = st.st_dev;
    cache.ino = st.st_ino;
    return true;
}

// A user's own folder: "<uid>", or, when another user took that name first, the first
// "<uid>.<suffix>" of that user's, in the order of names.
std::string FindUserFolder(uid_t uid)
{
    const std::string users = RunPath() + "/" + USERS_FOLDER;
    const CFolderRule rule{0755, NO_GROUP, EOwnerRule::Exactly, uid};
    const std::string name = std::to_string(uid);
    if (CheckSafeFolder(users + "/" + name, rule))
        return users + "/" + name;
    std::vector<std::string> candidates;
    if (DIR* dir = ::opendir(users.c_str()))
    {
        while (const dirent* e = ::readdir(dir))
        {
            const std::string entry = e->d_name;
            if (entry.size() > name.size() + 1 &&
                entry.compare(0, name.size() + 1, name + ".") == 0 &&
                CheckSafeFolder(users + "/" + entry, rule))
                candidates.push_back(entry);
        }
        ::closedir(dir);
    }
    if (candidates.empty())
        return {};
    return users + "/" + *std::min_element(candidates.begin(), candidates.end());
}

// Makes the calling user's own folder.
std::string MakeOwnUserFolder()
{
    const uid_t uid = ::geteuid();
    const std::string users = RunPath() + "/" + USERS_FOLDER;
    if (!CheckSafeFolder(users, USERS_RULE))
        return {};
    const std::string own = users + "/" + std::to_string(uid);
    if (MakeSafeFolder(own, {0755, NO_GROUP, EOwnerRule::Caller, NO_USER}))
        return own;
    if (errno != EACCES && errno != ELOOP && errno != ENOTDIR)
        return {};
    // The name is another user's: a name of our own beside it.
    std::string pattern = own + ".XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return {};
    const int fd = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const bool opened = fd >= 0 && ::fchmod(fd, 0755) == 0;
    if (fd >= 0)
        ::close(fd);
    // Two programs of the user may have made one each: all take the first.
    const std::string chosen = opened ? FindUserFolder(uid) : std::string();
    if (chosen != pattern)
        ::rmdir(pattern.c_str());
    return chosen;
}

// The folder of a per-user kind of uid; made (for the caller only) when make is true.
std::string PerUserFolder(const CLayoutEntry& e, uid_t uid, bool make)
{
    if (uid == 0)
    {
        const std::string path = PathOf(e);
        const CFolderRule rule{e.mode, NO_GROUP, EOwnerRule::Exactly, 0};
        if (CheckSafeFolder(path, rule))
            return path;
        if (make && MayMakeLayout() && MakeOrTakeBack(path, RuleOf(e)))
            return path;
        return Fail(errno);
    }
    std::string base = FindUserFolder(uid);
    if (base.empty() && make)
        base = MakeOwnUserFolder();
    if (base.empty())
        return Fail(errno == 0 ? ENOENT : errno);
    const std::string path = base + "/" + e.name;
    const CFolderRule rule{e.mode, NO_GROUP, EOwnerRule::Exactly, uid};
    if (make ? MakeSafeFolder(path, rule) : CheckSafeFolder(path, rule))
        return path;
    return Fail(errno);
}

struct CGroupCache
{
    std::mutex cs;
    bool known = false;
    std::string name;
    gid_t gid = NO_GROUP;
};
} // namespace

std::string GetRunFolder()
{
    if (!EnsureLayout())
        SetLastError(ErrorOf(errno));
    return RunPath();
}

std::string GetRunFolder(ERunFolder folder)
{
    if (!EnsureLayout())
        return Fail(errno);
    const CLayoutEntry& e = EntryOf(folder);
    if (e.place == EPlace::PerUser)
        return PerUserFolder(e, ::geteuid(), true);
    const std::string path = PathOf(e);
    const CFolderRule rule = RuleOf(e);
    if (e.place == EPlace::Shared &&
        !CheckSafeFolder(RunPath() + "/" + SHARED_FOLDER, CONTAINER_RULE))
        return Fail(errno);
    // The layout's maker keeps a shared folder as the rule is now (the installation group
    // may have changed); everyone else takes one that is safe.
    const bool maker = MayMakeLayout();
    if (CheckSafeFolder(path, rule) &&
        (!maker || e.place != EPlace::Shared || Conforms(path, rule)))
        return path;
    if (maker && MakeOrTakeBack(path, rule))
        return path;
    return Fail(errno);
}

std::string GetUserRunFolder(ERunFolder folder, uid_t uid)
{
    const CLayoutEntry& e = EntryOf(folder);
    if (e.place != EPlace::PerUser)
        return GetRunFolder(folder);
    if (!EnsureLayout())
        return Fail(errno);
    return PerUserFolder(e, uid, false);
}

std::vector<uid_t> ListRunFolderUsers()
{
    std::vector<uid_t> uids{0};
    const std::string users = RunPath() + "/" + USERS_FOLDER;
    if (DIR* dir = ::opendir(users.c_str()))
    {
        while (const dirent* e = ::readdir(dir))
        {
            char* end = nullptr;
            const unsigned long uid = std::strtoul(e->d_name, &end, 10);
            if (end == e->d_name || (*end != '\0' && *end != '.') || uid == 0 || uid >= NO_USER)
                continue;
            if (std::find(uids.begin(), uids.end(), static_cast<uid_t>(uid)) == uids.end() &&
                !FindUserFolder(static_cast<uid_t>(uid)).empty())
                uids.push_back(static_cast<uid_t>(uid));
        }
        ::closedir(dir);
    }
    std::sort(uids.begin() + 1, uids.end());
    return uids;
}

gid_t GetInstallationGroup()
{
    static CGroupCache* cache = new CGroupCache;
    const std::string name = GetMachineSetting("InstallationGroup", DEFAULT_INSTALLATION_GROUP);
    std::lock_guard lock(cache->cs);
    if (cache->known && cache->name == name)
        return cache->gid;
    gid_t gid = NO_GROUP;
    if (!name.empty())
    {
        group entry{};
        group* found = nullptr;
        std::vector<char> buffer(16384);
        if (::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
            gid = found->gr_gid;
    }
    cache->known = true;
    cache->name = name;
    cache->gid = gid;
    return gid;
}

CFolderRule FolderRuleFor(EObjectAccess access, mode_t ownFolder)
{
    if (access == EObjectAccess::Creator)
        return {ownFolder, NO_GROUP, EOwnerRule::RootOrCaller, NO_USER};
    const gid_t group = GetInstallationGroup();
    if (group == NO_GROUP)
        return {01777, NO_GROUP, EOwnerRule::RootOrCaller, NO_USER};
    return {03770, group, EOwnerRule::RootOrCaller, NO_USER};
}

CFileRule FileRuleFor(EObjectAccess access, mode_t ownFile)
{
    CFileRule rule;
    rule.create = true;
    rule.takeBackName = true;
    if (access == EObjectAccess::Creator)
    {
        rule.owner = EOwnerRule::Caller;
        rule.mode = ownFile;
        return rule;
    }
    rule.owner = EOwnerRule::Anyone;
    rule.group = GetInstallationGroup();
    rule.mode = rule.group == NO_GROUP ? 0666 : 0660;
    return rule;
}
