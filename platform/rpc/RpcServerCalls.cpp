// The calls of a connection: reading each request, dispatching it to its interface in a
// call slot, callbacks and contexts during the call, and the answer.
#include "platform/rpc/RpcServer.h"

#include "platform/rpc/RpcServerState.h"
#include "platform/rpc/RpcStream.h"

namespace
{
// Set only around Dispatch, so each connection thread sees its own call and Current() gives
// nullptr between calls.
thread_local CRpcServerCall* t_currentCall = nullptr;

// One request's call, which lives on the stack of ServeCalls. It refers to the server and the
// connection without owning them, so server code must not keep a pointer to it after returning.
// The cancel state is in a shared_ptr because the watcher is handed it as well.
class CServerCall : public CRpcServerCall
{
  public:
    CServerCall(CRpcServer::CState& server, CConnection& conn, DWORD callId, RPC_CALL_INFO info)
        : m_server(server), m_conn(conn), m_callId(callId), m_info(std::move(info)),
          m_cancel(std::make_shared<CCancelState>()), m_watcher(*server.Watcher)
    {
    }
    // The connection is watched for a hang-up only while a call has a cancel handler:
    // short calls need no watch, and keeping them out of the watcher saves two thread
    // wake-ups per call.
    ~CServerCall() override { Unwatch(); }
    // Runs twice for each call: ServeCalls uses it before the slot is freed, and the destructor
    // repeats it. The second run finds m_watch at 0 and only clears the handler again.
    void Unwatch()
    {
        if (m_watch)
            m_watcher.Remove(m_watch);
        m_watch = 0;
        m_cancel->Set(nullptr);
    }

    const RPC_CALL_INFO& Info() const override { return m_info; }

    bool LookupContext(const CRpcUuid& uuid, RPC_SERVER_CONTEXT* value) override
    {
        CAssociation& a = *m_conn.Association;
        // The association is shared by all connections of one client binding, whose calls may run
        // at the same time, so its contexts have a lock of their own.
        std::lock_guard<std::mutex> guard(a.Cs);
        const auto it = a.Contexts.find(uuid);
        if (it == a.Contexts.end())
            return false;
        *value = it->second.Value;
        return true;
    }

    // A known handle is erased when value is null and otherwise keeps its uuid with the new value.
    // With a nil or unknown handle, a non-null value gets a fresh uuid and a null one gives nil. A
    // uuid sent by the client is thus never added to the map; only uuids created here are.
    CRpcUuid StoreContext(const CRpcUuid& sent, RPC_SERVER_CONTEXT value) override
    {
        CAssociation& a = *m_conn.Association;
        std::lock_guard<std::mutex> guard(a.Cs);
        if (!sent.IsNil())
        {
            const auto it = a.Contexts.find(sent);
            if (it != a.Contexts.end())
            {
                if (!value)
                {
                    a.Contexts.erase(it);
                    return CRpcUuid();
                }
                it->second.Value = value;
                return sent;
            }
        }
        if (!value)
            return CRpcUuid();
        const CRpcUuid uuid = CRpcUuid::Create();
        // The interface is stored with the value so that AssociationContexts can pick out its own
        // entries.
        a.Contexts[uuid] = CContextEntry{value, m_interface};
        return uuid;
    }

    // Writes the callback and reads its reply on the thread that runs the call, which works
    // because ServeCalls reads no further request until Dispatch returns. A failed transfer or an
    // unexpected frame sets Broken, since the two sides no longer agree on what comes next in the
    // stream. A fault reported by the client is just returned, and the connection stays usable.
    RPC_STATUS InvokeCallback(USHORT number, const std::vector<BYTE>& in,
                              std::vector<BYTE>* out) override
    {
        if (m_conn.Broken || m_cancel->Gone())
            return RPC_S_CALL_FAILED;
        CRpcWriter w;
        w.U16(number);
        w.U16(0);
        w.Bytes(in.data(), in.size());
        const CRpcServerLimits& limits = m_server.Limits;
        if (!m_server.WithDeadline(m_conn, limits.SendMs, "to take a callback",
                                   [&] {
                                       return RpcWriteFrame(*m_conn.Stream, ERpcFrame::Callback,
                                                            m_callId, w.Data());
                                   }))
        {
            m_conn.Broken = true;
            return RPC_S_CALL_FAILED;
        }
        CRpcFrame frame;
        bool malformed = false;
        if (!m_server.WithDeadline(m_conn, limits.ReceiveMs, "to answer a callback",
                                   [&]
                                   { return RpcReadFrame(*m_conn.Stream, frame, &malformed); }) ||
            frame.Type != ERpcFrame::CallbackReply || frame.CallId != m_callId)
        {
            m_conn.Broken = true;
            return RPC_S_CALL_FAILED;
        }
        CRpcReader r(frame.Payload);
        const RPC_STATUS status = r.U32();
        // A reply too short to hold a status shows only here, after the read, so status must not
        // be used before this test.
        if (!r.Ok())
        {
            m_conn.Broken = true;
            return RPC_S_CALL_FAILED;
        }
        // Skips the four status bytes, which the test above has shown to be there: a reply of 10
        // bytes leaves 6 in out. This happens for a client fault too.
        if (out)
            out->assign(frame.Payload.begin() + 4, frame.Payload.end());
        return status;
    }

