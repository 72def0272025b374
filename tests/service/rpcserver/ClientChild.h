// A client of the service in a child process: it binds to the local endpoint on its own,
// logs in and makes its calls with the client stubs, so that a test sees what another
// process on the machine gets from the service. Two ways of reporting: one line per call
// (as nobody unless asked otherwise), or the checks of a body that failed.
//
// The child runs the client stubs, which allocate: it is a copy of a test whose server
// threads are asleep at the fork (ForkChild waits for that), never a child that execs.
#pragma once

#include "ChildProcess.h"

#include "common/rpc/ProtectionService.h"
#include "platform/rpc/RpcBinding.h"
#include "service/module/ServiceModule.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

// A client's login; User nullptr: the client makes no login at all.
struct CClientLogin
{
    const char* User;
    const char* Password;
    LONG ReadOnly = 0;
};

const CClientLogin NO_LOGIN{nullptr, nullptr};
const CClientLogin ANONYMOUS{"", ""};
const CClientLogin READER{"reader", "rpw"};
const CClientLogin ADMIN{"admin", "secret"};

// What a call of a client child sees: its binding and its context.
struct CChildClient
{
    RPC_BINDING_HANDLE Binding;
    CLIENT_CONTEXT_HANDLE Context;
};
// One call of a client child, giving the line it reports (no line breaks).
using ClientCall = std::function<std::string(CChildClient&)>;

inline std::string Num(LONG v)
{
    return std::to_string(v);
}

// A call's result, and the text of an array after it (up to its NUL).
template <size_t N> std::string WithText(LONG result, const char (&text)[N])
{
    return Num(result) + " " + std::string(text, strnlen(text, N));
}

