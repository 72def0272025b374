/*
 * Takes a server from binding its endpoints through listening to the stop, and ends with free
 * functions that forward to one process-wide instance. The usual order is UseProtseqEp,
 * RegisterIf, Listen and StopListening, while WaitListen blocks until that stop has finished. The
 * state sits behind a shared_ptr that the accept threads hold too, so it can outlive the
 * CRpcServer object. Its mutex Cs guards the endpoint list and the flags Listening, Stopping and
 * Stopped. The code here only ever sets those flags, so a server that has stopped cannot listen
 * again.
 */
#include "platform/rpc/RpcServer.h"

#include "platform/files/MachineRoot.h"
#include "platform/rpc/RpcBinding.h"
#include "platform/rpc/RpcCallSlots.h"
#include "platform/rpc/RpcServerState.h"
#include "platform/rpc/RpcStream.h"
#include "platform/rpc/RpcTls.h"
#include "platform/rpc/RpcWatchers.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <openssl/ssl.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
// A stop waits this long for connection threads outside calls, whose sockets it has shut
// down (they end at once unless the machine is badly overloaded) ...
constexpr auto STOP_UNWIND = std::chrono::seconds(10);
// ... and at least this long for a call that outlived its wait.
constexpr auto STOP_GRACE = std::chrono::seconds(1);
} // namespace

CRpcServer::CRpcServer() : m_state(std::make_shared<CState>())
{
    // StopListening writes to this descriptor to signal the stop. EFD_NONBLOCK makes reads and
    // writes on it return at once, and EFD_CLOEXEC closes it in programs the process executes.
    m_state->Wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

CRpcServer::~CRpcServer()
{
    bool listening;
    {
        // The flags are read in a block of their own because StopListening locks the same mutex,
        // which one thread must not lock twice.
        std::lock_guard<std::mutex> guard(m_state->Cs);
        listening = m_state->Listening && !m_state->Stopping;
    }
    if (listening)
        StopListening(10000);
}

RPC_STATUS CRpcServer::UseProtseqEp(const std::string& protseq, unsigned maxCalls,
                                    const std::string& endpoint)
{
    // maxCalls is only checked here; the limit in force is the one given to Listen.
    if (maxCalls == 0)
        return RPC_S_INVALID_ARG;
    CState& s = *m_state;
    std::lock_guard<std::mutex> guard(s.Cs);
    // A TCP endpoint is stored under the port it was bound to, not the text asked for, so asking
    // for "0" twice is no duplicate and gives two ports.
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
        // The inode identifies the socket file just made, so that the stop can tell it from a
        // later file under the same path.
        if (stat(ep->Path.c_str(), &st) == 0)
            ep->Inode = st.st_ino;
        ep->Endpoint = endpoint;
    }
    else if (protseq == RPC_PROTSEQ_TCP)
    {
        char* end = nullptr;
        // "80x" fails because parsing stops at the x, and "70000" because it exceeds 65535. The
        // empty string needs its own test: strtoul leaves end on its terminator, just as after a
        // good number.
        const unsigned long port = std::strtoul(endpoint.c_str(), &end, 10);
        if (endpoint.empty() || *end != '\0' || port > 65535)
            return RPC_S_INVALID_ENDPOINT_FORMAT;
        // The first TCP endpoint creates the TLS context and later ones share it; a server with
        // local endpoints only never needs it. A failure returns before any socket is opened.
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
        // Stores the port really bound, so InqBindings reports a usable number even when "0" was
        // asked for.
        ep->Endpoint = std::to_string(RpcLocalPort(ep->Fd));
    }
    else
        return RPC_S_PROTSEQ_NOT_SUPPORTED;
    // The pointer stays valid when the vector grows, since only the unique_ptr moves and not the
    // endpoint it owns.
    CEndpoint* raw = ep.get();
    s.Endpoints.push_back(std::move(ep));
    // An endpoint added while the server listens gets its accept thread here; one added earlier
    // gets it from Listen. The captured shared_ptr keeps the state alive as long as the thread
    // runs.
    if (s.Listening && !s.Stopping)
        raw->Thread = std::thread([st = m_state, raw] { st->AcceptLoop(raw); });
    return RPC_S_OK;
}

