// The service module: what the service's start-up and shutdown sequence drives. For now
// the RPC server's part of it: the "RPC server" thread, its started event and the stop.
#pragma once

#include "common/threads/MVThread.h"
#include "platform/rpc/RpcServer.h"
#include "platform/sync/Event.h"
#include "platform/sync/Wait.h"
#include "service/rpcserver/ProtectionServer.h"

#include <functional>
#include <memory>

// The local endpoint of the service ("ncalrpc").
constexpr const char* QV_RPC_LOCAL_ENDPOINT = "QuillorvaneSrv_LPC";
constexpr unsigned QV_RPC_MAX_CALLS = 20;

class CServiceModule
{
  public:
    // rpc: the run time's server to use (the process's own one in the service).
    explicit CServiceModule(CRpcServer& rpc = RpcProcessServer());
    ~CServiceModule();
    CServiceModule(const CServiceModule&) = delete;
    CServiceModule& operator=(const CServiceModule&) = delete;

    CRpcServer& GetRpcServer() { return m_rpc; }
    CProtectionServer& GetProtectionServer() { return m_protection; }
    // Set by the "RPC server" thread once it listens.
    CEvent& GetRpcStartedEvent() { return m_rpcStarted; }

    // Starts the "RPC server" thread (RpcServerThread). FALSE when it could not start.
    BOOL StartRpcServer();
    // The thread's result once it has ended (TRUE: listening ended without error);
    // STILL_ACTIVE while it runs, FALSE when it never started.
    DWORD WaitRpcServerThread(DWORD milliseconds);

    // Stops the RPC server: no new logins and calls, the long monitor calls are woken,
    // listening stops once the running calls have drained, then every context is
    // destroyed and the interface unregistered. A failed step ends the process with its
    // code (the exit handler).
    void StopRpcServer();
    // How a failed stop ends the process; the default is _exit(code).
    void SetExitHandler(std::function<void(int)> handler) { m_exit = std::move(handler); }

  private:
    CRpcServer& m_rpc;
    CProtectionServer m_protection;
    CEvent m_rpcStarted{TRUE, FALSE};
    std::unique_ptr<CMVThread> m_rpcThread;
    std::function<void(int)> m_exit;
};

// Thread "RPC server" (param: the CServiceModule): registers the protocol sequences and the
// interface, sets the started event and listens until listening is stopped.
UINT RpcServerThread(void* param);
