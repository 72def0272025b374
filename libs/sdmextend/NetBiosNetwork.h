// The NetBIOS network as the wait for it sees it: the computer's primary domain and one
// listing attempt of a network resource. This system has no NetBIOS network provider: its
// own backend has no domain and answers every listing with ERROR_NETWORK_UNREACHABLE, so a
// wait ends at once having found nothing. Tests put a provider of their own in its place.
#pragma once

#include "platform/base/Types.h"
#include "platform/sync/Event.h"

#include <string>

constexpr DWORD ERROR_NETWORK_UNREACHABLE = 1231;

class INetBiosNetwork
{
  public:
    virtual ~INetBiosNetwork() = default;
    // The primary domain from the local security policy; false when there is none.
    virtual bool GetPrimaryDomain(std::string& domain) = 0;
    // Opens a listing of the resource (the domain, or the top of the network when empty)
    // and reads its first entry: opened tells whether the listing opened; the result is
    // ERROR_SUCCESS with the entry's remote name, the read's error, or the open's error.
    // An attempt that may block gives up when stop is signalled.
    virtual DWORD ListFirst(const std::string& resource, const CEvent& stop, bool& opened,
                            std::string& remoteName) = 0;
};

// The process's provider; nullptr restores the system's.
INetBiosNetwork& GetNetBiosNetwork();
void SetNetBiosNetwork(INetBiosNetwork* network);
