// Verdicts per second of the rule manager with 10,000 registered program files and 100
// rules: the table lookups and rule scans alone (checksums answered from memory), and with
// the checksum of a 10 MB image read from disk for every verdict.
#include "BenchMachine.h"

#include "service/rules/ImageUtil.h"
#include "service/rules/RuleManager.h"

#include "platform/files/DriveMap.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

namespace
{
constexpr int PROGRAM_FILES = 10000;
constexpr int RULES = 100;

struct CBenchMachine
{
    CBenchMachine()
    {
        std::filesystem::create_directories(root + "/app/Config");
        image = root + "/big.exe";
        std::vector<char> bytes(10 * 1024 * 1024);
        std::mt19937 random(1);
        for (auto& b : bytes)
            b = static_cast<char>(random());
        std::ofstream(image, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        windowsImage = *LinuxPathToWindows(image);

        CRuleManagerSetup setup;
        setup.applicationFolder = *LinuxPathToWindows(root + "/app");
        setup.systemFolder = "C:\\Windows\\system32";
        setup.ownPid = 1;
        manager = std::make_unique<CRuleManager>(setup);
        manager->SetChecksumFunction(
            [](const char*, DWORD* sum) -> DWORD
            {
                *sum = 1234;
                return 0;
            });
        // 90 rules of the programs, 10 global ones limited to a user that never runs here.
        for (int r = 0; r < RULES; ++r)
        {
            const bool global = r < 10;
            const std::string text = "Rule" + std::to_string(r) + "\t" + (r % 3 == 0 ? "1" : "0") +
                                     "\t1\t" + (global ? "1" : "0") + "\t\t" +
                                     (global ? "nobody-here" : "") + "\t\t0\t" +
                                     (global ? "1" : "0");
            manager->AddRule(text.c_str());
        }
        // Names of 4 to 12 letters, as program files have: the path key hashes the file
        // name's bytes, so names that differ only in digits would share a few chains.
        std::mt19937 names(2);
        for (int i = 0; i < PROGRAM_FILES; ++i)
        {
            std::string name;
            for (int n = 4 + static_cast<int>(names() % 9); n > 0; --n)
                name += static_cast<char>('a' + names() % 26);
            const std::string path = "C:\\Programs\\Vendor" + std::to_string(i % 97) + "\\" + name +
                                     std::to_string(i % 10) + ".exe";
            manager->AddProcImage((path + "\t0\t1\t0\t0\t0:0\t\v").c_str(), nullptr);
            for (int k = 0; k < 3; ++k)
            {
                const int rule = 10 + (i * 7 + k * 13) % 80;
                if (rule % 3 != 0) // Allow rules only, so the scan runs to the end
                    manager->AddRuleToImage(("Rule" + std::to_string(rule)).c_str(), path.c_str());
            }
            paths.push_back(path);
        }
        manager->AddProcImage((windowsImage + "\t0\t1\t0\t0\t0:0\t\v").c_str(), nullptr);
        manager->AddRuleToImage("Rule11", windowsImage.c_str());
    }

    CBenchRoot machine{"decision"};
    const std::string& root = machine.Path();
    std::string image, windowsImage;
    std::unique_ptr<CRuleManager> manager;
    std::vector<std::string> paths;
};

CBenchMachine& Machine()
{
    static CBenchMachine machine;
    return machine;
}
} // namespace

static void BM_VerdictFromTables(benchmark::State& state)
{
    auto& m = Machine();
    size_t i = 0;
    for (auto _ : state)
    {
        CProcess process(1000, m.paths[i++ % m.paths.size()].c_str());
        process.SetUser("carol");
        std::string reason;
        benchmark::DoNotOptimize(m.manager->CheckProcess(process, reason, nullptr, FALSE));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_VerdictFromTables);

// The same verdict on a record made once: the decision alone, without building a record.
static void BM_VerdictOnly(benchmark::State& state)
{
    auto& m = Machine();
    std::vector<CProcess> processes;
    for (int i = 0; i < 256; ++i)
    {
        processes.emplace_back(1000, m.paths[static_cast<size_t>(i) * 37 % m.paths.size()].c_str());
        processes.back().SetUser("carol");
    }
    size_t i = 0;
    std::string reason;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            m.manager->CheckProcess(processes[i++ % 256], reason, nullptr, FALSE));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_VerdictOnly);

static void BM_VerdictWithChecksumOf10MB(benchmark::State& state)
{
    auto& m = Machine();
    m.manager->SetChecksumFunction(GetCheckSum);
    for (auto _ : state)
    {
        CProcess process(1000, m.windowsImage.c_str());
        std::string reason;
        benchmark::DoNotOptimize(m.manager->CheckProcess(process, reason, nullptr, FALSE));
    }
    m.manager->SetChecksumFunction(
        [](const char*, DWORD* sum) -> DWORD
        {
            *sum = 1234;
            return 0;
        });
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 10 * 1024 * 1024);
}
BENCHMARK(BM_VerdictWithChecksumOf10MB)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
