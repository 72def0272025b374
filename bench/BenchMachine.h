// What the benchmarks share: a machine root of their own, the product key and application
// folder that the service's parts read there, the fake programs their lists are filled
// with, and the clock of their timings.
#pragma once

#include "common/model/Process.h"
#include "common/registry/ProductRegistry.h"
#include "platform/files/DriveMap.h"
#include "platform/files/MachineRoot.h"
#include "platform/registry/Registry.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

using BenchClock = std::chrono::steady_clock;

inline double SecondsSince(BenchClock::time_point start)
{
    return std::chrono::duration<double>(BenchClock::now() - start).count();
}

// The seconds that work takes.
template <class F> double SecondsOf(F&& work)
{
    const auto start = BenchClock::now();
    work();
    return SecondsSince(start);
}

// A machine root of its own for a benchmark: a new folder /tmp/qv-bench-<name>-XXXXXX, named
// by QV_MACHINE from its making on (for this process and the programs it starts), removed
// with all it holds when the object goes. The benchmark ends when it cannot be made.
class CBenchRoot
{
  public:
    explicit CBenchRoot(const std::string& name) : m_path("/tmp/qv-bench-" + name + "-XXXXXX")
    {
        if (!::mkdtemp(m_path.data()))
        {
            std::perror("mkdtemp");
            std::abort();
        }
        ::setenv("QV_MACHINE", m_path.c_str(), 1);
    }
    ~CBenchRoot()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    CBenchRoot(const CBenchRoot&) = delete;
    CBenchRoot& operator=(const CBenchRoot&) = delete;

    const std::string& Path() const { return m_path; }

  private:
    std::string m_path;
};

// The product key of HKLM and the application folder root/app with its Config folder, made;
// the folder's Windows path. Logins cost a thousand hash rounds: they are not what the
// benchmarks measure.
inline std::string MakeBenchProduct(const std::string& root)
{
    CRegKey key;
    key.Create(HKEY_LOCAL_MACHINE, PRODUCT_KEY);
    SetMachineSetting("PasswordHashIterations", "1000");
    std::filesystem::create_directories(root + "/app/Config");
    return *LinuxPathToWindows(root + "/app");
}

constexpr DWORD FIRST_FAKE_PID = 0x40000000;

// Program i of a fake vendor, "C:\Program Files\Vendor\program<i>.exe", run by a user with
// a command line; its pid FIRST_FAKE_PID + i unless one is given.
inline CProcess FakeProcess(int i, int status = PROCESS_STATUS_RUNNING, DWORD pid = 0)
{
    const std::string name = "program" + std::to_string(i) + ".exe";
    CProcess p(pid ? pid : FIRST_FAKE_PID + static_cast<DWORD>(i),
               ("C:\\Program Files\\Vendor\\" + name).c_str());
    p.SetStatus(status);
    p.SetProcessName(name);
    p.SetCommandLine("/run /quiet");
    p.SetUser("MACHINE\\user");
    p.SetCreateTime(FILETIME{static_cast<DWORD>(i) + 1, 30000000});
    return p;
}
