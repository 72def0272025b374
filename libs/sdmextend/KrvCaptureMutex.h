// The lock around a capture: one named mutex "MV_SDM_CAPTURE_MUTEX" that serialises the
// captures of every process of the machine, services and desktop programs alike.
#pragma once

#include "platform/base/Types.h"
#include "platform/sync/NamedMutex.h"

constexpr const char* SDM_CAPTURE_MUTEX = "MV_SDM_CAPTURE_MUTEX";
// Other users' programs can hold the mutex, so no wait for it is without limit.
constexpr DWORD SDM_CAPTURE_LOCK_TIMEOUT_MS = 5 * 60 * 1000;

class CKrvCaptureMutex
{
  public:
    // Takes the lock (an abandoned mutex counts as taken and is logged); on a time-out or
    // failure the object holds nothing and IsLocked says so.
    explicit CKrvCaptureMutex(DWORD timeoutMs = SDM_CAPTURE_LOCK_TIMEOUT_MS);
    ~CKrvCaptureMutex();
    CKrvCaptureMutex(const CKrvCaptureMutex&) = delete;
    CKrvCaptureMutex& operator=(const CKrvCaptureMutex&) = delete;

    bool IsLocked() const { return m_locked; }

  private:
    CNamedMutex m_hMutex;
    bool m_locked = false;
};
