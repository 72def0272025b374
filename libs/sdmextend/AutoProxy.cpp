/*
 * Finds the HTTP proxies of the local network: a DHCP discovery or, failing that, a DNS lookup
 * gives the URL of a proxy script, WinHTTP runs the script for a probe URL, and the answer is
 * joined into the caller's buffer. SdmGetAutoProxy drives these steps and checks for a cancel
 * between them. A URL from DHCP goes through IsAcceptableWpadUrl and a DNS suffix through
 * ResolveWpadHost before either leads to a script. The cancel event's name sits in a process-wide
 * string under a lock, where the discovery loop reads it through IsAutoProxyCancelled.
 */
#include "libs/sdmextend/AutoProxy.h"

#include "libs/brennuk/SDMLog.h"
#include "libs/sdmextend/Dhcp.h"
#include "libs/sdmextend/SdmFrame.h"
#include "libs/sdmextend/SdmLog.h"
#include "libs/sdmextend/SolvendaUtil.h"
#include "libs/sdmextend/WinHttp.h"
#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/net/Resolver.h"
#include "platform/sync/NamedEvent.h"
#include "platform/ui/Resources.h"

#include <libpsl.h>

#include <cstring>
#include <mutex>

namespace
{
// A name under a public top-level domain that no one holds.
constexpr const char* PROBE_HOST = "qv-autoproxy-probe-5c1e9a.com";

std::mutex g_cancelLock;
std::string g_cancelEventName;

// libpsl compares lower-case names, hence the CaseFold. The list is loaded once, at the first
// call, and kept for the life of the process.
bool IsPublicSuffix(const std::string& host)
{
    static const psl_ctx_t* psl = psl_latest(nullptr);
    const psl_ctx_t* ctx = psl ? psl : psl_builtin();
    return ctx && psl_is_public_suffix(ctx, CaseFold(host).c_str());
}

// The empty test comes first because front() and back() need a character. "wpad" fails for want of
// a dot, "wpad.example.com." for its last dot and "co.uk" as a public suffix, while
// "wpad.example.com" passes.
bool IsAcceptableWpadHost(const std::string& host)
{
    return !host.empty() && host.find('.') != std::string::npos && host.front() != '.' &&
           host.back() != '.' && !IsPublicSuffix(host);
}

const char* WinHttpErrorSuffix(DWORD code)
{
    switch (code)
    {
    case ERROR_WINHTTP_INVALID_URL:
        return " (ERROR_WINHTTP_INVALID_URL)";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
        return " (ERROR_WINHTTP_UNRECOGNIZED_SCHEME)";
    case ERROR_WINHTTP_LOGIN_FAILURE:
        return " (ERROR_WINHTTP_LOGIN_FAILURE)";
    case ERROR_WINHTTP_INCORRECT_HANDLE_TYPE:
        return " (ERROR_WINHTTP_INCORRECT_HANDLE_TYPE)";
    case ERROR_WINHTTP_BAD_AUTOPROXY_SCRIPT:
        return "(ERROR_WINHTTP_BAD_AUTOPROXY_SCRIPT)";
    case ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT:
        return " (ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT)";
    default:
        return "";
    }
}

// The host's text of a failed query: the even string with the URL, or the odd one that
// names no server when "WizHideServerDetails" asks for it.
std::string ErrorText(DWORD code, const std::string& url)
{
    UINT id = 0;
    switch (code)
    {
    case ERROR_WINHTTP_INVALID_URL:
        id = IDS_SDM_WPAD_INVALID_URL;
        break;
    case ERROR_WINHTTP_LOGIN_FAILURE:
        id = IDS_SDM_WPAD_LOGIN_FAILURE;
        break;
    case ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT:
        id = IDS_SDM_WPAD_DOWNLOAD_FAILED;
        break;
    case ERROR_WINHTTP_BAD_AUTOPROXY_SCRIPT:
        id = IDS_SDM_WPAD_BAD_SCRIPT;
        break;
    default:
        // An empty text also tells QueryAutoProxy that this error does not end its queries.
        return {};
    }
    DWORD hide = 0;
    // The variant has the next id, as 55561 for 55560, so a new message needs such a pair.
    if (CSolvendaUtil::GetSdmOption("WizHideServerDetails", hide) && hide)
        return LoadString(id + 1);
    std::string format = LoadString(id);
    // The host's text takes the URL as its one %s; anything else in it is shown as it is.
    std::string text;
    // The loop puts the URL in by hand, so the loaded string does not serve as a printf format.
    // "%s: 100%%" gives the URL followed by ": 100%"; a second "%s" and a lone "%" stay as they
    // are.
    bool used = false;
    for (size_t i = 0; i < format.size(); ++i)
    {
        if (format[i] == '%' && i + 1 < format.size())
        {
            if (format[i + 1] == 's' && !used)
            {
                text += url;
                used = true;
                ++i;
                continue;
            }
            if (format[i + 1] == '%')
                ++i;
        }
        text += format[i];
    }
    return text;
}
} // namespace

