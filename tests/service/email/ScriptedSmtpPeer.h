// An SMTP peer of the test's own on 127.0.0.1 and a free port, for the paths a real server
// rarely takes: it answers each step as a plain server would unless the test's script
// answers otherwise (other codes, replies cut into packets, silence, a dropped
// connection), and keeps the lines each connection brought.
#pragma once

#include "../../platform/net/LoopbackListener.h"
#include "WaitUntil.h"

#include <arpa/inet.h>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <linux/sockios.h>

// How the peer answers one step. Every packet but the last goes out only once the client
// has read the ones before, so that the client sees them in separate receives. No packets
// and no close: the peer stays silent (and goes on reading).
struct SPeerAnswer
{
    std::vector<std::string> packets;
    bool close = false; // drops the connection after the packets
};

// What one connection brought: its command lines and the lines of its message.
struct SPeerConnection
{
    std::vector<std::string> commands;
    std::vector<std::string> message;
    bool ended = false; // the client closed it (or the peer dropped it)
};

class CScriptedSmtpPeer
{
  public:
    // The step is "greeting", "HELO", "MAIL", "RCPT", "DATA", "END" (the end of the
    // message), "QUIT" or "OTHER"; count is its number within the connection (0 first) and
    // connection the connection's. nullopt: the plain server's answer.
    using Script = std::function<std::optional<SPeerAnswer>(const std::string& step, int count,
                                                            int connection)>;

    explicit CScriptedSmtpPeer(Script script = {}) : m_script(std::move(script))
    {
        EXPECT_TRUE(m_listener.IsReady());
        m_port = m_listener.Port();
        EXPECT_EQ(::pipe2(m_stop, O_CLOEXEC), 0);
        m_thread = std::thread([this] { Serve(); });
    }

    ~CScriptedSmtpPeer()
    {
        ::close(m_stop[1]);
        m_thread.join();
        ::close(m_stop[0]);
    }

    unsigned short Port() const { return m_port; }

    std::vector<SPeerConnection> Connections()
    {
        std::lock_guard<std::mutex> lock(m_cs);
        return m_connections;
    }

