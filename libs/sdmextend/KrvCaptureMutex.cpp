/*
 * Holds a named mutex for the lifetime of an object. The constructor waits for it and records the
 * outcome; the destructor releases and closes it. A failed lock is reported only through the log
 * and IsLocked, so a caller must ask IsLocked before it starts to capture.
 */
#include "libs/sdmextend/KrvCaptureMutex.h"

#include "libs/sdmextend/SdmLog.h"
#include "platform/base/Errors.h"

#include <unistd.h>

CKrvCaptureMutex::CKrvCaptureMutex(DWORD timeoutMs)
{
    const unsigned long pid = static_cast<unsigned long>(getpid());
    // The mutex is created without being owned, so ownership comes only from the wait below,
    // whether or not another process made it first.
    if (!m_hMutex.Create(FALSE, SDM_CAPTURE_MUTEX))
    {
        SDM_LOG_ERROR(ESdmLogArea::Component, "CreateMutex failed. PID=%lu, error=0x%lX", pid,
                      static_cast<unsigned long>(GetLastError()));
        return;
    }
    const DWORD ret = m_hMutex.Wait(timeoutMs);
    if (ret == WAIT_OBJECT_0)
    {
        m_locked = true;
        return;
    }
    if (ret == WAIT_ABANDONED_0)
    {
        // The previous capture ended without giving the lock back; the lock is ours now.
        m_locked = true;
        SDM_LOG_WARNING(ESdmLogArea::Component,
                        "Capture mutex was abandoned by its previous owner. PID=%lu", pid);
        return;
    }
    SDM_LOG_ERROR(ESdmLogArea::Component,
                  "Failed to lock Capture mutex! PID=%lu, ret=0x%lX, error=0x%lX", pid,
                  static_cast<unsigned long>(ret), static_cast<unsigned long>(GetLastError()));
    // With the handle closed, the destructor returns at its first test and does not release a
    // mutex this object does not own.
    m_hMutex.Close();
}

CKrvCaptureMutex::~CKrvCaptureMutex()
{
    if (!m_hMutex.IsOpen())
        return;
    const unsigned long pid = static_cast<unsigned long>(getpid());
    // The release has to come before the close, which gives up the handle it needs.
    if (m_locked && !m_hMutex.Release())
        SDM_LOG_ERROR(ESdmLogArea::Component, "ReleaseMutex failed! PID=%lu, error=0x%lX", pid,
                      static_cast<unsigned long>(GetLastError()));
    if (!m_hMutex.Close())
        SDM_LOG_ERROR(ESdmLogArea::Component,
                      "Failed to close Capture mutex handle! PID=%lu, error=0x%lX", pid,
                      static_cast<unsigned long>(GetLastError()));
}
