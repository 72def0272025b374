/*
 * Turns a transaction id into a discover datagram and a reply's bytes into settings.
 * BuildDhcpDiscover lays out the fixed header and then appends options as code, length and value.
 * IsDhcpReplyFor must be given the same transaction id, since both sides handle it as four raw
 * bytes. ParseDhcpOptions checks neither header nor cookie, so a datagram has to pass
 * IsDhcpReplyFor first.
 */
#include "libs/sdmextend/DhcpMessage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{
constexpr size_t MAX_TEXT = 127;

void Option(std::vector<BYTE>& m, BYTE code, std::initializer_list<BYTE> value)
{
    m.push_back(code);
    m.push_back(static_cast<BYTE>(value.size()));
    m.insert(m.end(), value.begin(), value.end());
}

std::string Address(const BYTE* value, size_t length)
{
    // A shorter value gives an empty text, which replaces what an earlier copy of the option had
    // set.
    if (length < 4)
        return {};
    // The longest result, four three-digit numbers with three dots, takes 15 characters and the
    // closing NUL.
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", value[0], value[1], value[2], value[3]);
    return text;
}

std::string Text(const BYTE* value, size_t length)
{
    std::string text(reinterpret_cast<const char*>(value), length);
    // Without a NUL, find gives npos, the largest size_t, so the other limits decide. For the
    // bytes 'a', 'b', NUL, 'c' the minimum of 2, 4 and 127 keeps "ab".
    text.resize(std::min(text.find('\0'), std::min(text.size(), MAX_TEXT)));
    return text;
}
} // namespace

std::vector<BYTE> BuildDhcpDiscover(DWORD transactionId, const char* hostName, bool requestWpad)
{
    std::vector<BYTE> m(DHCP_OPTIONS_OFFSET, 0);
    m[0] = DHCP_BOOTREQUEST;
    m[1] = 1; // Ethernet
    m[2] = 6;
    std::memcpy(&m[4], &transactionId, 4); // the computer's own byte order
    m[10] = 0x80;                          // broadcast
    std::memcpy(&m[236], DHCP_MAGIC_COOKIE, 4);
    Option(m, 53, {1});
    Option(m, 116, {1});
    if (hostName && *hostName)
    {
        // The option's length is a single byte, so a longer name is cut to 255 to keep length and
        // data in step.
        const size_t length = std::min<size_t>(std::strlen(hostName), 255);
        m.push_back(12);
        m.push_back(static_cast<BYTE>(length));
        m.insert(m.end(), hostName, hostName + length);
    }
    Option(m, 60, {'M', 'S', 'F', 'T', ' ', '5', '.', '0'});
    if (requestWpad)
        Option(m, 55, {1, 15, 3, 252, 44, 6});
    else
        Option(m, 55, {1, 15, 3, 44, 6});
    m.push_back(255);
    return m;
}

bool IsDhcpReplyFor(const BYTE* data, size_t size, DWORD transactionId)
{
    return data && size >= DHCP_OPTIONS_OFFSET && data[0] == DHCP_BOOTREPLY &&
           std::memcmp(data + 4, &transactionId, 4) == 0 &&
           std::memcmp(data + 236, DHCP_MAGIC_COOKIE, 4) == 0;
}

void ParseDhcpOptions(const BYTE* data, size_t size, SDhcpSettings& settings)
{
    size_t at = DHCP_OPTIONS_OFFSET;
    while (at < size)
    {
        const BYTE code = data[at];
        if (code == 255)
            break;
        if (code == 0)
        {
            // A pad option is one byte with no length after it.
            ++at;
            continue;
        }
        // The first test has to come first, because it covers the read of the length byte. With
        // size 250, at 246 and length 3, the option would end at 251, so the walk stops.
        if (at + 2 > size || at + 2 + data[at + 1] > size)
            break;
        const BYTE length = data[at + 1];
        const BYTE* value = data + at + 2;
        switch (code)
        {
        case 1:
            settings.subnetMask = Address(value, length);
            break;
        case 3:
            settings.gateway = Address(value, length);
            break;
        case 6:
            settings.dnsServer = Address(value, length);
            break;
        case 44:
            settings.winsServer = Address(value, length);
            break;
        case 15:
            settings.domainSuffix = Text(value, length);
            break;
        case 252:
            settings.wpadUrl = Text(value, length);
            break;
        case 53:
            // The length test keeps an empty option from reading the byte behind it.
            settings.offer = length >= 1 && value[0] == 2;
            break;
        default:
            break;
        }
        // The step is at least 2, so even options of length zero move the walk on.
        at += 2 + length;
    }
}
