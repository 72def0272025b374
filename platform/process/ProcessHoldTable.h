// The hold counts of processes in one table of the run folder, shared by every program of
// the machine: a file mapped into each program, one lock per bucket of entries. The locks
// are open-file locks, so the kernel drops those of a program that dies. Only root opens
// the table: another user could stall every hold with a lock of its own on it.
#pragma once

#include "platform/base/Types.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>

struct CHoldEntry
{
    uint32_t pid;
    uint32_t count; // 0: the entry is free
    uint64_t startTicks;
    uint32_t method; // HOLD_ENTRY_*
    uint32_t flags;  // HOLD_FLAG_*
    // The program that made the hold (0: unknown); the hold goes with it unless kept.
    uint64_t ownerTicks;
    uint32_t ownerPid;
    uint32_t reserved;
};
constexpr uint32_t HOLD_ENTRY_SIGNAL = 1;
constexpr uint32_t HOLD_ENTRY_FREEZER = 2;
// A verdict keeps the process held: the hold outlives its owner.
constexpr uint32_t HOLD_FLAG_KEPT = 1;

class CHoldTable
{
  public:
    static constexpr size_t BUCKETS = 1024;
    static constexpr size_t BUCKET_ENTRIES = 16;

    // The table of the folder, made when root asks and it is missing; nullptr when there is
    // none this program can trust (missing for another user, not root's, of another layout).
    static std::shared_ptr<CHoldTable> Get(const std::string& folder);
    ~CHoldTable();
    CHoldTable(const CHoldTable&) = delete;
    CHoldTable& operator=(const CHoldTable&) = delete;

    bool IsWritable() const { return m_writable; }

    // The bucket of a pid, locked (shared for a reader) while the object lives.
    class CLocked
    {
      public:
        CLocked(CHoldTable& table, DWORD pid);
        ~CLocked();
        CLocked(const CLocked&) = delete;
        CLocked& operator=(const CLocked&) = delete;

        // The entry of the process, nullptr when it has none.
        CHoldEntry* Find(DWORD pid, ULONGLONG startTicks);
        // A free entry taken for the process (count 0 until set), nullptr when the bucket
        // is full or the table is read-only.
        CHoldEntry* Add(DWORD pid, ULONGLONG startTicks);

      private:
        CHoldTable& m_table;
        size_t m_bucket;
    };

    // Every bucket, locked while the object lives: one lock of the file for the whole table,
    // where a bucket at a time would cost two system calls for each of them.
    class CLockedAll
    {
      public:
        explicit CLockedAll(CHoldTable& table);
        ~CLockedAll();
        CLockedAll(const CLockedAll&) = delete;
        CLockedAll& operator=(const CLockedAll&) = delete;

      private:
        CHoldTable& m_table;
    };

    // Calls f on every entry in use, the whole table locked meanwhile (f may free the entry).
    template <typename F> void ForEach(F f)
    {
        CLockedAll lock(*this);
        for (size_t b = 0; b < BUCKETS; ++b)
            for (size_t i = 0; i < BUCKET_ENTRIES; ++i)
                if (CHoldEntry& e = Entry(b, i); e.count != 0)
                    f(e);
    }

  private:
    CHoldTable() = default;
    bool Map(int fd, bool writable);
    CHoldEntry& Entry(size_t bucket, size_t index);
    // Locks (or unlocks) `count` buckets from `first` in the file, for other programs.
    bool LockBuckets(size_t first, size_t count, bool lock);

    int m_fd = -1;
    bool m_writable = false;
    pid_t m_owner = 0;
    void* m_base = nullptr;
    size_t m_size = 0;
    // Open-file locks do not keep the threads of one program apart.
    std::mutex m_bucketLocks[BUCKETS];
};
