/*
 * Compares processes by pid and creation time together, as the system reuses pids.
 */
#include "common/model/ProcessId.h"

BOOL EqualProcessIds(DWORD pid1, const FILETIME& createTime1, DWORD pid2,
                     const FILETIME& createTime2)
{
    // A zero first creation time identifies nothing, so it never matches, even against another
    // zero.
    if (createTime1.dwLowDateTime == 0 && createTime1.dwHighDateTime == 0)
        return FALSE;
    return pid1 == pid2 && createTime1.dwLowDateTime == createTime2.dwLowDateTime &&
           createTime1.dwHighDateTime == createTime2.dwHighDateTime;
}
