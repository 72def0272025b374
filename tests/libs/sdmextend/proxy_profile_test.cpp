// Proxy capture, saved profiles and their load, compared as registry dumps in the registry
// library's export form; proxy texts and the exported http proxy look-up.
#include "SdmTestSupport.h"

#include "libs/sdmextend/ProxyCmp.h"
#include "platform/ui/MessageBox.h"

namespace
{
// Follows browser proxy settings through CProxyCmp: Capture reads the live values, Save stores
// them as a registry tree under PROFILE, and Load reads that tree into a fresh object. Live
// supplies the settings to capture and Record builds the expected connection record independently
// of MakeConnectionSettings, so the saved tree can be compared as export text. The settings root
// is already chosen when a CProxyCmp is constructed, so policy values must be in place before
// that. The proxy text helpers and the look-up with caller-sized buffers are tested apart from
// profiles.
constexpr const char* SETTINGS = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr const char* CONFIGS = "SOFTWARE\\Mervantel\\SolvendaManager\\Configurations";
constexpr const char* PROFILE = "SOFTWARE\\Mervantel\\SolvendaManager\\PROXY\\sdm70_Office";

class ProxyTest : public CSdmMachine
{
  protected:
    void SetUp() override
    {
        CSdmMachine::SetUp();
        SetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Internet Explorer", "Version",
                  "6.0.2800.1106");
        // Gives the configuration a key of its own, so that the failed capture test can open it
        // and show that no PROXY value was added.
        SetString(HKEY_LOCAL_MACHINE, std::string(CONFIGS) + "\\Office", "Name", "Office");
    }

    // Live browser settings: enable, server, bypass, auto-configuration URL and the flags of
    // the connection record.
    void Live(HKEY root, DWORD enable, const char* server, const char* bypass, const char* url,
              DWORD flags)
    {
        SetDword(root, SETTINGS, "ProxyEnable", enable);
        // A null text leaves the value out of the registry altogether, which is a different case
        // from storing an empty one.
        if (server)
            SetString(root, SETTINGS, "ProxyServer", server);
        if (bypass)
            SetString(root, SETTINGS, "ProxyOverride", bypass);
        if (url)
            SetString(root, SETTINGS, "AutoConfigURL", url);
        // Only bits 8 and 4 of the flags are used here, for detection and auto-configuration. Bit
        // 2 of the record follows the enable argument, so a caller must keep the two in step.
        const auto record =
            MakeConnectionSettings((flags & 8) != 0, (flags & 4) != 0, enable, server ? server : "",
                                   bypass ? bypass : "", url ? url : "");
        SetBinary(root, std::string(SETTINGS) + "\\Connections", "DefaultConnectionSettings",
                  std::string(record.begin(), record.end()));
    }

    CRecordingMessageBoxService m_boxes;
};

// Builds the record from its layout: three DWORDs, then server, bypass and URL, each as a DWORD
// length followed by the characters without a terminator, then one byte of 1 and 35 zero bytes.
// With "proxy:8080" and "<local>" that is 12 + 14 + 11 + 4 + 36 = 77 bytes.
std::string Record(const std::string& server, const std::string& bypass, const std::string& url,
                   DWORD flags)
{
    std::string r = Dword(0x3C) + Dword(1) + Dword(flags);
    for (const std::string* t : {&server, &bypass, &url})
        r += Dword(static_cast<DWORD>(t->size())) + *t;
    // The zeros are added by count, since a string literal would end at the first of them.
    return r + std::string(1, '\1') + std::string(35, '\0');
}
} // namespace