    void SetCancelHandler(std::function<void()> handler) override
    {
        // The watch is added with the first handler and reused for later ones. A null handler
        // removes the handler but leaves the watch in place until Unwatch.
        if (handler && !m_watch && m_conn.Stream)
            m_watch = m_watcher.Add(m_conn.Stream->Fd(), m_cancel);
        m_cancel->Set(std::move(handler));
    }
    bool ClientGone() const override
    {
        if (m_cancel->Gone())
            return true;
        // Without a watch nobody updates the cancel state, so the socket itself is asked.
        return !m_watch && m_conn.Stream && RpcPeerHasHungUp(m_conn.Stream->Fd());
    }

    bool AssociationContexts(std::vector<RPC_SERVER_CONTEXT>* contexts) const override
    {
        if (!contexts)
            return false;
        contexts->clear();
        CAssociation& a = *m_conn.Association;
        std::lock_guard<std::mutex> guard(a.Cs);
        // An association can hold contexts of several interfaces; the values are untyped pointers,
        // so only those of the interface being called are returned.
        for (const auto& [uuid, entry] : a.Contexts)
            if (entry.Interface == m_interface)
                contexts->push_back(entry.Value);
        return true;
    }

    void SetInterface(IRpcServerInterface* i) { m_interface = i; }
    const std::shared_ptr<CCancelState>& Cancel() const { return m_cancel; }

  private:
    CRpcServer::CState& m_server;
    CConnection& m_conn;
    DWORD m_callId;
    RPC_CALL_INFO m_info;
    std::shared_ptr<CCancelState> m_cancel;
    // Bound in the constructor, so a call can exist only after Listen has created the watcher.
    CHangupWatcher& m_watcher;
    // The watcher's id for this connection; 0 means it is not watched.
    unsigned long long m_watch = 0;
    // Must be set before Dispatch, because new contexts are recorded under it.
    IRpcServerInterface* m_interface = nullptr;
};

bool SendResponse(CConnection& conn, DWORD callId, RPC_STATUS status, const std::vector<BYTE>& stub)
{
    CRpcWriter w;
    w.U32(status);
    // A fault is sent as the status alone, so output that a failed procedure had half written
    // never reaches the client.
    if (status == RPC_S_OK)
        w.Bytes(stub.data(), stub.size());
    return RpcWriteFrame(*conn.Stream, ERpcFrame::Response, callId, w.Data());
}
} // namespace

