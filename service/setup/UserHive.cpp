#include "service/setup/UserHive.h"

#include "common/log/Log.h"
#include "common/util/RegValue.h"
#include "platform/base/Errors.h"
#include "platform/files/DriveMap.h"
#include "platform/files/Environment.h"
#include "platform/files/FileOps.h"
#include "platform/process/Accounts.h"
#include "platform/registry/Registry.h"
#include "service/rules/ImageUtil.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr DWORD PROFILE_NAME_CHARS = 128;
constexpr DWORD PROFILE_PATH_BYTES = 260;

// Copies what fd holds into a new file of mode 0600; FALSE with the last error.
BOOL CopyInto(int from, const std::string& to)
{
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0)
    {
        SetLastError(Win32ErrorFromErrno(errno));
        return FALSE;
    }
    char buffer[64 * 1024];
    BOOL ok = TRUE;
    for (;;)
    {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0 || ::write(out, buffer, static_cast<size_t>(n)) != n)
        {
            SetLastError(Win32ErrorFromErrno(errno ? errno : EIO));
            ok = FALSE;
            break;
        }
    }
    if (::close(out) != 0 && ok)
    {
        SetLastError(Win32ErrorFromErrno(errno));
        ok = FALSE;
    }
    return ok;
}
} // namespace

BOOL GetCurrentUserSID(const CShellUser& token, std::string& sid)
{
    sid = GetUserSid(token.uid);
    return sid.empty() ? FALSE : TRUE;
}

BOOL GetUserHivePath(const CShellUser& token, std::string& sid, std::string& hiveFile)
{
    if (!GetCurrentUserSID(token, sid))
    {
        LogError(nullptr, 0, "GetCurrentUserSID failed.");
        return FALSE;
    }
    CRegKey list;
    if (list.Open(HKEY_LOCAL_MACHINE, PROFILE_LIST_KEY, KEY_READ) != ERROR_SUCCESS)
        return FALSE;
    for (DWORD i = 0;; ++i)
    {
        char name[PROFILE_NAME_CHARS];
        DWORD cch = PROFILE_NAME_CHARS;
        const LONG rc = RegEnumKeyEx(list, i, name, &cch);
        if (rc == ERROR_MORE_DATA)
            continue; // no SID is that long
        if (rc != ERROR_SUCCESS)
            return FALSE;
        if (sid != name)
            continue;
        CRegKey profile;
        DWORD type = 0;
        std::string data;
        if (profile.Open(list, name, KEY_READ) != ERROR_SUCCESS ||
            QueryRegValue(profile, PROFILE_IMAGE_PATH_VALUE, type, data, PROFILE_PATH_BYTES) !=
                ERROR_SUCCESS)
            continue;
        const std::string image = RegDataToText(data);
        std::string path = ExpandEnvironmentStrings(image);
        if (path.size() >= PROFILE_PATH_BYTES)
        {
            LogError(__FILE__, __LINE__, "ExpandEnvironmentStrings failed! error=%lu, path=%s",
                     static_cast<unsigned long>(ERROR_INSUFFICIENT_BUFFER), image.c_str());
            path = image;
        }
        const DWORD attributes = GetFileAttributes(path);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            path += std::string("\\") + PROFILE_HIVE_FILE;
        hiveFile = path;
        return TRUE;
    }
}

BOOL CUserHiveScope::CopyUserFile(const CShellUser& user, const std::string& linuxFile,
                                  std::string& copy)
{
    int fd = -1;
    {
        // The user's own rights decide what may be read; a link is not followed.
        CImpersonation as;
        if (!as.Impersonate(user))
            return FALSE;
        fd = ::open(linuxFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            SetLastError(Win32ErrorFromErrno(errno));
    }
    if (fd < 0)
        return FALSE;
    struct stat st
    {
    };
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::string folder = (std::filesystem::temp_directory_path() / "qvhive.XXXXXX").string();
    if (!mkdtemp(folder.data()))
    {
        SetLastError(Win32ErrorFromErrno(errno));
        ::close(fd);
        return FALSE;
    }
    m_copyFolder = folder;
    copy = folder + "/" + PROFILE_HIVE_FILE;
    const BOOL ok = CopyInto(fd, copy);
    ::close(fd);
    return ok;
}

BOOL CUserHiveScope::Open()
{
    Release();
    const auto user = GetShellUserToken(TOKEN_QUERY);
    if (!user)
        return FALSE;
    if (!GetCurrentUserSID(*user, m_sid))
    {
        LogError(nullptr, 0, "GetCurrentUserSID failed.");
        return FALSE;
    }
    CRegKey present;
    if (present.Open(HKEY_USERS, m_sid, KEY_READ) == ERROR_SUCCESS)
        return TRUE;
    std::string hiveFile;
    if (!GetUserHivePath(*user, m_sid, hiveFile))
        return FALSE;
    const auto linuxFile = WindowsPathToLinux(hiveFile);
    std::string copy;
    if (!linuxFile || !CopyUserFile(*user, *linuxFile, copy))
    {
        const DWORD error = linuxFile ? GetLastError() : ERROR_PATH_NOT_FOUND;
        LogError(__FILE__, __LINE__, "RegLoadKey failed! ret=%lu",
                 static_cast<unsigned long>(error));
        Release();
        return FALSE;
    }
    const LONG rc = RegLoadKey(HKEY_USERS, m_sid, copy);
    if (rc == ERROR_SUCCESS)
    {
        m_mounted = true;
        return TRUE;
    }
    // Loaded meanwhile (the user has logged on): used as it is.
    Release();
    if (rc == ERROR_ALREADY_EXISTS || rc == ERROR_SHARING_VIOLATION)
        return TRUE;
    LogError(__FILE__, __LINE__, "RegLoadKey failed! ret=%lu", static_cast<unsigned long>(rc));
    return FALSE;
}

void CUserHiveScope::Release()
{
    if (m_mounted)
    {
        const LONG rc = RegUnLoadKey(HKEY_USERS, m_sid);
        if (rc != ERROR_SUCCESS)
            LogError(__FILE__, __LINE__, "RegUnLoadKey failed! ret=%lu",
                     static_cast<unsigned long>(rc));
        m_mounted = false;
    }
    if (!m_copyFolder.empty())
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_copyFolder, ignored);
        m_copyFolder.clear();
    }
}
