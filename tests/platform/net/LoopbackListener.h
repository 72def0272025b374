// A socket of the test on a loopback address and a free port: listening (with a backlog
// the test chooses, 0 for one whose queue fills at once), or bound only, so that a connect
// to its port is refused.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

class CLoopbackListener
{
  public:
    explicit CLoopbackListener(int family = AF_INET, int backlog = 8, bool listening = true)
    {
        m_fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage s{};
        socklen_t length = sizeof(sockaddr_in);
        if (family == AF_INET6)
        {
            auto* a = reinterpret_cast<sockaddr_in6*>(&s);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            length = sizeof *a;
        }
        else
        {
            auto* a = reinterpret_cast<sockaddr_in*>(&s);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        }
        m_ready = ::bind(m_fd, reinterpret_cast<sockaddr*>(&s), length) == 0 &&
                  (!listening || ::listen(m_fd, backlog) == 0);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&s), &length);
        m_port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&s)->sin6_port
                                          : reinterpret_cast<sockaddr_in*>(&s)->sin_port);
    }
    ~CLoopbackListener() { ::close(m_fd); }
    CLoopbackListener(const CLoopbackListener&) = delete;
    CLoopbackListener& operator=(const CLoopbackListener&) = delete;

    // Bound (and listening when asked).
    bool IsReady() const { return m_ready; }
    unsigned short Port() const { return m_port; }
    int Fd() const { return m_fd; }

    // The next connection (the caller closes it), or -1 when none came within ms.
    int Accept(int ms = 10000) const
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, ms) != 1)
            return -1;
        return ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    }

  private:
    int m_fd = -1;
    bool m_ready = false;
    unsigned short m_port = 0;
};
