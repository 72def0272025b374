// Putting a saved proxy profile into effect: closing browsers, the Netscape preferences and
// the WinSock proxy client's files.
#include "libs/sdmextend/ProxyCmp.h"

#include "libs/brennuk/SDMLog.h"
#include "libs/sdmextend/IniFile.h"
#include "libs/sdmextend/SDMBrowser.h"
#include "libs/sdmextend/SdmFrame.h"
#include "libs/sdmextend/SdmLog.h"
#include "libs/sdmextend/SdmMessageDlg.h"
#include "libs/sdmextend/SolvendaUtil.h"
#include "platform/base/Errors.h"
#include "platform/files/DriveMap.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <unistd.h>

namespace
{
// Puts the profile that a configuration names into effect. Apply first has running browsers closed
// if that was requested, then loads the saved Netscape values, hands them to ApplyNsProxySettings
// and finally calls ApplyWSP. That step rebuilds the proxy client's ini file from the registry and
// then sets its Disable switch. m_nCloseAnswer carries the user's answer from one process to the
// next while browsers are being closed.
constexpr const char* PROXY_SERVICE_SECTION = "Microsoft Proxy Service";
constexpr const char* CLOSE_BROWSERS_TEXT =
    "All Internet browser applications must be closed before\nthe proxy changes can be "
    "applied.\n\nDo you want Solvendarine Manager to close your browsers?\n";

// A null text becomes an empty one. The lambda takes unsigned char because toupper is undefined
// for negative values.
std::string Upper(const char* text)
{
    std::string upper = text ? text : "";
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper;
}

bool ReadText(HKEY key, const char* name, std::string& text, size_t size = 512)
{
    CRegKey k(key);
    const LONG rc = k.QueryStringValue(name, text);
    // Lets go of the borrowed handle before k is destroyed, so that the key stays open for the
    // caller.
    k.Detach();
    if (rc != ERROR_SUCCESS)
        return false;
    if (text.size() >= size)
        text.resize(size - 1);
    return true;
}
} // namespace

// Runs once per process, with user carrying the CProxyCmp that Apply passed in. The names are
// matched as parts of the upper-case text, so a full path or a longer name such as "netscp6.exe"
// is recognised as well.
BOOL CProxyCmp::CloseBrowsersEnumProc(DWORD pid, WORD, const char* name, LPARAM user)
{
    auto* self = reinterpret_cast<CProxyCmp*>(user);
    const std::string upper = Upper(name);
    if (!self || (upper.find("IEXPLORE.EXE") == std::string::npos &&
                  upper.find("NETSCP") == std::string::npos))
        return 1;
    // An apply closes only the browsers of the user it applies for.
    if (!IsProcessOfCurrentUser(pid))
        return 1;
    // 0 means not asked yet, 1 yes and 2 no. With three browsers running the question appears
    // once, at the first match, and the answer holds for the other two.
    if (self->m_nCloseAnswer == 0)
        self->m_nCloseAnswer =
            CSdmMessageDlg::AskRemembered("CloseBrowser", CLOSE_BROWSERS_TEXT, MB_YESNO) == IDYES
                ? 1
                : 2;
    if (self->m_nCloseAnswer == 1)
        CSolvendaUtil::TerminateApp(pid, 3000);
    return 1;
}

// Nothing to do counts as success: a Netscape version below 4 or a profile without a selected user
// gives 1. Otherwise the result is that of the Netscape step, whatever ApplyWSP returns.
BOOL CProxyCmp::Apply(const char* configuration, ISdmProgress* progress, SDM_APPLY_INFO* applyInfo)
{
    if (applyInfo)
        applyInfo->dwResult = 0;
    std::string profile;
    // The profile name becomes part of a key path, so a backslash in it is refused. The null test
    // has to stay first, as the later tests use what the lookup read.
    if (!configuration || !ReadConfigurationProfile(configuration, SDM_PROXY_COMPONENT, profile) ||
        profile == SDM_NOT_INCLUDED || profile.empty() || profile.find('\\') != std::string::npos)
        return 0;
    // Forgets the answer of an earlier run, so that each Apply asks again.
    m_nCloseAnswer = 0;
    if (progress && progress->CloseBrowsersRequested())
        CSolvendaUtil::EnumProcs(CloseBrowsersEnumProc, reinterpret_cast<LPARAM>(this));
    if (CSDMBrowser::GetNSVersion() < 4)
        return 1;
    std::string list, bypass, url, user, prefs;
    DWORD type = 0;
    if (!LoadNS(profile, list, bypass, type, url, user, prefs))
        return 0;
    if (user.find(SDM_NON_SELECTED) != std::string::npos)
        return 1;
    std::string hosts[PROXY_PROTOCOLS], ports[PROXY_PROTOCOLS];
    BOOL all = 0;
    GetProxyServers(list.c_str(), &all, &hosts[PROXY_HTTP], &ports[PROXY_HTTP], &hosts[PROXY_FTP],
                    &ports[PROXY_FTP], &hosts[PROXY_GOPHER], &ports[PROXY_GOPHER],
                    &hosts[PROXY_HTTPS], &ports[PROXY_HTTPS], &hosts[PROXY_SOCKS],
                    &ports[PROXY_SOCKS]);
    const BOOL applied = ApplyNsProxySettings(hosts, ports, type, url, bypass, prefs);
    ApplyWSP(configuration);
    return applied;
}