bool IsAcceptableWpadUrl(const std::string& url)
{
    std::string scheme, host;
    USHORT port = 0;
    return SplitHttpUrl(url, scheme, host, port) && IsAcceptableWpadHost(host);
}

bool ResolveWpadHost(const std::string& suffix, std::string& url, std::string& address)
{
    url.clear();
    address.clear();
    const std::string host = "wpad." + suffix;
    // "wpad.com" would be anyone's: the suffix itself must be a private domain.
    if (suffix.empty() || suffix.front() == '.' || IsPublicSuffix(suffix))
    {
        SDM_LOG_WARNING(ESdmLogArea::AutoProxy, "Failed to resolve host name: %s", host.c_str());
        return false;
    }
    std::vector<CSocketAddress> addresses;
    if (!GetHostByName(host, addresses) || addresses.empty())
    {
        SDM_LOG_WARNING(ESdmLogArea::AutoProxy, "Failed to resolve host name: %s", host.c_str());
        return false;
    }
    url = "http://" + host + "/wpad.dat";
    address = addresses.front().GetAddressText();
    return true;
}

bool FindWpadUrlByDns(const std::string& suffix, std::string& url, std::string& address)
{
    return ResolveWpadHost(suffix, url, address);
}

// Copies the name under the lock and opens the event outside it, so the lock is not held
// meanwhile. The event is opened anew at each call: one that cannot be opened counts as not
// cancelled, and one created later is still noticed.
bool IsAutoProxyCancelled()
{
    std::string name;
    {
        std::lock_guard lock(g_cancelLock);
        name = g_cancelEventName;
    }
    CNamedEvent event;
    return !name.empty() && event.Open(name.c_str()) && event.IsSignalled();
}

// Appends to the lists, so the caller should pass them empty; the last three are not filled. A
// false return with an empty errorText means that no WinHTTP session could be opened.
bool QueryAutoProxy(const std::string& autoConfigUrl, std::string& errorText,
                    std::vector<std::string>& http, std::vector<std::string>& https,
                    std::vector<std::string>&, std::vector<std::string>&, std::vector<std::string>&)
{
    errorText.clear();
    HINTERNET session = WinHttpOpen("WinHTTP AutoProxy Sample/1.0", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                    nullptr, nullptr, 0);
    if (!session)
        return false;
    struct
    {
        const char* scheme;
        std::vector<std::string>& list;
    } const schemes[] = {{"http", http}, {"https", https}};
    for (const auto& s : schemes)
    {
        WINHTTP_AUTOPROXY_OPTIONS options;
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = autoConfigUrl.c_str();
        options.fAutoLogonIfChallenged = TRUE;
        WINHTTP_PROXY_INFO info;
        // The script sees only this probe host, so one that picks proxies by host name may assign
        // others to real sites.
        const std::string url = std::string(s.scheme) + "://" + PROBE_HOST;
        if (WinHttpGetProxyForUrl(session, url.c_str(), &options, &info))
        {
            if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY)
            {
                // For "a:80;b:80" the first round takes characters 0 to 3 and moves start to 5;
                // the second finds no separator, takes the rest and ends. Empty parts, as after a
                // closing semicolon, are dropped.
                size_t start = 0;
                for (size_t end = info.lpszProxy.find(';'); start <= info.lpszProxy.size();
                     end = info.lpszProxy.find(';', start))
                {
                    const std::string part = info.lpszProxy.substr(
                        start, end == std::string::npos ? std::string::npos : end - start);
                    if (!part.empty())
                        s.list.push_back(part);
                    if (end == std::string::npos)
                        break;
                    start = end + 1;
                }
            }
            else if (info.dwAccessType == WINHTTP_ACCESS_TYPE_DEFAULT_PROXY)
                SDM_LOG_WARNING(ESdmLogArea::AutoProxy,
                                "Unexpected dwAccessType value: WINHTTP_ACCESS_TYPE_DEFAULT_PROXY. "
                                "protocol='%s', autoConfigURL=%s",
                                s.scheme, autoConfigUrl.c_str());
            // An answer of direct access also lands here: it adds no proxy and is no error.
            continue;
        }
        // Read at once, before the string loading and logging below can change the thread's last
        // error.
        const DWORD code = GetLastError();
        errorText = ErrorText(code, autoConfigUrl);
        SDM_LOG_WARNING(ESdmLogArea::AutoProxy,
                        "WinHttpGetProxyForUrl failed: %lu%s. protocol='%s'. AutoConfigURL='%s'",
                        static_cast<unsigned long>(code), WinHttpErrorSuffix(code), s.scheme,
                        autoConfigUrl.c_str());
        // Only an error that has a text ends the loop. After another code the next scheme is still
        // queried, and the function returns true if no later error has a text.
        if (!errorText.empty())
            break;
    }
    WinHttpCloseHandle(session);
    return errorText.empty();
}

