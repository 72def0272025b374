// GetFileAttributesEx: a file's attributes, times and size in the Windows record.
#pragma once

#include "platform/base/Types.h"
#include "platform/files/FileOps.h"

#include <string_view>

// WIN32_FILE_ATTRIBUTE_DATA. Times are UTC.
struct WIN32_FILE_ATTRIBUTE_DATA
{
    DWORD dwFileAttributes = 0;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh = 0;
    DWORD nFileSizeLow = 0;
};

// GetFileAttributesEx (standard information) of a Windows path: the attributes as
// GetFileAttributes gives them, the last access and write times, the size, and as the
// creation time the file's birth time where the file system keeps one, else the older of
// its change and write times. FALSE with the last error (ERROR_FILE_NOT_FOUND,
// ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ...); *data is then unchanged.
BOOL GetFileAttributesEx(std::string_view windowsPath, WIN32_FILE_ATTRIBUTE_DATA* data);
