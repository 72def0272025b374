// Proxy texts: splitting "host:port" and "protocol=host:port;..." lists, the Netscape list,
// the browser's connection-settings record and the exported http proxy look-up.
#include "libs/sdmextend/ProxyCmp.h"

#include "libs/sdmextend/SDMBrowser.h"
#include "platform/base/Errors.h"
#include "platform/base/Strings.h"

#include <cstdio>
#include <cstring>

namespace
{
// The order must match EProxyProtocol, because GetProxyServers uses one index for this table and
// for its output arrays.
const char* const PROTOCOL_NAMES[PROXY_PROTOCOLS] = {"http", "https", "ftp", "gopher", "socks"};

// Writes the lowest byte first whatever the machine's byte order, so 0x3C becomes 3C 00 00 00.
void AppendDword(std::vector<BYTE>& record, DWORD value)
{
    for (int i = 0; i < 4; ++i)
        record.push_back(static_cast<BYTE>(value >> (8 * i)));
}

// The length counts the text's bytes without a terminator: "p:80" is written as 04 00 00 00 and
// four bytes. The "__delete_me" marker becomes length 0 with no bytes, so it does not reach the
// record as a server name.
void AppendText(std::vector<BYTE>& record, const std::string& text)
{
    const std::string t = text == SDM_DELETE_ME ? std::string() : text;
    AppendDword(record, static_cast<DWORD>(t.size()));
    record.insert(record.end(), t.begin(), t.end());
}

// The ":" that parts host and port: one not followed by "/" (a scheme's stays in the host).
size_t PortColon(const std::string& entry)
{
    for (size_t i = 0; i < entry.size(); ++i)
        if (entry[i] == ':' && (i + 1 >= entry.size() || entry[i + 1] != '/'))
            return i;
    return std::string::npos;
}

// "host:port" into a buffer of length bytes; "host" alone when there is no port. True when
// it fit (also when there is no host: the buffer is left empty).
bool WriteHostPort(char* buffer, DWORD length, const std::string& host, const std::string& port)
{
    // Emptied before any test, so a caller whose buffer is too short finds an empty string and not
    // old contents.
    if (buffer && length)
        buffer[0] = '\0';
    if (host.empty())
        return true;
    // Counts the terminator, and the ":" when there is a port: "proxy" with "80" needs 5 + 2 + 2 =
    // 9 bytes, "proxy" alone needs 6.
    const size_t needed = host.size() + (port.empty() ? 1 : port.size() + 2);
    if (!buffer || length < needed)
        return false;
    if (port.empty())
        std::snprintf(buffer, length, "%s", host.c_str());
    else
        std::snprintf(buffer, length, "%s:%s", host.c_str(), port.c_str());
    return true;
}
} // namespace

void CProxyCmp::GetProxyServers(const char* text, BOOL* allProtocols, std::string* httpHost,
                                std::string* httpPort, std::string* ftpHost, std::string* ftpPort,
                                std::string* gopherHost, std::string* gopherPort,
                                std::string* httpsHost, std::string* httpsPort,
                                std::string* socksHost, std::string* socksPort)
{
    // These arrays follow EProxyProtocol (https second), not the parameter order (ftp second). A
    // pointer in the wrong slot would receive another protocol's server without any error.
    std::string* hosts[PROXY_PROTOCOLS] = {httpHost, httpsHost, ftpHost, gopherHost, socksHost};
    std::string* ports[PROXY_PROTOCOLS] = {httpPort, httpsPort, ftpPort, gopherPort, socksPort};
    if (allProtocols)
        *allProtocols = 1;
    // Everything is cleared before parsing, so a protocol the text does not name comes back empty
    // and callers may reuse their strings between calls.
    for (int p = 0; p < PROXY_PROTOCOLS; ++p)
    {
        if (hosts[p])
            hosts[p]->clear();
        if (ports[p])
            ports[p]->clear();
    }
    // Null is treated like an empty text: it has no "=", so the flag is 1 and the http outputs are
    // empty.
    const std::string proxy = text ? text : "";
    if (proxy.find('=') == std::string::npos)
    {
        const size_t colon = proxy.rfind(':');
        if (httpHost)
            *httpHost = proxy.substr(0, colon);
        if (httpPort && colon != std::string::npos)
            *httpPort = proxy.substr(colon + 1);
        return;
    }
    if (allProtocols)
        *allProtocols = 0;
    // The added ";" lets the loop finish the last entry like the others. If the text already ended
    // in ";", the extra empty entry has no "=" and is skipped.
    const std::string list = proxy + ";";
    size_t start = 0;
    for (size_t end = list.find(';'); end != std::string::npos;
         start = end + 1, end = list.find(';', start))
    {
        const std::string entry = list.substr(start, end - start);
        const size_t eq = entry.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string protocol = entry.substr(0, eq);
        const std::string server = entry.substr(eq + 1);
        for (int p = 0; p < PROXY_PROTOCOLS; ++p)
        {
            // A null host output also skips that protocol's port, even if a port output was given.
            // Names outside the table match nothing and are dropped.
            if (!EqualNoCase(protocol, PROTOCOL_NAMES[p]) || !hosts[p])
                continue;
            const size_t colon = PortColon(server);
            *hosts[p] = server.substr(0, colon);
            // The port is assigned even when the entry has none, so a repeated protocol replaces
            // the earlier one completely: "http=a:80;http=b" ends as host "b" with an empty port.
            if (ports[p])
                *ports[p] = colon == std::string::npos ? std::string() : server.substr(colon + 1);
        }
    }
}