RPC_STATUS CRpcServer::UseProtseq(const std::string& protseq, unsigned maxCalls)
{
    // A local endpoint has no default name, so that protocol is known but cannot be used without
    // one.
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
    // The last byte is left out of the size and stays zero, so a name cut to 255 characters is
    // still terminated.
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
    // Cs is not held here, so waiting for running calls does not block the methods that need it.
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
        // The slot limit and both watchers must be in place before the first accept thread starts,
        // because a call takes a reference to the hang-up watcher as soon as it is built.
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
    // INFINITE becomes 365 days, or 31,536,000,000 ms, which gives the timed waits below a real
    // time point. The product needs the ull suffix because it does not fit in 32 bits.
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::milliseconds(waitMs == INFINITE ? 1000ull * 3600 * 24 * 365 : waitMs);
    std::vector<CEndpoint*> endpoints;
    {
        std::lock_guard<std::mutex> guard(s.Cs);
        // A second stop returns at once instead of waiting for the first; WaitListen is the way to
        // wait for that one.
        if (!s.Listening || s.Stopping)
            return RPC_S_NOT_LISTENING;
        // Set in the same locked block that collects the endpoints, so UseProtseqEp cannot start
        // an accept thread that the joins below would miss.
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
        // The thread is joined before its socket is closed, or the descriptor number could be
        // reused while the thread still works with it. Cs is free meanwhile, in case the thread
        // needs it to finish.
        if (e->Thread.joinable())
            e->Thread.join();
        close(e->Fd);
        e->Fd = -1;
        struct stat st
        {
        };
        // If another server has since put its own socket at this path, the inode differs and the
        // file stays.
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
    // With waitMs 10000 and calls that ended after 2 s, up to 8 s remain here; when the calls used
    // up the whole wait, this still allows 1 s.
    s.Cv.wait_until(lock, std::max(deadline, std::chrono::steady_clock::now() + STOP_GRACE),
                    [&] { return s.ConnectionThreads == 0; });
    // No thread is killed: one still running is logged and left to finish on its own. It
    // keeps the server's state alive; the diagnostic sink, which may belong to an object
    // gone by then, is dropped.
    std::map<unsigned long long, std::thread> stuck;
    // Whatever is still in Threads counts as stuck. Swapping under the lock makes this function
    // the owner of those threads.
    stuck.swap(s.Threads);
    std::function<void(const std::string&)> sink = s.Sink;
    if (!stuck.empty())
        s.Sink = nullptr;
    // Joining and calling the sink happen without Cs, and the copied sink still reports after the
    // shared one has been dropped.
    lock.unlock();
    s.JoinFinished();
    for (auto& [id, t] : stuck)
    {
        // Destroying a std::thread that is still joinable ends the process, so each must be
        // detached before the map goes out of scope.
        t.detach();
        if (sink)
            sink("RPC: connection " + std::to_string(id) +
                 " did not end with the stop; its thread is left to finish on its own");
    }
    // No call is watched any more, except one of those left running.
    s.Watcher->Stop();
    s.Deadlines->Stop();
    lock.lock();
    // Set last, so WaitListen returns only after the threads are joined or detached and the
    // watchers stopped.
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
    // Stopped stays true, so a caller that arrives after the stop returns at once.
    s.Cv.wait(lock, [&] { return s.Stopped; });
    return RPC_S_OK;
}

void CRpcServer::SetLimits(const CRpcServerLimits& limits)
{
    // Calls read the limits without this lock, which is why they must be set before Listen.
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
    // Bindings are compared as exact text, so they should be passed on as RpcServerInqBindings
    // gave them. One unknown binding fails the whole list, and an empty list passes.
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
