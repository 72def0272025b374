#include "common/log/Log.h"
#include "common/registry/ProductValues.h"
#include "platform/rpc/RpcBinding.h"
#include "service/module/ServiceModule.h"

namespace
{
// Attempts at the local endpoint while another server still holds it.
constexpr int DUPLICATE_ENDPOINT_RETRIES = 10;
constexpr int DUPLICATE_ENDPOINT_WAIT_MS = 1000;
} // namespace

UINT RpcServerThread(void* param)
{
    CServiceModule& module = *static_cast<CServiceModule*>(param);
    CRpcServer& rpc = module.GetRpcServer();
    const DWORD startupFlags = ProductValue::StartupFlags.Get();
    // Refused peers, deadline closes and frames that do not decode are the service's to log.
    rpc.SetDiagnosticSink([](const std::string& line)
                          { LogWarning(nullptr, 0, "RPC server: %s", line.c_str()); });

    LogUser(nullptr, 0, "RPC server: Registering LPC protocol sequence...");
    RPC_STATUS status =
        rpc.UseProtseqEp(RPC_PROTSEQ_LOCAL, QV_RPC_MAX_CALLS, QV_RPC_LOCAL_ENDPOINT);
    for (int retry = 0; status == RPC_S_DUPLICATE_ENDPOINT && retry < DUPLICATE_ENDPOINT_RETRIES;
         ++retry)
    {
        LogWarning(nullptr, 0,
                   "RPC server: RpcServerUseProtseqEp returned RPC_S_DUPLICATE_ENDPOINT. Trying "
                   "again...");
        // A stop of the service during the retries ends them.
        if (WaitForSingleObject(module.GetStopEvent(), DUPLICATE_ENDPOINT_WAIT_MS) == WAIT_OBJECT_0)
            return FALSE;
        LogUser(nullptr, 0, "RPC server: Registering LPC protocol sequence...");
        status = rpc.UseProtseqEp(RPC_PROTSEQ_LOCAL, QV_RPC_MAX_CALLS, QV_RPC_LOCAL_ENDPOINT);
    }
    if (status != RPC_S_OK)
    {
        LogError(nullptr, 0, "RPC server: RpcServerUseProtseqEp returned %lu",
                 static_cast<unsigned long>(status));
        return FALSE;
    }

    if (startupFlags & STARTUP_FLAG_TCPIP)
    {
        LogUser(nullptr, 0, "RPC server: Registering dynamic TCP/IP protocol sequence...");
        status = rpc.UseProtseq(RPC_PROTSEQ_TCP, QV_RPC_MAX_CALLS);
        if (status != RPC_S_OK)
        {
            LogError(nullptr, 0, "RPC server: RpcServerUseProtseq returned %lu",
                     static_cast<unsigned long>(status));
            return FALSE;
        }
        std::vector<std::string> bindings;
        status = rpc.InqBindings(&bindings);
        if (status != RPC_S_OK)
        {
            LogError(nullptr, 0, "RPC server: RpcServerInqBindings returned %lu",
                     static_cast<unsigned long>(status));
            return FALSE;
        }
        // The machine setting of the port stands in for the endpoint mapper; only the
        // process's own server is known there.
        if (&rpc == &RpcProcessServer())
        {
            status = RpcEpRegister(ProtectionServiceIfId(), bindings);
            if (status != RPC_S_OK)
            {
                LogError(nullptr, 0, "RPC server: RpcEpRegister returned %lu",
                         static_cast<unsigned long>(status));
                return FALSE;
            }
        }
    }

    status = rpc.RegisterIf(&module.GetProtectionServer().Interface());
    if (status != RPC_S_OK)
    {
        LogError(nullptr, 0, "RPC server: RpcServerRegisterIf returned %lu",
                 static_cast<unsigned long>(status));
        return FALSE;
    }
    // Calls on one context are not serialised by the run time: the context mutex does it.
    RpcSsDontSerializeContext();

    LogUser(nullptr, 0, "RPC server: RPC server started!");
    module.GetRpcStartedEvent().Set();
    LogUser(nullptr, 0, "RPC listen");
    status = rpc.Listen(1, QV_RPC_MAX_CALLS, false);
    LogUser(nullptr, 0, "RPC server: RpcServerListen returned: 0x%x",
            static_cast<unsigned>(status));
    return status == RPC_S_OK ? TRUE : FALSE;
}
