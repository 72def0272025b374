/*
 * Supplies the current time and tick count through one replaceable clock pointer, and converts
 * between FILETIME counts, calendar fields and local time. The Windows-style getters read
 * GetClock, so installing a CManualClock with SetClock changes what they return; with none
 * installed they read the system clock. Time stamps count 100-nanosecond units, while ticks are
 * milliseconds for measuring intervals. The calendar conversions are plain arithmetic without a
 * zone; the two local conversions ask the C library for the zone's offset.
 */
#include "platform/base/Clock.h"

#include <atomic>
#include <ctime>

namespace
{
CSystemClock g_systemClock;
std::atomic<IClock*> g_clock{&g_systemClock};

constexpr ULONGLONG kTicksPerMs = 10000;

bool IsLeap(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// Days since 1601-01-01 of a civil date (proleptic Gregorian).
long long DaysFromCivil(int y, int m, int d)
{
    // January and February count as months 10 and 11 of the previous year, so that a leap day
    // falls at the year's end and shifts no later month.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01 the year becomes 1969, so era is 4, yoe 369, doy 306 and doe 135080; 584388 +
    // 135080 - 719468 gives 0.
    const long long daysSince1970 = era * 146097 + static_cast<long long>(doe) - 719468;
    return daysSince1970 + 134774; // 1601-01-01 .. 1970-01-01
}

long LocalOffsetSeconds(time_t t)
{
    struct tm local{};
    localtime_r(&t, &local);
    return local.tm_gmtoff;
}
} // namespace

ULONGLONG CSystemClock::Now()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return UnixTimeToFileTime(ts.tv_sec, ts.tv_nsec);
}

ULONGLONG CSystemClock::Ticks()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<ULONGLONG>(ts.tv_sec) * 1000 + static_cast<ULONGLONG>(ts.tv_nsec) / 1000000;
}

CManualClock::CManualClock(ULONGLONG now, ULONGLONG ticks) : m_now(now), m_ticks(ticks) {}

// A manual clock that is still installed takes itself out of g_clock, so that the pointer does not
// outlive the object.
CManualClock::~CManualClock()
{
    if (g_clock.load() == this)
        SetClock(nullptr);
}

ULONGLONG CManualClock::Now()
{
    std::lock_guard lock(m_cs);
    return m_now;
}

ULONGLONG CManualClock::Ticks()
{
    std::lock_guard lock(m_cs);
    return m_ticks;
}

void CManualClock::Set(ULONGLONG now)
{
    std::lock_guard lock(m_cs);
    m_now = now;
}

// Moves both values in step under one lock, unlike Set, which leaves the ticks alone: 1500 ms adds
// 15000000 to m_now and 1500 to m_ticks.
void CManualClock::Advance(ULONGLONG milliseconds)
{
    std::lock_guard lock(m_cs);
    m_now += milliseconds * kTicksPerMs;
    m_ticks += milliseconds;
}

IClock& GetClock()
{
    return *g_clock.load();
}

// The pointer is not owned: the caller keeps the clock alive while it is installed.
void SetClock(IClock* clock)
{
    g_clock.store(clock ? clock : &g_systemClock);
}

ULONGLONG UnixTimeToFileTime(long long seconds, long nanoseconds)
{
    return FILETIME_UNIX_EPOCH + static_cast<ULONGLONG>(seconds) * FILETIME_TICKS_PER_SECOND +
           static_cast<ULONGLONG>(nanoseconds) / 100;
}

void GetSystemTimeAsFileTime(FILETIME* ft)
{
    *ft = U64ToFileTime(GetClock().Now());
}

void GetSystemTime(SYSTEMTIME* st)
{
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    FileTimeToSystemTime(&ft, st);
}

void GetLocalTime(SYSTEMTIME* st)
{
    FILETIME ft, local;
    GetSystemTimeAsFileTime(&ft);
    FileTimeToLocalFileTime(&ft, &local);
    FileTimeToSystemTime(&local, st);
}

