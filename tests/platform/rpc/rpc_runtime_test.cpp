// The RPC run time over real sockets: "ncalrpc" and "ncacn_ip_tcp" with TLS, in one process
// and across processes.
#include "ChildProcess.h"
#include "RpcFault.h"
#include "RpcRawFrames.h"
#include "RpcTestInterface.h"
#include "TempMachine.h"
#include "WaitUntil.h"

#include "platform/files/MachineRoot.h"
#include "platform/rpc/RpcStream.h"
#include "platform/rpc/RpcTls.h"

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>

namespace
{
// The local endpoint's name for servers, binding strings and raw connections alike; over TCP a
// port number takes its place.
constexpr const char* TEST_ENDPOINT = "QVTest_LPC";

// The client or server in a second process (peer/RpcTestPeer.cpp).
std::string PeerProgram()
{
    return std::string(QV_BIN_DIR) + "/qv_rpc_test_peer";
}

// Names the two runs of a parameterized test. googletest wants these names unique, and whatever is
// not the local sequence becomes "Tcp", so a third sequence needs a name of its own here.
std::string ProtseqName(const ::testing::TestParamInfo<std::string>& info)
{
    return info.param == RPC_PROTSEQ_LOCAL ? "Local" : "Tcp";
}

// Runs a server in the test's own process, once for each protocol sequence. A test calls it
// through Bind(), looks at the server's side through m_handler, and can stop and restart it at the
// same address with StopServer() and StartServer(m_port).
class CRpcTest : public ::testing::TestWithParam<std::string>
{
  protected:
    void SetUp() override
    {
        // The address has to be set before the server starts. Port "0" lets the system choose a
        // free one, so that test runs do not collide; the local sequence ignores the argument.
        SetMachineSetting("RpcTcpAddress", "127.0.0.1");
        StartServer("0");
    }

    void TearDown() override
    {
        // The callback receiver and the implicit binding belong to the process and not to the
        // fixture. Left set, they would reach into the next test and point at objects of this one.
        SetTestCallbacks(nullptr);
        SetTestImplicitBinding(nullptr);
        StopServer();
    }

    bool Tcp() const { return GetParam() == RPC_PROTSEQ_TCP; }

    // Starts a server and works out how to reach it. The endpoint is read back from the server's
    // own bindings, because port "0" says nothing about the port really taken; with it m_binding
    // is composed and m_port kept for a restart. The ASSERTs leave just this helper, so a failure
    // here does not end the calling test at once.
    void StartServer(const std::string& port)
    {
        m_server = std::make_unique<CRpcServer>();
        // The sink is called from the server's threads, hence the lock. Lines of a restarted
        // server are added to those of the one before.
        m_server->SetDiagnosticSink(
            [this](const std::string& line)
            {
                std::lock_guard<std::mutex> guard(m_cs);
                m_diagnostics.push_back(line);
            });
        ASSERT_EQ(RPC_S_OK, m_server->UseProtseqEp(GetParam(), 20, Tcp() ? port : TEST_ENDPOINT));
        ASSERT_EQ(RPC_S_OK, m_server->RegisterIf(&m_iface));
        ASSERT_EQ(RPC_S_OK, m_server->Listen(1, 20, true));
        std::vector<std::string> bindings;
        ASSERT_EQ(RPC_S_OK, m_server->InqBindings(&bindings));
        std::string endpoint;
        ASSERT_EQ(RPC_S_OK, RpcStringBindingParse(bindings.at(0), nullptr, nullptr, nullptr,
                                                  &endpoint, nullptr));
        ASSERT_EQ(RPC_S_OK,
                  RpcStringBindingCompose(nullptr, GetParam().c_str(), Tcp() ? "127.0.0.1" : "",
                                          endpoint.c_str(), nullptr, &m_binding));
        m_port = endpoint;
    }

    void StopServer()
    {
        // A test may have stopped the server already, so a second call finds nothing to do. The
        // status of the stop is ignored for the same reason: a server that no longer listens
        // answers with an error.
        if (m_server)
            m_server->StopListening(5000);
        m_server.reset();
    }

    // Makes a new handle from the current m_binding. That alone does not contact the server: a
    // binding to an address where nobody listens succeeds as well, and the first call fails. The
    // check is an EXPECT because ASSERT cannot leave a function that returns a value.
    RPC_BINDING_HANDLE Bind()
    {
        RPC_BINDING_HANDLE b;
        EXPECT_EQ(RPC_S_OK, RpcBindingFromStringBinding(m_binding, &b));
        return b;
    }

    std::vector<std::string> Diagnostics()
    {
        // The lines are copied under the lock, so a test can walk through them while server
        // threads add more.
        std::lock_guard<std::mutex> guard(m_cs);
        return m_diagnostics;
    }

    CTempMachine m_machine;
    // The interface refers to the handler and the server to the interface. Declared in this order,
    // they are destroyed in the reverse one, each before the object it uses.
    CTestHandler m_handler;
    CTestServerInterface m_iface{m_handler};
    std::unique_ptr<CRpcServer> m_server;
    std::string m_binding;
    std::string m_port;
    std::mutex m_cs;
    std::vector<std::string> m_diagnostics;
};

INSTANTIATE_TEST_SUITE_P(Protseqs, CRpcTest,
                         ::testing::Values(std::string(RPC_PROTSEQ_LOCAL),
                                           std::string(RPC_PROTSEQ_TCP)),
                         ProtseqName);

TEST_P(CRpcTest, TextsArraysAndRecordsTravelCutToTheirSizes)
{
    RPC_BINDING_HANDLE b = Bind();
    // Guard lies directly behind Out, so an answer written past the eight bytes of Out changes the
    // filling that is checked after each call.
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
    // The result is the length of the whole text as the server received it, while Out gets what
    // fits: "a text longer than eight" has 24 characters, of which 7 and the NUL come back. A null
    // text is told apart from an empty one by -1 against 0.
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
        // The pair {1, 2} goes in and comes back swapped, which shows that the array travels both
        // ways.
        EXPECT_EQ(2, pair[0]);
        EXPECT_EQ(1, pair[1]);
    }

