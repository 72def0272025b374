// Netscape users and preferences, and applying a saved profile: prefs.js rewritten with
// either line end, values refused before they reach a preference line, the WinSock proxy
// client's files, and the configurations that apply nothing.
#include "SdmTestSupport.h"

#include "libs/sdmextend/IniFile.h"
#include "libs/sdmextend/ProxyCmp.h"
#include "platform/ui/MessageBox.h"

#include <filesystem>

namespace
{
// Runs CProxyCmp against a simulated machine: registry values and files are set up, one of its
// parsing, capture or Apply calls runs, and prefs.js, the ini files or the members are compared
// with exact expected text. Navigator45 writes the registry keys of the installed browser, while
// SavedProfile writes the stored profile that Apply reads, so a test that applies a profile sets
// up both first. The two agree on one preference file because they build their paths from
// m_userFolder and m_prefs, which SetUp fills.
constexpr const char* CONFIGS = "SOFTWARE\\Mervantel\\SolvendaManager\\Configurations";
constexpr const char* PROXY_KEY = "SOFTWARE\\Mervantel\\SolvendaManager\\PROXY";
constexpr const char* NAVIGATOR = "SOFTWARE\\Netscape\\Netscape Navigator";

class NetscapeTest : public CSdmMachine
{
  protected:
    // The base class runs first, then the user folder is created on disk so that a test can write
    // prefs.js straight into it. No prefs.js is made here; a test that needs one writes its own.
    void SetUp() override
    {
        CSdmMachine::SetUp();
        m_userFolder = m_machine.Path("ns/alice");
        std::filesystem::create_directories(m_userFolder);
        m_prefs = m_userFolder + "/prefs.js";
    }

    // Netscape 4.5 with the user alice whose preference folder is m_userFolder.
    void Navigator45(const char* version = "4.5")
    {
        // The version decides how Apply names the socks preferences: 4.5 gives
        // network.hosts.socks_server, while 6.2 gives network.proxy.socks.
        SetString(HKEY_LOCAL_MACHINE, NAVIGATOR, "CurrentVersion", version);
        SetString(HKEY_LOCAL_MACHINE, std::string(NAVIGATOR) + "\\Users", "CurrentUser", "alice");
        // DirRoot names the folder, not the file; capture appends "\\prefs.js" to it.
        SetString(HKEY_LOCAL_MACHINE, std::string(NAVIGATOR) + "\\Users\\alice", "DirRoot",
                  Windows(m_userFolder));
    }

    // A saved profile "sdm70_<config>" whose Netscape part holds these values.
    void SavedProfile(const char* config, const std::string& list, DWORD type,
                      const char* user = "alice")
    {
        // The profile is reached indirectly: Apply gets only the configuration name, and the PROXY
        // value under that configuration names the profile key, sdm70_Office for Office.
        SetString(HKEY_LOCAL_MACHINE, std::string(CONFIGS) + "\\" + config, "PROXY",
                  std::string("sdm70_") + config);
        const std::string ns = std::string(PROXY_KEY) + "\\sdm70_" + config + "\\Netscape";
        SetString(HKEY_LOCAL_MACHINE, ns, "ProxyServer", list);
        SetString(HKEY_LOCAL_MACHINE, ns, "NSPrefsFile", Windows(m_prefs));
        SetString(HKEY_LOCAL_MACHINE, ns, "NSUser", user);
        // The bypass list is fixed, so a successful rewrite of prefs.js also contains a
        // no_proxies_on line with this text.
        SetString(HKEY_LOCAL_MACHINE, ns, "ProxyOverride", "localhost, .corp");
        // The type is stored as the bytes of a DWORD in a binary value, not as REG_DWORD. Save
        // writes iNSType in the same form.
        SetBinary(HKEY_LOCAL_MACHINE, ns, "iNSType", Dword(type));
        SetString(HKEY_LOCAL_MACHINE, ns, "AutoConfigURL", "");
    }

    std::string m_userFolder;
    std::string m_prefs;
    // Kept for its lifetime alone: message boxes raised by the code under test go to it while the
    // fixture exists, and no test here reads it.
    CRecordingMessageBoxService m_boxes;
};
} // namespace

