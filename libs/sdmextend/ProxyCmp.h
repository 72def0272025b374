// The proxy settings component "PROXY": captures the browser's proxy settings (settings
// root, connection record), the firewall and WinSock proxy clients, the WPAD proxy list and
// the Netscape preferences; saves them as a profile of registry keys and applies a saved
// profile again (Netscape preferences and the WinSock proxy client's files; the browser's
// keys are copied back by the host through their "RegRoot" and "RegPath").
#pragma once

#include "libs/sdmextend/Component.h"
#include "libs/sdmextend/SdmFrame.h"

#include <memory>
#include <string>
#include <vector>

class CSDMLog;
class CIniFile;

constexpr const char* SDM_PROXY_COMPONENT = "PROXY";
// Data of a saved value that means "delete this value from the live key".
constexpr const char* SDM_DELETE_ME = "__delete_me";
constexpr const char* SDM_NON_SELECTED = "<Non Selected>";
constexpr BYTE NS_TYPE_UNKNOWN = 255;

constexpr const char* INTERNET_SETTINGS_PATH =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr const char* INTERNET_SETTINGS_BASE = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
constexpr const char* FIREWALL_CLIENT_PATH = "SOFTWARE\\Microsoft\\Firewall Client";

// The hosts and ports of a proxy text, by protocol.
enum EProxyProtocol
{
    PROXY_HTTP,
    PROXY_HTTPS,
    PROXY_FTP,
    PROXY_GOPHER,
    PROXY_SOCKS,
    PROXY_PROTOCOLS
};

class CProxyCmp : public CComponent
{
  public:
    CProxyCmp();
    CProxyCmp(const CProxyCmp& other);
    CProxyCmp& operator=(const CProxyCmp& other);
    ~CProxyCmp() override;

    CComponent* Clone() const override;
    // The live settings; 0 when the browser's settings could not be read (nothing is then
    // saved from this object until a capture or load succeeds).
    BOOL Capture() override;
    BOOL Apply(const char* configuration, ISdmProgress* progress,
               SDM_APPLY_INFO* applyInfo) override;
    BOOL Load(const char* configuration) override;
    // The base's Save, then SaveAll; errors are shown, never thrown.
    BOOL Save(const char* configuration) override;

    void Reset();
    BOOL CheckWspClient();
    static HKEY GetHKeyProxySettingsPerUser();
    static BOOL GetAutoConfigUrl(std::string& url);
    static DWORD GetProxyEnableRegType();
    // Splits a proxy text: without "=" one proxy for every protocol (the flag 1, in the
    // http outputs); else "protocol=host[:port]" entries separated by ";" (flag 0). Null
    // outputs are passed over.
    static void GetProxyServers(const char* text, BOOL* allProtocols, std::string* httpHost,
                                std::string* httpPort, std::string* ftpHost = nullptr,
                                std::string* ftpPort = nullptr, std::string* gopherHost = nullptr,
                                std::string* gopherPort = nullptr, std::string* httpsHost = nullptr,
                                std::string* httpsPort = nullptr, std::string* socksHost = nullptr,
                                std::string* socksPort = nullptr);
    void GetMsProxySrv(BOOL* allProtocols, std::string* httpHost, std::string* httpPort,
                       std::string* ftpHost = nullptr, std::string* ftpPort = nullptr,
                       std::string* gopherHost = nullptr, std::string* gopherPort = nullptr,
                       std::string* httpsHost = nullptr, std::string* httpsPort = nullptr,
                       std::string* socksHost = nullptr, std::string* socksPort = nullptr) const;
    void GetNetscapeProxySrv(BOOL* allProtocols, std::string* httpHost, std::string* httpPort,
                             std::string* ftpHost = nullptr, std::string* ftpPort = nullptr,
                             std::string* gopherHost = nullptr, std::string* gopherPort = nullptr,
                             std::string* httpsHost = nullptr, std::string* httpsPort = nullptr,
                             std::string* socksHost = nullptr,
                             std::string* socksPort = nullptr) const;
    BOOL FixProxySettingsPerUser();
    BOOL CaptureWspClient() { return 0; }
    BOOL ParseNS7_Prefs() { return 0; }

    // Capture and load steps.
    BOOL LoadMsProxyClient(HKEY root, const std::string& basePath);
    BOOL LoadMsProxySrv(HKEY root, const std::string& basePath);
    BOOL LoadIsaClient(HKEY root, const std::string& path, const char* subkey);
    BOOL LoadWspClient(HKEY root, const std::string& profilePath);
    void SaveAll();

