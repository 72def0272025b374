#include "platform/process/ProcessTimes.h"

#include "platform/base/Clock.h"
#include "platform/files/MachineRoot.h"
#include "platform/files/RunFolder.h"
#include "platform/process/ProcFs.h"

#include <cstdio>
#include <fcntl.h>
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

// "<boot id> <seconds>" of a boottime file, when it is root's and of this boot.
bool ReadAgreed(const std::string& file, const std::string& bootId, long long& seconds)
{
    const int fd = OpenSafeFile(file, O_RDONLY, CFileRule{EOwnerRule::RootOrCaller});
    if (fd < 0)
        return false;
    char text[128] = {};
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    std::istringstream in(std::string(text, n > 0 ? static_cast<size_t>(n) : 0));
    std::string id;
    return in >> id >> seconds && id == bootId && seconds > 0;
}

// The boot time agreed on for this boot under the machine root: the first program of the
// run folder's owner (root) that asks writes it, every later one reads it. Others read it
// only from root's file; without one they use the kernel's value and keep nothing.
long long AgreedBootSeconds()
{
    const std::string& bootId = GetBootId();
    const std::string folder = GetRunFolder(ERunFolder::Machine);
    const std::string file = folder + "/boottime";
    long long seconds = 0;
    if (!folder.empty() && ReadAgreed(file, bootId, seconds))
        return seconds;
    seconds = GetKernelBootSeconds();
    if (folder.empty())
        return seconds;
    CFileRule own{EOwnerRule::Caller};
    own.create = true;
    own.mode = 0644;
    const std::string tmp = file + "." + std::to_string(getpid());
    unlink(tmp.c_str());
    const int fd = OpenSafeFile(tmp, O_WRONLY, own);
    if (fd < 0)
        return seconds; // not the owner's: nothing kept
    const std::string text = bootId + " " + std::to_string(seconds) + "\n";
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    // The rename fails when another program was first; then its value holds.
    if (written && renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) != 0)
    {
        long long theirs = 0;
        if (ReadAgreed(file, bootId, theirs))
        {
            unlink(tmp.c_str());
            return theirs;
        }
        // A file of an earlier boot, or not root's: replaced.
        rename(tmp.c_str(), file.c_str());
        return seconds;
    }
    if (!written)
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

const std::string& GetBootId()
{
    static const std::string id = ReadBootId();
    return id;
}

long long GetKernelBootSeconds()
{
    static const long long seconds = ReadKernelBootSeconds();
    return seconds;
}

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
