#include "platform/rpc/RpcBinding.h"

#include "platform/files/MachineRoot.h"
#include "platform/rpc/RpcReadSpin.h"
#include "platform/rpc/RpcStream.h"
#include "platform/rpc/RpcTls.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
bool IsSpecial(char c)
{
    return c == '@' || c == ':' || c == '[' || c == ']' || c == ',' || c == '\\';
}

std::string Escape(const char* s)
{
    std::string out;
    for (; s && *s; ++s)
    {
        if (IsSpecial(*s))
            out += '\\';
        out += *s;
    }
    return out;
}

std::mutex& CallbackLock()
{
    static std::mutex cs;
    return cs;
}

std::map<CRpcUuid, IRpcCallbackDispatcher*>& Callbacks()
{
    static std::map<CRpcUuid, IRpcCallbackDispatcher*> table;
    return table;
}

IRpcCallbackDispatcher* FindCallbacks(const CRpcUuid& uuid)
{
    std::lock_guard<std::mutex> guard(CallbackLock());
    const auto it = Callbacks().find(uuid);
    return it == Callbacks().end() ? nullptr : it->second;
}

// The connection each calling thread uses while its call runs, for RpcCancelThread.
struct CCallInProgress
{
    IRpcStream* stream = nullptr;
    int socket = -1; // while a TCP connection is made, before its stream exists
    bool cancelled = false;
};

// The call a thread makes now. Each calling thread files its record once, so that a call
// takes no lock that the calls of other threads take.
struct CThreadCalls
{
    std::mutex Cs;
    bool Active = false;
    CCallInProgress Call;
};

// Never destroyed: threads may still end while the process exits.
std::mutex& CallsLock()
{
    static auto* cs = new std::mutex;
    return *cs;
}

std::map<pthread_t, CThreadCalls*>& Calls()
{
    static auto* calls = new std::map<pthread_t, CThreadCalls*>;
    return *calls;
}

class CThreadCallsEntry
{
  public:
    CThreadCallsEntry()
    {
        std::lock_guard<std::mutex> guard(CallsLock());
        Calls()[pthread_self()] = &m_record;
    }
    ~CThreadCallsEntry()
    {
        std::lock_guard<std::mutex> guard(CallsLock());
        Calls().erase(pthread_self());
    }
    CThreadCallsEntry(const CThreadCallsEntry&) = delete;
    CThreadCallsEntry& operator=(const CThreadCallsEntry&) = delete;
    CThreadCalls& Record() { return m_record; }

  private:
    CThreadCalls m_record;
};

CThreadCalls& ThisThreadCalls()
{
    thread_local CThreadCallsEntry entry;
    return entry.Record();
}

// Files the calling thread's call for the time it runs, from before its connection is
// opened (a server that accepted and hangs holds the hello too); Cancelled tells a broken
// read of a cancelled call from a lost connection. A call made from a callback of a long
// call stands for it while it runs; the long call is filed again after it.
class CCallRegistration
{
  public:
    CCallRegistration() : m_thread(ThisThreadCalls())
    {
        std::lock_guard<std::mutex> guard(m_thread.Cs);
        if (m_thread.Active)
            m_outer = m_thread.Call;
        m_thread.Call = CCallInProgress{};
        m_thread.Active = true;
    }
    ~CCallRegistration() { End(); }
    CCallRegistration(const CCallRegistration&) = delete;
    CCallRegistration& operator=(const CCallRegistration&) = delete;
    // The connection the call uses from now on; one cancelled meanwhile is shut at once.
    void Attach(IRpcStream& stream)
    {
        std::lock_guard<std::mutex> guard(m_thread.Cs);
        m_thread.Call.stream = &stream;
        if (m_thread.Call.cancelled)
            stream.Shutdown();
    }
    // The connection is about to close: a cancel no longer reaches it.
    void Detach()
    {
        std::lock_guard<std::mutex> guard(m_thread.Cs);
        m_thread.Call.stream = nullptr;
    }
    // The socket being connected (and its TLS handshake made), -1 when there is none.
    void SetConnecting(int fd)
    {
        std::lock_guard<std::mutex> guard(m_thread.Cs);
        m_thread.Call.socket = fd;
        if (fd >= 0 && m_thread.Call.cancelled)
            ::shutdown(fd, SHUT_RDWR);
    }
    // Whether the call was cancelled; its connection, shut down then, is not kept.
    bool End()
    {
        std::lock_guard<std::mutex> guard(m_thread.Cs);
        if (m_ended)
            return false;
        m_ended = true;
        const bool cancelled = m_thread.Call.cancelled;
        if (m_outer)
            m_thread.Call = *m_outer;
        else
        {
            m_thread.Call = CCallInProgress{};
            m_thread.Active = false;
        }
        return cancelled;
    }
    bool Cancelled() const
    {
        std::lock_guard<std::mutex> guard(m_thread.Cs);
        return m_thread.Active && m_thread.Call.cancelled;
    }
    void RaiseIfCancelled() const
    {
        if (Cancelled())
            RpcRaiseException(RPC_S_CALL_CANCELLED, "the call was cancelled");
    }

