// The setup scans: a recursive scan of /usr for programs (files per second), against a
// bare walk of the same tree with std::filesystem; and 10,000 results of one enumeration
// fetched through procedure 61 over "ncalrpc" by an administrator, against as many calls
// of procedure 0. Goal: the 10,000 results in under 0.3 s.
#include "BenchMachine.h"

#include "service/rpcserver/ProtectionServer.h"

#include "common/registry/ProductRegistry.h"
#include "common/rpc/ProtectionService.h"
#include "common/users/UserManager.h"
#include "platform/files/MachineRoot.h"
#include "platform/registry/Registry.h"
#include "service/setup/DirWalk.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
// This one number sets the programs created, the pings per pass and the results fetched per pass,
// so the two times compare like with like. The report in main spells out 10,000 as text and has to
// change along with it.
constexpr int RESULTS = 10000;

// The benchmarks leave their results here for main to print after the run. Zero means that the
// benchmark did not get as far as storing a figure, for example because a filter left it out.
double g_bareFilesPerSecond = 0;
double g_scanFilesPerSecond = 0;
double g_pingSeconds = 0;
double g_getSeconds = 0;
size_t g_usrFiles = 0;

// Regular files of /usr, links not followed: what every walk below looks at.
size_t CountUsrFiles()
{
    size_t files = 0;
    std::error_code ec;
    // Errors go to ec instead of being thrown. A failed open or increment turns the iterator into
    // the end iterator, so the walk stops there and the count so far is returned.
    for (fs::recursive_directory_iterator
             it("/usr", fs::directory_options::skip_permission_denied, ec),
         end;
         it != end; it.increment(ec))
        if (it->is_regular_file(ec) && !it->is_symlink(ec))
            ++files;
    return files;
}

// Members are built before the constructor body runs, so the bench root exists when the drive
// setting is written. The reference root must stay declared after machine, whose path it refers
// to.
struct CMachine
{
    CMachine() { SetMachineSetting("Drive.C", "/;\\Device\\HarddiskVolume1;fixed"); }
    CBenchRoot machine{"scans"};
    const std::string& root = machine.Path();
};

CMachine& Machine()
{
    static CMachine machine;
    return machine;
}

void BM_BareWalkOfUsr(benchmark::State& state)
{
    Machine();
    double seconds = 0;
    for (auto _ : state)
    {
        seconds += SecondsOf([&] { g_usrFiles = CountUsrFiles(); });
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * g_usrFiles));
    // The rate takes the last count for every pass: three passes over 200,000 files in 1.5 s give
    // 400,000 files per second.
    g_bareFilesPerSecond = static_cast<double>(state.iterations() * g_usrFiles) / seconds;
}
BENCHMARK(BM_BareWalkOfUsr)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// As procedure 62 scans: the tree, then the folder's own files, in one walk.
void BM_ProgramScanOfUsr(benchmark::State& state)
{
    Machine();
    size_t found = 0;
    double seconds = 0;
    for (auto _ : state)
    {
        // A new list for each pass keeps results from adding up across passes, and its
        // construction and release stay outside the measured time.
        std::vector<std::string> paths;
        seconds += SecondsOf(
            [&]
            {
                CDirWalk walk;
                walk.FilesRecursive("C:\\usr", {"*.exe", "*.com"}, paths);
                walk.Files("C:\\usr", {"*.exe", "*.com"}, paths);
            });
        found = paths.size();
        benchmark::DoNotOptimize(paths);
    }
    state.counters["programs"] = static_cast<double>(found);
    // The rate counts the regular files of the tree, not the programs found, so that it can be
    // divided by the bare walk's rate.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * g_usrFiles));
    g_scanFilesPerSecond = static_cast<double>(state.iterations() * g_usrFiles) / seconds;
}
BENCHMARK(BM_ProgramScanOfUsr)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A running server with an administrator logged in, and a folder of RESULTS programs.
struct CServerRig
{
    CServerRig()
    {
        // Finishing Machine() inside this constructor also makes the static rig be destroyed
        // before the machine whose folder it uses.
        Machine();
        MakeBenchProduct(Machine().root);
        folder = Machine().root + "/programs";
        fs::create_directories(folder);
        for (int i = 0; i < RESULTS; ++i)
        {
            char name[32];
            // Five padded digits give program00000.exe to program09999.exe, all distinct. The
            // files stay empty.
            std::snprintf(name, sizeof name, "/program%05d.exe", i);
            ::close(::open((folder + name).c_str(), O_CREAT | O_WRONLY, 0644));
        }
        users = std::make_unique<CUserManager>(Machine().root + "/Users.dat");
        users->AddUser("admin\tsecret\t3\tbench");
        server.SetUserManager(users.get());
        rpc.UseProtseqEp(RPC_PROTSEQ_LOCAL, 20, "QuillorvaneSrv_LPC");
        rpc.RegisterIf(&server.Interface());
        rpc.Listen(1, 20, true);
        std::string text;
        RpcStringBindingCompose(nullptr, RPC_PROTSEQ_LOCAL, "BENCHPC", "QuillorvaneSrv_LPC",
                                nullptr, &text);
        RpcBindingFromStringBinding(text, &binding);
        // RPC_Connect and RPC_Ping take no binding argument, so this must be set before the first
        // of them is called.
        ProtectionService_SetImplicitBinding(binding);
        LONG level = 0;
        char admin[32];
        RPC_Connect(context, "admin", "secret", "Bench", "BENCHPC", 0, 0, &level, admin);
    }
    // The session is closed while the server still listens, and the implicit binding is cleared
    // before the handle behind it is reset. Listening stops before the members go.
    ~CServerRig()
    {
        RPC_Disconnect(context);
        ProtectionService_SetImplicitBinding(nullptr);
        binding.reset();
        rpc.StopListening(5000);
    }

