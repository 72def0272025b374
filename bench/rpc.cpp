// The service's RPC server under load: calls per second of procedure 0 over "ncalrpc" and
// over TCP with TLS, process-event callbacks per second through one long call, and the
// time to walk a 10,000-item list item by item (procedures 30 and 31, through the access
// check of a read login). Goals: 50,000 local calls per second, the walk under 0.5 s.
#include "service/rpcserver/ProtectionServer.h"

#include "common/registry/ProductRegistry.h"
#include "common/rpc/ProtectionService.h"
#include "platform/files/MachineRoot.h"
#include "platform/registry/Registry.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>

namespace
{
constexpr int LIST_ITEMS = 10000;
constexpr int CALLBACK_BATCH = 10000;
constexpr LONG LIST_CURRENT = 40;

// A server whose list walk serves an in-memory list of process record texts.
class CBenchServer : public CProtectionServer
{
  public:
    CBenchServer()
    {
        for (int i = 0; i < LIST_ITEMS; ++i)
            m_items.push_back("RUNNING\t" + std::to_string(1000 + i) +
                              "\tC:\\Program Files\\Vendor\\program" + std::to_string(i) +
                              ".exe\t\"C:\\Program Files\\Vendor\\program" + std::to_string(i) +
                              ".exe\" /run\tuser\t12345:67890");
    }
    LONG RPC_GetFirstListItem(RPC_SERVER_BINDING, LONG listId, LONG (&cursor)[2],
                              char (&item)[1024]) override
    {
        cursor[0] = -1;
        cursor[1] = 0;
        return Next(listId, cursor, item);
    }
    LONG RPC_GetNextListItem(RPC_SERVER_BINDING, LONG listId, LONG (&cursor)[2],
                             char (&item)[1024]) override
    {
        return Next(listId, cursor, item);
    }

  private:
    LONG Next(LONG listId, LONG (&cursor)[2], char (&item)[1024])
    {
        const size_t next = static_cast<size_t>(cursor[0] + 1);
        if (listId != LIST_CURRENT || next >= m_items.size())
            return 0;
        std::snprintf(item, sizeof item, "%s", m_items[next].c_str());
        cursor[0] = static_cast<LONG>(next);
        return 1;
    }
    std::vector<std::string> m_items;
};

// Publishes to its subscribers, waiting while a queue is full so that nothing is dropped.
class CBenchPublisher : public IEventPublisher
{
  public:
    DWORD AddPmClient(std::shared_ptr<IEventSubscriber> s) override
    {
        std::lock_guard<std::mutex> guard(m_cs);
        m_subscriber = std::dynamic_pointer_cast<CClientContext>(s);
        return 0;
    }
    void RemovePmClient(const IEventSubscriber*) override
    {
        std::lock_guard<std::mutex> guard(m_cs);
        m_subscriber.reset();
    }
    DWORD AddFsClient(std::shared_ptr<IEventSubscriber>, DWORD, const std::string&, LONG) override
    {
        return 0;
    }
    void RemoveFsClient(const IEventSubscriber*) override {}
    void Publish(const std::string& text)
    {
        std::shared_ptr<CClientContext> s;
        {
            std::lock_guard<std::mutex> guard(m_cs);
            s = m_subscriber;
        }
        if (!s)
            return;
        while (s->QueuedProcessEvents() >= CLIENT_QUEUE_LIMIT)
            std::this_thread::yield();
        s->AppendProcessEvent(text);
    }