  private:
    CThreadCalls& m_thread;
    std::optional<CCallInProgress> m_outer;
    bool m_ended = false;
};

[[noreturn]] void RaiseBroken(const CCallRegistration& call, RPC_STATUS status,
                              const std::string& detail)
{
    call.RaiseIfCancelled();
    RpcRaiseException(status, detail);
}
} // namespace

// A connection of an association's pool, and since when it has been idle.
struct CPooledStream
{
    std::unique_ptr<IRpcStream> Stream;
    std::chrono::steady_clock::time_point Since;
    // Taken from the pool (not opened for this call).
    bool Reused = false;
    // The id of the connection's last call: ids tell the frames of one connection apart,
    // and a count of the connection's own is touched by no other calling thread.
    DWORD LastCallId = 0;
};

// The slot of the idle pool that the calling thread fills and empties first.
size_t ThisThreadPoolSlot(size_t slots)
{
    static std::atomic<size_t> next{0};
    thread_local const size_t slot = next++;
    return slot % slots;
}

// One client association: its identity, the server's address and the idle connections.
//
// Every call takes a connection from the pool and gives it back, so the pool takes no lock
// while each calling thread finds its own: a thread leaves its connection in a slot of its
// own, where it takes it again for its next call (its server thread is then the one woken,
// as warm as the caller). A connection that finds its slot taken goes to a list under a
// lock; a thread that finds its slot and the list empty takes one from another's slot
// before it opens a new connection, so that the pool holds no more connections than calls
// ran at once.
class CRpcAssociation
{
  public:
    CRpcAssociation(std::string protseq, std::string address, std::string endpoint)
        : m_id(CRpcUuid::Create()), m_protseq(std::move(protseq)), m_address(std::move(address)),
          m_endpoint(std::move(endpoint))
    {
    }
    ~CRpcAssociation()
    {
        for (auto& slot : m_slots)
            delete slot.exchange(nullptr);
    }
    CRpcAssociation(const CRpcAssociation&) = delete;
    CRpcAssociation& operator=(const CRpcAssociation&) = delete;

    std::unique_ptr<CPooledStream> Acquire(CCallRegistration& call)
    {
        const size_t own = ThisThreadPoolSlot(POOL_SLOTS);
        for (;;)
        {
            std::unique_ptr<CPooledStream> idle(m_slots[own].exchange(nullptr));
            if (!idle)
                idle = TakeShared(own);
            if (!idle)
                break;
            // The server may have closed an idle connection (restart, stop): a TLS
            // connection is asked first. A local one is not (a system call less per call): a
            // socket whose server has closed it refuses the request's first byte, and the
            // call then takes another connection (RefusedWhole). One idle for long is not
            // taken either: a server closes a connection without a login once idle for its
            // limit, and a close just as a call begins would fail the call.
            if (std::chrono::steady_clock::now() - idle->Since < IDLE_REUSE &&
                (m_protseq == RPC_PROTSEQ_LOCAL || !RpcPeerHasHungUp(idle->Stream->Fd())))
            {
                idle->Reused = true;
                call.Attach(*idle->Stream);
                return idle;
            }
        }
        return Open(call);
    }

