// The automatic-proxy part of a WinHTTP session: a proxy auto-configuration script fetched
// over HTTP and evaluated for a URL. The script is fetched with no proxy, no credentials
// (a server that asks for a login gets none), only over http and https, within a size and
// time limit, and its host name is resolved through the layer's resolver.
#pragma once

#include "platform/base/Types.h"

#include <string>

using HINTERNET = void*;

constexpr DWORD WINHTTP_ACCESS_TYPE_DEFAULT_PROXY = 0;
constexpr DWORD WINHTTP_ACCESS_TYPE_NO_PROXY = 1;
constexpr DWORD WINHTTP_ACCESS_TYPE_NAMED_PROXY = 3;
constexpr DWORD WINHTTP_AUTOPROXY_AUTO_DETECT = 0x1;
constexpr DWORD WINHTTP_AUTOPROXY_CONFIG_URL = 0x2;

constexpr DWORD ERROR_WINHTTP_TIMEOUT = 12002;
constexpr DWORD ERROR_WINHTTP_INVALID_URL = 12005;
constexpr DWORD ERROR_WINHTTP_UNRECOGNIZED_SCHEME = 12006;
constexpr DWORD ERROR_WINHTTP_LOGIN_FAILURE = 12015;
constexpr DWORD ERROR_WINHTTP_INCORRECT_HANDLE_TYPE = 12018;
constexpr DWORD ERROR_WINHTTP_BAD_AUTOPROXY_SCRIPT = 12166;
constexpr DWORD ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT = 12167;
constexpr DWORD ERROR_WINHTTP_AUTODETECTION_FAILED = 12180;

struct WINHTTP_AUTOPROXY_OPTIONS
{
    DWORD dwFlags = 0;
    DWORD dwAutoDetectFlags = 0;
    const char* lpszAutoConfigUrl = nullptr;
    // Accepted and not honoured: the script is never fetched with the user's credentials.
    BOOL fAutoLogonIfChallenged = FALSE;
};

struct WINHTTP_PROXY_INFO
{
    DWORD dwAccessType = WINHTTP_ACCESS_TYPE_NO_PROXY;
    std::string lpszProxy;       // "host:port;host:port"
    std::string lpszProxyBypass; // none from a script
};

// WinHttpOpen: a session; nullptr with the last error on failure.
HINTERNET WinHttpOpen(const char* agent, DWORD accessType, const char* proxy, const char* bypass,
                      DWORD flags);
// WinHttpGetProxyForUrl with a configuration URL: the script's answer for the URL, its
// PROXY entries as a named proxy list, or no proxy when it answers DIRECT. FALSE with the
// last error: ERROR_WINHTTP_INVALID_URL, ERROR_WINHTTP_UNRECOGNIZED_SCHEME,
// ERROR_WINHTTP_LOGIN_FAILURE (the server asked for a login),
// ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT, ERROR_WINHTTP_BAD_AUTOPROXY_SCRIPT,
// ERROR_WINHTTP_AUTODETECTION_FAILED (detection is not offered),
// ERROR_WINHTTP_INCORRECT_HANDLE_TYPE.
BOOL WinHttpGetProxyForUrl(HINTERNET session, const char* url,
                           const WINHTTP_AUTOPROXY_OPTIONS* options, WINHTTP_PROXY_INFO* info);
BOOL WinHttpCloseHandle(HINTERNET handle);

// The parts of an http(s) URL; false for one that is not.
bool SplitHttpUrl(const std::string& url, std::string& scheme, std::string& host, USHORT& port);