TEST_F(ProxyTest, ConnectionRecordByteForByte)
{
    // The flags add up from 1, which is set in all rows, 2 for an enabled proxy, 4 for
    // auto-configuration and 8 for detection. The first row gives 1 + 2 + 8 = 11, the second 1 + 4
    // = 5. The delete mark is never written into the record: it counts as an empty text of length
    // 0.
    struct
    {
        BOOL detect, config;
        DWORD enable;
        const char* server;
        const char* bypass;
        const char* url;
        std::string expected;
    } const cases[] = {
        {1, 0, 1, "proxy:8080", "<local>", "", Record("proxy:8080", "<local>", "", 11)},
        {0, 1, 0, "", "", "http://w/p.pac", Record("", "", "http://w/p.pac", 5)},
        {0, 0, 1, "__delete_me", "__delete_me", "", Record("", "", "", 3)},
        // The URL counts only while auto-configuration is on.
        {1, 0, 0, "", "", "http://w/p.pac", Record("", "", "", 9)},
    };
    for (const auto& c : cases)
    {
        const auto record =
            MakeConnectionSettings(c.detect, c.config, c.enable, c.server, c.bypass, c.url);
        EXPECT_EQ(std::string(record.begin(), record.end()), c.expected) << c.server << c.url;
    }
}

TEST_F(ProxyTest, CaptureSaveAndLoadOfTheBrowserSettings)
{
    // The flags 1 | 8 | 2 make 11, the number expected in the saved record. No URL is given, so
    // its delete mark is tested as well.
    Live(HKEY_CURRENT_USER, 1, "proxy:8080", "<local>;*.corp", nullptr, 1 | 8 | 2);
    CProxyCmp proxy;
    ASSERT_EQ(proxy.Capture(), 1);
    EXPECT_EQ(proxy.m_strProxyServer, "proxy:8080");
    // Detection has no registry value of its own among the live settings; it is read from bit 8 of
    // the connection record.
    EXPECT_EQ(proxy.m_bAutoDetect, 1);
    EXPECT_EQ(proxy.m_bAutoConfig, 0);
    ASSERT_EQ(proxy.Save("Office"), 1);

    const std::string p = PROFILE;
    // The URL is empty here although the profile stores "__delete_me" for AutoConfigURL: the mark
    // belongs to the named values, the record just has a length of 0.
    const std::string record = Record("proxy:8080", "<local>;*.corp", "", 11);
    // Subkeys come before their parent's own values, so Connections and CurrentConfiguration
    // precede Internet Settings. Values are not sorted by name, so the comparison also fixes the
    // order in which they come out. RegRoot and RegPath record where a group of settings belongs.
    // The Netscape, ISA and WSP parts are saved too, even though none of them is set up on this
    // machine.
    const std::string expected =
        ExportRecord(p + "\\Internet Settings\\Connections", "RegPath", REG_SZ,
                     Sz(std::string(SETTINGS) + "\\Connections")) +
        ExportRecord(p + "\\Internet Settings\\Connections", "RegRoot", REG_SZ,
                     Sz("HKEY_CURRENT_USER")) +
        ExportRecord(p + "\\Internet Settings\\Connections", "DefaultConnectionSettings",
                     REG_BINARY, record) +
        ExportRecord(p + "\\Internet Settings\\Connections", "SavedLegacySettings", REG_BINARY,
                     record) +
        ExportRecord(p + "\\Internet Settings\\CurrentConfiguration", "RegPath", REG_SZ,
                     Sz(SETTINGS)) +
        ExportRecord(p + "\\Internet Settings\\CurrentConfiguration", "RegRoot", REG_SZ,
                     Sz("HKEY_CURRENT_CONFIG")) +
        ExportRecord(p + "\\Internet Settings\\CurrentConfiguration", "ProxyEnable", REG_DWORD,
                     Dword(1)) +
        ExportRecord(p + "\\Internet Settings", "RegPath", REG_SZ, Sz(SETTINGS)) +
        ExportRecord(p + "\\Internet Settings", "RegRoot", REG_SZ, Sz("HKEY_CURRENT_USER")) +
        ExportRecord(p + "\\Internet Settings", "AutoConfigURL", REG_SZ, Sz("__delete_me")) +
        ExportRecord(p + "\\Internet Settings", "ProxyServer", REG_SZ, Sz("proxy:8080")) +
        ExportRecord(p + "\\Internet Settings", "ProxyOverride", REG_SZ, Sz("<local>;*.corp")) +
        ExportRecord(p + "\\Internet Settings", "ProxyEnable", REG_DWORD, Dword(1)) +
        ExportRecord(p + "\\ISA", "Disable", REG_DWORD, Dword(1)) +
        ExportRecord(p + "\\ISA", "RegRoot", REG_SZ, Sz("HKEY_LOCAL_MACHINE")) +
        ExportRecord(p + "\\ISA", "RegPath", REG_SZ, Sz("SOFTWARE\\Microsoft\\Firewall Client")) +
        ExportRecord(p + "\\Netscape", "NSUser", REG_SZ, Sz("")) +
        ExportRecord(p + "\\Netscape", "NSPrefsFile", REG_SZ, Sz("")) +
        ExportRecord(p + "\\Netscape", "ProxyServer", REG_SZ, Sz("")) +
        ExportRecord(p + "\\Netscape", "ProxyOverride", REG_SZ, Sz("")) +
        ExportRecord(p + "\\Netscape", "iNSType", REG_BINARY, Dword(255)) +
        ExportRecord(p + "\\Netscape", "AutoConfigURL", REG_SZ, Sz("")) +
        ExportRecord(p + "\\WPAD", "ProxyList", REG_SZ, Sz("proxy:8080")) +
        ExportRecord(p + "\\WSP", "WSPServer", REG_SZ, Sz("<Non Selected>")) +
        ExportRecord(p + "\\WSP", "Disable", REG_SZ, Sz("1")) +
        ExportRecord(p + "\\WSP", "Enable", REG_SZ, Sz("0"));
    // The whole tree is compared, so an extra value fails the test just as a missing one does.
    EXPECT_EQ(Dump(p), expected);
    EXPECT_NE(LogText().find("Saved OK WSPServer=<Non Selected>"), std::string::npos);

    // A second object, so that nothing left over from the capture can stand in for a value Load
    // failed to read.
    CProxyCmp loaded;
    ASSERT_EQ(loaded.Load("Office"), 1);
    EXPECT_EQ(loaded.m_strProxyServer, "proxy:8080");
    EXPECT_EQ(loaded.m_strProxyOverride, "<local>;*.corp");
    EXPECT_EQ(loaded.m_dwProxyEnable, 1u);
    // The saved tree has no named value for detection, so Load must take it from the stored
    // record.
    EXPECT_EQ(loaded.m_bAutoDetect, 1);
    EXPECT_EQ(loaded.m_strWpadProxyList, "proxy:8080");
    EXPECT_EQ(loaded.m_nNsType, 255);
    // Saved again, the profile is the same tree.
    ASSERT_EQ(loaded.Save("Office"), 1);
    EXPECT_EQ(Dump(p), expected);
}