// A row counts as a proxy preference under either prefix, network.proxy. or network.hosts., and
// the prefix is dropped from the name. Numbers come back as text, and spaces around the arguments
// are ignored.
TEST_F(NetscapeTest, PreferenceLinesAndTheirFields)
{
    struct
    {
        const char* line;
        BOOL proxy;
        const char* name;
        const char* value;
    } const rows[] = {
        {"user_pref(\"network.proxy.http\", \"p1\");", 1, "http", "p1"},
        {"user_pref(\"network.proxy.http_port\", 8080);", 1, "http_port", "8080"},
        {"user_pref( \"network.hosts.socks_server\" ,  \"s\" );", 1, "socks_server", "s"},
        {"user_pref(\"browser.startup.page\", 1);", 0, "", ""},
    };
    for (const auto& r : rows)
    {
        // Fresh strings for each row, so the row that returns 0 must also leave both empty.
        std::string name, value;
        EXPECT_EQ(CProxyCmp::ParseNS_PrefsRows(r.line, name, value), r.proxy) << r.line;
        EXPECT_EQ(name, r.name);
        EXPECT_EQ(value, r.value);
    }
    // Both line ends, and a last line without one.
    for (const char* eol : {"\r\n", "\n"})
    {
        SCOPED_TRACE(eol == std::string("\n") ? "LF" : "CRLF");
        // The http port stands last, after the ssl lines, yet it must be joined to p1 as
        // http=p1:8080 and come out first. The list therefore cannot be built line by line. The
        // name ssl turns into https in the list.
        WriteFileText(m_prefs, std::string("// prefs") + eol +
                                   "user_pref(\"network.proxy.http\", \"p1\");" + eol +
                                   "user_pref(\"network.proxy.ssl\", \"s1\");" + eol +
                                   "user_pref(\"network.proxy.ssl_port\", 443);" + eol +
                                   "user_pref(\"network.proxy.type\", 1);" + eol +
                                   "user_pref(\"network.proxy.http_port\", 8080);");
        CProxyCmp proxy;
        // The argument is the user's folder; the parser adds the file name itself.
        ASSERT_EQ(proxy.ParseNS_Prefs(Windows(m_userFolder)), 1);
        EXPECT_EQ(proxy.m_strNsProxyList, "http=p1:8080;https=s1:443");
        EXPECT_EQ(proxy.m_nNsType, 1);
    }
    CProxyCmp proxy;
    // A missing file is reported by the 0 result and a log entry, not by an exception.
    EXPECT_EQ(proxy.ParseNS_Prefs(Windows(m_machine.Path("nowhere"))), 0);
    EXPECT_NE(LogText().find("Could not open the preferences file:"), std::string::npos);
}

TEST_F(NetscapeTest, CaptureFindsTheCurrentUsersPreferences)
{
    Navigator45();
    // The ftp host has no port line, so the list must hold "ftp=f" without a colon.
    WriteFileText(m_prefs, "user_pref(\"network.proxy.ftp\", \"f\");\r\n"
                           "user_pref(\"network.proxy.no_proxies_on\", \"localhost\");\r\n"
                           "user_pref(\"network.proxy.type\", 7);\r\n");
    CProxyCmp proxy;
    proxy.CaptureNsProxy();
    EXPECT_EQ(proxy.m_strNsUser, "alice");
    EXPECT_EQ(proxy.m_strNsPrefsFile, Windows(m_userFolder) + "\\prefs.js");
    EXPECT_EQ(proxy.m_strNsProxyList, "ftp=f");
    EXPECT_EQ(proxy.m_strNsBypass, "localhost");
    // The 7 from the file is replaced by 255, which is also what a saved profile holds when no
    // Netscape was captured.
    EXPECT_EQ(proxy.m_nNsType, 255); // only 0 to 2 are types

    // Netscape 6 keeps its users in registry.dat, one folder per profile.
    std::filesystem::create_directories(m_machine.Path("appdata/Mozilla"));
    SetString(HKEY_CURRENT_USER,
              "SOFTWARE\\microsoft\\windows\\currentversion\\explorer\\Shell Folders", "AppData",
              Windows(m_machine.Path("appdata")));
    const std::string folder = Windows(m_machine.Path("profiles/bob/x1y2.slt"));
    // The path lies between unrelated bytes and ends at a zero byte, so the search has to cope
    // with binary data and stop there. The zero is added as a counted string because a literal
    // would be cut off at it.
    WriteFileText(m_machine.Path("appdata/Mozilla/registry.dat"),
                  std::string("\x01\x02junk directory\x05") + folder + std::string(1, '\0') +
                      "\x03tail");
    std::string found;
    // The user is named by the folder above the .slt folder: for profiles/bob/x1y2.slt that is
    // bob, and the result is the whole path down to the .slt folder.
    EXPECT_EQ(proxy.GetNS6File("bob", found), 1);
    EXPECT_EQ(found, folder);
    // The last folder's own name is not accepted as a user.
    EXPECT_EQ(proxy.GetNS6File("x1y2.slt", found), 0);
    std::vector<std::string> users;
    EXPECT_EQ(proxy.GetNsUserProfiles(users), 1);
    // Only the registry.dat user is listed; alice, who is known from the Users key, is not.
    EXPECT_EQ(users, std::vector<std::string>{"bob"});
}

