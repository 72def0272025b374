// The four list locks of the process monitor, taken in the service's order and left in
// the reverse order.
#pragma once

#include "common/threads/TracedLock.h"
#include "service/monitor/ProcessMonitor.h"

class CListLocks
{
  public:
    CListLocks(CProcessMonitor& pm, const char* file, int line)
        : m_flusherEx(pm.m_csFlusherEx, "m_csFlusherEx", file, line),
          m_flusher(pm.m_csFlusher, "m_csFlusher", file, line),
          m_current(pm.m_csCurrent, "m_csCurrent", file, line),
          m_suspended(pm.m_csSuspended, "m_csSuspended", file, line)
    {
    }

  private:
    CTracedLock m_flusherEx;
    CTracedLock m_flusher;
    CTracedLock m_current;
    CTracedLock m_suspended;
};

#define PM_LIST_LOCKS(pm) CListLocks MV_TRACE_CONCAT(pmListLocks, __LINE__)(pm, __FILE__, __LINE__)
