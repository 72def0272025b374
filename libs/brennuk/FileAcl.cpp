/*
 * Applies a change for one SID to the POSIX access lists of a file or folder, held by Linux in
 * extended attributes. The SID becomes a tag and id, the Windows mask becomes read, write and
 * execute bits, and each list is read, changed in memory and written back whole. The access list
 * comes first; a folder's default list, which new children inherit, follows only if that
 * succeeded. All steps share one open descriptor, so they act on the same file even if its path is
 * renamed meanwhile.
 */
#include "libs/brennuk/FileAcl.h"

#include "platform/base/Errors.h"
#include "platform/process/Accounts.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace
{
constexpr const char* ACCESS_ACL = "system.posix_acl_access";
constexpr const char* DEFAULT_ACL = "system.posix_acl_default";
constexpr DWORD POSIX_ACL_VERSION = 2;
constexpr DWORD UNDEFINED_ID = 0xFFFFFFFFu;

// The values rise in the order the kernel demands of a list, which lets Build sort by tag number.
enum : WORD
{
    TAG_USER_OBJ = 0x01,
    TAG_USER = 0x02,
    TAG_GROUP_OBJ = 0x04,
    TAG_GROUP = 0x08,
    TAG_MASK = 0x10,
    TAG_OTHER = 0x20,
};

// One 8-byte record of the attribute. The id counts only for TAG_USER and TAG_GROUP; other tags
// carry UNDEFINED_ID.
struct SEntry
{
    WORD tag;
    WORD perm;
    DWORD id;
};

// Whom a SID stands for in a Linux list.
bool Qualifier(const SidBytes& sid, WORD& tag, DWORD& id)
{
    const std::string text = SidToText(sid.data());
    uid_t uid = 0;
    gid_t gid = 0;
    std::string group;
    // Stays in place for TAG_OTHER, because Change matches on tag and id together.
    id = UNDEFINED_ID;
    if (text == SID_EVERYONE || text == SID_AUTHENTICATED_USERS)
        tag = TAG_OTHER;
    else if (GetUidFromSid(text, uid))
    {
        tag = TAG_USER;
        id = uid;
    }
    else if (GetGidFromSid(text, gid))
    {
        tag = TAG_GROUP;
        id = gid;
    }
    else if (GetAliasGroup(text, group))
    {
        std::vector<char> buf(65536);
        struct group gr
        {
        };
        struct group* found = nullptr;
        if (getgrnam_r(group.c_str(), &gr, buf.data(), buf.size(), &found) != 0 || !found)
            return false;
        tag = TAG_GROUP;
        // The id is copied out because the group's strings live in buf, which ends with this
        // block.
        id = found->gr_gid;
    }
    else
        return false;
    return true;
}

// Expects a 4-byte version and then 8-byte records, so three entries take 28 bytes. Another
// version or a partial record is refused.
bool Parse(const std::vector<char>& bytes, std::vector<SEntry>& entries)
{
    entries.clear();
    if (bytes.size() < 4 || (bytes.size() - 4) % 8)
        return false;
    DWORD version = 0;
    std::memcpy(&version, bytes.data(), 4);
    if (version != POSIX_ACL_VERSION)
        return false;
    for (size_t at = 4; at < bytes.size(); at += 8)
    {
        SEntry e{};
        std::memcpy(&e.tag, bytes.data() + at, 2);
        std::memcpy(&e.perm, bytes.data() + at + 2, 2);
        std::memcpy(&e.id, bytes.data() + at + 4, 4);
        entries.push_back(e);
    }
    return true;
}

std::vector<char> Build(std::vector<SEntry> entries)
{
    std::sort(entries.begin(), entries.end(),
              [](const SEntry& a, const SEntry& b)
              { return a.tag != b.tag ? a.tag < b.tag : a.id < b.id; });
    std::vector<char> out(4 + 8 * entries.size());
    const DWORD version = POSIX_ACL_VERSION;
    std::memcpy(out.data(), &version, 4);
    for (size_t i = 0; i < entries.size(); ++i)
    {
        std::memcpy(out.data() + 4 + 8 * i, &entries[i].tag, 2);
        std::memcpy(out.data() + 6 + 8 * i, &entries[i].perm, 2);
        std::memcpy(out.data() + 8 + 8 * i, &entries[i].id, 4);
    }
    return out;
}

// The list as it stands; a file without one has the list its mode bits make.
DWORD Read(int fd, const char* name, mode_t mode, std::vector<SEntry>& entries, bool& present)
{
    std::vector<char> bytes(8 + 8 * 64);
    ssize_t n;
    // The first buffer has room for 64 entries; ERANGE means the list is longer, so the size
    // doubles and the read is repeated.
    while ((n = fgetxattr(fd, name, bytes.data(), bytes.size())) < 0 && errno == ERANGE)
        bytes.resize(bytes.size() * 2);
    present = n >= 0;
    if (n < 0)
    {
        if (errno != ENODATA)
            return Win32ErrorFromErrno(errno);
        // Mode 0640 gives owner 6, group 4 and others 0. These three entries are the base every
        // valid list needs, so a named entry can be added to them.
        entries = {{TAG_USER_OBJ, static_cast<WORD>((mode >> 6) & 7), UNDEFINED_ID},
                   {TAG_GROUP_OBJ, static_cast<WORD>((mode >> 3) & 7), UNDEFINED_ID},
                   {TAG_OTHER, static_cast<WORD>(mode & 7), UNDEFINED_ID}};
        return ERROR_SUCCESS;
    }
    bytes.resize(static_cast<size_t>(n));
    return Parse(bytes, entries) ? ERROR_SUCCESS : ERROR_INVALID_ACL;
}

// The mask entry covers every named entry and the owning group, as the kernel expects.
void Normalise(std::vector<SEntry>& entries)
{
    // The old mask is dropped and computed anew, since a changed entry can need a wider or
    // narrower one. A named user with 6 and an owning group with 4 give mask 6. Without named
    // entries no mask is required, and none is added.
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const SEntry& e) { return e.tag == TAG_MASK; }),
                  entries.end());
    WORD mask = 0;
    bool named = false;
    for (const auto& e : entries)
    {
        if (e.tag == TAG_USER || e.tag == TAG_GROUP)
            named = true;
        if (e.tag == TAG_USER || e.tag == TAG_GROUP || e.tag == TAG_GROUP_OBJ)
            mask |= e.perm;
    }
    if (named)
        entries.push_back({TAG_MASK, mask, UNDEFINED_ID});
}

