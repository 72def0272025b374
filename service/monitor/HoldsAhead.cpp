#include "service/monitor/HoldsAhead.h"

#include "platform/base/Strings.h"
#include "platform/process/ProcessHold.h"

#include <vector>

namespace
{
// Creation notices of processes that never ran a program (and whose end was not told) leave
// their handles here; past this many they go.
constexpr size_t MAX_OPENED_FOR_HOLD = 256;
} // namespace

bool IsNoticeToHold(const CProcess& notice, DWORD kind, DWORD ownPid)
{
    return notice.GetStatus() == PROCESS_STATUS_RUNNING && notice.GetPid() != ownPid &&
           notice.GetProcessName().empty() && kind != PROCDET_NOTICE_IMAGE_ANSWERED;
}

// As the judge tells the notices apart (RecordOfNotice).
CHoldsAhead::ENotice CHoldsAhead::Classify(const CProcDetNotice& notice, DWORD* pid) const
{
    // Never held; an end only lets go of a handle kept for a hold (none is, mostly).
    if (notice.kind == PROCDET_NOTICE_IMAGE_ANSWERED ||
        (notice.kind == PROCDET_NOTICE_ENDED && m_toHoldCount.load() == 0))
        return ENotice::Other;
    CProcess parsed(INVALID_PID, "");
    if (!parsed.FromString(Utf16ToUtf8(notice.text)) || parsed.GetPid() == m_ownPid)
        return ENotice::Other;
    *pid = parsed.GetPid();
    if (parsed.GetStatus() == PROCESS_STATUS_TERMINATED)
        return ENotice::End;
    if (parsed.GetStatus() != PROCESS_STATUS_RUNNING)
        return ENotice::Other;
    if (!parsed.GetProcessName().empty())
        return ENotice::Creation;
    return IsNoticeToHold(parsed, notice.kind, m_ownPid) ? ENotice::ImageLoad : ENotice::Other;
}

void CHoldsAhead::BeforeQueued(const CProcDetNotice& notice)
{
    DWORD pid = 0;
    switch (Classify(notice, &pid))
    {
    case ENotice::Creation:
    {
        CProcessHandle handle = OpenProcess(PROCESS_MAXIMUM_ALLOWED, pid);
        if (!handle)
            return;
        std::lock_guard lock(m_cs);
        if (m_toHold.size() >= MAX_OPENED_FOR_HOLD)
            m_toHold.clear();
        m_toHold[pid] = handle;
        m_opened[pid].push_back(std::move(handle));
        ++m_openedCount;
        m_toHoldCount = m_toHold.size();
        return;
    }
    case ENotice::End:
    {
        std::lock_guard lock(m_cs);
        m_toHold.erase(pid);
        m_toHoldCount = m_toHold.size();
        return;
    }
    case ENotice::ImageLoad:
        break;
    case ENotice::Other:
        return;
    }
    CProcessHandle handle;
    {
        std::lock_guard lock(m_cs);
        if (const auto it = m_toHold.find(pid); it != m_toHold.end())
        {
            handle = std::move(it->second);
            m_toHold.erase(it);
            m_toHoldCount = m_toHold.size();
        }
    }
    // The handle of its creation names it (a hold of one that ended fails).
    if (!handle)
        handle = OpenProcess(PROCESS_MAXIMUM_ALLOWED, pid);
    // Not held here (gone, or not ours to hold): the judge tries as it always did. It runs
    // nothing once inside the hold; that it has stopped is waited for by the judge where that
    // matters, by which time it long has, so the next notice of the burst is not kept waiting.
    if (!handle || SuspendProcessThreads(handle, HOLD_NO_WAIT) == HOLD_FAILED)
        return;
    std::lock_guard lock(m_cs);
    m_held[pid].push_back(std::move(handle));
    ++m_count;
}

void CHoldsAhead::NotQueued(const CProcDetNotice& notice)
{
    DWORD pid = 0;
    const ENotice kind = Classify(notice, &pid);
    if (kind == ENotice::Creation)
    {
        std::lock_guard lock(m_cs);
        // The latest handle of the pid is this notice's.
        if (const auto it = m_opened.find(pid); it != m_opened.end())
        {
            it->second.pop_back();
            if (it->second.empty())
                m_opened.erase(it);
            --m_openedCount;
        }
        m_toHold.erase(pid);
        m_toHoldCount = m_toHold.size();
        return;
    }
    if (kind != ENotice::ImageLoad)
        return;
    CProcessHandle handle;
    {
        std::lock_guard lock(m_cs);
        const auto it = m_held.find(pid);
        if (it == m_held.end())
            return;
        // The latest hold of the pid is this notice's.
        handle = std::move(it->second.back());
        it->second.pop_back();
        if (it->second.empty())
            m_held.erase(it);
        --m_count;
    }
    ResumeProcessThreads(handle);
}

CProcessHandle CHoldsAhead::TakeOpened(DWORD pid)
{
    // The live device opens nothing here: no lock on its road.
    if (m_openedCount.load() == 0)
        return {};
    std::lock_guard lock(m_cs);
    const auto it = m_opened.find(pid);
    if (it == m_opened.end())
        return {};
    CProcessHandle handle = std::move(it->second.front());
    it->second.pop_front();
    if (it->second.empty())
        m_opened.erase(it);
    --m_openedCount;
    return handle;
}

bool CHoldsAhead::TakeOver(DWORD pid, const CProcessHandle& handle)
{
    if (m_count.load() == 0)
        return false;
    CProcessHandle held;
    {
        std::lock_guard lock(m_cs);
        const auto it = m_held.find(pid);
        if (it == m_held.end())
            return false;
        held = std::move(it->second.front());
        it->second.pop_front();
        if (it->second.empty())
            m_held.erase(it);
        --m_count;
    }
    if (handle.IsValid() && handle.Pid() == held.Pid() && held.StartTicks() == handle.StartTicks())
        return true;
    ResumeProcessThreads(held);
    return false;
}

void CHoldsAhead::ReleaseAll()
{
    std::vector<CProcessHandle> left;
    {
        std::lock_guard lock(m_cs);
        for (auto& [pid, handles] : m_held)
            for (auto& h : handles)
                left.push_back(std::move(h));
        m_held.clear();
        m_opened.clear();
        m_toHold.clear();
        m_count = 0;
        m_openedCount = 0;
        m_toHoldCount = 0;
    }
    for (const auto& h : left)
        ResumeProcessThreads(h);
}

size_t CHoldsAhead::Count()
{
    return m_count.load();
}
