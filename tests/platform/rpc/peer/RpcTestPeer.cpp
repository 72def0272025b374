// The second process of the run time's tests, started by exec (so that it copies none of
// the test's threads and locks):
//   qv_rpc_test_peer open-and-wait BINDING ID  opens context ID and waits in a long call
//                                               until its server ends it (the test kills it)
//   qv_rpc_test_peer peer BINDING               0 when the server saw this process's uid,
//                                               gid and pid as its caller's, else 21 or 22
//   qv_rpc_test_peer serve PROTSEQ ENDPOINT     serves the test interface until a call of
//                                               T_Exit ends the process; 10 when it cannot
// Exit code 2 for a wrong command line, 4 when a call broke off.
#include "../RpcTestInterface.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace
{
int OpenAndWait(const std::string& binding, LONG id)
{
    RPC_BINDING_HANDLE b;
    if (RpcBindingFromStringBinding(binding, &b) != RPC_S_OK)
        return 2;
    RPC_CLIENT_CONTEXT ctx;
    T_Open(b, ctx, id);
    T_WaitForHangup(ctx);
    return 0;
}

int Peer(const std::string& binding)
{
    RPC_BINDING_HANDLE b;
    if (RpcBindingFromStringBinding(binding, &b) != RPC_S_OK)
        return 2;
    LONG uid = 0, gid = 0, pid = 0;
    char address[64];
    if (T_Peer(b, &uid, &gid, &pid, address) != 1)
        return 21;
    return static_cast<uid_t>(uid) == getuid() && static_cast<gid_t>(gid) == getgid() &&
                   pid == getpid()
               ? 0
               : 22;
}

int Serve(const std::string& protseq, const std::string& endpoint)
{
    CTestHandler handler;
    CTestServerInterface iface(handler);
    CRpcServer server;
    if (server.UseProtseqEp(protseq, 20, endpoint) != RPC_S_OK)
        return 10;
    server.RegisterIf(&iface);
    server.Listen(1, 20, false);
    return 11;
}
} // namespace

int main(int argc, char** argv)
{
    try
    {
        if (argc == 4 && std::strcmp(argv[1], "open-and-wait") == 0)
            return OpenAndWait(argv[2], std::atoi(argv[3]));
        if (argc == 3 && std::strcmp(argv[1], "peer") == 0)
            return Peer(argv[2]);
        if (argc == 4 && std::strcmp(argv[1], "serve") == 0)
            return Serve(argv[2], argv[3]);
    }
    catch (const CRpcException&)
    {
        return 4;
    }
    return 2;
}
