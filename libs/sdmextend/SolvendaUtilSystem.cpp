// Version probes, the product key's options and the small registry functions.
#include "libs/brennuk/SDMLog.h"
#include "libs/sdmextend/SDMBrowser.h"
#include "libs/sdmextend/SDMPrivleges.h"
#include "libs/sdmextend/SdmFrame.h"
#include "libs/sdmextend/SolvendaUtil.h"
#include "platform/base/Errors.h"
#include "platform/files/DriveMap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <sys/utsname.h>
#include <unistd.h>

namespace
{
// The layer is an NT-family system; its version is the kernel's release.
bool KernelVersion(unsigned& major, unsigned& minor, unsigned& build)
{
    utsname u{};
    major = minor = build = 0;
    // Two numbers are enough. A release of "5.10-rc1" yields 5 and 10, and the build keeps the 0
    // set above.
    return uname(&u) == 0 && std::sscanf(u.release, "%u.%u.%u", &major, &minor, &build) >= 2;
}

bool ReadString(HKEY root, const std::string& path, const char* name, std::string& value,
                REGSAM sam = KEY_READ)
{
    CRegKey key;
    return key.Open(root, path, sam) == ERROR_SUCCESS &&
           key.QueryStringValue(name, value) == ERROR_SUCCESS;
}

bool ReadDword(HKEY root, const std::string& path, const char* name, DWORD& value)
{
    CRegKey key;
    return key.Open(root, path, KEY_READ) == ERROR_SUCCESS &&
           key.QueryDWORDValue(name, value) == ERROR_SUCCESS;
}

// Guards the writing of the two static buffers below. Their addresses are returned to callers, who
// read them after the lock is gone, so a caller must copy the text before the next call overwrites
// it.
std::mutex g_buffersLock;
char g_errorText[1024];
char g_applicationPath[MAX_PATH];
} // namespace

int CSolvendaUtil::GetWindowsVersion()
{
    unsigned major, minor, build;
    // The numbers themselves don't matter here: a readable version gives 4, a failed query 0.
    return KernelVersion(major, minor, build) ? 4 : 0;
}

int CSolvendaUtil::GetWindowsVersionEx()
{
    unsigned major, minor, build;
    // Later than every system these codes name one by one.
    return KernelVersion(major, minor, build) ? 6 : 0;
}

BOOL CSolvendaUtil::IsXP()
{
    return 0;
}

BOOL CSolvendaUtil::IsXPHomeEdition()
{
    return 0;
}

int CSolvendaUtil::GetWindows95Version()
{
    return 0; // only for code 3, which this system never is
}

BOOL CSolvendaUtil::GetSystemInformation(std::string& a, std::string& b, std::string& text)
{
    // The first two texts are handed back empty; only the third carries information. Its blanks
    // are written as %20, so kernel 5.10.3 gives "WinNT%205.10%20(3)". The result is 1 even when
    // the text is "Unknown".
    a.clear();
    b.clear();
    unsigned major, minor, build;
    if (!KernelVersion(major, minor, build))
        text = "Unknown";
    else
        text = SdmFormat("WinNT%%20%u.%u%%20(%u)", major, minor, build);
    return 1;
}

int CSolvendaUtil::GetOutlookExpressVersion()
{
    std::string current;
    if (!ReadString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Outlook Express\\Version Info",
                    "Current", current))
        return 0;
    if (current.size() > 127)
        current.resize(127);
    // Only the part before the first comma counts: "6,0,2800" gives 6. A text without a comma
    // gives 0, and so does one whose first comma lies beyond the 127 characters kept.
    const size_t comma = current.find(',');
    return comma == std::string::npos ? 0 : std::atoi(current.substr(0, comma).c_str());
}

int CSolvendaUtil::GetOutlookVersion()
{
    std::string curVer;
    int version = 0;
    // The null name reads the key's default value. "Outlook.Application.11" gives 11; a text
    // without a number at that place gives 0.
    if (ReadString(HKEY_CLASSES_ROOT, "Outlook.Application\\CurVer", nullptr, curVer) &&
        std::sscanf(curVer.c_str(), "Outlook.Application.%d", &version) == 1)
        return version;
    return 0;
}

