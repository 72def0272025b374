#include "platform/rpc/RpcServer.h"

#include "platform/files/MachineRoot.h"
#include "platform/rpc/RpcBinding.h"
#include "platform/rpc/RpcCallSlots.h"
#include "platform/rpc/RpcStream.h"
#include "platform/rpc/RpcTls.h"
#include "platform/rpc/RpcWatchers.h"

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <openssl/ssl.h>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
// A hello is a few bytes: a bigger one is refused before its bytes are waited for.
constexpr DWORD HELLO_MAX_PAYLOAD = 64;
// A stop waits this long for connection threads outside calls, whose sockets it has shut
// down (they end at once unless the machine is badly overloaded) ...
constexpr auto STOP_UNWIND = std::chrono::seconds(10);
// ... and at least this long for a call that outlived its wait.
constexpr auto STOP_GRACE = std::chrono::seconds(1);

thread_local CRpcServerCall* t_currentCall = nullptr;

struct CContextEntry
{
    RPC_SERVER_CONTEXT Value = nullptr;
    IRpcServerInterface* Interface = nullptr;
};

// The server's view of one client association.
struct CAssociation
{
    CRpcUuid Id;
    std::string Owner; // "uid:<n>" of a local client, "ip:<address>" of a remote one
    unsigned Connections = 0;
    mutable std::mutex Cs;
    std::map<CRpcUuid, CContextEntry> Contexts;
};

struct CConnection
{
    unsigned long long Id = 0;
    // Whom the connection counts against: "uid:<n>" of a local client, "ip:<address>".
    std::string Peer;
    // The socket; the stream owns it once made. Valid while the connection is in the
    // server's set, so that a stop can shut it down whatever its thread is doing.
    int Fd = -1;
    std::unique_ptr<IRpcStream> Stream;
    RPC_CALL_INFO Info;
    std::shared_ptr<CAssociation> Association;
    bool Broken = false;
    // The deadline of the step the connection is in (handshake, hello, a frame).
    CDeadlineWatcher::CSlot Deadline;
};

struct CEndpoint
{
    std::string Protseq;
    std::string Endpoint;
    int Fd = -1;
    std::string Path;
    ino_t Inode = 0;
    std::thread Thread;
};
} // namespace

struct CRpcServer::CState : std::enable_shared_from_this<CRpcServer::CState>
{
    mutable std::mutex Cs;
    std::condition_variable Cv;
    std::vector<std::unique_ptr<CEndpoint>> Endpoints;
    SSL_CTX* Tls = nullptr;
    // The interfaces and the call slots (their own lock: every call passes there).
    CRpcCallSlots Slots;
    bool Listening = false;
    bool Stopping = false;
    bool Stopped = false;
    int Wake = -1;
    // Every accepted connection until its thread has let go of its socket: also those
    // still in the TLS handshake or the hello.
    std::set<std::shared_ptr<CConnection>> Connections;
    unsigned ConnectionThreads = 0;
    unsigned long long NextConnection = 0;
    // The thread of each connection, by connection id; a thread that has ended moves to
    // Finished and is joined by the accept loop or the stop.
    std::map<unsigned long long, std::thread> Threads;
    std::vector<std::thread> Finished;
    std::map<CRpcUuid, std::shared_ptr<CAssociation>> Associations;
    std::function<void(const std::string&)> Sink;
    std::unique_ptr<CHangupWatcher> Watcher;
    CRpcServerLimits Limits;
    std::unique_ptr<CDeadlineWatcher> Deadlines;
    // Connections per peer, and the peers refused at their cap (logged once until they
    // are below it again).
    std::map<std::string, unsigned> PeerConnections;
    std::set<std::string> Capped;

    ~CState()
    {
        // The last owner may be a connection thread on its way out: it cannot join itself.
        auto joinOrLeave = [](std::thread& t)
        {
            if (!t.joinable())
                return;
            if (t.get_id() == std::this_thread::get_id())
                t.detach();
            else
                t.join();
        };
        for (auto& t : Finished)
            joinOrLeave(t);
        for (auto& [id, t] : Threads)
            joinOrLeave(t);
        for (auto& e : Endpoints)
        {
            joinOrLeave(e->Thread);
            if (e->Fd >= 0)
                close(e->Fd);
        }
        if (Tls)
            SSL_CTX_free(Tls);
        if (Wake >= 0)
            close(Wake);
    }

