// GetBinaryType: whether a file is a program image the system can load, and of which kind.
#pragma once

#include "platform/base/Types.h"

#include <string_view>

constexpr DWORD SCS_32BIT_BINARY = 0;
constexpr DWORD SCS_64BIT_BINARY = 6;

// GetBinaryType of a Windows path: TRUE for a PE image (PE32 or PE32+) and for an ELF
// image (32- or 64-bit class), with its kind in *type. FALSE with the last error for any
// other file (ERROR_BAD_EXE_FORMAT) or one that cannot be read.
BOOL GetBinaryType(std::string_view windowsPath, DWORD* type);
