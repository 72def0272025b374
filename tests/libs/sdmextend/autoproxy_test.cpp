// Automatic proxy detection short of DHCP: which WPAD URLs are taken, the WPAD host through
// the resolver, the proxy script fetched over HTTP and evaluated, the error mapping, and
// the proxies joined into the caller's buffer.
#include "SdmTestSupport.h"

#include "HttpTestServer.h"

#include "libs/sdmextend/AutoProxy.h"
#include "libs/sdmextend/WinHttp.h"
#include "platform/net/Resolver.h"

#include "platform/ui/Resources.h"
#include <cstring>

// The PAC library keeps the texts it makes while looking up a URL (75 bytes a look-up in
// its version 1.3.6); that is not ours to find.
extern "C" __attribute__((weak, visibility("default"), used)) const char*
__lsan_default_suppressions()
{
    // Each line of this text is one pattern, which LeakSanitizer compares with the module,
    // function and file names in a leak's stack.
    return "leak:libpacparser\n";
}

namespace
{
// The two branches answer differently, so a mix-up of the schemes would show in the lists. The
// https answer also ends in DIRECT, which names no proxy and must not turn up as one.
constexpr const char* PAC = "function FindProxyForURL(url, host) {\n"
                            "  if (url.substring(0, 6) == 'https:') return 'PROXY s:3; DIRECT';\n"
                            "  return 'PROXY a:1; PROXY b:2';\n"
                            "}\n";

// Puts a scripted resolver in place of the process's own, so that WPAD host names lead to servers
// on the loopback address, and registers short error texts that the tests can compare word for
// word.
class AutoProxyTest : public CSdmMachine
{
  protected:
    void SetUp() override
    {
        CSdmMachine::SetUp();
        SetResolver(&m_resolver);
        // Every error has two texts: the one at the id takes the URL, the one at id + 1 does
        // without it and is expected once WizHideServerDetails is set.
        RegisterString(IDS_SDM_WPAD_INVALID_URL, "Invalid URL: %s");
        RegisterString(IDS_SDM_WPAD_INVALID_URL + 1, "Invalid URL.");
        RegisterString(IDS_SDM_WPAD_LOGIN_FAILURE, "Login to %s failed");
        RegisterString(IDS_SDM_WPAD_LOGIN_FAILURE + 1, "Login failed");
        RegisterString(IDS_SDM_WPAD_DOWNLOAD_FAILED, "No script at %s");
        RegisterString(IDS_SDM_WPAD_DOWNLOAD_FAILED + 1, "No script");
        RegisterString(IDS_SDM_WPAD_BAD_SCRIPT, "Bad script at %s");
        RegisterString(IDS_SDM_WPAD_BAD_SCRIPT + 1, "Bad script");
    }
    void TearDown() override
    {
        // The resolver is a member of this fixture and dies with it, so the pointer handed out in
        // SetUp has to be withdrawn first.
        SetResolver(nullptr);
        CSdmMachine::TearDown();
    }

    std::string Url(const CHttpTestServer& server)
    {
        // The servers are bound to port 0 and get a free port from the system, so the URL must
        // carry the port they report. The name resolves only after the test has added it to
        // m_resolver.
        return "http://wpad.corp.test:" + std::to_string(server.Port()) + "/wpad.dat";
    }

    CScriptedResolver m_resolver;
};
} // namespace

TEST_F(AutoProxyTest, WhichWpadUrlsAreTaken)
{
    // The refused rows cover a host with too few labels, a host that is itself a public suffix, a
    // scheme other than http or https, a user name before the host, and a text with no scheme.
    struct
    {
        const char* url;
        bool taken;
    } const cases[] = {
        {"http://wpad.corp.example/wpad.dat", true},
        {"https://proxy.corp.example:8443/p.pac", true},
        {"http://wpad/wpad.dat", false},  // a single label
        {"http://co.uk/wpad.dat", false}, // a public suffix
        {"http://com/wpad.dat", false},
        {"ftp://wpad.corp.example/wpad.dat", false},
        {"file:///etc/wpad.dat", false},
        {"http://user@wpad.corp.example/", false},
        {"wpad.corp.example", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsAcceptableWpadUrl(c.url), c.taken) << c.url;
}

TEST_F(AutoProxyTest, WpadHostThroughTheResolver)
{
    // Only the host of corp.test is known. That makes other.test fail inside the resolver, while
    // co.uk has to be turned down before the resolver is reached.
    ASSERT_TRUE(m_resolver.AddHost("wpad.corp.test", "127.0.0.9"));
    std::string url, address;
    EXPECT_TRUE(ResolveWpadHost("corp.test", url, address));
    EXPECT_EQ(url, "http://wpad.corp.test/wpad.dat");
    EXPECT_EQ(address, "127.0.0.9");
    EXPECT_EQ(m_resolver.GetHostQueries("wpad.corp.test"), 1);
    EXPECT_FALSE(ResolveWpadHost("other.test", url, address));
    // The same string still held the URL of the successful call, so a failed look-up must clear
    // it.
    EXPECT_EQ(url, "");
    EXPECT_NE(LogText().find("Failed to resolve host name: wpad.other.test"), std::string::npos);
    // A public suffix would make the WPAD host anyone's: not even asked for.
    EXPECT_FALSE(ResolveWpadHost("co.uk", url, address));
    EXPECT_FALSE(ResolveWpadHost("", url, address));
    // The return value is false for a refused suffix and for a failed look-up alike; only the
    // count of zero tells them apart.
    EXPECT_EQ(m_resolver.GetHostQueries("wpad.co.uk"), 0);
}

TEST_F(AutoProxyTest, ScriptFetchedWithoutLogonAndEvaluated)
{
    CHttpTestServer server("127.0.0.1", 0, 200, PAC);
    ASSERT_TRUE(server.IsServing());
    ASSERT_TRUE(m_resolver.AddHost("wpad.corp.test", "127.0.0.1"));
    std::vector<std::string> http, https, ftp, gopher, socks;
    std::string error;
    ASSERT_TRUE(QueryAutoProxy(Url(server), error, http, https, ftp, gopher, socks)) << error;
    EXPECT_EQ(http, (std::vector<std::string>{"a:1", "b:2"}));
    EXPECT_EQ(https, (std::vector<std::string>{"s:3"}));
    // The script would answer an ftp URL with a:1 and b:2 as well, so these lists stay empty
    // because nothing is reported for them, not because the script has no answer.
    EXPECT_TRUE(ftp.empty() && gopher.empty() && socks.empty());
    const auto requests = server.Requests();
    // One query fetches the script twice, so the checks below run over both requests and not just
    // the first.
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& r : requests)
    {
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test.
        EXPECT_EQ(r.rfind("GET /wpad.dat HTTP/1.1\r\n", 0), 0u) << r;
        EXPECT_NE(r.find("Host: wpad.corp.test:"), std::string::npos);
        EXPECT_EQ(r.find("Authorization"), std::string::npos);
    }
}