    CTestRecord record;
    LONG sum = 0;
    for (size_t i = 0; i < sizeof record.Bytes; ++i)
    {
        // The value differs from byte to byte and wraps at 256, so index 37 would give 262, stored
        // as 6. The sum adds the stored bytes, not the unwrapped values.
        record.Bytes[i] = static_cast<BYTE>(i * 7 + 3);
        sum += record.Bytes[i];
    }
    EXPECT_EQ(sum, T_Record(b, record));
    // The server returns the record with all bits inverted: byte 0 goes out as 3 and comes back as
    // 252. The outer cast is needed because ~ works on int and would give -4.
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
    // T_Close empties the handle it is given. The copy keeps the old value, so a call can still be
    // tried with a context that is gone.
    RPC_CLIENT_CONTEXT copy = ctx;
    T_Close(ctx);
    EXPECT_FALSE(ctx);
    // The server closed that context; the stale copy no longer names anything.
    EXPECT_EQ(ERROR_INVALID_HANDLE, CodeOf([&] { T_ContextId(copy); }));
    // An empty handle has an error of its own, different from that of a stale one.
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
    // The run-down follows the end of the connections in its own time, so the test waits for it
    // before it reads the events.
    ASSERT_TRUE(m_handler.WaitEvent("rundown 8"));
    const auto events = m_handler.Events();
    // The full list is compared so that a "rundown 7" would show: a context that was closed must
    // not be run down as well.
    EXPECT_EQ((std::vector<std::string>{"open 7", "close 7", "open 8", "rundown 8"}), events);
}

// Records the text, index and thread of each callback and then calls OnIndex, if set. It takes no
// lock, which relies on callbacks arriving on the thread that made the call, the very thing the
// test below checks.
class CRecordingCallbacks : public ITestCallbacks
{
  public:
    std::function<void(LONG)> OnIndex;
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
    // Runs inside the second of three callbacks, while the outer call is still open. The join
    // makes the callback wait for the other thread's calls: if the client let one call at a time
    // through, both threads would wait for each other. It also makes otherResults readable without
    // a lock.
    cb.OnIndex = [&](LONG index)
    {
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
    // Three echoes of "abc" give its length 3, and the last call gives the id 5 of the context
    // that the outer call is using.
    EXPECT_EQ((std::vector<LONG>{3, 3, 3, 5}), otherResults);

    // Without a receiver the callback fails on the server, which fails its call.
    SetTestCallbacks(nullptr);
    // The failed callback ends this one call and leaves the context open, so T_Close below still
    // has something to close.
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
    // Both conditions are needed: 20 calls inside the handler, and the last one already queued at
    // the server instead of still on its way. The 20 is the maximum given to Listen in
    // StartServer.
    ASSERT_TRUE(
        WaitUntil([&] { return m_handler.m_blocked == 20 && m_server->QueuedCalls() == 1; }));
    EXPECT_EQ(20u, m_server->ActiveCalls());
    EXPECT_EQ(20, m_handler.m_maxBlocked.load());
    // The release has to let the queued call through too, although it enters the handler only
    // after a slot is free.
    m_handler.ReleaseBlocked();
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(21, done.load());
    // Checked again after the end, since the waiting call has run by now and must not have joined
    // 20 others.
    EXPECT_EQ(20, m_handler.m_maxBlocked.load());
}

// Calls of many threads on one binding, each checked; a code other than the run time's
// errors for a lost server is a fault.
class CEchoClients
{
  public:
    // The threads start in the body of the constructor, when all members are ready, including
    // those declared after the binding. They share one handle and so one association.
    CEchoClients(RPC_BINDING_HANDLE binding, int count) : m_binding(std::move(binding))
    {
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this] { Run(); });
    }
    // Joins even when a failed ASSERT leaves the test early; destroying a running std::thread
    // would end the process.
    ~CEchoClients() { Join(); }
    // May be called twice, by the test and by the destructor, since joined threads are skipped. It
    // returns once the call each thread is in has ended.
    void Join()
    {
        m_quit = true;
        for (auto& t : m_threads)
            if (t.joinable())
                t.join();
    }
    int Answered() const { return m_answered; }
    std::vector<std::string> Faults()
    {
        std::lock_guard<std::mutex> guard(m_cs);
        return m_faults;
    }

  private:
    // Calls without a pause until told to quit and sorts each outcome three ways: a correct answer
    // is counted, an error that a vanishing server explains is passed over and the call tried
    // again, the rest is recorded as a fault.
    void Run()
    {
        while (!m_quit)
        {
            char out[8] = "";
            LONG pair[2] = {1, 2};
            LONG result = -1;
            const RPC_STATUS code = CodeOf([&] { result = T_Echo(m_binding, "abc", out, pair); });
            std::string fault;
            // "abc" must give its length 3, come back whole since it fits into eight bytes, and
            // have the pair swapped.
            if (code == RPC_S_OK &&
                (result != 3 || std::string(out) != "abc" || pair[0] != 2 || pair[1] != 1))
                fault = "a wrong answer";
            // A stop that cuts a TLS handshake short fails it as the handshake's error.
            else if (code != RPC_S_OK && code != RPC_S_SERVER_UNAVAILABLE &&
                     code != RPC_S_CALL_FAILED && code != RPC_S_CALL_FAILED_DNE &&
                     code != RPC_S_SEC_PKG_ERROR)
                fault = "code " + std::to_string(code);
            if (fault.empty())
            {
                // Adds 1 for an answer and 0 for a tolerated error, so Answered() stands still
                // while no server runs.
                m_answered += code == RPC_S_OK;
                continue;
            }
            std::lock_guard<std::mutex> guard(m_cs);
            m_faults.push_back(fault);
        }
    }

    RPC_BINDING_HANDLE m_binding;
    std::atomic<bool> m_quit{false};
    std::atomic<int> m_answered{0};
    std::mutex m_cs;
    std::vector<std::string> m_faults;
    std::vector<std::thread> m_threads;
};

TEST_P(CRpcTest, ManyClientsRacingAStopGetAnswersOrErrorsAndCallAgainAfterARestart)
{
    constexpr int CLIENTS = 16;
    CEchoClients clients(Bind(), CLIENTS);
    // 320 answers for 16 threads: the connections are in full use when the stop comes.
    ASSERT_TRUE(WaitUntil([&] { return clients.Answered() >= 20 * CLIENTS; }));
    StopServer();
    // Read after the stop, so progress beyond it has to come from the new server. An answer
    // received earlier but not yet counted adds at most one per thread, far below the 320 asked
    // for.
    const int atStop = clients.Answered();
    // The same port again, because the clients keep the binding they were given at the start.
    StartServer(m_port);
    // The pooled connections of the old server are dropped, new ones made.
    EXPECT_TRUE(WaitUntil([&] { return clients.Answered() >= atStop + 20 * CLIENTS; }));
    clients.Join();
    EXPECT_EQ(std::vector<std::string>{}, clients.Faults());
}

