/*
 * Finds the proxies for a URL by downloading an auto-configuration script and evaluating it. A
 * session is a heap object whose address serves as the handle, and the handle is valid as long as
 * that address is in a set guarded by one mutex. Callers open a session, query it and close it. A
 * query checks the handle and both URLs, fetches and runs the script, and turns its answer into a
 * proxy list; a failure sets the last error and returns FALSE.
 */
#include "libs/sdmextend/WinHttp.h"

#include "libs/sdmextend/HttpFetch.h"
#include "libs/sdmextend/PacScript.h"
#include "platform/base/Errors.h"
#include "platform/base/Strings.h"

#include <cstdlib>
#include <mutex>
#include <set>

namespace
{
constexpr size_t MAX_SCRIPT_BYTES = 1024 * 1024;
constexpr DWORD SCRIPT_TIMEOUT_MS = 30000;

struct SSession
{
    std::string agent;
};

std::mutex g_sessionsLock;
std::set<SSession*>& Sessions()
{
    // Never freed, so handles can still be checked while the program shuts down.
    static auto* sessions = new std::set<SSession*>;
    return *sessions;
}

bool IsSession(HINTERNET handle)
{
    std::lock_guard lock(g_sessionsLock);
    // The handle is only compared as an address, never followed, so a closed one can be tested
    // without reading freed memory.
    return Sessions().count(static_cast<SSession*>(handle)) != 0;
}

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

std::string Trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}
} // namespace

bool SplitHttpUrl(const std::string& url, std::string& scheme, std::string& host, USHORT& port)
{
    const size_t sep = url.find("://");
    if (sep == std::string::npos)
        return false;
    scheme = CaseFold(url.substr(0, sep));
    if (scheme != "http" && scheme != "https")
        return false;
    const size_t start = sep + 3;
    const size_t end = url.find_first_of("/?#", start);
    std::string authority =
        url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // A user name or password before the host is refused.
    if (authority.empty() || authority.find('@') != std::string::npos)
        return false;
    port = scheme == "https" ? 443 : 80;
    const size_t colon = authority.rfind(':');
    if (colon != std::string::npos && authority.find(']') == std::string::npos)
    {
        const std::string digits = authority.substr(colon + 1);
        char* stop = nullptr;
        const long value = std::strtol(digits.c_str(), &stop, 10);
        // The digits must be the whole rest of the text: "8080x", an empty port, 0 and 65536 all
        // fail.
        if (digits.empty() || *stop || value < 1 || value > 65535)
            return false;
        port = static_cast<USHORT>(value);
        authority.resize(colon);
    }
    host = authority;
    return !host.empty();
}

HINTERNET WinHttpOpen(const char* agent, DWORD, const char*, const char*, DWORD)
{
    auto* session = new SSession{agent ? agent : ""};
    std::lock_guard lock(g_sessionsLock);
    Sessions().insert(session);
    return session;
}

BOOL WinHttpCloseHandle(HINTERNET handle)
{
    std::lock_guard lock(g_sessionsLock);
    auto* session = static_cast<SSession*>(handle);
    // Erasing is the validity test too: a second close finds nothing and fails instead of deleting
    // twice.
    if (!Sessions().erase(session))
        return Fail(ERROR_INVALID_HANDLE);
    delete session;
    return TRUE;
}

BOOL WinHttpGetProxyForUrl(HINTERNET session, const char* url,
                           const WINHTTP_AUTOPROXY_OPTIONS* options, WINHTTP_PROXY_INFO* info)
{
    // The session isn't used after this check, so the lock needn't be held during the download.
    if (!IsSession(session))
        return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
    if (!url || !options || !info)
        return Fail(ERROR_INVALID_PARAMETER);
    std::string scheme, host;
    USHORT port = 0;
    // A URL without "://" is reported as invalid; one that fails for another reason, even a bad
    // port, gets the scheme error.
    if (!SplitHttpUrl(url, scheme, host, port))
        return Fail(std::string(url).find("://") == std::string::npos
                        ? ERROR_WINHTTP_INVALID_URL
                        : ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
    if (!(options->dwFlags & WINHTTP_AUTOPROXY_CONFIG_URL) || !options->lpszAutoConfigUrl)
        return Fail(ERROR_WINHTTP_AUTODETECTION_FAILED);
    std::string configScheme, configHost;
    USHORT configPort = 0;
    if (!SplitHttpUrl(options->lpszAutoConfigUrl, configScheme, configHost, configPort))
        return Fail(ERROR_WINHTTP_INVALID_URL);
    const SHttpResult script =
        HttpGet(options->lpszAutoConfigUrl, MAX_SCRIPT_BYTES, SCRIPT_TIMEOUT_MS);
    // Tested before the general failure so that a demand for a login gets its own error code.
    if (script.status == 401 || script.status == 407)
        return Fail(ERROR_WINHTTP_LOGIN_FAILURE);
    if (!script.ok)
        return Fail(ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT);
    std::string answer;
    if (!EvaluatePacScript(script.body, url, host, answer))
        return Fail(ERROR_WINHTTP_BAD_AUTOPROXY_SCRIPT);
    // "PROXY a:1; DIRECT; PROXY b:2" gives the named list "a:1;b:2".
    std::string proxies;
    size_t start = 0;
    // The "<=" lets an empty answer through for one pass, which adds nothing.
    while (start <= answer.size())
    {
        const size_t semicolon = answer.find(';', start);
        const std::string entry = Trim(answer.substr(
            start, semicolon == std::string::npos ? std::string::npos : semicolon - start));
        const size_t blank = entry.find_first_of(" \t");
        // The keyword counts only with a blank after it and in any case of letters. DIRECT and
        // entries of other kinds are skipped.
        if (blank != std::string::npos && EqualNoCase(entry.substr(0, blank), "PROXY"))
        {
            const std::string server = Trim(entry.substr(blank + 1));
            if (!server.empty())
                proxies += (proxies.empty() ? "" : ";") + server;
        }
        if (semicolon == std::string::npos)
            break;
        start = semicolon + 1;
    }
    // The result is written only after the last possible failure, so a failed query leaves the
    // caller's structure as it was.
    info->lpszProxyBypass.clear();
    info->lpszProxy = proxies;
    info->dwAccessType =
        proxies.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    return TRUE;
}