// One line from a pipe, without its line break.
inline std::string ReadLine(int fd)
{
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

// The child's side: a binding of its own to the local endpoint and, with a user, the
// login; FALSE when the login failed.
inline bool ConnectClientChild(CChildClient& c, const CClientLogin& login, const char* app,
                               const char* host)
{
    RpcBindingFromStringBinding(std::string("ncalrpc:[") + QV_RPC_LOCAL_ENDPOINT + "]", &c.Binding);
    ProtectionService_SetImplicitBinding(c.Binding);
    if (!login.User)
        return true;
    LONG level = 0;
    char admin[32];
    return RPC_Connect(c.Context, login.User, login.Password, app, host, login.ReadOnly, 0, &level,
                       admin) == 0;
}

// What a client child wrote to its pipe until it closed it, and how it ended (-1: it did
// not close the pipe within ms and was killed).
struct SClientChildEnd
{
    std::string text;
    int code = -1;
};
// Forks body (as nobody when asked) with the write end of a pipe and collects what it
// writes there; beforeCalls, when given, runs once the child reported "ready".
inline SClientChildEnd RunClientChildProcess(const std::function<int(int out, int go)>& body,
                                             bool asNobody, int ms,
                                             const std::function<void()>& beforeCalls = {})
{
    SClientChildEnd end;
    int out[2], go[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0)
    {
        ADD_FAILURE() << "pipe failed";
        return end;
    }
    const auto child = [&]() -> int
    {
        ::close(out[0]);
        ::close(go[1]);
        return body(out[1], go[0]);
    };
    const pid_t pid = asNobody ? ForkNobodyChild(child) : ForkChild(child);
    ::close(out[1]);
    ::close(go[0]);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    bool released = !beforeCalls;
    for (;;)
    {
        if (!released && end.text.find('\n') != std::string::npos)
        {
            EXPECT_EQ("ready", end.text.substr(0, end.text.find('\n')));
            end.text.erase(0, end.text.find('\n') + 1);
            beforeCalls();
            EXPECT_EQ(1, ::write(go[1], "g", 1));
            released = true;
        }
        // A signal that interrupts the wait is no time-out: the wait goes on for the rest.
        int ready = 0;
        std::chrono::milliseconds left{};
        do
        {
            left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd p{out[0], POLLIN, 0};
            ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
        } while (ready < 0 && errno == EINTR);
        if (ready <= 0)
        {
            ::close(out[0]);
            ::close(go[1]);
            ::kill(pid, SIGKILL);
            WaitChild(pid);
            return end;
        }
        char buffer[4096];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        end.text.append(buffer, static_cast<size_t>(n));
    }
    ::close(out[0]);
    ::close(go[1]);
    end.code = WaitChild(pid);
    return end;
}

// Runs the calls in a client child that logs in first (and, when given, reports its
// login and waits for `beforeCalls` to run in the test); the lines it reported.
inline std::vector<std::string> RunClientChild(const CClientLogin& login,
                                               const std::vector<ClientCall>& calls,
                                               const std::function<void()>& beforeCalls = {},
                                               bool asNobody = true, int ms = 120000)
{
    const auto body = [&](int out, int go) -> int
    {
        CChildClient c;
        if (!ConnectClientChild(c, login, "Console", "CLIENTPC"))
            return 10;
        const auto send = [&](const std::string& line)
        {
            const std::string text = line + "\n";
            return ::write(out, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        };
        if (beforeCalls)
        {
            char byte = 0;
            if (!send("ready") || ::read(go, &byte, 1) != 1)
                return 11;
        }
        for (const ClientCall& call : calls)
        {
            std::string line;
            try
            {
                line = call(c);
            }
            catch (const CRpcException& e)
            {
                line = "fault " + std::to_string(e.Code());
            }
            if (!send(line))
                return 12;
        }
        if (c.Context)
            RPC_Disconnect(c.Context);
        return 0;
    };
    const SClientChildEnd end = RunClientChildProcess(body, asNobody, ms, beforeCalls);
    EXPECT_EQ(0, end.code);
    std::vector<std::string> lines;
    for (size_t at = 0; at < end.text.size();)
    {
        const size_t next = end.text.find('\n', at);
        lines.push_back(end.text.substr(at, next - at));
        at = next == std::string::npos ? end.text.size() : next + 1;
    }
    EXPECT_EQ(calls.size(), lines.size());
    lines.resize(calls.size());
    return lines;
}

// The checks a body in a client child makes; the lines of those that failed go back.
class CClientChecks
{
  public:
    template <class E, class A> void Eq(const E& expected, const A& actual, const std::string& what)
    {
        if (!(expected == actual))
            m_failures += what + ": expected " + Show(expected) + ", got " + Show(actual) + "\n";
    }
    void True(bool ok, const std::string& what)
    {
        if (!ok)
            m_failures += what + "\n";
    }
    const std::string& Failures() const { return m_failures; }

    // The context of the child's login (none without one).
    CLIENT_CONTEXT_HANDLE ctx;

  private:
    template <class T> static std::string Show(const T& v)
    {
        std::ostringstream o;
        if constexpr (std::is_convertible_v<T, std::string_view>)
            o << '"' << std::string_view(v) << '"';
        else
            o << v;
        return o.str();
    }
    std::string m_failures;
};

// Runs body in a child (of root) that has logged in as user (no login for nullptr). The
// failures it reported; a line saying so when it could not log in, broke off or did not end
// in time.
inline std::string RunClientChild(const char* user, const char* password,
                                  const std::function<void(CClientChecks&)>& body, int ms = 120000)
{
    const auto child = [&](int out, int) -> int
    {
        CClientChecks checks;
        CChildClient c;
        try
        {
            const bool connected =
                ConnectClientChild(c, CClientLogin{user, password}, "Quillorvane", "KIDPC");
            checks.True(connected, std::string("login of ") + (user ? user : ""));
            checks.ctx = c.Context;
            if (connected)
                body(checks);
            if (checks.ctx)
                RPC_Disconnect(checks.ctx);
        }
        catch (const CRpcException& e)
        {
            checks.True(false, "RPC broke off with " + std::to_string(e.Code()));
        }
        const std::string& report = checks.Failures();
        [[maybe_unused]] ssize_t n = ::write(out, report.data(), report.size());
        return 0;
    };
    const SClientChildEnd end = RunClientChildProcess(child, false, ms);
    std::string report = end.text;
    if (end.code < 0)
        report += "the client did not end in time\n";
    else if (end.code != 0)
        report += "the client ended with " + std::to_string(end.code) + "\n";
    return report;
}
