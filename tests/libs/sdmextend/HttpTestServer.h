// A small HTTP server of the tests: answers every GET with one status and body and keeps
// the requests it got. It serves on the address given (a namespace's own, or the loopback)
// until it is destroyed.
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Listens on a TCP socket and answers connections one after another on its own thread, with the
// same status and body each time. The constructor binds and starts the thread, the destructor
// stops and joins it, and a lock guards the list of requests that both sides use. A caller has to
// ask IsServing first, because a failed bind or listen leaves an object without a thread and with
// port 0.
class CHttpTestServer
{
  public:
    // Binds address:port (port 0: any) on the calling thread, so that a thread inside a
    // network namespace serves there.
    CHttpTestServer(const std::string& address, unsigned short port, int status, std::string body)
        : m_status(status), m_body(std::move(body))
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Lets a fixed port be bound again soon after an earlier server on it has closed.
        const int one = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(m_listen, 8) != 0)
        {
            ::close(m_listen);
            m_listen = -1;
            return;
        }
        // With port 0 the kernel picks the port, so it has to be asked which one it was.
        socklen_t length = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &length);
        m_port = ntohs(a.sin_port);
        // The thread starts last, when the socket listens and the port is known.
        m_thread = std::thread([this] { Serve(); });
    }
    ~CHttpTestServer()
    {
        // The order matters: Serve uses the socket until its loop ends, so it is closed only after
        // the join.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listen >= 0)
            ::close(m_listen);
    }

    bool IsServing() const { return m_listen >= 0; }
    unsigned short Port() const { return m_port; }
    // The caller gets a copy and can go through it while further requests come in.
    std::vector<std::string> Requests()
    {
        std::lock_guard lock(m_lock);
        return m_requests;
    }

  private:
    void Serve()
    {
        while (!m_stop)
        {
            pollfd p{m_listen, POLLIN, 0};
            // The wait is short so that m_stop is looked at about every 20 ms.
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            std::string request;
            char buffer[2048];
            // The blank line may arrive split over several reads, so the whole text so far is
            // searched.
            while (request.find("\r\n\r\n") == std::string::npos)
            {
                pollfd c{client, POLLIN, 0};
                // A client that stays silent for five seconds is waited for no longer; what it
                // sent is still recorded and answered.
                if (::poll(&c, 1, 5000) <= 0)
                    break;
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                request.append(buffer, static_cast<size_t>(n));
            }
            {
                std::lock_guard lock(m_lock);
                // Recording comes before the answer, so a client that has its answer finds its
                // request in the list.
                m_requests.push_back(request);
            }
            const std::string answer =
                "HTTP/1.1 " + std::to_string(m_status) +
                " X\r\nContent-Type: application/x-ns-proxy-autoconfig\r\n"
                "Content-Length: " +
                std::to_string(m_body.size()) +
                (m_status == 401 ? "\r\nWWW-Authenticate: Basic realm=\"r\"" : "") +
                "\r\nConnection: close\r\n\r\n" + m_body;
            (void)!::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }

    int m_listen = -1;
    unsigned short m_port = 0;
    const int m_status;
    const std::string m_body;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};
