// The files behind the collections: where a path lies, replacing a file safely and
// putting a broken one aside.
#pragma once

#include "platform/base/Types.h"

#include <string>

// The Linux file of a collection path: a Windows path through the drive map, a Linux
// path as it is.
std::string CollectionLinuxPath(const std::string& path);

// Writes the contents to a temporary file beside the target, flushes it to disk and
// renames it over the target, so that the old file stays whole until the new one is.
// FALSE with the last error when anything fails (the target is then untouched).
BOOL ReplaceFileContents(const std::string& path, const std::string& contents);

// Reads a whole file that must be a regular one: opened without waiting (a FIFO or a device
// in its place never holds the caller) and checked with fstat before anything is read.
// FALSE with the last error: ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND when it is
// missing, ERROR_ACCESS_DENIED when it cannot be opened or is no regular file,
// ERROR_READ_FAULT when reading fails (contents is then empty).
BOOL ReadRegularFile(const std::string& linuxPath, std::string& contents);

// Renames a file that cannot be read to "<name>.broken-<yyyymmdd-hhmmss>" (with a number
// added when that exists); the new path, or empty when the rename failed.
std::string PutBrokenFileAside(const std::string& path);