// The pool keeps the idle connections of a server that has stopped since; after a restart
// each thread's next call goes on a new connection instead of failing on its stale one.
TEST_P(CRpcTest, CallsAfterARestartReplaceTheStaleConnectionsOfThePool)
{
    constexpr int THREADS = 8;
    RPC_BINDING_HANDLE b = Bind();
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i)
        threads.emplace_back([&] { T_Block(b); });
    // As many connections as calls at once, all idle in the pool afterwards.
    ASSERT_TRUE(WaitUntil([&] { return m_handler.m_blocked == THREADS; }));
    // The calls return and leave eight idle connections. No call is made between here and the
    // restart, so the client has no chance to notice through a failing call that they are dead.
    m_handler.ReleaseBlocked();
    for (auto& t : threads)
        t.join();
    threads.clear();
    StopServer();
    StartServer(m_port);
    // Starts as a failure, so a thread that never got to its call cannot pass for a good one.
    std::vector<RPC_STATUS> codes(THREADS, RPC_S_CALL_FAILED);
    // i is captured by value, as the loop moves on while the threads start. Each thread writes its
    // own element, so the codes need no lock.
    for (int i = 0; i < THREADS; ++i)
        threads.emplace_back(
            [&, i]
            {
                // The first failure ends the loop, so that a later good call cannot overwrite its
                // code.
                for (int call = 0; call < 3; ++call)
                {
                    LONG pair[2] = {1, 2};
                    char out[8] = "";
                    codes[i] = CodeOf([&] { T_Echo(b, "abc", out, pair); });
                    if (codes[i] != RPC_S_OK)
                        return;
                }
            });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(std::vector<RPC_STATUS>(THREADS, RPC_S_OK), codes);
}

TEST_P(CRpcTest, ACancelEndsOnlyTheCallOfItsThreadWhileOtherThreadsCall)
{
    RPC_BINDING_HANDLE b = Bind();
    CEchoClients clients(b, 8);
    RPC_STATUS blocked = RPC_S_OK;
    std::thread blocker([&] { blocked = CodeOf([&] { T_Block(b); }); });
    // The cancel needs a call to act on, so the test waits until the server's handler is inside
    // it.
    ASSERT_TRUE(WaitUntil([&] { return m_handler.m_blocked == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return clients.Answered() >= 100; }));
    // This thread has no call of its own open, and calls of other threads must not be taken for
    // one.
    EXPECT_EQ(RPC_S_NO_CALL_ACTIVE, RpcCancelThread(pthread_self()));
    // The cancel comes before the join, because the native handle no longer names a thread after
    // it.
    EXPECT_EQ(RPC_S_OK, RpcCancelThread(blocker.native_handle()));
    blocker.join();
    EXPECT_EQ(RPC_S_CALL_CANCELLED, blocked);
    const int atCancel = clients.Answered();
    // Answers counted after the cancel show that the other threads, which use the same binding,
    // were left alone.
    EXPECT_TRUE(WaitUntil([&] { return clients.Answered() >= atCancel + 100; }));
    clients.Join();
    EXPECT_EQ(std::vector<std::string>{}, clients.Faults());
    // The cancel has ended the wait of the client; the handler may still be blocked on the server.
    // Its release spares TearDown the wait for that call.
    m_handler.ReleaseBlocked();
}

TEST_P(CRpcTest, StopWaitsForTheRunningCall)
{
    RPC_BINDING_HANDLE b = Bind();
    LONG result = -1;
    std::thread caller([&] { result = T_Block(b); });
    ASSERT_TRUE(WaitUntil([&] { return m_handler.m_blocked == 1; }));
    // Any value but RPC_S_OK, so the check below cannot pass without the stop having returned.
    RPC_STATUS stopped = 1;
    // The stop blocks until the running call ends, and this thread is the one that ends it, so the
    // stop needs a thread of its own.
    std::thread stopper([&] { stopped = m_server->StopListening(10000); });
    // Once the endpoint is gone, nothing new can start; the running call goes on.
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            // A new binding for each try, as one used before could still hold a connection from
            // before the stop.
            RPC_BINDING_HANDLE fresh = Bind();
            return CodeOf(
                       [&]
                       {
                           LONG p[2];
                           char o[8];
                           T_Echo(fresh, "", o, p);
                       }) == RPC_S_SERVER_UNAVAILABLE;
        }));
    m_handler.ReleaseBlocked();
    stopper.join();
    caller.join();
    EXPECT_EQ(RPC_S_OK, stopped);
    EXPECT_EQ(0, result);
    // A second stop is answered with an error and does not wait; the one in TearDown takes this
    // path.
    EXPECT_EQ(RPC_S_NOT_LISTENING, m_server->StopListening(0));
}

TEST_P(CRpcTest, UnknownProceduresAndInterfacesAreFaults)
{
    RPC_BINDING_HANDLE b = Bind();
    // The call is sent below the level of the T_ functions, which know no procedure 77. The next
    // one goes to procedure 0 of the same interface with another major version: the version is
    // part of what names an interface.
    EXPECT_EQ(RPC_S_PROCNUM_OUT_OF_RANGE,
              CodeOf([&] { RpcClientCall(*b->Association(), TestIfId(), 77, {}); }));
    RPC_IF_ID other = TestIfId();
    other.VersMajor = 2;
    EXPECT_EQ(RPC_S_UNKNOWN_IF, CodeOf([&] { RpcClientCall(*b->Association(), other, 0, {}); }));
    // Implicit binding: missing, then set.
    EXPECT_EQ(RPC_S_INVALID_BINDING, CodeOf([] { T_Ping(); }));
    // T_Ping takes no binding and so depends on the one set for the process.
    SetTestImplicitBinding(b);
    EXPECT_EQ(0, T_Ping());
}

