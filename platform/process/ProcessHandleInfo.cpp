#include "platform/process/ProcessHandleInfo.h"

#include <atomic>
#include <cerrno>
#include <sys/ioctl.h>

namespace
{
// The kernel's answer to PIDFD_GET_INFO, in its first layout (64 bytes; later kernels add
// fields after it and answer the size asked).
struct CPidfdInfo
{
    uint64_t mask;
    uint64_t cgroupid;
    uint32_t pid;
    uint32_t tgid;
    uint32_t ppid;
    uint32_t ruid;
    uint32_t rgid;
    uint32_t euid;
    uint32_t egid;
    uint32_t suid;
    uint32_t sgid;
    uint32_t fsuid;
    uint32_t fsgid;
    uint32_t spare0;
};
static_assert(sizeof(CPidfdInfo) == 64);
constexpr unsigned long PIDFD_GET_INFO_REQUEST = _IOWR(0xFF, 11, CPidfdInfo);
constexpr uint64_t INFO_PID = 1u << 0;
constexpr uint64_t INFO_CREDS = 1u << 1;
constexpr uint64_t INFO_CGROUPID = 1u << 2;

// Cleared once the kernel has shown that it does not answer: no call is wasted after.
std::atomic<bool> g_answers{true};
} // namespace

bool PidfdFactsAnswered()
{
    return g_answers.load(std::memory_order_relaxed);
}

std::optional<CPidfdFacts> ReadPidfdFacts(int pidfd, bool withCgroup)
{
    if (!g_answers.load(std::memory_order_relaxed))
    {
        errno = ENOTTY;
        return std::nullopt;
    }
    CPidfdInfo info{};
    info.mask = INFO_CREDS | (withCgroup ? INFO_CGROUPID : 0);
    if (ioctl(pidfd, PIDFD_GET_INFO_REQUEST, &info) != 0)
    {
        if (errno == ENOTTY || errno == EINVAL || errno == EOPNOTSUPP)
            g_answers.store(false, std::memory_order_relaxed);
        return std::nullopt;
    }
    if ((info.mask & INFO_PID) == 0 || (info.mask & INFO_CREDS) == 0 ||
        (withCgroup && (info.mask & INFO_CGROUPID) == 0))
    {
        errno = EOPNOTSUPP;
        return std::nullopt;
    }
    CPidfdFacts facts;
    facts.effectiveUid = static_cast<uid_t>(info.euid);
    facts.parentPid = static_cast<pid_t>(info.ppid);
    facts.cgroupId = withCgroup ? info.cgroupid : 0;
    return facts;
}
