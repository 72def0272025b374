/*
 * Keeps one log writer per area in a holder built on first use, so logging works however early it
 * starts, and tears both down on request.
 */
#include "libs/sdmextend/SdmLog.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

namespace
{
constexpr size_t AREAS = static_cast<size_t>(ESdmLogArea::Count);

struct SLogs
{
    std::mutex lock;
    std::array<std::unique_ptr<CSDMLog>, AREAS> writers;
};
// Made at the first line; outlives every static object that logs at exit.
std::atomic<SLogs*> g_logs{nullptr};
std::mutex g_logsLock;

SLogs& Logs()
{
    std::lock_guard lock(g_logsLock);
    SLogs* logs = g_logs.load();
    if (!logs)
    {
        logs = new SLogs;
        g_logs.store(logs);
    }
    return *logs;
}
} // namespace

CSDMLog& SdmLog(ESdmLogArea area)
{
    SLogs& logs = Logs();
    std::lock_guard lock(logs.lock);
    // The remainder keeps the index inside the array: Count itself (10) would land on 0, the Frame
    // writer.
    auto& writer = logs.writers[static_cast<size_t>(area) % AREAS];
    if (!writer)
        writer = std::make_unique<CSDMLog>();
    return *writer;
}

void DestroySdmLogs(bool release)
{
    std::lock_guard guard(g_logsLock);
    SLogs* logs = g_logs.load();
    if (!logs)
        return;
    {
        // This inner block lets go of the holder's mutex before the holder, and the mutex with it,
        // is deleted below.
        std::lock_guard lock(logs->lock);
        for (auto& writer : logs->writers)
            writer.reset();
    }
    if (release)
    {
        g_logs.store(nullptr);
        delete logs;
    }
}