    void Diagnose(const std::string& line)
    {
        std::function<void(const std::string&)> sink;
        {
            std::lock_guard<std::mutex> guard(Cs);
            sink = Sink;
        }
        if (sink)
            sink(line);
    }

    // Runs one step of a connection under a deadline; false when it failed. A step that
    // ran out of time is reported.
    template <class F> bool WithDeadline(CConnection& conn, DWORD ms, const char* what, F step)
    {
        Deadlines->Arm(conn.Deadline, std::chrono::milliseconds(ms));
        const bool ok = step();
        if (Deadlines->Disarm(conn.Deadline))
        {
            Diagnose("RPC: " + Describe(conn.Info) + " took more than " + std::to_string(ms) +
                     " ms " + what + "; connection closed");
            conn.Broken = true;
            return false;
        }
        return ok;
    }
    // Reads the header of the client's next request. Between requests a client may wait
    // without limit once it has logged in (a context is open on its association); without
    // a login only for the idle limit.
    bool ReadNextHeader(CConnection& conn, CRpcFrame& frame, DWORD* length, bool* malformed);

    static std::string Describe(const RPC_CALL_INFO& info);
    std::string LateHello(const RPC_CALL_INFO& info) const
    {
        return "RPC: " + Describe(info) + " did not finish its hello within " +
               std::to_string(Limits.HelloMs) + " ms; connection closed";
    }
    void AcceptLoop(CEndpoint* ep);
    void ServeConnection(const std::shared_ptr<CConnection>& conn, bool tls);
    void ServeCalls(CConnection& conn);
    void JoinFinished()
    {
        std::vector<std::thread> finished;
        {
            std::lock_guard<std::mutex> guard(Cs);
            finished.swap(Finished);
        }
        for (auto& t : finished)
            t.join();
    }
};

namespace
{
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
        std::lock_guard<std::mutex> guard(a.Cs);
        const auto it = a.Contexts.find(uuid);
        if (it == a.Contexts.end())
            return false;
        *value = it->second.Value;
        return true;
    }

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
        a.Contexts[uuid] = CContextEntry{value, m_interface};
        return uuid;
    }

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
        if (!r.Ok())
        {
            m_conn.Broken = true;
            return RPC_S_CALL_FAILED;
        }
        if (out)
            out->assign(frame.Payload.begin() + 4, frame.Payload.end());
        return status;
    }

    void SetCancelHandler(std::function<void()> handler) override
    {
        if (handler && !m_watch && m_conn.Stream)
            m_watch = m_watcher.Add(m_conn.Stream->Fd(), m_cancel);
        m_cancel->Set(std::move(handler));
    }
    bool ClientGone() const override
    {
        if (m_cancel->Gone())
            return true;
        return !m_watch && m_conn.Stream && RpcPeerHasHungUp(m_conn.Stream->Fd());
    }

    bool AssociationContexts(std::vector<RPC_SERVER_CONTEXT>* contexts) const override
    {
        if (!contexts)
            return false;
        contexts->clear();
        CAssociation& a = *m_conn.Association;
        std::lock_guard<std::mutex> guard(a.Cs);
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
    CHangupWatcher& m_watcher;
    unsigned long long m_watch = 0;
    IRpcServerInterface* m_interface = nullptr;
};

bool SendResponse(CConnection& conn, DWORD callId, RPC_STATUS status, const std::vector<BYTE>& stub)
{
    CRpcWriter w;
    w.U32(status);
    if (status == RPC_S_OK)
        w.Bytes(stub.data(), stub.size());
    return RpcWriteFrame(*conn.Stream, ERpcFrame::Response, callId, w.Data());
}

