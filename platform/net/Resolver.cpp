/*
 * Turns host names into addresses and service names into ports through whichever resolver is set
 * for the process, and reads this host's own name directly from the system. GetHostByName and
 * GetServByName ask GetResolver on each call, so a change by SetResolver takes effect from the
 * next lookup. Both resolvers put IPv4 addresses first and report failure as FALSE with a Winsock
 * code as the last error. The scripted one answers from maps under a lock, keyed by folded names,
 * and counts host lookups.
 */
#include "platform/net/Resolver.h"

#include "platform/base/Errors.h"
#include "platform/base/Strings.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <netdb.h>
#include <unistd.h>

namespace
{
// Not owned: nothing here deletes it, so whoever sets a resolver must keep it alive until it is
// replaced and no lookup is using it.
std::atomic<IResolver*> g_resolver{nullptr};

// IPv4 addresses before IPv6 ones, each family in the resolver's order.
void SortIpv4First(std::vector<CSocketAddress>& addresses)
{
    std::stable_partition(addresses.begin(), addresses.end(),
                          [](const CSocketAddress& a) { return a.GetFamily() == AF_INET; });
}

DWORD WsaErrorFromGai(int rc)
{
    switch (rc)
    {
    case EAI_AGAIN:
        return WSATRY_AGAIN;
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
        return WSANO_DATA;
    case EAI_MEMORY:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EAI_SYSTEM:
        // For this code alone getaddrinfo leaves the cause in errno; the others carry it
        // themselves.
        return WsaErrorFromErrno(errno);
    default:
        return WSAHOST_NOT_FOUND;
    }
}

bool LookUpService(const std::string& name, const std::string& protocol, USHORT& port)
{
    servent entry{};
    servent* found = nullptr;
    char buffer[4096];
    if (::getservbyname_r(name.c_str(), protocol.c_str(), &entry, buffer, sizeof buffer, &found) !=
            0 ||
        !found)
        return false;
    // The database gives the port in network byte order; callers get it in the host's.
    port = ntohs(static_cast<uint16_t>(found->s_port));
    return true;
}
} // namespace

// ---- the system's resolver

BOOL CSystemResolver::ResolveHost(std::string_view name, std::vector<CSocketAddress>& addresses)
{
    addresses.clear();
    if (name.empty())
    {
        WSASetLastError(WSAHOST_NOT_FOUND);
        return FALSE;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // One socket type, or getaddrinfo would list each address once for every type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(std::string(name).c_str(), nullptr, &hints, &list);
    if (rc != 0)
    {
        WSASetLastError(WsaErrorFromGai(rc));
        return FALSE;
    }
    for (const addrinfo* a = list; a; a = a->ai_next)
    {
        if (a->ai_family != AF_INET && a->ai_family != AF_INET6)
            continue;
        CSocketAddress address;
        address.Assign(a->ai_addr, a->ai_addrlen);
        addresses.push_back(address);
    }
    ::freeaddrinfo(list);
    if (addresses.empty())
    {
        WSASetLastError(WSANO_DATA);
        return FALSE;
    }
    SortIpv4First(addresses);
    return TRUE;
}

BOOL CSystemResolver::ResolveService(std::string_view name, std::string_view protocol, USHORT& port)
{
    // Kept beside its folded form so that an entry written with capitals is still found; "HTTP"
    // that fails as given is then tried as "http".
    const std::string given(name);
    const std::string proto = CaseFold(protocol);
    // The database's names are lower case; Winsock looks them up without regard to case.
    if (!given.empty() &&
        (LookUpService(given, proto, port) || LookUpService(CaseFold(given), proto, port)))
        return TRUE;
    WSASetLastError(WSANO_DATA);
    return FALSE;
}

// ---- the scripted resolver

BOOL CScriptedResolver::AddHost(std::string_view name, const std::string& address)
{
    CSocketAddress a;
    if (!a.FromText(address))
        return FALSE;
    std::lock_guard<std::mutex> lock(m_cs);
    m_hosts[CaseFold(name)].push_back(a);
    return TRUE;
}

void CScriptedResolver::AddService(std::string_view name, std::string_view protocol, USHORT port)
{
    std::lock_guard<std::mutex> lock(m_cs);
    m_services[CaseFold(name) + "/" + CaseFold(protocol)] = port;
}

int CScriptedResolver::GetHostQueries(std::string_view name)
{
    std::lock_guard<std::mutex> lock(m_cs);
    auto it = m_queries.find(CaseFold(name));
    return it == m_queries.end() ? 0 : it->second;
}

BOOL CScriptedResolver::ResolveHost(std::string_view name, std::vector<CSocketAddress>& addresses)
{
    addresses.clear();
    CSocketAddress numeric;
    // Numeric text is answered before the count, so GetHostQueries counts only names that were
    // looked up in the map.
    if (numeric.FromText(std::string(name)))
    {
        addresses.push_back(numeric);
        return TRUE;
    }
    std::lock_guard<std::mutex> lock(m_cs);
    const std::string key = CaseFold(name);
    // Counted before the search, so a name that is not there counts too.
    ++m_queries[key];
    auto it = m_hosts.find(key);
    if (it == m_hosts.end())
    {
        WSASetLastError(WSAHOST_NOT_FOUND);
        return FALSE;
    }
    addresses = it->second;
    // Sorts the caller's copy; m_hosts keeps the order of the AddHost calls.
    SortIpv4First(addresses);
    return TRUE;
}

BOOL CScriptedResolver::ResolveService(std::string_view name, std::string_view protocol,
                                       USHORT& port)
{
    std::lock_guard<std::mutex> lock(m_cs);
    auto it = m_services.find(CaseFold(name) + "/" + CaseFold(protocol));
    if (it == m_services.end())
    {
        WSASetLastError(WSANO_DATA);
        return FALSE;
    }
    port = it->second;
    return TRUE;
}

// ---- the process-wide seam

IResolver& GetResolver()
{
    // Made on the first call, and the fallback whenever no other is set.
    static CSystemResolver system;
    IResolver* r = g_resolver.load();
    return r ? *r : system;
}

void SetResolver(IResolver* resolver)
{
    g_resolver.store(resolver);
}

BOOL GetHostByName(std::string_view name, std::vector<CSocketAddress>& addresses)
{
    return GetResolver().ResolveHost(name, addresses);
}

BOOL GetServByName(std::string_view name, std::string_view protocol, USHORT& port)
{
    return GetResolver().ResolveService(name, protocol, port);
}

BOOL GetHostName(std::string& name)
{
    char host[256] = {};
    // One byte is held back: a cut name may come without a NUL, and the zeroed last byte then ends
    // it.
    if (::gethostname(host, sizeof host - 1) != 0)
    {
        WSASetLastError(WsaErrorFromErrno(errno));
        name.clear();
        return FALSE;
    }
    name = host;
    if (name.empty())
    {
        WSASetLastError(WSANO_DATA);
        return FALSE;
    }
    return TRUE;
}