bool GetAutoProxyServers(const std::string& autoConfigUrl, std::vector<std::string>& http,
                         std::string& errorText)
{
    std::vector<std::string> https, ftp, gopher, socks;
    // A failure of the https query can make the result false too, though its proxies are dropped
    // with the local lists.
    return QueryAutoProxy(autoConfigUrl, errorText, http, https, ftp, gopher, socks);
}

// Stops at the first proxy that does not fit, so the buffer holds whole entries. "a:80" and "b:80"
// count as 2 * 5 + 1 = 11, so a length of 11 takes both and 10 only the first.
void JoinProxies(const std::vector<std::string>& proxies, char* buffer, DWORD length)
{
    if (!buffer || length == 0)
        return;
    buffer[0] = '\0';
    // Each proxy takes its length and one separator; the total and the NUL must fit.
    size_t total = 0, used = 0;
    for (const std::string& proxy : proxies)
    {
        total += proxy.size() + 1;
        if (total + 1 > length)
            break;
        if (used)
            buffer[used++] = ';';
        std::memcpy(buffer + used, proxy.data(), proxy.size());
        used += proxy.size();
        buffer[used] = '\0';
    }
}

BOOL SdmGetAutoProxy(const char* cancelEventName, char* buffer, DWORD length)
{
    {
        // The name must be in place before DiscoverDHCP, which polls it, and it stays after the
        // return until the next call replaces it.
        std::lock_guard lock(g_cancelLock);
        g_cancelEventName = cancelEventName ? cancelEventName : "";
    }
    // Emptied early so that the cancelled returns below leave an empty text.
    if (buffer && length)
        buffer[0] = '\0';
    auto cancelled = [] { return IsAutoProxyCancelled() || SdmCheckAbort(); };
    CDHCP dhcp;
    std::string dns, suffix, url;
    if (dhcp.DiscoverDHCP(SDM_NO_UI_WND, nullptr, nullptr))
    {
        dns = dhcp.m_szDNSServer;
        suffix = dhcp.m_szDomainSuffix;
        url = dhcp.m_szWpadUrl;
    }
    if (cancelled())
        return 0;
    // Clearing a refused DHCP URL gives the DNS lookup below its turn.
    if (!url.empty() && !IsAcceptableWpadUrl(url))
    {
        SDM_LOG_WARNING(ESdmLogArea::AutoProxy, "WPAD URL not taken: %s", url.c_str());
        url.clear();
    }
    // The DNS server's address is only a condition here; it is not passed to the lookup.
    if (url.empty() && !dns.empty() && !suffix.empty())
    {
        std::string address;
        FindWpadUrlByDns(suffix, url, address);
        if (cancelled())
            return 0;
    }
    // Finding no URL is no failure: the result stays 1 and the buffer empty.
    BOOL result = 1;
    std::vector<std::string> proxies;
    if (!url.empty())
    {
        std::string error;
        if (!GetAutoProxyServers(url, proxies, error))
            result = 0;
    }
    // Runs after a failed query too: when http succeeded and https failed, the result is 0 but the
    // buffer can hold the http proxies.
    JoinProxies(proxies, buffer, length);
    return result;
}
