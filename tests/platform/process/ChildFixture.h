// A child process started through CreateProcess with its standard input and output on
// pipes, so that a test can tell whether it makes progress (header only: the test
// programs are made of their *_test.cpp files).
#pragma once

#include "platform/process/CreateProcess.h"
#include "platform/process/ProcessHandle.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// Runs fn in a forked child of the test and gives its exit status (fn's result), -1 when
// the child did not exit normally.
template <typename F> int InChild(F fn)
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(fn());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class CPipedChild
{
  public:
    // Starts the command line (its first token a full Windows path).
    explicit CPipedChild(const std::string& commandLine);
    ~CPipedChild();

    bool Started() const { return m_process.IsValid(); }
    CProcessHandle& Process() { return m_process; }
    DWORD Pid() const { return m_process.Pid(); }

    // Writes to the child's input.
    bool Send(const std::string& text);
    // Reads what the child wrote within the time (up to `size` bytes); empty when nothing
    // came.
    std::string Receive(int timeoutMs, size_t size = 4096);
    // Closes the child's input (a cat-like child then ends).
    void CloseInput();

  private:
    CProcessHandle m_process;
    int m_toChild = -1;
    int m_fromChild = -1;
};

inline CPipedChild::CPipedChild(const std::string& commandLine)
{
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        return;
    CStartupInfo si;
    si.stdInput = in[0];
    si.stdOutput = out[1];
    CreateProcess("", commandLine, si, m_process);
    close(in[0]);
    close(out[1]);
    m_toChild = in[1];
    m_fromChild = out[0];
}

inline CPipedChild::~CPipedChild()
{
    CloseInput();
    if (m_fromChild >= 0)
        close(m_fromChild);
    if (m_process.IsValid() && !m_process.HasExited())
    {
        kill(static_cast<pid_t>(m_process.Pid()), SIGKILL);
        kill(static_cast<pid_t>(m_process.Pid()), SIGCONT);
        m_process.WaitForExit(10000);
    }
}

inline bool CPipedChild::Send(const std::string& text)
{
    return m_toChild >= 0 &&
           write(m_toChild, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

inline std::string CPipedChild::Receive(int timeoutMs, size_t size)
{
    pollfd p{m_fromChild, POLLIN, 0};
    if (m_fromChild < 0 || poll(&p, 1, timeoutMs) != 1)
        return {};
    std::string buf(size, '\0');
    const ssize_t n = read(m_fromChild, buf.data(), buf.size());
    buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buf;
}

inline void CPipedChild::CloseInput()
{
    if (m_toChild >= 0)
        close(m_toChild);
    m_toChild = -1;
}
