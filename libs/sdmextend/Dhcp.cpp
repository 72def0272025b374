/*
 * Broadcasts DHCP discover messages and collects the network settings from a matching reply.
 * DiscoverDHCP_KRV runs up to two passes through dhcpSendAndRecv, which opens the socket with
 * MakeUdpClient, waits with peekfd, reads with DoUdpServer and sends again when nothing came.
 * DoUdpServer writes the settings into the object's string fields, which last beyond the passes
 * for the caller to read. m_socket and m_cancel belong to the running pass, so one object can
 * serve only one pass at a time.
 */
#include "libs/sdmextend/Dhcp.h"

#include "libs/brennuk/SDMLog.h"
#include "libs/sdmextend/AutoProxy.h"
#include "libs/sdmextend/DhcpMessage.h"
#include "libs/sdmextend/SdmFrame.h"
#include "libs/sdmextend/SdmLog.h"
#include "platform/sync/Event.h"
#include "platform/sync/NamedEvent.h"
#include "platform/sync/Wait.h"

#include <chrono>
#include <sys/random.h>

namespace
{
CSDMLog& Log()
{
    return SdmLog(ESdmLogArea::Dhcp);
}

std::string Cut(const std::string& text, size_t characters)
{
    return text.substr(0, characters);
}
} // namespace

// Asks again after a failed or short read, so an id is returned only once its four bytes have been
// filled. With flags 0 the call can block until the system's random source is ready.
DWORD MakeDhcpTransactionId()
{
    DWORD id = 0;
    while (::getrandom(&id, sizeof id, 0) != static_cast<ssize_t>(sizeof id))
    {
    }
    return id;
}

CDHCP::CDHCP() = default;

// The socket and m_cancel are left out: the copy starts with a socket of its own, and m_cancel
// points to a local of a running pass.
CDHCP::CDHCP(const CDHCP& other)
    : m_bRunning(other.m_bRunning), m_szDNSServer(other.m_szDNSServer),
      m_szSubnetMask(other.m_szSubnetMask), m_szDomainSuffix(other.m_szDomainSuffix),
      m_szGateway(other.m_szGateway), m_szWpadUrl(other.m_szWpadUrl),
      m_szDhcpServer(other.m_szDhcpServer), m_szWinsServer(other.m_szWinsServer)
{
}

CDHCP& CDHCP::operator=(const CDHCP& other)
{
    if (this != &other)
    {
        m_bRunning = other.m_bRunning;
        m_szDNSServer = other.m_szDNSServer;
        m_szSubnetMask = other.m_szSubnetMask;
        m_szDomainSuffix = other.m_szDomainSuffix;
        m_szGateway = other.m_szGateway;
        m_szWpadUrl = other.m_szWpadUrl;
        m_szDhcpServer = other.m_szDhcpServer;
        m_szWinsServer = other.m_szWinsServer;
    }
    return *this;
}

CDHCP::~CDHCP() = default;

BOOL CDHCP::DiscoverDHCP(HWND, const char*, const char*)
{
    return DiscoverDHCP_KRV();
}

// The first pass alone decides the result; if the second, which asks for the WPAD URL, gets no
// reply, the settings of the first stay. As both use one transaction id, a late reply to the first
// can also match in the second.
BOOL CDHCP::DiscoverDHCP_KRV()
{
    m_bRunning = 1;
    const DWORD id = MakeDhcpTransactionId();
    if (!dhcpSendAndRecv(id, 1, DHCP_FIRST_PASS_US, nullptr, nullptr, false))
        return 0;
    dhcpSendAndRecv(id, 1, DHCP_SECOND_PASS_US, nullptr, nullptr, true);
    return 1;
}

