// A client of the server in a process of its own: a forked child binds to the local
// endpoint, logs in, makes the test's calls and reports each check that failed through a
// pipe; the parent fails the test with those lines.
#pragma once

#include "RpcServerFixture.h"

#include <csignal>
#include <poll.h>
#include <sstream>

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

// Runs body in a child that has logged in as user (no login for nullptr). The failures it
// reported; a line saying so when it could not log in, broke off or did not end in time.
inline std::string RunClientChild(const char* user, const char* password,
                                  const std::function<void(CClientChecks&)>& body, int ms = 120000)
{
    int out[2];
    if (pipe(out) != 0)
        return "pipe failed\n";
    const pid_t pid = ForkChild(
        [&]
        {
            close(out[0]);
            CClientChecks checks;
            std::string text;
            RpcStringBindingCompose(nullptr, RPC_PROTSEQ_LOCAL, "MYPC", QV_RPC_LOCAL_ENDPOINT,
                                    nullptr, &text);
            RPC_BINDING_HANDLE binding;
            RpcBindingFromStringBinding(text, &binding);
            ProtectionService_SetImplicitBinding(binding);
            try
            {
                LONG level = 0;
                char admin[32] = "";
                const LONG r = user ? RPC_Connect(checks.ctx, user, password, "Quillorvane",
                                                  "KIDPC", 0, 0, &level, admin)
                                    : 0;
                checks.Eq(0, r, std::string("login of ") + (user ? user : ""));
                if (r == 0)
                    body(checks);
                if (checks.ctx)
                    RPC_Disconnect(checks.ctx);
            }
            catch (const CRpcException& e)
            {
                checks.True(false, "RPC broke off with " + std::to_string(e.Code()));
            }
            const std::string& report = checks.Failures();
            [[maybe_unused]] ssize_t n = write(out[1], report.data(), report.size());
            close(out[1]);
            return 0;
        });
    close(out[1]);
    std::string report;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd p{out[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
        {
            close(out[0]);
            kill(pid, SIGKILL);
            WaitChild(pid);
            return report + "the client did not end in time\n";
        }
        char buffer[4096];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        report.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    const int rc = WaitChild(pid);
    if (rc != 0)
        report += "the client ended with " + std::to_string(rc) + "\n";
    return report;
}
