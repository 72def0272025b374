// The qvconsole program in a process of its own, as root or as another user: its standard
// input is the test's to write or close, its output is read line by line with deadlines.
#pragma once

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

class CConsoleProcess
{
  public:
    CConsoleProcess() = default;
    CConsoleProcess(const CConsoleProcess&) = delete;
    CConsoleProcess& operator=(const CConsoleProcess&) = delete;
    ~CConsoleProcess()
    {
        CloseInput();
        if (m_pid > 0 && Wait(10000) == -1)
        {
            kill(m_pid, SIGKILL);
            Wait(10000);
        }
        for (int fd : {m_out, m_err})
            if (fd >= 0)
                close(fd);
    }

    // Starts qvconsole with the arguments; uid other than 0 runs it as that user (with its
    // group gid and no other groups). input goes to its standard input, which stays open
    // until CloseInput.
    bool Start(const std::vector<std::string>& args, uid_t uid = 0, gid_t gid = 0,
               const std::string& input = "")
    {
        int in[2], out[2], err[2];
        if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
            return false;
        const std::string program = std::string(QV_BIN_DIR) + "/qvconsole";
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), args.begin(), args.end());
        // Everything the child needs is made before the fork: between fork and exec a
        // child of this threaded process may not allocate (another thread may have held the
        // allocator's lock at the fork, and the child would wait for it for ever).
        std::vector<char*> rawArgs;
        for (auto& a : argv)
            rawArgs.push_back(a.data());
        rawArgs.push_back(nullptr);
        std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen"};
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0)
                env.emplace_back(*e);
        std::vector<char*> rawEnv;
        for (auto& e : env)
            rawEnv.push_back(e.data());
        rawEnv.push_back(nullptr);
        m_pid = fork();
        if (m_pid == 0)
        {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            if (uid != 0 && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
                _exit(97);
            execve(program.c_str(), rawArgs.data(), rawEnv.data());
            _exit(96);
        }
        close(in[0]);
        close(out[1]);
        close(err[1]);
        m_in = in[1];
        m_out = out[0];
        m_err = err[0];
        if (!input.empty() && write(m_in, input.data(), input.size()) < 0)
            return false;
        return m_pid > 0;
    }

    void CloseInput()
    {
        if (m_in >= 0)
            close(m_in);
        m_in = -1;
    }

    // The first line of the output that begins with prefix, waiting up to ms for it; empty
    // when it did not come (the program ended or the time ran out).
    std::string WaitLine(const std::string& prefix, int ms = 30000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;)
        {
            for (;;)
            {
                const size_t nl = m_pending.find('\n');
                if (nl == std::string::npos)
                    break;
                const std::string line = m_pending.substr(0, nl);
                m_pending.erase(0, nl + 1);
                m_lines.push_back(line);
                if (line.rfind(prefix, 0) == 0)
                    return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !Pump(static_cast<int>(left.count())))
                return {};
        }
    }

    // The exit code once it ended within ms, else -1.
    int Wait(int ms = 30000)
    {
        if (m_status >= 0)
            return m_status;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;)
        {
            int status = 0;
            const pid_t r = waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid)
            {
                while (Pump(0))
                {
                }
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return m_status;
            }
            if (std::chrono::steady_clock::now() > end)
                return -1;
            Pump(20);
        }
    }

    // Everything written so far.
    std::string Output() const
    {
        std::string all;
        for (const auto& l : m_lines)
            all += l + "\n";
        return all + m_pending;
    }
    const std::string& Errors() const { return m_errors; }

  private:
    // Reads what is there within ms; false at the end of both outputs or on time-out.
    bool Pump(int ms)
    {
        pollfd p[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
        if (m_out < 0 && m_err < 0)
            return false;
        if (poll(p, 2, ms) <= 0)
            return false;
        bool any = false;
        for (int i = 0; i < 2; ++i)
        {
            if (!(p[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buffer[4096];
            const ssize_t n = read(p[i].fd, buffer, sizeof buffer);
            if (n <= 0)
            {
                close(p[i].fd);
                (i == 0 ? m_out : m_err) = -1;
                continue;
            }
            any = true;
            (i == 0 ? m_pending : m_errors).append(buffer, static_cast<size_t>(n));
        }
        return any || m_out >= 0 || m_err >= 0;
    }

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_err = -1;
    int m_status = -1;
    std::string m_pending;
    std::string m_errors;
    std::vector<std::string> m_lines;
};
