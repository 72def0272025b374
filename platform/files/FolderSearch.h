// Searching a folder as FindFirstFile/FindNextFile do over "<folder>\*.*": the entries of a
// folder with their Windows names and attributes, and the folder's identity on its file
// system, so that a walk over a tree can tell a folder it has seen already.
//
// Windows names: most Linux programs have no extension, while Windows names every program
// file "*.exe". A regular file without extension (no dot in its name) that the kernel would
// run - an exec bit set and an ELF image or a "#!" script inside - answers to the name with
// ".exe" added, as the process table names a running program. WindowsPathToLinux takes that
// ".exe" off again.
#pragma once

#include "platform/base/Types.h"
#include "platform/files/FileOps.h"

#include <string>
#include <string_view>
#include <sys/types.h>

constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;

struct CFolderEntry
{
    std::string name;     // the Windows name (see above)
    DWORD attributes = 0; // FILE_ATTRIBUTE_*; a symbolic link is a reparse point
    bool IsFolder() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
    bool IsLink() const { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
};

// The identity of a folder on its file system (device and inode).
struct CFolderIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const CFolderIdentity&) const = default;
};

class CFolderSearch
{
  public:
    CFolderSearch() = default;
    ~CFolderSearch() { Close(); }
    CFolderSearch(const CFolderSearch&) = delete;
    CFolderSearch& operator=(const CFolderSearch&) = delete;

    // Opens the search of a folder (a Windows path; a trailing backslash is allowed). A
    // folder that is a symbolic link is opened only with followLinks. FALSE with the last
    // error: ERROR_PATH_NOT_FOUND for a missing folder or one on no drive, ERROR_DIRECTORY
    // for a file or (without followLinks) a link, ERROR_ACCESS_DENIED.
    BOOL Open(std::string_view windowsFolder, bool followLinks = true);
    void Close();
    const CFolderIdentity& Identity() const { return m_identity; }

    // The next entry other than "." and "..", in the order of the file system. A link's
    // attributes are those of the link itself unless followLinks: then a link to a folder
    // is a folder too (with the reparse-point bit). FALSE at the end (ERROR_NO_MORE_FILES)
    // or on a read error (its code).
    BOOL Next(CFolderEntry& entry, bool followLinks = false);

  private:
    // Whether the regular file `name` of the open folder is a program the kernel would run.
    bool IsProgram(const char* name) const;

    void* m_dir = nullptr; // DIR*
    CFolderIdentity m_identity;
};
