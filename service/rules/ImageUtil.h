// Image checksums and paths of program files, read with the desktop user's identity where
// a path lies on a drive only that user sees.
#pragma once

#include "platform/base/Types.h"
#include "platform/process/ShellUser.h"

#include <optional>
#include <string_view>

// Results of GetCheckSum besides 0.
constexpr DWORD CHECKSUM_ERROR_OPEN_FAILED = 110; // the file cannot be opened
constexpr DWORD CHECKSUM_ERROR_FAILED = 23;       // mapping, view or name conversion failed

// Access rights of a token; kept for the callers' sake (the identity carries no rights).
constexpr DWORD TOKEN_DUPLICATE = 0x0002;
constexpr DWORD TOKEN_QUERY = 0x0008;

// The checksum of a program file (Windows path) as the image checksum routine computes
// it: 0, CHECKSUM_ERROR_OPEN_FAILED or CHECKSUM_ERROR_FAILED.
DWORD GetCheckSum(const char* path, DWORD* checksum);

// GetLongPathName of a wide path into a wide buffer (size in characters, NUL included):
// the length written, the size needed when the buffer is too small, 0 with the last error
// when the path does not exist. Log lines about the user's identity only with log TRUE.
DWORD GetLongPath(const char16_t* path, char16_t* buffer, DWORD size, BOOL log);

// A path on a drive letter that is not a fixed disk of the service's view (or on a drive
// it does not see, a lower-case letter or Z:) needs the desktop user's identity. UNC and
// other paths do not.
BOOL NeedsUserIdentity(std::string_view path);
BOOL NeedsUserIdentity(std::u16string_view path);

// The identity of the user who owns the desktop shell, or none.
std::optional<CShellUser> GetShellUserToken(DWORD desiredAccess);
