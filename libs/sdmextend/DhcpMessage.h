// The DHCP datagrams of the discovery (RFC 2131 layout, options of RFC 2132): the
// DHCPDISCOVER it broadcasts and the checks and option walk of a reply.
#pragma once

#include "platform/base/Types.h"

#include <string>
#include <vector>

constexpr size_t DHCP_OPTIONS_OFFSET = 240;
constexpr size_t DHCP_RECEIVE_SIZE = 752;
constexpr BYTE DHCP_BOOTREQUEST = 1;
constexpr BYTE DHCP_BOOTREPLY = 2;
constexpr BYTE DHCP_MAGIC_COOKIE[4] = {99, 130, 83, 99};

// The DHCPDISCOVER of a pass: broadcast flag, all-zero addresses, the transaction id in the
// computer's own byte order, options 53 (1), 116 (1), 12 (host name, when given), 60
// ("MSFT 5.0"), 55 (1, 15, 3, 44, 6; with 252 after 3 when the WPAD URL is asked for), 255.
std::vector<BYTE> BuildDhcpDiscover(DWORD transactionId, const char* hostName, bool requestWpad);

// What a reply carries.
struct SDhcpSettings
{
    std::string subnetMask;
    std::string gateway;
    std::string dnsServer;
    std::string winsServer;
    std::string domainSuffix;
    std::string wpadUrl;
    bool offer = false; // option 53 with value 2
};

// Whether a datagram is an answer to us: a BOOTREPLY that holds the magic cookie and our
// transaction id.
bool IsDhcpReplyFor(const BYTE* data, size_t size, DWORD transactionId);
// Walks the options of a reply: pad options are passed over, the walk ends at the end
// option, at the end of the datagram or at an option that would run past it (that option
// is not taken). Addresses are the first of each option's value; texts are cut at the
// option's length, at a NUL and at 127 characters.
void ParseDhcpOptions(const BYTE* data, size_t size, SDhcpSettings& settings);
