// What the threads of a benchmark program spend: per-thread kernel counters of every thread
// that runs when the counters are made, summed. System calls need the kernel's trace events
// (root, or a permissive perf_event_paranoid; tracefs is mounted for the run where it is not);
// without them Syscalls() says -1.
#pragma once

#include "platform/process/ProcFs.h"

#include <cstdlib>
#include <fstream>
#include <linux/perf_event.h>
#include <string>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

class CThreadCounters
{
  public:
    static int SyscallEventId()
    {
        static const int id = []
        {
            if (const int found = ReadSyscallEventId(); found >= 0)
                return found;
            // Not mounted (as on a freshly booted machine): mounted for this run, as root may.
            // The event stays counted once opened, so the mount goes again at the end.
            static struct CTracefs
            {
                bool mounted = mount("tracefs", TRACEFS, "tracefs", 0, nullptr) == 0;
                ~CTracefs()
                {
                    if (mounted)
                        umount2(TRACEFS, MNT_DETACH);
                }
            } tracefs;
            return tracefs.mounted ? ReadSyscallEventId() : -1;
        }();
        return id;
    }
    CThreadCounters()
    {
        for (const auto& name : ListFolderNames("/proc/self/task"))
        {
            const pid_t tid = static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10));
            if (SyscallEventId() >= 0)
                m_syscalls.push_back(Open(tid, PERF_TYPE_TRACEPOINT,
                                          static_cast<unsigned long long>(SyscallEventId())));
            m_switches.push_back(Open(tid, PERF_TYPE_SOFTWARE, PERF_COUNT_SW_CONTEXT_SWITCHES));
            m_clock.push_back(Open(tid, PERF_TYPE_SOFTWARE, PERF_COUNT_SW_TASK_CLOCK));
        }
    }
    ~CThreadCounters()
    {
        for (auto* v : {&m_syscalls, &m_switches, &m_clock})
            for (const int fd : *v)
                if (fd >= 0)
                    close(fd);
    }
    CThreadCounters(const CThreadCounters&) = delete;
    CThreadCounters& operator=(const CThreadCounters&) = delete;

    double Syscalls() const { return SyscallEventId() >= 0 ? Sum(m_syscalls) : -1; }
    double Switches() const { return Sum(m_switches); }
    double CpuMicros() const { return Sum(m_clock) / 1000.0; }

  private:
    static constexpr const char* TRACEFS = "/sys/kernel/tracing";

    static int ReadSyscallEventId()
    {
        for (const char* base : {TRACEFS, "/sys/kernel/debug/tracing"})
        {
            std::ifstream in(std::string(base) + "/events/raw_syscalls/sys_enter/id");
            int v = -1;
            if (in >> v)
                return v;
        }
        return -1;
    }
    static int Open(pid_t tid, unsigned type, unsigned long long config)
    {
        perf_event_attr a{};
        a.size = sizeof a;
        a.type = type;
        a.config = config;
        a.exclude_hv = 1;
        return static_cast<int>(
            syscall(SYS_perf_event_open, &a, tid, -1, -1, PERF_FLAG_FD_CLOEXEC));
    }
    static double Sum(const std::vector<int>& fds)
    {
        double total = 0;
        for (const int fd : fds)
        {
            unsigned long long v = 0;
            if (fd >= 0 && read(fd, &v, sizeof v) == static_cast<ssize_t>(sizeof v))
                total += static_cast<double>(v);
        }
        return total;
    }
    std::vector<int> m_syscalls, m_switches, m_clock;
};
