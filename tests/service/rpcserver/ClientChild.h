// A client of the service in a child process: it binds to the local endpoint on its own,
// logs in, makes its calls with the client stubs (as nobody unless asked otherwise) and
// sends back one line per call, so that a test sees what another process on the machine
// gets from the service.
#pragma once

#include "ChildProcess.h"

#include "common/rpc/ProtectionService.h"
#include "platform/rpc/RpcBinding.h"
#include "service/module/ServiceModule.h"

#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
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

// Runs the calls in a client child that logs in first (and, when given, reports its
// login and waits for `beforeCalls` to run in the test); the lines it reported.
inline std::vector<std::string> RunClientChild(const CClientLogin& login,
                                               const std::vector<ClientCall>& calls,
                                               const std::function<void()>& beforeCalls = {},
                                               bool asNobody = true)
{
    int out[2], go[2];
    EXPECT_EQ(0, ::pipe2(out, O_CLOEXEC));
    EXPECT_EQ(0, ::pipe2(go, O_CLOEXEC));
    const auto body = [&]() -> int
    {
        ::close(out[0]);
        ::close(go[1]);
        CChildClient c;
        RpcBindingFromStringBinding(std::string("ncalrpc:[") + QV_RPC_LOCAL_ENDPOINT + "]",
                                    &c.Binding);
        ProtectionService_SetImplicitBinding(c.Binding);
        if (login.User)
        {
            LONG level = 0;
            char admin[32];
            if (RPC_Connect(c.Context, login.User, login.Password, "Console", "CLIENTPC",
                            login.ReadOnly, 0, &level, admin) != 0)
                return 10;
        }
        const auto send = [&](const std::string& line)
        {
            const std::string text = line + "\n";
            return ::write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        };
        if (beforeCalls)
        {
            char byte = 0;
            if (!send("ready") || ::read(go[0], &byte, 1) != 1)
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
    const pid_t child = asNobody ? ForkNobodyChild(body) : ForkChild(body);
    ::close(out[1]);
    ::close(go[0]);
    std::string text;
    if (beforeCalls)
    {
        text = ReadLine(out[0]);
        EXPECT_EQ("ready", text);
        beforeCalls();
        EXPECT_EQ(1, ::write(go[1], "g", 1));
    }
    ::close(go[1]);
    text = ReadToEnd(out[0]);
    EXPECT_EQ(0, WaitChild(child));
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();)
    {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    EXPECT_EQ(calls.size(), lines.size());
    lines.resize(calls.size());
    return lines;
}
