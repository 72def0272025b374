// Calls of the RPC run time over real sockets, "ncalrpc" and "ncacn_ip_tcp" with TLS: what
// travels, context handles, callbacks, call slots and the caller's identity.
#include "ChildProcess.h"
#include "RpcFault.h"
#include "RpcRuntimeFixture.h"
#include "WaitUntil.h"

#include <csignal>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace
{
// Each table row is sent through T_Echo, then a record makes the round trip, and last a call with
// null pointers is refused.
TEST_P(CRpcTest, TextsArraysAndRecordsTravelCutToTheirSizes)
{
    RPC_BINDING_HANDLE b = Bind();
    // Guard lies directly behind Out, so an answer written past eight bytes would change one of
    // its x characters.
    struct
    {
        char Out[8];
        char Guard[8];
    } buf;
    struct Case
    {
        const char* In;
        LONG Result;
        const char* Out;
    };
    const std::string big(100000, 'z');
    // Result is the full length of the text sent, or -1 for null, while Out gets at most seven
    // characters and the terminator: the 24 characters of the fourth row come back as "a text ".
    const Case cases[] = {
        {"hello", 5, "hello"},
        {"", 0, ""},
        {"1234567", 7, "1234567"},
        {"a text longer than eight", 24, "a text "},
        {big.c_str(), 100000, "zzzzzzz"},
        {nullptr, -1, "(null)"},
    };
    for (const Case& c : cases)
    {
        std::memset(&buf, 'x', sizeof buf);
        LONG pair[2] = {1, 2};
        EXPECT_EQ(c.Result, T_Echo(b, c.In, buf.Out, pair)) << (c.In ? c.In : "null");
        EXPECT_STREQ(c.Out, buf.Out);
        EXPECT_EQ(std::string(8, 'x'), std::string(buf.Guard, 8));
        // The array travels both ways: sent as 1, 2, it comes back swapped.
        EXPECT_EQ(2, pair[0]);
        EXPECT_EQ(1, pair[1]);
    }

    CTestRecord record;
    LONG sum = 0;
    for (size_t i = 0; i < sizeof record.Bytes; ++i)
    {
        // The value is cut to a byte, as 262 to 6 at i = 37, so the sum is taken from the stored
        // bytes and not from the formula.
        record.Bytes[i] = static_cast<BYTE>(i * 7 + 3);
        sum += record.Bytes[i];
    }
    EXPECT_EQ(sum, T_Record(b, record));
    // The server's answer is the complement of each byte. The outer cast is needed because ~ works
    // on int: for i = 0, ~3 is -4, which becomes 252.
    for (size_t i = 0; i < sizeof record.Bytes; ++i)
        ASSERT_EQ(static_cast<BYTE>(~static_cast<BYTE>(i * 7 + 3)), record.Bytes[i]) << i;

    EXPECT_EQ(RPC_X_NULL_REF_POINTER, CodeOf(
                                          [&]
                                          {
                                              char a[64];
                                              T_Peer(b, nullptr, nullptr, nullptr, a);
                                          }));
}

TEST_P(CRpcTest, ContextHandlesLiveUntilClosedOrRunDown)
{
    RPC_BINDING_HANDLE b = Bind();
    RPC_CLIENT_CONTEXT ctx;
    ASSERT_EQ(0, T_Open(b, ctx, 7));
    ASSERT_TRUE(ctx);
    EXPECT_EQ(7, T_ContextId(ctx));
    // Taken before the close, because T_Close empties only the handle it is given.
    RPC_CLIENT_CONTEXT copy = ctx;
    T_Close(ctx);
    EXPECT_FALSE(ctx);
    // The server closed that context; the stale copy no longer names anything.
    EXPECT_EQ(ERROR_INVALID_HANDLE, CodeOf([&] { T_ContextId(copy); }));
    // An emptied handle gives a different code from a stale one.
    EXPECT_EQ(RPC_X_SS_IN_NULL_CONTEXT, CodeOf([&] { T_ContextId(ctx); }));

    RPC_CLIENT_CONTEXT other;
    ASSERT_EQ(0, T_Open(b, other, 8));
    EXPECT_EQ(8, T_ContextId(other));
    // The client lets go of everything without closing: its connections end, the server
    // runs the context down. Every handle keeps the association: the binding, the stale
    // copy and the open context.
    b.reset();
    copy.reset();
    EXPECT_EQ(8, T_ContextId(other));
    other.reset();
    // The run-down happens on the server after the last handle is gone, so the test must wait for
    // it before it reads the events.
    ASSERT_TRUE(m_handler.WaitEvent("rundown 8"));
    const auto events = m_handler.Events();
    // The exact list also shows that the closed context 7 is not run down a second time.
    EXPECT_EQ((std::vector<std::string>{"open 7", "close 7", "open 8", "rundown 8"}), events);
}

class CRecordingCallbacks : public ITestCallbacks
{
  public:
    std::function<void(LONG)> OnIndex;
    // No lock guards these vectors: callbacks arrive on the thread that made the call, which reads
    // them once that call has returned.
    std::vector<std::pair<std::string, LONG>> Calls;
    std::vector<std::thread::id> Threads;
    void T_Callback(const char* text, LONG index) override
    {
        Calls.emplace_back(text, index);
        Threads.push_back(std::this_thread::get_id());
        if (OnIndex)
            OnIndex(index);
    }
};

TEST_P(CRpcTest, CallbacksRunOnTheCallingThreadWhileOtherThreadsCall)
{
    RPC_BINDING_HANDLE b = Bind();
    RPC_CLIENT_CONTEXT ctx;
    ASSERT_EQ(0, T_Open(b, ctx, 5));
    CRecordingCallbacks cb;
    std::vector<LONG> otherResults;
    cb.OnIndex = [&](LONG index)
    {
        // Of the indexes 0, 1 and 2, the middle one alone starts the other thread.
        if (index != 1)
            return;
        // Another thread of this client calls while this one waits in its call.
        std::thread other(
            [&]
            {
                for (int i = 0; i < 3; ++i)
                {
                    char out[8];
                    LONG pair[2] = {0, 0};
                    otherResults.push_back(T_Echo(b, "abc", out, pair));
                }
                otherResults.push_back(T_ContextId(ctx));
            });
        // Joining inside the callback keeps the outer call open until the other four calls are
        // answered. It also lets otherResults do without a lock.
        other.join();
    };
    SetTestCallbacks(&cb);
    EXPECT_EQ(3, T_CallMeBack(ctx, 3));
    ASSERT_EQ(3u, cb.Calls.size());
    for (LONG i = 0; i < 3; ++i)
    {
        EXPECT_EQ("callback of 5", cb.Calls[i].first);
        EXPECT_EQ(i, cb.Calls[i].second);
        EXPECT_EQ(std::this_thread::get_id(), cb.Threads[i]);
    }
    // Three echoes of "abc" give its length, 3, and then comes the context's ID, 5.
    EXPECT_EQ((std::vector<LONG>{3, 3, 3, 5}), otherResults);

    // Without a receiver the callback fails on the server, which fails its call.
    SetTestCallbacks(nullptr);
    EXPECT_EQ(RPC_S_UNKNOWN_IF, CodeOf([&] { T_CallMeBack(ctx, 1); }));
    T_Close(ctx);
}

TEST_P(CRpcTest, TheTwentyFirstCallWaitsForAFreeSlot)
{
    RPC_BINDING_HANDLE b = Bind();
    std::vector<std::thread> threads;
    std::atomic<int> done{0};
    for (int i = 0; i < 21; ++i)
        threads.emplace_back(
            [&]
            {
                if (T_Block(b) == 0)
                    ++done;
            });
    // Both conditions are needed: twenty blocked calls alone could be seen before the last one has
    // reached the queue.
    ASSERT_TRUE(
        WaitUntil([&] { return m_handler.m_blocked == 20 && m_server->QueuedCalls() == 1; }));
    EXPECT_EQ(20u, m_server->ActiveCalls());
    EXPECT_EQ(20, m_handler.m_maxBlocked.load());
    // This must come before the joins, since the threads return only when their blocked calls do.
    m_handler.ReleaseBlocked();
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(21, done.load());
    // Still 20 after the release: the waiting call went in only once another had left.
    EXPECT_EQ(20, m_handler.m_maxBlocked.load());
}

TEST_P(CRpcTest, UnknownProceduresAndInterfacesAreFaults)
{
    RPC_BINDING_HANDLE b = Bind();
    EXPECT_EQ(RPC_S_PROCNUM_OUT_OF_RANGE,
              CodeOf([&] { RpcClientCall(*b->Association(), TestIfId(), 77, {}); }));
    RPC_IF_ID other = TestIfId();
    // The same interface with another major version counts as unknown.
    other.VersMajor = 2;
    EXPECT_EQ(RPC_S_UNKNOWN_IF, CodeOf([&] { RpcClientCall(*b->Association(), other, 0, {}); }));
    // Implicit binding: missing, then set.
    EXPECT_EQ(RPC_S_INVALID_BINDING, CodeOf([] { T_Ping(); }));
    SetTestImplicitBinding(b);
    EXPECT_EQ(0, T_Ping());
}

TEST_P(CRpcTest, TheServerKnowsItsCaller)
{
    RPC_BINDING_HANDLE b = Bind();
    // Starting at -1 keeps a run as root, whose uid and gid are 0, from passing on values that
    // were never written.
    LONG uid = -1, gid = -1, pid = -1;
    char address[64];
    // T_Peer gives 1 for a local caller, whose uid, gid and pid are then compared, and 0 over TCP,
    // where the address is checked instead.
    const LONG local = T_Peer(b, &uid, &gid, &pid, address);
    if (Tcp())
    {
        EXPECT_EQ(0, local);
        EXPECT_STREQ("127.0.0.1", address);
    }
    else
    {
        EXPECT_EQ(1, local);
        EXPECT_EQ(static_cast<LONG>(getuid()), uid);
        EXPECT_EQ(static_cast<LONG>(getgid()), gid);
        EXPECT_EQ(static_cast<LONG>(getpid()), pid);
    }
    RPC_CALL_INFO info;
    // The test's own thread is serving no call, so there is no caller to ask about.
    EXPECT_EQ(RPC_S_NO_CALL_ACTIVE, RpcServerInqCallInfo(&info));
}

TEST_P(CRpcTest, ContextOfADeadClientIsRunDownAfterItsCallReturned)
{
    // Killed in its long call.
    const pid_t child = ForkExec(CExecSpec(PeerProgram(), {"open-and-wait", m_binding, "42"}));
    // Waiting for this event makes sure the kill hits the client inside its long call and not
    // before it.
    ASSERT_TRUE(m_handler.WaitEvent("waiting 42"));
    kill(child, SIGKILL);
    EXPECT_EQ(128 + SIGKILL, WaitChild(child));
    ASSERT_TRUE(m_handler.WaitEvent("rundown 42"));
    // The order matters: the call returns before the run-down, so the context is not taken away
    // while a call still uses it.
    EXPECT_EQ((std::vector<std::string>{"open 42", "waiting 42", "returned 42", "rundown 42"}),
              m_handler.Events());
}
} // namespace
