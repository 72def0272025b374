// Names on the network: host names to addresses, service names to ports, and this host's
// own name. Two backends behind one seam: the system's resolver and a scripted one that
// tests fill, so that a test decides where a name leads.
#pragma once

#include "platform/base/Types.h"
#include "platform/net/Socket.h"

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class IResolver
{
  public:
    virtual ~IResolver() = default;
    // The addresses of a host name or numeric address text (ports 0), IPv4 first. FALSE
    // with WSAHOST_NOT_FOUND, WSATRY_AGAIN or WSANO_DATA.
    virtual BOOL ResolveHost(std::string_view name, std::vector<CSocketAddress>& addresses) = 0;
    // The port of a service name for a protocol ("tcp"), without regard to case. FALSE
    // with WSANO_DATA when the name is not known.
    virtual BOOL ResolveService(std::string_view name, std::string_view protocol, USHORT& port) = 0;
};

// getaddrinfo and the services database (/etc/services).
class CSystemResolver : public IResolver
{
  public:
    BOOL ResolveHost(std::string_view name, std::vector<CSocketAddress>& addresses) override;
    BOOL ResolveService(std::string_view name, std::string_view protocol, USHORT& port) override;
};

// Names a test gives; numeric address texts resolve to themselves. Thread-safe.
class CScriptedResolver : public IResolver
{
  public:
    // Adds an address (numeric text) to a host name; FALSE when it is no address.
    BOOL AddHost(std::string_view name, const std::string& address);
    void AddService(std::string_view name, std::string_view protocol, USHORT port);
    // How many times a host name was asked for.
    int GetHostQueries(std::string_view name);

    BOOL ResolveHost(std::string_view name, std::vector<CSocketAddress>& addresses) override;
    BOOL ResolveService(std::string_view name, std::string_view protocol, USHORT& port) override;

  private:
    std::mutex m_cs;
    std::map<std::string, std::vector<CSocketAddress>> m_hosts; // by folded name
    std::map<std::string, USHORT> m_services;                   // "name/protocol", folded
    std::map<std::string, int> m_queries;
};

// The process-wide resolver; nullptr restores the system's.
IResolver& GetResolver();
void SetResolver(IResolver* resolver);

// gethostbyname: the addresses of a name through the process-wide resolver.
BOOL GetHostByName(std::string_view name, std::vector<CSocketAddress>& addresses);
// getservbyname: the port of a service through the process-wide resolver.
BOOL GetServByName(std::string_view name, std::string_view protocol, USHORT& port);
// gethostname: this host's name as the network knows it; FALSE when it has none.
BOOL GetHostName(std::string& name);
