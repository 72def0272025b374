// DHCP discovery without a lease: a DHCPDISCOVER broadcast from port 68 to port 67, whose
// replies tell the network's settings and the WPAD URL (option 252). Progress texts go to
// the progress mailslot; the event "MV_SDM_CANCEL_PROGRESS" cancels a pass, and so does
// the cancel event named by the last call of SdmGetAutoProxy.
#pragma once

#include "platform/base/Types.h"
#include "platform/net/UdpSocket.h"
#include "platform/ui/Window.h"

#include <string>

class CNamedEvent;

constexpr USHORT DHCP_SERVER_PORT = 67;
constexpr USHORT DHCP_CLIENT_PORT = 68;
constexpr ULONGLONG DHCP_FIRST_PASS_US = 20000000;
constexpr ULONGLONG DHCP_SECOND_PASS_US = 5000000;
constexpr ULONGLONG DHCP_REPLY_WAIT_US = 500000;

class CDHCP
{
  public:
    CDHCP();
    CDHCP(const CDHCP& other);
    CDHCP& operator=(const CDHCP& other);
    virtual ~CDHCP();

    // DiscoverDHCP_KRV (the arguments are not used by this discovery).
    BOOL DiscoverDHCP(HWND window, const char* a, const char* b);
    // Pass 1 (20 s, no WPAD request), and when a server answered pass 2 (5 s, asking for
    // option 252) with the same transaction id; 1 when a server answered.
    BOOL DiscoverDHCP_KRV();
    // One pass; true when a reply to us came within the time.
    bool dhcpSendAndRecv(DWORD transactionId, BYTE messageType, ULONGLONG microseconds,
                         const char* hostName, const char* unused, bool requestWpad);
    // Opens the broadcasting socket bound to port 68 of every address and sends the message.
    BOOL MakeUdpClient(USHORT port, const BYTE* message, int length);
    // Sends the message to 255.255.255.255 port 67.
    BOOL SendServer(USHORT port, const BYTE* message, int length);
    // Receives one datagram and takes its settings when it is a reply to us; false on a
    // receive error.
    bool DoUdpServer(USHORT port, CUdpSocket& socket, DWORD transactionId, BOOL& received);
    // Waits for data on the socket: 0 when data are ready.
    int peekfd(CUdpSocket& socket, ULONGLONG microseconds);

    BOOL m_bRunning = 0;
    std::string m_szDNSServer;    // 63 characters
    std::string m_szSubnetMask;   // 63
    std::string m_szDomainSuffix; // 127
    std::string m_szGateway;      // 63
    std::string m_szWpadUrl;      // 127
    std::string m_szDhcpServer;   // 63
    std::string m_szWinsServer;   // 63
    CUdpSocket m_socket;

  private:
    const CNamedEvent* m_cancel = nullptr; // during a pass
};

// A transaction id from the system's random source.
DWORD MakeDhcpTransactionId();
