// The files behind the collections: where a path lies, replacing a file safely and
// putting a broken one aside.
#pragma once

#include "platform/base/Types.h"

#include <string>

// The Linux file of a collection path: a Windows path through the drive map, a Linux
// path as it is.
std::string CollectionLinuxPath(const std::string& path);

// How a replacement failed: whether the temporary file was made (else it could not be
// created), and the errno of the step that failed.
struct SReplaceFailure
{
    bool tempMade = false;
    int err = 0;
};

// The one way every store of the system writes its file: the contents go to a temporary
// file beside the target (of the given mode from the start; 0: the old file's mode, 0644
// for a new file), which is flushed to disk and renamed over the target, and then the
// folder is flushed, so that the old file stays whole until the new one is. FALSE with
// the last error (and *failure when given) when anything fails; the target is then
// untouched and no temporary file is left.
BOOL ReplaceFileContents(const std::string& path, const std::string& contents, unsigned mode = 0,
                         SReplaceFailure* failure = nullptr);

// Renames a file that cannot be read to "<name>.broken-<yyyymmdd-hhmmss>" (with a number
// added when that exists); the new path, or empty when the rename failed.
std::string PutBrokenFileAside(const std::string& path);