TEST_P(CRpcTest, TheServerKnowsItsCaller)
{
    RPC_BINDING_HANDLE b = Bind();
    LONG uid = -1, gid = -1, pid = -1;
    char address[64];
    // The result tells whether the caller is local. Client and server share this process, so the
    // local run can compare the caller's ids with its own; over TCP just the address is checked.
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
    // This thread is not serving a call, so there is no caller to ask about, even though a server
    // runs in the same process.
    EXPECT_EQ(RPC_S_NO_CALL_ACTIVE, RpcServerInqCallInfo(&info));
}

TEST_P(CRpcTest, ContextOfADeadClientIsRunDownAfterItsCallReturned)
{
    // Killed in its long call.
    const pid_t child = ForkExec(CExecSpec(PeerProgram(), {"open-and-wait", m_binding, "42"}));
    // Without the wait the child could be killed before its call had begun, and "returned 42"
    // would not appear.
    ASSERT_TRUE(m_handler.WaitEvent("waiting 42"));
    kill(child, SIGKILL);
    // WaitChild reports death by a signal as 128 plus its number, here 128 + 9 = 137.
    EXPECT_EQ(128 + SIGKILL, WaitChild(child));
    ASSERT_TRUE(m_handler.WaitEvent("rundown 42"));
    // The order is what counts: the run-down comes after the call has returned, so the context is
    // not destroyed while the call still uses it.
    EXPECT_EQ((std::vector<std::string>{"open 42", "waiting 42", "returned 42", "rundown 42"}),
              m_handler.Events());
}

TEST_P(CRpcTest, ServerUnavailableAndCallFailed)
{
    // Nobody at that address.
    std::string nowhere;
    // Port 1 on the loopback address is expected to have no listener. The address part is passed
    // for the local sequence too.
    RpcStringBindingCompose(nullptr, GetParam().c_str(), "127.0.0.1",
                            Tcp() ? "1" : "NoSuchEndpoint", nullptr, &nowhere);
    RPC_BINDING_HANDLE b;
    ASSERT_EQ(RPC_S_OK, RpcBindingFromStringBinding(nowhere, &b));
    EXPECT_EQ(RPC_S_SERVER_UNAVAILABLE, CodeOf(
                                            [&]
                                            {
                                                RPC_CLIENT_CONTEXT c;
                                                T_Open(b, c, 1);
                                            }));

    // A server that dies during the call.
    RPC_BINDING_HANDLE live = Bind();
    EXPECT_EQ(RPC_S_OK, CodeOf(
                            [&]
                            {
                                LONG p[2];
                                char o[8];
                                T_Echo(live, "x", o, p);
                            }));
    // The endpoint has to be free before the child can serve at it.
    StopServer();
    const pid_t child =
        ForkExec(CExecSpec(PeerProgram(), {"serve", GetParam(), Tcp() ? m_port : TEST_ENDPOINT}));
    RPC_BINDING_HANDLE dying = Bind();
    // The child needs time to start listening, so the echo is repeated until it succeeds once.
    // After that the connection is known to work, and the next failure has to come from the death
    // of the server.
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            return CodeOf(
                       [&]
                       {
                           LONG p[2];
                           char o[8];
                           T_Echo(dying, "x", o, p);
                       }) == RPC_S_OK;
        }));
    // The low part of the FILETIME, 3, comes back as the child's exit status. The code is not
    // "unavailable", because the request had already reached the server when the connection broke.
    EXPECT_EQ(RPC_S_CALL_FAILED, CodeOf([&] { T_Exit(dying, FILETIME{3, 0}); }));
    EXPECT_EQ(3, WaitChild(child));
}

