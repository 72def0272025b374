// Starts qv_ui_peer with its two windows and ends it again.
#pragma once

#include "ChildProcess.h"
#include "tests/platform/ui/peer/UiPeer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

// Launches the peer program and learns its two window handles from the first line it prints on a
// pipe, so tests can message windows owned by another process. The constructor forks, execs and
// parses that line; the destructor posts a quit message and kills the peer if it lingers.
// RunProgram instead runs a program to its end.
inline std::string PeerPath()
{
    return std::string(QV_BIN_DIR) + "/qv_ui_peer";
}

class CPeerProcess
{
  public:
    // Starts the peer (as nobody when asked) and reads its window handles; Started()
    // tells the outcome.
    explicit CPeerProcess(bool asNobody = false)
    {
        int out[2];
        // Close-on-exec keeps both pipe ends out of the peer; the dup2 copy on descriptor 1
        // doesn't inherit the flag, so its stdout survives the exec.
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        const std::string path = PeerPath();
        const auto run = [&]
        {
            ::dup2(out[1], 1);
            char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("windows"), nullptr};
            ::execv(argv[0], argv);
            // Reached only when execv fails.
            return 121;
        };
        const pid_t pid = asNobody ? ForkNobodyChild(run) : ForkChild(run);
        ::close(out[1]);
        if (pid > 0)
            m_pid = pid;
        std::string line;
        pollfd p{out[0], POLLIN, 0};
        // The 20 seconds limit each poll, not the whole loop; a peer that exits early ends it
        // through a zero read.
        while (pid > 0 && line.find('\n') == std::string::npos && ::poll(&p, 1, 20000) > 0)
        {
            char buf[64];
            const ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0)
                break;
            line.append(buf, static_cast<size_t>(n));
        }
        ::close(out[0]);
        // "257 258" sets both handles; an empty line leaves them 0, so Started() is false.
        std::sscanf(line.c_str(), "%u %u", &m_a, &m_b);
    }

    ~CPeerProcess()
    {
        // Also keeps -1 from kill, where it would signal every process allowed.
        if (m_pid <= 0)
            return;
        PostMessage(m_a, PEER_QUIT, 0, 0);
        if (WaitChildFor(m_pid, 2000) >= 0)
            return;
        ::kill(m_pid, SIGKILL);
        WaitChild(m_pid);
    }

    bool Started() const { return m_pid > 0 && m_a != 0 && m_b != 0; }
    DWORD Pid() const { return static_cast<DWORD>(m_pid); }
    HWND A() const { return m_a; }
    HWND B() const { return m_b; }

  private:
    pid_t m_pid = -1;
    HWND m_a = 0;
    HWND m_b = 0;
};

// Runs a program (optionally as nobody) and gives its exit code (128 + the signal that
// ended it).
inline int RunProgram(const std::vector<std::string>& args, bool asNobody = false)
{
    if (args.empty())
        return -1;
    CExecSpec run{args[0], {args.begin() + 1, args.end()}};
    if (asNobody)
        run.user = {NOBODY, NOBODY};
    return WaitChild(ForkExec(run));
}
