/*
 * Both ends of the test interface come from one procedure table: it expands here into client stubs
 * that send a call by number, and into a switch that turns the number back into a CTestHandler
 * method. Callbacks go the other way, from the server's T_Callback stub to the dispatcher
 * registered on the client. The handler keeps open contexts, the event log and the release flag
 * under one mutex, and one condition variable wakes its waiters. A context begins in T_Open and is
 * freed by T_Close, by a rundown or by DestroyContexts.
 */
#include "RpcTestInterface.h"

#include <cstdio>

namespace
{
std::mutex g_cs;
RPC_BINDING_HANDLE g_implicit;

RPC_BINDING_HANDLE GetImplicit()
{
    std::lock_guard<std::mutex> guard(g_cs);
    return g_implicit;
}

class CDispatcher : public IRpcCallbackDispatcher
{
  public:
    explicit CDispatcher(ITestCallbacks& cb) : m_cb(cb) {}
    RPC_STATUS DispatchCallback(USHORT number, CRpcReader& in, CRpcWriter& out) override
    {
        if (number != 0)
            return RPC_S_PROCNUM_OUT_OF_RANGE;
        // The call argument is null because this runs on the client side, where no server call
        // exists.
        return RpcServe<void, RpcParam::Str, RpcParam::Long>(nullptr, in, out, m_cb,
                                                             &ITestCallbacks::T_Callback);
    }

  private:
    ITestCallbacks& m_cb;
};

// What a context handle points to; T_ContextId gives its Id back to the client.
struct CCtx
{
    LONG Id;
};
} // namespace

const RPC_IF_ID& TestIfId()
{
    static const RPC_IF_ID id = []
    {
        RPC_IF_ID v;
        CRpcUuid::Parse("6d0b3c52-1f7e-4a49-9b0e-2f3f2d9b7a11", v.Uuid);
        v.VersMajor = 1;
        return v;
    }();
    return id;
}

void SetTestImplicitBinding(RPC_BINDING_HANDLE binding)
{
    std::lock_guard<std::mutex> guard(g_cs);
    g_implicit = std::move(binding);
}

void SetTestCallbacks(ITestCallbacks* callbacks)
{
    // Registration takes a plain pointer, so the dispatcher is kept here. The old one is
    // unregistered before it is destroyed, and passing null leaves nothing registered.
    static std::unique_ptr<CDispatcher> d;
    RpcRegisterClientCallbacks(TestIfId(), nullptr);
    d = callbacks ? std::make_unique<CDispatcher>(*callbacks) : nullptr;
    RpcRegisterClientCallbacks(TestIfId(), d.get());
}

// Each row becomes one client function. GetImplicit is passed as a function, so the stub can fetch
// the binding during the call; T_Ping, for one, has no parameter that could carry it.
#define QV_TEST_DEFINE_CLIENT(num, name, style, R, ...)                                            \
    R name(QV_RPC_MAP(QV_RPC_CLIENT_PARAM, __VA_ARGS__))                                           \
    {                                                                                              \
        return CRpcClientStub<RpcStyle::style, R QV_RPC_KINDS(__VA_ARGS__)>::Call(                 \
            TestIfId(), num, &GetImplicit QV_RPC_NAMES(__VA_ARGS__));                              \
    }
QV_TEST_PROCEDURES(QV_TEST_DEFINE_CLIENT)
#undef QV_TEST_DEFINE_CLIENT

void T_Callback(const char* text, LONG index)
{
    // The 0 must match the number that CDispatcher::DispatchCallback accepts.
    CRpcCallbackStub<RpcParam::Str, RpcParam::Long>::Call(0, text, index);
}

RPC_STATUS CTestServerInterface::Dispatch(CRpcServerCall& call, USHORT procNum, CRpcReader& in,
                                          CRpcWriter& out)
{
    switch (procNum)
    {
// Row 3, for example, becomes case 3 and calls T_Open. A new row therefore needs a CTestHandler
// method of the same name with fitting parameters.
#define QV_TEST_CASE(num, name, style, R, ...)                                                     \
    case num:                                                                                      \
        return RpcServe<R QV_RPC_KINDS(__VA_ARGS__)>(&call, in, out, m_h, &CTestHandler::name);
        QV_TEST_PROCEDURES(QV_TEST_CASE)
#undef QV_TEST_CASE
    default:
        return RPC_S_PROCNUM_OUT_OF_RANGE;
    }
}

LONG CTestHandler::T_Echo(RPC_SERVER_BINDING, const char* in, char (&out)[8], LONG (&pair)[2])
{
    std::swap(pair[0], pair[1]);
    if (!in)
    {
        std::strcpy(out, "(null)");
        return -1;
    }
    // The answer is cut to the array, as the system's procedures cut theirs.
    std::snprintf(out, sizeof out, "%s", in);
    // The length is that of the whole input: "abcdefghij" puts "abcdefg" in out but returns 10.
    return static_cast<LONG>(std::strlen(in));
}

LONG CTestHandler::T_Record(RPC_SERVER_BINDING, CTestRecord& record)
{
    LONG sum = 0;
    for (BYTE& b : record.Bytes)
    {
        // Adds the byte as it arrived, then inverts it for the reply. The sum is at most 540 * 255
        // = 137700.
        sum += b;
        b = static_cast<BYTE>(~b);
    }
    return sum;
}

LONG CTestHandler::T_Open(RPC_SERVER_BINDING, RPC_SERVER_CONTEXT& ctx, LONG id)
{
    auto* c = new CCtx{id};
    {
        // The lock ends before Event, which takes the same non-recursive mutex and would otherwise
        // deadlock.
        std::lock_guard<std::mutex> guard(m_cs);
        m_open.insert(c);
    }
    ctx = c;
    Event("open " + std::to_string(id));
    return 0;
}