void CProxyCmp::GetMsProxySrv(BOOL* allProtocols, std::string* httpHost, std::string* httpPort,
                              std::string* ftpHost, std::string* ftpPort, std::string* gopherHost,
                              std::string* gopherPort, std::string* httpsHost,
                              std::string* httpsPort, std::string* socksHost,
                              std::string* socksPort) const
{
    // Works from the stored server text alone; m_dwProxyEnable is not consulted, so a server is
    // returned even when the proxy is switched off.
    GetProxyServers(m_strProxyServer.c_str(), allProtocols, httpHost, httpPort, ftpHost, ftpPort,
                    gopherHost, gopherPort, httpsHost, httpsPort, socksHost, socksPort);
}

void CProxyCmp::GetNetscapeProxySrv(BOOL* allProtocols, std::string* httpHost,
                                    std::string* httpPort, std::string* ftpHost,
                                    std::string* ftpPort, std::string* gopherHost,
                                    std::string* gopherPort, std::string* httpsHost,
                                    std::string* httpsPort, std::string* socksHost,
                                    std::string* socksPort) const
{
    GetProxyServers(m_strNsProxyList.c_str(), allProtocols, httpHost, httpPort, ftpHost, ftpPort,
                    gopherHost, gopherPort, httpsHost, httpsPort, socksHost, socksPort);
    // For version 6 the gopher outputs are blanked after the split, while m_strNsProxyList keeps
    // its gopher entry.
    if (CSDMBrowser::GetNSVersion() == 6)
    {
        if (gopherHost)
            gopherHost->clear();
        if (gopherPort)
            gopherPort->clear();
    }
}

void CProxyCmp::AppendProtocol(std::string& list, const char* protocol, const std::string& host,
                               const std::string& port, BOOL restart)
{
    // Clearing comes before the empty-host test, so a restart with no host still discards the old
    // list.
    if (restart)
        list.clear();
    // Without a host nothing is added, not even a separator, and a port given alone is lost.
    if (host.empty())
        return;
    if (!list.empty())
        list += ';';
    list += std::string(protocol) + "=" + host;
    if (!port.empty())
        list += ":" + port;
}

// Only the first call restarts the list, so ftp must stay first or entries already added would be
// wiped. Http "p" with port "80" and socks "s" without a port give "http=p:80;socks=s", which
// GetProxyServers can split again.
std::string MakeNsProxyList(const std::string (&hosts)[PROXY_PROTOCOLS],
                            const std::string (&ports)[PROXY_PROTOCOLS])
{
    std::string list;
    CProxyCmp::AppendProtocol(list, "ftp", hosts[PROXY_FTP], ports[PROXY_FTP], 1);
    CProxyCmp::AppendProtocol(list, "gopher", hosts[PROXY_GOPHER], ports[PROXY_GOPHER], 0);
    CProxyCmp::AppendProtocol(list, "http", hosts[PROXY_HTTP], ports[PROXY_HTTP], 0);
    CProxyCmp::AppendProtocol(list, "https", hosts[PROXY_HTTPS], ports[PROXY_HTTPS], 0);
    CProxyCmp::AppendProtocol(list, "socks", hosts[PROXY_SOCKS], ports[PROXY_SOCKS], 0);
    return list;
}

std::vector<BYTE> MakeConnectionSettings(BOOL autoDetect, BOOL autoConfig, DWORD proxyEnable,
                                         const std::string& server, const std::string& bypass,
                                         const std::string& url)
{
    std::vector<BYTE> record;
    AppendDword(record, 0x3C);
    AppendDword(record, 1);
    // Bit 1 is set in every record. Auto-detect with an enabled proxy gives 1 + 8 + 2 = 11.
    DWORD flags = 1;
    if (autoDetect)
        flags |= 8;
    if (autoConfig)
        flags |= 4;
    if (proxyEnable)
        flags |= 2;
    AppendDword(record, flags);
    AppendText(record, server);
    AppendText(record, bypass);
    // A URL is written only when auto-configuration is on; otherwise its field is just a zero
    // length, which keeps the fields after it in place.
    AppendText(record, autoConfig ? url : std::string());
    record.push_back(1);
    // With three empty texts the record is 12 + 12 + 1 + 35 = 60 bytes; each text adds its own
    // length.
    record.insert(record.end(), 35, 0);
    return record;
}

BOOL SdmGetHttpProxyEx(char* browser, DWORD browserLength, char* netscape, DWORD netscapeLength)
{
    CProxyCmp proxy;
    proxy.Capture();
    BOOL all = 0;
    std::string host, port;
    proxy.GetMsProxySrv(&all, &host, &port);
    // Both results are kept and combined at the end, so the Netscape buffer is still filled when
    // the browser's is too short. A missing proxy counts as fitting: 1 can come with an empty
    // buffer.
    const bool browserFits = WriteHostPort(browser, browserLength, host, port);
    proxy.GetNetscapeProxySrv(&all, &host, &port);
    const bool netscapeFits = WriteHostPort(netscape, netscapeLength, host, port);
    return browserFits && netscapeFits ? 1 : 0;
}

BOOL SdmGetHttpProxy(char* browser, DWORD length, char* netscape)
{
    return SdmGetHttpProxyEx(browser, length, netscape, length);
}