// A cancel and a run-out time both give false. The outer loop tries to open the socket until a
// first broadcast succeeds, and the inner loop then waits for replies; one time limit, counted
// from the start, covers both.
bool CDHCP::dhcpSendAndRecv(DWORD transactionId, BYTE, ULONGLONG microseconds, const char* hostName,
                            const char*, bool requestWpad)
{
    const std::vector<BYTE> message = BuildDhcpDiscover(transactionId, hostName, requestWpad);
    const int length = static_cast<int>(message.size());
    using Clock = std::chrono::steady_clock;
    // A steady clock, so a change of the system time cannot stretch or cut the pass.
    const auto start = Clock::now();
    auto elapsedUs = [&]
    {
        return static_cast<ULONGLONG>(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
    };
    CNamedEvent cancel;
    const bool canCancel = cancel.Open(SDM_CANCEL_PROGRESS_EVENT) != FALSE;
    // Points to a local, so it must be null again before the function returns.
    m_cancel = canCancel ? &cancel : nullptr;
    // The progress window's cancel, or the one the caller of SdmGetAutoProxy named.
    auto cancelled = [&] { return (canCancel && cancel.IsSignalled()) || IsAutoProxyCancelled(); };
    bool received = false;
    bool wasCancelled = false;
    while (!received && !wasCancelled && elapsedUs() < microseconds)
    {
        if (cancelled())
        {
            wasCancelled = true;
            break;
        }
        Log().WriteProgress("Querying DHCP server");
        if (!MakeUdpClient(DHCP_CLIENT_PORT, message.data(), length))
        {
            m_socket.Close();
            // Pauses up to a second before the next try. The progress event ends the wait early,
            // while the event named for SdmGetAutoProxy is seen only at the next check. Without a
            // progress event, a fresh one that nothing sets serves as a plain sleep.
            if (canCancel)
                WaitForSingleObject(cancel, 1000);
            else
                WaitForSingleObject(CEvent(TRUE, FALSE), 1000);
            continue;
        }
        while (elapsedUs() < microseconds)
        {
            if (cancelled())
            {
                wasCancelled = true;
                break;
            }
            // After 3.4 seconds this reads "Querying DHCP server 3(20)".
            Log().WriteProgress(SdmFormat("Querying DHCP server %d(%d)",
                                          static_cast<int>(elapsedUs() / 1000000), 20)
                                    .c_str());
            // 0 means a datagram is waiting. After half a second without one the message is
            // broadcast again, and if that send fails the socket is built anew.
            if (peekfd(m_socket, DHCP_REPLY_WAIT_US) == 0)
            {
                BOOL got = 0;
                // A foreign datagram leaves got at 0, and the loop goes on waiting without a new
                // broadcast.
                DoUdpServer(DHCP_CLIENT_PORT, m_socket, transactionId, got);
                if (got)
                {
                    received = true;
                    break;
                }
            }
            else if (!wasCancelled && !SendServer(DHCP_SERVER_PORT, message.data(), length))
                MakeUdpClient(DHCP_CLIENT_PORT, message.data(), length);
        }
    }
    m_socket.Close();
    m_cancel = nullptr;
    // A cancelled pass is not reported as a missing server.
    if (!received && !wasCancelled)
        SDM_LOG_USER(ESdmLogArea::Dhcp, "DHCP Server not found");
    Log().WriteProgress("");
    return received;
}

// Closes the old socket first, so it serves both to open one and to replace a broken one. Address
// reuse must be set before the bind to have effect; it lets port 68 be shared with another DHCP
// client that allows it too. Without the broadcast option the system refuses sends to
// 255.255.255.255.
BOOL CDHCP::MakeUdpClient(USHORT port, const BYTE* message, int length)
{
    m_socket.Close();
    if (!m_socket.Create(AF_INET))
    {
        SDM_LOG_ERROR(ESdmLogArea::Dhcp, "socket(): %d", static_cast<int>(WSAGetLastError()));
        return 0;
    }
    if (!m_socket.SetBroadcast(TRUE) || !m_socket.SetReuseAddress(TRUE))
    {
        SDM_LOG_ERROR(ESdmLogArea::Dhcp, "MakeUdpClient - setsockopt: %d",
                      static_cast<int>(WSAGetLastError()));
        return 0;
    }
    CSocketAddress any;
    any.FromText("0.0.0.0", port);
    if (!m_socket.Bind(any))
    {
        SDM_LOG_USER(ESdmLogArea::Dhcp, "MakeUdpClient - bind: %d",
                     static_cast<int>(WSAGetLastError()));
        return 0;
    }
    return SendServer(DHCP_SERVER_PORT, message, length);
}

BOOL CDHCP::SendServer(USHORT port, const BYTE* message, int length)
{
    CSocketAddress broadcast;
    broadcast.FromText("255.255.255.255", port);
    const int sent = m_socket.SendTo(message, length, broadcast);
    if (sent == SOCKET_ERROR)
    {
        SDM_LOG_USER(ESdmLogArea::Dhcp, "Broadcast: %d", static_cast<int>(WSAGetLastError()));
        return 0;
    }
    SDM_LOG_USER(ESdmLogArea::Dhcp, "%d bytes of data broadcasted", sent);
    return 1;
}

// An outcome other than readiness, such as the time running out, gives 1.
int CDHCP::peekfd(CUdpSocket& socket, ULONGLONG microseconds)
{
    return socket.WaitReadable(microseconds, m_cancel) == ESocketWait::Ready ? 0 : 1;
}

// The return value tells only whether the receive worked. Whether the datagram was ours is told by
// received, which is set to 1 or left alone, so the caller must start it at 0.
bool CDHCP::DoUdpServer(USHORT, CUdpSocket& socket, DWORD transactionId, BOOL& received)
{
    BYTE buffer[DHCP_RECEIVE_SIZE];
    CSocketAddress from;
    const int n = socket.ReceiveFrom(buffer, sizeof buffer, &from);
    if (n == SOCKET_ERROR)
    {
        SDM_LOG_ERROR(ESdmLogArea::Dhcp, "DoUdpServer - rcv: %d",
                      static_cast<int>(WSAGetLastError()));
        return false;
    }
    const std::string sender = from.GetAddressText();
    SDM_LOG_USER(ESdmLogArea::Dhcp, "A Udp Datagram of length %d bytes received from", n);
    SDM_LOG_USER(ESdmLogArea::Dhcp, "IP Adress->%s ", sender.c_str());
    SDM_LOG_USER(ESdmLogArea::Dhcp, "Port Number->%d", static_cast<int>(from.GetPort()));
    // Only a reply to our own request counts: anything else on port 68 is passed over.
    if (!IsDhcpReplyFor(buffer, static_cast<size_t>(n), transactionId))
        return true;
    received = 1;
    // The server's address is that of the datagram's sender, not one read from an option.
    m_szDhcpServer = Cut(sender, 63);
    SDM_LOG_USER(ESdmLogArea::Dhcp, "DHCP SERVER SETTINGS:");
    SDhcpSettings s;
    ParseDhcpOptions(buffer, static_cast<size_t>(n), s);
    // Each row ties a parsed value to its field by reference, with the number of characters to
    // keep and the log format.
    struct
    {
        const std::string& value;
        std::string& field;
        size_t size;
        const char* format;
    } const taken[] = {
        {s.subnetMask, m_szSubnetMask, 63, "MASK: %s"},
        {s.gateway, m_szGateway, 63, "GATEWAY: %s"},
        {s.dnsServer, m_szDNSServer, 63, "DNS: %s"},
        {s.winsServer, m_szWinsServer, 63, "WINS: %s"},
        {s.domainSuffix, m_szDomainSuffix, 127, "Suffix: %s"},
        {s.wpadUrl, m_szWpadUrl, 127, "WPAD: %s"},
    };
    // An empty value leaves the field alone, so a setting that only the first pass brought
    // survives the second. Longer values are cut: a suffix of 200 characters keeps 127.
    for (const auto& t : taken)
    {
        if (t.value.empty())
            continue;
        t.field = Cut(t.value, t.size);
        Log().LogUser(__FILE__, __LINE__, t.format, t.field.c_str());
    }
    // The offer flag affects only the log; the settings above are taken without looking at it.
    if (s.offer)
        SDM_LOG_USER(ESdmLogArea::Dhcp, "DHCP_OFFER");
    return true;
}
