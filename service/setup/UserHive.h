// The registry hive of the interactive user as the setup scans reach it: HKEY_USERS\<SID>
// when it is there (the layer keeps the hive of every user who has one under HKEY_USERS),
// else the hive file of the user's profile, loaded for one read and unloaded at once.
//
// The profile's file belongs to the user. It is never opened by name as root: it is read
// through a descriptor opened with the user's identity and without following a link, and
// a copy of it in a folder of root's own is what gets loaded, so that no link or file the
// user plants can make root open, create or write anything.
#pragma once

#include "platform/base/Types.h"
#include "platform/process/ShellUser.h"

#include <string>

constexpr const char* PROFILE_LIST_KEY =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
constexpr const char* PROFILE_IMAGE_PATH_VALUE = "ProfileImagePath";
constexpr const char* PROFILE_HIVE_FILE = "ntuser.dat";

// GetCurrentUserSID: the SID text of the token's user.
BOOL GetCurrentUserSID(const CShellUser& token, std::string& sid);
// GetUserHivePath: the user's SID text, and the hive file (a Windows path) of the first
// profile-list entry of exactly that SID whose "ProfileImagePath" can be read: that path
// with its variables expanded, and "\ntuser.dat" added when it names a folder. FALSE when
// there is none.
BOOL GetUserHivePath(const CShellUser& token, std::string& sid, std::string& hiveFile);

class CUserHiveScope
{
  public:
    CUserHiveScope() = default;
    ~CUserHiveScope() { Release(); }
    CUserHiveScope(const CUserHiveScope&) = delete;
    CUserHiveScope& operator=(const CUserHiveScope&) = delete;

    // Makes HKEY_USERS\<SID> of the interactive user reachable. FALSE (logged) when there is
    // no interactive user, no hive of it, or its hive cannot be loaded.
    BOOL Open();
    const std::string& Sid() const { return m_sid; }
    // True when Open loaded the hive, which Release unloads.
    bool LoadedHere() const { return m_mounted; }
    // Unloads a hive that Open loaded and removes its copy.
    void Release();

  private:
    // Copies the user's hive file into a new folder of root's own; the copy's Linux path.
    BOOL CopyUserFile(const CShellUser& user, const std::string& linuxFile, std::string& copy);

    std::string m_sid;
    std::string m_copyFolder;
    bool m_mounted = false;
};