TEST_F(AutoProxyTest, FailuresMapToTheHostsTexts)
{
    ASSERT_TRUE(m_resolver.AddHost("wpad.corp.test", "127.0.0.1"));
    CHttpTestServer missing("127.0.0.1", 0, 404, "");
    CHttpTestServer login("127.0.0.1", 0, 401, "");
    // The script breaks off in the middle of an expression: it downloads with status 200 and fails
    // only when it is parsed.
    CHttpTestServer bad("127.0.0.1", 0, 200, "function FindProxyForURL(url, host) { return (;");
    // The rows are a 404, a 401, a script that does not parse, and a URL whose port "0x" is not a
    // number. Each goes through WinHttpGetProxyForUrl for its code and through GetAutoProxyServers
    // for its text.
    struct
    {
        std::string url;
        DWORD code;
        std::string text;
    } const cases[] = {
        {Url(missing), ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT, "No script at " + Url(missing)},
        {Url(login), ERROR_WINHTTP_LOGIN_FAILURE, "Login to " + Url(login) + " failed"},
        {Url(bad), ERROR_WINHTTP_BAD_AUTOPROXY_SCRIPT, "Bad script at " + Url(bad)},
        {"http://wpad.corp.test:0x/", ERROR_WINHTTP_INVALID_URL,
         "Invalid URL: http://wpad.corp.test:0x/"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.url);
        HINTERNET session = WinHttpOpen("t", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
        WINHTTP_AUTOPROXY_OPTIONS options;
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = c.url.c_str();
        WINHTTP_PROXY_INFO info;
        EXPECT_FALSE(WinHttpGetProxyForUrl(session, "http://x.example/", &options, &info));
        // Read before the session is closed, because a later call may replace the thread's last
        // error.
        EXPECT_EQ(GetLastError(), c.code);
        EXPECT_TRUE(WinHttpCloseHandle(session));
        std::vector<std::string> http;
        std::string error;
        EXPECT_FALSE(GetAutoProxyServers(c.url, http, error));
        EXPECT_EQ(error, c.text);
    }
    EXPECT_NE(LogText().find("WinHttpGetProxyForUrl failed: 12015 (ERROR_WINHTTP_LOGIN_FAILURE). "
                             "protocol='http'"),
              std::string::npos);
    // The server's details stay hidden when the product asks for it.
    SetDword(HKEY_LOCAL_MACHINE, SDM_PRODUCT_KEY, "WizHideServerDetails", 1);
    // The same 404 as in the first row; only the registry value has changed, so the text must now
    // come from id + 1.
    std::vector<std::string> http;
    std::string error;
    EXPECT_FALSE(GetAutoProxyServers(Url(missing), http, error));
    EXPECT_EQ(error, "No script");
    // Handles and URLs WinHTTP would refuse.
    WINHTTP_PROXY_INFO info;
    WINHTTP_AUTOPROXY_OPTIONS options;
    EXPECT_FALSE(WinHttpGetProxyForUrl(nullptr, "http://x.example/", &options, &info));
    EXPECT_EQ(GetLastError(), ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
    HINTERNET session = WinHttpOpen("t", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
    EXPECT_FALSE(WinHttpGetProxyForUrl(session, "gopher://x/", &options, &info));
    EXPECT_EQ(GetLastError(), ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
    WinHttpCloseHandle(session);
    // The handle was closed just above, and closing it again must report failure.
    EXPECT_FALSE(WinHttpCloseHandle(session));
}

TEST_F(AutoProxyTest, ProxiesJoinedWhileTheyFit)
{
    // Each entry is 5 characters long. The rows below show that a text of n characters needs a
    // length of n + 2: 5 fit in 7 but not in 6, 11 in 13 but not in 12, and 17 in 19. An entry
    // that does not fit is left out whole, never cut.
    const std::vector<std::string> three = {"p1:80", "p2:80", "p3:80"};
    struct
    {
        DWORD length;
        const char* expected;
    } const cases[] = {
        {13, "p1:80;p2:80"}, {12, "p1:80"}, {19, "p1:80;p2:80;p3:80"}, {7, "p1:80"}, {6, ""}};
    for (const auto& c : cases)
    {
        char buffer[32];
        // The filling makes sure that an expected empty result has really been written by the
        // call.
        std::memset(buffer, 'x', sizeof buffer);
        JoinProxies(three, buffer, c.length);
        EXPECT_STREQ(buffer, c.expected) << c.length;
    }
}
