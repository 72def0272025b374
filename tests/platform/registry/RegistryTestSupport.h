// Helpers of the registry tests: raw value access and forked children (header only: the
// test programs are made of their *_test.cpp files).
#pragma once

#include "platform/base/Errors.h"
#include "platform/registry/Registry.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

constexpr uid_t NOBODY = 65534;

inline LONG SetRaw(HKEY key, const char* name, DWORD type, const std::string& data)
{
    return RegSetValueEx(key, name, type, reinterpret_cast<const BYTE*>(data.data()),
                         static_cast<DWORD>(data.size()));
}

inline LONG QueryRaw(HKEY key, const char* name, DWORD& type, std::string& data)
{
    DWORD size = 0;
    LONG rc = RegQueryValueEx(key, name, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS)
        return rc;
    data.assign(size, '\0');
    rc = RegQueryValueEx(key, name, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    data.resize(size);
    return rc;
}

inline std::string Dword(DWORD v)
{
    return std::string(reinterpret_cast<const char*>(&v), sizeof(v));
}

// Drops the process to nobody (uid and gid 65534, no supplementary groups).
inline bool DropToNobody()
{
    return setgroups(0, nullptr) == 0 && setgid(NOBODY) == 0 && setuid(NOBODY) == 0 &&
           geteuid() == NOBODY;
}

// A forked child that runs a function; its exit code is the function's result and what it
// writes with Say() comes back in Messages() for the parent's assertion texts.
class CForkedChild
{
  public:
    explicit CForkedChild(const std::function<int(CForkedChild&)>& body)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        std::fflush(nullptr);
        m_pid = fork();
        if (m_pid == 0)
        {
            close(fds[0]);
            m_out = fds[1];
            int code = 99;
            try
            {
                code = body(*this);
            }
            catch (...)
            {
                Say("exception in child");
            }
            _exit(code);
        }
        close(fds[1]);
        m_in = fds[0];
    }
    ~CForkedChild()
    {
        if (m_pid > 0 && m_status < 0)
            Wait();
        if (m_in >= 0)
            close(m_in);
    }
    CForkedChild(const CForkedChild&) = delete;
    CForkedChild& operator=(const CForkedChild&) = delete;

    bool Started() const { return m_pid > 0; }

    // In the child: a line for the parent.
    void Say(const std::string& text) const
    {
        const std::string line = text + "\n";
        if (write(m_out, line.data(), line.size()) < 0)
            return;
    }
    // In the child: fails with the text when the condition does not hold.
    bool Check(bool condition, const std::string& text) const
    {
        if (!condition)
            Say(text);
        return condition;
    }

    // In the parent: the child's exit code (128 + signal when killed).
    int Wait()
    {
        if (m_status >= 0 || m_pid <= 0)
            return m_status;
        char buf[4096];
        ssize_t n;
        while ((n = read(m_in, buf, sizeof(buf))) > 0)
            m_messages.append(buf, static_cast<size_t>(n));
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR)
        {
        }
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return m_status;
    }
    const std::string& Messages() const { return m_messages; }

  private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_status = -1;
    std::string m_messages;
};
