// The files behind the collections: where a path lies, replacing a file safely and
// putting a broken one aside.
#pragma once

#include "platform/base/Types.h"

#include <memory>
#include <optional>
#include <string>

// The Linux file of a collection path: a Windows path through the drive map, an absolute
// Linux path as it is. nullopt with ERROR_PATH_NOT_FOUND for a path on no drive of the
// map (an unknown letter, a relative or UNC path): such a path is never taken as a file
// below the current folder.
std::optional<std::string> CollectionLinuxPath(const std::string& path);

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
// untouched and no temporary file is left. A path on no drive fails with
// ERROR_PATH_NOT_FOUND before anything is written.
BOOL ReplaceFileContents(const std::string& path, const std::string& contents, unsigned mode = 0,
                         SReplaceFailure* failure = nullptr);

// Reads a whole file that must be a regular one: opened without waiting (a FIFO or a device
// in its place never holds the caller) and checked with fstat before anything is read.
// FALSE with the last error: ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND when it is
// missing, ERROR_ACCESS_DENIED when it cannot be opened or is no regular file,
// ERROR_READ_FAULT when reading fails (contents is then empty).
BOOL ReadRegularFile(const std::string& linuxPath, std::string& contents);

// The same into a buffer of the file's size that is not cleared first (a large file is
// read without writing it twice).
struct SFileBytes
{
    std::unique_ptr<char[]> data;
    size_t size = 0;
};
BOOL ReadRegularFile(const std::string& linuxPath, SFileBytes& bytes);

// Renames a file that cannot be read to "<name>.broken-<yyyymmdd-hhmmss>" (with a number
// added when that exists); the new path, or empty when the rename failed.
std::string PutBrokenFileAside(const std::string& path);
