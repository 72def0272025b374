// UDP sockets on the loopback: datagrams with their sender, waits that time out or are
// cancelled, and Winsock errors.
#include "platform/base/Errors.h"
#include "platform/net/UdpSocket.h"
#include "platform/sync/Event.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

TEST(UdpSocket, DatagramsCarryTheirSender)
{
    CUdpSocket a, b;
    ASSERT_TRUE(a.Create());
    ASSERT_TRUE(b.Create());
    CSocketAddress loopback;
    ASSERT_TRUE(loopback.FromText("127.0.0.1", 0));
    ASSERT_TRUE(a.Bind(loopback));
    ASSERT_TRUE(b.Bind(loopback));
    CSocketAddress to;
    ASSERT_TRUE(b.GetLocalAddress(to));
    ASSERT_TRUE(a.SetBroadcast(TRUE));
    EXPECT_EQ(a.SendTo("hello", 5, to), 5);
    ASSERT_EQ(b.WaitReadable(5000000), ESocketWait::Ready);
    char buffer[3];
    CSocketAddress from;
    // A datagram larger than the buffer is cut, as recvfrom cuts it.
    EXPECT_EQ(b.ReceiveFrom(buffer, sizeof buffer, &from), 3);
    EXPECT_EQ(std::string(buffer, 3), "hel");
    CSocketAddress aAddress;
    ASSERT_TRUE(a.GetLocalAddress(aAddress));
    EXPECT_EQ(from.GetPort(), aAddress.GetPort());
    EXPECT_EQ(from.GetAddressText(), "127.0.0.1");
}

TEST(UdpSocket, WaitsEndByTimeOrCancel)
{
    CUdpSocket s;
    ASSERT_TRUE(s.Create());
    CSocketAddress loopback;
    ASSERT_TRUE(loopback.FromText("127.0.0.1", 0));
    ASSERT_TRUE(s.Bind(loopback));
    EXPECT_EQ(s.WaitReadable(20000), ESocketWait::TimedOut);
    EXPECT_EQ(WSAGetLastError(), static_cast<DWORD>(WSAETIMEDOUT));
    CEvent cancel(TRUE, FALSE);
    std::thread setter([&] { cancel.Set(); });
    EXPECT_EQ(s.WaitReadable(60000000, &cancel), ESocketWait::Cancelled);
    setter.join();

    CUdpSocket closed;
    EXPECT_EQ(closed.WaitReadable(1000), ESocketWait::Failed);
    EXPECT_EQ(closed.SendTo("x", 1, loopback), SOCKET_ERROR);
    // Binding a port that is taken.
    CUdpSocket other;
    ASSERT_TRUE(other.Create());
    CSocketAddress taken;
    ASSERT_TRUE(s.GetLocalAddress(taken));
    EXPECT_FALSE(other.Bind(taken));
    EXPECT_EQ(WSAGetLastError(), static_cast<DWORD>(WSAEADDRINUSE));
}
