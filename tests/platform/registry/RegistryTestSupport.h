// Helpers of the registry tests: raw value access and forked children (header only: the
// test programs are made of their *_test.cpp files).
#pragma once

#include "ChildProcess.h"
#include "platform/base/Errors.h"
#include "platform/registry/Registry.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>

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
        m_pid = ForkChild(
            [&]
            {
                close(fds[0]);
                m_out = fds[1];
                try
                {
                    return body(*this);
                }
                catch (...)
                {
                    Say("exception in child");
                }
                return 99;
            });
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
        m_messages = ReadToEnd(m_in);
        m_in = -1;
        m_status = WaitChild(m_pid);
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
