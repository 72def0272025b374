// Cost of one product-key value through open-query-close, as the registry helpers do it,
// and of one write; on a machine root of its own in a temporary folder.
#include "BenchMachine.h"

#include "platform/base/Errors.h"
#include "platform/registry/Registry.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace
{
// A temporary machine root with the product key, for the whole run.
class CBenchMachine
{
  public:
    CBenchMachine()
    {
        CRegKey key;
        if (key.Create(HKEY_LOCAL_MACHINE, PRODUCT_KEY) != ERROR_SUCCESS ||
            key.SetDWORDValue("monitor_task", 30) != ERROR_SUCCESS ||
            key.SetStringValue("ApplicationPath", "C:\\Program Files\\Quillorvane") !=
                ERROR_SUCCESS)
            throw std::runtime_error("cannot prepare the product key (run as root)");
    }

  private:
    CBenchRoot m_root{"registry"};
};

CBenchMachine& Machine()
{
    static CBenchMachine machine;
    return machine;
}

void BM_ReadProductDword(benchmark::State& state)
{
    Machine();
    DWORD value = 0;
    for (auto _ : state)
    {
        CRegKey key;
        if (key.Open(HKEY_LOCAL_MACHINE, PRODUCT_KEY, KEY_READ) != ERROR_SUCCESS ||
            key.QueryDWORDValue("monitor_task", value) != ERROR_SUCCESS)
        {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_ReadProductDword);

// The same read from several threads of one process (one shared connection).
BENCHMARK(BM_ReadProductDword)->Threads(4);

void BM_WriteProductDword(benchmark::State& state)
{
    Machine();
    DWORD value = 0;
    for (auto _ : state)
    {
        CRegKey key;
        if (key.Open(HKEY_LOCAL_MACHINE, PRODUCT_KEY, KEY_READ | KEY_WRITE) != ERROR_SUCCESS ||
            key.SetDWORDValue("CrashCount", ++value) != ERROR_SUCCESS)
        {
            state.SkipWithError("write failed");
            break;
        }
    }
}
BENCHMARK(BM_WriteProductDword)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
