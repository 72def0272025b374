// FILETIME arithmetic, the wall and tick clocks, and local-time conversions.
// Every time stamp and time-out of the system goes through the one injectable clock, so
// that tests decide what time it is.
#pragma once

#include "platform/base/Types.h"

#include <mutex>

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr ULONGLONG FILETIME_UNIX_EPOCH = 116444736000000000ull;
constexpr ULONGLONG FILETIME_TICKS_PER_SECOND = 10000000ull;

inline ULONGLONG FileTimeToU64(const FILETIME& ft)
{
    return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

inline FILETIME U64ToFileTime(ULONGLONG v)
{
    return FILETIME{static_cast<DWORD>(v & 0xFFFFFFFFu), static_cast<DWORD>(v >> 32)};
}

inline bool operator==(const FILETIME& a, const FILETIME& b)
{
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

class IClock
{
  public:
    virtual ~IClock() = default;
    // Current UTC time as a FILETIME count.
    virtual ULONGLONG Now() = 0;
    // Milliseconds since an arbitrary start, never going backwards.
    virtual ULONGLONG Ticks() = 0;
};

// The real clock: CLOCK_REALTIME and CLOCK_MONOTONIC.
class CSystemClock : public IClock
{
  public:
    ULONGLONG Now() override;
    ULONGLONG Ticks() override;
};

// A clock that tests set and advance by hand; thread-safe.
class CManualClock : public IClock
{
  public:
    explicit CManualClock(ULONGLONG now = FILETIME_UNIX_EPOCH, ULONGLONG ticks = 0);
    ULONGLONG Now() override;
    ULONGLONG Ticks() override;
    void Set(ULONGLONG now);
    void Advance(ULONGLONG milliseconds);

    ~CManualClock() override;

  private:
    std::mutex m_cs;
    ULONGLONG m_now;
    ULONGLONG m_ticks;
};

// The process-wide clock; nullptr restores the system clock.
IClock& GetClock();
void SetClock(IClock* clock);

// GetSystemTimeAsFileTime: the clock's current UTC time.
void GetSystemTimeAsFileTime(FILETIME* ft);
// GetSystemTime / GetLocalTime: the clock's current time broken down, UTC or local.
void GetSystemTime(SYSTEMTIME* st);
void GetLocalTime(SYSTEMTIME* st);
// GetTickCount / GetTickCount64: the clock's milliseconds.
DWORD GetTickCount();
ULONGLONG GetTickCount64();

// FileTimeToSystemTime / SystemTimeToFileTime: break down or build a FILETIME (no zone).
BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st);
BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft);
// FileTimeToLocalFileTime / LocalFileTimeToFileTime: shift by the local zone (TZ).
BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local);
BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc);

// Unix seconds (and nanoseconds) to a FILETIME count, as /proc and stat report them.
ULONGLONG UnixTimeToFileTime(long long seconds, long nanoseconds = 0);