    std::string folder;
    // Declared before server, which holds a plain pointer to it, and therefore destroyed after it.
    std::unique_ptr<CUserManager> users;
    CProtectionServer server;
    CRpcServer rpc;
    RPC_BINDING_HANDLE binding;
    CLIENT_CONTEXT_HANDLE context;
};

CServerRig& Rig()
{
    static CServerRig rig;
    return rig;
}

void BM_TenThousandPings(benchmark::State& state)
{
    Rig();
    double seconds = 0;
    for (auto _ : state)
    {
        seconds += SecondsOf(
            []
            {
                for (int i = 0; i < RESULTS; ++i)
                    benchmark::DoNotOptimize(RPC_Ping());
            });
    }
    state.SetItemsProcessed(state.iterations() * RESULTS);
    // Seconds per pass of 10,000 calls, not per call. The library may run this function several
    // times with growing iteration counts, and the last run's figure stays.
    g_pingSeconds = seconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TenThousandPings)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TenThousandResultsThroughGet(benchmark::State& state)
{
    CServerRig& rig = Rig();
    // Drive C is mapped to the root directory, so putting the drive in front of the Linux path is
    // enough.
    const std::string windowsFolder = "C:" + rig.folder;
    LONG handle = 0;
    // The enumeration runs once, outside the measured time. Any count other than 10,000 ends the
    // benchmark here, before g_getSeconds is written.
    if (RPC_EnumExecutables(windowsFolder.c_str(), "*.exe", &handle) != RESULTS)
    {
        state.SkipWithError("the enumeration did not find every program");
        return;
    }
    double seconds = 0;
    for (auto _ : state)
    {
        seconds += SecondsOf(
            [&]
            {
                char path[260];
                // Results are fetched by index, 0 to 9,999, from the one enumeration, each
                // overwriting the same buffer.
                for (LONG i = 0; i < RESULTS; ++i)
                    if (RPC_GetExecutable(handle, i, path) != 0)
                        state.SkipWithError("a result was refused");
            });
    }
    state.SetItemsProcessed(state.iterations() * RESULTS);
    g_getSeconds = seconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TenThousandResultsThroughGet)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // A mistyped option ends the program before the first walk of the tree.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Both walks find the tree in the page cache: the first walk of all would pay for it.
    g_usrFiles = CountUsrFiles();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A ratio of rates, where higher is better: 300,000 files/s against 400,000 gives 0.75.
    if (g_bareFilesPerSecond > 0 && g_scanFilesPerSecond > 0)
        std::printf("program scan of /usr (%zu files): %.0f files/s, bare walk %.0f files/s, "
                    "ratio %.2f\n",
                    g_usrFiles, g_scanFilesPerSecond, g_bareFilesPerSecond,
                    g_scanFilesPerSecond / g_bareFilesPerSecond);
    // A ratio of times, where lower is better: 0.25 s against 0.20 s of pings gives 1.25.
    if (g_pingSeconds > 0 && g_getSeconds > 0)
        std::printf("10,000 results through procedure 61: %.3f s (goal: under 0.3), 10,000 "
                    "pings %.3f s, ratio %.2f\n",
                    g_getSeconds, g_pingSeconds, g_getSeconds / g_pingSeconds);
    return 0;
}
