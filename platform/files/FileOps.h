// File and folder functions on Windows paths with Win32 results.
#pragma once

#include "platform/base/Types.h"

#include <string>
#include <string_view>

constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

// GetFileAttributes: INVALID_FILE_ATTRIBUTES with the last error when the path is missing
// or on no drive.
DWORD GetFileAttributes(std::string_view windowsPath);
// PathFileExists: the file or folder exists.
BOOL PathFileExists(std::string_view windowsPath);
// CreateDirectory: one level; ERROR_ALREADY_EXISTS when it is there, ERROR_PATH_NOT_FOUND
// when its parent is missing.
BOOL CreateDirectory(std::string_view windowsPath);
// DeleteFile of a file.
BOOL DeleteFile(std::string_view windowsPath);
