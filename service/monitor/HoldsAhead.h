// Work the monitor has done on the scripted device's own thread, before a new process's
// notices are queued (as a driver holds before it tells): the handle of a created process is
// opened and the process is held at its image load, so the thread that judges neither opens
// nor holds. Each hold is either taken over by the judge for its record (and released with
// its verdict as its own) or, for a notice that never reached the judge, released here.
#pragma once

#include "common/model/Process.h"
#include "platform/devices/ScriptedProcDetBackend.h"
#include "platform/process/ProcessHandle.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <unordered_map>

// Whether the monitor holds the process of this notice when it reads it: the image load of a
// running process that is not the monitor's own and whose exec the device has not let go.
bool IsNoticeToHold(const CProcess& notice, DWORD kind, DWORD ownPid);

class CHoldsAhead final : public IProcDetNoticeAhead
{
  public:
    explicit CHoldsAhead(DWORD ownPid) : m_ownPid(ownPid) {}
    ~CHoldsAhead() override { ReleaseAll(); }
    CHoldsAhead(const CHoldsAhead&) = delete;
    CHoldsAhead& operator=(const CHoldsAhead&) = delete;

    void BeforeQueued(const CProcDetNotice& notice) override;
    void NotQueued(const CProcDetNotice& notice) override;

    // The judge, at the creation notice of the pid: the handle opened for it ahead (invalid
    // when none was).
    CProcessHandle TakeOpened(DWORD pid);
    // The judge, at the image-load notice of the pid: true when a hold was taken ahead for
    // the very process of the handle (it is the caller's now; it may still be stopping: see
    // WaitProcessStopped); a hold taken for another
    // process of the pid (or with no handle to tell) is released.
    bool TakeOver(DWORD pid, const CProcessHandle& handle);
    // Holds whose notices no judge will read (the monitor stops): the processes run on.
    void ReleaseAll();
    // Holds taken and not yet taken over.
    size_t Count();

  private:
    enum class ENotice
    {
        Other,
        Creation,
        ImageLoad,
        End,
    };
    ENotice Classify(const CProcDetNotice& notice, DWORD* pid) const;

    const DWORD m_ownPid;
    std::mutex m_cs;
    // In the order of the notices: one pid may load images twice before the judge reads.
    std::unordered_map<DWORD, std::deque<CProcessHandle>> m_held;
    // Opened at creation notices, in their order: for the judge, and for the hold at the
    // image load here.
    std::unordered_map<DWORD, std::deque<CProcessHandle>> m_opened;
    std::unordered_map<DWORD, CProcessHandle> m_toHold;
    std::atomic<size_t> m_count{0};
    std::atomic<size_t> m_openedCount{0};
    std::atomic<size_t> m_toHoldCount{0};
};