    void Release(std::unique_ptr<CPooledStream> idle)
    {
        idle->Since = std::chrono::steady_clock::now();
        CPooledStream* expected = nullptr;
        if (m_slots[ThisThreadPoolSlot(POOL_SLOTS)].compare_exchange_strong(expected, idle.get()))
        {
            idle.release();
            return;
        }
        std::lock_guard<std::mutex> guard(m_cs);
        m_idle.push_back(std::move(idle));
    }

  private:
    // An idle connection of the list, else of another thread's slot.
    std::unique_ptr<CPooledStream> TakeShared(size_t own)
    {
        {
            std::lock_guard<std::mutex> guard(m_cs);
            if (!m_idle.empty())
            {
                std::unique_ptr<CPooledStream> idle = std::move(m_idle.back());
                m_idle.pop_back();
                return idle;
            }
        }
        for (size_t i = 1; i < POOL_SLOTS; ++i)
        {
            std::atomic<CPooledStream*>& slot = m_slots[(own + i) % POOL_SLOTS];
            if (slot.load(std::memory_order_relaxed))
                if (CPooledStream* idle = slot.exchange(nullptr))
                    return std::unique_ptr<CPooledStream>(idle);
        }
        return nullptr;
    }

    std::unique_ptr<CPooledStream> Open(CCallRegistration& call)
    {
        RPC_STATUS status = RPC_S_OK;
        std::unique_ptr<IRpcStream> stream;
        if (m_protseq == RPC_PROTSEQ_LOCAL)
        {
            const int fd = RpcConnectUnix(RpcLocalEndpointPath(m_endpoint), &status);
            if (fd < 0)
                RpcRaiseException(status, "no server listens at endpoint " + m_endpoint);
            stream = RpcMakeFdStream(fd);
            call.Attach(*stream);
            // Nothing goes to an endpoint that another user serves: while the service is down
            // a user could take its name and collect what clients send, a login's password
            // among it. Root's servers are trusted, and a client's own.
            uid_t server = 0;
            if (!RpcPeerUid(fd, &server) || (server != 0 && server != geteuid()))
                RpcRaiseException(ERROR_ACCESS_DENIED, "the endpoint " + m_endpoint +
                                                           " is served by another user (uid " +
                                                           std::to_string(server) + ")");
        }
        else
        {
            const USHORT port =
                m_endpoint.empty()
                    ? RpcTcpPortFromSetting()
                    : static_cast<USHORT>(std::strtoul(m_endpoint.c_str(), nullptr, 10));
            // A host that does not answer holds neither the connect nor the handshake
            // once the call is cancelled.
            const int fd = RpcConnectTcp(m_address, port, &status,
                                         [&call](int socket) { call.SetConnecting(socket); });
            if (fd < 0)
                RaiseBroken(call, status,
                            "cannot connect to " + m_address + ":" + std::to_string(port));
            // A second descriptor of the socket stays open until the handshake is over, so
            // that a cancel never meets a number the handshake's failure has closed.
            const int handshake = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
            call.SetConnecting(handshake);
            std::string error;
            stream = RpcMakeTlsClientStream(RpcTlsClientContext(), fd, m_address, &error);
            call.SetConnecting(-1);
            if (handshake >= 0)
                ::close(handshake);
            if (!stream)
                RaiseBroken(call, RPC_S_SEC_PKG_ERROR, "TLS with " + m_address + ": " + error);
            call.Attach(*stream);
            std::string detail;
            const RPC_STATUS pin = RpcTlsCheckPin(m_address + ":" + std::to_string(port),
                                                  RpcPeerCertFingerprint(*stream), &detail);
            if (pin != RPC_S_OK)
                RpcRaiseException(pin, detail);
        }
        if (!RpcWriteFrame(*stream, ERpcFrame::Hello, 0, RpcEncodeHello(m_id)))
            RaiseBroken(call, RPC_S_SERVER_UNAVAILABLE, "the server closed the connection");
        CRpcFrame ack;
        bool malformed = false;
        if (!RpcReadFrame(*stream, ack, &malformed) || ack.Type != ERpcFrame::HelloAck)
            RaiseBroken(call, RPC_S_SERVER_UNAVAILABLE, "the server did not accept the connection");
        CRpcReader r(ack.Payload);
        const RPC_STATUS status2 = r.U32();
        if (!r.Done())
            RpcRaiseException(RPC_S_PROTOCOL_ERROR);
        if (status2 != RPC_S_OK)
            RpcRaiseException(status2, "the server refused the connection");
        return std::make_unique<CPooledStream>(CPooledStream{std::move(stream), {}});
    }

