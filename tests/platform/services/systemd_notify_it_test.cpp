// A service program as systemd runs it: its status reports arrive as sd_notify messages on
// the socket NOTIFY_SOCKET names (the test's own here), SIGTERM is its stop control, and
// the layer's state record is left alone.
#include "ServicePeerFixture.h"

#include "platform/services/ServiceRecords.h"

#include <csignal>
#include <filesystem>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
// The datagram socket systemd would listen on.
class CNotifySocket
{
  public:
    explicit CNotifySocket(const std::string& path) : m_path(path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        m_bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~CNotifySocket()
    {
        ::close(m_fd);
        ::unlink(m_path.c_str());
    }
    bool IsBound() const { return m_bound; }
    // The next message, empty when none came within the time.
    std::string Next(int ms = 20000)
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, ms) != 1)
            return {};
        char buffer[4096];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }

  private:
    std::string m_path;
    int m_fd = -1;
    bool m_bound = false;
};
} // namespace

using SystemdNotifyTest = CServicePeerTest;

TEST_F(SystemdNotifyTest, StatusReportsBecomeNotifyMessagesAndSigtermStopsTheService)
{
    CServiceHandle s = CreatePeer("Notified");
    CNotifySocket notify(m_machine.Path("notify.sock"));
    ASSERT_TRUE(notify.IsBound());
    const std::string log = LogPath("Notified");
    const std::string socketPath = m_machine.Path("notify.sock");
    const pid_t peer = ForkExec(
        {PeerProgram(), {"Notified", log}, "", EnvironmentWith({"NOTIFY_SOCKET=" + socketPath})});
    EXPECT_EQ(
        notify.Next(),
        "STATUS=Start pending: check point 1, wait hint 7000 ms\nEXTEND_TIMEOUT_USEC=7000000\n");
    EXPECT_EQ(notify.Next(), "READY=1\nSTATUS=Running\n");
    // The layer's manager knows nothing of a program that systemd runs.
    EXPECT_EQ(Status(s).dwCurrentState, SERVICE_STOPPED);
    EXPECT_FALSE(std::filesystem::exists(ServiceControlSocketPath("Notified")));

    ASSERT_EQ(::kill(peer, SIGTERM), 0);
    EXPECT_EQ(notify.Next(), "STOPPING=1\nSTATUS=Stop pending: check point 1, wait hint 4000 ms\n"
                             "EXTEND_TIMEOUT_USEC=4000000\n");
    EXPECT_EQ(notify.Next(), "STATUS=Stopped: exit code 0\n");
    EXPECT_EQ(WaitChild(peer), 0);
    EXPECT_TRUE(HasLine("Notified", "control 1"));
}
