/*
 * Rewrites one kernel path in place as a drive-letter or UNC path. NormalizeNtPath takes one
 * branch by the prefix, compared with case: it puts in the Windows folder, which is cached per
 * machine root under a mutex, cuts the prefix off, or searches the drive letters for the device
 * the path starts with. The result is not examined again for a second prefix, and a local device
 * path that no drive covers is left as it was.
 */
#include "common/model/NtPath.h"

#include "common/log/Log.h"
#include "platform/base/Errors.h"
#include "platform/files/DriveMap.h"
#include "platform/files/MachineRoot.h"
#include "platform/files/SystemFolders.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace
{
constexpr const char kSystemRoot[] = "\\SystemRoot\\";
constexpr const char kDosDevices[] = "\\??\\";
constexpr const char kDevice[] = "\\Device\\";
constexpr const char kRedirector[] = "LanmanRedirector";
// "\Device\LanmanRedirector\"
constexpr size_t kRedirectorPrefix = 25;
// A redirector device name is "\Device\LanmanRedirector\;X:<logon>\server\share": the drive
// letter is its 27th character and the share path starts at its 31st.
constexpr size_t kRedirectorLetter = 26;
constexpr size_t kRedirectorShare = 30;

bool StartsWith(const std::string& text, size_t at, const char* prefix)
{
    size_t n = std::strlen(prefix);
    return text.size() >= at + n && text.compare(at, n, prefix) == 0;
}

// The device name covers the path up to a separator: "\Device\HarddiskVolume1" must not
// claim "\Device\HarddiskVolume10\a.exe".
bool CoversPath(const std::string& path, size_t at, const std::string& prefix)
{
    if (prefix.empty() || path.compare(at, prefix.size(), prefix) != 0)
        return false;
    size_t end = at + prefix.size();
    return end == path.size() || path[end] == '\\';
}

std::string Rest(const std::string& path, size_t from)
{
    // Callers add 1 to skip the separator, so for a path that is just the device name the index
    // lies one past its length, where substr would throw.
    return from < path.size() ? path.substr(from) : std::string();
}

// The Windows folder with a trailing backslash, asked for once per machine root; empty
// when it cannot be had.
std::string WindowsFolder()
{
    static std::mutex cs;
    static std::string root;
    static std::string folder;
    std::lock_guard<std::mutex> lock(cs);
    std::string current = GetMachineRoot();
    // A failed query below returns before the cache is written, so the next call asks again.
    if (folder.empty() || root != current)
    {
        char buffer[MAX_PATH + 1] = {};
        UINT n = GetWindowsDirectory(buffer, sizeof buffer);
        // On success n excludes the ending null; a larger n is the size the call would have
        // needed.
        if (n < 1 || n > MAX_PATH)
            return std::string();
        folder.assign(buffer, n);
        if (folder.back() != '\\')
            folder += '\\';
        root = current;
    }
    return folder;
}

void MapDevicePath(std::string& path)
{
    char drives[MAX_PATH] = {};
    DWORD n = GetLogicalDriveStrings(sizeof drives, drives);
    if (n >= sizeof drives)
    {
        std::fputs("Buffer too small.\n", stdout);
        return;
    }
    const bool network = StartsWith(path, std::strlen(kDevice), kRedirector);
    // The list is a run of null-ended roots such as "C:\", closed by an empty one.
    for (const char* root = drives; root < drives + n && *root; root += std::strlen(root) + 1)
    {
        UINT type = GetDriveType(root);
        if (type == DRIVE_UNKNOWN || type == DRIVE_NO_ROOT_DIR)
            continue;
        // QueryDosDevice wants "C:" without the backslash of the root.
        char name[3] = {root[0], root[1], 0};
        char target[1024] = {};
        if (QueryDosDevice(name, target, sizeof target) == 0)
        {
            LogError(__FILE__, __LINE__, "QueryDosDevice failed. error=%lu, drive=%s",
                     static_cast<unsigned long>(GetLastError()), root);
            continue;
        }
        // The call may list several mappings; the string stops at the first null and so holds the
        // current one.
        std::string device(target);
        if (!network)
        {
            if (CoversPath(path, 0, device))
            {
                // The root brings its own backslash, so one more character is skipped: with C: on
                // "\Device\HarddiskVolume1" (23 characters), "\Device\HarddiskVolume1\a.exe" goes
                // on at index 24 and gives "C:\a.exe".
                path = std::string(root) + Rest(path, device.size() + 1);
                return;
            }
            continue;
        }
        if (!StartsWith(device, std::strlen(kDevice), kRedirector) ||
            device.size() <= kRedirectorShare)
            continue;
        std::string share = device.substr(kRedirectorShare);
        if (CoversPath(path, kRedirectorPrefix, share))
        {
            path = std::string(1, device[kRedirectorLetter]) + ":\\" +
                   Rest(path, kRedirectorPrefix + share.size() + 1);
            return;
        }
    }
    // No mapped letter matched: "\Device\LanmanRedirector\server\share\a.txt" becomes
    // "\\server\share\a.txt".
    if (network)
        path = "\\\\" + Rest(path, kRedirectorPrefix);
}
} // namespace

void NormalizeNtPath(std::string& path)
{
    if (StartsWith(path, 0, kSystemRoot))
    {
        std::string folder = WindowsFolder();
        if (!folder.empty())
            path = folder + path.substr(std::strlen(kSystemRoot));
    }
    else if (StartsWith(path, 0, kDosDevices))
        path.erase(0, std::strlen(kDosDevices));
    else if (StartsWith(path, 0, kDevice))
        MapDevicePath(path);
}