BOOL CProxyCmp::ApplyWSP(const char* configuration)
{
    std::string profile;
    if (!ReadConfigurationProfile(configuration, SDM_PROXY_COMPONENT, profile) ||
        profile == SDM_NOT_INCLUDED || profile.empty() || profile.find('\\') != std::string::npos)
        return 0;
    CRegKey wsp;
    if (wsp.Open(HKEY_LOCAL_MACHINE, GetProfileKeyPath(profile.c_str()) + "\\WSP", KEY_READ) !=
        ERROR_SUCCESS)
        return 0;
    // When the profile disables the client, RestoreWSPFile writes the switch itself and returns 0,
    // so RestoreWinIniFile runs only after the client file was written.
    if (!RestoreWSPFile(wsp))
        return 0;
    return RestoreWinIniFile(wsp);
}

BOOL CProxyCmp::RestoreWSPFile(HKEY wspKey)
{
    std::string clientFile;
    if (!GetPrivateProfileString(PROXY_SERVICE_SECTION, "Ini File Path", "", clientFile,
                                 GetSystemIniPath()))
        return 0;
    std::string disable, server;
    if (ReadText(wspKey, "Disable", disable) && disable == "1")
    {
        WriteProfileString(PROXY_SERVICE_SECTION, "Disable", "1");
        return 0;
    }
    if (!ReadText(wspKey, "WSPServer", server) || server == SDM_NON_SELECTED || server.empty() ||
        server.find('\\') != std::string::npos)
        return 0;
    CRegKey serverKey;
    const std::string path = std::string(SDM_PRODUCT_KEY) + "\\WSP_CLIENT\\" + server;
    if (serverKey.Open(HKEY_LOCAL_MACHINE, path, KEY_READ) != ERROR_SUCCESS)
        return 0;
    // The new file is built from the registry sections alone; nothing is merged in from the file
    // on disk.
    CIniFile file;
    std::vector<std::string> sections;
    serverKey.EnumSubKeys(sections);
    for (const std::string& section : sections)
    {
        CRegKey sectionKey;
        if (sectionKey.Open(serverKey, section, KEY_READ) == ERROR_SUCCESS)
            CreateSection(section, file, sectionKey);
    }
    const auto linux = WindowsPathToLinux(clientFile);
    if (!linux)
        return 0;
    // The old file stays beside the new one.
    const std::string old = *linux + ".old";
    // A rename that fails ends the work before Save, so the existing file is not overwritten
    // without a copy. An earlier ".old" file is replaced.
    if (::access(linux->c_str(), F_OK) == 0 && ::rename(linux->c_str(), old.c_str()) != 0)
        return 0;
    if (!file.Save(clientFile))
    {
        SDM_LOG_ERROR(ESdmLogArea::Proxy, "WSP client file not written: %s", clientFile.c_str());
        return 0;
    }
    return 1;
}

BOOL CProxyCmp::CreateSection(const std::string& section, CIniFile& file, HKEY key)
{
    for (DWORD index = 0;; ++index)
    {
        char name[129];
        BYTE data[513];
        // RegEnumValue overwrites both lengths with the sizes it found, so they must be set again
        // for each value. One data byte is held back for the zero written below.
        DWORD nameLength = sizeof name, dataSize = sizeof data - 1, type = 0;
        const LONG rc = RegEnumValue(key, index, name, &nameLength, &type, data, &dataSize);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc != ERROR_SUCCESS)
            continue;
        data[dataSize] = 0;
        std::string value(reinterpret_cast<const char*>(data), dataSize);
        // Stored text usually includes its terminator: the two bytes "1" and zero become "1".
        // Anything after the first zero is dropped.
        value.resize(value.find('\0') == std::string::npos ? value.size() : value.find('\0'));
        file.Set(section, std::string(name, nameLength), value);
    }
    return 1;
}

BOOL CProxyCmp::RestoreWinIniFile(HKEY wspKey)
{
    std::string disable, enable;
    if (!ReadText(wspKey, "Disable", disable) || !ReadText(wspKey, "Enable", enable))
        return 0;
    // The client is switched on only if Disable is not "1" and Enable is "1". Disable "0" with
    // Enable "0" still writes "1".
    const char* value = disable == "1" || enable != "1" ? "1" : "0";
    return WriteProfileString(PROXY_SERVICE_SECTION, "Disable", value);
}