TEST_F(ProxyTest, EnabledWithoutServerSavesDeleteMarks)
{
    // Enabled but with no server or bypass value, which keeps bit 2 set: the record's flags are 1
    // + 2 + 4 = 7.
    Live(HKEY_CURRENT_USER, 1, nullptr, nullptr, "http://wpad.corp/wpad.dat", 1 | 4 | 2);
    CProxyCmp proxy;
    ASSERT_EQ(proxy.Capture(), 1);
    EXPECT_EQ(proxy.m_strAutoConfigURL, "http://wpad.corp/wpad.dat");
    ASSERT_EQ(proxy.Save("Office"), 1);
    const std::string dump = Dump(std::string(PROFILE) + "\\Internet Settings");
    // The missing server is saved as a delete mark rather than left out, so the profile states
    // that there was none.
    EXPECT_NE(dump.find(ExportRecord(std::string(PROFILE) + "\\Internet Settings", "ProxyServer",
                                     REG_SZ, Sz("__delete_me"))),
              std::string::npos);
    EXPECT_NE(dump.find(ExportRecord(std::string(PROFILE) + "\\Internet Settings", "AutoConfigURL",
                                     REG_SZ, Sz("http://wpad.corp/wpad.dat"))),
              std::string::npos);
    // The record's first length is 0; the URL is there.
    EXPECT_NE(dump.find(ExportRecord(std::string(PROFILE) + "\\Internet Settings\\Connections",
                                     "DefaultConnectionSettings", REG_BINARY,
                                     Record("", "", "http://wpad.corp/wpad.dat", 7))),
              std::string::npos);
    // No WPAD list is made from the delete mark.
    EXPECT_EQ(Dump(std::string(PROFILE) + "\\WPAD"),
              ExportRecord(std::string(PROFILE) + "\\WPAD", "ProxyList", REG_SZ, Sz("")));
}

