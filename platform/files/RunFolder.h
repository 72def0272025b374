// The run folder of the machine root: the named objects of running programs (sockets, mutex
// files, state records). Its layout is made here and nowhere else, by root (or, on a machine
// root of an ordinary user, by that user):
//
//   run/                    root 0755   root's objects, one folder per facility below
//     boottime              root 0644   the boot time agreed for this boot
//     services/             root 0755   state records of services (0644)
//     rpc/                  root 0755   local RPC endpoints (sockets; the login decides)
//     devices/              root 0755   push sockets of the scripted devices
//     process-hold/         root 0755   hold table and records
//     process-exit/         root 0755   exit codes given by root's TerminateProcess (0644)
//     uibus/                root 0755   root's message-bus sockets
//     mutex/                root 0700   root's named mutexes (0600)
//     shared/               root 0755
//       mutex/              root:<installation group> 3770 (no such group: 1777)
//                                       named mutexes shared by the installation (0660 / 0666)
//       windows/            root 1777   window-handle claims of every user's programs (0644)
//       objects/            root 1777   named events and semaphores every user may open
//     users/                root 1777   one folder per user, made by that user:
//       <uid>/              <uid> 0755  (<uid>.<suffix> when another user took the name)
//         process-exit/ uibus/ mutex/   the user's own objects, as root's above
//         mailslot/                     the user's mailslot readers (root's: run/mailslot)
//         objects/                      the user's named events and semaphores (root's:
//                                       run/objects; 0755, files 0600: others see a
//                                       name is taken, and cannot open it)
//
// A new kind of object picks its place by a value of ERunFolder and a line of the table in
// RunFolder.cpp: a folder of root's (root's objects; others only read and connect), a
// per-user folder (each user's own objects, root's in run/ itself), or a shared folder
// (objects several users meet at: root's, sticky). Files there are opened with
// OpenSafeFile (SafeFiles.h): links refused, owner and type checked after the open.
#pragma once

#include "platform/files/SafeFiles.h"

#include <string>
#include <sys/types.h>
#include <vector>

enum class ERunFolder
{
    Machine,       // run/ itself: root's files of the whole machine
    Services,      // run/services (root)
    Rpc,           // run/rpc (root)
    Devices,       // run/devices (root)
    ProcessHold,   // run/process-hold (root)
    ProcessExit,   // per user: process-exit
    Bus,           // per user: uibus
    Mutexes,       // per user: mutex
    SharedMutexes, // run/shared/mutex (the installation group)
    WindowHandles, // run/shared/windows (every user)
    Mailslots,     // per user: mailslot (a reader's datagram socket)
    Objects,       // per user: objects (named events and semaphores of the user's own)
    SharedObjects, // run/shared/objects (named events and semaphores every user may open)
};

// Who the creator of a named object or shared file gives access to.
enum class EObjectAccess
{
    Creator,      // the creator's user alone (root may always): the default
    Installation, // every program of the installation: the members of the installation group
};

// The folder of named objects (run/ of the machine root). Root, or the owner of the machine
// root, makes the whole layout when it is missing; an unsafe run folder found in place is
// set aside (by root) or refused. The path, also when it cannot be used (the last error
// then says why).
std::string GetRunFolder();

// The folder of a kind for the calling user (per-user kinds: the caller's own), made when
// missing and the caller may. Empty with the last error (ERROR_ACCESS_DENIED,
// ERROR_PATH_NOT_FOUND) when it is missing or not safe: owned by neither root nor the caller,
// or writable by others.
std::string GetRunFolder(ERunFolder folder);

// The per-user folder of a kind of another user (uid 0: root's), to reach that user's
// objects; never made. Empty when missing or not that user's.
std::string GetUserRunFolder(ERunFolder folder, uid_t uid);

// The users that have a folder of their own in the run folder, root (0) first.
std::vector<uid_t> ListRunFolderUsers();

// The group of the installation: machine setting "InstallationGroup" (default
// "quillorvane"). NO_GROUP when no group of that name exists: shared objects are then open
// to every user.
gid_t GetInstallationGroup();

// How a folder or a file of the given access is made: Creator gives the creator's own
// modes (ownFolder, ownFile); Installation the group's 3770 and 0660, or 1777 and 0666 for
// every user when the installation has no group.
CFolderRule FolderRuleFor(EObjectAccess access, mode_t ownFolder = 0755);
CFileRule FileRuleFor(EObjectAccess access, mode_t ownFile = 0600);
