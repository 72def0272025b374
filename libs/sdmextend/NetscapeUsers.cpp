// Where Netscape keeps its users and their preference folders.
#include "libs/sdmextend/ProxyCmp.h"

#include "libs/brennuk/SDMLog.h"
#include "libs/sdmextend/SDMBrowser.h"
#include "libs/sdmextend/SdmLog.h"
#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/files/DriveMap.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>

namespace
{
// Finds the current Netscape user, that user's preference folder and the list of known users, from
// registry keys and from the text of Mozilla's registry.dat. A capture runs from CaptureNsProxy
// through CaptureNsUserProxy to a folder lookup that tries registry.dat before the machine-wide
// Users key. What it finds stays in m_strNsUser and m_strNsPrefsFile. LoadNS serves the other
// direction: it reads the Netscape values of a saved profile into the caller's variables and
// touches no members.
constexpr const char* NS45_USERS = "SOFTWARE\\Netscape\\Netscape Navigator\\Users";
constexpr const char* NS47_USERS = "SOFTWARE\\Netscape\\Netscape Navigator\\biff\\Users";
constexpr const char* NS_BIFF = "SOFTWARE\\Netscape\\Netscape Navigator\\biff";
constexpr const char* SHELL_FOLDERS =
    "SOFTWARE\\microsoft\\windows\\currentversion\\explorer\\Shell Folders";

// The cut imitates a buffer of size bytes including its terminator: with size 128, a text of 200
// characters comes back as 127. Size must be at least 1, because size - 1 would wrap round at 0.
bool ReadText(HKEY root, const std::string& path, const char* name, std::string& text, size_t size)
{
    CRegKey key;
    if (key.Open(root, path, KEY_READ) != ERROR_SUCCESS ||
        key.QueryStringValue(name, text) != ERROR_SUCCESS)
        return false;
    if (text.size() >= size)
        text.resize(size - 1);
    return true;
}

// Appends to names and keeps what is already there. A key that opens but has no subkeys counts as
// false, so that GetNsUserProfiles moves on to its next source.
bool Subkeys(HKEY root, const char* path, std::vector<std::string>& names)
{
    CRegKey key;
    if (key.Open(root, path, KEY_READ) != ERROR_SUCCESS)
        return false;
    std::vector<std::string> found;
    key.EnumSubKeys(found);
    names.insert(names.end(), found.begin(), found.end());
    return !found.empty();
}

// The profile folders a "registry.dat" records: after each word "directory" the text up to
// and including the next ".slt", bytes below 30 passed over.
bool ReadProfileFolders(const std::string& file, std::vector<std::string>& folders)
{
    const auto path = WindowsPathToLinux(file);
    if (!path)
        return false;
    std::ifstream in(*path, std::ios::binary);
    if (!in)
        return false;
    static const std::string WORD = "directory";
    static const std::string END = ".slt";
    std::string recent, folder;
    bool collecting = false;
    char c;
    while (in.get(c))
    {
        // Without the cast, a signed char would make bytes from 0x80 up negative, and letters of a
        // folder name outside ASCII would be dropped here.
        if (static_cast<unsigned char>(c) < 30)
            continue;
        if (collecting)
        {
            folder += c;
            // Compares only the last four characters, without case, so ".SLT" ends a folder too. A
            // folder still open at the end of the file is not added.
            if (folder.size() >= END.size() &&
                EqualNoCase(folder.substr(folder.size() - END.size()), END))
            {
                folders.push_back(folder);
                folder.clear();
                collecting = false;
            }
            continue;
        }
        // A sliding window of the last nine characters, the length of "directory". The word is
        // thus found at any offset without holding the file in memory, but only in lower case.
        recent += c;
        if (recent.size() > WORD.size())
            recent.erase(0, recent.size() - WORD.size());
        if (recent == WORD)
        {
            collecting = true;
            recent.clear();
        }
    }
    return true;
}
} // namespace

// The per-user biff key is asked before the machine-wide Users key. Both members are emptied
// first, so with no user found they stay empty. The user name is kept even when no preferences can
// be read for it; only m_strNsPrefsFile then remains empty.
void CProxyCmp::CaptureNsProxy()
{
    m_strNsUser.clear();
    m_strNsPrefsFile.clear();
    std::string user;
    if (CSDMBrowser::GetNSVersion() >= 4 &&
        (GetNSCurrentUser(HKEY_CURRENT_USER, NS_BIFF, 128, user) ||
         GetNSCurrentUser(HKEY_LOCAL_MACHINE, NS45_USERS, 128, user)))
    {
        m_strNsUser = user;
        CaptureNsUserProxy(user);
    }
}

