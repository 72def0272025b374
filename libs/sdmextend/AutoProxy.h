// Automatic proxy detection: the WPAD URL from DHCP (option 252) or from DNS
// ("wpad.<domain suffix>"), the proxy script behind it, and the HTTP proxies it assigns.
#pragma once

#include "platform/base/Types.h"

#include <string>
#include <vector>

constexpr UINT IDS_SDM_WPAD_INVALID_URL = 55556; // odd ids: without the server's details
constexpr UINT IDS_SDM_WPAD_LOGIN_FAILURE = 55558;
constexpr UINT IDS_SDM_WPAD_DOWNLOAD_FAILED = 55560;
constexpr UINT IDS_SDM_WPAD_BAD_SCRIPT = 55562;

// The HTTP proxies of the automatic proxy configuration, joined by ";" in the buffer while
// they fit. 0 when cancelled (the named event, or "MV_SDM_CANCEL_PROGRESS") or when the
// script could not be had or run; else 1.
BOOL SdmGetAutoProxy(const char* cancelEventName, char* buffer, DWORD length);

// "http://wpad.<suffix>/wpad.dat" and the first address of that host, when the host
// resolves; false (logged) when it does not or the suffix may not carry a WPAD host.
bool ResolveWpadHost(const std::string& suffix, std::string& url, std::string& address);
bool FindWpadUrlByDns(const std::string& suffix, std::string& url, std::string& address);
// A WPAD URL is taken only for http or https and a host of several labels that is not a
// public suffix.
bool IsAcceptableWpadUrl(const std::string& url);
// The proxies of the script for "http" and then "https" URLs (each scheme's list); false
// with the error text (the host's string of the error) when a query failed.
bool QueryAutoProxy(const std::string& autoConfigUrl, std::string& errorText,
                    std::vector<std::string>& http, std::vector<std::string>& https,
                    std::vector<std::string>& ftp, std::vector<std::string>& gopher,
                    std::vector<std::string>& socks);
bool GetAutoProxyServers(const std::string& autoConfigUrl, std::vector<std::string>& http,
                         std::string& errorText);
bool IsAutoProxyCancelled();
// The proxies joined by ";" while each with its separator fits the length (with the NUL).
void JoinProxies(const std::vector<std::string>& proxies, char* buffer, DWORD length);