// Handles the requests of one connection strictly one after another: read, find interface and
// slot, dispatch, free the slot, answer. It returns when a read fails, a frame is not acceptable,
// the connection is broken or keep was cleared.
void CRpcServer::CState::ServeCalls(CConnection& conn)
{
    bool malformed = false;
    bool keep = true;
    auto answer = [&](DWORD callId, RPC_STATUS status, const std::vector<BYTE>& stub)
    {
        return WithDeadline(conn, Limits.SendMs, "to take an answer",
                            [&] { return SendResponse(conn, callId, status, stub); });
    };
    while (keep && !conn.Broken)
    {
        // A request once begun must arrive whole within the receive deadline.
        CRpcFrame frame;
        DWORD length = 0;
        if (!ReadNextHeader(conn, frame, &length, &malformed) ||
            !WithDeadline(conn, Limits.ReceiveMs, "to send a request",
                          [&] { return RpcReadFramePayload(*conn.Stream, frame, length); }))
        {
            // When malformed is not set, the read ended for another reason, such as the client
            // closing the connection, and nothing is reported here.
            if (malformed)
                Diagnose("RPC: malformed frame from " + Describe(conn.Info) +
                         "; connection closed");
            break;
        }
        // The uuid takes 16 bytes and the four fields after it 2 each, so the stub data starts at
        // byte 24, where the reader stands when Dispatch gets it. A single Ok() after all the
        // reads covers a payload that ends early.
        CRpcReader in(frame.Payload);
        RPC_IF_ID ifId;
        in.Bytes(ifId.Uuid.Bytes().data(), 16);
        ifId.VersMajor = in.U16();
        ifId.VersMinor = in.U16();
        const USHORT procNum = in.U16();
        const USHORT reserved = in.U16();
        if (frame.Type != ERpcFrame::Request || !in.Ok() || reserved != 0)
        {
            Diagnose("RPC: unexpected frame from " + Describe(conn.Info) + "; connection closed");
            break;
        }
        // Its interface, counted as running in it, and a call slot, waited for in arrival
        // order; no interface when it is unknown or the server stops.
        const CRpcCallSlots::CCall slots = Slots.Begin(ifId);
        IRpcServerInterface* const iface = slots.Interface;
        const bool slot = slots.Slot;
        // Nothing was begun without an interface, so this path skips End and Answered. An unknown
        // interface costs the client only this request, while a stopping server answers and then
        // ends the loop.
        if (!iface)
        {
            keep = answer(frame.CallId,
                          slots.Stopping ? RPC_S_SERVER_UNAVAILABLE : RPC_S_UNKNOWN_IF, {}) &&
                   !slots.Stopping;
            continue;
        }
        // Stays in force when an interface was found but no slot was given: the client is told so,
        // and the connection ends.
        RPC_STATUS status2 = RPC_S_SERVER_UNAVAILABLE;
        CRpcWriter out;
        if (slot)
        {
            // A copy, so that the fields of this call do not change the connection's own record.
            RPC_CALL_INFO info = conn.Info;
            info.InterfaceId = ifId;
            info.ProcNum = procNum;
            CServerCall call(*this, conn, frame.CallId, info);
            call.SetInterface(iface);
            t_currentCall = &call;
            // An exception becomes a status, so one failing procedure ends neither the thread nor
            // the connection. A CRpcException passes its own code to the client; other standard
            // exceptions are logged and sent as RPC_S_CALL_FAILED.
            try
            {
                status2 = iface->Dispatch(call, procNum, in, out);
            }
            catch (const CRpcException& e)
            {
                status2 = e.Code();
            }
            catch (const std::exception& e)
            {
                Diagnose(std::string("RPC: procedure ") + std::to_string(procNum) +
                         " threw: " + e.what());
                status2 = RPC_S_CALL_FAILED;
            }
            t_currentCall = nullptr;
            call.Unwatch();
        }
        // The slot is free once the call has returned: sending the answer (bounded by the
        // send deadline) is no call, so clients that do not read cannot hold the slots.
        Slots.End(slots);
        if (status2 == RPC_X_BAD_STUB_DATA || status2 == RPC_S_PROCNUM_OUT_OF_RANGE)
        {
            Diagnose("RPC: " +
                     std::string(status2 == RPC_X_BAD_STUB_DATA ? "bad stub data"
                                                                : "unknown procedure") +
                     " (procedure " + std::to_string(procNum) + ") from " + Describe(conn.Info) +
                     "; connection closed");
            // Takes effect at the loop's next test, so the client still gets the answer below with
            // the reason.
            keep = false;
        }
        if (status2 == RPC_S_SERVER_UNAVAILABLE)
            keep = false;
        // The slot was freed once the call returned; a stop still waits for the answer to go
        // out before it closes the connection.
        if (!conn.Broken && !answer(frame.CallId, status2, out.Data()))
            keep = false;
        // Runs even when sending failed; otherwise a stop would go on waiting for an answer that
        // will never go out.
        if (slot)
            Slots.Answered();
    }
}

CRpcServerCall* CRpcServerCall::Current()
{
    return t_currentCall;
}

RPC_STATUS RpcServerInqCallInfo(RPC_CALL_INFO* info)
{
    CRpcServerCall* call = CRpcServerCall::Current();
    // Tested before info, so a null info outside a call gives RPC_S_NO_CALL_ACTIVE.
    if (!call)
        return RPC_S_NO_CALL_ACTIVE;
    if (!info)
        return RPC_S_INVALID_ARG;
    *info = call->Info();
    return RPC_S_OK;
}
