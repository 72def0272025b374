// The client side of the run time: string bindings, binding handles, client context
// handles, the calls themselves and the callbacks a server makes during them.
//
// Connections: a binding (and every context handle made through it) shares one
// association, a pool of connections to the server. A calling thread takes a connection
// of its own for the whole call, so a callback the server makes during the call arrives on
// that connection and runs on that very thread, while other threads make their calls on
// other connections of the pool. Idle connections stay open for the next call; when the
// last binding and context handle of an association are gone its connections close and
// the server runs its contexts down.
#pragma once

#include "platform/rpc/RpcTypes.h"
#include "platform/rpc/RpcWire.h"

#include <memory>
#include <pthread.h>
#include <string>
#include <vector>

constexpr const char* RPC_PROTSEQ_LOCAL = "ncalrpc";
constexpr const char* RPC_PROTSEQ_TCP = "ncacn_ip_tcp";
// The machine setting that holds the TCP port, in place of the endpoint mapper.
constexpr const char* RPC_TCP_PORT_SETTING = "RpcTcpPort";
constexpr USHORT RPC_TCP_PORT_DEFAULT = 39470;

// The Unix socket of a local endpoint: <run folder>/rpc/<endpoint> (root's folder); empty
// when that folder cannot be used.
std::string RpcLocalEndpointPath(const std::string& endpoint);
// Endpoint names of "ncalrpc": letters, digits, '_', '-' and '.', 1 to 100 characters.
bool RpcIsValidLocalEndpoint(const std::string& endpoint);
// The TCP port for an empty endpoint: the machine setting, else the default.
USHORT RpcTcpPortFromSetting();

class CRpcAssociation;

// A binding handle: where the server is. Building one does not connect.
class CRpcBinding
{
  public:
    CRpcBinding(std::string protseq, std::string networkAddress, std::string endpoint);
    const std::string& Protseq() const { return m_protseq; }
    const std::string& NetworkAddress() const { return m_networkAddress; }
    const std::string& Endpoint() const { return m_endpoint; }
    const std::shared_ptr<CRpcAssociation>& Association() const { return m_association; }

  private:
    std::string m_protseq;
    std::string m_networkAddress;
    std::string m_endpoint;
    std::shared_ptr<CRpcAssociation> m_association;
};
using RPC_BINDING_HANDLE = std::shared_ptr<CRpcBinding>;

// A client's context handle: the server's context on one association. Empty = none.
class CRpcClientContext
{
  public:
    CRpcClientContext(std::shared_ptr<CRpcAssociation> association, const CRpcUuid& uuid)
        : m_association(std::move(association)), m_uuid(uuid)
    {
    }
    const std::shared_ptr<CRpcAssociation>& Association() const { return m_association; }
    const CRpcUuid& Uuid() const { return m_uuid; }

  private:
    std::shared_ptr<CRpcAssociation> m_association;
    CRpcUuid m_uuid;
};
using RPC_CLIENT_CONTEXT = std::shared_ptr<CRpcClientContext>;

// RpcStringBindingCompose: "[uuid@]protseq:address[endpoint,options]" with the special
// characters of each part escaped. Empty parts are left out.
RPC_STATUS RpcStringBindingCompose(const char* objUuid, const char* protseq,
                                   const char* networkAddress, const char* endpoint,
                                   const char* options, std::string* stringBinding);
// RpcStringBindingParse: the parts of a string binding; any output may be nullptr.
RPC_STATUS RpcStringBindingParse(const std::string& stringBinding, std::string* objUuid,
                                 std::string* protseq, std::string* networkAddress,
                                 std::string* endpoint, std::string* options);
// RpcBindingFromStringBinding: a binding handle for "ncalrpc" or "ncacn_ip_tcp".
RPC_STATUS RpcBindingFromStringBinding(const std::string& stringBinding,
                                       RPC_BINDING_HANDLE* binding);
// RpcBindingToStringBinding.
RPC_STATUS RpcBindingToStringBinding(const RPC_BINDING_HANDLE& binding, std::string* stringBinding);
// RpcBindingFree: releases the handle (connections close once no context uses them).
RPC_STATUS RpcBindingFree(RPC_BINDING_HANDLE* binding);
// RpcStringFree.
RPC_STATUS RpcStringFree(std::string* text);

// Client half of an interface's callbacks: runs callback `number` with its stub data on
// the thread that waits in the call. Returns RPC_S_OK or a fault for the server.
class IRpcCallbackDispatcher
{
  public:
    virtual RPC_STATUS DispatchCallback(USHORT number, CRpcReader& in, CRpcWriter& out) = 0;

  protected:
    ~IRpcCallbackDispatcher() = default;
};

// Registers (nullptr: removes) the callbacks of an interface for the whole process.
void RpcRegisterClientCallbacks(const RPC_IF_ID& ifId, IRpcCallbackDispatcher* dispatcher);

// Makes one call: sends the stub data of the [in] parameters and returns the stub data of
// the answer. Throws CRpcException: RPC_S_SERVER_UNAVAILABLE when no connection can be
// made, ERROR_ACCESS_DENIED when a local endpoint is served by a user that is neither root
// nor the caller's (nothing is sent to it), RPC_S_CALL_FAILED_DNE when the request could
// not be sent, RPC_S_CALL_FAILED when the connection broke during the call,
// ERROR_TRUST_FAILURE when a host's pinned certificate changed, or the server's fault.
std::vector<BYTE> RpcClientCall(CRpcAssociation& association, const RPC_IF_ID& ifId, USHORT procNum,
                                const std::vector<BYTE>& stubData);

// RpcCancelThread: ends the call that thread makes now (a long call, for one) by shutting
// its connection down; the call then raises RPC_S_CALL_CANCELLED, and the server sees the
// client hang up. RPC_S_NO_CALL_ACTIVE when the thread is in no call.
RPC_STATUS RpcCancelThread(pthread_t thread);
