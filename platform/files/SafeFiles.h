// Opening and making files and folders in places where another user may have put something
// first (the run folder, shared log folders): a link is never followed, and what is found
// must have the type, owner and access expected, checked on what was opened.
#pragma once

#include <string>
#include <sys/types.h>

constexpr gid_t NO_GROUP = static_cast<gid_t>(-1);
constexpr uid_t NO_USER = static_cast<uid_t>(-1);

// Whose file or folder found in place is accepted.
enum class EOwnerRule
{
    Caller,       // the calling user's only
    RootOrCaller, // root's or the calling user's
    Anyone,       // any user's: a shared place, whose folder decides who can put files there
    Exactly,      // the user named by the rule's uid
};

struct CFileRule
{
    EOwnerRule owner = EOwnerRule::Caller;
    uid_t uid = NO_USER; // EOwnerRule::Exactly
    // Made when missing (O_EXCL), with exactly mode (the umask does not narrow it) and group.
    bool create = false;
    mode_t mode = 0600;
    gid_t group = NO_GROUP; // NO_GROUP: the creator's
    // What stands at the name and is not acceptable (a link, a FIFO, a file with a second
    // name or of another owner) is removed, where the caller may, and the file made anew.
    bool takeBackName = false;
};

// Opens path (O_RDONLY, O_WRONLY or O_RDWR, with O_APPEND or O_TRUNC) without following a link
// at its last part and without blocking at a FIFO. The file must be a regular file with one
// name, owned as the rule says; O_TRUNC is applied only then. -1 with errno when not: ELOOP
// (a link), EINVAL (no regular file, or one with several names), EACCES (another owner), or
// the error of open.
int OpenSafeFile(const std::string& path, int flags, const CFileRule& rule);

// Writes text to a new file beside path and renames it over path: whoever reads path sees
// the old or the new text whole. The new file gets the rule's mode and group.
bool ReplaceSafeFile(const std::string& path, const std::string& text, const CFileRule& rule);

struct CFolderRule
{
    mode_t mode = 0755;     // the mode a new folder gets; a folder found may be stricter
    gid_t group = NO_GROUP; // the group of a new folder; a folder found that its group may
                            // write must have this group
    EOwnerRule owner = EOwnerRule::RootOrCaller;
    uid_t uid = NO_USER; // EOwnerRule::Exactly
};

// Makes one level (the parent must exist) with exactly the rule's mode and group, or checks
// the folder in place as CheckSafeFolder does. false with errno.
bool MakeSafeFolder(const std::string& path, const CFolderRule& rule);

// The folder at path is a folder (not a link), owned as the rule says, and nobody beyond the
// rule's mode may write it: what others may write must also be sticky. false with errno
// (ENOENT, ENOTDIR, ELOOP, EACCES). ownerOut receives the owner when given.
bool CheckSafeFolder(const std::string& path, const CFolderRule& rule, uid_t* ownerOut = nullptr);

// The owner is accepted by the rule for the calling user.
bool OwnerAccepted(uid_t owner, EOwnerRule rule, uid_t uid = NO_USER);
