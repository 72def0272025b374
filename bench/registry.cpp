// Cost of one product-key value through open-query-close, as the registry helpers do it,
// and of one write; on a machine root of its own in a temporary folder. The reference, in
// the same run: the bare SQLite statement on a table of its own in the same folder, with
// the hives' journal mode and synchronous setting (a select stepped and reset; a write as
// BEGIN IMMEDIATE, upsert, COMMIT).
#include "BenchMachine.h"

#include "platform/base/Errors.h"
#include "platform/registry/Registry.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace
{
// A temporary machine root with the product key, for the whole run.
class CBenchMachine
{
  public:
    // m_root is built before this body runs, so the key is created under the temporary root. The
    // tests stop at the first failure, and the exception keeps the benchmarks from running without
    // their values.
    CBenchMachine()
    {
        CRegKey key;
        if (key.Create(HKEY_LOCAL_MACHINE, PRODUCT_KEY) != ERROR_SUCCESS ||
            key.SetDWORDValue("monitor_task", 30) != ERROR_SUCCESS ||
            key.SetStringValue("ApplicationPath", "C:\\Program Files\\Quillorvane") !=
                ERROR_SUCCESS)
            throw std::runtime_error("cannot prepare the product key (run as root)");
    }

    const std::string& Root() const { return m_root.Path(); }

  private:
    CBenchRoot m_root{"registry"};
};

// The reference: one value in a bare SQLite table, read and written with prepared statements.
class CBareValue
{
  public:
    // Both comparison benchmarks open the same reference.db, so the table is created only if
    // missing and the row is replaced if present. The blob 1e000000 is 30 as a little-endian
    // DWORD, the value the registry key holds for monitor_task. The statements are prepared here
    // once, so parsing SQL is not part of the timed calls.
    explicit CBareValue(const std::string& folder)
    {
        const std::string path = folder + "/reference.db";
        if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK ||
            sqlite3_exec(m_db,
                         "PRAGMA journal_mode = TRUNCATE; PRAGMA synchronous = NORMAL;"
                         "CREATE TABLE IF NOT EXISTS vals(fold TEXT PRIMARY KEY, data BLOB NOT NULL);"
                         "INSERT OR REPLACE INTO vals VALUES('monitor_task', x'1e000000');",
                         nullptr, nullptr, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(m_db, "SELECT data FROM vals WHERE fold = ?1", -1, &m_select,
                               nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(m_db,
                               "INSERT INTO vals(fold, data) VALUES(?1, ?2) ON CONFLICT(fold) "
                               "DO UPDATE SET data = excluded.data",
                               -1, &m_upsert, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot prepare the reference database");
    }
    // The statements go first, because sqlite3_close refuses to close a connection that still has
    // unfinalized ones.
    ~CBareValue()
    {
        sqlite3_finalize(m_select);
        sqlite3_finalize(m_upsert);
        sqlite3_close(m_db);
    }
    // A copy would finalize the same statements and close the same connection a second time.
    CBareValue(const CBareValue&) = delete;
    CBareValue& operator=(const CBareValue&) = delete;

    bool Read(DWORD& value)
    {
        sqlite3_bind_text(m_select, 1, "monitor_task", -1, SQLITE_STATIC);
        // The size is checked before the copy, so a blob of another length counts as not found and
        // leaves value untouched.
        const bool found = sqlite3_step(m_select) == SQLITE_ROW &&
                           sqlite3_column_bytes(m_select, 0) == sizeof value;
        if (found)
            std::memcpy(&value, sqlite3_column_blob(m_select, 0), sizeof value);
        // Comes after the copy, because the blob pointer is valid only until the statement is
        // stepped or reset. The reset also ends the read and makes the statement ready for the
        // next call.
        sqlite3_reset(m_select);
        return found;
    }

    // Writes CrashCount, not the monitor_task row that Read needs: the first call inserts it and
    // later ones update it. A failed upsert is rolled back, so the next BEGIN does not meet an
    // open transaction, and the result is false even if the rollback succeeds.
    bool Write(DWORD value)
    {
        if (sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
            return false;
        sqlite3_bind_text(m_upsert, 1, "CrashCount", -1, SQLITE_STATIC);
        // SQLITE_STATIC makes SQLite use the caller's memory without a copy; value lives until the
        // function returns, which is after the step.
        sqlite3_bind_blob(m_upsert, 2, &value, sizeof value, SQLITE_STATIC);
        const bool done = sqlite3_step(m_upsert) == SQLITE_DONE;
        sqlite3_reset(m_upsert);
        return sqlite3_exec(m_db, done ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) ==
                   SQLITE_OK &&
               done;
    }

  private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_select = nullptr;
    sqlite3_stmt* m_upsert = nullptr;
};

// The initialisation of a local static is thread-safe, which the four-thread read benchmark relies
// on when its threads arrive here together.
CBenchMachine& Machine()
{
    static CBenchMachine machine;
    return machine;
}

// The key is a local, so each call pays for the open and the close as well as the query.
bool ReadThroughRegistry(DWORD& value)
{
    CRegKey key;
    return key.Open(HKEY_LOCAL_MACHINE, PRODUCT_KEY, KEY_READ) == ERROR_SUCCESS &&
           key.QueryDWORDValue("monitor_task", value) == ERROR_SUCCESS;
}

bool WriteThroughRegistry(DWORD value)
{
    CRegKey key;
    return key.Open(HKEY_LOCAL_MACHINE, PRODUCT_KEY, KEY_READ | KEY_WRITE) == ERROR_SUCCESS &&
           key.SetDWORDValue("CrashCount", value) == ERROR_SUCCESS;
}

// Microseconds per call of one of the two, over a round of calls.
template <typename F> double MicrosPerCall(int calls, F&& call)
{
    const auto begin = std::chrono::steady_clock::now();
    // One failed call makes the whole round return -1, which no real time can be, so the caller
    // can tell it from a result. Otherwise 200 calls in 5000 us give 25.
    for (int i = 0; i < calls; ++i)
        if (!call(i))
            return -1;
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin)
               .count() /
           calls;
}

// Takes a copy to sort, so the caller's order is kept. The list must not be empty; seven rounds
// give index 3.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Interleaved rounds of the registry's road and the bare statement; the median ratio.
template <typename R, typename B>
void BesideBareSqlite(benchmark::State& state, const char* what, int calls, R&& registry,
                      B&& bare)
{
    constexpr int ROUNDS = 7;
    std::vector<double> ours, reference, ratios;
    for (auto _ : state)
        for (int round = 0; round < ROUNDS; ++round)
        {
            ours.push_back(MicrosPerCall(calls, registry));
            reference.push_back(MicrosPerCall(calls, bare));
            // Tested before the division, so that the -1 of a failed round never gets into a
            // ratio.
            if (ours.back() < 0 || reference.back() < 0)
            {
                state.SkipWithError("a call failed");
                return;
            }
            ratios.push_back(ours.back() / reference.back());
        }
    state.counters["registry_us"] = Median(ours);
    state.counters["bare_sqlite_us"] = Median(reference);
    // The median of the rounds' own ratios, so one disturbed round does not decide the result.
    state.counters["vs_bare_sqlite"] = Median(ratios);
    std::printf("%s: registry %.2f us, bare SQLite statement %.2f us: %.2f times\n", what,
                Median(ours), Median(reference), Median(ratios));
}

void BM_ReadBesideBareSqlite(benchmark::State& state)
{
    CBareValue bare(Machine().Root());
    DWORD value = 0;
    BesideBareSqlite(
        state, "one value read", 20000, [&](int) { return ReadThroughRegistry(value); },
        [&](int) { return bare.Read(value); });
}
BENCHMARK(BM_ReadBesideBareSqlite)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_WriteBesideBareSqlite(benchmark::State& state)
{
    // Makes 200 calls per round where the read makes 20000, as each write is a transaction of its
    // own. Both sides write the call's index, so they store the same values.
    CBareValue bare(Machine().Root());
    BesideBareSqlite(
        state, "one value written", 200,
        [&](int i) { return WriteThroughRegistry(static_cast<DWORD>(i)); },
        [&](int i) { return bare.Write(static_cast<DWORD>(i)); });
}
// One iteration is enough because BesideBareSqlite repeats its rounds inside the loop; the time in
// the table is the sum of both sides, and the counters hold the comparison.
BENCHMARK(BM_WriteBesideBareSqlite)->Iterations(1)->Unit(benchmark::kMillisecond);

// Machine() is called before the loop, so preparing the root is not timed. The value and the key
// are local, so with several threads each has its own.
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
            // SkipWithError does not leave the loop by itself, so the break is needed to stop
            // after the first failure.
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