DWORD GetTickCount()
{
    // The cast keeps the low 32 bits, so the count wraps to 0 after about 49.7 days.
    return static_cast<DWORD>(GetClock().Ticks());
}

ULONGLONG GetTickCount64()
{
    return GetClock().Ticks();
}

BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st)
{
    const ULONGLONG v = FileTimeToU64(*ft);
    if (v >= 0x8000000000000000ull)
        return FALSE;
    const ULONGLONG totalMs = v / kTicksPerMs;
    long long days = static_cast<long long>(totalMs / 86400000ull);
    const ULONGLONG msOfDay = totalMs % 86400000ull;
    st->wDayOfWeek = static_cast<WORD>((days + 1) % 7); // 1601-01-01 was a Monday
    int year = 1601;
    for (;;)
    {
        const int len = IsLeap(year) ? 366 : 365;
        if (days < len)
            break;
        days -= len;
        ++year;
    }
    int month = 1;
    while (days >= DaysInMonth(year, month))
    {
        days -= DaysInMonth(year, month);
        ++month;
    }
    st->wYear = static_cast<WORD>(year);
    st->wMonth = static_cast<WORD>(month);
    st->wDay = static_cast<WORD>(days + 1);
    st->wHour = static_cast<WORD>(msOfDay / 3600000);
    st->wMinute = static_cast<WORD>(msOfDay / 60000 % 60);
    st->wSecond = static_cast<WORD>(msOfDay / 1000 % 60);
    st->wMilliseconds = static_cast<WORD>(msOfDay % 1000);
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft)
{
    // The month is checked before DaysInMonth uses it as an array index. The year limits keep the
    // day count from going negative and the result below 2^63, where FileTimeToSystemTime stops
    // accepting counts. wDayOfWeek is ignored.
    if (st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 ||
        st->wDay < 1 || st->wDay > DaysInMonth(st->wYear, st->wMonth) || st->wHour > 23 ||
        st->wMinute > 59 || st->wSecond > 59 || st->wMilliseconds > 999)
        return FALSE;
    const long long days = DaysFromCivil(st->wYear, st->wMonth, st->wDay);
    const ULONGLONG ms = static_cast<ULONGLONG>(days) * 86400000ull + st->wHour * 3600000ull +
                         st->wMinute * 60000ull + st->wSecond * 1000ull + st->wMilliseconds;
    *ft = U64ToFileTime(ms * kTicksPerMs);
    return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local)
{
    const ULONGLONG v = FileTimeToU64(*utc);
    const time_t t = static_cast<time_t>((static_cast<long long>(v) -
                                          static_cast<long long>(FILETIME_UNIX_EPOCH)) /
                                         static_cast<long long>(FILETIME_TICKS_PER_SECOND));
    const long long shifted =
        static_cast<long long>(v) + LocalOffsetSeconds(t) * static_cast<long long>(FILETIME_TICKS_PER_SECOND);
    *local = U64ToFileTime(static_cast<ULONGLONG>(shifted));
    return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc)
{
    const ULONGLONG v = FileTimeToU64(*local);
    const time_t approx = static_cast<time_t>((static_cast<long long>(v) -
                                               static_cast<long long>(FILETIME_UNIX_EPOCH)) /
                                              static_cast<long long>(FILETIME_TICKS_PER_SECOND));
    // The first lookup treats local time as UTC and can land on the wrong side of a clock change.
    // With +1 turning to +2 at 01:00 UTC, local 01:30 first finds +2, which leads to 23:30 UTC,
    // where the second lookup finds +1; the result is 00:30 UTC.
    const long offset = LocalOffsetSeconds(approx - LocalOffsetSeconds(approx));
    const long long shifted =
        static_cast<long long>(v) - offset * static_cast<long long>(FILETIME_TICKS_PER_SECOND);
    *utc = U64ToFileTime(static_cast<ULONGLONG>(shifted));
    return TRUE;
}
