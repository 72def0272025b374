// Access lists of files and folders: Linux POSIX access lists ("system.posix_acl_access",
// and for folders "system.posix_acl_default", which new entries inherit). An access-allowed
// entry of a SID becomes the entry of its user or group (Everyone: the others' entry;
// SYSTEM: root; the built-in aliases: their Linux groups) with the read, write and execute
// permissions its mask names. Linux lists have no deny entries and no order.
#pragma once

#include "platform/base/Types.h"
#include "platform/registry/Sid.h"

#include <string>

enum class EFileAceChange
{
    Merge,   // add the permissions to the SID's entry (or make one)
    Replace, // the SID's entry gets exactly these permissions
    Remove,  // the SID's entries go
};

// Changes the lists of the file or folder at a Linux path (opened without following links).
// inherit: also the folder's default list. ERROR_NONE_MAPPED for a SID with no Linux user
// or group, ERROR_NOT_FOUND when Remove finds no entry of the SID.
DWORD ChangeFileAce(const std::string& linuxPath, const SidBytes& sid, DWORD mask,
                    EFileAceChange change, bool inherit);

// The read, write and execute permissions (4, 2, 1) a file access mask gives.
unsigned PermissionsOfMask(DWORD mask);