TEST_F(NetscapeTest, ApplyRewritesPrefsWithEitherLineEnd)
{
    Navigator45();
    struct
    {
        const char* name;
        const char* eol;
    } const ends[] = {{"CRLF", "\r\n"}, {"LF", "\n"}};
    for (const auto& e : ends)
    {
        SCOPED_TRACE(e.name);
        const std::string eol = e.eol;
        // The old http and socks_serverport lines must be replaced, while the comment, the wais
        // line and the browser line must survive. The last line has no line end, so one has to be
        // added before new lines follow it.
        WriteFileText(m_prefs, "// Mozilla User Preferences" + eol +
                                   "user_pref(\"network.proxy.http\", \"old\");" + eol +
                                   "user_pref(\"network.proxy.wais\", \"w\");" + eol +
                                   "user_pref(\"network.hosts.socks_serverport\", 1);" + eol +
                                   "user_pref(\"browser.startup.page\", 1);");
        SavedProfile("Office", "ftp=f:21;http=p1:8080;socks=s:1080", 1);
        CProxyCmp proxy;
        ASSERT_EQ(proxy.Apply("Office", nullptr, nullptr), 1);
        // Kept lines come first in their old order, then the new ones sorted by full preference
        // name, which puts network.hosts before network.proxy. Hosts are quoted and ports are bare
        // numbers. The line end is the one the file already used.
        EXPECT_EQ(ReadFileText(m_prefs),
                  "// Mozilla User Preferences" + eol +
                      "user_pref(\"network.proxy.wais\", \"w\");" + eol +
                      "user_pref(\"browser.startup.page\", 1);" + eol +
                      "user_pref(\"network.hosts.socks_server\", \"s\");" + eol +
                      "user_pref(\"network.hosts.socks_serverport\", 1080);" + eol +
                      "user_pref(\"network.proxy.ftp\", \"f\");" + eol +
                      "user_pref(\"network.proxy.ftp_port\", 21);" + eol +
                      "user_pref(\"network.proxy.http\", \"p1\");" + eol +
                      "user_pref(\"network.proxy.http_port\", 8080);" + eol +
                      "user_pref(\"network.proxy.no_proxies_on\", \"localhost, .corp\");" + eol +
                      "user_pref(\"network.proxy.type\", 1);" + eol);
        // Read back, the file gives the profile's proxies.
        ASSERT_EQ(proxy.ParseNS_Prefs(Windows(m_userFolder)), 1);
        EXPECT_EQ(proxy.m_strNsProxyList, "ftp=f:21;http=p1:8080;socks=s:1080");
        EXPECT_EQ(proxy.m_strNsBypass, "localhost, .corp");
        EXPECT_EQ(proxy.m_nNsType, 1);
        // Nothing with the .qvtmp suffix may remain beside prefs.js after a successful rewrite.
        EXPECT_FALSE(std::filesystem::exists(m_prefs + ".qvtmp"));
    }
    // Netscape 6 names the socks preferences otherwise; type 0 is not written.
    SetString(HKEY_LOCAL_MACHINE, NAVIGATOR, "CurrentVersion", "6.2");
    // An empty file has no line end to copy, and the expected text shows that CRLF is then used.
    WriteFileText(m_prefs, "");
    SavedProfile("Office", "socks=s:1080", 0);
    CProxyCmp proxy;
    ASSERT_EQ(proxy.Apply("Office", nullptr, nullptr), 1);
    EXPECT_EQ(ReadFileText(m_prefs),
              "user_pref(\"network.proxy.socks\", \"s\");\r\n"
              "user_pref(\"network.proxy.socks_port\", 1080);\r\n"
              "user_pref(\"network.proxy.no_proxies_on\", \"localhost, .corp\");\r\n");
}

TEST_F(NetscapeTest, ValuesThatWouldBreakAPreferenceLineAreRefused)
{
    Navigator45();
    const std::string original = "user_pref(\"network.proxy.http\", \"keep\");\r\n";
    // A quote would end the preference's string early and a backslash would begin an escape, so
    // neither may appear in a host. A port must be all digits and within range: 80x fails the
    // first rule, and 99999 is above 65535.
    struct
    {
        const char* list;
        DWORD type;
    } const bad[] = {
        {"http=evil\");user_pref(\"x\", \"y:80", 1}, // a host holding a quote
        {"http=h:80x", 1},                           // a port that is no number
        {"http=h:99999", 1},
        {"http=h\\x:80", 1},
    };
    for (const auto& b : bad)
    {
        SCOPED_TRACE(b.list);
        // Written anew for each row, so the comparison after Apply concerns this row alone.
        WriteFileText(m_prefs, original);
        SavedProfile("Office", b.list, b.type);
        CProxyCmp proxy;
        EXPECT_EQ(proxy.Apply("Office", nullptr, nullptr), 0);
        // A refusal must leave the file byte for byte as it was; the values are checked before
        // anything is written.
        EXPECT_EQ(ReadFileText(m_prefs), original);
    }
    EXPECT_NE(LogText().find("NS proxy settings not applied"), std::string::npos);
}