BOOL CProxyCmp::CaptureNsUserProxy(const std::string& user)
{
    std::string folder;
    // The folded copy serves the search alone; the folder is cut from the original text and keeps
    // its case. "C:\NS\joe\Prefs.js" gives "C:\NS\joe", while a value that starts with "prefs.js"
    // is looked up as an ordinary user name.
    const size_t prefs = CaseFold(user).find("prefs.js");
    if (prefs != std::string::npos && prefs >= 1)
    {
        // The user names the preferences file itself.
        const size_t slash = user.find_last_of('\\');
        folder = slash == std::string::npos ? std::string() : user.substr(0, slash);
    }
    else if (!GetNSProxyPrefsFileAndPath(user, folder))
        return 0;
    // The path is recorded before the parse and withdrawn if the parse fails, so after a result of
    // 1 it names a file that ParseNS_Prefs accepted.
    m_strNsPrefsFile = folder + "\\prefs.js";
    if (!ParseNS_Prefs(folder))
    {
        m_strNsPrefsFile.clear();
        return 0;
    }
    return 1;
}

// An empty CurrentUser counts as no user, which lets CaptureNsProxy go on to the other key.
BOOL CProxyCmp::GetNSCurrentUser(HKEY root, const char* key, DWORD length, std::string& user)
{
    user.clear();
    return ReadText(root, key, "CurrentUser", user, length) && !user.empty() ? 1 : 0;
}

// The second lookup runs only when the first fails, so a folder from registry.dat wins over
// DirRoot in the registry.
BOOL CProxyCmp::GetNSProxyPrefsFileAndPath(const std::string& user, std::string& folder)
{
    return GetNS6File(user, folder) || GetNS45File(user, folder) ? 1 : 0;
}

BOOL CProxyCmp::GetNS6File(const std::string& user, std::string& folder)
{
    std::string appData;
    if (!ReadText(HKEY_CURRENT_USER, SHELL_FOLDERS, "AppData", appData, MAX_PATH))
        return 0;
    return ParseNSDatFile(appData + "\\Mozilla\\registry.dat", user, folder);
}

BOOL CProxyCmp::GetNS45File(const std::string& user, std::string& folder)
{
    // The name becomes the last part of a key path. A backslash in it would reach a deeper key,
    // and an empty name would address the Users key itself.
    if (user.empty() || user.find('\\') != std::string::npos)
        return 0;
    return ReadText(HKEY_LOCAL_MACHINE, std::string(NS45_USERS) + "\\" + user, "DirRoot", folder,
                    MAX_PATH) &&
                   !folder.empty()
               ? 1
               : 0;
}

// Looks for the user's folder on the fixed drives, from A to Z, and stops at the first hit.
// Characters other than letters, digits included, become underscores first: "joe.smith2" is
// searched for as "joe_smith_".
BOOL CProxyCmp::GetNS47File(const std::string& user, std::string& folder)
{
    std::string name = user;
    for (char& c : name)
        if (!std::isalpha(static_cast<unsigned char>(c)))
            c = '_';
    for (char letter = 'A'; letter <= 'Z'; ++letter)
    {
        const std::string root = std::string(1, letter) + ":\\";
        if (GetDriveType(root.c_str()) != DRIVE_FIXED)
            continue;
        // Passes "C:" without the backslash, since GetNSRecFile puts its own between the folder
        // and each entry.
        if (GetNSRecFile(root.substr(0, 2), name, folder))
            return 1;
    }
    return 0;
}

// Searches depth first for a directory that has the given name, without case, and holds a
// prefs.js. A directory with the right name but no such file is still searched inside. The
// caller's found is written only on a match.
BOOL CProxyCmp::GetNSRecFile(const std::string& folder, const std::string& name, std::string& found)
{
    const auto path = WindowsPathToLinux(folder.size() == 2 ? folder + "\\" : folder);
    if (!path)
        return 0;
    DIR* dir = ::opendir(path->c_str());
    if (!dir)
    {
        // A directory that denies access is passed over without a log line. Any failure to open
        // ends only this branch; the calling level carries on with its next entry.
        if (errno != EACCES)
            SDM_LOG_ERROR(ESdmLogArea::Netscape,
                          "CProxyCmp::GetNSRecFile->FindFirstFile() failed. Error=%d",
                          static_cast<int>(Win32ErrorFromErrno(errno)));
        return 0;
    }
    BOOL result = 0;
    // readdir returns null both at the end and on failure, and errno alone tells the two apart, so
    // it has to be zero beforehand.
    errno = 0;
    while (dirent* entry = ::readdir(dir))
    {
        if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, ".."))
            continue;
        const std::string child = *path + (path->back() == '/' ? "" : "/") + entry->d_name;
        struct stat st
        {
        };
        // Links are not followed: the search stays on the drive and never loops.
        if (::lstat(child.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        const std::string windows = folder + "\\" + entry->d_name;
        struct stat prefs
        {
        };
        if (EqualNoCase(entry->d_name, name) && ::stat((child + "/prefs.js").c_str(), &prefs) == 0)
        {
            found = windows;
            result = 1;
            break;
        }
        if (GetNSRecFile(windows, name, found))
        {
            result = 1;
            break;
        }
        // The stat call or the nested search may have left errno set, which the check after the
        // loop would take for a readdir failure.
        errno = 0;
    }
    if (!result && errno != 0)
        SDM_LOG_ERROR(ESdmLogArea::Netscape,
                      "CProxyCmp::GetNSRecFile->FindNextFile() failed. Error=%d",
                      static_cast<int>(Win32ErrorFromErrno(errno)));
    ::closedir(dir);
    return result;
}

