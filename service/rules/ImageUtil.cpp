#include "service/rules/ImageUtil.h"

#include "common/log/Log.h"
#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/crypto/ImageChecksum.h"
#include "platform/files/DriveMap.h"
#include "platform/files/FileOps.h"

#include <string>

namespace
{
// Impersonates the shell user around a file access when the path needs it; failures are
// logged (when asked) and the access goes on under the service's own identity.
class CUserFileAccess
{
  public:
    CUserFileAccess(std::string_view path, BOOL log, const char* noTokenFormat)
    {
        if (!NeedsUserIdentity(path))
            return;
        auto user = GetShellUserToken(TOKEN_QUERY | TOKEN_DUPLICATE);
        if (!user)
        {
            if (log)
                LogWarning(__FILE__, __LINE__, noTokenFormat, std::string(path).c_str());
            return;
        }
        if (!m_impersonation.Impersonate(*user) && log)
            LogError(__FILE__, __LINE__, "Failed to impersonate logged on user. error=%lu",
                     static_cast<unsigned long>(GetLastError()));
    }

  private:
    CImpersonation m_impersonation; // reverted when the access ends
};
} // namespace

std::optional<CShellUser> GetShellUserToken(DWORD desiredAccess)
{
    (void)desiredAccess;
    return FindShellUser();
}

BOOL NeedsUserIdentity(std::string_view path)
{
    if (path.size() < 2 || path[1] != ':')
        return FALSE;
    const char letter = path[0];
    // Only upper-case A to Y count as drives of the service's own view.
    if (letter < 'A' || letter > 'Y')
        return TRUE;
    const auto drive = FindDrive(letter);
    if (!drive)
        return TRUE;
    const char root[] = {letter, ':', '\\', '\0'};
    return GetDriveType(root) != DRIVE_FIXED;
}

BOOL NeedsUserIdentity(std::u16string_view path)
{
    return NeedsUserIdentity(Utf16ToUtf8(path.substr(0, 2)));
}

DWORD GetCheckSum(const char* path, DWORD* checksum)
{
    const std::string name = path ? path : "";
    DWORD headerSum = 0;
    DWORD ret = 0;
    DWORD error = 0;
    {
        CUserFileAccess access(name, TRUE, "Failed to get user token! path=%s");
        ret = MapFileAndCheckSum(name.c_str(), &headerSum, checksum);
        error = GetLastError();
    }
    if (ret == CHECKSUM_SUCCESS)
        return 0;
    // Logged as the service again: the user may not write the day's log.
    LogError(__FILE__, __LINE__, "MapFileAndCheckSum failed. ret=%lu, error=%lu, image='%s'",
             static_cast<unsigned long>(ret), static_cast<unsigned long>(error), name.c_str());
    SetLastError(error);
    return ret == CHECKSUM_OPEN_FAILURE ? CHECKSUM_ERROR_OPEN_FAILED : CHECKSUM_ERROR_FAILED;
}

DWORD GetLongPath(const char16_t* path, char16_t* buffer, DWORD size, BOOL log)
{
    if (!path)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::u16string wide(path);
    const std::string narrow = Utf16ToUtf8(wide);
    CUserFileAccess access(narrow, log, "Failed to get user token! path=%s");
    // Linux names have no short forms: the long name of an existing path is the path.
    if (GetFileAttributes(narrow) == INVALID_FILE_ATTRIBUTES)
        return 0;
    const DWORD needed = static_cast<DWORD>(wide.size()) + 1;
    if (!buffer || size < needed)
        return needed;
    std::copy(wide.begin(), wide.end(), buffer);
    buffer[wide.size()] = u'\0';
    return needed - 1;
}