    // Waits until n connections have ended.
    bool WaitForEnded(size_t n, int ms = 30000)
    {
        std::unique_lock<std::mutex> lock(m_cs);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms),
                                  [&]
                                  {
                                      size_t ended = 0;
                                      for (const auto& c : m_connections)
                                          ended += c.ended ? 1 : 0;
                                      return ended >= n;
                                  });
    }

  private:
    static std::string DefaultReply(const std::string& step)
    {
        if (step == "greeting")
            return "220 peer.test ready\r\n";
        if (step == "DATA")
            return "354 go on\r\n";
        if (step == "QUIT")
            return "221 bye\r\n";
        if (step == "OTHER")
            return "500 what\r\n";
        return "250 OK\r\n";
    }

    static std::string StepOf(const std::string& line)
    {
        std::string word = line.substr(0, line.find_first_of(" :"));
        for (char& c : word)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (const char* known : {"HELO", "MAIL", "RCPT", "DATA", "QUIT"})
            if (word == known)
                return word;
        return "OTHER";
    }

    // The bytes the client's socket holds unread, from the kernel's table of this
    // connection (the client's end: local port `client`, remote port ours).
    long ClientUnread(unsigned short client) const
    {
        std::ifstream table("/proc/net/tcp");
        std::string line;
        char local[32], remote[32];
        std::snprintf(local, sizeof local, "0100007F:%04X", client);
        std::snprintf(remote, sizeof remote, "0100007F:%04X", m_port);
        while (std::getline(table, line))
        {
            std::istringstream fields(line);
            std::string slot, l, r, state, queues;
            fields >> slot >> l >> r >> state >> queues;
            if (l == local && r == remote)
                return std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
        }
        return -1;
    }

    // Sends the packets, each after the client has taken the one before.
    bool SendPackets(int fd, unsigned short client, const std::vector<std::string>& packets)
    {
        for (size_t i = 0; i < packets.size(); ++i)
        {
            if (::send(fd, packets[i].data(), packets[i].size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(packets[i].size()))
                return false;
            if (i + 1 == packets.size())
                break;
            // Acknowledged by the client's end first, then read by the client.
            const bool taken = WaitUntil(
                [&]
                {
                    int unacked = 0;
                    return ::ioctl(fd, SIOCOUTQ, &unacked) == 0 && unacked == 0 &&
                           ClientUnread(client) == 0;
                });
            EXPECT_TRUE(taken) << "the client did not read packet " << i;
            if (!taken)
                return false;
        }
        return true;
    }

    // Answers one step; false when the connection is to end.
    bool Answer(int fd, unsigned short client, int connection, const std::string& step,
                std::vector<int>& counts)
    {
        const int index = step == "greeting" ? 0 : counts[StepIndex(step)]++;
        std::optional<SPeerAnswer> answer;
        if (m_script)
            answer = m_script(step, index, connection);
        if (!answer)
            answer = SPeerAnswer{{DefaultReply(step)}, step == "QUIT"};
        std::string whole;
        for (const auto& packet : answer->packets)
            whole += packet;
        m_lastCode = std::atoi(whole.substr(0, 3).c_str());
        return SendPackets(fd, client, answer->packets) && !answer->close;
    }

    static int StepIndex(const std::string& step)
    {
        static const char* const steps[] = {"HELO", "MAIL", "RCPT", "DATA", "END", "QUIT"};
        for (int i = 0; i < 6; ++i)
            if (step == steps[i])
                return i;
        return 6;
    }

    void Serve()
    {
        for (int connection = 0;; ++connection)
        {
            pollfd p[2] = {{m_listener.Fd(), POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0 || p[1].revents)
                return;
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const int fd = ::accept4(m_listener.Fd(), reinterpret_cast<sockaddr*>(&from), &length,
                                     SOCK_CLOEXEC);
            if (fd < 0)
                return;
            {
                std::lock_guard<std::mutex> lock(m_cs);
                m_connections.emplace_back();
            }
            const bool stopped = Talk(fd, ntohs(from.sin_port), connection);
            ::close(fd);
            {
                std::lock_guard<std::mutex> lock(m_cs);
                m_connections.back().ended = true;
            }
            m_changed.notify_all();
            if (stopped)
                return;
        }
    }

    // One connection; true when the peer is being stopped.
    bool Talk(int fd, unsigned short client, int connection)
    {
        std::vector<int> counts(7, 0);
        if (!Answer(fd, client, connection, "greeting", counts))
            return false;
        std::string pending;
        bool inMessage = false;
        for (;;)
        {
            pollfd p[2] = {{fd, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0 || p[1].revents)
                return true;
            char buffer[4096];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            pending.append(buffer, static_cast<size_t>(n));
            size_t end;
            while ((end = pending.find("\r\n")) != std::string::npos)
            {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 2);
                std::string step;
                {
                    std::lock_guard<std::mutex> lock(m_cs);
                    auto& c = m_connections.back();
                    if (inMessage && line != ".")
                    {
                        c.message.push_back(line);
                        continue;
                    }
                    if (inMessage)
                        step = "END";
                    else
                    {
                        c.commands.push_back(line);
                        step = StepOf(line);
                    }
                }
                m_changed.notify_all();
                inMessage = false;
                if (!Answer(fd, client, connection, step, counts))
                    return false;
                inMessage = step == "DATA" && m_lastCode == 354;
            }
        }
    }

    Script m_script;
    CLoopbackListener m_listener;
    int m_stop[2] = {-1, -1};
    unsigned short m_port = 0;
    std::thread m_thread;
    std::mutex m_cs;
    std::condition_variable m_changed;
    std::vector<SPeerConnection> m_connections;
    int m_lastCode = 0; // of the last reply sent
};