// Returns the last but one part of the path: "C:\Profiles\joe\ab.slt" gives "joe", and so does
// "joe\ab.slt". Without a backslash, or with one only at the start, the result is empty. The test
// for 0 also keeps last - 1 from wrapping round.
std::string CProxyCmp::GetNS6User(const std::string& path)
{
    const size_t last = path.find_last_of('\\');
    if (last == std::string::npos || last == 0)
        return {};
    const size_t before = path.find_last_of('\\', last - 1);
    return path.substr(before == std::string::npos ? 0 : before + 1,
                       last - (before == std::string::npos ? 0 : before + 1));
}

BOOL CProxyCmp::ParseNSDatFile(const std::string& file, const std::string& user,
                               std::string& folder)
{
    std::vector<std::string> folders;
    if (!ReadProfileFolders(file, folders))
        return 0;
    for (const std::string& f : folders)
    {
        // The comparison is exact, case included, and the first matching folder wins. Without a
        // match the caller's folder is left alone.
        if (GetNS6User(f) == user)
        {
            folder = f;
            return 1;
        }
    }
    return 0;
}

// Appends one name per recorded folder, repeats included. The result says that the file could be
// read, not that it named a user.
BOOL CProxyCmp::ParseNSDatFile(const std::string& file, std::vector<std::string>& users)
{
    std::vector<std::string> folders;
    if (!ReadProfileFolders(file, folders))
        return 0;
    for (const std::string& f : folders)
        users.push_back(GetNS6User(f));
    return 1;
}

// The lists are not merged: the first source that reports success ends the search.
BOOL CProxyCmp::GetNsUserProfiles(std::vector<std::string>& users)
{
    users.clear();
    return Populate6Users(users) || Populate47Users(users) || Populate45Users(users) ? 1 : 0;
}

BOOL CProxyCmp::Populate6Users(std::vector<std::string>& users)
{
    std::string appData;
    if (!ReadText(HKEY_CURRENT_USER, SHELL_FOLDERS, "AppData", appData, MAX_PATH))
        return 0;
    return ParseNSDatFile(appData + "\\Mozilla\\registry.dat", users);
}

BOOL CProxyCmp::Populate47Users(std::vector<std::string>& users)
{
    return Subkeys(HKEY_CURRENT_USER, NS47_USERS, users) ? 1 : 0;
}

BOOL CProxyCmp::Populate45Users(std::vector<std::string>& users)
{
    return Subkeys(HKEY_LOCAL_MACHINE, NS45_USERS, users) ? 1 : 0;
}

void CProxyCmp::SelectCurrentUser(HKEY key)
{
    CRegKey k(key);
    std::string version;
    k.QueryStringValue("CurrentVersion", version);
    k.Detach();
}

// A missing Netscape key gives 0 quietly, while a key that lacks one of the six values also brings
// up a message. The outputs may be partly filled by then, so callers may use them only after a
// result of 1.
BOOL CProxyCmp::LoadNS(const std::string& profile, std::string& proxyList, std::string& bypass,
                       DWORD& type, std::string& url, std::string& user, std::string& prefsFile)
{
    CRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, GetProfileKeyPath(profile.c_str()) + "\\Netscape", KEY_READ) !=
        ERROR_SUCCESS)
        return 0;
    auto text = [&](const char* name, std::string& value, size_t size)
    {
        std::string v;
        if (key.QueryStringValue(name, v) != ERROR_SUCCESS)
            return false;
        if (v.size() >= size)
            v.resize(size - 1);
        value = v;
        return true;
    };
    std::vector<BYTE> rawType;
    const bool ok = text("ProxyServer", proxyList, 1024) && text("NSPrefsFile", prefsFile, 1024) &&
                    text("NSUser", user, 1024) && text("ProxyOverride", bypass, 1024) &&
                    key.QueryBinaryValue("iNSType", rawType) == ERROR_SUCCESS &&
                    text("AutoConfigURL", url, 128);
    if (!ok)
    {
        CmpMessageBox("Expected registry path not created\nwhen running ImportNS!", MB_ICONSTOP);
        return 0;
    }
    if (proxyList == SDM_DELETE_ME)
        proxyList.clear();
    type = 0;
    // Puts the number together with the lowest byte first: 02 00 00 00 gives 2, and so does a
    // single byte 02. Bytes after the fourth are ignored, and an empty value gives 0.
    for (size_t i = 0; i < rawType.size() && i < 4; ++i)
        type |= static_cast<DWORD>(rawType[i]) << (8 * i);
    return 1;
}
