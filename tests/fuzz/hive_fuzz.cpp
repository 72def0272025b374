// libFuzzer target: bytes taken as a hive file (a SQLite database of the registry layer),
// loaded under HKEY_LOCAL_MACHINE and read whole as a program would: every key's
// information, subkeys and values, with buffers of the sizes it reports, then unloaded.
// Nothing may crash, read out of bounds or hang; a file that is no hive is refused.
#include "platform/base/Errors.h"
#include "platform/registry/Registry.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
std::string g_folder;
unsigned g_run = 0;

// Reads the key and what lies below it, to a bounded depth and breadth.
void Walk(HKEY key, int depth)
{
    DWORD subKeys = 0, maxSubKey = 0, values = 0, maxValueName = 0, maxValue = 0;
    if (RegQueryInfoKey(key, &subKeys, &maxSubKey, &values, &maxValueName, &maxValue) !=
        ERROR_SUCCESS)
        return;
    std::vector<char> name(std::min<DWORD>(maxValueName, 16384) + 1);
    std::vector<BYTE> data(std::min<DWORD>(maxValue, 1 << 20) + 1);
    for (DWORD i = 0; i < std::min<DWORD>(values, 256); ++i)
    {
        DWORD cch = static_cast<DWORD>(name.size()), type = 0, cb = static_cast<DWORD>(data.size());
        if (RegEnumValue(key, i, name.data(), &cch, &type, data.data(), &cb) != ERROR_SUCCESS)
            continue;
        DWORD again = static_cast<DWORD>(data.size());
        RegQueryValueEx(key, name.data(), &type, data.data(), &again);
        DWORD small = 1;
        RegQueryValueEx(key, name.data(), &type, data.data(), &small);
    }
    if (depth >= 16)
        return;
    std::vector<char> sub(std::min<DWORD>(maxSubKey, 16384) + 1);
    for (DWORD i = 0; i < std::min<DWORD>(subKeys, 64); ++i)
    {
        DWORD cch = static_cast<DWORD>(sub.size());
        if (RegEnumKeyEx(key, i, sub.data(), &cch) != ERROR_SUCCESS)
            continue;
        HKEY child = nullptr;
        if (RegOpenKeyEx(key, sub.data(), KEY_READ, &child) == ERROR_SUCCESS)
        {
            Walk(child, depth + 1);
            RegCloseKey(child);
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A machine root of its own: nothing of the real machine is read or written.
    char root[] = "/tmp/qvfuzz-hive.XXXXXX";
    if (!mkdtemp(root))
        std::abort();
    setenv("QV_MACHINE", root, 1);
    g_folder = root;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A file of its own for every input: the layer keeps its connection to a hive file.
    const std::string file = g_folder + "/input-" + std::to_string(++g_run) + ".hive";
    if (FILE* f = std::fopen(file.c_str(), "wb"))
    {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    if (RegLoadKey(HKEY_LOCAL_MACHINE, "Fuzzed", file) == ERROR_SUCCESS)
    {
        HKEY key = nullptr;
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Fuzzed", KEY_READ, &key) == ERROR_SUCCESS)
        {
            Walk(key, 0);
            RegCloseKey(key);
        }
        RegUnLoadKey(HKEY_LOCAL_MACHINE, "Fuzzed");
    }
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        unlink((file + suffix).c_str());
    return 0;
}
