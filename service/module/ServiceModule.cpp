#include "service/module/ServiceModule.h"

#include "common/log/Log.h"

#include <unistd.h>

CServiceModule::CServiceModule(CRpcServer& rpc) : m_rpc(rpc), m_exit([](int code) { _exit(code); })
{
}

CServiceModule::~CServiceModule()
{
    if (m_rpcThread && m_rpcThread->WaitForEnd(0) != WAIT_OBJECT_0)
    {
        // Not stopped by the shutdown sequence: leave the thread to end by itself.
        CMVThread* t = m_rpcThread.release();
        CMVThread::StopOrDetach(t, 0);
        delete t;
    }
}

BOOL CServiceModule::StartRpcServer()
{
    if (m_rpcThread)
        return FALSE;
    m_rpcThread = std::make_unique<CMVThread>(&RpcServerThread, this, "RPC server");
    if (!m_rpcThread->CreateThread())
    {
        m_rpcThread.reset();
        return FALSE;
    }
    return TRUE;
}

DWORD CServiceModule::WaitRpcServerThread(DWORD milliseconds)
{
    if (!m_rpcThread)
        return FALSE;
    if (m_rpcThread->WaitForEnd(milliseconds) != WAIT_OBJECT_0)
        return STILL_ACTIVE;
    return m_rpcThread->GetExitCode();
}

void CServiceModule::StopRpcServer()
{
    // New logins and calls are refused and every long monitor call is woken first, so
    // that listening can stop after the calls have drained and no context is destroyed
    // under a running call.
    m_protection.BeginStop();
    LogUser(nullptr, 0, "Stopping RPC listen.");
    const RPC_STATUS stopped = m_rpc.StopListening();
    LogUser(nullptr, 0, "RpcMgmtStopServerListening returned: %lu",
            static_cast<unsigned long>(stopped));
    if (stopped != RPC_S_OK)
    {
        m_exit(static_cast<int>(stopped));
        return;
    }
    m_protection.DestroyAllContexts();
    LogUser(nullptr, 0, "Unregistering RPC server.");
    const RPC_STATUS unregistered = m_rpc.UnregisterIf(&ProtectionServiceIfId(), false);
    LogUser(nullptr, 0, "RpcServerUnregisterIf returned %lu",
            static_cast<unsigned long>(unregistered));
    if (unregistered != RPC_S_OK)
    {
        m_exit(static_cast<int>(unregistered));
        return;
    }
    WaitRpcServerThread(10000);
}