    // Netscape users and preferences.
    void CaptureNsProxy();
    BOOL CaptureNsUserProxy(const std::string& user);
    static BOOL GetNSCurrentUser(HKEY root, const char* key, DWORD length, std::string& user);
    BOOL GetNSProxyPrefsFileAndPath(const std::string& user, std::string& folder);
    BOOL GetNS6File(const std::string& user, std::string& folder);
    BOOL GetNS45File(const std::string& user, std::string& folder);
    BOOL GetNS47File(const std::string& user, std::string& folder);
    BOOL GetNSRecFile(const std::string& folder, const std::string& name, std::string& found);
    static BOOL ParseNSDatFile(const std::string& file, const std::string& user,
                               std::string& folder);
    static BOOL ParseNSDatFile(const std::string& file, std::vector<std::string>& users);
    static std::string GetNS6User(const std::string& path);
    BOOL ParseNS_Prefs(const std::string& folder);
    static BOOL ParseNS_PrefsRows(const std::string& line, std::string& name, std::string& value);
    static void AppendProtocol(std::string& list, const char* protocol, const std::string& host,
                               const std::string& port, BOOL restart);
    BOOL GetNsUserProfiles(std::vector<std::string>& users);
    BOOL Populate6Users(std::vector<std::string>& users);
    static BOOL Populate47Users(std::vector<std::string>& users);
    static BOOL Populate45Users(std::vector<std::string>& users);
    static void SelectCurrentUser(HKEY key);
    BOOL LoadNS(const std::string& profile, std::string& proxyList, std::string& bypass,
                DWORD& type, std::string& url, std::string& user, std::string& prefsFile);
    // Rewrites the preferences file with these proxies (hosts and ports by EProxyProtocol);
    // values that could break out of a preference line are refused and nothing changes.
    BOOL ApplyNsProxySettings(const std::string (&hosts)[PROXY_PROTOCOLS],
                              const std::string (&ports)[PROXY_PROTOCOLS], DWORD type,
                              const std::string& url, const std::string& bypass,
                              const std::string& prefsFile);

    // Apply steps.
    BOOL ApplyWSP(const char* configuration);
    BOOL RestoreWSPFile(HKEY wspKey);
    static BOOL CreateSection(const std::string& section, CIniFile& file, HKEY key);
    BOOL RestoreWinIniFile(HKEY wspKey);
    // One process of EnumProcs during an apply: ends the applying user's browsers when the
    // user agrees (asked once per apply). Always 1 (go on).
    static BOOL CloseBrowsersEnumProc(DWORD pid, WORD task, const char* name, LPARAM user);

    // The captured fields.
    BOOL m_bAutoDetect = 1;
    BOOL m_bAutoConfig = 0;
    std::string m_strAutoConfigURL;
    DWORD m_dwProxyEnable = 0;
    BOOL m_bIsaClientEnabled = 0;
    std::string m_strWspServer;
    std::string m_strWspDisable;
    std::string m_strWspEnable;
    BOOL m_bWspClientInstalled = 0;
    BOOL m_bIsaClientInstalled = 0;
    std::string m_strNsUser;
    std::string m_strNsPrefsFile;
    std::string m_strNsProxyList;
    std::string m_strNsBypass;
    BYTE m_nNsType = NS_TYPE_UNKNOWN;
    std::string m_strNsAutoConfigURL;
    std::string m_strProxyOverride;
    std::string m_strProxyServer;
    std::string m_strWpadProxyList;
    HKEY m_hSettingsRoot = HKEY_CURRENT_USER;

  private:
    void CopyFields(const CProxyCmp& other);

    std::unique_ptr<CSDMLog> m_log;
    // Whether the fields hold settings that were read (a capture or a load that worked).
    bool m_bRead = false;
    // The close-browsers answer of the apply that runs: 0 not asked, 1 close, 2 leave.
    int m_nCloseAnswer = 0;
};

// The Netscape proxy list of a profile's hosts and ports ("ftp=h:p;gopher=...").
std::string MakeNsProxyList(const std::string (&hosts)[PROXY_PROTOCOLS],
                            const std::string (&ports)[PROXY_PROTOCOLS]);

// The connection-settings record of "DefaultConnectionSettings": 60 (0x3C), 1, the flags
// (1; 8 auto-detect; 4 auto-configuration; 2 proxy enabled), the proxy server, the bypass
// list and the URL each as a length and its bytes ("__delete_me" counts as empty), then
// the byte 1 and 35 zero bytes.
std::vector<BYTE> MakeConnectionSettings(BOOL autoDetect, BOOL autoConfig, DWORD proxyEnable,
                                         const std::string& server, const std::string& bypass,
                                         const std::string& url);

// The exported forms: the browser's and Netscape's http proxy as "host:port" ("host" when
// there is no port). SdmGetHttpProxy's two buffers hold `length` bytes each.
BOOL SdmGetHttpProxy(char* browser, DWORD length, char* netscape);
BOOL SdmGetHttpProxyEx(char* browser, DWORD browserLength, char* netscape, DWORD netscapeLength);
