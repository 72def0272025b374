// The server side of the run time: endpoints, interfaces, listening with at most a given
// number of concurrent calls, context handles with their rundown, callbacks to the client
// during a call, what the server code may learn about its caller, and the stop.
//
// Threads: one accept thread per endpoint, one thread watching for hang-ups, one watching
// the deadlines of CRpcServerLimits, and one thread per connection, which makes the TLS
// handshake and the hello, reads the connection's requests and runs them itself; a request
// waits (in arrival order) until one of the call slots is free, so a call beyond the limit
// is queued, not refused. A call occupies its slot until it returns; its answer is sent
// outside the slot. A stop ends and joins all of them.
//
// Context handles belong to the client's association (all connections of one client
// binding). When the association's last connection has closed - which happens only after
// the calls on it have returned - the rundown of every context still open runs. A stopping
// server runs no rundowns: the server code tears its contexts down itself before it stops.
#pragma once

#include "platform/rpc/RpcTypes.h"
#include "platform/rpc/RpcWire.h"

#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

class CRpcServerCall;

// The server half of an interface (generated from its description).
class IRpcServerInterface
{
  public:
    virtual const RPC_IF_ID& IfId() const = 0;
    // Runs one procedure: decodes the [in] stub data, calls the server code, encodes the
    // answer. RPC_S_OK, or the fault for the client: RPC_X_BAD_STUB_DATA or
    // RPC_S_PROCNUM_OUT_OF_RANGE end the connection after the answer.
    virtual RPC_STATUS Dispatch(CRpcServerCall& call, USHORT procNum, CRpcReader& in,
                                CRpcWriter& out) = 0;
    // The rundown of a context handle whose client has gone.
    virtual void Rundown(void* context) = 0;

  protected:
    ~IRpcServerInterface() = default;
};

// A server context handle as the server code sees it; nullptr = none.
using RPC_SERVER_CONTEXT = void*;

// What the server code may learn about the caller of the current call.
struct RPC_CALL_INFO
{
    std::string Protseq;
    // Peer credentials of a local ("ncalrpc") caller (SO_PEERCRED).
    bool Local = false;
    pid_t ClientPid = 0;
    uid_t ClientUid = static_cast<uid_t>(-1);
    gid_t ClientGid = static_cast<gid_t>(-1);
    // The address of a remote caller ("ncacn_ip_tcp"), e.g. "192.0.2.7".
    std::string ClientAddress;
    RPC_IF_ID InterfaceId;
    USHORT ProcNum = 0;
};

// One call being run; current on the thread that runs it.
class CRpcServerCall
{
  public:
    virtual ~CRpcServerCall() = default;
    // The call running on this thread, or nullptr outside a call.
    static CRpcServerCall* Current();

    virtual const RPC_CALL_INFO& Info() const = 0;

    // Context handles of the caller's association. Lookup of a handle the client sent:
    // false when the association has no such context.
    virtual bool LookupContext(const CRpcUuid& uuid, RPC_SERVER_CONTEXT* value) = 0;
    // Records what the server code left in an [out] or [in, out] context handle and gives
    // the handle to send back: a new one for a new context, the same for a kept one, nil
    // when the context was closed (set to nullptr).
    virtual CRpcUuid StoreContext(const CRpcUuid& sent, RPC_SERVER_CONTEXT value) = 0;

    // Calls callback `number` of the interface on the client thread waiting in this call.
    // RPC_S_OK with the reply's stub data, the client's fault, or RPC_S_CALL_FAILED when
    // the client has gone (the connection then ends after the call).
    virtual RPC_STATUS InvokeCallback(USHORT number, const std::vector<BYTE>& in,
                                      std::vector<BYTE>* out) = 0;

    // Runs handler (from another thread, once) when the client's connection ends during
    // this call, at once when it has ended already; the handler is dropped when the call
    // returns. A long call uses it to wake up and return.
    virtual void SetCancelHandler(std::function<void()> handler) = 0;
    // True when the client's connection has ended during this call.
    virtual bool ClientGone() const = 0;

    // The context handles the caller's association holds in the interface of this call,
    // so that procedures without a context parameter can ask who the caller has logged in
    // as. False when the call cannot tell.
    virtual bool AssociationContexts(std::vector<RPC_SERVER_CONTEXT>* contexts) const
    {
        (void)contexts;
        return false;
    }
};

