// The proxy component: its fields, capture of the live settings, and the saved profile.
#include "libs/sdmextend/ProxyCmp.h"

#include "libs/brennuk/SDMLog.h"
#include "libs/sdmextend/IniFile.h"
#include "libs/sdmextend/SDMBrowser.h"
#include "libs/sdmextend/SdmFrame.h"
#include "libs/sdmextend/SdmLog.h"
#include "platform/base/Errors.h"
#include "platform/ui/Resources.h"

#include <cstring>
#include <exception>

namespace
{
// Holds the proxy settings in memory and moves them between the live registry and a saved profile.
// Capture and Load share the same readers, which differ only in the root and base path they are
// given, and Save writes the fields out through SaveAll. m_bRead links the two halves: it is set
// when both browser readers succeed, and Save refuses to run without it. Empty browser settings
// are saved as SDM_DELETE_ME, so that a profile can tell "remove this value" from a real text.
constexpr const char* POLICY_KEY =
    "SOFTWARE\\Policies\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
// What HKEY_CURRENT_CONFIG stands for: the current hardware profile of the machine.
constexpr const char* CURRENT_CONFIG_KEY = "SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current";
constexpr size_t VALUE_TEXT = 512; // the profile's and the live keys' text buffers

// Any root other than HKEY_LOCAL_MACHINE is named as the current user, so only these two may be
// passed.
const char* RootName(HKEY root)
{
    return root == HKEY_LOCAL_MACHINE ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

// A text value as a fixed buffer of `size` bytes would read it: cut to size - 1 characters.
bool ReadText(HKEY key, const char* name, std::string& text, size_t size = VALUE_TEXT)
{
    // Reading into a local leaves the caller's text unchanged on failure. LoadWspClient relies on
    // this to keep the defaults it sets beforehand.
    std::string value;
    CRegKey k(key);
    const LONG rc = k.QueryStringValue(name, value);
    // The handle belongs to the caller; without this, destroying k would close it.
    k.Detach();
    if (rc != ERROR_SUCCESS)
        return false;
    if (value.size() >= size)
        value.resize(size - 1);
    text = value;
    return true;
}

LONG WriteText(CRegKey& key, const char* name, const std::string& text)
{
    return key.SetStringValue(name, text);
}

// The registry type comes from the caller, while the data is always the four bytes of value.
// SaveAll uses this to give ProxyEnable the type that the live value has.
LONG WriteDword(CRegKey& key, const char* name, DWORD value, DWORD type)
{
    return RegSetValueEx(key, name, type, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// Decides whether the binary record under Connections is used. Versions 0 and 4 do without it, and
// the plain values alone then count.
bool IsIe5OrLater()
{
    const int version = CSDMBrowser::GetIEVersion();
    return version != 0 && version != 4;
}
} // namespace

// Finds out where the settings live and which clients are installed, but reads no settings.
// Capture relies on the ISA flag set here.
CProxyCmp::CProxyCmp() : CComponent(SDM_PROXY_COMPONENT), m_log(std::make_unique<CSDMLog>())
{
    m_hSettingsRoot = GetHKeyProxySettingsPerUser();
    CheckWspClient();
}

// The log object is held by a unique_ptr, which cannot be copied, so the copy gets one of its own.
CProxyCmp::CProxyCmp(const CProxyCmp& other) : CComponent(other), m_log(std::make_unique<CSDMLog>())
{
    CopyFields(other);
}

CProxyCmp& CProxyCmp::operator=(const CProxyCmp& other)
{
    if (this != &other)
        CopyFields(other);
    return *this;
}

// Defined here because the unique_ptr can delete a CSDMLog only where that type is complete.
CProxyCmp::~CProxyCmp() = default;

// The one list behind the copy constructor, the assignment and Clone: a new field must be added
// here or copies lose it silently. m_bRead goes along, so a copy of settings that were read can be
// saved. m_nCloseAnswer is not in the list; Apply sets it anew on each run.
void CProxyCmp::CopyFields(const CProxyCmp& o)
{
    m_bAutoDetect = o.m_bAutoDetect;
    m_bAutoConfig = o.m_bAutoConfig;
    m_strAutoConfigURL = o.m_strAutoConfigURL;
    m_dwProxyEnable = o.m_dwProxyEnable;
    m_bIsaClientEnabled = o.m_bIsaClientEnabled;
    m_strWspServer = o.m_strWspServer;
    m_strWspDisable = o.m_strWspDisable;
    m_strWspEnable = o.m_strWspEnable;
    m_bWspClientInstalled = o.m_bWspClientInstalled;
    m_bIsaClientInstalled = o.m_bIsaClientInstalled;
    m_strNsUser = o.m_strNsUser;
    m_strNsPrefsFile = o.m_strNsPrefsFile;
    m_strNsProxyList = o.m_strNsProxyList;
    m_strNsBypass = o.m_strNsBypass;
    m_nNsType = o.m_nNsType;
    m_strNsAutoConfigURL = o.m_strNsAutoConfigURL;
    m_strProxyOverride = o.m_strProxyOverride;
    m_strProxyServer = o.m_strProxyServer;
    m_strWpadProxyList = o.m_strWpadProxyList;
    m_hSettingsRoot = o.m_hSettingsRoot;
    m_bRead = o.m_bRead;
}

// The caller owns the new object.
CComponent* CProxyCmp::Clone() const
{
    return new CProxyCmp(*this);
}

void CProxyCmp::Reset()
{
    for (std::string* s :
         {&m_strAutoConfigURL, &m_strWspServer, &m_strWspDisable, &m_strWspEnable, &m_strNsUser,
          &m_strNsPrefsFile, &m_strNsProxyList, &m_strNsBypass, &m_strNsAutoConfigURL,
          &m_strProxyOverride, &m_strProxyServer, &m_strWpadProxyList})
        s->clear();
    m_bAutoDetect = m_bAutoConfig = 0;
    m_dwProxyEnable = 0;
    m_bIsaClientEnabled = m_bWspClientInstalled = m_bIsaClientInstalled = 0;
    // Blocks Save until a later Capture or Load succeeds.
    m_bRead = false;
}

// The ISA client counts as installed when its key opens. The WSP client needs two steps: the
// system ini must name a client file, and that file must have a Path1 entry. The result covers the
// WSP client alone, so callers read the ISA answer from its member.
BOOL CProxyCmp::CheckWspClient()
{
    CRegKey firewall;
    m_bIsaClientInstalled =
        firewall.Open(HKEY_LOCAL_MACHINE, FIREWALL_CLIENT_PATH, KEY_READ) == ERROR_SUCCESS;
    std::string clientFile, path1;
    m_bWspClientInstalled = 0;
    if (GetPrivateProfileString("Microsoft Proxy Service", "Ini File Path", "", clientFile,
                                GetSystemIniPath()) &&
        GetPrivateProfileString("Master Config", "Path1", "", path1, clientFile))
        m_bWspClientInstalled = 1;
    return m_bWspClientInstalled;
}

// Only a policy value that exists and is 0 selects the machine-wide settings. A missing key or
// value leaves perUser at 1 and so gives the current user.
HKEY CProxyCmp::GetHKeyProxySettingsPerUser()
{
    CRegKey key;
    DWORD perUser = 1;
    if (key.Open(HKEY_LOCAL_MACHINE, POLICY_KEY, KEY_READ) == ERROR_SUCCESS &&
        key.QueryDWORDValue("ProxySettingsPerUser", perUser) == ERROR_SUCCESS && perUser == 0)
        return HKEY_LOCAL_MACHINE;
    return HKEY_CURRENT_USER;
}

// The URL is emptied first, so a failed read never leaves an old one behind. The place is looked
// up anew and not taken from m_hSettingsRoot.
BOOL CProxyCmp::GetAutoConfigUrl(std::string& url)
{
    url.clear();
    CRegKey key;
    if (key.Open(GetHKeyProxySettingsPerUser(), INTERNET_SETTINGS_PATH, KEY_READ) != ERROR_SUCCESS)
        return 0;
    return ReadText(key, "AutoConfigURL", url) ? 1 : 0;
}

DWORD CProxyCmp::GetProxyEnableRegType()
{
    CRegKey key;
    DWORD type = REG_DWORD, size = 0;
    const std::string path = std::string(CURRENT_CONFIG_KEY) + "\\" + INTERNET_SETTINGS_PATH;
    // The null data pointer asks for the type alone. If the live value is stored as REG_BINARY,
    // SaveAll writes it as REG_BINARY too; if it cannot be queried, REG_DWORD is used.
    if (key.Open(HKEY_LOCAL_MACHINE, path, KEY_READ) != ERROR_SUCCESS ||
        RegQueryValueEx(key, "ProxyEnable", &type, nullptr, &size) != ERROR_SUCCESS)
        return REG_DWORD;
    return type;
}

// Reads the automatic configuration from basePath, either the live settings or a profile key.
// Where the Connections record applies, a missing Connections key is a failure, and through
// m_bRead that later blocks Save. A missing or badly sized record only turns automatic
// configuration off.
BOOL CProxyCmp::LoadMsProxyClient(HKEY root, const std::string& basePath)
{
    try
    {
        CRegKey settings;
        if (settings.Open(root, basePath + "\\Internet Settings", KEY_READ) != ERROR_SUCCESS)
            return 0;
        std::string url;
        // A saved delete marker counts as having no URL, so it never ends up in the member as an
        // address.
        const bool hasUrl = ReadText(settings, "AutoConfigURL", url) && url != SDM_DELETE_ME;
        if (IsIe5OrLater())
        {
            CRegKey connections;
            if (connections.Open(settings, "Connections", KEY_READ) != ERROR_SUCCESS)
                return 0;
            std::vector<BYTE> record;
            // The flags end at byte 11, so a record shorter than 12 bytes cannot be read.
            if (connections.QueryBinaryValue("DefaultConnectionSettings", record) ==
                    ERROR_SUCCESS &&
                record.size() >= 12 && record.size() <= 1024)
            {
                // Builds the flags with the lowest byte first. Bytes 0C 00 00 00 give 12, which is
                // 8 + 4, so detection and automatic configuration are both on; the latter still
                // needs a URL.
                const DWORD flags = static_cast<DWORD>(record[8]) | (record[9] << 8) |
                                    (record[10] << 16) | (static_cast<DWORD>(record[11]) << 24);
                m_bAutoDetect = (flags & 8) != 0;
                m_bAutoConfig = (flags & 4) != 0 && hasUrl;
            }
            else
                m_bAutoConfig = 0;
        }
        else
            m_bAutoConfig = hasUrl;
        m_strAutoConfigURL = m_bAutoConfig ? url : std::string();
        return 1;
    }
    catch (const std::exception& e)
    {
        CmpMessageBox(e.what(), MB_ICONSTOP);
        return 0;
    }
}

// Reads the fixed proxy server. A ProxyEnable that is missing or longer than four bytes counts as
// off. Server and bypass list are then left empty, and SaveAll writes them as delete markers. Only
// a settings key that does not open makes the result 0.
BOOL CProxyCmp::LoadMsProxySrv(HKEY root, const std::string& basePath)
{
    CRegKey settings;
    if (settings.Open(root, basePath + "\\Internet Settings", KEY_READ) != ERROR_SUCCESS)
        return 0;
    DWORD type = 0, enable = 0, size = sizeof enable;
    if (RegQueryValueEx(settings, "ProxyEnable", &type, reinterpret_cast<BYTE*>(&enable), &size) !=
        ERROR_SUCCESS)
        enable = 0;
    m_dwProxyEnable = enable;
    m_strProxyServer.clear();
    m_strProxyOverride.clear();
    if (enable)
    {
        ReadText(settings, "ProxyServer", m_strProxyServer);
        if (!ReadText(settings, "ProxyOverride", m_strProxyOverride) ||
            m_strProxyOverride == SDM_DELETE_ME)
            m_strProxyOverride.clear();
    }
    return 1;
}

// A null subkey reads path itself, as Capture does for the live client, while Load passes "ISA"
// below the profile. Disable starts at 1, so a missing key or value counts as not enabled.
BOOL CProxyCmp::LoadIsaClient(HKEY root, const std::string& path, const char* subkey)
{
    CRegKey key;
    const std::string full = subkey ? path + "\\" + subkey : path;
    DWORD disable = 1;
    m_bIsaClientEnabled = key.Open(root, full, KEY_READ) == ERROR_SUCCESS &&
                          key.QueryDWORDValue("Disable", disable) == ERROR_SUCCESS && disable == 0;
    return m_bIsaClientEnabled;
}

BOOL CProxyCmp::LoadWspClient(HKEY root, const std::string& profilePath)
{
    // These defaults remain for whatever cannot be read. The reads below stop at the first missing
    // value, so without WSPServer the other two stay "0".
    m_strWspServer = SDM_NON_SELECTED;
    m_strWspDisable = "0";
    m_strWspEnable = "0";
    CRegKey key;
    if (key.Open(root, profilePath + "\\WSP", KEY_READ) != ERROR_SUCCESS)
        return 0;
    return ReadText(key, "WSPServer", m_strWspServer) &&
                   ReadText(key, "Disable", m_strWspDisable) &&
                   ReadText(key, "Enable", m_strWspEnable)
               ? 1
               : 0;
}

BOOL CProxyCmp::Capture()
{
    CaptureNsProxy();
    // The policy may have changed since construction, so the root is determined again; SaveAll
    // later writes its name as RegRoot.
    m_hSettingsRoot = GetHKeyProxySettingsPerUser();
    const bool client = LoadMsProxyClient(m_hSettingsRoot, INTERNET_SETTINGS_BASE);
    const bool server = LoadMsProxySrv(m_hSettingsRoot, INTERNET_SETTINGS_BASE);
    if (m_bIsaClientInstalled)
        LoadIsaClient(HKEY_LOCAL_MACHINE, FIREWALL_CLIENT_PATH, nullptr);
    // Both readers have already run by now, so one failure does not keep the other from filling
    // its fields. The Netscape and ISA results do not count.
    m_bRead = client && server;
    if (!m_bRead)
        SDM_LOG_ERROR(ESdmLogArea::Proxy,
                      "Capture failed: the browser's proxy settings of %s "
                      "could not be read.",
                      RootName(m_hSettingsRoot));
    return m_bRead ? 1 : 0;
}

BOOL CProxyCmp::Load(const char* configuration)
{
    // Has to come before CheckWspClient, because it clears the installed flags that the steps
    // below depend on.
    Reset();
    CComponent::Load(configuration);
    const std::string profilePath = GetProfileKeyPath();
    CheckWspClient();
    if (m_bWspClientInstalled)
        LoadWspClient(HKEY_LOCAL_MACHINE, profilePath);
    if (m_bIsaClientInstalled)
        LoadIsaClient(HKEY_LOCAL_MACHINE, profilePath, "ISA");
    const bool client = LoadMsProxyClient(HKEY_LOCAL_MACHINE, profilePath);
    const bool server = LoadMsProxySrv(HKEY_LOCAL_MACHINE, profilePath);
    CRegKey wpad;
    if (wpad.Open(HKEY_LOCAL_MACHINE, profilePath + "\\WPAD", KEY_READ) != ERROR_SUCCESS ||
        !ReadText(wpad, "ProxyList", m_strWpadProxyList))
        m_strWpadProxyList.clear();
    // LoadNS may fill some outputs and then fail. The locals keep such a partial result out of the
    // members, and a failure here does not affect m_bRead.
    std::string list, bypass, url, user, prefs;
    DWORD type = NS_TYPE_UNKNOWN;
    if (LoadNS(m_szProfile, list, bypass, type, url, user, prefs))
    {
        m_strNsProxyList = list;
        m_strNsBypass = bypass;
        // The range is tested before narrowing: 256 would otherwise turn into 0 and pass for a
        // known type.
        m_nNsType = type <= 2 ? static_cast<BYTE>(type) : NS_TYPE_UNKNOWN;
        m_strNsAutoConfigURL = url;
        m_strNsUser = user;
        m_strNsPrefsFile = prefs;
    }
    m_bRead = client && server;
    return m_bRead ? 1 : 0;
}

// Gives 0 when nothing was read or when an exception was thrown. Write failures inside SaveAll are
// shown as messages there and do not change the result.
BOOL CProxyCmp::Save(const char* configuration)
{
    // Settings that were never read would be saved as "delete every value".
    if (!m_bRead)
    {
        SDM_LOG_ERROR(ESdmLogArea::Proxy,
                      "Proxy settings not saved: they were not captured. configuration=%s",
                      configuration ? configuration : "");
        return 0;
    }
    try
    {
        CComponent::Save(configuration);
        SaveAll();
        return 1;
    }
    catch (const std::exception& e)
    {
        std::string text = e.what();
        if (text.size() > 127)
            text.resize(127);
        CmpMessageBox(text.c_str(), MB_ICONSTOP);
    }
    catch (...)
    {
        const std::string text = SdmFormat(LoadString(IDS_SDM_UNEXPECTED_ERROR).c_str(), __FILE__,
                                           __LINE__, "SDMComp error!");
        CmpMessageBox(text.c_str(), MB_ICONSTOP);
    }
    return 0;
}

// Writes one subkey after another below the profile key. Within a group the conditions stop at the
// first failed write and show one message, and then the next group is tried. Only a profile key
// that cannot be created ends the whole save.
void CProxyCmp::SaveAll()
{
    const std::string profile = GetProfileKeyPath();
    CRegKey top;
    if (top.Create(HKEY_LOCAL_MACHINE, profile, KEY_ALL_ACCESS) != ERROR_SUCCESS)
    {
        CmpMessageBox("Expected registry path not created\nwhen saving Proxy Client settings!",
                      MB_ICONSTOP);
        return;
    }
    // The marker goes into the member itself and not just into the registry, which is why the WPAD
    // step at the end checks for it.
    if (m_dwProxyEnable && m_strProxyServer.empty())
        m_strProxyServer = SDM_DELETE_ME;
    auto orDelete = [](const std::string& s) { return s.empty() ? std::string(SDM_DELETE_ME) : s; };
    const DWORD enableType = GetProxyEnableRegType();
    auto fail = [this](const char* step)
    {
        CmpMessageBox((std::string("Expected registry path not created\nwhen ") + step).c_str(),
                      MB_ICONSTOP);
    };

    CRegKey settings;
    // RegRoot and RegPath record the live place the values belong to; the values themselves are
    // stored under the profile.
    if (settings.Create(top, "Internet Settings", KEY_ALL_ACCESS) != ERROR_SUCCESS ||
        WriteText(settings, "RegPath", INTERNET_SETTINGS_PATH) != ERROR_SUCCESS ||
        WriteText(settings, "RegRoot", RootName(m_hSettingsRoot)) != ERROR_SUCCESS ||
        WriteText(settings, "AutoConfigURL",
                  m_bAutoConfig ? orDelete(m_strAutoConfigURL) : std::string(SDM_DELETE_ME)) !=
            ERROR_SUCCESS)
        fail("exporting saved Proxy Client settings!");

    if (IsIe5OrLater())
    {
        CRegKey connections;
        // The same bytes are stored under both value names below. LoadMsProxyClient reads back
        // DefaultConnectionSettings.
        const auto record =
            MakeConnectionSettings(m_bAutoDetect, m_bAutoConfig, m_dwProxyEnable, m_strProxyServer,
                                   m_strProxyOverride, m_strAutoConfigURL);
        const std::string path = std::string(INTERNET_SETTINGS_PATH) + "\\Connections";
        if (connections.Create(top, "Internet Settings\\Connections", KEY_ALL_ACCESS) !=
                ERROR_SUCCESS ||
            WriteText(connections, "RegPath", path) != ERROR_SUCCESS ||
            WriteText(connections, "RegRoot", RootName(m_hSettingsRoot)) != ERROR_SUCCESS ||
            connections.SetBinaryValue("DefaultConnectionSettings", record.data(),
                                       static_cast<DWORD>(record.size())) != ERROR_SUCCESS ||
            connections.SetBinaryValue("SavedLegacySettings", record.data(),
                                       static_cast<DWORD>(record.size())) != ERROR_SUCCESS)
            fail("exporting saved DefaultConnection settings!");
    }

    CRegKey current;
    if (current.Create(top, "Internet Settings\\CurrentConfiguration", KEY_ALL_ACCESS) !=
            ERROR_SUCCESS ||
        WriteText(current, "RegPath", INTERNET_SETTINGS_PATH) != ERROR_SUCCESS ||
        WriteText(current, "RegRoot", "HKEY_CURRENT_CONFIG") != ERROR_SUCCESS ||
        WriteDword(current, "ProxyEnable", m_dwProxyEnable, enableType) != ERROR_SUCCESS)
        fail("running SaveCurrentConfig!");

    // The key comes from the first group. If creating it failed there, the handle is empty and the
    // writes must not be tried.
    if (!settings.Get() ||
        WriteText(settings, "ProxyServer", orDelete(m_strProxyServer)) != ERROR_SUCCESS ||
        WriteText(settings, "ProxyOverride", orDelete(m_strProxyOverride)) != ERROR_SUCCESS ||
        WriteDword(settings, "ProxyEnable", m_dwProxyEnable, enableType) != ERROR_SUCCESS)
        fail("exporting saved SaveLegacyProxy settings!");

    CRegKey netscape;
    // Widened so that four bytes are stored, the size LoadNS puts together again.
    const DWORD nsType = m_nNsType;
    if (netscape.Create(top, "Netscape", KEY_ALL_ACCESS) != ERROR_SUCCESS ||
        WriteText(netscape, "NSUser", m_strNsUser) != ERROR_SUCCESS ||
        WriteText(netscape, "NSPrefsFile", m_strNsPrefsFile) != ERROR_SUCCESS ||
        WriteText(netscape, "ProxyServer", m_strNsProxyList) != ERROR_SUCCESS ||
        WriteText(netscape, "ProxyOverride", m_strNsBypass) != ERROR_SUCCESS ||
        netscape.SetBinaryValue("iNSType", &nsType, sizeof nsType) != ERROR_SUCCESS ||
        WriteText(netscape, "AutoConfigURL", m_strNsAutoConfigURL) != ERROR_SUCCESS)
        fail("running SaveNSSettings!");

    CRegKey wsp;
    // RestoreWSPFile takes this marker as "no server chosen" and leaves the client file alone.
    // Together with the fallbacks "1" and "0" below, a client that was never read is saved as
    // switched off.
    const std::string wspServer = m_strWspServer.empty() ? SDM_NON_SELECTED : m_strWspServer;
    if (wsp.Create(top, "WSP", KEY_ALL_ACCESS) != ERROR_SUCCESS ||
        WriteText(wsp, "WSPServer", wspServer) != ERROR_SUCCESS ||
        WriteText(wsp, "Disable", m_strWspDisable.empty() ? "1" : m_strWspDisable) !=
            ERROR_SUCCESS ||
        WriteText(wsp, "Enable", m_strWspEnable.empty() ? "0" : m_strWspEnable) != ERROR_SUCCESS)
        fail("running SaveWSPSettings!");
    else
        SDM_LOG_USER(ESdmLogArea::Proxy, "Saved OK WSPServer=%s", wspServer.c_str());

    CRegKey isa;
    if (isa.Create(top, "ISA", KEY_ALL_ACCESS) != ERROR_SUCCESS ||
        isa.SetDWORDValue("Disable", m_bIsaClientEnabled ? 0 : 1) != ERROR_SUCCESS ||
        WriteText(isa, "RegRoot", "HKEY_LOCAL_MACHINE") != ERROR_SUCCESS ||
        WriteText(isa, "RegPath", FIREWALL_CLIENT_PATH) != ERROR_SUCCESS)
        fail("running SaveISASettings!");

    CRegKey wpad;
    // Without a list of its own, the profile takes over the fixed proxy server. The delete marker
    // is left out, since it would otherwise be saved as if it were a proxy.
    if (m_strWpadProxyList.empty() && m_strProxyServer != SDM_DELETE_ME)
        m_strWpadProxyList = m_strProxyServer;
    if (wpad.Create(top, "WPAD", KEY_ALL_ACCESS) != ERROR_SUCCESS ||
        WriteText(wpad, "ProxyList", m_strWpadProxyList) != ERROR_SUCCESS)
        fail("saving Proxy Client settings!");
}

// Brings a saved profile in line with the present policy by rewriting RegRoot in both keys; the
// settings themselves stay as they are. Both keys must open before either is written, so a profile
// without a Connections key is left unchanged and gives 0.
BOOL CProxyCmp::FixProxySettingsPerUser()
{
    const std::string profile = GetProfileKeyPath();
    CRegKey settings, connections;
    if (settings.Open(HKEY_LOCAL_MACHINE, profile + "\\Internet Settings", KEY_ALL_ACCESS) !=
            ERROR_SUCCESS ||
        connections.Open(HKEY_LOCAL_MACHINE, profile + "\\Internet Settings\\Connections",
                         KEY_ALL_ACCESS) != ERROR_SUCCESS)
        return 0;
    const char* root = RootName(GetHKeyProxySettingsPerUser());
    return WriteText(settings, "RegRoot", root) == ERROR_SUCCESS &&
                   WriteText(connections, "RegRoot", root) == ERROR_SUCCESS
               ? 1
               : 0;
}