void CTestHandler::T_Close(RPC_SERVER_CONTEXT& ctx)
{
    auto* c = static_cast<CCtx*>(ctx);
    Event("close " + std::to_string(c ? c->Id : -1));
    // Taken out of m_open before the delete, or DestroyContexts would free it a second time. A
    // null context logs "close -1" and passes through both steps without effect.
    Forget(c);
    delete c;
    ctx = nullptr;
}

LONG CTestHandler::T_ContextId(RPC_SERVER_CONTEXT ctx)
{
    return ctx ? static_cast<CCtx*>(ctx)->Id : -1;
}

LONG CTestHandler::T_WaitForHangup(RPC_SERVER_CONTEXT ctx)
{
    const LONG id = T_ContextId(ctx);
    std::mutex cs;
    std::condition_variable cv;
    bool gone = false;
    CRpcServerCall::Current()->SetCancelHandler(
        [&]
        {
            std::lock_guard<std::mutex> guard(cs);
            gone = true;
            cv.notify_all();
        });
    // Logged after the cancel handler is set, so a test that has seen this event can hang up
    // knowing the handler is in place.
    Event("waiting " + std::to_string(id));
    {
        std::unique_lock<std::mutex> lock(cs);
        // The predicate also catches a cancel that came before the wait began.
        cv.wait_for(lock, std::chrono::seconds(30), [&] { return gone; });
    }
    // Still busy with the context for a moment: its rundown must wait for this.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Event("returned " + std::to_string(id));
    return gone ? 1 : 0;
}

LONG CTestHandler::T_CallMeBack(RPC_SERVER_CONTEXT ctx, LONG count)
{
    // Each pass calls the free function T_Callback, the callback stub. A count of zero or less
    // makes no callback and is returned as it came.
    for (LONG i = 0; i < count; ++i)
        T_Callback(("callback of " + std::to_string(T_ContextId(ctx))).c_str(), i);
    return count;
}

LONG CTestHandler::T_Peer(RPC_SERVER_BINDING call, LONG* uid, LONG* gid, LONG* pid,
                          char (&address)[64])
{
    RPC_CALL_INFO info;
    // The binding handed to the procedure must be the current call itself; otherwise the answer is
    // -1 and the out values stay unset.
    if (RpcServerInqCallInfo(&info) != RPC_S_OK || call != CRpcServerCall::Current())
        return -1;
    *uid = static_cast<LONG>(info.ClientUid);
    *gid = static_cast<LONG>(info.ClientGid);
    *pid = static_cast<LONG>(info.ClientPid);
    std::snprintf(address, sizeof address, "%s", info.ClientAddress.c_str());
    return info.Local ? 1 : 0;
}

LONG CTestHandler::T_Block(RPC_SERVER_BINDING)
{
    const int now = ++m_blocked;
    int seen = m_maxBlocked.load();
    // Raises the maximum without a lock. With now 3 and seen 1, another thread storing 2 makes the
    // exchange fail and reloads seen as 2, so it tries again; had 4 been stored, the loop would
    // end.
    while (now > seen && !m_maxBlocked.compare_exchange_weak(seen, now))
    {
    }
    {
        std::unique_lock<std::mutex> lock(m_cs);
        m_cv.wait_for(lock, std::chrono::seconds(30), [&] { return m_release; });
    }
    --m_blocked;
    return 0;
}

LONG CTestHandler::T_Exit(RPC_SERVER_BINDING, FILETIME code)
{
    // Ends the server process in the middle of the call.
    _exit(static_cast<int>(code.dwLowDateTime));
}

void CTestHandler::Rundown(RPC_SERVER_CONTEXT ctx)
{
    // Does the work of T_Close when the run time gives up a context, but logs "rundown", so tests
    // can tell the two apart.
    auto* c = static_cast<CCtx*>(ctx);
    Event("rundown " + std::to_string(c->Id));
    Forget(c);
    delete c;
}

void CTestHandler::Forget(void* ctx)
{
    std::lock_guard<std::mutex> guard(m_cs);
    m_open.erase(ctx);
}

void CTestHandler::DestroyContexts()
{
    std::set<void*> open;
    {
        std::lock_guard<std::mutex> guard(m_cs);
        // The swap empties m_open, so a second call finds nothing to free.
        open.swap(m_open);
    }
    for (void* c : open)
        delete static_cast<CCtx*>(c);
}

void CTestHandler::ReleaseBlocked()
{
    std::lock_guard<std::mutex> guard(m_cs);
    // The flag is not reset, so later T_Block calls return without waiting.
    m_release = true;
    m_cv.notify_all();
}

void CTestHandler::Event(const std::string& e)
{
    std::lock_guard<std::mutex> guard(m_cs);
    m_events.push_back(e);
    // Calls in T_Block and WaitEvent share m_cv; waking just one could pick a waiter whose
    // condition is still false.
    m_cv.notify_all();
}

std::vector<std::string> CTestHandler::Events()
{
    std::lock_guard<std::mutex> guard(m_cs);
    return m_events;
}

bool CTestHandler::WaitEvent(const std::string& e, int ms)
{
    std::unique_lock<std::mutex> lock(m_cs);
    return m_cv.wait_for(lock, std::chrono::milliseconds(ms),
                         [&]
                         {
                             // Searches the whole log, so an event from before the wait counts
                             // too.
                             for (const auto& x : m_events)
                                 if (x == e)
                                     return true;
                             return false;
                         });
}