TEST_F(ProxyTest, MachineWideSettingsByPolicy)
{
    // With this policy value at 0 the settings root is HKEY_LOCAL_MACHINE. It has to be written
    // before the CProxyCmp below is constructed, because the root is checked before Capture is
    // called.
    SetDword(HKEY_LOCAL_MACHINE,
             "SOFTWARE\\Policies\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
             "ProxySettingsPerUser", 0);
    Live(HKEY_LOCAL_MACHINE, 1, "machine:3128", nullptr, nullptr, 3);
    // The user's hive holds a different server, so reading the wrong root would show up as user:1.
    Live(HKEY_CURRENT_USER, 1, "user:1", nullptr, nullptr, 3);
    CProxyCmp proxy;
    EXPECT_EQ(proxy.m_hSettingsRoot, HKEY_LOCAL_MACHINE);
    ASSERT_EQ(proxy.Capture(), 1);
    EXPECT_EQ(proxy.m_strProxyServer, "machine:3128");
    ASSERT_EQ(proxy.Save("Office"), 1);
    // The root is saved along with the values, so the profile itself says that they are
    // machine-wide.
    EXPECT_NE(Dump(std::string(PROFILE) + "\\Internet Settings")
                  .find(ExportRecord(std::string(PROFILE) + "\\Internet Settings", "RegRoot",
                                     REG_SZ, Sz("HKEY_LOCAL_MACHINE"))),
              std::string::npos);
}

TEST_F(ProxyTest, AFailedCaptureSavesNothing)
{
    CProxyCmp proxy; // no browser settings on this machine
    EXPECT_EQ(proxy.Capture(), 0);
    // Save depends on a successful Capture: after a failed one it returns 0 and must not write
    // even an empty profile.
    EXPECT_EQ(proxy.Save("Office"), 0);
    CRegKey k;
    EXPECT_NE(k.Open(HKEY_LOCAL_MACHINE, PROFILE), ERROR_SUCCESS);
    EXPECT_NE(LogText().find("Capture failed"), std::string::npos);
    std::string value;
    // The configuration key does exist, so the failing query that follows shows that no link to a
    // profile was written either.
    ASSERT_EQ(k.Open(HKEY_LOCAL_MACHINE, std::string(CONFIGS) + "\\Office"), ERROR_SUCCESS);
    EXPECT_NE(k.QueryStringValue("PROXY", value), ERROR_SUCCESS);
}

