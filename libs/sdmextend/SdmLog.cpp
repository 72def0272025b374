#include "libs/sdmextend/SdmLog.h"

#include <array>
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
SLogs& Logs()
{
    static auto* logs = new SLogs; // outlives every static object that logs at exit
    return *logs;
}
} // namespace

CSDMLog& SdmLog(ESdmLogArea area)
{
    SLogs& logs = Logs();
    std::lock_guard lock(logs.lock);
    auto& writer = logs.writers[static_cast<size_t>(area) % AREAS];
    if (!writer)
        writer = std::make_unique<CSDMLog>();
    return *writer;
}

void DestroySdmLogs()
{
    SLogs& logs = Logs();
    std::lock_guard lock(logs.lock);
    for (auto& writer : logs.writers)
        writer.reset();
}