int CSolvendaUtil::GetOutlookInstallType(int version)
{
    // 0 asks for the installed version. If none is found it stays 0 and ends in the default case,
    // which answers 9.
    if (version == 0)
        version = GetOutlookVersion();
    DWORD support = 0;
    switch (version)
    {
    // Versions 8 and 9 both return the stored number, but differ when it is missing: 8 then
    // answers 0, and 9 answers 9.
    case 8:
        return ReadDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Office\\8.0\\Outlook\\Setup",
                         "MailSupport", support)
                   ? static_cast<int>(support)
                   : 0;
    case 9:
        return ReadDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Office\\9.0\\Outlook\\Setup",
                         "MailSupport", support)
                   ? static_cast<int>(support)
                   : 9;
    // These two versions answer 0 without reading the registry.
    case 10:
    case 11:
        return 0;
    default:
        return 9;
    }
}

DWORD CSolvendaUtil::GetDllVersion(const char* file)
{
    const auto path = file ? WindowsPathToLinux(file) : std::nullopt;
    if (!path)
        return 0;
    // Resolving all symbols now makes a library with missing ones fail here instead of during the
    // call. Loading it also runs its initialisers.
    void* library = dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return 0;
    using GetVersion = long (*)(SDM_DLLVERSIONINFO*);
    const auto get = reinterpret_cast<GetVersion>(dlsym(library, "DllGetVersion"));
    DWORD result = 0;
    SDM_DLLVERSIONINFO info{};
    // The callee reads this size to learn which layout of the structure it may fill, so it must be
    // set before the call.
    info.cbSize = sizeof info;
    if (get && get(&info) == 0)
        result = (info.dwMajorVersion << 16) | (info.dwMinorVersion & 0xFFFF);
    // The function pointer leads into the library, so closing has to wait until the call is done.
    dlclose(library);
    return result;
}

BOOL CSolvendaUtil::IsNovellInstalled_NTx()
{
    for (const char* path : {"SYSTEM\\CurrentControlSet\\Services\\NETWAREWORKSTATION",
                             "SYSTEM\\CurrentControlSet\\Services\\NWCWORKSTATION"})
    {
        CRegKey key;
        // The key's presence is enough for either service; whether the service runs is not tested.
        if (key.Open(HKEY_LOCAL_MACHINE, path, KEY_READ) == ERROR_SUCCESS)
            return 1;
    }
    return 0;
}

const char* CSolvendaUtil::GetError(DWORD code)
{
    std::lock_guard lock(g_buffersLock);
    // The text goes through "%s" because it may contain percent signs of its own. Anything beyond
    // 1023 characters is cut.
    std::snprintf(g_errorText, sizeof g_errorText, "%s", GetErrorText(code).c_str());
    return g_errorText;
}

