/*
 * Hands out the process's NetBIOS provider: the one set through SetNetBiosNetwork, or else a
 * built-in one that finds nothing. The pointer is atomic but not owned, so a provider must outlive
 * its use by any thread that fetched it.
 */
#include "libs/sdmextend/NetBiosNetwork.h"

#include <atomic>

namespace
{
class CNoNetBiosNetwork final : public INetBiosNetwork
{
  public:
    bool GetPrimaryDomain(std::string& domain) override
    {
        domain.clear();
        return false;
    }

    DWORD ListFirst(const std::string&, const CEvent&, bool& opened,
                    std::string& remoteName) override
    {
        opened = false;
        remoteName.clear();
        return ERROR_NETWORK_UNREACHABLE;
    }
};

CNoNetBiosNetwork g_none;
std::atomic<INetBiosNetwork*> g_network{nullptr};
} // namespace

INetBiosNetwork& GetNetBiosNetwork()
{
    INetBiosNetwork* network = g_network.load();
    return network ? *network : g_none;
}

void SetNetBiosNetwork(INetBiosNetwork* network)
{
    g_network.store(network);
}