// Who is at the other end of an accepted socket: the peer credentials of a local client,
// the address of a remote one.
RPC_CALL_INFO PeerOf(int fd, bool tls)
{
    RPC_CALL_INFO info;
    info.Protseq = tls ? RPC_PROTSEQ_TCP : RPC_PROTSEQ_LOCAL;
    if (tls)
    {
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        char text[INET6_ADDRSTRLEN] = "";
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0)
        {
            if (ss.ss_family == AF_INET)
                inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr, text,
                          sizeof text);
            else if (ss.ss_family == AF_INET6)
                inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr, text,
                          sizeof text);
        }
        info.ClientAddress = text;
        return info;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0)
    {
        info.Local = true;
        info.ClientPid = cred.pid;
        info.ClientUid = cred.uid;
        info.ClientGid = cred.gid;
    }
    return info;
}
} // namespace

std::string CRpcServer::CState::Describe(const RPC_CALL_INFO& info)
{
    if (info.Local)
        return "local client pid " + std::to_string(info.ClientPid) + " uid " +
               std::to_string(info.ClientUid);
    return "client " + info.ClientAddress;
}

namespace
{
bool WithoutLogin(const void* association)
{
    const auto& a = *static_cast<const CAssociation*>(association);
    std::lock_guard<std::mutex> guard(a.Cs);
    return a.Contexts.empty();
}
} // namespace

bool CRpcServer::CState::ReadNextHeader(CConnection& conn, CRpcFrame& frame, DWORD* length,
                                        bool* malformed)
{
    Deadlines->Arm(conn.Deadline, std::chrono::milliseconds(Limits.IdleMs), WithoutLogin,
                   conn.Association.get());
    const bool ok = RpcReadFrameHeader(*conn.Stream, frame, length, malformed);
    if (Deadlines->Disarm(conn.Deadline))
    {
        Diagnose("RPC: " + Describe(conn.Info) + " stayed idle for " +
                 std::to_string(Limits.IdleMs) + " ms without a login; connection closed");
        conn.Broken = true;
        return false;
    }
    return ok;
}