TEST_F(ProxyTest, ProxyTextsSplitByProtocol)
{
    struct
    {
        const char* text;
        BOOL all;
        const char* http[2];
        const char* https[2];
        const char* ftp[2];
        const char* socks[2];
    } const cases[] = {
        {"proxy:8080", 1, {"proxy", "8080"}, {"", ""}, {"", ""}, {"", ""}},
        {"proxy", 1, {"proxy", ""}, {"", ""}, {"", ""}, {"", ""}},
        {"http=h1:80;https=h2:443;ftp=h3:21",
         0,
         {"h1", "80"},
         {"h2", "443"},
         {"h3", "21"},
         {"", ""}},
        {"HTTP=http://h1:80;wais=w:1;socks=s",
         0,
         {"http://h1", "80"},
         {"", ""},
         {"", ""},
         {"s", ""}},
        {"", 1, {"", ""}, {"", ""}, {"", ""}, {"", ""}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        // Starts at 7, so both 0 and 1 have to be written by the call.
        BOOL all = 7;
        std::string h[2], s[2], f[2], k[2], g[2];
        // The pairs are passed in the order http, ftp, gopher, https, socks, which is not the
        // order of the table's columns. All of them are std::string pointers, so a swap would
        // compile.
        CProxyCmp::GetProxyServers(c.text, &all, &h[0], &h[1], &f[0], &f[1], &g[0], &g[1], &s[0],
                                   &s[1], &k[0], &k[1]);
        EXPECT_EQ(all, c.all);
        EXPECT_EQ(h[0], c.http[0]);
        EXPECT_EQ(h[1], c.http[1]);
        EXPECT_EQ(s[0], c.https[0]);
        EXPECT_EQ(s[1], c.https[1]);
        EXPECT_EQ(f[0], c.ftp[0]);
        EXPECT_EQ(f[1], c.ftp[1]);
        EXPECT_EQ(k[0], c.socks[0]);
        EXPECT_EQ(k[1], c.socks[1]);
    }
    std::string list;
    // The last argument of 1 starts the list afresh, and 0 appends to it. An entry without a host
    // is skipped even when it has a port, as with gopher and 70, and an entry without a port gets
    // no colon.
    CProxyCmp::AppendProtocol(list, "ftp", "f", "21", 1);
    CProxyCmp::AppendProtocol(list, "gopher", "", "70", 0);
    CProxyCmp::AppendProtocol(list, "http", "h", "", 0);
    EXPECT_EQ(list, "ftp=f:21;http=h");
    // The 1 discards "ftp=f:21;http=h" and leaves socks alone in the list.
    CProxyCmp::AppendProtocol(list, "socks", "s", "1080", 1);
    EXPECT_EQ(list, "socks=s:1080");
}

TEST_F(ProxyTest, HttpProxyLookUpFitsEachBuffer)
{
    Live(HKEY_CURRENT_USER, 1, "proxy:8080", nullptr, nullptr, 3);
    // "proxy:8080" has ten characters and needs eleven with its terminator. A length of 11
    // therefore just fits, while 10 fails and must leave an empty string, not a shortened host.
    struct
    {
        DWORD length;
        BOOL result;
        const char* browser;
    } const cases[] = {{11, 1, "proxy:8080"}, {10, 0, ""}, {64, 1, "proxy:8080"}};
    for (const auto& c : cases)
    {
        // Filled with junk so that the empty results below prove the buffers were written. The one
        // length passed applies to both.
        char browser[64] = "junk", netscape[64] = "junk";
        EXPECT_EQ(SdmGetHttpProxy(browser, c.length, netscape), c.result) << c.length;
        EXPECT_STREQ(browser, c.browser);
        EXPECT_STREQ(netscape, ""); // no Netscape here
    }
    // Each buffer with its own length; a host without a port gets no ":".
    Live(HKEY_CURRENT_USER, 1, "http=bare", nullptr, nullptr, 3);
    // Exact sizes: "bare" takes four characters and a terminator, and the empty Netscape result
    // needs room for the terminator alone.
    char browser[5], netscape[1];
    EXPECT_EQ(SdmGetHttpProxyEx(browser, sizeof browser, netscape, sizeof netscape), 1);
    EXPECT_STREQ(browser, "bare");
    // One byte less has no room for the terminator, so the call returns 0 although the buffer
    // itself is larger.
    EXPECT_EQ(SdmGetHttpProxyEx(browser, 4, netscape, sizeof netscape), 0);
}
