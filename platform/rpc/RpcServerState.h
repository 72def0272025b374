// Between the files of the RPC server: its state, the client associations and the
// connections it serves.
#pragma once

#include "platform/rpc/RpcCallSlots.h"
#include "platform/rpc/RpcServer.h"
#include "platform/rpc/RpcStream.h"
#include "platform/rpc/RpcWatchers.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <openssl/ssl.h>
#include <set>
#include <string>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <vector>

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