// What a server grants its clients before they have proved anything, so that clients
// that do not read, do not speak or only connect cannot take the server from others.
struct CRpcServerLimits
{
    // Connections at once: in all, and of one local user or one remote address.
    unsigned MaxConnections = 256;
    unsigned MaxConnectionsPerPeer = 32;
    // From the accept to the end of the hello (the TLS handshake included).
    DWORD HelloMs = 10000;
    // For a request or a callback's reply once begun, and for the callback's reply to begin.
    DWORD ReceiveMs = 30000;
    // For an answer or a callback to be taken by the client.
    DWORD SendMs = 30000;
    // For a connection whose client has no context open (no login) between two requests.
    DWORD IdleMs = 60000;
};

class CRpcServer
{
  public:
    CRpcServer();
    // Stops (waiting up to 10 s for calls) when still listening.
    ~CRpcServer();
    CRpcServer(const CRpcServer&) = delete;
    CRpcServer& operator=(const CRpcServer&) = delete;

    // RpcServerUseProtseqEp: "ncalrpc" with an endpoint name, or "ncacn_ip_tcp" with a port
    // ("0": any free port). RPC_S_DUPLICATE_ENDPOINT when another server has it.
    RPC_STATUS UseProtseqEp(const std::string& protseq, unsigned maxCalls,
                            const std::string& endpoint);
    // RpcServerUseProtseq: "ncacn_ip_tcp" on the port of the machine setting "RpcTcpPort".
    RPC_STATUS UseProtseq(const std::string& protseq, unsigned maxCalls);
    // RpcServerInqBindings: a string binding per endpoint in use.
    RPC_STATUS InqBindings(std::vector<std::string>* bindings) const;
    // RpcServerRegisterIf: the interface object stays the caller's and must outlive it.
    RPC_STATUS RegisterIf(IRpcServerInterface* iface);
    // RpcServerUnregisterIf: later calls of it get RPC_S_UNKNOWN_IF; with waitForCalls the
    // calls running in it are waited for.
    RPC_STATUS UnregisterIf(const RPC_IF_ID* ifId, bool waitForCalls);
    // RpcServerListen: accepts connections and runs at most maxCalls calls at once. With
    // dontWait FALSE it returns when listening has been stopped and the calls have ended.
    RPC_STATUS Listen(unsigned minCalls, unsigned maxCalls, bool dontWait);
    // RpcMgmtStopServerListening: no new connections and calls; waits up to waitMs for
    // the running calls, then shuts every connection down, also those still in the TLS
    // handshake or the hello, and joins the threads of the run time. A call that has not
    // returned by then (waitMs, and at least a second after the shut-down) is not killed:
    // it is reported to the diagnostic sink and its thread left to finish on its own,
    // keeping the state it uses alive; the sink gets nothing after that.
    // RPC_S_NOT_LISTENING when not listening.
    RPC_STATUS StopListening(DWORD waitMs = 10000);
    // RpcMgmtWaitServerListen: waits until a stop has completed.
    RPC_STATUS WaitListen();

    // Before Listen: what the connections are granted.
    void SetLimits(const CRpcServerLimits& limits);
    // Connections open now (also those still in the handshake or the hello).
    unsigned Connections() const;

    unsigned ActiveCalls() const;
    unsigned QueuedCalls() const;
    // Receives one line for each connection that ends because of bad input, and similar
    // events the server's log should show.
    void SetDiagnosticSink(std::function<void(const std::string&)> sink);

    struct CState;

  private:
    std::shared_ptr<CState> m_state;
};

// The process's server, used by the functions below (as the platform's run time has one).
CRpcServer& RpcProcessServer();
RPC_STATUS RpcServerUseProtseqEp(const std::string& protseq, unsigned maxCalls,
                                 const std::string& endpoint);
RPC_STATUS RpcServerUseProtseq(const std::string& protseq, unsigned maxCalls);
RPC_STATUS RpcServerInqBindings(std::vector<std::string>* bindings);
// RpcEpRegister: the machine setting "RpcTcpPort" stands in for the endpoint mapper, so
// this only checks that the bindings are this server's.
RPC_STATUS RpcEpRegister(const RPC_IF_ID& ifId, const std::vector<std::string>& bindings);
RPC_STATUS RpcServerRegisterIf(IRpcServerInterface* iface);
RPC_STATUS RpcServerUnregisterIf(const RPC_IF_ID* ifId, bool waitForCalls);
RPC_STATUS RpcServerListen(unsigned minCalls, unsigned maxCalls, bool dontWait);
RPC_STATUS RpcMgmtStopServerListening(DWORD waitMs = 10000);
RPC_STATUS RpcMgmtWaitServerListen();
// RpcSsDontSerializeContext: calls on one context handle are never serialised here.
void RpcSsDontSerializeContext();
// RpcServerInqCallAttributes in C++ shape: the current call's caller; RPC_S_NO_CALL_ACTIVE
// outside a call.
RPC_STATUS RpcServerInqCallInfo(RPC_CALL_INFO* info);
