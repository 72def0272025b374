/*
 * Performs one blocking GET through curl and gathers the body in memory. HttpGet splits the URL,
 * resolves the host itself and pins curl to the first address found, then lets Collect append each
 * piece to the result. Failures before the transfer return the default result, with status 0 and
 * ok false.
 */
#include "libs/sdmextend/HttpFetch.h"

#include "libs/sdmextend/WinHttp.h"
#include "platform/net/Resolver.h"

#include <curl/curl.h>

#include <mutex>

namespace
{
struct SBody
{
    std::string* text;
    size_t limit;
    bool tooLarge = false;
};

size_t Collect(char* data, size_t size, size_t count, void* user)
{
    auto* body = static_cast<SBody*>(user);
    const size_t n = size * count;
    // A body of exactly limit bytes is still accepted. With a limit of 100 and 90 bytes held, a
    // piece of 10 fits and one of 11 ends the transfer.
    if (body->text->size() + n > body->limit)
    {
        body->tooLarge = true;
        // Any count other than n makes curl stop with a write error.
        return 0; // ends the transfer
    }
    body->text->append(data, n);
    return n;
}

void InitOnce()
{
    // curl's global set-up must run before the first handle is made; call_once lets threads that
    // arrive together wait for it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}
} // namespace

SHttpResult HttpGet(const std::string& url, size_t maxBytes, DWORD timeoutMs)
{
    SHttpResult result;
    std::string scheme, host;
    USHORT port = 0;
    if (!SplitHttpUrl(url, scheme, host, port))
        return result;
    // The name goes through the layer's resolver; curl connects to what it gave.
    std::vector<CSocketAddress> addresses;
    if (!GetHostByName(host, addresses) || addresses.empty())
        return result;
    InitOnce();
    CURL* curl = curl_easy_init();
    if (!curl)
        return result;
    std::string address = addresses.front().GetAddressText();
    // The brackets keep the colons of an IPv6 address apart from those that separate host, port
    // and address.
    if (addresses.front().GetFamily() == AF_INET6)
        address = "[" + address + "]";
    curl_slist* resolve =
        curl_slist_append(nullptr, (host + ":" + std::to_string(port) + ":" + address).c_str());
    SBody body{&result.body, maxBytes};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect would lead past the resolver: it is an answer like any other non-2xx.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    // Keeps curl from using signals for time-outs, which matters in a process with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "WinHTTP AutoProxy Sample/1.0");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    // The body can hold a partial text or an error page, so callers must look at ok before using
    // it.
    result.ok = code == CURLE_OK && !body.tooLarge && result.status >= 200 && result.status < 300;
    // curl does not copy this list, so it has to live until the transfer is over.
    curl_slist_free_all(resolve);
    curl_easy_cleanup(curl);
    return result;
}