// A stop of the server leaves none of its threads behind: not those of connections still in
// the TLS handshake or the hello, not the hang-up watcher, not the accept threads. Threads
// are counted in /proc/self/task, so a thread that merely went unnoticed counts too.
size_t ThreadCount()
{
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/task"))
    {
        // Each thread is a directory named by its number, the calling thread included; "." and
        // ".." are left out.
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// A joined thread can stay listed for a moment while the kernel reaps it; a thread left
// running stays for seconds (the handshake and hello time-outs are ten).
bool BackTo(size_t count)
{
    // Asks for the exact number, so a missing thread would fail as well. The limit of one second
    // lies well below the ten seconds after which a forgotten thread would end by itself.
    return WaitUntil([&] { return ThreadCount() == count; }, 1000);
}

// Adds the number of threads from before the server to the fixture, so a test can tell whether a
// stop has ended them all.
class CStopTest : public CRpcTest
{
  protected:
    void SetUp() override
    {
        // Has to come before the server starts, or its threads would count as part of the starting
        // number.
        m_before = ThreadCount();
        CRpcTest::SetUp();
    }

    void TearDown() override
    {
        // A call left blocked by a failed test must not outlive its handler.
        m_handler.ReleaseBlocked();
        CRpcTest::TearDown();
    }

    // A raw connection to the server that says nothing: -1 on failure.
    int ConnectSilently()
    {
        RPC_STATUS status = RPC_S_OK;
        // Connects the socket and nothing more: no TLS handshake over TCP, no hello on either
        // sequence. The server's thread for it is left waiting for the first byte.
        const int fd =
            Tcp() ? RpcConnectTcp("127.0.0.1", static_cast<USHORT>(std::stoi(m_port)), &status)
                  : RpcConnectUnix(RpcLocalEndpointPath(TEST_ENDPOINT), &status);
        if (fd >= 0)
            RpcSetSocketTimeout(fd, 20); // a fault fails the test instead of hanging it
        return fd;
    }

    size_t m_before = 0;
};

// The instantiation of the base fixture does not cover tests of a derived one, so the suite needs
// its own.
INSTANTIATE_TEST_SUITE_P(Protseqs, CStopTest,
                         ::testing::Values(std::string(RPC_PROTSEQ_LOCAL),
                                           std::string(RPC_PROTSEQ_TCP)),
                         ProtseqName);

// Over TCP the server's thread sits in the TLS handshake; locally, and over TCP after a
// finished handshake, it waits for the hello.
TEST_P(CStopTest, ConnectionsThatNeverSpeakEndWithTheStop)
{
    const int silent = ConnectSilently();
    ASSERT_GE(silent, 0);
    std::unique_ptr<IRpcStream> tls;
    int helloless = -1;
    // Over TCP a second connection completes the handshake and then keeps silent, so that both
    // places where the server can wait are occupied at the time of the stop.
    if (Tcp())
    {
        helloless = ConnectSilently();
        ASSERT_GE(helloless, 0);
        std::string error;
        tls = RpcMakeTlsClientStream(RpcTlsClientContext(), helloless, "127.0.0.1", &error);
        ASSERT_TRUE(tls) << error;
    }
    // The accept thread, the hang-up and deadline watchers and a thread per connection.
    const size_t connections = Tcp() ? 2 : 1;
    // The threads must all be there before the stop: 3 + 1 more than before for the local
    // sequence, 3 + 2 over TCP. A stop that came earlier would have nothing to prove.
    ASSERT_TRUE(WaitUntil([&] { return ThreadCount() == m_before + 3 + connections; }))
        << ThreadCount() << " threads, " << m_before << " before the server";

    // Two seconds are less than the time-outs of handshake and hello, so the stop cannot simply
    // sit them out.
    ASSERT_EQ(RPC_S_OK, m_server->StopListening(2000));
    EXPECT_TRUE(BackTo(m_before)) << ThreadCount() << " threads, " << m_before << " before";
    // The server has let go of the sockets: the clients see their ends.
    char byte;
    EXPECT_LE(recv(silent, &byte, 1, 0), 0);
    if (tls)
    {
        EXPECT_FALSE(tls->Read(&byte, 1));
    }
    close(silent);
    for (const auto& line : Diagnostics())
        EXPECT_EQ(std::string::npos, line.find("left to finish")) << line;
}

// A long call that waits for its client's hang-up is woken by the stop, which closes every
// connection, and its thread ends before the stop returns.
TEST_P(CStopTest, ALongCallWaitingForTheHangUpEndsWithTheStop)
{
    RPC_BINDING_HANDLE b;
    ASSERT_EQ(RPC_S_OK, RpcBindingFromStringBinding(m_binding, &b));
    RPC_CLIENT_CONTEXT ctx;
    ASSERT_EQ(0, T_Open(b, ctx, 9));
    RPC_STATUS code = RPC_S_OK;
    // The call returns only when the connection ends, so it gets a thread and leaves this one free
    // to stop the server.
    std::thread caller([&] { code = CodeOf([&] { T_WaitForHangup(ctx); }); });
    ASSERT_TRUE(m_handler.WaitEvent("waiting 9"));

    ASSERT_EQ(RPC_S_OK, m_server->StopListening(0));
    const std::vector<std::string> events = m_handler.Events();
    // The events were read without waiting, right after the stop returned: even with a time limit
    // of 0, the handler must have finished by then.
    EXPECT_NE(events.end(), std::find(events.begin(), events.end(), "returned 9"));
    caller.join();
    EXPECT_EQ(RPC_S_CALL_FAILED, code);
    EXPECT_TRUE(BackTo(m_before)) << ThreadCount() << " threads, " << m_before << " before";
    m_handler.DestroyContexts();
    for (const auto& line : Diagnostics())
        EXPECT_EQ(std::string::npos, line.find("left to finish")) << line;
}

// A call that ignores the stop is the one thread left: logged, and ended on its own later
// without touching anything the stop has freed.
TEST_P(CStopTest, ACallThatOutlivesTheStopIsLoggedAndLeftToFinish)
{
    RPC_BINDING_HANDLE b;
    ASSERT_EQ(RPC_S_OK, RpcBindingFromStringBinding(m_binding, &b));
    RPC_STATUS code = RPC_S_OK;
    std::thread caller([&] { code = CodeOf([&] { T_Block(b); }); });
    ASSERT_TRUE(WaitUntil([&] { return m_handler.m_blocked == 1; }));

    // Returns success in spite of the blocked call, since the limit of 0 grants it no time.
    ASSERT_EQ(RPC_S_OK, m_server->StopListening(0));
    // The client has seen its connection closed; only the server's thread of the call is
    // left.
    caller.join();
    EXPECT_EQ(RPC_S_CALL_FAILED, code);
    // Exactly one thread more than before the server, and the next check shows its call still
    // inside the handler.
    EXPECT_TRUE(BackTo(m_before + 1)) << ThreadCount() << " threads, " << m_before << " before";
    EXPECT_EQ(1, m_handler.m_blocked.load());
    const std::vector<std::string> lines = Diagnostics();
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("left to finish")) << lines[0];
    // The server object goes too; the call's thread keeps what it still needs.
    m_server.reset();
    // Lets the call end when the server object no longer exists; its thread then has to finish
    // without it.
    m_handler.ReleaseBlocked();
    EXPECT_TRUE(BackTo(m_before)) << ThreadCount() << " threads, " << m_before << " before";
    // Nothing more reaches a sink whose owner may be gone.
    EXPECT_EQ(1u, Diagnostics().size());
}
TEST(RpcTls, ServerIdentityIsMadeOnceAndAChangedCertificateIsRefused)
{
    CTempMachine machine;
    SetMachineSetting("RpcTcpAddress", "127.0.0.1");
    CTestHandler handler;
    CTestServerInterface iface(handler);
    std::string port;
    // Starts a server on the given port and stores the port it really got, so a later start can
    // ask for the same one. Interface and handler are shared by the servers, which run one after
    // the other.
    auto start = [&](const std::string& p)
    {
        auto server = std::make_unique<CRpcServer>();
        EXPECT_EQ(RPC_S_OK, server->UseProtseqEp(RPC_PROTSEQ_TCP, 20, p));
        server->RegisterIf(&iface);
        server->Listen(1, 20, true);
        std::vector<std::string> b;
        server->InqBindings(&b);
        RpcStringBindingParse(b.at(0), nullptr, nullptr, nullptr, &port, nullptr);
        return server;
    };
    auto server = start("0");
    struct stat st
    {
    };
    ASSERT_EQ(0, stat(RpcTlsKeyFile().c_str(), &st));
    // The private key must be readable and writable by its owner alone. The mask 0777 removes the
    // file type bits, which st_mode holds as well.
    EXPECT_EQ(0600u, st.st_mode & 0777);
    ASSERT_EQ(0, stat(RpcTlsCertFile().c_str(), &st));
    const std::string binding = "ncacn_ip_tcp:127.0.0.1[" + port + "]";
    RPC_BINDING_HANDLE b;
    ASSERT_EQ(RPC_S_OK, RpcBindingFromStringBinding(binding, &b));
    // The first contact pins the server's certificate; the two calls after the restarts are judged
    // by that pin.
    EXPECT_EQ(RPC_S_OK, CodeOf(
                            [&]
                            {
                                LONG p[2];
                                char o[8];
                                T_Echo(b, "x", o, p);
                            }));

    // A restart keeps the identity: the pinned host is still trusted.
    server->StopListening(5000);
    // The same port is needed, because the pin belongs to host and port and the binding names
    // both.
    server = start(port);
    EXPECT_EQ(RPC_S_OK, CodeOf(
                            [&]
                            {
                                LONG p[2];
                                char o[8];
                                T_Echo(b, "x", o, p);
                            }));

    // A new identity on the same host and port is refused.
    server->StopListening(5000);
    // With both files gone, the next start makes a new key and certificate.
    unlink(RpcTlsKeyFile().c_str());
    unlink(RpcTlsCertFile().c_str());
    server = start(port);
    std::string what;
    // Caught by hand instead of through CodeOf, because the message is checked too. If the call
    // succeeds, the text stays empty and the checks below fail.
    try
    {
        LONG p[2];
        char o[8];
        T_Echo(b, "x", o, p);
    }
    catch (const CRpcException& e)
    {
        EXPECT_EQ(ERROR_TRUST_FAILURE, e.Code());
        what = e.what();
    }
    EXPECT_NE(std::string::npos, what.find("has changed")) << what;
    // The message has to name the pin file, which is where the old certificate is remembered.
    EXPECT_NE(std::string::npos, what.find(RpcTlsPinFile())) << what;
    server->StopListening(5000);
}

// Client and server differ in user here, unlike in TheServerKnowsItsCaller. The check runs inside
// the peer program, and its exit status 0 means that it passed.
TEST(RpcLocal, PeerCredentialsOfAnotherUser)
{
    CTempMachine machine;
    CTestHandler handler;
    CTestServerInterface iface(handler);
    CRpcServer server;
    ASSERT_EQ(RPC_S_OK, server.UseProtseqEp(RPC_PROTSEQ_LOCAL, 20, TEST_ENDPOINT));
    server.RegisterIf(&iface);
    server.Listen(1, 20, true);
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to become another user";
    CExecSpec peer(PeerProgram(), {"peer", std::string("ncalrpc:[") + TEST_ENDPOINT + "]"});
    peer.user = {NOBODY, NOBODY};
    const pid_t child = ForkExec(peer);
    EXPECT_EQ(0, WaitChild(child));
    server.StopListening(5000);
}

// While no server runs, another user's program listens at the endpoint (its socket put in
// place) and counts what clients send it: a client of root sends nothing, not even its
// hello; a client of that same user trusts its own program.
TEST(RpcLocal, AClientSendsNothingToAnEndpointServedByAnotherUser)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to become another user";
    CTempMachine machine;
    chmod(machine.Root().c_str(), 0755);
    const std::string planted = machine.Path("planted");
    ASSERT_EQ(mkdir(planted.c_str(), 0777), 0);
    // Sets the bits past the umask, so the other user can create its socket in the directory.
    chmod(planted.c_str(), 0777);
    const std::string endpoint = RpcLocalEndpointPath(TEST_ENDPOINT);
    const std::string binding = std::string("ncalrpc:[") + TEST_ENDPOINT + "]";
    struct Case
    {
        const char* Name;
        bool ClientIsThatUser;
        RPC_STATUS Code; // of the client's call
        bool Heard;      // the listener got the hello
    };
    const Case cases[] = {
        {"a client of root", false, ERROR_ACCESS_DENIED, false},
        {"a client of the listener's user", true, RPC_S_SERVER_UNAVAILABLE, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        int ready[2], heard[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(heard), 0);
        const std::string socketPath = planted + "/listener";
        // The listener runs as the other user, so the socket file and the process behind it are
        // that user's. It ends with 1 if it cannot listen and 2 if it cannot report, which the
        // parent sees in WaitChild.
        const pid_t listener = ForkNobodyChild(
            [&]
            {
                close(ready[0]);
                close(heard[0]);
                RPC_STATUS st;
                const int fd = RpcListenUnix(socketPath, &st);
                if (fd < 0 || write(ready[1], "l", 1) != 1)
                    return 1;
                pollfd p{fd, POLLIN, 0};
                size_t got = 0;
                // The time limit keeps the child from waiting forever for a client that does not
                // come; got then stays 0 and is reported as it is.
                if (poll(&p, 1, 20000) == 1)
                {
                    const int conn = accept(fd, nullptr, nullptr);
                    for (;;)
                    {
                        pollfd in{conn, POLLIN, 0};
                        char buf[256];
                        // Stops reading as soon as a header's worth of bytes has come: that is
                        // enough to know that the client spoke.
                        const ssize_t n = got < RPC_FRAME_HEADER_SIZE && poll(&in, 1, 20000) == 1
                                              ? read(conn, buf, sizeof buf)
                                              : 0;
                        if (n <= 0)
                            break;
                        got += static_cast<size_t>(n);
                    }
                    close(conn);
                }
                return write(heard[1], &got, sizeof got) == sizeof got ? 0 : 2;
            });
        close(ready[1]);
        close(heard[1]);
        char l = 0;
        ASSERT_EQ(read(ready[0], &l, 1), 1);
        close(ready[0]);
        // Puts the listening socket where clients look for the server. Clients reach the listener
        // by the new name, as a rename leaves the bound socket as it is.
        ASSERT_EQ(rename(socketPath.c_str(), endpoint.c_str()), 0);

        // Makes its own binding on each use, so the client in the forked child starts without a
        // connection of its parent.
        auto call = [&]
        {
            RPC_BINDING_HANDLE b;
            RpcBindingFromStringBinding(binding, &b);
            return CodeOf(
                [&]
                {
                    char out[8];
                    LONG pair[2] = {0, 0};
                    T_Echo(b, "x", out, pair);
                });
        };
        const RPC_STATUS code = c.ClientIsThatUser
                                    ? static_cast<RPC_STATUS>(RunNobodyChild(
                                          [&] { return static_cast<int>(call() & 0xff); }))
                                    : call();
        EXPECT_EQ(code, c.ClientIsThatUser ? (c.Code & 0xff) : c.Code);
        size_t got = 0;
        // Blocks until the listener has finished counting. The raw size_t fits because both ends
        // of the pipe run the same program.
        ASSERT_EQ(read(heard[0], &got, sizeof got), static_cast<ssize_t>(sizeof got));
        close(heard[0]);
        EXPECT_EQ(got >= RPC_FRAME_HEADER_SIZE, c.Heard) << got << " bytes";
        EXPECT_EQ(WaitChild(listener), 0);
        unlink(endpoint.c_str());
    }
}

// Raw frames a broken or hostile client might send; each ends its connection only.
TEST(RpcLocal, MalformedMessagesEndOnlyTheirConnection)
{
    CTempMachine machine;
    CTestHandler handler;
    CTestServerInterface iface(handler);
    CRpcServer server;
    std::vector<std::string> lines;
    std::mutex cs;
    server.SetDiagnosticSink(
        [&](const std::string& l)
        {
            std::lock_guard<std::mutex> g(cs);
            lines.push_back(l);
        });
    ASSERT_EQ(RPC_S_OK, server.UseProtseqEp(RPC_PROTSEQ_LOCAL, 20, TEST_ENDPOINT));
    server.RegisterIf(&iface);
    server.Listen(1, 20, true);

    auto request = [](USHORT proc, const std::vector<BYTE>& stub)
    { return RpcRequestFrame(TestIfId(), proc, 1, stub); };
    // Writes 7 + 4 + 8 + 4 + 8 = 31 bytes for a good text, a count of 8 and no extra bytes. The
    // counts stand before their arrays, so a count of 7 still gives a readable stub and fails on
    // the size the echo expects.
    auto echoStub = [](std::vector<BYTE> str, DWORD arrayCount, DWORD extra)
    {
        CRpcWriter w;
        w.Bytes(str.data(), str.size());
        w.U32(arrayCount);
        for (DWORD i = 0; i < arrayCount; ++i)
            w.U8(0);
        w.U32(2);
        w.I32(1);
        w.I32(2);
        for (DWORD i = 0; i < extra; ++i)
            w.U8(7);
        return w.Data();
    };
    const std::vector<BYTE> goodStr = {1, 2, 0, 0, 0, 'a', 0};
    // Differs from the good text in its last byte alone, where the NUL belongs.
    const std::vector<BYTE> noNul = {1, 2, 0, 0, 0, 'a', 'b'};
    const std::vector<BYTE> tooLong = {1, 0xff, 0xff, 0, 0, 'a', 0};
    const std::vector<BYTE> full = request(1, echoStub(goodStr, 8, 0));
    // An empty frame whose header is changed to announce 0x7fffffff bytes. Nothing follows it, so
    // the refusal cannot depend on reading them.
    std::vector<BYTE> oversize = RpcEncodeFrame(ERpcFrame::Request, 1, {});
    oversize[12] = 0xff;
    oversize[13] = 0xff;
    oversize[14] = 0xff;
    oversize[15] = 0x7f;
    struct Case
    {
        const char* Name;
        bool Hello;
        std::vector<BYTE> Bytes;
        RPC_STATUS Fault; // the answer's status; 0: none, the connection just ends
    };
    // A Fault of 0 stands for input after which the stream can no longer be divided into frames,
    // so no answer is expected. The last five cases are whole frames and get a Response that says
    // what was wrong.
    const Case cases[] = {
        {"garbage instead of hello", false, std::vector<BYTE>(16, 0xAB), RPC_S_PROTOCOL_ERROR},
        {"request before hello", false, request(1, echoStub(goodStr, 8, 0)), RPC_S_PROTOCOL_ERROR},
        {"oversized frame", true, oversize, 0},
        {"bad magic", true, std::vector<BYTE>(16, 0), 0},
        {"truncated frame", true, std::vector<BYTE>(full.begin(), full.begin() + 20), 0},
        {"string without its NUL", true, request(1, echoStub(noNul, 8, 0)), RPC_X_BAD_STUB_DATA},
        {"string longer than its frame", true, request(1, echoStub(tooLong, 8, 0)),
         RPC_X_BAD_STUB_DATA},
        {"array of the wrong size", true, request(1, echoStub(goodStr, 7, 0)), RPC_X_BAD_STUB_DATA},
        {"bytes left over", true, request(1, echoStub(goodStr, 8, 3)), RPC_X_BAD_STUB_DATA},
        {"unknown procedure", true, request(200, {}), RPC_S_PROCNUM_OUT_OF_RANGE},
    };
    for (const Case& c : cases)
    {
        RPC_STATUS st;
        const int fd = RpcConnectUnix(RpcLocalEndpointPath(TEST_ENDPOINT), &st);
        ASSERT_GE(fd, 0);
        auto stream = RpcMakeFdStream(fd);
        CRpcFrame frame;
        bool malformed = false;
        // The cases that skip the hello test the server's first read; the others must have the
        // hello's answer out of the way to test the reads after it.
        if (c.Hello)
        {
            const auto h = RpcHelloFrame();
            ASSERT_TRUE(stream->Write(h.data(), h.size()));
            ASSERT_TRUE(RpcReadFrame(*stream, frame, &malformed)) << c.Name;
        }
        stream->Write(c.Bytes.data(), c.Bytes.size());
        // Sends the end of the stream in the middle of a frame while keeping the receiving side
        // open for the checks below.
        if (c.Name == std::string("truncated frame"))
            shutdown(stream->Fd(), SHUT_WR);
        if (c.Fault)
        {
            ASSERT_TRUE(RpcReadFrame(*stream, frame, &malformed)) << c.Name;
            EXPECT_EQ(c.Hello ? ERpcFrame::Response : ERpcFrame::HelloAck, frame.Type);
            CRpcReader r(frame.Payload);
            EXPECT_EQ(c.Fault, r.U32()) << c.Name;
        }
        // Then the server ends the connection.
        EXPECT_FALSE(RpcReadFrame(*stream, frame, &malformed)) << c.Name;

        // And serves everyone else as before.
        RPC_BINDING_HANDLE b;
        RpcBindingFromStringBinding(std::string("ncalrpc:[") + TEST_ENDPOINT + "]", &b);
        char out[8];
        LONG pair[2] = {0, 0};
        EXPECT_EQ(2, T_Echo(b, "ok", out, pair)) << c.Name;
    }
    std::lock_guard<std::mutex> g(cs);
    bool sawBadStub = false;
    // The sink collects from all the cases, so this asks for one such line and does not tie it to
    // a case.
    for (const auto& l : lines)
        sawBadStub = sawBadStub || l.find("bad stub data") != std::string::npos;
    EXPECT_TRUE(sawBadStub);
    server.StopListening(5000);
}

TEST(RpcBindings, StringBindingsComposeParseAndCheck)
{
    CTempMachine machine;
    std::string s;
    // A null part is left out of the string, as is an empty endpoint in the next call, brackets
    // included.
    ASSERT_EQ(RPC_S_OK, RpcStringBindingCompose(nullptr, "ncalrpc", "HOST", "QuillorvaneSrv_LPC",
                                                nullptr, &s));
    EXPECT_EQ("ncalrpc:HOST[QuillorvaneSrv_LPC]", s);
    ASSERT_EQ(RPC_S_OK,
              RpcStringBindingCompose(nullptr, "ncacn_ip_tcp", "server1", "", nullptr, &s));
    EXPECT_EQ("ncacn_ip_tcp:server1", s);
    // The colon inside the address is escaped with a backslash, since a bare one separates the
    // protocol sequence from the address. Parsing the string below has to give "a:b" back.
    ASSERT_EQ(RPC_S_OK, RpcStringBindingCompose("e788cf1a-a585-4d04-b1dd-010b7e6479c0",
                                                "ncacn_ip_tcp", "a:b", "4000", "opt", &s));
    EXPECT_EQ("e788cf1a-a585-4d04-b1dd-010b7e6479c0@ncacn_ip_tcp:a\\:b[4000,opt]", s);
    std::string uuid, protseq, address, endpoint, options;
    ASSERT_EQ(RPC_S_OK, RpcStringBindingParse(s, &uuid, &protseq, &address, &endpoint, &options));
    EXPECT_EQ("e788cf1a-a585-4d04-b1dd-010b7e6479c0", uuid);
    EXPECT_EQ("ncacn_ip_tcp", protseq);
    EXPECT_EQ("a:b", address);
    EXPECT_EQ("4000", endpoint);
    EXPECT_EQ("opt", options);

    struct Case
    {
        const char* Binding;
        RPC_STATUS Status;
    };
    // An endpoint may be missing over TCP but not for the local sequence. 70000 is more than the
    // largest port, 65535, and a local name must not lead to another directory. These are errors
    // of the endpoint; the string as a whole is at fault where its parts cannot be told apart.
    const Case cases[] = {
        {"ncalrpc:[QuillorvaneSrv_LPC]", RPC_S_OK},
        {"ncalrpc:MYPC[QuillorvaneSrv_LPC]", RPC_S_OK},
        {"ncacn_ip_tcp:127.0.0.1", RPC_S_OK},
        {"ncacn_ip_tcp:127.0.0.1[4000]", RPC_S_OK},
        {"ncacn_ip_tcp:127.0.0.1[70000]", RPC_S_INVALID_ENDPOINT_FORMAT},
        {"ncalrpc:[../../etc/x]", RPC_S_INVALID_ENDPOINT_FORMAT},
        {"ncalrpc:", RPC_S_INVALID_ENDPOINT_FORMAT},
        {"ncacn_np:host[\\\\pipe\\\\x]", RPC_S_PROTSEQ_NOT_SUPPORTED},
        {"no protocol sequence", RPC_S_INVALID_STRING_BINDING},
        {"ncalrpc:[unterminated", RPC_S_INVALID_STRING_BINDING},
        {"not-a-uuid@ncalrpc:[x]", RPC_S_INVALID_STRING_UUID},
    };
    for (const Case& c : cases)
    {
        RPC_BINDING_HANDLE b;
        EXPECT_EQ(c.Status, RpcBindingFromStringBinding(c.Binding, &b)) << c.Binding;
        // The handle has to stay empty on failure, so a caller cannot go on with half a binding.
        EXPECT_EQ(c.Status == RPC_S_OK, static_cast<bool>(b)) << c.Binding;
    }
}

TEST(RpcServerSetUp, EndpointsAndInterfacesAreChecked)
{
    CTempMachine machine;
    CTestHandler handler;
    CTestServerInterface iface(handler);
    CRpcServer a;
    // Listening needs an endpoint first, so this call comes before any is registered. It must
    // leave the server usable, for the same object listens successfully further down.
    EXPECT_EQ(RPC_S_NO_PROTSEQS_REGISTERED, a.Listen(1, 20, true));
    ASSERT_EQ(RPC_S_OK, a.UseProtseqEp(RPC_PROTSEQ_LOCAL, 20, TEST_ENDPOINT));
    EXPECT_EQ(RPC_S_DUPLICATE_ENDPOINT, a.UseProtseqEp(RPC_PROTSEQ_LOCAL, 20, TEST_ENDPOINT));
    // A slash is refused because local endpoint names become file names.
    EXPECT_EQ(RPC_S_INVALID_ENDPOINT_FORMAT, a.UseProtseqEp(RPC_PROTSEQ_LOCAL, 20, "a/b"));
    EXPECT_EQ(RPC_S_PROTSEQ_NOT_SUPPORTED, a.UseProtseqEp("ncacn_np", 20, "x"));
    ASSERT_EQ(RPC_S_OK, a.RegisterIf(&iface));
    EXPECT_EQ(RPC_S_ALREADY_REGISTERED, a.RegisterIf(&iface));
    ASSERT_EQ(RPC_S_OK, a.Listen(1, 20, true));
    EXPECT_EQ(RPC_S_ALREADY_LISTENING, a.Listen(1, 20, true));
    // A second server (here: of the same process) cannot take a live endpoint.
    CRpcServer b;
    EXPECT_EQ(RPC_S_DUPLICATE_ENDPOINT, b.UseProtseqEp(RPC_PROTSEQ_LOCAL, 20, TEST_ENDPOINT));
    EXPECT_EQ(RPC_S_OK, a.UnregisterIf(&TestIfId(), true));
    // The first call has removed the interface, although the server is still listening, so the
    // second finds nothing.
    EXPECT_EQ(RPC_S_UNKNOWN_IF, a.UnregisterIf(&TestIfId(), true));
    EXPECT_EQ(RPC_S_OK, a.StopListening(5000));
    // The endpoint of a stopped server is free again.
    EXPECT_EQ(RPC_S_OK, b.UseProtseqEp(RPC_PROTSEQ_LOCAL, 20, TEST_ENDPOINT));
}
} // namespace
