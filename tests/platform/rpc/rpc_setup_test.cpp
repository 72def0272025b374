// Setting up the RPC run time: the server's TLS identity, string bindings, and the checks
// of endpoints and interfaces.
#include "RpcFault.h"
#include "RpcRuntimeFixture.h"

#include "platform/rpc/RpcTls.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// One binding handle is used against three successive servers on the same port: the first
// identity, the same identity after a restart, and a replaced one. The order matters, because the
// refusal at the end only means something once the earlier calls have succeeded.
TEST(RpcTls, ServerIdentityIsMadeOnceAndAChangedCertificateIsRefused)
{
    CTempMachine machine;
    SetMachineSetting("RpcTcpAddress", "127.0.0.1");
    CTestHandler handler;
    CTestServerInterface iface(handler);
    std::string port;
    // Starts a server on the port given and stores the port it really got in the captured `port`.
    // Passing "0" lets the system choose a free one. On later starts `p` refers to `port` itself,
    // which is harmless because `p` is read before the parse overwrites `port`.
    auto start = [&](const std::string& p)
    {
        auto server = std::make_unique<CRpcServer>();
        EXPECT_EQ(RPC_S_OK, server->UseProtseqEp(RPC_PROTSEQ_TCP, 20, p));
        server->RegisterIf(&iface);
        server->Listen(1, 20, true);
        std::vector<std::string> b;
        server->InqBindings(&b);
        RpcStringBindingParse(b.at(0), nullptr, nullptr, nullptr, &port, nullptr);
        return server;
    };
    auto server = start("0");
    struct stat st
    {
    };
    ASSERT_EQ(0, stat(RpcTlsKeyFile().c_str(), &st));
    // The mask drops the file type bits. What remains must be exactly 0600: the private key is
    // readable and writable by its owner alone.
    EXPECT_EQ(0600u, st.st_mode & 0777);
    ASSERT_EQ(0, stat(RpcTlsCertFile().c_str(), &st));
    // Built once from the first server's port, so the later servers must take that same port for
    // `b` to reach them.
    const std::string binding = "ncacn_ip_tcp:127.0.0.1[" + port + "]";
    RPC_BINDING_HANDLE b;
    ASSERT_EQ(RPC_S_OK, RpcBindingFromStringBinding(binding, &b));
    EXPECT_EQ(RPC_S_OK, CodeOf(
                            [&]
                            {
                                LONG p[2];
                                char o[8];
                                T_Echo(b, "x", o, p);
                            }));

    // A restart keeps the identity: the pinned host is still trusted.
    server->StopListening(5000);
    // The assignment destroys the old server only after the new one has been set up, so the port
    // must already have been released by the StopListening above.
    server = start(port);
    EXPECT_EQ(RPC_S_OK, CodeOf(
                            [&]
                            {
                                LONG p[2];
                                char o[8];
                                T_Echo(b, "x", o, p);
                            }));

    // A new identity on the same host and port is refused.
    server->StopListening(5000);
    // Key and certificate go together, so the next start has to make a new pair. With the old pair
    // left in place the call below would succeed.
    unlink(RpcTlsKeyFile().c_str());
    unlink(RpcTlsCertFile().c_str());
    server = start(port);
    // Stays empty if T_Echo does not throw. Both searches below then return npos, so a call that
    // wrongly succeeds still fails the test.
    std::string what;
    try
    {
        LONG p[2];
        char o[8];
        T_Echo(b, "x", o, p);
    }
    catch (const CRpcException& e)
    {
        EXPECT_EQ(ERROR_TRUST_FAILURE, e.Code());
        what = e.what();
    }
    EXPECT_NE(std::string::npos, what.find("has changed")) << what;
    EXPECT_NE(std::string::npos, what.find(RpcTlsPinFile())) << what;
    server->StopListening(5000);
}