void CRpcServer::CState::AcceptLoop(CEndpoint* ep)
{
    for (;;)
    {
        pollfd fds[2] = {{ep->Fd, POLLIN, 0}, {Wake, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0)
            continue;
        {
            std::lock_guard<std::mutex> guard(Cs);
            if (Stopping)
                return;
        }
        if (!(fds[0].revents & POLLIN))
            continue;
        const int fd = accept4(ep->Fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        JoinFinished();
        const bool tls = ep->Protseq == RPC_PROTSEQ_TCP;
        auto conn = std::make_shared<CConnection>();
        conn->Fd = fd;
        conn->Info = PeerOf(fd, tls);
        conn->Peer = conn->Info.Local ? "uid:" + std::to_string(conn->Info.ClientUid)
                                      : "ip:" + conn->Info.ClientAddress;
        std::string refused;
        {
            // The connection is known to the server before its thread runs: a stop that
            // follows finds it and shuts it down, wherever its thread has got to. Every
            // connection has a thread of its own: beyond the caps it is closed at once, so
            // that one peer cannot take the connections of all.
            std::lock_guard<std::mutex> guard(Cs);
            unsigned& ofPeer = PeerConnections[conn->Peer];
            if (Stopping || ConnectionThreads >= Limits.MaxConnections ||
                ofPeer >= Limits.MaxConnectionsPerPeer)
            {
                close(fd);
                if (ofPeer == 0)
                    PeerConnections.erase(conn->Peer);
                if (!Stopping && Capped.insert(conn->Peer).second)
                    refused = conn->Peer;
            }
            else
            {
                ++ofPeer;
                ++ConnectionThreads;
                conn->Id = ++NextConnection;
                Connections.insert(conn);
                Threads.emplace(conn->Id, std::thread([self = shared_from_this(), conn, tls]
                                                      { self->ServeConnection(conn, tls); }));
            }
        }
        if (!refused.empty())
            Diagnose("RPC: connections of " + Describe(conn->Info) +
                     " refused: it holds as many as one client may, or the server is full");
    }
}
void CRpcServer::CState::ServeConnection(const std::shared_ptr<CConnection>& conn, bool tls)
{
    const int fd = conn->Fd;
    // The TLS handshake and the hello together have one deadline, however slowly the
    // client sends its bytes.
    bool greeted = false;
    Deadlines->Add(conn->Deadline, fd);
    Deadlines->Arm(conn->Deadline, std::chrono::milliseconds(Limits.HelloMs));
    if (tls)
    {
        std::string error;
        conn->Stream = RpcMakeTlsServerStream(Tls, fd, &error);
        if (!conn->Stream)
            Diagnose(Deadlines->Disarm(conn->Deadline)
                         ? LateHello(conn->Info)
                         : "RPC: TLS handshake with " + conn->Info.ClientAddress +
                               " failed: " + error);
    }
    else
        conn->Stream = RpcMakeFdStream(fd);

    // Hello: the association this connection belongs to.
    if (conn->Stream)
    {
        CRpcFrame hello;
        bool malformed = false;
        RPC_STATUS status = RPC_S_PROTOCOL_ERROR;
        CRpcUuid id;
        if (RpcReadFrame(*conn->Stream, hello, &malformed, HELLO_MAX_PAYLOAD) &&
            hello.Type == ERpcFrame::Hello)
        {
            CRpcReader r(hello.Payload);
            const USHORT major = r.U16();
            r.U16();
            r.Bytes(id.Bytes().data(), 16);
            if (r.Done() && major == RPC_PROTOCOL_MAJOR && !id.IsNil())
                status = RPC_S_OK;
        }
        if (status == RPC_S_OK)
        {
            std::lock_guard<std::mutex> guard(Cs);
            auto& a = Associations[id];
            if (!a)
            {
                a = std::make_shared<CAssociation>();
                a->Id = id;
                a->Owner = conn->Peer;
            }
            if (a->Owner != conn->Peer || Stopping)
                status = Stopping ? RPC_S_SERVER_UNAVAILABLE : ERROR_ACCESS_DENIED;
            else
            {
                ++a->Connections;
                conn->Association = a;
            }
        }
        CRpcWriter ack;
        ack.U32(status);
        const bool sent = RpcWriteFrame(*conn->Stream, ERpcFrame::HelloAck, 0, ack.Data());
        if (Deadlines->Disarm(conn->Deadline))
            Diagnose(LateHello(conn->Info));
        else if (status != RPC_S_OK)
            Diagnose("RPC: connection of " + Describe(conn->Info) + " refused: status " +
                     std::to_string(status));
        else
            greeted = sent;
    }
    else
        Deadlines->Disarm(conn->Deadline);
    if (greeted)
        ServeCalls(*conn);
    Deadlines->Remove(conn->Deadline);

    // The connection has ended; the last one of an association runs its contexts down.
    std::vector<CContextEntry> rundown;
    bool stopping = false;
    {
        std::lock_guard<std::mutex> guard(Cs);
        Connections.erase(conn);
        stopping = Stopping;
        if (conn->Association && --conn->Association->Connections == 0)
        {
            Associations.erase(conn->Association->Id);
            std::lock_guard<std::mutex> g2(conn->Association->Cs);
            for (auto& [uuid, entry] : conn->Association->Contexts)
                if (!stopping && Slots.IsRegistered(entry.Interface))
                    rundown.push_back(entry);
            conn->Association->Contexts.clear();
        }
    }
    // Out of the set, nobody shuts the socket down any more: it may be closed now.
    if (conn->Stream)
        conn->Stream.reset();
    else
        close(fd);
    for (const CContextEntry& e : rundown)
    {
        try
        {
            e.Interface->Rundown(e.Value);
        }
        catch (...)
        {
            Diagnose("RPC: a context rundown threw");
        }
    }
    std::lock_guard<std::mutex> guard(Cs);
    --ConnectionThreads;
    if (const auto peer = PeerConnections.find(conn->Peer);
        peer != PeerConnections.end() && --peer->second == 0)
        PeerConnections.erase(peer);
    Capped.erase(conn->Peer);
    const auto it = Threads.find(conn->Id);
    if (it != Threads.end()) // not when a stop has given up on this thread
    {
        Finished.push_back(std::move(it->second));
        Threads.erase(it);
    }
    Cv.notify_all();
}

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
            if (malformed)
                Diagnose("RPC: malformed frame from " + Describe(conn.Info) +
                         "; connection closed");
            break;
        }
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
        if (!iface)
        {
            keep = answer(frame.CallId,
                          slots.Stopping ? RPC_S_SERVER_UNAVAILABLE : RPC_S_UNKNOWN_IF, {}) &&
                   !slots.Stopping;
            continue;
        }
        RPC_STATUS status2 = RPC_S_SERVER_UNAVAILABLE;
        CRpcWriter out;
        if (slot)
        {
            RPC_CALL_INFO info = conn.Info;
            info.InterfaceId = ifId;
            info.ProcNum = procNum;
            CServerCall call(*this, conn, frame.CallId, info);
            call.SetInterface(iface);
            t_currentCall = &call;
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
            keep = false;
        }
        if (status2 == RPC_S_SERVER_UNAVAILABLE)
            keep = false;
        // The slot was freed once the call returned; a stop still waits for the answer to go
        // out before it closes the connection.
        if (!conn.Broken && !answer(frame.CallId, status2, out.Data()))
            keep = false;
        if (slot)
            Slots.Answered();
    }
}

