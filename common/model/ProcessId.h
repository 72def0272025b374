// A process identity that a reused process id cannot fake: (pid, creation time).
#pragma once

#include "platform/base/Types.h"

// Same process: equal pids, equal creation times, and the time is not zero (a zero time
// never matches, not even another zero time).
BOOL EqualProcessIds(DWORD pid1, const FILETIME& createTime1, DWORD pid2,
                     const FILETIME& createTime2);

struct CProcessId
{
    CProcessId() = default;
    CProcessId(DWORD pid, const FILETIME& createTime, DWORD flags)
        : m_pid(pid), m_createTime(createTime), m_flags(flags)
    {
    }

    BOOL IsSame(const CProcessId& other) const
    {
        return EqualProcessIds(m_pid, m_createTime, other.m_pid, other.m_createTime);
    }

    DWORD m_pid = 0xFFFFFFFFu;
    FILETIME m_createTime{};
    // Set by the recursive-resume list; 0 elsewhere.
    DWORD m_flags = 0;
};
static_assert(sizeof(CProcessId) == 16);