// Returns false only when a removal had nothing to take away. Merge adds bits, so 4 merged into 2
// gives 6; the remaining kind of change overwrites them. An entry that is absent is appended
// unless removing.
bool Change(std::vector<SEntry>& entries, WORD tag, DWORD id, WORD perm, EFileAceChange change)
{
    bool found = false;
    for (auto it = entries.begin(); it != entries.end();)
    {
        if (it->tag != tag || it->id != id)
        {
            ++it;
            continue;
        }
        found = true;
        if (change == EFileAceChange::Remove && tag != TAG_OTHER)
        {
            it = entries.erase(it);
            continue;
        }
        if (change == EFileAceChange::Remove)
        {
            // The others' entry cannot go: it loses its permissions, when it had any.
            found = it->perm != 0;
            it->perm = 0;
        }
        else
            it->perm = change == EFileAceChange::Merge ? (it->perm | perm) : perm;
        ++it;
    }
    if (!found && change != EFileAceChange::Remove)
        entries.push_back({tag, perm, id});
    return found || change != EFileAceChange::Remove;
}

DWORD Write(int fd, const char* name, std::vector<SEntry> entries)
{
    Normalise(entries);
    const std::vector<char> bytes = Build(entries);
    // Flags 0 creates the attribute or replaces an existing one.
    return fsetxattr(fd, name, bytes.data(), bytes.size(), 0) == 0 ? ERROR_SUCCESS
                                                                   : Win32ErrorFromErrno(errno);
}
} // namespace

unsigned PermissionsOfMask(DWORD mask)
{
    constexpr DWORD READ = 0x0001 | 0x0008 | 0x0080 | 0x80000000u; // data, EA, attributes
    constexpr DWORD WRITE = 0x0002 | 0x0004 | 0x0010 | 0x0040 | 0x0100 | 0x40000000u;
    constexpr DWORD EXECUTE = 0x0020 | 0x20000000u;
    constexpr DWORD ALL = 0x10000000u;
    unsigned perm = 0;
    // One bit of a group is enough for the whole permission: mask 0x0021 gives 4 for 0x0001 and 1
    // for 0x0020, together 5. A mask with no listed bit gives 0.
    if (mask & (READ | ALL))
        perm |= 4;
    if (mask & (WRITE | ALL))
        perm |= 2;
    if (mask & (EXECUTE | ALL))
        perm |= 1;
    return perm;
}

DWORD ChangeFileAce(const std::string& linuxPath, const SidBytes& sid, DWORD mask,
                    EFileAceChange change, bool inherit)
{
    WORD tag = 0;
    DWORD id = 0;
    if (!Qualifier(sid, tag, id))
        return ERROR_NONE_MAPPED;
    // O_NOFOLLOW refuses a symbolic link as the last path component, and O_NONBLOCK keeps the open
    // from waiting on a FIFO before the type check below rejects it.
    const int fd = open(linuxPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return Win32ErrorFromErrno(errno);
    struct stat st
    {
    };
    DWORD rc = fstat(fd, &st) == 0 ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
    if (rc == ERROR_SUCCESS && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        rc = ERROR_INVALID_PARAMETER;
    const WORD perm = static_cast<WORD>(PermissionsOfMask(mask));
    std::vector<SEntry> access, defaults;
    bool hasAccess = false, hasDefault = false;
    // Each later step runs only while rc is ERROR_SUCCESS, so every failure still reaches close.
    if (rc == ERROR_SUCCESS)
        rc = Read(fd, ACCESS_ACL, st.st_mode, access, hasAccess);
    const bool folder = S_ISDIR(st.st_mode);
    if (rc == ERROR_SUCCESS && folder)
        rc = Read(fd, DEFAULT_ACL, st.st_mode, defaults, hasDefault);
    if (rc == ERROR_SUCCESS)
    {
        if (!Change(access, tag, id, perm, change))
            rc = ERROR_NOT_FOUND;
        else
            rc = Write(fd, ACCESS_ACL, access);
    }
    if (rc == ERROR_SUCCESS && folder)
    {
        // New files inherit an inheritable entry; one that is not is no longer inherited.
        const EFileAceChange onDefault = inherit ? change : EFileAceChange::Remove;
        // Change is tested before inherit so that it always runs once this branch is entered.
        // Without inherit, a default list is rewritten only if it existed and held something to
        // remove.
        if ((inherit || hasDefault) && (Change(defaults, tag, id, perm, onDefault) || inherit))
            rc = Write(fd, DEFAULT_ACL, defaults);
    }
    close(fd);
    return rc;
}