TEST(RpcBindings, StringBindingsComposeParseAndCheck)
{
    CTempMachine machine;
    std::string s;
    ASSERT_EQ(RPC_S_OK, RpcStringBindingCompose(nullptr, "ncalrpc", "HOST", "QuillorvaneSrv_LPC",
                                                nullptr, &s));
    EXPECT_EQ("ncalrpc:HOST[QuillorvaneSrv_LPC]", s);
    // An empty endpoint drops the brackets altogether rather than leaving "[]".
    ASSERT_EQ(RPC_S_OK,
              RpcStringBindingCompose(nullptr, "ncacn_ip_tcp", "server1", "", nullptr, &s));
    EXPECT_EQ("ncacn_ip_tcp:server1", s);
    // The colon in the address would read as the separator after the protocol sequence, so it is
    // escaped: "a:b" becomes `a\:b`. The parse below takes this same string and must give back
    // "a:b" without the backslash.
    ASSERT_EQ(RPC_S_OK, RpcStringBindingCompose("e788cf1a-a585-4d04-b1dd-010b7e6479c0",
                                                "ncacn_ip_tcp", "a:b", "4000", "opt", &s));
    EXPECT_EQ("e788cf1a-a585-4d04-b1dd-010b7e6479c0@ncacn_ip_tcp:a\\:b[4000,opt]", s);
    std::string uuid, protseq, address, endpoint, options;
    ASSERT_EQ(RPC_S_OK, RpcStringBindingParse(s, &uuid, &protseq, &address, &endpoint, &options));
    EXPECT_EQ("e788cf1a-a585-4d04-b1dd-010b7e6479c0", uuid);
    EXPECT_EQ("ncacn_ip_tcp", protseq);
    EXPECT_EQ("a:b", address);
    EXPECT_EQ("4000", endpoint);
    EXPECT_EQ("opt", options);

    struct Case
    {
        const char* Binding;
        RPC_STATUS Status;
    };
    // A missing endpoint is accepted for TCP but not for ncalrpc. Port 70000 is above the 16-bit
    // limit of 65535, and an ncalrpc endpoint containing slashes is refused.
    const Case cases[] = {
        {"ncalrpc:[QuillorvaneSrv_LPC]", RPC_S_OK},
        {"ncalrpc:MYPC[QuillorvaneSrv_LPC]", RPC_S_OK},
        {"ncacn_ip_tcp:127.0.0.1", RPC_S_OK},
        {"ncacn_ip_tcp:127.0.0.1[4000]", RPC_S_OK},
        {"ncacn_ip_tcp:127.0.0.1[70000]", RPC_S_INVALID_ENDPOINT_FORMAT},
        {"ncalrpc:[../../etc/x]", RPC_S_INVALID_ENDPOINT_FORMAT},
        {"ncalrpc:", RPC_S_INVALID_ENDPOINT_FORMAT},
        {"ncacn_np:host[\\\\pipe\\\\x]", RPC_S_PROTSEQ_NOT_SUPPORTED},
        {"no protocol sequence", RPC_S_INVALID_STRING_BINDING},
        {"ncalrpc:[unterminated", RPC_S_INVALID_STRING_BINDING},
        {"not-a-uuid@ncalrpc:[x]", RPC_S_INVALID_STRING_UUID},
    };
    for (const Case& c : cases)
    {
        RPC_BINDING_HANDLE b;
        EXPECT_EQ(c.Status, RpcBindingFromStringBinding(c.Binding, &b)) << c.Binding;
        // The handle is new in each round, so it is set only if this very binding was accepted; a
        // failed one must leave it empty.
        EXPECT_EQ(c.Status == RPC_S_OK, static_cast<bool>(b)) << c.Binding;
    }
}

// The calls on `a` build on each other: each refusal depends on the state left by the successful
// call before it.
TEST(RpcServerSetUp, EndpointsAndInterfacesAreChecked)
{
    CTempMachine machine;
    CTestHandler handler;
    CTestServerInterface iface(handler);
    CRpcServer a;
    // With no endpoint added yet there is nothing to listen on. The failed call must not mark the
    // server as listening, since the same call has to succeed further down.
    EXPECT_EQ(RPC_S_NO_PROTSEQS_REGISTERED, a.Listen(1, 20, true));
    ASSERT_EQ(RPC_S_OK, a.UseProtseqEp(RPC_PROTSEQ_LOCAL, 20, TEST_ENDPOINT));
    EXPECT_EQ(RPC_S_DUPLICATE_ENDPOINT, a.UseProtseqEp(RPC_PROTSEQ_LOCAL, 20, TEST_ENDPOINT));
    EXPECT_EQ(RPC_S_INVALID_ENDPOINT_FORMAT, a.UseProtseqEp(RPC_PROTSEQ_LOCAL, 20, "a/b"));
    EXPECT_EQ(RPC_S_PROTSEQ_NOT_SUPPORTED, a.UseProtseqEp("ncacn_np", 20, "x"));
    ASSERT_EQ(RPC_S_OK, a.RegisterIf(&iface));
    EXPECT_EQ(RPC_S_ALREADY_REGISTERED, a.RegisterIf(&iface));
    ASSERT_EQ(RPC_S_OK, a.Listen(1, 20, true));
    EXPECT_EQ(RPC_S_ALREADY_LISTENING, a.Listen(1, 20, true));
    // A second server (here: of the same process) cannot take a live endpoint.
    CRpcServer b;
    EXPECT_EQ(RPC_S_DUPLICATE_ENDPOINT, b.UseProtseqEp(RPC_PROTSEQ_LOCAL, 20, TEST_ENDPOINT));
    // The interface is removed while the server is still listening; the repeat finds nothing left
    // to remove.
    EXPECT_EQ(RPC_S_OK, a.UnregisterIf(&TestIfId(), true));
    EXPECT_EQ(RPC_S_UNKNOWN_IF, a.UnregisterIf(&TestIfId(), true));
    // `a` stays in scope until after `b` takes the endpoint, so it is this call, not the
    // destructor, that must release it.
    EXPECT_EQ(RPC_S_OK, a.StopListening(5000));
    // The endpoint of a stopped server is free again.
    EXPECT_EQ(RPC_S_OK, b.UseProtseqEp(RPC_PROTSEQ_LOCAL, 20, TEST_ENDPOINT));
}
} // namespace
