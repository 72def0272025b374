/*
 * Tells where the Windows folder, the system folder and the running program's file are, as strings
 * and in the buffer form of the Windows API. A machine setting wins over the derived folder, and
 * the system folder is built on the Windows one when it has no setting of its own. An empty string
 * carries failure up to the buffer functions, which turn it into 0 and a last error.
 */
#include "platform/files/SystemFolders.h"

#include "platform/base/Errors.h"
#include "platform/files/DriveMap.h"
#include "platform/files/MachineRoot.h"

#include <climits>
#include <cstring>
#include <unistd.h>

namespace
{
UINT CopyOut(const std::string& s, char* buffer, UINT size)
{
    if (s.empty())
    {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    // The NUL counts only in the size asked for: "C:\Windows" has 10 characters, so a size of 11
    // returns 10, and a size of 10 returns 11 and copies nothing.
    if (!buffer || size < s.size() + 1)
        return static_cast<UINT>(s.size() + 1);
    std::memcpy(buffer, s.c_str(), s.size() + 1);
    return static_cast<UINT>(s.size());
}
} // namespace

std::string GetWindowsFolder()
{
    std::string w = GetMachineSetting("WindowsFolder");
    if (w.empty())
        w = LinuxPathToWindows(MachinePath("Windows")).value_or(std::string());
    return w;
}

std::string GetSystemFolder()
{
    std::string s = GetMachineSetting("SystemFolder");
    if (s.empty())
    {
        s = GetWindowsFolder();
        if (!s.empty())
            s += "\\system32";
    }
    return s;
}

UINT GetWindowsDirectory(char* buffer, UINT size)
{
    return CopyOut(GetWindowsFolder(), buffer, size);
}

UINT GetSystemDirectory(char* buffer, UINT size)
{
    return CopyOut(GetSystemFolder(), buffer, size);
}

std::string GetModuleLinuxPath()
{
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    return std::string(buf, static_cast<size_t>(n));
}

std::string GetModuleFileNameString()
{
    return ProgramPathToWindows(GetModuleLinuxPath()).value_or(std::string());
}

DWORD GetModuleFileName(char* buffer, DWORD size)
{
    const std::string path = GetModuleFileNameString();
    if (path.empty())
    {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    if (size == 0 || !buffer)
    {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (path.size() + 1 > size)
    {
        // With size 5, "C:\a\b.exe" becomes "C:\a" and the NUL.
        std::memcpy(buffer, path.data(), size - 1);
        buffer[size - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(path.size());
}
