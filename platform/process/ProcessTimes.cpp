#include "platform/process/ProcessTimes.h"

#include "platform/base/Clock.h"
#include "platform/files/MachineRoot.h"
#include "platform/process/ProcFs.h"

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <unistd.h>

namespace
{
std::string ReadBootId()
{
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(in, id);
    return id;
}

long long ReadKernelBootSeconds()
{
    std::ifstream in("/proc/stat");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 6, "btime ") == 0)
            return std::stoll(line.substr(6));
    return 0;
}

// The boot time agreed on for this boot under the machine root: the first program that
// asks writes it, every later one reads it.
long long AgreedBootSeconds()
{
    const std::string bootId = ReadBootId();
    const std::string file = GetRunFolder() + "/boottime";
    {
        std::ifstream in(file);
        std::string id;
        long long seconds = 0;
        if (in >> id >> seconds && id == bootId && seconds > 0)
            return seconds;
    }
    const long long seconds = ReadKernelBootSeconds();
    const std::string tmp = file + "." + std::to_string(getpid());
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << bootId << ' ' << seconds << '\n';
    }
    // link() fails when another program was first; then its value holds.
    if (link(tmp.c_str(), file.c_str()) != 0)
    {
        std::ifstream in(file);
        std::string id;
        long long theirs = 0;
        if (in >> id >> theirs && id == bootId && theirs > 0)
        {
            unlink(tmp.c_str());
            return theirs;
        }
        // A file of an earlier boot: replace it.
        rename(tmp.c_str(), file.c_str());
        return seconds;
    }
    unlink(tmp.c_str());
    return seconds;
}

struct CBootCache
{
    std::mutex cs;
    std::string root;
    ULONGLONG value = 0;
};
} // namespace

ULONGLONG GetBootFileTime()
{
    static CBootCache cache;
    std::lock_guard lock(cache.cs);
    const std::string root = GetMachineRoot();
    if (cache.value == 0 || cache.root != root)
    {
        cache.value = UnixTimeToFileTime(AgreedBootSeconds());
        cache.root = root;
    }
    return cache.value;
}

ULONGLONG ClockTicksToFileTimeSpan(ULONGLONG ticks)
{
    static const long hz = sysconf(_SC_CLK_TCK) > 0 ? sysconf(_SC_CLK_TCK) : 100;
    return ticks / hz * FILETIME_TICKS_PER_SECOND +
           ticks % hz * FILETIME_TICKS_PER_SECOND / static_cast<ULONGLONG>(hz);
}

FILETIME StartTicksToFileTime(ULONGLONG startTicks)
{
    return U64ToFileTime(GetBootFileTime() + ClockTicksToFileTimeSpan(startTicks));
}

bool GetProcessCreationTime(DWORD pid, FILETIME* creation)
{
    const auto st = ReadProcStat(pid);
    if (!st)
        return false;
    if (creation)
        *creation = StartTicksToFileTime(st->startTicks);
    return true;
}