TEST_F(NetscapeTest, ConfigurationsThatApplyNothing)
{
    Navigator45();
    WriteFileText(m_prefs, "user_pref(\"network.proxy.http\", \"keep\");\r\n");
    // The profile is otherwise complete, so the user entry alone must keep http=p:1 out of the
    // file.
    SavedProfile("Office", "http=p:1", 1, "<Non Selected>");
    SetString(HKEY_LOCAL_MACHINE, std::string(CONFIGS) + "\\Home", "PROXY", "<Not Included>");
    // Starts at 7 so that the 0 expected below shows Apply has set the result.
    SDM_APPLY_INFO info{7};
    CProxyCmp proxy;
    EXPECT_EQ(proxy.Apply("Home", nullptr, &info), 0);
    EXPECT_EQ(info.dwResult, 0u);
    EXPECT_EQ(proxy.Apply("Missing", nullptr, nullptr), 0);
    // Having no user selected counts as success with nothing to do, unlike the two configurations
    // above, which have no profile and return 0.
    EXPECT_EQ(proxy.Apply("Office", nullptr, nullptr), 1); // no user selected
    EXPECT_EQ(ReadFileText(m_prefs), "user_pref(\"network.proxy.http\", \"keep\");\r\n");
}

TEST_F(NetscapeTest, WinSockProxyClientFilesAreRestored)
{
    Navigator45();
    WriteFileText(m_prefs, "");
    const std::string client = m_machine.Path("mspclnt.ini");
    WriteFileText(client, "[Master Config]\r\nPath1=\\\\old\\mspclnt\r\n");
    // system.ini tells Apply where the client's file is, while the Disable switch is written to
    // win.ini.
    ASSERT_TRUE(WritePrivateProfileString("Microsoft Proxy Service", "Ini File Path",
                                          Windows(client).c_str(), GetSystemIniPath()));
    SavedProfile("Office", "http=p:1", 1);
    const std::string wsp = std::string(PROXY_KEY) + "\\sdm70_Office\\WSP";
    // The server name selects the stored settings: gate leads to the key WSP_CLIENT\gate used
    // below.
    SetString(HKEY_LOCAL_MACHINE, wsp, "WSPServer", "gate");
    SetString(HKEY_LOCAL_MACHINE, wsp, "Disable", "0");
    SetString(HKEY_LOCAL_MACHINE, wsp, "Enable", "1");
    const std::string server = "SOFTWARE\\Mervantel\\SolvendaManager\\WSP_CLIENT\\gate";
    // Each subkey of the server becomes a section of the client's file, and each value in it
    // becomes an entry.
    SetString(HKEY_LOCAL_MACHINE, server + "\\Master Config", "Path1", "\\\\gate\\mspclnt");
    // Written as it stands, this value would open a section of its own. The carriage return and
    // the line feed each become a space, hence the two spaces in the expected Port line.
    SetString(HKEY_LOCAL_MACHINE, server + "\\Common", "Port", "1745\r\n[Injected]");
    CProxyCmp proxy;
    EXPECT_TRUE(proxy.CheckWspClient());
    ASSERT_EQ(proxy.Apply("Office", nullptr, nullptr), 1);
    // The previous contents are kept under the added suffix .old before the new file takes their
    // place.
    EXPECT_EQ(ReadFileText(client + ".old"), "[Master Config]\r\nPath1=\\\\old\\mspclnt\r\n");
    // Sections in key order; a value cannot add lines of its own.
    EXPECT_EQ(
        ReadFileText(client),
        "[Common]\r\nPort=1745  [Injected]\r\n[Master Config]\r\nPath1=\\\\gate\\mspclnt\r\n");
    std::string disable;
    // The default is empty, so reading "0" shows that the entry was really written.
    GetPrivateProfileString("Microsoft Proxy Service", "Disable", "", disable, GetWinIniPath());
    EXPECT_EQ(disable, "0");

    // A profile that disables the client writes that to win.ini and leaves the file.
    SetString(HKEY_LOCAL_MACHINE, wsp, "Disable", "1");
    ASSERT_EQ(proxy.Apply("Office", nullptr, nullptr), 1);
    GetPrivateProfileString("Microsoft Proxy Service", "Disable", "", disable, GetWinIniPath());
    EXPECT_EQ(disable, "1");
}