    // Well below the idle limit of servers (a minute).
    static constexpr auto IDLE_REUSE = std::chrono::seconds(10);
    // More than the calls a client runs at once as a rule; beyond, threads share slots.
    static constexpr size_t POOL_SLOTS = 64;

    CRpcUuid m_id;
    std::string m_protseq;
    std::string m_address;
    std::string m_endpoint;
    // A cache line each: threads filling and emptying their slots share none.
    struct alignas(64) CSlot : std::atomic<CPooledStream*>
    {
    };
    std::array<CSlot, POOL_SLOTS> m_slots{};
    std::mutex m_cs;
    std::vector<std::unique_ptr<CPooledStream>> m_idle;
};

std::string RpcLocalEndpointPath(const std::string& endpoint)
{
    // Root's folder: no other user can bind an endpoint there, so a socket found in it is
    // root's server or one that root's server left and takes back.
    const std::string folder = GetRunFolder(ERunFolder::Rpc);
    return folder.empty() ? folder : folder + "/" + endpoint;
}

bool RpcIsValidLocalEndpoint(const std::string& endpoint)
{
    if (endpoint.empty() || endpoint.size() > 100 || endpoint == "." || endpoint == "..")
        return false;
    for (char c : endpoint)
    {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

USHORT RpcTcpPortFromSetting()
{
    const std::string v = GetMachineSetting(RPC_TCP_PORT_SETTING);
    char* end = nullptr;
    const unsigned long port = std::strtoul(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || port == 0 || port > 65535)
        return RPC_TCP_PORT_DEFAULT;
    return static_cast<USHORT>(port);
}

CRpcBinding::CRpcBinding(std::string protseq, std::string networkAddress, std::string endpoint)
    : m_protseq(std::move(protseq)), m_networkAddress(std::move(networkAddress)),
      m_endpoint(std::move(endpoint)),
      m_association(std::make_shared<CRpcAssociation>(m_protseq, m_networkAddress, m_endpoint))
{
}

RPC_STATUS RpcStringBindingCompose(const char* objUuid, const char* protseq,
                                   const char* networkAddress, const char* endpoint,
                                   const char* options, std::string* stringBinding)
{
    if (!stringBinding)
        return RPC_S_INVALID_ARG;
    std::string s;
    if (objUuid && *objUuid)
        s += Escape(objUuid) + "@";
    if (protseq && *protseq)
        s += Escape(protseq) + ":";
    s += Escape(networkAddress);
    const bool hasEndpoint = endpoint && *endpoint;
    const bool hasOptions = options && *options;
    if (hasEndpoint || hasOptions)
    {
        s += "[" + Escape(endpoint);
        if (hasOptions)
            s += "," + Escape(options);
        s += "]";
    }
    *stringBinding = s;
    return RPC_S_OK;
}

RPC_STATUS RpcStringBindingParse(const std::string& text, std::string* objUuid,
                                 std::string* protseq, std::string* networkAddress,
                                 std::string* endpoint, std::string* options)
{
    // Splits at unescaped separators, in the order uuid '@', protseq ':', address '[',
    // endpoint ',' options ']'.
    std::string parts[5];
    int part = 2;
    bool sawAt = false, sawColon = false, inBracket = false, closed = false;
    std::string cur;
    for (size_t i = 0; i < text.size(); ++i)
    {
        char c = text[i];
        if (closed)
            return RPC_S_INVALID_STRING_BINDING;
        if (c == '\\')
        {
            if (i + 1 >= text.size())
                return RPC_S_INVALID_STRING_BINDING;
            cur += text[++i];
            continue;
        }
        if (c == '@' && !sawAt && !sawColon && !inBracket)
        {
            parts[0] = cur;
            cur.clear();
            sawAt = true;
        }
        else if (c == ':' && !sawColon && !inBracket)
        {
            parts[1] = cur;
            cur.clear();
            sawColon = true;
        }
        else if (c == '[' && !inBracket)
        {
            parts[2] = cur;
            cur.clear();
            inBracket = true;
            part = 3;
        }
        else if (c == ',' && inBracket && part == 3)
        {
            parts[3] = cur;
            cur.clear();
            part = 4;
        }
        else if (c == ']' && inBracket)
        {
            parts[part] = cur;
            cur.clear();
            closed = true;
        }
        else if (IsSpecial(c))
            return RPC_S_INVALID_STRING_BINDING;
        else
            cur += c;
    }
    if (inBracket && !closed)
        return RPC_S_INVALID_STRING_BINDING;
    if (!inBracket)
        parts[2] = cur;
    if (!sawColon)
        return RPC_S_INVALID_STRING_BINDING;
    if (!parts[0].empty())
    {
        CRpcUuid u;
        if (!CRpcUuid::Parse(parts[0], u))
            return RPC_S_INVALID_STRING_UUID;
    }
    std::string* outs[5] = {objUuid, protseq, networkAddress, endpoint, options};
    for (int i = 0; i < 5; ++i)
        if (outs[i])
            *outs[i] = parts[i];
    return RPC_S_OK;
}

RPC_STATUS RpcBindingFromStringBinding(const std::string& stringBinding,
                                       RPC_BINDING_HANDLE* binding)
{
    if (!binding)
        return RPC_S_INVALID_ARG;
    binding->reset();
    std::string protseq, address, endpoint;
    const RPC_STATUS status =
        RpcStringBindingParse(stringBinding, nullptr, &protseq, &address, &endpoint, nullptr);
    if (status != RPC_S_OK)
        return status;
    if (protseq == RPC_PROTSEQ_LOCAL)
    {
        // The address of a local binding names this computer; only the endpoint counts.
        if (!RpcIsValidLocalEndpoint(endpoint))
            return RPC_S_INVALID_ENDPOINT_FORMAT;
    }
    else if (protseq == RPC_PROTSEQ_TCP)
    {
        if (address.empty())
            address = "localhost";
        if (address.size() > 255)
            return RPC_S_INVALID_NET_ADDR;
        if (!endpoint.empty())
        {
            char* end = nullptr;
            const unsigned long port = std::strtoul(endpoint.c_str(), &end, 10);
            if (*end != '\0' || port == 0 || port > 65535)
                return RPC_S_INVALID_ENDPOINT_FORMAT;
        }
    }
    else if (protseq.empty())
        return RPC_S_INVALID_RPC_PROTSEQ;
    else
        return RPC_S_PROTSEQ_NOT_SUPPORTED;
    *binding = std::make_shared<CRpcBinding>(protseq, address, endpoint);
    return RPC_S_OK;
}

RPC_STATUS RpcBindingToStringBinding(const RPC_BINDING_HANDLE& binding, std::string* stringBinding)
{
    if (!binding)
        return RPC_S_INVALID_BINDING;
    return RpcStringBindingCompose(nullptr, binding->Protseq().c_str(),
                                   binding->NetworkAddress().c_str(), binding->Endpoint().c_str(),
                                   nullptr, stringBinding);
}

RPC_STATUS RpcBindingFree(RPC_BINDING_HANDLE* binding)
{
    if (!binding || !*binding)
        return RPC_S_INVALID_BINDING;
    binding->reset();
    return RPC_S_OK;
}

RPC_STATUS RpcStringFree(std::string* text)
{
    if (text)
        text->clear();
    return RPC_S_OK;
}

void RpcRegisterClientCallbacks(const RPC_IF_ID& ifId, IRpcCallbackDispatcher* dispatcher)
{
    std::lock_guard<std::mutex> guard(CallbackLock());
    if (dispatcher)
        Callbacks()[ifId.Uuid] = dispatcher;
    else
        Callbacks().erase(ifId.Uuid);
}

std::vector<BYTE> RpcClientCall(CRpcAssociation& association, const RPC_IF_ID& ifId, USHORT procNum,
                                const std::vector<BYTE>& stubData)
{
    CCallRegistration registration;
    const std::vector<BYTE> request = RpcEncodeRequest(ifId, procNum, stubData);
    std::unique_ptr<CPooledStream> connection;
    DWORD callId = 0;
    for (;;)
    {
        connection = association.Acquire(registration);
        callId = ++connection->LastCallId;
        if (RpcWriteFrame(*connection->Stream, ERpcFrame::Request, callId, request))
            break;
        // An idle connection that its server had closed took nothing of the request: the
        // call goes on another one. Any other failure may have sent a part of it.
        if (!connection->Reused || !connection->Stream->RefusedWhole() || registration.Cancelled())
            RaiseBroken(registration, RPC_S_CALL_FAILED_DNE, "the request could not be sent");
        registration.Detach();
    }
    IRpcStream& stream = *connection->Stream;
    for (;;)
    {
        CRpcFrame frame;
        bool malformed = false;
        bool read = false;
        {
            const CRpcReadSpin::CWaiting waiting;
            read = RpcReadFrame(stream, frame, &malformed);
        }
        if (!read)
            RaiseBroken(registration, RPC_S_CALL_FAILED, "the connection to the server broke");
        if (frame.CallId != callId)
            RpcRaiseException(RPC_S_PROTOCOL_ERROR, "answer to another call");
        if (frame.Type == ERpcFrame::Response)
        {
            CRpcReader r(frame.Payload);
            const RPC_STATUS status = r.U32();
            if (!r.Ok())
                RpcRaiseException(RPC_S_PROTOCOL_ERROR);
            if (status != RPC_S_OK)
            {
                // The server ends the connection after these faults; after any other one
                // it goes on, and so does the connection: dropping it could end the
                // association and with it the client's context handles.
                if (!registration.End() && status != RPC_X_BAD_STUB_DATA &&
                    status != RPC_S_PROCNUM_OUT_OF_RANGE && status != RPC_S_SERVER_UNAVAILABLE &&
                    status != RPC_S_UNKNOWN_IF)
                    association.Release(std::move(connection));
                RpcRaiseException(status);
            }
            if (!registration.End())
                association.Release(std::move(connection));
            return std::vector<BYTE>(frame.Payload.begin() + 4, frame.Payload.end());
        }
        if (frame.Type != ERpcFrame::Callback)
            RpcRaiseException(RPC_S_PROTOCOL_ERROR, "unexpected frame");
        CRpcReader in(frame.Payload);
        const USHORT number = in.U16();
        in.U16();
        CRpcWriter out;
        RPC_STATUS status = RPC_S_OK;
        if (!in.Ok())
            status = RPC_X_BAD_STUB_DATA;
        else if (IRpcCallbackDispatcher* d = FindCallbacks(ifId.Uuid))
        {
            try
            {
                status = d->DispatchCallback(number, in, out);
            }
            catch (const CRpcException& e)
            {
                status = e.Code();
            }
            catch (...)
            {
                status = RPC_S_CALL_FAILED;
            }
        }
        else
            status = RPC_S_UNKNOWN_IF;
        CRpcWriter reply;
        reply.U32(status);
        if (status == RPC_S_OK)
            reply.Bytes(out.Data().data(), out.Data().size());
        if (!RpcWriteFrame(stream, ERpcFrame::CallbackReply, callId, reply.Data()))
            RaiseBroken(registration, RPC_S_CALL_FAILED, "the connection to the server broke");
    }
}

RPC_STATUS RpcCancelThread(pthread_t thread)
{
    // The thread's record stays while its entry is in the table.
    std::lock_guard<std::mutex> guard(CallsLock());
    const auto it = Calls().find(thread);
    if (it == Calls().end())
        return RPC_S_NO_CALL_ACTIVE;
    CThreadCalls& t = *it->second;
    std::lock_guard<std::mutex> g2(t.Cs);
    if (!t.Active)
        return RPC_S_NO_CALL_ACTIVE;
    t.Call.cancelled = true;
    if (t.Call.stream)
        t.Call.stream->Shutdown();
    else if (t.Call.socket >= 0)
        ::shutdown(t.Call.socket, SHUT_RDWR);
    return RPC_S_OK;
}
