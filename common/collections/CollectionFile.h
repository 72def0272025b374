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

// Renames a file that cannot be read to "<name>.broken-<yyyymmdd-hhmmss>" (with a number
// added when that exists); the new path, or empty when the rename failed.
std::string PutBrokenFileAside(const std::string& path);