BOOL CSolvendaUtil::GetSdmOption(const char* name, DWORD& value)
{
    CRegKey key;
    // The size goes in as the room available, so a longer value fails instead of overrunning the
    // number. The caller's value changes only on success, which lets it hold a default beforehand.
    DWORD type = 0, data = 0, size = sizeof data;
    if (key.Open(HKEY_LOCAL_MACHINE, SDM_PRODUCT_KEY, KEY_READ) != ERROR_SUCCESS ||
        RegQueryValueEx(key, name, &type, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
        return 0;
    value = data;
    return 1;
}

BOOL CSolvendaUtil::GetSdmOption(const char* name, std::string& value)
{
    CRegKey key;
    std::string text;
    if (key.Open(HKEY_LOCAL_MACHINE, SDM_PRODUCT_KEY, KEY_READ) != ERROR_SUCCESS ||
        key.QueryStringValue(name, text) != ERROR_SUCCESS)
    {
        value.clear();
        return 0;
    }
    // The cut comes before the escapes are replaced, so the limit applies to the stored text. A
    // pair split by the cut leaves its backslash as it is.
    if (text.size() > 511)
        text.resize(511);
    value.clear();
    for (size_t i = 0; i < text.size(); ++i)
    {
        // A backslash followed by n becomes one line break, so the four characters a, backslash,
        // n, b turn into three. Other backslashes stay, including one at the very end, where the
        // length test prevents reading past the text.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n')
        {
            value += '\n';
            ++i;
        }
        else
            value += text[i];
    }
    return 1;
}

BOOL CSolvendaUtil::GetApplicationPath(DWORD length, char* buffer)
{
    return CSDMLog::GetAppPath(length, buffer);
}

const char* CSolvendaUtil::GetApplicationPath()
{
    std::lock_guard lock(g_buffersLock);
    // This overload doesn't take the lock. It must stay that way, as the mutex is not recursive
    // and is already held here.
    if (!GetApplicationPath(sizeof g_applicationPath, g_applicationPath))
        return nullptr;
    return g_applicationPath;
}

const char* CSolvendaUtil::GetApplicationName()
{
    return SDM_APPLICATION_NAME;
}

void CSolvendaUtil::GetApplicationName(std::string& name)
{
    // A missing title and an empty one both fall back to the built-in name, so the caller never
    // gets an empty title from the registry.
    if (!ReadString(HKEY_LOCAL_MACHINE, std::string(SDM_PRODUCT_KEY) + "\\Options",
                    "APP_TITLE_NAME", name) ||
        name.empty())
        name = SDM_APPLICATION_NAME;
    if (name.size() > 100)
        name.resize(100);
}

BOOL CSolvendaUtil::IsUserDeniedAdmin()
{
    char sid[128];
    // Without a SID there is no key to look up, and the user counts as not denied. The same holds
    // for a missing value or one other than 1.
    if (!CSDMPrivleges::GetCurrentUserSID(sid, sizeof sid))
        return 0;
    DWORD deny = 0;
    return ReadDword(HKEY_LOCAL_MACHINE, std::string(SDM_USER_PRIV_KEY) + "\\" + sid, "DenyAdmin",
                     deny) &&
                   deny == 1
               ? 1
               : 0;
}

BOOL CSolvendaUtil::IsWorkgroupIncludedOnTab(const char* configuration)
{
    // The name becomes one level of a registry path; a backslash in it would lead to a deeper key,
    // so it is refused.
    if (!configuration || !*configuration || std::strchr(configuration, '\\'))
        return 0;
    std::string profile;
    // The lookup takes two steps: the configuration names a profile, and that profile's own Type
    // must be 2. The stored profile name gets the same backslash test, because it becomes part of
    // the second path.
    if (!ReadString(HKEY_LOCAL_MACHINE,
                    std::string(SDM_PRODUCT_KEY) + "\\Configurations\\" + configuration,
                    "DOMAINWKG", profile) ||
        profile.empty() || profile == "<Not Included>" || profile.find('\\') != std::string::npos)
        return 0;
    if (profile.size() > 127)
        profile.resize(127);
    DWORD type = 0;
    return ReadDword(HKEY_LOCAL_MACHINE, std::string(SDM_PRODUCT_KEY) + "\\DOMAINWKG\\" + profile,
                     "Type", type) &&
                   type == 2
               ? 1
               : 0;
}

void CSolvendaUtil::LaunchHelpSection(const char* section)
{
    char path[MAX_PATH];
    GetApplicationPath(sizeof path, path);
    std::string application = path;
    if (application.size() > 504)
        application.resize(504);
    // The Doc folder lies beside the application folder, so the path climbs one level first.
    const std::string url = "file://" + application + "\\..\\Doc\\sdmgr.html";
    CSDMBrowser::ShowPage(url.c_str(), section);
}

BOOL CSolvendaUtil::GetRegValue(HKEY root, const char* path, const char* name, BYTE* buffer,
                                DWORD size)
{
    return CSDMPrivleges::GetRegValue(root, path, name, buffer, size);
}

BOOL CSolvendaUtil::SetRegValue(HKEY root, const char* path, const char* name, const BYTE* data,
                                DWORD size, DWORD type)
{
    CRegKey key;
    // The key is created if it doesn't exist, so a value can be written below a path that is new.
    if (!path || key.Create(root, path, KEY_ALL_ACCESS) != ERROR_SUCCESS)
        return 0;
    return RegSetValueEx(key, name, type, data, size) == ERROR_SUCCESS ? 1 : 0;
}

BOOL CSolvendaUtil::RegCopyValue(HKEY source, HKEY destination, const char* name)
{
    // Values of up to 128 bytes are copied with their type. A longer one fails in the query, and
    // the destination is left untouched.
    BYTE data[128];
    DWORD size = sizeof data, type = 0;
    if (RegQueryValueEx(source, name, &type, data, &size) != ERROR_SUCCESS)
        return 0;
    RegSetValueEx(destination, name, type, data, size);
    return 1;
}
