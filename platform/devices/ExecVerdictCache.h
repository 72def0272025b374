// What the live exec gate may answer on its own: the program that reads the device judges an
// exec and, where its verdict can depend on nothing but the file, lets the gate remember that
// later execs of the same unchanged file may go at once. The gate then answers them in the
// thread that read the kernel's event and reports them afterwards. An entry names the file by
// its path and its identity (device, inode, size, change time): a file that was written,
// replaced or linked anew is judged again. The cache knows identities and answers, not why.
#pragma once

#include "platform/base/Types.h"
#include "platform/process/ProcessHandle.h"

#include <atomic>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unordered_map>

struct CExecFileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    time_t changedSeconds = 0;
    long changedNanoseconds = 0;

    bool operator==(const CExecFileIdentity&) const = default;
};

// The identity of an open file (fstat); false when it cannot be read.
bool GetExecFileIdentity(int fd, CExecFileIdentity& identity);

// File systems stamp changes with a coarse clock (down to whole seconds, two on some): a file
// changed less than this long ago could be changed again under the same change time.
constexpr int EXEC_IDENTITY_SETTLE_SECONDS = 2;
// Whether any later change of the file must give it another identity: its change time lies
// at least EXEC_IDENTITY_SETTLE_SECONDS behind the clock. Only such files are remembered.
bool IsSettledIdentity(const CExecFileIdentity& identity);

class CExecVerdictCache
{
  public:
    // Entries beyond this are not kept (the cache starts afresh).
    static constexpr size_t MAX_ENTRIES = 4096;

    // The count of invalidations: an answer judged after reading it may be remembered only
    // while no invalidation came in between.
    ULONGLONG Generation() const { return m_generation.load(std::memory_order_acquire); }
    // Forgets every answer: what the judgements rest on has changed.
    void Invalidate();
    // Execs of the file at the path may go at once from now on; FALSE (nothing kept) when
    // the cache was invalidated since `generation` was read.
    BOOL Remember(const CExecFileIdentity& identity, const std::string& path, ULONGLONG generation);
    // Whether an exec of the file at the path may go at once.
    bool Allows(const CExecFileIdentity& identity, std::string_view path) const;
    size_t Count() const;
    // How many execs the cache has let go so far.
    ULONGLONG Answered() const { return m_answered.load(std::memory_order_relaxed); }

  private:
    struct CHash
    {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };
    mutable std::mutex m_cs;
    std::atomic<ULONGLONG> m_generation{0};
    mutable std::atomic<ULONGLONG> m_answered{0};
    std::unordered_map<std::string, CExecFileIdentity, CHash, std::equal_to<>> m_entries;
};

// The cache the live device of this program asks (nullptr: none, every exec waits for its
// reader). The program that reads the device gives it.
void SetExecVerdictCache(std::shared_ptr<CExecVerdictCache> cache);
std::shared_ptr<CExecVerdictCache> GetExecVerdictCache();
// The exec that the process waits at, at the live device of this program (or that the device
// let through under a real hold while the verdict was due), may go at once next time: its
// file's identity and path go into the cache, unless the cache was invalidated since
// `generation`. FALSE when the device holds no such exec of the process (or none of a file
// that may be remembered) or the cache moved on.
BOOL RememberExecVerdict(const CProcessHandle& process, ULONGLONG generation);
