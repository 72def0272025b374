// The connections of the server: accepting them within the caps, who the peer is, the TLS
// handshake and the hello that joins a connection to its association, the idle limit
// between requests and the rundown of an association's contexts when its last connection
// ends.
#include "platform/rpc/RpcServer.h"

#include "platform/rpc/RpcBinding.h"
#include "platform/rpc/RpcServerState.h"
#include "platform/rpc/RpcStream.h"
#include "platform/rpc/RpcTls.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// A hello is a few bytes: a bigger one is refused before its bytes are waited for.
constexpr DWORD HELLO_MAX_PAYLOAD = 64;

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