CRpcServerCall* CRpcServerCall::Current()
{
    return t_currentCall;
}

CRpcServer::CRpcServer() : m_state(std::make_shared<CState>())
{
    m_state->Wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

CRpcServer::~CRpcServer()
{
    bool listening;
    {
        std::lock_guard<std::mutex> guard(m_state->Cs);
        listening = m_state->Listening && !m_state->Stopping;
    }
    if (listening)
        StopListening(10000);
}

RPC_STATUS CRpcServer::UseProtseqEp(const std::string& protseq, unsigned maxCalls,
                                    const std::string& endpoint)
{
    if (maxCalls == 0)
        return RPC_S_INVALID_ARG;
    CState& s = *m_state;
    std::lock_guard<std::mutex> guard(s.Cs);
    for (const auto& e : s.Endpoints)
        if (e->Protseq == protseq && e->Endpoint == endpoint)
            return RPC_S_DUPLICATE_ENDPOINT;
    auto ep = std::make_unique<CEndpoint>();
    ep->Protseq = protseq;
    RPC_STATUS status = RPC_S_OK;
    if (protseq == RPC_PROTSEQ_LOCAL)
    {
        if (!RpcIsValidLocalEndpoint(endpoint))
            return RPC_S_INVALID_ENDPOINT_FORMAT;
        ep->Path = RpcLocalEndpointPath(endpoint);
        ep->Fd = RpcListenUnix(ep->Path, &status);
        if (ep->Fd < 0)
            return status;
        struct stat st
        {
        };
        if (stat(ep->Path.c_str(), &st) == 0)
            ep->Inode = st.st_ino;
        ep->Endpoint = endpoint;
    }
    else if (protseq == RPC_PROTSEQ_TCP)
    {
        char* end = nullptr;
        const unsigned long port = std::strtoul(endpoint.c_str(), &end, 10);
        if (endpoint.empty() || *end != '\0' || port > 65535)
            return RPC_S_INVALID_ENDPOINT_FORMAT;
        if (!s.Tls)
        {
            std::string error;
            s.Tls = RpcTlsCreateServerContext(&error);
            if (!s.Tls)
            {
                if (s.Sink)
                    s.Sink("RPC: TLS is not available: " + error);
                return RPC_S_SEC_PKG_ERROR;
            }
        }
        const std::string address = GetMachineSetting("RpcTcpAddress", "0.0.0.0");
        ep->Fd = RpcListenTcp(address, static_cast<USHORT>(port), &status);
        if (ep->Fd < 0)
            return status;
        ep->Endpoint = std::to_string(RpcLocalPort(ep->Fd));
    }
    else
        return RPC_S_PROTSEQ_NOT_SUPPORTED;
    CEndpoint* raw = ep.get();
    s.Endpoints.push_back(std::move(ep));
    if (s.Listening && !s.Stopping)
        raw->Thread = std::thread([st = m_state, raw] { st->AcceptLoop(raw); });
    return RPC_S_OK;
}

RPC_STATUS CRpcServer::UseProtseq(const std::string& protseq, unsigned maxCalls)
{
    if (protseq != RPC_PROTSEQ_TCP)
        return protseq == RPC_PROTSEQ_LOCAL ? RPC_S_INVALID_ENDPOINT_FORMAT
                                            : RPC_S_PROTSEQ_NOT_SUPPORTED;
    return UseProtseqEp(protseq, maxCalls, std::to_string(RpcTcpPortFromSetting()));
}

RPC_STATUS CRpcServer::InqBindings(std::vector<std::string>* bindings) const
{
    if (!bindings)
        return RPC_S_INVALID_ARG;
    bindings->clear();
    std::lock_guard<std::mutex> guard(m_state->Cs);
    char host[256] = "localhost";
    gethostname(host, sizeof host - 1);
    for (const auto& e : m_state->Endpoints)
    {
        std::string b;
        RpcStringBindingCompose(nullptr, e->Protseq.c_str(),
                                e->Protseq == RPC_PROTSEQ_TCP ? host : "", e->Endpoint.c_str(),
                                nullptr, &b);
        bindings->push_back(b);
    }
    return bindings->empty() ? RPC_S_NO_PROTSEQS_REGISTERED : RPC_S_OK;
}

RPC_STATUS CRpcServer::RegisterIf(IRpcServerInterface* iface)
{
    if (!iface)
        return RPC_S_INVALID_ARG;
    return m_state->Slots.Register(iface);
}

RPC_STATUS CRpcServer::UnregisterIf(const RPC_IF_ID* ifId, bool waitForCalls)
{
    return m_state->Slots.Unregister(ifId, waitForCalls);
}

RPC_STATUS CRpcServer::Listen(unsigned minCalls, unsigned maxCalls, bool dontWait)
{
    if (maxCalls == 0 || minCalls > maxCalls)
        return RPC_S_INVALID_ARG;
    CState& s = *m_state;
    {
        std::lock_guard<std::mutex> guard(s.Cs);
        if (s.Listening)
            return RPC_S_ALREADY_LISTENING;
        if (s.Endpoints.empty())
            return RPC_S_NO_PROTSEQS_REGISTERED;
        s.Listening = true;
        s.Slots.SetMaxCalls(maxCalls);
        s.Watcher = std::make_unique<CHangupWatcher>();
        s.Deadlines = std::make_unique<CDeadlineWatcher>();
        for (auto& e : s.Endpoints)
        {
            CEndpoint* raw = e.get();
            raw->Thread = std::thread([st = m_state, raw] { st->AcceptLoop(raw); });
        }
    }
    return dontWait ? RPC_S_OK : WaitListen();
}

RPC_STATUS CRpcServer::StopListening(DWORD waitMs)
{
    CState& s = *m_state;
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::milliseconds(waitMs == INFINITE ? 1000ull * 3600 * 24 * 365 : waitMs);
    std::vector<CEndpoint*> endpoints;
    {
        std::lock_guard<std::mutex> guard(s.Cs);
        if (!s.Listening || s.Stopping)
            return RPC_S_NOT_LISTENING;
        s.Stopping = true;
        s.Slots.Stop();
        s.Cv.notify_all();
        for (auto& e : s.Endpoints)
            endpoints.push_back(e.get());
    }
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(s.Wake, &one, sizeof one);
    for (CEndpoint* e : endpoints)
    {
        if (e->Thread.joinable())
            e->Thread.join();
        close(e->Fd);
        e->Fd = -1;
        struct stat st
        {
        };
        if (!e->Path.empty() && stat(e->Path.c_str(), &st) == 0 && st.st_ino == e->Inode)
            unlink(e->Path.c_str());
    }
    s.Slots.WaitIdle(deadline);
    std::unique_lock<std::mutex> lock(s.Cs);
    // Every connection thread waits in a read, a write or the TLS handshake unless it
    // runs a call; shutting the sockets down makes each of those fail at once.
    for (const auto& c : s.Connections)
        shutdown(c->Fd, SHUT_RDWR);
    // Threads outside a call have nothing left to wait for; a call that outlived the wait
    // gets a short grace to see its connection gone.
    s.Cv.wait_until(lock, std::chrono::steady_clock::now() + STOP_UNWIND,
                    [&] { return s.ConnectionThreads <= s.Slots.Active(); });
    s.Cv.wait_until(lock, std::max(deadline, std::chrono::steady_clock::now() + STOP_GRACE),
                    [&] { return s.ConnectionThreads == 0; });
    // No thread is killed: one still running is logged and left to finish on its own. It
    // keeps the server's state alive; the diagnostic sink, which may belong to an object
    // gone by then, is dropped.
    std::map<unsigned long long, std::thread> stuck;
    stuck.swap(s.Threads);
    std::function<void(const std::string&)> sink = s.Sink;
    if (!stuck.empty())
        s.Sink = nullptr;
    lock.unlock();
    s.JoinFinished();
    for (auto& [id, t] : stuck)
    {
        t.detach();
        if (sink)
            sink("RPC: connection " + std::to_string(id) +
                 " did not end with the stop; its thread is left to finish on its own");
    }
    // No call is watched any more, except one of those left running.
    s.Watcher->Stop();
    s.Deadlines->Stop();
    lock.lock();
    s.Stopped = true;
    s.Cv.notify_all();
    return RPC_S_OK;
}

RPC_STATUS CRpcServer::WaitListen()
{
    CState& s = *m_state;
    std::unique_lock<std::mutex> lock(s.Cs);
    if (!s.Listening)
        return RPC_S_NOT_LISTENING;
    s.Cv.wait(lock, [&] { return s.Stopped; });
    return RPC_S_OK;
}

void CRpcServer::SetLimits(const CRpcServerLimits& limits)
{
    std::lock_guard<std::mutex> guard(m_state->Cs);
    m_state->Limits = limits;
}

unsigned CRpcServer::Connections() const
{
    std::lock_guard<std::mutex> guard(m_state->Cs);
    return m_state->ConnectionThreads;
}

unsigned CRpcServer::ActiveCalls() const
{
    return m_state->Slots.Active();
}

unsigned CRpcServer::QueuedCalls() const
{
    return m_state->Slots.Queued();
}

void CRpcServer::SetDiagnosticSink(std::function<void(const std::string&)> sink)
{
    std::lock_guard<std::mutex> guard(m_state->Cs);
    m_state->Sink = std::move(sink);
}

CRpcServer& RpcProcessServer()
{
    // Never destroyed: call threads may still run while the process exits.
    static CRpcServer* server = new CRpcServer();
    return *server;
}

RPC_STATUS RpcServerUseProtseqEp(const std::string& protseq, unsigned maxCalls,
                                 const std::string& endpoint)
{
    return RpcProcessServer().UseProtseqEp(protseq, maxCalls, endpoint);
}

RPC_STATUS RpcServerUseProtseq(const std::string& protseq, unsigned maxCalls)
{
    return RpcProcessServer().UseProtseq(protseq, maxCalls);
}

RPC_STATUS RpcServerInqBindings(std::vector<std::string>* bindings)
{
    return RpcProcessServer().InqBindings(bindings);
}

RPC_STATUS RpcEpRegister(const RPC_IF_ID&, const std::vector<std::string>& bindings)
{
    std::vector<std::string> mine;
    RpcProcessServer().InqBindings(&mine);
    for (const std::string& b : bindings)
    {
        bool found = false;
        for (const std::string& m : mine)
            found = found || m == b;
        if (!found)
            return RPC_S_INVALID_BINDING;
    }
    return RPC_S_OK;
}

RPC_STATUS RpcServerRegisterIf(IRpcServerInterface* iface)
{
    return RpcProcessServer().RegisterIf(iface);
}

RPC_STATUS RpcServerUnregisterIf(const RPC_IF_ID* ifId, bool waitForCalls)
{
    return RpcProcessServer().UnregisterIf(ifId, waitForCalls);
}

RPC_STATUS RpcServerListen(unsigned minCalls, unsigned maxCalls, bool dontWait)
{
    return RpcProcessServer().Listen(minCalls, maxCalls, dontWait);
}

RPC_STATUS RpcMgmtStopServerListening(DWORD waitMs)
{
    return RpcProcessServer().StopListening(waitMs);
}

RPC_STATUS RpcMgmtWaitServerListen()
{
    return RpcProcessServer().WaitListen();
}

void RpcSsDontSerializeContext() {}

RPC_STATUS RpcServerInqCallInfo(RPC_CALL_INFO* info)
{
    CRpcServerCall* call = CRpcServerCall::Current();
    if (!call)
        return RPC_S_NO_CALL_ACTIVE;
    if (!info)
        return RPC_S_INVALID_ARG;
    *info = call->Info();
    return RPC_S_OK;
}