  private:
    std::mutex m_cs;
    std::shared_ptr<CClientContext> m_subscriber;
};

class CCountingCallbacks : public IProtectionServiceCallbacks
{
  public:
    void RPC_ProcessEventCallback(const char*, LONG) override { ++Events; }
    void RPC_ProcMonStartedCallback(LONG, LONG) override { Started = true; }
    std::atomic<long> Events{0};
    std::atomic<bool> Started{false};
};

struct CBenchRig
{
    CBenchRig()
    {
        char pattern[] = "/tmp/qv-bench-rpc-XXXXXX";
        root = ::mkdtemp(pattern);
        ::setenv("QV_MACHINE", root.c_str(), 1);
        CRegKey key;
        key.Create(HKEY_LOCAL_MACHINE, PRODUCT_KEY);
        SetMachineSetting("RpcTcpAddress", "127.0.0.1");
        server.SetEventPublisher(&publisher);
        rpc.UseProtseqEp(RPC_PROTSEQ_LOCAL, 20, "QuillorvaneSrv_LPC");
        rpc.UseProtseqEp(RPC_PROTSEQ_TCP, 20, "0");
        rpc.RegisterIf(&server.Interface());
        rpc.Listen(1, 20, true);
        std::vector<std::string> bindings;
        rpc.InqBindings(&bindings);
        for (const std::string& b : bindings)
        {
            std::string protseq, endpoint, text;
            RpcStringBindingParse(b, nullptr, &protseq, nullptr, &endpoint, nullptr);
            RpcStringBindingCompose(nullptr, protseq.c_str(),
                                    protseq == RPC_PROTSEQ_TCP ? "127.0.0.1" : "BENCHPC",
                                    endpoint.c_str(), nullptr, &text);
            RpcBindingFromStringBinding(text, protseq == RPC_PROTSEQ_TCP ? &tcp : &local);
        }
        ProtectionService_SetImplicitBinding(local);
        ProtectionService_SetCallbacks(&callbacks);
        LONG level = 0;
        char admin[32];
        RPC_Connect(context, "", "", "Bench", "BENCHPC", 0, 0, &level, admin);
    }
    ~CBenchRig()
    {
        RPC_Disconnect(context);
        ProtectionService_SetCallbacks(nullptr);
        ProtectionService_SetImplicitBinding(nullptr);
        local.reset();
        tcp.reset();
        rpc.StopListening(5000);
        std::filesystem::remove_all(root);
    }

    std::string root;
    CBenchPublisher publisher;
    CBenchServer server;
    CRpcServer rpc;
    RPC_BINDING_HANDLE local, tcp;
    CCountingCallbacks callbacks;
    CLIENT_CONTEXT_HANDLE context;
};

CBenchRig& Rig()
{
    static CBenchRig rig;
    return rig;
}

void BM_PingLocal(benchmark::State& state)
{
    Rig();
    for (auto _ : state)
        benchmark::DoNotOptimize(RPC_Ping());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PingLocal)->UseRealTime();

void BM_PingLocalFourThreads(benchmark::State& state)
{
    Rig();
    for (auto _ : state)
        benchmark::DoNotOptimize(RPC_Ping());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PingLocalFourThreads)->Threads(4)->UseRealTime();

void BM_PingTls(benchmark::State& state)
{
    CBenchRig& rig = Rig();
    for (auto _ : state)
        benchmark::DoNotOptimize(RPC_PingExplicit(rig.tcp));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PingTls)->UseRealTime();

void BM_CallbacksThroughOneLongCall(benchmark::State& state)
{
    CBenchRig& rig = Rig();
    RPC_ProcMonConnect(rig.context);
    rig.callbacks.Started = false;
    std::thread loop([&] { RPC_MonitorProcesses(rig.context, 1); });
    while (!rig.callbacks.Started)
        std::this_thread::yield();
    const std::string text = "RUNNING\t4242\tC:\\Windows\\notepad.exe\tnotepad.exe\tuser";
    for (auto _ : state)
    {
        const long target = rig.callbacks.Events + CALLBACK_BATCH;
        for (int i = 0; i < CALLBACK_BATCH; ++i)
            rig.publisher.Publish(text);
        while (rig.callbacks.Events < target)
            std::this_thread::yield();
    }
    RPC_ProcMonDisconnect(rig.context);
    loop.join();
    state.SetItemsProcessed(state.iterations() * CALLBACK_BATCH);
}
BENCHMARK(BM_CallbacksThroughOneLongCall)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_WalkTenThousandItems(benchmark::State& state)
{
    CBenchRig& rig = Rig();
    for (auto _ : state)
    {
        LONG cursor[2] = {0, 0};
        char item[1024];
        int n = 0;
        for (LONG r = RPC_GetFirstListItem(rig.local, LIST_CURRENT, cursor, item); r == 1;
             r = RPC_GetNextListItem(rig.local, LIST_CURRENT, cursor, item))
            ++n;
        if (n != LIST_ITEMS)
            state.SkipWithError("the walk did not see every item");
    }
    state.SetItemsProcessed(state.iterations() * LIST_ITEMS);
}
BENCHMARK(BM_WalkTenThousandItems)->UseRealTime()->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
